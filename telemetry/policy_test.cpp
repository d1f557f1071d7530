#include "telemetry/policy.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <map>

#include "support/scratch_dir.hpp"

namespace vistrel::telemetry {
namespace {

namespace fs = std::filesystem;
using vistrel::testing::ScratchDir;
using vistrel::testing::write_file;

TEST(DisableValue, FollowsTheNumberThenTheFourWords) {
    struct Case {
        const char* content;
        PolicyValue expected;
    };
    const Case cases[] = {
        {"1", PolicyValue::OptOut},
        {"2", PolicyValue::OptOut},  // any non-zero number, as the DWORD 2 was
        {"01", PolicyValue::OptOut},
        {"4294967295", PolicyValue::OptOut},
        {"1\n", PolicyValue::OptOut},
        {"0", PolicyValue::NoOptOut},
        {"00", PolicyValue::NoOptOut},
        {" YES \n", PolicyValue::OptOut},
        {"On", PolicyValue::OptOut},
        {"true", PolicyValue::OptOut},
        {"\tTRUE\r\n", PolicyValue::OptOut},
        {"no", PolicyValue::NoOptOut},
        {"off", PolicyValue::NoOptOut},
        {"", PolicyValue::NoOptOut},
        {"   ", PolicyValue::NoOptOut},
        {"yes please", PolicyValue::NoOptOut},
        {"y", PolicyValue::NoOptOut},
        {"-1", PolicyValue::NoOptOut},
        {"0x1", PolicyValue::NoOptOut},
        // Too wide for the 32-bit number, and not one of the words either.
        {"4294967296", PolicyValue::NoOptOut},
        {"1 1", PolicyValue::NoOptOut},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("content: '") + c.content + "'");
        EXPECT_EQ(disable_value(c.content), c.expected);
    }
}

class PolicyPlacesTest : public ::testing::Test {
protected:
    ScratchDir dir;
    fs::path exe = dir / "bin";
    fs::path data = dir / "data";
    fs::path user = dir / "home" / "velmora" / "DisableAnalytics";
    fs::path machine = dir / "etc" / "velmora" / "DisableAnalytics";

    PolicyPlaces places() const { return {exe, data, user, machine}; }
};

TEST_F(PolicyPlacesTest, NothingThereMeansNoOptOut) { EXPECT_FALSE(policy_opts_out(places())); }

TEST_F(PolicyPlacesTest, MarkerFileBesideTheExecutableOrInTheDataFolderOptsOut) {
    write_file(exe / kOptOutMarker, "");
    EXPECT_TRUE(policy_opts_out(places()));
    fs::remove(exe / kOptOutMarker);
    write_file(data / kOptOutMarker, "0");  // the content is never read
    EXPECT_TRUE(policy_opts_out(places()));
}

TEST_F(PolicyPlacesTest, FolderNamedLikeTheMarkerDoesNotCount) {
    fs::create_directories(exe / kOptOutMarker);
    fs::create_directories(data / kOptOutMarker);
    EXPECT_FALSE(policy_opts_out(places()));
}

TEST_F(PolicyPlacesTest, MarkerWinsBeforeThePolicyFilesAreRead) {
    write_file(exe / kOptOutMarker, "");
    write_file(user, "0");
    EXPECT_TRUE(policy_opts_out(places()));
}

TEST_F(PolicyPlacesTest, UserZeroGoesOnToTheMachineFile) {
    write_file(user, "0");
    write_file(machine, "  Yes \n");
    EXPECT_TRUE(policy_opts_out(places()));
    write_file(machine, "no");
    EXPECT_FALSE(policy_opts_out(places()));
}

TEST_F(PolicyPlacesTest, EitherPolicyFileAloneOptsOut) {
    write_file(user, "2");
    EXPECT_TRUE(policy_opts_out(places()));
    fs::remove(user);
    write_file(machine, "true");
    EXPECT_TRUE(policy_opts_out(places()));
}

TEST_F(PolicyPlacesTest, UnreadablePolicyEntriesGiveNoOptOut) {
    fs::create_directories(user);  // a folder where the file should be
    write_file(machine, std::string(5000, '1'));  // far too long to be a value
    EXPECT_FALSE(policy_opts_out(places()));
}

TEST_F(PolicyPlacesTest, UnknownPlacesAreSkipped) {
    write_file(machine, "1");
    EXPECT_FALSE(policy_opts_out({std::nullopt, data, std::nullopt, std::nullopt}));
    EXPECT_TRUE(policy_opts_out({std::nullopt, data, std::nullopt, machine}));
}

TEST_F(PolicyPlacesTest, EmptyDataFolderIsNotTheWorkingFolder) {
    const fs::path cwd = fs::current_path();
    fs::current_path(dir.path());
    write_file(dir / kOptOutMarker, "");
    const bool opted_out = policy_opts_out({std::nullopt, fs::path(), std::nullopt, std::nullopt});
    fs::current_path(cwd);
    EXPECT_FALSE(opted_out);
}

TEST(DefaultUserPolicyFile, FollowsTheConfigHome) {
    using Env = std::map<std::string, std::string>;
    struct Case {
        const char* name;
        Env env;
        std::optional<fs::path> expected;
    };
    const Case cases[] = {
        {"xdg", {{"XDG_CONFIG_HOME", "/x/cfg"}, {"HOME", "/home/u"}}, fs::path("/x/cfg/velmora/DisableAnalytics")},
        {"home", {{"HOME", "/home/u"}}, fs::path("/home/u/.config/velmora/DisableAnalytics")},
        {"relative xdg", {{"XDG_CONFIG_HOME", "cfg"}, {"HOME", "/home/u"}},
         fs::path("/home/u/.config/velmora/DisableAnalytics")},
        {"empty xdg", {{"XDG_CONFIG_HOME", ""}, {"HOME", "/home/u"}},
         fs::path("/home/u/.config/velmora/DisableAnalytics")},
        {"nothing", {}, std::nullopt},
        {"empty home", {{"HOME", ""}}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Env env = c.env;
        auto lookup = [env](std::string_view name) -> std::optional<std::string> {
            auto it = env.find(std::string(name));
            if (it == env.end()) return std::nullopt;
            return it->second;
        };
        EXPECT_EQ(default_user_policy_file(lookup), c.expected);
    }
}

TEST(ExecutableDir, IsTheTestProgramsFolder) {
    const auto found = executable_dir();
    ASSERT_TRUE(found);
    EXPECT_TRUE(fs::exists(*found / "telemetry_test"));
}

}  // namespace
}  // namespace vistrel::telemetry
