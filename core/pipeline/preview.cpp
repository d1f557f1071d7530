/*
 * Decides which frames become previews and which tracks they show. The schedule hands the timing
 * to an AnalysisSchedule set to a 100 ms beat and adds the detected frames on top. The track list
 * is a filtered copy in input order that reads the Sort memory without changing it.
 */
#include "pipeline/preview.hpp"

namespace vistrel {

namespace {
constexpr std::uint32_t kShownMisses = 3;
constexpr float kPreviewsPerSecond = 10.0F;
}

PreviewSchedule::PreviewSchedule(float capture_fps, FrameTime last_preview) {
    PipelineRates beat;
    beat.analysis_fps = kPreviewsPerSecond;
    beat.capture_fps = capture_fps;
    beat.interval = std::chrono::duration_cast<FrameClock::duration>(std::chrono::milliseconds(100));
    beat_ = AnalysisSchedule(beat, last_preview);
}

bool PreviewSchedule::due(bool detected, FrameTime frame_time) {
    // The beat is taken before the `||`: short-circuiting on a detected frame would leave its beat
    // unused, and the next frame would be previewed for it as well.
    const bool on_beat = beat_.take(frame_time);
    return detected || on_beat;
}

std::vector<PreviewTrack> build_preview_tracks(std::span<const Track> tracks, const SortBook* sort) {
    std::vector<PreviewTrack> out;
    out.reserve(tracks.size());
    for (const Track& track : tracks) {
        if (track.state == TrackState::Tentative) continue;
        // A lost track with 2 misses is still shown, one with 3 is not.
        if (track.state == TrackState::Lost && track.misses >= kShownMisses) continue;
        PreviewTrack shown{track.id, track.label, track.score, track.peak, track.box, track.state, std::nullopt,
                           std::nullopt};
        if (track.class_id == kNoClass) {
            shown.sort = track.label;
            shown.sort_similarity = track.score;
        } else if (sort != nullptr) {
            if (const auto it = sort->results.find(track.id); it != sort->results.end()) {
                shown.sort = it->second.result.label;
                shown.sort_similarity = it->second.result.similarity;
            }
        }
        out.push_back(std::move(shown));
    }
    return out;
}

}  // namespace vistrel
