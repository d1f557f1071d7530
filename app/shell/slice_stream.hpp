#pragma once

// A GInputStream over one part of an opened file, for the media scheme's answers: WebKit pulls the
// body from it in small reads (on GIO's worker threads), so a request holds one chunk at a time
// however large the file is. With a delivery window, an asynchronous read starts only while the
// window is open and counts what it read as handed over: what WebKit has queued for the page stays
// bounded however fast the file reads.

#include "app/shell/delivery_window.hpp"

#include <gio/gio.h>

#include <cstdint>
#include <memory>

namespace vistrel::app {

// Takes ownership of `fd` (closed with the stream). Reads [offset, offset + length) with pread and
// then reports the end; a file that shrank meanwhile ends early.
[[nodiscard]] GInputStream* slice_input_stream(int fd, std::uint64_t offset, std::uint64_t length,
                                               std::shared_ptr<DeliveryWindow> window = nullptr);

}  // namespace vistrel::app
