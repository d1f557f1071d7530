#pragma once

// The `vistrel` scheme the page loads media from (vistrel://localhost):
//
//   /frame/{sourceId}?s={seq}   newest preview JPEG of a source, from memory; 404 "no frame"
//   /file?p={percent-encoded}   a snapshot or clip inside the storage or data folder; 403 "outside the
//                               storage folder" beyond both, 404 "not found" for anything unreadable.
//                               A single "Range: bytes=…" is answered 206 with that part, 416 when it
//                               lies beyond the file; other ranges get the whole file.
//   anything else               404 "not found"
//
// Only regular files of the media types jpg, jpeg, png, mp4 and wav are served: the page needs no
// others, and a FIFO or device in the folders must not hang or leak. The file is opened before it is
// checked (a link as its last component is not followed) and the opened file's real path is what
// must lie inside a folder, so a name swapped during the request cannot lead outside. A file is never read into
// memory here: the answer carries the opened file and the part to send, which the shell streams in
// small chunks, so a large clip costs no more memory than a small one. `serve` runs on a worker
// thread, never on the GTK main loop.

#include "app/state/app_env.hpp"
#include "app/state/app_state.hpp"
#include "platform/fd.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vistrel::app {

// The part of an opened regular file an answer sends.
struct FileSlice {
    std::shared_ptr<const platform::Fd> fd;
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
    std::uint64_t file_size = 0;
};

struct SchemeResponse {
    int status = 200;
    // Content-Type, Cache-Control: no-store, Access-Control-Allow-Origin: *, in that order; a file
    // answer adds Accept-Ranges: bytes (and, unless 416, Access-Control-Expose-Headers naming it and
    // Content-Range), and Content-Range for 206 and 416.
    std::vector<std::pair<std::string, std::string>> headers;
    // The body held in memory (texts, previews); empty when `file` is set.
    std::vector<std::uint8_t> body;
    std::optional<FileSlice> file;

    [[nodiscard]] std::string_view content_type() const { return headers.front().second; }
    [[nodiscard]] std::uint64_t body_size() const { return file ? file->length : body.size(); }
    // The whole body as text, the file's part read at once: for tests and small answers only.
    [[nodiscard]] std::string body_text() const;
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

// The byte range a single-range "Range" header asks of a file of `size` bytes: [first, first+length).
// Nothing for a header to ignore (absent, another unit, several ranges, malformed); a range that
// starts beyond the file (or an empty suffix) reads as `unsatisfiable`.
struct ByteRange {
    std::uint64_t first = 0;
    std::uint64_t length = 0;
    bool unsatisfiable = false;
};
[[nodiscard]] std::optional<ByteRange> parse_range(std::string_view header, std::uint64_t size);

// Answers one request URI ("vistrel://localhost/frame/3?s=9"), with the request's Range header
// (empty when there is none).
[[nodiscard]] SchemeResponse serve(std::string_view uri, AppState& state, const AppEnv& env,
                                   std::string_view range = {});

}  // namespace vistrel::app
