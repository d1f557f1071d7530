/*
 * Pins the exact JSON text that phases and preview frames turn into, comparing whole strings so
 * that key order, number format and null handling are all fixed at once. Phases go through a
 * json::Value object, whose keys come out sorted, while preview frames keep a set field order of
 * their own. Both paths are run with ordinary values and with awkward ones, such as an address to
 * be masked, the largest 64-bit sequence number, NaN and infinity.
 */
#include "pipeline/payloads.hpp"

#include "json/write.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace vistrel {
namespace {

// JSON has no spelling for either value, so the preview test expects null wherever one of them
// goes in.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// The "source:phase" payload as the shell builds it.
std::string phase_payload(const SourcePhase& phase, std::int64_t source_id) {
    auto value = serialize_source_phase(phase);
    EXPECT_TRUE(value.has_value());
    json::Value payload = json::Value::object();
    // The order of these two calls does not show in the output: sourceId is set first but expected
    // last, because the object sorts its keys.
    payload.set("sourceId", source_id);
    payload.set("phase", std::move(*value));
    return json::to_string(payload);
}

// Sorting applies at each level of nesting: in the running case "height" comes before "state" and
// "width", and an error's "message" comes before its "phase".
TEST(SourcePhasePayload, KeysInByteOrder) {
    struct Case {
        SourcePhase phase;
        std::string_view payload;
    };
    // The outer "phase" holds an object whose own "phase" is the tag. A source phase adds a
    // "state" object, and the "state" inside that one names the capture status.
    const Case cases[] = {
        {SourcePhase::LoadingModels{}, R"({"phase":{"phase":"loadingModels"},"sourceId":4})"},
        {SourcePhase::Source{SourceStatus::Running{1280, 720}},
         R"({"phase":{"phase":"source","state":{"height":720,"state":"running","width":1280}},"sourceId":4})"},
        {SourcePhase::Source{SourceStatus::Reconnecting{"no frames for 15 seconds", 4}},
         R"({"phase":{"phase":"source","state":{"message":"no frames for 15 seconds","retryIn":4,)"
         R"("state":"reconnecting"}},"sourceId":4})"},
        {SourcePhase::Error{"model not installed: detector_coco_s.onnx"},
         R"({"phase":{"message":"model not installed: detector_coco_s.onnx","phase":"error"},"sourceId":4})"},
        {SourcePhase::Stopped{"error"}, R"({"phase":{"phase":"stopped","reason":"error"},"sourceId":4})"},
        {SourcePhase::Stopped{"ended"}, R"({"phase":{"phase":"stopped","reason":"ended"},"sourceId":4})"},
        // Shown to the user: a stream address in an error keeps its credentials hidden.
        {SourcePhase::Error{"opening rtsp://admin:pw@cam/1 failed"},
         R"({"phase":{"message":"opening rtsp://***@cam/1 failed","phase":"error"},"sourceId":4})"},
    };
    for (const auto& c : cases) {
        // All cases share the assertion below, so the expected payload is attached to tell which
        // one failed.
        SCOPED_TRACE(c.payload);
        EXPECT_EQ(phase_payload(c.phase, 4), c.payload);
    }
    EXPECT_EQ(SourcePhase(SourcePhase::LoadingModels{}).tag(), "loadingModels");
}

PipelineStats sample_stats() {
    // 4.6666665 is the shortest decimal that reads back as this float, the one nearest to 14/3.
    // Widened to double before printing, it would show as 4.6666665077 and further digits, so this
    // value tells the two ways of printing apart.
    return PipelineStats{.analyze_fps = 4.6666665F,
                         .detect_ms = 23.5F,
                         .processor = "cpu",
                         .frames = 120,
                         .analysed = 40,
                         .skipped_idle = 12,
                         .motion = 0.0F,
                         .events = 2,
                         .sort_counts = {{"cat", 3}, {"dog", 1}},
                         .sort_ready = true};
}

// Only id, sequence and size are set, so the rest shows the defaults: no tracks give [], a missing
// region gives null, and zero floats print as 0.0 while integer counters print as 0.
TEST(PreviewPayload, EmptyPreview) {
    PreviewFrame frame;
    frame.source_id = 2;
    frame.seq = 17;
    frame.width = 640;
    frame.height = 360;
    EXPECT_EQ(serialize_preview_frame(frame),
              R"({"sourceId":2,"seq":17,"width":640,"height":360,"tracks":[],)"
              R"("stats":{"analyzeFps":0.0,"detectMs":0.0,"processor":"","frames":0,"analysed":0,"skippedIdle":0,)"
              R"("motion":0.0,"events":0,"sortCounts":[],"sortReady":false},"sortRegion":null})");
}

TEST(PreviewPayload, TracksStatsAndRegion) {
    // The seq is 2^64 - 1, which a detour through a signed integer or a double would change. The
    // second track puts non-finite numbers into its score, its peak, one box coordinate and its
    // similarity.
    PreviewFrame frame{
        .source_id = 2,
        .seq = 18446744073709551615ULL,
        .width = 1280,
        .height = 720,
        .tracks = {PreviewTrack{.id = 3,
                                .label = "person",
                                .score = 0.5F,
                                .peak = 0.875F,
                                .bbox = {0.1F, 0.2F, 0.3F, 0.4F},
                                .state = TrackState::Confirmed,
                                .sort = std::nullopt,
                                .sort_similarity = std::nullopt},
                   PreviewTrack{.id = 4,
                                .label = "cat",
                                .score = kNaN,
                                .peak = kInf,
                                .bbox = {0.5F, kInf, 0.75F, 1.0F},
                                .state = TrackState::Lost,
                                .sort = "mine",
                                .sort_similarity = kNaN}},
        .stats = sample_stats(),
        .sort_region =
            PreviewSortRegion{
                .bbox = {0.25F, 0.25F, 0.75F, 0.75F}, .label = "unsure", .similarity = 0.62F, .unsure = true},
        .jpeg = nullptr};
    // A null sortSimilarity is reached in two ways: track 3 has none, track 4 has NaN. The
    // infinite box coordinate becomes null in its place, so the box still has four entries. Each
    // sort count becomes a [name, number] pair inside an array.
    EXPECT_EQ(serialize_preview_frame(frame),
              R"({"sourceId":2,"seq":18446744073709551615,"width":1280,"height":720,"tracks":[)"
              R"({"id":3,"label":"person","score":0.5,"peak":0.875,"bbox":[0.1,0.2,0.3,0.4],"state":"confirmed",)"
              R"("sort":null,"sortSimilarity":null},)"
              R"({"id":4,"label":"cat","score":null,"peak":null,"bbox":[0.5,null,0.75,1.0],"state":"lost",)"
              R"("sort":"mine","sortSimilarity":null}],)"
              R"("stats":{"analyzeFps":4.6666665,"detectMs":23.5,"processor":"cpu","frames":120,"analysed":40,)"
              R"("skippedIdle":12,"motion":0.0,"events":2,"sortCounts":[["cat",3],["dog",1]],"sortReady":true},)"
              R"("sortRegion":{"bbox":[0.25,0.25,0.75,0.75],"label":"unsure","similarity":0.62,"unsure":true}})");
}

TEST(PreviewPayload, TrackStateNames) {
    for (const auto& [state, text] :
         {std::pair{TrackState::Tentative, R"({"s":"tentative"})"},
          std::pair{TrackState::Confirmed, R"({"s":"confirmed"})"}, std::pair{TrackState::Lost, R"({"s":"lost"})"}}) {
        std::string out;
        json::ObjectWriter w(out);
        write_field_track_state(w, "s", state);
        // The writer appends to out, so the text is compared only once finish has ended the
        // object.
        w.finish();
        EXPECT_EQ(out, text);
    }
}

}  // namespace
}  // namespace vistrel
