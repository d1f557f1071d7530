#include "mcp/json_text.hpp"

#include "json/write.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <string_view>

namespace vistrel::mcp {

namespace {

template <class Int>
void append_int(std::string& out, Int value) {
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
        out += raw->text;
    } else {
        out += "null";
    }
}

void append_compact(std::string& out, const json::Value& value) {
    if (const json::Array* items = value.get_array()) {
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

void append_double(std::string& out, double value) {
    if (!std::isfinite(value)) {
        out += "null";
        return;
    }
    if (value == 0.0) {
        out += std::signbit(value) ? "-0.0" : "0.0";
        return;
    }
    // Shortest round-trip digits in the form "-d.ddde±XX".
    std::array<char, 40> buf{};
    const auto res = std::to_chars(buf.data(), buf.data() + buf.size(), value, std::chars_format::scientific);
    const std::string_view sci(buf.data(), static_cast<std::size_t>(res.ptr - buf.data()));
    std::size_t pos = 0;
    if (sci[0] == '-') {
        out += '-';
        pos = 1;
    }
    const std::size_t e = sci.find('e');
    std::string digits;
    for (std::size_t k = pos; k < e; ++k) {
        if (sci[k] != '.') digits += sci[k];
    }
    int exp = 0;
    const char* exp_begin = sci.data() + e + 1;
    if (*exp_begin == '+') ++exp_begin;
    std::from_chars(exp_begin, sci.data() + sci.size(), exp);

    if (exp >= -5 && exp <= 15) {
        if (exp >= 0) {
            const auto whole = static_cast<std::size_t>(exp) + 1;
            if (digits.size() <= whole) {
                out += digits;
                out.append(whole - digits.size(), '0');
                out += ".0";
            } else {
                out.append(digits, 0, whole);
                out += '.';
                out.append(digits, whole);
            }
        } else {
            out += "0.";
            out.append(static_cast<std::size_t>(-exp - 1), '0');
            out += digits;
        }
        return;
    }
    out += digits[0];
    if (digits.size() > 1) {
        out += '.';
        out.append(digits, 1);
    }
    out += exp < 0 ? "e-" : "e+";
    append_int(out, exp < 0 ? -exp : exp);
}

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
