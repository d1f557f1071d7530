// The JSON text reader. It follows serde_json's reader byte for byte where the texts and positions of
// its errors are concerned, because those texts reach users and stored data was written for it:
// the same error texts, the same "consumed bytes" column rule, the same number rules (integers stay
// integers while they fit in 64 bits, "-0" is a float, floats are assembled from a 64-bit significand
// and a power of ten).

#include "json/internal.hpp"
#include "json/value.hpp"
#include "platform/utf8.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>
#include <vector>

namespace vistrel::json {
namespace detail {
namespace {

// SyntaxError keeps only a view of its message, so each of these must have static storage.
// parse_with makes the owning copy when it adds the position.
constexpr std::string_view eof_list = "EOF while parsing a list";
constexpr std::string_view eof_object = "EOF while parsing an object";
constexpr std::string_view eof_string = "EOF while parsing a string";
constexpr std::string_view eof_value = "EOF while parsing a value";
constexpr std::string_view expected_colon = "expected `:`";
constexpr std::string_view expected_list_comma = "expected `,` or `]`";
constexpr std::string_view expected_object_comma = "expected `,` or `}`";
constexpr std::string_view expected_ident = "expected ident";
constexpr std::string_view expected_value = "expected value";
constexpr std::string_view invalid_escape = "invalid escape";
constexpr std::string_view invalid_number = "invalid number";
constexpr std::string_view number_out_of_range = "number out of range";
constexpr std::string_view invalid_code_point = "invalid unicode code point";
constexpr std::string_view control_character = "control character (\\u0000-\\u001F) found while parsing a string";
constexpr std::string_view key_must_be_string = "key must be a string";
constexpr std::string_view lone_surrogate = "lone leading surrogate in hex escape";
constexpr std::string_view trailing_comma = "trailing comma";
constexpr std::string_view trailing_characters = "trailing characters";
constexpr std::string_view unexpected_end_of_hex = "unexpected end of hex escape";
constexpr std::string_view recursion_limit = "recursion limit exceeded";

// Exact powers of ten as the compiler rounds the literals; floats are built from them the way the
// stored texts' original reader did, so a value reads back the same here as it did there.
constexpr std::array<double, 309> pow10 = {
    1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9,
    1e10, 1e11, 1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19,
    1e20, 1e21, 1e22, 1e23, 1e24, 1e25, 1e26, 1e27, 1e28, 1e29,
    1e30, 1e31, 1e32, 1e33, 1e34, 1e35, 1e36, 1e37, 1e38, 1e39,
    1e40, 1e41, 1e42, 1e43, 1e44, 1e45, 1e46, 1e47, 1e48, 1e49,
    1e50, 1e51, 1e52, 1e53, 1e54, 1e55, 1e56, 1e57, 1e58, 1e59,
    1e60, 1e61, 1e62, 1e63, 1e64, 1e65, 1e66, 1e67, 1e68, 1e69,
    1e70, 1e71, 1e72, 1e73, 1e74, 1e75, 1e76, 1e77, 1e78, 1e79,
    1e80, 1e81, 1e82, 1e83, 1e84, 1e85, 1e86, 1e87, 1e88, 1e89,
    1e90, 1e91, 1e92, 1e93, 1e94, 1e95, 1e96, 1e97, 1e98, 1e99,
    1e100, 1e101, 1e102, 1e103, 1e104, 1e105, 1e106, 1e107, 1e108, 1e109,
    1e110, 1e111, 1e112, 1e113, 1e114, 1e115, 1e116, 1e117, 1e118, 1e119,
    1e120, 1e121, 1e122, 1e123, 1e124, 1e125, 1e126, 1e127, 1e128, 1e129,
    1e130, 1e131, 1e132, 1e133, 1e134, 1e135, 1e136, 1e137, 1e138, 1e139,
    1e140, 1e141, 1e142, 1e143, 1e144, 1e145, 1e146, 1e147, 1e148, 1e149,
    1e150, 1e151, 1e152, 1e153, 1e154, 1e155, 1e156, 1e157, 1e158, 1e159,
    1e160, 1e161, 1e162, 1e163, 1e164, 1e165, 1e166, 1e167, 1e168, 1e169,
    1e170, 1e171, 1e172, 1e173, 1e174, 1e175, 1e176, 1e177, 1e178, 1e179,
    1e180, 1e181, 1e182, 1e183, 1e184, 1e185, 1e186, 1e187, 1e188, 1e189,
    1e190, 1e191, 1e192, 1e193, 1e194, 1e195, 1e196, 1e197, 1e198, 1e199,
    1e200, 1e201, 1e202, 1e203, 1e204, 1e205, 1e206, 1e207, 1e208, 1e209,
    1e210, 1e211, 1e212, 1e213, 1e214, 1e215, 1e216, 1e217, 1e218, 1e219,
    1e220, 1e221, 1e222, 1e223, 1e224, 1e225, 1e226, 1e227, 1e228, 1e229,
    1e230, 1e231, 1e232, 1e233, 1e234, 1e235, 1e236, 1e237, 1e238, 1e239,
    1e240, 1e241, 1e242, 1e243, 1e244, 1e245, 1e246, 1e247, 1e248, 1e249,
    1e250, 1e251, 1e252, 1e253, 1e254, 1e255, 1e256, 1e257, 1e258, 1e259,
    1e260, 1e261, 1e262, 1e263, 1e264, 1e265, 1e266, 1e267, 1e268, 1e269,
    1e270, 1e271, 1e272, 1e273, 1e274, 1e275, 1e276, 1e277, 1e278, 1e279,
    1e280, 1e281, 1e282, 1e283, 1e284, 1e285, 1e286, 1e287, 1e288, 1e289,
    1e290, 1e291, 1e292, 1e293, 1e294, 1e295, 1e296, 1e297, 1e298, 1e299,
    1e300, 1e301, 1e302, 1e303, 1e304, 1e305, 1e306, 1e307, 1e308,
};

constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }
constexpr std::uint64_t digit_of(char c) { return static_cast<std::uint64_t>(c - '0'); }

// Whether a * 10 + b exceeds `limit`.
constexpr bool overflows(std::uint64_t a, std::uint64_t b, std::uint64_t limit) {
    // Compares without computing a * 10 + b, which could itself wrap. For the 64-bit maximum
    // 18446744073709551615, a = 1844674407370955161 still takes b = 5 but not b = 6.
    return a >= limit / 10 && (a > limit / 10 || b > limit % 10);
}

// Gives -1 for a character that is no hex digit, which hex4 turns into an error.
int hex_value(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// A recursive descent over one text with a single cursor. A method that returns false has stored
// its error through fail(), and its callers must return false at once without touching the cursor.
// Nothing resets the state, so one Parser serves one run.
class Parser {
public:
    // Only the view is kept, so the text must outlive the parser. Strings are copied out while
    // reading.
    Parser(std::string_view text, Mode mode, std::size_t depth_limit)
        : s_(text), mode_(mode), depth_limit_(depth_limit) {
        // Room for the open containers of a typical record, so the stacks rarely grow.
        items_.reserve(32);
        members_.reserve(32);
    }

    // Reads one value with whitespace around it; text that is empty or all whitespace ends as
    // eof_value. Dereferencing error_ after a failed value() relies on every false return having
    // gone through fail().
    std::expected<Parsed, SyntaxError> run(bool defer_trailing) {
        Parsed out;
        skip_ws();
        if (at_end()) {
            return std::unexpected(peek_error(eof_value));
        }
        if (!value(out.root)) {
            return std::unexpected(*error_);
        }
        skip_ws();
        if (!at_end()) {
            if (!defer_trailing) {
                return std::unexpected(peek_error(trailing_characters));
            }
            // The value is complete here, so the caller gets it together with the error and
            // decides which matters more.
            out.trailing = peek_error(trailing_characters);
        }
        return out;
    }

private:
    // serde_json's two positions: error() after the bytes consumed, peek_error() counting the byte
    // looked at as well.
    [[nodiscard]] SyntaxError error(std::string_view message) const { return {message, i_}; }
    // For "[1 2]" the cursor stands at 3 when the 2 is looked at, so the offset is 4. At the end
    // of the text there is no byte to count, hence the min.
    [[nodiscard]] SyntaxError peek_error(std::string_view message) const {
        return {message, std::min(s_.size(), i_ + 1)};
    }
    // Returns false so that a caller can record the error and leave in one statement.
    bool fail(SyntaxError e) {
        error_ = e;
        return false;
    }

    [[nodiscard]] bool at_end() const { return i_ >= s_.size(); }
    [[nodiscard]] char peek() const { return s_[i_]; }
    // The NUL stands for the end of the text while scanning numbers. A real NUL byte looks the
    // same and ends the number just as well, so code that must tell the two apart asks at_end().
    [[nodiscard]] char peek_or_null() const { return at_end() ? '\0' : s_[i_]; }

    void skip_ws() {
        while (i_ < s_.size()) {
            const char c = s_[i_];
            if (c != ' ' && c != '\n' && c != '\t' && c != '\r') {
                return;
            }
            ++i_;
        }
    }

    // Chooses the reader by the first byte. Literals, strings and a minus sign are stepped over
    // here, whereas array() and object() step over their own bracket, after the depth check, so
    // that a recursion error counts that bracket once.
    bool value(Value& out) {
        skip_ws();
        if (at_end()) {
            return fail(peek_error(eof_value));
        }
        // Taken after the whitespace, so the node's range is tight: in " 12 " it runs from 1 to 3.
        const std::size_t begin = i_;
        bool ok = false;
        switch (peek()) {
            case 'n':
                ++i_;
                ok = ident("ull");
                out = Value();
                break;
            case 't':
                ++i_;
                ok = ident("rue");
                out = Value(true);
                break;
            case 'f':
                ++i_;
                ok = ident("alse");
                out = Value(false);
                break;
            case '-':
                ++i_;
                ok = number(out, false);
                break;
            case '"': {
                ++i_;
                std::string text;
                ok = string(text);
                out = Value(std::move(text));
                break;
            }
            case '[':
                ok = array(out);
                break;
            case '{':
                ok = object(out);
                break;
            default:
                if (is_digit(peek())) {
                    ok = number(out, true);
                    break;
                }
                return fail(peek_error(expected_value));
        }
        // Set after the switch because the branches assign a whole new Value to out. The range
        // includes quotes and brackets.
        out.begin = begin;
        out.end = i_;
        // Going from digits to a double and then to a float rounds twice and can land on a
        // neighbouring float, so the float is taken from the number's own text, sign and exponent
        // included. Integers get none.
        if (ok && out.is_f64()) {
            out.set_literal_f32(nearest_f32(s_.substr(begin, i_ - begin)));
        }
        return ok;
    }

    // The float nearest to a number's digits, rounded once; none when out of the float range.
    static std::optional<float> nearest_f32(std::string_view digits) {
        // A value such as 1e39 is beyond the float range and gives none, although it is a good
        // double. The pointer check demands that the whole number was used.
        float f = 0;
        const auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), f);
        if (ec != std::errc() || ptr != digits.data() + digits.size() || !std::isfinite(f)) {
            return std::nullopt;
        }
        return f;
    }

