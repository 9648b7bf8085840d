#include "tools/studio/Server.h"

#include <fcntl.h>
#include <httplib.h>
#include <signal.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>

#include "tools/common/Locations.h"
#include "tools/common/Text.h"
#include "tools/media/Media.h"
#include "tools/media/Png.h"
#include "tools/media/Pixels.h"
#include "tools/media/Subprocess.h"
#include "tools/studio/PassTimes.h"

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

const char kCookie[] = "qorfx_studio";
const char kBoundary[] = "qorfxframe";

void Json(Response& res, const json& body, int status = 200) {
    res.status = status;
    // A name that is no UTF-8 shows with replacement characters rather than failing the answer.
    res.set_content(body.dump(-1, ' ', false, json::error_handler_t::replace), "application/json");
}

void Error(Response& res, int status, const std::string& message) { Json(res, {{"error", message}}, status); }

// Compares every byte whatever the first difference: the time says nothing about the token.
bool SameToken(const std::string& given, const std::string& token) {
    if (given.size() != token.size()) return false;
    unsigned char diff = 0;
    for (size_t i = 0; i < token.size(); ++i) diff |= static_cast<unsigned char>(given[i] ^ token[i]);
    return diff == 0;
}

std::string CookieValue(const std::string& header, const std::string& name) {
    size_t pos = 0;
    while (pos < header.size()) {
        size_t end = header.find(';', pos);
        if (end == std::string::npos) end = header.size();
        std::string pair = header.substr(pos, end - pos);
        const size_t first = pair.find_first_not_of(' ');
        pair = first == std::string::npos ? "" : pair.substr(first);
        if (pair.rfind(name + "=", 0) == 0) return pair.substr(name.size() + 1);
        pos = end + 1;
    }
    return {};
}

// The host part of a Host header: "[::1]:8620" -> "::1", "localhost:8620" -> "localhost".
std::string HostName(const std::string& host) {
    if (!host.empty() && host[0] == '[') {
        const size_t close = host.find(']');
        return close == std::string::npos ? std::string() : host.substr(1, close - 1);
    }
    const size_t colon = host.rfind(':');
    return colon == std::string::npos ? host : host.substr(0, colon);
}

json StateJson(const State& s, const PassTimes* timer) {
    // Asked for: the latest spans, or an empty object until the timer's first average.
    std::optional<std::map<std::string, double>> spans;
    if (s.passTimes) spans = timer ? timer->Latest().value_or(std::map<std::string, double>{}) : std::map<std::string, double>{};
    return {{"playing", s.playing}, {"loop", s.loop},   {"frame", s.frame},
            {"frameCount", s.frameCount}, {"fps", s.fps}, {"msPerFrame", s.msPerFrame},
            {"width", s.width},     {"height", s.height}, {"bpm", s.bpm},
            {"input", s.input},     {"passTimes", spans ? json(*spans) : json(nullptr)}, {"lastError", s.lastError}, {"note", s.note},
            {"frameSerial", s.frameSerial}, {"paramsFrameSerial", s.paramsFrameSerial}};
}

bool ParseBody(const Request& req, Response& res, json* body) {
    // JSON requests are small; parsing a large one would cost many times its size.
    if (req.body.size() > (1u << 20)) {
        Error(res, 413, "a request body is at most 1 MB (uploads excepted)");
        return false;
    }
    // No request of ours nests deeper than a few levels; deeper ones are refused
    // before anything (dump, copy) could recurse through them.
    int depth = 0;
    bool tooDeep = false;
    // A key given twice would mean whichever the parser keeps; it is refused instead.
    std::vector<std::set<std::string>> keys;
    std::string duplicate;
    json::parser_callback_t limit = [&](int, json::parse_event_t event, json& parsed) {
        if (event == json::parse_event_t::object_start || event == json::parse_event_t::array_start)
            tooDeep = tooDeep || ++depth > 32;
        else if (event == json::parse_event_t::object_end || event == json::parse_event_t::array_end)
            --depth;
        if (event == json::parse_event_t::object_start) keys.emplace_back();
        if (event == json::parse_event_t::object_end && !keys.empty()) keys.pop_back();
        if (event == json::parse_event_t::key && !keys.empty() && !keys.back().insert(parsed.get<std::string>()).second &&
            duplicate.empty())
            duplicate = parsed.get<std::string>();
        return !tooDeep && duplicate.empty();
    };
    *body = json::parse(req.body, limit, false);
    if (tooDeep) {
        Error(res, 400, "the body nests too deep");
        return false;
    }
    if (!duplicate.empty()) {
        Error(res, 400, "the body names \"" + duplicate + "\" twice");
        return false;
    }
    if (body->is_discarded()) {
        Error(res, 400, "the body is not valid JSON");
        return false;
    }
    return true;
}

