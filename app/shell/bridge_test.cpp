/*
 * Checks the bridge's helper functions and the command thread without a window or web view. The
 * bridge tests pass in literal messages, addresses and event names and compare the exact results.
 * The command thread test lets its jobs write to a shared vector and set under a mutex, then reads
 * both once the thread has been joined.
 */
#include "app/shell/bridge.hpp"

#include "app/shell/command_thread.hpp"
#include "json/write.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

namespace vistrel::app {
namespace {

using namespace std::string_literals;

TEST(Bridge, MessagesWithTheWrongKeyAreDropped) {
    const std::string key = make_bridge_key();
    EXPECT_EQ(key.size(), 32U);
    EXPECT_NE(key, make_bridge_key());

    // The arguments go in as b, a and are expected back as a, b: the comparison relies on sorted
    // keys, not on the order the page wrote them.
    auto call = parse_bridge_message(R"({"key":")" + key + R"(","cmd":"echo","args":{"b":1,"a":[2]}})", key);
    ASSERT_TRUE(call);
    EXPECT_EQ(call->cmd, "echo");
    EXPECT_EQ(json::to_string(call->args), R"({"a":[2],"b":1})");

    // A message without args is still a call; its arguments become an empty object.
    auto no_args = parse_bridge_message(R"({"key":")" + key + R"(","cmd":"get_settings"})", key);
    ASSERT_TRUE(no_args);
    EXPECT_EQ(json::to_string(no_args->args), "{}");

    // The last case is the right key without its first character, 31 of 32, so a partial match
    // must fail too. The s suffixes give every element the type std::string, which the braced list
    // needs to compile.
    for (const std::string& bad : {R"({"key":"x","cmd":"echo"})"s, R"({"cmd":"echo"})"s,
                                   R"({"key":")" + key + R"(","cmd":5})", R"({"key":")" + key + R"("})",
                                   "not json"s, R"(["key"])"s, R"({"key":")" + key.substr(1) + R"(","cmd":"echo"})"}) {
        EXPECT_FALSE(parse_bridge_message(bad, key)) << bad;
    }
}

TEST(Bridge, AnswersAndScript) {
    EXPECT_EQ(reply_ok(R"({"a":1})"), R"({"ok":true,"value":{"a":1}})");
    EXPECT_EQ(reply_error("Command x not found"), R"({"ok":false,"error":"Command x not found"})");
    // The input holds a real newline, while the raw string expects a backslash followed by n.
    EXPECT_EQ(reply_error("quote \" and \n"), R"({"ok":false,"error":"quote \" and \n"})");

    // An unescaped quote in the key would end the script's string literal early.
    const std::string script = bridge_script("abc\"def");
    EXPECT_NE(script.find(R"(const key = "abc\"def";)"), std::string::npos);
    EXPECT_NE(script.find(R"(vistrelOrigin: "vistrel://localhost")"), std::string::npos);
    EXPECT_NE(script.find("Object.freeze"), std::string::npos);
}

TEST(Bridge, OnlyThePageOriginIsLocal) {
    for (const char* uri : {"vistrel-ui://app/index.html", "vistrel-ui://app/index.html#events"}) {
        EXPECT_TRUE(is_page_uri(uri)) << uri;
        EXPECT_TRUE(navigation_allowed(uri)) << uri;
    }
    // Other answers of the page scheme are no page: a missing file, the page's own files, a query.
    for (const char* uri : {"vistrel://localhost/file?p=/x.html", "vistrel-ui://apps/index.html", "vistrel-ui://app",
                            "vistrel-ui://app/", "vistrel-ui://app/no-such-page", "vistrel-ui://app/index.html?x=1",
                            "vistrel-ui://app/index.html.bak", "vistrel-ui://app/index.htm",
                            "vistrel-ui://app/assets/index.js", "vistrel-ui://app/index.html/x",
                            "https://example.com/", "file:///etc/passwd", "about:blank", "VISTREL-UI://app/"}) {
        EXPECT_FALSE(is_page_uri(uri)) << uri;
        EXPECT_FALSE(navigation_allowed(uri)) << uri;
    }
}

TEST(Bridge, ListenersByEvent) {
    EventListeners listeners;
    const auto a = listeners.listen("preview", 7);
    const auto b = listeners.listen("preview", 8);
    const auto c = listeners.listen("event:new", 9);
    EXPECT_NE(a, b);
    auto preview = listeners.targets("preview");
    ASSERT_EQ(preview.size(), 2U);
    EXPECT_EQ(preview[0].handler, 7);
    // Targets come back in the order they were registered, so the second is b.
    EXPECT_EQ(preview[1].event_id, b);
    listeners.unlisten("event:new", a);  // wrong event name: nothing removed
    EXPECT_EQ(listeners.targets("preview").size(), 2U);
    listeners.unlisten("preview", a);
    EXPECT_EQ(listeners.targets("preview").size(), 1U);
    EXPECT_EQ(listeners.targets("event:new")[0].event_id, c);
    listeners.clear();
    EXPECT_TRUE(listeners.targets("event:new").empty());
}

TEST(CommandThread, RunsJobsInArrivalOrderOnOneThread) {
    std::vector<int> order;
    std::set<std::thread::id> threads;
    std::mutex lock;
    {
        CommandThread commands;
        for (int i = 0; i < 500; ++i) {
            commands.post([&, i] {
                std::lock_guard guard(lock);
                order.push_back(i);
                threads.insert(std::this_thread::get_id());
            });
        }
        // Thrown between jobs 499 and 500: the entry 500 arrives only if the thread outlives the
        // exception.
        commands.post([] { throw std::runtime_error("a failing command"); });
        commands.post([&] {
            std::lock_guard guard(lock);
            order.push_back(500);
        });
        // Joins the thread, so the checks below can read without the lock. The destructor then
        // calls stop() a second time.
        commands.stop();  // runs what is queued first
        commands.post([&] { order.push_back(-1); });  // ignored after stop
    }
    // 500 jobs from the loop plus the one after the throw; a shorter vector must end the test
    // before it is indexed.
    ASSERT_EQ(order.size(), 501U);
    for (int i = 0; i <= 500; ++i) EXPECT_EQ(order[static_cast<std::size_t>(i)], i);
    EXPECT_EQ(threads.size(), 1U);
    EXPECT_EQ(threads.count(std::this_thread::get_id()), 0U);
}

}  // namespace
}  // namespace vistrel::app
