#pragma once

// Record readers: one declaration of a record's fields serves both JSON flavours.
//
// - Text flavour: `read_text(text, reader)` parses the text into a document (objects keep input order
//   and repeated keys, nodes keep their offsets) and runs the reader on it; errors end with
//   " at line L column C".
// - Value flavour: `read_value(value, reader)` runs the same reader on a parsed generic value (command
//   arguments); errors carry no position. `read_arg` / `read_optional_arg` wrap it for the arguments
//   of a command.
//
// A reader is any callable `ReadResult<T>(const Reader&)`. Records, tagged unions and enumerations are
// declared, not coded:
//
//   ReadResult<Schedule> read_schedule(const Reader& in) {
//       return in.record<Schedule>("Schedule",
//           field("days", &Schedule::days),                        // std::array<bool, 7>
//           field("startMin", &Schedule::start_min),               // u32, required
//           field("endMin", &Schedule::end_min, default_value(1440u)));
//   }
//
//   ReadResult<Zone> read_zone(const Reader& in) {                 // Zone = std::variant<...>
//       return in.tagged_union<Zone>("Zone", "type",
//           unit_variant("anywhere", Zone{ZoneAnywhere{}}),
//           data_variant<ZoneArea>("area", "Area",
//               field("points", &ZoneArea::points, list_of(read_point))),
//           data_variant<ZoneLine>("line", "Line",
//               field("a", &ZoneLine::a, read_point), ...));
//   }
//
//   ReadResult<Processor> read_processor(const Reader& in) {
//       return in.enumeration<Processor>({{"auto", Processor::Auto}, {"gpu", Processor::Gpu},
//                                         {"cpu", Processor::Cpu}});
//   }
//
// Field kinds and their default readers (`read<T>`): bool, std::string, std::uint32_t, std::uint64_t,
// std::int64_t, std::int32_t, std::uint16_t, std::uint8_t, float, double, std::optional<X>,
// std::vector<X>, std::array<X, N>, std::pair<A, B>, where X, A and B are again such kinds. Anything
// else (a nested record, union or enumeration, an odd rule) takes a read function as the third
// argument of `field`, composed with `optional_of`, `list_of`, `array_of<N>` and `pair_of` where it
// is wrapped. std::size_t is std::uint64_t here, so a field whose expectation text is "usize" says so
// with `read_usize`.
//
// What is absent when a key is missing (or an array-form record ends early): an std::optional member
// becomes std::nullopt; `default_value(v)` / `default_init` give a default; everything else is
// required ("missing field `key`"); `required` makes an std::optional member required too.
//
// The record type is value-initialised, then each field read is assigned to its member (fields not
// declared keep their initial value). A reader passed to `field` must be one callable, not an
// overloaded name.
//
// Error positions follow the JSON reader the stored texts were first written for: a scalar's error
// stands just after it, a container's type error at its opening bracket, errors found once an object
// or array was read (missing field, short array) just after its closing bracket. Errors raised where
// no text position is known (a tagged union's body, `Reader::error`) take the position of the
// enclosing object or array, as that reader did; at the top level, the end of the value.
//
// The text is parsed whole before any reader runs, so a syntax error anywhere in it wins over a
// reader error before it (text after the top-level value, though, is only refused once the value has
// been read).
//
// The same declarations also write a record (record.hpp: record_of, tagged_union_of,
// enumeration_of), so a record's fields are listed once.
//
// Readers are pure: no state, any thread.

#include "json/input.hpp"
#include "json/value.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace vistrel::json {

// Which rules apply. Text: a document parsed from text (positions, duplicate keys). Value: a parsed
// generic value (command arguments). UnionBody: the kept-aside keys of a tagged union, read after the
// tag (an enumeration may also be {"name":{}}, surplus array elements say "{m} elements in sequence").
enum class Flavour : std::uint8_t { Text, Value, UnionBody };

