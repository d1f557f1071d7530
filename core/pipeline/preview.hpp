#pragma once

// The tracks a preview shows: confirmed tracks and lost tracks that missed fewer than 3 updates, in the
// tracker's order, each with its Sort label when there is one (the region's track shows its own label
// and score, any other track the Sort stage's latest result, sure or unsure).

#include "pipeline/payloads.hpp"
#include "pipeline/sort_stage.hpp"
#include "track/tracker.hpp"

#include <span>
#include <vector>

namespace vistrel {

// `sort` is the Sort stage's memory, none when the source runs without Sort.
[[nodiscard]] std::vector<PreviewTrack> build_preview_tracks(std::span<const Track> tracks, const SortBook* sort);

}  // namespace vistrel
