#pragma once

// Compact JSON writing: the one writer behind every JSON form of the system.
//
// Strings escape only what must be escaped (\" \\ \b \t \n \f \r and other control characters as
// \u00xx); invalid UTF-8 is written as U+FFFD. 32-bit floats take their shortest decimal form with a
// plain layout for decimal exponents -6..12 ("1.0", "0.000001") and an exponent form elsewhere
// ("1e-7", "1.5e+13"); non-finite floats are null.

#include "geometry/geometry.hpp"
#include "json/value.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vistrel::json {

void write_string(std::string& out, std::string_view text);
// The same escapes, but bytes that are not UTF-8 pass through unchanged (for text handed to SQLite's
// JSON functions, which take them as they are, so a file path comes back out byte for byte).
void write_string_bytes(std::string& out, std::string_view text);
void write_f32(std::string& out, float value);
// The decimal exponents (of the first significant digit) for which a float is written plainly.
struct PlainExponents {
    int min;
    int max;
};
inline constexpr PlainExponents kStoredPlain{-6, 12};
// Shortest digits that read back to the same double, laid out as 32-bit floats are unless another
// plain range is asked for (the agent server's replies: -5..15).
void write_f64(std::string& out, double value, PlainExponents plain = kStoredPlain);
void write_box(std::string& out, const Box& box);
// [x,y], each as write_f32.
void write_point(std::string& out, const NormPoint& point);
void write_i64(std::string& out, std::int64_t value);
void write_u64(std::string& out, std::uint64_t value);
// Compact text of a value; generic objects come out in their (sorted) key order.
void write_value(std::string& out, const Value& value);
[[nodiscard]] std::string to_string(const Value& value);
// Indented text (two spaces a level, "key": value), for files a person may read: settings.json and
// the AI client's configuration.
[[nodiscard]] std::string to_pretty_string(const Value& value);

// A compact array: "[", each item written by `write(item, out)` (the order of the record writers'
// arguments), "," between items, "]".
template <typename Items, typename Write>
void write_list(std::string& out, const Items& items, Write&& write) {
    out += '[';
    bool first = true;
    for (const auto& item : items) {
        if (!first) out += ',';
        first = false;
        write(item, out);
    }
    out += ']';
}

// Writes one record as a compact object in declared key order: opens "{" on construction, each
// write_field_* appends "," (except before the first field), the key, ":" and the value; finish()
// closes with "}".
class ObjectWriter {
public:
    explicit ObjectWriter(std::string& out);
    ObjectWriter(const ObjectWriter&) = delete;
    ObjectWriter& operator=(const ObjectWriter&) = delete;

    void write_field_str(std::string_view key, std::string_view value);
    void write_field_opt_str(std::string_view key, const std::optional<std::string>& value);
    void write_field_opt_str(std::string_view key, const std::optional<std::string_view>& value);
    // The same writers under the names used for text the record holds.
    void write_field_string(std::string_view key, const std::string& value) { write_field_str(key, value); }
    void write_field_opt_string(std::string_view key, const std::optional<std::string>& value) {
        write_field_opt_str(key, value);
    }
    // The tag of a tagged union, written first.
    void write_field_tag(std::string_view key, std::string_view variant);
    void write_field_bool(std::string_view key, bool value);
    void write_field_i64(std::string_view key, std::int64_t value);
    void write_field_u32(std::string_view key, std::uint32_t value);
    void write_field_u64(std::string_view key, std::uint64_t value);
    void write_field_opt_u32(std::string_view key, std::optional<std::uint32_t> value);
    void write_field_opt_u64(std::string_view key, std::optional<std::uint64_t> value);
    void write_field_opt_i64(std::string_view key, std::optional<std::int64_t> value);
    void write_field_f32(std::string_view key, float value);
    void write_field_opt_f32(std::string_view key, std::optional<float> value);
    void write_field_box(std::string_view key, const Box& value);
    void write_field_opt_box(std::string_view key, const std::optional<Box>& value);
    void write_field_string_list(std::string_view key, const std::vector<std::string>& value);
    // A list of any items, each written by `write(item, out)` as in write_list.
    template <typename Items, typename Write>
    void write_field_list(std::string_view key, const Items& items, Write&& write) {
        this->key(key);
        write_list(out_, items, write);
    }
    // The key, then the value written by `write(out)`.
    template <typename Write>
    void write_field_with(std::string_view key, Write&& write) {
        this->key(key);
        write(out_);
    }
    // A value already written as compact JSON (a nested record, list or union).
    void write_field_raw(std::string_view key, std::string_view json);
    void write_field_value(std::string_view key, const Value& value);

    void finish();

private:
    void key(std::string_view key);
    // The value written by `write(out, value)`, or null when absent.
    template <typename T, typename Write>
    void write_opt(std::string_view key, const std::optional<T>& value, Write&& write) {
        this->key(key);
        if (value) {
            write(out_, *value);
        } else {
            out_ += "null";
        }
    }
    std::string& out_;
    bool first_ = true;
};

// The same bytes as ObjectWriter, written straight to a file descriptor (a program's standard
// input). A write interrupted by a signal is repeated; any other failure, or a descriptor that
// accepts no bytes ("failed to write whole buffer"), ends the record with that I/O error text.
class StreamObjectWriter {
public:
    explicit StreamObjectWriter(int fd);
    StreamObjectWriter(const StreamObjectWriter&) = delete;
    StreamObjectWriter& operator=(const StreamObjectWriter&) = delete;

    using Result = std::expected<void, std::string>;
    Result begin();
    Result stream_field_str(std::string_view key, std::string_view value);
    Result stream_field_opt_str(std::string_view key, const std::optional<std::string>& value);
    Result stream_field_opt_string(std::string_view key, const std::optional<std::string>& value);
    Result stream_field_i64(std::string_view key, std::int64_t value);
    Result stream_field_u32(std::string_view key, std::uint32_t value);
    Result stream_field_opt_u32(std::string_view key, std::optional<std::uint32_t> value);
    Result stream_field_f32(std::string_view key, float value);
    Result stream_field_opt_box(std::string_view key, const std::optional<Box>& value);
    Result finish();

private:
    Result flush_field(std::string_view key, const std::string& value_text);
    Result write_all(std::string_view bytes);
    int fd_;
    bool first_ = true;
};

}  // namespace vistrel::json
