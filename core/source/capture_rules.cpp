/*
 * Reads meaning out of what ffmpeg prints on standard error and answers with plain values.
 * LineSplitter turns raw bytes into lines; StderrDigest::add_line keeps the newest lines it is
 * given and hands rawvideo lines of the output section to parse_rawvideo_size. The kept lines have
 * the form pick_error_line takes, and is_final_message judges a message such as it returns. The
 * free functions hold no state, while a splitter and a digest carry theirs from call to call, and
 * a digest never leaves the output section once it has entered it.
 */
#include "source/capture_rules.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <variant>

#include "image/source_frame.hpp"
#include "platform/ascii.hpp"
#include "platform/trim.hpp"
#include "platform/utf8.hpp"

namespace vistrel::capture {

namespace {

// An unsigned 32-bit decimal number, a leading "+" allowed, nothing else around it.
std::optional<std::uint32_t> parse_u32(std::string_view s) {
    // from_chars accepts no plus sign, so one is removed here; a second, as in "++640", stays and
    // fails the parse.
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    std::uint32_t value = 0;
    // An overflow such as 4294967296 sets ec, and a tail as in "360x3" leaves end short of the
    // input.
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
    return value;
}

}  // namespace

std::optional<FrameSize> parse_rawvideo_size(std::string_view line) {
    std::size_t pos = 0;
    while (pos <= line.size()) {
        std::size_t end = line.find_first_of(", ", pos);
        if (end == std::string_view::npos) end = line.size();
        const std::string_view piece = platform::trim_ascii_space(line.substr(pos, end - pos));
        // The first x splits the piece: "0x18424752" gives 0 and 18424752, and the 0 fails the
        // minimum of 16, so the search goes on.
        if (const auto x = piece.find('x'); x != std::string_view::npos) {
            const auto w = parse_u32(piece.substr(0, x));
            const auto h = parse_u32(piece.substr(x + 1));
            if (w && h && *w >= 16 && *h >= 16) return FrameSize{*w, *h};
        }
        pos = end + 1;
    }
    return std::nullopt;
}

std::string clean_error_line(std::string_view line) {
    std::string_view text = platform::trim_ascii_space(line);
    if (!text.empty() && text.front() == '[') {
        if (const auto close = text.find(']'); close != std::string_view::npos) {
            text = platform::trim_ascii_space(text.substr(close + 1));
        }
    }
    return std::string(text);
}

bool is_progress_line(std::string_view line) {
    const std::string_view text = platform::trim_ascii_space(line);
    // "frame=   41 fps=8.9 q=-0.0 size=… time=… speed=0.85x", or "size=… time=…" without video.
    return text.starts_with("frame=") || (text.starts_with("size=") && text.find("time=") != std::string_view::npos);
}

std::string pick_error_line(const std::deque<std::string>& lines) {
    if (lines.empty()) return "ffmpeg stopped";
    static constexpr std::array<std::string_view, 6> kHints{"error", "could not", "failed",
                                                             "no such", "timed out", "refused"};
    // Newest first, so the later of two error lines wins. The hints are lower case and meet a
    // lowered copy, but the line itself is returned in its own case.
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
        const std::string lower = platform::ascii_lower(*it);
        for (const auto hint : kHints) {
            if (lower.find(hint) != std::string::npos) return clean_error_line(*it);
        }
    }
    // A tool that ends on a progress line said nothing about why (it was killed, or its input
    // vanished without a word): the lines before the progress are start-up chatter.
    if (is_progress_line(lines.back())) return "ffmpeg stopped";
    return clean_error_line(lines.back());
}

bool is_final_message(std::string_view message, bool window_source, bool file_source) {
    static constexpr std::array<std::string_view, 2> kFinalForFiles{"invalid data found when processing input",
                                                                    "moov atom not found"};
    static constexpr std::array<std::string_view, 8> kFinal{
        "no such file",      "could not find video device", "cannot find a proper format",
        "invalid argument",  "could not find a window",     "can't find window",
        "unrecognized option", "permission denied"};
    const std::string lower = platform::ascii_lower(message);
    for (const auto phrase : kFinal) {
        // Only this phrase is passed over for a window; another final phrase in the same message
        // still counts.
        if (window_source && phrase == "permission denied") continue;
        if (lower.find(phrase) != std::string::npos) return true;
    }
    if (file_source) {
        for (const auto phrase : kFinalForFiles) {
            if (lower.find(phrase) != std::string::npos) return true;
        }
    }
    return false;
}

bool is_window_source(const SourceKind& kind) {
    const auto* screen = std::get_if<SourceKind::Screen>(&kind.value);
    return screen != nullptr && screen->window && !screen->window->empty();
}

std::optional<std::size_t> frame_bytes(FrameSize size) {
    const auto bytes = rgb24_bytes(size.width, size.height);
    // A zero side yields 0 bytes rather than nothing, so it needs its own test.
    if (size.width == 0 || size.height == 0 || !bytes || *bytes > kMaxFrameBytes) return std::nullopt;
    return bytes;
}

std::uint64_t next_retry_delay(std::uint64_t delay) { return std::min<std::uint64_t>(delay * 2, 30); }

// Converts whole lines, so a character split between two feeds is complete again by now.
// kMaxLineBytes counts raw bytes; replacement characters can make the result longer.
std::string LineSplitter::take_line() {
    std::string line = platform::to_valid_utf8(line_);
    line_.clear();
    // Left set after "abc\r\n", the flag would make finish() emit an extra empty line.
    after_cr_ = false;
    return line;
}

std::optional<FrameSize> StderrDigest::add_line(std::string line) {
    std::optional<FrameSize> found;
    if (!in_output_ && line.starts_with("Output #0")) in_output_ = true;
    // Must read the line before it is moved into the deque below.
    if (in_output_ && line.find("Video: rawvideo") != std::string::npos) found = parse_rawvideo_size(line);
    if (lines_.size() >= kKeptLines) lines_.pop_front();
    lines_.push_back(std::move(line));
    return found;
}

}  // namespace vistrel::capture
