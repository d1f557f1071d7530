/*
 * Checks the update check from version text to final answer: how versions parse, how a manifest
 * compares with the running version, how the result is serialized and which download addresses may
 * be opened. The table rows each start a server that replies 200 with the row's body, pass its
 * base to check_updates and compare the whole serialized answer or the start of the error.
 * Separate tests cover other statuses, bases that cannot be reached and a server that stays silent
 * past a shortened limit.
 */
#include "app/commands/update_commands.hpp"

#include "app/commands/test_update_server.hpp"
#include "telemetry/test_server.hpp"

#include <gtest/gtest.h>

#include <mutex>

namespace vistrel::app {
namespace {

using telemetry::testing::refused_base;
using telemetry::testing::SilentServer;
using testing::UpdateServer;

// The host expected in error texts although the tests pass bases of their own, because
// check_updates reports the built-in service whatever base it was given.
const std::string kHost = "api.velmora.invalid";

// The answer's JSON form: every key in order, unset texts as null.
TEST(UpdateStatusJson, EveryKeyInOrder) {
    // A default status still writes all five keys; an unset text is not left out of the object.
    EXPECT_EQ(serialize_update_status(UpdateStatus{}),
              R"({"latest":null,"url":null,"notes":null,"updateAvailable":false,"updateRequired":false})");
    // The notes hold one real newline here, and the raw string expects a backslash followed by n,
    // since a JSON string may not contain a raw control character. The slashes of the url stay
    // unescaped.
    EXPECT_EQ(serialize_update_status(UpdateStatus{.latest = "1.2.0",
                                                   .url = "https://x/dl",
                                                   .notes = "line\nbreak",
                                                   .update_available = true,
                                                   .update_required = false}),
              R"({"latest":"1.2.0","url":"https://x/dl","notes":"line\nbreak","updateAvailable":true,)"
              R"("updateRequired":false})");
}

// One running version and manifest body with the outcome they must give. The name becomes part of
// the test's name, so it must be unique and use only letters, digits and underscores.
struct AnswerRow {
    const char* name;
    const char* current;
    // A std::string rather than a literal, because the too_long row builds its body at run time.
    std::string body;
    // The serialized answer, or the error text.
    std::string expected;
    // When false, expected is matched as a prefix of the error, which leaves the detail after the
    // host open.
    bool ok = true;
};

class UpdateAnswers : public ::testing::TestWithParam<AnswerRow> {};

TEST_P(UpdateAnswers, ComparesNumericallyAndReadsTheManifestStrictly) {
    const AnswerRow& row = GetParam();
    UpdateServer server(200, row.body);
    const auto answer = check_updates(server.base(), row.current);
    // Checked before the outcome, so a row that expects a refusal also proves that the request
    // went to the right path and query.
    EXPECT_EQ(server.asked(), "/api/updates/vistrel?platform=linux");
    if (row.ok) {
        // ASSERT leaves the test here on failure, because dereferencing an expected that holds an
        // error is undefined. The streamed error() is evaluated only when the assertion fails.
        ASSERT_TRUE(answer.has_value()) << answer.error();
        EXPECT_EQ(serialize_update_status(*answer), row.expected);
    } else {
        ASSERT_FALSE(answer.has_value());
        EXPECT_TRUE(answer.error().starts_with(row.expected)) << answer.error();
    }
}

// 1.4.10 beats 1.4.2 because 10 > 2, although as text it would sort first. A latest that does not
// parse is still passed through but never counts as an update, and the running version "dev"
// leaves both flags false even against 9.9.9. A null latest acts like a missing one, while a
// number, a repeated key or text after the object fails the whole answer. The too_long body is
// 70,012 bytes, over the 65,536 limit.
INSTANTIATE_TEST_SUITE_P(
    Check, UpdateAnswers,
    ::testing::Values(
        AnswerRow{"numeric_not_text", "1.4.2", R"({"latest":"1.4.10","url":"https://x/d","notes":"n"})",
                  R"({"latest":"1.4.10","url":"https://x/d","notes":"n","updateAvailable":true,"updateRequired":false})"},
        AnswerRow{"same_version", "1.4.2", R"({"latest":"1.4.2"})",
                  R"({"latest":"1.4.2","url":null,"notes":null,"updateAvailable":false,"updateRequired":false})"},
        AnswerRow{"letter_v", "1.4.2", R"({"latest":"v1.5.0"})",
                  R"({"latest":"v1.5.0","url":null,"notes":null,"updateAvailable":false,"updateRequired":false})"},
        AnswerRow{"two_parts", "1.4.2", R"({"latest":"1.5"})",
                  R"({"latest":"1.5","url":null,"notes":null,"updateAvailable":false,"updateRequired":false})"},
        AnswerRow{"pre_release", "1.4.2", R"({"latest":"1.5.0-beta"})",
                  R"({"latest":"1.5.0-beta","url":null,"notes":null,"updateAvailable":false,"updateRequired":false})"},
        AnswerRow{"leading_plus", "1.4.2", R"({"latest":"+1.5.0"})",
                  R"({"latest":"+1.5.0","url":null,"notes":null,"updateAvailable":true,"updateRequired":false})"},
        AnswerRow{"required", "1.9.9", R"({"minSupported":"2.0.0","latest":null})",
                  R"({"latest":null,"url":null,"notes":null,"updateAvailable":false,"updateRequired":true})"},
        AnswerRow{"unparseable_running_version", "dev", R"({"latest":"9.9.9","minSupported":"9.9.9"})",
                  R"({"latest":"9.9.9","url":null,"notes":null,"updateAvailable":false,"updateRequired":false})"},
        AnswerRow{"empty_object", "1.4.2", "{}",
                  R"({"latest":null,"url":null,"notes":null,"updateAvailable":false,"updateRequired":false})"},
        AnswerRow{"unknown_members_ignored", "1.4.2", R"({"channel":3,"latest":"1.4.3"})",
                  R"({"latest":"1.4.3","url":null,"notes":null,"updateAvailable":true,"updateRequired":false})"},
        AnswerRow{"number_not_text", "1.4.2", R"({"latest":5})", "unexpected response from " + kHost + ": ", false},
        AnswerRow{"duplicate_key", "1.4.2", R"({"latest":"1.5.0","latest":"1.6.0"})",
                  "unexpected response from " + kHost + ": ", false},
        AnswerRow{"trailing_text", "1.4.2", R"({"latest":"1.5.0"} x)", "unexpected response from " + kHost + ": ",
                  false},
        AnswerRow{"not_json", "1.4.2", "<html>", "unexpected response from " + kHost + ": ", false},
        AnswerRow{"too_long", "1.4.2", R"({"notes":")" + std::string(70'000, 'n') + R"("})",
                  "unexpected response from " + kHost + ": the answer is longer than 65536 bytes", false}),
    [](const ::testing::TestParamInfo<AnswerRow>& row_info) { return std::string(row_info.param.name); });

TEST(UpdateCheck, FailuresNameTheBuiltInHost) {
    // The body "{}" is a valid manifest, as the empty_object row shows, so the status alone must
    // cause the failure.
    for (int status : {404, 503}) {
        UpdateServer server(status, "{}");
        const auto answer = check_updates(server.base(), "1.0.0");
        ASSERT_FALSE(answer.has_value());
        EXPECT_EQ(answer.error(), "update check failed (" + std::to_string(status) + ")");
    }
    // An empty base and one that refuses must end in the same prefix; the reason that follows it
    // is not fixed here.
    for (const std::string& base : {std::string(), refused_base()}) {
        const auto answer = check_updates(base, "1.0.0");
        ASSERT_FALSE(answer.has_value());
        EXPECT_TRUE(answer.error().starts_with("could not reach " + kHost + ": ")) << answer.error();
    }
}

TEST(UpdateCheck, AServiceThatNeverAnswersTimesOut) {
    SilentServer silent;
    UpdateCheckLimits limits;
    // Replaces the 15 s default so that the test ends quickly. Running out of time is reported
    // with the same prefix as a failed connection.
    limits.total_timeout = std::chrono::milliseconds(300);
    const auto answer = check_updates(silent.base(), "1.0.0", limits);
    ASSERT_FALSE(answer.has_value());
    EXPECT_TRUE(answer.error().starts_with("could not reach " + kHost + ": ")) << answer.error();
}

TEST(UpdateCheck, ParseVersion) {
    // Trimming applies to the ends of the whole text, so the no-break and ideographic spaces go
    // while the inner space of "1. 5.0" is refused. 18446744073709551615 is the largest 64-bit
    // value; one more must give nothing instead of wrapping to 0.
    const std::vector<std::pair<std::string, std::optional<Version>>> cases = {
        {"1.4.10", Version{1, 4, 10}},
        {"\u00a0 1.4.10\u3000\n", Version{1, 4, 10}},
        {"+1.+2.+3", Version{1, 2, 3}},
        {"18446744073709551615.0.0", Version{18446744073709551615ULL, 0, 0}},
        {"18446744073709551616.0.0", std::nullopt},
        {"v1.5.0", std::nullopt},
        {"1.5", std::nullopt},
        {"1.5.0.1", std::nullopt},
        {"1.5.0-beta", std::nullopt},
        {"1. 5.0", std::nullopt},
        {"++1.5.0", std::nullopt},
        {"-1.5.0", std::nullopt},
        {"1..0", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(parse_version(text), expected) << text;
}

TEST(UpdateCheck, OnlyHttpsUrlsMayBeOpened) {
    EXPECT_TRUE(check_update_url("https://velmora.example/download"));
    // The prefix is compared byte for byte with no trimming, so upper-case HTTPS and a leading
    // space are refused, even though URL schemes are case-insensitive in general.
    for (const char* url : {"http://velmora.example/download", "HTTPS://velmora.example/", " https://x", "file:///etc",
                            "javascript:alert(1)", ""}) {
        const auto refused = check_update_url(url);
        ASSERT_FALSE(refused.has_value()) << url;
        EXPECT_EQ(refused.error(), "refusing to open a non-https url");
    }
}

}  // namespace
}  // namespace vistrel::app
