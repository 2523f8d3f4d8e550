/*
 * Serves canned HTTP replies over raw loopback sockets. The constructor binds and listens before
 * it starts the thread, so a client may connect as soon as it returns. The thread takes one
 * connection at a time, reads the request, records it under the mutex and then answers. The
 * destructor writes a byte to the stop pipe; nobody reads it back, so each later poll of the pipe
 * sees it as well and the thread can be joined.
 */
#include "remote/test_http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <stdexcept>

namespace velk::test_support {

namespace {

// Waits for the socket (or the stop pipe); false on stop or after the time-out, so a test that
// goes wrong never leaves the thread waiting for long.
bool wait_readable(int socket, int stop, int milliseconds = 10000) {
    pollfd fds[2] = {{socket, POLLIN, 0}, {stop, POLLIN, 0}};
    if (poll(fds, 2, milliseconds) <= 0) return false;
    // Stop wins even if data is waiting. A hang-up counts as readable, so that recv gets to report
    // the end of the stream.
    return (fds[1].revents & POLLIN) == 0 && (fds[0].revents & (POLLIN | POLLHUP)) != 0;
}

int bound_socket(int& port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free port, which getsockname reads back below; parallel tests
    // do not collide.
    address.sin_port = 0;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        throw std::runtime_error("test server: cannot bind 127.0.0.1");
    }
    socklen_t length = sizeof(address);
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
    return fd;
}

std::size_t content_length(const std::string& head) {
    std::string lower;
    // Header names are case-insensitive, so the search runs on a lower-case copy.
    for (char c : head) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const auto at = lower.find("\r\ncontent-length:");
    if (at == std::string::npos) return 0;
    // 17 is the length of the search text: 2 for the line break, 14 for the name, 1 for the colon.
    // strtoull skips the space that follows.
    return std::strtoull(lower.c_str() + at + 17, nullptr, 10);
}

// The request's head and body (by Content-Length), or what arrived before the peer stopped.
std::string read_request(int connection, int stop) {
    std::string request;
    char buffer[65536];
    // The largest size_t means the total is not known yet, which keeps the loop reading until the
    // head is complete.
    std::size_t wanted = std::string::npos;
    while (request.size() < wanted && wait_readable(connection, stop)) {
        const ssize_t got = recv(connection, buffer, sizeof(buffer), 0);
        if (got <= 0) break;
        request.append(buffer, static_cast<std::size_t>(got));
        const auto head_end = request.find("\r\n\r\n");
        if (wanted == std::string::npos && head_end != std::string::npos) {
            // A head of 100 bytes with Content-Length 20 gives 100 + 4 + 20 = 124 bytes to wait
            // for.
            wanted = head_end + 4 + content_length(request.substr(0, head_end));
        }
    }
    return request;
}

}  // namespace

TestHttpServer::TestHttpServer(std::string reply, int connections) : reply_(std::move(reply)) {
    listener_ = bound_socket(port_);
    if (listen(listener_, 4) != 0 || pipe(stop_) != 0) {
        throw std::runtime_error("test server: cannot listen");
    }
    thread_ = std::thread([this, connections] { serve(connections); });
}

TestHttpServer::~TestHttpServer() {
    (void)!write(stop_[1], "x", 1);
    // The thread still uses these descriptors, so they are closed only after it has ended.
    thread_.join();
    close(listener_);
    close(stop_[0]);
    close(stop_[1]);
}

void TestHttpServer::serve(int connections) {
    for (int served = 0; served < connections; ++served) {
        if (!wait_readable(listener_, stop_[0])) return;
        const int connection = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) return;
        const std::string request = read_request(connection, stop_[0]);
        {
            // Recorded before the reply goes out, so a client that has its answer finds its
            // request in requests().
            std::lock_guard<std::mutex> lock(mutex_);
            requests_.push_back(request);
        }
        if (reply_.empty()) {
            // Never answers: holds the connection until the test ends.
            pollfd stop = {stop_[0], POLLIN, 0};
            poll(&stop, 1, 60000);
        } else {
            std::size_t sent = 0;
            while (sent < reply_.size()) {
                // send may take only part of the reply, hence the loop. MSG_NOSIGNAL turns a
                // closed peer into an error return instead of a SIGPIPE that would end the test
                // program.
                const ssize_t n = send(connection, reply_.data() + sent, reply_.size() - sent,
                                       MSG_NOSIGNAL);
                if (n <= 0) break;
                sent += static_cast<std::size_t>(n);
            }
        }
        close(connection);
    }
}

std::string TestHttpServer::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<std::string> TestHttpServer::requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

std::string TestHttpServer::reply(int status, const std::string& body,
                                  const std::string& extra_headers) {
    // Each extra header must bring its own line break, as the blank line that ends the head
    // follows directly.
    return "HTTP/1.1 " + std::to_string(status) + " Status\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\nConnection: close\r\n" + extra_headers + "\r\n" + body;
}

// Holding the socket bound keeps the port from being given to another listener while the test
// runs.
RefusingPort::RefusingPort() { socket_ = bound_socket(port_); }

RefusingPort::~RefusingPort() { close(socket_); }

std::string RefusingPort::url() const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/quon/transfertune";
}

}  // namespace velk::test_support
