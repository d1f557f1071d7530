// The call table (tests/commands/cases.jsonl) on a real store. Each line is one of:
//   {"section": name, "packs": [...], "settings": {...}}  a fresh user with these packs installed
//   {"call": name, "args": {...}, "answer": text}           the exact answer text
//   {"call": name, "args": {...}, "error": text}            the exact error text
//   {"call": name, "args": {...}, "contains": [text, ...]}  an answer holding each text
//   {"call": name, "args": {...}, "unhandled": true}        not a command
//   {"call": name, "args": {...}, "noanswer": true}         handled, never answered
// with optional "usage": [...] (the usage events the call sends, in order; [] for none) and
// "emits": [[event, payload], ...]. "$DATA" and "$MODELS" in expected texts stand for the scratch
// data and models folders.

#include "app/commands/command_fixture.hpp"
#include "app/commands/desktop_services.hpp"
#include "json/write.hpp"

#include <fstream>

namespace vistrel::app {
namespace {

// The search resumes behind the inserted text, so a replacement that itself holds `from` is not
// expanded again: with "$DATA" and "/tmp/x", "$DATA/a" becomes "/tmp/x/a" and the search goes on
// at index 6. `from` must not be empty, since an empty text is found at every position and the
// loop would not end.
std::string replace_all(std::string text, std::string_view from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// Any name but these three gives the Standard pack, so a misspelt name in the table does not fail
// here; it runs its section with Standard.
Pack pack_named(std::string_view name) {
    if (name == "extended") return Pack::Extended;
    if (name == "accurate") return Pack::Accurate;
    if (name == "sort") return Pack::Sort;
    return Pack::Standard;
}

// Rows run in file order on the user of their section, so what one call stores is there for the
// next, and moving a row can change its answer. A section row replaces the user and with it all
// such state. ASSERT stops the whole table at a row that cannot be judged, while EXPECT notes the
// difference and goes on.
TEST(CommandTable, EveryRowAnswersAsWritten) {
    std::ifstream in(VISTREL_COMMAND_CASES);
    ASSERT_TRUE(in) << VISTREL_COMMAND_CASES;
    std::unique_ptr<CommandFixture> user;
    std::string section;
    std::string line;
    int number = 0;
    int calls = 0;
    while (std::getline(in, line)) {
        // Counted before blank lines and '#' lines are skipped, so the number in a failure message
        // is the real line of the file.
        ++number;
        if (line.empty() || line[0] == '#') continue;
        // Replaced in the raw line before it is parsed, so the placeholders work in arguments as
        // well as in expected texts. The folder paths land inside JSON strings and must therefore
        // hold no quote or backslash. Before the first section there is no user and nothing to
        // replace.
        if (user) {
            line = replace_all(std::move(line), "$DATA", user->data().string());
            line = replace_all(std::move(line), "$MODELS", user->models.string());
        }
        auto row = json::parse(line);
        ASSERT_TRUE(row) << "line " << number << " is not JSON";
        if (const json::Value* name = row->find("section")) {
            section = *name->get_string();
            user = std::make_unique<CommandFixture>();
            user->install({});
            if (const json::Value* packs = row->find("packs")) {
                for (const json::Value& pack : *packs->get_array()) user->install({pack_named(*pack.get_string())});
            }
            continue;
        }
        ASSERT_TRUE(user) << "line " << number << " comes before any section";
        const std::string where = fmt::format("line {} ({}): {}", number, section, line);
        const std::string command = *row->find("call")->get_string();
        const json::Value* args = row->find("args");
        // A row without "args" passes an empty object, not null. It is a named value because
        // invoke takes a reference, and both arms of the conditional below then refer to an
        // existing object without a copy.
        const json::Value no_args = json::Value::object();
        // Filled by the responder below and checked right after invoke returns, so a row judges
        // only an answer given during the call itself.
        std::optional<CommandAnswer> answer;
        // The shell keeps its emits for the whole section. This mark tells those of the current
        // call from those of earlier rows.
        const auto emitted_before = user->shell->emits().size();
        // Drops the usage events left by installing packs or by rows without a "usage" key;
        // otherwise they would be counted as this call's.
        user->take_usage();
        const bool handled = user->dispatcher.invoke(command, args ? *args : no_args,
                                                     [&](CommandAnswer a) { answer = std::move(a); });
        ++calls;
        // The flag must be true to count. Such a row is finished after these two checks: a "usage"
        // or "emits" key on it is not compared, and the same holds for "noanswer" below.
        if (const json::Value* unhandled = row->find("unhandled"); unhandled && *unhandled->get_bool()) {
            EXPECT_FALSE(handled) << where;
            EXPECT_FALSE(answer) << where;
            continue;
        }
        ASSERT_TRUE(handled) << where;
        if (const json::Value* none = row->find("noanswer"); none && *none->get_bool()) {
            EXPECT_FALSE(answer) << where;
            continue;
        }
        ASSERT_TRUE(answer) << where;
        // The prefix keeps the two outcomes apart: a call that fails with the text expected as its
        // answer still differs, and the failure message shows which of the two came back.
        const std::string actual = *answer ? "answer: " + **answer : "error: " + answer->error();
        // The first of the three keys found decides the comparison. A row with none of them only
        // requires that the call was answered.
        if (const json::Value* text = row->find("answer")) {
            EXPECT_EQ(actual, "answer: " + *text->get_string()) << where;
        } else if (const json::Value* error = row->find("error")) {
            EXPECT_EQ(actual, "error: " + *error->get_string()) << where;
        } else if (const json::Value* parts = row->find("contains")) {
            for (const json::Value& part : *parts->get_array()) {
                EXPECT_NE(actual.find(*part.get_string()), std::string::npos) << *part.get_string() << "\n" << where;
            }
        }
        // A row without this key leaves usage unchecked; an empty list demands that the call sent
        // none.
        if (const json::Value* usage = row->find("usage")) {
            std::vector<std::string> expected;
            for (const json::Value& u : *usage->get_array()) expected.push_back(*u.get_string());
            EXPECT_EQ(user->take_usage(), expected) << where;
        }
        if (const json::Value* emits = row->find("emits")) {
            std::vector<std::pair<std::string, std::string>> expected, got;
            for (const json::Value& e : *emits->get_array()) {
                expected.emplace_back(*(*e.get_array())[0].get_string(), *(*e.get_array())[1].get_string());
            }
            const auto all = user->shell->emits();
            // With 3 emits before the call and 5 after it, entries 3 and 4 are compared, in order
            // and with their payloads.
            for (std::size_t i = emitted_before; i < all.size(); ++i) got.emplace_back(all[i].event, all[i].payload);
            EXPECT_EQ(got, expected) << where;
        }
    }
    // A table that is empty or holds only comments and sections would otherwise pass without
    // testing anything.
    EXPECT_GT(calls, 0);
}

// The shell's seam answers the way the table does: through the responder, once, or not at all for
// a name it does not know and for a restart.
TEST(CommandSeam, AnswersOnlyThroughTheResponder) {
    // No `answer` means that the responder must not be called. `handled` then tells an unknown
    // name (false) from a restart (true).
    struct Case {
        std::string_view name;
        bool handled;
        std::optional<CommandResult> answer;
    };
    // Each name is called with an empty object, so `set_onboarded` shows the error for a missing
    // argument. "Onboarded" differs from a known command only in its first letter and must stay
    // unknown.
    const Case cases[] = {
        {"onboarded", true, CommandResult("false")},
        {"set_onboarded", true, CommandResult(std::unexpected(std::string(
                                    "invalid args `on` for command `set_onboarded`: command set_onboarded missing "
                                    "required key on")))},
        {"echo", false, std::nullopt},
        {"Onboarded", false, std::nullopt},
        {"restart_app", true, std::nullopt},
    };
    for (const Case& c : cases) {
        // A new user for each case, so no case sees what an earlier one changed or requested.
        CommandFixture f;
        // The seam is built from the services alone; state, environment and shell reach it with
        // each call through the context.
        const CommandDispatcher dispatch = command_dispatcher(f.services);
        CommandContext ctx{f.state, f.env, f.shell};
        // A list rather than a single value, so that a second answer shows up as a difference.
        std::vector<CommandResult> answers;
        const Responder respond = [&](CommandResult r) { answers.push_back(std::move(r)); };
        EXPECT_EQ(dispatch(c.name, json::Value::object(), ctx, respond), c.handled) << c.name;
        EXPECT_EQ(answers, c.answer ? std::vector{*c.answer} : std::vector<CommandResult>{}) << c.name;
    }
}

}  // namespace
}  // namespace vistrel::app

namespace vistrel::app {
namespace {

// googletest builds a new object for each test, so each one starts with a CommandFixture of its
// own, whose members the test body uses directly.
class PathCommands : public ::testing::Test, public CommandFixture {};

// Tries two ways out of the data folder that a plain comparison of path texts would miss, then
// shows that a file inside does reach the shell.
TEST_F(PathCommands, OnlyFilesOfTheProgramFoldersReachTheShell) {
    const auto inside = vistrel::testing::write_file(data() / "captures" / "a.jpg", "x");
    // The path asked for below starts with the data folder as text, yet the link leads it to
    // /etc/passwd. Only a check of the resolved path can refuse it.
    std::filesystem::create_symlink("/etc", data() / "captures" / "etc");
    const std::string escaped = (data() / "captures" / "etc" / "passwd").string();
    EXPECT_EQ(call("open_path", fmt::format(R"({{"path":"{}"}})", escaped)),
              CommandAnswer(std::unexpected(fmt::format("could not open {}: outside the storage folder", escaped))));
    // For a data folder "/x/data" this is "/x/data2/a.jpg": it begins with the folder's text but
    // lies beside it, so the check has to compare whole path components.
    const std::string sibling = data().string() + "2/a.jpg";
    EXPECT_EQ(call("reveal_path", fmt::format(R"({{"path":"{}"}})", sibling)),
              CommandAnswer(std::unexpected(fmt::format("could not show {}: outside the storage folder", sibling))));
    EXPECT_TRUE(shell->opens().empty());

    ASSERT_EQ(call("open_path", fmt::format(R"({{"path":"{}"}})", inside.string())), null_answer());
    // From here the shell itself turns requests down, and its reason must follow the path in the
    // error text.
    shell->refuse_opens("No application is registered");
    EXPECT_EQ(call("reveal_path", fmt::format(R"({{"path":"{}"}})", inside.string())),
              CommandAnswer(std::unexpected(fmt::format("could not show {}: No application is registered", inside.string()))));
    // The refused reveal is recorded too, which proves that this error came from the shell and not
    // from the folder check.
    EXPECT_EQ(shell->opens(), (std::vector<std::string>{"open " + inside.string(), "reveal " + inside.string()}));
}

TEST_F(PathCommands, ANulInThePathIsRefusedBeforeTheShell) {
    // The part before the NUL is a file the folder check admits; the whole text names something else.
    const auto inside = vistrel::testing::write_file(data() / "captures" / "a.jpg", "x");
    // The error shows the NUL as the two characters \0, so the user sees the whole text and not
    // just the part before it.
    const std::string shown = inside.string() + "\\0/../../../../etc/passwd";
    for (const auto& [command, verb] : {std::pair{"open_path", "open"}, std::pair{"reveal_path", "show"}}) {
        SCOPED_TRACE(command);
        EXPECT_EQ(call(command, fmt::format(R"({{"path":"{}\u0000/../../../../etc/passwd"}})", inside.string())),
                  CommandAnswer(std::unexpected(
                      fmt::format("could not {} {}: the path contains a NUL character", verb, shown))));
    }
    EXPECT_TRUE(shell->opens().empty());
}

// Calls the desktop functions directly, without the dispatcher or the fixture's shell. Opening
// must give the system's own text, which the commands put behind the path in their errors.
TEST_F(PathCommands, TheDesktopOpenerReportsAMissingFile) {
    auto opened = open_with_default_program(home.path() / "missing.jpg");
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error(), "No such file or directory");
    EXPECT_FALSE(show_in_file_manager(home.path() / "missing.jpg"));
}

TEST_F(PathCommands, LabelsKeepWholeGroupsAndDropPlaceholders) {
    for (const char* model : {"standard", "extended"}) {
        auto answer = call("list_labels", fmt::format(R"({{"model":"{}"}})", model));
        ASSERT_TRUE(answer);
        auto list = json::parse(*answer);
        ASSERT_TRUE(list);
        // A reference into `list`, as is `groups` below, so `list` has to outlive both.
        const auto& all = *list->find("all")->get_array();
        ASSERT_FALSE(all.empty());
        for (const json::Value& name : all) {
            EXPECT_NE(*name.get_string(), "none") << model;
            EXPECT_NE(*name.get_string(), "") << model;
        }
        const auto& groups = *list->find("groups")->get_array();
        ASSERT_FALSE(groups.empty());
        EXPECT_EQ(*groups[0].find("name")->get_string(), "People") << model;
        EXPECT_EQ(groups[0].find("labels")->get_array()->size(), 1U);
        // A kept group keeps the labels this model lacks ("suv" is no COCO class).
        for (const json::Value& group : groups) {
            // The same count is expected for both models, because a group's size must not depend
            // on which of its labels the model knows.
            if (*group.find("name")->get_string() != "Vehicles") continue;
            EXPECT_EQ(group.find("labels")->get_array()->size(), 21U) << model;
        }
    }
}

}  // namespace
}  // namespace vistrel::app