struct ReadError {
    static constexpr std::size_t no_position = static_cast<std::size_t>(-1);
    // The text without position, e.g. "missing field `name`".
    std::string message;
    // Text flavour: bytes consumed when reading stopped (the column rule counts from the line start).
    // no_position until an enclosing object or array places it.
    std::size_t offset = no_position;
    [[nodiscard]] bool positioned() const { return offset != no_position; }
};

template <class T>
using ReadResult = std::expected<T, ReadError>;

template <class E>
struct EnumName {
    std::string_view name;
    E value;
};

namespace detail {
struct Access;
struct FieldSlot;
struct RecordName;
}  // namespace detail

// A view of one JSON value to be read. Cheap to copy; borrows the document or value it points into.
class Reader {
public:
    [[nodiscard]] Flavour flavour() const { return flavour_; }
    // The JSON kind of the value (a union body is an Object or an Array).
    [[nodiscard]] Kind kind() const { return node_->kind(); }
    [[nodiscard]] bool is_null() const { return node_->is_null(); }
    // The value itself, for custom readers that need to look (a union body: the whole union value,
    // tag included).
    [[nodiscard]] const Value& value() const { return *node_; }

    // A record: a JSON object (keys in any order, unknown keys skipped) or an array of the field values
    // in declared order. `name` gives the expectation texts "struct {name}" and
    // "struct {name} with {N} elements".
    template <class T, class... Fields>
    [[nodiscard]] ReadResult<T> record(std::string_view name, const Fields&... fields) const;

    // The same for the body of a union variant: "struct variant {union_name}::{variant_name}".
    template <class T, class... Fields>
    [[nodiscard]] ReadResult<T> struct_variant(std::string_view union_name, std::string_view variant_name,
                                               const Fields&... fields) const;

    // A tagged union: `tag_key` ("type", "state", "phase") names the variant, anywhere in the object
    // (or first in array form); the variants (unit_variant, data_variant, variant_with) in declared
    // order give the names listed by "unknown variant". `name` gives "internally tagged enum {name}".
    template <class T, class... Variants>
    [[nodiscard]] ReadResult<T> tagged_union(std::string_view name, std::string_view tag_key,
                                             const Variants&... variants) const;

    // An enumeration without data: "name", {"name":null} (and {"name":{}} in a union body).
    template <class E>
    [[nodiscard]] ReadResult<E> enumeration(std::span<const EnumName<E>> names) const;
    template <class E>
    [[nodiscard]] ReadResult<E> enumeration(std::initializer_list<EnumName<E>> names) const {
        return enumeration<E>(std::span<const EnumName<E>>(names.begin(), names.size()));
    }

    // Errors for custom readers, describing this value: "invalid type: {found}, expected {expectation}"
    // and "invalid value: {found}, expected {expectation}", placed just after a scalar or at a
    // container's opening bracket.
    [[nodiscard]] ReadError invalid_type(std::string_view expectation) const;
    [[nodiscard]] ReadError invalid_value(std::string_view expectation) const;
    // Any other text, placed by the enclosing object or array like a custom serde error.
    [[nodiscard]] ReadError error(std::string message) const;

private:
    friend struct detail::Access;
    Reader(const Value* node, Flavour flavour, std::string_view text) : node_(node), text_(text), flavour_(flavour) {}

    const Value* node_;
    // Text flavour: the whole text (positions, a float's own digits).
    std::string_view text_;
    // A union body in object form: the tag key is not part of it.
    std::string_view skip_key_;
    // A union body in array form: the leading tag element is not part of it.
    std::size_t skip_front_ = 0;
    Flavour flavour_;
};

// --- Primitive readers -------------------------------------------------------------------------------

