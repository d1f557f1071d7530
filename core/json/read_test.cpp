// The record readers against tables of inputs, in both flavours: the text flavour (a JSON text, errors
// with positions) and the value flavour (a parsed generic value, as command arguments arrive).
//
// Every row gives what the text flavour answers and what the value flavour answers for the same
// bytes; "PARSE ..." means the generic parser refused the text before any reader ran. The expected
// texts were checked against the reference library the stored texts were first written with; the
// rows where this reader departs from it on purpose say so in a comment.

#include "json/read.hpp"
#include "json/test_records.hpp"
#include "json/value.hpp"
#include "json/write.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <string_view>
#include <utility>

namespace vistrel::json {
namespace {

using namespace testing;

// One table entry and its two expected answers. `run_row` turns `input` into a pair of strings,
// and the test compares that pair with `text` and `value` as whole strings. Message wording,
// number formatting and positions are therefore all part of the expectation: a changed word in a
// reader's error breaks every row that quotes it.
struct Row {
    // Selects the reader and writer pair in `run_row`, so it must equal one of the names tested
    // there. It is a view, which holds here because the rows fill it from string literals that
    // live as long as the program.
    std::string_view kind;
    // The raw bytes given to both flavours, which may be invalid UTF-8 or hold control bytes on
    // purpose. The rows build it from plain C string literals, so a NUL byte in a row would cut
    // the input short at that point.
    std::string input;
    // Expected answer of the text flavour. An "ERR" text ends in " at line L column C"; lines
    // count from 1, and the column is the number of bytes of that line taken up to the point of
    // the error.
    std::string text;
    // Expected answer of the value flavour. An "ERR" text here has no position, because a parsed
    // value no longer knows where it stood in the text. A "PARSE" text does carry one, as the
    // parser still had the bytes before it.
    std::string value;
};

// Puts the same bytes through `reader` twice, once straight from the text and once by way of a
// parsed value, and renders each outcome as one tagged string. The two halves are independent, so
// they may disagree. For `{"name":"a","name":"b"}` the first string is the duplicate field error
// at column 18, while the second is `OK {"name":"b"}`, because the parsed object holds one value
// per key and the later one wins.
template <class F, class W>
std::pair<std::string, std::string> run(const std::string& bytes, F reader, W writer) {
    std::pair<std::string, std::string> out;
    auto text = read_text(bytes, reader);
    out.first = text ? "OK " + writer(*text) : "ERR " + text.error();
    // Parsing here drops what the text flavour can still see, namely positions and repeated keys.
    // With `{"name":"a","count":5,"count":-1}` the text half stops at the second `count` as a
    // duplicate, while the value half sees just -1 and refuses it as out of range for u32.
    auto parsed = parse(bytes);
    // A refused text leaves no value to read, so the half ends here under its own tag. That tag
    // keeps a parser refusal apart from a reader refusal, which "ERR" alone would blur.
    if (!parsed) {
        out.second = "PARSE " + parsed.error().message;
    } else {
        auto value = read_value(*parsed, reader);
        // Both halves go through the same `writer`, so records are compared by their written form
        // and need no equality operator. It also means that a field the writer leaves out cannot
        // be checked by a row.
        out.second = value ? "OK " + writer(*value) : "ERR " + value.error();
    }
    return out;
}

// Maps a row's kind to the reader under test and the writer that renders its result. The kinds are
// compared one after another and each match returns at once. A new kind needs a branch here before
// a row may use it; until then its rows reach the failure at the end.
std::pair<std::string, std::string> run_row(const Row& row) {
    // Adapts `write_f32`, which appends to a string, to the form `run` expects, which is a
    // function returning a string. The result shows the float that was stored and not the digits
    // that came in: `16777217` has no exact float and is written `16777216.0`, and
    // `0.30000001192092896` comes back as `0.3`.
    const auto f32_text = [](float f) {
        std::string o;
        write_f32(o, f);
        return o;
    };
    // The written form of a probe leaves out several fields when they hold their absent value, so
    // `{"name":"a"}` as an answer can also mean that a field was read and came out empty. The
    // ratio `1e-50` rounds to zero and vanishes from the output, whereas `-0` is kept and written
    // as `-0.0`.
    if (row.kind == "probe") {
        return run(row.input, read_probe, probe_summary);
    }
    // Spans exercise the array form with a field in the middle that may be left off. For `[5]` the
    // message says length 2 and not 1: `end`, at index 1, falls back to 0, so `label`, at index 2,
    // is the first field that cannot do without an element.
    if (row.kind == "span") {
        return run(row.input, read_span, span_text);
    }
    // Shapes are unions that name their variant by a `type` key, or by the first element in array
    // form. The lengths in the array errors leave the tag out: `["circle",1]` is reported as
    // length 1 against the 2 elements of the variant.
    if (row.kind == "shape") {
        return run(row.input, read_shape, shape_text);
    }
    // Reads a whole list so that the rows can pin where the error of one element is placed. An
    // element followed by another reports after the comma and any blanks: in `[{"type":"circle"} ,
    // {"type":"dot"}]` the first union ends at column 18 and the error stands at 21, just before
    // the next brace. The last element reports at the closing bracket, which is column 34 for
    // `[{"type":"dot"},{"type":"circle"}]`.
    if (row.kind == "shapes") {
        return run(row.input, list_of(read_shape), [](const std::vector<Shape>& v) {
            std::string o = "[";
            for (std::size_t i = 0; i < v.size(); ++i) {
                // The comma goes in front of each element except the first, so a one-element list
                // has none and an empty list is written as `[]`.
                o += i > 0 ? "," : "";
                o += shape_text(v[i]);
            }
            return o + "]";
        });
    }
    // Covers a union whose tag key is `state`, which shows that the key comes from the reader and
    // is not fixed: `{"type":"idle"}` fails for want of `state`. With two variants the message
    // reads "expected `idle` or `running`", while the kinds with three variants say "expected one
    // of".
    if (row.kind == "status") {
        return run(row.input, read_status, status_text);
    }
    // A mode is a bare string or an object with that one name as key and null as its value. The
    // flavours word a wrong shape differently: for `{}` the text flavour stops at column 2 with
    // "expected value", while the value flavour sees the whole map and asks for a single key.
    // Inside a union body the rules are looser, and `{"slow":{}}`, refused here with "expected
    // unit", is accepted there.
    if (row.kind == "mode") {
        return run(row.input, read_mode, mode_text);
    }
    // These rows fix the rounding of decimals to 32-bit floats, which has to be done in one step.
    // Going through a double first would turn `1.00000017881393432617187499` into the exact
    // midpoint, and the tie would then round to the even neighbour, 1.0000002. The rows demand
    // 1.0000001 from both flavours.
    if (row.kind == "f32") {
        return run(row.input, read_f32, f32_text);
    }
    // Besides the range of u32, this kind carries the rows for malformed numbers. A number's
    // spelling decides which error it gets: `4294967296` is an integer that is too large, hence
    // "invalid value", while `1.0` and `1e2` count as floating point, hence "invalid type",
    // although both are whole. `-0` also counts as floating point, because no integer keeps the
    // sign of zero.
    if (row.kind == "u32") {
        return run(row.input, read_u32, [](std::uint32_t u) { return std::to_string(u); });
    }
    // The two ends of the range fail in different ways. 9223372036854775808 is one above the i64
    // maximum but still fits an unsigned 64-bit integer, so it is an integer with an invalid
    // value. -9223372036854775809 fits no 64-bit integer, so it has become a floating point number
    // and the complaint is about its type.
    if (row.kind == "i64") {
        return run(row.input, read_i64, [](std::int64_t i) { return std::to_string(i); });
    }
    // A mistyped kind must fail the test instead of passing unnoticed. `ADD_FAILURE` records the
    // failure and goes on, which suits a function that returns a value; the fatal `FAIL` can be
    // used just in functions returning void.
    ADD_FAILURE() << "unknown row kind " << row.kind;
    // Two empty strings match no row, as each expected answer starts with a tag, so the
    // comparisons in the test fail as well and print the row.
    return {};
}

// clang-format off
const Row rows[] = {
    {"probe", R"({"name":"a"})", R"(OK {"name":"a"})", R"(OK {"name":"a"})"},
    {"probe", "{}", "ERR missing field `name` at line 1 column 2", "ERR missing field `name`"},
    {"probe", R"({"name":"a","name":"b"})", "ERR duplicate field `name` at line 1 column 18", R"(OK {"name":"b"})"},
    {"probe", R"({"name":"a" , "name" :"b"})", "ERR duplicate field `name` at line 1 column 21", R"(OK {"name":"b"})"},
    {"probe", R"({"Name":"a"})", "ERR missing field `name` at line 1 column 12", "ERR missing field `name`"},
    {"probe", R"({"name":"a","count":-1})", "ERR invalid value: integer `-1`, expected u32 at line 1 column 22", "ERR invalid value: integer `-1`, expected u32"},
    {"probe", R"({"name":"a","count":4294967295})", R"(OK {"name":"a","count":4294967295})", R"(OK {"name":"a","count":4294967295})"},
    {"probe", R"({"name":"a","count":4294967296})", "ERR invalid value: integer `4294967296`, expected u32 at line 1 column 30", "ERR invalid value: integer `4294967296`, expected u32"},
    {"probe", R"({"name":"a","count":7.0})", "ERR invalid type: floating point `7.0`, expected u32 at line 1 column 23", "ERR invalid type: floating point `7.0`, expected u32"},
    {"probe", R"({"name":"a","count":1e3})", "ERR invalid type: floating point `1000.0`, expected u32 at line 1 column 23", "ERR invalid type: floating point `1000.0`, expected u32"},
    {"probe", R"({"name":"a","count":"7"})", R"(ERR invalid type: string "7", expected u32 at line 1 column 23)", R"(ERR invalid type: string "7", expected u32)"},
    {"probe", R"({"name":"a","count":null})", "ERR invalid type: null, expected u32 at line 1 column 24", "ERR invalid type: null, expected u32"},
    {"probe", R"({"name":"a","count":true})", "ERR invalid type: boolean `true`, expected u32 at line 1 column 24", "ERR invalid type: boolean `true`, expected u32"},
    {"probe", R"({"name":"a","count":[]})", "ERR invalid type: sequence, expected u32 at line 1 column 20", "ERR invalid type: sequence, expected u32"},
    {"probe", R"({"name":"a","count":{}})", "ERR invalid type: map, expected u32 at line 1 column 20", "ERR invalid type: map, expected u32"},
    {"probe", R"({"name":"a","count":-0})", "ERR invalid type: floating point `-0.0`, expected u32 at line 1 column 22", "ERR invalid type: floating point `-0.0`, expected u32"},
    {"probe", R"({"name":"a","count":0.5})", "ERR invalid type: floating point `0.5`, expected u32 at line 1 column 23", "ERR invalid type: floating point `0.5`, expected u32"},
    {"probe", R"({"name":"a","total":18446744073709551615})", R"(OK {"name":"a","total":18446744073709551615})", R"(OK {"name":"a","total":18446744073709551615})"},
    {"probe", R"({"name":"a","total":18446744073709551616})", "ERR invalid type: floating point `18446744073709552000.0`, expected u64 at line 1 column 40", "ERR invalid type: floating point `18446744073709552000.0`, expected u64"},
    {"probe", R"({"name":"a","total":-1})", "ERR invalid value: integer `-1`, expected u64 at line 1 column 22", "ERR invalid value: integer `-1`, expected u64"},
    {"probe", R"({"name":"a","offset":-9223372036854775808})", R"(OK {"name":"a","offset":-9223372036854775808})", R"(OK {"name":"a","offset":-9223372036854775808})"},
    {"probe", R"({"name":"a","offset":-9223372036854775809})", "ERR invalid type: floating point `-9223372036854776000.0`, expected i64 at line 1 column 41", "ERR invalid type: floating point `-9223372036854776000.0`, expected i64"},
    {"probe", R"({"name":"a","offset":9223372036854775808})", "ERR invalid value: integer `9223372036854775808`, expected i64 at line 1 column 40", "ERR invalid value: integer `9223372036854775808`, expected i64"},
    {"probe", R"({"name":"a","offset":9223372036854775807})", R"(OK {"name":"a","offset":9223372036854775807})", R"(OK {"name":"a","offset":9223372036854775807})"},
    {"probe", R"({"name":"a","index":-1})", "ERR invalid value: integer `-1`, expected usize at line 1 column 22", "ERR invalid value: integer `-1`, expected usize"},
    {"probe", R"({"name":"a","index":18446744073709551615})", R"(OK {"name":"a","index":18446744073709551615})", R"(OK {"name":"a","index":18446744073709551615})"},
    {"probe", R"({"name":"a","index":2.5})", "ERR invalid type: floating point `2.5`, expected usize at line 1 column 23", "ERR invalid type: floating point `2.5`, expected usize"},
    {"probe", R"({"name":"a","ratio":7})", R"(OK {"name":"a","ratio":7.0})", R"(OK {"name":"a","ratio":7.0})"},
    {"probe", R"({"name":"a","ratio":0.1})", R"(OK {"name":"a","ratio":0.1})", R"(OK {"name":"a","ratio":0.1})"},
    {"probe", R"({"name":"a","ratio":-0})", R"(OK {"name":"a","ratio":-0.0})", R"(OK {"name":"a","ratio":-0.0})"},
    {"probe", R"({"name":"a","ratio":1e-50})", R"(OK {"name":"a"})", R"(OK {"name":"a"})"},
    {"probe", R"({"name":"a","ratio":"x"})", R"(ERR invalid type: string "x", expected f32 at line 1 column 23)", R"(ERR invalid type: string "x", expected f32)"},
    {"probe", R"({"name":"a","ratio":null})", "ERR invalid type: null, expected f32 at line 1 column 24", "ERR invalid type: null, expected f32"},
    {"probe", R"({"name":"a","ratio":3.4028235e38})", R"(OK {"name":"a","ratio":3.4028235e+38})", R"(OK {"name":"a","ratio":3.4028235e+38})"},
    {"probe", R"({"name":"a","ratio":1e-7})", R"(OK {"name":"a","ratio":1e-7})", R"(OK {"name":"a","ratio":1e-7})"},
    {"probe", R"({"name":"a","ratio":123456789012})", R"(OK {"name":"a","ratio":123456790000.0})", R"(OK {"name":"a","ratio":123456790000.0})"},
    {"probe", R"({"name":"a","ratio":18446744073709551615})", R"(OK {"name":"a","ratio":1.8446744e+19})", R"(OK {"name":"a","ratio":1.8446744e+19})"},
    {"probe", R"({"name":"a","ratio":-9223372036854775808})", R"(OK {"name":"a","ratio":-9.223372e+18})", R"(OK {"name":"a","ratio":-9.223372e+18})"},
    {"probe", R"({"name":"a","note":null})", R"(OK {"name":"a"})", R"(OK {"name":"a"})"},
    {"probe", R"({"name":"a","note":5})", "ERR invalid type: integer `5`, expected a string at line 1 column 20", "ERR invalid type: integer `5`, expected a string"},
    {"probe", R"({"name":"a","note":"x"})", R"(OK {"name":"a","note":"x"})", R"(OK {"name":"a","note":"x"})"},
    {"probe", R"({"name":"a","note":"tab\t\"q\" \u00e9 \u0001"})", "OK {\"name\":\"a\",\"note\":\"tab\\t\\\"q\\\" \xc3\xa9 \\u0001\"}", "OK {\"name\":\"a\",\"note\":\"tab\\t\\\"q\\\" \xc3\xa9 \\u0001\"}"},
    {"probe", R"({"name":"a","tags":"x"})", R"(ERR invalid type: string "x", expected a sequence at line 1 column 22)", R"(ERR invalid type: string "x", expected a sequence)"},
    {"probe", R"({"name":"a","tags":[1]})", "ERR invalid type: integer `1`, expected a string at line 1 column 21", "ERR invalid type: integer `1`, expected a string"},
    {"probe", R"({"name":"a","tags":["a",null]})", "ERR invalid type: null, expected a string at line 1 column 28", "ERR invalid type: null, expected a string"},
    {"probe", R"({"name":"a","tags":[]})", R"(OK {"name":"a"})", R"(OK {"name":"a"})"},
    {"probe", R"({"name":"a","tags":{}})", "ERR invalid type: map, expected a sequence at line 1 column 19", "ERR invalid type: map, expected a sequence"},
    {"probe", R"({"name":"a","tags":["a","b"]})", R"(OK {"name":"a","tags":["a","b"]})", R"(OK {"name":"a","tags":["a","b"]})"},
    {"probe", R"({"name":"a","days":[true]})", "ERR invalid length 1, expected an array of length 7 at line 1 column 25", "ERR invalid length 1, expected an array of length 7"},
    {"probe", R"({"name":"a","days":[true,false,true,false,true,false,true]})", R"(OK {"name":"a","days":[true,false,true,false,true,false,true]})", R"(OK {"name":"a","days":[true,false,true,false,true,false,true]})"},
    {"probe", R"({"name":"a","days":[true,true,true,true,true,true,true,false]})", "ERR trailing characters at line 1 column 56", "ERR invalid length 8, expected fewer elements in array"},
    {"probe", R"({"name":"a","days":{}})", "ERR invalid type: map, expected an array of length 7 at line 1 column 19", "ERR invalid type: map, expected an array of length 7"},
    {"probe", R"({"name":"a","days":5})", "ERR invalid type: integer `5`, expected an array of length 7 at line 1 column 20", "ERR invalid type: integer `5`, expected an array of length 7"},
    {"probe", R"({"name":"a","days":[1]})", "ERR invalid type: integer `1`, expected a boolean at line 1 column 21", "ERR invalid type: integer `1`, expected a boolean"},
    {"probe", R"({"name":"a","days":[true,true,true,true,true,true,true ,  false ]})", "ERR trailing characters at line 1 column 59", "ERR invalid length 8, expected fewer elements in array"},
    {"probe", R"({"name":"a","pair":["x",1]})", R"(OK {"name":"a","pair":["x",1]})", R"(OK {"name":"a","pair":["x",1]})"},
    {"probe", R"({"name":"a","pair":["x"]})", "ERR invalid length 1, expected a tuple of size 2 at line 1 column 24", "ERR invalid length 1, expected a tuple of size 2"},
    {"probe", R"({"name":"a","pair":["x",1,2]})", "ERR trailing characters at line 1 column 27", "ERR invalid length 3, expected fewer elements in array"},
    {"probe", R"({"name":"a","pair":[1,1]})", "ERR invalid type: integer `1`, expected a string at line 1 column 21", "ERR invalid type: integer `1`, expected a string"},
    {"probe", R"({"name":"a","pair":["x",-1]})", "ERR invalid value: integer `-1`, expected u32 at line 1 column 26", "ERR invalid value: integer `-1`, expected u32"},
    {"probe", R"({"name":"a","pair":[]})", "ERR invalid length 0, expected a tuple of size 2 at line 1 column 21", "ERR invalid length 0, expected a tuple of size 2"},
    {"probe", R"({"name":"a","pair":"x"})", R"(ERR invalid type: string "x", expected a tuple of size 2 at line 1 column 22)", R"(ERR invalid type: string "x", expected a tuple of size 2)"},
    {"probe", R"({"name":"a","mode":"slow"})", R"(OK {"name":"a","mode":"slow"})", R"(OK {"name":"a","mode":"slow"})"},
    {"probe", R"({"name":"a","mode":"SLOW"})", "ERR unknown variant `SLOW`, expected one of `fast`, `slow`, `very_slow` at line 1 column 25", "ERR unknown variant `SLOW`, expected one of `fast`, `slow`, `very_slow`"},
    {"probe", R"({"name":"a","mode":{"slow":null}})", R"(OK {"name":"a","mode":"slow"})", R"(OK {"name":"a","mode":"slow"})"},
    {"probe", R"({"name":"a","mode":{"slow":1}})", "ERR invalid type: integer `1`, expected unit at line 1 column 28", "ERR invalid type: integer `1`, expected unit"},
    {"probe", R"({"name":"a","mode":{"slow":{}}})", "ERR invalid type: map, expected unit at line 1 column 27", "ERR invalid type: map, expected unit"},
    {"probe", R"({"name":"a","mode":{}})", "ERR expected value at line 1 column 21", "ERR invalid value: map, expected map with a single key"},
    {"probe", R"({"name":"a","mode":5})", "ERR expected value at line 1 column 20", "ERR invalid type: integer `5`, expected string or map"},
    {"probe", R"({"name":"a","mode":{"slow":null,"x":1}})", "ERR expected value at line 1 column 31", "ERR invalid value: map, expected map with a single key"},
    {"probe", R"({"name":"a","mode":{"nope":null}})", "ERR unknown variant `nope`, expected one of `fast`, `slow`, `very_slow` at line 1 column 26", "ERR unknown variant `nope`, expected one of `fast`, `slow`, `very_slow`"},
    {"probe", R"({"name":"a","mode":null})", "ERR expected value at line 1 column 20", "ERR invalid type: null, expected string or map"},
    {"probe", R"({"name":"a","mode":[]})", "ERR expected value at line 1 column 20", "ERR invalid type: sequence, expected string or map"},
    {"probe", R"({"name":"a","mode":{"slow":[]}})", "ERR invalid type: sequence, expected unit at line 1 column 27", "ERR invalid type: sequence, expected unit"},
    {"probe", R"({"name":"a","mode":{ "slow" : null }})", R"(OK {"name":"a","mode":"slow"})", R"(OK {"name":"a","mode":"slow"})"},
    {"probe", R"({"name":"a","shape":{"type":"dot"}})", R"(OK {"name":"a","shape":{"type":"dot"}})", R"(OK {"name":"a","shape":{"type":"dot"}})"},
    {"probe", R"({"name":"a","shape":{"type":"dot","junk":[1,{"a":{}}]}})", R"(OK {"name":"a","shape":{"type":"dot"}})", R"(OK {"name":"a","shape":{"type":"dot"}})"},
    {"probe", R"({"name":"a","shape":{"radius":1,"type":"circle","mode":"slow"}})", R"(OK {"name":"a","shape":{"type":"circle","radius":1.0,"mode":"slow"}})", R"(OK {"name":"a","shape":{"type":"circle","radius":1.0,"mode":"slow"}})"},
    {"probe", R"({"name":"a","shape":{"type":"circle"}})", "ERR missing field `radius` at line 1 column 38", "ERR missing field `radius`"},
    {"probe", R"({"name":"a","shape":{"type":"circle","radius":"x","mode":"fast"}})", R"(ERR invalid type: string "x", expected f32 at line 1 column 65)", R"(ERR invalid type: string "x", expected f32)"},
    {"probe", R"({"name":"a","shape":{"type":"circle","radius":1,"mode":{"slow":{}}}})", R"(OK {"name":"a","shape":{"type":"circle","radius":1.0,"mode":"slow"}})", R"(OK {"name":"a","shape":{"type":"circle","radius":1.0,"mode":"slow"}})"},
    {"probe", R"({"name":"a","shape":{"type":"circle","radius":1,"mode":{}}})", "ERR invalid value: map, expected map with a single key at line 1 column 59", "ERR invalid value: map, expected map with a single key"},
    {"probe", R"({"name":"a","shape":{"type":"circle","radius":1,"mode":{"slow":null,"fast":null}}})", "ERR invalid value: map, expected map with a single key at line 1 column 82", "ERR invalid value: map, expected map with a single key"},
    {"probe", R"({"name":"a","shape":{"type":"circle","radius":1,"mode":5}})", "ERR invalid type: integer `5`, expected string or map at line 1 column 58", "ERR invalid type: integer `5`, expected string or map"},
    {"probe", R"({"name":"a","shape":{"type":"nope"}})", "ERR unknown variant `nope`, expected one of `dot`, `circle`, `poly` at line 1 column 34", "ERR unknown variant `nope`, expected one of `dot`, `circle`, `poly`"},
    {"probe", R"({"name":"a","shape":{"type":5}})", "ERR invalid type: integer `5`, expected variant identifier at line 1 column 29", "ERR invalid type: integer `5`, expected variant identifier"},
    {"probe", R"({"name":"a","shape":{"type":null}})", "ERR invalid type: null, expected variant identifier at line 1 column 32", "ERR invalid type: null, expected variant identifier"},
    {"probe", R"({"name":"a","shape":{"type":{}}})", "ERR invalid type: map, expected variant identifier at line 1 column 28", "ERR invalid type: map, expected variant identifier"},
    {"probe", R"({"name":"a","shape":{"x":1}})", "ERR missing field `type` at line 1 column 27", "ERR missing field `type`"},
    {"probe", R"({"name":"a","shape":{"type":"dot","type":"dot"}})", "ERR duplicate field `type` at line 1 column 40", R"(OK {"name":"a","shape":{"type":"dot"}})"},
    {"probe", R"({"name":"a","shape":["circle",1,"slow"]})", R"(OK {"name":"a","shape":{"type":"circle","radius":1.0,"mode":"slow"}})", R"(OK {"name":"a","shape":{"type":"circle","radius":1.0,"mode":"slow"}})"},
    {"probe", R"({"name":"a","shape":["circle",1]})", "ERR invalid length 1, expected struct variant Shape::Circle with 2 elements at line 1 column 33", "ERR invalid length 1, expected struct variant Shape::Circle with 2 elements"},
    {"probe", R"({"name":"a","shape":["circle",1,"slow",3]})", "ERR invalid length 3, expected 2 elements in sequence at line 1 column 42", "ERR invalid length 3, expected 2 elements in sequence"},
    {"probe", R"({"name":"a","shape":["dot",1]})", "ERR invalid length 1, expected 0 elements in sequence at line 1 column 30", "ERR invalid length 1, expected 0 elements in sequence"},
    {"probe", R"({"name":"a","shape":[]})", "ERR missing field `type` at line 1 column 22", "ERR missing field `type`"},
    {"probe", R"({"name":"a","shape":["dot"]})", R"(OK {"name":"a","shape":{"type":"dot"}})", R"(OK {"name":"a","shape":{"type":"dot"}})"},
    {"probe", R"({"name":"a","shape":5})", "ERR invalid type: integer `5`, expected internally tagged enum Shape at line 1 column 21", "ERR invalid type: integer `5`, expected internally tagged enum Shape"},
    {"probe", R"({"name":"a","shape":"dot"})", R"(ERR invalid type: string "dot", expected internally tagged enum Shape at line 1 column 25)", R"(ERR invalid type: string "dot", expected internally tagged enum Shape)"},
    {"probe", R"({"name":"a","shape":null})", R"(OK {"name":"a"})", R"(OK {"name":"a"})"},
    {"probe", R"({"name":"a","shape":{"type":"poly","points":[[0,1],[2]]}})", "ERR invalid length 1, expected an array of length 2 at line 1 column 57", "ERR invalid length 1, expected an array of length 2"},
    {"probe", R"({"name":"a","shape":{"type":"poly","points":[[0,1,2]]}})", "ERR invalid length 3, expected 2 elements in sequence at line 1 column 55", "ERR invalid length 3, expected 2 elements in sequence"},
    {"probe", R"({"name":"a","shape":{"type":"poly","points":[[0,1]],"label":null}})", R"(OK {"name":"a","shape":{"type":"poly","points":[[0.0,1.0]],"closed":false,"label":null}})", R"(OK {"name":"a","shape":{"type":"poly","points":[[0.0,1.0]],"closed":false,"label":null}})"},
    {"probe", R"({"name":"a","shape":{"type":"circle","radius":1,"radius":2,"mode":"fast"}})", "ERR duplicate field `radius` at line 1 column 74", R"(OK {"name":"a","shape":{"type":"circle","radius":2.0,"mode":"fast"}})"},
    // A number beyond the float range is refused, never read as an infinity that would be written back null.
    {"probe", R"({"name":"a","shape":{"type":"circle","radius":1e39,"mode":"fast"}})", "ERR invalid value: floating point `1000000000000000000000000000000000000000.0`, expected f32 at line 1 column 66", "ERR invalid value: floating point `1000000000000000000000000000000000000000.0`, expected f32"},
    {"probe", R"({"name":"a","shape":{"type":"circle","radius":1,"mode":"fast","extra":{"type":"x"}}})", R"(OK {"name":"a","shape":{"type":"circle","radius":1.0,"mode":"fast"}})", R"(OK {"name":"a","shape":{"type":"circle","radius":1.0,"mode":"fast"}})"},
    {"probe", R"({"shape":{"type":"circle"},"name":"a"})", "ERR missing field `radius` at line 1 column 26", "ERR missing field `radius`"},
    {"probe", R"({"name":"a","shape":{"type":"circle"}  })", "ERR missing field `radius` at line 1 column 40", "ERR missing field `radius`"},
    {"probe", R"({"name":"a","shape":{"type":"circle"}  ,"enabled":true})", "ERR missing field `radius` at line 1 column 39", "ERR missing field `radius`"},
    {"probe", R"({"name":"a","shapes":[{"type":"dot"},{"type":"circle"}]})", "ERR missing field `radius` at line 1 column 55", "ERR missing field `radius`"},
    {"probe", R"({"name":"a","shapes":[{"type":"circle"} , {"type":"dot"}]})", "ERR missing field `radius` at line 1 column 42", "ERR missing field `radius`"},
    {"probe", R"({"name":"a","shapes":[{"type":"circle"}  ]})", "ERR missing field `radius` at line 1 column 42", "ERR missing field `radius`"},
    {"probe", R"({"name":"a","enabled":"true"})", R"(ERR invalid type: string "true", expected a boolean at line 1 column 28)", R"(ERR invalid type: string "true", expected a boolean)"},
    {"probe", R"({"name":"a","enabled":1})", "ERR invalid type: integer `1`, expected a boolean at line 1 column 23", "ERR invalid type: integer `1`, expected a boolean"},
    {"probe", R"({"name":"a","zzz":{"a":[1,2,{"b":null}]},"yyy":[[[]]]})", R"(OK {"name":"a"})", R"(OK {"name":"a"})"},
    {"probe", R"(["a"])", R"(OK {"name":"a"})", R"(OK {"name":"a"})"},
    // Array form: the field values in declared order; fields with an absent value may be left off.
    {"probe", "[]", "ERR invalid length 0, expected struct Probe with 14 elements at line 1 column 2", "ERR invalid length 0, expected struct Probe with 14 elements"},
    {"probe", R"(["a",1,2,3,4,0.5,null,[],[true,false,true,false,true,false,true],["x",1],"fast",null,[],true])", R"(OK {"name":"a","count":1,"total":2,"offset":3,"index":4,"ratio":0.5,"days":[true,false,true,false,true,false,true],"pair":["x",1],"enabled":true})", R"(OK {"name":"a","count":1,"total":2,"offset":3,"index":4,"ratio":0.5,"days":[true,false,true,false,true,false,true],"pair":["x",1],"enabled":true})"},
    {"probe", R"(["a",1,2,3,4,0.5,null,[],[true,false,true,false,true,false,true],["x",1],"fast",null,[],true,99])", "ERR trailing characters at line 1 column 94", "ERR invalid length 15, expected fewer elements in array"},
    {"probe", "[5]", "ERR invalid type: integer `5`, expected a string at line 1 column 2", "ERR invalid type: integer `5`, expected a string"},
    {"probe", R"({"name":"a"} x)", "ERR trailing characters at line 1 column 14", "PARSE trailing characters at line 1 column 14"},
    {"probe", "{\"name\":\"a\"} \n ", R"(OK {"name":"a"})", R"(OK {"name":"a"})"},
    {"probe", R"({"name":"a"}{})", "ERR trailing characters at line 1 column 13", "PARSE trailing characters at line 1 column 13"},
    {"probe", "5", "ERR invalid type: integer `5`, expected struct Probe at line 1 column 1", "ERR invalid type: integer `5`, expected struct Probe"},
    {"probe", R"("x")", R"(ERR invalid type: string "x", expected struct Probe at line 1 column 3)", R"(ERR invalid type: string "x", expected struct Probe)"},
    {"probe", "null", "ERR invalid type: null, expected struct Probe at line 1 column 4", "ERR invalid type: null, expected struct Probe"},
    {"probe", "true", "ERR invalid type: boolean `true`, expected struct Probe at line 1 column 4", "ERR invalid type: boolean `true`, expected struct Probe"},
    {"probe", "-1", "ERR invalid type: integer `-1`, expected struct Probe at line 1 column 2", "ERR invalid type: integer `-1`, expected struct Probe"},
    {"probe", "1.5", "ERR invalid type: floating point `1.5`, expected struct Probe at line 1 column 3", "ERR invalid type: floating point `1.5`, expected struct Probe"},
    {"probe", "{\n  \"name\": 5\n}", "ERR invalid type: integer `5`, expected a string at line 2 column 11", "ERR invalid type: integer `5`, expected a string"},
    {"probe", "{\n  \"name\": \"a\",\n  \"mode\": \"bad\"\n}", "ERR unknown variant `bad`, expected one of `fast`, `slow`, `very_slow` at line 3 column 15", "ERR unknown variant `bad`, expected one of `fast`, `slow`, `very_slow`"},
    {"probe", R"( {"name":"a"})", R"(OK {"name":"a"})", R"(OK {"name":"a"})"},
    {"probe", "\n\n{\"name\":\"a\",\"count\":-3}", "ERR invalid value: integer `-3`, expected u32 at line 3 column 22", "ERR invalid value: integer `-3`, expected u32"},
    {"probe", R"({"name":"a","count":-1,"count":5})", "ERR invalid value: integer `-1`, expected u32 at line 1 column 22", R"(OK {"name":"a","count":5})"},
    {"probe", R"({"name":"a","count":5,"count":-1})", "ERR duplicate field `count` at line 1 column 29", "ERR invalid value: integer `-1`, expected u32"},
    {"probe", R"({"name":"\ud83d\ude00"})", "OK {\"name\":\"\xf0\x9f\x98\x80\"}", "OK {\"name\":\"\xf0\x9f\x98\x80\"}"},
    {"probe", R"({"name":"\ud83d"})", "ERR unexpected end of hex escape at line 1 column 16", "PARSE unexpected end of hex escape at line 1 column 16"},
    {"probe", R"({"name":"\ude00"})", "ERR lone leading surrogate in hex escape at line 1 column 15", "PARSE lone leading surrogate in hex escape at line 1 column 15"},
    {"probe", R"({"name":"\ud83dx"})", "ERR unexpected end of hex escape at line 1 column 16", "PARSE unexpected end of hex escape at line 1 column 16"},
    {"probe", R"({"name":"\ud83d\u0041"})", "ERR lone leading surrogate in hex escape at line 1 column 21", "PARSE lone leading surrogate in hex escape at line 1 column 21"},
    {"probe", R"({"name":"a\x"})", "ERR invalid escape at line 1 column 12", "PARSE invalid escape at line 1 column 12"},
    {"probe", R"({"name":"\u00zz"})", "ERR invalid escape at line 1 column 14", "PARSE invalid escape at line 1 column 14"},
    {"probe", R"({"name":"\u00"})", "ERR invalid escape at line 1 column 14", "PARSE invalid escape at line 1 column 14"},
    {"probe", R"({"name":"a)", "ERR EOF while parsing a string at line 1 column 10", "PARSE EOF while parsing a string at line 1 column 10"},
    {"probe", "{\"name\":\"a\x01\"}", R"(ERR control character (\u0000-\u001F) found while parsing a string at line 1 column 11)", R"(PARSE control character (\u0000-\u001F) found while parsing a string at line 1 column 11)"},
    {"probe", R"({"name":"\/"})", R"(OK {"name":"/"})", R"(OK {"name":"/"})"},
    {"probe", "{\"name\":\"\xff\"}", "ERR invalid unicode code point at line 1 column 11", "PARSE invalid unicode code point at line 1 column 11"},
    {"probe", "{\"name\":\"\xc3\xa9\"}", "OK {\"name\":\"\xc3\xa9\"}", "OK {\"name\":\"\xc3\xa9\"}"},
    {"probe", "{\"name\":\"\xed\xa0\x80\"}", "ERR invalid unicode code point at line 1 column 13", "PARSE invalid unicode code point at line 1 column 13"},
    {"probe", "{\"name\":\"a\\n\xe2\x82\"}", "ERR invalid unicode code point at line 1 column 15", "PARSE invalid unicode code point at line 1 column 15"},
    // Invalid UTF-8 is refused wherever it stands, also in a value the record skips.
    {"probe", "{\"zzz\":\"\xff\",\"name\":\"a\"}", "ERR invalid unicode code point at line 1 column 10", "PARSE invalid unicode code point at line 1 column 10"},
    // Array form: the length named is the position of the first field that found no element.
    {"span", "[5]", "ERR invalid length 2, expected struct Span with 3 elements at line 1 column 3", "ERR invalid length 2, expected struct Span with 3 elements"},
    {"span", "[5,6]", "ERR invalid length 2, expected struct Span with 3 elements at line 1 column 5", "ERR invalid length 2, expected struct Span with 3 elements"},
    {"span", R"([5,6,"x"])", R"(OK {"start":5,"end":6,"label":"x"})", R"(OK {"start":5,"end":6,"label":"x"})"},
    {"span", R"([5,6,"x",1])", "ERR trailing characters at line 1 column 10", "ERR invalid length 4, expected fewer elements in array"},
    {"span", "[]", "ERR invalid length 0, expected struct Span with 3 elements at line 1 column 2", "ERR invalid length 0, expected struct Span with 3 elements"},
    {"span", R"({"start":1,"label":"x"})", R"(OK {"start":1,"end":0,"label":"x"})", R"(OK {"start":1,"end":0,"label":"x"})"},
    {"span", R"({"start":1})", "ERR missing field `label` at line 1 column 11", "ERR missing field `label`"},
    {"span", R"({"label":"x","start":1,"end":2})", R"(OK {"start":1,"end":2,"label":"x"})", R"(OK {"start":1,"end":2,"label":"x"})"},
    // A union read on its own: errors of its body stand after the union (the reference reader gives
    // them no position at the top level; every text error here has one).
    {"shape", R"({"type":"dot"})", R"(OK {"type":"dot"})", R"(OK {"type":"dot"})"},
    {"shape", R"({"type":"circle","radius":1,"mode":"slow"})", R"(OK {"type":"circle","radius":1.0,"mode":"slow"})", R"(OK {"type":"circle","radius":1.0,"mode":"slow"})"},
    {"shape", R"({"type":"circle","radius":"x","mode":"slow"})", R"(ERR invalid type: string "x", expected f32 at line 1 column 44)", R"(ERR invalid type: string "x", expected f32)"},
    {"shape", R"({"type":"circle","mode":"slow"})", "ERR missing field `radius` at line 1 column 31", "ERR missing field `radius`"},
    {"shape", R"({"type":"circle","radius":1}  )", "ERR missing field `mode` at line 1 column 28", "ERR missing field `mode`"},
    {"shape", R"({"type":"poly","points":[]})", R"(OK {"type":"poly","points":[],"closed":false,"label":null})", R"(OK {"type":"poly","points":[],"closed":false,"label":null})"},
    {"shape", R"({"type":"poly"})", "ERR missing field `points` at line 1 column 15", "ERR missing field `points`"},
    {"shape", R"(["poly",[[1,2]],true,"l"])", R"(OK {"type":"poly","points":[[1.0,2.0]],"closed":true,"label":"l"})", R"(OK {"type":"poly","points":[[1.0,2.0]],"closed":true,"label":"l"})"},
    {"shape", R"(["poly",[[1,2]]])", R"(OK {"type":"poly","points":[[1.0,2.0]],"closed":false,"label":null})", R"(OK {"type":"poly","points":[[1.0,2.0]],"closed":false,"label":null})"},
    {"shape", R"(["poly"])", "ERR invalid length 0, expected struct variant Shape::Poly with 3 elements at line 1 column 8", "ERR invalid length 0, expected struct variant Shape::Poly with 3 elements"},
    {"shape", R"(["circle",1,"slow",4])", "ERR invalid length 3, expected 2 elements in sequence at line 1 column 21", "ERR invalid length 3, expected 2 elements in sequence"},
    {"shape", R"({"type":"dot","type":"circle"})", "ERR duplicate field `type` at line 1 column 20", "ERR missing field `radius`"},
    {"shape", R"({"type":"circle","radius":1,"mode":"slow","radius":2})", "ERR duplicate field `radius` at line 1 column 53", R"(OK {"type":"circle","radius":2.0,"mode":"slow"})"},
    {"shape", R"({"type":"circle","radius":1,"mode":"SLOW"})", "ERR unknown variant `SLOW`, expected one of `fast`, `slow`, `very_slow` at line 1 column 42", "ERR unknown variant `SLOW`, expected one of `fast`, `slow`, `very_slow`"},
    {"shape", R"({"type":"circle","radius":1,"mode":{"slow":{},"fast":{}}})", "ERR invalid value: map, expected map with a single key at line 1 column 57", "ERR invalid value: map, expected map with a single key"},
    {"shape", R"({"type":"circle","radius":-1e39,"mode":"slow"})", "ERR invalid value: floating point `-1000000000000000000000000000000000000000.0`, expected f32 at line 1 column 46", "ERR invalid value: floating point `-1000000000000000000000000000000000000000.0`, expected f32"},
    {"shape", R"({"type":"circle","radius":1,"mode":"slow"} x)", "ERR trailing characters at line 1 column 44", "PARSE trailing characters at line 1 column 44"},
    {"shape", R"({"type":"circle","radius":"x","mode":"slow"} x)", R"(ERR invalid type: string "x", expected f32 at line 1 column 44)", "PARSE trailing characters at line 1 column 46"},
    {"shape", "[1]", "ERR invalid type: integer `1`, expected variant identifier at line 1 column 2", "ERR invalid type: integer `1`, expected variant identifier"},
    {"shape", "[null]", "ERR invalid type: null, expected variant identifier at line 1 column 5", "ERR invalid type: null, expected variant identifier"},
    {"shape", R"({"type":"poly","points":[[1,2]],"closed":1})", "ERR invalid type: integer `1`, expected a boolean at line 1 column 43", "ERR invalid type: integer `1`, expected a boolean"},
    {"shape", R"({"type":"poly","points":[[1,"a"]]})", R"(ERR invalid type: string "a", expected f32 at line 1 column 34)", R"(ERR invalid type: string "a", expected f32)"},
    {"shape", R"({"type":"poly","points":"x"})", R"(ERR invalid type: string "x", expected a sequence at line 1 column 28)", R"(ERR invalid type: string "x", expected a sequence)"},
    {"shape", R"({"type":"poly","points":[[0,1,2]]})", "ERR invalid length 3, expected 2 elements in sequence at line 1 column 34", "ERR invalid length 3, expected 2 elements in sequence"},
    {"shape", R"({"type":"poly","points":[[0,1]],"label":7})", "ERR invalid type: integer `7`, expected a string at line 1 column 42", "ERR invalid type: integer `7`, expected a string"},
    {"shapes", R"([{"type":"circle"} , {"type":"dot"}])", "ERR missing field `radius` at line 1 column 21", "ERR missing field `radius`"},
    {"shapes", R"([{"type":"dot"},{"type":"circle"}])", "ERR missing field `radius` at line 1 column 34", "ERR missing field `radius`"},
    {"shapes", "[{\"type\":\"circle\"}\n]", "ERR missing field `radius` at line 2 column 1", "ERR missing field `radius`"},
    {"shapes", R"([{"type":"nope"}])", "ERR unknown variant `nope`, expected one of `dot`, `circle`, `poly` at line 1 column 15", "ERR unknown variant `nope`, expected one of `dot`, `circle`, `poly`"},
    {"shapes", "[1]", "ERR invalid type: integer `1`, expected internally tagged enum Shape at line 1 column 2", "ERR invalid type: integer `1`, expected internally tagged enum Shape"},
    {"status", R"({"state":"idle"})", R"(OK {"state":"idle"})", R"(OK {"state":"idle"})"},
    {"status", R"({"state":"running","fps":2.5})", R"(OK {"state":"running","fps":2.5})", R"(OK {"state":"running","fps":2.5})"},
    {"status", R"({"type":"idle"})", "ERR missing field `state` at line 1 column 15", "ERR missing field `state`"},
    {"status", R"({"fps":1,"state":"running"})", R"(OK {"state":"running","fps":1.0})", R"(OK {"state":"running","fps":1.0})"},
    {"status", R"({"state":"running"})", "ERR missing field `fps` at line 1 column 19", "ERR missing field `fps`"},
    {"status", R"(["running",3])", R"(OK {"state":"running","fps":3.0})", R"(OK {"state":"running","fps":3.0})"},
    {"status", R"({"state":"stopped"})", "ERR unknown variant `stopped`, expected `idle` or `running` at line 1 column 18", "ERR unknown variant `stopped`, expected `idle` or `running`"},
    {"mode", R"("fast")", R"(OK "fast")", R"(OK "fast")"},
    {"mode", R"("very_slow")", R"(OK "very_slow")", R"(OK "very_slow")"},
    {"mode", R"("x")", "ERR unknown variant `x`, expected one of `fast`, `slow`, `very_slow` at line 1 column 3", "ERR unknown variant `x`, expected one of `fast`, `slow`, `very_slow`"},
    {"mode", R"({"slow":null})", R"(OK "slow")", R"(OK "slow")"},
    {"mode", "{}", "ERR expected value at line 1 column 2", "ERR invalid value: map, expected map with a single key"},
    {"mode", R"({"slow":{}})", "ERR invalid type: map, expected unit at line 1 column 8", "ERR invalid type: map, expected unit"},
    {"mode", "[]", "ERR expected value at line 1 column 1", "ERR invalid type: sequence, expected string or map"},
    {"mode", "null", "ERR expected value at line 1 column 1", "ERR invalid type: null, expected string or map"},
    {"mode", R"({"slow":null,"fast":null})", "ERR expected value at line 1 column 12", "ERR invalid value: map, expected map with a single key"},
    {"mode", R"({"a":null})", "ERR unknown variant `a`, expected one of `fast`, `slow`, `very_slow` at line 1 column 4", "ERR unknown variant `a`, expected one of `fast`, `slow`, `very_slow`"},
    {"mode", R"("fast" x)", "ERR trailing characters at line 1 column 8", "PARSE trailing characters at line 1 column 8"},
    {"mode", R"({"slow":null} x)", "ERR trailing characters at line 1 column 15", "PARSE trailing characters at line 1 column 15"},
    {"mode", R"({"slow" : null , "x":1})", "ERR expected value at line 1 column 15", "ERR invalid value: map, expected map with a single key"},
    {"f32", "0.1", "OK 0.1", "OK 0.1"},
    {"f32", "3", "OK 3.0", "OK 3.0"},
    {"f32", "1e-7", "OK 1e-7", "OK 1e-7"},
    {"f32", "1e13", "OK 1e+13", "OK 1e+13"},
    // Beyond the float range: refused (see above).
    {"f32", "1e39", "ERR invalid value: floating point `1000000000000000000000000000000000000000.0`, expected f32 at line 1 column 4", "ERR invalid value: floating point `1000000000000000000000000000000000000000.0`, expected f32"},
    {"f32", "-1e39", "ERR invalid value: floating point `-1000000000000000000000000000000000000000.0`, expected f32 at line 1 column 5", "ERR invalid value: floating point `-1000000000000000000000000000000000000000.0`, expected f32"},
    {"f32", "1e-50", "OK 0.0", "OK 0.0"},
    {"f32", "-0", "OK -0.0", "OK -0.0"},
    {"f32", "-0.0", "OK -0.0", "OK -0.0"},
    {"f32", "3.4028235e38", "OK 3.4028235e+38", "OK 3.4028235e+38"},
    {"f32", "3.4028236e38", "ERR invalid value: floating point `340282360000000000000000000000000000000.0`, expected f32 at line 1 column 12", "ERR invalid value: floating point `340282360000000000000000000000000000000.0`, expected f32"},
    {"f32", "1.17549435e-38", "OK 1.1754944e-38", "OK 1.1754944e-38"},
    {"f32", "1e-45", "OK 1e-45", "OK 1e-45"},
    {"f32", "16777217", "OK 16777216.0", "OK 16777216.0"},
    {"f32", "0.30000001192092896", "OK 0.3", "OK 0.3"},
    // Around the midpoint between 1 + 2^-23 and 1 + 2^-22, where the nearest double is the midpoint
    // itself: only the digits tell which way to round.
    {"f32", "1.00000017881393432617187499", "OK 1.0000001", "OK 1.0000001"},
    {"f32", "1.000000178813934326171875", "OK 1.0000002", "OK 1.0000002"},
    {"f32", "1.00000017881393432617187501", "OK 1.0000002", "OK 1.0000002"},
    {"f32", "18446744073709551616", "OK 1.8446744e+19", "OK 1.8446744e+19"},
    {"f32", "1e400", "ERR number out of range at line 1 column 5", "PARSE number out of range at line 1 column 5"},
    {"f32", "-1e400", "ERR number out of range at line 1 column 6", "PARSE number out of range at line 1 column 6"},
    {"f32", "1e-400", "OK 0.0", "OK 0.0"},
    {"f32", "123456789.123456789e-30", "OK 1.234568e-22", "OK 1.234568e-22"},
    {"f32", R"("1")", R"(ERR invalid type: string "1", expected f32 at line 1 column 3)", R"(ERR invalid type: string "1", expected f32)"},
    {"f32", "null", "ERR invalid type: null, expected f32 at line 1 column 4", "ERR invalid type: null, expected f32"},
    {"u32", "0", "OK 0", "OK 0"},
    {"u32", "4294967295", "OK 4294967295", "OK 4294967295"},
    {"u32", "4294967296", "ERR invalid value: integer `4294967296`, expected u32 at line 1 column 10", "ERR invalid value: integer `4294967296`, expected u32"},
    {"u32", "-1", "ERR invalid value: integer `-1`, expected u32 at line 1 column 2", "ERR invalid value: integer `-1`, expected u32"},
    {"u32", "-0", "ERR invalid type: floating point `-0.0`, expected u32 at line 1 column 2", "ERR invalid type: floating point `-0.0`, expected u32"},
    {"u32", "1.0", "ERR invalid type: floating point `1.0`, expected u32 at line 1 column 3", "ERR invalid type: floating point `1.0`, expected u32"},
    {"u32", "1e2", "ERR invalid type: floating point `100.0`, expected u32 at line 1 column 3", "ERR invalid type: floating point `100.0`, expected u32"},
    {"u32", "00", "ERR invalid number at line 1 column 2", "PARSE invalid number at line 1 column 2"},
    {"u32", "01", "ERR invalid number at line 1 column 2", "PARSE invalid number at line 1 column 2"},
    {"u32", "-", "ERR EOF while parsing a value at line 1 column 1", "PARSE EOF while parsing a value at line 1 column 1"},
    {"u32", "-a", "ERR invalid number at line 1 column 2", "PARSE invalid number at line 1 column 2"},
    {"u32", "1.", "ERR EOF while parsing a value at line 1 column 2", "PARSE EOF while parsing a value at line 1 column 2"},
    {"u32", "1.e5", "ERR invalid number at line 1 column 3", "PARSE invalid number at line 1 column 3"},
    {"u32", "1e", "ERR EOF while parsing a value at line 1 column 2", "PARSE EOF while parsing a value at line 1 column 2"},
    {"u32", "1e+", "ERR EOF while parsing a value at line 1 column 3", "PARSE EOF while parsing a value at line 1 column 3"},
    {"u32", "1e-5", "ERR invalid type: floating point `0.00001`, expected u32 at line 1 column 4", "ERR invalid type: floating point `0.00001`, expected u32"},
    {"u32", "1E5", "ERR invalid type: floating point `100000.0`, expected u32 at line 1 column 3", "ERR invalid type: floating point `100000.0`, expected u32"},
    {"u32", ".5", "ERR expected value at line 1 column 1", "PARSE expected value at line 1 column 1"},
    {"u32", "+1", "ERR expected value at line 1 column 1", "PARSE expected value at line 1 column 1"},
    {"u32", "1x", "ERR trailing characters at line 1 column 2", "PARSE trailing characters at line 1 column 2"},
    {"u32", " 7 ", "OK 7", "OK 7"},
    {"u32", "18446744073709551616", "ERR invalid type: floating point `18446744073709552000.0`, expected u32 at line 1 column 20", "ERR invalid type: floating point `18446744073709552000.0`, expected u32"},
    {"u32", "184467440737095516160000", "ERR invalid type: floating point `184467440737095500000000.0`, expected u32 at line 1 column 24", "ERR invalid type: floating point `184467440737095500000000.0`, expected u32"},
    {"u32", "99999999999999999999.", "ERR invalid type: floating point `100000000000000000000.0`, expected u32 at line 1 column 21", "ERR invalid type: floating point `100000000000000000000.0`, expected u32"},
    {"u32", "99999999999999999999.5", "ERR invalid type: floating point `100000000000000000000.0`, expected u32 at line 1 column 22", "ERR invalid type: floating point `100000000000000000000.0`, expected u32"},
    {"u32", "1e99999999999", "ERR number out of range at line 1 column 12", "PARSE number out of range at line 1 column 12"},
    {"u32", "0e99999999999", "ERR invalid type: floating point `0.0`, expected u32 at line 1 column 13", "ERR invalid type: floating point `0.0`, expected u32"},
    {"u32", "1e-99999999999", "ERR invalid type: floating point `0.0`, expected u32 at line 1 column 14", "ERR invalid type: floating point `0.0`, expected u32"},
    {"u32", "1.8446744073709551616e19", "ERR invalid type: floating point `18446744073709552000.0`, expected u32 at line 1 column 24", "ERR invalid type: floating point `18446744073709552000.0`, expected u32"},
    {"i64", "-9223372036854775808", "OK -9223372036854775808", "OK -9223372036854775808"},
    {"i64", "-9223372036854775809", "ERR invalid type: floating point `-9223372036854776000.0`, expected i64 at line 1 column 20", "ERR invalid type: floating point `-9223372036854776000.0`, expected i64"},
    {"i64", "9223372036854775807", "OK 9223372036854775807", "OK 9223372036854775807"},
    {"i64", "9223372036854775808", "ERR invalid value: integer `9223372036854775808`, expected i64 at line 1 column 19", "ERR invalid value: integer `9223372036854775808`, expected i64"},
};
// clang-format on

TEST(ReadTable, BothFlavoursAnswerAsTheTableSays) {
    // All rows run within a single test. The checks in the loop are non-fatal, so one wrong row
    // does not hide those after it, and a change in the readers shows its full effect in one run.
    for (const Row& row : rows) {
        // Without this trace a failure would name the line of the comparison, which is the same
        // for each row. The kind is copied into a `std::string` because a string view cannot be
        // joined to text with `+` here.
        SCOPED_TRACE(std::string(row.kind) + " " + row.input);
        // The names follow the order of the pair that `run` fills: first the text flavour, then
        // the value flavour. Swapping them would compare each answer with the other's expectation.
        const auto [text, value] = run_row(row);
        EXPECT_EQ(text, row.text);
        EXPECT_EQ(value, row.value);
    }
}

// --- Entry points and building blocks not covered by the table ---------------------------------------

TEST(ReadText, EmptyAndBlankTextsAreEofAtTheirEnd) {
    // The column counts the bytes taken so far on the line, so a text without any bytes ends at
    // column 0, not 1.
    EXPECT_EQ(read_text("", read_probe).error(), "EOF while parsing a value at line 1 column 0");
    EXPECT_EQ(read_text("  \n ", read_probe).error(), "EOF while parsing a value at line 2 column 1");
}

// In the first case the `5` stands at column 25 of its line because the accented letter takes two
// bytes, at columns 12 and 13. Counting characters instead would give 24, so this test fails if
// the position is ever computed from decoded text.
TEST(ReadText, PositionsCountBytesOfTheLineWhereReadingStopped) {
    // A multi-byte character before the error counts with each of its bytes.
    EXPECT_EQ(read_text("{\n  \"note\": \"\xc3\xa9\", \"name\": 5\n}", read_probe).error(),
              "invalid type: integer `5`, expected a string at line 2 column 25");
    // A new line starts after the newline byte, so each `\r\n` pair counts once and the third line
    // begins with `"count"`. That name takes columns 1 to 7, the colon 8 and `"x"` 9 to 11; a
    // wrong string is reported at its closing quote.
    EXPECT_EQ(read_text("\r\n{\"name\":\"a\",\r\n\"count\":\"x\"}", read_probe).error(),
              R"(invalid type: string "x", expected u32 at line 3 column 11)");
}

// Pins which error wins when a text has more than one. A syntax error within the value comes
// first, then the reader's own complaint, and last any text after the value. In the final case
// `count` is -1, which is an error too, yet the trailing comma at column 20 is what gets reported.
TEST(ReadText, ASyntaxErrorAfterTheValueOnlyShowsOnceTheValueReads) {
    // A streaming reader meets the record's own error first; text after the value is refused only
    // when the record itself was read.
    EXPECT_EQ(read_text(R"({"count":1} x)", read_probe).error(), "missing field `name` at line 1 column 11");
    // The same trailing `x` as in the case before, now behind a record that reads. The record ends
    // at column 12, the blank is skipped, and the position is that of the `x` itself, at 14.
    EXPECT_EQ(read_text(R"({"name":"a"} x)", read_probe).error(), "trailing characters at line 1 column 14");
    // A syntax error inside the value itself always wins (the text is parsed first).
    EXPECT_EQ(read_text(R"({"count":-1,"x":[1,]})", read_probe).error(), "trailing comma at line 1 column 20");
}

// The deep value sits under `zzz`, a key the record does not know and skips. The limit therefore
// has to hold for skipped data as well, not just for values that a field reads.
TEST(ReadText, NestingIsLimited) {
    // The enclosing object is itself a level, so 127 brackets make a depth of 128, the deepest
    // text that is still accepted.
    const std::string ok = R"({"name":"a","zzz":)" + std::string(127, '[') + std::string(127, ']') + "}";
    EXPECT_TRUE(read_text(ok, read_probe).has_value());
    const std::string deep = R"({"name":"a","zzz":)" + std::string(128, '[') + std::string(128, ']') + "}";
    // The refusal comes at the bracket that goes too deep and not at the end of the text. The part
    // before the brackets is 18 bytes long, so the 128th bracket stands at 18 + 128 = 146.
    EXPECT_EQ(read_text(deep, read_probe).error(), "recursion limit exceeded at line 1 column 146");
}

// The position is that of the closing quote of the string with the bad bytes, not of the bad byte.
// In the first case 0xff stands at column 11 and the error names 12. The second uses the bytes ED
// A0 80, which would encode a surrogate; UTF-8 does not allow that even though the bytes have the
// form of a three-byte sequence.
TEST(ReadText, InvalidUtf8IsRefusedWhereverItStands) {
    EXPECT_EQ(read_text("{\"name\":\"a\xff\"}", read_probe).error(),
              "invalid unicode code point at line 1 column 12");
    // Also in a value the record skips: the whole text is checked before any field is read.
    EXPECT_EQ(read_text("{\"zzz\":\"\xed\xa0\x80\",\"name\":\"a\"}", read_probe).error(),
              "invalid unicode code point at line 1 column 12");
}

// The cases go through what a backslash may introduce, and for the refused ones through the exact
// byte where reading stops. In each text the string opens at column 9, so its content starts at
// column 10, which helps when checking the numbers by hand.
TEST(ReadText, EscapesAndSurrogatesInStrings) {
    // Folds the result into one string, so a case that should fail but reads, or the reverse,
    // shows both texts in the failure message. Reading the name off a failed result without the
    // test would be undefined.
    const auto name = [](std::string_view text) {
        auto r = read_text(text, read_probe);
        return r ? "OK " + r->name : "ERR " + r.error();
    };
    // The two escapes are halves of one character: 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. It
    // has to be stored as the four bytes F0 9F 98 80 and not as two separate three-byte sequences,
    // which would be invalid UTF-8.
    EXPECT_EQ(name(R"({"name":"\ud83d\ude00"})"), "OK \xf0\x9f\x98\x80");
    EXPECT_EQ(name(R"({"name":"\u00e9\/\b\f\n\r\t\"\\"})"), "OK \xc3\xa9/\b\f\n\r\t\"\\");
    EXPECT_EQ(name(R"({"name":"\ud83d"})"), "ERR unexpected end of hex escape at line 1 column 16");
    // A trailing half with nothing before it is refused as soon as its fourth hex digit is read,
    // at column 15. The message says "leading" all the same; the wording is part of the expected
    // text.
    EXPECT_EQ(name(R"({"name":"\ude00"})"), "ERR lone leading surrogate in hex escape at line 1 column 15");
    // Here a second escape does follow, but 0x0041 is not a trailing half. That is known after its
    // last digit, so the column is 21, the end of the second escape, and not 16 as when there is
    // no second escape.
    EXPECT_EQ(name(R"({"name":"\ud83d\u0041"})"), "ERR lone leading surrogate in hex escape at line 1 column 21");
    EXPECT_EQ(name(R"({"name":"\ud83dx"})"), "ERR unexpected end of hex escape at line 1 column 16");
    // The error is placed on the first byte that is not a hex digit: the two zeros take columns 12
    // and 13, and the first `z` is at 14.
    EXPECT_EQ(name(R"({"name":"\u00zz"})"), "ERR invalid escape at line 1 column 14");
    EXPECT_EQ(name(R"({"name":"a\x"})"), "ERR invalid escape at line 1 column 12");
    // Control bytes must be written as escapes in JSON, so the raw 0x01 at column 11 ends the
    // read. The range in the message is literal text with backslashes, which is why they are
    // doubled in this C++ string.
    EXPECT_EQ(name("{\"name\":\"a\x01\"}"), "ERR control character (\\u0000-\\u001F) found while parsing a string at line 1 column 11");
}

