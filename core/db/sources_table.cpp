/*
 * Stores sources and rules, whose structured parts are kept as JSON text, and turns the rows back
 * into records. On the way in, the record is serialized and the text is parsed again as a check
 * before any statement runs, so text that could not be read back is refused. On the way out,
 * unreadable text is tolerated: a source gets substitute values and a rule is skipped, while
 * database errors still fail the call. Ids come from the row, not from the JSON.
 */
#include "db/sources_table.hpp"

#include "db/store_internal.hpp"

#include <utility>

namespace vistrel::db {

namespace {

// Checks the kind first and then the config, and returns the first failure. Both take the final
// text, so what is checked is exactly what the caller binds afterwards.
StoreResult<void> check_source_texts(const std::string& kind_text, const std::string& config_text) {
    VISTREL_STORE_TRY(check_reads_back("source", kind_text,
                                       [](std::string_view text) { return deserialize_source_kind(text); }));
    return check_reads_back("source", config_text,
                            [](std::string_view text) { return deserialize_source_config(text); });
}

}  // namespace

StoreResult<std::int64_t> insert_source(StoreConnection& conn, std::string_view name, const SourceKind& kind,
                                        const SourceConfig& config) {
    const std::string kind_text = source_kind_json(kind);
    const std::string config_text = source_config_json(config);
    // Checked before the statement is prepared, so a refused source leaves the table unchanged.
    VISTREL_STORE_TRY(check_source_texts(kind_text, config_text));
    auto stmt = conn.prepare("INSERT INTO sources (name, kind, config, created) VALUES (?1, ?2, ?3, ?4)");
    if (!stmt) return std::unexpected(std::move(stmt.error()));
    VISTREL_STORE_TRY(stmt->bind_text(1, name));
    VISTREL_STORE_TRY(stmt->bind_text(2, kind_text));
    VISTREL_STORE_TRY(stmt->bind_text(3, config_text));
    VISTREL_STORE_TRY(stmt->bind_i64(4, unix_now()));
    VISTREL_STORE_TRY(stmt->run());
    return conn.last_insert_rowid();
}

StoreResult<void> update_source_row(StoreConnection& conn, std::int64_t id, std::string_view name,
                                    const SourceKind& kind, const SourceConfig& config) {
    const std::string kind_text = source_kind_json(kind);
    const std::string config_text = source_config_json(config);
    VISTREL_STORE_TRY(check_source_texts(kind_text, config_text));
    // The created column is left out of the SET list, which is how an edited source keeps its
    // original time.
    auto stmt = conn.prepare("UPDATE sources SET name = ?2, kind = ?3, config = ?4 WHERE id = ?1");
    if (!stmt) return std::unexpected(std::move(stmt.error()));
    VISTREL_STORE_TRY(stmt->bind_i64(1, id));
    VISTREL_STORE_TRY(stmt->bind_text(2, name));
    VISTREL_STORE_TRY(stmt->bind_text(3, kind_text));
    VISTREL_STORE_TRY(stmt->bind_text(4, config_text));
    return stmt->run();
}

StoreResult<void> remove_source_rows(StoreConnection& conn, std::int64_t id) {
    // One transaction: a failure never leaves a source without its rules.
    auto tx = conn.begin_write();
    if (!tx) return std::unexpected(std::move(tx.error()));
    // The rules go first, but the order alone protects nothing: it is the shared commit that makes
    // both deletes take effect together.
    VISTREL_STORE_TRY(run_with(conn, "DELETE FROM rules WHERE source_id = ?1", id));
    VISTREL_STORE_TRY(run_with(conn, "DELETE FROM sources WHERE id = ?1", id));
    return tx->commit();
}

StoreResult<std::vector<SourceRecord>> list_source_rows(StoreConnection& conn) {
    auto stmt = conn.prepare("SELECT id, name, kind, config, created FROM sources ORDER BY id");
    if (!stmt) return std::unexpected(std::move(stmt.error()));
    std::vector<SourceRecord> sources;
    VISTREL_STORE_TRY((for_each_row<std::int64_t, std::string, std::string, std::string, std::int64_t>(
        *stmt, [&](std::int64_t id, std::string name, const std::string& kind_text, const std::string& config_text,
                   std::int64_t created) {
            // Text that no longer reads is replaced on every read and left as it is in the row, until
            // the source is saved again.
            auto kind = deserialize_source_kind(std::string_view(kind_text));
            auto config = deserialize_source_config(std::string_view(config_text));
            // Kind and config are judged separately, so a source with a broken config still keeps
            // its readable kind, and the other way round.
            sources.push_back(SourceRecord{id, std::move(name), kind ? std::move(*kind) : fallback_source_kind(),
                                           config ? std::move(*config) : SourceConfig{}, created});
        })));
    return sources;
}

// Searches the full listing, so the result has the same substitutes for unreadable text as
// list_source_rows gives. The cost grows with the number of sources, and a database error on
// another row fails this lookup too.
StoreResult<std::optional<SourceRecord>> get_source_row(StoreConnection& conn, std::int64_t id) {
    auto sources = list_source_rows(conn);
    if (!sources) return std::unexpected(std::move(sources.error()));
    for (auto& source : *sources) {
        if (source.id == id) return std::optional<SourceRecord>(std::move(source));
    }
    return std::optional<SourceRecord>();
}

StoreResult<std::vector<Rule>> load_rules(StoreConnection& conn, std::optional<std::int64_t> source_id) {
    auto stmt = source_id ? conn.prepare("SELECT id, source_id, json FROM rules WHERE source_id = ?1 ORDER BY id")
                          : conn.prepare("SELECT id, source_id, json FROM rules ORDER BY id");
    if (!stmt) return std::unexpected(std::move(stmt.error()));
    // Only the query with the WHERE clause has a parameter to bind.
    if (source_id) VISTREL_STORE_TRY(stmt->bind_i64(1, *source_id));
    std::vector<Rule> rules;
    VISTREL_STORE_TRY((for_each_row<std::int64_t, std::int64_t, std::string>(
        *stmt, [&](std::int64_t id, std::int64_t owner, const std::string& text) {
            auto rule = deserialize_rule(std::string_view(text));
            if (!rule) return;  // a rule that no longer reads is left out, and left in the table
            // The columns replace whatever ids the text holds. A rule first saved with id 0 has 0
            // in its text; if its row got id 7, it is returned with 7.
            rule->id = id;
            rule->source_id = owner;
            rules.push_back(std::move(*rule));
        })));
    return rules;
}

StoreResult<std::int64_t> save_rule_row(StoreConnection& conn, const Rule& rule) {
    const std::string text = serialize_rule(rule);
    VISTREL_STORE_TRY(check_reads_back("rule", text, [](std::string_view t) { return deserialize_rule(t); }));
    // Ids of 0 or below mark a rule that has not been stored yet and go straight to the insert.
    if (rule.id > 0) {
        auto update = conn.prepare("UPDATE rules SET source_id = ?2, json = ?3 WHERE id = ?1");
        if (!update) return std::unexpected(std::move(update.error()));
        VISTREL_STORE_TRY(update->bind_i64(1, rule.id));
        VISTREL_STORE_TRY(update->bind_i64(2, rule.source_id));
        VISTREL_STORE_TRY(update->bind_text(3, text));
        VISTREL_STORE_TRY(update->run());
        // SQLite counts the rows an update matched, even if their values stay the same, so saving
        // an unchanged rule also returns here. A count of 0 means that the row is missing, and the
        // code falls through to the insert.
        if (conn.changes() > 0) return rule.id;
    }
    // A new rule, or one whose row has gone: the stored text keeps the id the record held; readers
    // take the id from the row.
    auto insert = conn.prepare("INSERT INTO rules (source_id, json) VALUES (?1, ?2)");
    if (!insert) return std::unexpected(std::move(insert.error()));
    VISTREL_STORE_TRY(insert->bind_i64(1, rule.source_id));
    VISTREL_STORE_TRY(insert->bind_text(2, text));
    VISTREL_STORE_TRY(insert->run());
    // This may differ from rule.id: a rule with id 5 whose row was deleted can come back under
    // another number, so callers must go on with the returned id.
    return conn.last_insert_rowid();
}

StoreResult<RuleRemoval> delete_rule(StoreConnection& conn, std::int64_t id, std::int64_t source_id) {
    // Both conditions sit in the one DELETE, so ownership is tested and the row removed in a
    // single step.
    auto del = conn.prepare("DELETE FROM rules WHERE id = ?1 AND source_id = ?2");
    if (!del) return std::unexpected(std::move(del.error()));
    VISTREL_STORE_TRY(del->bind_all(1, id, source_id));
    VISTREL_STORE_TRY(del->run());
    // Has to be read before another statement changes rows on this connection, as the count
    // belongs to the latest change.
    if (conn.changes() > 0) return RuleRemoval::Removed;
    // Nothing was deleted, so this looks for the id alone to tell a rule of another source from
    // one that does not exist.
    auto stmt = conn.prepare("SELECT COUNT(*) FROM rules WHERE id = ?1");
    if (!stmt) return std::unexpected(std::move(stmt.error()));
    VISTREL_STORE_TRY(stmt->bind_i64(1, id));
    auto row = stmt->step();
    if (!row) return std::unexpected(std::move(row.error()));
    // A COUNT query yields one row even when nothing matches, so a missing row is treated as an
    // error and not as a count of 0.
    if (!*row) return std::unexpected(StoreError{"query returned no rows", {}, 0});
    auto found = stmt->column_i64(0);
    if (!found) return std::unexpected(std::move(found.error()));
    return *found > 0 ? RuleRemoval::OtherSource : RuleRemoval::NoSuchRule;
}

}  // namespace vistrel::db
