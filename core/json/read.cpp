// The record readers' rules, written once for the three flavours (see read.hpp).
//
// The texts and the positions follow serde's derived readers over serde_json, which the stored texts
// and the command arguments were first read with: a streaming reader that places an error at the
// point where it stopped. Here the text is parsed first and each rule names the offset that reader
// would have reached; errors raised where that reader had no position (a tagged union's body is read
// from a buffered copy) are placed by the enclosing object or array, as its frame did.

#include "json/read.hpp"

#include "json/debug_text.hpp"
#include "json/internal.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

namespace vistrel::json {

using detail::Access;

namespace {

// --- Describing values -------------------------------------------------------------------------------

std::string found(const Value& v) {
    std::string out;
    if (v.is_null()) {
        return "null";
    }
    if (const bool* b = v.get_bool()) {
        return *b ? "boolean `true`" : "boolean `false`";
    }
    if (const auto* u = v.get_u64()) {
        return "integer `" + std::to_string(*u) + "`";
    }
    if (const auto* i = v.get_i64()) {
        return "integer `" + std::to_string(*i) + "`";
    }
    const double* d = v.get_f64();
    const float* f = v.get_f32();
    if (d != nullptr || f != nullptr) {
        out = "floating point `";
        detail::append_f64_display(out, d != nullptr ? *d : static_cast<double>(*f), true);
        out += '`';
        return out;
    }
    if (const std::string* s = v.get_string()) {
        out = "string ";
        append_debug_quoted(out, *s);
        return out;
    }
    if (v.is_array()) {
        return "sequence";
    }
    return "map";
}

std::string one_of(std::span<const std::string_view> names) {
    std::string out;
    if (names.size() == 1) {
        out = "`" + std::string(names[0]) + "`";
    } else if (names.size() == 2) {
        out = "`" + std::string(names[0]) + "` or `" + std::string(names[1]) + "`";
    } else {
        out = "one of ";
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (i > 0) {
                out += ", ";
            }
            out += '`';
            out += names[i];
            out += '`';
        }
    }
    return out;
}

std::string unknown_variant(std::string_view name, std::span<const std::string_view> names) {
    if (names.empty()) {
        return "unknown variant `" + std::string(name) + "`, there are no variants";
    }
    return "unknown variant `" + std::string(name) + "`, expected " + one_of(names);
}

std::string invalid_length(std::size_t n, std::string_view expectation) {
    return "invalid length " + std::to_string(n) + ", expected " + std::string(expectation);
}

std::string elements_in_sequence(std::size_t m) {
    return std::to_string(m) + (m == 1 ? " element in sequence" : " elements in sequence");
}

// --- Positions (text flavour) ------------------------------------------------------------------------

std::size_t skip_ws(std::string_view text, std::size_t pos) {
    while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\n' || text[pos] == '\t' || text[pos] == '\r')) {
        ++pos;
    }
    return pos;
}

// Where an object reader stood after a member value when its visitor failed: whitespace skipped and
// the closing brace taken, a comma left.
std::size_t after_member(std::string_view text, std::size_t value_end) {
    const std::size_t pos = skip_ws(text, value_end);
    return pos < text.size() && text[pos] == '}' ? pos + 1 : pos;
}

// The same for an array element: the closing bracket taken, or a comma and the whitespace after it.
std::size_t after_element(std::string_view text, std::size_t value_end) {
    std::size_t pos = skip_ws(text, value_end);
    if (pos < text.size() && text[pos] == ']') {
        return pos + 1;
    }
    if (pos < text.size() && text[pos] == ',') {
        pos = skip_ws(text, pos + 1);
    }
    return pos;
}

bool is_container(const Value& v) { return v.is_array() || v.is_object(); }

// An error about the value `in` points at: just after a scalar, at a container's opening bracket;
// unplaced outside the text flavour.
ReadError about(const Reader& in, std::string message) {
    ReadError e{std::move(message)};
    if (in.flavour() == Flavour::Text) {
        const Value& node = Access::node(in);
        e.offset = is_container(node) ? node.begin : node.end;
    }
    return e;
}

ReadError at(const Reader& in, std::string message, std::size_t offset) {
    ReadError e{std::move(message)};
    if (in.flavour() == Flavour::Text) {
        e.offset = offset;
    }
    return e;
}

ReadError placed(ReadError e, const Reader& in, std::size_t offset) {
    if (in.flavour() == Flavour::Text && !e.positioned()) {
        e.offset = offset;
    }
    return e;
}

