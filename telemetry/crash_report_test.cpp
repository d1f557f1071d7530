#include "telemetry/crash_report.hpp"

#include <gtest/gtest.h>

#include <map>

#include "telemetry/crash_hook.hpp"

namespace vistrel::telemetry {
namespace {

using Env = std::map<std::string, std::string>;

platform::EnvLookup lookup(Env env) {
    return [env = std::move(env)](std::string_view name) -> std::optional<std::string> {
        auto it = env.find(std::string(name));
        if (it == env.end()) return std::nullopt;
        return it->second;
    };
}

TEST(ScrubUserPaths, ReplacesHomeAndWholeFolderUserNames) {
    struct Case {
        const char* name;
        Env env;
        std::string text;
        std::string expected;
    };
    const Case cases[] = {
        {"profile with backslashes", {{"USERPROFILE", R"(C:\Users\demo)"}}, R"(open C:\Users\demo\cam.mp4)",
         R"(open ~\cam.mp4)"},
        {"profile with forward slashes", {{"USERPROFILE", R"(C:\Users\demo)"}}, "open C:/Users/demo/cam.mp4",
         "open ~/cam.mp4"},
        {"home", {{"HOME", "/home/demo"}}, "at /home/demo/x and /home/demo/y", "at ~/x and ~/y"},
        {"name between backslashes", {{"USERNAME", "demo"}, {"USERPROFILE", R"(E:\profiles\other)"}},
         R"(D:\data\demo\x)", R"(D:\data\~\x)"},
        {"name between slashes", {{"USER", "demo"}}, "/srv/demo/clips", "/srv/~/clips"},
        {"name inside a word stays", {{"USER", "demo"}}, "/srv/demographics/x", "/srv/demographics/x"},
        {"name as the last element stays", {{"USERNAME", "demo"}}, R"(C:\x\demo)", R"(C:\x\demo)"},
        {"name at the start stays", {{"USER", "demo"}}, "demo/x", "demo/x"},
        {"mixed separators do not match", {{"USER", "demo"}}, R"(/srv\demo/x)", R"(/srv\demo/x)"},
        {"two-byte user name scrubs nothing", {{"USER", "ab"}, {"USERNAME", "cd"}}, "/x/ab/y\\cd\\", "/x/ab/y\\cd\\"},
        {"three-byte home scrubs nothing", {{"HOME", "/ab"}, {"USERPROFILE", "C:x"}}, "/ab/file C:x", "/ab/file C:x"},
        {"home first, then the name", {{"HOME", "/home/demo"}, {"USER", "demo"}}, "/home/demo/a and /srv/demo/b",
         "~/a and /srv/~/b"},
        {"not valid UTF-8 is skipped", {{"HOME", "/home/\xff\xfe"}}, "/home/\xff\xfe/x", "/home/\xff\xfe/x"},
        {"case-sensitive", {{"USER", "demo"}}, "/srv/Demo/x", "/srv/Demo/x"},
        {"nothing set", {}, "/home/demo/x", "/home/demo/x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(scrub_user_paths(c.text, lookup(c.env)), c.expected);
    }
}

TEST(CleanReport, ScrubsMasksThenCutsMessageAndBacktraceOnly) {
    const auto env = lookup({{"HOME", "/home/demo"}});
    CrashReport report{"open /home/demo/a.mp4 via rtsp://u:secret@cam/x?key=k9 " + std::string(3000, 'm'), "prog+0x10",
                       "/home/demo", "0: /home/demo/lib.so+0x1\n1: rtsp://u:secret@cam" + std::string(9000, 'b')};
    const CrashReport clean = clean_report(report, env);
    EXPECT_TRUE(clean.message.starts_with("open ~/a.mp4 via rtsp://***@cam/x?key=*** mmm"));
    EXPECT_EQ(clean.message.size(), kCrashMessageMax);
    EXPECT_TRUE(clean.backtrace.starts_with("0: ~/lib.so+0x1\n1: rtsp://***@cam"));
    EXPECT_EQ(clean.backtrace.size(), kCrashBacktraceMax);
    EXPECT_EQ(clean.location, "prog+0x10");
    EXPECT_EQ(clean.thread, "/home/demo");
}

TEST(CrashReportFile, KeepsDeclaredOrderAndRoundTrips) {
    const CrashReport report{"boom \"quoted\"", "telemetry_test+0x1234", "crash-worker", "  0: a+0x1\n  1: b+0x2"};
    const std::string text = write_crash_report(report);
    EXPECT_EQ(text, R"({"message":"boom \"quoted\"","location":"telemetry_test+0x1234","thread":"crash-worker",)"
                    R"("backtrace":"  0: a+0x1\n  1: b+0x2"})");
    EXPECT_EQ(read_crash_report(text), report);
}

TEST(CrashReportFile, NeedsAllFourKeysAsText) {
    for (const char* text : {"", "{}", "[]", R"({"message":"m","location":"l","thread":"t"})",
                             R"({"message":"m","location":"l","thread":"t","backtrace":null})",
                             R"({"message":1,"location":"l","thread":"t","backtrace":"b"})", "{\"message\":"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(read_crash_report(text));
    }
    EXPECT_TRUE(read_crash_report(R"({"backtrace":"b","thread":"t","location":"l","message":"m","x":1})"));
}

TEST(CrashBody, HasSortedKeys) {
    const Sender sender{"vistrel", "1.0.0", "ab", "linux"};
    const CrashReport report{"m", "l", "t", "b"};
    EXPECT_EQ(crash_body(sender, report),
              R"({"app":"vistrel","backtrace":"b","installId":"ab","location":"l","message":"m","os":"linux",)"
              R"("thread":"t","version":"1.0.0"})");
}

TEST(SignalReportWriter, WritesTheSameBytesAsTheRecordWriter) {
    const CrashReport cases[] = {
        {"fatal signal SIGSEGV at address 0x0", "prog+0x1a2b", "main", "  0: prog+0x10\n  1: libc.so.6+0x2"},
        {"quote \" backslash \\ tab \t cr \r ff \f bs \b ctl \x01\x1f del \x7f", "", "unnamed", ""},
    };
    for (const CrashReport& report : cases) {
        char buffer[1024];
        const std::size_t size = detail::write_report_fixed(buffer, sizeof buffer, report.message, report.location,
                                                            report.thread, report.backtrace);
        EXPECT_EQ(std::string(buffer, size), write_crash_report(report));
    }
    char tiny[16];
    EXPECT_EQ(detail::write_report_fixed(tiny, sizeof tiny, "m", "l", "t", "b"), 0U);
}

}  // namespace
}  // namespace vistrel::telemetry
