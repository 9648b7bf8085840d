// The studio end to end: the built qorfx-studio started as a user starts it, on
// 127.0.0.1 and a free port, talked to over HTTP: its security rules, the
// parameter checks, frames and streams, and its frames against qorfx-render's.
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <thread>
#include <tuple>

#include "tests/Images.h"
#include "tests/RunTool.h"
#include "tests/ValueCases.h"
#include "tools/media/Media.h"
#include "tools/media/Pixels.h"
#include "tools/media/Png.h"
#include "tools/media/Subprocess.h"
#include "tools/studio/Jpeg.h"

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace qorfx;

namespace {

constexpr int kWidth = 160, kHeight = 90;

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct Picture {
    int width = 0, height = 0;
    std::vector<uint8_t> rgba;
};

Picture DecodePng(const std::string& bytes, const fs::path& scratch) {
    { std::ofstream(scratch, std::ios::binary) << bytes; }
    Picture p;
    std::string error;
    EXPECT_TRUE(media::ReadPng(scratch.string(), &p.width, &p.height, &p.rgba, &error)) << error;
    return p;
}

class Studio : public ::testing::Test {
protected:
    void SetUp() override {
        // A server that refuses a request before reading its body may close while
        // the client still writes it: an error for the request, not the end of the tests.
        signal(SIGPIPE, SIG_IGN);
        static int counter = 0;
        dir = fs::temp_directory_path() /
              ("qorfx-studio-test-" + std::to_string(getpid()) + "-" + std::to_string(++counter));
        media = dir / "media";
        output = dir / "output";
        fs::create_directories(media);
        fs::create_directories(output);
    }

    void Start(const std::vector<std::string>& extra = {}, const std::vector<std::string>& env = {}) {
        std::vector<std::string> argv = {"env"};
        argv.insert(argv.end(), env.begin(), env.end());
        argv.insert(argv.end(), {QORFX_STUDIO, "--port", "0", "--media", media.string(), "--output", output.string(),
                                 "--size", std::to_string(kWidth) + "x" + std::to_string(kHeight)});
        argv.insert(argv.end(), extra.begin(), extra.end());
        std::string error;
        ASSERT_TRUE(server.Start(argv, media::Subprocess::Pipe::FromChild, &error)) << error;
        server.Limit(60);
        std::string line;
        char c;
        while (line.size() < 200 && server.Read(&c, 1) && c != '\n') line += c;
        const std::string prefix = "Qor Studio: http://127.0.0.1:";
        ASSERT_EQ(line.rfind(prefix, 0), 0u) << line;
        port = std::stoi(line.substr(prefix.size()));
        const size_t t = line.find("/?token=");
        ASSERT_NE(t, std::string::npos) << line;
        token = line.substr(t + 8);
        ASSERT_EQ(token.size(), 32u);
        ASSERT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);
    }

    // Ends the server as Ctrl-C does; it must leave with status 0.
    void TearDown() override {
        if (server.Pid() > 0) {
            kill(server.Pid(), SIGTERM);
            server.Limit(20);
            EXPECT_EQ(server.Finish(), 0) << server.EndText() << "\n" << server.ErrorOutput();
        }
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    // A client with the token as a bearer unless told otherwise.
    std::unique_ptr<httplib::Client> Client(bool withToken = true) {
        auto client = std::make_unique<httplib::Client>("127.0.0.1", port);
        client->set_connection_timeout(5);
        client->set_read_timeout(20);
        client->set_write_timeout(20);
        if (withToken) client->set_default_headers({{"Authorization", "Bearer " + token}});
        return client;
    }

    json GetJson(const std::string& path) {
        auto r = Client()->Get(path);
        EXPECT_TRUE(r) << path;
        if (!r) return {};
        EXPECT_EQ(r->status, 200) << path << ": " << r->body;
        return json::parse(r->body, nullptr, false);
    }

    httplib::Result Post(const std::string& path, const std::string& body) {
        return Client()->Post(path, body, "application/json");
    }

    std::map<std::string, double> Values() {
        std::map<std::string, double> values;
        const json module = GetJson("/api/module");
        for (const auto& p : module["params"])
            if (p["value"].is_number()) values[p["name"]] = p["value"].get<double>();
        return values;
    }

    // Pauses, seeks to `first` (the plugin starts afresh there) and steps to `last`: the
    // frames qorfx-render --start first draws. The last one as PNG.
    Picture PausedFrame(long first, long last) {
        EXPECT_EQ(Post("/api/transport", R"({"action":"pause"})")->status, 200);
        EXPECT_EQ(Post("/api/transport", json{{"action", "seek"}, {"frame", first}}.dump())->status, 200);
        for (long f = first; f < last; ++f) EXPECT_EQ(Post("/api/transport", R"({"action":"step"})")->status, 200);
        // Bounded: each wait ends after two seconds at most.
        uint64_t serial = 0;
        for (int i = 0; i < 60; ++i) {
            auto r = Client()->Get("/api/frame.png?serial=" + std::to_string(serial));
            if (!r || r->status != 200) continue;
            serial = std::stoull(r->get_header_value("X-Frame-Serial"));
            const json state = GetJson("/api/state");
            if (std::stol(r->get_header_value("X-Frame-Number")) == last &&
                state["frameSerial"].get<uint64_t>() == serial && !state["playing"].get<bool>())
                return DecodePng(r->body, dir / "frame.png");
        }
        ADD_FAILURE() << "frame " << last << " never came";
        return {};
    }

    // The export's state once it no longer runs; bounded.
    json RenderEnded(int seconds = 120) {
        json state;
        for (int i = 0; i < seconds * 10; ++i) {
            state = GetJson("/api/render");
            if (state["state"] != "running") break;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return state;
    }

    // Whether the running export got to `frames` frames; bounded.
    bool RenderReached(long frames) {
        for (int i = 0; i < 600; ++i) {
            const json state = GetJson("/api/render");
            if (state["state"] != "running") return false;
            if (state["done"].get<long>() >= frames) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }

    // Every file under the output folder, hidden ones too, relative to it.
    std::vector<std::string> OutputFiles() const {
        std::vector<std::string> files;
        for (const auto& e : fs::recursive_directory_iterator(output))
            if (!e.is_directory()) files.push_back(fs::relative(e.path(), output).generic_string());
        std::sort(files.begin(), files.end());
        return files;
    }

    // A plain socket connected to the server, reads giving up after 10 s; -1 on failure.
    int Connect() const {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd < 0 || connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            if (fd >= 0) close(fd);
            return -1;
        }
        timeval wait{10, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        return fd;
    }

    // One request written whole on a plain socket; the answer's status code, -1 for none.
    int RawStatus(const std::string& request) const {
        const int fd = Connect();
        if (fd < 0) return -1;
        int code = -1;
        char answer[64] = {};
        if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size()) &&
            recv(fd, answer, sizeof answer - 1, 0) > 0)
            std::sscanf(answer, "HTTP/1.1 %d", &code);
        close(fd);
        return code;
    }

    // A clip of `frames` frames at 30 fps, 160x90, its index at the front as for streaming.
    static void MakeClip(const fs::path& path, int frames) {
        int status = 0;
        media::RunAndCapture(
            {"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=160x90:rate=30", "-frames:v",
             std::to_string(frames), "-pix_fmt", "yuv420p", "-movflags", "+faststart", path.string()},
            &status);
        ASSERT_EQ(status, 0) << path;
    }

    // The server's processor time so far, in clock ticks.
    long CpuTicks() const {
        std::ifstream in("/proc/" + std::to_string(server.Pid()) + "/stat");
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::istringstream fields(text.substr(text.rfind(')') + 2));
        std::string field;
        long ticks = 0;
        for (int i = 3; fields >> field && i <= 15; ++i)
            if (i == 14 || i == 15) ticks += std::stol(field);  // utime, stime
        return ticks;
    }

    // Waits for the state to satisfy `done`; bounded.
    json StateWhen(const std::function<bool(const json&)>& done, int seconds = 30) {
        json state;
        for (int i = 0; i < seconds * 10; ++i) {
            state = GetJson("/api/state");
            if (done(state)) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return state;
    }

    fs::path dir, media, output;
    media::Subprocess server;
    int port = 0;
    std::string token;
};

TEST_F(Studio, AnswersOnlyWithTheToken) {
    Start();
    struct Case {
        const char* what;
        httplib::Headers headers;
        std::string query;
        int status;
    };
    const std::string wrong(32, 'a');
    const std::vector<Case> cases = {
        {"no token", {}, "", 401},
        {"wrong bearer", {{"Authorization", "Bearer " + wrong}}, "", 401},
        {"wrong cookie", {{"Cookie", "qorfx_studio=" + wrong}}, "", 401},
        {"wrong query", {}, "?token=" + wrong, 401},
        {"token one short", {{"Authorization", "Bearer " + token.substr(1)}}, "", 401},
        {"bearer", {{"Authorization", "Bearer " + token}}, "", 200},
        {"cookie", {{"Cookie", "other=1; qorfx_studio=" + token}}, "", 200},
        {"query", {}, "?token=" + token, 200},
    };
    for (const auto& c : cases) {
        auto r = Client(false)->Get("/api/state" + c.query, c.headers);
        ASSERT_TRUE(r) << c.what;
        EXPECT_EQ(r->status, c.status) << c.what;
        EXPECT_EQ(r->get_header_value("X-Content-Type-Options"), "nosniff") << c.what;
        EXPECT_NE(r->get_header_value("Content-Security-Policy").find("frame-ancestors 'none'"), std::string::npos);
        EXPECT_EQ(r->get_header_value("Cache-Control"), "no-store") << c.what;
        // Another local port is another site to the browser, but the cookie goes there too.
        EXPECT_EQ(r->get_header_value("Cross-Origin-Resource-Policy"), "same-origin") << c.what;
        EXPECT_EQ(r->get_header_value("Referrer-Policy"), "no-referrer") << c.what;
        if (c.status == 401) {
            EXPECT_TRUE(json::parse(r->body, nullptr, false).contains("error")) << c.what;
        }
    }
    // The printed address trades the token for the cookie the page's own requests
    // then carry, and sends the browser on to an address without it.
    auto login = Client(false)->Get("/?token=" + token);
    ASSERT_TRUE(login);
    EXPECT_EQ(login->status, 303);
    EXPECT_EQ(login->get_header_value("Location"), "/");
    const std::string cookie = login->get_header_value("Set-Cookie");
    EXPECT_EQ(cookie.rfind("qorfx_studio=" + token + ";", 0), 0u) << cookie;
    EXPECT_NE(cookie.find("HttpOnly"), std::string::npos) << cookie;
    EXPECT_NE(cookie.find("SameSite=Strict"), std::string::npos) << cookie;
    auto page = Client(false)->Get("/", {{"Cookie", "qorfx_studio=" + token}});
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_NE(page->body.find("<html"), std::string::npos);
    EXPECT_EQ(page->get_header_value("Cache-Control"), "no-store");
    EXPECT_EQ(Client(false)->Get("/")->status, 401);
    EXPECT_EQ(Client(false)->Get("/studio.js")->status, 401);
    EXPECT_EQ(Client()->Get("/studio.js")->status, 200);
}

TEST_F(Studio, RefusesForeignHostsAndOrigins) {
    Start();
    const std::string own = "127.0.0.1:" + std::to_string(port);
    struct Case {
        std::string method, host, origin;
        int status;
    };
    const std::vector<Case> cases = {
        {"GET", "attacker.example", "", 403},
        {"GET", "attacker.example:" + std::to_string(port), "", 403},
        {"GET", "127.0.0.1.attacker.example", "", 403},
        {"GET", "localhost:" + std::to_string(port), "", 200},
        {"GET", "[::1]:" + std::to_string(port), "", 200},
        {"POST", own, "http://attacker.example", 403},
        {"POST", own, "http://localhost:" + std::to_string(port), 403},
        {"POST", own, "null", 403},
        {"POST", own, "http://" + own, 200},
        {"POST", own, "", 200},
    };
    for (const auto& c : cases) {
        httplib::Headers headers = {{"Host", c.host}};
        if (!c.origin.empty()) headers.emplace("Origin", c.origin);
        auto r = c.method == "GET" ? Client()->Get("/api/state", headers)
                                   : Client()->Post("/api/params", headers, R"({"Grid": 0.25})", "application/json");
        ASSERT_TRUE(r) << c.host << " " << c.origin;
        EXPECT_EQ(r->status, c.status) << c.method << " Host " << c.host << " Origin " << c.origin << ": " << r->body;
    }
    // A refused request changed nothing.
    Post("/api/params", R"({"Grid": 0.5})");
    EXPECT_EQ(
        Client()
            ->Post("/api/params", {{"Origin", "http://attacker.example"}}, R"({"Grid": 0.75})", "application/json")
            ->status,
        403);
    EXPECT_DOUBLE_EQ(Values()["Grid"], 0.5);
}

TEST_F(Studio, KeepsClientNamesInsideItsFolders) {
    Start();
    // Something worth reading outside both folders, and links to it inside them.
    const std::vector<uint8_t> pixels(16 * 16 * 4, 200);
    std::string error;
    ASSERT_TRUE(media::WritePng((dir / "secret.png").string(), 16, 16, pixels, &error)) << error;
    ASSERT_TRUE(media::WritePng((media / "inside.png").string(), 16, 16, pixels, &error)) << error;
    fs::create_symlink(dir / "secret.png", media / "link.png");
    fs::create_symlink(dir / "secret.png", output / "link.png");
    fs::create_directories(dir / "media2");
    fs::copy_file(dir / "secret.png", dir / "media2" / "x.png");
    { std::ofstream(output / "made.txt") << "rendered"; }

    for (const std::string& name :
         std::vector<std::string>{"../secret.png", "sub/../../secret.png", (dir / "secret.png").string(), "link.png",
                                  "../media2/x.png", ".", ""}) {
        auto r = Post("/api/input", json{{"input", name}}.dump());
        ASSERT_TRUE(r) << name;
        EXPECT_EQ(r->status, 403) << name << ": " << r->body;
    }
    EXPECT_EQ(GetJson("/api/state")["input"], "demo");
    // Inside but not a picture: refused with the reason, and the input stays.
    { std::ofstream(media / "broken.mp4") << "not a video"; }
    auto broken = Post("/api/input", R"({"input": "broken.mp4"})");
    EXPECT_EQ(broken->status, 400);
    EXPECT_NE(broken->body.find("broken.mp4"), std::string::npos) << broken->body;
    EXPECT_EQ(GetJson("/api/state")["input"], "demo");
    auto good = Post("/api/input", R"({"input": "inside.png"})");
    EXPECT_EQ(good->status, 200) << good->body;
    EXPECT_EQ(json::parse(good->body)["input"], "inside.png");

    for (const std::string query : {"../secret.png", "%2e%2e%2fsecret.png", "%2E%2E/secret.png", "..%2fsecret.png",
                                    "%2Ftmp%2Fsecret.png", "link.png", "..%2fmedia2%2fx.png"}) {
        auto r = Client()->Get("/api/download?name=" + query);
        ASSERT_TRUE(r) << query;
        EXPECT_EQ(r->status, 403) << query << ": " << r->body;
        EXPECT_EQ(r->body.find("PNG"), std::string::npos) << query;
    }
    auto file = Client()->Get("/api/download?name=made.txt");
    ASSERT_TRUE(file);
    EXPECT_EQ(file->status, 200);
    EXPECT_EQ(file->body, "rendered");
    EXPECT_NE(file->get_header_value("Content-Disposition").find("attachment"), std::string::npos);

    // Uploads land in the media folder under a plain name only.
    for (const std::string name : {"../up.png", "a/b.png", ".hidden", ""})
        EXPECT_NE(Client()->Post("/api/upload?name=" + name, "data", "application/octet-stream")->status, 200) << name;
    EXPECT_FALSE(fs::exists(dir / "up.png"));
    auto up = Client()->Post("/api/upload?name=up.png", ReadFile(media / "inside.png"), "application/octet-stream");
    EXPECT_EQ(up->status, 200) << up->body;
    EXPECT_EQ(ReadFile(media / "up.png"), ReadFile(media / "inside.png"));
    const auto files = GetJson("/api/media")["files"];
    EXPECT_NE(std::find(files.begin(), files.end(), "up.png"), files.end()) << files.dump();
    EXPECT_EQ(std::find(files.begin(), files.end(), "link.png"), files.end()) << files.dump();
}

TEST_F(Studio, RefusesLargeBodies) {
    Start({"--max-body", "1"});
    const std::string big(2 << 20, ' ');
    auto r = Post("/api/params", big);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 413);
    auto up = Client()->Post("/api/upload?name=big.bin", big, "application/octet-stream");
    ASSERT_TRUE(up);
    EXPECT_EQ(up->status, 413);
    EXPECT_TRUE(fs::is_empty(media));
    // A chunked body is not counted against the limit, and a compressed one is
    // counted before it inflates: both are refused before they are read.
    // The chunked request goes whole in one write on a plain socket: the client
    // library would write its chunks after the refusal and lose the answer.
    EXPECT_EQ(RawStatus("POST /api/params HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                        "\r\nAuthorization: Bearer " + token +
                        "\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n"
                        "e\r\n{\"Grid\": 0.25}\r\n0\r\n\r\n"),
              411);
    auto gzip =
        Client()->Post("/api/params", httplib::Headers{{"Content-Encoding", "gzip"}}, "\x1f\x8b", "application/json");
    ASSERT_TRUE(gzip);
    EXPECT_EQ(gzip->status, 411);
    // Below the limit all is well.
    EXPECT_EQ(Post("/api/params", R"({"Grid": 0.25})")->status, 200);
}

TEST_F(Studio, RefusesLargeJsonBodiesWhateverTheUploadLimit) {
    Start();
    EXPECT_EQ(Post("/api/params", std::string(2 << 20, ' '))->status, 413);
    EXPECT_EQ(Post("/api/params", R"({"Grid": 0.25})")->status, 200);
}

// Printing or copying a deeply nested value recurses; a small request must not
// take the server down that way.
TEST_F(Studio, OutlivesDeeplyNestedJson) {
    Start();
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/api/params/reset", R"({"names": )" + deep + "}"},
        {"/api/transport", R"({"action": "seek", "frame": )" + deep + "}"},
        {"/api/params", R"({"Grid": )" + deep + "}"},
    };
    for (const auto& [route, body] : cases) {
        auto r = Post(route, body);
        ASSERT_TRUE(r) << route << ": no answer";
        EXPECT_EQ(r->status, 400) << route;
    }
    EXPECT_EQ(Client()->Get("/api/state")->status, 200);
}