std::string NameProblem(const std::string& name);

// Videos, stills and PNG sequences under the media folder, as names relative to
// it, leaving out the output folder; `cut` says so when the walk stopped early.
std::vector<std::string> MediaFiles(const fs::path& root, const fs::path& output, int limit, std::string* cut) {
    static const std::regex numbered(R"(^(.*?)(\d+)\.png$)", std::regex::icase);
    std::error_code ec;
    const fs::path base = fs::canonical(root, ec);
    if (ec) return {};
    std::set<std::string> files;
    std::map<std::string, int> sequences;  // pattern -> frames
    std::map<std::string, std::string> firstOfSequence;
    const fs::path renders = fs::weakly_canonical(output, ec);
    int seen = 0;
    fs::recursive_directory_iterator it(base, fs::directory_options::skip_permission_denied, ec), end;
    for (; !ec && it != end && seen < limit; it.increment(ec), ++seen) {
        const std::string leaf = it->path().filename().string();
        // Hidden entries, and renders: those are outputs, not inputs.
        if ((!leaf.empty() && leaf[0] == '.') || it->path() == renders) {
            if (it->is_directory(ec)) it.disable_recursion_pending();
            continue;
        }
        if (!it->is_regular_file(ec)) continue;
        const std::string rel = it->path().lexically_relative(base).generic_string();
        if (!Inside(base, rel)) continue;  // a link leading out of the folder
        if (!NameProblem(rel).empty()) continue;  // a name the page could not give back
        const std::string ext = tools::Lower(it->path().extension().string());
        std::smatch m;
        if (ext == ".png" && std::regex_match(leaf, m, numbered)) {
            const std::string dir = it->path().parent_path().lexically_relative(base).generic_string();
            const std::string pattern = (dir == "." ? "" : dir + "/") + m[1].str() + "%0" +
                                        std::to_string(m[2].length()) + "d" + leaf.substr(leaf.size() - 4);
            if (++sequences[pattern] == 1) firstOfSequence[pattern] = rel;
        } else if (media::IsVideoExtension(ext) || media::IsStillExtension(ext)) {
            files.insert(rel);
        }
    }
    for (const auto& [pattern, count] : sequences) files.insert(count > 1 ? pattern : firstOfSequence[pattern]);
    if (!ec && it != end)
        *cut = "the list stops after " + std::to_string(limit) +
               " entries of the media folder; start qorfx-studio with --media set to the folder of your clips, "
               "or a larger --list-limit";
    return {files.begin(), files.end()};
}

bool PlainFileName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name[0] != '.' &&
           name.find_first_of(std::string("/\\\0", 3)) == std::string::npos;
}

// What is wrong with a file name from a client, or "" when nothing is: it must
// be UTF-8 without control characters, line breaks or marks that change the
// direction text reads in (a name that shows as something else), each part of
// it at most the 255 bytes a file name can have.
std::string NameProblem(const std::string& name) {
    size_t part = 0;
    for (size_t i = 0; i < name.size();) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        const int length = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (length == 0 || i + length > name.size()) return "the name is not valid UTF-8";
        uint32_t code = length == 1 ? c : c & (0x7f >> length);
        for (int k = 1; k < length; ++k) {
            const unsigned char more = static_cast<unsigned char>(name[i + k]);
            if ((more & 0xc0) != 0x80) return "the name is not valid UTF-8";
            code = (code << 6) | (more & 0x3f);
        }
        // Overlong forms, surrogates and code points past Unicode's last are no UTF-8 either.
        static const uint32_t least[5] = {0, 0, 0x80, 0x800, 0x10000};
        if (code < least[length] || (code >= 0xd800 && code <= 0xdfff) || code > 0x10ffff)
            return "the name is not valid UTF-8";
        if (code < 0x20 || (code >= 0x7f && code < 0xa0)) return "the name holds a control character or line break";
        if (code == 0x200e || code == 0x200f || code == 0x061c || (code >= 0x202a && code <= 0x202e) ||
            (code >= 0x2066 && code <= 0x2069))
            return "the name holds a mark that changes the direction it reads in";
        part = code == '/' ? 0 : part + length;
        if (part > 255) return "a file name is at most 255 bytes";
        i += length;
    }
    return "";
}