// Covers the way by which no text is involved, where the number types inside a value are those the
// calling code chose. The same object is changed and read again for each refusal, so the order of
// the `set` calls matters.
TEST(ReadValue, BuiltValuesReadLikeParsedOnes) {
    // Values made in code hold small integers as signed and floats as 32-bit.
    Value args = Value::object();
    args.set("name", "a");
    // A plain `int`, so the value holds it as signed although the field is unsigned. The reader
    // must judge by the number and not by how it is stored, or ordinary arguments built in code
    // would be refused.
    args.set("count", 5);
    // 0.25 is exact in binary, so the equality check further down compares the same float and
    // involves no rounding.
    args.set("ratio", 0.25F);
    args.set("tags", Value(Array{"x", "y"}));
    auto probe = read_value(args, read_probe);
    // Fatal on purpose: the lines below reach into the result, which is undefined if it holds an
    // error.
    ASSERT_TRUE(probe.has_value()) << probe.error();
    EXPECT_EQ(probe->count, 5U);
    EXPECT_EQ(probe->ratio, 0.25F);
    EXPECT_EQ(probe->tags, (std::vector<std::string>{"x", "y"}));

    // Setting a key again replaces its value. A stored signed number is still checked against the
    // field's range, and the message matches the one for parsed text, without a position.
    args.set("count", -5);
    EXPECT_EQ(read_value(args, read_probe).error(), "invalid value: integer `-5`, expected u32");
    // Puts a good count back, so that the ratio is the one field left to refuse and the error read
    // next cannot come from the count.
    args.set("count", 5);
    // An infinity can reach a reader this way, though JSON text has no spelling for one. It must
    // be refused here, as the check against the float range for finite numbers would not by itself
    // say what happens to it.
    args.set("ratio", std::numeric_limits<float>::infinity());
    EXPECT_EQ(read_value(args, read_probe).error(), "invalid value: floating point `inf`, expected f32");
}

