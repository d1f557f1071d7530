#include "telemetry/event.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace vistrel::telemetry {
namespace {

TEST(QueueLine, KeepsDeclaredOrderAndLeavesAbsentFieldsOut) {
    EXPECT_EQ(write_queue_line(Event{"app_open", std::nullopt, std::nullopt, std::nullopt}), R"({"e":"app_open"})");
    EXPECT_EQ(write_queue_line(Event{"source_stopped", 1.5, "0123456789abcdef", 7}),
              R"({"e":"source_stopped","d":1.5,"s":"0123456789abcdef","t":7})");
    EXPECT_EQ(write_queue_line(Event{"x", std::nullopt, std::nullopt, 18446744073709551615ULL}),
              R"({"e":"x","t":18446744073709551615})");
}

TEST(QueueLine, NonFiniteValueIsNullAndReadsBackAbsent) {
    for (double value : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
        const std::string line = write_queue_line(Event{"x", value, "s", 1});
        EXPECT_EQ(line, R"({"e":"x","d":null,"s":"s","t":1})");
        EXPECT_EQ(read_event(line), (Event{"x", std::nullopt, "s", 1}));
    }
}

TEST(QueueLine, RoundTrips) {
    const Event event{"rule_added_area_enter", -2.25, "abc", 123456};
    EXPECT_EQ(read_event(write_queue_line(event)), event);
}

TEST(ReadEvent, AcceptsOnlyObjectsWithATextName) {
    struct Case {
        const char* line;
        std::optional<Event> expected;
    };
    const Case cases[] = {
        {"", std::nullopt},
        {"{}", std::nullopt},
        {"[]", std::nullopt},
        {"not json", std::nullopt},
        {R"({"e":1})", std::nullopt},
        {R"({"e":null})", std::nullopt},
        {R"({"e":"x","d":"1"})", std::nullopt},
        {R"({"e":"x","s":5})", std::nullopt},
        {R"({"e":"x","t":-1})", std::nullopt},
        {R"({"e":"x","t":1.5})", std::nullopt},
        {R"({"e":"x"} trailing)", std::nullopt},
        {R"({"e":"x"})", Event{"x", std::nullopt, std::nullopt, std::nullopt}},
        // Other keys are ignored; null is an absent optional field.
        {R"({"e":"x","extra":[1,2],"d":null,"s":null,"t":null})", Event{"x", std::nullopt, std::nullopt, std::nullopt}},
        // An integer value is still a number for "d".
        {R"({"t":5,"s":"a","d":3,"e":"y"})", Event{"y", 3.0, "a", 5}},
        {R"({"e":"z","d":-4})", Event{"z", -4.0, std::nullopt, std::nullopt}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(read_event(c.line), c.expected);
    }
}

TEST(ReadQueue, SkipsUnreadableLinesAndDropsCarriageReturns) {
    const std::string text = "\n{}\n{\"e\":\"a\",\"t\":1}\r\n\r\n{broken\n{\"e\":\"b\"}";
    const auto events = read_queue(text);
    ASSERT_EQ(events.size(), 2U);
    EXPECT_EQ(events[0], (Event{"a", std::nullopt, std::nullopt, 1}));
    EXPECT_EQ(events[1], (Event{"b", std::nullopt, std::nullopt, std::nullopt}));
}

TEST(BatchBody, HasSortedKeysAtEveryLevel) {
    const Sender sender{"vistrel", "1.2.3", "00112233445566778899aabbccddeeff", "linux"};
    const std::vector<Event> events{
        Event{"app_open", std::nullopt, "s1", 0},
        Event{"source_stopped", 2.5, "s1", 40},
    };
    EXPECT_EQ(batch_body(sender, events),
              R"({"app":"vistrel","events":[{"e":"app_open","s":"s1","t":0},{"d":2.5,"e":"source_stopped","s":"s1","t":40}],)"
              R"("installId":"00112233445566778899aabbccddeeff","os":"linux","version":"1.2.3"})");
}

}  // namespace
}  // namespace vistrel::telemetry
