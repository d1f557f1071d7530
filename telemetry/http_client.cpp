#include "telemetry/http_client.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <mutex>

#include "telemetry/link.hpp"

namespace vistrel::telemetry {

namespace {

// How often a running request looks at the shutdown deadline.
constexpr std::chrono::milliseconds kDeadlinePoll{20};

std::size_t discard_body(char*, std::size_t size, std::size_t count, void*) { return size * count; }

void global_init_once() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

struct HttpClient::Handles {
    CURLM* multi = nullptr;
    CURL* easy = nullptr;
    std::chrono::milliseconds timeout{};
    const std::atomic<std::int64_t>* deadline_ns = nullptr;

    Handles() = default;
    Handles(const Handles&) = delete;
    Handles& operator=(const Handles&) = delete;
    ~Handles() {
        if (easy != nullptr) curl_easy_cleanup(easy);
        if (multi != nullptr) curl_multi_cleanup(multi);
    }
};

std::optional<HttpClient> HttpClient::create(std::chrono::milliseconds timeout,
                                             const std::atomic<std::int64_t>* deadline_ns) {
    global_init_once();
    auto handles = std::make_unique<Handles>();
    handles->multi = curl_multi_init();
    handles->easy = curl_easy_init();
    if (handles->multi == nullptr || handles->easy == nullptr) return std::nullopt;
    handles->timeout = timeout;
    handles->deadline_ns = deadline_ns;
    return HttpClient(std::move(handles));
}

HttpClient::HttpClient(std::unique_ptr<Handles> handles) : handles_(std::move(handles)) {}
HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;
HttpClient::~HttpClient() = default;

std::optional<long> HttpClient::post_json(const std::string& url, const std::string& body) {
    using Clock = std::chrono::steady_clock;
    auto deadline_passed = [&] {
        return handles_->deadline_ns != nullptr &&
               detail::steady_ns(Clock::now()) >= handles_->deadline_ns->load(std::memory_order_acquire);
    };
    if (deadline_passed()) return std::nullopt;

    CURL* easy = handles_->easy;
    curl_easy_reset(easy);
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
    if (headers == nullptr) return std::nullopt;
    struct HeaderGuard {
        curl_slist* list;
        ~HeaderGuard() { curl_slist_free_all(list); }
    } header_guard{headers};

    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    // The base address comes from the environment; only web addresses are ever contacted.
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_POST, 1L);
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
    const long timeout_ms = handles_->timeout.count();
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, timeout_ms);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, discard_body);

    if (curl_multi_add_handle(handles_->multi, easy) != CURLM_OK) return std::nullopt;
    struct AddGuard {
        CURLM* multi;
        CURL* easy;
        ~AddGuard() { curl_multi_remove_handle(multi, easy); }
    } add_guard{handles_->multi, easy};

    std::optional<CURLcode> done;
    while (!done) {
        int running = 0;
        if (curl_multi_perform(handles_->multi, &running) != CURLM_OK) return std::nullopt;
        int left = 0;
        while (CURLMsg* msg = curl_multi_info_read(handles_->multi, &left)) {
            if (msg->msg == CURLMSG_DONE && msg->easy_handle == easy) done = msg->data.result;
        }
        if (done) break;
        if (running == 0) return std::nullopt;
        if (deadline_passed()) return std::nullopt;
        int ready = 0;
        if (curl_multi_poll(handles_->multi, nullptr, 0, static_cast<int>(kDeadlinePoll.count()), &ready) != CURLM_OK) {
            return std::nullopt;
        }
    }
    if (*done != CURLE_OK) return std::nullopt;
    long status = 0;
    if (curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK || status == 0) return std::nullopt;
    return status;
}

}  // namespace vistrel::telemetry
