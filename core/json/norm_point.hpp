#pragma once

// The JSON form of a normalised point, [x, y], shared by every record that holds points (zone areas
// and lines, source masks). Beside the box writer (write.hpp): the JSON layer knows the geometry
// vocabulary, never the other way round.

#include "geometry/geometry.hpp"
#include "json/read.hpp"
#include "json/write.hpp"

#include <string>
#include <utility>

namespace vistrel {

// Appends a point as [x,y] (a non-finite coordinate as null).
inline void write_norm_point(std::string& out, const NormPoint& point) {
    out += '[';
    json::write_f32(out, point.x);
    out += ',';
    json::write_f32(out, point.y);
    out += ']';
}

// Reads [x,y]: two numbers within the float range.
[[nodiscard]] inline json::ReadResult<NormPoint> read_norm_point(const json::Reader& in) {
    auto xy = json::array_of<2>(json::read_f32)(in);
    if (!xy) {
        return std::unexpected(std::move(xy.error()));
    }
    return NormPoint{(*xy)[0], (*xy)[1]};
}

}  // namespace vistrel
