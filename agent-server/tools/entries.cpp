/*
 * Turns detections, events, sources and model packs into the JSON entries that tools answer with.
 * Each list function builds one object per input item and keeps the input order, leaning on shared
 * helpers for boxes, scores and optional text. Absent or non-finite values keep their key or
 * position and get a default JSON value. A source's kind becomes a single line of text instead of
 * an object.
 */
#include "tools/entries.hpp"

#include "json/debug_text.hpp"
#include "json/tagged_union.hpp"
#include "platform/address_mask.hpp"
#include "packs/model_pack.hpp"

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace vistrel::mcp {

namespace {

// JSON has no form for NaN or infinity, so these become the default value.
json::Value coordinate(float v) { return std::isfinite(v) ? json::Value(static_cast<double>(v)) : json::Value(); }

json::Value opt_text(const std::optional<std::string>& text) { return text ? json::Value(*text) : json::Value(); }

// `text_of` runs only when there is a value: a monitor of 2 gives Some(2), an absent one None.
template <typename T, typename Text>
std::string optional_text(const std::optional<T>& value, Text text_of) {
    return value ? "Some(" + text_of(*value) + ")" : std::string("None");
}

}  // namespace

json::Value score_value(float score) {
    // Rounds to three decimals in float: 0.95257 becomes 952.57, then 953, then 0.953. Widening
    // comes last, so the output shows the float's digits, 0.953000009059906.
    const float scaled = score * 1000.0F;
    const float rounded = std::round(scaled) / 1000.0F;
    // Tests the rounded number rather than the input, which also catches a finite score that
    // overflows when multiplied.
    return std::isfinite(rounded) ? json::Value(static_cast<double>(rounded)) : json::Value();
}

json::Value box_to_value(const Box& box) {
    json::Array coords;
    coords.reserve(box.size());
    // A bad coordinate is replaced, not skipped, so the others keep their positions.
    for (const float v : box) coords.push_back(coordinate(v));
    return json::Value(std::move(coords));
}

std::vector<json::Value> event_entries(std::span<const EventRecord> events) {
    std::vector<json::Value> entries;
    entries.reserve(events.size());
    for (const EventRecord& e : events) {
        json::Value entry = json::Value::object();
        // The key is set even for an event without a box, so entries have the same keys
        // throughout.
        entry.set("box", e.bbox ? box_to_value(*e.bbox) : json::Value());
        entry.set("clip", opt_text(e.clip));
        entry.set("count", e.count);
        entry.set("id", e.id);
        entry.set("kind", e.kind);
        entry.set("label", e.label);
        entry.set("rule", e.rule_name);
        entry.set("score", score_value(e.score));
        entry.set("snapshot", opt_text(e.snapshot));
        entry.set("source", e.source_name);
        entry.set("source_id", e.source_id);
        entry.set("time", e.time);
        entries.push_back(std::move(entry));
    }
    return entries;
}

std::vector<json::Value> detection_entries(std::span<const Detection> detections) {
    std::vector<json::Value> entries;
    entries.reserve(detections.size());
    for (const Detection& d : detections) {
        json::Value entry = json::Value::object();
        entry.set("box", box_to_value(d.bbox));
        entry.set("label", d.label);
        entry.set("score", score_value(d.score));
        entries.push_back(std::move(entry));
    }
    return entries;
}

std::vector<json::Value> source_entries(std::span<const SourceRecord> sources) {
    std::vector<json::Value> entries;
    entries.reserve(sources.size());
    for (const SourceRecord& s : sources) {
        json::Value entry = json::Value::object();
        entry.set("id", s.id);
        entry.set("name", s.name);
        entry.set("kind", source_kind_text(s.kind));
        entries.push_back(std::move(entry));
    }
    return entries;
}

std::vector<json::Value> pack_entries(const std::filesystem::path& models_dir) {
    std::vector<json::Value> entries;
    for (const DetectorModelInfo& model : kDetectorModels) {
        json::Value entry = json::Value::object();
        entry.set("pack", pack_name(model.pack));
        // Looks at the files on each call, so a pack added or removed since the last one is
        // reported correctly.
        entry.set("installed", pack_files_present(models_dir, model.pack));
        entries.push_back(std::move(entry));
    }
    return entries;
}

// Gives text such as Screen { monitor: Some(1), window: None }. With one lambda per kind and no
// catch-all, a kind added to the variant does not compile until it is handled here.
std::string source_kind_text(const SourceKind& kind) {
    return std::visit(
        json::Overloaded{
            [](const SourceKind::Webcam& k) -> std::string {
                return "Webcam { device: " + json::debug_quoted(k.device) + " }";
            },
            [](const SourceKind::Stream& k) -> std::string {
                // Masking comes before quoting, so it works on the plain address and not on
                // escaped text.
                return "Stream { url: " + json::debug_quoted(platform::mask_address_secrets(k.url)) + " }";
            },
            [](const SourceKind::Screen& k) -> std::string {
                return "Screen { monitor: " + optional_text(k.monitor, [](std::uint64_t m) { return std::to_string(m); }) +
                       ", window: " + optional_text(k.window, [](const std::string& w) { return json::debug_quoted(w); }) +
                       " }";
            },
            [](const SourceKind::File& k) -> std::string {
                return "File { path: " + json::debug_quoted(k.path) + ", realtime: " + (k.realtime ? "true" : "false") +
                       " }";
            },
        },
        kind.value);
}

// The returned views point to string literals and stay valid for the whole run.
std::string_view pack_variant_name(Pack pack) {
    switch (pack) {
    case Pack::Standard: return "Standard";
    case Pack::Extended: return "Extended";
    case Pack::Accurate: return "Accurate";
    case Pack::Sort: return "Sort";
    }
    // Reached only by a value outside the cases above; the switch has no default, so compilers can
    // warn when a new Pack is left out.
    return "Standard";
}

}  // namespace vistrel::mcp
