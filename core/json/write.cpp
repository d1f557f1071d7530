/*
 * Turns values and record fields into compact JSON text, appended to a caller's string or sent
 * field by field to a file descriptor. Integers go through write_int, floats through std::to_chars
 * and then layout_digits, and strings through write_escaped; the two object writers add keys,
 * colons and commas around these. Both remember in first_ whether a comma is due and need finish()
 * for the closing brace. ObjectWriter opens its brace on construction, while StreamObjectWriter
 * writes nothing until begin() is called. The indented form has its own recursion and falls back
 * on write_value for scalars.
 */
#include "json/write.hpp"

#include "json/internal.hpp"

#include "platform/utf8.hpp"

#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <unistd.h>

namespace vistrel::json {

namespace {

// Lower-case digits for the control character escapes in write_escaped.
constexpr std::array<char, 16> hex_digits{'0', '1', '2', '3', '4', '5', '6', '7',
                                          '8', '9', 'a', 'b', 'c', 'd', 'e', 'f'};

template <class Int>
void write_int(std::string& out, Int value) {
    // The longest 64-bit integers, such as -9223372036854775808, take 20 characters, so the
    // conversion cannot run out of room and its error code needs no check.
    std::array<char, 24> buf{};
    const auto res = std::to_chars(buf.data(), buf.data() + buf.size(), value);
    out.append(buf.data(), static_cast<std::size_t>(res.ptr - buf.data()));
}

}  // namespace

namespace detail {

// Rewrites a number from scientific form by splitting it into sign, digits and exponent and
// placing the point anew. `sci` must be the text of a finite number with an 'e' in it and at most
// 32 digits. Exponents from plain.min to plain.max, both included, give plain notation; others
// keep an exponent. `decimal_point` adds ".0" to whole numbers in plain notation only.
void layout_digits(std::string& out, std::string_view sci, PlainExponents plain, bool decimal_point) {
    std::size_t pos = 0;
    if (sci[0] == '-') {
        out += '-';
        pos = 1;
    }
    const std::size_t e = sci.find('e');
    // The shortest form of a double has at most 17 significant digits, so they fit with room to
    // spare.
    std::array<char, 32> digits{};
    std::size_t n = 0;
    // Without the point, the digits mean d[0].d[1]d[2]... times ten to the power `exp`: "1.25e+01"
    // becomes digits 125 with exponent 1.
    for (std::size_t k = pos; k < e; ++k) {
        if (sci[k] != '.') {
            digits[n++] = sci[k];
        }
    }
    int exp = 0;
    const char* exp_begin = sci.data() + e + 1;
    // std::from_chars accepts a minus sign but no plus sign. Left in place, the plus would make
    // the parse fail and `exp` would stay 0.
    if (*exp_begin == '+') {
        ++exp_begin;
    }
    std::from_chars(exp_begin, sci.data() + sci.size(), exp);
    // Zero is settled before the range check, so it never gets an exponent. The sign is already
    // written, so negative zero comes out as "-0.0" or "-0".
    if (n == 1 && digits[0] == '0') {
        out += decimal_point ? "0.0" : "0";
        return;
    }
    const std::string_view d(digits.data(), n);
    if (exp >= plain.min && exp <= plain.max) {
        if (exp >= 0) {
            const auto int_digits = static_cast<std::size_t>(exp) + 1;
            // All digits lie before the point, and zeros fill the rest: digits 15 with exponent 3
            // need four places, giving "1500" and then ".0" if asked for.
            if (n <= int_digits) {
                out += d;
                out.append(int_digits - n, '0');
                if (decimal_point) {
                    out += ".0";
                }
            } else {
                // The point falls inside the digits: 125 with exponent 1 has two integer digits
                // and gives "12.5".
                out += d.substr(0, int_digits);
                out += '.';
                out += d.substr(int_digits);
            }
        } else {
            // For a negative exponent, one zero fewer than its size follows the point: digits 15
            // with exponent -3 give "0.0015".
            out += "0.";
            out.append(static_cast<std::size_t>(-exp - 1), '0');
            out += d;
        }
        return;
    }
    // Outside the plain range a single digit stands without a point, as in "1e+13".
    out += d[0];
    if (n > 1) {
        out += '.';
        out += d.substr(1);
    }
    // The exponent is written anew as an integer, which drops the padding zero of std::to_chars:
    // "1.5e-07" becomes "1.5e-7". The sign is always present, so the number passed on is made
    // non-negative.
    out += exp < 0 ? "e-" : "e+";
    write_int(out, exp < 0 ? -exp : exp);
}

}  // namespace detail

namespace {

// The system's float form: plain for decimal exponents in `plain` with ".0" on whole numbers,
// otherwise "1.5e-7" / "1e+13".
void layout_float(std::string& out, std::string_view sci, PlainExponents plain) {
    detail::layout_digits(out, sci, plain, true);
}

// `depth` is the nesting level of `value`. The caller has already indented the line it starts on,
// so only the inner lines and the closing bracket are indented here, two spaces per level. Empty
// arrays and objects stay on one line. Each nesting level costs one level of recursion.
void write_pretty(std::string& out, const Value& value, std::size_t depth) {
    const auto indent = [&](std::size_t level) { out.append(level * 2, ' '); };
    if (const Array* items = value.get_array()) {
        if (items->empty()) {
            out += "[]";
            return;
        }
        out += '[';
        for (std::size_t i = 0; i < items->size(); ++i) {
            // The separator goes in front of each item, so no comma is left after the last one.
            out += i == 0 ? "\n" : ",\n";
            indent(depth + 1);
            write_pretty(out, (*items)[i], depth + 1);
        }
        out += '\n';
        indent(depth);
        out += ']';
        return;
    }
    if (const Object* members = value.get_object()) {
        if (members->empty()) {
            out += "{}";
            return;
        }
        out += '{';
        for (std::size_t i = 0; i < members->size(); ++i) {
            out += i == 0 ? "\n" : ",\n";
            indent(depth + 1);
            write_string(out, (*members)[i].key);
            out += ": ";
            write_pretty(out, (*members)[i].value, depth + 1);
        }
        out += '\n';
        indent(depth);
        out += '}';
        return;
    }
    // Scalars look the same in both forms. Raw text also ends up here and is placed as it stands,
    // without new indentation.
    write_value(out, value);
}

}  // namespace

namespace {

// Copies the text in runs: the bytes from `run` to `i` are accepted but not yet written, and are
// flushed only when something must be replaced. With `keep_invalid_utf8`, bytes from 0x80 up pass
// through undecoded, so the output is valid UTF-8 only if the input was.
void write_escaped(std::string& out, std::string_view text, bool keep_invalid_utf8) {
    // Room for the text and its two quotes; escapes may still make the string grow.
    out.reserve(out.size() + text.size() + 2);
    out += '"';
    std::size_t run = 0;  // start of the bytes copied as they are
    std::size_t i = 0;
    while (i < text.size()) {
        // Plain char may be signed, and bytes from 0x80 up would then be negative and fail the
        // comparisons below.
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c != '"' && c != '\\' && c < 0x80) {
            ++i;
            continue;
        }
        if (c >= 0x80) {
            if (keep_invalid_utf8) {
                ++i;
                continue;
            }
            // Each maximal ill-formed subpart becomes one U+FFFD, as Rust's lossy decoding does.
            const platform::Utf8Char ch = platform::decode_utf8(text, i);
            if (!ch.valid) {
                // The pending bytes must go out before the replacement to keep the order, and the
                // next run starts behind the bad bytes so that they are never copied. A valid
                // character needs neither step and stays in the run.
                out.append(text, run, i - run);
                out += platform::kUtf8Replacement;
                run = i + ch.size;
            }
            i += ch.size;
            continue;
        }
        // Everything that gets here needs an escape, so the bytes before it are written first.
        out.append(text, run, i - run);
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\r':
                out += "\\r";
                break;
            // Only control characters below 0x20 without a short escape are left, so two hex
            // digits suffice: 0x1F ends in "1f".
            default:
                out += "\\u00";
                out += hex_digits[c >> 4];
                out += hex_digits[c & 0xF];
        }
        ++i;
        run = i;
    }
    // Writes what follows the last replacement, or the whole text in one go when nothing had to be
    // replaced.
    out.append(text, run, text.size() - run);
    out += '"';
}

}  // namespace

