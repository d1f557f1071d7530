#pragma once

// The program's event rows on their way into the store, and the rows the store refused (a full disk, a
// read-only file) that wait in memory, oldest first, for the next try.
//
// One queue serves every pipeline of the program and outlives them: rows of a source that stopped or
// was edited wait on and are written by the next pipeline that records, by WaitingRetry when none
// does, or at quit. While rows wait,
// new rows queue behind them so the store keeps the order of the firings.
//
// Each row gets its id when it fires: the store's when it is written at once, otherwise one reserved
// above every id given so far, under which it is written later. So its clip and actions can start at
// once; results that come while the row waits are kept with it and written with it (`attach_*`).
// Ids also stay above every id announced when the store file is deleted and created again.
//
// Trouble is reported per source through the observer of the call: the store's error when a source's
// rows start waiting or the error changes, the count of rows the memory bound dropped as soon as
// dropping starts (then at most once per try), and the end of the trouble once none of the source's
// rows waits.
//
// Threads: every member may be called from any thread; a store write holds the queue's lock.

#include "db/event_record.hpp"
#include "db/store_connection.hpp"
#include "pipeline/pipeline_records.hpp"

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <memory>
#include <string>
#include <thread>

namespace vistrel {

class WaitingEvents {
public:
    struct Bounds {
        // Beyond this the oldest waiting row is dropped (and counted).
        std::size_t limit = 1000;
        // A failing store is tried again at most this often.
        std::chrono::milliseconds retry_every{1000};
    };

    WaitingEvents() = default;
    explicit WaitingEvents(Bounds bounds) : bounds_(bounds) {}
    // Logs the rows still waiting as lost.
    ~WaitingEvents();
    WaitingEvents(const WaitingEvents&) = delete;
    WaitingEvents& operator=(const WaitingEvents&) = delete;

    // Where a new row went: stored under `id`, or waiting under the id reserved for it.
    struct Placed {
        std::int64_t id = 0;
        bool stored = false;
    };

    // Writes the waiting rows whose try is due, then the new row (its `id` and results are ignored), or
    // keeps it waiting. `store` is reopened at `db_path` when its file was deleted or replaced. A
    // stored row of any source is announced through the observer, this one's too.
    Placed place(db::StoreConnection& store, const std::filesystem::path& db_path, EventRecord row,
                 PipelineObserver& observer);

    // Writes the waiting rows while the store takes them; `force` ignores the time of the next try.
    // True when none is left waiting.
    bool flush(db::StoreConnection& store, const std::filesystem::path& db_path, PipelineObserver& observer,
               bool force = false);

    // Opens the store at the path last used and tries the waiting rows now; the number still waiting.
    std::size_t try_now(PipelineObserver& observer);
    // As try_now, then gives up the rows still waiting (logged as lost) and answers their number. For
    // the end of the program.
    std::size_t flush_at_exit(PipelineObserver& observer);

    // Where results for an event go. `kept`: with the waiting row, written with it. Otherwise they are
    // written to the stored row `id` (the id the row was written under; 0 when the row was given up
    // and they go nowhere); `late` when the row waited, so a write by its reserved id may have missed it.
    struct Attached {
        bool kept = false;
        std::int64_t id = 0;
        bool late = false;
    };
    Attached attach_actions(std::int64_t id, const std::string& actions, const std::optional<std::string>& snapshot,
                            const std::optional<std::string>& clip = std::nullopt);
    Attached attach_clip(std::int64_t id, const std::optional<std::string>& clip);

    // An id the page has been shown by other means (the event list): new ids stay above it.
    void note_seen(std::int64_t id);

    [[nodiscard]] std::size_t waiting() const;
    // The store path rows were last written to; empty before the first.
    [[nodiscard]] std::filesystem::path db_path() const;
    [[nodiscard]] std::uint64_t dropped() const;
    [[nodiscard]] const Bounds& bounds() const { return bounds_; }

private:
    // One source's share of the trouble, while any of its rows waits or was dropped.
    struct Tally {
        std::uint64_t waiting = 0;
        std::uint64_t dropped = 0;
        // What the source was last told; none before the first report.
        std::optional<StoreTrouble> reported;
    };

    bool flush_locked(db::StoreConnection& store, const std::filesystem::path& db_path, PipelineObserver& observer,
                      bool force);
    std::size_t try_locked(PipelineObserver& observer);
    db::StoreResult<std::int64_t> write(db::StoreConnection& store, const std::filesystem::path& db_path,
                                        const EventRecord& row);
    std::int64_t reserve_id(db::StoreConnection& store);
    void keep(EventRecord row, PipelineObserver& observer, bool tried);
    void failed(const db::StoreError& error);
    // Reports the sources whose trouble is news: the first report, a new error, the first drop, and
    // other changed drop counts when `drops` is set.
    void report(PipelineObserver& observer, bool drops);
    void remember_late(std::int64_t reserved, std::int64_t stored);
    Attached attached_to(std::int64_t id) const;

    const Bounds bounds_{};
    mutable std::mutex lock_;
    std::deque<EventRecord> rows_;
    std::map<std::int64_t, Tally> tallies_;
    std::optional<std::string> error_;
    std::chrono::steady_clock::time_point next_try_{};
    // The highest id stored or reserved so far.
    std::int64_t last_id_ = 0;
    std::uint64_t dropped_ = 0;
    // Reserved ids of rows written late, with the id each was written under; the newest few.
    std::deque<std::pair<std::int64_t, std::int64_t>> late_;
    std::filesystem::path db_path_;
};

// Tries the waiting rows again, at the queue's pace, when no pipeline does: rows of a source that
// stopped during the trouble are saved once the store works again, not only when the next source
// records. Runs on its own thread with its own connection (held only while rows wait); reports go to
// `observer`. Destroying it stops and joins the thread.
class WaitingRetry {
public:
    WaitingRetry(std::shared_ptr<WaitingEvents> waiting, std::shared_ptr<PipelineObserver> observer);
    ~WaitingRetry();
    WaitingRetry(const WaitingRetry&) = delete;
    WaitingRetry& operator=(const WaitingRetry&) = delete;

private:
    std::jthread thread_;
};

}  // namespace vistrel
