#include "platform/env.hpp"

#include <cstdlib>

namespace vistrel::platform {

EnvLookup process_env() {
    return [](std::string_view name) -> std::optional<std::string> {
        const char* value = std::getenv(std::string(name).c_str());
        if (value == nullptr) return std::nullopt;
        return std::string(value);
    };
}

}  // namespace vistrel::platform