TEST_F(Studio, RefusesBadParameterValuesAndAppliesNone) {
    Start();
    const auto before = Values();
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"{not json", ""},
        {"[1, 2]", ""},
        {R"({"NoSuchParam": 0.5})", "NoSuchParam"},
        {R"({"Grid": 1.5})", "Grid"},
        {R"({"Grid": -0.01})", "Grid"},
        {R"({"Grid": "nan"})", "Grid"},
        {R"({"Grid": "0.5"})", "Grid"},
        {R"({"Grid": null})", "Grid"},
        {R"({"Grid": [0.5]})", "Grid"},
        {R"({"Grid": {"value": 0.5}})", "Grid"},
        {R"({"Grid": true})", "Grid"},
        {R"({"Scope": "Nobody"})", "Scope"},
        {R"({"Scope": 0.5})", "Scope"},
        {R"({"Material": 12})", "Material"},
        {R"({"Grid": 0.25, "Horizon": 5})", "Horizon"},
        {R"({"Bg Hue": 0.5, "Scope": "nobody"})", "Scope"},
        {R"({"Grid": 1e400})", ""},
    };
    for (const auto& [body, named] : cases) {
        for (const char* route : {"/api/params", "/api/preset"}) {
            auto r = Post(route, body);
            ASSERT_TRUE(r) << body;
            EXPECT_EQ(r->status, 400) << route << " " << body << ": " << r->body;
            const json error = json::parse(r->body, nullptr, false);
            ASSERT_TRUE(error.contains("error")) << r->body;
            EXPECT_NE(error["error"].get<std::string>().find(named), std::string::npos) << r->body;
        }
    }
    EXPECT_EQ(Values(), before);
    for (const std::string body : {"{", R"({"action": "jump"})", R"({"action": "seek", "frame": -1})",
                                   R"({"action": "seek"})", R"({"loop": 1})"})
        EXPECT_EQ(Post("/api/transport", body)->status, 400) << body;
    for (const std::string body : {"{", R"({"width": 8})", R"({"height": 5000})", R"({"width": 100.5})",
                                   R"({"bpm": 0})", R"({"passTimes": "yes"})"})
        EXPECT_EQ(Post("/api/settings", body)->status, 400) << body;
    EXPECT_EQ(GetJson("/api/state")["width"], kWidth);

    // By name, display name and option label; the preset shows labels for options.
    auto r = Post("/api/params", R"({"Grid": 0.25, "Bg Hue": 0.5, "Scope": "Person", "Material": 3})");
    ASSERT_EQ(r->status, 200) << r->body;
    const auto after = Values();
    EXPECT_DOUBLE_EQ(after.at("Grid"), 0.25);
    EXPECT_DOUBLE_EQ(after.at("Bg_Hue"), 0.5);
    EXPECT_DOUBLE_EQ(after.at("Scope"), 1);
    const json preset = GetJson("/api/preset");
    EXPECT_EQ(preset["Scope"], "Person");
    EXPECT_EQ(preset["Material"], "Solid");
    EXPECT_DOUBLE_EQ(preset["Grid"].get<double>(), 0.25);
    // Reset by name, then all; a look starts from the defaults.
    ASSERT_EQ(Post("/api/params/reset", R"({"names": ["Grid"]})")->status, 200);
    EXPECT_DOUBLE_EQ(Values().at("Grid"), before.at("Grid"));
    EXPECT_DOUBLE_EQ(Values().at("Bg_Hue"), 0.5);
    EXPECT_EQ(Post("/api/params/reset", R"({"names": ["Nope"]})")->status, 400);
    ASSERT_EQ(Post("/api/params/reset", "")->status, 200);
    EXPECT_EQ(Values(), before);
    ASSERT_EQ(Post("/api/looks/stage", "")->status, 200);
    EXPECT_DOUBLE_EQ(Values().at("Background"), 1);
    EXPECT_EQ(Post("/api/looks/nosuchlook", "")->status, 404);
    // A preset replaces the values, as the renderer starts it from the defaults.
    ASSERT_EQ(Post("/api/preset", R"({"Horizon": 0.5})")->status, 200);
    EXPECT_DOUBLE_EQ(Values().at("Background"), before.at("Background"));
    EXPECT_DOUBLE_EQ(Values().at("Horizon"), 0.5);
    const auto looks = GetJson("/api/looks")["looks"];
    EXPECT_NE(std::find(looks.begin(), looks.end(), "stage"), looks.end());
}

// The values qorfx-render takes and refuses (settings_test.cpp), through the page's
// routes: the same float for each, or 400 with the same words and nothing applied.
TEST_F(Studio, TakesAndRefusesTheValuesTheRendererDoes) {
    Start();
    for (const test::ValueCase& c : test::kValueCases) {
        SCOPED_TRACE(std::string(c.name) + "=" + c.text);
        ASSERT_EQ(Post("/api/params/reset", "")->status, 200);
        const auto before = Values();
        auto r = Post("/api/params", json{{c.name, c.value}}.dump());
        ASSERT_TRUE(r);
        if (c.param) {
            ASSERT_EQ(r->status, 200) << r->body;
            const auto after = Values();
            ASSERT_TRUE(after.count(c.param));
            EXPECT_EQ(static_cast<float>(after.at(c.param)), c.expected) << after.at(c.param);
        } else {
            EXPECT_EQ(r->status, 400);
            EXPECT_NE(json::parse(r->body, nullptr, false).value("error", "").find(c.refusal), std::string::npos)
                << r->body;
            EXPECT_EQ(Values(), before);
        }
    }
}

