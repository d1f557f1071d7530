#pragma once

// Where in the frame a rule looks (Zone) and which line crossings count (LineDirection).
// JSON: tagged by "type" ("anywhere", "area", "line"); points are [x, y].

#include "geometry/geometry.hpp"
#include "json/write.hpp"
#include "json/read.hpp"
#include "json/value.hpp"

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vistrel {

enum class LineDirection : std::uint8_t { WithArrow, AgainstArrow, Either };
// "with_arrow", "against_arrow", "either". No default: a new direction does not compile without its name.
constexpr std::string_view line_direction_name(LineDirection d) {
    switch (d) {
        case LineDirection::WithArrow: return "with_arrow";
        case LineDirection::AgainstArrow: return "against_arrow";
        case LineDirection::Either: return "either";
    }
    return {};
}

struct Zone {
    struct Anywhere {
        friend bool operator==(const Anywhere&, const Anywhere&) = default;
    };
    // A polygon; the last corner joins the first. Fewer than three corners contain no point.
    struct Area {
        std::vector<NormPoint> points;
        friend bool operator==(const Area&, const Area&) = default;
    };
    // A line from a (tail of its arrow) to b (head).
    struct Line {
        NormPoint a;
        NormPoint b;
        LineDirection direction = LineDirection::Either;
        friend bool operator==(const Line&, const Line&) = default;
    };
    using Variant = std::variant<Anywhere, Area, Line>;

    Variant value;

    Zone() = default;
    Zone(Anywhere v) : value(v) {}
    Zone(Area v) : value(std::move(v)) {}
    Zone(Line v) : value(v) {}

    [[nodiscard]] std::string_view tag() const;
    friend bool operator==(const Zone&, const Zone&) = default;
};


void serialize_zone(const Zone& zone, std::string& out);

// Reader-level pieces, for the records that hold them.
[[nodiscard]] json::ReadResult<LineDirection> read_line_direction(const json::Reader& in);
[[nodiscard]] json::ReadResult<Zone> read_zone(const json::Reader& in);

[[nodiscard]] std::expected<Zone, std::string> deserialize_zone(json::Input in);

}  // namespace vistrel