    // The caller has consumed the first letter. A wrong byte counts as consumed: "nux" stops at
    // offset 3 with expected_ident, while "nu" stops at 2 with eof_value.
    bool ident(std::string_view rest) {
        for (char expected : rest) {
            if (at_end()) {
                return fail(error(eof_value));
            }
            if (s_[i_++] != expected) {
                return fail(error(expected_ident));
            }
        }
        return true;
    }

    // Bounds the native recursion of value(), array() and object(). With a limit of 128, the 128th
    // open container passes and the 129th fails. Each success must be matched by the --depth_ at
    // the closing bracket; a failure ends the parse, so nothing is undone.
    bool enter() {
        if (++depth_ > depth_limit_) {
            return fail(peek_error(recursion_limit));
        }
        return true;
    }

    bool array(Value& out) {
        if (!enter()) {
            return false;
        }
        ++i_;
        // Elements gather on a stack shared by all arrays of this text and move into a vector of the
        // exact size at the closing bracket: one allocation per array, no regrowth.
        const std::size_t first_item = items_.size();
        // Tells an empty array from one that needs a comma before the next element.
        bool first = true;
        while (true) {
            skip_ws();
            if (at_end()) {
                return fail(peek_error(eof_list));
            }
            if (peek() == ']') {
                break;
            }
            if (!first) {
                if (peek() != ',') {
                    return fail(peek_error(expected_list_comma));
                }
                ++i_;
                skip_ws();
                // Past a comma an element is due, so "[1," reports eof_value where "[1" reports
                // eof_list.
                if (at_end()) {
                    return fail(peek_error(eof_value));
                }
                if (peek() == ']') {
                    return fail(peek_error(trailing_comma));
                }
            }
            first = false;
            Value item;
            if (!value(item)) {
                return false;
            }
            // Pushed only after value() has returned. By then a nested array has removed its own
            // elements from the stack, so the entries from first_item on are exactly this array's.
            items_.push_back(std::move(item));
        }
        ++i_;
        --depth_;
        // The start is kept as an index and becomes an iterator only now, since growth may have
        // moved the stack. In [1,[2,3]] the inner array starts at index 1, takes 2 and 3, and
        // shrinks the stack back to the single 1 before the outer array pushes it as one element.
        const auto begin = items_.begin() + static_cast<std::ptrdiff_t>(first_item);
        Array items(std::make_move_iterator(begin), std::make_move_iterator(items_.end()));
        items_.erase(begin, items_.end());
        out = Value(std::move(items));
        return true;
    }

