/*
 * Drives the pending-clip functions against an event store in a scratch directory, with the test
 * holding the sender that an encoder would hold. The cases send a reply, drop the sender or stay
 * silent, then look at what is still pending, what the clip column holds and what was reported.
 * The fixture's callback collects the reports in a vector, so their number and order can be
 * compared as well as their content. Several tests write event ids as literals and rely on a fresh
 * store counting from 1.
 */
#include "pipeline/pending_clips.hpp"

#include "clips/clip_test_support.hpp"
#include "db/events_table.hpp"
#include "support/scratch_dir.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

namespace vistrel {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;

// One call of the report callback; the defaulted equality lets ElementsAre compare whole calls.
struct Report {
    std::int64_t event_id;
    std::optional<std::string> clip;
    friend bool operator==(const Report&, const Report&) = default;
};

class PendingClips : public ::testing::Test {
protected:
    PendingClips() : conn_(open()) {}

    static db::StoreConnection open_store(const std::filesystem::path& path) {
        auto conn = db::open_event_store(path);
        // Throws because GoogleTest's ASSERT macros need a function that returns void; the
        // exception still fails the test.
        if (!conn) throw std::runtime_error(conn.error().text());
        return std::move(*conn);
    }
    // A further call opens another connection to the same file, so a test can spoil one connection
    // and still read the row through conn_.
    db::StoreConnection open() { return open_store(dir_ / "vistrel.db"); }

    std::int64_t new_event() {
        EventRecord event;
        event.time = "2026-03-01T08:05:09";
        event.source_id = 1;
        event.rule_name = "Front door";
        auto id = db::insert_event(conn_, event);
        if (!id) throw std::runtime_error(id.error().text());
        return *id;
    }
    std::optional<std::string> stored_clip(std::int64_t id) {
        auto row = db::get_event_row(conn_, id);
        // The query can fail, or it can work and find no row. Both throw, so a returned nullopt
        // means only that the clip column is empty.
        if (!row || !*row) throw std::runtime_error("event row missing");
        return (*row)->clip;
    }
    // A pending clip and the sender its encoder would hold.
    std::pair<PendingClip, ClipReplySender> pending_for(std::int64_t id) {
        // The receiver goes into the entry and the sender to the caller. The caller has to keep
        // the sender alive for as long as the clip should count as pending.
        auto [sender, receiver] = make_clip_channel();
        return {PendingClip{id, std::move(receiver)}, std::move(sender)};
    }

    // The lambda uses reports, which is declared further down; that works because its body runs
    // only when called, after the fixture is built.
    ClipReport report = [this](std::int64_t id, const std::optional<std::string>& clip) {
        reports.push_back({id, clip});
    };

