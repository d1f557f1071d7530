// The commands around a real pipeline: the fixture detector on a generated video, a real store, the
// real action runner, and the page's events as the FakeShell receives them.

#include "app/commands/command_fixture.hpp"
#include "app/commands/source_control.hpp"

namespace vistrel::app {
namespace {

using namespace std::chrono_literals;

// The overrides must be in place before a test sends its first command, because starting a source
// goes through the replaced spawn hook. Tests run against the fixture's state, so whatever they
// start has to be down again before the members are destroyed.
class CommandsWithPipeline : public ::testing::Test, public CommandFixture {
protected:
    CommandsWithPipeline() {
        // The real pipeline, on one detector thread: ONNX Runtime's own thread pool is not built
        // for the thread sanitizer, whose run of this test would report the pool's internals.
        services.spawn = [](AppState& s, PipelineConfig config, std::shared_ptr<ActionRunner> runner,
                            std::optional<SortSet> sort_set) {
            // The config arrives by value, so only the thread count differs from what the command
            // built.
            config.detector_threads = 1;
            return spawn_real_pipeline(s, std::move(config), std::move(runner), std::move(sort_set));
        };
        // Both folders are captured as string copies because the lookup outlives this constructor.
        // Any other name reads as unset, so the machine's own variables cannot change a run.
        env.env = [h = home.path().string(), m = vistrel::testing::fixture_dir().string()](
                      std::string_view name) -> std::optional<std::string> {
            if (name == "HOME") return h;
            if (name == "VISTREL_MODELS_DIR") return m;
            return std::nullopt;
        };
    }
    void TearDown() override {
        // Sources stop first: a pipeline is handed a shared pointer to the runner, so dropping the
        // state's reference earlier would leave a running pipeline holding it.
        stop_all_sources(&state, 10s);
        state.action_runner.lock()->reset();
    }
    // Matches raw payload text, so the part must be spelled exactly as the JSON is written,
    // without spaces after colons.
    std::size_t count_of(std::string_view event, std::string_view part) {
        std::size_t n = 0;
        for (const auto& e : shell->emits_of(event)) if (e.payload.find(part) != std::string::npos) ++n;
        return n;
    }
    // Polls everything emitted so far, so an event that arrived before the call counts too.
    bool wait(std::string_view event, std::string_view part, std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            if (count_of(event, part) > 0) return true;
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }
};

TEST_F(CommandsWithPipeline, StartRecordsEventsAndStopReportsUserThenStopped) {
    const auto video = (vistrel::testing::fixture_dir() / "moving_box_320x240.mkv").string();
    ASSERT_EQ(call("add_source", fmt::format(R"({{"name":"Yard","kind":{{"type":"file","path":"{}","realtime":true}},)"
                                             R"("config":{{"processor":"cpu","size":320,"width":320,"fps":5}}}})",
                                             video)),
              CommandAnswer("1"));
    // The rule names neither a zone nor a trigger, which the usage name below reports as
    // "anywhere" and "appears".
    ASSERT_EQ(call("save_rule", R"({"rule":{"name":"Anyone","sourceId":1,"minScore":0.1,"cooldownSeconds":60,)"
                                R"("actions":[{"type":"log","path":"events.csv"}]}})"),
              CommandAnswer("1"));
    ASSERT_EQ(call("start_source", R"({"id":1})"), null_answer());
    EXPECT_EQ(take_usage(), (std::vector<std::string>{"source_added_file", "rule_added_anywhere_appears", "source_started_file"}));
    ASSERT_TRUE(wait("source:phase", R"("phase":"loadingModels")", 10s));
    ASSERT_TRUE(wait("event:new", R"("sourceId":1)", 20s)) << "no event from the fixture video";
    // This event follows the recording of the action results; reading the event earlier could find
    // none.
    ASSERT_TRUE(wait("event:updated", R"("eventId":1)", 20s)) << "the event's actions were not recorded";

    auto event = call("get_event", R"({"id":1})");
    ASSERT_TRUE(event);
    EXPECT_NE(event->find(R"("sourceName":"Yard")"), std::string::npos) << *event;
    // The action results are a JSON string inside the event's JSON, hence the backslashes before
    // the quotes.
    EXPECT_NE(event->find(R"(\"action\":\"log\",\"ok\":true)"), std::string::npos) << *event;

    ASSERT_EQ(call("stop_source", R"({"id":1})"), null_answer());
    ASSERT_TRUE(wait("source:phase", R"("reason":"stopped")", 15s));
    const auto phases = shell->emits_of("source:phase");
    const auto user = std::find_if(phases.begin(), phases.end(),
                                   [](const auto& e) { return e.payload.find(R"("reason":"user")") != std::string::npos; });
    ASSERT_NE(user, phases.end());
    EXPECT_EQ(user->payload, R"({"phase":{"phase":"stopped","reason":"user"},"sourceId":1})");
    // Strictly before the last phase: with five phases, a user stop at index 3 passes (3 < 4) and
    // one at index 4 fails.
    EXPECT_LT(user - phases.begin(), phases.end() - phases.begin() - 1) << "the user stop comes before the pipeline's";

    // The action test on the stopped source: the store still names it, there is no frame.
    const auto log = home.path() / "test.csv";
    ASSERT_EQ(call("test_action", fmt::format(R"({{"sourceId":1,"action":{{"type":"log","path":"{}"}}}})", log.string())),
              null_answer());
    ASSERT_TRUE(shell->wait_for("action:test", 10s));
    // The request carries only the source id and the action, so the name is looked up and the
    // detection values are samples.
    EXPECT_NE(vistrel::testing::read_file(log).find(",\"Yard\",\"Test\",appears,\"person\",0.93,1,1,"), std::string::npos);
}

}  // namespace
}  // namespace vistrel::app
