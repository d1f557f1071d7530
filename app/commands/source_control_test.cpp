// Starting and stopping sources, and the commands that reach into running pipelines, with fake
// pipelines on a real store.

#include "app/commands/command_fixture.hpp"
#include "app/commands/source_control.hpp"
#include "db/sources_table.hpp"
#include "support/time_scale.hpp"

#include <sys/stat.h>

#include <functional>
#include <future>
#include <thread>

namespace vistrel::app {
namespace {

using namespace std::chrono_literals;

// Covers both ends of the clamp and the division between them: 16 / 1 is cut to 8, 16 / 4 = 4 and
// 12 / 2 = 6 pass unchanged, 4 / 2 = 2 sits on the lower end, and 1 / 1 is raised to 2.
TEST(DetectorThreads, ShareTheProcessorBetweenTwoAndEight) {
    struct Case {
        std::uint64_t cpus;
        std::size_t running;
        std::uint64_t threads;
    };
    for (const Case& c : {Case{16, 0, 8}, Case{16, 3, 4}, Case{4, 1, 2}, Case{2, 0, 2}, Case{1, 0, 2}, Case{64, 0, 8},
                          Case{12, 1, 6}}) {
        EXPECT_EQ(detector_threads(c.cpus, c.running), c.threads) << c.cpus << "/" << c.running;
    }
}

// Drives sources through call(), as the page does, so argument parsing is covered along with the
// control code. `pipelines[id]` holds the fake runs of a source in the order they started, and
// pipeline(id) gives the newest.
class SourceControl : public ::testing::Test, public CommandFixture {
protected:
    // Adds a file source and answers its id. `config` is pasted in as raw JSON; the doubled braces
    // are how fmt writes single ones. A failed add marks the test as failed and answers 0.
    std::int64_t add(std::string_view config = "{}", std::string_view name = "Cam") {
        auto id = call("add_source", fmt::format(R"({{"name":"{}","kind":{{"type":"file","path":"/v.mp4"}},"config":{}}})",
                                                 name, config));
        EXPECT_TRUE(id) << (id ? "" : id.error());
        return id ? std::stoll(*id) : 0;
    }
    CommandAnswer start(std::int64_t id) { return call("start_source", fmt::format(R"({{"id":{}}})", id)); }
    CommandAnswer stop(std::int64_t id) { return call("stop_source", fmt::format(R"({{"id":{}}})", id)); }
    // The stop thread changes this set, so a true answer can be outdated at once unless the test
    // slows or holds the run.
    bool stopping(std::int64_t id) {
        return state.stopping->lock()->ids.contains(id);
    }
    // Waits for a condition another thread makes true, within a bound scaled to the machine.
    static bool eventually(const std::function<bool()>& done) {
        // Reached only when something is wrong, so the generous limit costs a passing test
        // nothing.
        const auto until = std::chrono::steady_clock::now() + testing::scaled(20s);
        while (!done()) {
            if (std::chrono::steady_clock::now() >= until) return false;
            std::this_thread::sleep_for(5ms);
        }
        return true;
    }
};

// Takes a source that needs three packs and adds them one at a time, so each start gets one check
// further than the one before.
TEST_F(SourceControl, PacksAreCheckedInOrder) {
    const auto extended_sorted = add(R"({"model":"extended","sort":{"enabled":true}})");
    const auto sort_off = add(R"({"sort":{"enabled":false}})");
    EXPECT_EQ(start(extended_sorted), CommandAnswer(std::unexpected(std::string("MODELS_REQUIRED"))));
    // The other two packs are there, yet the answer stays the same: the standard pack is tested
    // first.
    install({Pack::Sort, Pack::Extended});
    EXPECT_EQ(start(extended_sorted), CommandAnswer(std::unexpected(std::string("MODELS_REQUIRED"))));
    std::filesystem::remove(models / std::string(model_manifest()[0].file_name));
    install({Pack::Standard});
    // Takes a file of the extended pack away, so the model's own pack is the next check to fail.
    std::filesystem::remove_all(models / "detector_obj365_m.onnx");
    EXPECT_EQ(start(extended_sorted), CommandAnswer(std::unexpected(std::string("PACK_REQUIRED"))));
    install({Pack::Extended});
    // The same for the sort pack, now that the other two are complete.
    std::filesystem::remove_all(models / "dinov2_small.onnx");
    EXPECT_EQ(start(extended_sorted), CommandAnswer(std::unexpected(std::string("SORT_PACK_REQUIRED"))));
    // None of the refused starts left an entry.
    EXPECT_TRUE(state.running.lock()->sources.empty());

    // Sort present but off: the sort pack is not needed and no Sort set is loaded.
    ASSERT_EQ(start(sort_off), null_answer());
    EXPECT_FALSE(pipeline(sort_off)->with_sort_set);
    install({Pack::Sort});
    ASSERT_EQ(start(extended_sorted), null_answer());
    EXPECT_TRUE(pipeline(extended_sorted)->with_sort_set);
}

// A check that something of that name exists would accept a folder; only a real file may count as
// installed.
TEST_F(SourceControl, AFolderNamedLikeAPackFileDoesNotInstallIt) {
    install({Pack::Standard});
    const auto id = add();
    std::filesystem::remove(models / "detector_coco_s.onnx");
    std::filesystem::create_directories(models / "detector_coco_s.onnx");
    EXPECT_EQ(start(id), CommandAnswer(std::unexpected(std::string("MODELS_REQUIRED"))));
}

// Compares what the spawner received with what earlier commands stored. The rule is saved before
// the start, so it can reach the config only by being loaded from the store.
TEST_F(SourceControl, StartHandsThePipelineEverythingItNeeds) {
    install({Pack::Standard});
    const auto id = add(R"({"fps":2.5})", "Porch");
    ASSERT_TRUE(call("save_rule", fmt::format(R"({{"rule":{{"name":"Door","sourceId":{}}}}})", id)));
    ASSERT_EQ(start(id), null_answer());
    const PipelineConfig& config = pipeline(id)->config;
    EXPECT_EQ(config.source_id, id);
    EXPECT_EQ(config.source_name, "Porch");
    EXPECT_FLOAT_EQ(config.config.fps, 2.5F);
    ASSERT_EQ(config.rules.size(), 1U);
    EXPECT_EQ(config.rules[0].name, "Door");
    EXPECT_EQ(config.models_folder, models);
    EXPECT_EQ(config.db_path, data() / "vistrel.db");
    EXPECT_EQ(config.storage_dir, data() / "captures");
    // 16 processors and nothing else running: 16 / 1, cut to 8.
    EXPECT_EQ(config.detector_threads, 8U);
    EXPECT_TRUE(std::filesystem::is_directory(data() / "captures"));  // the action runner's folder
}

// Shows that the thread share is worked out from live pipelines, using three running sources of
// which one ends.
TEST_F(SourceControl, ThreadsAreCountedAfterEndedPipelinesArePruned) {
    install({Pack::Standard});
    const auto a = add(), b = add(), c = add(), d = add();
    for (auto id : {a, b, c}) ASSERT_EQ(start(id), null_answer());
    EXPECT_EQ(pipeline(c)->config.detector_threads, 5U);  // 16 / (2 + 1)
    // Every source takes its sessions from the one cache of the program.
    for (auto id : {a, b, c}) {
        ASSERT_NE(pipeline(id)->config.sessions, nullptr);
        EXPECT_EQ(pipeline(id)->config.sessions, state.sessions);
    }
    // Imitates a run that ended by itself. Its entry stays registered until something prunes it,
    // here the start of d.
    pipeline(b)->ended = true;
    ASSERT_EQ(start(d), null_answer());
    // With b still counted this would be 16 / (3 + 1) = 4.
    EXPECT_EQ(pipeline(d)->config.detector_threads, 5U);  // b was pruned: 16 / (2 + 1)
    EXPECT_FALSE(state.running.lock()->sources.contains(b));
}

// An ended run must not show as running, even before another start prunes it, and must not block
// its own restart.
TEST_F(SourceControl, AnEndedSourceLeavesAppInfoAndStartsAfresh) {
    install({Pack::Standard});
    const auto id = add();
    ASSERT_EQ(start(id), null_answer());
    pipeline(id)->ended = true;
    auto info = call("app_info");
    ASSERT_TRUE(info);
    EXPECT_NE(info->find(R"("running":[],)"), std::string::npos) << *info;
    EXPECT_EQ(state.running_count(), 0U);
    // Empties the log, so the check below sees the restart's entry alone.
    take_usage();
    ASSERT_EQ(start(id), null_answer());
    // The ended run and a new one: the start did not take the old entry for a running source.
    EXPECT_EQ(pipelines[id].size(), 2U);
    EXPECT_EQ(take_usage(), std::vector<std::string>{"source_started_file"});
}

// The reports of a file source whose file is gone, sent before any page listened: a page loaded
// later still learns why it stopped, until the source starts again or is removed.
TEST_F(SourceControl, AppInfoTellsWhyASourceStoppedUntilItStartsAgain) {
    install({Pack::Standard});
    const auto id = add();
    // Cuts the answer from "phases" to its end, so the expected texts also contain the brace that
    // closes the whole object. This works because "phases" is its last key.
    const auto phases_of = [&]() -> std::string {
        auto info = call("app_info");
        if (!info) return info.error();
        const auto at = info->find(R"("phases":)");
        return at == std::string::npos ? std::string() : info->substr(at);
    };
    EXPECT_EQ(phases_of(), R"("phases":[]})");
    // Given straight to the sink, with no pipeline started, as if the reports had come before a
    // page was there to hear them.
    state.sink->on_phase(id, SourcePhase(SourcePhase::LoadingModels{}));
    state.sink->on_phase(id, SourcePhase(SourcePhase::Source{SourceStatus{SourceStatus::Failed{"no such file: /v.mp4"}}}));
    state.sink->on_phase(id, SourcePhase(SourcePhase::Stopped{"failed"}));
    // The latest phase and the cause are kept apart: "stopped" is the phase, while the failed
    // source report stays as the failure.
    EXPECT_EQ(phases_of(), fmt::format(R"("phases":[{{"sourceId":{},"phase":{{"phase":"stopped","reason":"failed"}},)"
                                       R"("failure":{{"phase":"source","state":{{"message":"no such file: /v.mp4",)"
                                       R"("state":"failed"}}}}}}]}})",
                                       id));
    // A later pipeline error replaces the cause; the user's stop keeps it.
    state.sink->on_phase(id, SourcePhase(SourcePhase::Error{"decoder gone"}));
    state.sink->on_phase(id, SourcePhase(SourcePhase::Stopped{"error"}));
    // The start itself does not clear the cause, which is why "decoder gone" is still expected
    // after the user's stop.
    ASSERT_EQ(start(id), null_answer());
    ASSERT_EQ(stop(id), null_answer());
    EXPECT_EQ(phases_of(), fmt::format(R"("phases":[{{"sourceId":{},"phase":{{"phase":"stopped","reason":"user"}},)"
                                       R"("failure":{{"message":"decoder gone","phase":"error"}}}}]}})",
                                       id));
    // The first phase of a new attempt is what clears the failure.
    state.sink->on_phase(id, SourcePhase(SourcePhase::LoadingModels{}));
    EXPECT_EQ(phases_of(),
              fmt::format(R"("phases":[{{"sourceId":{},"phase":{{"phase":"loadingModels"}},"failure":null}}]}})", id));
    // Removing the source makes the sink forget it, so not even an empty entry is left.
    ASSERT_EQ(call("remove_source", fmt::format(R"({{"id":{}}})", id)), null_answer());
    EXPECT_EQ(phases_of(), R"("phases":[]})");
}

// Without the wait at the head of a start, two runs could hold the same source at once.
TEST_F(SourceControl, StartAfterStopWaitsUntilTheOldRunReleasedTheSource) {
    install({Pack::Standard});
    const auto id = add();
    // Slows the fake's stop, so the second start really has something to wait for.
    next_stop_delay = 300ms;
    ASSERT_EQ(start(id), null_answer());
    // Keeps hold of the old run, because pipeline(id) will name the new one after the second
    // start.
    const auto first = pipeline(id);
    ASSERT_EQ(stop(id), null_answer());
    ASSERT_EQ(start(id), null_answer());
    EXPECT_TRUE(first->released) << "the new pipeline started before the old one let go of the source";
    EXPECT_FALSE(stopping(id));
    EXPECT_EQ(pipelines[id].size(), 2U);
}

// The stop command must answer while its thread is still busy, and a quit must still wait for that
// thread.
TEST_F(SourceControl, StopAnswersBeforeTheJoinEnds) {
    install({Pack::Standard});
    const auto id = add();
    // Long enough for the stop and the next command to answer while the old run is still held.
    next_stop_delay = 2s;
    ASSERT_EQ(start(id), null_answer());
    ASSERT_EQ(stop(id), null_answer());
    // Both answered while the stop thread is still joining.
    auto info = call("app_info");
    EXPECT_TRUE(info);
    EXPECT_TRUE(stopping(id));
    EXPECT_FALSE(pipeline(id)->ended);
    // The bound lies above the 2 second delay, so the run ends by itself and need not be given up.
    stop_all_sources(&state, 5s);  // quit waits for the stop thread
    EXPECT_FALSE(stopping(id));
    EXPECT_TRUE(pipeline(id)->ended);
}

// Takes a source in each of three states through the same edit: running, ended but still
// registered, and not started.
TEST_F(SourceControl, UpdateRestartsRegisteredSourcesOnly) {
    install({Pack::Standard});
    const auto running = add(), idle = add(), ended = add();
    ASSERT_EQ(start(running), null_answer());
    ASSERT_EQ(start(ended), null_answer());
    pipeline(ended)->ended = true;
    // The name carries spaces on both sides; the "New" expected further down shows that they are
    // trimmed.
    auto update = [&](std::int64_t id, std::string_view config) {
        return call("update_source",
                    fmt::format(R"({{"id":{},"name":" New ","kind":{{"type":"file","path":"/w.mp4"}},"config":{}}})",
                                id, config));
    };
    // Ended by itself but still registered: counts as running (checked first: any start prunes it).
    ASSERT_EQ(update(ended, "{}"), null_answer());
    EXPECT_EQ(pipelines[ended].size(), 2U);

    ASSERT_EQ(update(running, R"({"fps":1})"), null_answer());
    ASSERT_EQ(pipelines[running].size(), 2U);
    EXPECT_TRUE(pipelines[running][0]->released) << "the new run started while the old one held the source";
    EXPECT_EQ(pipeline(running)->config.source_name, "New");
    EXPECT_FLOAT_EQ(pipeline(running)->config.config.fps, 1.0F);

    ASSERT_EQ(update(idle, "{}"), null_answer());
    // The edit was stored, but a source that was not registered is not started by it.
    EXPECT_TRUE(pipelines[idle].empty());

    // The old run is stopped before the start finds the pack missing, so the command fails and the
    // source ends up not running.
    EXPECT_EQ(update(running, R"({"model":"accurate"})"), CommandAnswer(std::unexpected(std::string("PACK_REQUIRED"))));
    EXPECT_FALSE(state.running.lock()->sources.contains(running));
    auto conn = open_database(env);
    // The row was written before the restart, so the failed start does not undo the edit.
    EXPECT_EQ((*db::get_source_row(*conn, running))->config.model, Model::Accurate);
}

// Follows one rule from a to b and out again, counting the rule lists each pipeline was given.
TEST_F(SourceControl, RulesFollowTheirSourceIntoRunningPipelines) {
    install({Pack::Standard});
    const auto a = add(), b = add(), idle = add();
    ASSERT_EQ(start(a), null_answer());
    ASSERT_EQ(start(b), null_answer());
    // Returns a copy made under the fake's lock, so a later swap cannot change a list while it is
    // being compared.
    auto swaps = [&](std::int64_t id) {
        std::lock_guard guard(pipeline(id)->lock);
        return pipeline(id)->rule_swaps;
    };
    auto names = [](const std::vector<Rule>& rules) {
        std::vector<std::string> out;
        for (const Rule& r : rules) out.push_back(r.name);
        return out;
    };
    ASSERT_EQ(call("save_rule", fmt::format(R"({{"rule":{{"name":"Door","sourceId":{}}}}})", a)), CommandAnswer("1"));
    ASSERT_EQ(swaps(a).size(), 1U);
    EXPECT_EQ(names(swaps(a).back()), std::vector<std::string>{"Door"});
    EXPECT_TRUE(swaps(b).empty());

    // Moved to b: a loses it, b gets it.
    ASSERT_EQ(call("save_rule", fmt::format(R"({{"rule":{{"id":1,"name":"Door","sourceId":{}}}}})", b)),
              CommandAnswer("1"));
    // A pipeline gets its complete list each time, so losing its last rule shows as an empty list,
    // not as a missing swap.
    EXPECT_TRUE(names(swaps(a).back()).empty());
    EXPECT_EQ(names(swaps(b).back()), std::vector<std::string>{"Door"});

    // A rule of an idle source touches no pipeline.
    ASSERT_TRUE(call("save_rule", fmt::format(R"({{"rule":{{"name":"Idle","sourceId":{}}}}})", idle)));
    // Two swaps for a, from the save and the move, and one for b, from the move.
    EXPECT_EQ(swaps(a).size(), 2U);
    EXPECT_EQ(swaps(b).size(), 1U);

    // A rule named with another source stays where it is, still evaluated by its own source's
    // pipeline, and no pipeline is reloaded.
    EXPECT_EQ(call("remove_rule", fmt::format(R"({{"id":1,"sourceId":{}}})", a)),
              CommandAnswer(std::unexpected(std::string("that rule belongs to another source"))));
    EXPECT_EQ(swaps(a).size(), 2U);
    EXPECT_EQ(swaps(b).size(), 1U);
    EXPECT_EQ(names(swaps(b).back()), std::vector<std::string>{"Door"});

    // Named with its own source, it goes, and that source's pipeline drops it.
    ASSERT_EQ(call("remove_rule", fmt::format(R"({{"id":1,"sourceId":{}}})", b)), null_answer());
    EXPECT_EQ(swaps(b).size(), 2U);
    EXPECT_TRUE(names(swaps(b).back()).empty());
    EXPECT_EQ(call("list_rules", fmt::format(R"({{"sourceId":{}}})", b)), CommandAnswer("[]"));
}

// Labels and examples belong to no single source, so a change has to reach b too, which has no
// sort settings.
TEST_F(SourceControl, SortChangesReachEveryRunningPipeline) {
    install({Pack::Standard, Pack::Sort});
    const auto a = add(R"({"sort":{"enabled":true}})"), b = add();
    ASSERT_EQ(start(a), null_answer());
    ASSERT_EQ(start(b), null_answer());
    ASSERT_EQ(call("add_sort_label", R"({"name":"Cat"})"), CommandAnswer("1"));
    ASSERT_EQ(call("remove_sort_example", R"({"id":42})"), null_answer());  // no such example: still refreshed
    for (auto id : {a, b}) {
        std::lock_guard guard(pipeline(id)->lock);
        // One set for the added label and one for the removal. The set that a received at its
        // start is not among them, or it would have three.
        ASSERT_EQ(pipeline(id)->sort_sets.size(), 2U) << id;
        ASSERT_TRUE(pipeline(id)->sort_sets.back());
        ASSERT_EQ(pipeline(id)->sort_sets.back()->labels.size(), 1U);
        EXPECT_EQ(pipeline(id)->sort_sets.back()->labels[0].name, "Cat");
    }
    ASSERT_EQ(call("grab_example", fmt::format(R"({{"sourceId":{},"labelId":1,"region":[0.1,0.2,0.5,0.6]}})", a)),
              null_answer());
    std::lock_guard guard(pipeline(a)->lock);
    ASSERT_EQ(pipeline(a)->example_requests.size(), 1U);
    // The four numbers of the region fill the box in the order in which they were sent.
    EXPECT_EQ(pipeline(a)->example_requests[0], (ExampleRequest{1, Box{0.1F, 0.2F, 0.5F, 0.6F}}));
}

// Checks the answer, the file and the permissions of whatever the command had to create.
TEST_F(SourceControl, ManualSnapshotWritesTheNewestFrame) {
    install({Pack::Standard});
    // A storage folder the user already had, readable by others: what the program adds is private.
    std::filesystem::create_directories(data() / "captures");
    std::filesystem::permissions(data() / "captures", std::filesystem::perms(0755));
    // Under this mask a plainly created file would be 0644 and a folder 0755, so the modes
    // expected below can only come from the program. The mask belongs to the whole process and is
    // put back before the result is checked.
    const mode_t old_umask = ::umask(022);
    const auto id = add();
    ASSERT_EQ(start(id), null_answer());
    // The source is running but has no frame yet, which gets the same text as a stopped one.
    EXPECT_EQ(call("snapshot_now", fmt::format(R"({{"id":{}}})", id)),
              CommandAnswer(std::unexpected(std::string("that source is not running"))));
    {
        std::lock_guard guard(pipeline(id)->lock);
        // A picture of 4 × 2 pixels with 3 bytes each: 24 bytes of one value.
        pipeline(id)->frame = SourceFrame{1, {}, 4, 2, std::make_shared<const std::vector<std::uint8_t>>(24, 200)};
    }
    auto path = call("snapshot_now", fmt::format(R"({{"id":{}}})", id));
    ::umask(old_umask);
    ASSERT_TRUE(path) << path.error();
    // The answer is a JSON string, so it is parsed to undo quotes and escapes.
    auto text = json::parse(*path);
    ASSERT_TRUE(text && text->get_string());
    const std::filesystem::path file(*text->get_string());
    EXPECT_EQ(file.parent_path(), data() / "captures" / "snapshots" / "manual");
    EXPECT_TRUE(file.filename().string().ends_with(fmt::format("_{}.jpg", id))) << file;
    const std::string jpeg = vistrel::testing::read_file(file);
    ASSERT_GE(jpeg.size(), 2U);
    // FF D8 opens every JPEG, which shows that the frame was encoded and not written raw.
    EXPECT_EQ(static_cast<unsigned char>(jpeg[0]), 0xFF);
    EXPECT_EQ(static_cast<unsigned char>(jpeg[1]), 0xD8);
    const auto mode = [](const std::filesystem::path& p) {
        struct stat st {};
        EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
        // Drops the file type and keeps the permission bits, so a folder and a file can be
        // compared in the same way.
        return st.st_mode & 07777;
    };
    EXPECT_EQ(mode(file), 0600U);
    EXPECT_EQ(mode(data() / "captures/snapshots/manual"), 0700U);
    // The folder in between was created by the same write and must be just as private.
    EXPECT_EQ(mode(data() / "captures/snapshots"), 0700U);
}

// Both ways out must find the sources ended by the time the shell is told to leave.
TEST_F(SourceControl, QuitAndRestartStopEverySourceFirst) {
    install({Pack::Standard});
    const auto a = add(), b = add();
    ASSERT_EQ(start(a), null_answer());
    ASSERT_EQ(start(b), null_answer());
    ASSERT_EQ(call("quit_app"), null_answer());
    EXPECT_TRUE(pipeline(a)->ended && pipeline(b)->ended);
    EXPECT_EQ(shell->exits(), std::vector<int>{0});

    // The shell here records the exit without leaving, so the same state can go on to try a
    // restart.
    ASSERT_EQ(start(a), null_answer());
    bool answered = false;
    // Invoked with its own callback to show that a restart leaves the page without an answer.
    EXPECT_TRUE(dispatcher.invoke("restart_app", json::Value::object(), [&](CommandAnswer) { answered = true; }));
    EXPECT_FALSE(answered);
    EXPECT_TRUE(pipeline(a)->ended);
    EXPECT_EQ(shell->restarts(), 1);
}

TEST_F(SourceControl, RemoveStopsTheSourceAndKeepsItsEvents) {
    install({Pack::Standard});
    const auto id = add();
    ASSERT_EQ(start(id), null_answer());
    ASSERT_TRUE(call("save_rule", fmt::format(R"({{"rule":{{"name":"Door","sourceId":{}}}}})", id)));
    // Keeps the run at hand, so the test can still watch it after the source is removed.
    const auto run = pipeline(id);
    ASSERT_NE(run, nullptr);
    ASSERT_EQ(call("remove_source", fmt::format(R"({{"id":{}}})", id)), null_answer());
    // The command answers before the run has ended, so this has to be waited for.
    EXPECT_TRUE(eventually([&] { return run->ended.load(); }));
    // The source's rule went with its row.
    EXPECT_EQ(call("list_rules"), CommandAnswer("[]"));
    EXPECT_EQ(start(id), CommandAnswer(std::unexpected(std::string("that source no longer exists"))));
}

// Editing or removing a running source: its old run finishes its clips (here: until the test lets
// it) on a stop thread, and the command thread answers this command and the next ones at once.
TEST_F(SourceControl, EditOrRemoveDoNotWaitForTheOldRunsClips) {
    // `runs_after` counts the runs created: an edit adds a new one to the old, a removal adds
    // none.
    struct Case {
        const char* command;
        const char* args;
        std::size_t runs_after;
    };
    install({Pack::Standard});
    for (const Case& c : {Case{"update_source",
                               R"({{"id":{},"name":"New","kind":{{"type":"file","path":"/w.mp4"}},"config":{{}}}})", 2},
                          Case{"remove_source", R"({{"id":{}}})", 1}}) {
        SCOPED_TRACE(c.command);
        const auto id = add();
        ASSERT_EQ(start(id), null_answer());
        const auto old_run = pipeline(id);
        // The old run cannot end until this is cleared, so a command that waited for it would not
        // return.
        old_run->hold_clips = true;
        // Runs on another thread, so a command that does wait fails the check below instead of
        // blocking the test. The format comes from the table at run time, hence vformat.
        auto answered = std::async(std::launch::async, [&] { return call(c.command, fmt::vformat(c.args, fmt::make_format_args(id))); });
        const bool at_once = answered.wait_for(testing::scaled(10s)) == std::future_status::ready;
        EXPECT_TRUE(at_once) << "the command waited for the old run's clips";
        EXPECT_TRUE(call("app_info")) << "the next command";
        // These are EXPECTs, so a failure still reaches the line that lets the clips go; otherwise
        // the future would wait for good.
        EXPECT_FALSE(old_run->ended) << "the clips are still being finished";
        old_run->hold_clips = false;
        EXPECT_EQ(answered.get(), null_answer());
        EXPECT_EQ(pipelines[id].size(), c.runs_after);
        EXPECT_TRUE(eventually([&] { return old_run->ended.load(); }));
    }
}

// Quit gives every source still finishing clips (its own and one the user stopped earlier) until the
// give-up point, then tells them to give their clips up, so each event gets its outcome before exit.
TEST_F(SourceControl, QuitGivesUpClipsThatOutlastItsBound) {
    install({Pack::Standard});
    const auto stopped_earlier = add(), running = add();
    ASSERT_EQ(start(stopped_earlier), null_answer());
    ASSERT_EQ(start(running), null_answer());
    // The test does not clear these again: only being told to give up can end the two runs.
    pipeline(stopped_earlier)->hold_clips = true;
    pipeline(running)->hold_clips = true;
    // Puts one run on a stop thread and leaves the other registered, so the quit has to reach both
    // kinds.
    ASSERT_EQ(stop(stopped_earlier), null_answer());
    stop_all_sources(&state, testing::scaled(2s));
    for (const auto id : {stopped_earlier, running}) {
        EXPECT_TRUE(pipeline(id)->gave_up) << id;
        EXPECT_TRUE(pipeline(id)->ended) << id << " still finishing its clips after the quit";
    }
}

// The quit command stops the sources, and the shell's exit asks again: both share one bound, and an
// earlier stop that hangs (it never even lets go of its source) holds the exit up only once.
TEST_F(SourceControl, TheWholeExitHasOneBound) {
    install({Pack::Standard});
    const auto id = add();
    ASSERT_EQ(start(id), null_answer());
    const auto hung = pipeline(id);
    // These three together make a run that keeps its clips, ignores being told to give them up and
    // does not let go of its source.
    hung->hold_clips = true;
    hung->ignores_give_up = true;
    hung->hold_source = true;
    ASSERT_EQ(stop(id), null_answer());
    const auto bound = testing::scaled(2s);
    const auto begun = std::chrono::steady_clock::now();
    stop_all_sources(&state, bound);  // the quit command
    stop_all_sources(&state, bound);  // the exit after it
    const auto took = std::chrono::steady_clock::now() - begun;
    // Two full waits would take twice the bound. One and a half leaves room for a slow machine and
    // still tells one wait from two.
    EXPECT_LT(took, bound + bound / 2) << "the exit waited twice";
    // The stop thread is still busy with this run, so it is let go and waited for before the
    // fixture is torn down.
    hung->hold_source = false;
    hung->ignores_give_up = false;
    hung->hold_clips = false;
    EXPECT_TRUE(eventually([&] { return hung->ended.load(); }));
}

}  // namespace
}  // namespace vistrel::app

