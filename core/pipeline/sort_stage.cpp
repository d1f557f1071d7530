/*
 * Classifies image crops against the user's Sort labels and keeps the latest verdict for each key
 * in the SortBook. With a fixed region, sort_region_step classifies that region and returns it as
 * a detection; without one, sort_stage classifies each confirmed track when it is due. Both modes
 * then share the counting, which sort_stage runs on each call, so it must be called in region mode
 * too. Results are reused between classifications, and a failed one leaves the old result and its
 * time in place, so the key stays due. New examples use the same embedder and yield a fresh set
 * for the caller.
 */
#include "pipeline/sort_stage.hpp"

#include "db/sort_tables.hpp"
#include "image/thumbnail.hpp"
#include "platform/log.hpp"
#include "rules/zone_geometry.hpp"

#include <algorithm>

namespace vistrel {

namespace {
constexpr float kRegionPadding = 0.0F;
constexpr float kTrackPadding = 0.1F;
constexpr float kExamplePadding = 0.05F;
// Given to an unsure region whatever its similarity, which keeps it below the lowest score of a
// sure one.
constexpr float kUnsureRegionScore = 0.11F;
constexpr float kLowestSureRegionScore = 0.5F;

// The state does not matter: a lost track is still tracked, so it keeps its result and its count
// until the tracker drops it.
bool tracked(std::span<const Track> tracks, std::uint32_t id) {
    return std::any_of(tracks.begin(), tracks.end(), [id](const Track& t) { return t.id == id; });
}

// Embeds the crop of the box and classifies it; none when cropping or embedding failed (the key keeps
// its previous result).
std::optional<SortVerdict> classify_crop(SortState& state, const SortSet& set, const RgbImage& image,
                                         const Box& box, float padding) {
    auto crop = crop_region(image, box, padding);
    if (!crop) return std::nullopt;
    auto embedding = embed_image(state.embedder, *crop);
    if (!embedding) return std::nullopt;
    return classify_sort_label(set, *embedding, state.params);
}

bool set_ready(const SortSet* set) { return set != nullptr && sort_set_ready(*set); }

}  // namespace

SortState make_sort_state(Embedder embedder, const SortSettings& settings) {
    // The final `true` starts the region as unsure, so its first sure result already counts as a
    // new object.
    SortState state{std::move(embedder), {}, sort_params(settings.strictness), settings.region, settings.interval_ms,
                    true};
    return state;
}

bool sort_key_due(const SortBook& book, std::uint32_t key, FrameTime frame_time, std::uint32_t interval_ms) {
    const auto it = book.results.find(key);
    if (it == book.results.end()) return true;
    // Age is measured between frame times, not by the wall clock. With an interval of 500 ms and a
    // result from 1000 ms, a frame at 1499 ms is not due and one at 1500 ms is.
    return frame_time - it->second.at >= std::chrono::milliseconds(interval_ms);
}

std::optional<Detection> sort_region_step(SortState& state, const SortSet* set, const SourceFrame& frame,
                                          FrameTime frame_time, std::span<const Track> tracks,
                                          RuleStateTable& rule_states, PipelineStats& stats,
                                          std::optional<PreviewSortRegion>& shown) {
    // Without a set nothing is returned, even if an older result is in the book; a set that is
    // merely not ready still lets that result through below.
    if (!state.region || set == nullptr) return std::nullopt;
    const bool ready = sort_set_ready(*set);
    stats.sort_ready = ready;
    // The frame is converted only when the region is due, so the frames in between cost no
    // conversion and no embedding.
    if (ready && sort_key_due(state.book, kSortRegionKey, frame_time, state.interval_ms)) {
        if (auto image = frame_to_image(frame)) {
            if (auto verdict = classify_crop(state, *set, *image, *state.region, kRegionPadding)) {
                state.book.results[kSortRegionKey] = SortEntry{frame_time, std::move(*verdict)};
            }
        }
    }
    return sort_region_detection(state, tracks, rule_states, shown);
}

std::optional<Detection> sort_region_detection(SortState& state, std::span<const Track> tracks,
                                               RuleStateTable& rule_states,
                                               std::optional<PreviewSortRegion>& shown) {
    if (!state.region) return std::nullopt;
    const auto it = state.book.results.find(kSortRegionKey);
    // Before the first result there is no detection, and `shown` stays as the caller passed it.
    if (it == state.book.results.end()) return std::nullopt;
    const SortVerdict& result = it->second.result;
    shown = PreviewSortRegion{*state.region, result.label, result.similarity, result.unsure};
    float score = kUnsureRegionScore;
    if (!result.unsure) {
        // Only the step from unsure to sure counts as a new object: unsure then "apple" forgets
        // the track's rule state, while "apple" straight to "pear" does not.
        if (state.region_unsure) {
            // A new object: the rules must see the region's track afresh, or "appears" would not fire
            // for it.
            const auto track = std::find_if(tracks.begin(), tracks.end(),
                                            [](const Track& t) { return t.class_id == kNoClass; });
            if (track != tracks.end()) forget_track_state(rule_states, track->id);
        }
        // A sure result with a similarity of 0.3 is reported as 0.5, one of 0.8 stays 0.8.
        score = std::max(result.similarity, kLowestSureRegionScore);
    }
    // Set after the comparison above, which needs the value of the previous call.
    state.region_unsure = result.unsure;
    return Detection{result.label, *state.region, score, kNoClass};
}

void sort_stage(SortState& state, const SortSet* set, const SourceFrame& frame, FrameTime frame_time,
                std::span<const Track> tracks, PipelineStats& stats) {
    if (!state.region) {
        const bool ready = set_ready(set);
        stats.sort_ready = ready;
        if (ready) {
            // Converted at the first due track and shared by the rest, so a frame with no due
            // track is never converted.
            std::optional<RgbImage> image;
            for (const Track& track : tracks) {
                if (track.state != TrackState::Confirmed) continue;
                if (!sort_key_due(state.book, track.id, frame_time, state.interval_ms)) continue;
                if (!image) {
                    auto made = frame_to_image(frame);
                    // Without the image no later track can be cropped either, so the loop ends;
                    // these tracks stay due for the next frame.
                    if (!made) break;
                    image = std::move(*made);
                }
                if (auto verdict = classify_crop(state, *set, *image, track.box, kTrackPadding)) {
                    state.book.results[track.id] = SortEntry{frame_time, std::move(*verdict)};
                }
            }
        }
        // Forgets tracks that are gone, even while the set is not ready, so the book does not grow
        // for ever. It is skipped in region mode, where the region's key is not looked up among
        // the tracks.
        std::erase_if(state.book.results, [&](const auto& entry) { return !tracked(tracks, entry.first); });
    }
    count_sort_results(state.book, tracks);
    stats.sort_counts = sort_count_list(state.book);
}

// Safe to call on each frame, since `counted` remembers the label each key was last counted under.
// A track that goes "apple", "pear", "apple" adds two apples and one pear; "apple", unsure,
// "apple" adds one. The region is counted once per sure stretch: "apple", "pear", unsure, "apple"
// gives two apples and no pear.
void count_sort_results(SortBook& book, std::span<const Track> tracks) {
    for (const auto& [key, entry] : book.results) {
        const SortVerdict& result = entry.result;
        if (result.unsure) {
            // An unsure region ends the stretch, so the next sure result counts as another object.
            // A track keeps its entry, as it is still the same object.
            if (key == kSortRegionKey) book.counted.erase(key);
            continue;
        }
        const auto counted = book.counted.find(key);
        if (counted != book.counted.end()) {
            if (key == kSortRegionKey || counted->second == result.label) continue;
            counted->second = result.label;
        } else {
            book.counted.emplace(key, result.label);
        }
        ++book.counts[result.label];
    }
    // Only the memory of who was counted is dropped; the totals in `counts` stay.
    std::erase_if(book.counted, [&](const auto& entry) {
        return entry.first != kSortRegionKey && !tracked(tracks, entry.first);
    });
}

std::vector<std::pair<std::string, std::uint32_t>> sort_count_list(const SortBook& book) {
    return {book.counts.begin(), book.counts.end()};
}

void apply_sort_labels(std::vector<Track>& tracks, const SortBook& book) {
    for (Track& track : tracks) {
        // The region's track already carries its Sort label from the detection.
        if (track.class_id == kNoClass) continue;
        const auto it = book.results.find(track.id);
        // An unsure verdict leaves the track with the label it had.
        if (it != book.results.end() && !it->second.result.unsure) track.label = it->second.result.label;
    }
}

// Picks the request's own region first, then the Sort region, then the largest confirmed track;
// none when there is no such track.
std::optional<Box> example_region(const ExampleRequest& request, const std::optional<Box>& sort_region,
                                  std::span<const Track> tracks) {
    if (request.region) return request.region;
    if (sort_region) return sort_region;
    std::optional<Box> best;
    float best_area = 0.0F;
    for (const Track& track : tracks) {
        if (track.state != TrackState::Confirmed) continue;
        const float area = box_area(track.box);
        // `>=` gives a tie to the later track: areas of 0.04, 0.09 and 0.09 pick the third.
        if (!best || area >= best_area) {
            best = track.box;
            best_area = area;
        }
    }
    return best;
}

std::optional<SortSet> serve_example_request(SortState& state, const ExampleRequest& request,
                                             const SourceFrame& frame, std::span<const Track> tracks,
                                             const std::filesystem::path& storage_dir, db::StoreConnection& store) {
    const auto region = example_region(request, state.region, tracks);
    if (!region) return std::nullopt;
    auto image = frame_to_image(frame);
    if (!image) return std::nullopt;
    auto crop = crop_region(*image, *region, kExamplePadding);
    if (!crop) return std::nullopt;
    // The embedding comes before the thumbnail and the row, so a failure up to here leaves nothing
    // on disk or in the store.
    auto embedding = embed_image(state.embedder, *crop);
    if (!embedding) return std::nullopt;

    const auto thumbnail = save_thumbnail(*crop, storage_dir);
    std::optional<std::string> thumbnail_text;
    // The thumbnail is optional: when saving it fails, the example is stored without a path.
    if (thumbnail) thumbnail_text = thumbnail->string();
    if (auto id = db::insert_sort_example(store, request.label_id, *embedding, thumbnail_text)) {
        log::info("pipeline", "stored Sort example {} for label {}", *id, request.label_id);
    }
    // The whole set is read back from the store instead of being extended in memory. If either
    // read fails the answer is none, although the example may already be stored.
    auto vectors = db::load_example_vectors(store);
    if (!vectors) return std::nullopt;
    auto labels = db::list_sort_labels(store);
    if (!labels) return std::nullopt;
    return SortSet{std::move(*labels), std::move(*vectors)};
}

}  // namespace vistrel