TEST(ReadValue, FloatFieldsNeverComeOutNonFinite) {
    // Just above the largest float still rounds to it; from half an ulp above, it would be infinite.
    constexpr double halfway = 0x1.ffffffp127;  // the largest float plus half its ulp
    // `nextafter` towards zero gives the largest double below the halfway point. It is above the
    // largest float but nearer to it than to 2^128, so it rounds down and is accepted; a plain
    // comparison with the float maximum would wrongly refuse it.
    EXPECT_EQ(read_value(Value(std::nextafter(halfway, 0.0)), read_f32), std::numeric_limits<float>::max());
    // The halfway point itself is a tie, and a tie goes to the even neighbour, which here is 2^128
    // and thus infinity as a float. The limit is therefore exclusive. The message shows the
    // shortest digits of the double, so they differ from the exact integer used in the text cases
    // below.
    EXPECT_EQ(read_value(Value(halfway), read_f32).error(),
              "invalid value: floating point `340282356779733660000000000000000000000.0`, expected f32");
    // This integer is one below the exact halfway point, 2^128 - 2^103, which ends in 448. As a
    // double both become the halfway value, so accepting 447 and refusing 448 is possible just by
    // rounding from the digits themselves.
    EXPECT_EQ(read_text("340282356779733661637539395458142568447", read_f32), std::numeric_limits<float>::max());
    EXPECT_FALSE(read_text("340282356779733661637539395458142568448", read_f32).has_value());
    // Too small a number is not an error: -1e-50 is far below the smallest float and rounds to
    // zero, which is finite. Refusal is kept for numbers that are too large.
    EXPECT_EQ(read_value(Value(-1e-50), read_f32), -0.0F);
}

