#pragma once

// Bytes from outside the program (a tool's messages, window titles set by other programs) turned
// into valid UTF-8 before they reach a status, a list or a log line.

#include <string>
#include <string_view>

namespace vistrel {

// The bytes as UTF-8, every maximal invalid sequence replaced by one U+FFFD (as Rust's
// from_utf8_lossy and the WHATWG decoder do): overlong forms, surrogates, code points above
// U+10FFFF and truncated sequences all count as invalid.
[[nodiscard]] std::string utf8_lossy(std::string_view bytes);

// ISO 8859-1 bytes (X11's STRING type) as UTF-8.
[[nodiscard]] std::string latin1_to_utf8(std::string_view bytes);

}  // namespace vistrel
