// The capture thread with the real video tool on generated videos, and with misbehaving tools
// (shell scripts chosen through VISTREL_FFMPEG) for the retry, failure and stall paths.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "json/write.hpp"
#include "platform/log.hpp"
#include "platform/process.hpp"
#include "source/capture.hpp"
#include "source/capture_test_util.hpp"
#include "support/scratch_dir.hpp"

namespace vistrel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::is;
using testing::kBound;
using testing::real_ffmpeg;
using testing::ScratchDir;
using testing::wait_status;
using Clock = std::chrono::steady_clock;

// Short delays so the retry paths run in milliseconds; the stall and size limits stay long unless a
// test is about them.
CaptureTiming fast_timing() {
    CaptureTiming t;
    t.retry_second = 10ms;
    t.stall_check = 50ms;
    return t;
}

// For tests that read the first Reconnecting status: its wait (2 s, longer on a slow or loaded
// machine) is long enough for a poller to see it, and stopping ends it at once.
CaptureTiming first_retry_held() {
    CaptureTiming t = fast_timing();
    t.retry_second = testing::scaled(1s);
    return t;
}

fs::path fixture(const std::string& name) { return testing::fixture_dir() / name; }

SourceHandle spawn(CaptureRequest request, CaptureTiming timing = fast_timing()) {
    auto handle = spawn_source(std::move(request), timing);
    if (!handle) throw std::runtime_error(handle.error().text());
    return std::move(*handle);
}

SourceStatus wait_final(const SourceHandle& handle) {
    return wait_status(handle, [](const SourceStatus& s) {
        return is<SourceStatus::Failed>(s) || is<SourceStatus::Ended>(s) || is<SourceStatus::Stopped>(s);
    });
}

SourceStatus wait_reconnecting(const SourceHandle& handle) {
    return wait_status(handle, is<SourceStatus::Reconnecting>);
}

// The frames of a capture until Ended (or another final status), as a consumer that checks the
// status before every wait sees them.
std::vector<SourceFrame> frames_until_final(const SourceHandle& handle, std::chrono::milliseconds pause = 0ms) {
    std::vector<SourceFrame> frames;
    std::uint64_t last = 0;
    const auto deadline = Clock::now() + kBound;
    for (;;) {
        const SourceStatus status = source_status(handle);
        if (is<SourceStatus::Ended>(status) || is<SourceStatus::Failed>(status) || is<SourceStatus::Stopped>(status)) {
            break;
        }
        if (Clock::now() > deadline) {
            ADD_FAILURE() << "capture did not end; status " << source_status_debug_text(status);
            break;
        }
        if (auto frame = wait_frame(handle, last, 200ms)) {
            last = frame->seq;
            frames.push_back(std::move(*frame));
            if (pause > 0ms) std::this_thread::sleep_for(pause);
        }
    }
    return frames;
}

// The fixture video's frame n: background (16, 16, 16), a red box of width/5 × height/5 at
// x = n·width/40, y = 2·height/5.
std::vector<std::uint8_t> moving_box(std::uint32_t width, std::uint32_t height, std::uint32_t n) {
    std::vector<std::uint8_t> pixels(std::size_t{width} * height * 3, 16);
    const std::uint32_t bw = width / 5, bh = height / 5, x0 = n * (width / 40), y0 = 2 * height / 5;
    for (std::uint32_t y = y0; y < y0 + bh; ++y) {
        for (std::uint32_t x = x0; x < x0 + bw && x < width; ++x) {
            const std::size_t i = (std::size_t{y} * width + x) * 3;
            pixels[i] = 255;
            pixels[i + 1] = 0;
            pixels[i + 2] = 0;
        }
    }
    return pixels;
}

bool alive(pid_t pid) { return ::kill(pid, 0) == 0; }

// A stand-in video tool: a shell script in its own folder. "$D" in the body is that folder; every
// run appends a line to $D/attempts and writes its pid to $D/pid.
class FakeTool {
public:
    explicit FakeTool(const std::string& body) {
        path_ = dir_ / "ffmpeg";
        testing::write_file(path_, "#!/bin/sh\nD='" + dir_.path().string() + "'\necho $$ > \"$D/pid\"\n" +
                                       "echo run >> \"$D/attempts\"\n" + body + "\n");
        ::chmod(path_.c_str(), 0755);
    }

    // The tool as the program finds it: through VISTREL_FFMPEG.
    [[nodiscard]] fs::path program() const {
        const std::string chosen = path_.string();
        return platform::ffmpeg_program([&](std::string_view name) -> std::optional<std::string> {
                   if (name == "VISTREL_FFMPEG") return chosen;
                   return std::nullopt;
               })
            .value();
    }
    [[nodiscard]] const ScratchDir& dir() const { return dir_; }

