#include "tools/studio/Server.h"

#include <httplib.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>

#include "tools/common/Locations.h"
#include "tools/common/MatteChoice.h"
#include "tools/common/Text.h"
#include "tools/media/Media.h"
#include "tools/media/Pixels.h"
#include "tools/media/Png.h"
#include "tools/studio/CameraTake.h"
#include "tools/studio/Jpeg.h"
#include "tools/studio/JsonBody.h"
#include "tools/studio/MediaFolder.h"
#include "tools/studio/PassTimes.h"
#include "tools/studio/Uploads.h"

namespace qorfx::studio {

namespace fs = std::filesystem;
using json = nlohmann::json;
using httplib::Request;
using httplib::Response;

namespace {

const char kIndexHtml[] =
#include "tools/studio/page/index.html.inc"
    ;
const char kStudioJs[] =
#include "tools/studio/page/studio.js.inc"
    ;
const char kStudioCss[] =
#include "tools/studio/page/studio.css.inc"
    ;

const char kBoundary[] = "qorfxframe";

// A camera frame's JPEG: far above what a 4096-pixel frame at the page's quality needs.
constexpr size_t kLargestCameraFrame = 16u << 20;

// What the renderer takes from an input with no end when no count is given.
constexpr long kEndlessFrames = 150;

json StateJson(const State& s, const PassTimes* timer) {
    // Asked for: the latest spans, or an empty object until the timer's first average.
    std::optional<std::map<std::string, double>> spans;
    if (s.passTimes)
        spans = timer ? timer->Latest().value_or(std::map<std::string, double>{}) : std::map<std::string, double>{};
    return {{"playing", s.playing},
            {"loop", s.loop},
            {"frame", s.frame},
            {"frameCount", s.frameCount},
            {"fps", s.fps},
            {"msPerFrame", s.msPerFrame},
            {"width", s.width},
            {"height", s.height},
            {"bpm", s.bpm},
            {"input", s.input},
            {"passTimes", spans ? json(*spans) : json(nullptr)},
            {"lastError", s.lastError},
            {"note", s.note},
            {"frameSerial", s.frameSerial},
            {"paramsFrameSerial", s.paramsFrameSerial},
            {"camera", {{"received", s.cameraReceived}, {"dropped", s.cameraDropped}, {"waiting", s.cameraWaiting}}},
            {"matte", s.personMatte ? s.matteKind : "none"},
            {"view", s.showMatte ? "matte" : "effect"}};
}

}  // namespace

Server::Server(ServerOptions o, const host::PluginModule& m, Session& s, std::string t)
    : options(std::move(o)),
      module(m),
      session(s),
      table(m),
      token(std::move(t)),
      http(std::make_unique<HttpServer>(options.connections)),
      render(options.exportGrace, [this](const std::string& message) { return Shown(message); }) {
    Routes();
}

nlohmann::json Server::ModuleNow() const {
    const State state = session.GetState();
    return table.ModuleJson(session.Values(), state.input == kCameraInput && !state.personMatte);
}

std::string Server::Shown(const std::string& message) const {
    return media::WithoutFolder(media::WithoutFolder(message, options.media), options.output);
}

Server::~Server() {
    Stop();
    render.Close();
}

int Server::Bind() {
    if (!http->Valid()) return -1;
    const int port = options.port == 0                                  ? http->bind_to_any_port(options.listen)
                     : http->bind_to_port(options.listen, options.port) ? options.port
                                                                        : -1;
    if (port > 0) http->WidenBacklog();
    return port;
}

void Server::Listen() {
    http->listen_after_bind();
    // Also when accepting ended by itself, on an error: nothing is served after it.
    http->Shutdown();
    http->Drain();
    stopping = true;
    render.Close();
}

void Server::Stop() {
    stopping = true;
    http->Shutdown();
    // Requests waiting for a frame end now rather than at their timeout.
    session.Stop();
}

void Server::Routes() {
    http->set_payload_max_length(options.maxBody);
    InstallGate(*http, options.listen, token, [this] { session.Watch(); });
    PageRoutes();
    ParamRoutes();
    TransportRoutes();
    FrameRoutes();
    MediaRoutes();
    ExportRoutes();
}

void Server::PageRoutes() {
    // The printed address signs the browser in: the token becomes the cookie and
    // leaves the address bar at once.
    http->Get("/", [this](const Request& req, Response& res) {
        if (req.has_param("token")) {
            res.set_header("Set-Cookie",
                           std::string(kTokenCookie) + "=" + token + "; HttpOnly; SameSite=Strict; Path=/");
            return res.set_redirect("/", 303);
        }
        res.set_content(kIndexHtml, "text/html; charset=utf-8");
    });
    http->Get("/studio.js",
              [](const Request&, Response& res) { res.set_content(kStudioJs, "text/javascript; charset=utf-8"); });
    http->Get("/studio.css",
              [](const Request&, Response& res) { res.set_content(kStudioCss, "text/css; charset=utf-8"); });
}

void Server::ParamRoutes() {
    http->Get("/api/module", [this](const Request&, Response& res) { Json(res, ModuleNow()); });
    // All or nothing; a preset starts from the defaults, as the renderer starts it.
    auto apply = [this](const Request& req, Response& res, bool fromDefaults) {
        json body;
        if (!ParseBody(req, res, &body)) return;
        std::vector<tools::Setting> settings;
        std::string error;
        if (!table.Resolve(body, &settings, &error)) return Error(res, 400, error);
        session.SetValues(settings, fromDefaults);
        Json(res, ModuleNow());
    };
    http->Post("/api/params", [apply](const Request& req, Response& res) { apply(req, res, false); });
    http->Post("/api/params/reset", [this](const Request& req, Response& res) {
        json body = json::object();
        if (!req.body.empty() && !ParseBody(req, res, &body)) return;
        if (!body.is_object()) return Error(res, 400, "a JSON object {\"names\": [...]} is expected");
        std::vector<uint32_t> indices;
        std::string error;
        if (body.contains("names") && !table.Indices(body["names"], &indices, &error)) return Error(res, 400, error);
        session.ResetValues(indices);
        Json(res, ModuleNow());
    });
    http->Get("/api/preset", [this](const Request&, Response& res) {
        res.set_content(table.Preset(session.Values()).dump(2), "application/json");
    });
    http->Post("/api/preset", [apply](const Request& req, Response& res) { apply(req, res, true); });
    http->Get("/api/looks", [this](const Request&, Response& res) {
        Json(res, {{"looks", tools::LookNames(options.looks.string())}});
    });
    http->Post(R"(/api/looks/([A-Za-z0-9_-]+))", [this](const Request& req, Response& res) {
        std::string error;
        const std::string file = tools::FindLook(options.looks.string(), req.matches[1].str(), &error);
        if (file.empty()) return Error(res, 404, error);
        std::ifstream in(file);
        if (!in) return Error(res, 404, "cannot read the look " + req.matches[1].str());
        const json look = json::parse(in, nullptr, false);
        std::vector<tools::Setting> settings;
        if (look.is_discarded()) return Error(res, 400, "the look " + req.matches[1].str() + " is not valid JSON");
        if (!table.Resolve(look, &settings, &error)) return Error(res, 400, error);
        session.SetValues(settings, true);
        Json(res, ModuleNow());
    });
}

void Server::TransportRoutes() {
    http->Get("/api/state",
              [this](const Request&, Response& res) { Json(res, StateJson(session.GetState(), options.passTimes)); });
    http->Post("/api/transport", [this](const Request& req, Response& res) { Transport(req, res); });
    http->Post("/api/settings", [this](const Request& req, Response& res) { Settings(req, res); });
}

void Server::Transport(const Request& req, Response& res) {
    json body;
    if (!ParseBody(req, res, &body)) return;
    if (!body.is_object()) return Error(res, 400, "a JSON object is expected");
    Session::Action action = Session::Action::None;
    long frame = 0;
    std::optional<bool> loop;
    if (body.contains("loop")) {
        if (!body["loop"].is_boolean()) return Error(res, 400, "loop is true or false");
        loop = body["loop"].get<bool>();
    }
    if (body.contains("action")) {
        static const std::map<std::string, Session::Action> actions = {{"play", Session::Action::Play},
                                                                       {"pause", Session::Action::Pause},
                                                                       {"step", Session::Action::Step},
                                                                       {"seek", Session::Action::Seek}};
        const auto it = body["action"].is_string() ? actions.find(body["action"].get<std::string>()) : actions.end();
        if (it == actions.end()) return Error(res, 400, "action is one of play, pause, step, seek");
        action = it->second;
    }
    if (action == Session::Action::Seek) {
        // A pointer, not a copy: copying a deeply nested value recurses.
        const json* f = body.contains("frame") ? &body["frame"] : nullptr;
        if (!f || !f->is_number_integer() || f->get<long long>() < 0 || f->get<long long>() > 100000000)
            return Error(res, 400, "seek needs a frame: a whole number from 0");
        frame = static_cast<long>(f->get<long long>());
    }
    session.Transport(action, frame, loop);
    Json(res, StateJson(session.GetState(), options.passTimes));
}

void Server::Settings(const Request& req, Response& res) {
    json body;
    if (!ParseBody(req, res, &body)) return;
    if (!body.is_object()) return Error(res, 400, "a JSON object is expected");
    std::optional<int> size[2];
    const char* sides[2] = {"width", "height"};
    for (int i = 0; i < 2; ++i) {
        if (!body.contains(sides[i])) continue;
        const json& v = body[sides[i]];
        if (!v.is_number_integer() || v.get<long long>() < tools::kSmallestSide ||
            v.get<long long>() > kLargestPreviewSide)
            return Error(res, 400,
                         std::string(sides[i]) + " is a whole number from " + std::to_string(tools::kSmallestSide) +
                             " to " + std::to_string(kLargestPreviewSide));
        size[i] = static_cast<int>(v.get<long long>());
    }
    std::optional<double> bpm;
    if (body.contains("bpm")) {
        const json& v = body["bpm"];
        if (!v.is_number() || !(v.get<double>() >= 1 && v.get<double>() <= 999))
            return Error(res, 400, "bpm is a number from 1 to 999");
        bpm = v.get<double>();
    }
    Configuration c{size[0], size[1], bpm, {}, {}, {}, {}};
    if (body.contains("passTimes")) {
        if (!body["passTimes"].is_boolean()) return Error(res, 400, "passTimes is true or false");
        c.passTimes = body["passTimes"].get<bool>();
    }
    // Two words each, so a later kind of matte or view needs no new field.
    const struct {
        const char* field;
        const char* off;
        const char* on;
        std::optional<bool>* set;
    } choices[] = {{"view", "effect", "matte", &c.showMatte}};
    // The matte: "none" or a kind (tools/common/MatteChoice.h).
    if (body.contains("matte")) {
        const json& v = body["matte"];
        const auto& kinds = tools::MatteKinds();
        const bool kind = v.is_string() && std::find(kinds.begin(), kinds.end(), v.get<std::string>()) != kinds.end();
        if (v != "none" && !kind) return Error(res, 400, "matte is \"none\", \"person\" or \"selfie\"");
        c.personMatte = kind;
        if (kind) c.matteKind = v.get<std::string>();
    }
    for (const auto& choice : choices) {
        if (!body.contains(choice.field)) continue;
        const json& v = body[choice.field];
        if (v != choice.off && v != choice.on)
            return Error(res, 400, std::string(choice.field) + " is \"" + choice.off + "\" or \"" + choice.on + "\"");
        *choice.set = v == choice.on;
    }
    session.Configure(c);
    Json(res, StateJson(session.GetState(), options.passTimes));
}

void Server::FrameRoutes() {
    auto frameAfter = [this](const Request& req) {
        if (!req.has_param("serial")) return session.WaitNewer(0, std::chrono::seconds(2));
        const std::string text = req.get_param_value("serial");
        char* end = nullptr;
        const unsigned long long serial = std::strtoull(text.c_str(), &end, 10);
        return session.WaitNewer(end && *end == 0 ? serial : 0, std::chrono::seconds(2));
    };
    http->Get("/api/frame.jpg", [frameAfter](const Request& req, Response& res) {
        const auto frame = frameAfter(req);
        if (!frame) return Error(res, 503, "no frame has been drawn yet");
        res.set_header("X-Frame-Serial", std::to_string(frame->serial));
        res.set_header("X-Frame-Number", std::to_string(frame->number));
        res.set_header("X-Camera-Frame", std::to_string(frame->cameraFrame));
        res.set_content(frame->jpeg, "image/jpeg");
    });
    // The exact pixels, straight alpha, as qorfx-render writes a PNG sequence: for checks and scripts.
    http->Get("/api/frame.png", [frameAfter](const Request& req, Response& res) {
        const auto frame = frameAfter(req);
        if (!frame) return Error(res, 503, "no frame has been drawn yet");
        std::string png, error;
        if (!media::EncodePng(frame->width, frame->height,
                              media::FromPlugin(frame->premultiplied, frame->width, frame->height), &png, &error))
            return Error(res, 500, error);
        res.set_header("X-Frame-Serial", std::to_string(frame->serial));
        res.set_header("X-Frame-Number", std::to_string(frame->number));
        res.set_header("X-Camera-Frame", std::to_string(frame->cameraFrame));
        res.set_content(png, "image/png");
    });
    http->Get("/api/stream.mjpg", [this](const Request&, Response& res) { Stream(res); });
    http->Post("/api/camera", [this](const Request& req, Response& res) { CameraFrame(req, res); });
    InputRoutes();
}

// The input a frame was drawn from, for comparing: exactly frame `serial`'s, never another's.
void Server::InputRoutes() {
    auto inputOf = [this](const Request& req, Response& res) -> std::shared_ptr<const Frame> {
        if (!req.has_param("serial")) {
            auto frame = session.WaitNewer(0, std::chrono::seconds(2));
            if (!frame) Error(res, 503, "no frame has been drawn yet");
            return frame;
        }
        const std::string text = req.get_param_value("serial");
        char* end = nullptr;
        const unsigned long long serial = std::strtoull(text.c_str(), &end, 10);
        if (text.empty() || !end || *end != 0 || text[0] == '-') {
            Error(res, 400, "serial is a frame's X-Frame-Serial");
            return nullptr;
        }
        auto frame = session.Drawn(serial);
        if (!frame) Error(res, 404, "frame " + text + " is no longer kept; ask for a newer one");
        return frame;
    };
    auto headers = [](Response& res, const Frame& frame) {
        res.set_header("X-Frame-Serial", std::to_string(frame.serial));
        res.set_header("X-Frame-Number", std::to_string(frame.number));
    };
    http->Get("/api/input.jpg", [inputOf, headers](const Request& req, Response& res) {
        const auto frame = inputOf(req, res);
        if (!frame) return;
        headers(res, *frame);
        res.set_content(
            EncodeJpeg(media::OverCheckerboard(frame->input, frame->width, frame->height), frame->width, frame->height),
            "image/jpeg");
    });
    http->Get("/api/input.png", [inputOf, headers](const Request& req, Response& res) {
        const auto frame = inputOf(req, res);
        if (!frame) return;
        std::string png, error;
        if (!media::EncodePng(frame->width, frame->height, media::FromPlugin(frame->input, frame->width, frame->height),
                              &png, &error))
            return Error(res, 500, error);
        headers(res, *frame);
        res.set_content(png, "image/png");
    });
}

void Server::CameraFrame(const Request& req, Response& res) {
    // One JPEG per request at the preview size: a frame from a page, so checked
    // in full before a pixel of it is decoded.
    const std::string type = req.get_header_value("Content-Type");
    if (type != "image/jpeg") return Error(res, 415, "a camera frame is sent as image/jpeg");
    if (req.body.empty()) return Error(res, 400, "the camera frame is empty");
    if (req.body.size() > kLargestCameraFrame)
        return Error(res, 413, "a camera frame is at most " + std::to_string(kLargestCameraFrame >> 20) + " MiB");
    int width = 0, height = 0;
    if (!JpegSize(req.body, &width, &height)) return Error(res, 400, "the camera frame is not a JPEG");
    if (width > kLargestPreviewSide || height > kLargestPreviewSide)
        return Error(res, 400, "a camera frame is at most " + std::to_string(kLargestPreviewSide) + " pixels a side");
    const State s = session.GetState();
    if (s.input != kCameraInput) return Error(res, 409, "the camera is not the input; choose it first");
    if (width != s.width || height != s.height)
        return Error(res, 400,
                     "a camera frame is " + std::to_string(width) + "x" + std::to_string(height) + "; the preview is " +
                         std::to_string(s.width) + "x" + std::to_string(s.height));
    std::vector<uint8_t> rgb;
    if (!DecodeJpeg(req.body, &rgb, &width, &height)) return Error(res, 400, "the camera frame does not decode");
    std::vector<uint8_t> rgba(static_cast<size_t>(width) * height * 4, 255);
    for (size_t i = 0, n = static_cast<size_t>(width) * height; i < n; ++i)
        for (int c = 0; c < 3; ++c) rgba[i * 4 + c] = rgb[i * 3 + c];
    // Kept for a render of the camera after the preview has it: the page waits for neither.
    std::vector<uint8_t> forTake;
    if (render.Collecting()) forTake = rgba;
    std::string error;
    const uint64_t number = session.PushCamera(std::move(rgba), width, height, &error);
    // The input or size changed since the check above.
    if (number == 0) return Error(res, 409, error);
    if (!forTake.empty()) render.OfferCamera(forTake, width, height);
    const State after = session.GetState();
    Json(res, {{"frame", number}, {"dropped", after.cameraDropped}});
}

void Server::Stream(Response& res) {
    // Each viewer holds a worker for as long as it watches: the rest answer the API.
    if (++viewers > options.maxViewers) {
        --viewers;
        return Error(res, 503, "too many viewers; fetch /api/frame.jpg?serial=N instead");
    }
    auto last = std::make_shared<uint64_t>(0);
    res.set_chunked_content_provider(
        std::string("multipart/x-mixed-replace; boundary=") + kBoundary,
        [this, last](size_t, httplib::DataSink& sink) {
            // Only the newest frame is ever sent: a slow viewer skips frames, nothing queues.
            const auto frame = session.WaitNewer(*last, std::chrono::milliseconds(500));
            if (stopping) return false;
            // Also how a viewer that left while playback is paused frees its worker:
            // the check sees the closed connection.
            if (!frame || frame->serial <= *last) return sink.is_writable();
            *last = frame->serial;
            std::string part = std::string("--") + kBoundary +
                               "\r\nContent-Type: image/jpeg\r\nContent-Length: " + std::to_string(frame->jpeg.size()) +
                               "\r\nX-Frame-Serial: " + std::to_string(frame->serial) + "\r\n\r\n";
            part += frame->jpeg;
            part += "\r\n";
            return sink.write(part.data(), part.size());
        },
        [this](bool) { --viewers; });
}

void Server::MediaRoutes() {
    http->Get("/api/media", [this](const Request&, Response& res) {
        std::error_code ec;
        std::string cut;
        const auto files = MediaFiles(options.media, options.output, options.listLimit, &cut);
        Json(res, {{"files", files},
                   {"folder", fs::canonical(options.media, ec).string()},
                   {"cut", cut.empty() ? json(nullptr) : json(cut)}});
    });
    http->Post("/api/input", [this](const Request& req, Response& res) { SetInput(req, res); });
    http->Post("/api/upload", [this](const Request& req, Response& res, const httplib::ContentReader& reader) {
        ReceiveUpload(options.media, req, res, reader);
    });
}

void Server::SetInput(const Request& req, Response& res) {
    json body;
    if (!ParseBody(req, res, &body)) return;
    if (!body.is_object() || !body.contains("input") || !body["input"].is_string())
        return Error(res, 400, "{\"input\": \"demo\" or a file in the media folder} is expected");
    const std::string name = body["input"].get<std::string>();
    std::string path = "demo", error = NameProblem(name);
    if (!error.empty()) return Error(res, 400, error);
    if (name == kCameraInput) {
        path = kCameraInput;
    } else if (name != "demo") {
        const auto inside = Inside(options.media, name);
        if (!inside) return Error(res, 403, "the input must be a file inside the media folder");
        path = inside->string();
    }
    if (!session.SetInput(name, path, &error)) return Error(res, 400, Shown(error));
    // A render of the camera waiting for frames gets none now.
    if (name != kCameraInput)
        render.EndTake("the input was switched away from the camera before its frames were all in");
    Json(res, StateJson(session.GetState(), options.passTimes));
}

void Server::ExportRoutes() {
    http->Post("/api/render", [this](const Request& req, Response& res) { StartExport(req, res); });
    http->Get("/api/render", [this](const Request&, Response& res) { Json(res, render.Json()); });
    // Answers once the export has stopped, or once its renderer was killed after the grace period.
    http->Delete("/api/render", [this](const Request&, Response& res) {
        if (!render.Stop()) return Error(res, 409, "no render is running");
        Json(res, render.Json());
    });
    http->Get("/api/download", [this](const Request& req, Response& res) {
        const auto file = Inside(options.output, req.get_param_value("name"));
        if (!file) return Error(res, 403, "downloads come from the output folder only");
        std::error_code ec;
        if (!fs::is_regular_file(*file, ec)) return Error(res, 404, "no such file");
        auto in = std::make_shared<std::ifstream>(*file, std::ios::binary);
        const auto size = fs::file_size(*file, ec);
        if (!*in || ec) return Error(res, 404, "cannot read that file");
        std::string leaf = file->filename().string();
        for (auto& c : leaf)
            if (c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20) c = '_';
        res.set_header("Content-Disposition", "attachment; filename=\"" + leaf + "\"");
        res.set_content_provider(static_cast<size_t>(size), "application/octet-stream",
                                 [in](size_t offset, size_t length, httplib::DataSink& sink) {
                                     std::vector<char> buffer(std::min<size_t>(length, 1 << 16));
                                     in->seekg(static_cast<std::streamoff>(offset));
                                     in->read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
                                     const auto got = in->gcount();
                                     return got > 0 && sink.write(buffer.data(), static_cast<size_t>(got));
                                 });
    });
}

void Server::StartExport(const Request& req, Response& res) {
    json body;
    if (!ParseBody(req, res, &body)) return;
    if (!body.is_object() || !body.contains("output") || !body["output"].is_string())
        return Error(res, 400, "{\"output\": \"name.mp4\", \"start\": S, \"frames\": N} is expected");
    const std::string name = body["output"].get<std::string>();
    if (const std::string problem = NameProblem(name); !problem.empty()) return Error(res, 400, problem);
    // Whole numbers in a range, or absent: a pointer, as copying a nested value recurses.
    auto count = [&](const char* key, long low, long high, long* out) {
        const json* v = body.contains(key) ? &body[key] : nullptr;
        if (!v) return true;
        if (!v->is_number_integer() || v->get<long long>() < low || v->get<long long>() > high) {
            Error(res, 400,
                  std::string(key) + " is a whole number from " + std::to_string(low) + " to " + std::to_string(high));
            return false;
        }
        *out = static_cast<long>(v->get<long long>());
        return true;
    };
    long start = 0, frames = 0;
    if (!count("start", 0, 100000000, &start) || !count("frames", 1, 1000000, &frames)) return;
    bool overwrite = false;
    if (body.contains("overwrite")) {
        if (!body["overwrite"].is_boolean()) return Error(res, 400, "overwrite is true or false");
        overwrite = body["overwrite"].get<bool>();
    }
    const std::string ext = tools::Lower(fs::path(name).extension().string());
    std::string probe;
    if (!(ext == ".mp4" || ext == ".mov" ||
          (ext == ".png" && media::ExpandFramePattern(name, 0, &probe) && name.find('%') != std::string::npos)))
        return Error(res, 400, "output is name.mp4, name.mov or name/%04d.png");
    // The output folder is made by the first export; made here for one that then
    // does not start, it goes again.
    struct Undo {
        media::MadeFolders folders;
        bool keep = false;
        ~Undo() {
            if (!keep) folders.RemoveEmpty();
        }
    } made;
    std::error_code ec;
    if (!fs::is_directory(options.output, ec) && !made.folders.Make(options.output, ec))
        return Error(res, 500, "cannot make the output folder: " + ec.message());
    const auto output = Inside(options.output, name);
    if (!output) return Error(res, 403, "the output must go inside the output folder");
    const bool camera = session.GetState().input == kCameraInput;
    // The camera has no frame numbers: its render is of the next frames it sends.
    if (camera && start != 0) return Error(res, 400, "a render of the camera takes its next frames: give no start");
    const long length = session.GetState().frameCount;
    if (length > 0 && start >= length)
        return Error(res, 400, "start is past the input's last frame, " + std::to_string(length - 1));
    if (!overwrite && OutputExists(*output)) {
        json answer = {{"error", name + " exists; send \"overwrite\": true to replace it"}, {"exists", true}};
        return Json(res, answer, 409);
    }
    std::optional<ExportPlan> planned =
        camera ? PlanCameraExport(*output, name, frames, res) : PlanExport(*output, name, start, frames);
    if (!planned) return;
    ExportPlan plan = std::move(*planned);
    plan.folders = made.folders;  // the export's to remove from here on
    const auto id = render.Start(std::move(plan));
    if (!id) return Error(res, 409, "a render is running");
    made.keep = true;
    Json(res, {{"id", *id}}, 202);
}

ExportPlan Server::PlanExport(const fs::path& output, const std::string& name, long start, long frames) const {
    const ExportSettings settings = session.ForExport();
    // All the digits: the export's beat is the preview's to the last bit.
    char bpm[32];
    std::snprintf(bpm, sizeof bpm, "%.17g", settings.bpm);
    ExportPlan plan;
    plan.argv = {options.renderPath,
                 "--module",
                 options.modulePath,
                 "-i",
                 settings.input,
                 "-o",
                 output.string(),
                 "--size",
                 std::to_string(settings.width) + "x" + std::to_string(settings.height),
                 "--bpm",
                 bpm,
                 "--start",
                 std::to_string(start),
                 "--quiet",
                 "--progress-lines"};
    // Read as the preview reads it: nothing outside the media folder.
    if (settings.input != "demo") plan.argv.insert(plan.argv.end(), {"--confine", options.media.string()});
    // Without a count the renderer goes to the end of a clip.
    if (frames > 0) plan.argv.insert(plan.argv.end(), {"--frames", std::to_string(frames)});
    if (settings.personMatte) plan.argv.insert(plan.argv.end(), {"--matte", settings.matteKind});
    plan.preset = table.Preset(settings.values).dump(2) + "\n";
    plan.output = output;
    plan.name = name;
    plan.start = start;
    plan.frames = frames;
    return plan;
}

std::optional<ExportPlan> Server::PlanCameraExport(const fs::path& output, const std::string& name, long frames,
                                                   Response& res) const {
    // As the renderer takes an input with no end.
    if (frames == 0) frames = kEndlessFrames;
    const ExportSettings settings = session.ForExport();
    const uint64_t worst = CameraTake::WorstCaseBytes(settings.width, settings.height, frames);
    if (worst > options.cameraKeep) {
        char words[256];
        std::snprintf(words, sizeof words,
                      "%ld camera frames at %dx%d may take %.2f MiB while they are collected; at most %.2f MiB: "
                      "ask fewer frames or a smaller preview",
                      frames, settings.width, settings.height, static_cast<double>(worst) / (1 << 20),
                      static_cast<double>(options.cameraKeep) / (1 << 20));
        Error(res, 413, words);
        return std::nullopt;
    }
    auto take = std::make_shared<CameraTake>(settings.width, settings.height, frames, options.cameraKeep);
    std::string error;
    if (!take->Open(&error)) {
        Error(res, 500, error);
        return std::nullopt;
    }
    ExportPlan plan = PlanExport(output, name, 0, frames);
    // The frames as the preview drew them: at its rate, read from the take's folder only.
    char fps[32];
    std::snprintf(fps, sizeof fps, "%.17g", settings.fps);
    for (size_t i = 0; i + 1 < plan.argv.size(); ++i) {
        if (plan.argv[i] == "-i") plan.argv[i + 1] = take->Pattern();
        if (plan.argv[i] == "--confine") plan.argv[i + 1] = take->Folder().string();
    }
    plan.argv.insert(plan.argv.end(), {"--fps", fps});
    plan.take = std::move(take);
    plan.takeIdle = options.cameraIdle;
    return plan;
}

}  // namespace qorfx::studio
