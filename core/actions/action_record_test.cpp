/*
 * Pins the JSON form of actions and their outcomes: which inputs are read, what is written back,
 * and the exact wording of refusals. The first two tests are tables of name, input and expected
 * text; run_action_cases hands them to a shared checker with two readers, one for raw text and one
 * for a parsed json::Value, and one writer. Cases that carry a Flavour are for one reader, because
 * the two treat repeated keys differently. The later tests call the argument wrapper, the outcome
 * writers and the tag directly. Refusals are spelled out in full, so rewording an error in a
 * reader means changing it here too.
 */
#include "actions/action.hpp"

#include "json/write.hpp"
#include "json/record_test_util.hpp"

#include <gtest/gtest.h>

namespace vistrel {
namespace {

using testing::kFails;
using testing::Flavour;
using testing::kOk;
using testing::ReadCase;

// Turns the writer's out-parameter style into a returned string, the shape in which
// run_action_cases passes a writer on. The string starts empty, so the result holds this one
// action and nothing else.
std::string action_text(const Action& a) {
    std::string out;
    serialize_action(a, out);
    return out;
}

// Gives both tables the same two readers, so a case without a Flavour states one expectation for
// text and parsed values alike. A case added for one reader alone has to say so.
void run_action_cases(std::span<const ReadCase> cases) {
    // deserialize_action is overloaded on its argument type, so its bare name would not say which
    // reader is meant; the parameter type of each lambda picks one.
    testing::run_read_cases(
        cases, [](std::string_view t) { return deserialize_action(t); },
        [](const json::Value& v) { return deserialize_action(v); }, action_text);
}

// The third column is the form written back, not an echo of the input: the tag comes first and
// defaults are spelled out. For example, ["clip",3] fills preSeconds by position, leaves
// postSeconds at its default of 10, and comes back as an object with both.
TEST(ActionJson, DefaultsAndRoundTrips) {
    // A format given as a one-key map, with null or an empty map inside, reads like the plain
    // string and is written as that string. The escapes case uses ordinary literals because it
    // needs the raw bytes of a UTF-8 letter. Take care when editing it: a \x escape swallows each
    // hex digit that follows, and here the dot ends it. The last case is for values alone: the
    // later of two tags wins there, while the text reader refuses the repeat.
    const ReadCase cases[] = {
        {"notify", R"({"type":"notify"})", R"({"type":"notify"})"},
        {"clip defaults", R"({"type":"clip"})", R"({"type":"clip","preSeconds":5,"postSeconds":10})"},
        {"clip array", R"(["clip",3])", R"({"type":"clip","preSeconds":3,"postSeconds":10})"},
        {"clip largest", R"({"type":"clip","preSeconds":4294967295})",
         R"({"type":"clip","preSeconds":4294967295,"postSeconds":10})"},
        {"sound default", R"({"type":"sound"})", R"({"type":"sound","file":null})"},
        {"sound null", R"({"type":"sound","file":null})", R"({"type":"sound","file":null})"},
        {"sound file", R"({"type":"sound","file":"/home/u/bell.wav"})",
         R"({"type":"sound","file":"/home/u/bell.wav"})"},
        {"webhook tag last", R"({"url":"","type":"webhook"})",
         R"({"type":"webhook","url":"","includeSnapshot":false,"headers":[]})"},
        {"webhook headers kept in order with repeats",
         R"({"type":"webhook","url":"https://h/x","includeSnapshot":true,"headers":[["X-A","1"],["X-A","2"],["","v"]]})",
         R"({"type":"webhook","url":"https://h/x","includeSnapshot":true,"headers":[["X-A","1"],["X-A","2"],["","v"]]})"},
        {"program without args", R"({"type":"program","exe":"a.exe"})",
         R"({"type":"program","exe":"a.exe","args":[]})"},
        {"program placeholders", R"({"type":"program","exe":"","args":["{label}","{snapshot}"]})",
         R"({"type":"program","exe":"","args":["{label}","{snapshot}"]})"},
        {"log default format", R"({"type":"log","path":"a.csv"})", R"({"type":"log","path":"a.csv","format":"csv"})"},
        {"log format null map", R"({"type":"log","path":"a","format":{"json_lines":null}})",
         R"({"type":"log","path":"a","format":"json_lines"})"},
        {"log format empty map", R"({"type":"log","path":"a","format":{"json_lines":{}}})",
         R"({"type":"log","path":"a","format":"json_lines"})"},
        {"snapshot ignores keys", R"({"type":"snapshot","file":"x.wav"})", R"({"type":"snapshot"})"},
        {"escapes", "{\"type\":\"log\",\"path\":\"C:\\\\logs\\\\\\\"a\\\"\\t\\u0001\xc3\xa9.csv\"}",
         "{\"type\":\"log\",\"path\":\"C:\\\\logs\\\\\\\"a\\\"\\t\\u0001\xc3\xa9.csv\",\"format\":\"csv\"}"},
        {"repeated tag, value", R"({"type":"clip","type":"notify"})", R"({"type":"notify"})", kOk, Flavour::ValueOnly},
    };
    run_action_cases(cases);
}

// Each input breaks one rule, so the message shows which check answered. Extra array elements are
// refused, whereas extra object keys are ignored, as the snapshot case of the table above shows.
TEST(ActionJson, Refusals) {
    // Lengths count the elements after the tag: ["clip",3,4,5] has three where clip takes two, and
    // ["webhook"] has zero. A kind with a required field reports that zero length in array form,
    // but a missing field in object form. For seconds, 4294967296 is one past the largest u32 and
    // -1 lies below zero, so both are invalid values; 5.0 is an invalid type although it is a
    // whole number. Header pairs have two wordings, one for too short and another for too long.
    const ReadCase cases[] = {
        {"clip array surplus", R"(["clip",3,4,5])", "invalid length 3, expected 2 elements in sequence", kFails},
        {"sound array surplus", R"(["sound",null,1])", "invalid length 2, expected 1 element in sequence", kFails},
        {"sound file integer", R"({"type":"sound","file":7})", "invalid type: integer `7`, expected a string", kFails},
        {"webhook without url", R"({"type":"webhook"})", "missing field `url`", kFails},
        {"webhook array", R"(["webhook"])", "invalid length 0, expected struct variant Action::Webhook with 3 elements",
         kFails},
        {"program array", R"(["program"])", "invalid length 0, expected struct variant Action::Program with 2 elements",
         kFails},
        {"log array", R"(["log"])", "invalid length 0, expected struct variant Action::Log with 2 elements", kFails},
        {"include snapshot null", R"({"type":"webhook","url":"","includeSnapshot":null})",
         "invalid type: null, expected a boolean", kFails},
        {"header short", R"({"type":"webhook","url":"","headers":[["A"]]})",
         "invalid length 1, expected a tuple of size 2", kFails},
        {"header long", R"({"type":"webhook","url":"","headers":[["A","b","c"]]})",
         "invalid length 3, expected 2 elements in sequence", kFails},
        {"headers map", R"({"type":"webhook","url":"","headers":{"A":"b"}})", "invalid type: map, expected a sequence",
         kFails},
        {"header not a pair", R"({"type":"webhook","url":"","headers":["A: b"]})",
         R"(invalid type: string "A: b", expected a tuple of size 2)", kFails},
        {"header value integer", R"({"type":"webhook","url":"","headers":[["A",1]]})",
         "invalid type: integer `1`, expected a string", kFails},
        {"program args only", R"({"type":"program","args":["x"]})", "missing field `exe`", kFails},
        {"program args not strings", R"({"type":"program","exe":"a","args":[1]})",
         "invalid type: integer `1`, expected a string", kFails},
        {"log format case", R"({"type":"log","path":"a","format":"JSON_LINES"})",
         "unknown variant `JSON_LINES`, expected `csv` or `json_lines`", kFails},
        {"log without path", R"({"type":"log","format":"csv"})", "missing field `path`", kFails},
        {"tag case", R"({"type":"Notify"})",
         "unknown variant `Notify`, expected one of `notify`, `sound`, `snapshot`, `clip`, `webhook`, `program`, `log`",
         kFails},
        {"empty object", "{}", "missing field `type`", kFails},
        {"empty array", "[]", "missing field `type`", kFails},
        {"tag integer", R"({"type":3})", "invalid type: integer `3`, expected variant identifier", kFails},
        {"bare string", R"("notify")", R"(invalid type: string "notify", expected internally tagged enum Action)",
         kFails},
        {"snapshot array surplus", R"(["snapshot",1])", "invalid length 1, expected 0 elements in sequence", kFails},
        {"clip seconds largest + 1", R"({"type":"clip","preSeconds":4294967296})",
         "invalid value: integer `4294967296`, expected u32", kFails},
        {"clip seconds negative", R"({"type":"clip","postSeconds":-1})", "invalid value: integer `-1`, expected u32",
         kFails},
        {"clip seconds float", R"({"type":"clip","preSeconds":5.0})",
         "invalid type: floating point `5.0`, expected u32", kFails},
        {"repeated tag, text", R"({"type":"clip","type":"notify"})", "duplicate field `type`", kFails,
         Flavour::TextOnly},
        {"repeated url, text", R"({"type":"webhook","url":"a","url":"b"})", "duplicate field `url`", kFails,
         Flavour::TextOnly},
        // A line break in a header would let the text write headers (or a body) of its own.
        {"header name with CR", R"({"type":"webhook","url":"","headers":[["X-A\r\nEvil","1"]]})",
         "invalid value: a string with a line break, expected a header name", kFails},
        {"header value with LF", R"({"type":"webhook","url":"","headers":[["X-A","1\nSet-Cookie: a=b"]]})",
         "invalid value: a string with a line break, expected a header value", kFails},
        // A NUL would cut the path, program or address short where the system takes it.
        {"NUL in program", R"({"type":"program","exe":"/bin/true\u0000.sh"})",
         "invalid value: a string with a NUL character, expected a program", kFails},
        {"NUL in argument", R"({"type":"program","exe":"a","args":["ok","x\u0000y"]})",
         "invalid value: a string with a NUL character, expected a program argument", kFails},
        {"NUL in log path", R"({"type":"log","path":"a\u0000b"})",
         "invalid value: a string with a NUL character, expected a path", kFails},
        {"NUL in sound file", R"({"type":"sound","file":"a.wav\u0000"})",
         "invalid value: a string with a NUL character, expected a path", kFails},
        {"NUL in url", R"({"type":"webhook","url":"http://h/\u0000"})",
         "invalid value: a string with a NUL character, expected a URL", kFails},
    };
    run_action_cases(cases);
}

// The wrapper puts the argument and command names in front of the reader's own message, so the
// part after the colon matches the Refusals table where the same input appears there.
TEST(ActionArgument, TestActionErrors) {
    // An absent key has its own message, and a null does not count as absent: further down, it
    // reaches the action reader and fails there as a wrong type.
    EXPECT_EQ(action_arg(testing::args("{}")).error(),
              "invalid args `action` for command `test_action`: command test_action missing required key action");
    EXPECT_EQ(action_arg(testing::args(R"({"action":{"type":"webhook"}})")).error(),
              "invalid args `action` for command `test_action`: missing field `url`");
    EXPECT_EQ(action_arg(testing::args(R"({"action":null})")).error(),
              "invalid args `action` for command `test_action`: invalid type: null, expected internally tagged enum "
              "Action");
    // Compares the whole result with an action, so an error returned here fails the check too.
    EXPECT_EQ(action_arg(testing::args(R"({"action":{"type":"notify"}})")), Action(Action::Notify{}));
}

TEST(ActionOutcomeJson, TextAndValueForms) {
    // The two outcomes differ in the parts that are easy to get wrong: a missing path, which is
    // written as null and not left out, and a message with quotes, which must be escaped. The
    // second also pairs a failure with a path, since neither field decides whether the other is
    // written.
    const ActionOutcome shown{.action = "notify", .ok = true, .message = "shown", .path = std::nullopt};
    const ActionOutcome saved{.action = "snapshot", .ok = false, .message = "disk \"full\"", .path = "/c/a.jpg"};
    std::string out;
    serialize_action_outcome(shown, out);
    EXPECT_EQ(out, R"({"action":"notify","ok":true,"message":"shown","path":null})");
    // The value form lists its keys alphabetically, message before ok, while the text form above
    // keeps ok before message. The two expected strings therefore differ on purpose and can't be
    // shared.
    EXPECT_EQ(json::to_string(action_outcome_to_value(shown)),
              R"({"action":"notify","message":"shown","ok":true,"path":null})");
    // No outcomes still gives a valid JSON array, not an empty string.
    EXPECT_EQ(action_outcomes_json({}), "[]");
    EXPECT_EQ(action_outcomes_json({shown, saved}),
              R"([{"action":"notify","ok":true,"message":"shown","path":null},)"
              R"({"action":"snapshot","ok":false,"message":"disk \"full\"","path":"/c/a.jpg"}])");
    // The vector type is named so that the overload for a list is chosen over the one for a single
    // outcome.
    EXPECT_EQ(json::to_string(action_outcome_to_value(std::vector<ActionOutcome>{shown, saved})),
              R"([{"action":"notify","message":"shown","ok":true,"path":null},)"
              R"({"action":"snapshot","message":"disk \"full\"","ok":false,"path":"/c/a.jpg"}])");
    // The pipeline's text for a job the full queue refused.
    EXPECT_EQ(action_outcomes_json({ActionOutcome{
                  .action = "all", .ok = false, .message = "skipped: too many actions waiting", .path = std::nullopt}}),
              R"([{"action":"all","ok":false,"message":"skipped: too many actions waiting","path":null}])");
}

// The tag is the same text as the JSON type. Outcomes are told apart by such names as well: the
// runner finds a clip's outcome by comparing its action with "clip".
TEST(ActionJson, TagNamesTheOutcome) {
    EXPECT_EQ(Action(Action::Log{}).tag(), "log");
    EXPECT_EQ(Action(Action::Webhook{}).tag(), "webhook");
    std::string out;
    // A default Sound has no file, yet the key is still written as null; Notify has no fields
    // beyond its tag. List order is kept.
    serialize_actions({Action::Notify{}, Action::Sound{}}, out);
    EXPECT_EQ(out, R"([{"type":"notify"},{"type":"sound","file":null}])");
}

}  // namespace
}  // namespace vistrel
