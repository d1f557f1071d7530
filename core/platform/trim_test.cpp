#include "platform/trim.hpp"

#include <gtest/gtest.h>

namespace vistrel::platform {
namespace {

TEST(Trim, OnlyAsciiWhiteSpaceAtBothEndsGoes) {
    struct Case {
        std::string_view text;
        std::string_view trimmed;
    };
    const Case cases[] = {
        {"", ""},
        {" \t\n\r\v\f", ""},
        {"  a b \r\n", "a b"},
        {"\fid\v", "id"},
        {"x", "x"},
        // A no-break space (U+00A0) and a NUL are not ASCII white space.
        {"\xC2\xA0" "a", "\xC2\xA0" "a"},
        {std::string_view("a\0", 2), std::string_view("a\0", 2)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text));
        EXPECT_EQ(trim_ascii_space(c.text), c.trimmed);
    }
}

TEST(Trim, UnicodeWhiteSpaceAtBothEnds) {
    struct Case {
        std::string_view in, out;
    };
    const Case cases[] = {
        {"  Red car\t", "Red car"},
        {"\n\r\v\fRed car ", "Red car"},
        {"\xC2\xA0Red car\xE3\x80\x80", "Red car"},           // no-break space, ideographic space
        {"\xE2\x80\x83Red\xE2\x80\x83" "car\xE2\x80\xA8", "Red\xE2\x80\x83" "car"},  // inner white space stays
        {"\xC2\x85x\xE1\x9A\x80", "x"},                        // next line, ogham space mark
        {"\xE2\x80\x8Bx\xE2\x80\x8B", "\xE2\x80\x8Bx\xE2\x80\x8B"},  // zero-width space is not white space
        {"   ", ""},
        {"", ""},
        {"caf\xC3\xA9 ", "caf\xC3\xA9"},
        {"\xFF x \xFF", "\xFF x \xFF"},                        // stray bytes are not white space
    };
    for (const auto& c : cases) EXPECT_EQ(trim_unicode_space(c.in), c.out) << c.in;
}

TEST(Trim, UnicodeWhiteSpaceOfFolderTexts) {
    EXPECT_EQ(trim_unicode_space("  /a b \t\n"), "/a b");
    EXPECT_EQ(trim_unicode_space("\u3000\u00a0/x\u2003"), "/x");
    EXPECT_EQ(trim_unicode_space(" \u200b "), "\u200b");  // zero-width space is not White_Space
    EXPECT_EQ(trim_unicode_space("   "), "");
    EXPECT_EQ(trim_unicode_space("\xff /x"), "\xff /x");
}

}  // namespace
}  // namespace vistrel::platform