[[nodiscard]] ReadResult<bool> read_bool(const Reader& in);            // "a boolean"
[[nodiscard]] ReadResult<std::string> read_string(const Reader& in);   // "a string"
[[nodiscard]] ReadResult<std::uint8_t> read_u8(const Reader& in);      // "u8"
[[nodiscard]] ReadResult<std::uint16_t> read_u16(const Reader& in);    // "u16"
[[nodiscard]] ReadResult<std::uint32_t> read_u32(const Reader& in);    // "u32"
[[nodiscard]] ReadResult<std::uint64_t> read_u64(const Reader& in);    // "u64"
[[nodiscard]] ReadResult<std::size_t> read_usize(const Reader& in);    // "usize"
[[nodiscard]] ReadResult<std::int32_t> read_i32(const Reader& in);     // "i32"
[[nodiscard]] ReadResult<std::int64_t> read_i64(const Reader& in);     // "i64"
// Any JSON number, to the nearest float. A number beyond the float range is refused
// ("invalid value: floating point `{v}`, expected f32"): never a non-finite result.
[[nodiscard]] ReadResult<float> read_f32(const Reader& in);             // "f32"
[[nodiscard]] ReadResult<double> read_f64(const Reader& in);           // "f64"

// The default reader of a field kind (see the list at the top).
template <class T>
[[nodiscard]] ReadResult<T> read(const Reader& in);

// --- Combinators -------------------------------------------------------------------------------------

// null gives std::nullopt, anything else is read by `inner`.
template <class F>
[[nodiscard]] auto optional_of(F inner);
// A JSON array, every element read by `inner` ("a sequence").
template <class F>
[[nodiscard]] auto list_of(F inner);
// A JSON array of exactly N elements ("an array of length {N}").
template <std::size_t N, class F>
[[nodiscard]] auto array_of(F inner);
// A JSON array of two elements ("a tuple of size 2").
template <class FA, class FB>
[[nodiscard]] auto pair_of(FA first, FB second);

// --- Field declarations ------------------------------------------------------------------------------

template <class V>
struct DefaultValue {
    V value;
};
// The absent value of a field: a copy of `value`.
template <class V>
[[nodiscard]] DefaultValue<V> default_value(V value) {
    return {std::move(value)};
}
// The absent value of a field: a value-initialised member (serde's plain #[serde(default)]).
struct DefaultInit {};
inline constexpr DefaultInit default_init{};
// An std::optional member that must still be present (null allowed).
struct Required {};
inline constexpr Required required{};

// How a field is written when its reader is a plain function (record.hpp): `write(value, out)`, the
// order of the record writers' arguments.
template <class F>
struct Writes {
    F write;
};
template <class F>
[[nodiscard]] Writes<F> writes(F write) {
    return {std::move(write)};
}

// field(key, &T::member [, reader] [, writes(w)] [, default_value(v) | default_init | required])
template <class T, class M, class... Options>
[[nodiscard]] auto field(std::string_view key, M T::*member, Options... options);

// --- Union variants ----------------------------------------------------------------------------------

// A variant without data: its body is ignored (object form) or must be empty (array form); the
// result is a copy of `value`.
template <class T>
[[nodiscard]] auto unit_variant(std::string_view tag, T value);
// A variant whose body is a record of type V ("struct variant {Union}::{variant_name}"); the result
// is the union constructed from the V.
template <class V, class... Fields>
[[nodiscard]] auto data_variant(std::string_view tag, std::string_view variant_name, Fields... fields);
// A variant read by a function of its body (`const Reader&`, flavour UnionBody); the result is the
// union constructed from what it returns.
template <class F>
[[nodiscard]] auto variant_with(std::string_view tag, F read_body);

// --- Entry points ------------------------------------------------------------------------------------

template <class F>
using ReadValueType = typename std::invoke_result_t<F, const Reader&>::value_type;

// Text flavour: every error ends with " at line {L} column {C}".
template <class F>
[[nodiscard]] std::expected<ReadValueType<F>, std::string> read_text(std::string_view text, F&& reader);

// Value flavour: errors without position.
template <class F>
[[nodiscard]] std::expected<ReadValueType<F>, std::string> read_value(const Value& value, F&& reader);