// Checks the wrapper around a reader that takes one named argument of a command. On failure it
// puts the argument and the command in front of the reader's own message. The messages have no
// position, because the arguments arrive as a parsed value.
TEST(ReadArg, MissingNullAndWrongArguments) {
    // The result is dereferenced without a check because the literal is known to be valid JSON.
    // The object holds a number, a null and a string that is no valid mode, one for each kind of
    // case below.
    const Value args = *parse(R"({"sourceId":7,"label":null,"mode":"GPU"})");
    EXPECT_EQ(*read_arg(args, "get_source", "sourceId", read_i64), 7);
    // The arguments go command first and then key, while the message starts with the key. A
    // missing key gets its own reason, which names the command and the key once more.
    EXPECT_EQ(read_arg(args, "get_source", "id", read_i64).error(),
              "invalid args `id` for command `get_source`: command get_source missing required key id");
    // For a required argument a null is present but of the wrong type, so the error is that of the
    // string reader and not the one for a missing key.
    EXPECT_EQ(read_arg(args, "rename", "label", read_string).error(),
              "invalid args `label` for command `rename`: invalid type: null, expected a string");
    EXPECT_EQ(read_arg(args, "set_mode", "mode", read_mode).error(),
              "invalid args `mode` for command `set_mode`: unknown variant `GPU`, expected one of `fast`, `slow`, "
              "`very_slow`");

    // Optional arguments: missing and null are both absent; anything else must read.
    EXPECT_EQ(*read_optional_arg(args, "rename", "label", read_string), std::nullopt);
    // The star unwraps the read result and leaves the inner optional. What is checked is a
    // successful read of nothing, which is different from a failed read.
    EXPECT_EQ(*read_optional_arg(args, "rename", "other", read_string), std::nullopt);
    // A key that is there with a usable value yields a filled optional, read by the same reader as
    // the required form uses.
    EXPECT_EQ(*read_optional_arg(args, "get_source", "sourceId", read_i64), std::optional<std::int64_t>(7));
    // A value of the right type but with bad content is still an error. Were it treated as absent,
    // a caller's typing mistake would silently turn into the default behaviour.
    EXPECT_EQ(read_optional_arg(args, "set_mode", "mode", read_mode).error(),
              "invalid args `mode` for command `set_mode`: unknown variant `GPU`, expected one of `fast`, `slow`, "
              "`very_slow`");

    // Arguments that are not an object hold no key at all.
    EXPECT_EQ(read_arg(Value(5), "c", "k", read_i64).error(), "invalid args `k` for command `c`: command c missing required key k");
}

