// Scenes through the whole pipeline (the driver vistrel-pipeline-run: ffmpeg decoding a generated
// video, the fixture detector on ONNX Runtime, the tracker, the rules and a real snapshot action) at
// 1, 2, 5 and 10 analyses a second. Each scene's video comes with what the detector sees on every
// frame (tests/fixtures/README.md, "Scenes"); from that the test works out the events of an ideal
// tracker on the frames the pipeline analysed: a track confirmed by as many consecutive sightings as
// the rate needs, kept through misses for its lifetime, an "appears" when it is confirmed and a
// crossing on every real change of side. Every event must be there with its direction, on the right
// object's box, and its snapshot must show the frame it happened on (its number is burned in).
//
// A scene names the rate from which it is exact: below that the object is in view for fewer analysed
// frames than a track needs, or moves further between two of them than a track can follow; there it
// must at least never be counted more often than it passed.
#include "db/event_store.hpp"
#include "json/value.hpp"
#include "rules/rule.hpp"
#include "support/command_output.hpp"
#include "support/scratch_dir.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace vistrel {
namespace {

using testing::fixture_dir;
using testing::ScratchDir;
using testing::write_file;

constexpr int kVideoFps = 10;
constexpr int kWidth = 320;
constexpr int kHeight = 180;
// The burned frame number: bit i lights the cell x 32 i .. 32 i + 31, y 164..179.
constexpr int kCodeTop = 164;
constexpr int kCodeBits = 10;
constexpr int kCodeCell = 32;

struct SceneCase {
    std::string name;
    // The lowest rate (of 1, 2, 5, 10) at which the scene is counted exactly.
    int exact_from = 1;
};

void PrintTo(const SceneCase& c, std::ostream* os) { *os << c.name; }

// One frame's sightings: label → box.
using Sightings = std::map<std::string, Box>;

std::vector<Sightings> read_truth(const std::string& scene) {
    std::ifstream in(fixture_dir() / "scenes" / (scene + ".txt"));
    std::vector<Sightings> frames;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        Sightings seen;
        std::string label;
        Box b{};
        while (words >> label >> b[0] >> b[1] >> b[2] >> b[3]) seen[label] = b;
        frames.push_back(std::move(seen));
    }
    return frames;
}

// The frame number burned into a snapshot, or -1 when it cannot be read.
int burned_frame(const std::string& jpeg) {
    const std::string raw = testing::command_output("ffmpeg -nostdin -v error -i '" + jpeg + "' -f rawvideo -pix_fmt rgb24 -");
    if (raw.size() != static_cast<std::size_t>(kWidth) * kHeight * 3) return -1;
    int n = 0;
    for (int bit = 0; bit < kCodeBits; ++bit) {
        const std::size_t x = static_cast<std::size_t>(bit * kCodeCell + kCodeCell / 2);
        const std::size_t y = static_cast<std::size_t>(kCodeTop + (kHeight - kCodeTop) / 2);
        const auto grey = static_cast<unsigned char>(raw[(y * kWidth + x) * 3 + 1]);
        if (grey > 56) n |= 1 << bit;
    }
    return n;
}

float iou(const Box& a, const Box& b) {
    const float iw = std::max(std::min(a[2], b[2]) - std::max(a[0], b[0]), 0.0F);
    const float ih = std::max(std::min(a[3], b[3]) - std::max(a[1], b[1]), 0.0F);
    const float uni = (a[2] - a[0]) * (a[3] - a[1]) + (b[2] - b[0]) * (b[3] - b[1]) - iw * ih;
    return uni > 0.0F ? iw * ih / uni : 0.0F;
}

// The object an event's box lies on: the sighting it overlaps most on that frame.
std::string object_under(const Sightings& seen, const Box& box) {
    std::string best = "nothing";
    float best_iou = 0.0F;
    for (const auto& [label, b] : seen) {
        const float v = iou(b, box);
        if (v > best_iou) {
            best_iou = v;
            best = label;
        }
    }
    return best;
}

// "appears person on person @17": the kind (the rule's name), the label, the object its box lies on
// and the frame (0-based) of its snapshot.
std::string describe(const std::string& kind, const std::string& label, const std::string& on, int frame) {
    return kind + " " + label + " on " + on + " @" + std::to_string(frame);
}

// The events an ideal tracker gives on the analysed frames (0-based indices into `truth`).
std::vector<std::string> ideal_events(const std::vector<Sightings>& truth, const std::vector<int>& analysed, int rate) {
    const int min_hits = rate >= 3 ? 3 : 2;
    const int max_age = std::max(static_cast<int>(std::ceil(3.0 * rate)), 3);
    struct Ideal {
        bool live = false;
        int hits = 0;
        int misses = 0;
        bool confirmed = false;
        int side = 0;
    };
    std::map<std::string, Ideal> tracks;
    std::vector<std::string> out;
    for (const int f : analysed) {
        const Sightings& seen = truth[static_cast<std::size_t>(f)];
        for (auto& [label, t] : tracks) {
            if (!t.live || seen.contains(label)) continue;
            ++t.misses;
            if (!t.confirmed || t.misses > max_age) t = Ideal{};
        }
        for (const auto& [label, box] : seen) {
            Ideal& t = tracks[label];
            t.live = true;
            t.misses = 0;
            ++t.hits;
            if (!t.confirmed && t.hits >= min_hits) {
                t.confirmed = true;
                out.push_back(describe("appears", label, label, f));
            }
            // The middle line from (0.5, 0) to (0.5, 1): right of it is side -1, "against the arrow".
            const float d = -((box[0] + box[2]) / 2.0F - 0.5F);
            const int side = d > 0.008F ? 1 : d < -0.008F ? -1 : 0;
            const bool crossed = side != 0 && t.side != 0 && t.side != side;
            // A track not yet confirmed is followed up to the line but not across it: an object that
            // crosses while it is being made sure of has crossed once it is confirmed.
            if (side == 0 || (!t.confirmed && crossed)) continue;
            if (crossed) out.push_back(describe(side > 0 ? "with" : "against", label, label, f));
            t.side = side;
        }
    }
    std::sort(out.begin(), out.end());
    return out;
}

