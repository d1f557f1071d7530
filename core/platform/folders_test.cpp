/*
 * Checks how the folder paths follow from environment variables and how private folders get
 * created. The path tests feed a lookup, mostly one built from a map, into the resolvers and
 * compare the answers as text. The creation tests make real folders inside a scratch folder, then
 * read the modes back with stat. Umask is state of the whole process, so the test that changes it
 * does so through a scope object that puts the old value back.
 */
#include "platform/folders.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <optional>
#include <string>

#include "support/scratch_dir.hpp"

namespace vistrel::platform {
namespace {

namespace fs = std::filesystem;

// The map moves into the returned closure, so the lookup owns its variables. A name missing from
// the map answers nullopt and a name mapped to "" answers an empty string, which lets the cases
// tell unset from empty.
EnvLookup table_env(std::map<std::string, std::string> vars) {
    return [vars = std::move(vars)](std::string_view name) -> std::optional<std::string> {
        auto it = vars.find(std::string(name));
        if (it == vars.end()) return std::nullopt;
        return it->second;
    };
}

// Folds success and failure into one string, so a table column can expect either. The "error: "
// prefix can't be confused with a resolved path, which starts with a slash.
std::string show(const std::expected<fs::path, Error>& result) {
    return result ? result->string() : "error: " + result.error().message;
}

// One environment and the three texts expected from it, each in the form show() gives: a path, or
// "error: " and the message.
struct FolderCase {
    const char* name;
    std::map<std::string, std::string> env;
    const char* config;
    const char* data;
    const char* ai_client;
};

TEST(Folders, ResolvesFromXdgOrHome) {
    const FolderCase cases[] = {
        {"only HOME, as AI clients start the agent server",
         {{"HOME", "/home/ann"}, {"PATH", "/usr/bin"}, {"USER", "ann"}},
         "/home/ann/.config/com.velmora.vistrel",
         "/home/ann/.local/share/com.velmora.vistrel",
         "/home/ann/.config/Claude/claude_desktop_config.json"},
        {"XDG variables win over HOME",
         {{"HOME", "/home/ann"}, {"XDG_CONFIG_HOME", "/cfg"}, {"XDG_DATA_HOME", "/data"}},
         "/cfg/com.velmora.vistrel",
         "/data/com.velmora.vistrel",
         "/cfg/Claude/claude_desktop_config.json"},
        {"empty XDG variables fall back to HOME",
         {{"HOME", "/home/ann"}, {"XDG_CONFIG_HOME", ""}, {"XDG_DATA_HOME", ""}},
         "/home/ann/.config/com.velmora.vistrel",
         "/home/ann/.local/share/com.velmora.vistrel",
         "/home/ann/.config/Claude/claude_desktop_config.json"},
        {"relative XDG variables fall back to HOME",
         {{"HOME", "/home/ann"}, {"XDG_CONFIG_HOME", "cfg"}, {"XDG_DATA_HOME", "./data"}},
         "/home/ann/.config/com.velmora.vistrel",
         "/home/ann/.local/share/com.velmora.vistrel",
         "/home/ann/.config/Claude/claude_desktop_config.json"},
        {"trailing slashes give no doubled separator",
         {{"HOME", "/home/ann/"}, {"XDG_DATA_HOME", "/data/"}},
         "/home/ann/.config/com.velmora.vistrel",
         "/data/com.velmora.vistrel",
         "/home/ann/.config/Claude/claude_desktop_config.json"},
        {"XDG set, HOME missing: only what XDG names resolves",
         {{"XDG_CONFIG_HOME", "/cfg"}},
         "/cfg/com.velmora.vistrel",
         "error: cannot resolve the data folder",
         "/cfg/Claude/claude_desktop_config.json"},
        {"nothing set",
         {},
         "error: cannot resolve the config folder",
         "error: cannot resolve the data folder",
         "error: cannot resolve the config folder"},
        {"empty HOME",
         {{"HOME", ""}, {"XDG_CONFIG_HOME", ""}},
         "error: cannot resolve the config folder",
         "error: cannot resolve the data folder",
         "error: cannot resolve the config folder"},
        {"relative HOME would depend on the working folder",
         {{"HOME", "home/ann"}},
         "error: cannot resolve the config folder",
         "error: cannot resolve the data folder",
         "error: cannot resolve the config folder"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto env = table_env(c.env);
        // EXPECT rather than ASSERT, so a wrong path in one row doesn't hide the results of the
        // other checks.
        EXPECT_EQ(show(config_dir(env)), c.config);
        EXPECT_EQ(show(data_dir(env)), c.data);
        EXPECT_EQ(show(ai_client_config_path(env)), c.ai_client);
    }
}

TEST(Folders, ProcessEnvironmentIsTheDefault) {
    // The real environment of the test run: whatever it holds, both resolvers agree with a lookup
    // of the same variables.
    EXPECT_EQ(show(config_dir()), show(config_dir(process_env())));
    EXPECT_EQ(show(data_dir()), show(data_dir(process_env())));
}

// Keeps the permission bits together with setuid, setgid and sticky, and drops the file type. An
// unexpected special bit therefore fails the comparison too. ASSERT can't be used in a function
// that returns a value; after a failed stat the zeroed struct gives mode 0.
mode_t mode_of(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

// Sets a umask for one scope.
class UmaskScope {
public:
    // umask() sets the new mask and returns the previous one in the same call, which is the only
    // value the destructor needs.
    explicit UmaskScope(mode_t mask) : old_(::umask(mask)) {}
    ~UmaskScope() { ::umask(old_); }
    UmaskScope(const UmaskScope&) = delete;
    UmaskScope& operator=(const UmaskScope&) = delete;

private:
    mode_t old_;
};

TEST(EnsurePrivateDir, CreatesEveryMissingFolderWith0700) {
    testing::ScratchDir scratch;
    const fs::path deep = scratch / "a/b/c";
    // Mask 0277 is the hard case: mkdir with 0700 yields 0500, so an ordinary user could not
    // create "b" inside "a" unless each folder got its chmod before the next mkdir. Mask 022 takes
    // nothing from 0700.
    for (mode_t mask : {mode_t{0}, mode_t{022}, mode_t{0277}}) {
        SCOPED_TRACE(mask);
        // Folders that exist keep their mode, so leftovers of the previous round would hide what
        // this mask does.
        fs::remove_all(scratch / "a");
        UmaskScope umask_scope(mask);
        ASSERT_TRUE(ensure_private_dir(deep).has_value());
        EXPECT_EQ(mode_of(scratch / "a"), 0700U);
        EXPECT_EQ(mode_of(scratch / "a/b"), 0700U);
        EXPECT_EQ(mode_of(deep), 0700U);
    }
}

TEST(EnsurePrivateDir, LeavesExistingFoldersAlone) {
    testing::ScratchDir scratch;
    fs::create_directories(scratch / "shared");
    // Set explicitly because the mode from create_directories depends on the umask. 0755 differs
    // from 0700, so an unwanted chmod would show.
    ASSERT_EQ(::chmod((scratch / "shared").c_str(), 0755), 0);
    // The trailing slash leaves the path without a file name; it is dropped before the walk, which
    // then finds "mine" missing and stops at "shared".
    ASSERT_TRUE(ensure_private_dir(scratch / "shared/mine/").has_value());
    EXPECT_EQ(mode_of(scratch / "shared"), 0755U);
    EXPECT_EQ(mode_of(scratch / "shared/mine"), 0700U);
    // A second call finds everything there and changes nothing.
    ASSERT_EQ(::chmod((scratch / "shared/mine").c_str(), 0750), 0);
    ASSERT_TRUE(ensure_private_dir(scratch / "shared/mine").has_value());
    EXPECT_EQ(mode_of(scratch / "shared/mine"), 0750U);
}

TEST(EnsurePrivateDir, FailsWithTheSystemText) {
    testing::ScratchDir scratch;
    testing::write_file(scratch / "file", "x");

    // Here stat succeeds and the folder check fails. For "file/sub" below, stat itself fails with
    // ENOTDIR, which ends the walk because only ENOENT means missing. Both give the same text.
    auto on_file = ensure_private_dir(scratch / "file");
    ASSERT_FALSE(on_file.has_value());
    EXPECT_EQ(on_file.error().message, "Not a directory");

    auto below_file = ensure_private_dir(scratch / "file/sub");
    ASSERT_FALSE(below_file.has_value());
    EXPECT_EQ(below_file.error().message, "Not a directory");

    // The length 4 is needed: without it the string would end at the NUL and hold just "/x".
    auto with_nul = ensure_private_dir(fs::path(scratch.path().string() + std::string("/x\0y", 4)));
    ASSERT_FALSE(with_nul.has_value());
    EXPECT_EQ(with_nul.error().message, "the folder path contains a NUL character");
    // System calls read a path up to its first NUL, so "x" would appear here if the check came
    // after the first mkdir.
    EXPECT_FALSE(fs::exists(scratch / "x"));
}

TEST(EnsurePrivateDir, ReportsAFolderItMayNotWriteInto) {
    if (::geteuid() == 0) GTEST_SKIP() << "root writes anywhere";
    testing::ScratchDir scratch;
    fs::create_directories(scratch / "locked");
    // Mode 0500 still allows searching the folder, so stat reports "sub" as missing and the
    // refusal comes from mkdir.
    ASSERT_EQ(::chmod((scratch / "locked").c_str(), 0500), 0);
    auto result = ensure_private_dir(scratch / "locked/sub");
    ::chmod((scratch / "locked").c_str(), 0700);
    // Checked after the mode is back, since a failed ASSERT leaves the test at once and would skip
    // the chmod.
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message, "Permission denied");
}

}  // namespace
}  // namespace vistrel::platform
