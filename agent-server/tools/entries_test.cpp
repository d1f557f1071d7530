#include "tools/entries.hpp"

#include "mcp/json_text.hpp"
#include "support/scratch_dir.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace vistrel::mcp {
namespace {

constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

TEST(McpScore, RoundsToThreeDecimalsInSinglePrecisionAndWidens) {
    struct Case {
        const char* name;
        float score;
        const char* text;
    };
    const std::vector<Case> cases = {
        {"ordinary", 0.87345F, "0.8730000257492065"},
        {"float nearest 0.8735 gives exactly 873.5, rounded away from zero", 0.8735F, "0.8740000128746033"},
        {"just below 1", 0.9995F, "1.0"},
        {"just above 0", 0.0004999F, "0.0"},
        {"a half", 0.5F, "0.5"},
        {"zero", 0.0F, "0.0"},
        {"negative half thousandth rounds away from zero", -0.0005F, "-0.0010000000474974513"},
        {"NaN", NaN, "null"},
        {"infinite", kInf, "null"},
        {"too large once scaled", 3e38F, "null"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(compact_text(score_value(c.score)), c.text);
    }
}

TEST(McpBox, WidensEachCoordinateAndNullsTheNonFinite) {
    EXPECT_EQ(compact_text(box_to_value({0.1F, 0.0F, 1.0F, 0.25F})), "[0.10000000149011612,0.0,1.0,0.25]");
    EXPECT_EQ(compact_text(box_to_value({NaN, 0.5F, -kInf, 0.75F})), "[null,0.5,null,0.75]");
}

EventRecord full_event() {
    EventRecord e;
    e.id = 42;
    e.time = "2024-05-01T10:20:30";
    e.ts = 1714558830;
    e.source_id = -3;
    e.source_name = "Porch";
    e.rule_id = 9;
    e.rule_name = "Person at door";
    e.kind = "appear";
    e.label = "person";
    e.track_id = 5;
    e.score = 0.87345F;
    e.count = 4294967295U;
    e.bbox = Box{0.1F, 0.0F, 1.0F, 0.25F};
    e.snapshot = "/snap/a.jpg";
    e.clip = "/clips/a.mp4";
    e.actions = "[]";
    e.throttled = true;
    return e;
}

TEST(McpEventEntry, HasTwelveKeysInByteOrderAndNothingElse) {
    const std::vector<EventRecord> events = {full_event()};
    const auto entries = event_entries(events);
    ASSERT_EQ(entries.size(), 1U);
    EXPECT_EQ(compact_text(entries[0]),
              R"({"box":[0.10000000149011612,0.0,1.0,0.25],"clip":"/clips/a.mp4","count":4294967295,"id":42,)"
              R"("kind":"appear","label":"person","rule":"Person at door","score":0.8730000257492065,)"
              R"("snapshot":"/snap/a.jpg","source":"Porch","source_id":-3,"time":"2024-05-01T10:20:30"})");
}

TEST(McpEventEntry, AbsentValuesAreNullButTheKeysStay) {
    EventRecord e = full_event();
    e.bbox.reset();
    e.snapshot.reset();
    e.clip.reset();
    e.score = NaN;
    const std::vector<EventRecord> events = {e};
    EXPECT_EQ(compact_text(event_entries(events)[0]),
              R"({"box":null,"clip":null,"count":4294967295,"id":42,"kind":"appear","label":"person",)"
              R"("rule":"Person at door","score":null,"snapshot":null,"source":"Porch","source_id":-3,)"
              R"("time":"2024-05-01T10:20:30"})");
    EXPECT_TRUE(event_entries({}).empty());
}

TEST(McpDetectionEntry, BoxLabelScore) {
    const std::vector<Detection> detections = {
        Detection{"person", {0.25F, 0.25F, 0.5F, 0.75F}, 0.95257413F, 0},
        Detection{"Wild Bird", {0.0F, NaN, 1.0F, 1.0F}, 0.5F, 57},
    };
    const auto entries = detection_entries(detections);
    ASSERT_EQ(entries.size(), 2U);
    EXPECT_EQ(compact_text(entries[0]), R"({"box":[0.25,0.25,0.5,0.75],"label":"person","score":0.953000009059906})");
    EXPECT_EQ(compact_text(entries[1]), R"({"box":[0.0,null,1.0,1.0],"label":"Wild Bird","score":0.5})");
}

TEST(McpKindText, DescribesEachVariantOnOneLine) {
    struct Case {
        const char* name;
        SourceKind kind;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"webcam", SourceKind::Webcam{"HD Camera"}, R"(Webcam { device: "HD Camera" })"},
        {"screen with monitor", SourceKind::Screen{1, std::nullopt}, "Screen { monitor: Some(1), window: None }"},
        {"screen without anything", SourceKind::Screen{}, "Screen { monitor: None, window: None }"},
        {"screen with window", SourceKind::Screen{std::nullopt, "Editor"},
         R"(Screen { monitor: None, window: Some("Editor") })"},
        {"largest monitor", SourceKind::Screen{18446744073709551615ULL, std::nullopt},
         "Screen { monitor: Some(18446744073709551615), window: None }"},
        {"fallback file", fallback_source_kind(), R"(File { path: "", realtime: true })"},
        {"file not realtime", SourceKind::File{"/v/a.mkv", false}, R"(File { path: "/v/a.mkv", realtime: false })"},
        {"backslashes doubled", SourceKind::File{R"(C:\v\a.mp4)", true}, R"(File { path: "C:\\v\\a.mp4", realtime: true })"},
        {"stream", SourceKind::Stream{"rtsp://cam.local/live"}, R"(Stream { url: "rtsp://cam.local/live" })"},
        {"tab and line feed in a title", SourceKind::Screen{std::nullopt, "a\tb\nc\rd"},
         R"(Screen { monitor: None, window: Some("a\tb\nc\rd") })"},
        {"NUL", SourceKind::Webcam{std::string("a\0b", 3)}, R"(Webcam { device: "a\0b" })"},
        {"double quote escaped, single quote not", SourceKind::Webcam{R"(Cam "A" 'B')"},
         R"(Webcam { device: "Cam \"A\" 'B'" })"},
        {"printable letters beyond ASCII", SourceKind::Webcam{"\xC3\xBC\xC3\xA9 \xD0\x96 \xE6\xBC\xA2"},
         "Webcam { device: \"\xC3\xBC\xC3\xA9 \xD0\x96 \xE6\xBC\xA2\" }"},
        {"DEL", SourceKind::Webcam{"a\x7F"}, R"(Webcam { device: "a\u{7f}" })"},
        {"no-break and zero-width spaces", SourceKind::Webcam{"a\xC2\xA0" "b\xE2\x80\x8B"},
         R"(Webcam { device: "a\u{a0}b\u{200b}" })"},
        {"combining accent", SourceKind::Webcam{"e\xCC\x81"}, R"(Webcam { device: "e\u{301}" })"},
        {"emoji with variation selector", SourceKind::Webcam{"\xE2\x9D\xA4\xEF\xB8\x8F"},
         "Webcam { device: \"\xE2\x9D\xA4\\u{fe0f}\" }"},
        {"private use", SourceKind::Webcam{"\xEE\x80\x80"}, R"(Webcam { device: "\u{e000}" })"},
        {"unassigned and format characters", SourceKind::Webcam{"\xCD\xB8" "\xF3\xA0\x80\x81"},
         R"(Webcam { device: "\u{378}\u{e0001}" })"},
        {"line separator", SourceKind::Webcam{"\xE2\x80\xA8"}, R"(Webcam { device: "\u{2028}" })"},
        {"ideographic space", SourceKind::Webcam{"\xE3\x80\x80"}, R"(Webcam { device: "\u{3000}" })"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(source_kind_text(c.kind), c.text);
    }
}

TEST(McpKindText, StreamSecretsAreMasked) {
    for (const char* url : {"rtsp://admin:hunter2@10.0.0.5:554/live", "http://10.0.0.5:554/live?user=admin&pwd=hunter2"}) {
        SCOPED_TRACE(url);
        const std::string text = source_kind_text(SourceKind::Stream{url});
        EXPECT_EQ(text.find("hunter2"), std::string::npos) << text;
        EXPECT_EQ(text.find("admin"), std::string::npos) << text;
        EXPECT_NE(text.find("10.0.0.5:554/live"), std::string::npos) << text;
    }
}

TEST(McpSourceEntry, IdKindName) {
    const std::vector<SourceRecord> sources = {
        SourceRecord{-7, "Back \"yard\"", SourceKind::File{R"(C:\v)", true}, {}, 0},
        SourceRecord{2, "Desk", SourceKind::Screen{}, {}, 0},
    };
    const auto entries = source_entries(sources);
    ASSERT_EQ(entries.size(), 2U);
    // The kind text's backslashes are doubled once more by the JSON writer.
    EXPECT_EQ(compact_text(entries[0]),
              R"({"id":-7,"kind":"File { path: \"C:\\\\v\", realtime: true }","name":"Back \"yard\""})");
    EXPECT_EQ(compact_text(entries[1]), R"({"id":2,"kind":"Screen { monitor: None, window: None }","name":"Desk"})");
    EXPECT_TRUE(source_entries({}).empty());
}

std::string packs_text(const std::filesystem::path& dir) {
    json::Array list;
    for (auto& v : pack_entries(dir)) list.push_back(std::move(v));
    return compact_text(json::Value(std::move(list)));
}

TEST(McpPackEntries, ThreeDetectorPacksInOrderWhateverTheFolderHolds) {
    vistrel::testing::ScratchDir dir;
    EXPECT_EQ(packs_text(dir / "missing"),
              R"([{"installed":false,"pack":"standard"},{"installed":false,"pack":"extended"},)"
              R"({"installed":false,"pack":"accurate"}])");

    vistrel::testing::write_file(dir / "detector_obj365_m.onnx", "x");
    vistrel::testing::write_file(dir / "dinov2_small.onnx", "x");  // the sort pack is never listed
    EXPECT_EQ(packs_text(dir.path()),
              R"([{"installed":false,"pack":"standard"},{"installed":true,"pack":"extended"},)"
              R"({"installed":false,"pack":"accurate"}])");

    // A folder in place of a model file does not count.
    std::filesystem::create_directory(dir / "detector_coco_l.onnx");
    EXPECT_EQ(packs_text(dir.path()),
              R"([{"installed":false,"pack":"standard"},{"installed":true,"pack":"extended"},)"
              R"({"installed":false,"pack":"accurate"}])");
}

TEST(McpPackNames, Capitalised) {
    EXPECT_EQ(pack_variant_name(Pack::Standard), "Standard");
    EXPECT_EQ(pack_variant_name(Pack::Extended), "Extended");
    EXPECT_EQ(pack_variant_name(Pack::Accurate), "Accurate");
    EXPECT_EQ(pack_variant_name(Pack::Sort), "Sort");
}

}  // namespace
}  // namespace vistrel::mcp
