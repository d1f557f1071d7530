/*
 * Pins down the UTF-8 functions with tables of byte sequences and expected results. Validity and
 * repair share one table, so a text that one accepts and the other changes shows up as a failure.
 * Further tests cover the decoder's sizes for bad parts, cuts around a byte limit, encoding, and
 * the edges of the white space ranges.
 */
#include "platform/utf8.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vistrel::platform {
namespace {

// A std::string, so that the tables can join replacements with +.
const std::string R(kUtf8Replacement);

// Each text with whether it is well-formed and what the lossy repair makes of it.
TEST(Utf8, ValidityAndLossyRepairAgree) {
    struct Case {
        const char* name;
        std::string text;
        bool valid;
        std::string repaired;
    };
    // The number of R's shows how bad bytes are grouped. F0 9F 98 is a correct start cut short, so
    // its three bytes give one R. In F4 90 80 80 the second byte is above the 0x8F allowed after
    // F4, so F4 stands alone and the three continuation bytes follow one by one: four R's. The NUL
    // row passes a length because a plain literal would end at the NUL.
    const std::vector<Case> cases = {
        {"empty", "", true, ""},
        {"ascii with line feed", "{\"id\":1}\n", true, "{\"id\":1}\n"},
        {"two-, three- and four-byte", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", true,
         "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
        {"highest code point", "\xF4\x8F\xBF\xBF", true, "\xF4\x8F\xBF\xBF"},
        {"NUL byte", std::string("a\0b", 3), true, std::string("a\0b", 3)},
        {"lone continuation", "\x80", false, R},
        {"two continuations", "\x80\xBF", false, R + R},
        {"Latin-1 byte", "caf\xE9", false, "caf" + R},
        {"stray byte", "a\xFF" "b", false, "a" + R + "b"},
        {"overlong two-byte", "\xC0\xAF", false, R + R},
        {"overlong three-byte", "\xE0\x80\xAF", false, R + R + R},
        {"surrogate", "\xED\xA0\x80", false, R + R + R},
        {"above U+10FFFF", "\xF4\x90\x80\x80", false, R + R + R + R},
        {"F5 lead byte", "\xF5\x80\x80\x80", false, R + R + R + R},
        {"truncated at the end", "ok\xE2\x82", false, "ok" + R},
        {"truncated before ASCII", "\xE2\x82" "A", false, R + "A"},
        {"bad continuation", "\xE2\x28\xA1", false, R + "(" + R},
        {"truncated four-byte before valid", "\xF0\x9F\x98" "\xC3\xA9", false, R + "\xC3\xA9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(is_valid_utf8(c.text), c.valid);
        EXPECT_EQ(to_valid_utf8(c.text), c.repaired);
        // Repaired text must itself be well-formed, whatever the input was.
        EXPECT_TRUE(is_valid_utf8(to_valid_utf8(c.text)));
    }
}

TEST(Utf8, DecodesCodePointsAndSizesTheBadParts) {
    struct Case {
        std::string text;
        // What decoding at position 0 must give; the rest of the text only shows where that first
        // step stops.
        Utf8Char first;
    };
    // For a bad sequence the size counts the bytes accepted before the failure: F0 9F 98 followed
    // by "A" gives 3, while ED A0 80 gives 1 because A0 is already out of range after ED.
    const Case cases[] = {
        {"A", {U'A', 1, true}},
        {"\xC2\x85", {U'\u0085', 2, true}},
        {"\xE2\x80\xA8x", {U'\u2028', 3, true}},
        {"\xF0\x9F\x98\x80", {U'\U0001F600', 4, true}},
        {"\xC0\xA0", {U'\uFFFD', 1, false}},      // an overlong space is not a space
        {"\xE2\x82", {U'\uFFFD', 2, false}},
        {"\xF0\x9F\x98" "A", {U'\uFFFD', 3, false}},
        {"\xED\xA0\x80", {U'\uFFFD', 1, false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const Utf8Char got = decode_utf8(c.text, 0);
        EXPECT_EQ(got.code_point, c.first.code_point);
        EXPECT_EQ(got.size, c.first.size);
        EXPECT_EQ(got.valid, c.first.valid);
    }
}

TEST(Utf8, PrefixNeverSplitsACharacter) {
    struct Case {
        const char* name;
        std::string text;
        std::size_t max;
        std::string prefix;
    };
    // The rows place a character just before or across byte 2000. With 1999 a's, C3 A9 fills bytes
    // 1999 and 2000, so the cut at 2000 meets A9 and steps back to 1999. With 1998 a's the
    // character ends at the limit, byte 2000 is "b", and nothing more is dropped.
    const std::vector<Case> cases = {
        {"short stays", "short", 2000, "short"},
        {"exactly the limit stays", std::string(2000, 'x'), 2000, std::string(2000, 'x')},
        {"empty", "", 0, ""},
        {"limit zero", "abc", 0, ""},
        {"two-byte across the limit", std::string(1999, 'a') + "\xC3\xA9" + "bbb", 2000, std::string(1999, 'a')},
        {"two-byte ending at the limit", std::string(1998, 'a') + "\xC3\xA9" + "bbb", 2000,
         std::string(1998, 'a') + "\xC3\xA9"},
        {"three-byte ending at the limit", std::string(1997, 'a') + "\xE2\x82\xAC" + "bbb", 2000,
         std::string(1997, 'a') + "\xE2\x82\xAC"},
        {"three-byte across the limit", std::string(1998, 'a') + "\xE2\x82\xAC" + "bbb", 2000,
         std::string(1998, 'a')},
        {"four-byte characters", "\xF0\x9F\x98\x80\xF0\x9F\x98\x80", 7, "\xF0\x9F\x98\x80"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(utf8_prefix(c.text, c.max), c.prefix);
    }
}

TEST(Utf8, EncodesCodePointsAndLatin1) {
    std::string out;
    // One code point for each encoded length, from one byte to four.
    for (const char32_t cp : {U'A', U'\u00E9', U'\u20AC', U'\U0001F600'}) append_utf8(out, cp);
    EXPECT_EQ(out, "A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
    EXPECT_EQ(latin1_to_utf8("caf\xE9"), "caf\xC3\xA9");
    // The ends of the upper half: 0xFF splits into C3 BF and 0x80 into C2 80.
    EXPECT_EQ(latin1_to_utf8("\xFF\x80"), "\xC3\xBF\xC2\x80");
    EXPECT_EQ(latin1_to_utf8("ascii"), "ascii");
}

TEST(Utf8, WhiteSpaceIsTheUnicodeProperty) {
    for (const char32_t c : {U'\t', U'\n', U'\v', U'\f', U'\r', U' ', U'\u0085', U'\u00A0', U'\u1680', U'\u2000',
                             U'\u200A', U'\u2028', U'\u2029', U'\u202F', U'\u205F', U'\u3000'}) {
        EXPECT_TRUE(is_unicode_white_space(c)) << static_cast<unsigned>(c);
    }
    // U+0008 and U+200B lie just outside the ranges that start at U+0009 and end at U+200A.
    for (const char32_t c : {U'x', U'\0', U'\u0008', U'\u200B', U'\uFEFF', U'\u180E', U'\u2060'}) {
        EXPECT_FALSE(is_unicode_white_space(c)) << static_cast<unsigned>(c);
    }
}

}  // namespace
}  // namespace vistrel::platform
