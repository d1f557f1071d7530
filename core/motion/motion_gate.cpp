/*
 * Decides for each frame whether it should be let through, because the picture changed enough or
 * enough time has passed. check_motion shrinks the frame to a small grey thumbnail and counts the
 * pixels that differ from the one kept in the gate. Only an accepted frame replaces that thumbnail
 * and the time, so slow changes add up until they reach the threshold. The caller owns the gate,
 * and nothing here locks it.
 */
#include "motion/motion_gate.hpp"

#include <limits>

namespace vistrel {

namespace {

bool frame_is_usable(const SourceFrame& frame) {
    return frame.width != 0 && frame.height != 0 && holds_rgb24(frame);
}

std::size_t count_changed(const MotionGate::Thumbnail& a, const MotionGate::Thumbnail& b) {
    // Plain loop over bytes with an int difference so the compiler can vectorise it.
    std::size_t n = 0;
    for (std::size_t i = 0; i < MotionGate::kThumbPixels; ++i) {
        const int d = static_cast<int>(a[i]) - static_cast<int>(b[i]);
        n += (d > MotionGate::kPixelTolerance || d < -MotionGate::kPixelTolerance) ? 1U : 0U;
    }
    return n;
}

}  // namespace

MotionGate create_motion_gate(MotionGate::Clock::duration interval, float threshold) {
    MotionGate gate;
    gate.interval = interval;
    gate.threshold = threshold;
    return gate;
}

void make_thumbnail(const SourceFrame& frame, MotionGate::Thumbnail& out) {
    const std::uint64_t width = frame.width;
    const std::uint64_t height = frame.height;
    const std::uint8_t* px = frame.pixels->data();

    std::array<std::uint64_t, MotionGate::kThumbWidth> column_offset{};
    for (std::uint64_t c = 0; c < MotionGate::kThumbWidth; ++c) {
        column_offset[c] = (c * width / MotionGate::kThumbWidth) * 3U;
    }
    std::size_t k = 0;
    for (std::uint64_t r = 0; r < MotionGate::kThumbHeight; ++r) {
        const std::uint64_t row_start = (r * height / MotionGate::kThumbHeight) * width * 3U;
        for (const std::uint64_t col : column_offset) {
            const std::uint8_t* p = px + row_start + col;
            // The weights add up to 256, so the shift by 8 brings white back to 255 and the result
            // fits a byte.
            const unsigned grey = (77U * p[0] + 150U * p[1] + 29U * p[2]) >> 8U;
            out[k++] = static_cast<std::uint8_t>(grey);
        }
    }
}

bool check_motion(MotionGate& gate, const SourceFrame& frame, bool force, MotionGate::Clock::time_point now) {
    if (!frame_is_usable(frame)) {
        // An unusable frame is refused even when forced, and leaves the kept thumbnail and time as
        // they were.
        gate.changed = 0.0F;
        return false;
    }

    MotionGate::Thumbnail thumb;
    make_thumbnail(frame, thumb);

    // Without an earlier thumbnail the whole picture counts as changed.
    const std::size_t changed = gate.previous ? count_changed(thumb, *gate.previous) : MotionGate::kThumbPixels;
    gate.changed = static_cast<float>(changed);

    if (gate.last_run && !force && gate.changed < gate.threshold) {
        // A clock that went backwards counts as no time.
        const auto elapsed = now > *gate.last_run ? now - *gate.last_run : MotionGate::Clock::duration::zero();
        if (elapsed < gate.interval) return false;
    }

    gate.previous = thumb;
    gate.last_run = now;
    return true;
}

}  // namespace vistrel