    // Must stay declared before conn_: members are initialised in declaration order and conn_
    // opens its file inside this directory. Destruction runs the other way round, so the
    // connection goes first.
    vistrel::testing::ScratchDir dir_;
    db::StoreConnection conn_;
    std::vector<Report> reports;
};

TEST_F(PendingClips, AWrittenClipIsStoredInItsEventAndReported) {
    const auto id = new_event();
    auto [pending, sender] = pending_for(id);
    EXPECT_TRUE(finalize_clip(pending, conn_, report)) << "nothing yet: still pending";
    EXPECT_TRUE(reports.empty());

    ASSERT_TRUE(sender.send(std::filesystem::path("/captures/clips/2026-03-01/080509_Frontdoor_1.mp4")));
    EXPECT_FALSE(finalize_clip(pending, conn_, report));
    EXPECT_EQ(stored_clip(id), "/captures/clips/2026-03-01/080509_Frontdoor_1.mp4");
    EXPECT_THAT(reports, ElementsAre(Report{id, "/captures/clips/2026-03-01/080509_Frontdoor_1.mp4"}));
}

TEST_F(PendingClips, AFailedClipLeavesTheColumnEmptyAndIsStillReported) {
    const auto id = new_event();
    auto [pending, sender] = pending_for(id);
    // A failure is still a reply, so the event gets its report, unlike the case where the sender
    // vanishes.
    ASSERT_TRUE(sender.send(std::unexpected(std::string("failed"))));
    EXPECT_FALSE(finalize_clip(pending, conn_, report));
    EXPECT_EQ(stored_clip(id), std::nullopt);
    EXPECT_THAT(reports, ElementsAre(Report{id, std::nullopt}));
}

TEST_F(PendingClips, AGoneSenderIsDroppedWithoutAReport) {
    // The sender is moved into the block below and destroyed at its end, which leaves the channel
    // without a reply.
    auto [pending, sender] = pending_for(new_event());
    { ClipReplySender gone = std::move(sender); }
    EXPECT_FALSE(finalize_clip(pending, conn_, report));
    EXPECT_TRUE(reports.empty());
}

TEST_F(PendingClips, DebugLinesNameTheEventAndWhatCameOfItsClip) {
    vistrel::testing::ClipLogLines logs(true);
    auto [written, written_sender] = pending_for(new_event());
    auto [failed, failed_sender] = pending_for(new_event());
    auto [gone, gone_sender] = pending_for(new_event());
    ASSERT_TRUE(written_sender.send(std::filesystem::path("/c/1.mp4")));
    ASSERT_TRUE(failed_sender.send(std::unexpected(std::string("failed"))));
    { ClipReplySender dropped = std::move(gone_sender); }
    // The order of this list sets the order of the log lines expected below; the ids 1 to 3 come
    // from the order of the new_event calls.
    for (auto* p : {&written, &failed, &gone}) EXPECT_FALSE(finalize_clip(*p, conn_, report));
    EXPECT_THAT(logs.at(log::Level::Debug), ElementsAre("clip for event 1: /c/1.mp4", "clip for event 2: none (failed)",
                                                        "clip channel for event 3 disconnected"));
}

TEST_F(PendingClips, AStoreThatRefusesTheUpdateStillReportsTheClip) {
    const auto id = new_event();
    // Without the table the update fails while the connection itself still works. The outcome must
    // match a successful store: the entry is done and the path is reported.
    ASSERT_TRUE(conn_.execute_batch("DROP TABLE events;"));
    auto [pending, sender] = pending_for(id);
    ASSERT_TRUE(sender.send(std::filesystem::path("/captures/clips/a.mp4")));
    EXPECT_FALSE(finalize_clip(pending, conn_, report));
    EXPECT_THAT(reports, ElementsAre(Report{id, "/captures/clips/a.mp4"}));
}

TEST_F(PendingClips, AClipTheStoreRefusesIsLoggedWithTheStoresError) {
    const auto id = new_event();
    struct Case {
        const char* name;
        std::function<void(db::StoreConnection&)> make;
        std::string logged;
    };
    const std::vector<Case> cases{
        {"closed store", [](db::StoreConnection& conn) { db::StoreConnection gone = std::move(conn); },
         "could not store the clip of event 1: bad parameter or other API misuse"},
        {"read-only store", [](db::StoreConnection& conn) { ASSERT_TRUE(conn.execute_batch("PRAGMA query_only = ON;")); },
         "could not store the clip of event 1: attempt to write a readonly database"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Log capture and connection are new for each case, so the warning and the broken store of
        // the previous one cannot carry over.
        vistrel::testing::ClipLogLines logs;
        auto conn = open();
        c.make(conn);
        auto [pending, sender] = pending_for(id);
        ASSERT_TRUE(sender.send(std::filesystem::path("/captures/clips/a.mp4")));
        reports.clear();
        EXPECT_FALSE(finalize_clip(pending, conn, report));
        EXPECT_THAT(logs.at(log::Level::Warn), ElementsAre(c.logged));
        EXPECT_THAT(reports, ElementsAre(Report{id, "/captures/clips/a.mp4"}));
    }
    // Read through conn_, which neither case altered, to show that no path reached the row.
    EXPECT_EQ(stored_clip(id), std::nullopt);
}

// Replies are sent for event 4 before event 2, yet the reports come as 2, 4 because polling goes
// by position in the list. Event 5 has lost its sender and leaves silently, so 1 and 3 remain.
TEST_F(PendingClips, PollingKeepsTheUnsettledInOrderAndReportsTheRestInOrder) {
    std::vector<PendingClip> pending;
    // Keeps the senders alive across the poll; without them events 1 and 3 would count as
    // abandoned and be dropped instead of kept.
    std::vector<ClipReplySender> senders;
    for (int i = 0; i < 5; ++i) {
        auto [entry, sender] = pending_for(new_event());
        pending.push_back(std::move(entry));
        senders.push_back(std::move(sender));
    }
    ASSERT_TRUE(senders[3].send(std::filesystem::path("/c/4.mp4")));
    ASSERT_TRUE(senders[1].send(std::unexpected(std::string("failed"))));
    { ClipReplySender gone = std::move(senders[4]); }
    poll_pending_clips(pending, conn_, report);
    EXPECT_THAT(reports, ElementsAre(Report{2, std::nullopt}, Report{4, "/c/4.mp4"}));
    std::vector<std::int64_t> left;
    for (const auto& p : pending) left.push_back(p.event_id);
    EXPECT_THAT(left, ElementsAre(1, 3));
}

TEST_F(PendingClips, FinishWaitsForClipsThatArriveWithinTheLimit) {
    std::vector<PendingClip> pending;
    auto [entry, sender] = pending_for(new_event());
    pending.push_back(std::move(entry));
    // The reply comes after 250 ms, so the first polls find nothing and a later one ends the wait
    // long before the 5 s limit. Only the reply crosses threads; store and reports are used by the
    // test thread alone.
    std::thread encoder([s = std::move(sender)]() mutable {
        std::this_thread::sleep_for(250ms);
        (void)s.send(std::filesystem::path("/c/1.mp4"));
    });
    finish_pending_clips(conn_, report, pending, 5s);
    encoder.join();
    EXPECT_TRUE(pending.empty());
    EXPECT_THAT(reports, ElementsAre(Report{1, "/c/1.mp4"}));
    EXPECT_EQ(stored_clip(1), "/c/1.mp4");
}

TEST_F(PendingClips, FinishReportsClipsStillUnfinishedAtTheLimitWithoutAClip) {
    std::vector<PendingClip> pending;
    auto [entry, sender] = pending_for(new_event());
    pending.push_back(std::move(entry));
    const auto started = std::chrono::steady_clock::now();
    // No give_up is passed, so no encoder is signalled and no grace period follows: after 1 s the
    // entry goes straight to the closing loop.
    finish_pending_clips(conn_, report, pending, 1s);
    EXPECT_GE(std::chrono::steady_clock::now() - started, 1s);
    EXPECT_TRUE(pending.empty());
    EXPECT_THAT(reports, ElementsAre(Report{1, std::nullopt}));
    EXPECT_FALSE(sender.send(std::filesystem::path("/c/late.mp4"))) << "nobody listens any more";
}

// A reply that lands between the last look and the end of the wait is a finished clip: it is kept.
TEST_F(PendingClips, FinishKeepsAClipThatArrivedAfterTheLastLook) {
    std::vector<PendingClip> pending;
    auto [entry, sender] = pending_for(new_event());
    pending.push_back(std::move(entry));
    ASSERT_TRUE(sender.send(std::filesystem::path("/c/1.mp4")));
    // Even with a limit of 0 s, poll_until looks once before it checks the deadline, and that look
    // picks up the reply sent above.
    finish_pending_clips(conn_, report, pending, 0s);
    EXPECT_THAT(reports, ElementsAre(Report{1, "/c/1.mp4"}));
    EXPECT_EQ(stored_clip(1), "/c/1.mp4");
}

}  // namespace
}  // namespace vistrel
