#pragma once

// The captured frame every stage after capture works on: capture fills it, and detection, motion,
// tracking, snapshots, previews and clips read it. It lives with the images rather than with the
// sources so that an analysis stage can take a frame without depending on how frames are captured.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

namespace vistrel {

// One captured frame. Copies share the pixel buffer, which is freed with the last copy.
struct SourceFrame {
    // 1 for the first frame of a capture handle, +1 for every frame after, across restarts of the tool.
    std::uint64_t seq = 0;
    // When the frame was complete and copied.
    std::chrono::steady_clock::time_point captured_at{};
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    // width × height × 3 bytes, RGB24, rows top to bottom, no padding.
    std::shared_ptr<const std::vector<std::uint8_t>> pixels;
};

// width × height × 3, the bytes of an RGB24 picture without padding; none when that does not fit in
// a size (the product must never wrap into a "large enough" buffer size).
[[nodiscard]] constexpr std::optional<std::size_t> rgb24_bytes(std::uint32_t width, std::uint32_t height) {
    const std::uint64_t pixels = std::uint64_t{width} * std::uint64_t{height};
    if (pixels > std::numeric_limits<std::size_t>::max() / 3) return std::nullopt;
    return static_cast<std::size_t>(pixels) * 3;
}

// Whether a buffer of `have` bytes holds a whole width × height RGB24 picture.
[[nodiscard]] constexpr bool holds_rgb24(std::size_t have, std::uint32_t width, std::uint32_t height) {
    const auto needed = rgb24_bytes(width, height);
    return needed && have >= *needed;
}

// Whether the frame's buffer holds the whole frame (a frame without a buffer holds nothing).
[[nodiscard]] inline bool holds_rgb24(const SourceFrame& frame) {
    return holds_rgb24(frame.pixels ? frame.pixels->size() : 0, frame.width, frame.height);
}

}  // namespace vistrel