    [[nodiscard]] int attempts() const {
        std::ifstream in(dir_ / "attempts");
        int n = 0;
        for (std::string line; std::getline(in, line);) ++n;
        return n;
    }
    // The pid of the latest run.
    [[nodiscard]] pid_t pid() const {
        const auto deadline = Clock::now() + kBound;
        for (;;) {
            std::ifstream in(dir_ / "pid");
            pid_t pid = 0;
            if (in >> pid && pid > 0) return pid;
            if (Clock::now() > deadline) throw std::runtime_error("the fake tool never started");
            std::this_thread::sleep_for(5ms);
        }
    }

private:
    ScratchDir dir_;
    fs::path path_;
};

// Shell lines that print what the real tool prints about its output stream of the given size.
std::string header(const std::string& size = "16x16") {
    return "echo \"Output #0, rawvideo, to 'pipe:':\" >&2\n"
           "echo '  Stream #0:0: Video: rawvideo (RGB[24] / 0x18424752), rgb24, " +
           size + ", q=2-31, 10 fps' >&2\n";
}
// `count` frames of 16 × 16 with every byte `value` (octal escape for tr).
std::string frames16(int count, const char* value = "\\000") {
    return "head -c " + std::to_string(count * 768) + " /dev/zero | tr '\\000' '" + value + "'\n";
}

CaptureRequest stream_request(const FakeTool& tool, std::string url = "rtsp://camera.invalid/live") {
    return CaptureRequest{SourceKind::Stream{std::move(url)}, tool.program(), 10.0F, 0};
}

// Records every change of status while it lives.
class StatusRecorder {
public:
    explicit StatusRecorder(const SourceHandle& handle)
        : thread_([this, &handle](std::stop_token stop) {
              while (!stop.stop_requested()) {
                  SourceStatus s = source_status(handle);
                  {
                      std::lock_guard lock(mutex_);
                      if (seen_.empty() || !(seen_.back() == s)) seen_.push_back(std::move(s));
                  }
                  std::this_thread::sleep_for(1ms);
              }
          }) {}

    [[nodiscard]] std::vector<SourceStatus> seen() {
        std::lock_guard lock(mutex_);
        return seen_;
    }
    // The retryIn of each Reconnecting status seen, in order.
    [[nodiscard]] std::vector<std::uint64_t> retries() {
        std::vector<std::uint64_t> out;
        for (const auto& s : seen()) {
            if (const auto* r = std::get_if<SourceStatus::Reconnecting>(&s.value)) out.push_back(r->retry_in);
        }
        return out;
    }
    void wait_for_retries(std::size_t count) {
        const auto deadline = Clock::now() + kBound;
        while (retries().size() < count) {
            if (Clock::now() > deadline) {
                ADD_FAILURE() << "only " << retries().size() << " retries seen";
                return;
            }
            std::this_thread::sleep_for(5ms);
        }
    }

private:
    std::mutex mutex_;
    std::vector<SourceStatus> seen_;
    std::jthread thread_;
};

// ---- The real tool on generated videos.

TEST(CaptureFile, WithoutPacingEveryFrameIsHandedOver) {
    SourceHandle handle = spawn({SourceKind::File{fixture("moving_box_320x240.mkv").string(), false}, real_ffmpeg(),
                                 10.0F, 0});
    const auto frames = frames_until_final(handle, 5ms);
    EXPECT_EQ(source_status(handle), SourceStatus{SourceStatus::Ended{}});
    ASSERT_EQ(frames.size(), 30u);
    for (std::uint32_t n = 0; n < 30; ++n) {
        SCOPED_TRACE(n);
        const SourceFrame& f = frames[n];
        EXPECT_EQ(f.seq, n + 1);
        EXPECT_EQ(f.width, 320u);
        EXPECT_EQ(f.height, 240u);
        ASSERT_TRUE(f.pixels);
        EXPECT_TRUE(*f.pixels == moving_box(320, 240, n)) << "frame " << n << " differs from the drawn one";
        if (n > 0) {
            EXPECT_GE(f.captured_at, frames[n - 1].captured_at);
        }
    }
    // A file plays once: Ended stays until the owner stops.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(source_status(handle), SourceStatus{SourceStatus::Ended{}});
    stop_capture(handle);
    EXPECT_EQ(source_status(handle), SourceStatus{SourceStatus::Stopped{}});
    EXPECT_EQ(wait_frame(handle, 30, 10ms), std::nullopt);
}

