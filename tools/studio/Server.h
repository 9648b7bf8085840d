// The studio's HTTP side: the page, the JSON interface and the frame streams,
// behind the gate (Gate.h). Handlers run on httplib's worker threads and reach
// the render only through Session, and an export only through its job.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "tools/common/PassCapture.h"
#include "tools/studio/Export.h"
#include "tools/studio/Gate.h"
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
    int maxViewers = 16;                          // streams at once; each holds a worker thread
    std::chrono::milliseconds exportGrace{5000};  // from asking an export to stop to killing it
    // A render of the camera: the most its frames may take on disk, and how
    // long it waits for the next frame before it gives up.
    uint64_t cameraKeep = uint64_t{2} << 30;
    std::chrono::milliseconds cameraIdle{10000};
    ConnectionLimits connections;
    std::string modulePath;
    std::string renderPath;                         // qorfx-render, for exports
    std::string hintsFile;                          // the effect's hint rules (tools/common/Hints.h)
    const tools::PassCapture* passTimes = nullptr;  // when the plugin's pass timer is read
};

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
    // The gate, then each area's routes.
    void Routes();
    void PageRoutes();
    void ParamRoutes();
    void TransportRoutes();
    void FrameRoutes();
    void InputRoutes();
    void MediaRoutes();
    void ExportRoutes();

    void Transport(const httplib::Request& req, httplib::Response& res);
    void Settings(const httplib::Request& req, httplib::Response& res);
    void Stream(httplib::Response& res);
    void SetInput(const httplib::Request& req, httplib::Response& res);
    // A frame of the page's camera, as the input's next frame.
    void CameraFrame(const httplib::Request& req, httplib::Response& res);
    // The module's parameters and hints for the input being drawn.
    nlohmann::json ModuleNow() const;
    void StartExport(const httplib::Request& req, httplib::Response& res);
    // The renderer's command for the preview's input and settings.
    ExportPlan PlanExport(const std::filesystem::path& output, const std::string& name, long start, long frames) const;
    // The camera's next frames, collected and then rendered with the same settings.
    // Nothing, with the answer set, when the take cannot be kept.
    struct CameraTiming {
        std::optional<double> fps;  // the clip's; the preview's when not given
        bool measured = false;      // at the rate the frames came instead
    };
    std::optional<ExportPlan> PlanCameraExport(const std::filesystem::path& output, const std::string& name,
                                               long frames, const CameraTiming& timing, httplib::Response& res) const;
    // A message with the media and output folders' absolute paths taken out.
    std::string Shown(const std::string& message) const;

    ServerOptions options;
    const host::PluginModule& module;
    Session& session;
    ParamTable table;
    const std::string token;
    std::unique_ptr<HttpServer> http;
    std::atomic<bool> stopping{false};
    std::atomic<int> viewers{0};
    ExportJob render;
};

}  // namespace qorfx::studio