TEST_F(Studio, ShowsAChangeInTheNextFrames) {
    Start();
    const Picture before = PausedFrame(2, 2);
    const uint64_t serial = GetJson("/api/state")["frameSerial"];
    // The stage shows only with Scope Person and Background above 0.
    ASSERT_EQ(Post("/api/params", R"({"Scope": "Person", "Background": 1})")->status, 200);
    // Paused, nothing else is drawn: the very next frame is the changed one.
    auto r = Client()->Get("/api/frame.png?serial=" + std::to_string(serial));
    ASSERT_TRUE(r);
    ASSERT_EQ(r->get_header_value("X-Frame-Serial"), std::to_string(serial + 1));
    EXPECT_EQ(r->get_header_value("X-Frame-Number"), "2");
    const Picture after = DecodePng(r->body, dir / "after.png");
    ASSERT_EQ(after.rgba.size(), before.rgba.size());
    EXPECT_NE(after.rgba, before.rgba);

    // The JPEG is that frame over the checkerboard, within JPEG's loss.
    auto jpeg = Client()->Get("/api/frame.jpg");
    ASSERT_EQ(jpeg->status, 200);
    ASSERT_EQ(jpeg->get_header_value("X-Frame-Serial"), r->get_header_value("X-Frame-Serial"));
    std::vector<uint8_t> rgb;
    int w = 0, h = 0;
    ASSERT_TRUE(studio::DecodeJpeg(jpeg->body, &rgb, &w, &h));
    ASSERT_EQ(w, kWidth);
    ASSERT_EQ(h, kHeight);
    double error = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const uint8_t* s = &after.rgba[(static_cast<size_t>(y) * w + x) * 4];
            const double a = s[3] / 255.0, check = ((x / 8) + (y / 8)) % 2 == 0 ? 200 : 150;
            for (int i = 0; i < 3; ++i)
                error += std::abs(s[i] * a + check * (1 - a) - rgb[(static_cast<size_t>(y) * w + x) * 3 + i]);
        }
    // Quality 85 on a small frame full of thin grid lines is off by about 4 levels on
    // average; the same frame upside down is off by about 25.
    EXPECT_LT(error / (w * h * 3), 8.0);
}

// The input shown beside a frame is the one the plugin was handed for that very frame,
// not the latest input: two stills, and each frame's input asked for after both were drawn.
TEST_F(Studio, GivesEachFramesOwnInput) {
    // Opaque on the right with a gradient, fully transparent on the left (which the plugin
    // sees as black with no alpha): the transparent part comes back as it was handed over.
    auto still = [](int shift) {
        std::vector<uint8_t> rgba(static_cast<size_t>(kWidth) * kHeight * 4, 0);
        for (int y = 0; y < kHeight; ++y)
            for (int x = kWidth / 4; x < kWidth; ++x) {
                uint8_t* p = &rgba[(static_cast<size_t>(y) * kWidth + x) * 4];
                p[0] = static_cast<uint8_t>(x + shift), p[1] = static_cast<uint8_t>(y * 2);
                p[2] = static_cast<uint8_t>(shift);
                p[3] = 255;
            }
        return rgba;
    };
    const auto a = still(0), b = still(90);
    std::string error;
    ASSERT_TRUE(media::WritePng((media / "a.png").string(), kWidth, kHeight, a, &error)) << error;
    ASSERT_TRUE(media::WritePng((media / "b.png").string(), kWidth, kHeight, b, &error)) << error;
    Start();
    ASSERT_EQ(Post("/api/params", R"({"Scope": "Person", "Background": 1, "Grid": 0.3})")->status, 200);
    // Paused, the next frame after choosing a still is the first drawn from it. A frame the
    // demo only reaches by this seek, so no frame of the playing demo passes for it.
    PausedFrame(1000, 1000);
    auto drawnFrom = [&](const std::string& name) -> std::pair<uint64_t, std::string> {
        const uint64_t before = GetJson("/api/state")["frameSerial"];
        EXPECT_EQ(Post("/api/input", json{{"input", name}}.dump())->status, 200);
        auto png = Client()->Get("/api/frame.png?serial=" + std::to_string(before));
        EXPECT_TRUE(png && png->status == 200);
        if (!png) return {0, ""};
        const uint64_t serial = std::stoull(png->get_header_value("X-Frame-Serial"));
        EXPECT_EQ(serial, before + 1) << name;
        return {serial, png->body};
    };
    const auto [serialA, outputA] = drawnFrom("a.png");
    const auto [serialB, outputB] = drawnFrom("b.png");
    ASSERT_LT(serialA, serialB);
    for (const auto& [serial, pixels, output] : {std::tuple{serialA, a, outputA}, std::tuple{serialB, b, outputB}}) {
        auto r = Client()->Get("/api/input.png?serial=" + std::to_string(serial));
        ASSERT_TRUE(r);
        ASSERT_EQ(r->status, 200) << r->body;
        EXPECT_EQ(r->get_header_value("X-Frame-Serial"), std::to_string(serial));
        EXPECT_EQ(r->get_header_value("Content-Type"), "image/png");
        const Picture input = DecodePng(r->body, dir / "input.png");
        ASSERT_EQ(input.width, kWidth);
        ASSERT_EQ(input.height, kHeight);
        EXPECT_TRUE(input.rgba == pixels) << "frame " << serial << "'s input is not the still it was drawn from";
        // And it is the input, not the output under another name.
        EXPECT_NE(r->body, output);

        // The JPEG: the same input over the checkerboard, within JPEG's loss.
        auto jpeg = Client()->Get("/api/input.jpg?serial=" + std::to_string(serial));
        ASSERT_EQ(jpeg->status, 200);
        EXPECT_EQ(jpeg->get_header_value("X-Frame-Serial"), std::to_string(serial));
        std::vector<uint8_t> rgb;
        int w = 0, h = 0;
        ASSERT_TRUE(studio::DecodeJpeg(jpeg->body, &rgb, &w, &h));
        ASSERT_EQ(w, kWidth);
        ASSERT_EQ(h, kHeight);
        double off = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const uint8_t* s = &pixels[(static_cast<size_t>(y) * w + x) * 4];
                const int check = media::CheckerShade(x, y);
                for (int i = 0; i < 3; ++i)
                    off += std::abs((s[3] ? s[i] : check) - rgb[(static_cast<size_t>(y) * w + x) * 3 + i]);
            }
        EXPECT_LT(off / (w * h * 3), 6.0) << "frame " << serial;
    }

    // Only a frame's own input: one not kept or never drawn is refused, not swapped for another.
    EXPECT_EQ(Client()->Get("/api/input.png?serial=" + std::to_string(serialB + 1000))->status, 404);
    EXPECT_EQ(Client()->Get("/api/input.jpg?serial=0")->status, 404);
    for (const char* bad : {"", "-1", "7x", "x"})
        EXPECT_EQ(Client()->Get(std::string("/api/input.png?serial=") + bad)->status, 400) << bad;
    // Without a serial, the latest frame's input; and the token rules hold here as everywhere.
    auto latest = Client()->Get("/api/input.png");
    ASSERT_EQ(latest->status, 200);
    EXPECT_EQ(latest->get_header_value("X-Frame-Serial"), std::to_string(serialB));
    EXPECT_EQ(latest->get_header_value("Cache-Control"), "no-store");
    EXPECT_EQ(Client(false)->Get("/api/input.png")->status, 401);
    EXPECT_EQ(Client(false)->Get("/api/input.jpg?serial=" + std::to_string(serialB))->status, 401);
}

TEST_F(Studio, DrawsTheRenderersFrames) {
    Start();
    ASSERT_EQ(Post("/api/params", R"({"Scope": "Person", "Background": 1, "Grid": 0.3, "Material": "Solid"})")->status,
              200);
    const Picture studioFrame = PausedFrame(0, 3);
    auto preset = Client()->Get("/api/preset");
    ASSERT_EQ(preset->status, 200);
    { std::ofstream(dir / "preset.json") << preset->body; }
    const auto run = test::RunTool({QORFX_RENDER, "--size", "160x90", "--preset", (dir / "preset.json").string(),
                                    "--frames", "4", "-o", (dir / "seq" / "%04d.png").string(), "--quiet"},
                                   "", 120);
    ASSERT_EQ(run.status, 0) << run.errors;
    Picture rendered;
    std::string error;
    ASSERT_TRUE(
        media::ReadPng((dir / "seq" / "0003.png").string(), &rendered.width, &rendered.height, &rendered.rgba, &error))
        << error;
    ASSERT_EQ(studioFrame.width, rendered.width);
    ASSERT_EQ(studioFrame.height, rendered.height);
    EXPECT_TRUE(studioFrame.rgba == rendered.rgba) << "the studio's frame 3 differs from qorfx-render's";

    // Its export is the renderer's too, with the progress followed to the end.
    auto started = Post("/api/render", R"({"output": "clip/%04d.png", "frames": 4})");
    ASSERT_EQ(started->status, 202) << started->body;
    const json state = RenderEnded();
    ASSERT_EQ(state["state"], "done") << state.dump();
    EXPECT_EQ(state["done"], 4);
    EXPECT_EQ(state["total"], 4);
    // The preview went on from its own paused frame: the export started its own from frame 0.
    EXPECT_EQ(ReadFile(output / "clip" / "0003.png"), ReadFile(dir / "seq" / "0003.png"));
    EXPECT_EQ(Post("/api/render", R"({"output": "../clip.mp4"})")->status, 403);
    EXPECT_EQ(Post("/api/render", R"({"output": "clip.avi"})")->status, 400);
}

TEST_F(Studio, OneExportAtATime) {
    Start();
    ASSERT_EQ(Post("/api/render", R"({"output": "long/%04d.png", "frames": 200})")->status, 202);
    auto again = Post("/api/render", R"({"output": "other/%04d.png", "frames": 2})");
    EXPECT_EQ(again->status, 409) << again->body;
    EXPECT_EQ(GetJson("/api/render")["state"], "running");
    // TearDown's SIGTERM stops it; the renderer removes its partial frames.
}

// Stopped from the page: the renderer removes what it wrote, video or frames.
TEST_F(Studio, StopsAnExportAndKeepsNothing) {
    Start();
    auto idle = Client()->Delete("/api/render");
    ASSERT_TRUE(idle);
    EXPECT_EQ(idle->status, 409) << "nothing to stop";
    for (const std::string name : {"long/%04d.png", "long.mp4"}) {
        SCOPED_TRACE(name);
        ASSERT_EQ(Post("/api/render", json{{"output", name}, {"frames", 100000}}.dump())->status, 202);
        ASSERT_TRUE(RenderReached(3)) << GetJson("/api/render").dump();
        auto stopped = Client()->Delete("/api/render");
        ASSERT_TRUE(stopped);
        EXPECT_EQ(stopped->status, 200) << stopped->body;
        const json state = RenderEnded();
        EXPECT_EQ(state["state"], "stopped") << state.dump();
        EXPECT_EQ(state["error"].get<std::string>().find("killed"), std::string::npos) << "it stopped by itself";
        EXPECT_LT(state["done"].get<long>(), 100000);
        EXPECT_EQ(state["download"], "");
        EXPECT_EQ(OutputFiles(), std::vector<std::string>{}) << "nothing kept, partial or whole";
    }
    // The next export runs as ever.
    ASSERT_EQ(Post("/api/render", R"({"output": "after/%04d.png", "frames": 2})")->status, 202);
    EXPECT_EQ(RenderEnded()["state"], "done");
    EXPECT_EQ(OutputFiles(), (std::vector<std::string>{"after/0000.png", "after/0001.png"}));
}

// An input that is not there is said to be missing, as the renderer says it,
// with no path of the media folder in the answer.
TEST_F(Studio, AMissingInputIsSaidToBeMissing) {
    Start();
    const struct {
        const char* input;
        const char* said;
    } cases[] = {
        {"missing.mp4", "missing.mp4: no such file"},
        {"nodir/%04d.png", "nodir/%04d.png: no such folder nodir"},
        {"%04d.png", "%04d.png: no first frame: none of 0000.png to 0004.png exists"},
    };
    for (const auto& c : cases) {
        auto r = Post("/api/input", json{{"input", c.input}}.dump());
        ASSERT_TRUE(r) << c.input;
        EXPECT_EQ(r->status, 400) << c.input;
        const json answer = json::parse(r->body, nullptr, false);
        EXPECT_EQ(answer.value("error", ""), c.said) << r->body;
        EXPECT_EQ(r->body.find(media.string()), std::string::npos) << r->body;
    }
    EXPECT_EQ(GetJson("/api/state")["input"], "demo") << "the preview kept its input";
}

