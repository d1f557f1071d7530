// The writers: float layout, strings, boxes, generic values, the indented form, the field writers and
// the stream writer.

#include "json/read.hpp"
#include "json/value.hpp"
#include "json/write.hpp"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <fcntl.h>
#include <limits>
#include <random>
#include <string>
#include <string_view>
#include <type_traits>
#include <unistd.h>

namespace vistrel::json {
namespace {

// write_f32 appends to its buffer, so each call starts from an empty string and the result is the
// text of this one float.
std::string f32_text(float v) {
    std::string out;
    write_f32(out, v);
    return out;
}

// Leaves the last argument at its default, so these texts use the plain range -6..12, the same as
// for floats.
std::string f64_text(double v) {
    std::string out;
    write_f64(out, v);
    return out;
}

// Text becomes a value only when asked: a std::string handed to a reader that wants a parsed value
// must not compile (it would fail at run time as "invalid type: string"), and a string literal must
// never turn into `true` through the pointer-to-bool conversion.
static_assert(!std::is_convertible_v<std::string, Value>);
static_assert(!std::is_convertible_v<std::string_view, Value>);
static_assert(!std::is_convertible_v<const char*, Value>);
// Object pointers of every type convert to bool, not just char pointers, so this holds the same
// door shut for pointers that are not text.
static_assert(!std::is_convertible_v<const int*, Value>);

TEST(JsonValue, TextIsAStringWhereverItGoes) {
    Value object = Value::object();
    object.set("k", "text");
    // A default Value is null until the first push, which turns it into an array; get_array below
    // relies on that.
    Value list;
    list.push("item");
    const Value built[] = {Value("lit"), Value(std::string("str")), Value(std::string_view("view")),
                           *object.find("k"), (*list.get_array())[0]};
    for (const Value& v : built) EXPECT_TRUE(v.is_string()) << to_string(v);
    // Only the text needs an explicit Value here: true and 1 convert by themselves and must stay a
    // bool and a number instead of collapsing into one type.
    EXPECT_EQ(to_string(Value(Array{Value("a"), true, 1})), R"(["a",true,1])");
}

// The layout depends on d, the decimal exponent of the first significant digit. 9.999999e12 has d
// = 12, so its seven digits are padded with six zeros and ".0" is added; 9.99999e-7 lies just
// below 0.000001 but has d = -7 and takes the exponent form. Plain whole numbers keep ".0".
TEST(WriteF32, LayoutByDecimalExponent) {
    constexpr float inf = std::numeric_limits<float>::infinity();
    const struct {
        float value;
        const char* text;
    } cases[] = {
        {0.1F, "0.1"},  // the float's own shortest digits, not its 64-bit expansion
        {3.0F, "3.0"},
        {12.5F, "12.5"},
        {-2.25F, "-2.25"},
        {0.0F, "0.0"},
        {-0.0F, "-0.0"},
        {100.0F, "100.0"},
        {16777216.0F, "16777216.0"},
        {0.3F, "0.3"},
        {1.0F / 3.0F, "0.33333334"},
        // d = -6 is the last plain exponent, d = -7 the first exponent form.
        {0.000001F, "0.000001"},
        {0.0000015F, "0.0000015"},
        {9.99999e-7F, "9.99999e-7"},
        {1e-7F, "1e-7"},
        {1.5e-7F, "1.5e-7"},
        {-1.5e-7F, "-1.5e-7"},
        // d = 12 is the last plain exponent, d = 13 the first exponent form.
        {1e12F, "1000000000000.0"},
        {1.5e12F, "1500000000000.0"},
        {9.999999e12F, "9999999000000.0"},
        {1e13F, "1e+13"},
        {2.5e13F, "2.5e+13"},
        {-2.5e13F, "-2.5e+13"},
        {123456.79F, "123456.79"},
        {std::numeric_limits<float>::max(), "3.4028235e+38"},
        {std::numeric_limits<float>::min(), "1.1754944e-38"},
        {std::numeric_limits<float>::denorm_min(), "1e-45"},
        {1.4e-44F, "1.4e-44"},
        {std::numeric_limits<float>::quiet_NaN(), "null"},
        {inf, "null"},
        {-inf, "null"},
    };
    // The trace names the failing row by its expected text, and EXPECT lets the remaining rows run
    // after a mismatch.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(f32_text(c.value), c.text);
    }
}

// The digits are those a double needs: a third takes sixteen 3s here against eight digits as a
// float, and the smallest subnormal still shortens to the single digit of 5e-324.
TEST(WriteF64, SameLayoutWithDoubleDigits) {
    EXPECT_EQ(f64_text(0.1), "0.1");
    EXPECT_EQ(f64_text(1.0 / 3.0), "0.3333333333333333");
    EXPECT_EQ(f64_text(1e12), "1000000000000.0");
    EXPECT_EQ(f64_text(1e13), "1e+13");
    EXPECT_EQ(f64_text(1e-7), "1e-7");
    EXPECT_EQ(f64_text(-0.0), "-0.0");
    EXPECT_EQ(f64_text(std::numeric_limits<double>::max()), "1.7976931348623157e+308");
    EXPECT_EQ(f64_text(5e-324), "5e-324");
    EXPECT_EQ(f64_text(std::nan("")), "null");
}

// Writing a float and reading the text back, with the standard reader and with ours in both
// flavours, gives the very same bits.
void expect_round_trip(float value) {
    const std::string text = f32_text(value);
    // Text for NaN and the infinities is null, which holds no number to read back, so the check
    // ends here.
    if (!std::isfinite(value)) {
        EXPECT_EQ(text, "null");
        return;
    }
    float back = 0;
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), back);
    ASSERT_EQ(ec, std::errc()) << text;
    // from_chars reports success even when it stops early, for example at 1.5 in "1.5x", so the
    // end pointer must show that the whole text was used.
    ASSERT_EQ(ptr, text.data() + text.size()) << text;
    // Bits are compared because 0.0 == -0.0 is true, and a lost sign would go unnoticed. A failed
    // ASSERT leaves only this function, so the calling loop goes on to its next value.
    ASSERT_EQ(std::bit_cast<std::uint32_t>(back), std::bit_cast<std::uint32_t>(value)) << text;
    const auto ours = read_text(text, read_f32);
    ASSERT_TRUE(ours.has_value()) << text;
    ASSERT_EQ(std::bit_cast<std::uint32_t>(*ours), std::bit_cast<std::uint32_t>(value)) << text;
    // The second flavour parses the text into a generic Value first and reads the float out of
    // that, where the one above reads straight from the text.
    const auto as_value = read_value(*parse(text), read_f32);
    ASSERT_TRUE(as_value.has_value()) << text;
    ASSERT_EQ(std::bit_cast<std::uint32_t>(*as_value), std::bit_cast<std::uint32_t>(value)) << text;
}

