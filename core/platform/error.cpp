#include "platform/error.hpp"

#include <cstring>

namespace vistrel::platform {

Error os_error(int code) {
    char buf[256];
    // GNU strerror_r: returns a pointer that may or may not be into buf.
    const char* text = ::strerror_r(code, buf, sizeof buf);
    return Error{text, code};
}

}  // namespace vistrel::platform
