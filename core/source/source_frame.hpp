#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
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

}  // namespace vistrel