// The process's umask, read without changing it (umask() would, for every thread).
mode_t CurrentUmask() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("Umask:", 0) == 0) return static_cast<mode_t>(std::strtoul(line.c_str() + 6, nullptr, 8));
    return 022;
}

// "clip-2.mp4" for "clip.mp4", shortened to stay a valid file name.
std::string Numbered(const std::string& name, int n) {
    const fs::path p(name);
    const std::string ext = p.extension().string(), suffix = "-" + std::to_string(n) + ext;
    std::string stem = p.stem().string();
    while (!stem.empty() && stem.size() + suffix.size() > 255) {
        stem.pop_back();
        while (!stem.empty() && (static_cast<unsigned char>(stem.back()) & 0xc0) == 0x80) stem.pop_back();
        if (!stem.empty() && static_cast<unsigned char>(stem.back()) >= 0xc0) stem.pop_back();
    }
    return stem + suffix;
}

// Whether an export to `name` (a video, or a PNG pattern) would replace a file
// that exists: for a pattern, any frame of that sequence in its folder.
bool OutputExists(const fs::path& output) {
    std::error_code ec;
    const std::string leaf = output.filename().string();
    const size_t percent = leaf.find('%');
    if (percent == std::string::npos) return fs::exists(fs::symlink_status(output, ec));
    const size_t d = leaf.find('d', percent);
    if (d == std::string::npos) return false;
    const std::string before = leaf.substr(0, percent), after = leaf.substr(d + 1);
    for (fs::directory_iterator it(output.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
        const std::string other = it->path().filename().string();
        if (other.size() <= before.size() + after.size() || other.rfind(before, 0) != 0 ||
            other.compare(other.size() - after.size(), after.size(), after) != 0)
            continue;
        const std::string number = other.substr(before.size(), other.size() - before.size() - after.size());
        if (number.find_first_not_of("0123456789") == std::string::npos) return true;
    }
    return false;
}

}  // namespace

std::optional<fs::path> Inside(const fs::path& root, const std::string& name) {
    if (name.empty() || name.find('\0') != std::string::npos) return std::nullopt;
    const fs::path rel(name);
    if (rel.is_absolute() || rel.has_root_name() || rel.has_root_directory()) return std::nullopt;
    std::error_code ec;
    const fs::path base = fs::canonical(root, ec);
    if (ec) return std::nullopt;
    const fs::path full = fs::weakly_canonical(base / rel, ec);
    if (ec || !media::IsWithin(base, full)) return std::nullopt;
    return full;
}

std::string NewToken() {
    unsigned char bytes[16];
    size_t got = 0;
    while (got < sizeof bytes) {
        const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return {};
        got += static_cast<size_t>(n);
    }
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (const unsigned char b : bytes) hex += digits[b >> 4], hex += digits[b & 15];
    return hex;
}

Server::Server(ServerOptions o, const host::PluginModule& m, Session& s, std::string t)
    : options(std::move(o)), module(m), session(s), table(m), token(std::move(t)),
      http(std::make_unique<HttpServer>(options.connections)) {
    Routes();
}

std::string Server::Shown(const std::string& message) const {
    return media::WithoutFolder(media::WithoutFolder(message, options.media), options.output);
}

Server::~Server() {
    Stop();
    if (render.worker.joinable()) render.worker.join();
}

int Server::Bind() {
    if (!http->Valid()) return -1;
    const int port = options.port == 0 ? http->bind_to_any_port(options.listen)
                                       : http->bind_to_port(options.listen, options.port) ? options.port : -1;
    if (port > 0) http->WidenBacklog();
    return port;
}

void Server::Listen() {
    http->listen_after_bind();
    // Also when accepting ended by itself, on an error: nothing is served after it.
    http->Shutdown();
    http->Drain();
    stopping = true;
    StopRender();
    if (render.worker.joinable()) render.worker.join();
}

