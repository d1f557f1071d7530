#include "pipeline/payloads.hpp"

#include "json/tagged_union.hpp"
#include "platform/address_mask.hpp"
#include "source/source_config.hpp"

#include <array>

namespace vistrel {

namespace {
constexpr auto kPhaseTags = json::variant_tags<SourcePhase::Variant>("loadingModels", "source", "error", "stopped");
}  // namespace

std::string_view SourcePhase::tag() const { return kPhaseTags[value.index()]; }

void write_field_track_state(json::ObjectWriter& writer, std::string_view key, TrackState state) {
    writer.write_field_str(key, track_state_name(state));
}

void serialize_preview_track(const PreviewTrack& track, std::string& out) {
    json::ObjectWriter w(out);
    w.write_field_u32("id", track.id);
    w.write_field_str("label", track.label);
    w.write_field_f32("score", track.score);
    w.write_field_f32("peak", track.peak);
    w.write_field_box("bbox", track.bbox);
    write_field_track_state(w, "state", track.state);
    w.write_field_opt_str("sort", track.sort);
    w.write_field_opt_f32("sortSimilarity", track.sort_similarity);
    w.finish();
}

void serialize_pipeline_stats(const PipelineStats& stats, std::string& out) {
    json::ObjectWriter w(out);
    w.write_field_f32("analyzeFps", stats.analyze_fps);
    w.write_field_f32("detectMs", stats.detect_ms);
    w.write_field_str("processor", stats.processor);
    w.write_field_u64("frames", stats.frames);
    w.write_field_u64("analysed", stats.analysed);
    w.write_field_u64("skippedIdle", stats.skipped_idle);
    w.write_field_f32("motion", stats.motion);
    w.write_field_u64("events", stats.events);
    using SortCount = std::pair<std::string, std::uint32_t>;
    w.write_field_list("sortCounts", stats.sort_counts, [](const SortCount& count, std::string& text) {
        text += '[';
        json::write_string(text, count.first);
        text += ',';
        text += std::to_string(count.second);
        text += ']';
    });
    w.write_field_bool("sortReady", stats.sort_ready);
    w.finish();
}

void serialize_sort_region(const PreviewSortRegion& region, std::string& out) {
    json::ObjectWriter w(out);
    w.write_field_box("bbox", region.bbox);
    w.write_field_str("label", region.label);
    w.write_field_f32("similarity", region.similarity);
    w.write_field_bool("unsure", region.unsure);
    w.finish();
}

void serialize_preview_frame(const PreviewFrame& frame, std::string& out) {
    json::ObjectWriter w(out);
    w.write_field_i64("sourceId", frame.source_id);
    w.write_field_u64("seq", frame.seq);
    w.write_field_u32("width", frame.width);
    w.write_field_u32("height", frame.height);
    w.write_field_list("tracks", frame.tracks, serialize_preview_track);
    std::string part;
    serialize_pipeline_stats(frame.stats, part);
    w.write_field_raw("stats", part);
    part.clear();
    if (frame.sort_region) {
        serialize_sort_region(*frame.sort_region, part);
    } else {
        part = "null";
    }
    w.write_field_raw("sortRegion", part);
    w.finish();
}

std::string serialize_preview_frame(const PreviewFrame& frame) {
    std::string out;
    serialize_preview_frame(frame, out);
    return out;
}

std::expected<json::Value, std::string> serialize_source_phase(const SourcePhase& phase) {
    json::Value v = json::Value::object();
    v.set("phase", phase.tag());
    std::visit(json::Overloaded{
                   [](const SourcePhase::LoadingModels&) {},
                   [&v](const SourcePhase::Source& source) { v.set("state", serialize_source_status(source.state)); },
                   [&v](const SourcePhase::Error& error) {
                       v.set("message", platform::mask_address_secrets(error.message));
                   },
                   [&v](const SourcePhase::Stopped& stopped) { v.set("reason", stopped.reason); },
               },
               phase.value);
    return v;
}

}  // namespace vistrel
