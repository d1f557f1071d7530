#pragma once

// The JSON forms in which the tools hand out records: event and detection entries with their box
// arrays (list_events, detect_objects), and source and model-pack entries (vistrel_status). Keys come
// out in byte order, like every object the server writes.

#include "db/event_record.hpp"
#include "detect/detection.hpp"
#include "geometry/geometry.hpp"
#include "json/value.hpp"
#include "detect/model.hpp"
#include "source/source_config.hpp"

#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vistrel::mcp {

// A score as the entries show it: rounded to three decimals in single precision (halves away from
// zero), then widened to a double; null when not finite.
[[nodiscard]] json::Value score_value(float score);

// [x1, y1, x2, y2], each coordinate widened to a double as it is; null in place of one that is not
// finite.
[[nodiscard]] json::Value box_to_value(const Box& box);

// box, clip, count, id, kind, label, rule, score, snapshot, source, source_id, time.
[[nodiscard]] std::vector<json::Value> event_entries(std::span<const EventRecord> events);

// box, label, score.
[[nodiscard]] std::vector<json::Value> detection_entries(std::span<const Detection> detections);

// id, kind (the kind text), name.
[[nodiscard]] std::vector<json::Value> source_entries(std::span<const SourceRecord> sources);

// installed, pack: one entry each for standard, extended and accurate (the sort pack is not listed).
[[nodiscard]] std::vector<json::Value> pack_entries(const std::filesystem::path& models_dir);

// One readable line describing where a source's video comes from, e.g.
// `Screen { monitor: Some(1), window: None }` or `Stream { url: "rtsp://***@cam/live" }`.
// Secrets in a stream address (user information, query values) are masked.
[[nodiscard]] std::string source_kind_text(const SourceKind& kind);

// "Standard", "Extended", "Accurate", "Sort".
[[nodiscard]] std::string_view pack_variant_name(Pack pack);

}  // namespace vistrel::mcp