// read_text or read_value, by what `in` holds.
template <class F>
[[nodiscard]] std::expected<ReadValueType<F>, std::string> read_input(const Input& in, F&& reader) {
    if (in.value() != nullptr) {
        return read_value(*in.value(), std::forward<F>(reader));
    }
    return read_text(in.text(), std::forward<F>(reader));
}

// A required command argument: `args[key]` read by `reader`. Errors:
// "invalid args `{key}` for command `{command}`: command {command} missing required key {key}" and
// "invalid args `{key}` for command `{command}`: {reader error}".
template <class F>
[[nodiscard]] std::expected<ReadValueType<F>, std::string> read_arg(const Value& args, std::string_view command,
                                                                    std::string_view key, F&& reader);
// An optional command argument: a missing key and null both give std::nullopt.
template <class F>
[[nodiscard]] std::expected<std::optional<ReadValueType<F>>, std::string>
read_optional_arg(const Value& args, std::string_view command, std::string_view key, F&& reader);

// =====================================================================================================
// Implementation. Nothing below is API; the loops live in read.cpp, type-erased, so a record reader
// compiles to a table of fields and a call.
// =====================================================================================================

namespace detail {

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <class T>
struct IsVector : std::false_type {};
template <class T, class A>
struct IsVector<std::vector<T, A>> : std::true_type {};
template <class T>
struct IsArray : std::false_type {};
template <class T, std::size_t N>
struct IsArray<std::array<T, N>> : std::true_type {};
template <class T>
struct IsPair : std::false_type {};
template <class A, class B>
struct IsPair<std::pair<A, B>> : std::true_type {};
template <class T>
inline constexpr bool dependent_false = false;

struct RecordName {
    // "struct" or "struct variant"
    std::string_view prefix;
    // "Schedule", or the union's name for a variant
    std::string_view name;
    // the variant's name, empty for a record
    std::string_view variant;
};

// One declared field, type-erased for the loop in read.cpp.
struct FieldSlot {
    std::string_view key;
    bool has_absent;
    const void* field;
    ReadResult<void> (*read)(const void* field, void* record, const Reader& value);
    void (*absent)(const void* field, void* record);
};

struct UnionHead {
    std::size_t index;
    Reader body;
};

// An array being read element by element (a list, fixed-length array, pair), or the data part of an
// array-form union body.
class Seq {
public:
    [[nodiscard]] std::size_t size() const { return size_; }
    [[nodiscard]] Reader element(std::size_t i) const;
    // Places an error without position raised by element i where the array reader stood.
    [[nodiscard]] ReadError place(ReadError error, std::size_t i) const;
    // "invalid length {n}, expected {expectation}" after the array ended at element n.
    [[nodiscard]] ReadError too_short(std::size_t n, std::string_view expectation) const;
    // Refuses elements beyond the `used` ones (the flavour's surplus rule).
    [[nodiscard]] ReadResult<void> finish(std::size_t used) const;

