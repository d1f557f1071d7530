#pragma once

// One field list per record, for its reader and its writer. The list declared for reading
// (`field("key", &T::member, ...)`, see read.hpp) also writes the record, so a new field is one line:
//
//   auto schedule_fields() {
//       return json::record_of<Schedule>("Schedule",
//           field("startMin", &Schedule::start_min),
//           field("endMin", &Schedule::end_min, default_value(1440u)));
//   }
//   schedule_fields()(reader)                 // reads, as Reader::record would
//   schedule_fields().write(out, schedule)    // {"startMin":..,"endMin":..} in declared order
//
// A field is written by what its reader is: `optional_of` writes null for an absent value, `list_of`
// and `array_of` an array, `pair_of` a two-element array, a codec below (record_of, tagged_union_of,
// enumeration_of) its own form; any other reader (a plain function) writes the member's kind by
// `write_default`: bool, std::string, the integers, float (shortest 32-bit form), double, NormPoint
// ([x,y]) and std::optional / std::vector / std::array / std::pair of those.
//
// A tagged union writes its tag first, then the fields of the alternative it holds. Each alternative
// of the union's std::variant must have exactly one variant declaration (unit_variant, data_variant),
// or the writer does not compile.

#include "geometry/geometry.hpp"
#include "json/read.hpp"
#include "json/write.hpp"

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace vistrel::json {

template <class T>
void write_default(std::string& out, const T& value);

// The writer of a field read by `reader`.
template <class R, class M>
void write_as(const R& reader, std::string& out, const M& value);

// One declared field of `record`: its `writes` option, or the writer of its reader.
template <class F, class T>
void write_field(const F& field, std::string& out, const T& record) {
    if constexpr (std::is_same_v<std::remove_cvref_t<decltype(field.writer)>, detail::NoWriter>) {
        write_as(field.reader, out, record.*(field.member));
    } else {
        field.writer.write(record.*(field.member), out);
    }
}

// Each field of `value`, key and value, in declared order.
template <class T, class... Fields>
void write_fields(ObjectWriter& w, const T& value, const std::tuple<Fields...>& fields) {
    std::apply([&](const Fields&... f) { (w.write_field_with(f.key, [&](std::string& o) { write_field(f, o, value); }), ...); },
               fields);
}

// An enumeration without data, read and written by its names (a value missing from the table, which
// a complete table never has, is written as null).
template <class E, std::size_t N>
struct Enumeration {
    std::array<EnumName<E>, N> names;
    ReadResult<E> operator()(const Reader& in) const { return in.enumeration<E>(std::span<const EnumName<E>>(names)); }
    void write(std::string& out, E value) const {
        for (const auto& n : names) {
            if (n.value == value) {
                write_string(out, n.name);
                return;
            }
        }
        out += "null";
    }
    // True when the table names exactly the values `name_of` names (it answers empty for a value that is
    // not an enumerator), with the same texts. The name functions are switches the compiler checks for
    // every enumerator, so a static_assert on this keeps the table complete as well.
    template <class NameOf>
    [[nodiscard]] constexpr bool agrees_with(NameOf name_of) const {
        using U = std::underlying_type_t<E>;
        constexpr int kValuesChecked = 64;
        for (int v = 0; v < kValuesChecked; ++v) {
            const E value = static_cast<E>(static_cast<U>(v));
            std::string_view listed;
            for (const auto& n : names) {
                if (n.value == value) listed = n.name;
            }
            if (listed != std::string_view(name_of(value))) return false;
        }
        return true;
    }
};
template <class E, std::size_t N>
[[nodiscard]] constexpr Enumeration<E, N> enumeration_of(const EnumName<E> (&names)[N]) {
    Enumeration<E, N> out{};
    for (std::size_t i = 0; i < N; ++i) out.names[i] = names[i];
    return out;
}

// A record: its name (for the reader's texts) and its field list.
template <class T, class... Fields>
struct Record {
    std::string_view name;
    std::tuple<Fields...> fields;

    ReadResult<T> operator()(const Reader& in) const {
        return std::apply([&](const Fields&... f) { return in.template record<T>(name, f...); }, fields);
    }
    void write(std::string& out, const T& value) const {
        ObjectWriter w(out);
        write_fields(w, value, fields);
        w.finish();
    }
    // Calls `fn(key, value_text)` for each field in declared order.
    template <class Fn>
    void for_each_value(const T& value, Fn&& fn) const {
        const auto one = [&](const auto& f) {
            std::string text;
            write_field(f, text, value);
            fn(f.key, std::move(text));
        };
        std::apply([&](const Fields&... f) { (one(f), ...); }, fields);
    }
};
template <class T, class... Fields>
[[nodiscard]] Record<T, Fields...> record_of(std::string_view name, Fields... fields) {
    return {name, std::tuple<Fields...>(std::move(fields)...)};
}

namespace detail {

template <class X, class V>
inline constexpr bool declares_variant = false;
template <class X>
inline constexpr bool declares_variant<X, UnitVariant<X>> = true;
template <class X, class... Fields>
inline constexpr bool declares_variant<X, DataVariant<X, Fields...>> = true;

template <class X, class V>
void write_if_declared(const V& variant, std::string_view tag_key, const X& value, std::string& out) {
    if constexpr (declares_variant<X, V>) {
        ObjectWriter w(out);
        w.write_field_tag(tag_key, variant.tag);
        if constexpr (requires { variant.fields; }) {
            write_fields(w, value, variant.fields);
        }
        w.finish();
    }
}

template <class T>
concept HasWrite = requires { &T::write; };

}  // namespace detail

// A tagged union (a record with a std::variant `value`): read as Reader::tagged_union, written with
// the tag key first.
template <class U, class... Variants>
struct TaggedUnion {
    std::string_view name;
    std::string_view tag_key;
    std::tuple<Variants...> variants;

    ReadResult<U> operator()(const Reader& in) const {
        return std::apply([&](const Variants&... v) { return in.template tagged_union<U>(name, tag_key, v...); },
                          variants);
    }
    void write(std::string& out, const U& value) const {
        std::visit(
            [&](const auto& alternative) {
                using X = std::decay_t<decltype(alternative)>;
                static_assert((static_cast<int>(detail::declares_variant<X, Variants>) + ...) == 1,
                              "each alternative needs exactly one variant declaration");
                std::apply([&](const Variants&... v) { (detail::write_if_declared(v, tag_key, alternative, out), ...); },
                           variants);
            },
            value.value);
    }
    // The tag declared for the alternative `value` holds: the union's tag names have this one list.
    [[nodiscard]] std::string_view tag_of(const U& value) const {
        return std::visit(
            [&](const auto& alternative) {
                using X = std::decay_t<decltype(alternative)>;
                static_assert((static_cast<int>(detail::declares_variant<X, Variants>) + ...) == 1,
                              "each alternative needs exactly one variant declaration");
                std::string_view tag;
                std::apply([&](const Variants&... v) { ((detail::declares_variant<X, Variants> ? void(tag = v.tag) : void()), ...); },
                           variants);
                return tag;
            },
            value.value);
    }
};
template <class U, class... Variants>
[[nodiscard]] TaggedUnion<U, Variants...> tagged_union_of(std::string_view name, std::string_view tag_key,
                                                          Variants... variants) {
    return {name, tag_key, std::tuple<Variants...>(std::move(variants)...)};
}

// --- Template definitions ----------------------------------------------------------------------------

template <class T>
void write_default(std::string& out, const T& value) {
    if constexpr (std::is_same_v<T, bool>) {
        out += value ? "true" : "false";
    } else if constexpr (std::is_same_v<T, std::string>) {
        write_string(out, value);
    } else if constexpr (std::is_same_v<T, float>) {
        write_f32(out, value);
    } else if constexpr (std::is_same_v<T, double>) {
        write_f64(out, value);
    } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
        write_i64(out, value);
    } else if constexpr (std::is_integral_v<T>) {
        write_u64(out, value);
    } else if constexpr (std::is_same_v<T, NormPoint>) {
        write_point(out, value);
    } else if constexpr (detail::IsOptional<T>::value) {
        if (value) {
            write_default(out, *value);
        } else {
            out += "null";
        }
    } else if constexpr (detail::IsVector<T>::value || detail::IsArray<T>::value) {
        write_list(out, value, [](const auto& item, std::string& text) { write_default(text, item); });
    } else if constexpr (detail::IsPair<T>::value) {
        out += '[';
        write_default(out, value.first);
        out += ',';
        write_default(out, value.second);
        out += ']';
    } else {
        static_assert(detail::dependent_false<T>, "no default writer for this type: give the field a codec");
    }
}

template <class R, class M>
void write_as(const R& reader, std::string& out, const M& value) {
    if constexpr (detail::HasWrite<R>) {
        reader.write(out, value);
    } else if constexpr (requires { reader.inner; } && detail::IsOptional<M>::value) {
        if (value) {
            write_as(reader.inner, out, *value);
        } else {
            out += "null";
        }
    } else if constexpr (requires { reader.inner; }) {
        write_list(out, value, [&](const auto& item, std::string& text) { write_as(reader.inner, text, item); });
    } else if constexpr (requires {
                             reader.first;
                             reader.second;
                         }) {
        out += '[';
        write_as(reader.first, out, value.first);
        out += ',';
        write_as(reader.second, out, value.second);
        out += ']';
    } else {
        write_default(out, value);
    }
}

}  // namespace vistrel::json
