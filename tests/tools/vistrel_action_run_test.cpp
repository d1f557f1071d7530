// The action-run driver end to end: files in, one line of JSON out.

#include "platform/fd.hpp"
#include "platform/private_bus.hpp"
#include "platform/process.hpp"
#include "support/scratch_dir.hpp"

#include <gtest/gtest.h>

namespace vistrel {
namespace {

// The defaults stand for a driver that never started or gave no exit code. The tests expect 0 or
// 2, so -1 cannot pass for either.
struct Run {
    int code = -1;
    std::string out;
};

Run run_driver(std::vector<std::string> args, std::optional<std::vector<std::string>> env = std::nullopt) {
    auto child = platform::Process::spawn({.program = VISTREL_ACTION_RUN,
                                           .args = std::move(args),
                                           .stdout_mode = platform::Stdio::Pipe,
                                           .env = std::move(env)});
    if (!child) return {};
    Run run;
    // Drain the pipe before waiting: a child that filled it would block on its write, and wait()
    // would never return. A failed read becomes an empty string.
    run.out = platform::read_to_end(child->stdout_pipe().get()).value_or("");
    auto status = child->wait();
    run.code = status && status->code ? *status->code : -1;
    return run;
}

// The rule name holds a space and an exclamation mark so that the snapshot's file name shows how
// such characters are replaced.
constexpr const char* kEvent = R"({"eventId":0,"time":"2026-03-01T08:05:09","source":"Garage","sourceId":3,
  "rule":"Front door!","ruleId":7,"kind":"appears","label":"person","score":0.93,"count":1,"trackId":2,
  "bbox":[0.1,0.1,0.5,0.5],"direction":null,"throttled":false,"tracks":[{"id":2,"box":[0.1,0.1,0.5,0.5]}]})";

TEST(ActionRunDriver, RunsOneJobAndPrintsItsResults) {
    testing::ScratchDir dir;
    const auto event = testing::write_file(dir / "event.json", kEvent);
    const auto actions = testing::write_file(
        dir / "actions.json", R"([{"type":"snapshot"},{"type":"log","path":"log.csv","format":"csv"},{"type":"clip"}])");
    // Three bytes per pixel: 32 * 24 * 3 = 2304 bytes, which must agree with the --size given
    // below.
    const auto frame = testing::write_file(dir / "frame.rgb", std::string(32 * 24 * 3, '\x40'));
    const auto storage = dir / "store";
    const auto run = run_driver({"--storage", storage.string(), "--event", event.string(), "--actions",
                                 actions.string(), "--frame", frame.string(), "--size", "32x24"});
    EXPECT_EQ(run.code, 0);
    // The event time gives the folder 2026-03-01 and the prefix 080509. "Front door!" becomes
    // "Front_door_", and the separator before "person" makes the double underscore.
    const auto snapshot = (storage / "snapshots" / "2026-03-01" / "080509_Front_door__person_0.jpg").string();
    // The match is exact, so key order, action order and the final newline all count. The log's
    // path comes back as the action gave it, while the snapshot's includes the storage directory.
    EXPECT_EQ(run.out, R"({"eventId":0,"outcomes":[{"action":"snapshot","ok":true,"message":"saved","path":")" +
                           snapshot +
                           R"("},{"action":"log","ok":true,"message":"written","path":"log.csv"},)"
                           R"({"action":"clip","ok":true,"message":"recording","path":null}],"snapshot":")" +
                           snapshot + "\"}\n");
    EXPECT_TRUE(std::filesystem::exists(snapshot));
    // The relative log path is resolved against --storage, not the working directory.
    EXPECT_TRUE(std::filesystem::exists(storage / "log.csv"));
}

// Only notify is requested, yet a snapshot outcome comes first. Its failure for lack of a frame
// leaves the exit code at 0.
TEST(ActionRunDriver, QuietWithoutFrame) {
    testing::ScratchDir dir;
    const auto event = testing::write_file(dir / "event.json", kEvent);
    const auto actions = testing::write_file(dir / "actions.json", R"([{"type":"notify"}])");
    const auto run = run_driver(
        {"--storage", dir.path().string(), "--event", event.string(), "--actions", actions.string(), "--quiet"});
    EXPECT_EQ(run.code, 0);
    // The second piece needs the delimiter j because its message contains a parenthesis followed
    // by a quote, which would end a plain raw string.
    EXPECT_EQ(run.out,
              R"({"eventId":0,"outcomes":[{"action":"snapshot","ok":false,"message":"no frame","path":null},)"
              R"j({"action":"notify","ok":true,"message":"quiet (cooldown)","path":null}],"snapshot":null})j"
              "\n");
}

// The real notifier on a session bus where nobody shows notifications: the outcome says so at once.
TEST(ActionRunDriver, NotifyWithoutNotificationServiceIsNotOk) {
    testing::ScratchDir dir;
    // Declared after dir, so the bus is destroyed before the directory it was given.
    testing::PrivateBus bus(dir.path());
    const auto event = testing::write_file(dir / "event.json", kEvent);
    const auto actions = testing::write_file(dir / "actions.json", R"([{"type":"notify"}])");
    const auto run = run_driver({"--storage", dir.path().string(), "--event", event.string(), "--actions", actions.string()},
                                std::vector<std::string>{"DBUS_SESSION_BUS_ADDRESS=" + bus.address(), "PATH=/usr/bin:/bin"});
    EXPECT_EQ(run.code, 0);
    EXPECT_EQ(run.out,
              R"({"eventId":0,"outcomes":[{"action":"snapshot","ok":false,"message":"no frame","path":null},)"
              R"({"action":"notify","ok":false,"message":"notifications are not available on this desktop",)"
              R"("path":null}],"snapshot":null})"
              "\n");
}

// Exit code 2 is for input the driver cannot use: missing arguments, an unknown action type, an
// absent event file, or an object where the action list belongs. Failed actions still exit with 0.
TEST(ActionRunDriver, UsageErrors) {
    testing::ScratchDir dir;
    const auto event = testing::write_file(dir / "event.json", kEvent);
    const auto bad = testing::write_file(dir / "bad.json", R"([{"type":"teleport"}])");
    const std::vector<std::vector<std::string>> cases{
        {},
        {"--storage", dir.path().string(), "--event", event.string()},
        {"--storage", dir.path().string(), "--event", event.string(), "--actions", bad.string()},
        {"--storage", dir.path().string(), "--event", (dir / "none").string(), "--actions", bad.string()},
        {"--storage", dir.path().string(), "--event", event.string(), "--actions", event.string(), "--frame", "x"},
    };
    for (const auto& args : cases) {
        const auto run = run_driver(args);
        // The arguments are printed on failure to show which case broke.
        EXPECT_EQ(run.code, 2) << ::testing::PrintToString(args);
        EXPECT_EQ(run.out, "");
    }
}

}  // namespace
}  // namespace vistrel
