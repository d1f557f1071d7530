#pragma once

// The error value of the platform layer: the system's own text, plus the errno it came from.

#include <string>

namespace vistrel::platform {

struct Error {
    // What the operating system says ("No such file or directory"), or our own fixed text.
    std::string message;
    // The errno behind the message; 0 when the failure did not come from the operating system.
    int code = 0;

    friend bool operator==(const Error&, const Error&) = default;
};

// The error for an errno value, worded as the C library words it.
[[nodiscard]] Error os_error(int code);

}  // namespace vistrel::platform
