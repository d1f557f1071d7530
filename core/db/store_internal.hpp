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
#include <utility>
#include <vector>

namespace vistrel::db {

// Refuses record text that its own reader refuses, so every stored record reads back. A value set in
// code that JSON cannot carry (a NaN or infinite float, written as null) would otherwise be stored
// and then silently dropped or replaced by defaults on every later read. Refused rather than clamped:
// no value stands in for NaN, and the caller learns of the fault while it still holds the record.
template <class Read>
[[nodiscard]] StoreResult<void> check_reads_back(std::string_view what, const std::string& text, Read&& read) {
    auto back = std::forward<Read>(read)(std::string_view(text));
    if (back) return {};
    return std::unexpected(StoreError{std::string(what) + " not stored: its JSON text would not read back",
                                      std::move(back.error()), 0});
}

// Prepares `sql`, binds `value` to ?1 and runs it to completion.
[[nodiscard]] StoreResult<void> run_with(StoreConnection& conn, std::string_view sql, std::int64_t value);

// Runs a query of `columns` columns with `value` bound to ?1 and appends, row by row and column by
// column, every value that is not NULL to `out` (the file paths a delete is about to orphan). A value
// that is not text fails the whole query.
[[nodiscard]] StoreResult<void> append_texts(StoreConnection& conn, std::string_view sql, std::int64_t value,
                                             int columns, std::vector<std::string>& out);

}  // namespace vistrel::db