TEST(CaptureFile, TheLastFrameIsNotLostWhenTheToolEnds) {
    // A consumer that stops as soon as it sees Ended and is much slower than the tool: the tool has
    // long exited when the last frame waits in the slot.
    SourceHandle handle = spawn({SourceKind::File{fixture("moving_box_320x240.mkv").string(), false}, real_ffmpeg(),
                                 2.0F, 0});
    const auto frames = frames_until_final(handle, 200ms);
    EXPECT_EQ(source_status(handle), SourceStatus{SourceStatus::Ended{}});
    ASSERT_EQ(frames.size(), 6u);  // 3 s at 2 frames per second
    EXPECT_EQ(frames.back().seq, 6u);
}

TEST(CaptureFile, RateAndWidthReachTheTool) {
    SourceHandle handle = spawn({SourceKind::File{fixture("moving_box_320x240.mkv").string(), false}, real_ffmpeg(),
                                 5.0F, 160});
    auto first = wait_frame(handle, 0, kBound);
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(source_status(handle), (SourceStatus{SourceStatus::Running{160, 120}}));
    auto rest = frames_until_final(handle);
    rest.insert(rest.begin(), *first);
    // 3 s at 5 frames per second.
    EXPECT_EQ(rest.size(), 15u);
    for (const auto& f : rest) {
        EXPECT_EQ(f.width, 160u);
        EXPECT_EQ(f.height, 120u);
        EXPECT_EQ(f.pixels->size(), 160u * 120u * 3u);
    }
}

TEST(CaptureFile, WithPacingASlowConsumerSkipsToTheNewestFrame) {
    SourceHandle handle = spawn({SourceKind::File{fixture("moving_box_320x240.mkv").string(), true}, real_ffmpeg(),
                                 10.0F, 0});
    // About 3 s of video at 10 frames per second, read by a consumer that needs 250 ms per frame.
    auto frames = frames_until_final(handle, 250ms);
    EXPECT_EQ(source_status(handle), SourceStatus{SourceStatus::Ended{}});
    // The newest frame stays in the slot after the end, for a consumer that has not seen it yet.
    const std::uint64_t last = frames.empty() ? 0 : frames.back().seq;
    if (auto newest = wait_frame(handle, last, 10ms)) frames.push_back(*newest);
    ASSERT_FALSE(frames.empty());
    EXPECT_LT(frames.size(), 25u) << "a slow consumer should have skipped frames";
    EXPECT_EQ(frames.back().seq, 30u);
    for (std::size_t i = 0; i < frames.size(); ++i) {
        if (i > 0) {
            EXPECT_GT(frames[i].seq, frames[i - 1].seq);
        }
        // Every frame's pixels are those of its own seq.
        EXPECT_TRUE(*frames[i].pixels == moving_box(320, 240, static_cast<std::uint32_t>(frames[i].seq - 1)))
            << "seq " << frames[i].seq;
    }
}

TEST(CaptureFile, FrameBuffersAreReusedAndAFrameHeldIsNeverOverwritten) {
    SourceHandle handle = spawn({SourceKind::File{fixture("moving_box_960x540.mkv").string(), false}, real_ffmpeg(),
                                 10.0F, 0});
    std::optional<SourceFrame> first;
    std::set<const std::uint8_t*> buffers;
    std::uint64_t last = 0;
    std::size_t count = 0;
    while (count < 30) {
        auto frame = wait_frame(handle, last, kBound);
        ASSERT_TRUE(frame.has_value()) << "after " << count << " frames";
        last = frame->seq;
        ++count;
        buffers.insert(frame->pixels->data());
        if (!first) first = std::move(frame);  // held to the end; the others are dropped at once
    }
    // One buffer held, one in the slot, one being read, and the pool's few spares: never 30.
    EXPECT_LE(buffers.size(), 5u);
    EXPECT_TRUE(*first->pixels == moving_box(960, 540, 0)) << "the held first frame was overwritten";
    EXPECT_EQ(wait_final(handle), SourceStatus{SourceStatus::Ended{}});
}