// The output folder is made by the first export that needs it, not at the
// start; an export that keeps nothing (refused, failed, stopped) leaves no
// folder it made, the output folder or a sequence's, and one that was kept stays.
TEST_F(Studio, MakesTheOutputFolderOnlyForWhatItKeeps) {
    fs::remove(output);
    // Videos fail (their encoder dies); PNG sequences need none.
    Start({}, {test::ScriptFirstOnPath(dir / "bin", "ffmpeg", "head -c 30000 >/dev/null\nkill -9 $$\n")});
    auto entries = [&] {
        std::vector<std::string> names;
        std::error_code ec;
        for (fs::recursive_directory_iterator it(output, ec), end; !ec && it != end; it.increment(ec))
            names.push_back(fs::relative(it->path(), output).generic_string());
        std::sort(names.begin(), names.end());
        return names;
    };
    EXPECT_FALSE(fs::exists(output)) << "made at the start";

    // Listing, downloading and the confinement work without the folder.
    EXPECT_EQ(GetJson("/api/media")["files"], json::array());
    for (const auto& [name, status] : std::vector<std::pair<std::string, int>>{
             {"clip.mp4", 404}, {"a%2F..%2Fclip.mp4", 404}, {"..%2Fmedia%2Fx.png", 403}, {"a%2F..%2F..%2Fx", 403}}) {
        auto r = Client()->Get("/api/download?name=" + name);
        ASSERT_TRUE(r) << name;
        EXPECT_EQ(r->status, status) << name << ": " << r->body;
    }
    EXPECT_EQ(Post("/api/render", R"({"output": "../clip.mp4"})")->status, 403);
    EXPECT_EQ(Post("/api/render", R"({"output": "clip.avi"})")->status, 400);
    EXPECT_FALSE(fs::exists(output)) << "made for a refused export";

    const struct {
        const char* name;
        bool stop;
        const char* state;
    } ends[] = {{"clip.mp4", false, "failed"}, {"long/%04d.png", true, "stopped"}};
    for (const auto& e : ends) {
        SCOPED_TRACE(e.name);
        ASSERT_EQ(Post("/api/render", json{{"output", e.name}, {"frames", e.stop ? 100000 : 20}}.dump())->status, 202);
        if (e.stop) {
            ASSERT_TRUE(RenderReached(2)) << GetJson("/api/render").dump();
            ASSERT_EQ(Client()->Delete("/api/render")->status, 200);
        }
        EXPECT_EQ(RenderEnded()["state"], e.state);
        EXPECT_FALSE(fs::exists(output)) << "left: " << testing::PrintToString(entries());
    }

    ASSERT_EQ(Post("/api/render", R"({"output": "kept/%04d.png", "frames": 2})")->status, 202);
    EXPECT_EQ(RenderEnded()["state"], "done");
    ASSERT_EQ(Post("/api/render", R"({"output": "more/%04d.png", "frames": 100000})")->status, 202);
    ASSERT_TRUE(RenderReached(2)) << GetJson("/api/render").dump();
    ASSERT_EQ(Client()->Delete("/api/render")->status, 200);
    EXPECT_EQ(RenderEnded()["state"], "stopped");
    EXPECT_EQ(entries(), (std::vector<std::string>{"kept", "kept/0000.png", "kept/0001.png"}));
    auto file = Client()->Get("/api/download?name=kept%2F0001.png");
    ASSERT_TRUE(file);
    EXPECT_EQ(file->status, 200);
}

// A renderer that does not get to its own stop (here it is stopped with
// SIGSTOP, as if stuck in its GL driver) is killed after the grace period,
// and the studio removes its partial frames.
TEST_F(Studio, KillsAnExportThatDoesNotStop) {
    Start();
    ASSERT_EQ(Post("/api/render", R"({"output": "stuck/%04d.png", "frames": 100000})")->status, 202);
    ASSERT_TRUE(RenderReached(2)) << GetJson("/api/render").dump();
    // The renderer: the studio's one child, started by one of its threads.
    std::vector<int> children;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(server.Pid()) + "/task")) {
        std::ifstream list(task.path() / "children");
        for (int child; list >> child;) children.push_back(child);
    }
    ASSERT_EQ(children.size(), 1u);
    ASSERT_EQ(kill(children[0], SIGSTOP), 0);
    EXPECT_NE(OutputFiles(), std::vector<std::string>{}) << "frames are waiting in its staging folder";

    auto stopped = Client()->Delete("/api/render");
    ASSERT_TRUE(stopped);
    EXPECT_EQ(stopped->status, 200) << stopped->body;
    const json state = RenderEnded(30);
    EXPECT_EQ(state["state"], "stopped") << state.dump();
    EXPECT_NE(state["error"].get<std::string>().find("killed"), std::string::npos) << state.dump();
    EXPECT_EQ(OutputFiles(), std::vector<std::string>{});
    if (state["state"] == "running") kill(children[0], SIGKILL);
}