    Seq(const Reader& in, const Array& elements, std::size_t skip_front);

private:
    Reader in_;
    const Array* elements_;
    std::size_t skip_front_;
    std::size_t size_;
};

struct Access {
    static Reader text(const Value& node, std::string_view text) { return {&node, Flavour::Text, text}; }
    static Reader value(const Value& node) { return {&node, Flavour::Value, {}}; }
    static Reader make(const Value& node, Flavour flavour, std::string_view text, std::string_view skip_key,
                       std::size_t skip_front) {
        Reader r{&node, flavour, text};
        r.skip_key_ = skip_key;
        r.skip_front_ = skip_front;
        return r;
    }
    static const Value& node(const Reader& in) { return *in.node_; }
    static std::string_view text(const Reader& in) { return in.text_; }
    static std::string_view skip_key(const Reader& in) { return in.skip_key_; }
    static std::size_t skip_front(const Reader& in) { return in.skip_front_; }
};

[[nodiscard]] ReadResult<Seq> open_seq(const Reader& in, std::string_view expectation);
[[nodiscard]] ReadResult<void> read_record(const Reader& in, const RecordName& name, std::span<const FieldSlot> fields,
                                           void* record);
[[nodiscard]] ReadResult<UnionHead> read_union_head(const Reader& in, std::string_view name, std::string_view tag_key,
                                                    std::span<const std::string_view> tags);
[[nodiscard]] ReadResult<void> check_unit_body(const Reader& body);
[[nodiscard]] ReadResult<std::size_t> read_enum_index(const Reader& in, std::span<const std::string_view> names);
[[nodiscard]] std::string array_length_text(std::size_t n);

// Text flavour: the parsed document, and the error of text after the top-level value (reported only
// when the reader itself succeeds, as a streaming reader would).
struct TextDocument {
    Value root;
    std::optional<ReadError> trailing;
};
[[nodiscard]] std::expected<TextDocument, std::string> parse_for_read(std::string_view text);
[[nodiscard]] std::string text_error(std::string_view text, const Value& root, const ReadError& error);
[[nodiscard]] std::string arg_missing(std::string_view command, std::string_view key);
[[nodiscard]] std::string arg_error(std::string_view command, std::string_view key, const std::string& message);

// The default reader of a field kind M, as a function object.
template <class M>
struct DefaultReader {
    ReadResult<M> operator()(const Reader& in) const { return read<M>(in); }
};

template <class O>
inline constexpr bool is_absent_option = false;
template <class V>
inline constexpr bool is_absent_option<DefaultValue<V>> = true;
template <>
inline constexpr bool is_absent_option<DefaultInit> = true;
template <>
inline constexpr bool is_absent_option<Required> = true;

struct NoAbsent {};
struct OptionalAbsent {};

template <class M>
auto find_reader() {
    return DefaultReader<M>{};
}
template <class M, class O, class... Rest>
auto find_reader(const O& option, const Rest&... rest) {
    if constexpr (std::is_invocable_v<const O&, const Reader&>) {
        static_assert((!std::is_invocable_v<const Rest&, const Reader&> && ...), "a field takes one reader");
        return option;
    } else {
        return find_reader<M>(rest...);
    }
}

template <class M>
auto find_absent() {
    if constexpr (IsOptional<M>::value) {
        return OptionalAbsent{};
    } else {
        return NoAbsent{};
    }
}
template <class M, class O, class... Rest>
auto find_absent(const O& option, const Rest&... rest) {
    if constexpr (is_absent_option<O>) {
        static_assert((!is_absent_option<Rest> && ...), "a field takes one default option");
        return option;
    } else {
        return find_absent<M>(rest...);
    }
}

struct NoWriter {};

template <class O>
inline constexpr bool is_writer_option = false;
template <class F>
inline constexpr bool is_writer_option<Writes<F>> = true;

inline NoWriter find_writer() { return {}; }
template <class O, class... Rest>
auto find_writer(const O& option, const Rest&... rest) {
    if constexpr (is_writer_option<O>) {
        static_assert((!is_writer_option<Rest> && ...), "a field takes one writer");
        return option;
    } else {
        return find_writer(rest...);
    }
}

template <class T, class M, class R, class A, class W = NoWriter>
struct Field {
    std::string_view key;
    M T::*member;
    R reader;
    A absent;
    W writer;

    static constexpr bool has_absent = !std::is_same_v<A, NoAbsent> && !std::is_same_v<A, Required>;