// A field with its own rule: a number clamped into range, and a reader refusing with its own text.
struct Tuned {
    // Ends up between 0 and 10, whatever finite number the text gives, because
    // `read_clamped_level` bounds it before storing.
    std::uint32_t level = 0;
    // Left empty by the struct itself. The "abc" a record gets when the key is missing comes from
    // the `default_value` option in `read_tuned`.
    std::string code;
    // Optional in its value but not in its key: `read_tuned` marks the field `required`, so `null`
    // is accepted and stored as empty, while leaving the key out is an error.
    std::optional<std::uint32_t> limit;
};

// Reads the number as a float, although the field is an unsigned integer, so that fractions and
// negative numbers get through to the clamp. `read_u32` would refuse both 42.5 and -1 before any
// rule could be applied.
ReadResult<std::uint32_t> read_clamped_level(const Reader& in) {
    auto v = read_f32(in);
    if (!v) {
        // Hands the message on as it is. A new result has to be built because the value type
        // changes from float to integer.
        return std::unexpected(v.error());
    }
    // The clamp has to come before the cast, since converting a negative float, or one too large
    // for the target, to an unsigned integer is undefined. The cast then drops the fraction: 42.5
    // is clamped to 10.0 and gives 10, 7.9 gives 7 and -3 gives 0.
    return static_cast<std::uint32_t>(std::clamp(*v, 0.0F, 10.0F));
}

