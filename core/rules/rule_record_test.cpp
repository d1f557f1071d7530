/*
 * Checks how zones, conditions and rules are read from JSON and written back, and in what words
 * bad input is refused. A table row pairs an input with the text expected after reading and
 * rewriting or, with kFails, with the expected error. run_read_cases receives a reader for raw
 * text, a reader for a parsed json::Value, and a writer; rows marked TextOnly or ValueOnly hold
 * input on which the two readers differ. The rule tables build on one minimal rule text, in which
 * rule_with swaps single values. Separate tests cover error positions, numbers too large for a
 * float, the save_rule argument and lists of rules.
 */
#include "rules/condition.hpp"
#include "rules/rule.hpp"
#include "rules/zone.hpp"

#include "json/record_test_util.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace vistrel {
namespace {

using testing::kFails;
using testing::Flavour;
using testing::kOk;
using testing::ReadCase;

// serialize_zone writes into a string passed by reference, while the tables need a callable that
// returns the text. Starting from an empty string makes the result hold this zone alone.
std::string zone_text(const Zone& z) {
    std::string out;
    serialize_zone(z, out);
    return out;
}

// The same adapter as zone_text, needed because serialize_condition also fills a caller's string.
std::string condition_text(const Condition& c) {
    std::string out;
    serialize_condition(c, out);
    return out;
}

// The expected text is the writer's form, not the input's: the tag comes first, whole coordinates
// gain a fraction (0 becomes 0.0), and keys foreign to the variant are dropped. The array form and
// a direction given as a single-key map are read too, but come back as an object and a plain
// string.
TEST(ZoneJson, ReadsAndWritesBack) {
    // An area with no points is accepted and kept as it is; the reader asks for no minimum number
    // of corners. The repeated tag is a ValueOnly row because a parsed value has already settled
    // on the last of the two, "anywhere", while the text reader refuses the same input in Refusals
    // below.
    const ReadCase cases[] = {
        {"area, tag last", R"({"points":[[0,0],[1,0],[1,1]],"type":"area"})",
         R"({"type":"area","points":[[0.0,0.0],[1.0,0.0],[1.0,1.0]]})"},
        {"anywhere ignores keys", R"({"type":"anywhere","points":[[0.5,0.5]]})", R"({"type":"anywhere"})"},
        {"empty area", R"({"type":"area","points":[]})", R"({"type":"area","points":[]})"},
        {"line", R"({"type":"line","a":[0.3,0.5],"b":[0.7,0.5],"direction":"either"})",
         R"({"type":"line","a":[0.3,0.5],"b":[0.7,0.5],"direction":"either"})"},
        {"line array", R"(["line",[0.1,0.5],[0.9,0.5],"with_arrow"])",
         R"({"type":"line","a":[0.1,0.5],"b":[0.9,0.5],"direction":"with_arrow"})"},
        {"direction as empty map", R"({"type":"line","a":[0,0],"b":[1,1],"direction":{"with_arrow":{}}})",
         R"({"type":"line","a":[0.0,0.0],"b":[1.0,1.0],"direction":"with_arrow"})"},
        {"direction as null map", R"({"type":"line","a":[0,0],"b":[1,1],"direction":{"against_arrow":null}})",
         R"({"type":"line","a":[0.0,0.0],"b":[1.0,1.0],"direction":"against_arrow"})"},
        {"repeated tag, value", R"({"type":"area","type":"anywhere"})", R"({"type":"anywhere"})", kOk,
         Flavour::ValueOnly},
    };
    // deserialize_zone takes a json::Input, which is made from either source. The parameter types
    // of the two lambdas decide whether a run goes through raw text or through a parsed value.
    testing::run_read_cases(
        cases, [](std::string_view t) { return deserialize_zone(t); },
        [](const json::Value& v) { return deserialize_zone(v); }, zone_text);
}

// Lengths in the array form count the elements after the tag: ["line",[0,0]] holds one field, so
// the error says length 1 against the 3 that a line needs. An empty object and an empty array both
// report the missing tag, as no variant can be chosen without it.
TEST(ZoneJson, Refusals) {
    // When several fields are missing, the first in the zone's field list is named: a line with
    // neither a nor b complains about a. A point that is too short and one that is too long have
    // different messages, so both are listed.
    const ReadCase cases[] = {
        {"area without points", R"({"type":"area"})", "missing field `points`", kFails},
        {"line without a and b", R"({"type":"line","direction":"either"})", "missing field `a`", kFails},
        {"line without direction", R"({"type":"line","a":[0,0],"b":[1,1]})", "missing field `direction`", kFails},
        {"bare string", R"("anywhere")", R"(invalid type: string "anywhere", expected internally tagged enum Zone)",
         kFails},
        {"unknown tag", R"({"type":"circle"})", "unknown variant `circle`, expected one of `anywhere`, `area`, `line`",
         kFails},
        {"tag integer", R"({"type":1})", "invalid type: integer `1`, expected variant identifier", kFails},
        {"empty object", "{}", "missing field `type`", kFails},
        {"empty array", "[]", "missing field `type`", kFails},
        {"repeated tag, text", R"({"type":"area","type":"anywhere"})", "duplicate field `type`", kFails,
         Flavour::TextOnly},
        {"repeated points, text", R"({"type":"area","points":[],"points":[]})", "duplicate field `points`", kFails,
         Flavour::TextOnly},
        {"point short", R"({"type":"area","points":[[0.5]]})", "invalid length 1, expected an array of length 2",
         kFails},
        {"point long", R"({"type":"area","points":[[0.1,0.2,0.3]]})",
         "invalid length 3, expected 2 elements in sequence", kFails},
        {"point null coordinate", R"({"type":"area","points":[[0.5,null]]})", "invalid type: null, expected f32",
         kFails},
        {"point object", R"({"type":"area","points":[{"x":0.5,"y":0.5}]})",
         "invalid type: map, expected an array of length 2", kFails},
        {"points not a list", R"({"type":"area","points":5})", "invalid type: integer `5`, expected a sequence", kFails},
        {"direction integer", R"({"type":"line","a":[0,0],"b":[1,1],"direction":2})",
         "invalid type: integer `2`, expected string or map", kFails},
        {"direction two keys", R"({"type":"line","a":[0,0],"b":[1,1],"direction":{"with_arrow":null,"either":null}})",
         "invalid value: map, expected map with a single key", kFails},
        {"direction unknown", R"({"type":"line","a":[0,0],"b":[1,1],"direction":"left"})",
         "unknown variant `left`, expected one of `with_arrow`, `against_arrow`, `either`", kFails},
        {"line array short", R"(["line",[0,0]])",
         "invalid length 1, expected struct variant Zone::Line with 3 elements", kFails},
        {"area array short", R"(["area"])", "invalid length 0, expected struct variant Zone::Area with 1 element",
         kFails},
        {"anywhere array surplus", R"(["anywhere",1])", "invalid length 1, expected 0 elements in sequence", kFails},
    };
    testing::run_read_cases(
        cases, [](std::string_view t) { return deserialize_zone(t); },
        [](const json::Value& v) { return deserialize_zone(v); }, zone_text);
}

// Number types convert in one direction only. seconds is a float and takes the integer 10, written
// back as 10.0, while min is a u32 and refuses 2.0 although it is whole. The bounds of min are
// tested on both sides: 0 and 4294967295 are kept, -1 and 4294967296 are refused.
TEST(ConditionJson, ReadsWritesAndRefuses) {
    // Surplus data is treated differently by form: as an object, "leaves" silently drops a stray
    // seconds key, but as an array, ["appears",5] is refused because an extra element has no name
    // to be ignored by.
    const ReadCase cases[] = {
        {"appears", R"({"type":"appears"})", R"({"type":"appears"})"},
        {"appears array", R"(["appears"])", R"({"type":"appears"})"},
        {"stays integer seconds", R"({"type":"stays","seconds":10})", R"({"type":"stays","seconds":10.0})"},
        {"stays array", R"(["stays",10])", R"({"type":"stays","seconds":10.0})"},
        {"count zero", R"({"type":"count","min":0})", R"({"type":"count","min":0})"},
        {"count largest", R"({"type":"count","min":4294967295})", R"({"type":"count","min":4294967295})"},
        {"leaves ignores keys", R"({"type":"leaves","seconds":5})", R"({"type":"leaves"})"},
        {"feed lost", R"({"seconds":12.5,"type":"feed_lost"})", R"({"type":"feed_lost","seconds":12.5})"},
        {"count float", R"({"type":"count","min":2.0})", "invalid type: floating point `2.0`, expected u32", kFails},
        {"count negative", R"({"type":"count","min":-1})", "invalid value: integer `-1`, expected u32", kFails},
        {"count beyond u32", R"({"type":"count","min":4294967296})",
         "invalid value: integer `4294967296`, expected u32", kFails},
        {"stays without seconds", R"({"type":"stays"})", "missing field `seconds`", kFails},
        {"stays seconds string", R"({"type":"stays","seconds":"10"})", R"(invalid type: string "10", expected f32)",
         kFails},
        {"appears array surplus", R"(["appears",5])", "invalid length 1, expected 0 elements in sequence", kFails},
        {"count array short", R"(["count"])",
         "invalid length 0, expected struct variant Condition::Count with 1 element", kFails},
        {"feed lost array short", R"(["feed_lost"])",
         "invalid length 0, expected struct variant Condition::FeedLost with 1 element", kFails},
        {"unknown tag", R"({"type":"circle"})",
         "unknown variant `circle`, expected one of `appears`, `stays`, `count`, `leaves`, `feed_lost`", kFails},
        {"not an object", "true", "invalid type: boolean `true`, expected internally tagged enum Condition", kFails},
    };
    testing::run_read_cases(
        cases, [](std::string_view t) { return deserialize_condition(t); },
        [](const json::Value& v) { return deserialize_condition(v); }, condition_text);
}

// The text written for a rule read from {"name":"x"} alone, with each default spelled out in the
// writer's key order. Many rows compare against it, so changing a default, adding a written field
// or reordering keys means updating this text. The adjacent literals join into one string without
// whitespace, as the writer emits none.
constexpr std::string_view kMinimalRule =
    R"({"id":0,"name":"x","sourceId":0,"enabled":true,"what":{"type":"any"},"zone":{"type":"anywhere"},)"
    R"("anchor":"foot","condition":{"type":"appears"},"minScore":0.5,"minSize":0.0,"maxSize":0.0,)"
    R"("cooldownSeconds":0.0,"schedule":null,"actions":[]})";

// kMinimalRule with one key's value replaced.
std::string rule_with(std::string_view key, std::string_view value, std::string_view base = kMinimalRule) {
    // Works on a copy, so the result of one call can be the base of the next when two keys have to
    // change.
    std::string text(base);
    // The quotes and the colon keep a key from matching inside a longer key or a plain string
    // value. The key must be present in the base, and the first match wins, nested objects
    // included: "type" would find the tag inside "what", not the one inside "zone".
    const std::string needle = "\"" + std::string(key) + "\":";
    const auto at = text.find(needle) + needle.size();
    std::size_t end = at;
    // Counts open brackets so that only a delimiter belonging to the enclosing object ends the
    // value. For "what", the value {"type":"any"} takes depth to 1 and back to 0, and the comma
    // after it stops the scan. Quotes are not tracked, so the old value must not have brackets
    // inside its strings, nor a comma in a string at depth 0.
    int depth = 0;
    for (; end < text.size(); ++end) {
        const char c = text[end];
        if (c == '{' || c == '[') {
            ++depth;
        } else if (c == '}' || c == ']') {
            // A closing bracket at depth 0 belongs to the object around the value, which means the
            // key was its last one. For "actions":[] the list's own brackets balance first, and
            // the rule's final brace ends the scan.
            if (depth == 0) {
                break;
            }
            --depth;
        } else if (c == ',' && depth == 0) {
            break;
        }
    }
    // end stands on the delimiter, which is left in place, so the new value may be longer or
    // shorter than the old one: replacing "id":0 by 7 changes one character and keeps the comma.
    text.replace(at, end - at, value);
    return text;
}

// Shared by both rule tables, so accepted and refused rules take the same two reading paths.
// serialize_rule returns its text and needs no adapter like zone_text.
void run_rule_cases(std::span<const ReadCase> cases) {
    testing::run_read_cases(
        cases, [](std::string_view t) { return deserialize_rule(t); },
        [](const json::Value& v) { return deserialize_rule(v); }, [](const Rule& r) { return serialize_rule(r); });
}

// Only the name is required; the other fields fall back to defaults, both in an object and in an
// array that stops early, such as [7,"x"]. Keys match by exact spelling, so "Name" and "min_score"
// count as unknown and are skipped rather than overriding anything.
TEST(RuleJson, DefaultsAndRoundTrips) {
    // All fourteen fields differ from their defaults here, so a field that the reader or the
    // writer forgets changes the output. The same string serves as input and as expected text,
    // which also fixes the key order. The schedule's start is larger than its end, which reading
    // accepts.
    const std::string full =
        R"({"id":12,"name":"Door","sourceId":3,"enabled":false,"what":{"type":"labels","labels":["Person","dog"]},)"
        R"("zone":{"type":"line","a":[0.1,0.5],"b":[0.9,0.5],"direction":"with_arrow"},"anchor":"center",)"
        R"("condition":{"type":"stays","seconds":2.5},"minScore":0.35,"minSize":0.01,"maxSize":0.9,)"
        R"("cooldownSeconds":30.0,"schedule":{"startMin":1320,"endMin":360,"days":[false,false,false,false,true,false,false]},)"
        R"("actions":[{"type":"notify"},{"type":"clip","preSeconds":5,"postSeconds":10}]})";
    const std::string id7 = rule_with("id", "7");
    const std::string labels_cat = rule_with("what", R"({"type":"labels","labels":["cat"]})");
    // The inner call sets minScore and the outer one cooldownSeconds. The input gives both as
    // integers, 1 and 30, and the writer returns them as 1.0 and 30.0.
    const std::string integer_floats = rule_with("cooldownSeconds", "30.0", rule_with("minScore", "1.0"));
    // 2000 is more than the 1440 minutes of a day. Reading a rule neither refuses such a value nor
    // wraps it, so code that uses a schedule can meet it.
    const std::string large_minutes =
        rule_with("schedule", R"({"startMin":2000,"endMin":0,"days":[true,true,true,true,true,true,true]})");
    const std::string schedule_60_120 =
        rule_with("schedule", R"({"startMin":60,"endMin":120,"days":[true,false,false,false,false,false,false]})");
    const std::string empty_name = rule_with("name", R"("")");
    // A null schedule equals an absent one, and "any" drops labels sent along with it. An empty
    // name is accepted: the key has to be there, but its content is not checked by the reader.
    const ReadCase cases[] = {
        {"name only", R"({"name":"x"})", kMinimalRule},
        {"full round trip", full, full},
        {"array of id and name", R"([7,"x"])", id7},
        {"schedule null", R"({"name":"x","schedule":null})", kMinimalRule},
        {"unknown keys skipped", R"({"Name":"y","min_score":0.9,"name":"x"})", kMinimalRule},
        {"anchor as map", R"({"name":"x","anchor":{"foot":null}})", kMinimalRule},
        {"what tag last", R"({"name":"x","what":{"labels":["cat"],"type":"labels"}})", labels_cat},
        {"what any drops labels", R"({"name":"x","what":{"type":"any","labels":["cat"]}})", kMinimalRule},
        {"integer floats", R"({"name":"x","cooldownSeconds":30,"minScore":1})", integer_floats},
        {"large minutes kept",
         R"({"name":"x","schedule":{"startMin":2000,"endMin":0,"days":[true,true,true,true,true,true,true]}})",
         large_minutes},
        {"schedule array", R"({"name":"x","schedule":[60,120,[true,false,false,false,false,false,false]]})",
         schedule_60_120},
        {"empty name", R"({"name":""})", empty_name},
        // The bridge keeps the last of a repeated key; stored text refuses it (below).
        {"repeated name, value", R"({"name":"a","name":"x"})", kMinimalRule, kOk, Flavour::ValueOnly},
    };
    run_rule_cases(cases);
}

// For a short array the reported length is the position of the first required element that is
// missing. name stands at position 1 and id has a default, so [] and [5] give the same message;
// the schedule [1,2] lacks days at position 2 and reports length 2.
TEST(RuleJson, Refusals) {
    // Rows come in pairs where the readers notice different things. With eight days, the text
    // reader stops after the seventh and meets trailing characters, while the value reader knows
    // the list's size and reports 8. With startMin -1 and an empty days list, text fails on
    // startMin, which comes first, but the value reader visits days before endMin and startMin and
    // fails there.
    const ReadCase cases[] = {
        {"empty object", "{}", "missing field `name`", kFails},
        {"empty array", "[]", "invalid length 1, expected struct Rule with 14 elements", kFails},
        {"array with id only", "[5]", "invalid length 1, expected struct Rule with 14 elements", kFails},
        // The id is read before the length is known to fall short.
        {"array with a wrong id", R"(["x"])", R"(invalid type: string "x", expected i64)", kFails},
        {"not an object", R"("rule")", R"(invalid type: string "rule", expected struct Rule)", kFails},
        {"enabled null", R"({"name":"x","enabled":null})", "invalid type: null, expected a boolean", kFails},
        {"anchor case", R"({"name":"x","anchor":"Foot"})", "unknown variant `Foot`, expected `center` or `foot`",
         kFails},
        {"anchor integer, value", R"({"name":"x","anchor":1})", "invalid type: integer `1`, expected string or map",
         kFails, Flavour::ValueOnly},
        {"anchor integer, text", R"({"name":"x","anchor":1})", "expected value", kFails, Flavour::TextOnly},
        {"anchor map value", R"({"name":"x","anchor":{"foot":1}})", "invalid type: integer `1`, expected unit", kFails},
        {"what labels missing", R"({"name":"x","what":{"type":"labels"}})", "missing field `labels`", kFails},
        {"what tag case", R"({"name":"x","what":{"type":"Labels"}})",
         "unknown variant `Labels`, expected `any` or `labels`", kFails},
        {"what labels array short", R"({"name":"x","what":["labels"]})",
         "invalid length 0, expected struct variant What::Labels with 1 element", kFails},
        {"days six", R"({"name":"x","schedule":{"startMin":0,"endMin":1,"days":[true,true,true,true,true,true]}})",
         "invalid length 6, expected an array of length 7", kFails},
        {"days eight, text",
         R"({"name":"x","schedule":{"startMin":0,"endMin":1,"days":[true,true,true,true,true,true,true,true]}})",
         "trailing characters", kFails, Flavour::TextOnly},
        {"days eight, value",
         R"({"name":"x","schedule":{"startMin":0,"endMin":1,"days":[true,true,true,true,true,true,true,true]}})",
         "invalid length 8, expected fewer elements in array", kFails, Flavour::ValueOnly},
        {"start negative", R"({"name":"x","schedule":{"startMin":-1,"endMin":1,"days":[]}})",
         "invalid value: integer `-1`, expected u32", kFails, Flavour::TextOnly},
        {"days first in byte order", R"({"name":"x","schedule":{"startMin":-1,"endMin":1,"days":[]}})",
         "invalid length 0, expected an array of length 7", kFails, Flavour::ValueOnly},
        {"start beyond u32",
         R"({"name":"x","schedule":{"startMin":4294967296,"endMin":1,"days":[true,true,true,true,true,true,true]}})",
         "invalid value: integer `4294967296`, expected u32", kFails},
        {"end fraction",
         R"({"name":"x","schedule":{"startMin":0,"endMin":1.5,"days":[true,true,true,true,true,true,true]}})",
         "invalid type: floating point `1.5`, expected u32", kFails},
        {"schedule missing end",
         R"({"name":"x","schedule":{"startMin":1,"days":[true,true,true,true,true,true,true]}})",
         "missing field `endMin`", kFails},
        {"schedule empty", R"({"name":"x","schedule":{}})", "missing field `startMin`", kFails},
        {"schedule array short", R"({"name":"x","schedule":[1,2]})",
         "invalid length 2, expected struct Schedule with 3 elements", kFails},
        {"schedule not an object", R"({"name":"x","schedule":true})",
         "invalid type: boolean `true`, expected struct Schedule", kFails},
        {"action inside", R"({"name":"x","actions":[{"type":"webhook"}]})", "missing field `url`", kFails},
        {"actions not a list", R"({"name":"x","actions":{}})", "invalid type: map, expected a sequence", kFails},
        {"repeated name, text", R"({"name":"a","name":"x"})", "duplicate field `name`", kFails, Flavour::TextOnly},
        // Several faults: the text names the first in the text, a parsed argument the first key in byte
        // order ("anchor" < "enabled").
        {"first fault, text", R"({"name":"x","enabled":1,"anchor":"up"})",
         "invalid type: integer `1`, expected a boolean", kFails, Flavour::TextOnly},
        {"first fault, value", R"({"name":"x","enabled":1,"anchor":"up"})",
         "unknown variant `up`, expected `center` or `foot`", kFails, Flavour::ValueOnly},
        {"trailing value", R"({"name":"x"} {"name":"y"})", "trailing characters", kFails, Flavour::TextOnly},
    };
    run_rule_cases(cases);
}

// Errors from text end with a line and a column, which the errors from parsed arguments in
// SaveRuleErrors do not have.
TEST(RuleJson, TextErrorsCarryTheirPosition) {
    // Column 2 is the closing brace, the point at which it is certain that no name will follow.
    EXPECT_EQ(deserialize_rule(std::string_view("{}")).error(), "missing field `name` at line 1 column 2");
    // The object takes 12 characters and the space is the 13th, so the stray x stands at column
    // 14. The rule before it is complete, yet the whole text is refused.
    EXPECT_EQ(deserialize_rule(std::string_view(R"({"name":"x"} x)")).error(),
              "trailing characters at line 1 column 14");
    // Whitespace after the object, line breaks included, is not trailing content.
    EXPECT_TRUE(deserialize_rule("{\"name\":\"x\"}\n  \r\n").has_value());
}

TEST(RuleJson, HugeNumbersNeverMakeAnUnreadableStoredRule) {
    // Read as infinity, such a number would be stored as null, which no reader takes back: the rule
    // would vanish from its source. It is refused when the rule is saved instead.
    for (const std::string_view key : {"minScore", "minSize", "maxSize", "cooldownSeconds"}) {
        // 1e39 fits a double but exceeds the largest float, about 3.4e38. The refusal therefore
        // has to come from the step down to f32, not from parsing the number.
        const std::string text = R"({"name":"x",")" + std::string(key) + R"(":1e39})";
        SCOPED_TRACE(text);
        // This is the path of a rule being saved, where the number has to be stopped before it is
        // stored.
        const auto rule = rule_arg(testing::args(R"({"rule":)" + text + "}"), "save_rule");
        ASSERT_FALSE(rule.has_value());
        // Only the start and the end of the message are compared, which leaves out the digits
        // between them, so the test does not depend on how 1e39 is printed.
        EXPECT_TRUE(
            rule.error().starts_with("invalid args `rule` for command `save_rule`: invalid value: floating point `"))
            << rule.error();
        EXPECT_TRUE(rule.error().ends_with("`, expected f32")) << rule.error();
        // The same rule read directly as stored text must be refused as well, so the two ways in
        // agree.
        EXPECT_FALSE(deserialize_rule(text).has_value());
    }
    // The writer itself never fails: a non-finite value that reached a rule in memory is written null.
    Rule rule;
    rule.name = "nan";
    // Set in memory, so the check made by the reader is bypassed.
    rule.cooldown_seconds = std::numeric_limits<float>::infinity();
    // Apart from the name and the cooldown, the expected text is kMinimalRule. This also shows
    // that a default-constructed Rule has the same defaults as one read from JSON.
    EXPECT_EQ(rule_with("cooldownSeconds", "null", rule_with("name", R"("nan")")), serialize_rule(rule));
}

// A rule object without a name and an argument list without a rule are different failures, but
// both carry the prefix that names the argument and the command.
TEST(RuleArgument, SaveRuleErrors) {
    EXPECT_EQ(rule_arg(testing::args(R"({"rule":{}})")).error(),
              "invalid args `rule` for command `save_rule`: missing field `name`");
    EXPECT_EQ(rule_arg(testing::args("{}")).error(),
              "invalid args `rule` for command `save_rule`: command save_rule missing required key rule");
    // The keys are not in the writer's order, which must not matter. The JSON key sourceId fills
    // source_id.
    const auto rule = rule_arg(testing::args(R"({"rule":{"name":"Door","sourceId":4,"id":9}})"));
    // An assertion rather than an expectation, because the lines below dereference the result,
    // which is undefined when it holds an error.
    ASSERT_TRUE(rule.has_value());
    EXPECT_EQ(rule->id, 9);
    EXPECT_EQ(rule->source_id, 4);
    EXPECT_EQ(rule->name, "Door");
}

// An empty list is written as [] and not as null or empty text. Two rules are joined by a bare
// comma, with none after the last.
TEST(RuleJson, ListIsAnArray) {
    EXPECT_EQ(serialize_rules({}), "[]");
    Rule rule;
    rule.name = "x";
    EXPECT_EQ(serialize_rules({rule, rule}), "[" + std::string(kMinimalRule) + "," + std::string(kMinimalRule) + "]");
}

}  // namespace
}  // namespace vistrel
