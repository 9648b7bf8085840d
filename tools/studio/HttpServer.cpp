#include "tools/studio/HttpServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

#include "tools/common/Text.h"

namespace qorfx::studio {

namespace {

using Clock = std::chrono::steady_clock;

// Larger than the library's own limit on a head, which then answers for it.
constexpr size_t kMaxHead = 16 << 10;
// What the gatherer holds of requests still arriving, in all.
constexpr size_t kMostGathered = 64u << 20;

int Millis(Clock::duration d) {
    return static_cast<int>(
        std::clamp<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count(), 0, 1 << 30));
}

// Waits for `events` on fd; false on timeout, error or hang-up without them.
bool Ready(int fd, short events, std::chrono::milliseconds timeout) {
    pollfd p{fd, events, 0};
    for (;;) {
        const int n = poll(&p, 1, static_cast<int>(timeout.count()));
        if (n < 0 && errno == EINTR) continue;
        return n > 0 && (p.revents & events);
    }
}

// An answer the gatherer gives itself; `error`, when given, as the JSON the routes answer with.
void Answer(int fd, const char* status, const std::string& error = "") {
    const std::string body = error.empty() ? "" : "{\"error\":\"" + error + "\"}";
    std::string text = std::string("HTTP/1.1 ") + status + "\r\nConnection: close\r\n";
    if (!body.empty()) text += "Content-Type: application/json\r\n";
    text += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    [[maybe_unused]] const ssize_t n = send(fd, text.data(), text.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
}

// The body's length a head declares (its lines in lower case), or nothing when
// it declares none that is a number.
std::optional<size_t> DeclaredLength(const std::string& lines) {
    const size_t at = lines.find("\ncontent-length:");
    if (at == std::string::npos) return std::nullopt;
    const std::string value = lines.substr(at + 16, lines.find('\r', at + 16) - at - 16);
    const size_t first = value.find_first_not_of(" \t"), last = value.find_last_not_of(" \t");
    const std::string digits = first == std::string::npos ? "" : value.substr(first, last - first + 1);
    if (digits.empty() || digits.size() >= 19 || digits.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    return static_cast<size_t>(std::stoull(digits));
}

void Close(int fd) {
    shutdown(fd, SHUT_RDWR);
    close(fd);
}

// A request's socket with its head already read. A request with neither a
// length nor a transfer coding has no body (the library would otherwise wait
// for the client to close): reads end with the head.
class RequestStream : public httplib::Stream {
public:
    RequestStream(int fd, std::string head, const ConnectionLimits& limits)
        : fd(fd), buffered(std::move(head)), io(limits.io), grace(limits.grace), rate(limits.rate) {
        end = buffered.find("\r\n\r\n") + 4;
        // Reads end where the declared length does: a length that is no number
        // (or none) would have the library read on until the client closes.
        // A transfer coding is refused before any body is read.
        limit = end + DeclaredLength(tools::Lower(buffered.substr(0, end))).value_or(0);
    }
    bool is_readable() const override { return used < buffered.size() || Ready(fd, POLLIN, io); }
    bool is_writable() const override {
        if (!Ready(fd, POLLOUT, io)) return false;
        // Still connected: a peer that closed reads as end of file.
        char c;
        const ssize_t n = recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT);
        return n > 0 || (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK));
    }
    ssize_t read(char* ptr, size_t size) override {
        if (read_so_far >= limit) return 0;
        size = std::min<size_t>(size, limit - read_so_far);
        ssize_t n;
        if (used < buffered.size()) {
            n = static_cast<ssize_t>(std::min(size, buffered.size() - used));
            std::memcpy(ptr, buffered.data() + used, static_cast<size_t>(n));
            used += static_cast<size_t>(n);
        } else {
            if (!Ready(fd, POLLIN, Wait())) return -1;
            do n = recv(fd, ptr, size, 0);
            while (n < 0 && errno == EINTR);
        }
        if (n > 0) read_so_far += static_cast<size_t>(n);
        return n;
    }
    ssize_t write(const char* ptr, size_t size) override {
        if (!Ready(fd, POLLOUT, io)) return -1;
        ssize_t n;
        do n = send(fd, ptr, size, MSG_NOSIGNAL);
        while (n < 0 && errno == EINTR);
        return n;
    }
    void get_remote_ip_and_port(std::string& ip, int& port) const override { Address(getpeername, ip, port); }
    void get_local_ip_and_port(std::string& ip, int& port) const override { Address(getsockname, ip, port); }
    socket_t socket() const override { return fd; }

private:
    // How long the next bytes of the body may take: the io limit, or less where
    // the body would fall below its least rate (a trickle is no upload).
    std::chrono::milliseconds Wait() const {
        const double body = static_cast<double>(read_so_far > end ? read_so_far - end : 0);
        const auto due = started + grace + std::chrono::milliseconds(static_cast<long long>(body * 1000 / rate));
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(due - Clock::now());
        return std::clamp(left, std::chrono::milliseconds(0), io);
    }

    template <typename F>
    void Address(F name, std::string& ip, int& port) const {
        sockaddr_storage a{};
        socklen_t len = sizeof a;
        if (name(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) return;
        char text[INET6_ADDRSTRLEN] = {};
        if (a.ss_family == AF_INET) {
            const auto* v4 = reinterpret_cast<const sockaddr_in*>(&a);
            inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
            port = ntohs(v4->sin_port);
        } else if (a.ss_family == AF_INET6) {
            const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&a);
            inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
            port = ntohs(v6->sin6_port);
        }
        ip = text;
    }

    const int fd;
    const std::string buffered;
    size_t used = 0, read_so_far = 0, limit = 0, end = 0;
    const std::chrono::milliseconds io, grace;
    const double rate;
    const Clock::time_point started = Clock::now();
};

}  // namespace

