// qorfx-bench-studio: how the studio's live preview keeps up, as a viewer sees
// it. Starts qorfx-studio on the demo, reads its MJPEG stream as a browser does
// and reports the frames per second delivered, and how long a parameter change
// takes to show (in milliseconds and in frames drawn); next to it, in the same
// run, qorfx-render's frames per second for the same look and size.
#include <httplib.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "tools/common/Version.h"
#include "tools/media/Subprocess.h"

namespace fs = std::filesystem;
using json = nlohmann::json;
using Clock = std::chrono::steady_clock;
using qorfx::media::Subprocess;

namespace {

double Median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// Asked for, the usage goes to standard output with success; a wrong command line gets it on standard error.
int Usage(bool asked = false) {
    std::fprintf(
        asked ? stdout : stderr,
        "usage: qorfx-bench-studio [--size WxH] [--seconds S] [--changes N] [--set NAME=VALUE]... [--version]\n"
        "  reads the studio's stream for S seconds (default 10), times N parameter changes (default 10)\n");
    return asked ? 0 : 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::string size = "640x360";
    double seconds = 10;
    int changes = 10;
    std::vector<std::string> sets;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--help" || a == "-h") return Usage(true);
        if (a == "--version") return qorfx::tools::PrintVersion("qorfx-bench-studio", nullptr);
        const bool known = a == "--size" || a == "--seconds" || a == "--changes" || a == "--set";
        if (!known || i + 1 >= argc) {
            std::fprintf(stderr, "qorfx-bench-studio: %s '%s'\n", known ? "no value for" : "unknown argument", a.c_str());
            return Usage();
        }
        if (!*argv[i + 1]) {
            std::fprintf(stderr,
                         "qorfx-bench-studio: %s: an empty value names nothing: give one, or leave the option out\n",
                         a.c_str());
            return Usage();
        }
        if (a == "--size") size = argv[++i];
        else if (a == "--seconds") seconds = std::atof(argv[++i]);
        else if (a == "--changes") changes = std::atoi(argv[++i]);
        else sets.push_back(argv[++i]);
    }
    if (!(seconds > 0 && seconds <= 600) || changes < 1 || changes > 1000) return Usage();

    const fs::path dir = fs::temp_directory_path() / ("qorfx-bench-studio-" + std::to_string(getpid()));
    fs::create_directories(dir / "media");
    std::string error;

    // The renderer first, alone on the machine: the same look, size and input.
    double renderFps = 0;
    {
        std::vector<std::string> args = {QORFX_RENDER_PATH, "--size", size, "--frames", "90", "--quiet",
                                         "-o", (dir / "render.mp4").string()};
        for (const auto& s : sets) args.insert(args.end(), {"--set", s});
        Subprocess render;
        if (!render.Start(args, Subprocess::Pipe::FromChild, &error)) return std::fprintf(stderr, "%s\n", error.c_str()), 1;
        render.Limit(600);
        const std::string out = render.ReadToEnd();
        if (render.Finish() != 0) return std::fprintf(stderr, "qorfx-render: %s\n", render.Reason().c_str()), 1;
        const size_t at = out.find(" s (");
        if (at != std::string::npos) renderFps = std::atof(out.c_str() + at + 4);
    }

    Subprocess studio;
    if (!studio.Start({QORFX_STUDIO_PATH, "--port", "0", "--size", size, "--media", (dir / "media").string(), "--output",
                       (dir / "out").string()},
                      Subprocess::Pipe::FromChild, &error))
        return std::fprintf(stderr, "%s\n", error.c_str()), 1;
    studio.Limit(60);
    std::string line;
    char c;
    while (line.size() < 200 && studio.Read(&c, 1) && c != '\n') line += c;
    const size_t portAt = line.find("127.0.0.1:"), tokenAt = line.find("?token=");
    if (portAt == std::string::npos || tokenAt == std::string::npos)
        return std::fprintf(stderr, "the studio did not start: %s\n", studio.Reason().c_str()), 1;
    const int port = std::atoi(line.c_str() + portAt + 10);
    const std::string token = line.substr(tokenAt + 7);
    auto client = [&] {
        auto cl = std::make_unique<httplib::Client>("127.0.0.1", port);
        cl->set_read_timeout(10);
        cl->set_default_headers({{"Authorization", "Bearer " + token}});
        return cl;
    };
    if (!sets.empty()) {
        json look = json::object();
        for (const auto& s : sets) {
            const size_t eq = s.find('=');
            const std::string value = s.substr(eq + 1);
            char* end = nullptr;
            const double number = std::strtod(value.c_str(), &end);
            look[s.substr(0, eq)] = end && *end == 0 && !value.empty() ? json(number) : json(value);
        }
        auto r = client()->Post("/api/params", look.dump(), "application/json");
        if (!r || r->status != 200) return std::fprintf(stderr, "the studio refused %s\n", look.dump().c_str()), 1;
    }

