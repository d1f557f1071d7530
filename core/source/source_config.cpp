/*
 * Ties the source settings types to their JSON form. One field list per record serves both
 * directions, so a key's spelling and its member are written down once. Writers build the list and
 * append to the caller's string. Readers wrap it in a small read function that stored text, parsed
 * values and command arguments all go through. Only the config argument path then adds limits on
 * the masks. The lists are built anew on each call and nothing mutable is shared.
 */
#include "source/source_config.hpp"

#include <fmt/format.h>

#include "json/norm_point.hpp"
#include "json/read.hpp"
#include "json/record.hpp"
#include "json/tagged_union.hpp"
#include "json/text_checks.hpp"
#include "json/write.hpp"
#include "platform/trim.hpp"

#include <algorithm>

namespace vistrel {

namespace {


using json::field;

// Filled at compile time in the order of kDetectorModels, one name and model pair per row, so a
// row added there needs no edit here.
constexpr auto kModelEnumNames = [] {
    std::array<json::EnumName<Model>, kDetectorModels.size()> names{};
    for (std::size_t i = 0; i < kDetectorModels.size(); ++i) names[i] = {kDetectorModels[i].name, kDetectorModels[i].model};
    return names;
}();

// Built from the model table itself, so it names every model the table does.
constexpr json::Enumeration<Model, kDetectorModels.size()> kModel{kModelEnumNames};
// These spellings are the JSON form, so stored configs depend on them: renaming one makes existing
// text with the old name unreadable.
constexpr auto kProcessor =
    json::enumeration_of<Processor>({{"auto", Processor::Auto}, {"gpu", Processor::Gpu}, {"cpu", Processor::Cpu}});
constexpr auto kPack = json::enumeration_of<Pack>(
    {{"standard", Pack::Standard}, {"extended", Pack::Extended}, {"accurate", Pack::Accurate}, {"sort", Pack::Sort}});
// The names are written a second time outside this table, in processor_name. The build stops if
// the two disagree. kModel needs no such check because its names come from the model table.
static_assert(kProcessor.agrees_with(processor_name));
static_assert(kPack.agrees_with(pack_name));

// Each record's one field list: its reader and its writer.

auto sort_settings_fields() {
    // Defaults are taken from a default-constructed object, so the struct stays the one place to
    // change them. An absent "intervalMs", for example, reads as 500. The region has no default
    // value: without one it stays empty.
    const SortSettings defaults;
    return json::record_of<SortSettings>(
        "SortSettings", field("enabled", &SortSettings::enabled, json::default_value(defaults.enabled)),
        field("region", &SortSettings::region, json::optional_of(json::array_of<4>(json::read_f32))),
        field("intervalMs", &SortSettings::interval_ms, json::default_value(defaults.interval_ms)),
        field("strictness", &SortSettings::strictness, json::default_value(defaults.strictness)));
}

auto source_config_fields() {
    // The same scheme as for the sort settings: {"fps":2} gives fps 2 and leaves minScore at 0.5
    // and width at 960. Classes and masks start as empty lists. The mask limits are not part of
    // this list, so a reader built on it alone does not apply them.
    const SourceConfig defaults;
    return json::record_of<SourceConfig>(
        "SourceConfig", field("model", &SourceConfig::model, kModel, json::default_value(defaults.model)),
        field("fps", &SourceConfig::fps, json::default_value(defaults.fps)),
        field("minScore", &SourceConfig::min_score, json::default_value(defaults.min_score)),
        field("classes", &SourceConfig::classes, json::default_init),
        field("processor", &SourceConfig::processor, kProcessor, json::default_value(defaults.processor)),
        field("size", &SourceConfig::size, json::default_value(defaults.size)),
        field("width", &SourceConfig::width, json::default_value(defaults.width)),
        field("masks", &SourceConfig::masks, json::list_of(json::list_of(read_norm_point)), json::default_init),
        field("autostart", &SourceConfig::autostart, json::default_value(defaults.autostart)),
        field("sort", &SourceConfig::sort, json::optional_of(sort_settings_fields())));
}

auto source_kind_fields() {
    using K = SourceKind;
    // Needed only for the default of "realtime": {"type":"file","path":"a.mp4"} reads as a File
    // with realtime true. The path itself has no default here.
    const K::File file;
    return json::tagged_union_of<SourceKind>(
        "SourceKind", "type",
        json::data_variant<K::Webcam>("webcam", "Webcam",
                                      field("device", &K::Webcam::device, json::read_nul_free("a device name"))),
        json::data_variant<K::Stream>("stream", "Stream",
                                      field("url", &K::Stream::url, json::read_nul_free("a URL"))),
        json::data_variant<K::Screen>("screen", "Screen", field("monitor", &K::Screen::monitor),
                                      field("window", &K::Screen::window)),
        json::data_variant<K::File>("file", "File", field("path", &K::File::path, json::read_nul_free("a path")),
                                    field("realtime", &K::File::realtime, json::default_value(file.realtime))));
}

// Written only: the readers are never used.
auto source_record_fields() {
    // Nests the kind and config lists instead of repeating their fields, so a change to either
    // also changes the record sent to the web interface.
    return json::record_of<SourceRecord>(
        "SourceRecord", field("id", &SourceRecord::id), field("name", &SourceRecord::name),
        field("kind", &SourceRecord::kind, source_kind_fields()),
        field("config", &SourceRecord::config, source_config_fields()), field("created", &SourceRecord::created));
}

auto pack_entry_fields() {
    // The pack goes through kPack and is written as its name; a default entry gives
    // {"pack":"standard","installed":false,"mb":0}.
    return json::record_of<PackEntry>("PackEntry", field("pack", &PackEntry::pack, kPack),
                                      field("installed", &PackEntry::installed), field("mb", &PackEntry::mb));
}

// The field lists have deduced types, so these plain functions give read_input and read_arg one
// uniform kind of reader to call.
json::ReadResult<Model> read_model(const json::Reader& in) { return kModel(in); }
json::ReadResult<Processor> read_processor(const json::Reader& in) { return kProcessor(in); }
json::ReadResult<Pack> read_pack(const json::Reader& in) { return kPack(in); }
json::ReadResult<SortSettings> read_sort_settings(const json::Reader& in) { return sort_settings_fields()(in); }
json::ReadResult<SourceConfig> read_source_config(const json::Reader& in) { return source_config_fields()(in); }
json::ReadResult<SourceKind> read_source_kind(const json::Reader& in) { return source_kind_fields()(in); }

}  // namespace

// Taken from the same list as the JSON "type", so the two cannot differ. The list is a temporary
// that ends with this call, so the tags must stay string literals: text owned by the list would
// leave the returned view dangling.
std::string_view SourceKind::tag() const { return source_kind_fields().tag_of(*this); }

// The empty path is one that source_kind_problem refuses, so a source with this kind passes that
// check only after a file is chosen.
SourceKind fallback_source_kind() { return SourceKind::File{.path = {}, .realtime = true}; }

// ---- Writers

void serialize_source_kind(const SourceKind& kind, std::string& out) { source_kind_fields().write(out, kind); }

void serialize_sort_settings(const SortSettings& sort, std::string& out) { sort_settings_fields().write(out, sort); }

void serialize_source_config(const SourceConfig& config, std::string& out) {
    source_config_fields().write(out, config);
}

void serialize_pack(Pack pack, std::string& out) { kPack.write(out, pack); }

void serialize_source_record(const SourceRecord& record, std::string& out) {
    source_record_fields().write(out, record);
}

void serialize_pack_entry(const PackEntry& entry, std::string& out) { pack_entry_fields().write(out, entry); }

std::string source_kind_json(const SourceKind& kind) {
    // The writers append, so the text has to start empty to hold just this value.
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

std::expected<SourceKind, std::string> deserialize_source_kind(json::Input in) {
    return json::read_input(in, read_source_kind);
}
// Applies no mask limits: a stored config with 101 masks is not refused here, though
// source_config_arg would refuse it.
std::expected<SourceConfig, std::string> deserialize_source_config(json::Input in) {
    return json::read_input(in, read_source_config);
}
std::expected<SortSettings, std::string> deserialize_sort_settings(json::Input in) {
    return json::read_input(in, read_sort_settings);
}
std::expected<Model, std::string> deserialize_model(json::Input in) { return json::read_input(in, read_model); }
std::expected<Processor, std::string> deserialize_processor(json::Input in) {
    return json::read_input(in, read_processor);
}
std::expected<Pack, std::string> deserialize_pack(json::Input in) { return json::read_input(in, read_pack); }

// Empty result means the kind can be saved. A screen passes even with neither monitor nor window
// set.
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
                              // Trimming is for the test only: "   " is refused, while " a.mp4 "
                              // passes and keeps its spaces.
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
    // A reader's error goes back unchanged; the limits below need a config that was read.
    if (!config) return config;
    // Far beyond what anyone draws by hand; larger sets only slow every frame, the store and the page.
    if (config->masks.size() > kMaxMasks) {
        return std::unexpected(fmt::format("a source can have at most {} masks", kMaxMasks));
    }
    std::size_t corners = 0;
    for (const Polygon& mask : config->masks) {
        // Exactly the limit is still allowed, and there is no lower limit, so an empty mask
        // passes.
        if (mask.size() > kMaxPolygonPoints) {
            return std::unexpected(fmt::format("a mask can have at most {} corners", kMaxPolygonPoints));
        }
        corners += mask.size();
    }
    // Both earlier limits can hold while the total is too large: 10 masks of 1000 corners make
    // 10000 and pass, 11 make 11000 and are refused.
    if (corners > kMaxMaskCorners) {
        return std::unexpected(fmt::format("a source's masks can have at most {} corners in all", kMaxMaskCorners));
    }
    return config;
}
std::expected<Model, std::string> model_arg(const json::Value& args, std::string_view command, std::string_view key) {
    return json::read_arg(args, command, key, read_model);
}
// Checks only that the name is a known pack, not whether that pack is installed.
std::expected<Pack, std::string> pack_arg(const json::Value& args, std::string_view command, std::string_view key) {
    return json::read_arg(args, command, key, read_pack);
}

}  // namespace vistrel
