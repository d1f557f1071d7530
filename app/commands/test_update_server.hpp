#pragma once

// The vendor service's update endpoint on 127.0.0.1 for the update-check tests.

#include <httplib.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>

namespace vistrel::app::testing {

// The vendor service on 127.0.0.1: answers every GET with the set status and body, and records the
// path and query it was asked for.
class UpdateServer {
public:
    UpdateServer(int status, std::string body) : status_(status), body_(std::move(body)) {
        server_.Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
            {
                std::lock_guard lock(mutex_);
                asked_ = request.path;
                for (const auto& [key, value] : request.params) asked_ += "?" + key + "=" + value;
            }
            response.status = status_;
            response.set_content(body_, "application/json");
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~UpdateServer() {
        server_.stop();
        thread_.join();
    }
    UpdateServer(const UpdateServer&) = delete;
    UpdateServer& operator=(const UpdateServer&) = delete;
    [[nodiscard]] std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
    [[nodiscard]] std::string asked() {
        std::lock_guard lock(mutex_);
        return asked_;
    }

private:
    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
    int status_;
    std::string body_;
    std::mutex mutex_;
    std::string asked_;
};

}  // namespace vistrel::app::testing
