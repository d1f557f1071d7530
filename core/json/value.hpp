#pragma once

// A parsed or built JSON value.
//
// Two kinds of object exist, told apart by how they were made:
// - generic objects (built with `set`, or parsed with `parse`) hold each key once, in ascending byte
//   order, which is the order they are written in; a key set twice keeps the last value;
// - document objects (parsed with `parse_document`, the text flavour of the record readers) keep
//   every key in input order, duplicates included, and every node remembers where it stood in the
//   text, so reader errors can name the position.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace vistrel::json {

// Declared before the Array and Object aliases so its enumerators do not shadow them.
enum class Kind : std::uint8_t { Null, Bool, Number, String, Array, Object, Raw };

class Value;

struct Member;
using Array = std::vector<Value>;
using Object = std::vector<Member>;

// Already-written compact JSON text placed as it stands (a record inside a generic payload keeps
// its declared key order this way).
struct Raw {
    std::string text;
    friend bool operator==(const Raw&, const Raw&) = default;
};

class Value {
public:
    Value() = default;
    Value(std::nullptr_t) {}
    Value(bool b) : data_(b) {}
    Value(int v) : data_(std::int64_t{v}) {}
    Value(long v) : data_(std::int64_t{v}) {}
    Value(long long v) : data_(std::int64_t{v}) {}
    Value(unsigned v) : data_(std::uint64_t{v}) {}
    Value(unsigned long v) : data_(std::uint64_t{v}) {}
    Value(unsigned long long v) : data_(std::uint64_t{v}) {}
    // A 32-bit float is kept as such so it is written in its own shortest form.
    Value(float v) : data_(v) {}
    Value(double v) : data_(v) {}
    Value(std::string s) : data_(std::move(s)) {}
    Value(std::string_view s) : data_(std::string(s)) {}
    Value(const char* s) : data_(std::string(s)) {}
    Value(Array a) : data_(std::move(a)) {}
    Value(Raw r) : data_(std::move(r)) {}

    // An empty generic object.
    static Value object();
    // A document or generic object from members as given (no sorting): used by the parser.
    static Value object_from_members(Object members);

    [[nodiscard]] Kind kind() const;
    [[nodiscard]] bool is_null() const { return std::holds_alternative<std::monostate>(data_); }
    [[nodiscard]] bool is_object() const { return std::holds_alternative<Object>(data_); }
    [[nodiscard]] bool is_array() const { return std::holds_alternative<Array>(data_); }
    [[nodiscard]] bool is_string() const { return std::holds_alternative<std::string>(data_); }
    [[nodiscard]] bool is_bool() const { return std::holds_alternative<bool>(data_); }
    [[nodiscard]] bool is_number() const;
    // Integer literals: a non-negative one that fits in 64 bits is unsigned, a negative one that fits
    // is signed; anything else (fraction, exponent, too large) is a 64-bit float.
    [[nodiscard]] bool is_u64() const { return std::holds_alternative<std::uint64_t>(data_); }
    [[nodiscard]] bool is_i64() const { return std::holds_alternative<std::int64_t>(data_); }
    [[nodiscard]] bool is_f64() const { return std::holds_alternative<double>(data_); }
    [[nodiscard]] bool is_f32() const { return std::holds_alternative<float>(data_); }

    // Typed access; nullptr when the value is of another kind.
    [[nodiscard]] const bool* get_bool() const { return std::get_if<bool>(&data_); }
    [[nodiscard]] const std::uint64_t* get_u64() const { return std::get_if<std::uint64_t>(&data_); }
    [[nodiscard]] const std::int64_t* get_i64() const { return std::get_if<std::int64_t>(&data_); }
    [[nodiscard]] const double* get_f64() const { return std::get_if<double>(&data_); }
    [[nodiscard]] const float* get_f32() const { return std::get_if<float>(&data_); }
    [[nodiscard]] const std::string* get_string() const { return std::get_if<std::string>(&data_); }
    [[nodiscard]] const Array* get_array() const { return std::get_if<Array>(&data_); }
    [[nodiscard]] Array* get_array() { return std::get_if<Array>(&data_); }
    [[nodiscard]] const Object* get_object() const { return std::get_if<Object>(&data_); }
    [[nodiscard]] const Raw* get_raw() const { return std::get_if<Raw>(&data_); }

    // Generic objects: sets a key, keeping keys unique and in ascending byte order.
    // Turns a null value into an empty object first.
    Value& set(std::string_view key, Value value);
    // The value of a key (the last one, for a document object holding it twice); nullptr if absent
    // or if this is not an object.
    [[nodiscard]] const Value* find(std::string_view key) const;

    // Arrays: appends, turning a null value into an empty array first.
    Value& push(Value value);

    // Where this node stood in the text it was parsed from (byte offsets; begin at its first
    // character, end just after its last). Zero for built values.
    std::size_t begin = 0;
    std::size_t end = 0;

    // A number parsed from text with a fraction, an exponent or too many digits for an integer keeps
    // its double, rounded from the digits; a 32-bit reader needs the float nearest to the digits
    // themselves, which rounding the double again can miss by one step. The parser keeps that float
    // here when it is finite; none for built values.
    [[nodiscard]] std::optional<float> literal_f32() const { return literal_f32_; }
    void set_literal_f32(std::optional<float> f) { literal_f32_ = f; }

    friend bool operator==(const Value& a, const Value& b) { return a.data_ == b.data_; }

private:
    std::variant<std::monostate, bool, std::uint64_t, std::int64_t, float, double, std::string, Array, Object, Raw>
        data_;
    std::optional<float> literal_f32_;
};

struct Member {
    std::string key;
    Value value;
    // Offset just after the key's closing quote (document objects).
    std::size_t key_end = 0;
    friend bool operator==(const Member& a, const Member& b) { return a.key == b.key && a.value == b.value; }
};

// A syntax error of the JSON text: the reader's own text with " at line L column C" appended.
struct ParseError {
    std::string message;
};

// Parses JSON text into a generic value (objects: unique keys in byte order, the last of a repeated
// key kept). Used for command arguments, protocol messages and payloads.
[[nodiscard]] std::expected<Value, ParseError> parse(std::string_view text);
// The same with arrays and objects nested at most `max_depth` deep (the outermost one counting as
// the first level) instead of 128: deeper text fails with "recursion limit exceeded" at the bracket
// that opens the first level too many.
[[nodiscard]] std::expected<Value, ParseError> parse(std::string_view text, std::size_t max_depth);

// Parses JSON text into a document (objects keep input order and repeated keys, nodes keep their
// offsets). The record readers' text flavour reads from it.
[[nodiscard]] std::expected<Value, ParseError> parse_document(std::string_view text);

}  // namespace vistrel::json