    static ReadResult<void> read_into(const void* self, void* record, const Reader& in) {
        const auto& f = *static_cast<const Field*>(self);
        auto value = f.reader(in);
        if (!value) {
            return std::unexpected(std::move(value.error()));
        }
        static_cast<T*>(record)->*f.member = std::move(*value);
        return {};
    }
    static void set_absent(const void* self, void* record) {
        const auto& f = *static_cast<const Field*>(self);
        auto& member = static_cast<T*>(record)->*f.member;
        if constexpr (std::is_same_v<A, OptionalAbsent>) {
            member = std::nullopt;
        } else if constexpr (std::is_same_v<A, DefaultInit>) {
            member = M{};
        } else if constexpr (has_absent) {
            member = f.absent.value;
        }
    }
    [[nodiscard]] FieldSlot slot() const { return {key, has_absent, this, &read_into, &set_absent}; }
};

template <class T, class... Fields>
ReadResult<T> read_fields(const Reader& in, const RecordName& name, const Fields&... fields) {
    T out{};
    const std::array<FieldSlot, sizeof...(Fields)> slots{fields.slot()...};
    if (auto status = read_record(in, name, slots, &out); !status) {
        return std::unexpected(std::move(status.error()));
    }
    return out;
}

template <class T>
struct UnitVariant {
    std::string_view tag;
    T value;
    template <class U>
    ReadResult<U> read_body(const Reader& body, std::string_view /*union_name*/) const {
        if (auto status = check_unit_body(body); !status) {
            return std::unexpected(std::move(status.error()));
        }
        return U(value);
    }
};

template <class V, class... Fields>
struct DataVariant {
    std::string_view tag;
    std::string_view variant_name;
    std::tuple<Fields...> fields;
    template <class U>
    ReadResult<U> read_body(const Reader& body, std::string_view union_name) const {
        auto data = std::apply(
            [&](const Fields&... f) { return body.template struct_variant<V>(union_name, variant_name, f...); },
            fields);
        if (!data) {
            return std::unexpected(std::move(data.error()));
        }
        return U(std::move(*data));
    }
};

template <class F>
struct VariantWith {
    std::string_view tag;
    F read;
    template <class U>
    ReadResult<U> read_body(const Reader& body, std::string_view /*union_name*/) const {
        auto data = read(body);
        if (!data) {
            return std::unexpected(std::move(data.error()));
        }
        return U(std::move(*data));
    }
};

template <class F>
using Produced = typename std::invoke_result_t<const F&, const Reader&>::value_type;

// The combinators keep their inner readers, so a record's writer can follow the same declaration.
template <class F>
struct OptionalOf {
    F inner;
    ReadResult<std::optional<Produced<F>>> operator()(const Reader& in) const {
        if (in.is_null()) {
            return std::optional<Produced<F>>{};
        }
        auto value = inner(in);
        if (!value) {
            return std::unexpected(std::move(value.error()));
        }
        return std::optional<Produced<F>>{std::move(*value)};
    }
};

template <class F>
struct ListOf {
    F inner;
    ReadResult<std::vector<Produced<F>>> operator()(const Reader& in) const {
        auto seq = open_seq(in, "a sequence");
        if (!seq) {
            return std::unexpected(std::move(seq.error()));
        }
        std::vector<Produced<F>> out;
        out.reserve(seq->size());
        for (std::size_t i = 0; i < seq->size(); ++i) {
            auto value = inner(seq->element(i));
            if (!value) {
                return std::unexpected(seq->place(std::move(value.error()), i));
            }
            out.push_back(std::move(*value));
        }
        return out;
    }
};

template <std::size_t N, class F>
struct ArrayOf {
    F inner;
    ReadResult<std::array<Produced<F>, N>> operator()(const Reader& in) const {
        const std::string expectation = array_length_text(N);
        auto seq = open_seq(in, expectation);
        if (!seq) {
            return std::unexpected(std::move(seq.error()));
        }
        std::array<Produced<F>, N> out{};
        for (std::size_t i = 0; i < N; ++i) {
            if (i >= seq->size()) {
                return std::unexpected(seq->too_short(i, expectation));
            }
            auto value = inner(seq->element(i));
            if (!value) {
                return std::unexpected(seq->place(std::move(value.error()), i));
            }
            out[i] = std::move(*value);
        }
        if (auto status = seq->finish(N); !status) {
            return std::unexpected(std::move(status.error()));
        }
        return out;
    }
};

template <class FA, class FB>
struct PairOf {
    FA first;
    FB second;
    using Out = std::pair<Produced<FA>, Produced<FB>>;
    ReadResult<Out> operator()(const Reader& in) const {
        constexpr std::string_view expectation = "a tuple of size 2";
        auto seq = open_seq(in, expectation);
        if (!seq) {
            return std::unexpected(std::move(seq.error()));
        }
        if (seq->size() < 1) {
            return std::unexpected(seq->too_short(0, expectation));
        }
        auto a = first(seq->element(0));
        if (!a) {
            return std::unexpected(seq->place(std::move(a.error()), 0));
        }
        if (seq->size() < 2) {
            return std::unexpected(seq->too_short(1, expectation));
        }
        auto b = second(seq->element(1));
        if (!b) {
            return std::unexpected(seq->place(std::move(b.error()), 1));
        }
        if (auto status = seq->finish(2); !status) {
            return std::unexpected(std::move(status.error()));
        }
        return Out{std::move(*a), std::move(*b)};
    }
};

}  // namespace detail

