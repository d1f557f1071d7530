#include "pipeline/event_recording.hpp"

#include "db/events_table.hpp"
#include "pipeline/recording_outlets.hpp"
#include "pipeline/wall_clock.hpp"
#include "platform/log.hpp"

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
    auto done = [&]() -> db::StoreResult<void> {
        auto stmt = store.prepare("UPDATE events SET actions = ?2, snapshot = COALESCE(?3, snapshot) WHERE id = ?1");
        if (!stmt) return std::unexpected(stmt.error());
        if (auto r = stmt->bind_i64(1, event_id); !r) return r;
        if (auto r = stmt->bind_text(2, kSkippedActionsJson); !r) return r;
        if (auto r = stmt->bind_null(3); !r) return r;
        return stmt->run();
    }();
    if (!done) log::warn("pipeline", "event {}: recording skipped actions failed: {}", event_id, done.error().text());
}

void record_event(RecordingContext& context, std::vector<RuleFiring> firings, const std::optional<SourceFrame>& frame,
                  std::span<const Track> tracks, std::span<const Rule> rules, FrameTime now) {
    for (RuleFiring& firing : firings) {
        const WallClockReading clock = read_wall_clock();
        const db::NewEvent row{.time = clock.time,
                               .ts = clock.unix_seconds,
                               .source_id = context.config.source_id,
                               .source_name = context.config.source_name,
                               .rule_id = firing.rule_id,
                               .rule_name = firing.rule_name,
                               .kind = firing.kind,
                               .label = firing.label,
                               .track_id = firing.track_id,
                               .score = firing.score,
                               .count = firing.count,
                               .bbox = firing.bbox,
                               .throttled = firing.throttled};
        auto inserted = db::insert_event(context.store, row);
        if (!inserted) {
            log::warn("pipeline", "storing an event of rule {} failed: {}", firing.rule_id, inserted.error().text());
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
