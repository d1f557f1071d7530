#pragma once

// Readers for texts that the system later hands to the operating system as a path, a program, a
// program argument or an address. A NUL character would silently cut such a text short there (so
// the system would act on another file than the one shown), so it is refused when read.

#include "json/read.hpp"

#include <string>
#include <string_view>

namespace vistrel::json {

// `what` names the text in the error: "invalid value: a string with a NUL character, expected {what}".
inline auto read_nul_free(std::string_view what) {
    return [what](const json::Reader& in) -> json::ReadResult<std::string> {
        auto text = json::read_string(in);
        if (text && text->find('\0') != std::string::npos) {
            return std::unexpected(
                in.error("invalid value: a string with a NUL character, expected " + std::string(what)));
        }
        return text;
    };
}

}  // namespace vistrel::json
