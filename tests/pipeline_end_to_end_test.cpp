// A source end to end: the driver vistrel-pipeline-run plays a 6 s video of a red box crossing the
// middle of the frame through the real pipeline (ffmpeg capture, fixture detector, tracker, rules),
// records the events in a real store, and runs their actions with a real action runner: an annotated
// snapshot, a webhook to a local server, a log line and a clip encoded by ffmpeg. A longer video of
// several known passes checks that each pass is one event, at a steady and a low analysis rate.
#include "db/event_store.hpp"
#include "json/value.hpp"
#include "rules/rule.hpp"
#include "../telemetry/test_server.hpp"
#include "support/command_output.hpp"
#include "support/scratch_dir.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace vistrel {
namespace {

using testing::fixture_dir;
using testing::ScratchDir;
using testing::write_file;

struct Line {
    std::string on;
    json::Value value;
};

std::vector<Line> parse_lines(const std::string& text) {
    std::vector<Line> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        const std::string line = text.substr(start, end - start);
        start = end == std::string::npos ? text.size() : end + 1;
        auto value = json::parse(line);
        EXPECT_TRUE(value) << line;
        if (!value) continue;
        lines.push_back({*value->find("on")->get_string(), std::move(*value)});
    }
    return lines;
}

std::string text_at(const json::Value& v, std::string_view key) {
    const json::Value* found = v.find(key);
    return found != nullptr && found->get_string() != nullptr ? *found->get_string() : std::string{};
}

Rule rule(std::string name, Zone zone, std::vector<Action> actions) {
    Rule r;
    r.name = std::move(name);
    r.what = What::Labels{{"person"}};
    r.zone = std::move(zone);
    r.condition = Condition::Appears{};
    r.actions = std::move(actions);
    return r;
}

// Whether the JPEG has a pixel within a few levels of the colour (decoded by ffmpeg).
bool has_colour(const std::filesystem::path& jpeg, int r, int g, int b) {
    const std::string raw = testing::command_output("ffmpeg -nostdin -v error -i '" + jpeg.string() + "' -f rawvideo -pix_fmt rgb24 -");
    for (std::size_t i = 0; i + 2 < raw.size(); i += 3) {
        const auto close = [](char c, int want) { return std::abs(static_cast<unsigned char>(c) - want) <= 12; };
        if (close(raw[i], r) && close(raw[i + 1], g) && close(raw[i + 2], b)) return true;
    }
    return false;
}

class PipelineEndToEnd : public ::testing::TestWithParam<bool> {};

TEST_P(PipelineEndToEnd, RedBoxAppearsAndCrossesTheLine) {
    const bool realtime = GetParam();
    ScratchDir dir;
    telemetry::testing::TestServer server;
    const auto storage = dir / "storage";

    const std::vector<Rule> rules{
        rule("Person in view", Zone::Anywhere{},
             {Action::Snapshot{}, Action::Webhook{server.base() + "/hook", true, {}},
              Action::Log{(storage / "events.csv").string(), LogFormat::Csv}}),
        rule("Middle line", Zone::Line{{0.5F, 0.0F}, {0.5F, 1.0F}, LineDirection::Either}, {Action::Clip{1, 1}}),
    };
    const auto rules_file = write_file(dir / "rules.json", serialize_rules(rules));
    const auto source_file = write_file(
        dir / "source.json",
        R"({"name":"Yard","kind":{"type":"file","path":")" + (fixture_dir() / "crossing_box_320x240.mkv").string() +
            R"(","realtime":)" + (realtime ? "true" : "false") +
            R"(},"config":{"fps":5,"width":320,"size":320,"processor":"cpu","minScore":0.5}})");

    const std::string output = testing::command_output(std::string(VISTREL_PIPELINE_RUN) + " --models '" + fixture_dir().string() +
                                   "' --db '" + (dir / "vistrel.db").string() + "' --storage '" + storage.string() +
                                   "' --source '" + source_file.string() + "' --rules '" + rules_file.string() + "'");
    const auto lines = parse_lines(output);
    ASSERT_FALSE(lines.empty()) << output;

    // Phases: loadingModels first, the capture's statuses, stopped "ended" last; all on the pipeline thread.
    std::vector<std::string> phases;
    for (const Line& line : lines) {
        if (line.on != "phase") continue;
        const json::Value& phase = *line.value.find("phase");
        std::string word = text_at(phase, "phase");
        if (word == "source") word += ":" + text_at(*phase.find("state"), "state");
        if (word == "stopped") word += ":" + text_at(phase, "reason");
        phases.push_back(word);
        EXPECT_EQ(text_at(line.value, "thread"), "vistrel-pipeline-1");
    }
    ASSERT_GE(phases.size(), 4U);
    EXPECT_EQ(phases.front(), "loadingModels");
    EXPECT_EQ(phases[phases.size() - 2], "source:ended");
    EXPECT_EQ(phases.back(), "stopped:ended");
    EXPECT_NE(std::find(phases.begin(), phases.end(), "source:running"), phases.end());

    // Two events, stored in order, each with its action results in the row.
    auto store = db::open_event_store(dir / "vistrel.db");
    ASSERT_TRUE(store);
    auto rows = db::query_events(*store, {});
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->size(), 2U) << output;
    const EventRecord& appears = (*rows)[1];
    const EventRecord& crossed = (*rows)[0];
    EXPECT_EQ(appears.kind, "appears");
    EXPECT_EQ(appears.label, "person");
    EXPECT_EQ(crossed.kind, "crossed");
    EXPECT_EQ(crossed.rule_name, "Middle line");

    // The snapshot shows the event's box in its colour.
    ASSERT_TRUE(appears.snapshot) << output;
    EXPECT_TRUE(std::filesystem::exists(*appears.snapshot));
    EXPECT_TRUE(has_colour(*appears.snapshot, 255, 64, 32));
    // The clip is a real video.
    ASSERT_TRUE(crossed.clip) << output;
    EXPECT_EQ(std::filesystem::path(*crossed.clip).parent_path().filename(), crossed.time.substr(0, 10));
    EXPECT_EQ(testing::command_output("ffprobe -v error -show_entries stream=codec_type -of csv=p=0 '" + *crossed.clip + "'"), "video\n");
    // The clip's action outcome names the file once the clip is done, no longer "recording".
    ASSERT_TRUE(crossed.actions) << output;
    EXPECT_NE(crossed.actions->find(R"({"action":"clip","ok":true,"message":"saved","path":")" + *crossed.clip + "\"}"),
              std::string::npos)
        << *crossed.actions;
    // The webhook and the log line.
    const auto hooks = server.wait_for("/hook", 1);
    ASSERT_EQ(hooks.size(), 1U);
    EXPECT_NE(hooks[0].body.find(R"("kind":"appears")"), std::string::npos) << hooks[0].body;
    const std::string log = testing::read_file(storage / "events.csv");
    EXPECT_NE(log.find("Person in view"), std::string::npos) << log;

    // Reports: two new events, the clip's update, one action result per event and one more for the
    // event whose job waited for its clip; previews counted both.
    std::size_t event_new = 0;
    std::size_t results = 0;
    std::size_t clip_updates = 0;
    const json::Value* last_stats = nullptr;
    for (const Line& line : lines) {
        if (line.on == "event_new") ++event_new;
        if (line.on == "action_result") ++results;
        if (line.on == "event_updated" && !text_at(line.value, "clip").empty()) ++clip_updates;
        if (line.on == "preview") last_stats = line.value.find("preview")->find("stats");
    }
    EXPECT_EQ(event_new, 2U);
    EXPECT_EQ(results, 3U);
    EXPECT_EQ(clip_updates, 1U);
    ASSERT_NE(last_stats, nullptr);
    auto events_stat = last_stats->find("events");
    ASSERT_NE(events_stat, nullptr);
    EXPECT_EQ(json::to_string(*events_stat), "2");
}

