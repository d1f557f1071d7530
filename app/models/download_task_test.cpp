/*
 * Runs pack downloads against a local test host and checks the events, the download slot and the
 * thread that carries them out. A Fixture wires an AppState to a recording emitter and builds
 * jobs; a test starts a job, waits for its final event and inspects what was recorded. The emitter
 * is called on the download thread, while the test thread reads its records under a mutex. Tests
 * that need a download in flight make the host stall and wait until it has done so before they
 * act.
 */
#include "app/models/download_task.hpp"

#include "app/models/test_model_host.hpp"
#include "support/scratch_dir.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>

namespace vistrel::app {
namespace {

namespace fs = std::filesystem;
using testing::Behaviour;
using testing::TestModelHost;
using testing::test_content;

struct Emitted {
    std::string event;
    std::string payload;
    // Whether the download slot was empty when the event went out.
    bool slot_empty;
};

// Records every event; optionally reacts to one from the emitting thread, as a page listener would.
class RecordingEmitter : public EventEmitter {
public:
    // Must be set before the first event, since emit dereferences it unchecked.
    AppState* state = nullptr;
    // Called on the download thread without a lock, so set it before starting a download.
    std::function<void(const std::string& event)> react;

    void emit(std::string_view event, std::string payload_json) override {
        // Takes the slot's lock, so an event sent while the sender holds that lock would deadlock.
        // It is read before mutex_ is taken, which keeps the two locks from nesting.
        const bool empty = state->download.with([](const DownloadSlot& slot) { return slot.cancel == nullptr; });
        {
            std::lock_guard lock(mutex_);
            events_.push_back({std::string(event), std::move(payload_json), empty});
        }
        changed_.notify_all();
        // Runs after mutex_ is released: a listener may start another download, whose thread
        // records its own events here.
        if (react) react(std::string(event));
    }

