#pragma once

// The recorded events: inserting one per rule firing, recording its action results and clip later,
// reading them back one at a time or by filter, deleting them by id or by age, and the store's row
// counts.
//
// Event ids come from AUTOINCREMENT and are never reused, so they grow in insertion order: the query
// returns the highest id first and pages with `before_id`. The deleting operations hand back the
// snapshot and clip paths that no remaining event names; the caller removes those files.

#include "db/event_record.hpp"
#include "db/store_connection.hpp"
#include "db/store_stats.hpp"
#include "geometry/geometry.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vistrel::db {

// Inserts one firing of a rule and returns the event's new id. The store fills in the id, and the
// snapshot, clip and action results come later (set_event_actions, set_event_clip): insert ignores
// `id`, `snapshot`, `clip` and `actions` of the record. A non-finite score is stored as 0 (with a
// warning), so the event is never lost to the NOT NULL column; a non-finite box coordinate is stored
// as null, and the box then reads as absent.
[[nodiscard]] StoreResult<std::int64_t> insert_event(StoreConnection& conn, const EventRecord& event);

// Inserts an event that waited for the store, with every column of the record: its snapshot, clip and
// action results may have come while it waited. The record's `id` is taken when it lies above every id
// the store ever gave (and no row holds it); otherwise the store gives the next id. Returns the id.
[[nodiscard]] StoreResult<std::int64_t> insert_event_as(StoreConnection& conn, const EventRecord& event);

// The highest event id the store ever gave (0 for a new file): new ids lie above it.
[[nodiscard]] StoreResult<std::int64_t> highest_event_id(StoreConnection& conn);

// Records what an event's actions did: `actions` is the JSON text of its ActionOutcome list, stored
// as given, `snapshot` the path of the snapshot taken and `clip` that of the clip saved, if there
// was one (none keeps the stored path). A clip reported saved is stored in the same write, so no
// reader ever sees "saved" beside an empty clip. An id without an event is no error and changes nothing.
[[nodiscard]] StoreResult<void> set_event_actions(StoreConnection& conn, std::int64_t event_id,
                                                  std::string_view actions, const std::optional<std::string>& snapshot,
                                                  const std::optional<std::string>& clip = std::nullopt);

// Records the path of an event's finished clip. An id without an event is no error and changes nothing.
[[nodiscard]] StoreResult<void> set_event_clip(StoreConnection& conn, std::int64_t event_id, std::string_view clip);

// The event with that id, or none.
[[nodiscard]] StoreResult<std::optional<EventRecord>> get_event_row(StoreConnection& conn, std::int64_t id);

// The events that pass the filter, highest id first: at most 2000, 200 when the filter sets no limit.
// An empty label and a day that is not exactly 10 bytes long set no condition.
[[nodiscard]] StoreResult<std::vector<EventRecord>> query_events(StoreConnection& conn, const EventFilter& filter);

// Deletes the events (ids without an event are skipped) in one transaction. Returns the snapshot and
// clip paths of the deleted events that no remaining event names, once per deleted event naming them.
// On failure nothing is deleted and no path is returned.
[[nodiscard]] StoreResult<std::vector<std::string>> delete_event_rows(StoreConnection& conn,
                                                                      std::span<const std::int64_t> ids);

// Deletes every event whose ts is before the cutoff (an event at the cutoff stays), in one
// transaction; returns the paths as delete_event_rows does.
[[nodiscard]] StoreResult<std::vector<std::string>> purge_events_before(StoreConnection& conn, std::int64_t cutoff);

// Row counts of every table, and the events of today's local date.
[[nodiscard]] StoreResult<StoreStats> event_stats(StoreConnection& conn);

// The paths of the list that no event names as snapshot or clip, in list order, duplicates kept.
[[nodiscard]] StoreResult<std::vector<std::string>> unreferenced_files(StoreConnection& conn,
                                                                       std::span<const std::string> paths);

// Runs a count statement without parameters and returns the integer of its first row.
[[nodiscard]] StoreResult<std::int64_t> count_rows(StoreConnection& conn, std::string_view sql);

// A stored bbox text: a JSON array of exactly four numbers (white space may follow); anything else,
// a null element or a number outside the 32-bit float range gives none.
[[nodiscard]] std::optional<Box> parse_bbox_text(const std::optional<std::string>& text);

}  // namespace vistrel::db