// A child value keeps the flavour; the children of a union body are plain body values.
Reader child(const Reader& in, const Value& node) {
    return Access::make(node, in.flavour(), Access::text(in), {}, 0);
}

std::string record_expectation(const detail::RecordName& name) {
    std::string out(name.prefix);
    out += ' ';
    out += name.name;
    if (!name.variant.empty()) {
        out += "::";
        out += name.variant;
    }
    return out;
}

// Which declared fields were met; records are short, so a word of bits nearly always serves.
class SeenSet {
public:
    explicit SeenSet(std::size_t n) {
        if (n > 64) {
            many_.assign(n, false);
        }
    }
    bool test_and_set(std::size_t i) {
        if (!many_.empty()) {
            const bool was = many_[i];
            many_[i] = true;
            return was;
        }
        const std::uint64_t bit = std::uint64_t{1} << i;
        const bool was = (bits_ & bit) != 0;
        bits_ |= bit;
        return was;
    }
    [[nodiscard]] bool test(std::size_t i) const {
        if (many_.empty()) {
            return (bits_ & (std::uint64_t{1} << i)) != 0;
        }
        return many_[i];
    }

private:
    std::uint64_t bits_ = 0;
    std::vector<bool> many_;
};

std::size_t find_field(std::span<const detail::FieldSlot> fields, std::string_view key) {
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (fields[i].key == key) {
            return i;
        }
    }
    return fields.size();
}

ReadResult<void> read_object_form(const Reader& in, std::span<const detail::FieldSlot> fields, void* record) {
    const Value& node = Access::node(in);
    const std::string_view text = Access::text(in);
    const std::string_view skip = Access::skip_key(in);
    const Object* members = node.get_object();
    if (members == nullptr) {
        return {};
    }
    SeenSet seen(fields.size());
    for (const Member& m : *members) {
        if (!skip.empty() && m.key == skip) {
            continue;
        }
        const std::size_t i = find_field(fields, m.key);
        if (i == fields.size()) {
            continue;  // unknown keys are skipped with their value, whatever it holds
        }
        if (seen.test_and_set(i)) {
            // The reader stood after the repeated key and the whitespace after it.
            return std::unexpected(at(in, "duplicate field `" + m.key + "`", skip_ws(text, m.key_end)));
        }
        if (auto status = fields[i].read(fields[i].field, record, child(in, m.value)); !status) {
            return std::unexpected(placed(std::move(status.error()), in, after_member(text, m.value.end)));
        }
    }
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (seen.test(i)) {
            continue;
        }
        if (!fields[i].has_absent) {
            return std::unexpected(at(in, "missing field `" + std::string(fields[i].key) + "`", node.end));
        }
        fields[i].absent(fields[i].field, record);
    }
    return {};
}

ReadResult<void> read_array_form(const Reader& in, const detail::RecordName& name,
                                 std::span<const detail::FieldSlot> fields, void* record) {
    const Array* items = Access::node(in).get_array();
    if (items == nullptr) {
        return {};
    }
    const detail::Seq seq(in, *items, Access::skip_front(in));
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i < seq.size()) {
            if (auto status = fields[i].read(fields[i].field, record, seq.element(i)); !status) {
                return std::unexpected(seq.place(std::move(status.error()), i));
            }
            continue;
        }
        if (!fields[i].has_absent) {
            const std::size_t n = fields.size();
            // n is the position of the field that found no element, as the derived readers count it.
            return std::unexpected(seq.too_short(i, record_expectation(name) + " with " + std::to_string(n) +
                                                        (n == 1 ? " element" : " elements")));
        }
        fields[i].absent(fields[i].field, record);
    }
    return seq.finish(fields.size());
}

// The variant named by a tag value, or the error for it.
ReadResult<std::size_t> variant_index(const Reader& tag, std::span<const std::string_view> tags) {
    const std::string* name = Access::node(tag).get_string();
    if (name == nullptr) {
        return std::unexpected(tag.invalid_type("variant identifier"));
    }
    for (std::size_t i = 0; i < tags.size(); ++i) {
        if (tags[i] == *name) {
            return i;
        }
    }
    return std::unexpected(about(tag, unknown_variant(*name, tags)));
}

}  // namespace

// --- Reader --------------------------------------------------------------------------------------------

ReadError Reader::invalid_type(std::string_view expectation) const {
    return about(*this, "invalid type: " + found(*node_) + ", expected " + std::string(expectation));
}

ReadError Reader::invalid_value(std::string_view expectation) const {
    return about(*this, "invalid value: " + found(*node_) + ", expected " + std::string(expectation));
}

ReadError Reader::error(std::string message) const { return ReadError{std::move(message)}; }