// Adds a rule of its own on top of a standard reader, and so shows both sorts of error a field
// reader may return: the one passed on from `read_string`, and the one it makes itself.
ReadResult<std::string> read_code(const Reader& in) {
    auto v = read_string(in);
    // The test of `v` must stay first, as asking a failed result for its size is undefined. The
    // length is counted in bytes.
    if (v && v->size() != 3) {
        // Building the error through the reader lets it add a position where the flavour has one.
        // The same text comes out with a line and column when read from text, and bare when read
        // from a value.
        return std::unexpected(in.error("code must have three letters"));
    }
    // Serves both remaining outcomes: the accepted string, or the untouched error of
    // `read_string`.
    return v;
}

ReadResult<Tuned> read_tuned(const Reader& in) {
    // Ties each key to its member, its reader and its options. The options shown differ in what a
    // missing key means: `default_value` supplies "abc", and `required` makes it an error even
    // though the member is optional.
    return in.record<Tuned>("Tuned", field("level", &Tuned::level, read_clamped_level),
                            field("code", &Tuned::code, read_code, default_value(std::string("abc"))),
                            field("limit", &Tuned::limit, required));
}

// Follows `Tuned` through one successful read that uses all three field rules at once, and then
// through the ways it can be refused. The later cases keep the other fields valid, so each error
// can come from one field alone.
TEST(FieldOptions, CustomReadersDefaultsAndRequiredOptionals) {
    // 42.5 lies outside the range and is not whole, `code` is missing, and `limit` is there as
    // null, so each of the three checks below covers a different rule.
    auto t = read_text(R"({"level":42.5,"limit":null})", read_tuned);
    ASSERT_TRUE(t.has_value()) << t.error();
    EXPECT_EQ(t->level, 10U);
    EXPECT_EQ(t->code, "abc");
    EXPECT_EQ(t->limit, std::nullopt);
    // `code` is missing here as well, but it has a default, so the complaint is about `limit`. It
    // can be raised once the object is over, hence column 11, the closing brace.
    EXPECT_EQ(read_text(R"({"level":1})", read_tuned).error(), "missing field `limit` at line 1 column 11");
    // An error of the reader's own is placed where the enclosing object stood, like a custom error.
    EXPECT_EQ(read_text(R"({"code":"abcd" , "level":1,"limit":2})", read_tuned).error(),
              "code must have three letters at line 1 column 15");
    // The string ends at column 24, where a standard reader's type error would stand, but the
    // error is at 25, the closing brace. In the case before, the string ends at 14 and a blank
    // follows, so the error is at 15, just ahead of the comma. A custom error is thus placed after
    // the value and any blanks behind it.
    EXPECT_EQ(read_text(R"({"limit":2,"code":"abcd"})", read_tuned).error(),
              "code must have three letters at line 1 column 25");
    // In the value flavour the message is the bare text, with no position to add. "ab" also checks
    // the rule from the short side, where the cases before were too long.
    EXPECT_EQ(read_value(*parse(R"({"code":"ab","level":1,"limit":2})"), read_tuned).error(),
              "code must have three letters");
}

