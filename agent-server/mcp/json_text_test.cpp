/*
 * Checks the exact text the JSON writers produce, from single doubles up to a nested sample laid
 * out both ways. The number cases go through the double writer or the compact form, and both
 * layout tests share one sample so their results can be compared member by member.
 */
#include "mcp/json_text.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace vistrel::mcp {
namespace {

std::string double_text(double v) {
    std::string out;
    append_double(out, v);
    return out;
}

TEST(McpJsonText, DoublesArePlainForExponentsMinusFiveToFifteen) {
    struct Case {
        double value;
        const char* text;
    };
    // The cases sit on both sides of each limit: 0.00001 has exponent -5 and stays plain while
    // 0.000001 has -6 and becomes 1e-6; 1e15 stays plain while 1e16 does not.
    const std::vector<Case> cases = {
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {1.0, "1.0"},
        {100.0, "100.0"},
        {0.5, "0.5"},
        {0.1, "0.1"},
        {-2.25, "-2.25"},
        {123.456, "123.456"},
        {0.00001, "0.00001"},
        {0.000012, "0.000012"},
        {0.000001, "1e-6"},
        {0.0000015, "1.5e-6"},
        {1.5e-7, "1.5e-7"},
        {1e15, "1000000000000000.0"},
        {1234567890123456.0, "1234567890123456.0"},
        {1e16, "1e+16"},
        {1.25e16, "1.25e+16"},
        {18446744073709551616.0, "1.8446744073709552e+19"},
        {-1e300, "-1e+300"},
        {5e-324, "5e-324"},
        {std::numeric_limits<double>::quiet_NaN(), "null"},
        {std::numeric_limits<double>::infinity(), "null"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(double_text(c.value), c.text);
    }
}

TEST(McpJsonText, NumbersKeepTheirKind) {
    EXPECT_EQ(compact_text(json::Value(std::uint64_t{18446744073709551615ULL})), "18446744073709551615");
    // The lowest value is built by subtraction because 9223372036854775808 does not fit a signed
    // literal.
    EXPECT_EQ(compact_text(json::Value(std::int64_t{-9223372036854775807LL - 1})), "-9223372036854775808");
    EXPECT_EQ(compact_text(json::Value(0)), "0");
    // A 32-bit float is widened, not written in its own shortest form.
    EXPECT_EQ(compact_text(json::Value(0.1F)), "0.10000000149011612");
}

// Keys are set out of order (z before a, list before inner before flag), so sorted output cannot
// come from insertion order.
json::Value sample() {
    json::Value inner = json::Value::object();
    inner.set("z", json::Value(json::Array{1, json::Value("two\t\""), nullptr}));
    inner.set("a", json::Value::object());
    json::Value root = json::Value::object();
    root.set("list", json::Value(json::Array{}));
    root.set("inner", std::move(inner));
    root.set("flag", false);
    return root;
}

TEST(McpJsonText, CompactHasNoWhiteSpaceAndSortedKeys) {
    // In this raw literal the backslashes are real characters: the tab and the quote must come out
    // escaped.
    EXPECT_EQ(compact_text(sample()), R"({"flag":false,"inner":{"a":{},"z":[1,"two\t\"",null]},"list":[]})");
}

TEST(McpJsonText, PrettyIndentsTwoSpacesALevelWithoutAFinalLineEnd) {
    EXPECT_EQ(pretty_text(sample()),
              "{\n"
              "  \"flag\": false,\n"
              "  \"inner\": {\n"
              "    \"a\": {},\n"
              "    \"z\": [\n"
              "      1,\n"
              "      \"two\\t\\\"\",\n"
              "      null\n"
              "    ]\n"
              "  },\n"
              "  \"list\": []\n"
              "}");
    EXPECT_EQ(pretty_text(json::Value::object()), "{}");
}

}  // namespace
}  // namespace vistrel::mcp
