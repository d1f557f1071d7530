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

}  // namespace
}  // namespace vistrel::platform
