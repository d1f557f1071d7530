/*
 * Drives the scripted dialog answers through a fake environment and checks their order, the fall
 * back to null, the recorded lines and what a missing or malformed list leads to.
 */
#include "app/shell/dialog_stub.hpp"

#include "support/scratch_dir.hpp"

#include <gtest/gtest.h>

#include <map>

namespace vistrel::app {
namespace {

// The lookup owns the map, so it outlives the argument; an absent name gives nothing, which
// from_env tells apart from a set variable.
platform::EnvLookup env_of(std::map<std::string, std::string> vars) {
    return [vars = std::move(vars)](std::string_view name) -> std::optional<std::string> {
        auto it = vars.find(std::string(name));
        if (it == vars.end()) return std::nullopt;
        return it->second;
    };
}

// Dereferences the parse result unchecked, so the text must be well-formed JSON.
json::Value options(std::string_view text) { return *json::parse(text); }

TEST(DialogStub, AnswersInOrderThenNullAndRecordsEveryDialog) {
    testing::ScratchDir dir;
    const auto log = dir / "dialogs.jsonl";
    auto stub = DialogStub::from_env(env_of({{"VISTREL_TEST_DIALOG_ANSWERS", R"(["/tmp/a.csv",null,["/x","/y"]])"},
                                             {"VISTREL_TEST_DIALOG_LOG", log.string()}}));
    ASSERT_TRUE(stub);
    const auto save = options(R"({"title":"Export events","defaultPath":"vistrel-events.csv"})");
    const auto folder = options(R"({"directory":true,"multiple":false})");
    EXPECT_EQ(stub->answer(true, &save), R"("/tmp/a.csv")");
    // This null is the list's second element, a scripted cancel; the one from the fourth call
    // below comes from the emptied list, and the text is the same.
    EXPECT_EQ(stub->answer(false, &folder), "null");
    EXPECT_EQ(stub->answer(false, nullptr), R"(["/x","/y"])");
    EXPECT_EQ(stub->answer(true, &save), "null");
    // The input names title first, but the expected lines have defaultPath first, the order in
    // which the writer puts the keys.
    EXPECT_EQ(testing::read_file(log),
              R"({"kind":"save","options":{"defaultPath":"vistrel-events.csv","title":"Export events"}})"
              "\n"
              R"({"kind":"open","options":{"directory":true,"multiple":false}})"
              "\n"
              R"({"kind":"open","options":null})"
              "\n"
              R"({"kind":"save","options":{"defaultPath":"vistrel-events.csv","title":"Export events"}})"
              "\n");
}

TEST(DialogStub, OnlyWithAList) {
    EXPECT_FALSE(DialogStub::from_env(env_of({{"VISTREL_TEST_DIALOG_LOG", "/nonexistent/log"}})));
    // A list that does not read answers every dialog as a cancel, and no log is written.
    auto stub = DialogStub::from_env(env_of({{"VISTREL_TEST_DIALOG_ANSWERS", R"({"not":"a list"})"}}));
    ASSERT_TRUE(stub);
    EXPECT_EQ(stub->answer(true, nullptr), "null");
}

}  // namespace
}  // namespace vistrel::app