// --- Template definitions ----------------------------------------------------------------------------

template <class T, class... Fields>
ReadResult<T> Reader::record(std::string_view name, const Fields&... fields) const {
    return detail::read_fields<T>(*this, detail::RecordName{"struct", name, {}}, fields...);
}

template <class T, class... Fields>
ReadResult<T> Reader::struct_variant(std::string_view union_name, std::string_view variant_name,
                                     const Fields&... fields) const {
    return detail::read_fields<T>(*this, detail::RecordName{"struct variant", union_name, variant_name}, fields...);
}

template <class T, class... Variants>
ReadResult<T> Reader::tagged_union(std::string_view name, std::string_view tag_key, const Variants&... variants) const {
    const std::array<std::string_view, sizeof...(Variants)> tags{variants.tag...};
    auto head = detail::read_union_head(*this, name, tag_key, tags);
    if (!head) {
        return std::unexpected(std::move(head.error()));
    }
    std::optional<ReadResult<T>> result;
    std::size_t i = 0;
    ((i++ == head->index ? (void)result.emplace(variants.template read_body<T>(head->body, name)) : (void)0), ...);
    return std::move(*result);
}

template <class E>
ReadResult<E> Reader::enumeration(std::span<const EnumName<E>> names) const {
    // Enumerations are short; a stack list avoids an allocation per read.
    constexpr std::size_t inline_names = 32;
    std::array<std::string_view, inline_names> small{};
    std::vector<std::string_view> large;
    std::span<const std::string_view> list;
    if (names.size() <= inline_names) {
        for (std::size_t i = 0; i < names.size(); ++i) {
            small[i] = names[i].name;
        }
        list = std::span<const std::string_view>(small.data(), names.size());
    } else {
        large.reserve(names.size());
        for (const auto& n : names) {
            large.push_back(n.name);
        }
        list = large;
    }
    auto index = detail::read_enum_index(*this, list);
    if (!index) {
        return std::unexpected(std::move(index.error()));
    }
    return names[*index].value;
}

template <class T>
ReadResult<T> read(const Reader& in) {
    if constexpr (std::is_same_v<T, bool>) {
        return read_bool(in);
    } else if constexpr (std::is_same_v<T, std::string>) {
        return read_string(in);
    } else if constexpr (std::is_same_v<T, std::uint8_t>) {
        return read_u8(in);
    } else if constexpr (std::is_same_v<T, std::uint16_t>) {
        return read_u16(in);
    } else if constexpr (std::is_same_v<T, std::uint32_t>) {
        return read_u32(in);
    } else if constexpr (std::is_same_v<T, std::uint64_t>) {
        return read_u64(in);
    } else if constexpr (std::is_same_v<T, std::int32_t>) {
        return read_i32(in);
    } else if constexpr (std::is_same_v<T, std::int64_t>) {
        return read_i64(in);
    } else if constexpr (std::is_same_v<T, float>) {
        return read_f32(in);
    } else if constexpr (std::is_same_v<T, double>) {
        return read_f64(in);
    } else if constexpr (detail::IsOptional<T>::value) {
        return optional_of(detail::DefaultReader<typename T::value_type>{})(in);
    } else if constexpr (detail::IsVector<T>::value) {
        return list_of(detail::DefaultReader<typename T::value_type>{})(in);
    } else if constexpr (detail::IsArray<T>::value) {
        return array_of<std::tuple_size_v<T>>(detail::DefaultReader<typename T::value_type>{})(in);
    } else if constexpr (detail::IsPair<T>::value) {
        return pair_of(detail::DefaultReader<typename T::first_type>{},
                       detail::DefaultReader<typename T::second_type>{})(in);
    } else {
        static_assert(detail::dependent_false<T>, "no default reader for this type: pass a read function to field()");
    }
}

