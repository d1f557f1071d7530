/*
 * Checks, against real files in a scratch folder, how the MCP client code adds, removes and
 * reports one server entry in Claude Desktop's JSON config. Each test builds a Home, whose places
 * stand for the program's path and environment, prepares the config file, calls the functions and
 * then reads the file back from disk. Refusals are checked as strictly as successes: the error
 * text must match, and content that could not be understood must stay as it was. Several tests
 * compare whole texts, so a change of wording, key order or indentation shows up here.
 */
#include "app/mcp_setup/mcp_client.hpp"

#include "json/value.hpp"
#include "json/write.hpp"
#include "support/scratch_dir.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vistrel::app {
namespace {

namespace fs = std::filesystem;
using vistrel::testing::read_file;
using vistrel::testing::write_file;

// A home with a config folder, the program and its sidecar in an install folder.
struct Home {
    // Declared first because the paths below are built from it in declaration order; moving it
    // down would make them read an unconstructed member.
    vistrel::testing::ScratchDir scratch;
    fs::path config = scratch.path() / "config";
    fs::path claude = config / "Claude";
    fs::path file = claude / "claude_desktop_config.json";
    fs::path install = scratch.path() / "opt";
    fs::path sidecar = install / "vistrel-mcp";
    McpPlaces places;

    // Leaves the state "Claude installed, nothing configured": the Claude folder exists, but the
    // config file does not. Tests that need a file write it themselves.
    Home() {
        fs::create_directories(claude);
        write_file(install / "vistrel-desktop", "program");
        write_file(sidecar, "sidecar");
        places.self_exe = install / "vistrel-desktop";
        // The lambda holds its own string copy of the config path, under the same name as the
        // member. Every other variable reads as unset, so the developer's real environment cannot
        // leak into a test.
        places.env = [config = config.string()](std::string_view name) -> std::optional<std::string> {
            if (name == "XDG_CONFIG_HOME") return config;
            return std::nullopt;
        };
    }
    // Requires the file to hold valid JSON, since the parse result is dereferenced unchecked.
    [[nodiscard]] json::Value document() const { return *json::parse(read_file(file)); }
    [[nodiscard]] std::string command_of(const json::Value& doc, std::string_view name) const {
        const json::Value* entry = doc.find("mcpServers")->find(name);
        return entry == nullptr ? "<none>" : *entry->find("command")->get_string();
    }
};

TEST(McpClient, AddCreatesAMissingFileWithOnlyTheEntry) {
    Home home;
    ASSERT_TRUE(mcp_add_entry(kMcpEntry, kMcpSidecar, home.places));
    // The whole text is compared, so two-space indentation, the lack of a final newline and the
    // absence of other members are all pinned.
    EXPECT_EQ(read_file(home.file), "{\n  \"mcpServers\": {\n    \"velmora-vistrel\": {\n      \"command\": \"" +
                                        home.sidecar.string() + "\"\n    }\n  }\n}");
    struct stat info {};
    ASSERT_EQ(::stat(home.file.c_str(), &info), 0);
    // The mask drops the file type and keeps the permission bits with setuid, setgid and sticky. A
    // new file must therefore be readable and writable by its owner alone.
    EXPECT_EQ(info.st_mode & 07777U, 0600U);
    EXPECT_TRUE(mcp_status(kMcpEntry, kMcpSidecar, home.places).claude_configured);
}

TEST(McpClient, OtherMembersSurviveAddAndRemove) {
    Home home;
    // The entry already exists with an old command, so add has to replace it. "theme" stands
    // before "mcpServers" here, which lets the order check below prove that the keys were sorted
    // on writing.
    write_file(home.file, R"({"theme":"dark","mcpServers":{"other":{"command":"/bin/o","args":["a"]},)"
                          R"("velmora-vistrel":{"command":"/old/path"}},"zoom":{"level":2}})");
    ASSERT_TRUE(mcp_add_entry(kMcpEntry, kMcpSidecar, home.places));
    json::Value doc = home.document();
    EXPECT_EQ(home.command_of(doc, "velmora-vistrel"), home.sidecar.string());
    EXPECT_EQ(home.command_of(doc, "other"), "/bin/o");
    // Parsed values are compared rather than text, because the rewrite changes the whitespace
    // around them.
    EXPECT_EQ(*doc.find("mcpServers")->find("other")->find("args"), *json::parse(R"(["a"])"));
    EXPECT_EQ(*doc.find("theme")->get_string(), "dark");
    EXPECT_EQ(*doc.find("zoom"), *json::parse(R"({"level":2})"));
    // Sorted keys, two-space indentation.
    EXPECT_LT(read_file(home.file).find("\"mcpServers\""), read_file(home.file).find("\"theme\""));
    EXPECT_TRUE(read_file(home.file).starts_with("{\n  \"mcpServers\": {\n    \"other\": {"));

    ASSERT_TRUE(mcp_remove_entry(kMcpEntry, home.places));
    doc = home.document();
    EXPECT_EQ(home.command_of(doc, "velmora-vistrel"), "<none>");
    EXPECT_EQ(home.command_of(doc, "other"), "/bin/o");
    EXPECT_EQ(*doc.find("theme")->get_string(), "dark");

    // The last entry gone leaves an empty mcpServers in place.
    write_file(home.file, R"({"mcpServers":{"velmora-vistrel":{"command":"/x"}}})");
    ASSERT_TRUE(mcp_remove_entry(kMcpEntry, home.places));
    EXPECT_EQ(home.document(), *json::parse(R"({"mcpServers":{}})"));
}

TEST(McpClient, AFileThatIsNoObjectIsLeftUntouched) {
    // An array, a truncated object, an empty file and a bare string share one message; an object
    // whose mcpServers has the wrong type gets its own. An existing empty file is refused, unlike
    // a missing one, which add creates.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"[1,2]", "claude_desktop_config.json is not a JSON object; not touching it"},
        {"{\"mcpServers\": ", "claude_desktop_config.json is not a JSON object; not touching it"},
        {"", "claude_desktop_config.json is not a JSON object; not touching it"},
        {"\"text\"", "claude_desktop_config.json is not a JSON object; not touching it"},
        {R"({"mcpServers":[]})", "the mcpServers entry in claude_desktop_config.json is not an object"},
    };
    for (const auto& [content, error] : cases) {
        Home home;
        write_file(home.file, content);
        const auto added = mcp_add_entry(kMcpEntry, kMcpSidecar, home.places);
        // Must be an ASSERT: reading error() from a result that holds a value is undefined
        // behaviour.
        ASSERT_FALSE(added.has_value()) << content;
        EXPECT_EQ(added.error(), error);
        EXPECT_EQ(read_file(home.file), content);
        // Remove has nothing to do there either, and says so by succeeding.
        EXPECT_TRUE(mcp_remove_entry(kMcpEntry, home.places));
        EXPECT_EQ(read_file(home.file), content);
        EXPECT_FALSE(mcp_status(kMcpEntry, kMcpSidecar, home.places).claude_configured);
    }
}

