/*
 * Posts a JSON body to a URL with libcurl and returns the HTTP status, or an error text when no
 * response was obtained. The URL and the caller's headers are checked before curl is touched; then
 * a fresh handle and header list are built, configured and run on the calling thread, which blocks
 * until the transfer ends. One-time global setup is the only state shared between calls.
 */
#include "actions/action_kinds.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <mutex>

namespace vistrel {

namespace {

constexpr std::string_view kUnreachable = "could not reach the webhook";

void global_init_once() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Claiming every byte as handled keeps the transfer going; a different count would make curl abort
// with a write error.
std::size_t discard_body(char*, std::size_t size, std::size_t count, void*) { return size * count; }

// An HTTP token (RFC 9110 tchar): anything else would let a name carry a second header or a body.
bool is_token(std::string_view name) {
    constexpr std::string_view kExtra = "!#$%&'*+-.^_`|~";
    return !name.empty() && std::all_of(name.begin(), name.end(), [&](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               kExtra.find(c) != std::string_view::npos;
    });
}

// The explicit length 3 keeps the NUL in the set; built from the bare literal, the view would end
// before it.
bool is_safe_value(std::string_view value) { return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos; }

struct Easy {
    CURL* handle = curl_easy_init();
    curl_slist* headers = nullptr;
    Easy() = default;
    Easy(const Easy&) = delete;
    Easy& operator=(const Easy&) = delete;
    ~Easy() {
        curl_slist_free_all(headers);
        if (handle != nullptr) curl_easy_cleanup(handle);
    }
    bool add_header(const std::string& line) {
        // curl copies the line, so a temporary will do. On failure the old list is still valid and
        // stays in `headers` for the destructor to free.
        curl_slist* next = curl_slist_append(headers, line.c_str());
        if (next == nullptr) return false;
        headers = next;
        return true;
    }
};

}  // namespace

std::expected<long, std::string> post_webhook(const std::string& url, const std::string& body,
                                              const std::vector<std::pair<std::string, std::string>>& headers,
                                              std::chrono::milliseconds timeout) {
    const auto unreachable = [] { return std::unexpected(std::string(kUnreachable)); };
    if (url.find('\0') != std::string::npos) return unreachable();
    for (const auto& [name, value] : headers) {
        if (!is_token(name) || !is_safe_value(value)) return unreachable();
    }
    global_init_once();
    Easy easy;
    if (easy.handle == nullptr) return std::unexpected(std::string("could not create the HTTP client"));
    // "Expect:" without a value removes the header curl may add to larger posts, which would make
    // it wait for a "100 Continue".
    if (!easy.add_header("Content-Type: application/json") || !easy.add_header("Expect:")) return unreachable();
    for (const auto& [name, value] : headers) {
        // "Name;" is curl's way of sending a header with an empty value.
        if (!easy.add_header(value.empty() ? name + ";" : name + ": " + value)) return unreachable();
    }
    CURL* h = easy.handle;
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    // A redirect is not followed: a 302 comes back to the caller as the status 302.
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    const long timeout_ms = timeout.count();
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, timeout_ms);
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    // curl keeps this pointer without copying, so `body` must outlive the perform call. The
    // explicit size lets a body contain NUL bytes.
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, easy.headers);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, discard_body);
    // A 404 or 500 still counts as CURLE_OK here and is returned as a status.
    if (curl_easy_perform(h) != CURLE_OK) return unreachable();
    long status = 0;
    if (curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK || status == 0) return unreachable();
    return status;
}

}  // namespace vistrel
