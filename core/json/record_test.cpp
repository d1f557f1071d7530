// One field list for reader and writer: what a record written from its declaration looks like, that
// it reads back as the same value, and which flavour a deserialize input picks.

#include "json/input.hpp"
#include "json/read.hpp"
#include "json/record.hpp"
#include "json/tagged_union.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace vistrel::json {
namespace {

// Sample types and field lists are declared first, and the tests then run them through the codecs.
// The `*_fields()` functions nest: the outer record holds the inner record and a list of the
// tagged union, so one call to write or read the outer list reaches the codecs below it. Text
// written from a list is compared with exact JSON, then parsed with the same list and compared as
// a value, which is why the sample types have equality operators. The last test covers error texts
// instead.
enum class Speed : std::uint8_t { Slow, Fast };

struct Inner {
    std::uint32_t n = 0;
    std::optional<float> ratio;
    friend bool operator==(const Inner&, const Inner&) = default;
};

// `TaggedUnion::write` and `tag_of` visit the member called `value`, so the variant must keep that
// name.
struct Shape {
    struct Dot {
        friend bool operator==(const Dot&, const Dot&) = default;
    };
    struct Line {
        NormPoint a;
        Speed speed = Speed::Slow;
        friend bool operator==(const Line&, const Line&) = default;
    };
    using Variant = std::variant<Dot, Line>;
    Variant value;
    Shape() = default;
    // The constructors are implicit so that a bare `Dot` or `Line` can stand where a `Shape` is
    // expected, as in the `shapes` list and the `tag_of` calls below.
    Shape(Dot v) : value(v) {}
    Shape(Line v) : value(v) {}
    friend bool operator==(const Shape&, const Shape&) = default;
};

// A field written by a function of its own: its text is upper-cased on the way out.
struct Named {
    std::string name;
    friend bool operator==(const Named&, const Named&) = default;
};

struct Outer {
    std::int64_t id = 0;
    std::string name;
    Speed speed = Speed::Slow;
    std::optional<Inner> inner;
    std::vector<Shape> shapes;
    std::pair<std::string, std::uint64_t> pair;
    std::array<bool, 2> flags{};
    std::vector<std::vector<NormPoint>> masks;
    friend bool operator==(const Outer&, const Outer&) = default;
};

// The codec has a `write` member, so `write_as` uses that for a `Speed` field; without a codec
// `write_default` would refuse to compile for an enum.
constexpr auto kSpeed = enumeration_of<Speed>({{"slow", Speed::Slow}, {"fast", Speed::Fast}});

auto inner_fields() {
    return record_of<Inner>("Inner", field("n", &Inner::n), field("ratio", &Inner::ratio));
}

// A plain function has no `write`, `inner` or `first`, so a field read by it is written by
// `write_default`, which has its own branch for `NormPoint`. A failed read passes its error on
// unchanged.
ReadResult<NormPoint> read_point(const Reader& in) {
    auto xy = array_of<2>(read_f32)(in);
    if (!xy) return std::unexpected(std::move(xy.error()));
    return NormPoint{(*xy)[0], (*xy)[1]};
}

auto shape_fields() {
    return tagged_union_of<Shape>(
        "Shape", "type", unit_variant("dot", Shape::Dot{}),
        data_variant<Shape::Line>("line", "Line", field("a", &Shape::Line::a, read_point),
                                  field("speed", &Shape::Line::speed, kSpeed, default_value(Speed::Slow))));
}

// `masks` shows the recursion in `write_as`: each `list_of` is peeled off through `inner`, until
// `read_point` is left and the point itself is written.
auto outer_fields() {
    return record_of<Outer>(
        "Outer", field("id", &Outer::id), field("name", &Outer::name), field("speed", &Outer::speed, kSpeed),
        field("inner", &Outer::inner, optional_of(inner_fields())),
        field("shapes", &Outer::shapes, list_of(shape_fields()), default_init), field("pair", &Outer::pair),
        field("flags", &Outer::flags), field("masks", &Outer::masks, list_of(list_of(read_point)), default_init));
}

// Takes the value first and `out` second, the order in which `write_field` calls a field's own
// writer. Only ASCII a to z change: 'd' is 100, and 100 - 97 + 65 gives 68, 'D'.
void write_upper(const std::string& text, std::string& out) {
    std::string upper = text;
    for (char& c : upper) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    write_string(out, upper);
}

auto named_fields() { return record_of<Named>("Named", field("name", &Named::name, read_string, writes(write_upper))); }

TEST(RecordFields, WrittenInDeclaredOrderAndReadBackTheSame) {
    Outer full;
    full.id = -4;
    full.name = "a\"b";
    full.speed = Speed::Fast;
    full.inner = Inner{.n = 7, .ratio = 0.5F};
    full.shapes = {Shape::Dot{}, Shape::Line{.a = {0.25F, 1.0F}, .speed = Speed::Fast}};
    // The largest 64-bit unsigned value, which a signed integer or a double could not carry
    // exactly.
    full.pair = {"k", 18446744073709551615ULL};
    full.flags = {true, false};
    full.masks = {{NormPoint{0.0F, 0.5F}}, {}};
    // Here `inner` is present but its `ratio` is not, so null must appear inside the nested object
    // rather than in its place.
    Outer empty_inner = full;
    empty_inner.inner = Inner{};
    const struct {
        const char* name;
        Outer value;
        std::string_view text;
    } cases[] = {
        {"defaults", Outer{},
         R"({"id":0,"name":"","speed":"slow","inner":null,"shapes":[],"pair":["",0],"flags":[false,false],"masks":[]})"},
        {"every kind filled", full,
         R"({"id":-4,"name":"a\"b","speed":"fast","inner":{"n":7,"ratio":0.5},"shapes":[{"type":"dot"},)"
         R"({"type":"line","a":[0.25,1.0],"speed":"fast"}],"pair":["k",18446744073709551615],)"
         R"("flags":[true,false],"masks":[[[0.0,0.5]],[]]})"},
        {"nested optional unset", empty_inner,
         R"({"id":-4,"name":"a\"b","speed":"fast","inner":{"n":0,"ratio":null},"shapes":[{"type":"dot"},)"
         R"({"type":"line","a":[0.25,1.0],"speed":"fast"}],"pair":["k",18446744073709551615],)"
         R"("flags":[true,false],"masks":[[[0.0,0.5]],[]]})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Writers append to `out`, so each case needs a fresh string.
        std::string out;
        outer_fields().write(out, c.value);
        EXPECT_EQ(out, c.text);
        const auto back = read_text(out, outer_fields());
        // Must stop the test on failure, since `*back` below may only be read when a value is
        // there.
        ASSERT_TRUE(back.has_value()) << back.error();
        EXPECT_EQ(*back, c.value);
    }
}

TEST(RecordFields, AWritesOptionReplacesTheReadersWriter) {
    std::string out;
    named_fields().write(out, Named{"door"});
    EXPECT_EQ(out, R"({"name":"DOOR"})");
    std::vector<std::pair<std::string_view, std::string>> values;
    outer_fields().for_each_value(Outer{}, [&](std::string_view key, std::string text) { values.emplace_back(key, text); });
    // One entry per field of `outer_fields()`; the indexes below follow declared order, so adding
    // or moving a field there changes them.
    ASSERT_EQ(values.size(), 8U);
    EXPECT_EQ(values[0], (std::pair<std::string_view, std::string>{"id", "0"}));
    EXPECT_EQ(values[3], (std::pair<std::string_view, std::string>{"inner", "null"}));
}

std::expected<Inner, std::string> deserialize_inner(Input in) { return read_input(in, inner_fields()); }

// A union's tag and the tag its writer writes come from the one declaration.
TEST(RecordFields, AUnionsTagIsTheOneItsWriterWrites) {
    const Shape cases[] = {Shape::Dot{}, Shape::Line{.a = {0.5F, 0.5F}, .speed = Speed::Fast}};
    for (const auto& shape : cases) {
        const std::string_view tag = shape_fields().tag_of(shape);
        SCOPED_TRACE(tag);
        std::string out;
        shape_fields().write(out, shape);
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test: the tag has to be the first key.
        EXPECT_EQ(out.rfind(R"({"type":")" + std::string(tag) + '"', 0), 0U) << out;
    }
    // The loop compares two results of one declaration and would still pass if a tag were renamed;
    // these fix the actual names.
    EXPECT_EQ(shape_fields().tag_of(Shape::Dot{}), "dot");
    EXPECT_EQ(shape_fields().tag_of(Shape::Line{}), "line");
}

TEST(RecordInput, TextOfAnyStringTypeIsTextAndOnlyAValueIsAValue) {
    const std::string text = R"({"n":"x"})";
    const char* literal = R"({"n":"x"})";
    const auto value = parse(text);
    ASSERT_TRUE(value.has_value());
    // Column 8 is the closing quote of "x" in `{"n":"x"}`. An already parsed value gives the same
    // message without a position.
    const std::string positioned = R"(invalid type: string "x", expected u32 at line 1 column 8)";
    EXPECT_EQ(deserialize_inner(text).error(), positioned);
    EXPECT_EQ(deserialize_inner(literal).error(), positioned);
    EXPECT_EQ(deserialize_inner(std::string_view(text)).error(), positioned);
    EXPECT_EQ(deserialize_inner(*value).error(), R"(invalid type: string "x", expected u32)");
    EXPECT_EQ(deserialize_inner(R"({"n":3})"), (Inner{.n = 3, .ratio = std::nullopt}));
}

}  // namespace
}  // namespace vistrel::json