    // Waits until `count` final events (done or error) have arrived.
    std::vector<Emitted> wait_for_ends(std::size_t count) {
        std::unique_lock lock(mutex_);
        // Gives up after 20 seconds and returns whatever has arrived, so callers have to check the
        // size or content themselves.
        changed_.wait_for(lock, std::chrono::seconds(20), [&] { return ends() >= count; });
        return events_;
    }

private:
    // The caller must hold mutex_. Anything but progress counts as an end.
    std::size_t ends() const {
        std::size_t n = 0;
        for (const auto& e : events_) {
            if (e.event != "model:progress") ++n;
        }
        return n;
    }
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Emitted> events_;
};

// Members are destroyed in reverse order, so state goes before emitter, scratch and host. Threads
// it still holds are joined while those exist.
struct Fixture {
    TestModelHost host;
    vistrel::testing::ScratchDir scratch;
    std::shared_ptr<RecordingEmitter> emitter = std::make_shared<RecordingEmitter>();
    AppState state{std::nullopt, emitter, Settings{}};
    const std::string content = test_content(40'000, 7);

    Fixture() {
        emitter->state = &state;
        host.put("/vistrel/s.onnx", content);
    }
    DownloadJob job(std::string file = "s.onnx") {
        DownloadJob j;
        j.files = {{"vistrel", std::move(file), content.size(), std::nullopt}};
        j.events = emitter;
        // The folder is captured by value because the function runs later, on the download thread.
        // Nothing in the fixture creates this folder.
        j.models_dir = [folder = scratch.path() / "models"] {
            return std::expected<fs::path, std::string>(folder);
        };
        j.base = host.base();
        return j;
    }
    bool slot_empty() {
        return state.download.lock()->cancel == nullptr;
    }
};

TEST(DownloadTask, ReportsProgressThenDoneWithTheSlotAlreadyEmpty) {
    Fixture f;
    ASSERT_TRUE(start_pack_download(f.state, Pack::Sort, f.job()));
    const auto events = f.emitter->wait_for_ends(1);
    // Exactly two events: one progress report at the full 40000 bytes, then the end.
    ASSERT_EQ(events.size(), 2U);
    EXPECT_EQ(events[0].event, "model:progress");
    EXPECT_EQ(events[0].payload, R"({"pack":"sort","received":40000,"total":40000})");
    EXPECT_EQ(events[1].event, "model:done");
    EXPECT_EQ(events[1].payload, R"({"pack":"sort"})");
    EXPECT_TRUE(events[1].slot_empty);
    EXPECT_EQ(vistrel::testing::read_file(f.scratch.path() / "models" / "s.onnx"), f.content);
}

TEST(DownloadTask, SecondDownloadIsRefusedUntilTheFirstEnds) {
    Fixture f;
    f.host.set_behaviour("/vistrel/s.onnx", Behaviour::Stall);
    ASSERT_TRUE(start_pack_download(f.state, Pack::Sort, f.job()));
    while (!f.host.stalled()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    // Any pack: one download at a time in the whole program.
    for (Pack other : {Pack::Sort, Pack::Extended}) {
        const auto refused = start_pack_download(f.state, other, f.job());
        ASSERT_FALSE(refused.has_value());
        EXPECT_EQ(refused.error(), "a download is already in progress");
    }
    // This only sets a flag; the download thread notices it and reports the end later, hence the
    // wait.
    cancel_pack_download(f.state);
    const auto events = f.emitter->wait_for_ends(1);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().event, "model:error");
    EXPECT_EQ(events.back().payload, R"({"pack":"sort","message":"download cancelled"})");
    EXPECT_TRUE(events.back().slot_empty);
    // One request in total shows that the refused starts never reached the host.
    EXPECT_EQ(f.host.requests().size(), 1U);
    EXPECT_TRUE(f.slot_empty());
}

// The second start is called on the first download's own thread. It must leave that thread out
// when it joins the earlier ones, as a thread cannot join itself.
TEST(DownloadTask, ANewDownloadMayStartFromTheDoneListener) {
    Fixture f;
    std::atomic<bool> reacted{false};
    std::promise<std::expected<void, std::string>> second;
    f.emitter->react = [&](const std::string& event) {
        // The second download also ends in "model:done". Without the exchange, the listener would
        // start a third one and set the promise twice, which throws.
        if (event == "model:done" && !reacted.exchange(true))
            second.set_value(start_pack_download(f.state, Pack::Accurate, f.job()));
    };
    ASSERT_TRUE(start_pack_download(f.state, Pack::Sort, f.job()));
    auto accepted = second.get_future();
    ASSERT_EQ(accepted.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_TRUE(accepted.get().has_value());
    const auto events = f.emitter->wait_for_ends(2);
    // The second finds the file in place: one progress at the total and done, no request.
    ASSERT_EQ(events.size(), 4U);
    EXPECT_EQ(events[2].payload, R"({"pack":"accurate","received":40000,"total":40000})");
    EXPECT_EQ(events[3].payload, R"({"pack":"accurate"})");
    EXPECT_EQ(f.host.requests().size(), 1U);
}

TEST(DownloadTask, FolderAndTransferFailuresArriveAsErrorEvents) {
    Fixture f;
    DownloadJob no_folder = f.job();
    no_folder.models_dir = [] { return std::expected<fs::path, std::string>(std::unexpected("cannot resolve the data folder")); };
    ASSERT_TRUE(start_pack_download(f.state, Pack::Sort, std::move(no_folder)));
    auto events = f.emitter->wait_for_ends(1);
    // No progress is reported when the folder cannot be resolved, because the transfer never
    // begins.
    ASSERT_EQ(events.size(), 1U);
    EXPECT_EQ(events[0].payload, R"({"pack":"sort","message":"cannot resolve the data folder"})");

    // Also shows that the failed download freed the slot, or this start would be refused.
    ASSERT_TRUE(start_pack_download(f.state, Pack::Sort, f.job("missing.onnx")));
    events = f.emitter->wait_for_ends(2);
    // The emitter keeps earlier events, so this is one error from each download and no progress
    // from either.
    ASSERT_EQ(events.size(), 2U);
    EXPECT_EQ(events[1].event, "model:error");
    EXPECT_NE(events[1].payload.find("download failed: HTTP status 404"), std::string::npos) << events[1].payload;
    EXPECT_TRUE(f.slot_empty());
}

TEST(DownloadTask, StopAtExitCancelsAndJoinsTheThread) {
    Fixture f;
    stop_pack_download(f.state);  // nothing runs: returns at once
    f.host.set_behaviour("/vistrel/s.onnx", Behaviour::Stall);
    // A slow listener of the last event: the thread is still at work after it let go of the slot.
    std::atomic<bool> looked{false};
    std::atomic<bool> last_event_done{false};
    // Holds the thread inside its last event for 300 ms, after the slot is already empty. A stop
    // that waited only for the slot would return during that time, with last_event_done still
    // false.
    f.emitter->react = [&](const std::string& event) {
        if (event != "model:error") return;
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
        while (!looked && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        last_event_done = true;
    };
    ASSERT_TRUE(start_pack_download(f.state, Pack::Sort, f.job()));
    while (!f.host.stalled()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    stop_pack_download(f.state);
    EXPECT_TRUE(last_event_done) << "the download thread was still running after the stop";
    // Set only after the check, so it cannot shorten the wait that the check relies on. It merely
    // releases a listener still running after a failed check.
    looked = true;
    EXPECT_TRUE(f.slot_empty());
    {
        auto slot = f.state.download.lock();
        EXPECT_TRUE(slot->threads.empty());
    }
    const auto events = f.emitter->wait_for_ends(1);
    EXPECT_EQ(events.back().payload, R"({"pack":"sort","message":"download cancelled"})");
    // s.onnx is fetched as s.part, and cancelling keeps that partial file for the next run.
    EXPECT_TRUE(fs::exists(f.scratch.path() / "models" / "s.part"));
}

// Each start makes its own cancel flag, so an earlier cancel with nothing running must not stop
// the next download.
TEST(DownloadTask, CancelWithoutADownloadChangesNothing) {
    Fixture f;
    cancel_pack_download(f.state);
    EXPECT_TRUE(f.slot_empty());
    ASSERT_TRUE(start_pack_download(f.state, Pack::Sort, f.job()));
    const auto events = f.emitter->wait_for_ends(1);
    EXPECT_EQ(events.back().event, "model:done");
}

}  // namespace
}  // namespace vistrel::app
