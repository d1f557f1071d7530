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
