// The pack, update and AI client commands through the dispatcher, with the real download, update
// check and client file underneath.

#include "app/commands/command_fixture.hpp"
#include "app/commands/test_update_server.hpp"
#include "app/models/test_model_host.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <future>

namespace vistrel::app {
namespace {

namespace fs = std::filesystem;
using testing::TestModelHost;

// The test server sends just the version and the address; the null notes and the two flags come
// from the command.
constexpr const char* kUpdateAnswer =
    R"({"latest":"99.0.0","url":"https://velmora.example/d","notes":null,"updateAvailable":true,"updateRequired":false})";

// The pack's piece of the app_info answer, to be searched for in the whole text. Doubled braces
// are literal ones to fmt; 88 is the file's 88532934 bytes in whole megabytes.
std::string sort_entry(bool installed) {
    return fmt::format(R"({{"pack":"sort","installed":{},"mb":88}})", installed);
}

// Follows one pack through its whole life: a partial file is resumed, app_info reports the pack
// installed, and the removal turns that report back.
TEST(PackCommands, DownloadThenAppInfoShowsThePackThenRemoveIt) {
    CommandFixture f;
    TestModelHost host;
    const fs::path file = f.models / "dinov2_small.onnx";
    constexpr std::uint64_t kSize = 88532934;
    // All but the last 1000 bytes arrived in an earlier run: this run resumes with a Range.
    fs::create_directories(f.models);
    {
        const int fd = ::open((f.models / "dinov2_small.part").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        // Extends the empty file to 88532934 - 1000 = 88531934 bytes without writing them. That
        // length is the offset at which the Range checked below has to begin.
        ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(kSize - 1000)), 0);
        ::close(fd);
    }
    host.put("/vistrel/dinov2_small.onnx", std::string(kSize, '\0'));
    const auto base_env = f.env.env;
    // Wraps the fixture's lookup instead of replacing it, so every other name still gets the
    // fixture's answer. It must be in place before download_pack, which reads the base address
    // while handling the call.
    f.env.env = [base_env, base = host.base()](std::string_view name) -> std::optional<std::string> {
        if (name == "VISTREL_MODEL_BASE") return base;
        return base_env(name);
    };

    // The null answer means only that the download has started; its outcome arrives later as an
    // event.
    EXPECT_EQ(f.call("download_pack", R"({"pack":"sort"})"), CommandAnswer("null"));
    EXPECT_EQ(f.take_usage(), std::vector<std::string>{"model_download_sort"});
    // A timeout yields an empty optional, which fails this comparison. Progress is read only after
    // this wait, so the last report is already recorded.
    ASSERT_EQ(f.shell->wait_for("model:done", std::chrono::seconds(30)), R"({"pack":"sort"})");
    const auto progress = f.shell->emits_of("model:progress");
    ASSERT_FALSE(progress.empty());
    // The received count includes the bytes kept from the earlier run: it ends at the full size
    // although only 1000 bytes were fetched.
    EXPECT_EQ(progress.back().payload, R"({"pack":"sort","received":88532934,"total":88532934})");
    // Exactly one request, so the partial file was neither thrown away nor fetched again; the
    // assertion also guards the index below.
    ASSERT_EQ(host.requests().size(), 1U);
    EXPECT_EQ(host.requests()[0].range, "bytes=88531934-");
    EXPECT_EQ(fs::file_size(file), kSize);

    auto info = f.call("app_info");
    ASSERT_TRUE(info) << info.error();
    EXPECT_NE(info->find(sort_entry(true)), std::string::npos) << *info;

