/*
 * Converts a source's phase and its previews to JSON by two routes. Previews go through field
 * lists that pair each key with a struct member, and the frame's list nests those of the track,
 * the statistics and the sort region. A phase instead becomes a generic object: its tag is set
 * first, then the visitor adds whatever the active alternative carries. Track state names are tied
 * to track_state_name at compile time, so both ways of writing a state agree.
 */
#include "pipeline/payloads.hpp"

#include "json/record.hpp"
#include "json/tagged_union.hpp"
#include "platform/address_mask.hpp"
#include "source/source_config.hpp"

#include <array>

namespace vistrel {

namespace {
// The order must match the alternatives of SourcePhase::Variant, because tag() looks the name up
// by the variant's index. Swapping two names would still give valid text, but for the wrong phase.
constexpr auto kPhaseTags = json::variant_tags<SourcePhase::Variant>("loadingModels", "source", "error", "stopped");
}  // namespace

std::string_view SourcePhase::tag() const { return kPhaseTags[value.index()]; }

void write_field_track_state(json::ObjectWriter& writer, std::string_view key, TrackState state) {
    writer.write_field_str(key, track_state_name(state));
}

namespace {

constexpr auto kTrackState = json::enumeration_of<TrackState>(
    {{"tentative", TrackState::Tentative}, {"confirmed", TrackState::Confirmed}, {"lost", TrackState::Lost}});
// write_field_track_state takes its text from track_state_name while the preview's field list uses
// this table. A name changed in only one of them stops the build here.
static_assert(kTrackState.agrees_with(track_state_name));

// The preview's field lists; written only (the page never sends a preview back).
auto preview_track_fields() {
    using json::field;
    using T = PreviewTrack;
    // The order of the fields is the order of the keys in the output. The state needs the table as
    // a third argument to be written as its name.
    return json::record_of<T>("PreviewTrack", field("id", &T::id), field("label", &T::label),
                              field("score", &T::score), field("peak", &T::peak), field("bbox", &T::bbox),
                              field("state", &T::state, kTrackState), field("sort", &T::sort),
                              field("sortSimilarity", &T::sort_similarity));
}

auto pipeline_stats_fields() {
    using json::field;
    using S = PipelineStats;
    return json::record_of<S>("PipelineStats", field("analyzeFps", &S::analyze_fps), field("detectMs", &S::detect_ms),
                              field("processor", &S::processor), field("frames", &S::frames),
                              field("analysed", &S::analysed), field("skippedIdle", &S::skipped_idle),
                              field("motion", &S::motion), field("events", &S::events),
                              field("sortCounts", &S::sort_counts), field("sortReady", &S::sort_ready));
}

auto sort_region_fields() {
    using json::field;
    using R = PreviewSortRegion;
    return json::record_of<R>("PreviewSortRegion", field("bbox", &R::bbox), field("label", &R::label),
                              field("similarity", &R::similarity), field("unsure", &R::unsure));
}

// Reuses the lists above, so a field added to one of them shows up both in its own serializer and
// inside the frame. A new member of PreviewFrame is not written until it is listed here, which is
// how jpeg stays out. The region goes through optional_of because a frame may have none.
auto preview_frame_fields() {
    using json::field;
    using F = PreviewFrame;
    return json::record_of<F>("PreviewFrame", field("sourceId", &F::source_id), field("seq", &F::seq),
                              field("width", &F::width), field("height", &F::height),
                              field("tracks", &F::tracks, json::list_of(preview_track_fields())),
                              field("stats", &F::stats, pipeline_stats_fields()),
                              field("sortRegion", &F::sort_region, json::optional_of(sort_region_fields())));
}

}  // namespace

void serialize_preview_track(const PreviewTrack& track, std::string& out) { preview_track_fields().write(out, track); }

void serialize_pipeline_stats(const PipelineStats& stats, std::string& out) {
    pipeline_stats_fields().write(out, stats);
}

void serialize_sort_region(const PreviewSortRegion& region, std::string& out) {
    sort_region_fields().write(out, region);
}

void serialize_preview_frame(const PreviewFrame& frame, std::string& out) { preview_frame_fields().write(out, frame); }

// Starts from an empty string and delegates to the overload above, so both give the same text.
std::string serialize_preview_frame(const PreviewFrame& frame) {
    std::string out;
    serialize_preview_frame(frame, out);
    return out;
}

// The visitor has no catch-all, so a new phase does not compile until it gets a case here.
// LoadingModels adds nothing and leaves just the phase key, while each other phase adds one key of
// its own.
std::expected<json::Value, std::string> serialize_source_phase(const SourcePhase& phase) {
    json::Value v = json::Value::object();
    v.set("phase", phase.tag());
    std::visit(json::Overloaded{
                   [](const SourcePhase::LoadingModels&) {},
                   [&v](const SourcePhase::Source& source) { v.set("state", serialize_source_status(source.state)); },
                   [&v](const SourcePhase::Error& error) {
                       // Masking happens on the way out, so the SourcePhase itself keeps the full
                       // message. Code that shows error.message by another route has to mask it
                       // too.
                       v.set("message", platform::mask_address_secrets(error.message));
                   },
                   [&v](const SourcePhase::Stopped& stopped) { v.set("reason", stopped.reason); },
               },
               phase.value);
    return v;
}

}  // namespace vistrel
