#pragma once

#include "geometry/geometry.hpp"

#include <cstdint>
#include <string>

namespace vistrel {

// Class index reserved for detections that callers make themselves (the pipeline's sort region);
// the detector never produces it.
inline constexpr std::uint16_t kNoClass = 60000;

// One detected object; also the tracker's input.
struct Detection {
    std::string label;  // class name in the model list's own spelling
    Box bbox{};         // x1 < x2, y1 < y2, each in 0..1
    float score = 0.0F; // sigmoid of the winning class logit
    std::uint16_t class_id = 0;
};

}  // namespace vistrel