    // Works like array(), with members gathered on their own shared stack, but reads a key and a
    // colon before each value. The repeated keys are settled once all members are in.
    bool object(Value& out) {
        if (!enter()) {
            return false;
        }
        ++i_;
        const std::size_t first_member = members_.size();
        bool first = true;
        while (true) {
            skip_ws();
            if (at_end()) {
                return fail(peek_error(eof_object));
            }
            if (peek() == '}') {
                break;
            }
            if (!first) {
                if (peek() != ',') {
                    return fail(peek_error(expected_object_comma));
                }
                ++i_;
                skip_ws();
            }
            first = false;
            // Reached at the end of the text only after a comma, because the loop's head has
            // already caught the end before one. So `{"a":1,` gives eof_value and `{"a":1` gives
            // eof_object.
            if (at_end()) {
                return fail(peek_error(eof_value));
            }
            // A closing brace can be seen here only right after a comma; an empty object left the
            // loop above.
            if (peek() == '}') {
                return fail(peek_error(trailing_comma));
            }
            if (peek() != '"') {
                return fail(peek_error(key_must_be_string));
            }
            ++i_;
            std::string key;
            if (!string(key)) {
                return false;
            }
            // The offset just past the key's closing quote, before any whitespace or colon.
            const std::size_t key_end = i_;
            skip_ws();
            if (at_end()) {
                return fail(peek_error(eof_object));
            }
            if (peek() != ':') {
                return fail(peek_error(expected_colon));
            }
            ++i_;
            Value value_of_key;
            if (!value(value_of_key)) {
                return false;
            }
            members_.push_back(Member{std::move(key), std::move(value_of_key), key_end});
        }
        ++i_;
        --depth_;
        const auto begin = members_.begin() + static_cast<std::ptrdiff_t>(first_member);
        Object members(std::make_move_iterator(begin), std::make_move_iterator(members_.end()));
        members_.erase(begin, members_.end());
        // Document mode skips this step, which is its whole difference from Generic: both accept
        // the same texts and stop at the same errors.
        if (mode_ == Mode::Generic) {
            make_generic(members);
        }
        out = Value::object_from_members(std::move(members));
        return true;
    }

