#include "db/store_stats.hpp"

#include "json/write.hpp"

namespace vistrel {

void serialize_store_stats(const StoreStats& stats, std::string& out) {
    json::ObjectWriter w(out);
    w.write_field_i64("sources", stats.sources);
    w.write_field_i64("rules", stats.rules);
    w.write_field_i64("events", stats.events);
    w.write_field_i64("eventsToday", stats.events_today);
    w.write_field_i64("sortLabels", stats.sort_labels);
    w.write_field_i64("sortExamples", stats.sort_examples);
    w.finish();
}

}  // namespace vistrel
