#pragma once

// Turning a clip's JPEG frames into an MP4 file with the video tool (ffmpeg). Runs on a clip's encoder
// thread, never on the pipeline thread.
//
// The tool is started with an argument list (no shell), its standard input a pipe that receives the
// JPEG files one after the other, its output and errors discarded. Codecs are tried in the order of
// kClipCodecs; the tool's encoder listing (asked once per program path) removes those it does not
// have, so a missing codec costs no failed start. A tool that dies while frames are written ends the
// writing with EPIPE, never with SIGPIPE, whatever the process does with that signal.

#include "clips/clip_frame.hpp"
#include "platform/process.hpp"

#include <array>
#include <csignal>
#include <expected>
#include <mutex>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vistrel {

// Ends a clip's encoding from another thread (the pipeline giving up on a tool that takes too long).
// end(SIGTERM) lets the video tool close the file with what it has; end(SIGKILL) ends it at once. The
// tool running when it is asked gets the signal, and no later codec is tried. Any thread.
class ClipEncoderStop {
public:
    void end(int signal);
    [[nodiscard]] bool ended() const;

    // While an encoder runs a tool: registered for end(), and signalled at once if the end was
    // already asked for.
    class Running {
    public:
        Running(ClipEncoderStop* stop, platform::Process& process);
        ~Running();
        Running(const Running&) = delete;
        Running& operator=(const Running&) = delete;

    private:
        ClipEncoderStop* stop_;
    };

private:
    mutable std::mutex mutex_;
    platform::Process* process_ = nullptr;  // guarded by mutex_
    int signal_ = 0;                        // guarded by mutex_; 0 while nobody asked
};

// The failure of a clip whose encoder was ended before it wrote a whole file.
inline constexpr std::string_view kClipGivenUp = "the clip was given up: ffmpeg did not finish in time";

// H.264 from OpenH264 or from x264 (the same format; distributions ship the latter), then MPEG-4
// part 2 as the last resort.
inline constexpr std::array<std::string_view, 3> kClipCodecs{"libopenh264", "libx264", "mpeg4"};

// A clip is never shorter than this many frames.
inline constexpr std::size_t kMinClipFrames = 2;

// Frames per second that spreads the frames over the time they cover: (n − 1) / max(span, 0.1 s),
// clamped to 1 ..= 30; a negative span counts as 0. Needs at least two frames (1 otherwise).
[[nodiscard]] double clip_frame_rate(std::span<const ClipFrame> frames);

// The rate as the tool is given it: two decimals ("12.50").
[[nodiscard]] std::string clip_rate_text(double fps);

// The tool's arguments for one attempt, in the tool's order. The input is named as JPEG ("-c:v mjpeg"
// before "-i"): the tool's own guess looks at the first 2 KiB of the pipe and fails when the start of
// the second picture is already among them, as it is for small or plain pictures.
[[nodiscard]] std::vector<std::string> clip_encoder_args(std::string_view rate, std::string_view codec,
                                                         const std::filesystem::path& output);

// "ffmpeg exited with exit code: N" or "ffmpeg exited with signal: N".
[[nodiscard]] std::string clip_exit_text(const platform::ExitStatus& status);

// The codecs of kClipCodecs to try, in order, given the tool's `-encoders` listing. No listing (the
// tool could not list), or one that names none of them, gives all of them: trying is then the only
// way to find out.
[[nodiscard]] std::vector<std::string_view> clip_codecs_from_listing(std::optional<std::string_view> listing);

// The codecs to try with this tool: its listing is asked once per program path and kept for the life
// of the process (a line at info level names the codecs it lacks). Any thread.
[[nodiscard]] std::vector<std::string_view> clip_codecs_for(const std::filesystem::path& tool);

// One attempt with one codec. Errors: "starting ffmpeg for the clip: {cause}", the system's text when
// the tool cannot be waited for, clip_exit_text for a non-zero exit, "empty output" when the tool
// exited 0 but left no file of at least 1000 bytes, "incomplete output: {reason}" when the file it left
// is not a whole MP4 (check_mp4_complete).
[[nodiscard]] std::expected<void, std::string> encode_clip_with(const std::filesystem::path& tool,
                                                                std::span<const ClipFrame> frames,
                                                                const std::filesystem::path& output,
                                                                std::string_view codec,
                                                                ClipEncoderStop* stop = nullptr);

// Writes the frames as an MP4 file at `output` (relative paths are taken from the working folder),
// creating its folders. Each failed codec logs the warning "{codec} failed: {error}" and the next is
// tried. Errors: "not enough frames for a clip" (fewer than two), the system's text when the folder
// cannot be created, "ffmpeg could not encode the clip" when every codec failed (a partial file is
// then removed: no event will ever name it). Ended through `stop`: a whole MP4 the tool closed on
// its way out is kept (it plays what was encoded), anything else is removed with kClipGivenUp.
[[nodiscard]] std::expected<void, std::string> encode_clip(const std::filesystem::path& tool,
                                                           std::span<const ClipFrame> frames,
                                                           const std::filesystem::path& output,
                                                           ClipEncoderStop* stop = nullptr);

}  // namespace vistrel
