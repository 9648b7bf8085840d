// qorfx-bench-studio: how the studio's live preview keeps up, as a viewer sees
// it. Starts qorfx-studio on the demo, reads its MJPEG stream as a browser does
// and reports the frames per second delivered, and how long a parameter change
// takes to show (in milliseconds and in frames drawn); next to it, in the same
// run, qorfx-render's frames per second for the same look and size. Then it is
// a page's camera: it posts JPEGs of a moving test picture to /api/camera and
// fetches the processed frames, one in flight each way, and reports the frames
// per second that come back and the round trip of each.
#include <httplib.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "tools/common/Cli.h"
#include "tools/common/Exit.h"
#include "tools/common/Protocol.h"
#include "tools/common/Text.h"
#include "tools/common/Version.h"
#include "tools/media/Subprocess.h"
#include "tools/studio/Jpeg.h"

namespace fs = std::filesystem;
using json = nlohmann::json;
using Clock = std::chrono::steady_clock;
using qorfx::media::Subprocess;
using namespace qorfx::tools;

namespace {

int Fail(const std::string& why) {
    std::fprintf(stderr, "qorfx-bench-studio: %s\n", why.c_str());
    return kExitFailed;
}

double Median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

double Percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

// A camera's picture that moves: a bar sweeping over a diagonal gradient, frame `n` of it.
std::string CameraPicture(int width, int height, long n) {
    std::vector<uint8_t> rgb(static_cast<size_t>(width) * height * 3);
    const int bar = static_cast<int>((n * 8) % width);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint8_t* p = &rgb[(static_cast<size_t>(y) * width + x) * 3];
            const bool on = x >= bar && x < bar + width / 10;
            p[0] = on ? 250 : static_cast<uint8_t>(x * 255 / width);
            p[1] = on ? 250 : static_cast<uint8_t>(y * 255 / height);
            p[2] = on ? 250 : static_cast<uint8_t>((n * 3) % 256);
        }
    return qorfx::studio::EncodeJpeg(rgb, width, height);
}

struct CameraRun {
    double seconds = 0, delivered = 0, sent = 0;
    long droppedByClient = 0, droppedByServer = 0;
    std::vector<double> ms;
};

// The page's camera, as the benchmark's: a camera of `rate` frames per second
// whose frames are posted while none is on its way (the others are dropped),
// and a reader fetching the newest processed frame while none is on its way.
CameraRun RunCamera(const std::function<std::unique_ptr<httplib::Client>()>& client, int width, int height,
                    double seconds, double rate) {
    std::mutex mutex;
    std::map<uint64_t, Clock::time_point> sentAt;  // the server's number of each frame posted
    std::map<uint64_t, Clock::time_point> back;    // each camera frame seen processed, first arrival
    std::atomic<bool> stop{false};
    std::atomic<long> dropped{0}, posted{0};
    std::thread sender([&] {
        auto cl = client();
        const auto begin = Clock::now();
        long next = 0;  // the camera's next frame
        while (!stop) {
            // The camera's newest frame: those it made while a post was on its way are dropped.
            const long now = static_cast<long>(std::chrono::duration<double>(Clock::now() - begin).count() * rate);
            if (now < next) {
                std::this_thread::sleep_until(
                    begin + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(next / rate)));
                continue;
            }
            dropped += now - next;
            next = now + 1;
            const std::string jpeg = CameraPicture(width, height, now);
            const auto t0 = Clock::now();
            auto r = cl->Post("/api/camera", jpeg, "image/jpeg");
            if (!r || r->status != 200) continue;
            const uint64_t number = json::parse(r->body)["frame"].get<uint64_t>();
            ++posted;
            std::lock_guard lock(mutex);
            sentAt[number] = t0;
        }
    });
    std::thread reader([&] {
        auto cl = client();
        uint64_t serial = 0;
        while (!stop) {
            auto r = cl->Get("/api/frame.jpg?serial=" + std::to_string(serial));
            if (!r || r->status != 200) continue;
            serial = std::max<uint64_t>(serial, std::stoull(r->get_header_value("X-Frame-Serial")));
            const uint64_t from = std::stoull(r->get_header_value("X-Camera-Frame"));
            std::lock_guard lock(mutex);
            back.emplace(from, Clock::now());
        }
    });
    // Warm up, then count a steady stretch.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const auto count = [&] {
        std::lock_guard lock(mutex);
        return std::pair{back.size(), back.empty() ? uint64_t{0} : back.rbegin()->first};
    };
    const auto [backBefore, firstNumber] = count();
    const long postedBefore = posted, droppedBefore = dropped;
    const auto start = Clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const auto [backAfter, lastNumber] = count();
    CameraRun run;
    run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    run.delivered = static_cast<double>(backAfter - backBefore) / run.seconds;
    run.sent = static_cast<double>(posted - postedBefore) / run.seconds;
    run.droppedByClient = dropped - droppedBefore;
    stop = true;
    sender.join();
    reader.join();
    // Frames posted in the stretch that never came back processed: replaced on the server.
    std::lock_guard lock(mutex);
    for (auto it = sentAt.upper_bound(firstNumber); it != sentAt.end() && it->first <= lastNumber; ++it) {
        const auto b = back.find(it->first);
        if (b == back.end())
            ++run.droppedByServer;
        else
            run.ms.push_back(std::chrono::duration<double, std::milli>(b->second - it->second).count());
    }
    return run;
}

}  // namespace

