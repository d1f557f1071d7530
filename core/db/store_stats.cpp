/*
 * Writes the counts as JSON through a field table that is built anew for each call.
 */
#include "db/store_stats.hpp"

#include "json/record.hpp"

namespace vistrel {

namespace {

auto store_stats_fields() {
    using json::field;
    // Keys are spelled separately from the members, so events_today goes out as eventsToday; a
    // count added to the struct needs its own entry here.
    return json::record_of<StoreStats>(
        "StoreStats", field("sources", &StoreStats::sources), field("rules", &StoreStats::rules),
        field("events", &StoreStats::events), field("eventsToday", &StoreStats::events_today),
        field("sortLabels", &StoreStats::sort_labels), field("sortExamples", &StoreStats::sort_examples));
}

}  // namespace

void serialize_store_stats(const StoreStats& stats, std::string& out) { store_stats_fields().write(out, stats); }

}  // namespace vistrel
