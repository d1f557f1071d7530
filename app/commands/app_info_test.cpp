/*
 * Pins the exact JSON text of the two answers the page reads, by filling a record by hand,
 * serializing it and comparing the whole string. Key names, key order, number format and the lack
 * of spaces are all part of the comparison, so a change to any of them fails here.
 */
#include "app/commands/app_info.hpp"

#include <gtest/gtest.h>

namespace vistrel {
namespace {

// The record is chosen to cover both forms of each optional value: a settings problem with and
// without a key, and a phase with and without a last failure.
TEST(CommandResults, AppInfo) {
    AppInfo info{
        .sources = {SourceRecord{
            .id = 1, .name = "Cam", .kind = SourceKind::Webcam{"Cam"}, .config = {}, .created = 5}},
        .running = {1},
        .packs = {PackEntry{Pack::Standard, true, 167}, PackEntry{Pack::Sort, false, 88}},
        .models_dir = "/home/u/.local/share/com.velmora.vistrel/models",
        .storage_dir = "/home/u/.local/share/com.velmora.vistrel/captures",
        .retention_days = 30,
        .stats = {.sources = 1, .rules = 2, .events = 3, .events_today = 1, .sort_labels = 0, .sort_examples = 0},
        .quiet = false,
        .cpu_threads = 8,
        .start_problems = {StartProblem{.source_id = 1, .message = "PACK_REQUIRED"}},
        .settings_problems = {SettingsProblem{.key = "retentionDays", .message = "invalid type"},
                              SettingsProblem{.key = std::nullopt, .message = "cannot be read"}},
        .phases = {SourcePhaseInfo{.source_id = 1,
                                   .phase = SourcePhase::Stopped{"failed"},
                                   .failure = SourcePhase::Source{SourceStatus{SourceStatus::Failed{"no such file: /v.mp4"}}}},
                   SourcePhaseInfo{.source_id = 2, .phase = SourcePhase::LoadingModels{}, .failure = std::nullopt}}};
    std::string out;
    serialize_app_info(info, out);
    // The source has an empty config, yet every config key is expected with its default, such as
    // "fps":5.0 and "width":960. Changing a default therefore breaks this test even if the
    // serializer is untouched. The adjacent raw strings join into one line, so a comma at the end
    // of a piece belongs to the JSON.
    EXPECT_EQ(
        out, R"({"sources":[{"id":1,"name":"Cam","kind":{"type":"webcam","device":"Cam"},"config":{"model":"standard",)"
             R"("fps":5.0,"minScore":0.5,"classes":[],"processor":"auto","size":0,"width":960,"masks":[],)"
             R"("autostart":false,"sort":null},"created":5}],"running":[1],)"
             R"("packs":[{"pack":"standard","installed":true,"mb":167},{"pack":"sort","installed":false,"mb":88}],)"
             R"("modelsDir":"/home/u/.local/share/com.velmora.vistrel/models",)"
             R"("storageDir":"/home/u/.local/share/com.velmora.vistrel/captures","retentionDays":30,)"
             R"("stats":{"sources":1,"rules":2,"events":3,"eventsToday":1,"sortLabels":0,"sortExamples":0},)"
             R"("quiet":false,"cpuThreads":8,"startProblems":[{"sourceId":1,"message":"PACK_REQUIRED"}],)"
             R"("settingsProblems":[{"key":"retentionDays","message":"invalid type"},)"
             R"({"key":null,"message":"cannot be read"}],)"
             R"("phases":[{"sourceId":1,"phase":{"phase":"stopped","reason":"failed"},)"
             R"("failure":{"phase":"source","state":{"message":"no such file: /v.mp4","state":"failed"}}},)"
             R"({"sourceId":2,"phase":{"phase":"loadingModels"},"failure":null}]})");
}

// "car" is in `all` but in no group, which shows that the two lists are written independently of
// each other.
TEST(CommandResults, LabelList) {
    std::string out;
    serialize_label_list(LabelList{.all = {"person", "car"}, .groups = {{.name = "People", .labels = {"person"}}}},
                         out);
    EXPECT_EQ(out, R"({"all":["person","car"],"groups":[{"name":"People","labels":["person"]}]})");
}

}  // namespace
}  // namespace vistrel