    // Byte order of keys, each once, the last of a repeated key kept.
    static void make_generic(Object& members) {
        // The sort must be stable: members with equal keys keep their input order, so the last of
        // a run is the last one written in the text. Strings compare as unsigned bytes, which
        // gives the byte order.
        std::stable_sort(members.begin(), members.end(),
                         [](const Member& a, const Member& b) { return a.key < b.key; });
        std::size_t kept = 0;
        for (std::size_t i = 0; i < members.size(); ++i) {
            // Skips a member whose successor has the same key. Keys b, a, b sort to a, b, b; the
            // first b is skipped, the second moves to index 1, and the resize leaves two.
            if (i + 1 < members.size() && members[i + 1].key == members[i].key) {
                continue;
            }
            // Avoids moving a member onto itself, which could empty its key.
            if (kept != i) {
                members[kept] = std::move(members[i]);
            }
            ++kept;
        }
        members.resize(kept);
    }

    // After the opening quote; leaves i_ after the closing quote.
    bool string(std::string& out) {
        // The first byte not yet copied to out. Plain runs are copied in one piece when an escape
        // or the closing quote ends them.
        std::size_t start = i_;
        bool high = false;
        while (true) {
            while (i_ < s_.size()) {
                // Unsigned, because as a negative char a byte from 0x80 up would pass for a
                // control character below 0x20.
                const auto c = static_cast<unsigned char>(s_[i_]);
                if (c == '"' || c == '\\' || c < 0x20) {
                    break;
                }
                // Remembers whether a raw byte beyond ASCII was seen, so pure ASCII text skips the
                // UTF-8 check. Escapes need no flag, since escape() refuses unpaired surrogates.
                high |= c >= 0x80;
                ++i_;
            }
            if (at_end()) {
                return fail(error(eof_string));
            }
            const char c = s_[i_];
            if (c == '"') {
                out.append(s_.substr(start, i_ - start));
                ++i_;
                // Invalid UTF-8 is refused like a byte-slice reader does, after the closing quote.
                if (high && !platform::is_valid_utf8(out)) {
                    return fail(error(invalid_code_point));
                }
                return true;
            }
            if (c == '\\') {
                if (out.empty()) {
                    out.reserve(i_ - start + 16);
                }
                out.append(s_.substr(start, i_ - start));
                ++i_;
                if (!escape(out)) {
                    return false;
                }
                // Copying resumes behind the escape, whose decoded form is already in out.
                start = i_;
                continue;
            }
            // The offending byte counts as consumed, so the reported column includes it.
            ++i_;
            return fail(error(control_character));
        }
    }

