/*
 * Builds small box chains as byte strings, writes each to a scratch directory and compares the
 * verdict of check_mp4_complete with the expected error or success. The table covers box order,
 * the three ways to state a size, and files that end too early; a separate test covers a file that
 * cannot be opened.
 */
#include "clips/mp4_boxes.hpp"

#include "clips/clip_test_support.hpp"
#include "support/scratch_dir.hpp"

#include <gtest/gtest.h>

namespace vistrel {
namespace {

using vistrel::testing::mp4_box;

// A box whose 64-bit size follows its type.
std::string large_box(const std::string& type, std::uint64_t size, std::size_t written_payload) {
    // `size` is written as given, whatever payload follows, so a case can promise more than it
    // stores: 16 + 400 with 40 bytes written is a cut file, 16 + 40 is a whole one.
    std::string box{'\0', '\0', '\0', '\1'};
    box += type;
    for (int shift = 56; shift >= 0; shift -= 8) box += static_cast<char>((size >> static_cast<unsigned>(shift)) & 0xFFU);
    return box + std::string(written_payload, '\0');
}

struct BoxCase {
    const char* name;
    std::string bytes;
    std::optional<std::string> error;  // none: the file is whole
};

// GoogleTest finds this overload by argument type and prints the name instead of the raw bytes.
void PrintTo(const BoxCase& c, std::ostream* os) { *os << c.name; }

class Mp4Complete : public ::testing::TestWithParam<BoxCase> {};

TEST_P(Mp4Complete, NeedsAWholeChainOfBoxesWithAnIndex) {
    const auto& c = GetParam();
    vistrel::testing::ScratchDir dir;
    const auto file = vistrel::testing::write_file(dir / "a.mp4", c.bytes);
    const auto checked = check_mp4_complete(file);
    if (c.error) {
        // Comparing the whole result also fails when the check wrongly succeeds.
        EXPECT_EQ(checked, std::unexpected(*c.error));
    } else {
        EXPECT_TRUE(checked) << checked.error();
    }
}

const std::string kFtyp = mp4_box("ftyp", 16);

// Literals with NUL bytes pass their length, since std::string would otherwise stop at the first
// NUL. In "zeros" the first size of 0 claims the whole file for a box that is not "moov". In
// "size_below_its_header" the size 4 is refused before the type is looked at, so that "moov" does
// not count.
INSTANTIATE_TEST_SUITE_P(
    Table, Mp4Complete,
    ::testing::Values(
        BoxCase{"index_first", kFtyp + mp4_box("moov", 300) + mp4_box("mdat", 5000), std::nullopt},
        BoxCase{"index_last", kFtyp + mp4_box("mdat", 5000) + mp4_box("moov", 300), std::nullopt},
        BoxCase{"last_box_runs_to_the_end", kFtyp + mp4_box("moov", 30) + std::string("\0\0\0\0mdat", 8) +
                                                std::string(100, '\0'),
                std::nullopt},
        BoxCase{"large_size", kFtyp + mp4_box("moov", 30) + large_box("mdat", 16 + 40, 40), std::nullopt},
        // A full disk: the media data is there, the index never came.
        BoxCase{"no_index", kFtyp + mp4_box("free", 8) + mp4_box("mdat", 4000), "the clip file has no moov box"},
        BoxCase{"zeros", std::string(4096, '\0'), "the clip file has no moov box"},
        BoxCase{"media_cut_short", kFtyp + mp4_box("moov", 30) + mp4_box("mdat", 5000).substr(0, 3000),
                "the clip file is cut short"},
        BoxCase{"large_size_cut_short", kFtyp + mp4_box("moov", 30) + large_box("mdat", 16 + 400, 40),
                "the clip file is cut short"},
        BoxCase{"header_cut_short", kFtyp + mp4_box("moov", 30) + std::string("\0\0\0", 3),
                "the clip file is cut short"},
        BoxCase{"size_below_its_header", kFtyp + std::string("\0\0\0\4moov", 8) + mp4_box("mdat", 10),
                "the clip file is cut short"},
        BoxCase{"empty", std::string(), "the clip file has no moov box"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// The expected text is the strerror message for ENOENT.
TEST(Mp4Complete, AMissingFileNamesTheCause) {
    vistrel::testing::ScratchDir dir;
    EXPECT_EQ(check_mp4_complete(dir / "none.mp4"), std::unexpected(std::string("cannot read the clip: No such file or directory")));
}

}  // namespace
}  // namespace vistrel
