// qorfx-studio: the plugin live in a browser. A local web server loads the
// module through the headless host, renders frames continuously with the
// renderer's machinery and serves a page to tweak its parameters, watch the
// result and export it with qorfx-render.
#include <signal.h>

#include <CLI/CLI.hpp>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "host/PluginModule.h"
#include "tools/common/Cli.h"
#include "tools/common/Locations.h"
#include "tools/common/PassCapture.h"
#include "tools/common/Protocol.h"
#include "tools/common/Text.h"
#include "tools/common/Timeline.h"
#include "tools/common/Version.h"
#include "tools/media/Media.h"
#include "tools/media/Subprocess.h"
#include "tools/studio/Leftovers.h"
#include "tools/studio/Server.h"
#include "tools/studio/Session.h"

using namespace qorfx;
namespace fs = std::filesystem;

namespace {

int Fail(int code, const std::string& message) {
    std::fprintf(stderr, "qorfx-studio: %s\n", message.c_str());
    return code;
}

}  // namespace

int main(int argc, char** argv) {
    studio::ServerOptions o;
    o.modulePath = qorfx::tools::DefaultModule(QORFX_DEFAULT_MODULE);
    o.renderPath = qorfx::tools::SiblingTool("qorfx-render", QORFX_RENDER_PATH);
    std::string media = ".", output = "./studio-renders", looks = qorfx::tools::LooksFolder(QORFX_LOOKS_DIR),
                size = "640x360";
    int maxBodyMb = 256, cameraKeepMb = 2048;
    bool version = false;
    CLI::App app{"Serves the Qor Vantorel plugin live to a browser on this machine.", "qorfx-studio"};
    app.add_option("--module", o.modulePath, tools::kModuleHelp)->check(tools::NotEmpty())->type_name("PATH");
    app.add_option("--port", o.port, "port to listen on (0: any free port)")
        ->capture_default_str()
        ->check(CLI::Range(0, 65535));
    app.add_option("--listen", o.listen, "address to listen on")
        ->capture_default_str()
        ->check(tools::NotEmpty())
        ->type_name("ADDRESS");
    app.add_option("--media", media, "folder of inputs and uploads")
        ->capture_default_str()
        ->check(tools::NotEmpty())
        ->type_name("FOLDER");
    app.add_option("--output", output, "folder renders are written to, made by the first export")
        ->capture_default_str()
        ->check(tools::NotEmpty())
        ->type_name("FOLDER");
    app.add_option("--looks", looks,
                   "folder of looks (presets); default: the ones installed with the tools, or the source's")
        ->check(tools::NotEmpty())
        ->type_name("FOLDER");
    app.add_option("--size", size, "preview size WxH")
        ->capture_default_str()
        ->check(tools::NotEmpty())
        ->type_name("WxH");
    app.add_option("--max-body", maxBodyMb, "largest request body in MB")
        ->capture_default_str()
        ->check(CLI::Range(1, 65536));
    app.add_option("--list-limit", o.listLimit, "entries of the media folder looked at for the list of inputs")
        ->capture_default_str()
        ->check(CLI::Range(1, 10000000));
    app.add_option("--max-viewers", o.maxViewers, "MJPEG streams served at once (more get 503 and poll frames)")
        ->capture_default_str()
        ->check(CLI::Range(1, 32));
    app.add_option("--camera-keep", cameraKeepMb,
                   "most MB a render of the camera keeps of its frames while it collects them")
        ->capture_default_str()
        ->check(CLI::Range(1, 1048576));
    app.add_flag("--version", version, "print the version of this tool and of the module, and exit");
    if (int status = tools::kExitOk; !tools::ParseArguments(app, argc, argv, &status)) return status;
    if (version) return tools::PrintVersion("qorfx-studio", &o.modulePath);
    int width = 0, height = 0;
    if (!tools::ParseSize(size, studio::kLargestPreviewSide, &width, &height))
        return Fail(tools::kExitUsage, "--size takes WxH, each side " + std::to_string(tools::kSmallestSide) + " to " +
                                           std::to_string(studio::kLargestPreviewSide));
    // Beyond the loopback only when asked, and said loudly.
    const bool everyAddress = o.listen == "0.0.0.0" || o.listen == "::";
    if (o.listen != "127.0.0.1")
        std::fprintf(stderr, "qorfx-studio: warning: listening on %s%s; the token is all that keeps others out\n",
                     o.listen.c_str(), everyAddress ? " (every address of this machine)" : "");
    std::error_code ec;
    if (!fs::is_directory(media, ec)) return Fail(tools::kExitInput, media + ": no such folder (--media)");
    // Made by the first export that needs it, so a studio that exported nothing leaves no folder behind.
    if (fs::exists(output, ec) && !fs::is_directory(output, ec))
        return Fail(tools::kExitUsage, output + ": not a folder (--output)");
    o.media = fs::canonical(media, ec);
    o.output = fs::weakly_canonical(fs::absolute(output, ec), ec);
    o.looks = looks;
    o.hintsFile = tools::HintsFile(QORFX_HINTS_FILE);
    o.maxBody = static_cast<size_t>(maxBodyMb) << 20;
    o.cameraKeep = static_cast<uint64_t>(cameraKeepMb) << 20;

    // Time uniforms follow host time, as in qorfx-render: the studio's frames are the renderer's.
    tools::UseHostClock();
    signal(SIGPIPE, SIG_IGN);
    // Ctrl-C and kill end the server through its own shutdown (see the watcher below).
    media::CatchStopSignals();

    // The plugin reads its pass timer's switch once, when it loads, so it is on from
    // the start and the page shows the spans when asked. Its wait for the GPU costs
    // little here: every frame is read back anyway.
    tools::PassCapture passTimes;
    if (passTimes.Start()) o.passTimes = &passTimes;

    // A studio killed before it could clean up left its camera frames and presets.
    if (const fs::path temporary = fs::temp_directory_path(ec); !ec) studio::RemoveLeftovers(temporary);

    std::string error;
    auto module = host::PluginModule::Load(o.modulePath, &error);
    if (!module) return Fail(tools::kExitPlugin, "cannot load the plugin: " + error);
    // Read by the module as it loaded; the renders it starts need no timer.
    tools::PassCapture::ModuleLoaded();
    // Inputs come from a browser: confined to the media folder, and counted as they decode.
    studio::Session session(*module, width, height, media::InputRules{o.media, true});
    if (!session.Start(&error)) return Fail(tools::kExitPlugin, error);

    const std::string token = studio::NewToken();
    if (token.empty()) return Fail(tools::kExitFailed, "no random bytes for the token");
    studio::Server server(o, *module, session, token);
    const int port = server.Bind();
    if (port < 0) return Fail(tools::kExitFailed, "cannot listen on " + o.listen + ":" + std::to_string(o.port));
    // A wildcard is no address to open: this machine's own is.
    const std::string host = everyAddress                              ? "127.0.0.1"
                             : o.listen.find(':') != std::string::npos ? "[" + o.listen + "]"
                                                                       : o.listen;
    std::printf("%s\n", tools::StudioAddressLine({host, port, token}).c_str());
    std::fflush(stdout);

    // The signal handler only sets a flag; stopping the server is this thread's job.
    std::atomic<bool> done{false};
    std::thread watcher([&] {
        while (!done && !media::StopSignal()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        server.Stop();
    });
    server.Listen();
    done = true;
    watcher.join();
    session.Stop();
    return tools::kExitOk;
}