TEST(CaptureChecks, WhatNoRetryCanCureEndsCaptureAtOnce) {
    ScratchDir dir;
    const fs::path folder = dir / "tools";
    fs::create_directory(folder);
    const fs::path not_executable = testing::write_file(dir / "ffmpeg-text", "not a program");
    ::chmod(not_executable.c_str(), 0644);
    const std::string video = fixture("moving_box_320x240.mkv").string();
    const std::string text = testing::write_file(dir / "notes.mp4", "a text file, not a video\n").string();
    struct Case {
        const char* what;
        CaptureRequest request;
        std::string message;
    };
    const std::vector<Case> cases{
        {"no tool", {SourceKind::File{video, true}, dir / "missing", 10.0F, 0},
         "ffmpeg is not installed at " + (dir / "missing").string()},
        {"a folder is no tool", {SourceKind::File{video, true}, folder, 10.0F, 0},
         "ffmpeg is not installed at " + folder.string()},
        {"no such file", {SourceKind::File{(dir / "gone.mkv").string(), false}, real_ffmpeg(), 10.0F, 0},
         "no such file: " + (dir / "gone.mkv").string()},
        {"a folder is no file", {SourceKind::File{folder.string(), false}, real_ffmpeg(), 10.0F, 0},
         "no such file: " + folder.string()},
        {"the tool cannot be started", {SourceKind::File{video, true}, not_executable, 10.0F, 0},
         "starting " + not_executable.string()},
        {"a text file named .mp4", {SourceKind::File{text, false}, real_ffmpeg(), 10.0F, 0},
         text + ": Invalid data found when processing input"},
        {"a camera that does not exist", {SourceKind::Webcam{"Camera That Is Not Here"}, real_ffmpeg(), 10.0F, 0},
         "could not find video device 'Camera That Is Not Here'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SourceHandle handle = spawn(c.request);
        EXPECT_EQ(wait_final(handle), (SourceStatus{SourceStatus::Failed{c.message}}));
        // Final: no retry follows, the status stays until stop.
        std::this_thread::sleep_for(50ms);
        EXPECT_EQ(source_status(handle), (SourceStatus{SourceStatus::Failed{c.message}}));
        stop_capture(handle);
        EXPECT_EQ(source_status(handle), SourceStatus{SourceStatus::Stopped{}});
    }
}

TEST(CaptureChecks, AMissingCameraNodeIsReportedByTheToolAndIsFinal) {
    ScratchDir dir;
    const std::string node = (dir / "video9").string();
    SourceHandle handle = spawn({SourceKind::Webcam{node}, real_ffmpeg(), 10.0F, 0});
    const SourceStatus status = wait_final(handle);
    const auto* failed = std::get_if<SourceStatus::Failed>(&status.value);
    ASSERT_NE(failed, nullptr) << source_status_debug_text(status);
    EXPECT_NE(failed->message.find("No such file or directory"), std::string::npos) << failed->message;
}

// ---- Misbehaving tools.

TEST(CaptureRetry, DelaysGrowAndEachAttemptStartsTheToolAgain) {
    FakeTool tool("exit 1");
    CaptureTiming timing = fast_timing();
    timing.retry_second = testing::scaled(40ms);  // long enough for every status to be seen, also under load
    SourceHandle handle = spawn(stream_request(tool), timing);
    StatusRecorder recorder(handle);
    recorder.wait_for_retries(4);
    stop_capture(handle);
    const auto retries = recorder.retries();
    ASSERT_GE(retries.size(), 4u);
    EXPECT_EQ(std::vector<std::uint64_t>(retries.begin(), retries.begin() + 4), (std::vector<std::uint64_t>{2, 4, 8, 16}));
    for (const auto& s : recorder.seen()) {
        if (const auto* r = std::get_if<SourceStatus::Reconnecting>(&s.value)) {
            EXPECT_EQ(r->message, "ffmpeg stopped");
        }
    }
    EXPECT_GE(tool.attempts(), 4);
    EXPECT_EQ(source_status(handle), SourceStatus{SourceStatus::Stopped{}});
}

TEST(CaptureRetry, ALongAttemptSetsTheDelayBack) {
    FakeTool tool("sleep 0.3\nexit 1");
    CaptureTiming timing = fast_timing();
    timing.retry_second = 20ms;
    timing.delay_reset_after = 100ms;
    SourceHandle handle = spawn(stream_request(tool), timing);
    StatusRecorder recorder(handle);
    recorder.wait_for_retries(3);
    stop_capture(handle);
    const auto retries = recorder.retries();
    EXPECT_EQ(std::vector<std::uint64_t>(retries.begin(), retries.begin() + 3), (std::vector<std::uint64_t>{2, 2, 2}));
}

TEST(CaptureRetry, ACleanEndOfAStreamIsRetriedWithoutResettingTheDelay) {
    FakeTool tool(header() + frames16(1) + "exit 0");
    CaptureTiming timing = fast_timing();
    timing.retry_second = testing::scaled(40ms);  // long enough for every status to be seen, also under load
    timing.delay_reset_after = 0ms;  // would reset after every attempt if this path allowed it
    SourceHandle handle = spawn(stream_request(tool), timing);
    StatusRecorder recorder(handle);
    recorder.wait_for_retries(3);
    stop_capture(handle);
    const auto retries = recorder.retries();
    EXPECT_EQ(std::vector<std::uint64_t>(retries.begin(), retries.begin() + 3), (std::vector<std::uint64_t>{2, 4, 8}));
    for (const auto& s : recorder.seen()) {
        if (const auto* r = std::get_if<SourceStatus::Reconnecting>(&s.value)) {
            EXPECT_EQ(r->message, "the stream ended");
        }
    }
}

TEST(CaptureRetry, TheToolsMessageDecidesBetweenRetryAndFailure) {
    struct Case {
        const char* what;
        std::string stderr_lines;
        bool final;
        std::string message;
    };
    const std::vector<Case> cases{
        {"refused: retried", "echo '[tcp @ 0x1] Connection to tcp://camera.invalid:554 failed: Connection refused' >&2\n"
                             "echo 'rtsp://camera.invalid/live: Connection refused' >&2",
         false, "rtsp://camera.invalid/live: Connection refused"},
        {"no such file: final", "echo '[in#0 @ 0x2] Error opening input: No such file or directory' >&2", true,
         "Error opening input: No such file or directory"},
        {"permission denied: final for a stream", "echo 'rtsp://camera.invalid/live: Permission denied' >&2", true,
         "rtsp://camera.invalid/live: Permission denied"},
        {"the newest error line counts, not the last line",
         "echo '[rtsp @ 0x3] method DESCRIBE failed: 404 Not Found' >&2\necho 'Exiting with code 1' >&2", false,
         "method DESCRIBE failed: 404 Not Found"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FakeTool tool(c.stderr_lines + "\nexit 1");
        SourceHandle handle = spawn(stream_request(tool), first_retry_held());
        const SourceStatus status = c.final ? wait_final(handle) : wait_reconnecting(handle);
        if (c.final) {
            EXPECT_EQ(status, (SourceStatus{SourceStatus::Failed{c.message}}));
            EXPECT_EQ(tool.attempts(), 1);
        } else {
            EXPECT_EQ(status, (SourceStatus{SourceStatus::Reconnecting{c.message, 2}}));
        }
    }
}

TEST(CaptureRetry, SequenceNumbersGrowAcrossRestarts) {
    // Each run of the tool sends two frames whose bytes are its run number, then ends.
    FakeTool tool(header() + "n=$(wc -l < \"$D/attempts\")\n"
                             "head -c 1536 /dev/zero | tr '\\000' \"$(printf \"\\\\$(printf %03o \"$n\")\")\"\nexit 0");
    SourceHandle handle = spawn(stream_request(tool));
    std::vector<SourceFrame> frames;
    std::uint64_t last = 0;
    while (frames.empty() || frames.back().pixels->front() < 3) {
        auto frame = wait_frame(handle, last, kBound);
        ASSERT_TRUE(frame.has_value());
        last = frame->seq;
        frames.push_back(std::move(*frame));
    }
    stop_capture(handle);
    for (std::size_t i = 1; i < frames.size(); ++i) {
        EXPECT_GT(frames[i].seq, frames[i - 1].seq);
        EXPECT_GE(frames[i].pixels->front(), frames[i - 1].pixels->front());
    }
    // Run 3's frames come after runs 1 and 2 sent two each.
    EXPECT_GE(frames.back().seq, 5u);
}

TEST(CaptureSize, AToolThatEndsBeforeItsSizeLineIsReadStillDeliversItsFrames) {
    // Three small frames fit in the pipe, so the tool has exited by the time the capture thread
    // looks; the size line may still be on its way through the reader. The file must play once,
    // whole, and end.
    FakeTool tool(frames16(3, "\\007") + header() + "exit 0");
    ScratchDir dir;
    const std::string input = testing::write_file(dir / "input.mkv", "x").string();
    for (int run = 0; run < 20; ++run) {
        SCOPED_TRACE(run);
        SourceHandle handle = spawn({SourceKind::File{input, false}, tool.program(), 10.0F, 0});
        const auto frames = frames_until_final(handle);
        EXPECT_EQ(source_status(handle), SourceStatus{SourceStatus::Ended{}});
        ASSERT_EQ(frames.size(), 3u);
        EXPECT_EQ(frames.back().pixels->front(), 7);
    }
    EXPECT_EQ(tool.attempts(), 20);
}

TEST(CaptureStall, AToolThatStopsDeliveringIsKilledAndStartedAgain) {
    FakeTool tool(header() + frames16(2) + "exec sleep 60");
    CaptureTiming timing = first_retry_held();
    timing.stall_limit = testing::scaled(300ms);
    SourceHandle handle = spawn(stream_request(tool), timing);
    auto second = wait_frame(handle, 1, kBound);
    ASSERT_TRUE(second.has_value());
    const pid_t first_run = tool.pid();
    EXPECT_EQ(wait_reconnecting(handle), (SourceStatus{SourceStatus::Reconnecting{"no frames for 15 seconds", 2}}));
    EXPECT_FALSE(alive(first_run)) << "the stalled tool was not killed";
    // The next run delivers again, with later sequence numbers.
    auto later = wait_frame(handle, 2, kBound);
    ASSERT_TRUE(later.has_value());
    EXPECT_GT(later->seq, 2u);
    EXPECT_GE(tool.attempts(), 2);
}

TEST(CaptureStall, AToolThatNeverNamesItsFrameSizeIsKilled) {
    FakeTool tool("exec sleep 60");
    CaptureTiming timing = first_retry_held();
    timing.size_deadline = testing::scaled(300ms);
    SourceHandle handle = spawn(stream_request(tool), timing);
    EXPECT_EQ(wait_reconnecting(handle),
              (SourceStatus{SourceStatus::Reconnecting{"no video arrived within 30 seconds", 2}}));
    EXPECT_FALSE(alive(tool.pid()));
}

TEST(CaptureStall, AWrapperWhoseChildKeepsThePipesOpenCannotHoldCaptureUp) {
    // A wrapper script that does not exec: when it is killed, its sleeping child still holds the
    // pipes, so they never reach end of stream.
    FakeTool tool(header() + frames16(2) + "sleep 60 &\necho $! > \"$D/child\"\nwait");
    CaptureTiming timing = first_retry_held();
    timing.stall_limit = testing::scaled(300ms);
    SourceHandle handle = spawn(stream_request(tool), timing);
    ASSERT_TRUE(wait_frame(handle, 1, kBound).has_value());
    EXPECT_EQ(wait_reconnecting(handle), (SourceStatus{SourceStatus::Reconnecting{"no frames for 15 seconds", 2}}));
    stop_capture(handle);
    EXPECT_EQ(source_status(handle), SourceStatus{SourceStatus::Stopped{}});
    // Our own leftovers: the orphaned children of the wrapper runs.
    std::ifstream in(tool.dir() / "child");
    for (pid_t child = 0; in >> child;) (void)::kill(child, SIGKILL);
}

TEST(CaptureSize, OnlyTheOutputSectionNamesTheFrameSize) {
    FakeTool tool("echo \"Input #0, x11grab, from ':0':\" >&2\n"
                  "echo '  Stream #0:0: Video: rawvideo (BGR[0] / 0x524742), bgr0, 1280x720, 10 fps' >&2\n" +
                  header("16x16") + frames16(3) + "exec sleep 60");
    SourceHandle handle = spawn(stream_request(tool));
    auto frame = wait_frame(handle, 2, kBound);
    ASSERT_TRUE(frame.has_value());
    EXPECT_EQ(frame->width, 16u);
    EXPECT_EQ(frame->height, 16u);
    EXPECT_EQ(source_status(handle), (SourceStatus{SourceStatus::Running{16, 16}}));
}

TEST(CaptureSize, AnAbsurdFrameSizeIsRefusedNotAllocated) {
    FakeTool tool(header("100000x100000") + "exec sleep 60");
    SourceHandle handle = spawn(stream_request(tool));
    StatusRecorder recorder(handle);
    EXPECT_EQ(wait_reconnecting(handle),
              (SourceStatus{SourceStatus::Reconnecting{"frame size 100000x100000 is too large", 2}}));
    EXPECT_FALSE(alive(tool.pid()));
    stop_capture(handle);
    for (const auto& s : recorder.seen()) EXPECT_FALSE(is<SourceStatus::Running>(s));
}

TEST(CaptureMessages, ProgressLinesNeverGrowAMessage) {
    // About 8 MB of progress updates, each ended by a carriage return only.
    const std::string progress =
        "yes 'frame=  123 fps= 10 q=-0.0 size=N/A time=00:00:12.30 bitrate=N/A speed=   1x    ' | head -n 100000 | "
        "tr '\\n' '\\r' >&2\n";
    struct Case {
        const char* what;
        std::string end;
        std::string message;
    };
    const std::vector<Case> cases{
        {"an error after the progress", "echo '[rtsp @ 0x1] Error: boom' >&2", "Error: boom"},
        // How far the tool got is no reason: the status names none rather than a progress line.
        {"the progress line is the last word", "", "ffmpeg stopped"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FakeTool tool(progress + c.end + "\nexit 1");
        SourceHandle handle = spawn(stream_request(tool), first_retry_held());
        EXPECT_EQ(wait_reconnecting(handle), (SourceStatus{SourceStatus::Reconnecting{c.message, 2}}));
    }
}

// Secrets of the stream's address never reach the status, and no line of the tool reaches the log:
// the tool's words are for the status only (they may quote anything the user typed).
TEST(CaptureMessages, StreamSecretsAreMaskedAndToolLinesNeverLogged) {
    std::mutex mutex;
    std::vector<std::string> logged;
    log::to_sink(
        [&](log::Level, std::string_view module, std::string_view text) {
            std::lock_guard lock(mutex);
            logged.push_back(std::string(module) + ": " + std::string(text));
        },
        true);
    const std::string camera = "rtsp://admin:s3cret@127.0.0.1:9/live";
    const std::string cgi = "http://127.0.0.1:9/video.cgi?user=admin&pwd=s3cret";
    struct Case {
        const char* what;
        std::string url;
        std::string stderr_lines;
        bool final;
        std::string message;
    };
    const std::vector<Case> cases{
        {"the URL in the error", camera, "echo '" + camera + ": Connection refused' >&2", false,
         "rtsp://***@127.0.0.1:9/live: Connection refused"},
        {"the address without its scheme", camera,
         "echo '[tcp @ 0x1] Connection to admin:s3cret@127.0.0.1:9 failed' >&2", false,
         "Connection to ***@127.0.0.1:9 failed"},
        {"a final error", camera, "echo '" + camera + ": Permission denied' >&2", true,
         "rtsp://***@127.0.0.1:9/live: Permission denied"},
        {"query values", cgi, "echo '" + cgi + ": Server returned 401 Unauthorized' >&2", false,
         "http://127.0.0.1:9/video.cgi?user=***&pwd=***: Server returned 401 Unauthorized"},
        {"a password holding a slash, echoed without its scheme", "rtsp://u:pa/s3cret@127.0.0.1:9/live",
         "echo 'u:pa/s3cret@127.0.0.1:9: Connection timed out' >&2", false, "***@127.0.0.1:9: Connection timed out"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FakeTool tool(c.stderr_lines + "\nexit 1");
        SourceHandle handle = spawn(stream_request(tool, c.url), first_retry_held());
        const SourceStatus status = c.final ? wait_final(handle) : wait_reconnecting(handle);
        if (c.final) {
            EXPECT_EQ(status, (SourceStatus{SourceStatus::Failed{c.message}}));
        } else {
            EXPECT_EQ(status, (SourceStatus{SourceStatus::Reconnecting{c.message, 2}}));
        }
        EXPECT_EQ(json::to_string(serialize_source_status(status)).find("s3cret"), std::string::npos);
        EXPECT_EQ(source_status_debug_text(status).find("s3cret"), std::string::npos);
    }
    log::to_stderr();
    std::lock_guard lock(mutex);
    EXPECT_FALSE(logged.empty());
    for (const auto& line : logged) {
        EXPECT_EQ(line.find("s3cret"), std::string::npos) << line;
        for (const char* tool_word : {"refused", "Permission denied", "Unauthorized", "timed out", "Connection to"}) {
            EXPECT_EQ(line.find(tool_word), std::string::npos) << line;
        }
    }
}

// ---- Stopping.

TEST(CaptureStop, StopEndsEveryWaitAndKillsTheTool) {
    ScratchDir dir;
    const std::string video = testing::write_file(dir / "not-really-a-video.mkv", "x").string();
    struct Case {
        const char* what;
        std::string body;
        bool file;  // a file source without pacing (hand-over)
        std::function<void(const SourceHandle&)> reach;
    };
    const auto running = [](const SourceHandle& h) { (void)wait_status(h, is<SourceStatus::Running>); };
    const std::vector<Case> cases{
        {"waiting for the frame size", "exec sleep 60", false,
         [](const SourceHandle& h) { std::this_thread::sleep_for(100ms); (void)h; }},
        {"reading frames as fast as they come", header() + "exec cat /dev/zero", false,
         [](const SourceHandle& h) { ASSERT_TRUE(wait_frame(h, 20, kBound).has_value()); }},
        {"waiting for the next frame", header() + frames16(1) + "exec sleep 60", false,
         [](const SourceHandle& h) { ASSERT_TRUE(wait_frame(h, 0, kBound).has_value()); }},
        {"handing over to a consumer that takes nothing", header() + "exec cat /dev/zero", true, running},
        {"waiting for the tool to exit after its output ended", header() + frames16(1) + "exec 1>&-\nexec sleep 60",
         false, [](const SourceHandle& h) { std::this_thread::sleep_for(200ms); (void)h; }},
        {"waiting before the next attempt", "exit 1", false,
         [](const SourceHandle& h) { (void)wait_reconnecting(h); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FakeTool tool(c.body);
        CaptureTiming slow;  // the product's waits: 30 s for the size, 5 s to exit, 15 s stall
        slow.retry_second = 10s;
        slow.exit_grace = 60s;
        CaptureRequest request = c.file ? CaptureRequest{SourceKind::File{video, false}, tool.program(), 10.0F, 0}
                                        : stream_request(tool);
        SourceHandle handle = spawn(std::move(request), slow);
        c.reach(handle);
        const pid_t pid = tool.pid();
        const auto before = Clock::now();
        stop_capture(handle);
        const auto took = Clock::now() - before;
        ::testing::Test::RecordProperty(
            std::string("stop_ms: ") + c.what,
            static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
        // Far below any of the waits it interrupts (10 s and more).
        EXPECT_LT(took, 5s) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
        EXPECT_EQ(source_status(handle), SourceStatus{SourceStatus::Stopped{}});
        EXPECT_FALSE(alive(pid)) << "the tool still runs";
        // Stopping again only repeats the status.
        stop_capture(handle);
        EXPECT_EQ(source_status(handle), SourceStatus{SourceStatus::Stopped{}});
    }
}

TEST(CaptureStop, DroppingTheHandleStopsCapture) {
    FakeTool tool(header() + "exec cat /dev/zero");
    pid_t pid = 0;
    {
        SourceHandle handle = spawn(stream_request(tool));
        ASSERT_TRUE(wait_frame(handle, 0, kBound).has_value());
        pid = tool.pid();
        EXPECT_TRUE(alive(pid));
    }
    EXPECT_FALSE(alive(pid));
}

TEST(CaptureStop, AMovedHandleStopsOnlyOnce) {
    FakeTool tool(header() + "exec cat /dev/zero");
    SourceHandle first = spawn(stream_request(tool));
    SourceHandle second = std::move(first);
    ASSERT_TRUE(wait_frame(second, 0, kBound).has_value());
    // The moved-from handle has nothing left to stop or report.
    stop_capture(first);
    EXPECT_EQ(source_status(first), SourceStatus{SourceStatus::Stopped{}});
    EXPECT_EQ(source_status(second), (SourceStatus{SourceStatus::Running{16, 16}}));
    stop_capture(second);
    EXPECT_EQ(source_status(second), SourceStatus{SourceStatus::Stopped{}});
}

// ---- The handle's view.

TEST(CaptureHandle, WaitFrameAnswersOnlyFramesNewerThanTheOneSeen) {
    FakeTool tool(header() + frames16(2) + "exec sleep 60");
    SourceHandle handle = spawn(stream_request(tool));
    auto second = wait_frame(handle, 1, kBound);
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(second->seq, 2u);
    // Nothing newer: the whole timeout passes.
    const auto before = Clock::now();
    EXPECT_EQ(wait_frame(handle, 2, 200ms), std::nullopt);
    EXPECT_GE(Clock::now() - before, 200ms);
    // An older seq: at once, and the frame stays in the slot.
    auto again = wait_frame(handle, 0, 0ms);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->seq, 2u);
    EXPECT_EQ(again->pixels, second->pixels);  // copies share the buffer
}

TEST(CaptureHandle, TheCaptureThreadIsNamed) {
    FakeTool tool(header() + frames16(1) + "exec sleep 60");
    SourceHandle handle = spawn(stream_request(tool));
    ASSERT_TRUE(wait_frame(handle, 0, kBound).has_value());
    std::vector<std::string> names;
    for (const auto& task : fs::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        names.push_back(name);
    }
    // The capture thread and, since Linux threads start with their creator's kernel name, its two
    // unnamed helpers of the running attempt.
    EXPECT_GE(std::count(names.begin(), names.end(), "vistrel-source"), 1);
}

}  // namespace
}  // namespace vistrel