Rule scene_rule(std::string name, Zone zone) {
    Rule r;
    r.name = std::move(name);
    r.what = What::Any{};
    r.zone = std::move(zone);
    r.condition = Condition::Appears{};
    r.actions = {Action::Snapshot{}};
    return r;
}

struct Outcome {
    std::vector<std::string> events;
    std::vector<std::string> ideal;
    std::string verdict;
};

Outcome run_scene(const std::string& scene, int rate) {
    ScratchDir dir;
    const std::vector<Rule> rules{
        scene_rule("appears", Zone::Anywhere{}),
        scene_rule("with", Zone::Line{{0.5F, 0.0F}, {0.5F, 1.0F}, LineDirection::WithArrow}),
        scene_rule("against", Zone::Line{{0.5F, 0.0F}, {0.5F, 1.0F}, LineDirection::AgainstArrow}),
    };
    const auto rules_file = write_file(dir / "rules.json", serialize_rules(rules));
    const auto source_file =
        write_file(dir / "source.json", R"({"name":"Scene","kind":{"type":"file","path":")" +
                                            (fixture_dir() / "scenes" / (scene + ".mkv")).string() +
                                            R"(","realtime":false},"config":{"fps":)" + std::to_string(rate) +
                                            R"(,"width":320,"size":320,"processor":"cpu","minScore":0.5}})");
    const std::string output =
        testing::command_output(std::string(VISTREL_PIPELINE_RUN) + " --models '" + fixture_dir().string() + "' --db '" +
            (dir / "vistrel.db").string() + "' --storage '" + (dir / "storage").string() + "' --source '" +
            source_file.string() + "' --rules '" + rules_file.string() + "'");

    // The analysed frames are those the pipeline sent previews of (1-based sequence numbers).
    std::vector<int> analysed;
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        auto value = json::parse(line);
        if (!value) continue;
        const json::Value* preview = value->find("preview");
        if (preview == nullptr || preview->find("seq") == nullptr) continue;
        const json::Value& seq = *preview->find("seq");
        if (const std::uint64_t* u = seq.get_u64()) analysed.push_back(static_cast<int>(*u) - 1);
        if (const std::int64_t* i = seq.get_i64()) analysed.push_back(static_cast<int>(*i) - 1);
    }

    const std::vector<Sightings> truth = read_truth(scene);
    Outcome o;
    o.ideal = ideal_events(truth, analysed, rate);
    auto store = db::open_event_store(dir / "vistrel.db");
    EXPECT_TRUE(store);
    if (!store) return o;
    auto rows = db::query_events(*store, {});
    EXPECT_TRUE(rows);
    if (!rows) return o;
    for (const EventRecord& e : *rows) {
        const int frame = e.snapshot ? burned_frame(*e.snapshot) : -1;
        const bool framed = frame >= 0 && static_cast<std::size_t>(frame) < truth.size();
        const std::string on = e.bbox && framed ? object_under(truth[static_cast<std::size_t>(frame)], *e.bbox) : "?";
        o.events.push_back(describe(e.rule_name, e.label, on, frame));
    }
    std::sort(o.events.begin(), o.events.end());
    o.verdict = o.events == o.ideal                ? "exact"
                : o.events.size() > o.ideal.size() ? "over"
                : o.events.size() < o.ideal.size() ? "under"
                                                   : "wrong";
    return o;
}

std::string listed(const std::vector<std::string>& events) {
    std::string s;
    for (const std::string& e : events) s += "  " + e + "\n";
    return s.empty() ? "  (none)\n" : s;
}

class SceneCounting : public ::testing::TestWithParam<SceneCase> {};

TEST_P(SceneCounting, EventsOfAnIdealTrackerAtEveryRate) {
    const SceneCase& c = GetParam();
    std::string table = c.name + ":";
    for (const int rate : {1, 2, 5, 10}) {
        SCOPED_TRACE(c.name + " at " + std::to_string(rate) + " a second");
        const Outcome o = run_scene(c.name, rate);
        table += " " + std::to_string(rate) + "/s " + o.verdict;
        if (rate >= c.exact_from) {
            EXPECT_EQ(o.verdict, "exact") << "got\n" << listed(o.events) << "ideal\n" << listed(o.ideal);
        } else {
            EXPECT_LE(o.events.size(), o.ideal.size()) << "got\n" << listed(o.events) << "ideal\n" << listed(o.ideal);
        }
    }
    std::cout << "[scene] " << table << "\n";
}

// Below their rates: `fast` moves 2.3 of its diagonals a frame at 2 a second, `far_person` 4 at 2 a
// second, the dog of `companion` 2.6 at 1 a second and that of `entry_pair` 2.3 at 1 a second: too far
// to follow, so those objects raise no event (or a late one).
INSTANTIATE_TEST_SUITE_P(Scenes, SceneCounting,
                         ::testing::Values(SceneCase{"walk", 1}, SceneCase{"stop_on_line", 1}, SceneCase{"fast", 5},
                                           SceneCase{"faster", 1}, SceneCase{"far_person", 5}, SceneCase{"companion", 2},
                                           SceneCase{"entry_pair", 2}, SceneCase{"occluded", 1}, SceneCase{"swing", 1}),
                         [](const auto& param_info) { return param_info.param.name; });

}  // namespace
}  // namespace vistrel
