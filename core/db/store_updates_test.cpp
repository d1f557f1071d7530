// The updates of single rows that other parts of the program make after the fact (an event's action
// results and clip, a sort label's name, one rule), one table row per update and store state.
//
// None of them takes a float (ids are integers, the rest texts), so no non-finite value can reach
// them; the event insert's non-finite score and box are in events_table_test.cpp.

#include "db/event_store.hpp"

#include "support/scratch_dir.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace vistrel::db {
namespace {

using testing::ScratchDir;

// The rows the updates aim at.
struct Ids {
    std::int64_t source_a = 0;
    std::int64_t source_b = 0;
    std::int64_t rule_of_a = 0;
    std::int64_t event = 0;
    std::int64_t label = 0;
};

// How the store is when the update runs.
enum class State {
    Open,
    Closed,     // a connection that was moved away: its handle is gone
    ReadOnly,  // SQLite refuses every write (as on a read-only file)
};

struct UpdateCase {
    std::string name;
    State state;
    // Runs the update and answers what came of it: "ok", the RuleRemoval, or the error text.
    std::function<std::string(StoreConnection&, const Ids&)> run;
    std::string answer;
    // What the store holds afterwards (see StoreUpdates::contents); empty: what it held before.
    std::string after;
};

std::string answer_of(const StoreResult<void>& result) { return result ? "ok" : result.error().text(); }

std::string answer_of(const StoreResult<RuleRemoval>& result) {
    if (!result) return result.error().text();
    switch (*result) {
        case RuleRemoval::Removed: return "removed";
        case RuleRemoval::NoSuchRule: return "no such rule";
        case RuleRemoval::OtherSource: return "other source";
    }
    return "?";
}

class StoreUpdates : public ::testing::TestWithParam<UpdateCase> {
protected:
    StoreUpdates() : conn_(std::move(*open_event_store(dir_ / "vistrel.db"))) {
        ids_.source_a = *insert_source(conn_, "A", SourceKind::Webcam{"Cam"}, {});
        ids_.source_b = *insert_source(conn_, "B", SourceKind::Webcam{"Cam"}, {});
        Rule rule;
        rule.name = "Door";
        rule.source_id = ids_.source_a;
        ids_.rule_of_a = *save_rule_row(conn_, rule);
        rule.source_id = ids_.source_b;
        (void)*save_rule_row(conn_, rule);
        EventRecord event;
        event.time = "2026-03-01T08:05:09";
        event.kind = "appears";
        ids_.event = *insert_event(conn_, event);
        ids_.label = *insert_sort_label(conn_, "Cat");
    }

    // Everything the updates could change, read back through the store.
    std::string contents() {
        auto event = get_event_row(conn_, ids_.event);
        auto labels = list_sort_labels(conn_);
        auto rules = load_rules(conn_, std::nullopt);
        if (!event || !*event || !labels || !rules) return "unreadable";
        const auto text = [](const std::optional<std::string>& value) { return value.value_or("-"); };
        std::string out = fmt::format("actions={} snapshot={} clip={} | labels=", text((*event)->actions),
                                      text((*event)->snapshot), text((*event)->clip));
        for (const SortLabel& label : *labels) out += fmt::format("[{}]", label.name);
        out += " | rules=";
        for (const Rule& rule : *rules) out += fmt::format("[{}@{}]", rule.id, rule.source_id);
        return out;
    }

    std::string run(const UpdateCase& c) {
        switch (c.state) {
            case State::Open: return c.run(conn_, ids_);
            case State::Closed: {
                StoreConnection kept = std::move(conn_);
                std::string answer = c.run(conn_, ids_);
                conn_ = std::move(kept);
                return answer;
            }
            case State::ReadOnly: {
                EXPECT_TRUE(conn_.execute_batch("PRAGMA query_only = ON;"));
                std::string answer = c.run(conn_, ids_);
                EXPECT_TRUE(conn_.execute_batch("PRAGMA query_only = OFF;"));
                return answer;
            }
        }
        return "?";
    }

