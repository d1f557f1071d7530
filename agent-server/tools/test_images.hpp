#pragma once

// Pictures the agent server's tool tests write for themselves.

#include "image/frame_image.hpp"
#include "support/scratch_dir.hpp"

#include <gtest/gtest.h>
#include <png.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace vistrel::mcp {

// A JPEG of W x H (multiples of 4) with a red rectangle over [0.25, 0.75] x [0.25, 0.75] of a dark
// picture.
inline std::filesystem::path write_hd_jpeg(const std::filesystem::path& dir, std::uint32_t W, std::uint32_t H) {
    std::vector<std::uint8_t> rgb(std::size_t{W} * H * 3, 16);
    for (std::uint32_t y = H / 4; y < 3 * H / 4; ++y) {
        for (std::uint32_t x = W / 4; x < 3 * W / 4; ++x) {
            std::uint8_t* px = &rgb[(std::size_t{y} * W + x) * 3];
            px[0] = 255;
            px[1] = 0;
            px[2] = 0;
        }
    }
    SourceFrame frame;
    frame.width = W;
    frame.height = H;
    frame.pixels = std::make_shared<const std::vector<std::uint8_t>>(std::move(rgb));
    const auto jpeg = encode_jpeg(frame, 90);
    EXPECT_TRUE(jpeg.has_value());
    const auto path = dir / ("picture_" + std::to_string(W) + "x" + std::to_string(H) + ".jpg");
    vistrel::testing::write_file(path, jpeg ? std::string(jpeg->begin(), jpeg->end()) : std::string());
    return path;
}

// A noisy W x H PNG (noise keeps the file near the size of its pixels, as photographs are).
inline std::filesystem::path write_noisy_png(const std::filesystem::path& dir, std::uint32_t W, std::uint32_t H) {
    std::vector<std::uint8_t> rgb(std::size_t{W} * H * 3);
    std::uint32_t seed = 12345;
    for (auto& v : rgb) {
        seed = seed * 1664525U + 1013904223U;
        v = static_cast<std::uint8_t>(seed >> 24);
    }
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = W;
    image.height = H;
    image.format = PNG_FORMAT_RGB;
    const auto path = dir / ("noise_" + std::to_string(W) + "x" + std::to_string(H) + ".png");
    EXPECT_NE(png_image_write_to_file(&image, path.c_str(), 0, rgb.data(), 0, nullptr), 0) << image.message;
    return path;
}

}  // namespace vistrel::mcp
