/*
 * Pins the manifest's rows to literal values and checks pack presence against real files in
 * scratch folders. The presence tests create, link or remove files under the manifest's names and
 * then ask again, so a renamed model file has to be changed here too.
 */
#include "packs/model_pack.hpp"

#include "support/scratch_dir.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace vistrel {
namespace {

namespace fs = std::filesystem;
using testing::ScratchDir;

// This order fixes the positions in the vectors that present() returns and the tests compare.
constexpr Pack kAllPacks[] = {Pack::Standard, Pack::Extended, Pack::Accurate, Pack::Sort};

TEST(ModelManifest, ListsTheFourModelFilesInDownloadOrder) {
    const auto rows = model_manifest();
    ASSERT_EQ(rows.size(), 4U);
    struct Expected {
        const char* file;
        std::uint64_t size;
        Pack pack;
    };
    // Written out instead of taken from the model table, so that a change to a name, size, pack or
    // the order there shows up as a failure.
    const Expected expected[] = {
        {"detector_coco_s.onnx", 41536160, Pack::Standard},
        {"detector_obj365_m.onnx", 79213509, Pack::Extended},
        {"detector_coco_l.onnx", 125350078, Pack::Accurate},
        {"dinov2_small.onnx", 88532934, Pack::Sort},
    };
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(rows[i].remote_folder, "vistrel");
        EXPECT_EQ(rows[i].file_name, expected[i].file);
        EXPECT_EQ(rows[i].size, expected[i].size);
        EXPECT_EQ(rows[i].pack, expected[i].pack);
    }
}

// Which packs the folder holds, in the order standard, extended, accurate, sort.
std::vector<bool> present(const fs::path& folder) {
    std::vector<bool> out;
    for (const Pack p : kAllPacks) out.push_back(pack_files_present(folder, p));
    return out;
}

TEST(PackFilesPresent, EachPackByItsOwnFiles) {
    // One folder is used throughout and each step builds on the files before it.
    ScratchDir dir;
    EXPECT_EQ(present(dir.path()), (std::vector<bool>{false, false, false, false}));
    testing::write_file(dir / "detector_coco_s.onnx", "model");
    EXPECT_EQ(present(dir.path()), (std::vector<bool>{true, false, false, false}));
    testing::write_file(dir / "dinov2_small.onnx", "model");
    EXPECT_EQ(present(dir.path()), (std::vector<bool>{true, false, false, true}));
    testing::write_file(dir / "detector_obj365_m.onnx", "");  // sizes are not compared
    testing::write_file(dir / "detector_coco_l.onnx", "x");
    EXPECT_EQ(present(dir.path()), (std::vector<bool>{true, true, true, true}));
    // Taking one file away must turn only its own pack off, which shows that the folder is looked
    // at afresh on each call.
    fs::remove(dir / "detector_coco_s.onnx");
    EXPECT_EQ(present(dir.path()), (std::vector<bool>{false, true, true, true}));
}

TEST(PackFilesPresent, WhatCountsAsTheFile) {
    struct Case {
        const char* name;
        void (*make)(const fs::path& file);
        bool present;
    };
    // The lambdas capture nothing, so they convert to plain function pointers and get the path as
    // argument. Link targets are relative and resolve in the link's own folder. The last row
    // relies on a file system that tells upper from lower case.
    const Case cases[] = {
        {"regular file", [](const fs::path& f) { testing::write_file(f, "m"); }, true},
        {"folder of that name", [](const fs::path& f) { fs::create_directories(f); }, false},
        {"link to a file",
         [](const fs::path& f) {
             testing::write_file(f.parent_path() / "real.onnx", "m");
             fs::create_symlink("real.onnx", f);
         },
         true},
        {"link to a folder",
         [](const fs::path& f) {
             fs::create_directories(f.parent_path() / "real");
             fs::create_symlink("real", f);
         },
         false},
        {"dangling link", [](const fs::path& f) { fs::create_symlink("gone.onnx", f); }, false},
        {"partial download only", [](const fs::path& f) { testing::write_file(fs::path(f).replace_extension("part"), "m"); },
         false},
        {"other case", [](const fs::path& f) { testing::write_file(f.parent_path() / "DETECTOR_COCO_S.ONNX", "m"); },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder for each row, so nothing made by an earlier row can count as the file.
        ScratchDir dir;
        c.make(dir / "detector_coco_s.onnx");
        EXPECT_EQ(pack_files_present(dir.path(), Pack::Standard), c.present);
    }
}

TEST(PackFilesPresent, FolderThatCannotBeReadHoldsNothing) {
    ScratchDir dir;
    // A regular file used as the folder makes the lookup inside it fail, and the answer must be
    // false, not an exception.
    testing::write_file(dir / "not-a-folder", "x");
    for (const Pack p : kAllPacks) {
        EXPECT_FALSE(pack_files_present(dir / "missing", p));
        EXPECT_FALSE(pack_files_present(dir / "not-a-folder", p));
    }
}

}  // namespace
}  // namespace vistrel
