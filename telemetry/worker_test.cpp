// The client and its worker against real HTTP servers on 127.0.0.1.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <algorithm>
#include <chrono>
#include <future>
#include <thread>
#include <optional>
#include <string>
#include <vector>

#include "json/value.hpp"
#include "support/scratch_dir.hpp"
#include "telemetry/crash_hook.hpp"
#include "telemetry/crash_report.hpp"
#include "telemetry/event.hpp"
#include "telemetry/telemetry.hpp"
#include "telemetry/test_server.hpp"
#include "telemetry/worker.hpp"

namespace vistrel::telemetry {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::Received;
using testing::TestServer;
using vistrel::testing::read_file;
using vistrel::testing::ScratchDir;
using vistrel::testing::write_file;

// Generous bounds for waits that normally end in milliseconds (sanitizer builds are slow).
constexpr auto kWorkerEnd = 20s;

// A parse failure is recorded together with the text. EXPECT_TRUE does not stop the test, so a
// default Value is returned in place of the result that is not there.
json::Value parse(const std::string& text) {
    auto value = json::parse(text);
    EXPECT_TRUE(value) << text;
    return value ? *value : json::Value();
}

// An absent key and a value that is not a string both give "<missing>", so the caller's comparison
// fails with a readable word instead of a null pointer being followed.
std::string text_of(const json::Value& object, std::string_view key) {
    const json::Value* v = object.find(key);
    return v != nullptr && v->is_string() ? *v->get_string() : std::string("<missing>");
}

// Lower-case hexadecimal digits, `size` of them.
bool is_hex_id(std::string_view text, std::size_t size) {
    if (text.size() != size) return false;
    for (char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

// The event objects of one batch body.
json::Array events_of(const std::string& body) {
    const json::Value batch = parse(body);
    const json::Value* events = batch.find("events");
    // One null pointer stands for both a missing "events" key and one of the wrong type. The
    // caller goes on after the failure with an empty array, so a test that takes front() or back()
    // has to assert that it is not empty first.
    const json::Array* list = events != nullptr ? events->get_array() : nullptr;
    EXPECT_NE(list, nullptr) << body;
    return list != nullptr ? *list : json::Array{};
}

// A field that must be an unsigned integer; 0 (and a failure) when it is not.
std::uint64_t u64_of(const json::Value& object, std::string_view key) {
    const json::Value* v = object.find(key);
    const std::uint64_t* n = v != nullptr ? v->get_u64() : nullptr;
    EXPECT_NE(n, nullptr) << key;
    return n != nullptr ? *n : 0;
}

// The event names of one batch body, in order.
std::vector<std::string> names(const std::string& body) {
    std::vector<std::string> out;
    const json::Value batch = parse(body);
    const json::Value* events = batch.find("events");
    // Unlike events_of, a body without an "events" array records no failure here; the empty list
    // then shows up in the caller's own comparison.
    if (events == nullptr || !events->is_array()) return out;
    for (const json::Value& e : *events->get_array()) out.push_back(text_of(e, "e"));
    return out;
}

// Joins the batches in order of arrival, so a test can check what was sent without depending on
// how the worker split it into uploads.
std::vector<std::string> names(const std::vector<Received>& requests) {
    std::vector<std::string> out;
    for (const Received& r : requests) {
        for (auto& name : names(r.body)) out.push_back(name);
    }
    return out;
}

std::vector<std::string> lines_of(const fs::path& path) {
    std::vector<std::string> lines;
    const std::string text = read_file(path);
    std::size_t start = 0;
    // A line end at the very end adds no empty line: "a\nb\n" gives "a" and "b". Empty lines in
    // between are kept, and text after the last line end still counts as a line.
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        lines.push_back(text.substr(start, end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return lines;
}

// Uses the same read_queue as the worker's start-up, so the result is what the next run would
// load, not what the raw file holds; lines_of is there for the raw text.
std::vector<std::string> queue_names(const fs::path& path) {
    std::vector<std::string> out;
    for (const Event& e : read_queue(read_file(path))) out.push_back(e.e);
    return out;
}

// "e7" for ("e", 7).
std::string numbered_name(const char* prefix, int number) {
    std::string name(prefix);
    name += std::to_string(number);
    return name;
}

// Counts from 0, so numbered("e", 19) is e0 to e18.
std::vector<std::string> numbered(const char* prefix, int count) {
    std::vector<std::string> out;
    for (int i = 0; i < count; ++i) out.push_back(numbered_name(prefix, i));
    return out;
}

// Gives every test a scratch folder, a recording server and options with a one-hour flush
// interval, so events go out only with a full batch, a switch-off or the exit. `start` and `end`
// enclose one run of the program; several runs within a test share the folder and the server,
// which is how the restart tests work.
class TelemetryTest : public ::testing::Test {
protected:
    // An opt-out and the crash folder are remembered for the whole process, and tests may share
    // one. Without the reset, an earlier test could leave telemetry off or the wrong folder
    // recorded for this one.
    void SetUp() override { detail::reset_process_state_for_testing(); }

    // Timing for tests: the worker wakes often, the quiet-time flush never comes unless asked for.
    TelemetryOptions options_for(std::string base) const {
        TelemetryOptions options;
        options.timing.receive_timeout = 20ms;
        options.timing.flush_interval = 1h;
        options.timing.http_timeout = 5s;
        // None of these three paths exists until a test creates it, so a plain start finds no
        // opt-out.
        options.executable_dir = dir / "exe";
        options.user_policy_file = dir / "user" / "DisableAnalytics";
        options.machine_policy_file = dir / "machine" / "DisableAnalytics";
        options.api_base = std::move(base);
        return options;
    }

    // A start with telemetry on records "app_open" before anything the test tracks, so that event
    // heads the run's own events and has to be counted in every batch size.
    TelemetryClient start(bool enabled, const std::string& base) {
        return telemetry_init(data, "vistrel", "1.2.3", enabled, options_for(base));
    }

    // Ends a client the way the program's last reference going away does, and waits for the worker.
    static void end(std::optional<TelemetryClient>& client) {
        // The watch has to be taken while the handle still exists. `client` must hold a value and
        // be the last copy, otherwise the channel stays open and the wait runs out. ASSERT_TRUE
        // leaves only this helper, so the test itself carries on after a failure.
        const WorkerWatch watch = client->watch();
        client.reset();
        ASSERT_TRUE(watch.wait(kWorkerEnd)) << "the worker did not end";
    }

    fs::path queue_file() const { return data / kQueueFile; }
    fs::path crash_file() const { return data / kCrashFile; }

    // `data` is initialised from `dir`, so `dir` has to stay declared before it.
    ScratchDir dir;
    fs::path data = dir / "config" / "com.velmora.vistrel";
    TestServer server;
};

// The other tests count on some of these without setting them: options_for leaves the batch size
// of 20, the cap of 500 and the 400 ms shutdown wait as they are.
TEST(TelemetryTiming, DefaultsAreTheProducts) {
    const TelemetryTiming timing;
    EXPECT_EQ(timing.http_timeout, 10s);
    EXPECT_EQ(timing.fallback_http_timeout, 30s);
    EXPECT_EQ(timing.receive_timeout, 5s);
    EXPECT_EQ(timing.flush_interval, 30s);
    EXPECT_EQ(timing.batch_size, 20U);
    EXPECT_EQ(timing.max_buffered, 500U);
    EXPECT_EQ(timing.shutdown_wait, 400ms);
}

TEST_F(TelemetryTest, TwentiethEventSendsTheBatchAtOnce) {
    std::optional<TelemetryClient> client = start(true, server.base());
    // "app_open" and e0 to e18 make exactly 20 events. With 18 tracked events the batch would stay
    // one short and nothing would arrive before the exit.
    for (const auto& name : numbered("e", 19)) track(*client, name);

    const auto batches = server.wait_for("/api/telemetry", 1);
    ASSERT_EQ(batches.size(), 1U);
    EXPECT_EQ(batches[0].content_type, "application/json");

    const std::string& body = batches[0].body;
    // Sorted keys: the batch's own and each event's.
    EXPECT_TRUE(body.starts_with(R"({"app":"vistrel","events":[{"e":"app_open","s":")" + client->session() + R"(","t":)"))
        << body;
    // "d" sorts before "e", so this text matches only an event that was sent without a value.
    EXPECT_NE(body.find(R"(},{"e":"e0","s":")"), std::string::npos) << body;
    // The id file holds the bare id with no line end, so its content can be put into the expected
    // text as it is.
    EXPECT_TRUE(body.ends_with(R"(],"installId":")" + read_file(data / kInstallIdFile) +
                               R"(","os":"linux","version":"1.2.3"})"))
        << body;
    EXPECT_TRUE(is_hex_id(client->session(), 16));

    const json::Value batch = parse(body);
    std::vector<std::string> expected{"app_open"};
    for (auto& name : numbered("e", 19)) expected.push_back(name);
    EXPECT_EQ(names(body), expected);
    EXPECT_EQ(text_of(batch, "installId"), read_file(data / kInstallIdFile));

    std::uint64_t previous = 0;
    const json::Array events = events_of(body);
    for (const json::Value& event : events) {
        EXPECT_EQ(text_of(event, "s"), client->session());
        const std::uint64_t t = u64_of(event, "t");
        // Several events can fall within the same millisecond, so equal times are allowed and only
        // a step back is a failure.
        EXPECT_GE(t, previous);
        previous = t;
        EXPECT_EQ(event.find("d"), nullptr);
    }
    // "app_open" is made during start-up.
    ASSERT_FALSE(events.empty());
    // "t" counts milliseconds from the start of the run; a time taken from the calendar clock
    // would be far above this bound.
    EXPECT_LT(u64_of(events.front(), "t"), 5000U);
    end(client);
}

TEST_F(TelemetryTest, QuietBufferIsSentAfterTheFlushInterval) {
    TelemetryOptions options = options_for(server.base());
    options.timing.flush_interval = 200ms;
    std::optional<TelemetryClient> client = telemetry_init(data, "vistrel", "1.2.3", true, options);
    track_value(*client, "source_stopped", 12.5);

    // Far from a full batch: only the quiet-time rule can send anything before the end.
    ASSERT_EQ(server.wait_for("/api/telemetry", 1).size(), 1U);
    end(client);
    // On a slow machine the quiet-time tick may come between the first two events and split them
    // over two uploads. The names are therefore joined over all batches, and the value is looked
    // for in each of them.
    const auto batches = server.received("/api/telemetry");
    EXPECT_EQ(names(batches), (std::vector<std::string>{"app_open", "source_stopped", "app_close"}));
    bool value_seen = false;
    for (const Received& r : batches) value_seen |= r.body.find(R"({"d":12.5,"e":"source_stopped","s":")") != std::string::npos;
    EXPECT_TRUE(value_seen);
    // The exit sends "app_close" with the session length in milliseconds.
    const json::Array last = events_of(batches.back().body);
    ASSERT_FALSE(last.empty());
    const json::Value& close = last.back();
    EXPECT_EQ(text_of(close, "e"), "app_close");
    // The length is measured time, so the test checks only that it is there and is a number.
    ASSERT_NE(close.find("d"), nullptr);
    EXPECT_TRUE(close.find("d")->is_f64() || close.find("d")->is_u64());
}

// A failed upload keeps the events; the exit writes them to the queue file; the next start sends
// them first, with the session they were made in.
class UnsentEventsTest : public TelemetryTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(UnsentEventsTest, SurviveARestart) {
    const std::string failure = GetParam();
    std::string first_base = server.base();
    // A refused connection gives no status at all, while 503 is a status outside 200 to 299.
    // flush_events treats both as a failed upload, so both must leave the same queue file.
    if (failure == "refused") first_base = testing::refused_base();
    if (failure == "status 503") server.set_status(503);

    std::optional<TelemetryClient> client = start(true, first_base);
    const std::string first_session = client->session();
    track(*client, "sort_label_added");
    track_value(*client, "source_stopped", 1.5);
    end(client);

    ASSERT_TRUE(fs::exists(queue_file()));
    // The raw lines are read as well, because the file does not sort its keys: "d" follows "e"
    // here, while in a request body it comes first.
    const auto lines = lines_of(queue_file());
    // Two tracked events, "app_open" and "app_close". Too few for a full batch, they meet their
    // first upload attempt at the exit, which writes the lines before trying and leaves them when
    // the attempt fails.
    ASSERT_EQ(lines.size(), 4U);
    EXPECT_EQ(queue_names(queue_file()),
              (std::vector<std::string>{"app_open", "sort_label_added", "source_stopped", "app_close"}));
    // Declared key order in the file.
    EXPECT_TRUE(lines[2].starts_with(R"({"e":"source_stopped","d":1.5,"s":")" + first_session + R"(","t":)"))
        << lines[2];
    EXPECT_TRUE(lines[3].starts_with(R"({"e":"app_close","d":)")) << lines[3];
    EXPECT_NE(lines[3].find(R"(,"s":")" + first_session + R"(","t":)"), std::string::npos) << lines[3];

    // In the "refused" case the server was at 200 all along; there it is the new address in the
    // next start that makes the difference.
    server.set_status(200);
    client = start(true, server.base());
    const std::string second_session = client->session();
    EXPECT_NE(second_session, first_session);
    end(client);
    // Start-up removed the file after loading it, so the exit created it anew, found length 0
    // before its own lines and deletes it once the upload has succeeded.
    EXPECT_FALSE(fs::exists(queue_file()));

    const auto batches = server.received("/api/telemetry");
    ASSERT_FALSE(batches.empty());
    // In the 503 case the server also recorded the first run's failed attempt, so the last batch
    // is the one that belongs to the second run.
    const Received& sent = batches.back();
    EXPECT_EQ(names(sent.body), (std::vector<std::string>{"app_open", "sort_label_added", "source_stopped", "app_close",
                                                           "app_open", "app_close"}));
    const json::Array events = events_of(sent.body);
    for (std::size_t i = 0; i < events.size(); ++i) {
        // Indexes 0 to 3 were loaded from the file; 4 and 5 are the second run's "app_open" and
        // "app_close".
        EXPECT_EQ(text_of(events[i], "s"), i < 4 ? first_session : second_session) << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Failures, UnsentEventsTest, ::testing::Values("status 503", "refused"),
                         [](const auto& param_info) {
                             std::string name = param_info.param;
                             // GoogleTest accepts only letters, digits and underscores in these
                             // names, so "status 503" has to become "status_503".
                             for (char& ch : name) {
                                 if (ch == ' ') ch = '_';
                             }
                             return name;
                         });

TEST_F(TelemetryTest, RefusedUploadsKeepOnlyTheNewest500) {
    std::optional<TelemetryClient> client = start(true, testing::refused_base());
    for (const auto& name : numbered("e", 600)) track(*client, name);
    end(client);

    // app_open, e0..e599 and app_close were buffered; every failed attempt keeps the newest 500.
    const auto queued = queue_names(queue_file());
    // 602 events less 500 means 102 are dropped: "app_open" and e0 to e100, which leaves e101 in
    // front. The result does not depend on when the worker trims, because the oldest go first each
    // time.
    ASSERT_EQ(queued.size(), 500U);
    EXPECT_EQ(queued.front(), "e101");
    EXPECT_EQ(queued[498], "e599");
    EXPECT_EQ(queued.back(), "app_close");
}

// The cap at its exact edge: app_open, the tracked events and app_close make `total` events, of
// which the newest 500 are kept.
TEST_F(TelemetryTest, RefusedUploadsKeepExactlyTheNewest500AtTheEdge) {
    for (const int total : {499, 500, 501}) {
        SCOPED_TRACE(total);
        // A file left by the previous round would be loaded at the next start and its events
        // counted in this round.
        fs::remove(queue_file());
        std::optional<TelemetryClient> client = start(true, testing::refused_base());
        for (const auto& name : numbered("e", total - 2)) track(*client, name);
        end(client);

        const auto queued = queue_names(queue_file());
        ASSERT_EQ(queued.size(), static_cast<std::size_t>(std::min(total, 500)));
        // At 501 a single event is over the cap, and "app_open" is the oldest one.
        EXPECT_EQ(queued.front(), total <= 500 ? "app_open" : "e0");
        // The tracked events are numbered from 0 to total - 3: a total of 501 has 499 of them, e0
        // to e498, and e498 stands just before "app_close".
        EXPECT_EQ(queued[queued.size() - 2], numbered_name("e", total - 3));
        EXPECT_EQ(queued.back(), "app_close");
    }
}

// A service that answers at once with an error gets one attempt, not one per new event; the events
// stay buffered and go out whole at the next quiet-time tick.
TEST_F(TelemetryTest, FailedUploadWaitsForTheNextTickAndKeepsTheEvents) {
    server.set_status(503);
    std::optional<TelemetryClient> client = start(true, server.base());
    for (const auto& name : numbered("e", 19)) track(*client, name);
    // From here on the worker is inside the failing request or past it. It handles the "f" events
    // only after that request has ended, so the failure is already known when they are counted.
    ASSERT_EQ(server.wait_for("/api/telemetry", 1).size(), 1U);
    for (const auto& name : numbered("f", 100)) track(*client, name);
    end(client);
    // The full batch that failed, then the exit's own attempt: nothing in between.
    const auto batches = server.received("/api/telemetry");
    ASSERT_EQ(batches.size(), 2U);
    // 121 events are below the cap of 500, so the failed batch comes back complete, together with
    // the 100 later events and "app_close".
    EXPECT_EQ(names(batches[1].body).size(), 1U + 19U + 100U + 1U);
}

TEST_F(TelemetryTest, FailedUploadIsRetriedWholeAtTheFlushInterval) {
    server.set_status(503);
    TelemetryOptions options = options_for(server.base());
    options.timing.flush_interval = 300ms;
    std::optional<TelemetryClient> client = telemetry_init(data, "vistrel", "1.2.3", true, options);
    for (const auto& name : numbered("e", 19)) track(*client, name);
    ASSERT_EQ(server.wait_for("/api/telemetry", 1).size(), 1U);
    // The first request has already taken its 503, so the change reaches only requests that come
    // later.
    server.set_status(200);
    // These 30 events alone exceed the batch size, yet they start no upload: after a failure the
    // full-batch rule is off until an upload succeeds, and only the flush interval counts.
    for (const auto& name : numbered("f", 30)) track(*client, name);

    const auto batches = server.wait_for("/api/telemetry", 2);
    ASSERT_EQ(batches.size(), 2U);
    auto expected = std::vector<std::string>{"app_open"};
    for (auto& name : numbered("e", 19)) expected.push_back(name);
    for (auto& name : numbered("f", 30)) expected.push_back(name);
    // The second request carries the 20 events of the failed one first and the new ones after
    // them, in the order in which they were tracked.
    EXPECT_EQ(names(batches[1].body), expected);
    end(client);
    EXPECT_FALSE(fs::exists(queue_file()));
}

// The program exits right after telemetry_shutdown returns: by then the queue file must be complete,
// however many events were still waiting for the worker.
TEST_F(TelemetryTest, EventsQueuedAtShutdownAreOnDiskWhenShutdownReturns) {
    for (const int count : {600, 2000}) {
        SCOPED_TRACE(count);
        // Each round must start without the 500 events that the round before left on disk.
        fs::remove(queue_file());
        std::optional<TelemetryClient> client = start(true, testing::refused_base());
        for (const auto& name : numbered("e", count)) track(*client, name);
        telemetry_shutdown(*client);

        // Read straight after telemetry_shutdown and before waiting for the worker, because a real
        // program would be gone by now and only what is on disk at this moment counts.
        const auto queued = queue_names(queue_file());
        ASSERT_EQ(queued.size(), 500U);
        // With 600 tracked events, 102 of 602 are dropped and e101 leads; with 2000, 1502 of 2002
        // are dropped and e1501 leads. Both are count - 499.
        EXPECT_EQ(queued.front(), numbered_name("e", count - 499));
        EXPECT_EQ(queued[498], numbered_name("e", count - 1));
        EXPECT_EQ(queued.back(), "app_close");
        end(client);
        // A second look after the thread has ended shows that the worker's remaining steps neither
        // added lines nor took any away.
        EXPECT_EQ(queue_names(queue_file()).size(), 500U);
    }
}

TEST_F(TelemetryTest, QueueFileLoadsOnlyReadableLinesAndIsGoneAfterStart) {
    // Only the third line is an event. The others are an empty line, an object without fields and
    // one whose "e" is a number. The good line ends in "\r\n", so a carriage return must not make
    // it unreadable.
    write_file(queue_file(), "\n{}\n{\"e\":\"left_over\",\"s\":\"0000000000000000\",\"t\":9}\r\n{\"e\":7}\n");
    std::optional<TelemetryClient> client = start(true, server.base());
    end(client);
    EXPECT_FALSE(fs::exists(queue_file()));
    const auto batches = server.received("/api/telemetry");
    ASSERT_EQ(batches.size(), 1U);
    // Start-up loads the queue before the worker takes its first message from the channel, so
    // leftovers stand ahead of this run's "app_open".
    EXPECT_EQ(names(batches[0].body), (std::vector<std::string>{"left_over", "app_open", "app_close"}));
    EXPECT_NE(batches[0].body.find(R"({"e":"left_over","s":"0000000000000000","t":9})"), std::string::npos);
}

TEST_F(TelemetryTest, ShutdownWithAnUnansweredUploadStillWritesTheQueueInTime) {
    testing::SilentServer silent;
    std::optional<TelemetryClient> client = start(true, silent.base());
    // The twentieth event starts an upload that will never be answered (time-out 5 s here).
    for (const auto& name : numbered("e", 19)) track(*client, name);

    const auto before = std::chrono::steady_clock::now();
    telemetry_shutdown(*client);
    // The lower bound matters because telemetry_shutdown is a fixed wait, not one that returns as
    // soon as the worker is done.
    EXPECT_GE(std::chrono::steady_clock::now() - before, 400ms);
    // The upload in flight gives up at the shutdown deadline instead of its own time-out.
    const WorkerWatch watch = client->watch();
    // 3 s is less than the 5 s request time-out of options_for, so the wait can succeed only if
    // the shutdown deadline ended the upload. The client still exists here, which means that the
    // worker stopped because it was asked to, not because the handle was gone.
    ASSERT_TRUE(watch.wait(3s)) << "the last upload was not cut short";
    client.reset();

    auto expected = std::vector<std::string>{"app_open"};
    for (auto& name : numbered("e", 19)) expected.push_back(name);
    expected.push_back("app_close");
    // The upload that was cut off counts as failed and keeps its 20 events. The exit adds
    // "app_close", writes all 21 to disk and, with the deadline past, sends nothing more.
    EXPECT_EQ(queue_names(queue_file()), expected);
}

TEST_F(TelemetryTest, ShutdownWaitsItsFullTimeEvenWhenTheWorkerHasEnded) {
    std::optional<TelemetryClient> client = start(true, server.base());
    telemetry_shutdown(*client);
    // The second call has to meet a worker that is certainly gone, otherwise the measured time
    // could be spent waiting for a live one.
    ASSERT_TRUE(client->watch().wait(kWorkerEnd));
    const auto before = std::chrono::steady_clock::now();
    telemetry_shutdown(*client);
    EXPECT_GE(std::chrono::steady_clock::now() - before, 400ms);
    // Messages after the worker has gone are dropped without a trace.
    track(*client, "late");
    set_analytics_enabled(*client, false);
    client.reset();
    // The first shutdown's upload either went through or was cut off and left its events in the
    // queue file, depending on the machine's speed. Reading both places together makes the check
    // independent of that.
    auto everything = names(server.received("/api/telemetry"));
    if (fs::exists(queue_file())) {
        for (auto& name : queue_names(queue_file())) everything.push_back(name);
    }
    EXPECT_EQ(everything, (std::vector<std::string>{"app_open", "app_close"}));
}

TEST_F(TelemetryTest, StartedDisabledSendsNothingDropsTheQueueAndKeepsTheCrashReport) {
    write_file(queue_file(), "{\"e\":\"old\"}\n");
    const std::string report = write_crash_report({"m", "l", "t", "b"});
    write_file(crash_file(), report);

    std::optional<TelemetryClient> client = start(false, server.base());
    track(*client, "ignored");
    end(client);

    EXPECT_TRUE(server.received("/api/telemetry").empty());
    EXPECT_TRUE(server.received("/api/crash").empty());
    // Start-up deletes the queue file whether telemetry is on or off, but touches the crash report
    // only when it is on. The report therefore stays for a later run that is allowed to send it.
    EXPECT_FALSE(fs::exists(queue_file()));
    EXPECT_EQ(read_file(crash_file()), report);
    EXPECT_FALSE(crash_reporting_enabled());
}

TEST_F(TelemetryTest, SwitchingOffReportsItselfThenDropsEverythingAndDeletesTheFiles) {
    std::optional<TelemetryClient> client = start(true, server.base());
    for (const auto& name : numbered("e", 19)) track(*client, name);
    // Without this wait start-up could still load or delete the two files written below, and the
    // switch-off would find nothing to remove.
    ASSERT_EQ(server.wait_for("/api/telemetry", 1).size(), 1U);  // start-up is over

    // Files that appeared while running (written by hand here) go with the switch-off.
    write_file(queue_file(), "{\"e\":\"x\"}\n");
    write_file(crash_file(), write_crash_report({"m", "l", "t", "b"}));
    track(*client, "settings_open");
    // The worker takes messages in order. "settings_open" is still buffered when the switch
    // arrives, "analytics_off" joins it and both are uploaded at once; "dropped" comes after the
    // switch and is discarded.
    set_analytics_enabled(*client, false);
    // Checked without waiting for the worker: the crash switch has to change within the call
    // itself.
    EXPECT_FALSE(crash_reporting_enabled());
    track(*client, "dropped");
    end(client);

    const auto batches = server.received("/api/telemetry");
    // One full batch and the upload made by the switch-off. The exit returns early while telemetry
    // is off, so there is neither an "app_close" nor a third request.
    ASSERT_EQ(batches.size(), 2U);
    EXPECT_EQ(names(batches[1].body), (std::vector<std::string>{"settings_open", "analytics_off"}));
    EXPECT_FALSE(fs::exists(queue_file()));
    EXPECT_FALSE(fs::exists(crash_file()));
    // The install id is not among the files that a switch-off removes, so switching on again later
    // keeps the same id.
    EXPECT_TRUE(fs::exists(data / kInstallIdFile));
}

TEST_F(TelemetryTest, SwitchingOnSendsAnalyticsOnWithTheNextUpload) {
    std::optional<TelemetryClient> client = start(false, server.base());
    track(*client, "before");
    set_analytics_enabled(*client, true);
    EXPECT_TRUE(crash_reporting_enabled());
    track(*client, "after");
    set_analytics_enabled(*client, true);  // already on: nothing more
    end(client);
    // What came before the switch, "app_open" included, is gone for good. "analytics_on" appears
    // once, because a switch to the state already in force adds no event.
    EXPECT_EQ(names(server.received("/api/telemetry")), (std::vector<std::string>{"analytics_on", "after", "app_close"}));
}

TEST_F(TelemetryTest, PolicyOptOutHoldsAgainstThePreferenceForTheRestOfTheProcess) {
    write_file(data / "no_analytics.txt", "");
    std::optional<TelemetryClient> client = start(true, server.base());
    EXPECT_TRUE(policy_opted_out());
    EXPECT_FALSE(crash_reporting_enabled());
    // The preference is switched on while the policy forbids it; the check that follows shows that
    // the policy wins.
    set_analytics_enabled(*client, true);
    EXPECT_FALSE(crash_reporting_enabled());
    track(*client, "ignored");
    end(client);

    // A later start finds no marker, but the opt-out found once stays.
    fs::remove(data / "no_analytics.txt");
    // SetUp does not run between the two starts, so the process still remembers the opt-out even
    // though this start finds no file.
    client = start(true, server.base());
    track(*client, "ignored");
    end(client);
    EXPECT_TRUE(server.received("/api/telemetry").empty());
    // Still a telemetry-id, as for any start with telemetry off.
    EXPECT_TRUE(fs::exists(data / kInstallIdFile));
}

// A FIFO (or anything but a regular file) where one of the library's files should be: nothing waits
// for a writer that never comes, and telemetry goes on as if the file were missing. A start that
// does block is released by opening the FIFO here, so the fault fails the test instead of hanging it.
TEST_F(TelemetryTest, FifosInPlaceOfItsFilesNeverBlock) {
    struct Case {
        const char* name;
        fs::path place;
    };
    const Case cases[] = {
        {"user policy file", dir / "user" / "DisableAnalytics"},
        {"machine policy file", dir / "machine" / "DisableAnalytics"},
        {"install id", data / kInstallIdFile},
        {"queue file", queue_file()},
        {"crash report", crash_file()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::create_directories(c.place.parent_path());
        // Earlier rounds leave real files behind, such as the install id written by the first
        // start, and mkfifo fails when the name is already taken.
        fs::remove(c.place);
        ASSERT_EQ(::mkfifo(c.place.c_str(), 0600), 0);

        // The run gets its own thread so that a start stuck in opening the FIFO leaves this one
        // free to notice it and help.
        auto run = std::async(std::launch::async, [&] {
            // For the install id the writing side matters too: opening a FIFO write-only with
            // O_NONBLOCK fails at once when it has no reader, and the run then goes on with an id
            // that is not saved.
            std::optional<TelemetryClient> client = start(true, server.base());
            end(client);
        });
        const bool finished = run.wait_for(kWorkerEnd) == std::future_status::ready;
        if (!finished) {
            // On Linux, opening a FIFO with O_RDWR does not wait and provides both ends, which
            // wakes a reader blocked in open; the close that follows lets it see the end of the
            // file.
            const int release = ::open(c.place.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
            if (release >= 0) ::close(release);
        }
        // The task uses the fixture and this round's FIFO, so it has to be over before the FIFO is
        // removed and the next round begins.
        run.get();
        EXPECT_TRUE(finished) << "blocked on the FIFO";
        EXPECT_FALSE(policy_opted_out());
        fs::remove(c.place);
    }
    // Every start sent its events all the same.
    EXPECT_EQ(server.received("/api/telemetry").size(), std::size(cases));
}

// Opt-out by each kind of place, through telemetry_init.
struct OptOutCase {
    // Becomes part of the test's name, so it is limited to letters, digits and underscores.
    const char* name;
    const char* relative_file;  // below the scratch folder
    const char* content;
    // The expected answer both for policy_opted_out and for whether the server stays without
    // requests.
    bool opted_out;
};

// Each case puts a single file into a fresh scratch folder, so the outcome depends on that file
// alone.
class OptOutTest : public TelemetryTest, public ::testing::WithParamInterface<OptOutCase> {};

TEST_P(OptOutTest, DecidesWhetherAnythingIsSent) {
    const OptOutCase& c = GetParam();
    // The path "exe/no_analytics.txt/keep" turns the marker's name into a folder, which must not
    // count as an opt-out.
    write_file(dir / c.relative_file, c.content);
    std::optional<TelemetryClient> client = start(true, server.base());
    end(client);
    // A run with telemetry on sends at least "app_open" and "app_close", so an empty list means
    // that telemetry was off, not that it had nothing to say.
    EXPECT_EQ(server.received("/api/telemetry").empty(), c.opted_out);
    EXPECT_EQ(policy_opted_out(), c.opted_out);
}

INSTANTIATE_TEST_SUITE_P(
    Places, OptOutTest,
    ::testing::Values(OptOutCase{"marker_beside_executable", "exe/no_analytics.txt", "", true},
                      OptOutCase{"marker_folder_beside_executable", "exe/no_analytics.txt/keep", "", false},
                      OptOutCase{"marker_in_data_folder", "config/com.velmora.vistrel/no_analytics.txt", "", true},
                      OptOutCase{"user_file_yes", "user/DisableAnalytics", " YES\n", true},
                      OptOutCase{"user_file_two", "user/DisableAnalytics", "2", true},
                      OptOutCase{"user_file_zero", "user/DisableAnalytics", "0", false},
                      OptOutCase{"machine_file_on", "machine/DisableAnalytics", "on", true},
                      OptOutCase{"machine_file_other_word", "machine/DisableAnalytics", "nope", false}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// Environment variables are read only here, with no worker or server thread of ours reading them.
class EnvironmentTest : public TelemetryTest {
protected:
    // Changes a variable for one test and remembers what it was. The old value is copied before
    // setenv runs, because that call may invalidate the pointer returned by getenv.
    void set(const char* name, const std::string& value) {
        const char* old = std::getenv(name);
        saved_.emplace_back(name, old != nullptr ? std::optional<std::string>(old) : std::nullopt);
        ::setenv(name, value.c_str(), 1);
    }
    void TearDown() override {
        // Newest first: a test may set the same variable several times, and the oldest entry,
        // restored last, holds the value from before the test.
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            // A variable that did not exist is removed again instead of keeping the test's value.
            if (it->second) {
                ::setenv(it->first.c_str(), it->second->c_str(), 1);
            } else {
                ::unsetenv(it->first.c_str());
            }
        }
    }

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(EnvironmentTest, UserPolicyFileIsFoundThroughXdgConfigHome) {
    set("XDG_CONFIG_HOME", (dir / "xdg").string());
    write_file(dir / "xdg" / "velmora" / "DisableAnalytics", "true");
    TelemetryOptions options = options_for(server.base());
    // With this field unset the lookup goes through the environment, while the machine's file
    // still points into the scratch folder.
    options.user_policy_file.reset();
    std::optional<TelemetryClient> client = telemetry_init(data, "vistrel", "1.2.3", true, options);
    end(client);
    EXPECT_TRUE(policy_opted_out());
    EXPECT_TRUE(server.received("/api/telemetry").empty());
}

TEST_F(EnvironmentTest, ServiceAddressComesFromVelmoraApiBaseAsItStands) {
    set("VELMORA_API_BASE", "");
    ::unsetenv("VELMORA_API_BASE");
    // The set call above is there to save the old value for TearDown before the variable is
    // removed.
    EXPECT_EQ(telemetry_base_url(), VISTREL_TEST_API_BASE);
    // A slash at the end and blanks around the address come back untouched; nothing is trimmed or
    // normalised.
    for (const char* value : {"http://127.0.0.1:9/base/", "  http://127.0.0.1:9  ", ""}) {
        set("VELMORA_API_BASE", value);
        EXPECT_EQ(telemetry_base_url(), value);
    }
    set("VELMORA_API_BASE", "http://127.0.0.1:9/\xff");
    // The byte 0xFF cannot occur in UTF-8, so the whole value is ignored and the build's setting
    // is used.
    EXPECT_EQ(telemetry_base_url(), VISTREL_TEST_API_BASE);

    // The worker uses it when no address is given; a trailing "/" is kept, so the path has two.
    set("VELMORA_API_BASE", server.base() + "/");
    TelemetryOptions options = options_for("");
    // options_for always fills in an address, which would take precedence over the variable.
    options.api_base.reset();
    std::optional<TelemetryClient> client = telemetry_init(data, "vistrel", "1.2.3", true, options);
    end(client);
    EXPECT_TRUE(server.received("/api/telemetry").empty());
    EXPECT_EQ(server.received("//api/telemetry").size(), 1U);
}

TEST_F(TelemetryTest, EmptyDataFolderWritesNoFileAnywhere) {
    const fs::path cwd = fs::current_path();
    const fs::path work = dir / "work";
    fs::create_directories(work);
    // A file name without a folder would resolve against the working folder, so the test moves
    // into an empty one where a stray file would show.
    fs::current_path(work);
    // Failed uploads are the case in which a queue file would be wanted, so a refused address puts
    // the rule to its hardest test.
    TelemetryOptions options = options_for(testing::refused_base());
    std::optional<TelemetryClient> client = telemetry_init({}, "vistrel", "1.2.3", true, options);
    track(*client, "x");
    end(client);
    // Restored before the checks, so that later tests do not run inside this scratch folder.
    fs::current_path(cwd);
    EXPECT_TRUE(fs::is_empty(work));
    EXPECT_FALSE(crash_data_dir());
}

TEST_F(TelemetryTest, EmptyDataFolderStillSendsWithAnIdForThisRun) {
    std::optional<TelemetryClient> client = telemetry_init({}, "vistrel", "1.2.3", true, options_for(server.base()));
    end(client);
    const auto batches = server.received("/api/telemetry");
    ASSERT_EQ(batches.size(), 1U);
    // Without a folder the id comes straight from random_hex(16): 16 bytes, hence 32 digits.
    EXPECT_TRUE(is_hex_id(text_of(parse(batches[0].body), "installId"), 32));
}

// Both starts have telemetry off, so the test also shows that the folder is recorded whatever the
// preference is.
TEST_F(TelemetryTest, CrashDataFolderIsTheFirstOneRecorded) {
    std::optional<TelemetryClient> client = start(false, server.base());
    end(client);
    const fs::path other = dir / "other";
    client = telemetry_init(other, "vistrel", "1.2.3", false, options_for(server.base()));
    end(client);
    EXPECT_EQ(crash_data_dir(), data);
}

// The install id file.
TEST(InstallId, ReusesValidIdsAndReplacesOthers) {
    struct Case {
        const char* name;
        // No value means that the file, and with it the folder, does not exist before the call.
        std::optional<std::string> content;
        bool reused;
    };
    // "fifteen digits" is rejected for its length alone, one short of 16. The two hyphen cases are
    // long enough and are rejected only because a hyphen is not a hexadecimal digit.
    const Case cases[] = {
        {"missing", std::nullopt, false},
        {"fifteen digits", "0123456789abcde", false},
        {"hyphen inside", "01234567-89ab-cdef-0123-456789abcdef", false},
        {"32 digits with a hyphen", "0123456789abcdef-123456789abcdef", false},
        {"sixteen upper-case with line end", "0123456789ABCDEF\n", true},
        {"long and padded", "  00112233445566778899aabbccddeeff00 \r\n", true},
        {"empty", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        const fs::path data = dir / "a" / "b";
        if (c.content) write_file(data / kInstallIdFile, *c.content);

        const std::string id = load_or_create_install_id(data);
        if (c.reused) {
            std::string expected = *c.content;
            // Trims and lower-cases the content independently of the code under test:
            // "0123456789ABCDEF\n" becomes "0123456789abcdef". Every reused case contains digits,
            // so both searches find a position.
            expected.erase(0, expected.find_first_not_of(" \r\n"));
            expected.erase(expected.find_last_not_of(" \r\n") + 1);
            for (char& ch : expected) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
            EXPECT_EQ(id, expected);
            EXPECT_EQ(read_file(data / kInstallIdFile), *c.content);  // not rewritten
        } else {
            EXPECT_TRUE(is_hex_id(id, 32)) << id;
            EXPECT_EQ(read_file(data / kInstallIdFile), id);
            // Folders we create are private.
            if (!c.content) {
                // Checked only when there was no file, since otherwise write_file had made the
                // folder, not the code under test.
                EXPECT_EQ(fs::status(data).permissions() & fs::perms::all, fs::perms::owner_all);
            }
        }
        // A second call must find the stored id, whether the first one kept it or made it anew.
        EXPECT_EQ(load_or_create_install_id(data), id);
    }
}

TEST(InstallId, WithoutAFolderIsFreshEachTime) {
    EXPECT_NE(load_or_create_install_id({}), load_or_create_install_id({}));
}

// Crash reports waiting from an earlier run.
TEST_F(TelemetryTest, PendingCrashReportIsSentOnceAndDeletedOnAnyAnswer) {
    // The fields are given by position: message, location, thread, backtrace, as the request body
    // below shows.
    const CrashReport report{"boom", "prog+0x10", "main", "  0: prog+0x10"};
    write_file(crash_file(), write_crash_report(report));
    // An error status is still an answer, and any answer settles the report. The same 500 makes
    // the event uploads fail as well, which plays no part here.
    server.set_status(500);

    std::optional<TelemetryClient> client = start(true, server.base());
    end(client);
    const auto crashes = server.received("/api/crash");
    ASSERT_EQ(crashes.size(), 1U);
    EXPECT_EQ(crashes[0].content_type, "application/json");
    const std::string install_id = read_file(data / kInstallIdFile);
    EXPECT_EQ(crashes[0].body, R"({"app":"vistrel","backtrace":"  0: prog+0x10","installId":")" + install_id +
                                   R"(","location":"prog+0x10","message":"boom","os":"linux","thread":"main",)"
                                   R"("version":"1.2.3"})");
    EXPECT_FALSE(fs::exists(crash_file()));

    client = start(true, server.base());
    end(client);
    EXPECT_EQ(server.received("/api/crash").size(), 1U);
}

TEST_F(TelemetryTest, PendingCrashReportWaitsWhileTheServiceIsUnreachable) {
    const std::string report = write_crash_report({"boom", "l", "t", "b"});
    write_file(crash_file(), report);
    std::optional<TelemetryClient> client = start(true, testing::refused_base());
    end(client);
    // Without an answer the worker leaves the file exactly as it was, so the next run can send it.
    EXPECT_EQ(read_file(crash_file()), report);

    client = start(true, server.base());
    end(client);
    // The first run never reached this server, so the single request comes from the second one.
    EXPECT_EQ(server.received("/api/crash").size(), 1U);
    EXPECT_FALSE(fs::exists(crash_file()));
}

TEST_F(TelemetryTest, UnreadableCrashReportIsDeletedUnsent) {
    // The "backtrace" key is missing, so the report cannot be read. It is deleted, because keeping
    // it would make every later start fail on it again.
    write_file(crash_file(), R"({"message":"m","location":"l","thread":"t"})");
    std::optional<TelemetryClient> client = start(true, server.base());
    end(client);
    EXPECT_FALSE(fs::exists(crash_file()));
    EXPECT_TRUE(server.received("/api/crash").empty());
}

TEST_F(TelemetryTest, ManyThreadsTrackAtOnceAndEveryEventArrives) {
    std::optional<TelemetryClient> client = start(true, server.base());
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&client, t] {
            const TelemetryClient copy = *client;  // copies share one sending end
            for (int i = 0; i < 50; ++i) track(copy, numbered_name("t", t));
        });
    }
    // Has to come before end(): the threads read `client` by reference, and each copy is a handle
    // that would keep the worker running.
    for (auto& thread : threads) thread.join();
    end(client);
    // Four threads with 50 events each, plus "app_open" and "app_close". Only the number is
    // checked, because the order between the threads is not fixed.
    EXPECT_EQ(names(server.received("/api/telemetry")).size(), 1U + 200U + 1U);
}

}  // namespace
}  // namespace vistrel::telemetry
