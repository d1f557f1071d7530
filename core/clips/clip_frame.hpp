#pragma once

// One kept frame of a source's video history: the preview JPEG and the instant it stands for.

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

namespace vistrel {

// Frame times are monotonic instants stamped by the pipeline loop (for an unpaced file source they
// advance with the frame number, not the wall clock); every clip decision is made on them.
using ClipClock = std::chrono::steady_clock;
using ClipInstant = ClipClock::time_point;
using ClipDuration = ClipClock::duration;

// The JPEG file bytes of one preview. Shared by the preview, the history, the clip and the encoder:
// holding a frame never copies its bytes.
using JpegBytes = std::shared_ptr<const std::vector<std::uint8_t>>;

struct ClipFrame {
    JpegBytes jpeg;
    ClipInstant time{};
};

}  // namespace vistrel