// A 20 s video of four people crossing the frame one after another (and a car, which the rules do not
// look at), played in real time at a steady 5 and a low 2 analyses a second: every pass is one
// "appears" in the middle area and one crossing of the middle line.
class PassCounting : public ::testing::TestWithParam<int> {};

TEST_P(PassCounting, EveryPassAppearsOnceAndCrossesOnce) {
    const int fps = GetParam();
    ScratchDir dir;
    const std::vector<Rule> rules{
        rule("In the middle", Zone::Area{{{0.25F, 0.0F}, {0.75F, 0.0F}, {0.75F, 1.0F}, {0.25F, 1.0F}}}, {}),
        rule("Middle line", Zone::Line{{0.5F, 0.0F}, {0.5F, 1.0F}, LineDirection::Either}, {}),
    };
    const auto rules_file = write_file(dir / "rules.json", serialize_rules(rules));
    const auto source_file = write_file(
        dir / "source.json",
        R"({"name":"Street","kind":{"type":"file","path":")" + (fixture_dir() / "passes_320x240.mkv").string() +
            R"(","realtime":true},"config":{"fps":)" + std::to_string(fps) +
            R"(,"width":320,"size":320,"processor":"cpu","minScore":0.5}})");
    const std::string output = testing::command_output(std::string(VISTREL_PIPELINE_RUN) + " --models '" + fixture_dir().string() +
                                   "' --db '" + (dir / "vistrel.db").string() + "' --storage '" +
                                   (dir / "storage").string() + "' --source '" + source_file.string() +
                                   "' --rules '" + rules_file.string() + "'");

    auto store = db::open_event_store(dir / "vistrel.db");
    ASSERT_TRUE(store);
    auto rows = db::query_events(*store, {});
    ASSERT_TRUE(rows);
    std::size_t appears = 0;
    std::size_t crossed = 0;
    std::vector<std::string> seen;
    for (const EventRecord& e : *rows) {
        seen.push_back(e.kind + " #" + (e.track_id ? std::to_string(*e.track_id) : "-") + " n=" + std::to_string(e.count));
        if (e.kind == "appears") ++appears;
        if (e.kind == "crossed") {
            ++crossed;
            EXPECT_EQ(e.count, 1U) << "one person crossed at a time";
        }
        EXPECT_EQ(e.label, "person");
    }
    std::string listed;
    for (const std::string& line : seen) listed += line + "\n";
    EXPECT_EQ(appears, 4U) << listed;
    EXPECT_EQ(crossed, 4U) << listed;
}

INSTANTIATE_TEST_SUITE_P(AnalysisRates, PassCounting, ::testing::Values(5, 2),
                         [](const auto& param_info) { return std::to_string(param_info.param) + "_per_second"; });

INSTANTIATE_TEST_SUITE_P(PacedAndUnpaced, PipelineEndToEnd, ::testing::Values(true, false),
                         [](const auto& param_info) { return param_info.param ? "paced" : "unpaced"; });

}  // namespace
}  // namespace vistrel
