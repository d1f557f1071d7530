/*
 * Builds RGB24 frames in memory, three bytes a pixel and rows packed without padding. Drawn
 * rectangles and decoded video both end in the make_frame that takes a pixel buffer, which stamps
 * the capture time and moves the buffer into shared read-only storage. Failing to open a file or
 * start ffmpeg throws runtime_error, while a JPEG whose size is not found gives {0, 0}.
 */
#pragma once

// Frame builders shared by the detector, embedder and benchmark code: dark frames with filled
// rectangles of pure colours, raw fixture frames, and video frames decoded by ffmpeg; and the size
// a JPEG declares, for checking encoded frames.

#include "image/source_frame.hpp"

#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace vistrel::testing {

using Rgb = std::array<std::uint8_t, 3>;

inline constexpr Rgb kBackground{16, 16, 16};
inline constexpr Rgb kRed{255, 0, 0};
inline constexpr Rgb kGreen{0, 255, 0};
inline constexpr Rgb kBlue{0, 0, 255};
inline constexpr Rgb kYellow{255, 255, 0};
inline constexpr Rgb kMagenta{255, 0, 255};
inline constexpr Rgb kCyan{0, 255, 255};
inline constexpr Rgb kWhite{255, 255, 255};

// A rectangle in pixels: columns x..x+w-1, rows y..y+h-1.
struct Rect {
    std::uint32_t x = 0;
    std::uint32_t y = 0;
    std::uint32_t w = 0;
    std::uint32_t h = 0;
    Rgb colour{};
};

// Fills the background first, then paints the rectangles in list order, so a later one covers an
// earlier one where they overlap. Parts beyond the right or bottom edge are cut off.
inline std::vector<std::uint8_t> draw(std::uint32_t width, std::uint32_t height, const std::vector<Rect>& rects,
                                      Rgb background = kBackground) {
    std::vector<std::uint8_t> pixels(std::size_t{width} * height * 3);
    for (std::size_t i = 0; i < std::size_t{width} * height; ++i) {
        pixels[i * 3] = background[0];
        pixels[i * 3 + 1] = background[1];
        pixels[i * 3 + 2] = background[2];
    }
    for (const Rect& r : rects) {
        for (std::uint32_t y = r.y; y < r.y + r.h && y < height; ++y) {
            for (std::uint32_t x = r.x; x < r.x + r.w && x < width; ++x) {
                std::uint8_t* p = pixels.data() + (std::size_t{y} * width + x) * 3;
                p[0] = r.colour[0];
                p[1] = r.colour[1];
                p[2] = r.colour[2];
            }
        }
    }
    return pixels;
}

// Does not check that pixels holds width × height × 3 bytes; the caller must match them. seq is 1
// for every frame made here, so a sequence needs renumbering.
inline SourceFrame make_frame(std::uint32_t width, std::uint32_t height, std::vector<std::uint8_t> pixels) {
    SourceFrame frame;
    frame.seq = 1;
    frame.captured_at = std::chrono::steady_clock::now();
    frame.width = width;
    frame.height = height;
    frame.pixels = std::make_shared<const std::vector<std::uint8_t>>(std::move(pixels));
    return frame;
}

inline SourceFrame make_frame(std::uint32_t width, std::uint32_t height, const std::vector<Rect>& rects,
                              Rgb background = kBackground) {
    return make_frame(width, height, draw(width, height, rects, background));
}

inline std::vector<std::uint8_t> read_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Every frame of a video as RGB24, decoded by ffmpeg.
inline std::vector<SourceFrame> decode_video(const std::filesystem::path& path, std::uint32_t width,
                                             std::uint32_t height) {
    const std::string command = "ffmpeg -nostdin -v error -i '" + path.string() + "' -f rawvideo -pix_fmt rgb24 -";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
    if (!pipe) throw std::runtime_error("cannot start ffmpeg");
    std::vector<SourceFrame> frames;
    // The command does no scaling, so width and height must be the video's own; other values would
    // cut the stream at the wrong places.
    const std::size_t frame_bytes = std::size_t{width} * height * 3;
    for (;;) {
        std::vector<std::uint8_t> pixels(frame_bytes);
        // A short read ends the loop, and a partial last frame is dropped.
        if (std::fread(pixels.data(), 1, frame_bytes, pipe.get()) != frame_bytes) break;
        frames.push_back(make_frame(width, height, std::move(pixels)));
        // Set after the push, so the numbers run from 1.
        frames.back().seq = frames.size();
    }
    return frames;
}

// Width and height from a JPEG's start-of-frame marker.
inline std::pair<std::uint32_t, std::uint32_t> jpeg_size(const std::vector<std::uint8_t>& jpeg) {
    // Starts past the two-byte start-of-image marker; i + 8 is the furthest byte read below.
    for (std::size_t i = 2; i + 8 < jpeg.size();) {
        if (jpeg[i] != 0xFF) return {0, 0};
        const std::uint8_t marker = jpeg[i + 1];
        const std::size_t length = std::size_t{jpeg[i + 2]} << 8 | jpeg[i + 3];
        if (marker >= 0xC0 && marker <= 0xC2) {
            // The segment stores height before width, and the pair puts width first: bytes 02 80
            // at i + 7 give a width of 640.
            return {static_cast<std::uint32_t>(jpeg[i + 7] << 8 | jpeg[i + 8]),
                    static_cast<std::uint32_t>(jpeg[i + 5] << 8 | jpeg[i + 6])};
        }
        // The length counts its own two bytes but not the marker's: a segment at 2 with length 16
        // leads to 20.
        i += 2 + length;
    }
    return {0, 0};
}

}  // namespace vistrel::testing
