#pragma once

// The work of one source's pipeline thread: open the store, load the detector (and the Sort
// embedder), start the capture, then loop until stopped or the capture ends: wait for the newest
// frame, gate it by analysis rate and motion, detect, mask, track, sort, run the rules, record events,
// send previews and feed clips.

#include "db/store_connection.hpp"
#include "detect/detector.hpp"
#include "motion/motion_gate.hpp"
#include "pipeline/event_recording.hpp"
#include "pipeline/pacing.hpp"
#include "pipeline/payloads.hpp"
#include "pipeline/pipeline_handle.hpp"
#include "pipeline/pipeline_records.hpp"
#include "pipeline/preview.hpp"
#include "pipeline/sort_stage.hpp"
#include "rules/rule_evaluation.hpp"
#include "source/capture.hpp"
#include "track/tracker.hpp"

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vistrel {

class ActionRunner;

// Runs the pipeline on the calling thread; answers the stop reason ("stopped", "ended", "failed"), or
// the error text when it could not start (store or detector).
[[nodiscard]] std::expected<std::string, std::string> run_pipeline(const PipelineConfig& config,
                                                                   const std::shared_ptr<PipelineObserver>& observer,
                                                                   const std::shared_ptr<ActionRunner>& runner,
                                                                   PipelineShared& shared);

// Whether a capture status is reported: the first one, and each that differs from the last one
// reported in variant or fields (a Reconnecting with a new message or retry time is news). Remembers
// the status when it answers true.
[[nodiscard]] bool status_to_report(std::optional<SourceStatus>& last_reported, const SourceStatus& status);

// The loop's state and its steps. run_pipeline builds one after the start-up; the benchmark drives the
// steps directly.
class PipelineLoop {
public:
    struct Parts {
        db::StoreConnection store;
        Detector detector;
        std::optional<std::vector<std::uint16_t>> class_filter;
        std::optional<SortState> sort;
    };

    PipelineLoop(const PipelineConfig& config, PipelineObserver& observer, ActionRunner* runner,
                 PipelineShared& shared, Parts parts, FrameTime now);
    ~PipelineLoop();
    PipelineLoop(const PipelineLoop&) = delete;
    PipelineLoop& operator=(const PipelineLoop&) = delete;

    // Runs the iterations on the capture until the stop flag or the end of the stream.
    [[nodiscard]] std::string run(SourceHandle& capture);

    // One received frame. `paced` sources analyse by the schedule; others every step-th frame.
    void handle_frame(const SourceFrame& frame, FrameTime now, bool feed_is_live);
    // An analysed frame after the detector: `detections` is none when the motion gate held the
    // detector back. Tracks, sorts, runs the rules and records their events.
    void analyse(const SourceFrame& frame, FrameTime frame_time, std::optional<std::vector<Detection>> detections,
                 bool feed_is_live);
    // A pass without a frame.
    void idle_pass(FrameTime now, bool feed_is_live);
    // Encodes the frame, feeds the clip state and reports the preview.
    void send_preview(const SourceFrame& frame, FrameTime frame_time);

    [[nodiscard]] const PipelineStats& stats() const { return stats_; }
    [[nodiscard]] const PipelineRates& rates() const { return rates_; }
    [[nodiscard]] Tracker& tracker() { return tracker_; }

private:
    FrameTime frame_time_of(const SourceFrame& frame) const;
    void rule_pass(const std::optional<SourceFrame>& frame, FrameTime pass_time, bool feed_is_live,
                   std::vector<Track> tracks, bool final_pass, bool capture_failed);
    [[nodiscard]] std::string stop_sequence(SourceHandle& capture);
    [[nodiscard]] std::string final_pass(const SourceStatus& status);
    void poll_clips();

    const PipelineConfig& config_;
    PipelineObserver& observer_;
    ActionRunner* runner_;
    PipelineShared& shared_;
    Parts parts_;
    PipelineRates rates_;
    bool paced_;
    Tracker tracker_;
    MotionGate gate_;
    RuleStateTable rule_states_;
    std::unique_ptr<ClipState> clips_;
    PipelineStats stats_;
    // The program's rows on their way into the store; the pipeline's own when it runs alone.
    std::shared_ptr<WaitingEvents> waiting_;
    AnalysisSchedule schedule_;
    AnalysisRate analysis_rate_;
    std::optional<PreviewSortRegion> sort_region_;
    FrameTime loop_start_;
    PreviewSchedule previews_;
    std::optional<FrameTime> last_arrival_;
    std::uint64_t last_seq_ = 0;
    std::optional<SourceStatus> last_status_;
};

}  // namespace vistrel
