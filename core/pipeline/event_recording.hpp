#pragma once

// Event recording: the rule firings of one pipeline pass become stored events, each with its clip
// request and its job for the action runner, and the observer hears of every stored event.
//
// Every firing reads the wall clock once (its time text and Unix seconds come from that one reading).
// A firing whose row cannot be stored (a full disk, a read-only file) is kept in memory, bounded,
// and written on a later pass once the store takes rows again; the observer hears of the trouble
// and of its end. Such a late row gets its report but no clip or actions: the moment they were
// for has passed. Before writing, a store file that was deleted or replaced (its data folder
// removed) is opened again at its path, so rows never go into a file nobody reads.

#include "actions/action.hpp"
#include "db/events_table.hpp"
#include "db/store_connection.hpp"
#include "image/source_frame.hpp"
#include "pipeline/pacing.hpp"
#include "pipeline/payloads.hpp"
#include "pipeline/pipeline_records.hpp"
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

// Rows waiting for the store, oldest first; owned by the pipeline thread for the pipeline's life.
struct PendingEvents {
    PendingEvents() = default;
    PendingEvents(const PendingEvents&) = delete;
    PendingEvents& operator=(const PendingEvents&) = delete;
    PendingEvents(PendingEvents&&) = default;
    PendingEvents& operator=(PendingEvents&&) = default;
    // Logs the rows still waiting as lost.
    ~PendingEvents();

    // Beyond this the oldest waiting row is dropped (and counted).
    std::size_t limit = 1000;
    // A failing store is tried again at most this often.
    std::chrono::milliseconds retry_every{1000};

    std::deque<EventRecord> rows;
    std::uint64_t dropped = 0;
    // The error last reported; none while rows are stored.
    std::optional<std::string> error;
    std::chrono::steady_clock::time_point next_try{};
    // For the log at the end.
    std::int64_t source_id = 0;
};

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
    PendingEvents* pending = nullptr;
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

// Writes kSkippedActionsJson into the event's actions column; a failure is only logged.
void mark_actions_skipped(db::StoreConnection& store, std::int64_t event_id);

}  // namespace vistrel
