#pragma once

// What a source captures (SourceKind), how its frames are analysed (SourceConfig with SortSettings),
// and the two records that show sources and model packs to the web interface (SourceRecord,
// PackEntry), with their one JSON form.
//
// Each reader comes in two flavours with the same fields, defaults and error texts: from JSON text
// (stored columns; errors carry " at line L column C") and from a parsed JSON value (command
// arguments; keys visited in byte order, no duplicate keys possible).

#include "geometry/geometry.hpp"
#include "json/input.hpp"
#include "json/value.hpp"
#include "detect/model.hpp"

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vistrel {

// What is captured. JSON: tagged by "type" ("webcam", "stream", "screen", "file").
struct SourceKind {
    struct Webcam {
        std::string device;  // the camera's name as the device listing gives it
        friend bool operator==(const Webcam&, const Webcam&) = default;
    };
    struct Stream {
        std::string url;  // handed to the video tool as its input
        friend bool operator==(const Stream&, const Stream&) = default;
    };
    struct Screen {
        std::optional<std::uint64_t> monitor;  // index into the monitor list
        std::optional<std::string> window;     // a window title; takes precedence when not empty
        friend bool operator==(const Screen&, const Screen&) = default;
    };
    struct File {
        std::string path;
        bool realtime = true;  // false: as fast as the video tool decodes
        friend bool operator==(const File&, const File&) = default;
    };
    using Variant = std::variant<Webcam, Stream, Screen, File>;

    Variant value;

    SourceKind() = default;
    SourceKind(Webcam v) : value(std::move(v)) {}
    SourceKind(Stream v) : value(std::move(v)) {}
    SourceKind(Screen v) : value(std::move(v)) {}
    SourceKind(File v) : value(std::move(v)) {}

    // The tag text ("webcam", "stream", "screen", "file"); also the kind's name in usage events.
    [[nodiscard]] std::string_view tag() const;

    friend bool operator==(const SourceKind&, const SourceKind&) = default;
};

// What a stored kind that no longer reads becomes: a file source with an empty path, realtime on.
[[nodiscard]] SourceKind fallback_source_kind();

// Sort mode settings of one source.
struct SortSettings {
    bool enabled = false;
    std::optional<Box> region;        // a fixed area, stored unchanged (corners neither ordered nor clamped)
    std::uint32_t interval_ms = 500;  // shortest time between two classifications of one object or region
    float strictness = 0.0F;          // 0 lenient .. 1 strict; clamped by the pipeline
    friend bool operator==(const SortSettings&, const SortSettings&) = default;
};

// A polygon of frame-normalised points.
using Polygon = std::vector<NormPoint>;

// Per-source analysis settings; a default-constructed value is the default configuration ({}).
struct SourceConfig {
    Model model = Model::Standard;
    float fps = 5.0F;
    float min_score = 0.5F;
    std::vector<std::string> classes;
    Processor processor = Processor::Auto;
    std::uint32_t size = 0;
    std::uint32_t width = 960;
    std::vector<Polygon> masks;
    bool autostart = false;
    std::optional<SortSettings> sort;
    friend bool operator==(const SourceConfig&, const SourceConfig&) = default;
};

// One stored source as the web interface receives it (written only).
struct SourceRecord {
    std::int64_t id = 0;
    std::string name;
    SourceKind kind;
    SourceConfig config;
    std::int64_t created = 0;  // Unix seconds
    friend bool operator==(const SourceRecord&, const SourceRecord&) = default;
};

// One model pack as the web interface receives it (written only).
struct PackEntry {
    Pack pack = Pack::Standard;
    bool installed = false;
    std::uint64_t mb = 0;  // download size in decimal megabytes, rounded down
    friend bool operator==(const PackEntry&, const PackEntry&) = default;
};

// ---- Writers: append compact JSON to `out`. No failure of their own.
void serialize_source_kind(const SourceKind& kind, std::string& out);
void serialize_source_config(const SourceConfig& config, std::string& out);
void serialize_sort_settings(const SortSettings& sort, std::string& out);
void serialize_source_record(const SourceRecord& record, std::string& out);
void serialize_pack_entry(const PackEntry& entry, std::string& out);
// A Pack as its JSON string ("standard", ...).
void serialize_pack(Pack pack, std::string& out);
// Convenience: the compact text of one value.
[[nodiscard]] std::string source_kind_json(const SourceKind& kind);
[[nodiscard]] std::string source_config_json(const SourceConfig& config);

// ---- Readers of JSON text or a parsed value (see json::Input). The error is the reader's text
// (text flavour: with its position).
[[nodiscard]] std::expected<SourceKind, std::string> deserialize_source_kind(json::Input in);
[[nodiscard]] std::expected<SourceConfig, std::string> deserialize_source_config(json::Input in);
[[nodiscard]] std::expected<SortSettings, std::string> deserialize_sort_settings(json::Input in);
[[nodiscard]] std::expected<Model, std::string> deserialize_model(json::Input in);
[[nodiscard]] std::expected<Processor, std::string> deserialize_processor(json::Input in);
[[nodiscard]] std::expected<Pack, std::string> deserialize_pack(json::Input in);

// Why a source of this kind cannot be saved: a stream without an address ("give the stream an
// address") or a file without a path ("choose a video file"); blank text counts as none. Such a
// source could only fail at every start with the video tool's "Could not open: : No such file…".
[[nodiscard]] std::optional<std::string> source_kind_problem(const SourceKind& kind);

// What a source may hold: its masks, and the corners of each.
inline constexpr std::size_t kMaxMasks = 100;
inline constexpr std::size_t kMaxPolygonPoints = 1000;
inline constexpr std::size_t kMaxMaskCorners = 10000;

// ---- Command arguments (value flavour). `args` is the command's argument object; the error is the
// full command error text: "invalid args `{key}` for command `{command}`: ...". A config beyond the
// limits above is refused with "a source can have at most 100 masks", "a mask can have at most
// 1000 corners" or "a source's masks can have at most 10000 corners in all".
[[nodiscard]] std::expected<SourceKind, std::string> source_kind_arg(const json::Value& args, std::string_view command,
                                                                     std::string_view key = "kind");
[[nodiscard]] std::expected<SourceConfig, std::string> source_config_arg(const json::Value& args,
                                                                         std::string_view command,
                                                                         std::string_view key = "config");
[[nodiscard]] std::expected<Model, std::string> model_arg(const json::Value& args, std::string_view command,
                                                          std::string_view key = "model");
[[nodiscard]] std::expected<Pack, std::string> pack_arg(const json::Value& args, std::string_view command,
                                                        std::string_view key = "pack");

}  // namespace vistrel