// Covers two cases: a missing file must not be created, and a file without our entry must not be
// rewritten, even with equal content.
TEST(McpClient, RemoveWithNothingToRemoveWritesNothing) {
    Home home;
    EXPECT_TRUE(mcp_remove_entry(kMcpEntry, home.places));
    EXPECT_FALSE(fs::exists(home.file));

    write_file(home.file, R"({"mcpServers":{"other":{"command":"/bin/o"}}})");
    struct stat before {};
    ASSERT_EQ(::stat(home.file.c_str(), &before), 0);
    ASSERT_TRUE(mcp_remove_entry(kMcpEntry, home.places));
    struct stat after {};
    ASSERT_EQ(::stat(home.file.c_str(), &after), 0);
    // Both checks are needed: replacing the file by a rename would give another inode, while
    // writing in place would keep the inode but move the modification time.
    EXPECT_EQ(before.st_ino, after.st_ino);
    EXPECT_EQ(before.st_mtim.tv_sec, after.st_mtim.tv_sec);
    EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
}

TEST(McpClient, ModeIsKeptAndALinkIsWrittenThrough) {
    Home home;
    const fs::path real = home.scratch.path() / "dotfiles" / "claude.json";
    write_file(real, R"({"keep":true})");
    // 0640 differs from the 0600 a new file gets, so the check below can tell a kept mode from the
    // default one.
    ASSERT_EQ(::chmod(real.c_str(), 0640), 0);
    fs::create_symlink(real, home.file);

    ASSERT_TRUE(mcp_add_entry(kMcpEntry, kMcpSidecar, home.places));
    // A rename onto the link's own name would leave a regular file here and the real file
    // unchanged.
    EXPECT_TRUE(fs::is_symlink(home.file));
    const json::Value doc = *json::parse(read_file(real));
    EXPECT_EQ(home.command_of(doc, "velmora-vistrel"), home.sidecar.string());
    EXPECT_TRUE(*doc.find("keep")->get_bool());
    struct stat info {};
    ASSERT_EQ(::stat(real.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777U, 0640U);
    // No temporary file is left beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(real.parent_path()), fs::directory_iterator()), 1);
}

// Links are treated differently by role: one in place of the sidecar is refused even though its
// target exists, while one leading to the program is followed to find the install folder.
TEST(McpClient, ASidecarThatIsALinkOrMissingIsNotUsed) {
    Home home;
    const fs::path elsewhere = home.scratch.path() / "elsewhere";
    write_file(elsewhere, "other program");
    fs::remove(home.sidecar);
    fs::create_symlink(elsewhere, home.sidecar);
    // The program itself is found through a link, as /proc/self/exe is.
    const fs::path launcher = home.scratch.path() / "self";
    fs::create_symlink(home.install / "vistrel-desktop", launcher);
    // The launcher's own folder holds no vistrel-mcp. The lookup at the end can succeed only if
    // the link is resolved to the install folder first.
    home.places.self_exe = launcher;

    EXPECT_FALSE(find_sidecar_exe(kMcpSidecar, home.places).has_value());
    const auto added = mcp_add_entry(kMcpEntry, kMcpSidecar, home.places);
    ASSERT_FALSE(added.has_value());
    EXPECT_EQ(added.error(), "vistrel-mcp was not found next to the app. Reinstalling fixes this.");
    // The sidecar is missing, so add must fail before it creates any config file.
    EXPECT_FALSE(fs::exists(home.file));

    write_file(home.file, R"({"mcpServers":{"velmora-vistrel":{"command":"/somewhere/else"}}})");
    // Without a sidecar, exe and snippet are null, yet the registered entry is still reported. It
    // is configured but not current, since there is no sidecar of this program to match.
    EXPECT_EQ(serialize_mcp_status(mcp_status(kMcpEntry, kMcpSidecar, home.places)),
              R"({"exe":null,"claudeInstalled":true,"claudeConfigured":true,"snippet":null,)"
              R"("claudeCommand":"/somewhere/else","claudeCurrent":false})");

    // The link is removed first so that the name becomes a regular file of its own.
    fs::remove(home.sidecar);
    write_file(home.sidecar, "sidecar");
    EXPECT_EQ(find_sidecar_exe(kMcpSidecar, home.places), home.sidecar);
}

TEST(McpClient, StatusCarriesTheSnippetForOtherClients) {
    Home home;
    // Only the Claude folder goes; the config folder above it still resolves. This is the "not
    // installed" case, distinct from the unresolvable folder in the next test.
    fs::remove_all(home.claude);
    const McpStatus status = mcp_status(kMcpEntry, kMcpSidecar, home.places);
    EXPECT_EQ(status.exe, home.sidecar.string());
    EXPECT_FALSE(status.claude_installed);
    EXPECT_FALSE(status.claude_configured);
    // The same text that add writes into a missing file, offered even though Claude is not there.
    EXPECT_EQ(status.snippet, "{\n  \"mcpServers\": {\n    \"velmora-vistrel\": {\n      \"command\": \"" +
                                  home.sidecar.string() + "\"\n    }\n  }\n}");
    const auto added = mcp_add_entry(kMcpEntry, kMcpSidecar, home.places);
    ASSERT_FALSE(added.has_value());
    EXPECT_EQ(added.error(),
              "Claude Desktop does not seem to be installed (no Claude folder in ~/.config). Install it from "
              "https://claude.ai/download, or use the config snippet with another MCP client.");
}

TEST(McpClient, WithoutAConfigFolderNothingIsWritten) {
    Home home;
    // No variable is set at all, so no fallback can supply a config folder either.
    home.places.env = [](std::string_view) -> std::optional<std::string> { return std::nullopt; };
    // Both calls run before the loop body starts. Remove fails here, although it succeeds when the
    // folder is known and merely holds no file.
    for (const auto& outcome : {mcp_add_entry(kMcpEntry, kMcpSidecar, home.places),
                                mcp_remove_entry(kMcpEntry, home.places)}) {
        ASSERT_FALSE(outcome.has_value());
        EXPECT_EQ(outcome.error(), "cannot resolve the config folder");
    }
    const McpStatus status = mcp_status(kMcpEntry, kMcpSidecar, home.places);
    // The sidecar is found from the program's path, so it does not depend on the environment.
    EXPECT_TRUE(status.exe.has_value());
    EXPECT_FALSE(status.claude_installed);
    EXPECT_FALSE(status.claude_configured);
}

}  // namespace
}  // namespace vistrel::app

