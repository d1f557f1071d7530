#include "app/models/pack_removal.hpp"

#include "support/scratch_dir.hpp"

#include <gtest/gtest.h>

namespace vistrel::app {
namespace {

namespace fs = std::filesystem;

TEST(RemovePack, StandardIsRefusedBeforeTheFolderIsLookedFor) {
    // The callback sets this flag, so it stays false only if the pack check comes before the
    // folder lookup.
    bool resolved = false;
    const auto outcome = remove_pack_files(Pack::Standard, [&] {
        resolved = true;
        return std::expected<fs::path, std::string>(std::unexpected("cannot resolve the data folder"));
    });
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error(), "the standard pack cannot be removed");
    EXPECT_FALSE(resolved);
}

TEST(RemovePack, FolderErrorIsPassedOn) {
    const auto outcome = remove_pack_files(Pack::Sort, [] {
        return std::expected<fs::path, std::string>(std::unexpected("cannot resolve the data folder"));
    });
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error(), "cannot resolve the data folder");
}

TEST(RemovePack, DeletesOnlyThePacksFilesAndKeepsPartials) {
    vistrel::testing::ScratchDir scratch;
    // One file of the Sort pack, its partial download and two detector files outside that pack;
    // the manifest must list dinov2_small.onnx under Sort for the checks to hold.
    for (const char* name : {"dinov2_small.onnx", "dinov2_small.part", "detector_coco_s.onnx", "detector_coco_l.onnx"})
        vistrel::testing::write_file(scratch / name, "x");
    const auto folder = [&] { return std::expected<fs::path, std::string>(scratch.path()); };
    ASSERT_TRUE(remove_pack_files(Pack::Sort, folder));
    EXPECT_FALSE(fs::exists(scratch / "dinov2_small.onnx"));
    EXPECT_TRUE(fs::exists(scratch / "dinov2_small.part"));
    EXPECT_TRUE(fs::exists(scratch / "detector_coco_s.onnx"));
    EXPECT_TRUE(fs::exists(scratch / "detector_coco_l.onnx"));
    // Already gone: still fine.
    EXPECT_TRUE(remove_pack_files(Pack::Sort, folder));
}

}  // namespace
}  // namespace vistrel::app
