#pragma once

// Table helpers for the record tests: one case list runs through both reader flavours (JSON text,
// and a parsed JSON value as the command bridge hands it over) and, when it reads, through the
// writer, so each row states input, written-back text or error once.

#include "json/value.hpp"

#include <gtest/gtest.h>

#include <expected>
#include <regex>
#include <span>
#include <string>
#include <string_view>

namespace vistrel::testing {

enum class Flavour { Both, TextOnly, ValueOnly };

struct ReadCase {
    const char* name;
    std::string_view input;
    // Written-back text when `ok`, else the reader's error without the text flavour's position.
    std::string_view expected;
    bool ok = true;
    Flavour flavour = Flavour::Both;
};

inline constexpr bool kOk = true;
inline constexpr bool kFails = false;

// Splits " at line L column C" off a text-flavour error; fails the test when it is missing.
inline std::string without_position(const std::string& error) {
    static const std::regex position{" at line [0-9]+ column [0-9]+$"};
    std::smatch m;
    if (!std::regex_search(error, m, position)) {
        ADD_FAILURE() << "text-flavour error without its position: " << error;
        return error;
    }
    return error.substr(0, static_cast<std::size_t>(m.position(0)));
}

// One flavour's answer against the case: the written-back text, or the error as `error_text` gives it.
template <typename Got, typename Write, typename ErrorText>
void check_read(const ReadCase& c, const Got& got, Write& write, ErrorText error_text) {
    if (c.ok) {
        if (got) {
            EXPECT_EQ(write(*got), c.expected);
        } else {
            ADD_FAILURE() << "unexpected error: " << got.error();
        }
    } else if (got) {
        ADD_FAILURE() << "read, expected error " << c.expected << ", wrote " << write(*got);
    } else {
        EXPECT_EQ(error_text(got.error()), c.expected);
    }
}

// Runs every case: `read_text(std::string_view)`, `read_value(const json::Value&)` and
// `write(const T&) -> std::string`.
template <typename ReadText, typename ReadValue, typename Write>
void run_read_cases(std::span<const ReadCase> cases, ReadText read_text, ReadValue read_value, Write write) {
    for (const auto& c : cases) {
        if (c.flavour != Flavour::ValueOnly) {
            SCOPED_TRACE(std::string(c.name) + " (text) " + std::string(c.input));
            check_read(c, read_text(c.input), write, [](const std::string& error) { return without_position(error); });
        }
        if (c.flavour != Flavour::TextOnly) {
            SCOPED_TRACE(std::string(c.name) + " (value) " + std::string(c.input));
            const auto parsed = json::parse(c.input);
            if (!parsed) {
                ADD_FAILURE() << "test input does not parse: " << parsed.error().message;
                continue;
            }
            check_read(c, read_value(*parsed), write, [](const std::string& error) { return error; });
        }
    }
}

// The argument object of a command call as the bridge parses it.
inline json::Value args(std::string_view text) {
    auto parsed = json::parse(text);
    if (!parsed) {
        ADD_FAILURE() << "test arguments do not parse: " << text;
        return json::Value::object();
    }
    return *parsed;
}

}  // namespace vistrel::testing