// The shapes in the table store a struct for each variant; here a variant's body is read by a
// function and stored as something else, a plain float. The positions show that body errors are
// reported after the whole union.
TEST(Unions, ABodyReadByAFunction) {
    using Body = std::variant<std::monostate, float>;
    const auto read_body = [](const Reader& in) {
        // "Body" is the name used in messages and "phase" the key that holds the tag. The `idle`
        // variant has no content and stores the given `Body{}`, which is the empty alternative,
        // while `rate` stores what its function returns.
        return in.tagged_union<Body>("Body", "phase", unit_variant("idle", Body{}),
                                     variant_with("rate", [](const Reader& body) -> ReadResult<float> {
                                         // The function gets a reader of a flavour of its own,
                                         // even though the outer read is from text. The tag may
                                         // come last, so the fields cannot be read in the order
                                         // they arrive. The check runs just for inputs tagged
                                         // `rate` that reach this function.
                                         EXPECT_EQ(body.flavour(), Flavour::UnionBody);
                                         // `Running` serves as a place to put the one field while
                                         // the body is read. "Body" and "Rate" are names for error
                                         // messages.
                                         auto r = body.struct_variant<Running>("Body", "Rate", field("fps", &Running::fps));
                                         if (!r) {
                                             // The error is passed on as it stands; it is wrapped
                                             // anew because a failed read of a `Running` is not
                                             // the type this function returns.
                                             return std::unexpected(r.error());
                                         }
                                         return r->fps;
                                     }));
    };
    // The tag comes after the field it governs, so `fps` has to be kept until the variant is
    // known. The integer 2 is then accepted for a float field.
    EXPECT_EQ(std::get<float>(*read_text(R"({"fps":2,"phase":"rate"})", read_body)), 2.0F);
    EXPECT_EQ(read_text(R"({"phase":"rate"})", read_body).error(), "missing field `fps` at line 1 column 16");
    // The wrong value starts at column 23, but the error stands at 25, the brace that closes the
    // union. In a plain record a type error is placed at the value itself, so the same mistake has
    // a different column inside a union.
    EXPECT_EQ(read_text(R"({"phase":"rate","fps":[]})", read_body).error(),
              "invalid type: sequence, expected f32 at line 1 column 25");
    EXPECT_EQ(read_text("7", read_body).error(), "invalid type: integer `7`, expected internally tagged enum Body at line 1 column 1");
}