    bool hex4(std::uint32_t& out) {
        if (i_ + 4 > s_.size()) {
            i_ = s_.size();
            return fail(error(eof_string));
        }
        out = 0;
        for (int k = 0; k < 4; ++k) {
            // The cursor moves before the test, so a bad digit is included in the error's
            // position.
            const int v = hex_value(s_[i_++]);
            if (v < 0) {
                return fail(error(invalid_escape));
            }
            out = (out << 4) + static_cast<std::uint32_t>(v);
        }
        return true;
    }

    bool escape(std::string& out) {
        if (at_end()) {
            return fail(error(eof_string));
        }
        const char c = s_[i_++];
        switch (c) {
            case '"':
                out.push_back('"');
                return true;
            case '\\':
                out.push_back('\\');
                return true;
            case '/':
                out.push_back('/');
                return true;
            case 'b':
                out.push_back('\b');
                return true;
            case 'f':
                out.push_back('\f');
                return true;
            case 'n':
                out.push_back('\n');
                return true;
            case 'r':
                out.push_back('\r');
                return true;
            case 't':
                out.push_back('\t');
                return true;
            case 'u':
                break;
            default:
                return fail(error(invalid_escape));
        }
        std::uint32_t first = 0;
        if (!hex4(first)) {
            return false;
        }
        // A trailing surrogate that comes first is refused with the same text as a leading one
        // left alone.
        if (first >= 0xDC00 && first <= 0xDFFF) {
            return fail(error(lone_surrogate));
        }
        if (first < 0xD800 || first > 0xDBFF) {
            platform::append_utf8(out, first);
            return true;
        }
        // A leading surrogate must be followed by an escaped trailing one.
        for (char expected : {'\\', 'u'}) {
            if (at_end()) {
                return fail(error(eof_string));
            }
            // The byte that breaks the pair is consumed before the error is made, as in hex4.
            if (s_[i_] != expected) {
                ++i_;
                return fail(error(unexpected_end_of_hex));
            }
            ++i_;
        }
        std::uint32_t second = 0;
        if (!hex4(second)) {
            return false;
        }
        if (second < 0xDC00 || second > 0xDFFF) {
            return fail(error(lone_surrogate));
        }
        platform::append_utf8(out, (((first - 0xD800) << 10) | (second - 0xDC00)) + 0x10000);
        return true;
    }