int main(int argc, char** argv) {
    std::string size = "640x360";
    double seconds = 10;
    int changes = 10;
    double cameraFps = 30;
    std::vector<std::string> sets;
    bool version = false;
    CLI::App app{
        "Reads the studio's stream for S seconds and times N parameter changes, then sends a camera of F frames per "
        "second for S seconds and times its round trip; qorfx-render's frames per second beside it.",
        "qorfx-bench-studio"};
    app.formatter(std::make_shared<LowerCaseUsage>());
    const CLI::Validator isSize(
        [](const std::string& text) {
            int w = 0, h = 0;
            return ParseSize(text, 4096, &w, &h) ? std::string()
                                                 : "takes WxH, each side " + std::to_string(kSmallestSide) + " to 4096";
        },
        "");
    app.add_option("--size", size, "the preview's and the render's size")
        ->capture_default_str()
        ->check(NotEmpty())
        ->check(isSize)
        ->type_name("WxH");
    app.add_option("--seconds", seconds, "S: how long the stream and the camera are each read")
        ->capture_default_str()
        ->check(Within(0.1, 600.0));
    app.add_option("--changes", changes, "N: parameter changes timed")->capture_default_str()->check(Within(1, 1000));
    app.add_option("--camera-fps", cameraFps, "F: the camera's frame rate")
        ->capture_default_str()
        ->check(Within(1.0, 240.0));
    app.add_option("--set", sets, "a parameter for the studio and the renderer, as qorfx-render takes it")
        ->check(NotEmpty())
        ->type_name("NAME=VALUE");
    app.add_flag("--version", version, "print the version of this tool and exit");
    int status = kExitOk;
    if (!ParseArguments(app, argc, argv, &status)) return status;
    if (version) return PrintVersion("qorfx-bench-studio", nullptr);

    const fs::path dir = fs::temp_directory_path() / ("qorfx-bench-studio-" + std::to_string(getpid()));
    fs::create_directories(dir / "media");
    std::string error;

    // The renderer first, alone on the machine: the same look, size and input.
    double renderFps = 0;
    {
        std::vector<std::string> args = {
            QORFX_RENDER_PATH, "--size", size, "--frames", "90", "--quiet", "-o", (dir / "render.mp4").string()};
        for (const auto& s : sets) args.insert(args.end(), {"--set", s});
        Subprocess render;
        if (!render.Start(args, Subprocess::Pipe::FromChild, &error)) return Fail(error);
        render.Limit(600);
        const std::string out = render.ReadToEnd();
        if (render.Finish() != 0) return Fail("qorfx-render: " + render.Reason());
        RenderSummary summary;
        if (!ParseRenderSummary(out, &summary)) return Fail("qorfx-render printed no summary: " + out);
        renderFps = summary.fps;
    }

    Subprocess studio;
    if (!studio.Start({QORFX_STUDIO_PATH, "--port", "0", "--size", size, "--media", (dir / "media").string(),
                       "--output", (dir / "out").string()},
                      Subprocess::Pipe::FromChild, &error))
        return Fail(error);
    studio.Limit(60);
    std::string line;
    char c;
    while (line.size() < 200 && studio.Read(&c, 1) && c != '\n') line += c;
    StudioAddress address;
    if (!ParseStudioAddressLine(line, &address) || address.host != "127.0.0.1")
        return Fail("the studio did not start: " + studio.Reason());
    auto client = [&] {
        auto cl = std::make_unique<httplib::Client>("127.0.0.1", address.port);
        cl->set_read_timeout(10);
        cl->set_default_headers({{"Authorization", "Bearer " + address.token}});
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
        if (!r || r->status != 200) return Fail("the studio refused " + look.dump());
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

    // The camera as the input, at the preview's size.
    CameraRun camera;
    const int width = state["width"].get<int>(), height = state["height"].get<int>();
    auto chosen = client()->Post("/api/input", R"({"input": "camera"})", "application/json");
    if (!chosen || chosen->status != 200) return Fail("the studio did not take the camera");
    camera = RunCamera(client, width, height, seconds, cameraFps);
    studio.Signal(SIGTERM);
    const int studioStatus = studio.Finish();
    std::error_code ec;
    fs::remove_all(dir, ec);

    std::printf("studio %s, demo%s\n", size.c_str(), sets.empty() ? " (default look)" : "");
    std::printf(
        "  stream delivered   %6.1f fps over %.1f s (the server drew %.1f fps; plugin+readback %.1f ms/frame)\n",
        delivered, elapsed, state["fps"].get<double>(), state["msPerFrame"].get<double>());
    std::printf(
        "  change to viewer   %6.1f ms median, %.0f frame(s) drawn after the change (median of %zu; max %.0f)\n",
        Median(ms), Median(frames), ms.size(), frames.empty() ? 0.0 : *std::max_element(frames.begin(), frames.end()));
    std::printf(
        "  camera round trip  %6.1f fps back of %.1f posted (a %.0f fps camera, %.1f s; "
        "dropped: %ld by the client, %ld by the server)\n",
        camera.delivered, camera.sent, cameraFps, camera.seconds, camera.droppedByClient, camera.droppedByServer);
    std::printf(
        "                     %6.1f ms median from post to processed frame, p90 %.1f ms, max %.1f ms "
        "(%zu frames)\n",
        Median(camera.ms), Percentile(camera.ms, 0.9),
        camera.ms.empty() ? 0.0 : *std::max_element(camera.ms.begin(), camera.ms.end()), camera.ms.size());
    std::printf("qorfx-render %s     %6.1f fps (90 frames to H.264, same look)\n", size.c_str(), renderFps);
    return studioStatus == 0 ? kExitOk : kExitFailed;
}
