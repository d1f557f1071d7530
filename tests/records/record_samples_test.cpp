// The page keeps its own copies of the records' JSON shapes and defaults (app/ui/src/lib/records.ts and
// the views' new-record functions). records_samples.json beside them holds what the C++ records write;
// this test keeps that file equal to the real writers, and the page's records_shape test checks its
// types and defaults against the file. So a field added on one side only fails one of the two.

#include "actions/action.hpp"
#include "app/commands/app_info.hpp"
#include "app/commands/update_commands.hpp"
#include "db/event_record.hpp"
#include "db/sort_records.hpp"
#include "devices/device_list.hpp"
#include "pipeline/payloads.hpp"
#include "rules/rule.hpp"
#include "settings/settings.hpp"
#include "source/source_config.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace vistrel {
namespace {

// Each alternative of a union, default-constructed, written as a JSON array.
template <class U, class Write, std::size_t... I>
std::string each_default(Write write, std::index_sequence<I...> /*unused*/) {
    // The pack expands in index order, so the array lists the alternatives in the order the
    // variant declares them. Each must be default-constructible, and a new alternative enters the
    // sample with no change here.
    std::vector<U> values{U(std::variant_alternative_t<I, typename U::Variant>{})...};
    std::string out;
    json::write_list(out, values, write);
    return out;
}
// Callers name only the union. Its variant's size gives the indices, so three alternatives become
// 0, 1, 2, and the second argument selects the overload above.
template <class U, class Write>
std::string each_default(Write write) {
    return each_default<U>(write, std::make_index_sequence<std::variant_size_v<typename U::Variant>>{});
}

// Adapts writers that append to a string passed by the caller. Writers that return their text are
// called directly in the sample list.
template <class T, class Write>
std::string written(const T& value, Write write) {
    std::string out;
    write(value, out);
    return out;
}

// Builds the whole expected file from fixed values, with no clock or random input, so every run
// gives the same text. The fractions used (0.25, 0.5, 0.75, 0.875) are exact in binary; one such
// as 0.1 could bring rounding digits into the comparison.
std::string samples_text() {
    SourceConfig config;
    config.classes = {"person"};
    config.masks = {{NormPoint{0.25F, 0.5F}}};
    // Set explicitly so that the nested sort settings are written out with values; the default
    // configuration has its own sample.
    config.sort = SortSettings{.enabled = true, .region = Box{0.0F, 0.0F, 1.0F, 1.0F}, .interval_ms = 500, .strictness = 0.5F};
    const SourceRecord source{
        .id = 1, .name = "Porch", .kind = SourceKind::File{.path = "/v.mp4"}, .config = config, .created = 1700000000};

    Rule rule;
    rule.id = 1;
    rule.name = "Door";
    rule.source_id = 1;
    rule.what = What::Labels{{"person"}};
    rule.zone = Zone::Line{.a = {0.0F, 0.5F}, .b = {1.0F, 0.5F}, .direction = LineDirection::WithArrow};
    rule.condition = Condition::Stays{3.0F};
    // Read as minutes of the day, 1320 is 22:00 and 360 is 06:00, so the start is larger than the
    // end. The days are seven separate flags, here five on and two off.
    rule.schedule = Schedule{.start_min = 1320, .end_min = 360, .days = {true, true, true, true, true, false, false}};
    rule.actions = {Action::Notify{}};

    const Settings settings{.analytics = true, .check_updates = false, .storage_dir = "/media/cam",
                            .retention_days = 30, .background = false, .quiet = true, .autostart_sources = true,
                            .theme = "dark"};
    // What each unset setting means, written as a record with every such field set (the storage folder,
    // whose default is a folder of the installation, stays null).
    const SettingsInEffect defaults = settings_in_effect(Settings{});
    // Copied field by field, because the settings in effect are a different type from the stored
    // record. A new setting has to be added here as well, or this sample would show it as unset.
    const Settings unset_means{.analytics = defaults.analytics, .check_updates = defaults.check_updates,
                               .storage_dir = std::nullopt, .retention_days = defaults.retention_days,
                               .background = defaults.background, .quiet = defaults.quiet,
                               .autostart_sources = defaults.autostart_sources, .theme = defaults.theme};

    EventRecord event;
    event.id = 7;
    event.time = "2026-01-02T03:04:05";
    // The same moment as the text above when that is read as UTC: 1767312000 is midnight on 2
    // January 2026, and 3 h 4 min 5 s add 11045. Change both together.
    event.ts = 1767323045;
    event.source_id = 1;
    event.source_name = "Porch";
    event.rule_id = 1;
    event.rule_name = "Door";
    event.kind = "appears";
    event.label = "person";
    event.track_id = 3;
    event.score = 0.75F;
    event.count = 1;
    event.bbox = Box{0.25F, 0.25F, 0.5F, 0.75F};
    event.snapshot = "/data/s.jpg";
    event.clip = "/data/c.mp4";
    // This field holds the action results as ready JSON text, not as outcome objects, so its keys
    // are typed by hand and do not follow a change to the outcome's writer.
    event.actions = R"([{"action":"notify","ok":true,"message":"shown","path":null}])";

    const ActionOutcome outcome{.action = "snapshot", .ok = true, .message = "saved", .path = "/data/s.jpg"};

    // The answers and events the page reads.
    AppInfo info;
    // Each list below gets an element, since an empty array would show nothing of its element's
    // shape. The values need not agree with each other: source 1 is listed as running and also has
    // a stopped phase.
    info.sources = {source};
    info.running = {1};
    info.packs = {PackEntry{.pack = Pack::Standard, .installed = true, .mb = 12}};
    info.models_dir = "/data/models";
    info.storage_dir = "/data";
    info.stats = StoreStats{.sources = 1, .rules = 2, .events = 3, .events_today = 1, .sort_labels = 1, .sort_examples = 4};
    info.cpu_threads = 8;
    info.start_problems = {StartProblem{.source_id = 1, .message = "no such file: /v.mp4"}};
    info.phases = {SourcePhaseInfo{.source_id = 1,
                                   .phase = SourcePhase::Stopped{"failed"},
                                   .failure = SourcePhase::Error{"no such file: /v.mp4"}}};
    // The quotes inside the message must come out escaped, so this sample also covers string
    // escaping.
    info.settings_problems = {SettingsProblem{.key = "retentionDays", .message = "invalid type: string \"365\", expected u32"}};

    const LabelList labels{.all = {"person", "car"}, .groups = {LabelGroup{.name = "People", .labels = {"person"}}}};
    // The monitor's negative x keeps a signed coordinate in the sample.
    const DeviceList devices{.cameras = {CameraDevice{.name = "Cam", .alt = "/dev/video0"}},
                             .monitors = {MonitorDevice{.index = 0, .name = "HDMI-1", .x = -1920, .y = 0,
                                                        .width = 1920, .height = 1080, .primary = true}},
                             .windows = {"Editor"},
                             .ffmpeg = true};
    const app::UpdateStatus update{.latest = "0.4.0", .url = "https://example.com/0.4.0", .notes = "Fixes",
                              .update_available = true, .update_required = false};

    PreviewFrame preview;
    preview.source_id = 1;
    preview.seq = 42;
    preview.width = 960;
    preview.height = 540;
    preview.tracks = {PreviewTrack{.id = 3, .label = "person", .score = 0.75F, .peak = 0.875F,
                                   .bbox = Box{0.25F, 0.25F, 0.5F, 0.75F}, .state = TrackState::Confirmed,
                                   .sort = "Good", .sort_similarity = 0.5F}};
    preview.stats = PipelineStats{.analyze_fps = 5.0F, .detect_ms = 15.0F, .processor = "CPU", .frames = 100,
                                  .analysed = 20, .skipped_idle = 2, .motion = 0.25F, .events = 1,
                                  .sort_counts = {{"Good", 2}}, .sort_ready = true};
    preview.sort_region = PreviewSortRegion{.bbox = Box{0.0F, 0.0F, 1.0F, 1.0F}, .label = "Good",
                                            .similarity = 0.5F, .unsure = false};

    // The order here is the order in the file, so moving an entry changes the text even when no
    // record did. The names are views of string literals, which outlive the list.
    const std::vector<std::pair<std::string_view, std::string>> samples{
        {"sourceConfigDefault", source_config_json(SourceConfig{})},
        {"sourceRecord", written(source, [](const SourceRecord& r, std::string& o) { serialize_source_record(r, o); })},
        {"sourceKinds", each_default<SourceKind>(serialize_source_kind)},
        {"packEntry", written(PackEntry{.pack = Pack::Extended, .installed = true, .mb = 79}, serialize_pack_entry)},
        {"ruleDefault", serialize_rule(Rule{})},
        {"rule", serialize_rule(rule)},
        {"whats", each_default<What>(serialize_what)},
        {"zones", each_default<Zone>(serialize_zone)},
        {"conditions", each_default<Condition>(serialize_condition)},
        {"actions", each_default<Action>(serialize_action)},
        {"settings", serialize_settings(settings)},
        {"settingsUnset", serialize_settings(Settings{})},
        {"settingsEffectiveDefaults", serialize_settings(unset_means)},
        {"event", written(event, serialize_event_record)},
        {"actionOutcome", written(outcome, serialize_action_outcome)},
        {"appInfo", written(info, serialize_app_info)},
        {"labelList", written(labels, serialize_label_list)},
        {"deviceList", written(devices, serialize_device_list)},
        {"updateStatus", app::serialize_update_status(update)},
        {"sortLabel", written(SortLabel{.id = 1, .name = "Good", .examples = 4}, serialize_sort_label)},
        {"sortExample", written(SortExample{.id = 2, .thumb = "/data/sort/2.jpg"}, serialize_sort_example)},
        {"preview", serialize_preview_frame(preview)},
    };
    // The outer object is put together by hand so that each sample starts on its own line. Names
    // are inserted unescaped and must therefore stay free of quotes and backslashes.
    std::string out = "{\n";
    for (std::size_t i = 0; i < samples.size(); ++i) {
        out += "  \"" + std::string(samples[i].first) + "\": " + samples[i].second;
        // JSON allows no comma after the last member, so the final sample gets only a line break.
        out += i + 1 < samples.size() ? ",\n" : "\n";
    }
    out += "}\n";
    return out;
}

TEST(RecordSamples, PageFileMatchesTheWriters) {
    // Binary mode keeps line endings as stored; the comparison is byte for byte, including spaces
    // and the final line break.
    std::ifstream file(VISTREL_RECORD_SAMPLES, std::ios::binary);
    // Stops here if the file cannot be opened, rather than reporting a missing file as a changed
    // record.
    ASSERT_TRUE(file) << "cannot open " << VISTREL_RECORD_SAMPLES;
    std::stringstream stored;
    stored << file.rdbuf();
    const std::string expected = samples_text();
    // The test never writes the file itself. On a mismatch it prints the complete expected text,
    // ready to be copied over.
    EXPECT_EQ(stored.str(), expected) << "a record's JSON changed: write this into " << VISTREL_RECORD_SAMPLES
                                      << " and bring the page's records.ts along:\n"
                                      << expected;
}

}  // namespace
}  // namespace vistrel