    // After an optional '-'.
    bool number(Value& out, bool positive) {
        if (at_end()) {
            return fail(error(eof_value));
        }
        const char c = s_[i_++];
        // A zero may not be followed by another digit: "01" fails with the second digit counted,
        // at offset 2. "0", "0.5" and "0e1" go on to the tail.
        if (c == '0') {
            if (is_digit(peek_or_null())) {
                return fail(peek_error(invalid_number));
            }
            return number_tail(out, positive, 0);
        }
        // Can happen only after a minus sign, since value() calls here without one only on a
        // digit.
        if (!is_digit(c)) {
            return fail(error(invalid_number));
        }
        std::uint64_t significand = digit_of(c);
        while (is_digit(peek_or_null())) {
            const std::uint64_t d = digit_of(peek());
            // The digit that does not fit is left unread so that long_integer counts it. For
            // 18446744073709551616 the significand stays 1844674407370955161 and the final 6
            // becomes one power of ten.
            if (overflows(significand, d, std::numeric_limits<std::uint64_t>::max())) {
                double f = 0;
                if (!long_integer(positive, significand, f)) {
                    return false;
                }
                out = Value(f);
                return true;
            }
            ++i_;
            significand = significand * 10 + d;
        }
        return number_tail(out, positive, significand);
    }

    // Decides the type once the integer digits are read: a point or an exponent makes a float,
    // otherwise the sign and size choose between unsigned, signed and float.
    bool number_tail(Value& out, bool positive, std::uint64_t significand) {
        const char c = peek_or_null();
        if (c == '.' || c == 'e' || c == 'E') {
            double f = 0;
            if (!(c == '.' ? decimal(positive, significand, 0, f) : exponent(positive, significand, 0, f))) {
                return false;
            }
            out = Value(f);
            return true;
        }
        if (positive) {
            out = Value(significand);
        } else if (significand == 0) {
            // No integer type can hold a negative zero, so the sign would be lost.
            out = Value(-0.0);  // "-0" is a float
        } else if (significand <= (std::uint64_t{1} << 63)) {
            // 2^63 has no positive signed form to negate, so the minimum is named directly. One
            // further, -9223372036854775809, no longer fits and becomes a float.
            out = Value(significand == (std::uint64_t{1} << 63) ? std::numeric_limits<std::int64_t>::min()
                                                                 : -static_cast<std::int64_t>(significand));
        } else {
            out = Value(-static_cast<double>(significand));
        }
        return true;
    }

