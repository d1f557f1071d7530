#pragma once

// The pipeline's side of Sort: which crops of a frame are classified and how often, how the results
// reach the tracker (region mode), the rules (label substitution) and the previews, how sorted objects
// are counted, and how a grabbed example is stored. Runs on the pipeline thread only.
//
// Region mode (the source's Sort settings name a region): the region is classified and takes part in
// tracking as one extra detection of class kNoClass. Track mode: every confirmed track is classified
// on its own. Each key (0 for the region, else the track id) is classified at most once per
// interval of frame time.

#include "db/store_connection.hpp"
#include "detect/detection.hpp"
#include "embed/embedder.hpp"
#include "image/frame_image.hpp"
#include "image/source_frame.hpp"
#include "pipeline/pacing.hpp"
#include "pipeline/payloads.hpp"
#include "pipeline/pipeline_records.hpp"
#include "rules/rule_evaluation.hpp"
#include "sort/sort_classifier.hpp"
#include "track/tracker.hpp"

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace vistrel {

// The key of the Sort region; track ids start at 1.
inline constexpr std::uint32_t kSortRegionKey = 0;

struct SortEntry {
    FrameTime at{};
    SortVerdict result;
};

// What the Sort stage remembers between frames.
struct SortBook {
    // The latest classification of each key.
    std::map<std::uint32_t, SortEntry> results;
    // The label each key was last counted under.
    std::map<std::uint32_t, std::string> counted;
    // Objects counted per label; std::string orders bytes as unsigned, so iteration is byte order.
    std::map<std::string, std::uint32_t> counts;
};

struct SortState {
    Embedder embedder;
    SortBook book;
    SortParams params;
    // The fixed region (region mode), or none (track mode).
    std::optional<Box> region;
    std::uint32_t interval_ms = 500;
    // Whether the region's latest result was unsure; a start counts as unsure.
    bool region_unsure = true;
};

[[nodiscard]] SortState make_sort_state(Embedder embedder, const SortSettings& settings);

// No result yet, or the stored one is at least the interval older than `frame_time`.
[[nodiscard]] bool sort_key_due(const SortBook& book, std::uint32_t key, FrameTime frame_time,
                                std::uint32_t interval_ms);

// Region step, on frames the detector ran on, before tracking: classifies the region when it is due
// and the set is ready, shows the latest result in `shown` and answers the extra detection (none
// before the first result). Records the set's readiness in `stats`.
std::optional<Detection> sort_region_step(SortState& state, const SortSet* set, const SourceFrame& frame,
                                          FrameTime frame_time, std::span<const Track> tracks,
                                          RuleStateTable& rule_states, PipelineStats& stats,
                                          std::optional<PreviewSortRegion>& shown);

// The part of the region step after classification: turns the stored region result into the extra
// detection (score 0.11 when unsure, else the similarity raised to 0.5) and, on a change from unsure to
// sure, makes the rules forget the region's track so that the new object is seen as new.
std::optional<Detection> sort_region_detection(SortState& state, std::span<const Track> tracks,
                                               RuleStateTable& rule_states,
                                               std::optional<PreviewSortRegion>& shown);

// The Sort stage of every analysed frame: in track mode classifies the due confirmed tracks and
// forgets tracks the tracker dropped; in both modes counts, and writes "sortCounts" (and in track mode
// "sortReady") into `stats`.
void sort_stage(SortState& state, const SortSet* set, const SourceFrame& frame, FrameTime frame_time,
                std::span<const Track> tracks, PipelineStats& stats);

// Counting: a key's first sure result counts under its label; a track is counted again when a sure
// result changes its label; the region again after an unsure result (a new visit). Keys of tracks
// the tracker no longer holds are forgotten (counts never go down).
void count_sort_results(SortBook& book, std::span<const Track> tracks);

// The counts as (label, count) in byte order of the label.
[[nodiscard]] std::vector<std::pair<std::string, std::uint32_t>> sort_count_list(const SortBook& book);

// For the rules' copy of the tracks: a track with a sure result (other than the region's track) takes
// the Sort label.
void apply_sort_labels(std::vector<Track>& tracks, const SortBook& book);

// The region an example is cut from: the request's own, else the source's Sort region, else the box of
// the largest confirmed track (the later one on a tie); none without any.
[[nodiscard]] std::optional<Box> example_region(const ExampleRequest& request, const std::optional<Box>& sort_region,
                                                std::span<const Track> tracks);

// Serves an example request: embeds the crop (padding 0.05), saves a thumbnail under
// storage/sort, stores the example and answers the set reloaded from the store. None when nothing
// was stored or the set could not be reloaded.
[[nodiscard]] std::optional<SortSet> serve_example_request(SortState& state, const ExampleRequest& request,
                                                           const SourceFrame& frame, std::span<const Track> tracks,
                                                           const std::filesystem::path& storage_dir,
                                                           db::StoreConnection& store);

}  // namespace vistrel
