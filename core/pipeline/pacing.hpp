#pragma once

// The pipeline's timing decisions as small pure pieces: the rates derived from a source's fps setting,
// which frames are analysed, which become previews, whether the feed counts as live, and the
// analysis rate shown in the statistics. Times are frame times (steady clock); nothing here reads a
// clock, so every decision can be replayed from tables.

#include "source/source_config.hpp"
#include "source/source_status.hpp"

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>

namespace vistrel {

using FrameClock = std::chrono::steady_clock;
using FrameTime = FrameClock::time_point;

struct PipelineRates {
    // Analysed frames per second: fps clamped to 0.2..30 (not a number counts as 0.2).
    float analysis_fps = 0.0F;
    // Frames per second asked of the capture: the analysis rate clamped to 10..15.
    float capture_fps = 0.0F;
    // capture / analysis to the nearest whole number (halves away from zero), at least 1. An unpaced
    // source analyses every step-th frame.
    std::uint64_t frame_step = 1;
    // 1 / analysis rate.
    FrameClock::duration interval{};
};

[[nodiscard]] PipelineRates pipeline_rates(float fps);

// Every source but a file played as fast as it can be read (realtime off) follows the wall clock.
[[nodiscard]] bool is_paced(const SourceKind& kind);

// The frame time of an unpaced source: loop start + seq / capture rate, whatever the wall clock.
[[nodiscard]] FrameTime unpaced_frame_time(FrameTime loop_start, std::uint64_t seq, float capture_fps);

// The feed is live while the capture runs and, once a frame has arrived, until 10 whole seconds pass
// without another.
[[nodiscard]] bool feed_live(const SourceStatus& status, std::optional<FrameTime> last_arrival, FrameTime now);

// Which frames of a paced source are analysed. Frames arrive about one capture period apart but with
// jitter, and a capture that repeats frames to reach its rate delivers them in bunches. A plain "at
// least one interval since the last analysed frame" test skips every frame that comes a little early,
// so at twice the analysis rate it lands anywhere between two thirds of the asked rate and the full
// rate. Instead the schedule keeps its own beat: a frame is due from half a capture period before the
// next beat (the point halfway between two regular frames, the widest margin against jitter), and each
// analysed frame moves the beat on by exactly one interval, so over any stretch no more than one frame
// per interval is analysed and, whenever frames come often enough, exactly that many.
// After a gap of more than one interval the beat restarts from the frame in hand.
class AnalysisSchedule {
public:
    AnalysisSchedule() = default;
    // `last_analysis` as if a frame had been analysed then (the loop uses its start minus 1 s).
    AnalysisSchedule(const PipelineRates& rates, FrameTime last_analysis);

    // Whether the frame is analysed; a due frame moves the beat on.
    bool take(FrameTime frame_time);

private:
    FrameClock::duration interval_{};
    FrameClock::duration tolerance_{};
    FrameTime next_{};
};

// Previews of a paced source: every detected frame, and others at least 100 ms after the last preview
// (an earlier frame time than the last preview counts as no time passed).
[[nodiscard]] bool preview_due(bool detected, FrameTime frame_time, FrameTime last_preview);

// The "analyzeFps" statistic: the frames actually analysed over the last 3 seconds, counted as the
// intervals between them that lie in the window (the one that straddles its start by the part inside),
// divided by 3. Counting the frames themselves reads one frame high whenever a frame lands just inside
// the window's far edge (1.33 for one analysis a second). Before 3 s of analyses the intervals are
// divided by the time they span; before a second analysed frame there is no rate yet (0).
class AnalysisRate {
public:
    // Adds an analysed frame and answers the new rate.
    float add(FrameTime frame_time);

private:
    std::deque<FrameTime> times_;
    std::optional<FrameTime> dropped_;
};

}  // namespace vistrel
