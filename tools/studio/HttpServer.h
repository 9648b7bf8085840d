// The HTTP library's server with connections handled our way. A connection
// holds no worker until its request has arrived: heads, and bodies up to a
// megabyte (every JSON body, a camera frame), are gathered on one thread,
// each within a deadline, so clients that trickle or idle cannot take the
// workers from everyone else. A larger body (an upload) is read by a worker
// of its own, of which there are a few: a body must keep up a least rate,
// and more uploads at once than that are refused at once. One request per
// connection, no keep-alive: an idle kept-alive connection would hold a
// worker too. Stop() cuts every connection, so a shutdown never waits for a
// slow client.
#pragma once

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace qorfx::studio {

struct ConnectionLimits {
    std::chrono::milliseconds head{5000};  // to send the whole request head
    std::chrono::milliseconds body{5000};  // then for a gathered body
    std::chrono::milliseconds io{5000};    // for each read or write after it
    size_t pending = 256;                  // connections sending their request; the oldest goes beyond
    size_t workers = 48;                   // requests served at once
    size_t gathered = 1u << 20;            // the largest body gathered before a worker takes the request
    size_t uploads = 4;                    // larger bodies read at once, each by a worker of its own
    // A larger body may take `grace` and then must arrive at `rate` bytes a
    // second on average from its start, or it is dropped.
    std::chrono::milliseconds grace{5000};
    size_t rate = 64u << 10;
};

class HttpServer : public httplib::Server {
public:
    explicit HttpServer(ConnectionLimits limits = {});
    ~HttpServer() override;

    // False when the server could not be set up (no pipe to wake its thread).
    bool Valid() const { return wake[0] >= 0; }
    // After binding: the library listens with a backlog of 5, so in a burst of
    // connections (a page loading, viewers reconnecting) each one past it waits a
    // second for the kernel to retry it.
    void WidenBacklog();
    // Stops accepting (also before listening has begun) and cuts every connection, pending or served.
    void Shutdown();
    // Waits until the requests being served have ended; after Shutdown.
    void Drain();

private:
    bool process_and_close_socket(socket_t sock) override;
    struct Pending {
        int fd;
        std::chrono::steady_clock::time_point deadline;
        std::string head;     // the request as far as it came: its head, then its body
        size_t complete = 0;  // the request's whole length once its head is in; 0 until then
    };
    void Gather();
    // After bytes arrived: true when the connection has left the gatherer
    // (handed to a worker, or answered and closed).
    bool Received(Pending& p, size_t before);
    void Serve(int fd, std::string head, bool upload);
    void Wake();  // the gatherer, to look at what arrived or at stopping

    const ConnectionLimits limits;
    std::mutex mutex;
    std::deque<Pending> arrived;  // from the accept thread, for Gather
    std::set<int> served;         // being answered by a worker
    size_t uploading = 0;         // of those, reading a large body
    bool stopping = false;
    int wake[2] = {-1, -1};
    std::thread gatherer;
    std::unique_ptr<httplib::ThreadPool> workers, uploaders;
};

}  // namespace qorfx::studio
