/*
 * Prepares libcurl handles for GET requests, and turns failures and addresses into text for
 * messages.
 */
#include "app/models/http_get.hpp"

#include <mutex>

namespace vistrel::app {

CurlEasy make_get(const std::string& url, char* error_buffer) {
    // Threads may make their first request at the same time, and libcurl's global setup must run
    // just once before any handle is created.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    CurlEasy easy(curl_easy_init());
    if (!easy) return easy;
    CURL* e = easy.get();
    error_buffer[0] = '\0';
    // libcurl keeps this pointer, so the buffer must stay valid as long as the handle uses it.
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, error_buffer);
    curl_easy_setopt(e, CURLOPT_URL, url.c_str());
    // Addresses come from the environment or the build; nothing but the web is ever contacted, and a
    // redirect may not step down from https.
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(e, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    return easy;
}

std::string curl_failure(CURLcode code, const char* error_buffer) {
    if (error_buffer != nullptr && error_buffer[0] != '\0') return error_buffer;
    return curl_easy_strerror(code);
}

std::string url_host(std::string_view url) {
    const auto scheme_end = url.find("://");
    if (scheme_end == std::string_view::npos) return std::string(url);
    std::string_view rest = url.substr(scheme_end + 3);
    rest = rest.substr(0, rest.find_first_of("/?#"));
    if (const auto at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
    if (rest.starts_with('[')) return std::string(rest.substr(0, rest.find(']') + 1));
    return std::string(rest.substr(0, rest.find(':')));
}

}  // namespace vistrel::app
