/*
 * Carries recorded events out of the pipeline, as clips and as action jobs. Preview JPEGs flow
 * into the pre-record buffer and the recorder; a clip request draws on both and leaves a pending
 * entry, which later polls, or the final wait, turn into an observer report. The event's actions
 * get their own receiver of the same clip outcome, so neither side takes the answer from the
 * other. When events can wait for the store, reports pass through WaitingEvents first, which
 * settles whether to announce now and under which id.
 */
#include "pipeline/recording_outlets.hpp"

#include "actions/action_runner.hpp"
#include "db/events_table.hpp"
#include "platform/log.hpp"

#include <algorithm>

namespace vistrel {

namespace {
// A clip of an event that waits for the store is kept with its row and announced with it; one that
// settles after the late row was written is written again under the row's id, as the first write
// by the reserved id found no row.
ClipReport report_to(PipelineObserver& observer, std::int64_t source_id, db::StoreConnection& store,
                     WaitingEvents* waiting) {
    // The observer and the store are captured by reference and `waiting` as a plain pointer, so
    // all three must outlive the callback.
    return [&observer, &store, source_id, waiting](std::int64_t event_id, const std::optional<std::string>& clip) {
        if (waiting != nullptr) {
            const auto attached = waiting->attach_clip(event_id, clip);
            // Kept means the clip goes out later with its row; an id of 0 leaves no event to
            // announce. Neither is reported here.
            if (attached.kept || attached.id == 0) return;
            if (attached.late && clip) {
                // A failed write is logged and does not hold back the report below.
                if (auto stored = db::set_event_clip(store, attached.id, *clip); !stored) {
                    log::warn("clips", "could not store the clip of event {}: {}", attached.id, stored.error().text());
                }
            }
            // From here on the event goes by its row's id, which may differ from the reserved id
            // the clip was requested under.
            event_id = attached.id;
        }
        observer.on_event_updated(source_id, event_id, clip);
    };
}
}  // namespace

std::unique_ptr<ClipState> make_clip_state(const PipelineConfig& config) {
    auto clips = std::make_unique<ClipState>(ClipState{ClipRecorder(), PreRecordBuffer{}, {}});
    // Sized before the first frame is pushed, so the lead-in the rules ask for is collected from
    // the start.
    fit_clip_history(*clips, config.rules);
    return clips;
}

void fit_clip_history(ClipState& clips, std::span<const Rule> rules) {
    // Starting from the shortest window makes it the lower bound: rules without a clip action, or
    // with shorter lead-ins, still get that much history.
    ClipDuration longest = PreRecordBuffer::shortest_window;
    for (const Rule& rule : rules) {
        for (const Action& action : rule.actions) {
            if (const auto* clip = std::get_if<Action::Clip>(&action.value)) {
                longest = std::max<ClipDuration>(longest, std::chrono::seconds(clip->pre_seconds));
            }
        }
    }
    // The upper bound is applied last, so one rule with an overlong lead-in gets the longest
    // window and no more.
    clips.buffer.window = std::min(longest, PreRecordBuffer::longest_window);
}

void keep_clip_frame(ClipState& clips, std::shared_ptr<const std::vector<std::uint8_t>> jpeg, FrameTime frame_time) {
    // The frame shares ownership of the JPEG, so the buffer and the recorder can both hold it
    // without a second copy of its bytes.
    const ClipFrame frame{std::move(jpeg), frame_time};
    push_pre_record(clips.buffer, frame);
    push_clip_frame(clips.recorder, frame);
}

void poll_clips(ClipState& clips, db::StoreConnection& store, PipelineObserver& observer, std::int64_t source_id,
                WaitingEvents* waiting) {
    if (clips.pending.empty()) return;
    poll_pending_clips(clips.pending, store, report_to(observer, source_id, store, waiting));
}

void finish_clips(ClipState& clips, db::StoreConnection& store, PipelineObserver& observer, std::int64_t source_id,
                  std::chrono::seconds limit, WaitingEvents* waiting, std::function<bool()> hurry) {
    // The current clip must be ended before the wait: an event waiting for it could otherwise use
    // up the limit while the clip is still open for frames.
    finish_clip(clips.recorder);
    // `give_up` refers to `clips`, and the signal is chosen by finish_pending_clips, which calls
    // it for encoders that are still running.
    const ClipGiveUp give_up{[&clips](int signal) { (void)give_up_clips(clips.recorder, signal); }, std::move(hurry)};
    finish_pending_clips(store, report_to(observer, source_id, store, waiting), clips.pending, limit, give_up);
}

std::optional<ClipReplyReceiver> request_event_clip(ClipState& clips, const Action::Clip& action,
                                                    const std::filesystem::path& path, FrameTime now,
                                                    std::int64_t event_id) {
    // Leaves before anything is put on the pending list, so an event without a clip gets no later
    // clip report.
    if (clips.buffer.frames.empty()) return std::nullopt;
    // Only a warning: the request goes ahead with the seconds asked for, and the clip starts with
    // whatever the buffer holds.
    if (std::chrono::seconds(action.pre_seconds) > PreRecordBuffer::longest_window) {
        log::warn("clips", "event {} asked for {} s before its clip; at most {} s are kept", event_id,
                  action.pre_seconds, std::chrono::duration_cast<std::chrono::seconds>(PreRecordBuffer::longest_window).count());
    }
    auto reply = request_clip(clips.recorder, clips.buffer, std::chrono::seconds(action.pre_seconds),
                              std::chrono::seconds(action.post_seconds), path, now);
    // The event id is stored with the reply because the outcome arrives in a later poll, when the
    // firing is long gone.
    clips.pending.push_back(PendingClip{event_id, std::move(reply)});
    // Must come after request_clip, as the recorder is asked for a listener to the clip that was
    // just requested.
    return listen_to_clip(clips.recorder);
}

bool offer_event_actions(ActionRunner& runner, std::vector<Action> actions, const RuleFiring& firing,
                         std::int64_t event_id, const std::string& time, const PipelineConfig& config,
                         std::span<const Track> tracks, const std::optional<SourceFrame>& frame,
                         std::optional<ClipReplyReceiver> clip) {
    EventInfo event;
    event.event_id = event_id;
    event.time = time;
    event.source = config.source_name;
    event.source_id = config.source_id;
    event.rule = firing.rule_name;
    event.rule_id = firing.rule_id;
    event.kind = event_kind_name(firing.kind);
    event.label = firing.label;
    event.score = firing.score;
    event.count = firing.count;
    event.track_id = firing.track_id;
    event.bbox = firing.bbox;
    event.direction = firing.direction;
    event.throttled = firing.throttled;
    // The tracks and the frame serve only the annotated snapshot; a job without one holds no pixels.
    if (needs_snapshot(actions)) {
        event.tracks.assign(tracks.begin(), tracks.end());
        event.frame = frame;
    }
    // The actions are moved only here, after needs_snapshot has read them; a false result means
    // that the job was not queued.
    return enqueue_actions(runner, std::move(actions), std::move(event), std::move(clip));
}

}  // namespace vistrel
