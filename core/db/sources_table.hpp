#pragma once

// The configured sources and their rules.
//
// A source row keeps its kind and config as compact JSON text; a rule row keeps the whole rule as
// JSON text, with its id and its source's id in columns of their own (the columns win when read).
// Stored text that no longer reads never fails a listing: a kind becomes a file source with an empty
// path, a config the default configuration, and a rule is left out (the row stays as it is).

#include "db/store_connection.hpp"
#include "rules/rule.hpp"
#include "source/source_config.hpp"

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace vistrel::db {

// Stores a new source (name unchanged, not trimmed; created = now). Returns the new id.
[[nodiscard]] StoreResult<std::int64_t> insert_source(StoreConnection& conn, std::string_view name,
                                                      const SourceKind& kind, const SourceConfig& config);

// Replaces name, kind and config of a source; created keeps its value. An id without a row is no error.
[[nodiscard]] StoreResult<void> update_source_row(StoreConnection& conn, std::int64_t id, std::string_view name,
                                                  const SourceKind& kind, const SourceConfig& config);

// Deletes the source and its rules in one transaction (its events stay). An id without a row is no error.
[[nodiscard]] StoreResult<void> remove_source_rows(StoreConnection& conn, std::int64_t id);

// Every source, ascending id.
[[nodiscard]] StoreResult<std::vector<SourceRecord>> list_source_rows(StoreConnection& conn);

// The source with that id, or none.
[[nodiscard]] StoreResult<std::optional<SourceRecord>> get_source_row(StoreConnection& conn, std::int64_t id);

// The rules of one source, or of all sources without an id, ascending id.
[[nodiscard]] StoreResult<std::vector<Rule>> load_rules(StoreConnection& conn, std::optional<std::int64_t> source_id);

// Updates the rule's row when its id is above 0 and the row exists, else inserts a new row.
// Returns the rule's id: the existing one, or the new one.
[[nodiscard]] StoreResult<std::int64_t> save_rule_row(StoreConnection& conn, const Rule& rule);

// What delete_rule found.
enum class RuleRemoval {
    Removed,       // the rule was the source's and is gone
    NoSuchRule,  // no rule has that id: nothing to do
    OtherSource,  // the rule belongs to another source and stays: deleting it would leave that
                   // source's running pipeline evaluating a rule nobody can see
};

// Deletes the rule with that id when it belongs to that source.
[[nodiscard]] StoreResult<RuleRemoval> delete_rule(StoreConnection& conn, std::int64_t id, std::int64_t source_id);

}  // namespace vistrel::db