// Ill-formed UTF-8 is replaced, so the output is valid UTF-8 whatever the input holds.
void write_string(std::string& out, std::string_view text) { write_escaped(out, text, false); }

// Escapes like write_string but leaves ill-formed UTF-8 bytes unchanged, for text whose exact
// bytes must survive.
void write_string_bytes(std::string& out, std::string_view text) { write_escaped(out, text, true); }

// JSON has no NaN or infinity, so both are written as null and the distinction is lost.
void write_f32(std::string& out, float value) {
    if (!std::isfinite(value)) {
        out += "null";
        return;
    }
    std::array<char, 32> buf{};
    // Shortest digits that read back to the same 32-bit value (0.1F gives "1e-01", not its double
    // expansion).
    const auto res = std::to_chars(buf.data(), buf.data() + buf.size(), value, std::chars_format::scientific);
    layout_float(out, std::string_view(buf.data(), static_cast<std::size_t>(res.ptr - buf.data())), kStoredPlain);
}

// Unlike write_f32, the caller chooses which exponents are written in plain notation. NaN and
// infinity become null here too.
void write_f64(std::string& out, double value, PlainExponents plain) {
    if (!std::isfinite(value)) {
        out += "null";
        return;
    }
    // The longest shortest-form double, such as -2.2250738585072014e-308, takes 24 characters, so
    // the buffer cannot overflow.
    std::array<char, 40> buf{};
    const auto res = std::to_chars(buf.data(), buf.data() + buf.size(), value, std::chars_format::scientific);
    layout_float(out, std::string_view(buf.data(), static_cast<std::size_t>(res.ptr - buf.data())), plain);
}

