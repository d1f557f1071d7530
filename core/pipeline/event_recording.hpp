#pragma once

// Event recording: the rule firings of one pipeline pass become stored events, each with its clip
// request and its job for the action runner, and the observer hears of every stored event.
//
// Every firing reads the wall clock once (its time text and Unix seconds come from that one reading).
// Rows go through the program's queue of waiting events (waiting_events.hpp): a row the store refuses
// (a full disk, a read-only file) waits there, bounded, for a later try, and gets its id, its clip and
// its actions at once all the same; their results are written with the row.

#include "actions/action.hpp"
#include "db/events_table.hpp"
#include "db/store_connection.hpp"
#include "image/source_frame.hpp"
#include "pipeline/pacing.hpp"
#include "pipeline/payloads.hpp"
#include "pipeline/pipeline_records.hpp"
#include "pipeline/waiting_events.hpp"
#include "rules/rule.hpp"
#include "rules/rule_firing.hpp"
#include "track/tracker.hpp"

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vistrel {

class ActionRunner;
struct ClipState;

// The pipeline's state that recording uses, all owned by the pipeline thread.
struct RecordingContext {
    db::StoreConnection& store;
    const PipelineConfig& config;
    PipelineObserver& observer;
    // The shared action runner; none only in tests of the store part.
    ActionRunner* runner = nullptr;
    // The clip recorder, pre-record buffer and pending clips; none only in tests of the store part.
    ClipState* clips = nullptr;
    PipelineStats& stats;
    // Where rows wait while the store cannot take them; none: such rows are dropped with a warning.
    WaitingEvents* waiting = nullptr;
};

// Records the pass's firings in order. `frame` is the pass's frame (none on idle and final passes),
// `tracks` and `rules` those the rule pass used, `now` the pass time.
void record_event(RecordingContext& context, std::vector<RuleFiring> firings, const std::optional<SourceFrame>& frame,
                  std::span<const Track> tracks, std::span<const Rule> rules, FrameTime now);

// The first 24 ASCII letters and digits of the text, in order; everything else is dropped.
[[nodiscard]] std::string clip_name_part(std::string_view text);

// storage/clips/{YYYY-MM-DD}/{HHMMSS}_{clip_name_part(rule name)}_{event id}.mp4 for an event time
// "%Y-%m-%dT%H:%M:%S".
[[nodiscard]] std::filesystem::path clip_file_path(const std::filesystem::path& storage_dir, std::string_view time,
                                                   std::string_view rule_name, std::int64_t event_id);

// The actions column of an event whose job did not fit into the action queue.
inline constexpr std::string_view kSkippedActionsJson =
    R"([{"action":"all","ok":false,"message":"skipped: too many actions waiting","path":null}])";

// Writes kSkippedActionsJson into the event's actions column, or keeps it with the row while that
// waits for the store; a failure is only logged.
void mark_actions_skipped(db::StoreConnection& store, std::int64_t event_id, WaitingEvents* waiting = nullptr);

}  // namespace vistrel