bool Server::StopRender() {
    std::unique_lock lock(render.mutex);
    if (render.state != "running") return false;
    const int id = render.id;  // a render started meanwhile is not this one
    render.cancelled = true;
    // Before the renderer has started, the worker sees `cancelled` and starts none.
    if (render.pid > 0) kill(render.pid, SIGTERM);
    const auto ended = [&] { return render.state != "running" || render.id != id; };
    if (render.ended.wait_for(lock, options.exportGrace, ended)) return true;
    // Completing its files, it no longer stops and keeps them: killing it would
    // lose a finished render. It gets longer, within reason.
    if (render.finishing && render.ended.wait_for(lock, options.exportGrace * 12, ended)) return true;
    // A renderer stuck in its GL driver, say, does not get to its own stop; its
    // partial files are then the worker's to remove.
    if (render.pid > 0 && !render.killed) {
        kill(render.pid, SIGKILL);
        render.killed = true;
    }
    return true;
}

void Server::Stop() {
    stopping = true;
    http->Shutdown();
    // Requests waiting for a frame end now rather than at their timeout.
    session.Stop();
}

void Server::Routes() {
    auto& svr = *http;
    svr.set_payload_max_length(options.maxBody);
    // Nothing of this server is for other sites, nor cached: a page on another
    // local port could otherwise show the live frame, and the cookie does not
    // tell ports apart. The addresses carry no secret to leak, but say nothing either.
    svr.set_default_headers({{"X-Content-Type-Options", "nosniff"},
                             {"Cross-Origin-Resource-Policy", "same-origin"},
                             {"Referrer-Policy", "no-referrer"},
                             {"Cache-Control", "no-store"},
                             {"Content-Security-Policy",
                              "default-src 'self'; img-src 'self' blob: data:; style-src 'self'; script-src 'self'; "
                              "connect-src 'self'; frame-ancestors 'none'"}});
    svr.set_error_handler([](const Request&, Response& res) {
        if (!res.body.empty()) return;
        Error(res, res.status, res.status == 413   ? "the body is larger than --max-body allows"
                               : res.status == 404 ? "no such route"
                                                   : "the request was refused");
    });
    svr.set_exception_handler([](const Request&, Response& res, std::exception_ptr error) {
        std::string what = "internal error";
        try {
            if (error) std::rethrow_exception(error);
        } catch (const std::exception& e) {
            what += std::string(": ") + e.what();
        } catch (...) {
        }
        Error(res, 500, what);
    });

    svr.set_pre_routing_handler([this](const Request& req, Response& res) {
        // A page on another site that resolves its own name to 127.0.0.1 sends its own Host.
        const std::string host = req.get_header_value("Host");
        const std::string name = HostName(host);
        if (!(name == "localhost" || name == "127.0.0.1" || name == "::1" || name == options.listen)) {
            Error(res, 403, "this server answers only to localhost");
            return httplib::Server::HandlerResponse::Handled;
        }
        const std::string bearer = req.get_header_value("Authorization");
        const bool authorised =
            SameToken(CookieValue(req.get_header_value("Cookie"), kCookie), token) ||
            (bearer.rfind("Bearer ", 0) == 0 && SameToken(bearer.substr(7), token)) ||
            (req.has_param("token") && SameToken(req.get_param_value("token"), token));
        if (!authorised) {
            res.set_header("WWW-Authenticate", "Bearer");
            Error(res, 401, "open the address qorfx-studio printed, with its token");
            return httplib::Server::HandlerResponse::Handled;
        }
        session.Watch();
        if (req.method != "GET" && req.has_header("Origin") && req.get_header_value("Origin") != "http://" + host) {
            Error(res, 403, "requests from another origin are refused");
            return httplib::Server::HandlerResponse::Handled;
        }
        // The body limit holds only for a body of a declared length: a chunked body
        // is not counted and a compressed one is counted before it is inflated.
        // The page sends neither. Refused before the body is read.
        if (req.has_header("Transfer-Encoding") || req.has_header("Content-Encoding")) {
            Error(res, 411, "send the body with a Content-Length and no encoding");
            return httplib::Server::HandlerResponse::Handled;
        }
        // Every body but an upload's is JSON. A form's type would also have the
        // library read the body as form fields, with limits of its own.
        const std::string type = tools::Lower(req.get_header_value("Content-Type"));
        const std::string length = req.get_header_value("Content-Length");
        if (req.method != "GET" && req.path != "/api/upload" && !length.empty() && length != "0" &&
            type.substr(0, type.find(';')) != "application/json") {
            Error(res, 415, "send JSON, with Content-Type: application/json");
            return httplib::Server::HandlerResponse::Handled;
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });

    // The page.
    // The printed address signs the browser in: the token becomes the cookie and
    // leaves the address bar at once.
    svr.Get("/", [this](const Request& req, Response& res) {
        if (req.has_param("token")) {
            res.set_header("Set-Cookie", std::string(kCookie) + "=" + token + "; HttpOnly; SameSite=Strict; Path=/");
            return res.set_redirect("/", 303);
        }
        res.set_content(kIndexHtml, "text/html; charset=utf-8");
    });
    svr.Get("/studio.js", [](const Request&, Response& res) {
        res.set_content(kStudioJs, "text/javascript; charset=utf-8");
    });
    svr.Get("/studio.css", [](const Request&, Response& res) { res.set_content(kStudioCss, "text/css; charset=utf-8"); });

    // Parameters.
    svr.Get("/api/module", [this](const Request&, Response& res) { Json(res, table.ModuleJson(session.Values())); });
    // All or nothing; a preset starts from the defaults, as the renderer starts it.
    auto apply = [this](const Request& req, Response& res, bool fromDefaults) {
        json body;
        if (!ParseBody(req, res, &body)) return;
        std::vector<tools::Setting> settings;
        std::string error;
        if (!table.Resolve(body, &settings, &error)) return Error(res, 400, error);
        session.SetValues(settings, fromDefaults);
        Json(res, table.ModuleJson(session.Values()));
    };
    svr.Post("/api/params", [apply](const Request& req, Response& res) { apply(req, res, false); });
    svr.Post("/api/params/reset", [this](const Request& req, Response& res) {
        json body = json::object();
        if (!req.body.empty() && !ParseBody(req, res, &body)) return;
        if (!body.is_object()) return Error(res, 400, "a JSON object {\"names\": [...]} is expected");
        std::vector<uint32_t> indices;
        std::string error;
        if (body.contains("names") && !table.Indices(body["names"], &indices, &error)) return Error(res, 400, error);
        session.ResetValues(indices);
        Json(res, table.ModuleJson(session.Values()));
    });
    svr.Get("/api/preset", [this](const Request&, Response& res) {
        res.set_content(table.Preset(session.Values()).dump(2), "application/json");
    });
    svr.Post("/api/preset", [apply](const Request& req, Response& res) { apply(req, res, true); });
    svr.Get("/api/looks", [this](const Request&, Response& res) {
        Json(res, {{"looks", tools::LookNames(options.looks.string())}});
    });
    svr.Post(R"(/api/looks/([A-Za-z0-9_-]+))", [this](const Request& req, Response& res) {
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
        Json(res, table.ModuleJson(session.Values()));
    });

    // Transport and settings.
    svr.Get("/api/state", [this](const Request&, Response& res) { Json(res, StateJson(session.GetState(), options.passTimes)); });
    svr.Post("/api/transport", [this](const Request& req, Response& res) {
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
    });
    svr.Post("/api/settings", [this](const Request& req, Response& res) {
        json body;
        if (!ParseBody(req, res, &body)) return;
        if (!body.is_object()) return Error(res, 400, "a JSON object is expected");
        std::optional<int> size[2];
        const char* sides[2] = {"width", "height"};
        for (int i = 0; i < 2; ++i) {
            if (!body.contains(sides[i])) continue;
            const json& v = body[sides[i]];
            if (!v.is_number_integer() || v.get<long long>() < 16 || v.get<long long>() > 4096)
                return Error(res, 400, std::string(sides[i]) + " is a whole number from 16 to 4096");
            size[i] = static_cast<int>(v.get<long long>());
        }
        std::optional<double> bpm;
        if (body.contains("bpm")) {
            const json& v = body["bpm"];
            if (!v.is_number() || !(v.get<double>() >= 1 && v.get<double>() <= 999))
                return Error(res, 400, "bpm is a number from 1 to 999");
            bpm = v.get<double>();
        }
        std::optional<bool> passTimes;
        if (body.contains("passTimes")) {
            if (!body["passTimes"].is_boolean()) return Error(res, 400, "passTimes is true or false");
            passTimes = body["passTimes"].get<bool>();
        }
        session.Configure(size[0], size[1], bpm, passTimes);
        Json(res, StateJson(session.GetState(), options.passTimes));
    });

    // Frames.
    auto frameAfter = [this](const Request& req) {
        if (!req.has_param("serial")) return session.WaitNewer(0, std::chrono::seconds(2));
        const std::string text = req.get_param_value("serial");
        char* end = nullptr;
        const unsigned long long serial = std::strtoull(text.c_str(), &end, 10);
        return session.WaitNewer(end && *end == 0 ? serial : 0, std::chrono::seconds(2));
    };
    svr.Get("/api/frame.jpg", [frameAfter](const Request& req, Response& res) {
        const auto frame = frameAfter(req);
        if (!frame) return Error(res, 503, "no frame has been drawn yet");
        res.set_header("X-Frame-Serial", std::to_string(frame->serial));
        res.set_header("X-Frame-Number", std::to_string(frame->number));
        res.set_content(frame->jpeg, "image/jpeg");
    });
    // The exact pixels, straight alpha, as qorfx-render writes a PNG sequence: for checks and scripts.
    svr.Get("/api/frame.png", [frameAfter](const Request& req, Response& res) {
        const auto frame = frameAfter(req);
        if (!frame) return Error(res, 503, "no frame has been drawn yet");
        const auto straight = media::FromPlugin(frame->premultiplied, frame->width, frame->height);
        char name[] = "/tmp/qorfx-studio-frame-XXXXXX";
        const int fd = mkstemp(name);
        if (fd < 0) return Error(res, 500, "cannot make a temporary file");
        close(fd);
        std::string error;
        const bool written = media::WritePng(name, frame->width, frame->height, straight, &error);
        std::ifstream in(name, std::ios::binary);
        std::string png((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::remove(name);
        if (!written) return Error(res, 500, error);
        res.set_header("X-Frame-Serial", std::to_string(frame->serial));
        res.set_header("X-Frame-Number", std::to_string(frame->number));
        res.set_content(png, "image/png");
    });
    svr.Get("/api/stream.mjpg", [this](const Request&, Response& res) {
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
                                   "\r\nContent-Type: image/jpeg\r\nContent-Length: " +
                                   std::to_string(frame->jpeg.size()) +
                                   "\r\nX-Frame-Serial: " + std::to_string(frame->serial) + "\r\n\r\n";
                part += frame->jpeg;
                part += "\r\n";
                return sink.write(part.data(), part.size());
            },
            [this](bool) { --viewers; });
    });

    // Inputs.
    svr.Get("/api/media", [this](const Request&, Response& res) {
        std::error_code ec;
        std::string cut;
        const auto files = MediaFiles(options.media, options.output, options.listLimit, &cut);
        Json(res, {{"files", files}, {"folder", fs::canonical(options.media, ec).string()},
                   {"cut", cut.empty() ? json(nullptr) : json(cut)}});
    });
    svr.Post("/api/input", [this](const Request& req, Response& res) {
        json body;
        if (!ParseBody(req, res, &body)) return;
        if (!body.is_object() || !body.contains("input") || !body["input"].is_string())
            return Error(res, 400, "{\"input\": \"demo\" or a file in the media folder} is expected");
        const std::string name = body["input"].get<std::string>();
        std::string path = "demo", error = NameProblem(name);
        if (!error.empty()) return Error(res, 400, error);
        if (name != "demo") {
            const auto inside = Inside(options.media, name);
            if (!inside) return Error(res, 403, "the input must be a file inside the media folder");
            path = inside->string();
        }
        if (!session.SetInput(name, path, &error)) return Error(res, 400, Shown(error));
        Json(res, StateJson(session.GetState(), options.passTimes));
    });
    svr.Post("/api/upload", [this](const Request& req, Response& res, const httplib::ContentReader& reader) {
        const std::string type = tools::Lower(req.get_header_value("Content-Type"));
        if (type.rfind("multipart/", 0) == 0 || type.rfind("application/x-www-form-urlencoded", 0) == 0)
            return Error(res, 415, "send the file itself as the body (application/octet-stream)");
        const std::string name = req.get_param_value("name");
        if (!PlainFileName(name)) return Error(res, 400, "name must be a plain file name");
        if (const std::string problem = NameProblem(name); !problem.empty()) return Error(res, 400, problem);
        // Written under a name nobody can have made or linked first (created
        // exclusively, so a link there is not followed), then given its own name
        // without replacing anything: link() fails where a name exists.
        std::string partial = (options.media / ".upload-XXXXXX").string();
        const int fd = mkostemp(partial.data(), O_CLOEXEC);
        if (fd < 0) return Error(res, 500, "cannot write into the media folder");
        // Readable as a file the user saved there would be: mkostemp makes it private.
        fchmod(fd, 0666 & ~CurrentUmask());
        bool written = true;
        const bool read = reader([&](const char* data, size_t size) {
            while (written && size > 0) {
                const ssize_t n = write(fd, data, size);
                if (n < 0 && errno == EINTR) continue;
                written = n > 0;
                if (written) data += n, size -= static_cast<size_t>(n);
            }
            return written;
        });
        written = close(fd) == 0 && written;
        if (!read || !written) {
            unlink(partial.c_str());
            if (res.status == 413) return Error(res, 413, "the body is larger than --max-body allows");
            // The disk's failure (full, say) is not the client's.
            return Error(res, written ? 400 : 500, written ? "the upload did not complete" : "cannot write into the media folder");
        }
        std::string saved = name;
        int error = 0;
        for (int n = 2; n <= 1000; ++n) {
            const std::string target = (options.media / saved).string();
            error = link(partial.c_str(), target.c_str()) == 0 ? 0 : errno;
            // File systems without hard links (FAT, exFAT) rename, also without replacing.
            if (error == EPERM || error == ENOTSUP || error == EOPNOTSUPP)
                error = renameat2(AT_FDCWD, partial.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0 ? 0 : errno;
            if (error != EEXIST) break;
            saved = Numbered(name, n);
        }
        unlink(partial.c_str());
        if (error == ENAMETOOLONG) return Error(res, 400, "the name is too long for the media folder");
        if (error) return Error(res, error == EEXIST ? 409 : 500, "cannot save " + name + ": " + std::strerror(error));
        json answer = {{"input", saved}, {"renamed", saved != name}};
        if (saved != name) answer["message"] = name + " exists; saved as " + saved;
        Json(res, answer);
    });

    // Exports.
    svr.Post("/api/render", [this](const Request& req, Response& res) {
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
                Error(res, 400, std::string(key) + " is a whole number from " + std::to_string(low) + " to " +
                                    std::to_string(high));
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
        if (!(ext == ".mp4" || ext == ".mov" || (ext == ".png" && media::ExpandFramePattern(name, 0, &probe) &&
                                                 name.find('%') != std::string::npos)))
            return Error(res, 400, "output is name.mp4, name.mov or name/%04d.png");
        const auto output = Inside(options.output, name);
        if (!output) return Error(res, 403, "the output must go inside the output folder");
        const long length = session.GetState().frameCount;
        if (length > 0 && start >= length)
            return Error(res, 400, "start is past the input's last frame, " + std::to_string(length - 1));
        if (!overwrite && OutputExists(*output)) {
            json answer = {{"error", name + " exists; send \"overwrite\": true to replace it"}, {"exists", true}};
            return Json(res, answer, 409);
        }
        {
            std::lock_guard lock(render.mutex);
            if (render.state == "running") return Error(res, 409, "a render is running");
            render.state = "running";
            // From here on a stop applies to this render.
            ++render.id;
            render.cancelled = render.killed = render.finishing = false;
        }
        if (render.worker.joinable()) render.worker.join();
        StartRender(*output, name, start, frames);
        std::lock_guard lock(render.mutex);
        Json(res, {{"id", render.id}}, 202);
    });
    auto renderJson = [this] {
        std::lock_guard lock(render.mutex);
        return json{{"state", render.state}, {"start", render.start}, {"done", render.done}, {"total", render.total},
                    {"finishing", render.state == "running" && render.finishing},
                    {"error", render.error}, {"file", render.file}, {"download", render.download}};
    };
    svr.Get("/api/render", [renderJson](const Request&, Response& res) { Json(res, renderJson()); });
    // Answers once the export has stopped, or once its renderer was killed after the grace period.
    svr.Delete("/api/render", [this, renderJson](const Request&, Response& res) {
        if (!StopRender()) return Error(res, 409, "no render is running");
        Json(res, renderJson());
    });
    svr.Get("/api/download", [this](const Request& req, Response& res) {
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

void Server::StartRender(const fs::path& output, const std::string& name, long start, long frames) {
    const ExportSettings settings = session.ForExport();
    {
        std::lock_guard lock(render.mutex);
        render.start = start;
        render.done = 0;
        render.total = frames;
        render.error.clear();
        render.file = name;
        render.download.clear();
    }
    // A name no other user can have made first (the temporary folder is shared),
    // written through the descriptor that created it.
    std::string presetName = (fs::temp_directory_path() / "qorfx-studio-XXXXXX.json").string();
    const int presetFd = mkstemps(presetName.data(), 5);
    bool presetWritten = presetFd >= 0;
    if (presetFd >= 0) {
        const std::string text = table.Preset(settings.values).dump(2) + "\n";
        presetWritten = write(presetFd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
        presetWritten = close(presetFd) == 0 && presetWritten;
    }
    const fs::path preset = presetName;
    // All the digits: the export's beat is the preview's to the last bit.
    char bpm[32];
    std::snprintf(bpm, sizeof bpm, "%.17g", settings.bpm);
    std::vector<std::string> argv = {options.renderPath, "--module", options.modulePath, "-i", settings.input, "-o",
                                     output.string(), "--preset", preset.string(), "--size",
                                     std::to_string(settings.width) + "x" + std::to_string(settings.height),
                                     "--bpm", bpm, "--start", std::to_string(start), "--quiet", "--progress-lines"};
    // Read as the preview reads it: nothing outside the media folder.
    if (settings.input != "demo") argv.insert(argv.end(), {"--confine", options.media.string()});
    // Without a count the renderer goes to the end of a clip.
    if (frames > 0) argv.insert(argv.end(), {"--frames", std::to_string(frames)});
    render.worker = std::thread([this, argv, preset, output, name, ok = presetWritten] () mutable {
        std::string error;
        std::error_code ec;
        fs::create_directories(output.parent_path(), ec);
        media::Subprocess child;
        bool started = false;
        if (ok) {
            std::lock_guard lock(render.mutex);
            started = !render.cancelled && child.Start(argv, media::Subprocess::Pipe::FromChild, &error);
            render.pid = child.Pid();
        }
        if (started) {
            const int pid = child.Pid();
            // "frame N/M" lines as frames are done.
            std::string line;
            char c;
            while (child.Read(&c, 1)) {
                if (c != '\n') {
                    line += c;
                    continue;
                }
                long done = 0, total = 0;
                if (std::sscanf(line.c_str(), "frame %ld/%ld", &done, &total) == 2) {
                    std::lock_guard lock(render.mutex);
                    render.done = done;
                    render.total = total;
                } else if (line == "finishing") {
                    std::lock_guard lock(render.mutex);
                    render.finishing = true;
                }
                line.clear();
            }
            const int status = child.Finish();
            bool killed;
            {
                std::lock_guard lock(render.mutex);
                render.pid = -1;
                killed = render.killed;
            }
            ok = status == 0;
            if (!ok) error = killed ? "the renderer did not stop and was killed" : Shown(child.Reason());
            // Its own clean-up does not run when it is killed, or crashes.
            if (!ok) fs::remove_all(media::PartialPath(output.string(), pid), ec);
        } else if (ok) {
            ok = false;  // stopped before it started, or the renderer could not start
            if (error.empty()) error = "stopped";
        } else {
            error = "cannot write the preset file " + preset.string();
        }
        fs::remove(preset, ec);
        std::lock_guard lock(render.mutex);
        // A render that ended just as it was asked to stop is done all the same.
        render.state = ok ? "done" : render.cancelled ? "stopped" : "failed";
        render.error = ok ? "" : error;
        if (ok && name.find('%') == std::string::npos)
            render.download = "/api/download?name=" + httplib::detail::encode_query_param(name);
        render.ended.notify_all();
    });
}

}  // namespace qorfx::studio
