#pragma once

// Where a recorded event leaves the pipeline: its clip request to the clip recorder and its job to the
// action runner. Internal to the pipeline.

#include "actions/action.hpp"
#include "clips/clip_recorder.hpp"
#include "db/store_connection.hpp"
#include "image/source_frame.hpp"
#include "pipeline/pacing.hpp"
#include "pipeline/pending_clips.hpp"
#include "pipeline/pipeline_records.hpp"
#include "pipeline/waiting_events.hpp"
#include "rules/rule.hpp"
#include "rules/rule_firing.hpp"
#include "track/tracker.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vistrel {

class ActionRunner;

// The pipeline's clip recorder, pre-record buffer of preview JPEGs and the clips that events wait for.
struct ClipState {
    ClipRecorder recorder;
    PreRecordBuffer buffer;
    std::vector<PendingClip> pending;
};
[[nodiscard]] std::unique_ptr<ClipState> make_clip_state(const PipelineConfig& config);

// Sizes the pre-record buffer to the longest lead-in a clip action of the rules asks for, within the
// buffer's bounds (a smaller window drops the oldest frames at the next push).
void fit_clip_history(ClipState& clips, std::span<const Rule> rules);

// A preview JPEG kept for clips: into the pre-record buffer and the clip being recorded.
void keep_clip_frame(ClipState& clips, std::shared_ptr<const std::vector<std::uint8_t>> jpeg, FrameTime frame_time);
// Stores and reports the clips that are done; those of events waiting for the store (`waiting`) are
// kept with their rows.
void poll_clips(ClipState& clips, db::StoreConnection& store, PipelineObserver& observer, std::int64_t source_id,
                WaitingEvents* waiting = nullptr);
// Ends the clip being recorded and waits up to `limit` (or until `hurry` answers true) for the clips
// events wait for, then ends the encoders still running (finish_pending_clips); the rest are reported
// without a clip.
void finish_clips(ClipState& clips, db::StoreConnection& store, PipelineObserver& observer, std::int64_t source_id,
                  std::chrono::seconds limit, WaitingEvents* waiting = nullptr, std::function<bool()> hurry = {});

// Asks for the event's clip when the pre-record buffer holds a frame: the pipeline's receiver goes on
// the pending list, and the answer is a second receiver of the same outcome for the event's actions.
// None when the buffer is empty (no clip is asked for).
[[nodiscard]] std::optional<ClipReplyReceiver> request_event_clip(ClipState& clips, const Action::Clip& action,
                                                                  const std::filesystem::path& path, FrameTime now,
                                                                  std::int64_t event_id);

// Offers the event's job to the action queue; false when the queue is full or closed. `clip` is the
// event's clip outcome, when one is being recorded.
bool offer_event_actions(ActionRunner& runner, std::vector<Action> actions, const RuleFiring& firing,
                         std::int64_t event_id, const std::string& time, const PipelineConfig& config,
                         std::span<const Track> tracks, const std::optional<SourceFrame>& frame,
                         std::optional<ClipReplyReceiver> clip);

}  // namespace vistrel
