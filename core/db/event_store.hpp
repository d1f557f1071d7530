#pragma once

// The event store: one SQLite file (vistrel.db) shared by both programs, holding the configured
// sources and their rules, the recorded events, and the user-taught sort labels with their examples.
//
//   store_connection.hpp  opening the file, the schema, the connection and statement wrappers
//   sources_table.hpp     sources and rules
//   events_table.hpp      events: insert, action results and clip, read, query, delete, purge, counts
//   sort_tables.hpp       sort labels and examples
//
// Every user opens its own StoreConnection and uses it from one thread. Deleting operations return
// the paths of files that no row names any more; the caller removes them, the store never touches
// files.

#include "db/events_table.hpp"
#include "db/sort_tables.hpp"
#include "db/sources_table.hpp"
#include "db/store_connection.hpp"
