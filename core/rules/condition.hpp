#pragma once

// What has to happen in a rule's zone. JSON: tagged by "type"
// ("appears", "stays", "count", "leaves", "feed_lost").

#include "json/read.hpp"
#include "json/value.hpp"

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <variant>

namespace vistrel {

struct Condition {
    struct Appears {
        friend bool operator==(const Appears&, const Appears&) = default;
    };
    // Fires once an object has matched without a break for at least `seconds`.
    struct Stays {
        float seconds = 0.0F;
        friend bool operator==(const Stays&, const Stays&) = default;
    };
    // Fires when at least `min` objects match in one frame (0 acts as 1).
    struct Count {
        std::uint32_t min = 0;
        friend bool operator==(const Count&, const Count&) = default;
    };
    struct Leaves {
        friend bool operator==(const Leaves&, const Leaves&) = default;
    };
    // Fires when no new frame has arrived for at least `seconds`.
    struct FeedLost {
        float seconds = 0.0F;
        friend bool operator==(const FeedLost&, const FeedLost&) = default;
    };
    using Variant = std::variant<Appears, Stays, Count, Leaves, FeedLost>;

    Variant value;

    Condition() = default;
    Condition(Appears v) : value(v) {}
    Condition(Stays v) : value(v) {}
    Condition(Count v) : value(v) {}
    Condition(Leaves v) : value(v) {}
    Condition(FeedLost v) : value(v) {}

    [[nodiscard]] std::string_view tag() const;
    friend bool operator==(const Condition&, const Condition&) = default;
};

void serialize_condition(const Condition& condition, std::string& out);
[[nodiscard]] json::ReadResult<Condition> read_condition(const json::Reader& in);
[[nodiscard]] std::expected<Condition, std::string> deserialize_condition(json::Input in);

}  // namespace vistrel