// --- Primitives ----------------------------------------------------------------------------------------

ReadResult<bool> read_bool(const Reader& in) {
    if (const bool* b = in.value().get_bool()) {
        return *b;
    }
    return std::unexpected(in.invalid_type("a boolean"));
}

ReadResult<std::string> read_string(const Reader& in) {
    if (const std::string* s = in.value().get_string()) {
        return *s;
    }
    return std::unexpected(in.invalid_type("a string"));
}

namespace {

template <class T>
ReadResult<T> read_integer(const Reader& in, std::string_view expectation) {
    const Value& v = in.value();
    if (const auto* u = v.get_u64()) {
        if (*u <= static_cast<std::uint64_t>(std::numeric_limits<T>::max())) {
            return static_cast<T>(*u);
        }
        return std::unexpected(in.invalid_value(expectation));
    }
    if (const auto* i = v.get_i64()) {
        if constexpr (std::is_signed_v<T>) {
            if (*i >= static_cast<std::int64_t>(std::numeric_limits<T>::min()) &&
                *i <= static_cast<std::int64_t>(std::numeric_limits<T>::max())) {
                return static_cast<T>(*i);
            }
        } else {
            // Built values hold small non-negative integers as signed.
            if (*i >= 0 && static_cast<std::uint64_t>(*i) <= static_cast<std::uint64_t>(std::numeric_limits<T>::max())) {
                return static_cast<T>(*i);
            }
        }
        return std::unexpected(in.invalid_value(expectation));
    }
    return std::unexpected(in.invalid_type(expectation));
}

// Nearest float of a double; nullopt when that is an infinity. (A plain cast of an out-of-range
// double is undefined.)
std::optional<float> narrow_to_float(double d) {
    constexpr double max = static_cast<double>(std::numeric_limits<float>::max());
    // FLT_MAX plus half its ulp: from there on, rounding gives infinity.
    constexpr double limit = 0x1.ffffffp127;
    if (std::isnan(d)) {
        return std::nullopt;
    }
    if (std::fabs(d) >= limit) {
        return std::nullopt;
    }
    if (std::fabs(d) > max) {
        return d < 0 ? -std::numeric_limits<float>::max() : std::numeric_limits<float>::max();
    }
    return static_cast<float>(d);
}

}  // namespace

ReadResult<std::uint8_t> read_u8(const Reader& in) { return read_integer<std::uint8_t>(in, "u8"); }
ReadResult<std::uint16_t> read_u16(const Reader& in) { return read_integer<std::uint16_t>(in, "u16"); }
ReadResult<std::uint32_t> read_u32(const Reader& in) { return read_integer<std::uint32_t>(in, "u32"); }
ReadResult<std::uint64_t> read_u64(const Reader& in) { return read_integer<std::uint64_t>(in, "u64"); }
ReadResult<std::size_t> read_usize(const Reader& in) { return read_integer<std::size_t>(in, "usize"); }
ReadResult<std::int32_t> read_i32(const Reader& in) { return read_integer<std::int32_t>(in, "i32"); }
ReadResult<std::int64_t> read_i64(const Reader& in) { return read_integer<std::int64_t>(in, "i64"); }

ReadResult<float> read_f32(const Reader& in) {
    const Value& v = in.value();
    if (!v.is_number()) {
        return std::unexpected(in.invalid_type("f32"));
    }
    if (const float* f = v.get_f32()) {
        if (!std::isfinite(*f)) {
            return std::unexpected(in.invalid_value("f32"));
        }
        return *f;
    }
    if (in.flavour() == Flavour::Text) {
        // The number's own digits, rounded once to the nearest float (not through a double).
        const std::string_view digits = Access::text(in).substr(v.begin, v.end - v.begin);
        float out = 0;
        const auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), out);
        if (ec == std::errc() && ptr == digits.data() + digits.size()) {
            return out;
        }
        if (ec == std::errc::result_out_of_range) {
            // Too small rounds to zero; too large is refused rather than read as an infinity that
            // could never be written back (it would be written null).
            const double d = v.get_f64() != nullptr ? *v.get_f64() : 2.0;
            if (std::fabs(d) < 1.0) {
                return digits.front() == '-' ? -0.0F : 0.0F;
            }
            return std::unexpected(in.invalid_value("f32"));
        }
        // Not reached for parsed numbers; fall back to the value's double.
    } else if (const auto literal = v.literal_f32()) {
        // A parsed command argument: the float of its digits, as the text flavour reads them.
        return *literal;
    }
    if (const auto* u = v.get_u64()) {
        return static_cast<float>(*u);
    }
    if (const auto* i = v.get_i64()) {
        return static_cast<float>(*i);
    }
    const double* d = v.get_f64();
    const auto narrowed = d != nullptr ? narrow_to_float(*d) : std::nullopt;
    if (!narrowed) {
        return std::unexpected(in.invalid_value("f32"));
    }
    return *narrowed;
}