// Checks that the reader for a nested standard type is put together from the readers of its parts
// without any being named. The range, length and null rules of each part must still hold at depth.
TEST(DefaultReaders, NestedStandardKinds) {
    // An optional maps to a value or null, and both the pair and the array map to JSON arrays of a
    // fixed length. One element is therefore null or of the form `["a",[-1,2]]`.
    const auto read_nested = read<std::vector<std::optional<std::pair<std::string, std::array<std::int32_t, 2>>>>>;
    auto v = read_text(R"([null,["a",[-1,2]]])", read_nested);
    ASSERT_TRUE(v.has_value()) << v.error();
    // Fatal, because the lines below index both elements and would read past the end of a shorter
    // list.
    ASSERT_EQ(v->size(), 2U);
    EXPECT_FALSE((*v)[0].has_value());
    EXPECT_EQ((*v)[1]->second[0], -1);
    // 2147483648 is 2^31, one above the i32 maximum. The -1 before it is fine, and the error is
    // placed at the last digit of the bad number, column 20, however deep it is nested.
    EXPECT_EQ(read_text(R"([["a",[-1,2147483648]]])", read_nested).error(),
              "invalid value: integer `2147483648`, expected i32 at line 1 column 20");
    // The array takes two elements, so the text flavour stops at the start of the third, column
    // 12, without reading it. It cannot say how long the array is, which is why its message
    // differs from that of the value flavour below.
    EXPECT_EQ(read_text(R"([["a",[1,2,3]]])", read_nested).error(), "trailing characters at line 1 column 12");
    // The parsed array has a known size, so this flavour names the full length, 3, instead of
    // speaking of trailing characters.
    EXPECT_EQ(read_value(*parse(R"([["a",[1,2,3]]])"), read_nested).error(),
              "invalid length 3, expected fewer elements in array");
    // 255 is the largest value a `uint8_t` holds and must be accepted; 256 in the next line is the
    // first to be refused. The pair pins the limit from both sides.
    EXPECT_EQ(*read_text("255", read<std::uint8_t>), 255);
    EXPECT_EQ(read_text("256", read<std::uint8_t>).error(), "invalid value: integer `256`, expected u8 at line 1 column 3");
    EXPECT_EQ(read_text("65536", read<std::uint16_t>).error(), "invalid value: integer `65536`, expected u16 at line 1 column 5");
    // 1e300 is far beyond the float range, so this passes just if the number is kept as a double
    // all the way and never goes through the 32-bit reader.
    EXPECT_EQ(*read_text("1e300", read<double>), 1e300);
    // A boolean is not converted to 1.0, and the type is named `f64` in the message, where the
    // 32-bit reader says `f32`.
    EXPECT_EQ(read_text("true", read<double>).error(), "invalid type: boolean `true`, expected f64 at line 1 column 4");
}

// A string found in place of a number is quoted in the message, so its content has to be escaped
// to stay readable on one line. Reading strings with `read_u32` is just a way to provoke that
// message.
TEST(Strings, FoundTextsEscapeLikeTheReferenceDebugForm) {
    // NUL is written `\0`, the other control characters by their code in braces, and the accented
    // letter stays as it is. The combining accent U+0301 is escaped, since it would otherwise
    // merge with the character before it. The column, 45, counts the bytes of the escaped source
    // and not those of the decoded string.
    EXPECT_EQ(read_text(R"("a\"b\\c\n\r\t\u0000\u001b\u007f\u00e9\u0301")", read_u32).error(),
              "invalid type: string \"a\\\"b\\\\c\\n\\r\\t\\0\\u{1b}\\u{7f}\xc3\xa9\\u{301}\", expected u32 at line 1 "
              "column 45");
    // These characters are invisible, unassigned to any fixed glyph or combining, so each appears
    // as its code while the `x` stays plain. U+0300 occurs twice, once after another escaped
    // character and once after a letter, and is escaped both times.
    EXPECT_EQ(read_text(R"("\u00a0\u00ad\u200b\ue000\u2028\ufeff\u0300x\u0300")", read_u32).error(),
              R"(invalid type: string "\u{a0}\u{ad}\u{200b}\u{e000}\u{2028}\u{feff}\u{300}x\u{300}", expected u32 at )"
              "line 1 column 51");
    // A single quote needs no escape inside double quotes and must stay bare.
    EXPECT_EQ(read_text(R"("it's")", read_u32).error(), "invalid type: string \"it's\", expected u32 at line 1 column 6");
}

}  // namespace
}  // namespace vistrel::json
