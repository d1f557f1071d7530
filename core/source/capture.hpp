#pragma once

// Video capture: one thread per running source ("vistrel-source") runs the video tool, reads raw
// RGB24 frames from its standard output and hands them to the pipeline through a one-frame slot.
//
//   auto handle = spawn_source({kind, ffmpeg, 12.0F, 960});      // returns at once
//   while (running) {
//       if (auto frame = wait_frame(*handle, last_seq, 200ms)) { last_seq = frame->seq; ... }
//       report(source_status(*handle));
//   }
//   stop_capture(*handle);                                        // or just drop the handle
//
// The slot keeps only the newest frame, so a slow consumer skips frames instead of building a
// backlog. A file source without real-time pacing is the exception (hand-over mode): the capture
// thread waits until the consumer has taken each frame, so no frame of the file is lost and the
// tool decodes exactly as fast as the consumer analyses.
//
// The tool is started again after a failure, with growing delays (2, 4, 8, 16, 30, 30 ... s);
// failures that another attempt cannot cure (missing tool, file, device or window, bad option) end
// capture with a Failed status. Each attempt has its own standard-error reader (frame size, error
// lines) and stall monitor (kills the tool when frames stop for 15 s); both end with the attempt.
// Messages in the status have stream credentials masked.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "image/source_frame.hpp"
#include "platform/thread_guard.hpp"
#include "source/source_config.hpp"
#include "source/source_status.hpp"

namespace vistrel {

// What to capture and how.
struct CaptureRequest {
    SourceKind kind;
    // The video tool to run (platform::ffmpeg_program()); checked again at every attempt.
    std::filesystem::path ffmpeg;
    // Frames per second asked of the tool; 0, negative or not a number means 10.
    float fps = 10.0F;
    // Output width in pixels (the tool keeps the aspect ratio, height even); 0 keeps the source's size.
    std::uint32_t width = 0;
};

// The waits of the capture thread. The defaults are the product's; tests shorten them.
struct CaptureTiming {
    // How long one second of the reconnect delay lasts. The status still counts whole seconds
    // (retryIn 2, 4, 8, ...).
    std::chrono::milliseconds retry_second{1000};
    // An attempt that has not learnt its frame size by then is killed ("no video arrived within 30 seconds").
    std::chrono::milliseconds size_deadline{30000};
    // A running tool that delivers no frame for longer than this is killed ("no frames for 15 seconds").
    std::chrono::milliseconds stall_limit{15000};
    // How often the stall monitor looks.
    std::chrono::milliseconds stall_check{500};
    // How long the tool may take to exit by itself once its output has ended.
    std::chrono::milliseconds exit_grace{5000};
    // An attempt that lasted longer than this sets the reconnect delay back to 2 s.
    std::chrono::milliseconds delay_reset_after{60000};
};

// A failure of spawn_source: our context and the system's cause.
struct CaptureError {
    std::string message;  // "spawn source thread"
    std::string cause;    // the system's text
    // "message: cause", or the message alone.
    [[nodiscard]] std::string text() const;
};

namespace capture {
struct Shared;
}

// The owner's side of one running capture. Move-only; dropping it stops capture.
class SourceHandle {
public:
    SourceHandle(SourceHandle&&) noexcept;
    SourceHandle& operator=(SourceHandle&&) noexcept;
    SourceHandle(const SourceHandle&) = delete;
    SourceHandle& operator=(const SourceHandle&) = delete;
    ~SourceHandle();

private:
    SourceHandle(std::shared_ptr<capture::Shared> shared, platform::NamedThread thread);

    friend std::expected<SourceHandle, CaptureError> spawn_source(CaptureRequest request, CaptureTiming timing);
    friend std::optional<SourceFrame> wait_frame(const SourceHandle& handle, std::uint64_t after_seq,
                                                 std::chrono::milliseconds timeout);
    friend SourceStatus source_status(const SourceHandle& handle);
    friend void stop_capture(SourceHandle& handle);

    std::shared_ptr<capture::Shared> shared_;
    // The capture thread, joined by the first stop_capture.
    platform::NamedThread thread_;
};

// Starts the capture thread and returns at once; the status is Connecting. Fails only when the
// thread cannot be created ("spawn source thread").
[[nodiscard]] std::expected<SourceHandle, CaptureError> spawn_source(CaptureRequest request,
                                                                     CaptureTiming timing = {});

// The newest frame whose seq is above `after_seq` (pass the seq of the last frame handled, 0 at
// first), or nothing when none arrives within `timeout`. In hand-over mode the frame is taken out
// of the slot, which lets the capture thread read the next one. Any thread.
[[nodiscard]] std::optional<SourceFrame> wait_frame(const SourceHandle& handle, std::uint64_t after_seq,
                                                    std::chrono::milliseconds timeout);

// A copy of the current status. Any thread.
[[nodiscard]] SourceStatus source_status(const SourceHandle& handle);

// Stops capture: kills the tool, waits for the capture thread (well under 200 ms) and sets the
// status to Stopped. Calling it again only repeats the kill attempt and the status write.
void stop_capture(SourceHandle& handle);

}  // namespace vistrel
