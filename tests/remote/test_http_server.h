#pragma once

// A one-thread HTTP server on 127.0.0.1 that answers a fixed number of connections with one
// canned reply, records the requests it read, and stops. It never reaches any other address.
// An empty reply means "read the request and never answer", until the server is destroyed.

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace velk::test_support {

class TestHttpServer {
public:
    explicit TestHttpServer(std::string reply, int connections = 1);
    TestHttpServer(const TestHttpServer&) = delete;
    TestHttpServer& operator=(const TestHttpServer&) = delete;
    ~TestHttpServer();

    // "http://127.0.0.1:<port>" + path.
    std::string url(const std::string& path = "/quon/transfertune") const;
    // The raw requests read so far, head and body.
    std::vector<std::string> requests() const;

    // A reply with the status, Content-Length and the body.
    static std::string reply(int status, const std::string& body,
                             const std::string& extra_headers = "");

private:
    void serve(int connections);

    std::string reply_;
    int listener_ = -1;
    int stop_[2] = {-1, -1};
    int port_ = 0;
    mutable std::mutex mutex_;
    std::vector<std::string> requests_;
    std::thread thread_;
};

// A socket bound to 127.0.0.1 that does not listen: connections to it are refused.
class RefusingPort {
public:
    RefusingPort();
    ~RefusingPort();
    std::string url() const;

private:
    int socket_ = -1;
    int port_ = 0;
};

}  // namespace velk::test_support
