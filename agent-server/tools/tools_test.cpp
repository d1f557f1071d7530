// The event tools and the data locations on real SQLite files in a scratch home folder.

#include "tools/tools.hpp"

#include "db/event_store.hpp"
#include "json/value.hpp"
#include "mcp/json_text.hpp"
#include "tools/data_dirs.hpp"
#include "support/scratch_dir.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <ctime>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace vistrel::mcp {
namespace {

platform::EnvLookup env_of(std::map<std::string, std::string> vars) {
    return [vars = std::move(vars)](std::string_view name) -> std::optional<std::string> {
        const auto it = vars.find(std::string(name));
        if (it == vars.end()) return std::nullopt;
        return it->second;
    };
}

json::Value parse(std::string_view text) {
    auto v = json::parse(text);
    EXPECT_TRUE(v.has_value()) << text;
    return v ? *v : json::Value();
}

TEST(McpDataDirs, ModelsFolder) {
    struct Case {
        const char* name;
        std::map<std::string, std::string> env;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"override wins", {{"VISTREL_MODELS_DIR", "/opt/m"}, {"HOME", "/home/u"}}, "/opt/m"},
        {"override to a missing folder", {{"VISTREL_MODELS_DIR", "/nowhere/at/all"}}, "/nowhere/at/all"},
        {"empty override: the current folder", {{"VISTREL_MODELS_DIR", ""}, {"HOME", "/home/u"}}, ""},
        {"home only", {{"HOME", "/home/u"}}, "/home/u/.local/share/com.velmora.vistrel/models"},
        {"data home", {{"HOME", "/home/u"}, {"XDG_DATA_HOME", "/data"}}, "/data/com.velmora.vistrel/models"},
        {"relative data home ignored", {{"HOME", "/home/u"}, {"XDG_DATA_HOME", "rel"}},
         "/home/u/.local/share/com.velmora.vistrel/models"},
        {"nothing to go by", {}, "models"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(resolve_models_dir(env_of(c.env)).string(), c.expected);
    }
}

const std::string kNotRecorded =
    "Velmora Vistrel has not recorded anything yet. Open the app, add a source and a rule, and retry once it has "
    "events.";

class McpEventTools : public ::testing::Test {
protected:
    std::filesystem::path data_dir() const { return home_.path() / ".local/share/com.velmora.vistrel"; }
    std::filesystem::path db_path() const { return data_dir() / "vistrel.db"; }
    platform::EnvLookup env() const { return env_of({{"HOME", home_.path().string()}}); }

    db::StoreConnection open_store() {
        auto conn = db::open_event_store(db_path());
        EXPECT_TRUE(conn.has_value()) << (conn ? "" : conn.error().text());
        return std::move(*conn);
    }

    std::int64_t add_event(db::StoreConnection& conn, std::string time, std::int64_t source, std::string label,
                           float score = 0.5F) {
        EventRecord e;
        e.time = std::move(time);
        e.ts = 1700000000;
        e.source_id = source;
        e.source_name = "Source " + std::to_string(source);
        e.rule_id = 1;
        e.rule_name = "Rule";
        e.kind = "appear";
        e.label = std::move(label);
        e.score = score;
        e.count = 1;
        auto id = db::insert_event(conn, e);
        EXPECT_TRUE(id.has_value());
        return id.value_or(0);
    }

    // Ids of the listed events, in answer order.
    std::vector<std::int64_t> listed(const json::Value& arguments) {
        const ToolOutcome out = list_events_tool(env(), arguments);
        EXPECT_FALSE(out.is_error) << out.text;
        std::vector<std::int64_t> ids;
        const json::Value result = parse(out.text);
        if (const json::Value* events = result.find("events"); events != nullptr && events->get_array() != nullptr) {
            for (const json::Value& e : *events->get_array()) {
                const json::Value* id = e.find("id");
                if (id != nullptr && id->get_u64() != nullptr) ids.push_back(static_cast<std::int64_t>(*id->get_u64()));
            }
        }
        return ids;
    }

