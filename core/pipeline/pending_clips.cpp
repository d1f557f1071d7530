/*
 * Turns the replies of clip encoders into a stored path and a report for the waiting event. A poll
 * takes what has arrived and drops the entries that have an outcome; settle is the common end for
 * replies, whether polling or the last look at shutdown found them. The finish path repeats the
 * poll against a deadline, goes from SIGTERM to SIGKILL while clips remain, and closes the
 * receivers that are left. Nothing here locks, so the list and the connection must belong to one
 * thread at a time.
 */
#include "pipeline/pending_clips.hpp"

#include "db/events_table.hpp"
#include "platform/log.hpp"

#include <csignal>
#include <thread>
#include <utility>

namespace vistrel {

namespace {

constexpr std::string_view kModule = "clips";
// A reply can wait about this long before it is noticed, and a deadline can be overrun by about as
// much.
constexpr std::chrono::milliseconds kPollInterval{100};

void store_clip_path(db::StoreConnection& conn, std::int64_t event_id, const std::string& clip) {
    auto stored = db::set_event_clip(conn, event_id, clip);
    // The event is reported with its clip all the same; the file stays where it is.
    if (!stored) log::warn(kModule, "could not store the clip of event {}: {}", event_id, stored.error().text());
}

// Stores before it reports, so whoever reacts to the report can already read the path from the
// event's row if the store accepted it.
void settle(std::int64_t event_id, const ClipReply& reply, db::StoreConnection& conn, const ClipReport& report) {
    log::debug(kModule, "clip for event {}: {}", event_id, clip_reply_text(reply));
    std::optional<std::string> clip;
    if (reply) {
        clip = reply->string();
        store_clip_path(conn, event_id, *clip);
    }
    report(event_id, clip);
}

}  // namespace

// True means "keep waiting"; poll_pending_clips inverts it, since erase_if removes an entry when
// its predicate is true.
bool finalize_clip(PendingClip& pending, db::StoreConnection& conn, const ClipReport& report) {
    auto received = pending.reply.try_receive();
    switch (received.state) {
        case ClipReplyReceiver::State::NothingYet: return true;
        case ClipReplyReceiver::State::SenderGone:
            log::debug(kModule, "clip channel for event {} disconnected", pending.event_id);
            return false;
        case ClipReplyReceiver::State::Replied: break;
    }
    settle(pending.event_id, received.reply, conn, report);
    return false;
}

void poll_pending_clips(std::vector<PendingClip>& pending, db::StoreConnection& conn, const ClipReport& report) {
    // erase_if asks the predicate once per entry, front to back.
    std::erase_if(pending, [&](PendingClip& entry) { return !finalize_clip(entry, conn, report); });
}

namespace {

// Polls until the list is empty, the deadline or (when given) `hurry` answers true.
void poll_until(std::vector<PendingClip>& pending, db::StoreConnection& conn, const ClipReport& report,
                std::chrono::steady_clock::time_point deadline, const std::function<bool()>& hurry) {
    // Looks first and checks the limits afterwards, so even a deadline already reached gets one
    // full poll.
    for (;;) {
        poll_pending_clips(pending, conn, report);
        // hurry is tested before the call because invoking an empty std::function throws.
        if (pending.empty() || std::chrono::steady_clock::now() >= deadline || (hurry && hurry())) return;
        std::this_thread::sleep_for(kPollInterval);
    }
}

}  // namespace

void finish_pending_clips(db::StoreConnection& conn, const ClipReport& report, std::vector<PendingClip>& pending,
                          std::chrono::seconds limit, const ClipGiveUp& give_up) {
    poll_until(pending, conn, report, std::chrono::steady_clock::now() + limit, give_up.hurry);
    if (!pending.empty() && give_up.end_encoders) {
        log::warn(kModule, "giving up {} clip(s) whose encoder has not finished", pending.size());
        give_up.end_encoders(SIGTERM);
        // With no hurry passed, a quit does not cut the grace periods short; the two together can
        // add about 5 s to the limit.
        poll_until(pending, conn, report, std::chrono::steady_clock::now() + kClipCloseGrace, {});
        if (!pending.empty()) {
            give_up.end_encoders(SIGKILL);
            poll_until(pending, conn, report, std::chrono::steady_clock::now() + kClipKillGrace, {});
        }
    }
    for (auto& entry : pending) {
        // Closing settles the race with a sender that is just now replying: a reply that got in is kept.
        auto last = entry.reply.close();
        switch (last.state) {
            case ClipReplyReceiver::State::Replied: settle(entry.event_id, last.reply, conn, report); break;
            case ClipReplyReceiver::State::SenderGone:
                log::debug(kModule, "clip channel for event {} disconnected", entry.event_id);
                break;
            // With the receiver closed no later reply can settle this event, so it gets its report
            // here.
            case ClipReplyReceiver::State::NothingYet: report(entry.event_id, std::nullopt); break;
        }
    }
    pending.clear();
}

}  // namespace vistrel
