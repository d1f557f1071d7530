#pragma once

#include "image/source_frame.hpp"

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace vistrel {

// Decides per captured frame whether the detector should run on it: when enough of a small grey
// thumbnail changed since the last frame it let through, when the caller forces it, or when the
// interval has passed since the last frame it let through. Owned by one pipeline thread.
//
// The thumbnail is compared with the last frame passed on, not with the previous frame, so a slow
// drift adds up until it crosses the threshold instead of being lost between consecutive frames.
struct MotionGate {
    static constexpr std::size_t kThumbWidth = 64;
    static constexpr std::size_t kThumbHeight = 36;
    static constexpr std::size_t kThumbPixels = kThumbWidth * kThumbHeight;  // 2304
    // A thumbnail pixel counts as changed when its grey value differs by more than this.
    static constexpr int kPixelTolerance = 24;

    using Clock = std::chrono::steady_clock;
    using Thumbnail = std::array<std::uint8_t, kThumbPixels>;

    // Grey thumbnail (row by row) of the last frame passed on; none until the first one.
    std::optional<Thumbnail> previous;
    // The longest time between two frames passed on.
    Clock::duration interval{};
    // When a frame was last passed on; none until the first one.
    std::optional<Clock::time_point> last_run;
    // Number of changed thumbnail pixels from which a frame is passed on.
    float threshold = 0.0F;
    // Changed thumbnail pixels found by the latest check (the pipeline's statistics read it).
    float changed = 0.0F;
};

// A gate with no previous thumbnail and no last run. The pipeline uses 2 s and 3.0.
MotionGate create_motion_gate(MotionGate::Clock::duration interval, float threshold);

// Whether detection should run on `frame`, checked at monotonic time `now` (the caller's clock, so the
// gate itself never reads one). Always updates `changed`; updates `previous` and `last_run` only when
// it answers true.
//
// A frame whose pixel buffer is missing or shorter than width × height × 3 bytes, or whose width or
// height is 0, is never passed on (not even when forced): `changed` becomes 0 and nothing else moves.
bool check_motion(MotionGate& gate, const SourceFrame& frame, bool force, MotionGate::Clock::time_point now);

// The 64 × 36 grey thumbnail of an RGB24 frame by nearest sampling; exposed for tests and benchmarks.
// The frame must be valid in the sense above.
void make_thumbnail(const SourceFrame& frame, MotionGate::Thumbnail& out);

}  // namespace vistrel