    // The significand is full, so each remaining integer digit is dropped and raises the exponent
    // by one instead, which keeps the magnitude.
    bool long_integer(bool positive, std::uint64_t significand, double& out) {
        int exp = 0;
        while (true) {
            const char c = peek_or_null();
            if (is_digit(c)) {
                ++i_;
                ++exp;
            } else if (c == '.') {
                return decimal(positive, significand, exp, out);
            } else if (c == 'e' || c == 'E') {
                return exponent(positive, significand, exp, out);
            } else {
                return from_parts(positive, significand, exp, out);
            }
        }
    }

    // Starts on the point. From number_tail exp begins at 0, and each digit taken into the
    // significand lowers it by one: 3.14 becomes 314 with exponent -2.
    bool decimal(bool positive, std::uint64_t significand, int exp, double& out) {
        ++i_;
        while (is_digit(peek_or_null())) {
            const std::uint64_t d = digit_of(peek());
            if (overflows(significand, d, std::numeric_limits<std::uint64_t>::max())) {
                // Further digits cannot change the significand; skip them (and, like the original
                // reader, skip the "digit after the point" check: there was one).
                while (is_digit(peek_or_null())) {
                    ++i_;
                }
                const char c = peek_or_null();
                if (c == 'e' || c == 'E') {
                    return exponent(positive, significand, exp, out);
                }
                return from_parts(positive, significand, exp, out);
            }
            ++i_;
            significand = significand * 10 + d;
            --exp;
        }
        if (exp == 0) {
            return fail(peek_error(at_end() ? eof_value : invalid_number));
        }
        const char c = peek_or_null();
        if (c == 'e' || c == 'E') {
            return exponent(positive, significand, exp, out);
        }
        return from_parts(positive, significand, exp, out);
    }

    // Starts on the e. The written exponent is added to the one already gathered: 3.5e-7 arrives
    // as 35 with -1 and leaves with -8.
    bool exponent(bool positive, std::uint64_t significand, int starting_exp, double& out) {
        ++i_;
        bool positive_exp = true;
        if (peek_or_null() == '+') {
            ++i_;
        } else if (peek_or_null() == '-') {
            ++i_;
            positive_exp = false;
        }
        // A bare "1e" or "1e-" at the end of the text is an end-of-text error; any other non-digit
        // is an invalid number.
        if (at_end()) {
            return fail(error(eof_value));
        }
        const char first = s_[i_++];
        if (!is_digit(first)) {
            return fail(error(invalid_number));
        }
        std::uint64_t exp = digit_of(first);
        while (is_digit(peek_or_null())) {
            const std::uint64_t d = digit_of(peek());
            // Consumed before the range check, so a number_out_of_range error counts this digit.
            ++i_;
            if (overflows(exp, d, static_cast<std::uint64_t>(std::numeric_limits<int>::max()))) {
                // An exponent beyond 32 bits: zero for a zero significand or a negative exponent,
                // out of range otherwise.
                if (significand != 0 && positive_exp) {
                    return fail(error(number_out_of_range));
                }
                while (is_digit(peek_or_null())) {
                    ++i_;
                }
                // Keeps the sign, so a negative number that vanishes here reads as -0.0.
                out = positive ? 0.0 : -0.0;
                return true;
            }
            exp = exp * 10 + d;
        }
        // The check above keeps exp within the int range, so adding or subtracting it in 64 bits
        // cannot overflow. The sum may still leave the int range, hence the clamp.
        const auto e = static_cast<std::int64_t>(exp);
        const std::int64_t total = positive_exp ? starting_exp + e : starting_exp - e;
        const auto clamped = static_cast<int>(std::clamp<std::int64_t>(total, std::numeric_limits<int>::min(),
                                                                       std::numeric_limits<int>::max()));
        return from_parts(positive, significand, clamped, out);
    }

