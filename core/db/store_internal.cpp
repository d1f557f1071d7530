/*
 * Each helper prepares its own statement, binds one integer and runs it, handing the first error
 * straight back to the caller.
 */
#include "db/store_internal.hpp"

#include <utility>

namespace vistrel::db {

StoreResult<void> run_with(StoreConnection& conn, std::string_view sql, std::int64_t value) {
    auto stmt = conn.prepare(sql);
    if (!stmt) return std::unexpected(std::move(stmt.error()));
    VISTREL_STORE_TRY(stmt->bind_i64(1, value));
    return stmt->run();
}

StoreResult<void> append_texts(StoreConnection& conn, std::string_view sql, std::int64_t value, int columns,
                               std::vector<std::string>& out) {
    auto stmt = conn.prepare(sql);
    if (!stmt) return std::unexpected(std::move(stmt.error()));
    VISTREL_STORE_TRY(stmt->bind_i64(1, value));
    for (;;) {
        auto row = stmt->step();
        // Texts already appended from earlier rows stay in out when a later step fails.
        if (!row) return std::unexpected(std::move(row.error()));
        if (!*row) return {};
        for (int column = 0; column < columns; ++column) {
            auto text = stmt->column_opt_text(column);
            if (!text) return std::unexpected(std::move(text.error()));
            // A NULL leaves no placeholder: a row of NULL and "a" adds one entry, so positions in
            // out do not map back to rows or columns.
            if (*text) out.push_back(std::move(**text));
        }
    }
}

}  // namespace vistrel::db
