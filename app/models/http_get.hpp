#pragma once

// What every GET of the desktop program shares: one libcurl initialisation per process, a handle
// owned by RAII, and the options that keep a request on the web (http and https only; redirects
// only to https; no signals, so any thread may run it).

#include <curl/curl.h>

#include <memory>
#include <string>
#include <string_view>

namespace vistrel::app {

struct CurlEasyDelete {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
using CurlEasy = std::unique_ptr<CURL, CurlEasyDelete>;

struct CurlListDelete {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using CurlList = std::unique_ptr<curl_slist, CurlListDelete>;

// A fresh handle set up for a GET of `url`, or nullptr when libcurl cannot give one. `error_buffer`
// (CURL_ERROR_SIZE bytes) receives libcurl's detailed description of a failure.
[[nodiscard]] CurlEasy make_get(const std::string& url, char* error_buffer);

// libcurl's description of a failed transfer: the detailed text when it left one, else the code's.
[[nodiscard]] std::string curl_failure(CURLcode code, const char* error_buffer);

// The host of an absolute address ("https://api.example.com:8443/x" → "api.example.com"); the
// whole text when it has no scheme.
[[nodiscard]] std::string url_host(std::string_view url);

}  // namespace vistrel::app