    // A viewer: every part's serial and when it arrived.
    std::mutex mutex;
    std::map<uint64_t, Clock::time_point> arrivals;
    std::atomic<bool> stop{false};
    std::thread viewer([&] {
        std::string buffer;
        client()->Get("/api/stream.mjpg", [&](const char* data, size_t n) {
            buffer.append(data, n);
            size_t at;
            while ((at = buffer.find("X-Frame-Serial: ")) != std::string::npos) {
                const size_t eol = buffer.find("\r\n", at);
                if (eol == std::string::npos) break;
                const uint64_t serial = std::stoull(buffer.substr(at + 16, eol - at - 16));
                {
                    std::lock_guard lock(mutex);
                    arrivals[serial] = Clock::now();
                }
                buffer.erase(0, eol);
            }
            if (buffer.size() > (1u << 20)) buffer.erase(0, buffer.size() - 64);
            return !stop.load();
        });
    });

    // Warm up, then count what a viewer gets.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    size_t before;
    {
        std::lock_guard lock(mutex);
        before = arrivals.size();
    }
    const auto start = Clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    size_t after;
    {
        std::lock_guard lock(mutex);
        after = arrivals.size();
    }
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    const double delivered = (after - before) / elapsed;
    const json state = json::parse(client()->Get("/api/state")->body);

    // Parameter changes while playing: the time until a viewer has the first frame drawn with them.
    std::vector<double> ms, frames;
    for (int i = 0; i < changes; ++i) {
        const uint64_t serialBefore = json::parse(client()->Get("/api/state")->body)["frameSerial"];
        const auto t0 = Clock::now();
        client()->Post("/api/params", json{{"Grid", i % 2 ? 0.3 : 0.7}}.dump(), "application/json");
        uint64_t shown = 0;
        for (int poll = 0; poll < 500 && shown == 0; ++poll) {
            shown = json::parse(client()->Get("/api/state")->body)["paramsFrameSerial"];
            if (!shown) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        Clock::time_point arrived{};
        for (int wait = 0; wait < 500 && shown; ++wait) {
            {
                std::lock_guard lock(mutex);
                const auto it = arrivals.lower_bound(shown);
                if (it != arrivals.end()) {
                    arrived = it->second;
                    break;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (shown && arrived != Clock::time_point{}) {
            ms.push_back(std::chrono::duration<double, std::milli>(arrived - t0).count());
            frames.push_back(static_cast<double>(shown - serialBefore));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    stop = true;
    viewer.join();
    studio.Signal(SIGTERM);
    const int status = studio.Finish();
    std::error_code ec;
    fs::remove_all(dir, ec);

    std::printf("studio %s, demo%s\n", size.c_str(), sets.empty() ? " (default look)" : "");
    std::printf("  stream delivered   %6.1f fps over %.1f s (the server drew %.1f fps; plugin+readback %.1f ms/frame)\n",
                delivered, elapsed, state["fps"].get<double>(), state["msPerFrame"].get<double>());
    std::printf("  change to viewer   %6.1f ms median, %.0f frame(s) drawn after the change (median of %zu; max %.0f)\n",
                Median(ms), Median(frames), ms.size(), frames.empty() ? 0.0 : *std::max_element(frames.begin(), frames.end()));
    std::printf("qorfx-render %s     %6.1f fps (90 frames to H.264, same look)\n", size.c_str(), renderFps);
    return status == 0 ? 0 : 1;
}