ReadResult<double> read_f64(const Reader& in) {
    const Value& v = in.value();
    if (const auto* d = v.get_f64()) {
        return *d;
    }
    if (const auto* f = v.get_f32()) {
        return static_cast<double>(*f);
    }
    if (const auto* u = v.get_u64()) {
        return static_cast<double>(*u);
    }
    if (const auto* i = v.get_i64()) {
        return static_cast<double>(*i);
    }
    return std::unexpected(in.invalid_type("f64"));
}

namespace detail {

// --- Arrays --------------------------------------------------------------------------------------------

Seq::Seq(const Reader& in, const Array& elements, std::size_t skip_front)
    : in_(in), elements_(&elements), skip_front_(skip_front), size_(elements.size() - std::min(skip_front, elements.size())) {}

Reader Seq::element(std::size_t i) const { return child(in_, (*elements_)[skip_front_ + i]); }

ReadError Seq::place(ReadError error, std::size_t i) const {
    if (in_.flavour() != Flavour::Text || error.positioned()) {
        return error;
    }
    error.offset = after_element(Access::text(in_), (*elements_)[skip_front_ + i].end);
    return error;
}

ReadError Seq::too_short(std::size_t n, std::string_view expectation) const {
    return at(in_, invalid_length(n, expectation), Access::node(in_).end);
}

ReadResult<void> Seq::finish(std::size_t used) const {
    if (size_ <= used) {
        return {};
    }
    switch (in_.flavour()) {
        case Flavour::Text:
            // The reader met the first surplus element where it expected the closing bracket.
            return std::unexpected(ReadError{"trailing characters", (*elements_)[skip_front_ + used].begin + 1});
        case Flavour::Value:
            return std::unexpected(ReadError{invalid_length(size_, "fewer elements in array")});
        case Flavour::UnionBody:
            break;
    }
    return std::unexpected(ReadError{invalid_length(size_, elements_in_sequence(used))});
}

ReadResult<Seq> open_seq(const Reader& in, std::string_view expectation) {
    const Value& node = Access::node(in);
    if (const Array* items = node.get_array()) {
        return Seq(in, *items, Access::skip_front(in));
    }
    return std::unexpected(in.invalid_type(expectation));
}

std::string array_length_text(std::size_t n) { return "an array of length " + std::to_string(n); }

// --- Records -------------------------------------------------------------------------------------------

ReadResult<void> read_record(const Reader& in, const RecordName& name, std::span<const FieldSlot> fields, void* record) {
    const Value& node = Access::node(in);
    if (node.is_object()) {
        return read_object_form(in, fields, record);
    }
    if (node.is_array()) {
        return read_array_form(in, name, fields, record);
    }
    return std::unexpected(in.invalid_type(record_expectation(name)));
}

// --- Tagged unions -------------------------------------------------------------------------------------

ReadResult<UnionHead> read_union_head(const Reader& in, std::string_view name, std::string_view tag_key,
                                      std::span<const std::string_view> tags) {
    const Value& node = Access::node(in);
    const std::string_view text = Access::text(in);
    if (const Object* members = node.get_object()) {
        std::optional<std::size_t> index;
        for (const Member& m : *members) {
            if (m.key != tag_key) {
                continue;  // set aside for the body
            }
            if (index) {
                return std::unexpected(at(in, "duplicate field `" + std::string(tag_key) + "`", skip_ws(text, m.key_end)));
            }
            // The tag is read where it stands, so its errors come before anything after it.
            auto found_index = variant_index(child(in, m.value), tags);
            if (!found_index) {
                return std::unexpected(std::move(found_index.error()));
            }
            index = *found_index;
        }
        if (!index) {
            return std::unexpected(at(in, "missing field `" + std::string(tag_key) + "`", node.end));
        }
        return UnionHead{*index, Access::make(node, Flavour::UnionBody, {}, tag_key, 0)};
    }
    if (const Array* items = node.get_array()) {
        if (items->empty()) {
            return std::unexpected(at(in, "missing field `" + std::string(tag_key) + "`", node.end));
        }
        auto found_index = variant_index(child(in, items->front()), tags);
        if (!found_index) {
            return std::unexpected(std::move(found_index.error()));
        }
        return UnionHead{*found_index, Access::make(node, Flavour::UnionBody, {}, {}, 1)};
    }
    return std::unexpected(in.invalid_type("internally tagged enum " + std::string(name)));
}

ReadResult<void> check_unit_body(const Reader& body) {
    const Value& node = Access::node(body);
    if (const Array* items = node.get_array()) {
        const std::size_t rest = items->size() - std::min(Access::skip_front(body), items->size());
        if (rest > 0) {
            return std::unexpected(ReadError{invalid_length(rest, elements_in_sequence(0))});
        }
    }
    return {};
}

// --- Enumerations --------------------------------------------------------------------------------------

ReadResult<std::size_t> read_enum_index(const Reader& in, std::span<const std::string_view> names) {
    const Value& node = Access::node(in);
    const auto lookup = [&](std::string_view name) -> std::optional<std::size_t> {
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (names[i] == name) {
                return i;
            }
        }
        return std::nullopt;
    };