    ScratchDir dir_;
    StoreConnection conn_;
    Ids ids_;
};

const std::string kBefore = "actions=- snapshot=- clip=- | labels=[Cat] | rules=[1@1][2@2]";
const std::string kClosed = "bad parameter or other API misuse";
const std::string kReadOnly = "attempt to write a readonly database";
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

// One update, called with the fixture's ids (or others).
std::string actions_with_snapshot(StoreConnection& conn, const Ids& ids) {
    return answer_of(set_event_actions(conn, ids.event, R"([{"action":"snapshot"}])", "/s.jpg"));
}
std::string clip(StoreConnection& conn, const Ids& ids) { return answer_of(set_event_clip(conn, ids.event, "/c.mp4")); }
std::string rename(StoreConnection& conn, const Ids& ids) { return answer_of(rename_sort_label(conn, ids.label, "Dog")); }
std::string remove_rule(StoreConnection& conn, const Ids& ids) {
    return answer_of(delete_rule(conn, ids.rule_of_a, ids.source_a));
}

std::vector<UpdateCase> update_cases() {
    std::vector<UpdateCase> cases = {
        // Written.
        {"actions_and_snapshot", State::Open, actions_with_snapshot, "ok",
         R"(actions=[{"action":"snapshot"}] snapshot=/s.jpg clip=- | labels=[Cat] | rules=[1@1][2@2])"},
        {"actions_without_snapshot_keep_the_stored_one", State::Open,
         [](StoreConnection& conn, const Ids& ids) {
             (void)set_event_actions(conn, ids.event, "[]", "/s.jpg");
             return answer_of(set_event_actions(conn, ids.event, R"([{"action":"log"}])", std::nullopt));
         },
         "ok", R"(actions=[{"action":"log"}] snapshot=/s.jpg clip=- | labels=[Cat] | rules=[1@1][2@2])"},
        {"clip", State::Open, clip, "ok", "actions=- snapshot=- clip=/c.mp4 | labels=[Cat] | rules=[1@1][2@2]"},
        {"label_name", State::Open, rename, "ok", "actions=- snapshot=- clip=- | labels=[Dog] | rules=[1@1][2@2]"},
        {"label_name_stored_untrimmed", State::Open,
         [](StoreConnection& conn, const Ids& ids) { return answer_of(rename_sort_label(conn, ids.label, " Dog ")); },
         "ok", "actions=- snapshot=- clip=- | labels=[ Dog ] | rules=[1@1][2@2]"},
        {"label_name_empty", State::Open,
         [](StoreConnection& conn, const Ids& ids) { return answer_of(rename_sort_label(conn, ids.label, "")); }, "ok",
         "actions=- snapshot=- clip=- | labels=[] | rules=[1@1][2@2]"},
        {"rule_of_its_source", State::Open, remove_rule, "removed",
         "actions=- snapshot=- clip=- | labels=[Cat] | rules=[2@2]"},

        // A rule named with another source stays.
        {"rule_of_another_source", State::Open,
         [](StoreConnection& conn, const Ids& ids) {
             return answer_of(delete_rule(conn, ids.rule_of_a, ids.source_b));
         },
         "other source", ""},
    };

    // A missing row changes nothing and is no error, whatever the id.
    const std::pair<const char*, std::function<std::int64_t(const Ids&)>> missing_ids[] = {
        {"next", [](const Ids& ids) { return ids.event + 100; }},
        {"zero", [](const Ids&) { return std::int64_t{0}; }},
        {"negative", [](const Ids&) { return std::int64_t{-1}; }},
        {"max", [](const Ids&) { return kMax; }},
        {"min", [](const Ids&) { return kMin; }},
    };
    for (const auto& [id_name, id_of] : missing_ids) {
        const auto add = [&, id_of = id_of](const std::string& update, std::function<std::string(StoreConnection&, std::int64_t)> run,
                                            std::string answer) {
            cases.push_back({"missing_" + update + "_" + id_name, State::Open,
                             [run, id_of](StoreConnection& conn, const Ids& ids) { return run(conn, id_of(ids)); },
                             std::move(answer), ""});
        };
        add("event_actions",
            [](StoreConnection& conn, std::int64_t id) { return answer_of(set_event_actions(conn, id, "[]", "/s.jpg")); },
            "ok");
        add("event_clip", [](StoreConnection& conn, std::int64_t id) { return answer_of(set_event_clip(conn, id, "/c.mp4")); },
            "ok");
        add("label", [](StoreConnection& conn, std::int64_t id) { return answer_of(rename_sort_label(conn, id, "Dog")); },
            "ok");
        add("rule",
            [](StoreConnection& conn, std::int64_t id) { return answer_of(delete_rule(conn, id, 1)); }, "no such rule");
    }

    // A closed or read-only store answers SQLite's error and changes nothing.
    const std::pair<const char*, std::function<std::string(StoreConnection&, const Ids&)>> updates[] = {
        {"event_actions", actions_with_snapshot},
        {"event_clip", clip},
        {"label", rename},
        {"rule", remove_rule},
    };
    for (const auto& [update, run] : updates) {
        cases.push_back({std::string("closed_store_") + update, State::Closed, run, kClosed, ""});
        cases.push_back({std::string("read_only_store_") + update, State::ReadOnly, run, kReadOnly, ""});
    }
    return cases;
}

TEST_P(StoreUpdates, AnswerAndWhatTheStoreHoldsAfterwards) {
    const UpdateCase& c = GetParam();
    ASSERT_EQ(contents(), kBefore);
    EXPECT_EQ(run(c), c.answer);
    EXPECT_EQ(contents(), c.after.empty() ? kBefore : c.after);
}

INSTANTIATE_TEST_SUITE_P(Table, StoreUpdates, ::testing::ValuesIn(update_cases()),
                         [](const ::testing::TestParamInfo<UpdateCase>& param) { return param.param.name; });

}  // namespace
}  // namespace vistrel::db
