#pragma once

// Captured frames as pictures: JPEG bytes for previews and snapshots, and an owned RGB image for
// cropping and drawing.

#include "image/source_frame.hpp"

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

namespace vistrel {

// An owned 8-bit RGB image: rows top to bottom, pixels left to right, no padding.
struct RgbImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> pixels;  // width × height × 3 bytes

    friend bool operator==(const RgbImage&, const RgbImage&) = default;
};

// The frame as JPEG file bytes at the quality (1 to 100; 0 counts as 1, above 100 as 100). Encodes in
// memory into a buffer that starts with 64 KiB reserved. Fails with the encoder's text for a frame it
// refuses (empty, or a side above 65500 pixels) and for a pixel buffer smaller than the frame's size.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, std::string> encode_jpeg(const SourceFrame& frame,
                                                                                std::uint8_t quality);

// A copy of the frame's pixels as an image of its size; the frame (whose buffer other holders may
// share) is not changed. Capture produces only frames whose buffer holds width × height × 3 bytes;
// a shorter one is a programming error reported as "frame buffer matches its dimensions".
[[nodiscard]] std::expected<RgbImage, std::string> frame_to_image(const SourceFrame& frame);

}  // namespace vistrel