HttpServer::HttpServer(ConnectionLimits l)
    : limits(l),
      workers(std::make_unique<httplib::ThreadPool>(l.workers)),
      uploaders(std::make_unique<httplib::ThreadPool>(std::max<size_t>(l.uploads, 1))) {
    if (pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        wake[0] = wake[1] = -1;
        stopping = true;  // nothing would wake the gatherer: serve nothing (Valid() says so)
    }
    // Accepting only hands the socket over: two threads are plenty.
    new_task_queue = [] { return new httplib::ThreadPool(2); };
    gatherer = std::thread([this] { Gather(); });
}

HttpServer::~HttpServer() {
    Shutdown();
    Drain();
    for (const int fd : wake)
        if (fd >= 0) close(fd);
}

bool HttpServer::process_and_close_socket(socket_t sock) {
    {
        std::lock_guard lock(mutex);
        if (!stopping) {
            arrived.push_back({sock, Clock::now() + limits.head, {}});
            sock = -1;
        }
    }
    if (sock >= 0) Close(sock);
    Wake();
    return true;
}

void HttpServer::WidenBacklog() {
    const socket_t listening = svr_sock_;
    if (listening != INVALID_SOCKET) ::listen(listening, SOMAXCONN);
}

void HttpServer::Shutdown() {
    // The library's stop() does nothing before its accept loop runs, and a stop
    // can come first (Ctrl-C while the plugin loads): the loop then never starts.
    const socket_t listening = svr_sock_.exchange(INVALID_SOCKET);
    if (listening != INVALID_SOCKET) Close(listening);
    stop();
    {
        std::lock_guard lock(mutex);
        stopping = true;
        // Blocked reads and writes of the requests being served return at once.
        for (const int fd : served) shutdown(fd, SHUT_RDWR);
    }
    Wake();
}

void HttpServer::Wake() {
    if (wake[1] < 0) return;
    [[maybe_unused]] const ssize_t n = ::write(wake[1], "", 1);
}

void HttpServer::Drain() {
    if (gatherer.joinable()) gatherer.join();
    if (workers) workers->shutdown();
    if (uploaders) uploaders->shutdown();
    workers.reset();
    uploaders.reset();
}

