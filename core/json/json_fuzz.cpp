// Fuzz entry for the JSON reader and writers (libFuzzer's interface; scripts/fuzz drives it).
//
// Every input goes through both parsers, the record readers in both flavours and the writers; the
// invariants that must hold for any input are checked, and a broken one aborts so the driver keeps
// the input.

#include "json/read.hpp"
#include "json/test_records.hpp"
#include "json/value.hpp"
#include "json/write.hpp"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

using namespace vistrel::json;
using namespace vistrel::json::testing;

[[noreturn]] void broken(const char* what, std::string_view detail) {
    std::fprintf(stderr, "json_fuzz: invariant broken: %s\n%.*s\n", what, static_cast<int>(detail.size()),
                 detail.data());
    std::abort();
}

void check(bool ok, const char* what, std::string_view detail = {}) {
    if (!ok) {
        broken(what, detail);
    }
}

bool has_float(const Value& v) {
    if (v.get_f64() != nullptr || v.get_f32() != nullptr) {
        return true;
    }
    if (const Array* items = v.get_array()) {
        for (const Value& item : *items) {
            if (has_float(item)) {
                return true;
            }
        }
    }
    if (const Object* members = v.get_object()) {
        for (const Member& m : *members) {
            if (has_float(m.value)) {
                return true;
            }
        }
    }
    return false;
}

const Array& array_of(const Value& v) {
    const Array* items = v.get_array();
    if (items == nullptr) {
        broken("an array value holds an array", {});
    }
    return *items;
}

const Object& object_of(const Value& v) {
    const Object* members = v.get_object();
    if (members == nullptr) {
        broken("an object value holds members", {});
    }
    return *members;
}

// Offsets of a document node lie inside the text and start with the character of its kind.
void check_offsets(const Value& v, std::string_view text) {
    check(v.begin < v.end && v.end <= text.size(), "node offsets inside the text");
    const char first = text[v.begin];
    switch (v.kind()) {
        case Kind::Null:
            check(first == 'n', "null starts with n");
            break;
        case Kind::Bool:
            check(first == 't' || first == 'f', "bool starts with t or f");
            break;
        case Kind::Number:
            check(first == '-' || (first >= '0' && first <= '9'), "number starts with - or a digit");
            break;
        case Kind::String:
            check(first == '"' && text[v.end - 1] == '"', "string within quotes");
            break;
        case Kind::Array:
            check(first == '[' && text[v.end - 1] == ']', "array within brackets");
            for (const Value& item : array_of(v)) {
                check(item.begin > v.begin && item.end < v.end, "element inside its array");
                check_offsets(item, text);
            }
            break;
        case Kind::Object:
            check(first == '{' && text[v.end - 1] == '}', "object within braces");
            for (const Member& m : object_of(v)) {
                check(m.key_end > v.begin && m.key_end <= m.value.begin && text[m.key_end - 1] == '"',
                      "key before its value");
                check_offsets(m.value, text);
            }
            break;
        case Kind::Raw:
            broken("parser made a raw value", text);
    }
}

// " at line L column C" at the end, naming a place inside the text.
void check_position(const std::string& error, std::string_view text) {
    const std::size_t at = error.rfind(" at line ");
    check(at != std::string::npos, "text error has a position", error);
    unsigned long line = 0;
    unsigned long column = 0;
    check(std::sscanf(error.c_str() + at, " at line %lu column %lu", &line, &column) == 2, "position parses", error);
    check(line >= 1, "lines count from 1", error);
    std::size_t line_start = 0;
    for (unsigned long l = 1; l < line; ++l) {
        line_start = text.find('\n', line_start);
        check(line_start != std::string_view::npos, "line exists", error);
        ++line_start;
    }
    check(line_start + column <= text.size(), "column inside the text", error);
}

template <class F, class W>
void read_both(std::string_view text, const std::expected<Value, ParseError>& generic, F reader, W writer) {
    const auto by_text = read_text(text, reader);
    if (!by_text) {
        check_position(by_text.error(), text);
    }
    if (generic) {
        const auto by_value = read_value(*generic, reader);
        // The text flavour is the stricter one (repeated keys, enumeration forms). Floats are the
        // exception: the text flavour rounds a number's own digits, the value flavour its 64-bit
        // value, so the two may part at the very edge of the float range.
        check(!by_text || by_value.has_value() || by_value.error().find("expected f32") != std::string::npos,
              "value flavour reads what the text flavour reads",
              by_value ? std::string_view{} : std::string_view(by_value.error()));
    } else {
        check(!by_text, "text flavour refuses what the parser refuses", text);
    }
    if (by_text) {
        // Our own written form reads back to the same written form.
        const std::string once = writer(*by_text);
        const auto again = read_text(once, reader);
        check(again.has_value(), "written record reads back", once);
        check(writer(*again) == once, "written record is stable", once);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    const auto generic = parse(text);
    const auto document = parse_document(text);
    check(generic.has_value() == document.has_value(), "both parsers agree on validity", text);
    if (!generic) {
        check(generic.error().message == document.error().message, "both parsers give the same error", text);
    } else {
        check_offsets(*document, text);
        const std::string written = to_string(*generic);
        const auto reparsed = parse(written);
        check(reparsed.has_value(), "written value parses", written);
        if (!has_float(*generic)) {
            check(to_string(*reparsed) == written && *reparsed == *generic, "value round trip", written);
        }
        const std::string pretty = to_pretty_string(*generic);
        const auto from_pretty = parse(pretty);
        check(from_pretty.has_value() && to_string(*from_pretty) == to_string(*reparsed), "indented form reads back",
              pretty);
    }

    read_both(text, generic, read_probe, probe_text);
    read_both(text, generic, read_shape, shape_text);
    read_both(text, generic, read_status, status_text);
    read_both(text, generic, read_span, span_text);
    read_both(text, generic, read_mode, mode_text);
    read_both(text, generic, read_f32, [](float f) {
        std::string out;
        write_f32(out, f);
        return out;
    });

    // Writing arbitrary bytes as a string always gives valid JSON that reads back as valid UTF-8.
    std::string quoted;
    write_string(quoted, text);
    const auto back = parse(quoted);
    check(back.has_value() && back->is_string(), "any bytes write as a readable string", quoted);
    return 0;
}
