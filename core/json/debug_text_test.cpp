/*
 * Checks the quoted form byte for byte, one row per kind of character, and then that the appending
 * variant keeps the text already in its output string.
 */
#include "json/debug_text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace vistrel::json {
namespace {

// For valid UTF-8 the expected texts are what Rust's `format!("{:?}", s)` prints for the same str;
// Rust has no str with bad bytes, so those rows pin this system's own choice.
TEST(DebugQuoted, WritesRustsDebugFormOfAStr) {
    struct Case {
        std::string_view name;
        std::string_view text;
        std::string_view quoted;
    };
    using namespace std::string_view_literals;
    // Some literals are split, as in "\x8d" "b", because a \x escape takes in every hex digit that
    // follows and would swallow the b. Expected texts holding raw bytes use ordinary literals,
    // since a raw literal would keep \x as plain characters.
    const Case cases[] = {
        {"empty", "", R"("")"},
        {"plain ASCII", "Front door 2: it's ~ok! [x]", R"("Front door 2: it's ~ok! [x]")"},
        {"double quote", R"(say "hi")", R"("say \"hi\"")"},
        {"backslash", R"(C:\v)", R"("C:\\v")"},
        {"tab", "a\tb", R"("a\tb")"},
        {"line feed", "a\nb", R"("a\nb")"},
        {"carriage return", "a\rb", R"("a\rb")"},
        {"NUL", "a\0b"sv, R"("a\0b")"},
        {"other control characters", "\x01\x1b\x1f", R"("\u{1}\u{1b}\u{1f}")"},
        {"DEL", "a\x7f", R"("a\u{7f}")"},
        {"C1 control", "\xc2\x85", R"("\u{85}")"},
        {"printable beyond ASCII", "\xc3\xa9 \xd0\x96 \xe6\xbc\xa2", "\"\xc3\xa9 \xd0\x96 \xe6\xbc\xa2\""},
        {"combining acute accent", "e\xcc\x81", R"("e\u{301}")"},
        {"combining mark first", "\xcc\x81x", R"("\u{301}x")"},
        {"zero-width joiner", "a\xe2\x80\x8d" "b", R"("a\u{200d}b")"},
        {"no-break space", "a\xc2\xa0" "b", R"("a\u{a0}b")"},
        {"soft hyphen", "\xc2\xad", R"("\u{ad}")"},
        {"line separator", "\xe2\x80\xa8", R"("\u{2028}")"},
        {"byte order mark", "\xef\xbb\xbf", R"("\u{feff}")"},
        {"emoji", "\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},
        {"emoji with variation selector", "\xe2\x9d\xa4\xef\xb8\x8f", "\"\xe2\x9d\xa4\\u{fe0f}\""},
        {"private use", "\xee\x80\x80", R"("\u{e000}")"},
        {"supplementary private use", "\xf4\x8f\xbf\xbd", R"("\u{10fffd}")"},
        {"unassigned", "\xcd\xb8", R"("\u{378}")"},
        {"tag character", "\xf3\xa0\x80\x81", R"("\u{e0001}")"},
        {"stray continuation byte", "a\x80" "b", "\"a\xef\xbf\xbd" "b\""},
        {"invalid byte", "\xff", "\"\xef\xbf\xbd\""},
        {"cut-off sequence, one U+FFFD per byte", "\xe2\x82", "\"\xef\xbf\xbd\xef\xbf\xbd\""},
        {"encoded surrogate", "\xed\xa0\x80", "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""},
    };
    // The trace puts the row's name into a failure message, which would otherwise show only the
    // two texts. EXPECT_EQ lets the remaining rows run after a mismatch.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(debug_quoted(c.text), c.quoted);
    }
}

// The existing "string " must survive unquoted in front, with both quotes written around the new
// text alone, so callers can build a longer message in one buffer.
TEST(DebugQuoted, AppendsAfterWhatIsThere) {
    std::string out = "string ";
    append_debug_quoted(out, "a\"");
    EXPECT_EQ(out, R"(string "a\"")");
}

}  // namespace
}  // namespace vistrel::json
