/*
 * Pins the JSON that events are written as and the filters that are read back from it. The writing
 * tests compare exact text, then parse a list again to show that nested JSON text survives. The
 * reading tests cover objects, arrays, nulls and integer limits through deserialize_event_filter,
 * and event_filter_arg is checked for the full wording of its command errors.
 */
#include "db/event_record.hpp"

#include "json/value.hpp"
#include "json/record_test_util.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace vistrel {
namespace {

EventRecord sample_event() {
    // Designated initializers must follow the declaration order of EventRecord. The clip stays
    // empty so that the full record also shows a null, and the actions text contains quotes that
    // the writer has to escape.
    return EventRecord{.id = 41,
                       .time = "2025-03-14T09:26:53",
                       .ts = 1741944413,
                       .source_id = 2,
                       .source_name = "Yard",
                       .rule_id = 7,
                       .rule_name = "Door",
                       .kind = "crossed",
                       .label = "person",
                       .track_id = 12,
                       .score = 0.875F,
                       .count = 1,
                       .bbox = Box{0.1F, 0.2F, 0.5F, 0.9F},
                       .snapshot = "/data/captures/41.jpg",
                       .clip = std::nullopt,
                       .actions = R"([{"action":"notify","ok":true,"message":"shown","path":null}])",
                       .throttled = true};
}

TEST(EventRecordJson, AllSeventeenKeysInOrder) {
    std::string out;
    serialize_event_record(sample_event(), out);
    // The box values come out as 0.1 and 0.2, the shortest text for a float; widened to double
    // first, 0.1F would print as 0.10000000149011612.
    EXPECT_EQ(out, R"({"id":41,"time":"2025-03-14T09:26:53","ts":1741944413,"sourceId":2,"sourceName":"Yard",)"
                   R"("ruleId":7,"ruleName":"Door","kind":"crossed","label":"person","trackId":12,"score":0.875,)"
                   R"("count":1,"bbox":[0.1,0.2,0.5,0.9],"snapshot":"/data/captures/41.jpg","clip":null,)"
                   R"("actions":"[{\"action\":\"notify\",\"ok\":true,\"message\":\"shown\",\"path\":null}]",)"
                   R"("throttled":true})");
}

TEST(EventRecordJson, AbsentAndNonFiniteValuesAreNull) {
    EventRecord event;
    event.id = 1;
    event.kind = "feed_lost";
    // JSON has no NaN, so the score becomes null although the field is not optional.
    event.score = std::numeric_limits<float>::quiet_NaN();
    std::string out;
    serialize_event_record(event, out);
    EXPECT_EQ(out, R"({"id":1,"time":"","ts":0,"sourceId":0,"sourceName":"","ruleId":0,"ruleName":"",)"
                   R"("kind":"feed_lost","label":"","trackId":null,"score":null,"count":0,"bbox":null,)"
                   R"("snapshot":null,"clip":null,"actions":null,"throttled":false})");
    // Just the infinite coordinate turns into null; the array keeps its four places.
    event.bbox = Box{0.1F, 0.2F, std::numeric_limits<float>::infinity(), 0.4F};
    // The serializer appends, so without this the search would run over both records.
    out.clear();
    serialize_event_record(event, out);
    EXPECT_NE(out.find(R"("bbox":[0.1,0.2,null,0.4])"), std::string::npos) << out;
}

TEST(EventRecordJson, StoredActionsTextSurvivesTheOuterJson) {
    EventRecord event = sample_event();
    // This raw string already holds JSON escapes. Writing the record adds a second level of
    // escaping, and parsing must remove exactly that level and leave the inner one alone.
    event.actions = R"([{"action":"log","ok":false,"message":"can't \"open\" C:\\x","path":null}])";
    const auto parsed = json::parse(serialize_event_records({event, sample_event()}));
    ASSERT_TRUE(parsed.has_value());
    const auto* list = parsed->get_array();
    ASSERT_TRUE(list != nullptr);
    ASSERT_EQ(list->size(), 2U);
    const auto* actions = (*list)[0].find("actions");
    // The pointers are checked before they are dereferenced below; a key that is missing or holds
    // no string ends the test here.
    ASSERT_TRUE(actions != nullptr && actions->get_string() != nullptr);
    EXPECT_EQ(*actions->get_string(), *event.actions);
    EXPECT_EQ(serialize_event_records({}), "[]");
}

// Fields without a parameter stay absent, so comparing with this result also shows that the reader
// set nothing else.
EventFilter filter(std::optional<std::int64_t> source_id, std::optional<std::string> label = std::nullopt,
                   std::optional<std::uint64_t> limit = std::nullopt) {
    EventFilter f;
    f.source_id = source_id;
    f.label = std::move(label);
    f.limit = limit;
    return f;
}

TEST(EventFilterJson, ReadsConditions) {
    const auto none = deserialize_event_filter(testing::args("{}"));
    ASSERT_TRUE(none.has_value());
    EXPECT_EQ(*none, EventFilter{});

    // The unknown key "extra" is ignored, and the label keeps its capital letter. The limit of
    // 5000 is kept as sent, because the cap of 2000 is applied in query_events and not while
    // reading.
    const auto all = deserialize_event_filter(testing::args(
        R"({"sourceId":2,"ruleId":-3,"label":"Person","day":"2025-03-14","beforeId":100,"limit":5000,"extra":[1]})"));
    ASSERT_TRUE(all.has_value());
    EXPECT_EQ(
        *all,
        (EventFilter{
            .source_id = 2, .rule_id = -3, .label = "Person", .day = "2025-03-14", .before_id = 100, .limit = 5000}));

    // An explicit null means the same as a missing key: no condition.
    const auto nulls = deserialize_event_filter(
        testing::args(R"({"sourceId":null,"ruleId":null,"label":null,"day":null,"beforeId":null,"limit":null})"));
    ASSERT_TRUE(nulls.has_value());
    EXPECT_EQ(*nulls, EventFilter{});

    // Array elements are taken in field order: source_id 1, no rule_id, label "cat". A short array
    // leaves the remaining fields absent.
    const auto array = deserialize_event_filter(testing::args(R"([1,null,"cat"])"));
    ASSERT_TRUE(array.has_value());
    EXPECT_EQ(*array, filter(1, "cat"));

    // These are the ends of the 64-bit ranges. A reader that went through double would lose them,
    // since double holds every integer exactly only up to 2^53. The empty day is a present value,
    // distinct from an absent one.
    const auto extremes = deserialize_event_filter(testing::args(
        R"({"sourceId":-9223372036854775808,"beforeId":9223372036854775807,"limit":18446744073709551615,"day":""})"));
    ASSERT_TRUE(extremes.has_value());
    EXPECT_EQ(extremes->source_id, std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(extremes->before_id, std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(extremes->limit, std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(extremes->day, "");
}

TEST(EventFilterArgument, CommandErrors) {
    struct Case {
        const char* name;
        std::string_view args;
        std::string_view command;
        std::string_view error;
    };
    // The integer 9223372036854775808 is one above the signed maximum, so it is reported as an
    // invalid value, while 2.0 is an invalid type even though it is whole. The array of seven has
    // six acceptable elements for the six fields, which leaves its length as the only fault. A
    // null filter is refused, unlike a null inside the filter.
    const Case cases[] = {
        {"missing", "{}", "list_events",
         "invalid args `filter` for command `list_events`: command list_events missing required key filter"},
        {"missing, export", R"({"path":"/tmp/x.csv"})", "export_events_csv",
         "invalid args `filter` for command `export_events_csv`: command export_events_csv missing required key "
         "filter"},
        {"integer", R"({"filter":5})", "list_events",
         "invalid args `filter` for command `list_events`: invalid type: integer `5`, expected struct EventFilter"},
        {"null", R"({"filter":null})", "list_events",
         "invalid args `filter` for command `list_events`: invalid type: null, expected struct EventFilter"},
        {"source id float", R"({"filter":{"sourceId":2.0}})", "list_events",
         "invalid args `filter` for command `list_events`: invalid type: floating point `2.0`, expected i64"},
        {"source id too large", R"({"filter":{"sourceId":9223372036854775808}})", "list_events",
         "invalid args `filter` for command `list_events`: invalid value: integer `9223372036854775808`, expected i64"},
        {"rule id string", R"({"filter":{"ruleId":"3"}})", "list_events",
         R"(invalid args `filter` for command `list_events`: invalid type: string "3", expected i64)"},
        {"limit negative", R"({"filter":{"limit":-1}})", "list_events",
         "invalid args `filter` for command `list_events`: invalid value: integer `-1`, expected usize"},
        {"limit float", R"({"filter":{"limit":10.5}})", "list_events",
         "invalid args `filter` for command `list_events`: invalid type: floating point `10.5`, expected usize"},
        {"label integer", R"({"filter":{"label":1}})", "list_events",
         "invalid args `filter` for command `list_events`: invalid type: integer `1`, expected a string"},
        {"array too long", R"({"filter":[1,2,"a","b",3,4,5]})", "list_events",
         "invalid args `filter` for command `list_events`: invalid length 7, expected fewer elements in array"},
        // Keys are visited in byte order: "day" before "limit" before "sourceId".
        {"first key in byte order", R"({"filter":{"sourceId":"x","limit":-1,"day":5}})", "list_events",
         "invalid args `filter` for command `list_events`: invalid type: integer `5`, expected a string"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto got = event_filter_arg(testing::args(c.args), c.command);
        // Reading error() from a result that holds a value is undefined, so this must stop the
        // test first. It leaves the whole test, and the later cases do not run; the trace names
        // the case that failed.
        ASSERT_FALSE(got.has_value());
        EXPECT_EQ(got.error(), c.error);
    }
    // The key argument is left out here and above, so its default "filter" is used.
    const auto ok = event_filter_arg(testing::args(R"({"filter":{"sourceId":3,"day":null,"label":null,"limit":300}})"),
                                     "list_events");
    ASSERT_TRUE(ok.has_value());
    EXPECT_EQ(*ok, filter(3, std::nullopt, 300));
}

}  // namespace
}  // namespace vistrel