    vistrel::testing::ScratchDir home_;
};

TEST_F(McpEventTools, NoDatabaseIsReportedWhateverTheArguments) {
    for (const char* args : {"{}", "null", R"({"limit":3})"}) {
        EXPECT_EQ(list_events_tool(env(), parse(args)), (ToolOutcome{kNotRecorded, true}));
    }
    EXPECT_EQ(vistrel_status_tool(env()), (ToolOutcome{kNotRecorded, true}));
    EXPECT_FALSE(std::filesystem::exists(db_path()));  // never created here

    std::filesystem::create_directories(db_path());  // a folder of that name
    EXPECT_EQ(list_events_tool(env(), json::Value::object()), (ToolOutcome{kNotRecorded, true}));

    EXPECT_EQ(list_events_tool(env_of({}), json::Value::object()),
              (ToolOutcome{"cannot resolve the app data directory", true}));
    EXPECT_EQ(vistrel_status_tool(env_of({})), (ToolOutcome{"cannot resolve the app data directory", true}));
}

TEST_F(McpEventTools, AFifoNamedLikeTheDatabaseIsNotOpened) {
    std::filesystem::create_directories(data_dir());
    ASSERT_EQ(::mkfifo(db_path().c_str(), 0600), 0);
    EXPECT_EQ(list_events_tool(env(), json::Value::object()), (ToolOutcome{kNotRecorded, true}));
}

TEST_F(McpEventTools, AnEmptyFileReceivesTheSchema) {
    vistrel::testing::write_file(db_path(), "");
    EXPECT_EQ(list_events_tool(env(), json::Value::object()), (ToolOutcome{"{\n  \"events\": []\n}", false}));
}

// The agent server only reads: answering leaves an existing store byte for byte as it was, without
// building indexes (which would hold the desktop program's writes back on a large store).
TEST_F(McpEventTools, AnsweringLeavesTheStoreFileUntouched) {
    {
        auto conn = open_store();
        for (int i = 0; i < 20; ++i) add_event(conn, "2024-05-01T08:00:00", 1 + i % 2, i % 3 == 0 ? "car" : "person");
    }  // the last connection to close folds the write-ahead log into the file
    const auto bytes = [&] {
        std::ifstream in(db_path(), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    const std::string before = bytes();
    ASSERT_FALSE(before.empty());

    json::Value filter = json::Value::object();
    filter.set("day", "2024-05-01");
    filter.set("label", "car");
    filter.set("source_id", 1);
    EXPECT_FALSE(list_events_tool(env(), filter).is_error);
    EXPECT_FALSE(list_events_tool(env(), json::Value::object()).is_error);
    EXPECT_FALSE(vistrel_status_tool(env()).is_error);

    EXPECT_TRUE(bytes() == before);  // (not EXPECT_EQ: a mismatch would print the whole file)
    auto conn = open_store();
    auto indexes = db::count_rows(conn, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'events_source_id'");
    ASSERT_TRUE(indexes);
    EXPECT_EQ(*indexes, 0);
}

TEST_F(McpEventTools, AFileThatIsNoDatabase) {
    vistrel::testing::write_file(db_path(), std::string(4096, 'x'));
    EXPECT_EQ(list_events_tool(env(), json::Value::object()),
              (ToolOutcome{"could not open the events database: file is not a database", true}));
}

TEST_F(McpEventTools, LimitIsFiftyByDefaultAndKeptWithinOneToFiveHundred) {
    {
        auto conn = open_store();
        for (int i = 0; i < 520; ++i) add_event(conn, "2024-05-01T10:00:00", 1, "person");
    }
    struct Case {
        const char* name;
        const char* args;
        std::size_t count;
    };
    const std::vector<Case> cases = {
        {"no arguments", "{}", 50},        {"null arguments", "null", 50},   {"string arguments", "\"x\"", 50},
        {"array arguments", "[{\"limit\":3}]", 50},
        {"zero", R"({"limit":0})", 1},     {"three", R"({"limit":3})", 3},   {"500", R"({"limit":500})", 500},
        {"501", R"({"limit":501})", 500},  {"huge", R"({"limit":18446744073709551615})", 500},
        {"5.0", R"({"limit":5.0})", 50},   {"-3", R"({"limit":-3})", 50},    {"string", R"({"limit":"10"})", 50},
        {"true", R"({"limit":true})", 50}, {"null", R"({"limit":null})", 50}, {"Limit", R"({"Limit":3})", 50},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto ids = listed(parse(c.args));
        EXPECT_EQ(ids.size(), c.count);
        if (!ids.empty()) {
            EXPECT_EQ(ids.front(), 520);  // newest first
        }
    }
}

TEST_F(McpEventTools, FiltersBySourceLabelDayAndPagesByBeforeId) {
    {
        auto conn = open_store();
        add_event(conn, "2024-05-01T08:00:00", 1, "person");  // 1
        add_event(conn, "2024-05-01T09:00:00", 2, "car");     // 2
        add_event(conn, "2024-05-02T10:00:00", 1, "Person");  // 3
        add_event(conn, "2024-05-02T11:00:00", 2, "dog");     // 4
        add_event(conn, "2024-05-03T12:00:00", 1, "person");  // 5
    }
    using Ids = std::vector<std::int64_t>;
    EXPECT_EQ(listed(parse(R"({"source_id":1})")), (Ids{5, 3, 1}));
    EXPECT_EQ(listed(parse(R"({"source_id":-1})")), Ids{});
    EXPECT_EQ(listed(parse(R"({"source_id":1.5})")), (Ids{5, 4, 3, 2, 1}));
    EXPECT_EQ(listed(parse(R"({"source_id":"1"})")), (Ids{5, 4, 3, 2, 1}));
    EXPECT_EQ(listed(parse(R"({"source_id":9223372036854775808})")), (Ids{5, 4, 3, 2, 1}));
    EXPECT_EQ(listed(parse(R"({"label":"PERSON"})")), (Ids{5, 3, 1}));
    EXPECT_EQ(listed(parse(R"({"label":""})")), (Ids{5, 4, 3, 2, 1}));
    EXPECT_EQ(listed(parse(R"({"day":"2024-05-02"})")), (Ids{4, 3}));
    EXPECT_EQ(listed(parse(R"({"day":"2024-5-1"})")), (Ids{5, 4, 3, 2, 1}));
    EXPECT_EQ(listed(parse(R"({"day":"2024-05-01","label":"car"})")), (Ids{2}));
    // Paging: the smallest id of one page as before_id gives the next older page.
    EXPECT_EQ(listed(parse(R"({"limit":2})")), (Ids{5, 4}));
    EXPECT_EQ(listed(parse(R"({"limit":2,"before_id":4})")), (Ids{3, 2}));
    EXPECT_EQ(listed(parse(R"({"limit":2,"before_id":2})")), (Ids{1}));
    EXPECT_EQ(listed(parse(R"({"before_id":1})")), Ids{});
}

TEST_F(McpEventTools, EventsArePrettyPrintedEntries) {
    {
        auto conn = open_store();
        EventRecord e;
        e.time = "2024-05-01T10:20:30";
        e.ts = 1714558830;
        e.source_id = 3;
        e.source_name = "Porch";
        e.rule_id = 2;
        e.rule_name = "Door";
        e.kind = "appear";
        e.label = "person";
        e.score = 0.87345F;
        e.count = 2;
        e.bbox = Box{0.1F, 0.0F, 1.0F, 0.25F};
        ASSERT_TRUE(db::insert_event(conn, e).has_value());
    }
    EXPECT_EQ(list_events_tool(env(), json::Value::object()).text,
              "{\n"
              "  \"events\": [\n"
              "    {\n"
              "      \"box\": [\n"
              "        0.10000000149011612,\n"
              "        0.0,\n"
              "        1.0,\n"
              "        0.25\n"
              "      ],\n"
              "      \"clip\": null,\n"
              "      \"count\": 2,\n"
              "      \"id\": 1,\n"
              "      \"kind\": \"appear\",\n"
              "      \"label\": \"person\",\n"
              "      \"rule\": \"Door\",\n"
              "      \"score\": 0.8730000257492065,\n"
              "      \"snapshot\": null,\n"
              "      \"source\": \"Porch\",\n"
              "      \"source_id\": 3,\n"
              "      \"time\": \"2024-05-01T10:20:30\"\n"
              "    }\n"
              "  ]\n"
              "}");
}

std::string today() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &local);
    return buf;
}

TEST_F(McpEventTools, StatusReportsSourcesCountsAndPacks) {
    const auto models = home_.path() / "models";
    std::filesystem::create_directories(models);
    vistrel::testing::write_file(models / "detector_obj365_m.onnx", "x");
    {
        auto conn = open_store();
        ASSERT_TRUE(db::insert_source(conn, "Front", SourceKind::Stream{"rtsp://u:secret@cam/live"}, {}).has_value());
        ASSERT_TRUE(db::insert_source(conn, "Desk", SourceKind::Screen{1, std::nullopt}, {}).has_value());
        add_event(conn, today(), 1, "person");
        add_event(conn, "2001-01-01T00:00:00", 1, "person");
    }
    const ToolOutcome out =
        vistrel_status_tool(env_of({{"HOME", home_.path().string()}, {"VISTREL_MODELS_DIR", models.string()}}));
    ASSERT_FALSE(out.is_error) << out.text;
    EXPECT_EQ(out.text.find("secret"), std::string::npos);
    const json::Value status = parse(out.text);
    ASSERT_TRUE(status.is_object());
    std::vector<std::string> keys;
    for (const json::Member& m : *status.get_object()) keys.push_back(m.key);
    EXPECT_EQ(keys, (std::vector<std::string>{"events", "events_today", "model_packs", "models_dir", "rules", "sources"}));
    EXPECT_EQ(compact_text(*status.find("events")), "2");
    EXPECT_EQ(compact_text(*status.find("events_today")), "1");
    EXPECT_EQ(compact_text(*status.find("rules")), "0");
    EXPECT_EQ(*status.find("models_dir"), json::Value(models.string()));
    EXPECT_EQ(compact_text(*status.find("model_packs")),
              R"([{"installed":false,"pack":"standard"},{"installed":true,"pack":"extended"},)"
              R"({"installed":false,"pack":"accurate"}])");
    const json::Value* sources = status.find("sources");
    ASSERT_NE(sources, nullptr);
    const json::Array* source_list = sources->get_array();
    ASSERT_NE(source_list, nullptr);
    ASSERT_EQ(source_list->size(), 2U);
    EXPECT_EQ(compact_text((*source_list)[1]),
              R"({"id":2,"kind":"Screen { monitor: Some(1), window: None }","name":"Desk"})");
}

TEST_F(McpEventTools, StatusOfAnEmptyStoreIsExact) {
    vistrel::testing::write_file(db_path(), "");
    const auto env = env_of({{"HOME", home_.path().string()}, {"VISTREL_MODELS_DIR", "/nowhere"}});
    EXPECT_EQ(vistrel_status_tool(env).text,
              "{\n"
              "  \"events\": 0,\n"
              "  \"events_today\": 0,\n"
              "  \"model_packs\": [\n"
              "    {\n"
              "      \"installed\": false,\n"
              "      \"pack\": \"standard\"\n"
              "    },\n"
              "    {\n"
              "      \"installed\": false,\n"
              "      \"pack\": \"extended\"\n"
              "    },\n"
              "    {\n"
              "      \"installed\": false,\n"
              "      \"pack\": \"accurate\"\n"
              "    }\n"
              "  ],\n"
              "  \"models_dir\": \"/nowhere\",\n"
              "  \"rules\": 0,\n"
              "  \"sources\": []\n"
              "}");
}

TEST(McpDispatch, NamesAreComparedExactly) {
    ToolContext context;
    context.env = env_of({});
    EXPECT_EQ(dispatch_tool(context, "List_Events", json::Value::object()),
              (ToolOutcome{"unknown tool: List_Events", true}));
    EXPECT_EQ(dispatch_tool(context, "", json::Value::object()), (ToolOutcome{"unknown tool: ", true}));
    EXPECT_EQ(dispatch_tool(context, "list_events", json::Value::object()),
              (ToolOutcome{"cannot resolve the app data directory", true}));
}

}  // namespace
}  // namespace vistrel::mcp
