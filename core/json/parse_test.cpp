// The JSON text reader: syntax errors with their positions, how numbers are classified, the two
// object forms (generic: sorted, last key wins; document: input order, repeats, offsets), nesting.

#include "json/value.hpp"
#include "json/write.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>

namespace vistrel::json {
namespace {

// One table case. A single input goes through both readers, and each expected string has the form
// outcome() builds: "OK " plus the value written back as JSON, or "ERR " plus the message with its
// position.
struct Row {
    std::string_view kind;  // always "value": parse() then parse_document()
    // Built from a literal, so a NUL byte inside the literal would end the input early. Other raw
    // bytes, such as the invalid UTF-8 rows, arrive unchanged.
    std::string input;
    std::string generic;
    // Equal to generic except in the row with the repeated key "b", where the generic reader sorts
    // and drops the first "b" while the document reader writes back all three members.
    std::string document;
};

// clang-format off
const Row rows[] = {
    {"value", "", "ERR EOF while parsing a value at line 1 column 0", "ERR EOF while parsing a value at line 1 column 0"},
    {"value", " ", "ERR EOF while parsing a value at line 1 column 1", "ERR EOF while parsing a value at line 1 column 1"},
    {"value", "[", "ERR EOF while parsing a list at line 1 column 1", "ERR EOF while parsing a list at line 1 column 1"},
    {"value", "{", "ERR EOF while parsing an object at line 1 column 1", "ERR EOF while parsing an object at line 1 column 1"},
    {"value", "[1", "ERR EOF while parsing a list at line 1 column 2", "ERR EOF while parsing a list at line 1 column 2"},
    {"value", "[1,", "ERR EOF while parsing a value at line 1 column 3", "ERR EOF while parsing a value at line 1 column 3"},
    {"value", "[1,]", "ERR trailing comma at line 1 column 4", "ERR trailing comma at line 1 column 4"},
    {"value", "[1 2]", "ERR expected `,` or `]` at line 1 column 4", "ERR expected `,` or `]` at line 1 column 4"},
    {"value", R"({"a")", "ERR EOF while parsing an object at line 1 column 4", "ERR EOF while parsing an object at line 1 column 4"},
    {"value", R"({"a":)", "ERR EOF while parsing a value at line 1 column 5", "ERR EOF while parsing a value at line 1 column 5"},
    {"value", R"({"a":1)", "ERR EOF while parsing an object at line 1 column 6", "ERR EOF while parsing an object at line 1 column 6"},
    {"value", R"({"a":1,})", "ERR trailing comma at line 1 column 8", "ERR trailing comma at line 1 column 8"},
    {"value", R"({"a" 1})", "ERR expected `:` at line 1 column 6", "ERR expected `:` at line 1 column 6"},
    {"value", "{1:2}", "ERR key must be a string at line 1 column 2", "ERR key must be a string at line 1 column 2"},
    {"value", R"({"a":1 "b":2})", "ERR expected `,` or `}` at line 1 column 8", "ERR expected `,` or `}` at line 1 column 8"},
    {"value", "{,}", "ERR key must be a string at line 1 column 2", "ERR key must be a string at line 1 column 2"},
    {"value", "[,1]", "ERR expected value at line 1 column 2", "ERR expected value at line 1 column 2"},
    {"value", "nul", "ERR EOF while parsing a value at line 1 column 3", "ERR EOF while parsing a value at line 1 column 3"},
    {"value", "nulx", "ERR expected ident at line 1 column 4", "ERR expected ident at line 1 column 4"},
    {"value", "tru", "ERR EOF while parsing a value at line 1 column 3", "ERR EOF while parsing a value at line 1 column 3"},
    {"value", "f", "ERR EOF while parsing a value at line 1 column 1", "ERR EOF while parsing a value at line 1 column 1"},
    {"value", "x", "ERR expected value at line 1 column 1", "ERR expected value at line 1 column 1"},
    {"value", R"("abc)", "ERR EOF while parsing a string at line 1 column 4", "ERR EOF while parsing a string at line 1 column 4"},
    {"value", R"("\)", "ERR EOF while parsing a string at line 1 column 2", "ERR EOF while parsing a string at line 1 column 2"},
    {"value", R"("\u12)", "ERR EOF while parsing a string at line 1 column 5", "ERR EOF while parsing a string at line 1 column 5"},
    {"value", R"("\u123)", "ERR EOF while parsing a string at line 1 column 6", "ERR EOF while parsing a string at line 1 column 6"},
    {"value", R"("\q")", "ERR invalid escape at line 1 column 3", "ERR invalid escape at line 1 column 3"},
    {"value", "\"\x1f\"", R"(ERR control character (\u0000-\u001F) found while parsing a string at line 1 column 2)", R"(ERR control character (\u0000-\u001F) found while parsing a string at line 1 column 2)"},
    {"value", "[1]]", "ERR trailing characters at line 1 column 4", "ERR trailing characters at line 1 column 4"},
    {"value", "{}}", "ERR trailing characters at line 1 column 3", "ERR trailing characters at line 1 column 3"},
    {"value", R"({"b":1,"a":2,"b":3})", R"(OK {"a":2,"b":3})", R"(OK {"b":1,"a":2,"b":3})"},
    {"value", "[1.5,-0,1e16,1e300,0.1,100000000000000000000]", "OK [1.5,-0.0,1e+16,1e+300,0.1,1e+20]", "OK [1.5,-0.0,1e+16,1e+300,0.1,1e+20]"},
    {"value", R"("\ud800\udc00")", "OK \"\xf0\x90\x80\x80\"", "OK \"\xf0\x90\x80\x80\""},
    {"value", R"({"a":[{"b":[1,{"c":null}]}]})", R"(OK {"a":[{"b":[1,{"c":null}]}]})", R"(OK {"a":[{"b":[1,{"c":null}]}]})"},
    {"value", "\t\n\x0d [1] \t\n\x0d", "OK [1]", "OK [1]"},
    {"value", "[1e400]", "ERR number out of range at line 1 column 6", "ERR number out of range at line 1 column 6"},
    {"value", "[-1e400]", "ERR number out of range at line 1 column 7", "ERR number out of range at line 1 column 7"},
    {"value", "1.7976931348623157e308", "OK 1.7976931348623157e+308", "OK 1.7976931348623157e+308"},
    {"value", "2.2250738585072014e-308", "OK 2.2250738585072014e-308", "OK 2.2250738585072014e-308"},
    {"value", "5e-324", "OK 5e-324", "OK 5e-324"},
    {"value", "[0.3, 1e23, 9007199254740993]", "OK [0.3,1e+23,9007199254740993]", "OK [0.3,1e+23,9007199254740993]"},
    {"value", "\"\xff\"", "ERR invalid unicode code point at line 1 column 3", "ERR invalid unicode code point at line 1 column 3"},
    {"value", "\xff", "ERR expected value at line 1 column 1", "ERR expected value at line 1 column 1"},
    {"value", "[\"\xc3\xa9\", \"\xe2\x82\xac\", \"\xf0\x9f\x98\x80\"]", "OK [\"\xc3\xa9\",\"\xe2\x82\xac\",\"\xf0\x9f\x98\x80\"]", "OK [\"\xc3\xa9\",\"\xe2\x82\xac\",\"\xf0\x9f\x98\x80\"]"},
    {"value", "\"\xc0\xaf\"", "ERR invalid unicode code point at line 1 column 4", "ERR invalid unicode code point at line 1 column 4"},
    {"value", "\"\xf4\x90\x80\x80\"", "ERR invalid unicode code point at line 1 column 6", "ERR invalid unicode code point at line 1 column 6"},
};
// clang-format on

std::string outcome(const std::expected<Value, ParseError>& r) {
    // Folding both results into one string lets a single comparison cover value and error, and a
    // mismatch prints the parser's message even where a value was expected.
    return r ? "OK " + to_string(*r) : "ERR " + r.error().message;
}

TEST(ParseTable, SyntaxErrorsAndValues) {
    for (const Row& row : rows) {
        // Every row fails at the same source line, so the trace is what tells which input was
        // being read.
        SCOPED_TRACE(row.input);
        EXPECT_EQ(outcome(parse(row.input)), row.generic);
        EXPECT_EQ(outcome(parse_document(row.input)), row.document);
    }
}

// The limit is inclusive: 128 open containers parse, the 129th is refused. Both readers must agree
// on it, for arrays and objects alike.
TEST(Parse, NestingUpTo128LevelsIsAccepted) {
    for (const bool document : {false, true}) {
        const auto run = [&](const std::string& t) { return document ? parse_document(t) : parse(t); };
        EXPECT_TRUE(run(std::string(128, '[') + std::string(128, ']')).has_value());
        // The error is placed on the bracket that goes too deep, and the 129th bracket stands at
        // column 129.
        EXPECT_EQ(run(std::string(129, '[') + std::string(129, ']')).error().message,
                  "recursion limit exceeded at line 1 column 129");
        std::string objects;
        // Each repeat adds five characters, so the 129th brace follows 128 * 5 = 640 characters
        // and is reported at column 641. The text ends without values or closers, which shows that
        // the limit is applied before the end of input is noticed.
        for (int i = 0; i < 129; ++i) {
            objects += R"({"a":)";
        }
        EXPECT_EQ(run(objects).error().message, "recursion limit exceeded at line 1 column 641");
    }
    // Deep input far beyond the limit stops early instead of exhausting the stack.
    EXPECT_EQ(parse(std::string(1'000'000, '[')).error().message, "recursion limit exceeded at line 1 column 129");
}

// A protocol's own, lower limit: the first level too many is named, however deep the text goes on,
// and only brackets of the JSON itself count.
TEST(Parse, ALowerNestingLimitNamesTheFirstBracketTooDeep) {
    struct Case {
        const char* text;
        const char* error;  // empty: parses
    };
    // With a limit of 3, the long list of siblings passes because a closed bracket gives its level
    // back, and the row with brackets inside strings passes because its real depth is 2. In the
    // mixed row the levels open at columns 1, 6, 7 and 12, so the fourth one, at 12, is named.
    const Case cases[] = {
        {"[[[]]]", ""},
        {R"({"a":[{}]})", ""},
        {"[[],[],[[]],[[]]]", ""},
        {R"(["[[[[[[", {"a":"]]]{{{"}])", ""},
        {"[[[[]]]]", "recursion limit exceeded at line 1 column 4"},
        {R"({"a":[{"b":[]}]})", "recursion limit exceeded at line 1 column 12"},
        {"[[[[[[[[[[]]]]]]]]]]", "recursion limit exceeded at line 1 column 4"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // The second argument replaces the limit of 128 that calls without it get.
        auto parsed = parse(c.text, 3);
        if (std::string_view(c.error).empty()) {
            // The streamed message is evaluated only when the expectation fails, so error() is not
            // called on a result that holds a value.
            EXPECT_TRUE(parsed.has_value()) << parsed.error().message;
        } else {
            // ASSERT leaves the test here, because the next line may call error() only on a failed
            // parse.
            ASSERT_FALSE(parsed.has_value());
            EXPECT_EQ(parsed.error().message, c.error);
        }
    }
}

// Copies the number out before the temporary parse result dies at the end of the calling
// expression. A null pointer, meaning the value is of another kind, becomes nullopt, so the
// comparison fails instead of dereferencing null.
template <class T>
std::optional<T> held(const T* p) {
    return p != nullptr ? std::optional<T>(*p) : std::nullopt;
}

TEST(Parse, NumbersKeepIntegerKindsWhileTheyFit) {
    // Each of these three helpers asks for one exact kind, so a number stored as another kind
    // gives nullopt even if its value would match.
    const auto u = [](std::string_view t) { return held(parse(t)->get_u64()); };
    const auto i = [](std::string_view t) { return held(parse(t)->get_i64()); };
    const auto f = [](std::string_view t) { return held(parse(t)->get_f64()); };
    EXPECT_EQ(u("0"), 0U);
    EXPECT_EQ(u("18446744073709551615"), std::numeric_limits<std::uint64_t>::max());
    // 2^64 is one past the unsigned range, so the number becomes a double, which holds this power
    // of two exactly.
    EXPECT_EQ(f("18446744073709551616"), 18446744073709551616.0);
    EXPECT_EQ(i("-1"), -1);
    EXPECT_EQ(i("-9223372036854775808"), std::numeric_limits<std::int64_t>::min());
    // One below the signed minimum no longer fits, and the nearest double is -2^63. The value
    // looks like the minimum above, but it is held as a float.
    EXPECT_EQ(f("-9223372036854775809"), -9223372036854775808.0);
    // "-0" is a float (negative zero), as the original reader has it.
    ASSERT_TRUE(f("-0").has_value());
    // -0.0 == 0.0 is true, so comparing values would not notice a lost sign.
    EXPECT_TRUE(std::signbit(*f("-0")));
    // A fraction or an exponent makes the number a float, even when its value is whole.
    EXPECT_EQ(f("1.0"), 1.0);
    EXPECT_EQ(f("1E2"), 100.0);
    EXPECT_EQ(f("2.5e-3"), 0.0025);
    EXPECT_EQ(f("123456789012345678901234567890"), 1.2345678901234568e29);
    // Underflow is accepted and rounds to zero, whereas overflow such as 1e400 is an error in the
    // table above.
    EXPECT_EQ(f("1e-400"), 0.0);
    EXPECT_EQ(f("0.1"), 0.1);
}

TEST(Parse, GenericObjectsSortKeysAndKeepTheLastRepeat) {
    const Value v = *parse(R"({"b":1,"a":{"z":0,"y":1},"b":2,"\u00e9":3,"B":4})");
    // Keys sort by their bytes, at each level: "B" (0x42), "a" (0x61), "b" (0x62), then the UTF-8
    // of the escaped key, which starts with 0xc3.
    EXPECT_EQ(to_string(v), "{\"B\":4,\"a\":{\"y\":1,\"z\":0},\"b\":2,\"\xc3\xa9\":3}");
    EXPECT_EQ(held(v.find("b")->get_u64()), 2U);
    EXPECT_EQ(v.find("c"), nullptr);
    // Looking up a key in a value that is no object gives null as well, just like a missing key.
    EXPECT_EQ(Value(5).find("a"), nullptr);
}

TEST(Parse, DocumentsKeepOrderRepeatsAndOffsets) {
    const std::string text = "{ \"b\" : [1, \"x\"],\n\"a\":null, \"b\":true }";
    const Value doc = *parse_document(text);
    ASSERT_TRUE(doc.is_object());
    const Object& members = *doc.get_object();
    // ASSERT, since the lines below index members 0 to 2.
    ASSERT_EQ(members.size(), 3U);
    EXPECT_EQ(members[0].key, "b");
    EXPECT_EQ(members[1].key, "a");
    EXPECT_EQ(members[2].key, "b");
    // The last of a repeated key answers a lookup.
    EXPECT_EQ(held(doc.find("b")->get_bool()), true);
    // Offsets are half-open byte ranges: begin is the first byte of the value, end is one past its
    // last.
    EXPECT_EQ(doc.begin, 0U);
    EXPECT_EQ(doc.end, text.size());
    // key_end is 5 here, just past the closing quote and before the space and colon. The record
    // readers start from it to place a duplicate field error.
    EXPECT_EQ(text.substr(0, members[0].key_end), "{ \"b\"");
    const Value& list = members[0].value;
    // The list covers bytes 8 to 16, brackets included.
    EXPECT_EQ(text.substr(list.begin, list.end - list.begin), "[1, \"x\"]");
    const Array* items = list.get_array();
    ASSERT_NE(items, nullptr);
    const Value& x = (*items)[1];
    // Offsets of nested values count from the start of the whole text, not from their container:
    // "x" with its quotes is bytes 12 to 15.
    EXPECT_EQ(text.substr(x.begin, x.end - x.begin), "\"x\"");
    EXPECT_EQ(text.substr(members[1].value.begin, members[1].value.end - members[1].value.begin), "null");
}

TEST(Parse, ErrorsOnLaterLinesCountFromTheLineStart) {
    EXPECT_EQ(parse("[\n1,\n  x]").error().message, "expected value at line 3 column 3");
    EXPECT_EQ(parse("{\"a\":1,\n\"b\":2,\n}").error().message, "trailing comma at line 3 column 1");
    EXPECT_EQ(parse("\n\n").error().message, "EOF while parsing a value at line 3 column 0");
}

TEST(Value, BuildingGenericObjectsAndArrays) {
    Value v;
    // The first set() turns a default Value into an object, and repeating "sourceId" replaces 2
    // with 3 rather than adding a member.
    v.set("sourceId", 2).set("eventId", 7).set("sourceId", 3);
    EXPECT_EQ(to_string(v), R"({"eventId":7,"sourceId":3})");
    Value list;
    // In the same way, push() turns a default Value into an array.
    list.push(1).push("a").push(Value::object());
    EXPECT_EQ(to_string(list), R"([1,"a",{}])");
    EXPECT_EQ(list.kind(), Kind::Array);
    EXPECT_EQ(Value(1.5F).kind(), Kind::Number);
    // Raw keeps a kind of its own; the text inside does not make it an object.
    EXPECT_EQ(Value(Raw{"{\"z\":1,\"a\":2}"}).kind(), Kind::Raw);
    // Setting a key on a scalar leaves it alone.
    Value scalar(5);
    scalar.set("a", 1);
    EXPECT_EQ(to_string(scalar), "5");
}

}  // namespace
}  // namespace vistrel::json