template <class F>
auto optional_of(F inner) {
    return detail::OptionalOf<F>{std::move(inner)};
}

template <class F>
auto list_of(F inner) {
    return detail::ListOf<F>{std::move(inner)};
}

template <std::size_t N, class F>
auto array_of(F inner) {
    return detail::ArrayOf<N, F>{std::move(inner)};
}

template <class FA, class FB>
auto pair_of(FA first, FB second) {
    return detail::PairOf<FA, FB>{std::move(first), std::move(second)};
}

template <class T, class M, class... Options>
auto field(std::string_view key, M T::*member, Options... options) {
    auto reader = detail::find_reader<M>(options...);
    auto absent = detail::find_absent<M>(options...);
    auto writer = detail::find_writer(options...);
    return detail::Field<T, M, decltype(reader), decltype(absent), decltype(writer)>{
        key, member, std::move(reader), std::move(absent), std::move(writer)};
}

template <class T>
auto unit_variant(std::string_view tag, T value) {
    return detail::UnitVariant<T>{tag, std::move(value)};
}

template <class V, class... Fields>
auto data_variant(std::string_view tag, std::string_view variant_name, Fields... fields) {
    return detail::DataVariant<V, Fields...>{tag, variant_name, std::tuple<Fields...>(std::move(fields)...)};
}

template <class F>
auto variant_with(std::string_view tag, F read_body) {
    return detail::VariantWith<F>{tag, std::move(read_body)};
}

template <class F>
std::expected<ReadValueType<F>, std::string> read_text(std::string_view text, F&& reader) {
    auto doc = detail::parse_for_read(text);
    if (!doc) {
        return std::unexpected(std::move(doc.error()));
    }
    auto value = reader(detail::Access::text(doc->root, text));
    if (!value) {
        return std::unexpected(detail::text_error(text, doc->root, value.error()));
    }
    if (doc->trailing) {
        return std::unexpected(detail::text_error(text, doc->root, *doc->trailing));
    }
    return std::move(*value);
}

template <class F>
std::expected<ReadValueType<F>, std::string> read_value(const Value& value, F&& reader) {
    auto out = reader(detail::Access::value(value));
    if (!out) {
        return std::unexpected(std::move(out.error().message));
    }
    return std::move(*out);
}

template <class F>
std::expected<ReadValueType<F>, std::string> read_arg(const Value& args, std::string_view command,
                                                     std::string_view key, F&& reader) {
    const Value* value = args.find(key);
    if (value == nullptr) {
        return std::unexpected(detail::arg_missing(command, key));
    }
    auto out = reader(detail::Access::value(*value));
    if (!out) {
        return std::unexpected(detail::arg_error(command, key, out.error().message));
    }
    return std::move(*out);
}

template <class F>
std::expected<std::optional<ReadValueType<F>>, std::string>
read_optional_arg(const Value& args, std::string_view command, std::string_view key, F&& reader) {
    const Value* value = args.find(key);
    if (value == nullptr || value->is_null()) {
        return std::optional<ReadValueType<F>>{};
    }
    auto out = reader(detail::Access::value(*value));
    if (!out) {
        return std::unexpected(detail::arg_error(command, key, out.error().message));
    }
    return std::optional<ReadValueType<F>>{std::move(*out)};
}

}  // namespace vistrel::json
