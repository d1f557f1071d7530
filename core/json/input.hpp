#pragma once

// The one argument of every record's deserialize function: JSON text or a parsed value (read.hpp's
// read_input picks the flavour).

#include "json/value.hpp"

#include <string_view>
#include <type_traits>

namespace vistrel::json {

// What a record's deserialize function reads: JSON text (text flavour: a stored column, a file) or a
// parsed value (value flavour: command arguments). Text of any string type means text; only a
// json::Value means a value, so one function per record serves both.
class Input {
public:
    template <class S>
        requires std::is_convertible_v<const S&, std::string_view>
    Input(const S& text) : text_(text) {}
    Input(const Value& value) : value_(&value) {}

    // The parsed value, or nullptr for text.
    [[nodiscard]] const Value* value() const { return value_; }
    [[nodiscard]] std::string_view text() const { return text_; }

private:
    std::string_view text_;
    const Value* value_ = nullptr;
};

}  // namespace vistrel::json
