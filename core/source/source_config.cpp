#include "source/source_config.hpp"

#include <fmt/format.h>

#include "json/norm_point.hpp"
#include "json/read.hpp"
#include "json/tagged_union.hpp"
#include "json/text_checks.hpp"
#include "json/write.hpp"
#include "platform/trim.hpp"

#include <algorithm>

namespace vistrel {

namespace {

constexpr auto kSourceKindTags = json::variant_tags<SourceKind::Variant>("webcam", "stream", "screen", "file");

void write_points(const Polygon& polygon, std::string& out) {
    json::write_list(out, polygon, [](const NormPoint& point, std::string& text) { write_norm_point(text, point); });
}

}  // namespace

std::string_view SourceKind::tag() const { return kSourceKindTags[value.index()]; }

SourceKind fallback_source_kind() { return SourceKind::File{.path = {}, .realtime = true}; }

// ---- Writers

void serialize_source_kind(const SourceKind& kind, std::string& out) {
    json::ObjectWriter w(out);
    w.write_field_tag("type", kind.tag());
    std::visit(json::Overloaded{
                   [&w](const SourceKind::Webcam& v) { w.write_field_str("device", v.device); },
                   [&w](const SourceKind::Stream& v) { w.write_field_str("url", v.url); },
                   [&w](const SourceKind::Screen& v) {
                       w.write_field_opt_u64("monitor", v.monitor);
                       w.write_field_opt_str("window", v.window);
                   },
                   [&w](const SourceKind::File& v) {
                       w.write_field_str("path", v.path);
                       w.write_field_bool("realtime", v.realtime);
                   },
               },
        kind.value);
    w.finish();
}

void serialize_sort_settings(const SortSettings& sort, std::string& out) {
    json::ObjectWriter w(out);
    w.write_field_bool("enabled", sort.enabled);
    w.write_field_opt_box("region", sort.region);
    w.write_field_u32("intervalMs", sort.interval_ms);
    w.write_field_f32("strictness", sort.strictness);
    w.finish();
}

void serialize_source_config(const SourceConfig& config, std::string& out) {
    json::ObjectWriter w(out);
    w.write_field_str("model", model_name(config.model));
    w.write_field_f32("fps", config.fps);
    w.write_field_f32("minScore", config.min_score);
    w.write_field_string_list("classes", config.classes);
    w.write_field_str("processor", processor_name(config.processor));
    w.write_field_u32("size", config.size);
    w.write_field_u32("width", config.width);
    w.write_field_list("masks", config.masks, write_points);
    w.write_field_bool("autostart", config.autostart);
    if (config.sort) {
        std::string sort;
        serialize_sort_settings(*config.sort, sort);
        w.write_field_raw("sort", sort);
    } else {
        w.write_field_raw("sort", "null");
    }
    w.finish();
}

void serialize_pack(Pack pack, std::string& out) { json::write_string(out, pack_name(pack)); }

void serialize_source_record(const SourceRecord& record, std::string& out) {
    json::ObjectWriter w(out);
    w.write_field_i64("id", record.id);
    w.write_field_str("name", record.name);
    w.write_field_raw("kind", source_kind_json(record.kind));
    w.write_field_raw("config", source_config_json(record.config));
    w.write_field_i64("created", record.created);
    w.finish();
}

void serialize_pack_entry(const PackEntry& entry, std::string& out) {
    json::ObjectWriter w(out);
    std::string pack;
    serialize_pack(entry.pack, pack);
    w.write_field_raw("pack", pack);
    w.write_field_bool("installed", entry.installed);
    w.write_field_u64("mb", entry.mb);
    w.finish();
}

std::string source_kind_json(const SourceKind& kind) {
    std::string out;
    serialize_source_kind(kind, out);
    return out;
}

std::string source_config_json(const SourceConfig& config) {
    std::string out;
    serialize_source_config(config, out);
    return out;
}

// ---- Readers

namespace {

using json::field;
using json::Reader;
using json::ReadResult;

constexpr auto kModelEnumNames = [] {
    std::array<json::EnumName<Model>, kDetectorModels.size()> names{};
    for (std::size_t i = 0; i < kDetectorModels.size(); ++i) names[i] = {kDetectorModels[i].name, kDetectorModels[i].model};
    return names;
}();

ReadResult<Model> read_model(const Reader& in) { return in.enumeration<Model>(std::span(kModelEnumNames)); }

ReadResult<Processor> read_processor(const Reader& in) {
    return in.enumeration<Processor>({{"auto", Processor::Auto}, {"gpu", Processor::Gpu}, {"cpu", Processor::Cpu}});
}

ReadResult<Pack> read_pack(const Reader& in) {
    return in.enumeration<Pack>({{"standard", Pack::Standard},
                                 {"extended", Pack::Extended},
                                 {"accurate", Pack::Accurate},
                                 {"sort", Pack::Sort}});
}

ReadResult<SortSettings> read_sort_settings(const Reader& in) {
    return in.record<SortSettings>(
        "SortSettings", field("enabled", &SortSettings::enabled, json::default_value(false)),
        field("region", &SortSettings::region, json::optional_of(json::array_of<4>(json::read_f32))),
        field("intervalMs", &SortSettings::interval_ms, json::default_value(std::uint32_t{500})),
        field("strictness", &SortSettings::strictness, json::default_value(0.0F)));
}

ReadResult<SourceConfig> read_source_config(const Reader& in) {
    const SourceConfig defaults;
    return in.record<SourceConfig>(
        "SourceConfig", field("model", &SourceConfig::model, read_model, json::default_value(defaults.model)),
        field("fps", &SourceConfig::fps, json::default_value(defaults.fps)),
        field("minScore", &SourceConfig::min_score, json::default_value(defaults.min_score)),
        field("classes", &SourceConfig::classes, json::default_init),
        field("processor", &SourceConfig::processor, read_processor, json::default_value(defaults.processor)),
        field("size", &SourceConfig::size, json::default_value(defaults.size)),
        field("width", &SourceConfig::width, json::default_value(defaults.width)),
        field("masks", &SourceConfig::masks, json::list_of(json::list_of(read_norm_point)), json::default_init),
        field("autostart", &SourceConfig::autostart, json::default_value(defaults.autostart)),
        field("sort", &SourceConfig::sort, json::optional_of(read_sort_settings)));
}

ReadResult<SourceKind> read_source_kind(const Reader& in) {
    using K = SourceKind;
    return in.tagged_union<SourceKind>(
        "SourceKind", "type",
        json::data_variant<K::Webcam>("webcam", "Webcam",
                                      field("device", &K::Webcam::device, records::read_nul_free("a device name"))),
        json::data_variant<K::Stream>("stream", "Stream",
                                      field("url", &K::Stream::url, records::read_nul_free("a URL"))),
        json::data_variant<K::Screen>("screen", "Screen", field("monitor", &K::Screen::monitor),
                                      field("window", &K::Screen::window)),
        json::data_variant<K::File>("file", "File", field("path", &K::File::path, records::read_nul_free("a path")),
                                    field("realtime", &K::File::realtime, json::default_value(true))));
}

}  // namespace

std::expected<SourceKind, std::string> deserialize_source_kind(std::string_view text) {
    return json::read_text(text, read_source_kind);
}
std::expected<SourceKind, std::string> deserialize_source_kind(const json::Value& value) {
    return json::read_value(value, read_source_kind);
}
std::expected<SourceConfig, std::string> deserialize_source_config(std::string_view text) {
    return json::read_text(text, read_source_config);
}
std::expected<SourceConfig, std::string> deserialize_source_config(const json::Value& value) {
    return json::read_value(value, read_source_config);
}
std::expected<SortSettings, std::string> deserialize_sort_settings(std::string_view text) {
    return json::read_text(text, read_sort_settings);
}
std::expected<SortSettings, std::string> deserialize_sort_settings(const json::Value& value) {
    return json::read_value(value, read_sort_settings);
}
std::expected<Model, std::string> deserialize_model(std::string_view text) { return json::read_text(text, read_model); }
std::expected<Model, std::string> deserialize_model(const json::Value& value) {
    return json::read_value(value, read_model);
}
std::expected<Processor, std::string> deserialize_processor(std::string_view text) {
    return json::read_text(text, read_processor);
}
std::expected<Processor, std::string> deserialize_processor(const json::Value& value) {
    return json::read_value(value, read_processor);
}
std::expected<Pack, std::string> deserialize_pack(const json::Value& value) {
    return json::read_value(value, read_pack);
}

std::optional<std::string> source_kind_problem(const SourceKind& kind) {
    using Problem = std::optional<std::string>;
    // One check per kind: a new kind does not compile until it says what it cannot do without.
    return std::visit(json::Overloaded{
                          // A camera or screen the machine lacks is found out when the source starts.
                          [](const SourceKind::Webcam&) -> Problem { return std::nullopt; },
                          [](const SourceKind::Stream& stream) -> Problem {
                              if (platform::trim_ascii_space(stream.url).empty()) return "give the stream an address";
                              return std::nullopt;
                          },
                          [](const SourceKind::Screen&) -> Problem { return std::nullopt; },
                          [](const SourceKind::File& file) -> Problem {
                              if (platform::trim_ascii_space(file.path).empty()) return "choose a video file";
                              return std::nullopt;
                          },
                      },
                      kind.value);
}

std::expected<SourceKind, std::string> source_kind_arg(const json::Value& args, std::string_view command,
                                                       std::string_view key) {
    return json::read_arg(args, command, key, read_source_kind);
}
std::expected<SourceConfig, std::string> source_config_arg(const json::Value& args, std::string_view command,
                                                           std::string_view key) {
    auto config = json::read_arg(args, command, key, read_source_config);
    if (!config) return config;
    // Far beyond what anyone draws by hand; larger sets only slow every frame, the store and the page.
    if (config->masks.size() > kMaxMasks) {
        return std::unexpected(fmt::format("a source can have at most {} masks", kMaxMasks));
    }
    std::size_t corners = 0;
    for (const Polygon& mask : config->masks) {
        if (mask.size() > kMaxPolygonPoints) {
            return std::unexpected(fmt::format("a mask can have at most {} corners", kMaxPolygonPoints));
        }
        corners += mask.size();
    }
    if (corners > kMaxMaskCorners) {
        return std::unexpected(fmt::format("a source's masks can have at most {} corners in all", kMaxMaskCorners));
    }
    return config;
}
std::expected<Model, std::string> model_arg(const json::Value& args, std::string_view command, std::string_view key) {
    return json::read_arg(args, command, key, read_model);
}
std::expected<Pack, std::string> pack_arg(const json::Value& args, std::string_view command, std::string_view key) {
    return json::read_arg(args, command, key, read_pack);
}

}  // namespace vistrel
