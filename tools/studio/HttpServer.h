// The HTTP library's server with connections handled our way. A connection
// holds no worker until its request head has arrived: heads are gathered on one
// thread, each within a deadline, so clients that trickle or idle cannot take
// the workers from everyone else. One request per connection, no keep-alive:
// an idle kept-alive connection would hold a worker too. Stop() cuts every
// connection, so a shutdown never waits for a slow client.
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
    std::chrono::milliseconds io{5000};    // for each read or write after it
    size_t pending = 256;                  // connections sending their head; the oldest goes beyond
    size_t workers = 48;                   // requests served at once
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
        std::string head;
    };
    void Gather();
    void Serve(int fd, std::string head);
    void Wake();  // the gatherer, to look at what arrived or at stopping

    const ConnectionLimits limits;
    std::mutex mutex;
    std::deque<Pending> arrived;  // from the accept thread, for Gather
    std::set<int> served;         // being answered by a worker
    bool stopping = false;
    int wake[2] = {-1, -1};
    std::thread gatherer;
    std::unique_ptr<httplib::ThreadPool> workers;
};

}  // namespace qorfx::studio
