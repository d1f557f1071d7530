#pragma once

// Short videos attached to events: the 12-second history of preview frames, the recorder that turns an
// event's request into a clip. The pipeline's list of clips that events wait for, which stores each
// outcome, is pipeline/pending_clips.hpp.
//
// Everything here runs on the source's pipeline thread, except the encoding: when a clip is complete
// it moves to an unnamed encoder thread of its own (never joined), which writes the MP4 file with the
// video tool and sends the outcome over one ClipReplySender per event that asked. Frames are shared
// JPEG bytes: the history, the clip and the encoder hold references, never copies.
//
// The pipeline loop, for each preview it sends:
//
//     const ClipFrame frame{jpeg, frame_time};
//     push_pre_record(buffer, frame);
//     push_clip_frame(recorder, frame);
//
// recording an event with a clip action (and a non-empty history):
//
//     pending.push_back({event_id, request_clip(recorder, buffer, pre, post, path, now)});
//
// once per pass: poll_pending_clips(pending, conn, report); and when it ends: finish_clip(recorder),
// then finish_pending_clips(conn, report, pending, kClipFinishLimit, {give_up_clips on the recorder}).

#include "clips/clip_channel.hpp"
#include "clips/clip_encoder.hpp"
#include "clips/clip_frame.hpp"
#include "platform/error.hpp"

#include <chrono>
#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vistrel {

// The seconds before an event: the newest frames, oldest first, spanning at most `window` of frame
// time behind the newest one. The pipeline sizes the window to the longest lead-in its rules ask for:
// 12 s at least, 30 s (the most the rule editor offers) at most.
struct PreRecordBuffer {
    static constexpr ClipDuration shortest_window = std::chrono::seconds(12);
    static constexpr ClipDuration longest_window = std::chrono::seconds(30);

    ClipDuration window = shortest_window;
    std::deque<ClipFrame> frames;
};

// Appends the frame, then drops from the front every frame earlier than its time − window (nothing
// when that instant cannot be represented).
void push_pre_record(PreRecordBuffer& buffer, const ClipFrame& frame);

// The clip being recorded.
struct ActiveClip {
    std::vector<ClipFrame> frames;
    // The first requesting event's file; every event that joined shares it.
    std::filesystem::path output;
    // One per event that asked, in request order: the receivers that store the clip as the event's.
    std::vector<ClipReplySender> waiters;
    // Receivers that only hear of the clip (listen_to_clip: the events' actions), each tied to the
    // waiter of its event (an index into `waiters`). One hears of the file only when its event's
    // waiter took it, else that the clip was given up: nobody reports a clip that its event does not
    // name.
    struct Follower {
        std::size_t waiter = 0;
        ClipReplySender sender;
    };
    std::vector<Follower> followers;
    // The first frame at or after this instant completes the clip.
    ClipInstant deadline{};
};

// Writes a complete clip; encode_clip unless a test says otherwise. Called on the encoder thread;
// `stop` is how the recorder's owner may end it (give_up_clips).
using ClipEncodeFn = std::function<std::expected<void, std::string>(const std::filesystem::path& tool,
                                                                    std::span<const ClipFrame> frames,
                                                                    const std::filesystem::path& output,
                                                                    ClipEncoderStop* stop)>;

// Runs a complete clip's work away from the pipeline thread: by default on a new unnamed thread that
// is detached. An error means the work will never run.
using ClipLaunchFn = std::function<std::expected<void, platform::Error>(std::function<void()> work)>;

// What tests replace in a recorder; the defaults are the real encoder and a detached thread.
struct ClipRecorderHooks {
    ClipEncodeFn encode{};  // empty: encode_clip
    ClipLaunchFn launch{};  // empty: a detached thread
};

class ClipRecorder {
public:
    // No clip grows longer than this, counted from its first frame, whatever the events ask.
    static constexpr ClipDuration longest_clip = std::chrono::seconds(120);

    // With the video tool platform::ffmpeg_program() finds now (an empty path when there is none:
    // every clip then fails to start the tool and ends without a file).
    ClipRecorder();
    explicit ClipRecorder(std::filesystem::path tool, ClipRecorderHooks hooks = {});

    [[nodiscard]] const std::filesystem::path& tool() const { return tool_; }
    // The clip being recorded, if any.
    [[nodiscard]] const std::optional<ActiveClip>& active() const { return active_; }

private:
    friend void push_clip_frame(ClipRecorder& recorder, const ClipFrame& frame);
    friend ClipReplyReceiver request_clip(ClipRecorder& recorder, const PreRecordBuffer& buffer, ClipDuration pre,
                                          ClipDuration post, std::filesystem::path output, ClipInstant now);
    friend void finish_clip(ClipRecorder& recorder);
    friend ClipReplyReceiver listen_to_clip(ClipRecorder& recorder);
    friend std::size_t give_up_clips(ClipRecorder& recorder, int signal);

    // Hands a complete clip to its encoder thread; when no thread can start, every waiter hears why.
    void start_encoder(ActiveClip clip);

    std::filesystem::path tool_;
    ClipEncodeFn encode_;
    ClipLaunchFn launch_;
    std::optional<ActiveClip> active_;
    // The encoders started and not finished yet (an expired entry has finished).
    std::vector<std::weak_ptr<ClipEncoderStop>> encoders_;
};

// Feeds a preview frame to the clip being recorded, if any. A frame at or after the clip's deadline
// completes it: the recorder is idle again and the clip goes to its encoder thread.
void push_clip_frame(ClipRecorder& recorder, const ClipFrame& frame);

// Asks for a clip for one event and answers the receiver of its outcome.
// - No clip being recorded: a clip starts with the history's frames at or after now − pre, its deadline
//   now + post, its file `output`.
// - A clip being recorded: the event joins it (and shares its file; `output` is not used); the deadline
//   becomes now + post, even when that is earlier than before.
// Either way the deadline is at most 120 s after the clip's first frame (or now, when it has none).
[[nodiscard]] ClipReplyReceiver request_clip(ClipRecorder& recorder, const PreRecordBuffer& buffer, ClipDuration pre,
                                             ClipDuration post, std::filesystem::path output, ClipInstant now);

// Another receiver of the clip being recorded (the one the last request_clip started or joined), so
// the event's actions hear its outcome too, as that request's receiver took it (a file it no longer
// listened for is kClipGivenUp here); "sender gone" at once when no clip is being recorded.
[[nodiscard]] ClipReplyReceiver listen_to_clip(ClipRecorder& recorder);

// Ends every encoder of this recorder that is still running with `signal` (SIGTERM: close the file
// with what was encoded; SIGKILL: at once), so a tool that hangs cannot hold its clip, its frames and
// its thread for ever; each of its events then hears the kept file or kClipGivenUp. Answers how many
// encoders were still running.
std::size_t give_up_clips(ClipRecorder& recorder, int signal);

// Completes the clip being recorded now: its last frame is fed once more (so it appears twice) and the
// clip is encoded. A clip without frames is dropped and every waiter hears "not enough frames for a clip".
void finish_clip(ClipRecorder& recorder);

}  // namespace vistrel
