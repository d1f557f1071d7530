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

const Action::Clip* first_clip_action(std::span<const Action> actions) {
    for (const Action& action : actions) {
        if (const auto* clip = std::get_if<Action::Clip>(&action.value)) return clip;
    }
    return nullptr;
}
}  // namespace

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
    std::string clock{time.substr(std::min<std::size_t>(11, time.size()), 8)};
    std::erase(clock, ':');
    const std::string file = fmt::format("{}_{}_{}.mp4", clock, clip_name_part(rule_name), event_id);
    return storage_dir / "clips" / std::string(time.substr(0, 10)) / file;
}

void mark_actions_skipped(db::StoreConnection& store, std::int64_t event_id) {
    auto done = db::set_event_actions(store, event_id, kSkippedActionsJson, std::nullopt);
    if (!done) log::warn("pipeline", "event {}: recording skipped actions failed: {}", event_id, done.error().text());
}

PendingEvents::~PendingEvents() {
    if (!rows.empty()) {
        log::error("pipeline", "source {}: {} events could not be stored and are lost", source_id, rows.size());
    }
}

namespace {

// A store file deleted or replaced under the connection is opened again at its path. False when it
// was and could not be: writing now would only fill a file that nobody reads.
bool store_file_in_place(RecordingContext& context, std::string& error) {
    if (!context.store.file_moved()) return true;
    auto reopened = db::open_event_store(context.config.db_path);
    if (!reopened) {
        error = fmt::format("the event store was deleted and cannot be created again: {}", reopened.error().text());
        return false;
    }
    log::warn("pipeline", "source {}: the event store file was deleted or replaced; writing to a new one at {}",
              context.config.source_id, context.config.db_path.string());
    context.store = std::move(*reopened);
    return true;
}

db::StoreResult<std::int64_t> store_row(RecordingContext& context, const EventRecord& row) {
    std::string moved_error;
    if (!store_file_in_place(context, moved_error)) return std::unexpected(db::StoreError{moved_error, {}, 0});
    return db::insert_event(context.store, row);
}

void report_trouble(RecordingContext& context) {
    const PendingEvents& pending = *context.pending;
    context.observer.on_store_trouble(context.config.source_id,
                                      StoreTrouble{pending.error, pending.rows.size(), pending.dropped});
}

// Keeps a row that could not be stored (`failure`: the try that just failed; none when the row
// queues behind older ones without a try), the oldest giving way when the memory bound is reached.
void keep_pending(RecordingContext& context, EventRecord row, const db::StoreError* failure) {
    PendingEvents& pending = *context.pending;
    pending.source_id = context.config.source_id;
    pending.rows.push_back(std::move(row));
    if (pending.rows.size() > pending.limit) {
        pending.rows.pop_front();
        if (pending.dropped++ == 0) {
            log::error("pipeline", "source {}: more than {} events wait for the store; the oldest are dropped",
                       context.config.source_id, pending.limit);
        }
    }
    if (failure == nullptr) return;
    pending.next_try = std::chrono::steady_clock::now() + pending.retry_every;
    std::string text = failure->text();
    if (pending.error != text) {
        log::warn("pipeline", "source {}: events cannot be stored, keeping them to try again: {}",
                  context.config.source_id, text);
        pending.error = std::move(text);
        report_trouble(context);
    }
}

// Writes the waiting rows in order while the store takes them. True when none is left waiting.
bool flush_pending(RecordingContext& context) {
    PendingEvents& pending = *context.pending;
    if (pending.rows.empty()) return true;
    if (std::chrono::steady_clock::now() < pending.next_try) return false;
    while (!pending.rows.empty()) {
        auto inserted = store_row(context, pending.rows.front());
        if (!inserted) {
            pending.next_try = std::chrono::steady_clock::now() + pending.retry_every;
            if (std::string text = inserted.error().text(); pending.error != text) {
                pending.error = std::move(text);
                report_trouble(context);
            }
            return false;
        }
        pending.rows.pop_front();
        ++context.stats.events;
        context.observer.on_event_new(context.config.source_id, *inserted);
    }
    log::info("pipeline", "source {}: events are stored again ({} dropped meanwhile)", context.config.source_id,
              pending.dropped);
    pending.error.reset();
    report_trouble(context);
    return true;
}

}  // namespace

void record_event(RecordingContext& context, std::vector<RuleFiring> firings, const std::optional<SourceFrame>& frame,
                  std::span<const Track> tracks, std::span<const Rule> rules, FrameTime now) {
    // Rows kept from earlier passes go first, so the store keeps the order of the firings.
    bool caught_up = context.pending == nullptr || flush_pending(context);
    for (RuleFiring& firing : firings) {
        const WallClockReading clock = read_wall_clock();
        // The id, snapshot, clip and action results are the store's and come later.
        const EventRecord row{.time = clock.time,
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
        if (!caught_up) {
            keep_pending(context, row, nullptr);
            continue;
        }
        auto inserted = store_row(context, row);
        if (!inserted) {
            if (context.pending != nullptr) {
                keep_pending(context, row, &inserted.error());
                caught_up = false;
            } else {
                log::warn("pipeline", "storing an event of rule {} failed: {}", firing.rule_id,
                          inserted.error().text());
            }
            continue;
        }
        const std::int64_t event_id = *inserted;
        ++context.stats.events;

        const auto rule = std::find_if(rules.begin(), rules.end(), [&](const Rule& r) { return r.id == firing.rule_id; });
        std::vector<Action> actions = rule != rules.end() ? rule->actions : std::vector<Action>{};

        // Announced before anything that reports on the event (its actions, its clip) can.
        context.observer.on_event_new(context.config.source_id, event_id);

        std::optional<ClipReplyReceiver> clip_reply;
        if (const Action::Clip* clip = first_clip_action(actions); clip != nullptr && context.clips != nullptr) {
            const auto path = clip_file_path(context.config.storage_dir, clock.time, firing.rule_name, event_id);
            clip_reply = request_event_clip(*context.clips, *clip, path, now, event_id);
        }

        if (context.runner != nullptr) {
            const bool queued = offer_event_actions(*context.runner, std::move(actions), firing, event_id, clock.time,
                                                    context.config, tracks, frame, std::move(clip_reply));
            if (!queued) mark_actions_skipped(context.store, event_id);
        }
    }
}

}  // namespace vistrel