void HttpServer::Gather() {
    std::vector<Pending> waiting;
    std::vector<pollfd> polled;
    std::vector<char> buffer(64 << 10);
    char* chunk = buffer.data();
    for (;;) {
        {
            std::lock_guard lock(mutex);
            if (stopping) break;
            for (auto& p : arrived) waiting.push_back(std::move(p));
            arrived.clear();
        }
        // Many connections at once that send nothing: the oldest are the likeliest to be those.
        while (waiting.size() > limits.pending) {
            Close(waiting.front().fd);
            waiting.erase(waiting.begin());
        }
        // So do bodies held while they come, past what they may hold in all.
        size_t held = 0;
        for (const auto& p : waiting) held += p.head.size();
        while (held > kMostGathered) {
            held -= waiting.front().head.size();
            Close(waiting.front().fd);
            waiting.erase(waiting.begin());
        }
        polled.assign(1, pollfd{wake[0], POLLIN, 0});
        auto now = Clock::now();
        int timeout = -1;
        for (const auto& p : waiting) {
            polled.push_back({p.fd, POLLIN, 0});
            timeout = timeout < 0 ? Millis(p.deadline - now) : std::min(timeout, Millis(p.deadline - now));
        }
        if (poll(polled.data(), polled.size(), timeout) < 0 && errno != EINTR) break;
        if (polled[0].revents)
            while (::read(wake[0], chunk, buffer.size()) > 0) {
            }
        now = Clock::now();
        std::vector<Pending> still;
        for (size_t i = 0; i < waiting.size(); ++i) {
            Pending& p = waiting[i];
            if (polled[i + 1].revents) {
                // The head up to its limit, then the body up to its declared end.
                const size_t room = p.complete ? p.complete - p.head.size() : kMaxHead - p.head.size();
                const ssize_t n = recv(p.fd, chunk, std::min(buffer.size(), room), MSG_DONTWAIT);
                if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
                    Close(p.fd);
                    continue;
                }
                const size_t before = p.head.size();
                if (n > 0) p.head.append(chunk, static_cast<size_t>(n));
                if (Received(p, before)) continue;
            }
            if (now >= p.deadline) {
                Answer(p.fd, "408 Request Timeout");
                Close(p.fd);
                continue;
            }
            still.push_back(std::move(p));
        }
        waiting = std::move(still);
    }
    std::lock_guard lock(mutex);
    // Left on an error too: from now on a socket that arrives is closed where it arrives.
    stopping = true;
    for (const auto& p : waiting) Close(p.fd);
    for (const auto& p : arrived) Close(p.fd);
    arrived.clear();
}

bool HttpServer::Received(Pending& p, size_t before) {
    if (p.complete == 0) {
        // Searched from just before the new bytes: the blank line may straddle two reads.
        const size_t blank = p.head.find("\r\n\r\n", before >= 3 ? before - 3 : 0);
        if (blank == std::string::npos) {
            if (p.head.size() < kMaxHead) return false;
            Answer(p.fd, "431 Request Header Fields Too Large");
            Close(p.fd);
            return true;
        }
        const size_t headEnd = blank + 4;
        const std::string lines = tools::Lower(p.head.substr(0, headEnd));
        const size_t length = DeclaredLength(lines).value_or(0);
        if (length > limits.gathered) {
            // An upload: a worker of its own reads it, while one is free.
            std::lock_guard lock(mutex);
            if (stopping) return false;
            if (uploading >= limits.uploads) {
                Answer(p.fd, "503 Service Unavailable",
                       "the studio takes " + std::to_string(limits.uploads) +
                           " uploads at once; send this one when another has finished");
                Close(p.fd);
                return true;
            }
            ++uploading;
            uploaders->enqueue(
                [this, fd = p.fd, head = std::move(p.head)]() mutable { Serve(fd, std::move(head), true); });
            return true;
        }
        p.complete = headEnd + length;
        p.deadline = Clock::now() + limits.body;
        // A client that waits to be asked for its body is asked here, and the
        // library, which reads the head again, is not told to ask once more.
        const size_t expect = lines.find("\nexpect:");
        if (expect != std::string::npos && p.head.size() < p.complete) {
            const size_t from = expect + 1, to = lines.find("\r\n", from) + 2;
            if (lines.compare(from, to - from, "expect: 100-continue\r\n") == 0) {
                static const char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";
                [[maybe_unused]] const ssize_t n =
                    send(p.fd, kContinue, sizeof kContinue - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
                p.head.erase(from, to - from);
                p.complete -= to - from;
            }
        }
    }
    if (p.head.size() < p.complete) return false;
    std::lock_guard lock(mutex);
    if (stopping) return false;
    workers->enqueue([this, fd = p.fd, head = std::move(p.head)]() mutable { Serve(fd, std::move(head), false); });
    return true;
}

void HttpServer::Serve(int fd, std::string head, bool upload) {
    {
        std::lock_guard lock(mutex);
        if (stopping) {
            if (upload) --uploading;
            Close(fd);
            return;
        }
        served.insert(fd);
    }
    RequestStream stream(fd, std::move(head), limits);
    bool closed = false;
    process_request(stream, true, closed, nullptr);
    {
        std::lock_guard lock(mutex);
        served.erase(fd);
        if (upload) --uploading;
    }
    Close(fd);
}

}  // namespace qorfx::studio
