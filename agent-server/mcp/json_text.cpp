/*
 * Turns a JSON value tree into text by two recursive walks, one without white space and one
 * indented, which append to a single string owned by the public entry points. Both walks branch on
 * arrays and objects first and pass the other kinds to one shared scalar step, so a number or
 * string reads the same in either layout. Doubles and widened floats leave through one function,
 * which fixes the exponent range for plain notation.
 */
#include "mcp/json_text.hpp"

#include "json/write.hpp"

#include <array>
#include <charconv>

namespace vistrel::mcp {

namespace {

template <class Int>
void append_int(std::string& out, Int value) {
    // The longest 64-bit integers, 18446744073709551615 and -9223372036854775808, take 20
    // characters, so to_chars cannot run out of room and only its end pointer is needed.
    std::array<char, 24> buf{};
    const auto res = std::to_chars(buf.data(), buf.data() + buf.size(), value);
    out.append(buf.data(), res.ptr);
}

void append_scalar(std::string& out, const json::Value& value) {
    if (const bool* b = value.get_bool()) {
        out += *b ? "true" : "false";
    } else if (const std::uint64_t* u = value.get_u64()) {
        append_int(out, *u);
    } else if (const std::int64_t* i = value.get_i64()) {
        append_int(out, *i);
    } else if (const double* d = value.get_f64()) {
        append_double(out, *d);
    } else if (const float* f = value.get_f32()) {
        append_double(out, static_cast<double>(*f));
    } else if (const std::string* s = value.get_string()) {
        json::write_string(out, *s);
    } else if (const json::Raw* raw = value.get_raw()) {
        // Raw text goes out exactly as held, so inside a pretty result it keeps its own layout.
        out += raw->text;
    } else {
        out += "null";
    }
}

void append_compact(std::string& out, const json::Value& value) {
    if (const json::Array* items = value.get_array()) {
        // The list writer passes the item first and the text second, the reverse of this
        // function's order.
        json::write_list(out, *items, [](const json::Value& item, std::string& text) { append_compact(text, item); });
    } else if (const json::Object* members = value.get_object()) {
        out += '{';
        for (std::size_t i = 0; i < members->size(); ++i) {
            if (i > 0) out += ',';
            json::write_string(out, (*members)[i].key);
            out += ':';
            append_compact(out, (*members)[i].value);
        }
        out += '}';
    } else {
        append_scalar(out, value);
    }
}

void append_pretty(std::string& out, const json::Value& value, std::size_t depth) {
    // Two spaces a level: a member at depth 2 starts after four.
    const auto new_line = [&](std::size_t level) {
        out += '\n';
        out.append(level * 2, ' ');
    };
    if (const json::Array* items = value.get_array()) {
        if (items->empty()) {
            out += "[]";
            return;
        }
        out += '[';
        for (std::size_t i = 0; i < items->size(); ++i) {
            if (i > 0) out += ',';
            new_line(depth + 1);
            append_pretty(out, (*items)[i], depth + 1);
        }
        // The closing bracket returns to the container's own depth, one level left of its
        // elements.
        new_line(depth);
        out += ']';
    } else if (const json::Object* members = value.get_object()) {
        if (members->empty()) {
            out += "{}";
            return;
        }
        out += '{';
        for (std::size_t i = 0; i < members->size(); ++i) {
            if (i > 0) out += ',';
            new_line(depth + 1);
            json::write_string(out, (*members)[i].key);
            out += ": ";
            append_pretty(out, (*members)[i].value, depth + 1);
        }
        new_line(depth);
        out += '}';
    } else {
        append_scalar(out, value);
    }
}

}  // namespace

void append_double(std::string& out, double value) { json::write_f64(out, value, kReplyPlain); }

std::string compact_text(const json::Value& value) {
    std::string out;
    append_compact(out, value);
    return out;
}

std::string pretty_text(const json::Value& value) {
    std::string out;
    append_pretty(out, value, 0);
    return out;
}

}  // namespace vistrel::mcp
