#pragma once

// The row counts of the event store (event_stats), as the application overview shows them. Written
// compact with every key in declared order; never read.

#include <cstdint>
#include <string>

namespace vistrel {

// Counts of the event store's tables.
struct StoreStats {
    std::int64_t sources = 0;
    std::int64_t rules = 0;
    std::int64_t events = 0;
    std::int64_t events_today = 0;
    std::int64_t sort_labels = 0;
    std::int64_t sort_examples = 0;
    friend bool operator==(const StoreStats&, const StoreStats&) = default;
};

// Appends one compact object.
void serialize_store_stats(const StoreStats& stats, std::string& out);

}  // namespace vistrel
