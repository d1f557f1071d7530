/*
 * Turns rule firings into event rows, clip requests and action jobs, one firing at a time. A row
 * goes to the waiting queue or straight to the store, and the event id that comes back names the
 * clip file and ties the clip request and the job to the row. The clip is requested before the job
 * is offered, because the job carries the receiver for the clip's outcome. If the job finds no
 * room, the event's actions are marked as skipped.
 */
#include "pipeline/event_recording.hpp"

#include "db/events_table.hpp"
#include "pipeline/recording_outlets.hpp"
#include "platform/log.hpp"
#include "platform/wall_clock.hpp"

#include <algorithm>
#include <fmt/core.h>

namespace vistrel {

namespace {
constexpr std::size_t kClipNameLength = 24;

bool ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// The result points into the caller's actions, so it is valid only while they stay in place; later
// clip actions are ignored.
const Action::Clip* first_clip_action(std::span<const Action> actions) {
    for (const Action& action : actions) {
        if (const auto* clip = std::get_if<Action::Clip>(&action.value)) return clip;
    }
    return nullptr;
}
}  // namespace

// Non-ASCII characters vanish whole, since each of their UTF-8 bytes falls outside the three
// ranges: "Café 7 €" gives "Caf7". A text without letters or digits gives an empty part.
std::string clip_name_part(std::string_view text) {
    std::string out;
    for (const char c : text) {
        if (out.size() == kClipNameLength) break;
        if (ascii_alnum(c)) out += c;
    }
    return out;
}

std::filesystem::path clip_file_path(const std::filesystem::path& storage_dir, std::string_view time,
                                     std::string_view rule_name, std::int64_t event_id) {
    // For "2026-03-01T08:05:09" this takes "08:05:09" from offset 11, which becomes "080509"
    // below. The offset is clamped because substr throws when it lies past the end; a short time
    // gives an empty clock instead.
    std::string clock{time.substr(std::min<std::size_t>(11, time.size()), 8)};
    std::erase(clock, ':');
    const std::string file = fmt::format("{}_{}_{}.mp4", clock, clip_name_part(rule_name), event_id);
    return storage_dir / "clips" / std::string(time.substr(0, 10)) / file;
}

void mark_actions_skipped(db::StoreConnection& store, std::int64_t event_id, WaitingEvents* waiting) {
    if (waiting != nullptr) {
        const auto attached = waiting->attach_actions(event_id, std::string(kSkippedActionsJson), std::nullopt);
        // Kept means the result now travels with the waiting row, and id 0 ends the call without a
        // write. Otherwise the returned id, not the one passed in, names the row to update.
        if (attached.kept || attached.id == 0) return;
        event_id = attached.id;
    }
    auto done = db::set_event_actions(store, event_id, kSkippedActionsJson, std::nullopt);
    if (!done) log::warn("pipeline", "event {}: recording skipped actions failed: {}", event_id, done.error().text());
}

namespace {

// Without a queue (tests of the store part) a row is written at once or lost with a warning.
std::optional<std::int64_t> store_directly(RecordingContext& context, const EventRecord& row) {
    auto inserted = db::insert_event(context.store, row);
    if (!inserted) {
        log::warn("pipeline", "storing an event of rule {} failed: {}", row.rule_id, inserted.error().text());
        return std::nullopt;
    }
    context.observer.on_event_new(context.config.source_id, *inserted);
    return *inserted;
}

}  // namespace

void record_event(RecordingContext& context, std::vector<RuleFiring> firings, const std::optional<SourceFrame>& frame,
                  std::span<const Track> tracks, std::span<const Rule> rules, FrameTime now) {
    // Rows waiting from earlier passes go first, so the store keeps the order of the firings.
    if (context.waiting != nullptr) context.waiting->flush(context.store, context.config.db_path, context.observer);
    // An empty list still gets the flush above, so passes without firings also retry waiting rows.
    for (RuleFiring& firing : firings) {
        const WallClockReading clock = read_wall_clock();
        // The id, snapshot, clip and action results are the store's and come later.
        EventRecord row{.time = clock.time,
                        .ts = clock.unix_seconds,
                        .source_id = context.config.source_id,
                        .source_name = context.config.source_name,
                        .rule_id = firing.rule_id,
                        .rule_name = firing.rule_name,
                        .kind = std::string(event_kind_name(firing.kind)),
                        .label = firing.label,
                        .track_id = firing.track_id,
                        .score = firing.score,
                        .count = firing.count,
                        .bbox = firing.bbox,
                        .snapshot = std::nullopt,
                        .clip = std::nullopt,
                        .actions = std::nullopt,
                        .throttled = firing.throttled};
        // Announced (once stored) before anything that reports on the event, its actions or its clip,
        // can. A row that waits for the store still gets its clip and actions now: the moment they are
        // for is now, and their results wait with the row.
        std::int64_t event_id = 0;
        if (context.waiting != nullptr) {
            // The row is moved from here on, so the code below reads the firing and the clock
            // instead.
            const auto placed = context.waiting->place(context.store, context.config.db_path, std::move(row),
                                                       context.observer);
            event_id = placed.id;
        } else if (auto stored = store_directly(context, row)) {
            event_id = *stored;
        } else {
            // Without an id nothing can refer to the event, so it gets no count, clip or job.
            continue;
        }
        ++context.stats.events;

        // The first rule with the id wins. A firing whose rule is not in the list still queues a
        // job, with no actions.
        const auto rule = std::find_if(rules.begin(), rules.end(), [&](const Rule& r) { return r.id == firing.rule_id; });
        std::vector<Action> actions = rule != rules.end() ? rule->actions : std::vector<Action>{};

        std::optional<ClipReplyReceiver> clip_reply;
        // The clip pointer refers into `actions`, so it has to be used before they are moved into
        // the job.
        if (const Action::Clip* clip = first_clip_action(actions); clip != nullptr && context.clips != nullptr) {
            const auto path = clip_file_path(context.config.storage_dir, clock.time, firing.rule_name, event_id);
            clip_reply = request_event_clip(*context.clips, *clip, path, now, event_id);
        }

        if (context.runner != nullptr) {
            const bool queued = offer_event_actions(*context.runner, std::move(actions), firing, event_id, clock.time,
                                                    context.config, tracks, frame, std::move(clip_reply));
            if (!queued) mark_actions_skipped(context.store, event_id, context.waiting);
        }
    }
}

}  // namespace vistrel