// The lambda only swaps the arguments: write_list passes the item first, while write_f32 takes the
// output first.
void write_box(std::string& out, const Box& box) {
    write_list(out, box, [](float value, std::string& text) { write_f32(text, value); });
}

// A point is an array of two in the order x, y, without key names.
void write_point(std::string& out, const NormPoint& point) {
    out += '[';
    write_f32(out, point.x);
    out += ',';
    write_f32(out, point.y);
    out += ']';
}

void write_i64(std::string& out, std::int64_t value) { write_int(out, value); }

void write_u64(std::string& out, std::uint64_t value) { write_int(out, value); }

// Writes by stored type, so a 32-bit float keeps its own short digits and is not widened to a
// double first. Object members go out in stored order, repeated keys included; nothing is sorted
// or merged here. Nested values recurse, and null is what remains when no other type matches.
void write_value(std::string& out, const Value& value) {
    if (const bool* b = value.get_bool()) {
        out += *b ? "true" : "false";
    } else if (const auto* u = value.get_u64()) {
        write_int(out, *u);
    } else if (const auto* i = value.get_i64()) {
        write_int(out, *i);
    } else if (const float* f = value.get_f32()) {
        write_f32(out, *f);
    } else if (const double* d = value.get_f64()) {
        write_f64(out, *d);
    } else if (const std::string* s = value.get_string()) {
        write_string(out, *s);
    } else if (const Array* items = value.get_array()) {
        write_list(out, *items, [](const Value& item, std::string& text) { write_value(text, item); });
    } else if (const Object* members = value.get_object()) {
        out += '{';
        bool first = true;
        for (const Member& m : *members) {
            if (!first) {
                out += ',';
            }
            first = false;
            write_string(out, m.key);
            out += ':';
            write_value(out, m.value);
        }
        out += '}';
    } else if (const Raw* raw = value.get_raw()) {
        // Copied without a check, so whoever builds the Raw must supply one complete JSON value.
        out += raw->text;
    } else {
        out += "null";
    }
}