    if (const std::string* s = node.get_string()) {
        if (auto i = lookup(*s)) {
            return *i;
        }
        return std::unexpected(about(in, unknown_variant(*s, names)));
    }

    if (in.flavour() == Flavour::Text) {
        // The text reader takes "name" or {"name": null} and nothing else.
        const std::string_view text = Access::text(in);
        const Object* members = node.get_object();
        if (members == nullptr) {
            return std::unexpected(ReadError{"expected value", node.begin + 1});
        }
        if (members->empty()) {
            return std::unexpected(ReadError{"expected value", node.end});
        }
        const Member& m = members->front();
        const auto i = lookup(m.key);
        if (!i) {
            return std::unexpected(ReadError{unknown_variant(m.key, names), m.key_end});
        }
        if (!m.value.is_null()) {
            return std::unexpected(child(in, m.value).invalid_type("unit"));
        }
        if (members->size() > 1) {
            return std::unexpected(ReadError{"expected value", skip_ws(text, m.value.end)});
        }
        return *i;
    }

    const Object* members = node.get_object();
    if (members == nullptr) {
        return std::unexpected(in.invalid_type("string or map"));
    }
    if (members->size() != 1) {
        return std::unexpected(ReadError{"invalid value: map, expected map with a single key"});
    }
    const Member& m = members->front();
    const auto i = lookup(m.key);
    if (!i) {
        return std::unexpected(ReadError{unknown_variant(m.key, names)});
    }
    const bool empty_object = m.value.is_object() && m.value.get_object()->empty();
    if (m.value.is_null() || (in.flavour() == Flavour::UnionBody && empty_object)) {
        return *i;
    }
    return std::unexpected(child(in, m.value).invalid_type("unit"));
}

// --- Entry points --------------------------------------------------------------------------------------

std::expected<TextDocument, std::string> parse_for_read(std::string_view text) {
    auto parsed = detail::parse_text(text, detail::Mode::Document, true);
    if (!parsed) {
        return std::unexpected(std::string(parsed.error().message) +
                               detail::position_suffix(text, parsed.error().offset));
    }
    TextDocument doc{std::move(parsed->root), std::nullopt};
    if (parsed->trailing) {
        doc.trailing = ReadError{std::string(parsed->trailing->message), parsed->trailing->offset};
    }
    return doc;
}

std::string text_error(std::string_view text, const Value& root, const ReadError& error) {
    // An error nothing placed (a top-level union's body, a custom reader's own text) stands where
    // reading stopped: after the value.
    return error.message + detail::position_suffix(text, error.positioned() ? error.offset : root.end);
}

std::string arg_missing(std::string_view command, std::string_view key) {
    return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: command " +
           std::string(command) + " missing required key " + std::string(key);
}

std::string arg_error(std::string_view command, std::string_view key, const std::string& message) {
    return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + message;
}

}  // namespace detail

// --- Formatting helpers shared with the writers --------------------------------------------------------

namespace detail {

void append_f64_display(std::string& out, double value, bool decimal_point) {
    if (std::isnan(value)) {
        out += "NaN";
        return;
    }
    if (std::isinf(value)) {
        out += value < 0 ? "-inf" : "inf";
        return;
    }
    // Shortest round-trip digits in scientific form, then laid out without an exponent.
    std::array<char, 64> buf{};
    const auto res = std::to_chars(buf.data(), buf.data() + buf.size(), value, std::chars_format::scientific);
    layout_digits(out, std::string_view(buf.data(), static_cast<std::size_t>(res.ptr - buf.data())), kAlwaysPlain,
                  decimal_point);
}

}  // namespace detail
}  // namespace vistrel::json
