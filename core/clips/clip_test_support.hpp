#pragma once

// Builders shared by the clip tests and the clip benchmark: frames at chosen instants, real JPEGs,
// fake video tools and the log lines a test produced.

#include "clips/clip_frame.hpp"
#include "clips/clip_recorder.hpp"
#include "image/frame_image.hpp"
#include "image/source_frame.hpp"
#include "platform/log.hpp"

#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace vistrel::testing {

// A fixed instant far from the clock's limits, so tests of "now − pre" never depend on uptime.
inline ClipInstant clip_at_ms(std::int64_t ms) {
    return ClipInstant(std::chrono::hours(1000)) + std::chrono::milliseconds(ms);
}

// Bytes that stand for a JPEG where the content does not matter.
inline JpegBytes fake_jpeg(std::size_t size = 16) {
    return std::make_shared<const std::vector<std::uint8_t>>(size, std::uint8_t{0xAB});
}

inline ClipFrame frame_at_ms(std::int64_t ms, JpegBytes jpeg = fake_jpeg()) { return {std::move(jpeg), clip_at_ms(ms)}; }

// A real JPEG of a textured scene with a square that moves with `index`, like a camera preview.
inline JpegBytes scene_jpeg(std::uint32_t width, std::uint32_t height, std::uint32_t index, std::uint8_t quality = 70) {
    auto pixels = std::make_shared<std::vector<std::uint8_t>>(std::size_t{width} * height * 3);
    std::uint32_t noise = 2463534242U + index;
    const std::uint32_t square = height / 4;
    const std::uint32_t sx = (index * 7) % (width - square);
    const std::uint32_t sy = height / 3;
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            noise ^= noise << 13;
            noise ^= noise >> 17;
            noise ^= noise << 5;
            std::uint8_t* p = pixels->data() + (std::size_t{y} * width + x) * 3;
            const bool inside = x >= sx && x < sx + square && y >= sy && y < sy + square;
            const auto grain = static_cast<std::uint8_t>(noise & 3U);  // mild sensor noise
            p[0] = inside ? std::uint8_t{220} : static_cast<std::uint8_t>((x * 255 / width + grain) & 0xFFU);
            p[1] = inside ? std::uint8_t{40} : static_cast<std::uint8_t>((y * 255 / height + grain) & 0xFFU);
            p[2] = static_cast<std::uint8_t>((((x / 32 + y / 32) % 2) * 60 + grain) & 0xFFU);
        }
    }
    SourceFrame frame;
    frame.width = width;
    frame.height = height;
    frame.pixels = std::move(pixels);
    auto jpeg = encode_jpeg(frame, quality);
    if (!jpeg) throw std::runtime_error("encode_jpeg: " + jpeg.error());
    return std::make_shared<const std::vector<std::uint8_t>>(std::move(*jpeg));
}

// `count` real JPEG frames, `step_ms` apart from instant 0.
inline std::vector<ClipFrame> scene_frames(std::uint32_t width, std::uint32_t height, std::uint32_t count,
                                           std::int64_t step_ms) {
    std::vector<ClipFrame> frames;
    for (std::uint32_t i = 0; i < count; ++i) frames.push_back({scene_jpeg(width, height, i), clip_at_ms(i * step_ms)});
    return frames;
}

// Shell text for a fake video tool: writes a whole 2000-byte MP4 (ftyp, moov, free) to "$out".
inline const std::string kWriteWholeMp4 =
    "{ printf '\\0\\0\\0\\20ftypisom\\0\\0\\2\\0\\0\\0\\0\\10moov\\0\\0\\7\\270free'; head -c 1968 /dev/zero; } > \"$out\"";

// One MP4 box: its 32-bit size, its type and `payload` zero bytes.
inline std::string mp4_box(const std::string& type, std::size_t payload) {
    const std::size_t size = payload + 8;
    std::string box{static_cast<char>((size >> 24U) & 0xFFU), static_cast<char>((size >> 16U) & 0xFFU),
                    static_cast<char>((size >> 8U) & 0xFFU), static_cast<char>(size & 0xFFU)};
    return box + type + std::string(payload, '\0');
}

// An executable shell script standing in for the video tool.
inline std::filesystem::path write_tool(const std::filesystem::path& path, const std::string& body) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << "#!/bin/sh\n" << body;
    ::chmod(path.c_str(), 0755);
    return path;
}

// Encoder threads that a test joins before it ends (the recorder's own are detached, and a test that
// only watched files could end while one still runs).
class JoinedEncoderThreads {
public:
    JoinedEncoderThreads() = default;
    JoinedEncoderThreads(const JoinedEncoderThreads&) = delete;
    JoinedEncoderThreads& operator=(const JoinedEncoderThreads&) = delete;
    ~JoinedEncoderThreads() { join(); }

    [[nodiscard]] ClipLaunchFn launcher() {
        return [this](std::function<void()> work) -> std::expected<void, platform::Error> {
            std::lock_guard lock(mutex_);
            threads_.emplace_back(std::move(work));
            return {};
        };
    }
    void join() {
        std::vector<std::thread> threads;
        {
            std::lock_guard lock(mutex_);
            threads.swap(threads_);
        }
        for (auto& t : threads) t.join();
    }

private:
    std::mutex mutex_;
    std::vector<std::thread> threads_;
};

// Collects the log lines of the module "clips" (from any thread) while it lives.
class ClipLogLines {
public:
    explicit ClipLogLines(bool with_debug = false) {
        log::to_sink(
            [this](log::Level level, std::string_view module, std::string_view text) {
                if (module != "clips") return;
                std::lock_guard lock(mutex_);
                lines_.push_back({level, std::string(text)});
            },
            with_debug);
    }
    ~ClipLogLines() { log::to_stderr(); }
    ClipLogLines(const ClipLogLines&) = delete;
    ClipLogLines& operator=(const ClipLogLines&) = delete;

    // The texts of the lines at this level, in order.
    [[nodiscard]] std::vector<std::string> at(log::Level level) const {
        std::lock_guard lock(mutex_);
        std::vector<std::string> texts;
        for (const auto& [lvl, text] : lines_) {
            if (lvl == level) texts.push_back(text);
        }
        return texts;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::pair<log::Level, std::string>> lines_;
};

}  // namespace vistrel::testing
