/*
 * These records cover the kinds of field the JSON reader handles, and the functions take them from
 * JSON to struct and back to compact text. Each read function gives the Reader a list of keys,
 * member pointers and, where needed, a value reader or a default rule; nested types are handed on
 * as functions, read_mode to read_shape and read_shape to read_probe. The write functions append
 * through an ObjectWriter in the same field order as the readers and close it with finish(). For
 * short expected texts, probe_summary parses a written probe again and keeps only what differs
 * from a baseline.
 */
#pragma once

// Test-only records for the reader tests and the fuzz target: one of every field kind, a tagged union
// with unit and data variants, a union tagged by "state", and an enumeration.

#include "json/read.hpp"
#include "json/write.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace vistrel::json::testing {

// The texts of these values stand in both read_mode and mode_name, so a new enumerator needs the
// same spelling in each, or it will not survive a round trip.
enum class Mode : std::uint8_t { Fast, Slow, VerySlow };

struct Dot {};
struct Circle {
    float radius = 0;
    Mode mode = Mode::Fast;
};
struct Poly {
    std::vector<std::array<float, 2>> points;
    bool closed = false;
    std::optional<std::string> label;
};
using Shape = std::variant<Dot, Circle, Poly>;

struct Idle {};
struct Running {
    float fps = 0;
};
using Status = std::variant<Idle, Running>;

struct Probe {
    std::string name;
    // Starts at 0 in a Probe built in code, while read_probe fills in 7 when the key is absent.
    std::uint32_t count = 0;
    std::uint64_t total = 0;
    std::int64_t offset = 0;
    std::size_t index = 0;
    float ratio = 0;
    std::optional<std::string> note;
    std::vector<std::string> tags;
    std::array<bool, 7> days{};
    std::pair<std::string, std::uint32_t> pair;
    Mode mode = Mode::Fast;
    std::optional<Shape> shape;
    std::vector<Shape> shapes;
    bool enabled = false;
};

struct Span {
    std::uint32_t start = 0;
    std::uint32_t end = 0;
    std::string label;
};

inline ReadResult<Mode> read_mode(const Reader& in) {
    return in.enumeration<Mode>({{"fast", Mode::Fast}, {"slow", Mode::Slow}, {"very_slow", Mode::VerySlow}});
}

inline ReadResult<Shape> read_shape(const Reader& in) {
    return in.tagged_union<Shape>(
        "Shape", "type", unit_variant("dot", Shape{Dot{}}),
        data_variant<Circle>("circle", "Circle", field("radius", &Circle::radius),
                             field("mode", &Circle::mode, read_mode)),
        data_variant<Poly>("poly", "Poly", field("points", &Poly::points), field("closed", &Poly::closed, default_init),
                           field("label", &Poly::label)));
}

inline ReadResult<Status> read_status(const Reader& in) {
    return in.tagged_union<Status>("Status", "state", unit_variant("idle", Status{Idle{}}),
                                   data_variant<Running>("running", "Running", field("fps", &Running::fps)));
}

// The default of `count` differs from the member's own initial value: {"name":"a"} reads as count
// 7, not 0. Changing it here also means changing the baseline in probe_summary.
inline ReadResult<Probe> read_probe(const Reader& in) {
    return in.record<Probe>(
        "Probe", field("name", &Probe::name), field("count", &Probe::count, default_value(7U)),
        field("total", &Probe::total, default_init), field("offset", &Probe::offset, default_init),
        field("index", &Probe::index, read_usize, default_init), field("ratio", &Probe::ratio, default_init),
        field("note", &Probe::note), field("tags", &Probe::tags, default_init),
        field("days", &Probe::days, default_init), field("pair", &Probe::pair, default_init),
        field("mode", &Probe::mode, read_mode, default_init), field("shape", &Probe::shape, optional_of(read_shape)),
        field("shapes", &Probe::shapes, list_of(read_shape), default_init),
        field("enabled", &Probe::enabled, default_init));
}

inline ReadResult<Span> read_span(const Reader& in) {
    return in.record<Span>("Span", field("start", &Span::start), field("end", &Span::end, default_init),
                           field("label", &Span::label));
}

// --- Writing them back, in declared order, as the reference library's writer does. ---

inline std::string mode_text(Mode m);

// There is no default label, so a compiler that checks switches can point here when Mode gains an
// enumerator. The return after the switch covers only a value outside the enumeration.
inline std::string_view mode_name(Mode m) {
    switch (m) {
        case Mode::Fast:
            return "fast";
        case Mode::Slow:
            return "slow";
        case Mode::VerySlow:
            return "very_slow";
    }
    return "fast";
}

// The enumeration as written: its name in quotes.
inline std::string mode_text(Mode m) {
    std::string out;
    write_string(out, mode_name(m));
    return out;
}