    EXPECT_EQ(f.call("remove_pack", R"({"pack":"sort"})"), CommandAnswer("null"));
    EXPECT_FALSE(fs::exists(file));
    info = f.call("app_info");
    ASSERT_TRUE(info) << info.error();
    EXPECT_NE(info->find(sort_entry(false)), std::string::npos) << *info;
}

TEST(PackCommands, ArgumentsAndRefusals) {
    CommandFixture f;
    f.install({Pack::Standard});
    // The command skips its running-source check for the standard pack, so this refusal comes from
    // the removal itself and does not depend on any source.
    EXPECT_EQ(f.call("remove_pack", R"({"pack":"standard"})"),
              CommandAnswer(std::unexpected(std::string("the standard pack cannot be removed"))));
    EXPECT_TRUE(fs::exists(f.models / "detector_coco_s.onnx"));
    // Pack names are case-sensitive, and a missing key is refused with the same opening words.
    // Only that prefix is compared, which leaves the reader free in how it words the rest.
    for (const char* args : {R"({"pack":"Sort"})", "{}"}) {
        const auto answer = f.call("remove_pack", args);
        ASSERT_FALSE(answer.has_value());
        EXPECT_TRUE(answer.error().starts_with("invalid args `pack` for command `remove_pack`: ")) << answer.error();
    }
    const auto bad = f.call("download_pack", R"({"pack":"huge"})");
    ASSERT_FALSE(bad.has_value());
    EXPECT_TRUE(bad.error().starts_with("invalid args `pack` for command `download_pack`: ")) << bad.error();
    // Usage is counted after a download has started, so a refused argument leaves no trace in it.
    EXPECT_TRUE(f.take_usage().empty());
    // Cancelling with no download under way is not an error.
    EXPECT_EQ(f.call("cancel_download"), CommandAnswer("null"));
}

TEST(PackCommands, CheckUpdatesAnswersFromItsOwnThread) {
    testing::UpdateServer service(200, R"({"latest":"99.0.0","url":"https://velmora.example/d"})");
    // This goes into the real process environment, not into the fixture's lookup, so it would
    // reach later tests unless cleared at the end.
    ASSERT_EQ(::setenv("VELMORA_API_BASE", service.base().c_str(), 1), 0);
    CommandFixture f;

    // The dispatcher's own responder is called later, from another thread.
    std::promise<CommandAnswer> answered;
    // True says the command was taken on, not that it has been answered. The responder refers to
    // the local promise, which therefore has to live until the answer is in.
    ASSERT_TRUE(f.dispatcher.invoke("check_updates", json::Value::object(),
                                    [&](CommandAnswer a) { answered.set_value(std::move(a)); }));
    auto later = answered.get_future();
    // The bounded wait comes before get(), so an answer that never arrives fails the test here
    // instead of blocking it.
    ASSERT_EQ(later.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(later.get(), CommandAnswer(kUpdateAnswer));

    // Through the shell's seam the answer takes the same way: the call is handled at once and the
    // answer follows through the responder.
    const CommandDispatcher dispatch = command_dispatcher(f.services);
    std::promise<CommandResult> through_shell;
    CommandContext ctx{f.state, f.env, f.shell};
    EXPECT_TRUE(dispatch("check_updates", json::Value::object(), ctx,
                         [&](CommandResult r) { through_shell.set_value(std::move(r)); }));
    auto shell_answer = through_shell.get_future();
    ASSERT_EQ(shell_answer.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(shell_answer.get(), CommandResult(kUpdateAnswer));
    EXPECT_EQ(service.asked(), "/api/updates/vistrel?platform=linux");
    ::unsetenv("VELMORA_API_BASE");
}

TEST(PackCommands, OpenUpdateUrlOnlyForHttps) {
    CommandFixture f;
    std::vector<std::string> opened;
    // Stands in for the browser and notes each address before deciding the outcome, so even an
    // opening that fails is on the list.
    f.services.open_url = [&](const std::string& url) -> std::expected<void, std::string> {
        opened.push_back(url);
        if (url.ends_with("/broken")) return std::unexpected(std::string("no browser"));
        return {};
    };
    EXPECT_EQ(f.call("open_update_url", R"({"url":"https://velmora.example/d"})"), CommandAnswer("null"));
    EXPECT_EQ(f.call("open_update_url", R"({"url":"http://velmora.example/d"})"),
              CommandAnswer(std::unexpected(std::string("refusing to open a non-https url"))));
    EXPECT_EQ(f.call("open_update_url", R"({"url":"https://velmora.example/broken"})"),
              CommandAnswer(std::unexpected(std::string("could not open the browser: no browser"))));
    // The plain http address is absent: it was refused before the opener was called, not after.
    EXPECT_EQ(opened, (std::vector<std::string>{"https://velmora.example/d", "https://velmora.example/broken"}));
}

TEST(PackCommands, McpCommandsAnswer) {
    CommandFixture f;
    // The test program has no vistrel-mcp beside it, and the scratch home no Claude folder.
    EXPECT_EQ(f.call("mcp_info"),
              CommandAnswer(R"({"exe":null,"claudeInstalled":false,"claudeConfigured":false,"snippet":null,)"
                                                 R"("claudeCommand":null,"claudeCurrent":false})"));
    // Adding needs the sidecar's path, so it fails when none is found.
    EXPECT_EQ(f.call("mcp_add_claude"),
              CommandAnswer(std::unexpected(std::string("vistrel-mcp was not found next to the app. Reinstalling fixes this."))));
    // Removing an entry that was never there succeeds.
    EXPECT_EQ(f.call("mcp_remove_claude"), CommandAnswer("null"));
    // Neither the failed add nor the empty removal may leave a client folder behind.
    EXPECT_FALSE(fs::exists(f.home.path() / ".config" / "Claude"));
}

}  // namespace
}  // namespace vistrel::app

namespace vistrel::app {
namespace {

// A pack a running source needs stays, and the refusal names the source; a stopped one lets it go.
TEST(PackCommands, APackInUseByARunningSourceIsNotRemoved) {
    CommandFixture f;
    f.install({Pack::Standard, Pack::Extended, Pack::Accurate, Pack::Sort});
    // Adds a source and returns its id, read from the answer's text, or 0 after a recorded
    // failure. The config is pasted in as raw JSON, so callers must pass a complete object.
    auto add = [&](std::string_view name, std::string_view config) {
        auto id = f.call("add_source", fmt::format(R"({{"name":"{}","kind":{{"type":"file","path":"/v.mp4"}},"config":{}}})",
                                                   name, config));
        EXPECT_TRUE(id);
        return id ? std::stoll(*id) : 0;
    };
    const auto garage = add("Garage", R"({"model":"extended"})");
    // Yard needs two packs, extended for its detector and sort for its enabled sorting, so it has
    // to appear in both refusals below.
    const auto yard = add("Yard", R"({"model":"extended","sort":{"enabled":true}})");
    // Never started: its stored configuration names the accurate pack, but only running sources
    // hold a pack back.
    add("Idle", R"({"model":"accurate"})");
    ASSERT_EQ(f.call("start_source", fmt::format(R"({{"id":{}}})", garage)), CommandAnswer("null"));
    ASSERT_EQ(f.call("start_source", fmt::format(R"({{"id":{}}})", yard)), CommandAnswer("null"));

    // The expected texts cover both wordings: two names joined by "and" with "those sources", and
    // a single name with "that source".
    struct Case {
        const char* pack;
        CommandAnswer answer;
    } cases[] = {
        {"extended", std::unexpected(std::string(R"(the extended pack is in use by "Garage" and "Yard"; stop those sources first)"))},
        {"sort", std::unexpected(std::string(R"(the sort pack is in use by "Yard"; stop that source first)"))},
        {"accurate", CommandAnswer("null")},  // its only source is not running
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pack);
        EXPECT_EQ(f.call("remove_pack", fmt::format(R"({{"pack":"{}"}})", c.pack)), c.answer);
    }
    // A refusal must leave the files alone, so the two packs in use are still on disk and only the
    // accurate one is gone.
    EXPECT_TRUE(fs::exists(f.models / "detector_obj365_m.onnx"));
    EXPECT_TRUE(fs::exists(f.models / "dinov2_small.onnx"));
    EXPECT_FALSE(fs::exists(f.models / "detector_coco_l.onnx"));

    // Both users have to stop before the extended pack can go; either one alone would still block
    // it.
    ASSERT_TRUE(f.call("stop_source", fmt::format(R"({{"id":{}}})", yard)));
    ASSERT_TRUE(f.call("stop_source", fmt::format(R"({{"id":{}}})", garage)));
    EXPECT_EQ(f.call("remove_pack", R"({"pack":"extended"})"), CommandAnswer("null"));
    EXPECT_FALSE(fs::exists(f.models / "detector_obj365_m.onnx"));
}

}  // namespace
}  // namespace vistrel::app