namespace vistrel::app {
namespace {

// A polygon of `n` corners as JSON.
std::string polygon(std::size_t n) {
    std::string out = "[";
    // Walks a grid of 100 columns in steps of 0.01: corner 205 is [0.05,0.02]. Up to 10000 corners
    // stay distinct and below 1.
    for (std::size_t i = 0; i < n; ++i) out += fmt::format("{}[{},{}]", i == 0 ? "" : ",", static_cast<double>(i % 100) / 100.0, static_cast<double>(i / 100) / 100.0);
    return out + "]";
}
std::string polygons(std::size_t count, std::size_t corners) {
    std::string out = "[";
    for (std::size_t i = 0; i < count; ++i) out += (i == 0 ? "" : ",") + polygon(corners);
    return out + "]";
}

// Sends records at and just beyond the size limits through the same commands the page uses.
class RecordLimits : public ::testing::Test, public CommandFixture {};

// Masks and areas beyond what anyone draws are refused with a plain text, and nothing is stored.
TEST_F(RecordLimits, SourcesAndRulesHoldABoundedNumberOfCorners) {
    // `id` is a piece of JSON with its own comma, such as "id":1, placed before the name; an add
    // leaves it empty.
    auto source = [&](std::string_view command, std::string_view masks, std::string_view id = "") {
        return call(command, fmt::format(R"({{{}"name":"Cam","kind":{{"type":"file","path":"/v.mp4"}},"config":{{"masks":{}}}}})",
                                         id, masks));
    };
    // Exactly at two limits at once: 100 masks, and 100 × 100 = 10000 corners in all. Both are
    // still accepted.
    ASSERT_EQ(source("add_source", polygons(100, 100)), CommandAnswer("1"));
    // Each case breaks one limit and keeps the others: 101 masks have just 303 corners, and 11
    // masks of 1000 are each allowed but make 11000 together. The third puts the oversized mask
    // ahead of two good ones.
    struct Case {
        std::string masks;
        std::string error;
    } cases[] = {
        {polygons(101, 3), "a source can have at most 100 masks"},
        {polygons(1, 1001), "a mask can have at most 1000 corners"},
        {polygons(2, 3).insert(1, polygon(1001) + ","), "a mask can have at most 1000 corners"},
        {polygons(11, 1000), "a source's masks can have at most 10000 corners in all"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        EXPECT_EQ(source("add_source", c.masks), CommandAnswer(std::unexpected(c.error)));
        // An edit must refuse the same input, or the limits could be passed by adding a small
        // source and changing it.
        EXPECT_EQ(source("update_source", c.masks, R"("id":1,)"), CommandAnswer(std::unexpected(c.error)));
    }
    {
        auto conn = open_database(env);
        ASSERT_TRUE(conn);
        auto stored = db::get_source_row(*conn, 1);
        ASSERT_TRUE(stored && *stored);
        // Row 1 still has the masks it was added with, so none of the refused edits was stored.
        EXPECT_EQ((*stored)->config.masks.size(), 100U);
        auto second = db::get_source_row(*conn, 2);
        ASSERT_TRUE(second);
        // The first source got id 1; a refused add that was stored would appear as 2.
        EXPECT_FALSE(second->has_value());
    }

    auto rule = [&](std::size_t corners) {
        return call("save_rule", fmt::format(R"({{"rule":{{"name":"Door","sourceId":1,"zone":{{"type":"area","points":{}}}}}}})",
                                             polygon(corners)));
    };
    // The last size allowed, followed by the first one refused; the list below therefore holds a
    // single rule.
    EXPECT_EQ(rule(1000), CommandAnswer("1"));
    EXPECT_EQ(rule(1001), CommandAnswer(std::unexpected(std::string("an area can have at most 1000 corners"))));
    auto rules = call("list_rules");
    ASSERT_TRUE(rules);
    EXPECT_EQ(json::parse(*rules)->get_array()->size(), 1U);
}


}  // namespace
}  // namespace vistrel::app

namespace vistrel::app {
namespace {

// Looks at when a source's stored preview goes away, and which run may remove it.
class StoppedPicture : public ::testing::Test, public CommandFixture {
protected:
    // Two bytes, not a real picture: previews are stored here and not decoded.
    static JpegBytes jpeg() { return std::make_shared<const std::vector<std::uint8_t>>(std::vector<std::uint8_t>{1, 2}); }
};

// A preview the pipeline stores while it is being stopped must not stay served once it has ended.
TEST_F(StoppedPicture, ALatePreviewGoesWhenTheStopIsDone) {
    install({Pack::Standard});
    auto id = call("add_source", R"({"name":"Cam","kind":{"type":"file","path":"/v.mp4"},"config":{}})");
    ASSERT_TRUE(id);
    const std::int64_t source = std::stoll(*id);
    // Holds the stop open long enough for the late preview to be stored before the run is
    // released.
    next_stop_delay = 200ms;
    ASSERT_EQ(call("start_source", fmt::format(R"({{"id":{}}})", source)), null_answer());
    ASSERT_EQ(call("stop_source", fmt::format(R"({{"id":{}}})", source)), null_answer());
    state.previews->put(source, jpeg());  // the pipeline's last frame, after the command dropped the picture
    const auto stopped = [&] {
        return !state.stopping->lock()->ids.contains(source);
    };
    // At most 2000 × 5 ms, about 10 seconds.
    for (int i = 0; i < 2000 && !stopped(); ++i) std::this_thread::sleep_for(5ms);
    ASSERT_TRUE(stopped());
    // Waiting for the id is enough: the stop thread removes the picture before it takes the id
    // out.
    EXPECT_EQ(state.previews->get(source), nullptr);
}

TEST_F(StoppedPicture, ThePipelinesLastReportDropsItsPicture) {
    auto ended = std::make_shared<std::atomic<bool>>(false);
    // Source 7 has no row and no pipeline; the observer needs just the state and an id.
    auto observer = source_observer(state, 7, ended);
    PreviewFrame frame;
    frame.source_id = 7;
    frame.jpeg = jpeg();
    observer->on_preview(frame);
    state.previews->put(8, jpeg());
    EXPECT_NE(state.previews->get(7), nullptr);
    // A phase that is not the last one leaves both the picture and the flag alone.
    observer->on_phase(7, SourcePhase(SourcePhase::Source{}));
    EXPECT_NE(state.previews->get(7), nullptr);
    EXPECT_FALSE(ended->load());
    observer->on_phase(7, SourcePhase(SourcePhase::Stopped{"ended"}));
    EXPECT_EQ(state.previews->get(7), nullptr);
    EXPECT_NE(state.previews->get(8), nullptr);  // another source keeps its picture
    EXPECT_TRUE(ended->load());
}



// Stop → Start: the stopped run's last reports (its final "stopped" waits for its clips) arrive while
// the new run shows its state; they must not turn the running card into "Stopped" or drop its picture.
TEST_F(StoppedPicture, AnOldRunsLateReportsLeaveTheNewRunAlone) {
    auto old_ended = std::make_shared<std::atomic<bool>>(false);
    auto old_run = source_observer(state, 7, old_ended);
    old_run->on_phase(7, SourcePhase(SourcePhase::Source{}));
    // A second observer for the same id begins a newer run; from here on `old_run` is outdated.
    auto new_run = source_observer(state, 7, std::make_shared<std::atomic<bool>>(false));
    new_run->on_phase(7, SourcePhase(SourcePhase::Source{}));
    PreviewFrame frame;
    frame.source_id = 7;
    frame.jpeg = jpeg();
    new_run->on_preview(frame);
    // Taken after both runs have reported, so any later increase must come from the old run.
    const auto phases_before = shell->emits_of("source:phase").size();

    frame.jpeg = jpeg();
    old_run->on_preview(frame);
    old_run->on_phase(7, SourcePhase(SourcePhase::Stopped{"stopped"}));
    old_run->on_event_updated(7, 12, std::nullopt);

    EXPECT_EQ(shell->emits_of("source:phase").size(), phases_before) << "an old run's phase reached the page";
    EXPECT_NE(state.previews->get(7), nullptr) << "the running source lost its picture";
    // The report was held back from the page, yet the flag is set: the old run's wrapper still has
    // to learn that it is over.
    EXPECT_TRUE(old_ended->load());
    EXPECT_EQ(shell->emits_of("event:updated").size(), 1U) << "the old run's events are still told";
    // The counter-check: the same report from the current run does reach the page, so the silence
    // above was due to the run's age.
    new_run->on_phase(7, SourcePhase(SourcePhase::Stopped{"stopped"}));
    ASSERT_FALSE(shell->emits_of("source:phase").empty());
    EXPECT_NE(shell->emits_of("source:phase").back().payload.find("\"stopped\""), std::string::npos);
}

}  // namespace
}  // namespace vistrel::app