// Appends to `out` without clearing it. An alternative without its own branch would come out as
// "{}", because the writer's braces are written in any case.
inline void write_shape(std::string& out, const Shape& shape) {
    ObjectWriter w(out);
    if (std::holds_alternative<Dot>(shape)) {
        w.write_field_tag("type", "dot");
    } else if (const auto* c = std::get_if<Circle>(&shape)) {
        w.write_field_tag("type", "circle");
        w.write_field_f32("radius", c->radius);
        w.write_field_str("mode", mode_name(c->mode));
    } else if (const auto* p = std::get_if<Poly>(&shape)) {
        w.write_field_tag("type", "poly");
        // The list is built in its own string because the writer already has `out` open. Two
        // points give "[[x,y],[x,y]]" and an empty list stays "[]".
        std::string points = "[";
        for (std::size_t i = 0; i < p->points.size(); ++i) {
            if (i > 0) {
                points += ',';
            }
            points += '[';
            // A coordinate that is not finite is written as null, so such a point does not read
            // back as numbers.
            write_f32(points, p->points[i][0]);
            points += ',';
            write_f32(points, p->points[i][1]);
            points += ']';
        }
        points += ']';
        w.write_field_raw("points", points);
        w.write_field_bool("closed", p->closed);
        w.write_field_opt_str("label", p->label);
    }
    w.finish();
}

inline std::string shape_text(const Shape& shape) {
    std::string out;
    write_shape(out, shape);
    return out;
}

inline std::string status_text(const Status& status) {
    std::string out;
    ObjectWriter w(out);
    // Everything but Running counts as idle, so a third alternative of Status would be written as
    // "idle" until it gets a branch.
    if (const auto* r = std::get_if<Running>(&status)) {
        w.write_field_tag("state", "running");
        w.write_field_f32("fps", r->fps);
    } else {
        w.write_field_tag("state", "idle");
    }
    w.finish();
    return out;
}

// Every key is written for every probe, empty optionals included. probe_summary depends on this
// when it compares two probes by position.
inline std::string probe_text(const Probe& p) {
    std::string out;
    ObjectWriter w(out);
    w.write_field_str("name", p.name);
    w.write_field_u32("count", p.count);
    w.write_field_u64("total", p.total);
    w.write_field_i64("offset", p.offset);
    w.write_field_u64("index", p.index);
    w.write_field_f32("ratio", p.ratio);
    w.write_field_opt_str("note", p.note);
    w.write_field_string_list("tags", p.tags);
    std::string days = "[";
    for (std::size_t i = 0; i < p.days.size(); ++i) {
        days += i > 0 ? "," : "";
        days += p.days[i] ? "true" : "false";
    }
    // The joined string is a temporary that lives until the call returns, which is long enough
    // because the writer copies the text into `out` at once.
    w.write_field_raw("days", days + "]");
    // The pair becomes an array of two, such as ["a",3]. The first half goes through write_string
    // so that quotes and control characters in it are escaped.
    std::string pair = "[";
    write_string(pair, p.pair.first);
    pair += ',';
    pair += std::to_string(p.pair.second);
    pair += ']';
    w.write_field_raw("pair", pair);
    w.write_field_str("mode", mode_name(p.mode));
    // A missing shape is passed as raw text so that it comes out as the literal null and not as
    // the quoted string "null".
    w.write_field_raw("shape", p.shape ? shape_text(*p.shape) : "null");
    std::string shapes = "[";
    for (std::size_t i = 0; i < p.shapes.size(); ++i) {
        shapes += i > 0 ? "," : "";
        shapes += shape_text(p.shapes[i]);
    }
    w.write_field_raw("shapes", shapes + "]");
    w.write_field_bool("enabled", p.enabled);
    w.finish();
    return out;
}

// A probe as "name" plus only the members that differ from a probe read from {"name":"a"}: short
// enough for one line of a table.
inline std::string probe_summary(const Probe& p) {
    // Built by hand to equal what read_probe returns for {"name":"a"}: apart from the name, only
    // `count` has a default that differs from the struct's initial value.
    Probe base;
    base.name = "a";
    base.count = 7;
    // parse_document keeps the keys in written order; parse would sort them, and the summary would
    // list its members alphabetically.
    const auto mine = parse_document(probe_text(p));
    const auto theirs = parse_document(probe_text(base));
    std::string out = "{";
    const Object& a = *mine->get_object();
    const Object& b = *theirs->get_object();
    // One index serves both objects because probe_text writes the same keys in the same order for
    // any probe.
    for (std::size_t i = 0; i < a.size(); ++i) {
        const std::string value = to_string(a[i].value);
        // The name is kept even when it equals the baseline. A probe named "a" with count 3 and
        // all else at its default gives {"name":"a","count":3}.
        if (a[i].key != "name" && value == to_string(b[i].value)) {
            continue;
        }
        // More than the opening brace in `out` means a member is already there, so a comma is due.
        // The loop index would not do, since members may have been skipped.
        if (out.size() > 1) {
            out += ',';
        }
        write_string(out, a[i].key);
        out += ':';
        out += value;
    }
    return out + "}";
}

inline std::string span_text(const Span& s) {
    std::string out;
    ObjectWriter w(out);
    w.write_field_u32("start", s.start);
    w.write_field_u32("end", s.end);
    w.write_field_str("label", s.label);
    w.finish();
    return out;
}

}  // namespace vistrel::json::testing
