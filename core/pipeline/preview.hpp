#pragma once

// The tracks a preview shows: confirmed tracks and lost tracks that missed fewer than 3 updates, in the
// tracker's order, each with its Sort label when there is one (the region's track shows its own label
// and score, any other track the Sort stage's latest result, sure or unsure).

#include "pipeline/pacing.hpp"
#include "pipeline/payloads.hpp"
#include "pipeline/sort_stage.hpp"
#include "track/tracker.hpp"

#include <span>
#include <vector>

namespace vistrel {

// `sort` is the Sort stage's memory, none when the source runs without Sort.
[[nodiscard]] std::vector<PreviewTrack> build_preview_tracks(std::span<const Track> tracks, const SortBook* sort);

// Which frames of a paced source become previews (and so clip frames): every detected frame, and the
// others about 100 ms apart. Capture times jitter around their period, so "at least 100 ms since the
// last preview" would skip every frame of a 10 fps capture that comes a little early, about a third of
// them. The spacing is kept as the analysis schedule keeps its beat instead: a frame is due from half
// a capture period before the next 100 ms beat, and each due frame moves the beat on by 100 ms.
class PreviewSchedule {
public:
    PreviewSchedule() = default;
    // `last_preview` as if a preview had been sent then.
    PreviewSchedule(float capture_fps, FrameTime last_preview);

    // Whether the frame is previewed; a frame due on the beat moves the beat on, detected or not.
    [[nodiscard]] bool due(bool detected, FrameTime frame_time);

private:
    AnalysisSchedule beat_;
};

}  // namespace vistrel
