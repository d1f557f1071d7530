#pragma once

// The worker's HTTP client: JSON POSTs with a total time-out, cut short at a shared deadline.
// Used on the worker thread only.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace vistrel::telemetry {

class HttpClient {
public:
    // Nothing when libcurl cannot give a handle.
    [[nodiscard]] static std::optional<HttpClient> create(std::chrono::milliseconds timeout,
                                                          const std::atomic<std::int64_t>* deadline_ns);

    HttpClient(HttpClient&&) noexcept;
    HttpClient& operator=(HttpClient&&) noexcept;
    ~HttpClient();

    // POSTs `body` as application/json. The answer's status, or nothing when no answer came (no
    // connection, time-out, the deadline passed, a refused address).
    [[nodiscard]] std::optional<long> post_json(const std::string& url, const std::string& body);

private:
    struct Handles;
    explicit HttpClient(std::unique_ptr<Handles> handles);
    std::unique_ptr<Handles> handles_;
};

}  // namespace vistrel::telemetry