// Once the renderer is completing its files a stop comes too late: it keeps
// them, and the studio must not kill it for taking longer than the grace period.
TEST_F(Studio, AStopWhileTheFileIsCompletedKeepsIt) {
    // An encoder that takes every frame, then takes 7 s to complete its file.
    Start({}, {test::ScriptFirstOnPath(dir / "bin", "ffmpeg",
                                       "for a; do out=$a; done\ncat >/dev/null\nsleep 7\nprintf done > \"$out\"\n")});
    ASSERT_EQ(Post("/api/render", R"({"output": "slow.mp4", "frames": 3})")->status, 202);
    bool finishing = false;
    for (int i = 0; i < 600 && !finishing; ++i) {
        finishing = GetJson("/api/render")["finishing"].get<bool>();
        if (!finishing) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(finishing) << GetJson("/api/render").dump();
    auto stop = Client()->Delete("/api/render");
    ASSERT_TRUE(stop);
    EXPECT_EQ(stop->status, 200) << stop->body;
    const json state = RenderEnded(90);
    EXPECT_EQ(state["state"], "done") << state.dump();
    EXPECT_EQ(ReadFile(output / "slow.mp4"), "done");
    EXPECT_EQ(OutputFiles(), std::vector<std::string>{"slow.mp4"});
}

TEST_F(Studio, StreamsAndOutlivesViewersThatLeave) {
    Start();
    for (int viewer = 0; viewer < 3; ++viewer) {
        std::string received;
        std::string contentType;
        auto client = Client();
        auto r = client->Get(
            "/api/stream.mjpg", httplib::Headers{},
            [&](const httplib::Response& res) {
                contentType = res.get_header_value("Content-Type");
                return true;
            },
            [&](const char* data, size_t size) {
                received.append(data, size);
                // Gone after two parts, mid-stream.
                size_t parts = 0, at = 0;
                while ((at = received.find("X-Frame-Serial: ", at)) != std::string::npos) ++parts, ++at;
                return parts < 2 && received.size() < (8u << 20);
            });
        EXPECT_EQ(contentType, "multipart/x-mixed-replace; boundary=qorfxframe");
        EXPECT_EQ(received.rfind("--qorfxframe\r\nContent-Type: image/jpeg\r\n", 0), 0u);
        const size_t body = received.find("\r\n\r\n");
        ASSERT_NE(body, std::string::npos);
        EXPECT_EQ(static_cast<uint8_t>(received[body + 4]), 0xFF);  // a JPEG's first byte
        EXPECT_EQ(static_cast<uint8_t>(received[body + 5]), 0xD8);
        // The server still answers, and still draws.
        const json a = GetJson("/api/state");
        auto next = Client()->Get("/api/frame.jpg?serial=" + std::to_string(a["frameSerial"].get<uint64_t>()));
        ASSERT_TRUE(next);
        EXPECT_GT(std::stoull(next->get_header_value("X-Frame-Serial")), a["frameSerial"].get<uint64_t>());
    }
}

// Each viewer holds a worker: past the cap a viewer is refused (the page then
// polls frames), and one that leaves while playback is paused, when no frame
// is sent that could fail, frees its place.
TEST_F(Studio, CapsViewersAndFreesThoseThatLeaveWhilePaused) {
    Start({"--max-viewers", "2"});
    ASSERT_EQ(Post("/api/transport", R"({"action":"pause"})")->status, 200);
    // Viewers on plain sockets, so that they leave exactly when closed.
    std::vector<int> viewers;
    for (int i = 0; i < 2; ++i) {
        const int fd = Connect();
        ASSERT_GE(fd, 0);
        viewers.push_back(fd);
        const std::string request =
            "GET /api/stream.mjpg HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + token + "\r\n\r\n";
        ASSERT_EQ(send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
        std::string got;
        char buffer[4096];
        ssize_t n;
        while (got.find("X-Frame-Serial: ") == std::string::npos && got.size() < (1u << 20) &&
               (n = recv(fd, buffer, sizeof buffer, 0)) > 0)
            got.append(buffer, static_cast<size_t>(n));
        ASSERT_EQ(got.rfind("HTTP/1.1 200", 0), 0u) << got.substr(0, 200);
        ASSERT_NE(got.find("X-Frame-Serial: "), std::string::npos) << "a first frame";
    }

    // A viewer's answer: its status, read no further than the first bytes.
    auto look = [&] {
        int status = -1;
        std::string body;
        Client()->Get(
            "/api/stream.mjpg", httplib::Headers{},
            [&](const httplib::Response& res) {
                status = res.status;
                return true;
            },
            [&](const char* data, size_t size) {
                body.append(data, size);
                return status != 200 && body.size() < 4096;
            });
        return std::make_pair(status, body);
    };
    const auto [refused, words] = look();
    EXPECT_EQ(refused, 503);
    EXPECT_NE(words.find("too many viewers"), std::string::npos) << words;
    EXPECT_EQ(GetJson("/api/state")["playing"], false) << "the API still answers";

    for (const int fd : viewers) close(fd);
    int status = -1;
    for (int i = 0; i < 40 && status != 200; ++i) {
        status = look().first;
        if (status != 200) std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    EXPECT_EQ(status, 200) << "the places of the viewers that left are free";
}

TEST_F(Studio, ReportsThePluginsPassTimesWhenAsked) {
    // No switch from the user: the page's checkbox alone turns them on.
    Start({});
    EXPECT_TRUE(GetJson("/api/state")["passTimes"].is_null());
    ASSERT_EQ(Post("/api/settings", R"({"passTimes": true})")->status, 200);
    // The plugin prints its averages every 30 frames; bounded by frames drawn, each wait two seconds at most.
    json spans;
    uint64_t serial = 0;
    for (int i = 0; i < 120 && !spans.contains("main"); ++i) {
        auto r = Client()->Get("/api/frame.jpg?serial=" + std::to_string(serial));
        ASSERT_TRUE(r);
        serial = std::stoull(r->get_header_value("X-Frame-Serial"));
        spans = GetJson("/api/state")["passTimes"];
    }
    ASSERT_TRUE(spans.is_object()) << spans.dump();
    ASSERT_TRUE(spans.contains("main")) << spans.dump();
    EXPECT_GT(spans["main"].get<double>(), 0);
    ASSERT_EQ(Post("/api/settings", R"({"passTimes": false})")->status, 200);
    EXPECT_TRUE(GetJson("/api/state")["passTimes"].is_null());
}

// Nothing an input names may take the studio out of its media folder: not a
// playlist or a list of files under a video's name, not a sequence whose frames
// are links, not a link itself. What is refused is said without the server's paths.
TEST_F(Studio, ConfinesWhatAnInputMayOpen) {
    Start();
    MakeClip(dir / "outside.mp4", 10);
    MakeClip(media / "inside.mp4", 10);
    const std::string outside = (dir / "outside.mp4").string();
    {
        std::ofstream(media / "playlist.mp4")
            << "#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXTINF:1.0,\nfile://" << outside << "\n#EXT-X-ENDLIST\n";
    }
    { std::ofstream(media / "list.mov") << "ffconcat version 1.0\nfile '" << outside << "'\n"; }
    const std::vector<uint8_t> pixels(16 * 16 * 4, 200);
    std::string error;
    fs::create_directories(media / "seq");
    ASSERT_TRUE(media::WritePng((media / "seq" / "f000.png").string(), 16, 16, pixels, &error)) << error;
    ASSERT_TRUE(media::WritePng((dir / "secret.png").string(), 16, 16, pixels, &error)) << error;
    fs::create_symlink(dir / "secret.png", media / "seq" / "f001.png");
    // Each is one ffmpeg would read without complaint.
    for (const std::string name : {"playlist.mp4", "list.mov"}) {
        int status = 0;
        media::RunAndCapture({"ffprobe", "-v", "error", "-safe", "0", (media / name).string()}, &status);
        ASSERT_EQ(status, 0) << name << " is not what this test means it to be";
    }

    // ffmpeg reads a '%' other than one frame number as its own: "%{.,x%}" is a
    // glob that climbs out, "%*" takes every file, "%%" hides the frames from a check.
    for (const std::string name : {"playlist.mp4", "list.mov", "seq/f%03d.png", ".%{.,x%}/secret.png", "%*.png",
                                   "seq/f%%%03d.png", "seq/g%03d.png"}) {
        auto r = Post("/api/input", json{{"input", name}}.dump());
        ASSERT_TRUE(r) << name;
        EXPECT_EQ(r->status, 400) << name << ": " << r->body;
        EXPECT_EQ(r->body.find(media.string()), std::string::npos) << "the server's own path: " << r->body;
        EXPECT_EQ(r->body.find(dir.string()), std::string::npos) << "the server's own path: " << r->body;
        EXPECT_EQ(GetJson("/api/state")["input"], "demo") << name;
    }
    auto seq = Post("/api/input", R"({"input": "seq/f%03d.png"})");
    EXPECT_NE(seq->body.find("seq/f001.png: leads out of the media folder"), std::string::npos) << seq->body;
    auto good = Post("/api/input", R"({"input": "inside.mp4"})");
    EXPECT_EQ(good->status, 200) << good->body;

    // The renderer reads the same way when asked to, as the studio's exports ask it.
    for (const std::string name : {"playlist.mp4", "list.mov"}) {
        const auto run = test::RunTool({QORFX_RENDER, "-i", (media / name).string(), "--confine", media.string(), "-o",
                                        (dir / "out.mp4").string(), "--quiet"},
                                       "", 120);
        EXPECT_EQ(run.status, 3) << name << ": " << run.errors;
    }
}

// An upload goes in under its own name or a free one it is told of; a link or
// file planted in the media folder is neither followed nor replaced.
TEST_F(Studio, UploadsNeitherFollowNorReplace) {
    Start();
    { std::ofstream(dir / "victim") << "keep"; }
    { std::ofstream(media / "taken.png") << "first"; }
    // The names the upload once went through, and a final name that is a link out.
    fs::create_symlink(dir / "victim", media / ".taken.png.upload");
    fs::create_symlink(dir / "victim", media / "linked.png");
    auto upload = [&](const std::string& name, const std::string& body) {
        return Client()->Post("/api/upload?name=" + httplib::detail::encode_query_param(name), body,
                              "application/octet-stream");
    };

    auto again = upload("taken.png", "second");
    ASSERT_EQ(again->status, 200) << again->body;
    const json saved = json::parse(again->body);
    EXPECT_EQ(saved["input"], "taken-2.png");
    EXPECT_EQ(saved["renamed"], true);
    EXPECT_EQ(saved["message"], "taken.png exists; saved as taken-2.png");
    EXPECT_EQ(ReadFile(media / "taken.png"), "first");
    EXPECT_EQ(ReadFile(media / "taken-2.png"), "second");
    auto linked = upload("linked.png", "third");
    ASSERT_EQ(linked->status, 200) << linked->body;
    EXPECT_EQ(json::parse(linked->body)["input"], "linked-2.png");
    EXPECT_EQ(ReadFile(dir / "victim"), "keep");

    const std::string longest = std::string(251, 'a') + ".png";
    struct Case {
        std::string name;
        int status;
    };
    const std::vector<Case> cases = {
        {"line\nbreak.png", 400},
        {"tab\there.png", 400},
        {"bell\x07.png", 400},
        {"del\x7f.png", 400},
        {"c1\xc2\x85.png", 400},
        {"gnp\xe2\x80\xae.exe", 400},  // right-to-left override: shows as "exe.png"
        {"isolate\xe2\x81\xa7.png", 400},
        {"bad\xff.png", 400},
        {"overlong\xc0\xaf.png", 400},  // an overlong "/"
        {"surrogate\xed\xa0\x80.png", 400},
        {"beyond\xf5\x80\x80\x80.png", 400},
        {std::string(252, 'a') + ".png", 400},
        {longest, 200},
        {longest, 200},  // again: the free name is shortened to fit
        {"caf\xc3\xa9 \xe6\x98\xa0.png", 200},
    };
    for (const auto& c : cases) {
        auto r = upload(c.name, "data");
        ASSERT_TRUE(r) << c.name;
        EXPECT_EQ(r->status, c.status) << json(c.name).dump() << ": " << r->body;
        if (r->status == 200) {
            const std::string name = json::parse(r->body)["input"];
            EXPECT_LE(name.size(), 255u);
            EXPECT_EQ(ReadFile(media / name), "data") << name;
        }
    }
    // A name of an old archive's encoding, put there by hand, is no UTF-8: the
    // list leaves it out (the page could not give it back) and still answers.
    { std::ofstream(media / "caf\xe9.png") << "latin-1"; }
    const json listed = GetJson("/api/media");
    EXPECT_NE(std::find(listed["files"].begin(), listed["files"].end(), "taken.png"), listed["files"].end());
    for (const auto& file : listed["files"])  // U+FFFD: a byte that was no UTF-8
        EXPECT_EQ(file.get<std::string>().find("\xef\xbf\xbd"), std::string::npos) << file;
    fs::remove(media / "caf\xe9.png");
    // Nothing half-written, no temporary name left behind.
    for (const auto& e : fs::directory_iterator(media)) {
        const std::string leaf = e.path().filename().string();
        EXPECT_TRUE(leaf[0] != '.' || leaf == ".taken.png.upload") << leaf;
    }
}

// Clients that trickle their request head, or send nothing, are dropped within
// a few seconds and meanwhile take nobody's turn: the page is answered at once.
TEST_F(Studio, OutlivesSlowAndIdleConnections) {
    Start();
    std::vector<int> slow, idle;
    // A burst of connections is taken at once: past a short listen queue the
    // kernel would make each wait a second before it tries again.
    const auto burst = std::chrono::steady_clock::now();
    for (int i = 0; i < 60; ++i) slow.push_back(Connect());
    for (int i = 0; i < 20; ++i) idle.push_back(Connect());
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - burst).count(), 0.9);
    for (const int fd : slow) ASSERT_GE(fd, 0);
    for (const int fd : idle) ASSERT_GE(fd, 0);
    const std::string head = "GET /api/state HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    double worst = 0;
    const auto begin = std::chrono::steady_clock::now();
    // Eight seconds of a byte every half second from each slow client: 16 bytes, never a whole head.
    for (size_t sent = 0; sent < 16; ++sent) {
        for (const int fd : slow) send(fd, &head[sent], 1, MSG_NOSIGNAL);
        const auto asked = std::chrono::steady_clock::now();
        auto r = Client()->Get("/api/state");
        worst = std::max(worst, std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count());
        ASSERT_TRUE(r) << "no answer after " << sent << " bytes";
        EXPECT_EQ(r->status, 200);
        std::this_thread::sleep_until(begin + std::chrono::milliseconds(500 * (sent + 1)));
    }
    EXPECT_LT(worst, 2.0) << "seconds for the slowest answer while those clients were connected";
    // By now the server has let every one of them go: reading gives its 408 or the end.
    for (const int fd : slow) {
        char answer[64] = {};
        const ssize_t n = recv(fd, answer, sizeof answer - 1, 0);
        EXPECT_TRUE(n == 0 || (n > 0 && std::string(answer).rfind("HTTP/1.1 408", 0) == 0)) << n << " " << answer;
        close(fd);
    }
    for (const int fd : idle) {
        char answer[64] = {};
        const ssize_t n = recv(fd, answer, sizeof answer - 1, 0);
        EXPECT_GE(n, 0) << "the read timed out: the connection is still held";
        close(fd);
    }
}

// Ctrl-C ends the server within about two seconds whatever it is doing: a
// slow upload (whose partial file goes), a viewer, a client sending its head.
TEST_F(Studio, EndsPromptlyWhateverIsInFlight) {
    Start();
    const int upload = Connect(), viewer = Connect(), trickle = Connect();
    ASSERT_GE(upload, 0);
    ASSERT_GE(viewer, 0);
    ASSERT_GE(trickle, 0);
    const std::string request =
        "POST /api/upload?name=big.mp4 HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + token +
        "\r\nContent-Type: application/octet-stream\r\nContent-Length: 10000000\r\n\r\n" + std::string(1000, 'x');
    ASSERT_EQ(send(upload, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
    const std::string watch =
        "GET /api/stream.mjpg HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + token + "\r\n\r\n";
    ASSERT_EQ(send(viewer, watch.data(), watch.size(), MSG_NOSIGNAL), static_cast<ssize_t>(watch.size()));
    send(trickle, "GE", 2, MSG_NOSIGNAL);
    // The upload is under way once its partial file exists.
    bool partial = false;
    for (int i = 0; i < 50 && !partial; ++i) {
        for (const auto& e : fs::directory_iterator(media)) partial = partial || e.path().filename().string()[0] == '.';
        if (!partial) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_TRUE(partial);
    const auto asked = std::chrono::steady_clock::now();
    auto since = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count(); };
    // SIGTERM: a test runner in the background may have SIGINT ignored, which its children keep.
    kill(server.Pid(), SIGTERM);
    // Every connection is let go at once; the viewer's stream ends.
    for (const int fd : {upload, viewer, trickle}) {
        char buffer[4096];
        ssize_t n;
        while ((n = recv(fd, buffer, sizeof buffer, 0)) > 0) {
        }
        EXPECT_EQ(n, 0) << "not closed within the read timeout";
        close(fd);
    }
    EXPECT_LT(since(), 2.0) << "seconds until every connection was closed";
    server.Limit(20);
    const int status = server.Finish();
    EXPECT_EQ(status, 0) << server.ErrorOutput();
    // The release build ends well within 2 s; sanitizers and a busy machine add to it.
    EXPECT_LT(since(), 4.0) << "seconds until the server ended";
    EXPECT_TRUE(fs::is_empty(media)) << "the partial upload is removed";
}

TEST_F(Studio, RefusesDuplicateKeysAndBodiesThatAreNotJson) {
    Start();
    ASSERT_EQ(Post("/api/params", R"({"Grid": 0.25})")->status, 200);
    auto twice = Post("/api/params", R"({"Grid": 0.5, "Grid": 0.75})");
    EXPECT_EQ(twice->status, 400);
    EXPECT_NE(twice->body.find("\\\"Grid\\\" twice"), std::string::npos) << twice->body;
    EXPECT_EQ(Post("/api/transport", R"({"action": "pause", "loop": true, "loop": false})")->status, 400);
    EXPECT_EQ(Post("/api/params", R"({"Scope": {"a": 1, "a": 2}})")->status, 400);
    EXPECT_DOUBLE_EQ(Values()["Grid"], 0.25);
    // What curl -d sends, with its form type: told to send JSON, not that the body is too large.
    for (const std::string type :
         {"application/x-www-form-urlencoded", "text/plain", "multipart/form-data; boundary=x"}) {
        auto r = Client()->Post("/api/params", R"({"Grid": 0.5})", type);
        ASSERT_TRUE(r) << type;
        EXPECT_EQ(r->status, 415) << type;
        EXPECT_NE(r->body.find("JSON"), std::string::npos) << r->body;
    }
    EXPECT_EQ(Client()->Post("/api/params", R"({"Grid": 0.5})", "application/json; charset=utf-8")->status, 200);
    // A request without a length has no body, and is answered at once.
    const auto asked = std::chrono::steady_clock::now();
    EXPECT_EQ(
        RawStatus("POST /api/params/reset HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + token + "\r\n\r\n"),
        200);
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count(), 2.0);
    const json module = GetJson("/api/module");
    const auto grid = std::find_if(module["params"].begin(), module["params"].end(),
                                   [](const json& p) { return p["name"] == "Grid"; });
    ASSERT_NE(grid, module["params"].end());
    EXPECT_EQ((*grid)["value"], (*grid)["default"]) << "the reset was applied";
}

// An export covers the whole clip unless told otherwise, starts where it is
// told, and never replaces a file without being told to.
TEST_F(Studio, ExportsTheWholeClipARangeAndNeverOverwrites) {
    // Renders inside the media folder, as when both are the current folder.
    output = media / "renders";
    Start();
    MakeClip(media / "clip.mp4", 37);
    ASSERT_EQ(Post("/api/input", R"({"input": "clip.mp4"})")->status, 200);
    auto count = [&](const fs::path& folder) {
        return std::distance(fs::directory_iterator(folder), fs::directory_iterator());
    };

    ASSERT_EQ(Post("/api/render", R"({"output": "whole/%04d.png"})")->status, 202);
    ASSERT_EQ(RenderEnded()["state"], "done");
    EXPECT_EQ(count(output / "whole"), 37) << "the whole clip by default";
    ASSERT_EQ(Post("/api/render", R"({"output": "range/%04d.png", "start": 30, "frames": 5})")->status, 202);
    const json range = RenderEnded();
    ASSERT_EQ(range["state"], "done") << range.dump();
    EXPECT_EQ(range["start"], 30);
    EXPECT_EQ(count(output / "range"), 5);
    EXPECT_EQ(ReadFile(output / "range" / "0030.png").substr(0, 4), "\x89PNG");
    ASSERT_EQ(Post("/api/render", R"({"output": "onward/%04d.png", "start": 33})")->status, 202);
    ASSERT_EQ(RenderEnded()["state"], "done");
    EXPECT_EQ(count(output / "onward"), 4) << "from frame 33 to the end";
    EXPECT_TRUE(fs::exists(output / "onward" / "0036.png"));

    // Past the end, or over what is there.
    EXPECT_EQ(Post("/api/render", R"({"output": "late.mp4", "start": 37})")->status, 400);
    const std::string before = ReadFile(output / "range" / "0030.png");
    for (const json& body :
         {json{{"output", "range/%04d.png"}}, json{{"output", "range/%04d.png"}, {"start", 0}, {"frames", 1}},
          json{{"output", "range/%04d.png"}, {"overwrite", false}}}) {
        auto r = Post("/api/render", body.dump());
        EXPECT_EQ(r->status, 409) << r->body;
        EXPECT_EQ(json::parse(r->body)["exists"], true);
    }
    EXPECT_EQ(GetJson("/api/render")["file"], "onward/%04d.png") << "no render started";
    ASSERT_EQ(
        Post("/api/render", R"({"output": "range/%04d.png", "start": 30, "frames": 5, "overwrite": true})")->status,
        202);
    ASSERT_EQ(RenderEnded()["state"], "done");
    EXPECT_EQ(ReadFile(output / "range" / "0030.png"), before) << "the same frame again";
    EXPECT_EQ(Post("/api/render", R"({"output": "x.mp4", "overwrite": 1})")->status, 400);

    // Renders are outputs: the media list leaves them out.
    const auto files = GetJson("/api/media")["files"];
    EXPECT_EQ(files, json::array({"clip.mp4"})) << files.dump();
}

// A clip whose file was cut short says how long it is as far as it decodes,
// says so, and a seek past its end shows its last frame.
TEST_F(Studio, SaysWhereATruncatedClipEnds) {
    Start();
    MakeClip(dir / "whole.mp4", 150);
    const std::string whole = ReadFile(dir / "whole.mp4");
    // The index is at the front: the header still announces 150.
    { std::ofstream(media / "cut.mp4", std::ios::binary) << whole.substr(0, whole.size() / 2); }
    int status = 0;
    const std::string announced =
        media::RunAndCapture({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries", "stream=nb_frames",
                              "-of", "csv=p=0", (media / "cut.mp4").string()},
                             &status);
    ASSERT_EQ(std::stol(announced), 150);
    ASSERT_EQ(Post("/api/input", R"({"input": "cut.mp4"})")->status, 200);
    json state = GetJson("/api/state");
    const long length = state["frameCount"];
    EXPECT_GT(length, 0);
    EXPECT_LT(length, 100);
    EXPECT_NE(state["note"].get<std::string>().find("its header announced 150"), std::string::npos) << state.dump();

    ASSERT_EQ(Post("/api/transport", R"({"action": "pause"})")->status, 200);
    ASSERT_EQ(Post("/api/transport", R"({"action": "seek", "frame": 140})")->status, 200);
    state = StateWhen([&](const json& s) { return s["frame"].get<long>() >= s["frameCount"].get<long>() - 1; });
    EXPECT_EQ(state["frame"].get<long>(), state["frameCount"].get<long>() - 1) << state.dump();
    EXPECT_LE(state["frameCount"].get<long>(), length);
    EXPECT_EQ(state["lastError"], "");
}

// With loop off, Play at the last frame plays the clip again.
TEST_F(Studio, PlaysAgainFromTheEndWithLoopOff) {
    Start();
    MakeClip(media / "short.mp4", 12);
    ASSERT_EQ(Post("/api/transport", R"({"loop": false})")->status, 200);
    ASSERT_EQ(Post("/api/input", R"({"input": "short.mp4"})")->status, 200);
    json state = StateWhen([](const json& s) { return !s["playing"].get<bool>(); });
    ASSERT_EQ(state["frame"], 11) << state.dump();
    // A value changed at the end redraws the last frame in place; the end it stays.
    ASSERT_EQ(Post("/api/params", R"({"Grid": 0.3})")->status, 200);
    state = StateWhen([&](const json& s) { return s["paramsFrameSerial"].get<uint64_t>() != 0; });
    ASSERT_EQ(state["frame"], 11);
    const uint64_t ended = state["frameSerial"];
    ASSERT_EQ(Post("/api/transport", R"({"action": "play"})")->status, 200);
    auto next = Client()->Get("/api/frame.jpg?serial=" + std::to_string(ended));
    ASSERT_TRUE(next);
    EXPECT_LT(std::stol(next->get_header_value("X-Frame-Number")), 11) << "the first frame after Play";
}

// Nobody watching, nothing drawn: the preview waits for the next viewer.
TEST_F(Studio, StopsDrawingWhenNobodyWatches) {
    Start();
    const json first = GetJson("/api/state");
    // Past the grace period with no request at all.
    std::this_thread::sleep_for(std::chrono::seconds(7));
    const long before = CpuTicks();
    std::this_thread::sleep_for(std::chrono::seconds(3));
    const long idle = CpuTicks() - before;
    const json later = GetJson("/api/state");
    EXPECT_LT(later["frameSerial"].get<uint64_t>() - first["frameSerial"].get<uint64_t>(), 300u);
    EXPECT_LE(idle, 15) << "clock ticks in three seconds unwatched";
    // The next viewer gets frames again.
    const uint64_t serial = later["frameSerial"];
    auto next = Client()->Get("/api/frame.jpg?serial=" + std::to_string(serial));
    ASSERT_TRUE(next);
    EXPECT_GT(std::stoull(next->get_header_value("X-Frame-Serial")), serial);
    const json playing = StateWhen([&](const json& s) { return s["frameSerial"].get<uint64_t>() > serial + 10; });
    EXPECT_GT(playing["frameSerial"].get<uint64_t>(), serial + 10) << "plays on while watched";
}

// The page hears what the renderer would print: the same sentences from the same values.
TEST_F(Studio, GivesTheRenderersHints) {
    Start();
    struct Case {
        const char* what;
        json values;
    };
    const std::vector<Case> cases = {
        {"debris over the full frame", {{"Scope", "Full Frame"}, {"Material", "Sparks"}, {"Debris", 1}}},
        {"over an opaque stage without inertia",
         {{"Scope", "Person"}, {"Material", "Solid"}, {"Background", 1}, {"Inertia", 0}}},
        {"nothing to say", {{"Scope", "Person"}, {"Material", "Solid"}, {"Background", 0}}},
    };
    for (const auto& c : cases) {
        auto r = Client()->Post("/api/preset", c.values.dump(), "application/json");
        ASSERT_EQ(r->status, 200) << c.what << ": " << r->body;
        const json hints = json::parse(r->body)["hints"];
        EXPECT_EQ(GetJson("/api/module")["hints"], hints) << c.what;
        { std::ofstream(dir / "preset.json") << c.values.dump(); }
        const auto run = test::RunTool({QORFX_RENDER, "--size", "64x36", "--preset", (dir / "preset.json").string(),
                                        "--frames", "1", "-o", (dir / "hint" / "%04d.png").string(), "--quiet"},
                                       "", 120);
        ASSERT_EQ(run.status, 0) << run.errors;
        json printed = json::array();
        std::istringstream lines(run.errors);
        for (std::string line; std::getline(lines, line);)
            if (line.rfind("hint: ", 0) == 0) printed.push_back(line.substr(6));
        EXPECT_EQ(hints, printed) << c.what;
        EXPECT_EQ(hints.empty(), std::string(c.what) == "nothing to say") << c.what << ": " << hints.dump();
    }
}

// Every input is listed however many there are, up to a limit that is said.
TEST_F(Studio, ListsEveryInputOrSaysWhereTheListStops) {
    for (int i = 0; i < 6000; ++i) std::ofstream(media / ("still" + std::to_string(i) + ".jpg"));
    fs::create_directories(media / "a" / "b" / "c" / "d" / "e" / "f");
    std::ofstream(media / "a" / "b" / "c" / "d" / "e" / "f" / "deep.mp4");
    Start({"--list-limit", "7000"});
    const json all = GetJson("/api/media");
    EXPECT_EQ(all["files"].size(), 6001u);
    EXPECT_TRUE(all["cut"].is_null()) << all["cut"];
    const auto files = all["files"];
    EXPECT_NE(std::find(files.begin(), files.end(), "a/b/c/d/e/f/deep.mp4"), files.end());
    for (int i = 6000; i < 8000; ++i) std::ofstream(media / ("still" + std::to_string(i) + ".jpg"));
    const json cut = GetJson("/api/media");
    EXPECT_LE(cut["files"].size(), 7000u);
    ASSERT_TRUE(cut["cut"].is_string());
    EXPECT_NE(cut["cut"].get<std::string>().find("--list-limit"), std::string::npos) << cut["cut"];
}

TEST(StudioStart, ModuleThatFailsToLoadEndsWithStatusFive) {
    const auto r = test::RunTool({QORFX_STUDIO, "--port", "0", "--module", "/nonexistent/QorNone.so"}, "", 60);
    EXPECT_EQ(r.status, 5);
    EXPECT_NE(r.errors.find("qorfx-studio: cannot load the plugin: "), std::string::npos) << r.errors;
    EXPECT_EQ(r.output, "");
}

// The frame PNG is encoded in memory: the very bytes the file writer writes,
// decoding to the picture it came from, alpha and all. A picture of the wrong
// size is refused, not read past; a full disk is said.
TEST(MediaPng, EncodesInMemoryTheBytesItWritesToAFile) {
    constexpr int w = 37, h = 23;  // odd sizes: rows of no round length
    std::vector<uint8_t> picture(w * h * 4);
    for (size_t i = 0; i < picture.size(); ++i) picture[i] = static_cast<uint8_t>(i * 7 + (i >> 5) * 13);
    const fs::path dir = fs::temp_directory_path() / ("qorfx-png-test-" + std::to_string(getpid()));
    fs::create_directories(dir);
    std::string error, png;
    ASSERT_TRUE(media::WritePng((dir / "file.png").string(), w, h, picture, &error)) << error;
    ASSERT_TRUE(media::EncodePng(w, h, picture, &png, &error)) << error;
    EXPECT_EQ(png, ReadFile(dir / "file.png"));
    const Picture decoded = DecodePng(png, dir / "memory.png");
    EXPECT_EQ(decoded.width, w);
    EXPECT_EQ(decoded.height, h);
    EXPECT_TRUE(decoded.rgba == picture) << "the decoded pixels differ";

    EXPECT_FALSE(media::EncodePng(w, h, std::vector<uint8_t>(picture.size() - 1), &png, &error));
    EXPECT_EQ(png, "");
    EXPECT_NE(error, "");
    EXPECT_FALSE(media::WritePng("/dev/full", w, h, picture, &error));
    EXPECT_EQ(error, std::string("/dev/full: ") + std::strerror(ENOSPC));
    fs::remove_all(dir);
}

// A signal for a child reaches it while it runs, and nothing once it has been
// collected, however it ended: not the process that took its id since (made
// to take it through ns_last_pid where this test may write it), nor any other.
// Nothing of it stays open.
TEST(Subprocess, SignalsReachOnlyItsOwnChild) {
    const auto openFiles = [] {
        int n = 0;
        for (auto it = fs::directory_iterator("/proc/self/fd"); it != fs::directory_iterator(); ++it) ++n;
        return n;
    };
    struct Case {
        const char* how;
        std::vector<std::string> argv;
        std::function<void(media::Subprocess&)> end;
        const char* ended;
    };
    const std::vector<Case> cases = {
        {"exited", {"true"}, [](media::Subprocess& p) { EXPECT_EQ(p.Finish(), 0); }, "exited with status 0"},
        {"signalled",
         {"sleep", "60"},
         [](media::Subprocess& p) {
             EXPECT_TRUE(p.Signal(SIGTERM));
             EXPECT_EQ(p.Finish(), -1);
         },
         "was killed by signal 15"},
        {"interrupted",
         {"sleep", "60"},
         [](media::Subprocess& p) {
             p.Interrupt();
             EXPECT_EQ(p.Finish(), -1);
         },
         "was killed by signal 9"},
        {"killed", {"sleep", "60"}, [](media::Subprocess& p) { p.Kill(); }, "was killed by signal 9"},
    };
    // The id the next process gets is one past this; false where it cannot be set.
    const auto placeNext = [](int last) {
        std::ofstream next("/proc/sys/kernel/ns_last_pid");
        next << last << std::flush;
        return next.good();
    };
    bool canPlacePids = true;
    int placed = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        const int before = openFiles();
        media::Subprocess p;
        std::string error;
        ASSERT_TRUE(p.Start(c.argv, media::Subprocess::Pipe::None, &error)) << error;
        const int pid = p.Pid();
        c.end(p);
        EXPECT_NE(p.EndText().find(c.ended), std::string::npos) << p.EndText();
        EXPECT_EQ(openFiles(), before) << "a descriptor of the child's stayed open";
        EXPECT_FALSE(p.Signal(0)) << "no child is there to get it";

        // A process that has the child's id now, where ids can be placed; another one elsewhere.
        std::optional<media::Subprocess> other;
        for (int attempt = 0; attempt < 50 && !(other && other->Pid() == pid); ++attempt) {
            canPlacePids = canPlacePids && placeNext(pid - 1);
            if (!canPlacePids) break;
            other.emplace();
            ASSERT_TRUE(other->Start({"sleep", "60"}, media::Subprocess::Pipe::None, &error)) << error;
        }
        if (other && other->Pid() == pid) {
            ++placed;
        } else {
            other.emplace();
            ASSERT_TRUE(other->Start({"sleep", "60"}, media::Subprocess::Pipe::None, &error)) << error;
        }
        EXPECT_FALSE(p.Signal(SIGKILL));
        p.Interrupt();
        p.Kill();
        // Had any of those reached it, it would have died of SIGKILL before this SIGTERM.
        EXPECT_TRUE(other->Signal(SIGTERM));
        other->Finish();
        EXPECT_EQ(other->EndText().rfind("was killed by signal 15 ", 0), 0u) << other->EndText();
    }
    if (canPlacePids)
        EXPECT_EQ(placed, static_cast<int>(cases.size())) << "a collected child's id went to no other process";
    else
        std::printf("the collected children's ids were not given to others: ns_last_pid cannot be written here\n");
}

}  // namespace

// The page's camera as the input: frames posted as JPEGs, drawn through the module.
class StudioCamera : public Studio {
protected:
    static std::string Solid(int width, int height, uint8_t r, uint8_t g, uint8_t b) {
        std::vector<uint8_t> rgb(static_cast<size_t>(width) * height * 3);
        for (size_t i = 0; i < rgb.size(); i += 3) rgb[i] = r, rgb[i + 1] = g, rgb[i + 2] = b;
        return studio::EncodeJpeg(rgb, width, height);
    }

    httplib::Result PostFrame(const std::string& jpeg, const std::string& type = "image/jpeg") {
        return Client()->Post("/api/camera", jpeg, type);
    }

    // The newest frame drawn from camera frame `number` or later, as PNG; bounded.
    Picture CameraFrame(uint64_t number) {
        uint64_t serial = 0;
        for (int i = 0; i < 40; ++i) {
            auto r = Client()->Get("/api/frame.png?serial=" + std::to_string(serial));
            if (!r || r->status != 200) continue;
            serial = std::stoull(r->get_header_value("X-Frame-Serial"));
            if (std::stoull(r->get_header_value("X-Camera-Frame")) >= number)
                return DecodePng(r->body, dir / "cam.png");
        }
        ADD_FAILURE() << "no frame was drawn from camera frame " << number;
        return {};
    }

    // Mean red and blue of a picture.
    static std::pair<double, double> RedBlue(const Picture& p) {
        double r = 0, b = 0;
        const size_t n = p.rgba.size() / 4;
        for (size_t i = 0; i < n; ++i) r += p.rgba[i * 4], b += p.rgba[i * 4 + 2];
        return {n ? r / n : 0, n ? b / n : 0};
    }
};

TEST_F(StudioCamera, DrawsEachFrameItIsSentAndQueuesOneAtMost) {
    Start();
    const std::string red = Solid(kWidth, kHeight, 255, 0, 0), blue = Solid(kWidth, kHeight, 0, 0, 255);
    auto early = PostFrame(red);
    ASSERT_TRUE(early);
    EXPECT_EQ(early->status, 409) << "a frame before the camera is the input: " << early->body;
    ASSERT_EQ(Post("/api/params", R"({"Scope": "Full Frame"})")->status, 200);
    auto chosen = Post("/api/input", R"({"input": "camera"})");
    ASSERT_EQ(chosen->status, 200) << chosen->body;
    EXPECT_EQ(json::parse(chosen->body)["input"], "camera");

    // Playing, each frame is drawn as it comes, and its colours come through.
    for (const auto& [jpeg, redder] : {std::pair{red, true}, std::pair{blue, false}, std::pair{red, true}}) {
        auto r = PostFrame(jpeg);
        ASSERT_EQ(r->status, 200) << r->body;
        const auto [mr, mb] = RedBlue(CameraFrame(json::parse(r->body)["frame"].get<uint64_t>()));
        EXPECT_GT(redder ? mr - mb : mb - mr, 60) << "red " << mr << ", blue " << mb;
    }

    // Paused, newer frames replace the waiting one; a step draws the newest.
    ASSERT_EQ(Post("/api/transport", R"({"action":"pause"})")->status, 200);
    const uint64_t before = GetJson("/api/state")["camera"]["dropped"].get<uint64_t>();
    uint64_t last = 0;
    for (const std::string* jpeg : {&blue, &red, &blue}) {
        auto r = PostFrame(*jpeg);
        ASSERT_EQ(r->status, 200) << r->body;
        last = json::parse(r->body)["frame"].get<uint64_t>();
    }
    const json camera = GetJson("/api/state")["camera"];
    EXPECT_EQ(camera["dropped"].get<uint64_t>(), before + 2) << camera.dump();
    EXPECT_EQ(camera["received"].get<uint64_t>(), last);
    EXPECT_TRUE(camera["waiting"].get<bool>());
    ASSERT_EQ(Post("/api/transport", R"({"action":"step"})")->status, 200);
    const auto [mr, mb] = RedBlue(CameraFrame(last));
    EXPECT_GT(mb - mr, 60) << "the step drew an older frame: red " << mr << ", blue " << mb;
    EXPECT_FALSE(GetJson("/api/state")["camera"]["waiting"].get<bool>());
}

TEST_F(StudioCamera, RefusesFramesThatAreNotTheCamerasToTake) {
    Start();
    ASSERT_EQ(Post("/api/input", R"({"input": "camera"})")->status, 200);
    const std::string good = Solid(kWidth, kHeight, 10, 200, 30);
    // A header that claims a frame far past any preview, over a few real bytes.
    std::string huge = good;
    for (size_t i = 0; i + 8 < huge.size(); ++i)
        if (static_cast<uint8_t>(huge[i]) == 0xff && static_cast<uint8_t>(huge[i + 1]) == 0xc0) {
            huge[i + 5] = huge[i + 7] = static_cast<char>(0x4e);  // 20000-odd pixels each way
            break;
        }
    struct Case {
        const char* what;
        std::string body, type;
        int status;
    };
    const std::vector<Case> cases = {
        {"empty", "", "image/jpeg", 400},
        {"not a JPEG", "\xff\xd8 certainly not a picture", "image/jpeg", 400},
        {"cut short", good.substr(0, good.size() / 3), "image/jpeg", 400},
        {"another size", Solid(kWidth * 2, kHeight, 10, 200, 30), "image/jpeg", 400},
        {"past the largest side", huge, "image/jpeg", 400},
        {"typed as bytes", good, "application/octet-stream", 415},
        {"typed as JSON", good, "application/json", 415},
    };
    const uint64_t received = GetJson("/api/state")["camera"]["received"].get<uint64_t>();
    for (const auto& c : cases) {
        auto r = PostFrame(c.body, c.type);
        ASSERT_TRUE(r) << c.what;
        EXPECT_EQ(r->status, c.status) << c.what << ": " << r->body;
    }
    EXPECT_EQ(GetJson("/api/state")["camera"]["received"].get<uint64_t>(), received) << "a refused frame was taken";
    // The gate's rules hold here as on every route.
    auto anonymous = Client(false)->Post("/api/camera", good, "image/jpeg");
    EXPECT_EQ(anonymous->status, 401);
    httplib::Headers foreign = {{"Authorization", "Bearer " + token}, {"Origin", "http://evil.example"}};
    auto crossOrigin = Client(false)->Post("/api/camera", foreign, good, "image/jpeg");
    EXPECT_EQ(crossOrigin->status, 403);
    EXPECT_EQ(PostFrame(good)->status, 200);
}

// A render of the camera: its next frames are kept in a private temporary
// folder, then rendered with the preview's settings; the folder goes however it ends.
class StudioCameraRender : public StudioCamera {
protected:
    void StartWithTemp(const std::vector<std::string>& extra = {}, const std::vector<std::string>& env = {}) {
        temp = dir / "tmp";
        fs::create_directories(temp);
        std::vector<std::string> all = {"TMPDIR=" + temp.string()};
        all.insert(all.end(), env.begin(), env.end());
        Start(extra, all);
        ASSERT_EQ(Post("/api/params", R"({"Scope": "Full Frame"})")->status, 200);
        ASSERT_EQ(Post("/api/input", R"({"input": "camera"})")->status, 200);
    }

    // The takes' folders in the server's temporary folder.
    std::vector<fs::path> Takes() const {
        std::vector<fs::path> found;
        for (const auto& e : fs::directory_iterator(temp))
            if (e.path().filename().string().rfind("qorfx-camera-", 0) == 0) found.push_back(e.path());
        return found;
    }

    static size_t Files(const fs::path& folder) {
        return static_cast<size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator{}));
    }

    // Waits until the take has kept `frames`; bounded.
    bool Collected(long frames) {
        for (int i = 0; i < 200; ++i) {
            const json r = GetJson("/api/render");
            if (r["collected"].get<long>() >= frames) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    fs::path temp;
};

TEST_F(StudioCameraRender, RendersTheNextFramesItIsSentWithThePreviewsSettings) {
    StartWithTemp();
    const std::string red = Solid(kWidth, kHeight, 255, 0, 0), blue = Solid(kWidth, kHeight, 0, 0, 255);
    // Frames sent before the render are not part of it.
    ASSERT_EQ(PostFrame(blue)->status, 200);
    auto started = Post("/api/render", R"({"output": "cam/%04d.png", "frames": 4})");
    ASSERT_EQ(started->status, 202) << started->body;
    json r = GetJson("/api/render");
    EXPECT_EQ(r["state"], "running");
    EXPECT_TRUE(r["collecting"].get<bool>()) << r.dump();
    EXPECT_EQ(r["total"], 4);
    ASSERT_EQ(Takes().size(), 1u);
    const fs::path take = Takes()[0];
    EXPECT_EQ(fs::status(take).permissions() & fs::perms::all, fs::perms::owner_all) << "readable by others";

    // Six sent, red, blue, red...: the first four are rendered, and the preview drew them all.
    for (int i = 0; i < 6; ++i) {
        auto sent = PostFrame(i % 2 ? blue : red);
        ASSERT_EQ(sent->status, 200) << sent->body;
        if (i == 1) {
            EXPECT_TRUE(Collected(2)) << GetJson("/api/render").dump();
            EXPECT_EQ(Files(take), 2u) << "the frames are kept as they come";
        }
    }
    const json ended = RenderEnded();
    EXPECT_EQ(ended["state"], "done") << ended.dump();
    EXPECT_EQ(ended["done"], 4);
    EXPECT_EQ(ended["collected"], 4);
    EXPECT_FALSE(ended["collecting"].get<bool>());
    EXPECT_EQ(OutputFiles(),
              (std::vector<std::string>{"cam/0000.png", "cam/0001.png", "cam/0002.png", "cam/0003.png"}));
    for (int i = 0; i < 4; ++i) {
        char leaf[16];
        std::snprintf(leaf, sizeof leaf, "%04d.png", i);
        const Picture p = DecodePng(ReadFile(output / "cam" / leaf), dir / "out.png");
        EXPECT_EQ(p.width, kWidth);
        EXPECT_EQ(p.height, kHeight);
        const auto [mr, mb] = RedBlue(p);
        EXPECT_GT(i % 2 ? mb - mr : mr - mb, 60) << leaf << ": red " << mr << ", blue " << mb;
    }
    EXPECT_EQ(Takes(), std::vector<fs::path>{}) << "the camera's frames were kept after the render";
    EXPECT_EQ(GetJson("/api/state")["input"], "camera") << "the preview kept the camera";
}

// What a take may keep is known before its first frame: more is refused in words.
TEST_F(StudioCameraRender, BoundsWhatItKeepsAndTakesNoStart) {
    StartWithTemp({"--camera-keep", "1"});
    // One MiB holds 17 frames of 160x90 at worst.
    const struct {
        const char* body;
        int status;
        const char* said;
    } cases[] = {
        {R"({"output": "a.mp4", "frames": 18})", 413, "may take 1.01 MiB while they are collected; at most 1.00 MiB"},
        {R"({"output": "a.mp4"})", 413, "150 camera frames"},
        {R"({"output": "a.mp4", "frames": 2, "start": 3})", 400, "give no start"},
    };
    for (const auto& c : cases) {
        auto r = Post("/api/render", c.body);
        ASSERT_TRUE(r) << c.body;
        EXPECT_EQ(r->status, c.status) << c.body << ": " << r->body;
        EXPECT_NE(json::parse(r->body).value("error", "").find(c.said), std::string::npos) << r->body;
    }
    EXPECT_EQ(Takes(), std::vector<fs::path>{}) << "a refused render made a folder";
    EXPECT_EQ(GetJson("/api/render")["state"], "idle");
    auto fits = Post("/api/render", R"({"output": "a/%04d.png", "frames": 17})");
    EXPECT_EQ(fits->status, 202) << fits->body;
    ASSERT_EQ(Client()->Delete("/api/render")->status, 200);
}

// Stopped while collecting, failed in the renderer, no camera at all, the input
// switched away: each ends in words, keeps nothing and removes the frames.
TEST_F(StudioCameraRender, RemovesItsFramesHoweverItEnds) {
    // Videos fail (their encoder dies); PNG sequences need none.
    StartWithTemp({}, {test::ScriptFirstOnPath(dir / "bin", "ffmpeg", "head -c 30000 >/dev/null\nkill -9 $$\n")});
    const std::string green = Solid(kWidth, kHeight, 0, 200, 0);
    struct Case {
        const char* what;
        const char* output;
        int send;  // frames sent before the end comes
        std::function<void()> end;
        const char* state;
        const char* said;
    };
    const std::vector<Case> cases = {
        {"stopped", "stop/%04d.png", 2, [&] { EXPECT_EQ(Client()->Delete("/api/render")->status, 200); }, "stopped",
         "stopped"},
        {"renderer failed", "fail.mp4", 3, [] {}, "failed", ""},
        {"input switched", "switch/%04d.png", 1,
         [&] { EXPECT_EQ(Post("/api/input", R"({"input": "demo"})")->status, 200); }, "failed", "switched away"},
        {"no camera", "none/%04d.png", 0, [] {}, "failed", "no camera frame arrived for 10 s"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(Post("/api/input", R"({"input": "camera"})")->status, 200);
        auto r = Post("/api/render", json{{"output", c.output}, {"frames", 3}}.dump());
        ASSERT_EQ(r->status, 202) << r->body;
        for (int i = 0; i < c.send; ++i) ASSERT_EQ(PostFrame(green)->status, 200);
        if (c.send < 3) {
            ASSERT_TRUE(Collected(c.send)) << GetJson("/api/render").dump();
            ASSERT_EQ(Takes().size(), 1u);
            EXPECT_EQ(Files(Takes()[0]), static_cast<size_t>(c.send));
        }
        const auto asked = std::chrono::steady_clock::now();
        c.end();
        const json ended = RenderEnded(30);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count();
        EXPECT_EQ(ended["state"], c.state) << ended.dump();
        EXPECT_FALSE(ended["error"].get<std::string>().empty()) << ended.dump();
        EXPECT_NE(ended["error"].get<std::string>().find(c.said), std::string::npos) << ended.dump();
        EXPECT_LT(seconds, 20) << "it waited that long to say so";
        EXPECT_EQ(Takes(), std::vector<fs::path>{}) << "the camera's frames were left behind";
        EXPECT_EQ(OutputFiles(), std::vector<std::string>{});
    }
}

TEST_F(StudioCamera, HintsAtAMaskForAnInputWithoutAlpha) {
    Start();
    ASSERT_EQ(Post("/api/params", R"j({"Scope": "Person", "Mask_Source": "Alpha (QorAlpha)"})j")->status, 200);
    auto mentions = [&] {
        const json module = GetJson("/api/module");
        for (const auto& h : module["hints"])
            if (h.get<std::string>().find("Luma Key") != std::string::npos) return true;
        return false;
    };
    EXPECT_FALSE(mentions()) << "the demo performer has alpha";
    ASSERT_EQ(Post("/api/input", R"({"input": "camera"})")->status, 200);
    EXPECT_TRUE(mentions());
    ASSERT_EQ(Post("/api/params", R"({"Mask_Source": "Luma Key"})")->status, 200);
    EXPECT_FALSE(mentions());
    ASSERT_EQ(Post("/api/params", R"j({"Scope": "Full Frame", "Mask_Source": "Alpha (QorAlpha)"})j")->status, 200);
    EXPECT_FALSE(mentions());
    ASSERT_EQ(Post("/api/input", R"({"input": "demo"})")->status, 200);
    ASSERT_EQ(Post("/api/params", R"({"Scope": "Person"})")->status, 200);
    EXPECT_FALSE(mentions());
}

// A matte keys any input before the plugin, as qorfx-render --matte does:
// the matte on its own, the keyed frame through the plugin with the keyed
// picture as the frame's input, and the export. The selfie model's matte of
// a still is the same on every frame, so the preview must equal the render;
// the body matte follows the person from frame to frame, so its preview of a
// still played on is checked by what it keys.
TEST_F(Studio, KeysTheInputWithThePersonMatteAsTheRendererDoes) {
    std::string error;
    ASSERT_TRUE(media::WritePng((media / "wall.png").string(), kWidth, kHeight,
                                test::PerformerOnAWall(kWidth, kHeight, 1.25), &error))
        << error;
    Start();
    ASSERT_EQ(Post("/api/input", R"({"input": "wall.png"})")->status, 200);
    ASSERT_EQ(Post("/api/params", R"({"Scope": "Person", "Grid": 0.3})")->status, 200);
    const json none = GetJson("/api/state");
    EXPECT_EQ(none["matte"], "none");
    EXPECT_EQ(none["view"], "effect");
    for (const char* bad : {R"({"matte": "someone"})", R"({"matte": true})", R"({"view": "input"})"}) {
        auto r = Post("/api/settings", bad);
        EXPECT_EQ(r->status, 400) << bad;
        EXPECT_NE(json::parse(r->body, nullptr, false).value("error", "").find("\" or \""), std::string::npos)
            << r->body;
    }
    EXPECT_EQ(GetJson("/api/state")["matte"], "none") << "a refused body changes nothing";

    auto rendered = [&](std::vector<std::string> extra) {
        std::vector<std::string> argv = {
            QORFX_RENDER, "-i", (media / "wall.png").string(), "--matte", "selfie", "--set", "Scope=Person", "--set",
            "Grid=0.3",   "-o", (dir / "r.png").string(),      "--quiet"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        const auto run = test::RunTool(argv, "", 120);
        EXPECT_EQ(run.status, 0) << run.errors;
        return DecodePng(ReadFile(dir / "r.png"), dir / "r-copy.png");
    };

    // The preview plays the still on: its matte has settled where the
    // renderer's first frame starts, within the 8-bit steps of the smoothing.
    auto same = [](const Picture& a, const Picture& b) {
        if (a.rgba.size() != b.rgba.size() || a.rgba.empty()) return false;
        for (size_t i = 0; i < a.rgba.size(); ++i)
            if (std::abs(a.rgba[i] - b.rgba[i]) > 2) return false;
        return true;
    };
    auto drawnWith = [&](const std::string& body) {
        EXPECT_EQ(Post("/api/settings", body)->status, 200);
        StateWhen([](const json& s) { return s["paramsFrameSerial"].get<uint64_t>() != 0; });
        return PausedFrame(0, 0);
    };
    const Picture matte = drawnWith(R"({"matte": "selfie", "view": "matte"})");
    const json on = GetJson("/api/state");
    EXPECT_EQ(on["matte"], "selfie");
    EXPECT_EQ(on["view"], "matte");
    EXPECT_TRUE(same(matte, rendered({"--matte-only"}))) << "the studio's matte differs from the renderer's";
    const Picture effect = drawnWith(R"({"view": "effect"})");
    EXPECT_TRUE(same(effect, rendered({}))) << "the studio's keyed frame differs from the renderer's";
    // What the plugin was handed: the wall keyed away, the performer kept.
    auto keysThePerformer = [&](const char* kind) {
        auto input = Client()->Get("/api/input.png");
        ASSERT_EQ(input->status, 200);
        const Picture handed = DecodePng(input->body, dir / "input.png");
        long clear = 0, kept = 0;
        for (size_t i = 3; i < handed.rgba.size(); i += 4) clear += handed.rgba[i]<16, kept += handed.rgba[i]> 240;
        EXPECT_GT(clear, kWidth * kHeight / 2) << kind << ": most of the wall is keyed away";
        EXPECT_GT(kept, kWidth * kHeight / 50) << kind << ": the performer stays";
    };
    keysThePerformer("selfie");

    // The export keys its frames the same way.
    auto started = Post("/api/render", R"({"output": "keyed/%04d.png", "frames": 1})");
    ASSERT_EQ(started->status, 202) << started->body;
    ASSERT_EQ(RenderEnded()["state"], "done");
    const Picture exported = DecodePng(ReadFile(output / "keyed" / "0000.png"), dir / "e.png");
    EXPECT_TRUE(same(exported, effect)) << "the export is not the keyed frame";

    drawnWith(R"({"matte": "person"})");
    EXPECT_EQ(GetJson("/api/state")["matte"], "person");
    EXPECT_EQ(GetJson("/api/state")["lastError"], "");
    keysThePerformer("person");
}
