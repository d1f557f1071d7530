/*
 * Answers the commands that list, read, delete, clear and export stored events. Each command reads
 * its arguments first, so bad ones are answered before the store is opened, then opens its own
 * connection and runs one store operation; the first step that fails ends the command with its
 * error. Deleting and clearing pass the paths the store released to remove_released_files once the
 * rows are gone. Listing also tells the shared waiting_events which id the page has seen, and the
 * export takes the same filter as the list but sets its own limit.
 */
#include "app/commands/commands.hpp"

#include "app/state/program_folders.hpp"
#include "app/state/settings_file.hpp"
#include "db/events_table.hpp"
#include "json/read.hpp"

#include <fmt/format.h>


namespace vistrel::app {

namespace {

constexpr std::uint64_t kExportLimit = 2000;
constexpr std::int64_t kSecondsPerDay = 86'400;
// Added to the cutoff of "clear everything" so that it lies far beyond any event's time.
constexpr std::int64_t kFarFuture = std::int64_t{1} << 40;

// Always quoted, every '"' doubled; everything else copied as it is. The export is the user's own
// data for the user's own tools, so nothing is prefixed or escaped beyond that.
void write_csv_field(std::string& out, std::string_view text) {
    out += '"';
    for (char c : text) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
}

}  // namespace

// Returns before the settings are copied when there is nothing to remove. The overload called here
// gets the settings along with the environment and the paths. Call it only after the store has
// dropped the rows: if that fails, the files must stay for the events that still name them.
void remove_released_files(CommandEnv& ctx, const std::vector<std::string>& paths) {
    if (paths.empty()) return;
    remove_released_files(ctx.env, ctx.state.settings_copy(), paths);
}

// The fields of each row must stay in the order of the header line.
std::string events_csv(const std::vector<EventRecord>& events) {
    std::string out = "time,source,rule,kind,label,score,count,track_id,snapshot,clip\n";
    // 160 bytes a row is only an estimate that saves reallocations, 320,000 bytes for 2000 events;
    // longer rows still fit.
    out.reserve(out.size() + events.size() * 160);
    for (const EventRecord& event : events) {
        write_csv_field(out, event.time);
        out += ',';
        write_csv_field(out, event.source_name);
        out += ',';
        write_csv_field(out, event.rule_name);
        out += ',';
        // Written without quotes, so a kind must hold no comma, quote or line break, or the
        // columns would shift.
        out += event.kind;
        out += ',';
        write_csv_field(out, event.label);
        out += fmt::format(",{:.2f},{},", event.score, event.count);
        // Without a track id the field stays empty between its commas, as in `0.88,3,,`. A missing
        // snapshot or clip becomes a quoted empty field instead.
        if (event.track_id) out += fmt::format("{}", *event.track_id);
        out += ',';
        write_csv_field(out, event.snapshot.value_or(""));
        out += ',';
        write_csv_field(out, event.clip.value_or(""));
        out += '\n';
    }
    return out;
}

CommandAnswer cmd_list_events(const json::Value& args, CommandEnv& ctx) {
    auto filter = event_filter_arg(args, "list_events");
    if (!filter) return std::unexpected(filter.error());
    auto conn = open_database(ctx.env);
    if (!conn) return std::unexpected(conn.error());
    auto events = db::query_events(*conn, *filter);
    if (!events) return std::unexpected(events.error().text());
    // Highest first: a store file created anew starts its ids above those the page now shows.
    if (!events->empty()) ctx.state.waiting_events->note_seen(events->front().id);
    return serialize_event_records(*events);
}

CommandAnswer cmd_get_event(const json::Value& args, CommandEnv& ctx) {
    auto id = json::read_arg(args, "get_event", "id", json::read_i64);
    if (!id) return std::unexpected(id.error());
    auto conn = open_database(ctx.env);
    if (!conn) return std::unexpected(conn.error());
    auto event = db::get_event_row(*conn, *id);
    if (!event) return std::unexpected(event.error().text());
    // An unknown id is not an error: the answer is null, for instance for an event deleted since
    // it was listed.
    if (!*event) return null_answer();
    std::string out;
    serialize_event_record(**event, out);
    return out;
}

CommandAnswer cmd_delete_events(const json::Value& args, CommandEnv& ctx) {
    auto ids = json::read_arg(args, "delete_events", "ids", json::list_of(json::read_i64));
    if (!ids) return std::unexpected(ids.error());
    auto conn = open_database(ctx.env);
    if (!conn) return std::unexpected(conn.error());
    // Yields the paths to remove, not the rows deleted. A snapshot that another event still names
    // is not among them, and ids the store does not have are passed over.
    auto released = db::delete_event_rows(*conn, *ids);
    if (!released) return std::unexpected(released.error().text());
    remove_released_files(ctx, *released);
    return null_answer();
}

CommandAnswer cmd_clear_events(const json::Value& args, CommandEnv& ctx) {
    auto days = json::read_arg(args, "clear_events", "days", json::read_u32);
    if (!days) return std::unexpected(days.error());
    // Widened to 64 bits before multiplying, since the seconds of a large day count do not fit in
    // 32. With now at 1,800,000,000 and 30 days the cutoff is 1,797,408,000.
    std::int64_t cutoff = ctx.env.now() - static_cast<std::int64_t>(*days) * kSecondsPerDay;
    // Zero days alone would put the cutoff at now and keep events stamped later, as happens after
    // the clock was set back.
    if (*days == 0) cutoff += kFarFuture;
    auto conn = open_database(ctx.env);
    if (!conn) return std::unexpected(conn.error());
    auto released = db::purge_events_before(*conn, cutoff);
    if (!released) return std::unexpected(released.error().text());
    remove_released_files(ctx, *released);
    // The number of released paths, whether or not their files could be removed.
    return fmt::format("{}", released->size());
}

CommandAnswer cmd_export_events_csv(const json::Value& args, CommandEnv& ctx) {
    auto filter = event_filter_arg(args, "export_events_csv");
    if (!filter) return std::unexpected(filter.error());
    auto dest = json::read_arg(args, "export_events_csv", "dest", json::read_string);
    if (!dest) return std::unexpected(dest.error());
    auto conn = open_database(ctx.env);
    if (!conn) return std::unexpected(conn.error());
    // Replaces the limit the page sent: a filter with limit 10 still exports up to 2000 events.
    filter->limit = kExportLimit;
    auto events = db::query_events(*conn, *filter);
    if (!events) return std::unexpected(events.error().text());
    // Through a temporary file and a rename: a failed write leaves the old file whole.
    if (auto written = write_file_atomically(*dest, events_csv(*events)); !written) {
        return std::unexpected(fmt::format("Could not write {}: {}", *dest, written.error()));
    }
    // Counts the events written, without the header line.
    return fmt::format("{}", events->size());
}

}  // namespace vistrel::app