    // Scales with the power table, mostly in one multiplication or division: 1.5 is 15 / 10. The
    // cast and the scaling each round, so the last bit can differ from the nearest double, and
    // another conversion would read stored numbers differently.
    bool from_parts(bool positive, std::uint64_t significand, int exp, double& out) {
        auto f = static_cast<double>(significand);
        while (true) {
            // std::abs has no defined result for the smallest int, so its magnitude 2^31 is
            // written out.
            const std::uint64_t index =
                exp == std::numeric_limits<int>::min() ? std::uint64_t{1} << 31 : static_cast<std::uint64_t>(std::abs(exp));
            if (index < pow10.size()) {
                if (exp >= 0) {
                    f *= pow10[index];
                    // The table index alone does not rule out overflow: 2e308 uses the last entry
                    // and still becomes infinite.
                    if (std::isinf(f)) {
                        return fail(error(number_out_of_range));
                    }
                } else {
                    f /= pow10[index];
                }
                break;
            }
            // A zero stays zero under any exponent, so 0e999 is accepted. This also ends the loop
            // once repeated division has brought the value down to zero.
            if (f == 0.0) {
                break;
            }
            // The value is at least 1 and the exponent at least 309, so the product is past the
            // largest double.
            if (exp >= 0) {
                return fail(error(number_out_of_range));
            }
            // Divides in steps the table can cover: 123456789e-310 becomes about 1.23e-300 with -2
            // left, and the next turn divides by 100.
            f /= 1e308;
            exp += 308;
        }
        out = positive ? f : -f;
        return true;
    }

    // The whole text; offsets in nodes and errors count from its start.
    std::string_view s_;
    Mode mode_;
    std::size_t depth_limit_;
    // The number of bytes consumed, which is also the index of the next byte. It does not pass the
    // end of the text.
    std::size_t i_ = 0;
    // Arrays and objects now open, compared with the limit in enter().
    std::size_t depth_ = 0;
    // Empty until a method fails. The first failure stops the parse, so it is not overwritten.
    std::optional<SyntaxError> error_;
    // Values of the arrays and objects still open, innermost last.
    std::vector<Value> items_;
    std::vector<Member> members_;
};

}  // namespace

// A new Parser for each call, so nothing carries over from one text to the next.
std::expected<Parsed, SyntaxError> parse_text(std::string_view text, Mode mode, bool defer_trailing,
                                              std::size_t depth_limit) {
    return Parser(text, mode, depth_limit).run(defer_trailing);
}

std::string position_suffix(std::string_view text, std::size_t offset) {
    offset = std::min(offset, text.size());
    const std::string_view before = text.substr(0, offset);
    const std::size_t last_newline = before.rfind('\n');
    const std::size_t line_start = last_newline == std::string_view::npos ? 0 : last_newline + 1;
    // Counting up to line_start takes in the newline that ended the previous line.
    const auto line = 1 + std::count(before.begin(), before.begin() + static_cast<std::ptrdiff_t>(line_start), '\n');
    return " at line " + std::to_string(line) + " column " + std::to_string(offset - line_start);
}

}  // namespace detail

namespace {
// Turns a syntax error into an owned message with its position, worked out from the text only on
// failure. Trailing text is asked to fail here, so parsed->trailing needs no look.
std::expected<Value, ParseError> parse_with(std::string_view text, detail::Mode mode,
                                            std::size_t depth_limit = detail::max_depth) {
    auto parsed = detail::parse_text(text, mode, false, depth_limit);
    if (!parsed) {
        return std::unexpected(
            ParseError{std::string(parsed.error().message) + detail::position_suffix(text, parsed.error().offset)});
    }
    // A member of a local is not moved by a plain return, so without std::move the whole tree
    // would be copied.
    return std::move(parsed->root);
}
}  // namespace

std::expected<Value, ParseError> parse(std::string_view text) { return parse_with(text, detail::Mode::Generic); }

// The caller's limit replaces the default, and a limit of 0 refuses every array and object but
// still reads single values.
std::expected<Value, ParseError> parse(std::string_view text, std::size_t max_depth) {
    return parse_with(text, detail::Mode::Generic, max_depth);
}

// For callers that need members in their written order with repeated keys still present.
std::expected<Value, ParseError> parse_document(std::string_view text) {
    return parse_with(text, detail::Mode::Document);
}

}  // namespace vistrel::json
