#pragma once

// Helpers shared by the table operations' source files; not part of the store's interface.

#include "db/store_connection.hpp"

// Returns the error of an expected<void, StoreError> from the enclosing function.
#define VISTREL_STORE_TRY(expr)                                        \
    do {                                                               \
        if (auto store_try_result_ = (expr); !store_try_result_) {     \
            return std::unexpected(std::move(store_try_result_.error())); \
        }                                                              \
    } while (false)

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vistrel::db {

// Prepares `sql`, binds `value` to ?1 and runs it to completion.
[[nodiscard]] StoreResult<void> run_with(StoreConnection& conn, std::string_view sql, std::int64_t value);

// Runs a query of `columns` columns with `value` bound to ?1 and appends, row by row and column by
// column, every value that is not NULL to `out` (the file paths a delete is about to orphan). A value
// that is not text fails the whole query.
[[nodiscard]] StoreResult<void> append_texts(StoreConnection& conn, std::string_view sql, std::int64_t value,
                                             int columns, std::vector<std::string>& out);

}  // namespace vistrel::db