std::string to_string(const Value& value) {
    std::string out;
    out.reserve(64);
    write_value(out, value);
    return out;
}

std::string to_pretty_string(const Value& value) {
    std::string out;
    out.reserve(128);
    write_pretty(out, value, 0);
    return out;
}

// --- ObjectWriter ------------------------------------------------------------------------------------

ObjectWriter::ObjectWriter(std::string& out) : out_(out) { out_ += '{'; }

// Starts a member and must be followed by exactly one value. The comma is written here, before the
// second and later keys, so the value writers need not know their position.
void ObjectWriter::key(std::string_view key) {
    if (!first_) {
        out_ += ',';
    }
    first_ = false;
    write_string(out_, key);
    out_ += ':';
}

void ObjectWriter::write_field_str(std::string_view key, std::string_view value) {
    this->key(key);
    write_string(out_, value);
}

void ObjectWriter::write_field_opt_str(std::string_view key, const std::optional<std::string>& value) {
    write_opt(key, value, [](std::string& out, const std::string& v) { write_string(out, v); });
}

void ObjectWriter::write_field_opt_str(std::string_view key, const std::optional<std::string_view>& value) {
    write_opt(key, value, write_string);
}

void ObjectWriter::write_field_tag(std::string_view key, std::string_view variant) {
    this->key(key);
    write_string(out_, variant);
}

void ObjectWriter::write_field_bool(std::string_view key, bool value) {
    this->key(key);
    out_ += value ? "true" : "false";
}

void ObjectWriter::write_field_i64(std::string_view key, std::int64_t value) {
    this->key(key);
    write_int(out_, value);
}

void ObjectWriter::write_field_u32(std::string_view key, std::uint32_t value) {
    this->key(key);
    write_int(out_, value);
}

void ObjectWriter::write_field_u64(std::string_view key, std::uint64_t value) {
    this->key(key);
    write_int(out_, value);
}

void ObjectWriter::write_field_opt_u32(std::string_view key, std::optional<std::uint32_t> value) {
    // The integer type must be spelled out because a function template cannot be passed as a
    // callable without choosing an instance.
    write_opt(key, value, write_int<std::uint32_t>);
}

void ObjectWriter::write_field_opt_u64(std::string_view key, std::optional<std::uint64_t> value) {
    write_opt(key, value, write_int<std::uint64_t>);
}

void ObjectWriter::write_field_opt_i64(std::string_view key, std::optional<std::int64_t> value) {
    write_opt(key, value, write_int<std::int64_t>);
}

void ObjectWriter::write_field_f32(std::string_view key, float value) {
    this->key(key);
    write_f32(out_, value);
}

void ObjectWriter::write_field_opt_f32(std::string_view key, std::optional<float> value) {
    write_opt(key, value, write_f32);
}

void ObjectWriter::write_field_box(std::string_view key, const Box& value) {
    this->key(key);
    write_box(out_, value);
}

void ObjectWriter::write_field_opt_box(std::string_view key, const std::optional<Box>& value) {
    write_opt(key, value, write_box);
}

void ObjectWriter::write_field_string_list(std::string_view key, const std::vector<std::string>& value) {
    write_field_list(key, value, [](const std::string& item, std::string& text) { write_string(text, item); });
}

// `json` is neither escaped nor checked. It must be one complete JSON value; an empty text would
// leave the key without a value.
void ObjectWriter::write_field_raw(std::string_view key, std::string_view json) {
    this->key(key);
    out_ += json;
}

void ObjectWriter::write_field_value(std::string_view key, const Value& value) {
    this->key(key);
    write_value(out_, value);
}

// Call it once, after the last field. With no fields before it the result is "{}".
void ObjectWriter::finish() { out_ += '}'; }

// --- StreamObjectWriter ------------------------------------------------------------------------------