TEST(WriteF32, RoundTripsEveryStridedAndRandomBitPattern) {
    // Every 4099th pattern walks all exponents and many mantissas of both signs.
    for (std::uint64_t bits = 0; bits <= 0xFFFFFFFFULL; bits += 4099) {
        expect_round_trip(std::bit_cast<float>(static_cast<std::uint32_t>(bits)));
    }
    // With a fixed seed the generator gives the same sequence on each run, so a failure can be
    // repeated.
    std::mt19937 rng(20240601);
    for (int i = 0; i < 200000; ++i) {
        expect_round_trip(std::bit_cast<float>(static_cast<std::uint32_t>(rng())));
    }
    // 2^-149 is the smallest subnormal float and 2^127 the largest power of two. At a normal power
    // of two the gap to the next float below is usually half the gap above, which makes it a hard
    // case for shortest digits. For k = -149 nextafter gives zero.
    for (int k = -149; k <= 127; ++k) {
        expect_round_trip(std::ldexp(1.0F, k));
        expect_round_trip(std::nextafter(std::ldexp(1.0F, k), 0.0F));
    }
}

// The control character row passes its length because a view made from a plain literal would stop
// at the NUL; 0x7f in it is not escaped. A cut-off sequence such as e2 82 is one ill-formed part,
// while c0 can never begin a character, so c0 af gives two replacements.
TEST(WriteString, EscapesOnlyWhatMustBe) {
    const struct {
        std::string_view in;
        std::string_view out;
    } cases[] = {
        {"plain", R"("plain")"},
        {"tab\there \"q\" back\\slash", R"("tab\there \"q\" back\\slash")"},
        {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
        {std::string_view("\x00\x01\x1f\x7f", 4), "\"\\u0000\\u0001\\u001f\x7f\""},
        {"a/b", R"("a/b")"},
        {"\xc3\xa9t\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "\"\xc3\xa9t\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\""},
        // Invalid UTF-8: each maximal ill-formed part becomes one U+FFFD.
        {"a\xff" "b", "\"a\xef\xbf\xbd" "b\""},
        {"\xe2\x82", "\"\xef\xbf\xbd\""},
        {"\xe2\x82x", "\"\xef\xbf\xbdx\""},
        {"\xf0\x9f\x98", "\"\xef\xbf\xbd\""},
        {"\xc0\xaf", "\"\xef\xbf\xbd\xef\xbf\xbd\""},
        {"\xed\xa0\x80", "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""},
        {"\xf4\x90\x80\x80", "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""},
        {"\x80\xbf", "\"\xef\xbf\xbd\xef\xbf\xbd\""},
    };
    for (const auto& c : cases) {
        std::string out;
        write_string(out, c.in);
        EXPECT_EQ(out, c.out);
    }
}

// The last row holds a stray ff and a cut-off e2 82, and both come out unchanged where
// write_string would put U+FFFD.
TEST(WriteString, BytesFormKeepsInvalidUtf8AndEscapesTheRest) {
    const struct {
        std::string_view in;
        std::string_view out;
    } cases[] = {
        {"tab\t\"q\"\\", R"("tab\t\"q\"\\")"},
        {std::string_view("\x00\x1f", 2), R"("\u0000\u001f")"},
        {"\xc3\xa9", "\"\xc3\xa9\""},
        {"a\xff" "b\xe2\x82", "\"a\xff" "b\xe2\x82\""},
    };
    for (const auto& c : cases) {
        std::string out;
        write_string_bytes(out, c.in);
        EXPECT_EQ(out, c.out);
    }
}

TEST(WriteBox, FourFloatsEachNullWhenNotFinite) {
    std::string out;
    // The NaN becomes null in its own place, so the array keeps four entries and the last
    // coordinate does not shift.
    write_box(out, Box{0.1F, 0.2F, std::nanf(""), 0.4F});
    EXPECT_EQ(out, "[0.1,0.2,null,0.4]");
}

TEST(WriteValue, GenericObjectsComeOutInKeyOrder) {
    Value payload = Value::object();
    payload.set("sourceId", 2);
    payload.set("eventId", 7);
    Value phase = Value::object();
    phase.set("phase", "running");
    phase.set("fps", 2.5F);
    payload.set("phase", phase);
    // Raw text is copied in as it stands: its "z" stays ahead of "a" although the keys of the
    // object around it are sorted.
    payload.set("record", Raw{R"({"z":1,"a":null})"});
    payload.set("list", Value(Array{Value(true), Value(), Value(-3), Value(1e300), Value(std::nan(""))}));
    EXPECT_EQ(to_string(payload),
              R"({"eventId":7,"list":[true,null,-3,1e+300,null],"phase":{"fps":2.5,"phase":"running"},)"
              R"("record":{"z":1,"a":null},"sourceId":2})");
}

TEST(WriteValue, IndentedFormForFilesPeopleRead) {
    Value v = Value::object();
    v.set("storageDir", "C:\\captures");
    v.set("retentionDays", 30);
    v.set("empty", Value::object());
    v.set("none", Value(Array{}));
    v.set("list", Value(Array{1, Value(Array{}), Value::object().set("k", "v")}));
    // Empty objects and arrays stay on one line at any depth, and the text ends without a newline.
    EXPECT_EQ(to_pretty_string(v),
              "{\n"
              "  \"empty\": {},\n"
              "  \"list\": [\n"
              "    1,\n"
              "    [],\n"
              "    {\n"
              "      \"k\": \"v\"\n"
              "    }\n"
              "  ],\n"
              "  \"none\": [],\n"
              "  \"retentionDays\": 30,\n"
              "  \"storageDir\": \"C:\\\\captures\"\n"
              "}");
    EXPECT_EQ(to_pretty_string(Value(5)), "5");
}

TEST(ObjectWriter, FieldsInDeclaredOrder) {
    std::string out;
    ObjectWriter w(out);
    w.write_field_tag("type", "webhook");
    w.write_field_str("url", "http://127.0.0.1/\"x\"");
    // The optional's type is spelled out because a bare nullopt would fit both the string and the
    // string_view overload and not compile.
    w.write_field_opt_str("method", std::optional<std::string>{});
    w.write_field_opt_str("body", std::optional<std::string_view>{"b"});
    w.write_field_bool("on", false);
    // The smallest 64-bit value is reached by subtraction, since 9223372036854775808 does not fit
    // a signed 64-bit literal before the minus is applied.
    w.write_field_i64("id", -9223372036854775807 - 1);
    w.write_field_u32("count", 4294967295U);
    w.write_field_u64("seq", 18446744073709551615ULL);
    w.write_field_opt_u32("track", std::nullopt);
    w.write_field_opt_u64("frame", 5U);
    w.write_field_opt_i64("at", -1);
    w.write_field_f32("score", 0.1F);
    w.write_field_opt_f32("rate", std::nullopt);
    w.write_field_box("box", Box{0, 0.5F, 1, std::numeric_limits<float>::infinity()});
    w.write_field_opt_box("crop", std::nullopt);
    w.write_field_string_list("labels", {"a", "b\n"});
    w.write_field_string_list("none", {});
    // The text goes in without quotes or escapes, so it must already be one complete JSON value.
    w.write_field_raw("zone", R"({"type":"anywhere"})");
    w.write_field_value("extra", Value(Array{1, Value("x")}));
    w.finish();
    EXPECT_EQ(out, R"({"type":"webhook","url":"http://127.0.0.1/\"x\"","method":null,"body":"b","on":false,)"
                   R"("id":-9223372036854775808,"count":4294967295,"seq":18446744073709551615,"track":null,)"
                   R"("frame":5,"at":-1,"score":0.1,"rate":null,"box":[0.0,0.5,1.0,null],"crop":null,)"
                   R"("labels":["a","b\n"],"none":[],"zone":{"type":"anywhere"},"extra":[1,"x"]})");
    std::string empty;
    // The constructor writes the opening brace, so a record without fields is still a complete
    // object.
    ObjectWriter(empty).finish();
    EXPECT_EQ(empty, "{}");

    std::string held;
    ObjectWriter h(held);
    h.write_field_string("name", std::string("n"));
    h.write_field_opt_string("note", std::nullopt);
    h.finish();
    EXPECT_EQ(held, R"({"name":"n","note":null})");
}

// A pipe whose both ends close with the test.
struct Pipe {
    // -1 marks an end that is not open; whoever closes an end early stores it, so the destructor
    // does not close that number again.
    std::array<int, 2> fd{-1, -1};
    Pipe() { EXPECT_EQ(::pipe2(fd.data(), O_CLOEXEC), 0); }
    ~Pipe() {
        for (int f : fd) {
            if (f >= 0) {
                ::close(f);
            }
        }
    }
    void close_read() {
        ::close(fd[0]);
        fd[0] = -1;
    }
    // The write end is closed first because read reports the end of the data only once no writer
    // is left; otherwise the loop would block after the last byte.
    std::string drain() {
        ::close(fd[1]);
        fd[1] = -1;
        std::string out;
        std::array<char, 4096> buf{};
        ssize_t n = 0;
        while ((n = ::read(fd[0], buf.data(), buf.size())) > 0) {
            out.append(buf.data(), static_cast<std::size_t>(n));
        }
        return out;
    }
};

// Nothing reads until the record is finished, so the whole record must fit in the pipe's buffer,
// or a write would block for good.
TEST(StreamObjectWriter, WritesTheSameBytesAsTheBufferWriter) {
    Pipe p;
    StreamObjectWriter s(p.fd[1]);
    ASSERT_TRUE(s.begin());
    ASSERT_TRUE(s.stream_field_str("label", "person \"x\""));
    ASSERT_TRUE(s.stream_field_opt_str("clip", std::nullopt));
    ASSERT_TRUE(s.stream_field_opt_string("snapshot", std::string("s.jpg")));
    ASSERT_TRUE(s.stream_field_i64("eventId", -4));
    ASSERT_TRUE(s.stream_field_u32("count", 3));
    ASSERT_TRUE(s.stream_field_opt_u32("trackId", 9U));
    ASSERT_TRUE(s.stream_field_f32("score", 0.1F));
    ASSERT_TRUE(s.stream_field_opt_box("box", Box{0.1F, 0.2F, std::nanf(""), 0.4F}));
    ASSERT_TRUE(s.finish());

    // ObjectWriter supplies the expected text, so the fields here must match the streamed ones in
    // value and order.
    std::string expected;
    ObjectWriter w(expected);
    w.write_field_str("label", "person \"x\"");
    w.write_field_opt_str("clip", std::optional<std::string>{});
    w.write_field_opt_str("snapshot", std::optional<std::string>{"s.jpg"});
    w.write_field_i64("eventId", -4);
    w.write_field_u32("count", 3);
    w.write_field_opt_u32("trackId", 9U);
    w.write_field_f32("score", 0.1F);
    w.write_field_opt_box("box", Box{0.1F, 0.2F, std::nanf(""), 0.4F});
    w.finish();
    EXPECT_EQ(p.drain(), expected);
}

TEST(StreamObjectWriter, IoErrorsEndTheRecordWithTheirText) {
    // A reader that went away (the test main ignores SIGPIPE, as every program of ours does).
    Pipe p;
    // The read end must be closed before the first write, as an open pipe would simply buffer the
    // bytes and report success.
    p.close_read();
    StreamObjectWriter s(p.fd[1]);
    EXPECT_EQ(s.begin().error(), "Broken pipe (os error 32)");

    // /dev/full opens normally but fails each write with "no space left", which gives a disk-full
    // error without filling a disk.
    const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(full, 0);
    StreamObjectWriter f(full);
    EXPECT_EQ(f.stream_field_str("a", "b").error(), "No space left on device (os error 28)");
    ::close(full);

    // No open file has descriptor -1, so the write itself fails. The three cases together show
    // that begin, a field and finish each return the error of their own write.
    StreamObjectWriter bad(-1);
    EXPECT_EQ(bad.finish().error(), "Bad file descriptor (os error 9)");
}

}  // namespace
}  // namespace vistrel::json