namespace vistrel::app {
namespace {

// A FIFO, a device or an endless file at the config's name is refused at once and never changed.
TEST(McpClient, AConfigThatIsNoSmallRegularFileIsRefusedAtOnce) {
    struct Case {
        const char* name;
        // A plain function pointer is enough because the lambdas capture nothing. They return
        // void, which ASSERT_EQ needs; a failed assertion leaves only the lambda, not the test.
        void (*make)(const fs::path& file);
        const char* reason;
    } cases[] = {
        {"fifo", [](const fs::path& file) { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }, "not a regular file"},
        {"link to /dev/zero", [](const fs::path& file) { fs::create_symlink("/dev/zero", file); }, "not a regular file"},
        {"far too large",
         [](const fs::path& file) {
             write_file(file, "{}");
             // Grows the file to 67108864 bytes, 16 times the limit of 4194304. It still begins
             // with "{}", so its size is the reason for the refusal.
             fs::resize_file(file, 64ULL * 1024 * 1024);
         },
         "the file is too large (more than 4194304 bytes)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Home home;
        c.make(home.file);
        // symlink_status looks at the name itself, so the /dev/zero case records a link, not a
        // device. Comparing it at the end shows that nothing replaced the name.
        const auto kind = fs::symlink_status(home.file).type();
        // There is no timeout here: waiting for a writer on the FIFO, or reading /dev/zero to its
        // end, would hang the test instead of failing it.
        const McpStatus status = mcp_status(kMcpEntry, kMcpSidecar, home.places);
        EXPECT_TRUE(status.claude_installed);
        EXPECT_FALSE(status.claude_configured);
        const auto added = mcp_add_entry(kMcpEntry, kMcpSidecar, home.places);
        ASSERT_FALSE(added.has_value());
        EXPECT_EQ(added.error(),
                  std::string("claude_desktop_config.json cannot be read (") + c.reason + "); not touching it");
        // Remove succeeds although the file cannot be read, just as it does for malformed JSON.
        EXPECT_TRUE(mcp_remove_entry(kMcpEntry, home.places).has_value());
        EXPECT_EQ(fs::symlink_status(home.file).type(), kind);
    }
}

// After an installation elsewhere (cmake --install) the client's entry may still start the sidecar
// of the build that registered it: connected, but not to this program.
TEST(McpClient, StatusTellsWhetherTheEntryStartsThisProgramsSidecar) {
    Home home;
    const fs::path old_build = home.scratch.path() / "build" / "bin" / "vistrel-mcp";
    write_file(old_build, "old sidecar");
    // Gives the install folder a second name. The sidecar reached through it is still a regular
    // file, only its path is spelled differently.
    fs::create_symlink(home.install, home.scratch.path() / "opt-link");
    struct Case {
        std::string name;
        std::string registered;  // empty: the entry has no command text
        bool current;
    };
    const std::vector<Case> cases{
        {"this program's sidecar", home.sidecar.string(), true},
        {"the same file through a link", (home.scratch.path() / "opt-link" / "vistrel-mcp").string(), true},
        {"the same file spelled with ..", (home.install / ".." / "opt" / "vistrel-mcp").string(), true},
        {"the old build's sidecar", old_build.string(), false},
        {"a sidecar that is gone", (home.scratch.path() / "gone" / "vistrel-mcp").string(), false},
        {"no command", "", false},
    };
    for (const Case& c : cases) {
        // to_string quotes and escapes the path before the braces are put around it: /x becomes
        // "/x" and then {"command":"/x"}.
        const std::string entry = c.registered.empty()
                                      ? std::string(R"({"args":[]})")
                                      : json::to_string(json::Value(c.registered)).insert(0, R"({"command":)") + "}";
        write_file(home.file, R"({"mcpServers":{"velmora-vistrel":)" + entry + "}}");
        const McpStatus status = mcp_status(kMcpEntry, kMcpSidecar, home.places);
        // True for all six cases: the entry's presence counts, even when it has no command.
        EXPECT_TRUE(status.claude_configured) << c.name;
        // The command is reported exactly as registered, so the spelling with ".." comes back
        // unresolved.
        EXPECT_EQ(status.claude_command, c.registered.empty() ? std::nullopt : std::optional(c.registered)) << c.name;
        // Being current depends on the file reached, not on the text: three spellings of one
        // sidecar pass, while another file or a missing one does not.
        EXPECT_EQ(status.claude_current, c.current) << c.name;
    }
    // Connecting again points the entry at this program's sidecar.
    write_file(home.file, R"({"mcpServers":{"velmora-vistrel":{"command":")" + old_build.string() + R"("}}})");
    ASSERT_TRUE(mcp_add_entry(kMcpEntry, kMcpSidecar, home.places));
    EXPECT_TRUE(mcp_status(kMcpEntry, kMcpSidecar, home.places).claude_current);
}

}  // namespace
}  // namespace vistrel::app
