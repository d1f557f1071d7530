#pragma once

// Events and frames the action tests build on.

#include "actions/action_runner.hpp"

#include <cstdint>
#include <memory>
#include <vector>

namespace vistrel::testing {

// The event of the worked examples: rule "Front door" on "Garage", a person at 93 %, event 42.
inline EventInfo sample_event() {
    EventInfo e;
    e.event_id = 42;
    e.time = "2026-03-01T08:05:09";
    e.source = "Garage";
    e.source_id = 3;
    e.rule = "Front door";
    e.rule_id = 7;
    e.kind = "appears";
    e.label = "person";
    e.score = 0.93F;
    e.count = 1;
    e.track_id = 5;
    e.bbox = Box{0.25F, 0.5F, 0.75F, 1.0F};
    return e;
}

// A frame of one grey level.
inline SourceFrame grey_frame(std::uint32_t width, std::uint32_t height, std::uint8_t level = 100) {
    SourceFrame frame;
    frame.seq = 1;
    frame.width = width;
    frame.height = height;
    frame.pixels = std::make_shared<const std::vector<std::uint8_t>>(std::size_t{width} * height * 3, level);
    return frame;
}

}  // namespace vistrel::testing