StreamObjectWriter::StreamObjectWriter(int fd) : fd_(fd) {}

// A single write may take only part of the bytes, so the loop drops what was taken and goes on: if
// 4 of 10 bytes are written, the next call gets the last 6. An interrupted call is repeated, and
// empty input succeeds without a system call.
StreamObjectWriter::Result StreamObjectWriter::write_all(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            // The text an I/O error of the original program read: "{description} (os error {code})".
            const int code = errno;
            std::array<char, 256> buf{};
            // This form of strerror_r returns a pointer that need not point into `buf`, so the
            // returned text is used and not the buffer. The code was saved beforehand because the
            // call may change errno.
            const char* text = ::strerror_r(code, buf.data(), buf.size());
            return std::unexpected(std::string(text) + " (os error " + std::to_string(code) + ")");
        }
        // No progress and no error would repeat forever, so it is reported as a failure.
        if (n == 0) {
            return std::unexpected(std::string("failed to write whole buffer"));
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

// Must come before the first field, since the field functions write only commas and members.
StreamObjectWriter::Result StreamObjectWriter::begin() { return write_all("{"); }

// Joins comma, key and value into one string, so a field normally costs one system call.
// `value_text` must already be JSON. After an error, part of the field may have reached the
// descriptor, so the output cannot simply be resumed.
StreamObjectWriter::Result StreamObjectWriter::flush_field(std::string_view key, const std::string& value_text) {
    std::string field;
    // The four extra bytes are the comma, the colon and the two quotes of the key.
    field.reserve(key.size() + value_text.size() + 4);
    if (!first_) {
        field += ',';
    }
    first_ = false;
    write_string(field, key);
    field += ':';
    field += value_text;
    return write_all(field);
}

StreamObjectWriter::Result StreamObjectWriter::stream_field_str(std::string_view key, std::string_view value) {
    std::string text;
    write_string(text, value);
    return flush_field(key, text);
}

// An absent value still writes its key, with null, so the set of keys does not depend on the data.
StreamObjectWriter::Result StreamObjectWriter::stream_field_opt_str(std::string_view key,
                                                                    const std::optional<std::string>& value) {
    std::string text;
    if (value) {
        write_string(text, *value);
    } else {
        text = "null";
    }
    return flush_field(key, text);
}

StreamObjectWriter::Result StreamObjectWriter::stream_field_opt_string(std::string_view key,
                                                                       const std::optional<std::string>& value) {
    return stream_field_opt_str(key, value);
}

StreamObjectWriter::Result StreamObjectWriter::stream_field_i64(std::string_view key, std::int64_t value) {
    std::string text;
    write_int(text, value);
    return flush_field(key, text);
}

StreamObjectWriter::Result StreamObjectWriter::stream_field_u32(std::string_view key, std::uint32_t value) {
    std::string text;
    write_int(text, value);
    return flush_field(key, text);
}

StreamObjectWriter::Result StreamObjectWriter::stream_field_opt_u32(std::string_view key,
                                                                    std::optional<std::uint32_t> value) {
    std::string text;
    if (value) {
        write_int(text, *value);
    } else {
        text = "null";
    }
    return flush_field(key, text);
}

// A value that is not finite reaches the output as null, through write_f32.
StreamObjectWriter::Result StreamObjectWriter::stream_field_f32(std::string_view key, float value) {
    std::string text;
    write_f32(text, value);
    return flush_field(key, text);
}

StreamObjectWriter::Result StreamObjectWriter::stream_field_opt_box(std::string_view key,
                                                                    const std::optional<Box>& value) {
    std::string text;
    if (value) {
        write_box(text, *value);
    } else {
        text = "null";
    }
    return flush_field(key, text);
}

// Completes the JSON text but leaves the descriptor open. Its result matters as much as a field's:
// if this write fails, the object has no end.
StreamObjectWriter::Result StreamObjectWriter::finish() { return write_all("}"); }

}  // namespace vistrel::json
