#pragma once

// A GInputStream over one part of an opened file, for the media scheme's answers: WebKit pulls the
// body from it in small reads (on GIO's worker threads), so a request holds one chunk at a time
// however large the file is.

#include <gio/gio.h>

#include <cstdint>

namespace vistrel::app {

// Takes ownership of `fd` (closed with the stream). Reads [offset, offset + length) with pread and
// then reports the end; a file that shrank meanwhile ends early.
[[nodiscard]] GInputStream* slice_input_stream(int fd, std::uint64_t offset, std::uint64_t length);

}  // namespace vistrel::app
