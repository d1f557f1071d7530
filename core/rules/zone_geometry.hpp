#pragma once

// The plane geometry behind zones and masks: whether a point lies in a polygon, and whether a point
// moving from one pass to the next crossed a line (the points of a box are geometry/geometry.hpp). Pure functions over
// normalised frame coordinates (x to the right, y downward); malformed shapes simply never match.

#include "geometry/geometry.hpp"

#include <cstdint>
#include <span>

namespace vistrel {

// Distance from a line (normalised units) within which a point is "on" it: it neither crosses nor
// changes the side remembered for the line. Keeps jitter across the line from firing.
inline constexpr double kLineDeadBand = 0.008;
// A line shorter than this is no line.
inline constexpr double kMinLineLength = 1e-6;
// How far a crossing may pass beyond either end of the segment, as a fraction of its length.
inline constexpr double kLineEndSlack = 0.03;

// Even-odd ray casting; the last corner joins the first. A polygon of fewer than three corners
// contains nothing.
[[nodiscard]] bool point_in_polygon(NormPoint p, std::span<const NormPoint> polygon);

// What one track remembers of its position against one line.
struct LineCrossState {
    bool has_prev = false;
    // The last point that lay outside the dead band.
    NormPoint prev;
    // The side of `prev`: +1 on the right of the arrow a -> b as seen on screen, -1 on its left, 0 none.
    std::int8_t side = 0;
};

struct LineCrossing {
    bool crossed = false;
    // The side the point lies on: +1 with the arrow's right-hand side, -1 the other, 0 in the dead band
    // or for a degenerate line.
    std::int8_t side = 0;
};

// Feeds one reference point of a track to its line memory. A point inside the dead band or a line
// shorter than kMinLineLength leaves the memory untouched and reports (false, 0). Otherwise the point
// becomes the remembered one, and a crossing is reported when the previous remembered point lay on the
// other side and the movement between them passes through the segment lengthened by kLineEndSlack at
// each end.
LineCrossing line_crossing(LineCrossState& state, NormPoint p, NormPoint a, NormPoint b);

}  // namespace vistrel
