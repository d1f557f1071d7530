#pragma once

// What a running source reports to the web interface: its phase ("source:phase", a generic object
// tagged by "phase") and its previews ("preview", a record in declared key order).

#include "geometry/geometry.hpp"
#include "json/value.hpp"
#include "json/write.hpp"
#include "source/source_status.hpp"
#include "track/track_state.hpp"

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace vistrel {

struct SourcePhase {
    // The pipeline is loading its models.
    struct LoadingModels {
        friend bool operator==(const LoadingModels&, const LoadingModels&) = default;
    };
    // The capture's current status.
    struct Source {
        SourceStatus state;
        friend bool operator==(const Source&, const Source&) = default;
    };
    // The pipeline ended with this error text.
    struct Error {
        std::string message;
        friend bool operator==(const Error&, const Error&) = default;
    };
    // The pipeline ended: "stopped", "ended", "failed" or "error" (the shell adds "user").
    struct Stopped {
        std::string reason;
        friend bool operator==(const Stopped&, const Stopped&) = default;
    };
    using Variant = std::variant<LoadingModels, Source, Error, Stopped>;

    Variant value;

    SourcePhase() = default;
    SourcePhase(LoadingModels v) : value(v) {}
    SourcePhase(Source v) : value(std::move(v)) {}
    SourcePhase(Error v) : value(std::move(v)) {}
    SourcePhase(Stopped v) : value(std::move(v)) {}

    // "loadingModels", "source", "error", "stopped".
    [[nodiscard]] std::string_view tag() const;
    friend bool operator==(const SourcePhase&, const SourcePhase&) = default;
};

// One tracked object as shown.
struct PreviewTrack {
    std::uint32_t id = 0;
    std::string label;
    float score = 0.0F;
    float peak = 0.0F;
    Box bbox{};
    TrackState state = TrackState::Tentative;
    std::optional<std::string> sort;
    std::optional<float> sort_similarity;
    friend bool operator==(const PreviewTrack&, const PreviewTrack&) = default;
};

struct PipelineStats {
    float analyze_fps = 0.0F;
    float detect_ms = 0.0F;
    std::string processor;
    std::uint64_t frames = 0;
    std::uint64_t analysed = 0;
    std::uint64_t skipped_idle = 0;
    float motion = 0.0F;
    std::uint64_t events = 0;
    std::vector<std::pair<std::string, std::uint32_t>> sort_counts;  // (label, count) in the pipeline's order
    bool sort_ready = false;
    friend bool operator==(const PipelineStats&, const PipelineStats&) = default;
};

// The latest classification of the source's fixed Sort region.
struct PreviewSortRegion {
    Box bbox{};
    std::string label;
    float similarity = 0.0F;
    bool unsure = false;
    friend bool operator==(const PreviewSortRegion&, const PreviewSortRegion&) = default;
};

struct PreviewFrame {
    std::int64_t source_id = 0;
    std::uint64_t seq = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<PreviewTrack> tracks;
    PipelineStats stats;
    std::optional<PreviewSortRegion> sort_region;
    // The frame as JPEG, shared with the clip recorder; kept by the shell, never written to JSON.
    std::shared_ptr<const std::vector<std::uint8_t>> jpeg;
};

// Appends "key":"tentative" | "confirmed" | "lost".
void write_field_track_state(json::ObjectWriter& writer, std::string_view key, TrackState state);

void serialize_preview_track(const PreviewTrack& track, std::string& out);
void serialize_pipeline_stats(const PipelineStats& stats, std::string& out);
void serialize_sort_region(const PreviewSortRegion& region, std::string& out);
// The "preview" payload: all seven keys in declared order.
void serialize_preview_frame(const PreviewFrame& frame, std::string& out);
[[nodiscard]] std::string serialize_preview_frame(const PreviewFrame& frame);

// The phase as a generic object (keys in byte order); the error never occurs for these records but
// is part of the conversion's contract. Error messages are masked for display.
[[nodiscard]] std::expected<json::Value, std::string> serialize_source_phase(const SourcePhase& phase);

}  // namespace vistrel
