/*
 * Pins the JSON contract of source configs, kinds, unit enumerations, command arguments, records
 * and statuses, down to exact output and error wording. The two table runners hand their ReadCase
 * rows to a shared helper, together with a text reader, a parsed-value reader and the writer. Rows
 * marked with a Flavour apply to one of the two readers, because these differ on repeated keys and
 * in the wording of some errors. Expected configs are mostly made by editing the default config's
 * text. The remaining tests call readers and writers directly, where a position, a float limit or
 * a wrapped message matters.
 */
#include "source/source_config.hpp"
#include "source/source_status.hpp"

#include "json/write.hpp"
#include "json/record_test_util.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace vistrel {
namespace {

using testing::kFails;
using testing::Flavour;
using testing::kOk;
using testing::ReadCase;

// The key order is also the positional order of the array form: `["accurate",12]` sets model and
// fps and leaves the other eight fields at their defaults. Floats keep a decimal point even when
// whole (5.0), while size and width are plain integers, so an edit here must keep that difference.
constexpr std::string_view kDefaultConfig =
    R"({"model":"standard","fps":5.0,"minScore":0.5,"classes":[],"processor":"auto","size":0,"width":960,)"
    R"("masks":[],"autostart":false,"sort":null})";

// A default config with one key's value replaced, as the writer puts it.
std::string config_with(std::string_view key, std::string_view value, std::string_view base = kDefaultConfig) {
    // The edit is made on a copy, so the result of one call can serve as the base of another to
    // change two keys.
    std::string text(base);
    // Appended rather than `"\"" + std::string(key)`: GCC 12 at -O3 reports a false -Wrestrict on a
    // literal added to a temporary string.
    std::string needle = "\"";
    // With its quotes and colon the needle matches a whole key, not the same word inside a value
    // or a longer key.
    needle.append(key).append("\":");
    // The key must occur in base, since the result of find is used unchecked. The first occurrence
    // is the one replaced, and `at` ends up on the first character of its value.
    const auto at = text.find(needle) + needle.size();
    // A scalar ends at the next comma or closing brace: for fps, `at` is on the 5 of `5.0` and
    // `end` on the comma three characters later. An array may hold commas itself, so the search
    // starts at its first `]`. This works for `[]` and flat lists, but the value being replaced
    // must not be a nested array or an object, whose first inner comma or bracket would end it
    // early. The new value may be either.
    const auto end = text.find_first_of(",}", text[at] == '[' ? text.find(']', at) : at);
    text.replace(at, end - at, value);
    return text;
}

// The lambdas pick the overload by parameter type, string_view for JSON text and json::Value for a
// parsed argument, so one table exercises both readers and the writer.
void run_config_cases(std::span<const ReadCase> cases) {
    testing::run_read_cases(
        cases, [](std::string_view t) { return deserialize_source_config(t); },
        [](const json::Value& v) { return deserialize_source_config(v); },
        [](const SourceConfig& c) { return source_config_json(c); });
}

// A missing key takes its default, so each input names just what it changes, and the expected text
// is the whole config as written back.
TEST(SourceConfigJson, DefaultsAndRoundTrips) {
    // The input gives the integer 10, and the writer puts a float field back as `10.0`.
    const std::string fps10 = config_with("fps", "10.0");
    // The inner call sets model and the outer one then sets fps in that result, matching the two
    // leading elements of the array form.
    const std::string accurate12 = config_with("fps", "12.0", config_with("model", "\"accurate\""));
    // An empty sort object is not the same as null: it creates settings with their own defaults,
    // while null leaves sorting unset.
    const std::string sort_defaults =
        config_with("sort", R"({"enabled":false,"region":null,"intervalMs":500,"strictness":0.0})");
    const std::string person_dog = config_with("classes", R"(["Person","dog"])");
    const std::string two_point_mask = config_with("masks", "[[[0.1,0.1],[0.5,0.1]]]");
    const std::string gpu = config_with("processor", "\"gpu\"");
    // The region's first corner lies beyond its second, and the text expects the four numbers in
    // the order given, so reading must not reorder them.
    const std::string reversed_region =
        config_with("sort", R"({"enabled":true,"region":[0.8,0.8,0.2,0.2],"intervalMs":250,"strictness":0.5})");
    const std::string last_model = config_with("model", "\"accurate\"");
    // A row gives a name, the input and the expected text. Rows that stop there are expected to
    // succeed with both readers.
    const ReadCase cases[] = {
        {"empty object", "{}", kDefaultConfig},
        {"empty array", "[]", kDefaultConfig},
        {"whitespace around", " \n{ }\t\n", kDefaultConfig},
        {"unknown key skipped", R"({"fps":10,"colour":"red"})", fps10},
        {"unknown key holding containers", R"({"x":{"a":[1,{"b":null}]},"fps":10})", fps10},
        {"array form", R"(["accurate",12])", accurate12},
        {"sort null", R"({"sort":null})", kDefaultConfig},
        {"sort empty", R"({"sort":{}})", sort_defaults},
        {"classes kept as given", R"({"classes":["Person","dog"]})", person_dog},
        {"two-point mask stored", R"({"masks":[[[0.1,0.1],[0.5,0.1]]]})", two_point_mask},
        {"processor as map", R"({"processor":{"gpu":null}})", gpu},
        {"region stored unordered",
         R"({"sort":{"enabled":true,"region":[0.8,0.8,0.2,0.2],"intervalMs":250,)"
         R"("strictness":0.5}})",
         reversed_region},
        // A command argument cannot repeat a key: the bridge keeps the last value.
        {"repeated key, value", R"({"model":"standard","model":"accurate"})", last_model, kOk, Flavour::ValueOnly},
    };
    run_config_cases(cases);
}

TEST(SourceConfigJson, Refusals) {
    // For a row marked kFails the third column is the error message. It is given without the ` at
    // line … column …` ending that text errors carry, which TextErrorsCarryTheirPosition checks.
    // Rows come in pairs where the readers notice a problem differently: for a three-number mask
    // point the text reader has its two numbers and meets trailing characters, while the value
    // reader knows the array's length and reports 3. 4294967296 is 2^32, one more than a u32
    // holds. Null is refused for fps, classes and masks although leaving those keys out is fine.
    const ReadCase cases[] = {
        {"size float", R"({"size":640.0})", "invalid type: floating point `640.0`, expected u32", kFails},
        {"width negative", R"({"width":-1})", "invalid value: integer `-1`, expected u32", kFails},
        {"size beyond u32", R"({"size":4294967296})", "invalid value: integer `4294967296`, expected u32", kFails},
        {"fps string", R"({"fps":"5"})", R"(invalid type: string "5", expected f32)", kFails},
        {"fps null", R"({"fps":null})", "invalid type: null, expected f32", kFails},
        {"classes null", R"({"classes":null})", "invalid type: null, expected a sequence", kFails},
        {"classes element", R"({"classes":["a",1]})", "invalid type: integer `1`, expected a string", kFails},
        {"masks null", R"({"masks":null})", "invalid type: null, expected a sequence", kFails},
        {"mask point short", R"({"masks":[[[0.5]]]})", "invalid length 1, expected an array of length 2", kFails},
        {"mask point object", R"({"masks":[[{"x":0.5,"y":0.5}]]})", "invalid type: map, expected an array of length 2",
         kFails},
        {"mask coordinate string", R"({"masks":[[[0.1,"a"]]]})", R"(invalid type: string "a", expected f32)", kFails},
        {"mask point long, text", R"({"masks":[[[0.1,0.2,0.3]]]})", "trailing characters", kFails, Flavour::TextOnly},
        {"mask point long, value", R"({"masks":[[[0.1,0.2,0.3]]]})",
         "invalid length 3, expected fewer elements in array", kFails, Flavour::ValueOnly},
        {"unknown model", R"({"model":"large"})",
         "unknown variant `large`, expected one of `standard`, `extended`, `accurate`", kFails},
        {"processor case", R"({"processor":"GPU"})", "unknown variant `GPU`, expected one of `auto`, `gpu`, `cpu`",
         kFails},
        {"processor two keys, text", R"({"processor":{"gpu":null,"cpu":null}})", "expected value", kFails,
         Flavour::TextOnly},
        {"processor two keys, value", R"({"processor":{"gpu":null,"cpu":null}})",
         "invalid value: map, expected map with a single key", kFails, Flavour::ValueOnly},
        {"model integer, text", R"({"model":5})", "expected value", kFails, Flavour::TextOnly},
        {"model integer, value", R"({"model":5})", "invalid type: integer `5`, expected string or map", kFails,
         Flavour::ValueOnly},
        {"model null, value", R"({"model":null})", "invalid type: null, expected string or map", kFails,
         Flavour::ValueOnly},
        {"model null, text", R"({"model":null})", "expected value", kFails, Flavour::TextOnly},
        {"model empty map, text", R"({"model":{}})", "expected value", kFails, Flavour::TextOnly},
        {"model empty map, value", R"({"model":{}})", "invalid value: map, expected map with a single key", kFails,
         Flavour::ValueOnly},
        {"processor map with value", R"({"processor":{"gpu":1}})", "invalid type: integer `1`, expected unit", kFails},
        {"duplicate key, text", R"({"model":"standard","model":"accurate"})", "duplicate field `model`", kFails,
         Flavour::TextOnly},
        {"sort enabled integer", R"({"sort":{"enabled":1}})", "invalid type: integer `1`, expected a boolean", kFails},
        {"interval fraction", R"({"sort":{"intervalMs":2.5}})", "invalid type: floating point `2.5`, expected u32",
         kFails},
        {"region short", R"({"sort":{"region":[0.1,0.2,0.3]}})", "invalid length 3, expected an array of length 4",
         kFails},
        {"region long, text", R"({"sort":{"region":[0.1,0.2,0.3,0.4,0.5]}})", "trailing characters", kFails,
         Flavour::TextOnly},
        {"region long, value", R"({"sort":{"region":[0.1,0.2,0.3,0.4,0.5]}})",
         "invalid length 5, expected fewer elements in array", kFails, Flavour::ValueOnly},
        {"region object", R"({"sort":{"region":{}}})", "invalid type: map, expected an array of length 4", kFails},
        {"sort not an object", R"({"sort":true})", "invalid type: boolean `true`, expected struct SortSettings", kFails},
        {"config integer", "5", "invalid type: integer `5`, expected struct SourceConfig", kFails},
        {"config string", R"("x")", R"(invalid type: string "x", expected struct SourceConfig)", kFails},
        {"array too long, text", R"(["standard",5,0.5,[],"auto",0,960,[],false,null,1])", "trailing characters", kFails,
         Flavour::TextOnly},
        {"array too long, value", R"(["standard",5,0.5,[],"auto",0,960,[],false,null,1])",
         "invalid length 11, expected fewer elements in array", kFails, Flavour::ValueOnly},
        // Text order: width comes first; a parsed argument is visited in byte order, fps first.
        {"first wrong key, text", R"({"width":-1,"fps":"x"})", "invalid value: integer `-1`, expected u32", kFails,
         Flavour::TextOnly},
        {"first wrong key, value", R"({"width":-1,"fps":"x"})", R"(invalid type: string "x", expected f32)", kFails,
         Flavour::ValueOnly},
    };
    run_config_cases(cases);
}

// Positions are part of the message for text input, with lines and columns counted from 1.
TEST(SourceConfigJson, TextErrorsCarryTheirPosition) {
    // Column 10 is the closing quote of `"5"`, the last character read when the type turns out to
    // be wrong.
    EXPECT_EQ(deserialize_source_config(std::string_view(R"({"fps":"5"})")).error(),
              R"(invalid type: string "5", expected f32 at line 1 column 10)");
    // One document is read per text, so the second `{}` is refused where it begins, just after the
    // line break.
    EXPECT_EQ(deserialize_source_config(std::string_view("{}\n{}")).error(), "trailing characters at line 2 column 1");
    // Nothing has been read yet, hence column 0.
    EXPECT_EQ(deserialize_source_config(std::string_view("")).error(), "EOF while parsing a value at line 1 column 0");
    // Whitespace after the document is not trailing content.
    EXPECT_TRUE(deserialize_source_config(std::string_view("{} \n\t ")).has_value());
}

// The largest f32 is about 3.4028235e38. The inputs here are finite as doubles and overflow only
// when narrowed, so the check has to be made on the narrowed value or against the f32 range, for
// nested fields as well as top-level ones.
TEST(SourceConfigJson, FloatsBeyondTheF32RangeAreRefused) {
    // Read as infinity it would be stored as null, and the stored config would never read again.
    for (const std::string_view input : {R"({"fps":1e39})", R"({"minScore":-1e39})", R"({"masks":[[[1e39,0]]]})",
                                         R"({"sort":{"strictness":1e300}})"}) {
        SCOPED_TRACE(input);
        EXPECT_FALSE(deserialize_source_config(input).has_value());
        // Parsing to a generic value has to succeed first. This shows that the refusal below comes
        // from the config reader and not from the JSON parser.
        const auto parsed = json::parse(input);
        ASSERT_TRUE(parsed.has_value());
        EXPECT_FALSE(deserialize_source_config(*parsed).has_value());
    }
    // The largest f32 itself still reads and writes back readable.
    const auto max = deserialize_source_config(std::string_view(R"({"fps":3.4028235e38})"));
    // An ASSERT, because the lines below dereference the result.
    ASSERT_TRUE(max.has_value());
    EXPECT_EQ(max->fps, std::numeric_limits<float>::max());
    // Guards against the writer rounding the limit up to a number that the reader would then
    // refuse.
    EXPECT_TRUE(deserialize_source_config(source_config_json(*max)).has_value());
}

// JSON has no notation for NaN or infinity, so the writer puts null. Such text does not read back,
// since the reader refuses null for an f32, which is why the readers must keep these values out.
TEST(SourceConfigJson, NonFiniteValuesAreWrittenAsNull) {
    SourceConfig config;
    config.fps = std::numeric_limits<float>::quiet_NaN();
    // One mask holding one point, which gives the three bracket levels in the output. Only the
    // infinite coordinate becomes null; its neighbour is kept.
    config.masks = {{NormPoint{std::numeric_limits<float>::infinity(), 0.25F}}};
    // 0.1F is slightly more than 0.1 when widened to double. The expected `0.1` therefore requires
    // digits chosen at float precision, and 1e-7 checks the exponent form.
    config.sort =
        SortSettings{.enabled = true, .region = Box{0.1F, 0.2F, 0.3F, 0.4F}, .interval_ms = 1, .strictness = 1e-7F};
    EXPECT_EQ(source_config_json(config),
              R"({"model":"standard","fps":null,"minScore":0.5,"classes":[],"processor":"auto","size":0,)"
              R"("width":960,"masks":[[[null,0.25]]],"autostart":false,)"
              R"("sort":{"enabled":true,"region":[0.1,0.2,0.3,0.4],"intervalMs":1,"strictness":1e-7}})");
}

// The same arrangement as run_config_cases, for the kind's readers and writer.
void run_kind_cases(std::span<const ReadCase> cases) {
    testing::run_read_cases(
        cases, [](std::string_view t) { return deserialize_source_kind(t); },
        [](const json::Value& v) { return deserialize_source_kind(v); },
        [](const SourceKind& k) { return source_kind_json(k); });
}

// The tag may stand anywhere in an object, but the writer puts it first and writes out every field
// of the chosen kind. In the array form the tag must lead and the fields follow in order, so
// `["file","yard.mp4"]` gets its path by position and realtime by default.
TEST(SourceKindJson, ReadsEveryForm) {
    // The monitor index 18446744073709551615 is 2^64 - 1, the largest u64, and would lose digits
    // if it passed through a double. A key belonging to another kind, such as url on a webcam, is
    // skipped like an unknown one.
    const ReadCase cases[] = {
        {"webcam", R"({"type":"webcam","device":"Cam"})", R"({"type":"webcam","device":"Cam"})"},
        {"stream", R"({"type":"stream","url":"rtsp://cam/1"})", R"({"type":"stream","url":"rtsp://cam/1"})"},
        {"screen with monitor", R"({"type":"screen","monitor":1,"window":null})",
         R"({"type":"screen","monitor":1,"window":null})"},
        {"screen empty", R"({"type":"screen"})", R"({"type":"screen","monitor":null,"window":null})"},
        {"screen window", R"({"window":"Editor","type":"screen"})",
         R"({"type":"screen","monitor":null,"window":"Editor"})"},
        {"largest monitor index", R"({"type":"screen","monitor":18446744073709551615})",
         R"({"type":"screen","monitor":18446744073709551615,"window":null})"},
        {"file", R"({"type":"file","path":"yard.mp4","realtime":false})",
         R"({"type":"file","path":"yard.mp4","realtime":false})"},
        {"file realtime default", R"({"type":"file","path":"yard.mp4"})",
         R"({"type":"file","path":"yard.mp4","realtime":true})"},
        {"file array", R"(["file","yard.mp4"])", R"({"type":"file","path":"yard.mp4","realtime":true})"},
        {"screen array", R"(["screen"])", R"({"type":"screen","monitor":null,"window":null})"},
        {"tag last", R"({"device":"Cam","type":"webcam"})", R"({"type":"webcam","device":"Cam"})"},
        {"extra key", R"({"type":"webcam","device":"Cam","url":"x"})", R"({"type":"webcam","device":"Cam"})"},
        {"repeated tag, value", R"({"type":"webcam","type":"webcam","device":"x"})",
         R"({"type":"webcam","device":"x"})", kOk, Flavour::ValueOnly},
        {"repeated field, value", R"({"type":"webcam","device":"a","device":"b"})", R"({"type":"webcam","device":"b"})",
         kOk, Flavour::ValueOnly},
    };
    run_kind_cases(cases);
}

// Unlike a config, a kind has required parts: the tag, and device, url or path depending on it.
// The screen's monitor and window and the file's realtime flag may be left out.
TEST(SourceKindJson, Refusals) {
    const ReadCase cases[] = {
        {"webcam without device", R"({"type":"webcam"})", "missing field `device`", kFails},
        {"stream url null", R"({"type":"stream","url":null})", "invalid type: null, expected a string", kFails},
        {"file without path", R"({"type":"file","realtime":true})", "missing field `path`", kFails},
        {"monitor negative", R"({"type":"screen","monitor":-1})", "invalid value: integer `-1`, expected u64", kFails},
        {"monitor float", R"({"type":"screen","monitor":1.0})", "invalid type: floating point `1.0`, expected u64",
         kFails},
        {"realtime string", R"({"type":"file","path":"a","realtime":"yes"})",
         R"(invalid type: string "yes", expected a boolean)", kFails},
        {"file array without path", R"(["file"])",
         "invalid length 0, expected struct variant SourceKind::File with 2 elements", kFails},
        {"webcam array without device", R"(["webcam"])",
         "invalid length 0, expected struct variant SourceKind::Webcam with 1 element", kFails},
        {"webcam array surplus", R"(["webcam","a","b"])", "invalid length 2, expected 1 element in sequence", kFails},
        {"unknown tag", R"({"type":"usb","device":"x"})",
         "unknown variant `usb`, expected one of `webcam`, `stream`, `screen`, `file`", kFails},
        {"tag case", R"({"type":"Webcam","device":"x"})",
         "unknown variant `Webcam`, expected one of `webcam`, `stream`, `screen`, `file`", kFails},
        {"no tag", R"({"device":"x"})", "missing field `type`", kFails},
        {"empty array", "[]", "missing field `type`", kFails},
        {"tag integer", R"({"type":3})", "invalid type: integer `3`, expected variant identifier", kFails},
        {"bare string", R"("webcam")", R"(invalid type: string "webcam", expected internally tagged enum SourceKind)",
         kFails},
        {"null", "null", "invalid type: null, expected internally tagged enum SourceKind", kFails},
        {"repeated tag, text", R"({"type":"webcam","type":"webcam","device":"x"})", "duplicate field `type`", kFails,
         Flavour::TextOnly},
        {"repeated field, text", R"({"type":"webcam","device":"a","device":"b"})", "duplicate field `device`", kFails,
         Flavour::TextOnly},
        // Texts that become a path, an address or a device argument are cut short by a NUL where the
        // system takes them.
        {"NUL in path", R"({"type":"file","path":"yard.mp4\u0000.txt"})",
         "invalid value: a string with a NUL character, expected a path", kFails},
        {"NUL in url", R"({"type":"stream","url":"rtsp://cam\u0000x"})",
         "invalid value: a string with a NUL character, expected a URL", kFails},
        {"NUL in device", R"({"type":"webcam","device":"/dev/video0\u0000"})",
         "invalid value: a string with a NUL character, expected a device name", kFails},
    };
    run_kind_cases(cases);
}

TEST(SourceKindJson, FallbackIsARealtimeFileWithoutPath) {
    // The empty path is valid JSON for a file kind, yet source_kind_problem reports it as a video
    // file still to be chosen.
    EXPECT_EQ(source_kind_json(fallback_source_kind()), R"({"type":"file","path":"","realtime":true})");
    EXPECT_EQ(fallback_source_kind().tag(), "file");
}

// Reading and saving have separate rules: the inputs here all deserialize, and source_kind_problem
// then decides whether the target is usable. A target of nothing but spaces or tabs counts as
// empty. Webcam and screen rows expect no complaint, even with neither monitor nor window set.
TEST(SourceKindProblem, AStreamOrFileWithoutItsTargetCannotBeSaved) {
    struct Case {
        const char* kind;
        // nullopt means that the kind may be saved.
        std::optional<std::string> problem;
    };
    const std::vector<Case> cases{
        {R"({"type":"stream","url":""})", "give the stream an address"},
        {R"({"type":"stream","url":" \t "})", "give the stream an address"},
        {R"({"type":"stream","url":"rtsp://cam/s"})", std::nullopt},
        {R"({"type":"file","path":""})", "choose a video file"},
        {R"({"type":"file","path":"  "})", "choose a video file"},
        {R"({"type":"file","path":"/v.mp4"})", std::nullopt},
        {R"({"type":"webcam","device":"Cam"})", std::nullopt},
        {R"({"type":"screen","monitor":null,"window":null})", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        auto kind = deserialize_source_kind(std::string_view(c.kind));
        // Stops before the dereference below and prints the reader's message if a row's input is
        // itself wrong.
        ASSERT_TRUE(kind) << kind.error();
        // Compares two optionals, so a nullopt row fails if any problem is reported, and a text
        // row fails if none is.
        EXPECT_EQ(source_kind_problem(*kind), c.problem);
    }
}

// A unit variant may be written as a string or as a map with that one key and a null value. Names
// are matched with their case.
TEST(UnitEnumerations, ReadInBothFlavours) {
    EXPECT_EQ(deserialize_model(std::string_view(R"("extended")")), Model::Extended);
    EXPECT_EQ(deserialize_model(std::string_view(R"({"accurate":null})")), Model::Accurate);
    // The quoted word is ten characters long, so column 10 is its closing quote.
    EXPECT_EQ(deserialize_model(std::string_view(R"("Standard")")).error(),
              "unknown variant `Standard`, expected one of `standard`, `extended`, `accurate` at line 1 column 10");
    EXPECT_EQ(deserialize_processor(std::string_view(R"("cpu")")), Processor::Cpu);
    EXPECT_EQ(deserialize_processor(testing::args(R"("auto")")), Processor::Auto);
    // Pack accepts the three model names and additionally `sort`, which the list in its error
    // message must show.
    EXPECT_EQ(deserialize_pack(testing::args(R"("sort")")), Pack::Sort);
    EXPECT_EQ(deserialize_pack(testing::args(R"({"extended":null})")), Pack::Extended);
    // Input from testing::args is already parsed, so its errors have no line and column.
    EXPECT_EQ(deserialize_pack(testing::args(R"("Sort")")).error(),
              "unknown variant `Sort`, expected one of `standard`, `extended`, `accurate`, `sort`");
    EXPECT_EQ(deserialize_pack(testing::args("null")).error(), "invalid type: null, expected string or map");
    EXPECT_EQ(deserialize_pack(testing::args("{}")).error(), "invalid value: map, expected map with a single key");
}

// The argument helpers take one key out of the command's arguments and put the key and command
// name in front of whatever the reader reports.
TEST(SourceArguments, WrapReaderErrorsForTheCommand) {
    // The kind is good and the config is bad, to show that an error in one argument does not spoil
    // another. The name and id keys belong to neither reader and are ignored.
    const auto args = testing::args(
        R"({"name":"Yard","kind":{"type":"webcam","device":"Cam"},"config":{"processor":"gpu2"},"id":3})");
    EXPECT_EQ(source_kind_arg(args, "add_source"), SourceKind(SourceKind::Webcam{"Cam"}));
    EXPECT_EQ(source_config_arg(args, "add_source").error(),
              "invalid args `config` for command `add_source`: unknown variant `gpu2`, expected one of `auto`, `gpu`, "
              "`cpu`");
    // A missing key gets its own message, whereas the null in the next check counts as present and
    // reaches the kind reader, which refuses it by type.
    EXPECT_EQ(source_kind_arg(testing::args(R"({"name":"x"})"), "update_source").error(),
              "invalid args `kind` for command `update_source`: command update_source missing required key kind");
    EXPECT_EQ(source_kind_arg(testing::args(R"({"kind":null})"), "add_source").error(),
              "invalid args `kind` for command `add_source`: invalid type: null, expected internally tagged enum "
              "SourceKind");
    EXPECT_EQ(pack_arg(testing::args(R"({"pack":"huge"})"), "download_pack").error(),
              "invalid args `pack` for command `download_pack`: unknown variant `huge`, expected one of `standard`, "
              "`extended`, `accurate`, `sort`");
    EXPECT_EQ(model_arg(testing::args(R"({"model":"accurate"})"), "list_labels"), Model::Accurate);
}

TEST(SourceRecords, WrittenInDeclaredOrder) {
    // The quotes in the name check string escaping, and the empty config initializer must come out
    // as the default config text.
    SourceRecord record{.id = 3,
                        .name = "Yard \"north\"",
                        .kind = SourceKind::Screen{.monitor = 1, .window = std::nullopt},
                        .config = {},
                        .created = 1700000000};
    std::string out;
    serialize_source_record(record, out);
    EXPECT_EQ(out,
              std::string(R"({"id":3,"name":"Yard \"north\"","kind":{"type":"screen","monitor":1,"window":null},)") +
                  R"("config":)" + std::string(kDefaultConfig) + R"(,"created":1700000000})");

    // Cleared before each further write, so that each expectation compares the text of one value
    // alone.
    out.clear();
    serialize_pack_entry(PackEntry{.pack = Pack::Sort, .installed = false, .mb = 88}, out);
    EXPECT_EQ(out, R"({"pack":"sort","installed":false,"mb":88})");
    out.clear();
    serialize_pack(Pack::Extended, out);
    EXPECT_EQ(out, R"("extended")");
}

// Running shows the difference between the two forms: JSON sorts its keys, so height precedes
// width, while the debug text keeps the declared order. The address rows require user info and the
// values of the user and pwd query parameters to become `***` in both forms, with the host and the
// rest of the message kept. The last row checks that quotes and line breaks are escaped in both.
TEST(SourceStatusJson, GenericObjectInByteOrder) {
    struct Case {
        SourceStatus status;
        std::string_view json;
        std::string_view debug;
    };
    const Case cases[] = {
        {SourceStatus::Connecting{}, R"({"state":"connecting"})", "Connecting"},
        {SourceStatus::Running{1280, 720}, R"({"height":720,"state":"running","width":1280})",
         "Running { width: 1280, height: 720 }"},
        {SourceStatus::Ended{}, R"({"state":"ended"})", "Ended"},
        {SourceStatus::Reconnecting{"the stream ended", 2},
         R"({"message":"the stream ended","retryIn":2,"state":"reconnecting"})",
         R"(Reconnecting { message: "the stream ended", retry_in: 2 })"},
        {SourceStatus::Failed{"rtsp://u:p@cam/1: Connection refused"},
         R"({"message":"rtsp://***@cam/1: Connection refused","state":"failed"})",
         R"(Failed { message: "rtsp://***@cam/1: Connection refused" })"},
        {SourceStatus::Reconnecting{"http://cam/v.cgi?user=admin&pwd=s3cret: 401 Unauthorized", 4},
         R"({"message":"http://cam/v.cgi?user=***&pwd=***: 401 Unauthorized","retryIn":4,"state":"reconnecting"})",
         R"(Reconnecting { message: "http://cam/v.cgi?user=***&pwd=***: 401 Unauthorized", retry_in: 4 })"},
        {SourceStatus::Stopped{}, R"({"state":"stopped"})", "Stopped"},
        {SourceStatus::Failed{"can't open \"cam\"\nsecond line"},
         R"({"message":"can't open \"cam\"\nsecond line","state":"failed"})",
         R"(Failed { message: "can't open \"cam\"\nsecond line" })"},
    };
    for (const auto& c : cases) {
        // The debug text names the failing row, as the cases have no name of their own.
        SCOPED_TRACE(c.debug);
        EXPECT_EQ(json::to_string(serialize_source_status(c.status)), c.json);
        EXPECT_EQ(source_status_debug_text(c.status), c.debug);
    }
}

}  // namespace
}  // namespace vistrel
