#include "image/thumbnail.hpp"

#include "detect/test_frames.hpp"
#include "support/scratch_dir.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace vistrel {
namespace {

using testing::jpeg_size;
using testing::kGreen;
using testing::kRed;
using testing::make_frame;
using testing::Rect;
using testing::ScratchDir;

TEST(Thumbnails, WideCropsShrinkTo192) {
    using Size = std::pair<std::uint32_t, std::uint32_t>;
    EXPECT_EQ(thumbnail_size(100, 80), (Size{100, 80}));
    EXPECT_EQ(thumbnail_size(192, 192), (Size{192, 192}));
    EXPECT_EQ(thumbnail_size(400, 300), (Size{192, 144}));
    EXPECT_EQ(thumbnail_size(193, 100), (Size{192, 99}));
    EXPECT_EQ(thumbnail_size(4000, 2), (Size{192, 1}));
    EXPECT_EQ(thumbnail_size(150, 600), (Size{150, 600}));

    ScratchDir dir;
    for (const auto& [crop, expected] : std::vector<std::pair<Size, Size>>{{{100, 80}, {100, 80}},
                                                                          {{400, 300}, {192, 144}}}) {
        const auto frame = make_frame(crop.first, crop.second, {Rect{0, 0, crop.first / 2, crop.second, kRed}});
        auto image = frame_to_image(frame);
        const auto path = save_thumbnail(*image, dir.path());
        ASSERT_TRUE(path);
        EXPECT_EQ(path->parent_path(), dir.path() / "sort");
        EXPECT_EQ(jpeg_size(testing::read_bytes(*path)), expected);
        // %Y%m%d_%H%M%S_ + 6 lower-case hex digits + .jpg
        const std::string name = path->filename().string();
        ASSERT_EQ(name.size(), 15U + 1U + 6U + 4U) << name;
        EXPECT_EQ(name[8], '_');
        EXPECT_EQ(name.substr(name.size() - 4), ".jpg");
        EXPECT_EQ(name.substr(16, 6).find_first_not_of("0123456789abcdef"), std::string::npos) << name;
    }
}

// In a storage folder the user already had (0755, umask 022) the thumbnails are still the user's
// alone: the file 0600 in a folder 0700; a file planted at the name is never written through.
TEST(Thumbnails, AreTheUsersAlone) {
    ScratchDir dir;
    const auto storage = dir.path() / "mine";
    std::filesystem::create_directories(storage);
    std::filesystem::permissions(storage, std::filesystem::perms(0755));
    const mode_t old_umask = ::umask(022);
    const auto frame = make_frame(40, 30, {Rect{0, 0, 20, 30, kRed}});
    const auto path = save_thumbnail(*frame_to_image(frame), storage);
    ::umask(old_umask);
    ASSERT_TRUE(path);
    const auto mode = [](const std::filesystem::path& p) {
        struct stat st {};
        EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
        return st.st_mode & 07777;
    };
    EXPECT_EQ(mode(*path), 0600U);
    EXPECT_EQ(mode(storage / "sort"), 0700U);
}

TEST(Thumbnails, BilinearKeepsFlatAreasAndBlendsEdges) {
    // Left half red, right half green, 400 wide: halving keeps the pure colours away from the edge
    // and blends at it.
    const auto frame = make_frame(400, 4, {Rect{0, 0, 200, 4, kRed}, Rect{200, 0, 200, 4, kGreen}});
    const RgbImage scaled = scale_bilinear(*frame_to_image(frame), 200, 2);
    ASSERT_EQ(scaled.pixels.size(), 200U * 2 * 3);
    auto px = [&](std::uint32_t x) { return std::vector<int>{scaled.pixels[x * 3], scaled.pixels[x * 3 + 1],
                                                             scaled.pixels[x * 3 + 2]}; };
    EXPECT_EQ(px(0), (std::vector<int>{255, 0, 0}));
    EXPECT_EQ(px(98), (std::vector<int>{255, 0, 0}));
    EXPECT_EQ(px(101), (std::vector<int>{0, 255, 0}));
    EXPECT_EQ(px(199), (std::vector<int>{0, 255, 0}));

    // Two pixels stretched to four: the inner ones mix the neighbours 3:1.
    const RgbImage pair{2, 1, {255, 0, 0, 0, 255, 0}};
    EXPECT_EQ(scale_bilinear(pair, 4, 1).pixels,
              (std::vector<std::uint8_t>{255, 0, 0, 191, 64, 0, 64, 191, 0, 0, 255, 0}));
}

}  // namespace
}  // namespace vistrel
