#pragma once

// Test servers on 127.0.0.1: a real HTTP server that records what it receives, a server that accepts
// connections and never answers, and a port on which nothing listens.

#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace vistrel::telemetry::testing {

struct Received {
    std::string path;
    std::string body;
    std::string content_type;
};

class TestServer {
public:
    TestServer() {
        // Every POST is recorded under its path, so a wrong path shows up in the tests too.
        server_.Post(".*", [this](const httplib::Request& request, httplib::Response& response) {
            // Taken before the request shows as received, so a status set after wait_for applies only
            // to later requests.
            response.status = status_.load();
            {
                std::lock_guard lock(mutex_);
                received_.push_back({request.path, request.body, request.get_header_value("Content-Type")});
            }
            changed_.notify_all();
            response.set_content("{}", "application/json");
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        if (port_ <= 0) throw std::runtime_error("test server cannot bind");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        // stop() does nothing to a server that is not running yet; it must not be able to miss it.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!server_.is_running() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    ~TestServer() {
        server_.stop();
        thread_.join();
    }
    TestServer(const TestServer&) = delete;
    TestServer& operator=(const TestServer&) = delete;

    [[nodiscard]] std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
    // The status of every later answer.
    void set_status(int status) { status_.store(status); }

    // Waits (bounded) until `count` requests to `path` have arrived; answers those that have.
    std::vector<Received> wait_for(const std::string& path, std::size_t count,
                                   std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, timeout, [&] { return count_locked(path) >= count; });
        return of_path_locked(path);
    }
    std::vector<Received> received(const std::string& path) {
        std::lock_guard lock(mutex_);
        return of_path_locked(path);
    }

private:
    std::size_t count_locked(const std::string& path) const { return of_path_locked(path).size(); }
    std::vector<Received> of_path_locked(const std::string& path) const {
        std::vector<Received> out;
        for (const auto& r : received_) {
            if (r.path == path) out.push_back(r);
        }
        return out;
    }

    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
    std::atomic<int> status_{200};
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Received> received_;
};

// Listens and never accepts: a connection completes (the kernel's backlog) and the request is
// sent, but no answer ever comes.
class SilentServer {
public:
    SilentServer() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(fd_, 16) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
            throw std::runtime_error("silent server cannot listen");
        }
        port_ = ntohs(address.sin_port);
    }
    ~SilentServer() { ::close(fd_); }
    SilentServer(const SilentServer&) = delete;
    SilentServer& operator=(const SilentServer&) = delete;
    [[nodiscard]] std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }

private:
    int fd_ = -1;
    int port_ = 0;
};

// A loopback address on which nothing listens (connections are refused at once).
inline std::string refused_base() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        throw std::runtime_error("cannot find a free port");
    }
    ::close(fd);
    return "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
}

}  // namespace vistrel::telemetry::testing
