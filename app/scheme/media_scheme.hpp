#pragma once

// The `vistrel` scheme the page loads media from (vistrel://localhost):
//
//   /frame/{sourceId}?s={seq}   newest preview JPEG of a source, from memory; 404 "no frame"
//   /file?p={percent-encoded}   a snapshot or clip inside the storage or data folder; 403 "outside the
//                               storage folder" beyond both, 404 "not found" for anything unreadable
//   anything else               404 "not found"
//
// Only regular files of the media types jpg, jpeg, png, mp4 and wav are served: the page needs no
// others, and a FIFO or device in the folders must not hang or leak. `serve` is pure apart from the
// disk reads; it runs on a worker thread, never on the GTK main loop.

#include "app/state/app_env.hpp"
#include "app/state/app_state.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vistrel::app {

struct SchemeResponse {
    int status = 200;
    // Exactly Content-Type, Cache-Control: no-store, Access-Control-Allow-Origin: *, in that order.
    std::vector<std::pair<std::string, std::string>> headers;
    std::vector<std::uint8_t> body;

    [[nodiscard]] std::string_view content_type() const { return headers.front().second; }
    [[nodiscard]] std::string body_text() const { return {body.begin(), body.end()}; }
};

[[nodiscard]] SchemeResponse scheme_response(int status, std::string_view content_type, std::vector<std::uint8_t> body);

// By the lower-cased extension of the last component: jpg/jpeg, png, mp4, wav; else
// "application/octet-stream".
[[nodiscard]] std::string_view mime_for_path(std::string_view path);

// A signed decimal id with an optional "+" or "-"; anything else, and overflow, reads as 0.
[[nodiscard]] std::int64_t parse_source_id(std::string_view text);

// "%XX" (either case) becomes the byte; any other "%" and "+" stay; invalid UTF-8 becomes U+FFFD.
[[nodiscard]] std::string percent_decode(std::string_view text);

// Whether `path` is `root` or lies below it, compared whole component by component.
[[nodiscard]] bool path_within(const std::filesystem::path& path, const std::filesystem::path& root);

// Answers one request URI ("vistrel://localhost/frame/3?s=9").
[[nodiscard]] SchemeResponse serve(std::string_view uri, AppState& state, const AppEnv& env);

}  // namespace vistrel::app
