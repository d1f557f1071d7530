/*
 * Event rows go straight into the store while it works and queue in memory while it refuses them.
 * A new row first triggers a try of the older ones and is written itself only when none of them is
 * left; otherwise it gets a reserved id and joins the end. Per-source tallies decide what the
 * observers hear, and a bounded list maps reserved ids to the ids finally stored, so that late
 * clips and actions find their row. The private helpers expect the caller to hold the lock, which
 * is not recursive. A background thread repeats the flush while rows wait.
 */
#include "pipeline/waiting_events.hpp"

#include "db/events_table.hpp"
#include "platform/log.hpp"
#include "platform/thread_guard.hpp"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <fmt/core.h>

namespace vistrel {

namespace {
constexpr std::string_view kModule = "pipeline";
// Rows written late (or given up) whose results may still come: their clips take longest, and a
// source records far fewer events than this while one clip is being encoded.
constexpr std::size_t kLateKept = 4096;
}  // namespace

// After flush_at_exit the queue is empty, so rows already logged there are not reported a second
// time.
WaitingEvents::~WaitingEvents() {
    if (!rows_.empty()) log::error(kModule, "{} events could not be stored and are lost", rows_.size());
}

std::size_t WaitingEvents::waiting() const {
    std::lock_guard guard(lock_);
    return rows_.size();
}

// Taking the maximum means an older id can never pull the floor for new ids down.
void WaitingEvents::note_seen(std::int64_t id) {
    std::lock_guard guard(lock_);
    last_id_ = std::max(last_id_, id);
}

std::filesystem::path WaitingEvents::db_path() const {
    std::lock_guard guard(lock_);
    return db_path_;
}

std::uint64_t WaitingEvents::dropped() const {
    std::lock_guard guard(lock_);
    return dropped_;
}

// Called with the lock held. The id returned may differ from `row.id`, so callers have to go on
// with the returned one.
db::StoreResult<std::int64_t> WaitingEvents::write(db::StoreConnection& store, const std::filesystem::path& db_path,
                                                   const EventRecord& row) {
    // A store file deleted or replaced under the connection is opened again at its path: rows
    // written to the old one would go where nobody reads them.
    if (store.file_moved()) {
        auto reopened = db::open_event_store(db_path);
        if (!reopened) {
            return std::unexpected(db::StoreError{
                fmt::format("the event store was deleted and cannot be created again: {}", reopened.error().text()),
                {},
                0});
        }
        log::warn(kModule, "the event store file was deleted or replaced; writing to a new one at {}",
                  db_path.string());
        store = std::move(*reopened);
    }
    // Set before the insert, so a refused row also leaves a path that try_now and the retry thread
    // can open.
    db_path_ = db_path;
    auto stored = db::insert_event_as(store, row);
    if (stored) last_id_ = std::max(last_id_, *stored);
    return stored;
}

// With 40 as the last id given and 42 as the highest in the store, the answer is 43 and the next
// one 44. If the store cannot be read, counting goes on from `last_id_` alone.
std::int64_t WaitingEvents::reserve_id(db::StoreConnection& store) {
    // A store that refuses writes may still be read: its ids so far are the floor.
    if (auto highest = db::highest_event_id(store)) last_id_ = std::max(last_id_, *highest);
    return ++last_id_;
}

// Once an entry has been pushed out of the list, attached_to treats its id as one that was stored
// directly.
void WaitingEvents::remember_late(std::int64_t reserved, std::int64_t stored) {
    late_.emplace_back(reserved, stored);
    if (late_.size() > kLateKept) late_.pop_front();
}

// A first drop (0 to 1) is told at once. A step from 1 to 2 is told only when `drops` is set, so a
// full queue does not send a report for each new row.
void WaitingEvents::report(PipelineObserver& observer, bool drops) {
    for (auto& [source_id, tally] : tallies_) {
        const StoreTrouble now{error_, tally.waiting, tally.dropped};
        // A changed count of waiting rows alone is no news; the first drop is, later ones at a try.
        const bool news = !tally.reported || tally.reported->error != now.error ||
                          (now.dropped != tally.reported->dropped && (drops || tally.reported->dropped == 0));
        if (!news) continue;
        observer.on_store_trouble(source_id, now);
        // Updated only when the observer was told, so a change held back now still counts as news
        // at the next try.
        tally.reported = now;
    }
}

// The row is added before the bound is checked: with a limit of 1000, the 1001st row pushes out
// the oldest, which may belong to another source.
void WaitingEvents::keep(EventRecord row, PipelineObserver& observer, bool tried) {
    Tally& tally = tallies_[row.source_id];
    ++tally.waiting;
    rows_.push_back(std::move(row));
    if (rows_.size() > bounds_.limit) {
        const EventRecord& oldest = rows_.front();
        // The tally stays even when its waiting count falls to 0, so that the source can still be
        // told when the trouble ends.
        Tally& lost = tallies_[oldest.source_id];
        --lost.waiting;
        ++lost.dropped;
        if (dropped_++ == 0) {
            log::error(kModule, "more than {} events wait for the store; the oldest are dropped", bounds_.limit);
        }
        // Stored id 0 marks the row as given up. This has to precede the pop, because `oldest`
        // refers to the front element.
        remember_late(oldest.id, 0);
        rows_.pop_front();
    }
    report(observer, tried);
}

// Has to run before report, which takes the error text from `error_`. The same text is logged
// once, not at each failed try.
void WaitingEvents::failed(const db::StoreError& error) {
    next_try_ = std::chrono::steady_clock::now() + bounds_.retry_every;
    std::string text = error.text();
    if (error_ != text) {
        log::warn(kModule, "events cannot be stored, keeping them to try again: {}", text);
        error_ = std::move(text);
    }
}

bool WaitingEvents::flush_locked(db::StoreConnection& store, const std::filesystem::path& db_path,
                                 PipelineObserver& observer, bool force) {
    // An empty queue answers true without looking at the time of the next try, so a new row is
    // then written at once even shortly after a failure.
    if (rows_.empty()) return true;
    if (!force && std::chrono::steady_clock::now() < next_try_) return false;
    while (!rows_.empty()) {
        // The row stays at the front until it is stored; a refusal leaves it in place with the
        // order intact.
        EventRecord& row = rows_.front();
        auto stored = write(store, db_path, row);
        if (!stored) {
            failed(stored.error());
            report(observer, true);
            return false;
        }
        remember_late(row.id, *stored);
        if (*stored != row.id) {
            log::warn(kModule, "event {} waited for the store and was stored as event {}", row.id, *stored);
        }
        // Copied because the pop destroys the row that `row` refers to.
        const std::int64_t source_id = row.source_id;
        rows_.pop_front();
        observer.on_event_new(source_id, *stored);
        auto tally = tallies_.find(source_id);
        // A source hears the end as soon as its own last row is written, even while rows of others
        // still wait. Erasing the tally makes any later trouble a first report again.
        if (tally != tallies_.end() && --tally->second.waiting == 0) {
            observer.on_store_trouble(source_id, StoreTrouble{std::nullopt, 0, tally->second.dropped});
            tallies_.erase(tally);
        }
    }
    log::info(kModule, "events are stored again ({} dropped meanwhile)", dropped_);
    // Sources whose waiting rows were all dropped hear the end too.
    for (const auto& [source_id, tally] : tallies_) {
        observer.on_store_trouble(source_id, StoreTrouble{std::nullopt, 0, tally.dropped});
    }
    // The trouble is over for all sources: clearing the tallies, the error and the drop count lets
    // the next failure be logged and reported from the start.
    tallies_.clear();
    error_.reset();
    dropped_ = 0;
    return true;
}

bool WaitingEvents::flush(db::StoreConnection& store, const std::filesystem::path& db_path,
                          PipelineObserver& observer, bool force) {
    // The work sits in flush_locked because place and try_locked already hold the lock when they
    // need it.
    std::lock_guard guard(lock_);
    return flush_locked(store, db_path, observer, force);
}

WaitingEvents::Placed WaitingEvents::place(db::StoreConnection& store, const std::filesystem::path& db_path,
                                           EventRecord row, PipelineObserver& observer) {
    std::lock_guard guard(lock_);
    // Results reach a waiting row only through the attach calls, so any the caller filled in are
    // cleared.
    row.snapshot.reset();
    row.clip.reset();
    row.actions.reset();
    // A try of the store now may tell of drops; between tries only the first drop is news.
    const bool tried = rows_.empty() || std::chrono::steady_clock::now() >= next_try_;
    // A failed try moves the next one forward, so `tried` has to be read before this call. On
    // false, older rows still wait and the new row is queued without a write of its own.
    if (flush_locked(store, db_path, observer, false)) {
        // Asking for the id after the highest one given keeps ids above those of a deleted file.
        row.id = last_id_ + 1;
        auto stored = write(store, db_path, row);
        if (stored) {
            observer.on_event_new(row.source_id, *stored);
            return Placed{*stored, true};
        }
        // The queue was empty but the store refused this row; noting the error first lets keep
        // report it.
        failed(stored.error());
    }
    row.id = reserve_id(store);
    // Read before the row is moved into the queue.
    const std::int64_t id = row.id;
    keep(std::move(row), observer, tried);
    return Placed{id, false};
}

std::size_t WaitingEvents::try_locked(PipelineObserver& observer) {
    // Without a path no write has got as far as naming a store, so there is nothing to open.
    if (rows_.empty() || db_path_.empty()) return rows_.size();
    auto store = db::open_event_store(db_path_);
    if (!store) {
        failed(store.error());
        return rows_.size();
    }
    // Forced, because the caller asks for a try now whatever the retry time says.
    flush_locked(*store, db_path_, observer, true);
    return rows_.size();
}

std::size_t WaitingEvents::try_now(PipelineObserver& observer) {
    std::lock_guard guard(lock_);
    return try_locked(observer);
}

std::size_t WaitingEvents::flush_at_exit(PipelineObserver& observer) {
    std::lock_guard guard(lock_);
    const std::size_t left = try_locked(observer);
    if (left > 0) log::error(kModule, "{} events could not be stored before quitting and are lost", left);
    rows_.clear();
    tallies_.clear();
    return left;
}

// Searches from the newest entry. A row reserved as 12 and stored as 15 gives 15 with `late` set,
// a dropped one gives 0, and an id not in the list is answered unchanged.
WaitingEvents::Attached WaitingEvents::attached_to(std::int64_t id) const {
    const auto late = std::find_if(late_.rbegin(), late_.rend(), [&](const auto& entry) { return entry.first == id; });
    if (late != late_.rend()) return Attached{false, late->second, true};
    return Attached{false, id, false};
}

WaitingEvents::Attached WaitingEvents::attach_actions(std::int64_t id, const std::string& actions,
                                                      const std::optional<std::string>& snapshot,
                                                      const std::optional<std::string>& clip) {
    // The lock is held over both searches, so a row cannot be written between them and miss its
    // results.
    std::lock_guard guard(lock_);
    for (EventRecord& row : rows_) {
        if (row.id != id) continue;
        row.actions = actions;
        // An absent snapshot or clip leaves what an earlier call attached.
        if (snapshot) row.snapshot = snapshot;
        if (clip) row.clip = clip;
        return Attached{true, id, false};
    }
    return attached_to(id);
}

WaitingEvents::Attached WaitingEvents::attach_clip(std::int64_t id, const std::optional<std::string>& clip) {
    std::lock_guard guard(lock_);
    for (EventRecord& row : rows_) {
        if (row.id != id) continue;
        // The answer is `kept` even without a clip, since it tells where the row is, not whether
        // something was added.
        if (clip) row.clip = clip;
        return Attached{true, id, false};
    }
    return attached_to(id);
}

namespace {

void retry_waiting_rows(const std::stop_token& stop, WaitingEvents& waiting, PipelineObserver& observer) {
    // At least 50 ms, so that a very small retry interval does not turn the loop into a busy one.
    const auto pace = std::max<std::chrono::milliseconds>(waiting.bounds().retry_every, std::chrono::milliseconds(50));
    std::mutex lock;
    std::condition_variable_any wake;
    std::optional<db::StoreConnection> store;
    for (;;) {
        {
            std::unique_lock guard(lock);
            // Answers true only for a stop request, which also ends the wait early; a plain
            // timeout falls through to the next try.
            if (wake.wait_for(guard, stop, pace, [&] { return stop.stop_requested(); })) return;
        }
        const std::filesystem::path path = waiting.db_path();
        if (waiting.waiting() == 0 || path.empty()) {
            // Closes the connection while nothing waits, so the thread does not hold the store's
            // file open.
            store.reset();
            continue;
        }
        if (!store) {
            auto opened = db::open_event_store(path);
            if (!opened) continue;
            store.emplace(std::move(*opened));
        }
        // Not forced, so this thread shares the retry time with the pipelines and does not add
        // tries of its own in between.
        waiting.flush(*store, path, observer);
    }
}

}  // namespace

// The thread's function owns both shared pointers, which keeps the queue and the observer alive as
// long as it runs.
WaitingRetry::WaitingRetry(std::shared_ptr<WaitingEvents> waiting, std::shared_ptr<PipelineObserver> observer)
    : thread_([waiting = std::move(waiting), observer = std::move(observer)](const std::stop_token& stop) {
          platform::run_guarded([&] { retry_waiting_rows(stop, *waiting, *observer); });
      }) {}

// The stop request wakes a waiting thread at once; a flush already under way is finished before
// the join returns.
WaitingRetry::~WaitingRetry() {
    thread_.request_stop();
    if (thread_.joinable()) thread_.join();
}

}  // namespace vistrel
