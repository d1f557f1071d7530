/*
 * Collects preview frames into clips and hands each finished clip to a background encoder. A
 * request copies the recent history into the active clip, and later frames extend it until one
 * reaches the deadline; the clip then moves to a job whose thread encodes it and answers its
 * waiters and followers. At most one clip is active per recorder, so requests made meanwhile share
 * it. The active clip and the list of encoders are changed without a lock here, so calls on one
 * recorder must not overlap.
 */
#include "clips/clip_recorder.hpp"

#include "clips/clip_encoder.hpp"
#include "platform/log.hpp"
#include "platform/process.hpp"
#include "platform/thread_guard.hpp"

#include <algorithm>
#include <exception>
#include <memory>
#include <system_error>
#include <utility>

namespace vistrel {

namespace {

constexpr std::string_view kModule = "clips";

// The instant `by` away from `at`, or none when the clock cannot represent it.
std::optional<ClipInstant> shifted(ClipInstant at, ClipDuration by) {
    ClipDuration::rep moved = 0;
    // The builtin returns true on overflow, which for signed counts would otherwise be undefined
    // behaviour.
    if (__builtin_add_overflow(at.time_since_epoch().count(), by.count(), &moved)) return std::nullopt;
    return ClipInstant(ClipDuration(moved));
}

ClipInstant saturated_add(ClipInstant at, ClipDuration by) { return shifted(at, by).value_or(ClipInstant::max()); }

double seconds_of(ClipDuration d) { return std::chrono::duration<double>(d).count(); }

// The deadline a request sets: now + post, but never more than the longest clip after its first
// frame (or after now, for a clip that has none yet).
ClipInstant deadline_for(const std::vector<ClipFrame>& frames, ClipDuration post, ClipInstant now) {
    // With a first frame at 0 s, a request at 0.2 s and a post of 10 s, the deadline is 10.2 s
    // unless longest_clip is shorter. Repeated requests move the first term on but not the second,
    // so they cannot extend a clip without end.
    const ClipInstant first = frames.empty() ? now : frames.front().time;
    return std::min(saturated_add(now, post), saturated_add(first, ClipRecorder::longest_clip));
}

void reply_to_all(ActiveClip& clip, const ClipReply& reply) {
    for (auto& waiter : clip.waiters) (void)waiter.send(reply);
    for (auto& follower : clip.followers) (void)follower.sender.send(reply);
}

// Nobody joins the thread, so the work must own everything it touches.
std::expected<void, platform::Error> launch_detached(std::function<void()> work) {
    auto thread = platform::NamedThread::start({}, std::move(work));
    if (!thread) return std::unexpected(thread.error());
    thread->detach();
    return {};
}

// What an encoder thread owns: the tool, the frames, the output path and the waiters.
struct EncoderJob {
    std::filesystem::path tool;
    ActiveClip clip;
    ClipEncodeFn encode;
    std::shared_ptr<ClipEncoderStop> stop;
};

void run_encoder_job(EncoderJob& job) {
    std::expected<void, std::string> encoded;
    // An exception leaving the thread's function would end the process, so it becomes an ordinary
    // failed reply.
    try {
        encoded = job.encode(job.tool, job.clip.frames, job.clip.output, job.stop.get());
    } catch (const std::exception& e) {
        encoded = std::unexpected(std::string(e.what()));
    } catch (...) {
        encoded = std::unexpected(std::string("unknown exception"));
    }
    ClipReply reply = job.clip.output;
    if (!encoded) {
        log::warn(kModule, "clip failed: {}", encoded.error());
        reply = std::unexpected(encoded.error());
    }
    // Keeps the result of each send at the waiter's own index, because followers refer to waiters
    // by index.
    std::vector<bool> listened;
    listened.reserve(job.clip.waiters.size());
    for (auto& waiter : job.clip.waiters) {
        listened.push_back(waiter.send(reply));
        log::debug(kModule, "clip done {} -> waiter send {}", clip_reply_text(reply), listened.back());
    }
    // Every event stopped waiting before the file was ready: none names it, so nothing would ever
    // remove it.
    const bool delivered = std::find(listened.begin(), listened.end(), true) != listened.end();
    if (reply && !delivered) {
        std::error_code ignored;
        std::filesystem::remove(*reply, ignored);
        log::info(kModule, "removed the clip {}: no event waits for it any more", reply->string());
    }
    // An event's actions call the file saved only when the event stores it.
    const ClipReply given_up = std::unexpected(std::string(kClipGivenUp));
    for (auto& follower : job.clip.followers) {
        // With results {true, false}, a follower of waiter 0 gets the path and a follower of
        // waiter 1 gets kClipGivenUp, even though the file stays for waiter 0. A failed encoding
        // reaches all followers with its own error.
        const bool stored = follower.waiter < listened.size() && listened[follower.waiter];
        (void)follower.sender.send(reply && !stored ? given_up : reply);
    }
    // Releases the JPEG references now instead of when the last holder of the job goes.
    job.clip.frames.clear();
    job.clip.frames.shrink_to_fit();
}

}  // namespace

void push_pre_record(PreRecordBuffer& buffer, const ClipFrame& frame) {
    buffer.frames.push_back(frame);
    const auto cutoff = shifted(frame.time, -buffer.window);
    // A cutoff before the clock's range means no frame can be too old, so nothing is dropped.
    // Otherwise a frame exactly at the cutoff stays.
    if (!cutoff) return;
    while (!buffer.frames.empty() && buffer.frames.front().time < *cutoff) buffer.frames.pop_front();
}

// When no tool is found the path is empty and construction still succeeds.
ClipRecorder::ClipRecorder() : ClipRecorder(platform::ffmpeg_program().value_or(std::filesystem::path{})) {}

ClipRecorder::ClipRecorder(std::filesystem::path tool, ClipRecorderHooks hooks)
    : tool_(std::move(tool)),
      encode_(hooks.encode ? std::move(hooks.encode) : ClipEncodeFn(encode_clip)),
      launch_(hooks.launch ? std::move(hooks.launch) : ClipLaunchFn(launch_detached)) {}

void ClipRecorder::start_encoder(ActiveClip clip) {
    // Shared with the thread's work: if the thread cannot start, the clip (and its waiters) is still ours.
    auto job = std::make_shared<EncoderJob>(
        EncoderJob{tool_, std::move(clip), encode_, std::make_shared<ClipEncoderStop>()});
    auto launched = launch_([job] { run_encoder_job(*job); });
    if (!launched) {
        log::warn(kModule, "clip failed: could not start the encoder thread: {}", launched.error().message);
        const ClipReply failed = std::unexpected("could not start the encoder thread: " + launched.error().message);
        reply_to_all(job->clip, failed);
        return;
    }
    // Only weak references are kept: one expires once its job is gone, and dropping those here
    // keeps the list from growing with each clip.
    std::erase_if(encoders_, [](const auto& encoder) { return encoder.expired(); });
    encoders_.push_back(job->stop);
}

void push_clip_frame(ClipRecorder& recorder, const ClipFrame& frame) {
    if (!recorder.active_) return;
    ActiveClip& clip = *recorder.active_;
    clip.frames.push_back(frame);
    if (clip.frames.size() % 10 == 0 && log::enabled(log::Level::Debug)) {
        // Each time is converted before subtracting, since a saturated deadline could overflow an
        // integer difference.
        const double remaining = seconds_of(clip.deadline.time_since_epoch()) - seconds_of(frame.time.time_since_epoch());
        log::debug(kModule, "clip push: frames={} remaining={:.3f}s", clip.frames.size(), remaining);
    }
    // No timer ends a clip: it stays active until a frame at or past the deadline arrives, and
    // that frame is part of it.
    if (frame.time < clip.deadline) return;
    ActiveClip complete = std::move(clip);
    recorder.active_.reset();
    recorder.start_encoder(std::move(complete));
}

ClipReplyReceiver request_clip(ClipRecorder& recorder, const PreRecordBuffer& buffer, ClipDuration pre,
                               ClipDuration post, std::filesystem::path output, ClipInstant now) {
    pre = std::max(pre, ClipDuration::zero());
    post = std::max(post, ClipDuration::zero());
    auto [sender, receiver] = make_clip_channel();
    log::debug(kModule, "clip request: active={} ring={} pre={}s post={}s", recorder.active_.has_value(),
               buffer.frames.size(), seconds_of(pre), seconds_of(post));
    // A request that joins the active clip replaces its deadline; its own pre and output are
    // ignored, and its reply carries the first request's path.
    if (recorder.active_) {
        ActiveClip& clip = *recorder.active_;
        clip.deadline = deadline_for(clip.frames, post, now);
        clip.waiters.push_back(std::move(sender));
        // A structured binding is not moved implicitly on return, so the move is spelled out.
        return std::move(receiver);
    }
    ActiveClip clip;
    clip.output = std::move(output);
    const auto cutoff = shifted(now, -pre);
    clip.frames.reserve(buffer.frames.size());
    for (const auto& frame : buffer.frames) {
        if (!cutoff || frame.time >= *cutoff) clip.frames.push_back(frame);
    }
    clip.deadline = deadline_for(clip.frames, post, now);
    clip.waiters.push_back(std::move(sender));
    recorder.active_ = std::move(clip);
    return std::move(receiver);
}

ClipReplyReceiver listen_to_clip(ClipRecorder& recorder) {
    auto [sender, receiver] = make_clip_channel();
    if (recorder.active_ && !recorder.active_->waiters.empty()) {
        // Ties the follower to the latest request: after two requests the index is 1. Call this
        // after the request it belongs to and before the next one.
        recorder.active_->followers.push_back({recorder.active_->waiters.size() - 1, std::move(sender)});
    }
    // Without a clip the sender goes here: the receiver hears "sender gone".
    return std::move(receiver);
}

std::size_t give_up_clips(ClipRecorder& recorder, int signal) {
    std::size_t running = 0;
    for (const auto& encoder : recorder.encoders_) {
        // The lock keeps the stop object alive during the call, even if its encoder finishes
        // meanwhile. The clip still being recorded is not affected.
        if (auto stop = encoder.lock()) {
            stop->end(signal);
            ++running;
        }
    }
    std::erase_if(recorder.encoders_, [](const auto& encoder) { return encoder.expired(); });
    return running;
}

void finish_clip(ClipRecorder& recorder) {
    if (!recorder.active_) return;
    if (recorder.active_->frames.empty()) {
        ActiveClip dropped = std::move(*recorder.active_);
        recorder.active_.reset();
        const ClipReply failed = std::unexpected(std::string("not enough frames for a clip"));
        reply_to_all(dropped, failed);
        return;
    }
    // A copy, because the push below may reallocate the frames while still reading this one. Its
    // time becomes the deadline, so the push completes the clip at once. The frame ends up in the
    // clip twice, which gives a clip of one frame the two that encode_clip needs.
    const ClipFrame last = recorder.active_->frames.back();
    recorder.active_->deadline = last.time;
    push_clip_frame(recorder, last);
}

}  // namespace vistrel
