#pragma once

// The decisions of the capture thread as pure functions: what the video tool's messages mean (frame
// size, error line, whether an error is worth another attempt), how its standard error is cut into
// lines, and how large a frame may be. The thread itself (capture.cpp) only wires them up.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

#include "source/source_config.hpp"

namespace vistrel::capture {

struct FrameSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    friend bool operator==(const FrameSize&, const FrameSize&) = default;
};

// The size in a line of the tool's output section ("Stream #0:0: Video: rawvideo (RGB[24] /
// 0x18424752), rgb24, 640x360, ..."): the first comma- or space-separated piece of the form
// "<w>x<h>" (leading "+" allowed) whose numbers are both at least 16. Tokens such as the
// hexadecimal pixel-format code or "1x1" before the real size give nothing.
[[nodiscard]] std::optional<FrameSize> parse_rawvideo_size(std::string_view line);

// A message line without surrounding white space and without the component tag the tool puts in
// front ("[rtsp @ 0x55d0c] method DESCRIBE failed" → "method DESCRIBE failed"). May be empty.
[[nodiscard]] std::string clean_error_line(std::string_view line);

// The line that explains why the tool ended: the newest one that mentions an error ("error",
// "could not", "failed", "no such", "timed out", "refused"), else the newest line, cleaned; "ffmpeg
// stopped" when the tool printed nothing or its newest line is a progress line.
// The tool's periodic progress report ("frame=… fps=… speed=…"), which never explains an ending.
[[nodiscard]] bool is_progress_line(std::string_view line);

[[nodiscard]] std::string pick_error_line(const std::deque<std::string>& lines);

// Whether a failure message means trying again cannot help (a missing file or device, a bad option)
// so capture ends as Failed. "permission denied" is final for every source except one window:
// x11grab says it when the window is minimised or off-screen, which the user can undo. A file whose
// content the tool cannot read as video (a text file named .mp4) stays unreadable however often it
// is tried; a stream saying the same may recover with its next connection.
[[nodiscard]] bool is_final_message(std::string_view message, bool window_source, bool file_source = false);

// Whether the source is one window of the desktop.
[[nodiscard]] bool is_window_source(const SourceKind& kind);

// The largest frame the capture thread allocates: 256 MiB (an 8K frame is about 100 MB). A size
// line beyond it comes from a broken or hostile stream and must not become an allocation.
inline constexpr std::uint64_t kMaxFrameBytes = 256ULL * 1024 * 1024;

// width × height × 3, or nothing when that exceeds kMaxFrameBytes.
[[nodiscard]] std::optional<std::size_t> frame_bytes(FrameSize size);

// The delay after `delay` seconds: doubled, at most 30 (2, 4, 8, 16, 30, 30, ...).
[[nodiscard]] std::uint64_t next_retry_delay(std::uint64_t delay);

// Cuts the tool's standard error into lines. A line ends at a line feed; a carriage return not
// followed by a line feed starts the line over, because the tool's progress line rewrites itself
// with "\r" and never ends with "\n" while it runs: without this a long capture would pile its whole
// progress history into one line. Lines are cut at kMaxLineBytes; the rest of such a line is dropped.
class LineSplitter {
public:
    static constexpr std::size_t kMaxLineBytes = 1024;

    // Feeds bytes; `emit(std::string&&)` gets every completed line (UTF-8, invalid sequences
    // replaced, trailing carriage returns dropped).
    template <typename Emit>
    void feed(std::string_view bytes, Emit&& emit) {
        for (const char c : bytes) {
            if (c == '\n') {
                emit(take_line());
            } else if (c == '\r') {
                after_cr_ = true;
            } else {
                if (after_cr_) {
                    line_.clear();
                    after_cr_ = false;
                }
                if (line_.size() < kMaxLineBytes) line_ += c;
            }
        }
    }

    // At end of stream: the last line when it did not end with a line feed.
    template <typename Emit>
    void finish(Emit&& emit) {
        if (!line_.empty() || after_cr_) emit(take_line());
    }

private:
    std::string take_line();

    std::string line_;
    bool after_cr_ = false;
};

// What the standard-error reader learns from the lines of one attempt: the frame size, from the
// tool's output section only (the input section of a screen grab says "rawvideo" too, with the
// screen's size), and the most recent lines for the error message.
class StderrDigest {
public:
    static constexpr std::size_t kKeptLines = 12;

    // Takes one line; answers a frame size found in it (a later find replaces an earlier one).
    std::optional<FrameSize> add_line(std::string line);

    [[nodiscard]] const std::deque<std::string>& lines() const { return lines_; }

private:
    bool in_output_ = false;
    std::deque<std::string> lines_;
};

}  // namespace vistrel::capture
