// The studio's HTTP side: the page, the JSON interface and the frame streams,
// behind the Host, token and Origin checks. Handlers run on httplib's worker
// threads and reach the render only through Session.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "tools/studio/HttpServer.h"
#include "tools/studio/Params.h"
#include "tools/studio/Session.h"

namespace qorfx::studio {

struct ServerOptions {
    std::string listen = "127.0.0.1";
    int port = 8620;
    std::filesystem::path media, output, looks;
    size_t maxBody = 256u << 20;
    // Entries of the media folder looked at for its list: a folder larger than
    // that is more likely a whole disk than a folder of clips.
    int listLimit = 100000;
    int maxViewers = 16;  // streams at once; each holds a worker thread
    std::chrono::milliseconds exportGrace{5000};  // from asking an export to stop to killing it
    ConnectionLimits connections;
    std::string modulePath;
    std::string renderPath;  // qorfx-render, for exports
    const class PassTimes* passTimes = nullptr;  // when the plugin's pass timer is read
};

// A name from a client resolved inside root (symlinks followed, by path
// components); nothing when it is empty, absolute, holds a NUL, or leads outside.
std::optional<std::filesystem::path> Inside(const std::filesystem::path& root, const std::string& name);

// 16 bytes from the kernel's CSPRNG as 32 lowercase hex digits; empty on failure.
std::string NewToken();

class Server {
public:
    Server(ServerOptions options, const host::PluginModule& module, Session& session, std::string token);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // The port bound (the free one chosen for port 0), or -1.
    int Bind();
    // Serves until Stop(); then stops an export that is still running.
    void Listen();
    void Stop();

private:
    void Routes();
    void StartRender(const std::filesystem::path& output, const std::string& name, long start, long frames);
    // A message with the media and output folders' absolute paths taken out.
    std::string Shown(const std::string& message) const;
    // Asks the running export to stop (its renderer removes its partial files)
    // and kills the renderer if it is still there after the grace period (longer
    // once it is completing its files, as it then keeps them). False when no
    // export runs.
    bool StopRender();
    struct Export {
        std::mutex mutex;
        std::condition_variable ended;
        std::string state = "idle", error, file, download;
        long start = 0, done = 0, total = 0;
        int id = 0;
        int pid = -1;
        bool cancelled = false, killed = false, finishing = false;
        std::thread worker;
    };

    ServerOptions options;
    const host::PluginModule& module;
    Session& session;
    ParamTable table;
    const std::string token;
    std::unique_ptr<HttpServer> http;
    std::atomic<bool> stopping{false};
    std::atomic<int> viewers{0};
    Export render;
};

}  // namespace qorfx::studio
