#pragma once

// The vocabulary that zones, masks, detections and tracks share: normalised points and boxes, and
// the few box measures every one of them needs. Header only.

#include <algorithm>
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

// The middle of the box's bottom edge.
[[nodiscard]] constexpr NormPoint foot_point(const Box& box) { return {(box[0] + box[2]) / 2.0F, box[3]}; }

// The centre of the box.
[[nodiscard]] constexpr NormPoint center_point(const Box& box) {
    return {(box[0] + box[2]) / 2.0F, (box[1] + box[3]) / 2.0F};
}

// Width times height, each taken as at least 0: a fraction of the frame area. An inverted box has no
// area (rather than a positive product of two negative sides).
[[nodiscard]] constexpr float box_area(const Box& box) {
    return std::max(box[2] - box[0], 0.0F) * std::max(box[3] - box[1], 0.0F);
}

// Every coordinate clamped into the frame, 0..1.
[[nodiscard]] constexpr Box clamp_to_frame(const Box& box) {
    return {std::clamp(box[0], 0.0F, 1.0F), std::clamp(box[1], 0.0F, 1.0F), std::clamp(box[2], 0.0F, 1.0F),
            std::clamp(box[3], 0.0F, 1.0F)};
}

}  // namespace vistrel
