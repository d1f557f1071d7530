#pragma once

#include <array>

namespace vistrel {

// A point of the frame, normalised to 0..1 of width and height, origin top-left, y growing downward.
struct NormPoint {
    float x = 0.0F;
    float y = 0.0F;
    friend bool operator==(const NormPoint&, const NormPoint&) = default;
};

// [x1, y1, x2, y2]: left, top, right, bottom in the same normalised coordinates.
using Box = std::array<float, 4>;

}  // namespace vistrel
