#pragma once

namespace vistrel::platform {

// Every program calls this first thing in main: a peer that closes a pipe or socket (a video tool
// that exits, an AI client that goes away) must give EPIPE on write, not kill the process.
// Children started through process.hpp get the default disposition back.
void ignore_sigpipe();

}  // namespace vistrel::platform
