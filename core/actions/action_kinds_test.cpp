// Each action kind against real parts: an HTTP server on 127.0.0.1, scripts started as programs,
// fake sound players on PATH, log files.

#include "actions/action_kinds.hpp"
#include "actions/action_test_events.hpp"
#include "actions/event_payload.hpp"
#include "actions/snapshot.hpp"
#include "support/scratch_dir.hpp"
#include "telemetry/test_server.hpp"

#include <gtest/gtest.h>
#include <httplib.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cstdlib>
#include <fstream>
#include <thread>

namespace vistrel {
namespace {

using namespace std::chrono_literals;
using testing::sample_event;

// Runs one action for the event and answers its outcome (or nothing when it appended none).
struct Runner {
    explicit Runner(ActionContext c) : context(std::move(c)) {}
    // Held by value because the ActionJobState built in run() keeps only a reference to it, so the
    // Runner must outlive the call.
    ActionContext context;
    // Passed to the job by reference, so a test can assign it between two runs and the next run
    // sees the new value. Left empty, it means the job has no snapshot.
    std::optional<std::filesystem::path> snapshot;
    // The default event is a temporary that lives until the caller's full expression ends, which
    // is long enough for the references held in the job state.
    std::optional<ActionOutcome> run(const Action& action, const EventInfo& event = sample_event(),
                                     const std::optional<std::filesystem::path>& clip = std::nullopt) {
        // A new vector per call, so the size check below counts the outcomes of this one action
        // only.
        std::vector<ActionOutcome> outcomes;
        ActionJobState job{context, event, snapshot, outcomes};
        run_action(job, action, clip);
        // EXPECT rather than ASSERT, because gtest's fatal assertions return without a value and
        // cannot be used in a function that returns one.
        EXPECT_LE(outcomes.size(), 1U);
        if (outcomes.empty()) return std::nullopt;
        return outcomes[0];
    }
};

// The fourth field, which the log tests fill with the path as configured, is left empty here and
// in success().
ActionOutcome failure(const char* action, std::string message) { return {action, false, std::move(message), std::nullopt}; }
ActionOutcome success(const char* action, std::string message) { return {action, true, std::move(message), std::nullopt}; }

// Needed because a program action answers "started", and a sound action "played", without the
// program having finished its work. The file is polled every 5 ms. After 5 s the wait gives up and
// goes on to the read, so a script that never ran cannot hang the suite.
std::string wait_for_file(const std::filesystem::path& path) {
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (!std::filesystem::exists(path) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
    return vistrel::testing::read_file(path);
}

// A script that records its arguments (one a line) and its standard input, then renames both into
// place so a reader never sees them half written.
std::filesystem::path recording_script(const std::filesystem::path& path, const std::filesystem::path& out) {
    // The path is pasted between double quotes in the shell text, so it must not contain a quote,
    // a backtick or a dollar sign.
    const std::string o = out.string();
    // The order of the two renames matters: .stdin is put in place before .args, so a test that
    // has waited for .args can read .stdin at once. The first recorded line is $0, ahead of the
    // arguments. cat runs until end of file, so nothing is renamed until the sender closes the
    // pipe.
    testing::write_file(path, "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" > \"" + o + ".args.part\"\ncat > \"" + o +
                                  ".stdin.part\"\nmv \"" + o + ".stdin.part\" \"" + o + ".stdin\"\nmv \"" + o +
                                  ".args.part\" \"" + o + ".args\"\n");
    ::chmod(path.c_str(), 0755);
    return path;
}

// --- dispatch -------------------------------------------------------------------------------------

TEST(ActionDispatch, QuietRecordsInsteadOfRunning) {
    testing::ScratchDir dir;
    int notified = 0;
    // The context holds the storage folder first, then the notifier. A notifier that answers
    // nullopt reports success; a string is an error message.
    Runner r{{dir.path(), [&](const ActionNotification&) -> std::optional<std::string> {
                  ++notified;
                  return std::nullopt;
              }, {}}};
    // Paired by index with actions below, so both arrays must keep the same order.
    const ActionOutcome quiet_like[] = {
        success("notify", "quiet (cooldown)"), success("sound", "quiet (cooldown)"),
        success("webhook", "quiet (cooldown)"), success("program", "quiet (cooldown)")};
    // None of these could give the quiet outcome by really running: the notifier would yield
    // "shown", and the program "started".
    const Action actions[] = {Action::Notify{}, Action::Sound{}, Action::Webhook{"http://127.0.0.1:1/", false, {}},
                              Action::Program{"/bin/true", {}}};
    // Throttling of the event and the global quiet mode are tried singly and together, since
    // either one is enough to mute an action.
    struct Mode {
        const char* name;
        bool throttled;
        bool quiet;
    } modes[] = {{"throttled", true, false}, {"quiet mode", false, true}, {"both", true, true}};
    for (const auto& m : modes) {
        SCOPED_TRACE(m.name);
        // quiet_mode is global to the process, so it has to be switched off again after the loop
        // or later tests would find their actions muted.
        quiet_mode.store(m.quiet);
        auto e = sample_event();
        e.throttled = m.throttled;
        for (std::size_t i = 0; i < std::size(actions); ++i) EXPECT_EQ(r.run(actions[i], e), quiet_like[i]);
        // Clip, snapshot and log ignore both causes of quiet: they keep evidence and do not
        // disturb or contact anyone.
        EXPECT_EQ(r.run(Action::Clip{}, e), success("clip", "recording"));
        EXPECT_EQ(r.run(Action::Snapshot{}, e), std::nullopt);
        // Each of the three modes appends one line to the same q.csv, which the size check at the
        // end of the test relies on.
        EXPECT_EQ(r.run(Action::Log{"q.csv", LogFormat::Csv}, e), (ActionOutcome{"log", true, "written", "q.csv"}));
    }
    quiet_mode.store(false);
    // Checked before the unmuted run below, which is the first to reach the notifier and raises
    // the count to 1.
    EXPECT_EQ(notified, 0);
    EXPECT_EQ(r.run(Action::Notify{}), success("notify", "shown"));
    EXPECT_EQ(r.run(Action::Clip{}), success("clip", "recording"));
    EXPECT_EQ(r.run(Action::Snapshot{}), std::nullopt);
    EXPECT_EQ(notified, 1);
    // One header and three lines: 58 header bytes plus three times the length of one csv line. A
    // header repeated per write, or a log line lost to quiet mode, would change the total.
    EXPECT_EQ(vistrel::testing::read_file(dir / "q.csv").size(), kCsvHeader.size() + 3 * csv_line(sample_event(), {}).size());
}

TEST(ActionDispatch, NotifierErrorMakesTheOutcomeNotOk) {
    testing::ScratchDir dir;
    std::optional<ActionNotification> seen;
    Runner r{{dir.path(), [&](const ActionNotification& n) -> std::optional<std::string> {
                  // Copied out of the callback so that it can be examined after run() has
                  // returned.
                  seen = n;
                  return "no session bus";
              }, {}}};
    r.snapshot = dir / "s.jpg";
    // The notifier's string becomes the outcome message unchanged.
    EXPECT_EQ(r.run(Action::Notify{}), failure("notify", "no session bus"));
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->image, dir / "s.jpg");
}

// --- webhook --------------------------------------------------------------------------------------

struct Request {
    std::string body;
    std::string content_type;
    // The comparator ignores case, so find("X-Token") matches however the name was spelled on the
    // wire. The type has to accept httplib's own header container, which is copied into it.
    std::multimap<std::string, std::string, httplib::detail::ci> headers;
};

// A local HTTP server that answers a POST to any path with the current status and records what it
// received. Handlers run on httplib's threads while the test reads from its own, so requests_ is
// guarded by mutex_ and the status is atomic.
class WebhookServer {
public:
    WebhookServer() {
        server_.Post(".*", [this](const httplib::Request& req, httplib::Response& res) {
            {
                std::lock_guard lock(mutex_);
                requests_.push_back({req.body, req.get_header_value("Content-Type"), req.headers});
            }
            res.status = status_.load();
        });
        // Bound before the thread starts, so port_ is already set when url() is first called and
        // is not written while another thread runs.
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        // The constructor returns once the listening loop runs, so that neither a request nor an
        // early stop() comes before it. The 10 s limit keeps a failed start from blocking forever.
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (!server_.is_running() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
    }
    ~WebhookServer() {
        // listen_after_bind() returns only after the server is stopped, so joining first would
        // wait forever. The join is done here, before any member is destroyed, because handlers
        // use mutex_ and requests_, which are declared after thread_ and would go first.
        server_.stop();
        thread_.join();
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/hook"; }
    void set_status(int s) { status_.store(s); }
    // Answers a copy taken under the lock, so the caller can examine it while the server goes on
    // recording.
    std::vector<Request> requests() {
        std::lock_guard lock(mutex_);
        return requests_;
    }

private:
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
    std::atomic<int> status_{200};
    std::mutex mutex_;
    std::vector<Request> requests_;
};

TEST(WebhookAction, PostsTheEventWithTrimmedHeaders) {
    testing::ScratchDir dir;
    WebhookServer server;
    Runner r{{dir.path(), {}, {}}};
    r.snapshot = testing::write_file(dir / "snap.jpg", "JPEG");
    // A 204 carries no body; the outcome depends on the status alone.
    server.set_status(204);
    // The first pair is trimmed on both sides to X-Token: abc. The second has a name that is blank
    // after trimming and is dropped.
    const Action hook = Action::Webhook{server.url(), true, {{" X-Token ", " abc "}, {"  ", "skipped"}, {"X-Empty", ""}}};
    EXPECT_EQ(r.run(hook), success("webhook", "HTTP 204"));
    server.set_status(500);
    EXPECT_EQ(r.run(Action::Webhook{server.url(), false, {}}), failure("webhook", "the webhook answered HTTP 500"));

    const auto got = server.requests();
    // Fatal, because the checks below index both entries.
    ASSERT_EQ(got.size(), 2U);
    EXPECT_EQ(got[0].content_type, "application/json");
    EXPECT_EQ(got[0].body.find(R"({"eventId":42,)"), 0U);
    // The file holds the four bytes 4A 50 45 47 ("JPEG"). The first three encode to SlBF and the
    // last to Rw==, which gives SlBFRw==.
    EXPECT_NE(got[0].body.find(R"("snapshot":")" + (dir / "snap.jpg").string() + R"(","snapshotBase64":"SlBFRw==","clip":null})"),
              std::string::npos)
        << got[0].body;
    EXPECT_EQ(got[0].headers.find("X-Token")->second, "abc");
    // A client that sends Expect: 100-continue may hold the body back until the server agrees,
    // which delays the post.
    EXPECT_EQ(got[0].headers.count("Expect"), 0U);
    // Searched by value, because the dropped pair has no name left to look up.
    for (const auto& [name, value] : got[0].headers) EXPECT_NE(value, "skipped") << name;
    // Without includeSnapshot the saved snapshot is not named.
    EXPECT_NE(got[1].body.find(R"("snapshot":null,"clip":null})"), std::string::npos) << got[1].body;
}

TEST(WebhookAction, RefusedBeforeSending) {
    testing::ScratchDir dir;
    WebhookServer server;
    Runner r{{dir.path(), {}, {}}};
    // The scheme is compared exactly as written: upper case and a leading blank are both refused,
    // so the address, unlike header names and values, is not trimmed.
    const auto bad_scheme = failure("webhook", "the webhook address must start with http:// or https://");
    // The header cases use the live server's address, so this message can only come from the
    // header check and not from a failed connection.
    const auto unreachable = failure("webhook", "could not reach the webhook");
    // The NUL case gives the length 3 explicitly, since a string built from the plain literal
    // would end after "b".
    struct Case {
        const char* name;
        Action::Webhook hook;
        ActionOutcome outcome;
    } cases[] = {
        {"upper-case scheme", {"HTTP://127.0.0.1/", false, {}}, bad_scheme},
        {"leading blank", {" " + server.url(), false, {}}, bad_scheme},
        {"other scheme", {"file:///etc/passwd", false, {}}, bad_scheme},
        {"empty", {"", false, {}}, bad_scheme},
        {"name with a colon", {server.url(), false, {{"X-A: b", "c"}}}, unreachable},
        {"name with a space", {server.url(), false, {{"X A", "c"}}}, unreachable},
        {"value with CR LF", {server.url(), false, {{"X-A", "b\r\nX-Evil: 1"}}}, unreachable},
        {"value with LF", {server.url(), false, {{"X-A", "b\nc"}}}, unreachable},
        {"value with NUL", {server.url(), false, {{"X-A", std::string("b\0c", 3)}}}, unreachable},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(r.run(c.hook), c.outcome);
    }
    // Proves that the refusals came before any request was sent, which the outcome alone would not
    // show.
    EXPECT_TRUE(server.requests().empty());
}

TEST(WebhookAction, UnreachablePeers) {
    testing::ScratchDir dir;
    Runner r{{dir.path(), {}, {}}};
    EXPECT_EQ(r.run(Action::Webhook{telemetry::testing::refused_base() + "/hook", false, {}}),
              failure("webhook", "could not reach the webhook"));
    // A peer that never answers costs the time-out, then counts as unreachable.
    telemetry::testing::SilentServer silent;
    const auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(post_webhook(silent.base() + "/hook", "{}", {}, 300ms), std::unexpected(std::string("could not reach the webhook")));
    const auto took = std::chrono::steady_clock::now() - before;
    // The lower bound sits a little under the 300 ms time-out to allow for timer rounding. The
    // upper one is far below the 10 s default, so it fails if the timeout argument is ignored.
    EXPECT_GE(took, 250ms);
    EXPECT_LT(took, 3s);
}

// --- program --------------------------------------------------------------------------------------

TEST(ProgramAction, RunsDirectlyWithArgumentsAndEventOnStdin) {
    testing::ScratchDir dir;
    const auto out = dir / "rec";
    const auto script = recording_script(dir / "notify-me", out);
    Runner r{{dir.path(), {}, {}}};
    r.snapshot = dir / "s.jpg";
    auto e = sample_event();
    e.label = "a b; $(touch pwned)";  // one argument, never a shell's input
    // The program path is trimmed before use. {labels} is no known placeholder and reaches the
    // script as it stands, even though it begins like {label}.
    EXPECT_EQ(r.run(Action::Program{"  " + script.string() + " ", {"{label}", "{score}", "{clip}", "{labels}"}}, e,
                    std::filesystem::path("/c/x.mp4")),
              success("program", "started"));
    EXPECT_EQ(wait_for_file(out.string() + ".args"),
              script.string() + "\na b; $(touch pwned)\n0.93\n/c/x.mp4\n{labels}\n");
    // Read without waiting: the script puts .stdin in place before .args, which has just been
    // seen. The payload is followed by one newline.
    EXPECT_EQ(vistrel::testing::read_file(out.string() + ".stdin"),
              build_event_payload(e, dir / "s.jpg", false, std::filesystem::path("/c/x.mp4")) + "\n");
    EXPECT_FALSE(std::filesystem::exists(dir / "pwned"));
}

TEST(ProgramAction, Refusals) {
    testing::ScratchDir dir;
    Runner r{{dir.path(), {}, {}}};
    const std::string batch =
        "batch files are not supported; point the action at a program, or at a script through its interpreter";
    // The batch check looks at the extension without regard to case, and a path of blanks counts
    // as no path. For placeholder refusals the message names the interpreter's stem, so
    // powershell.exe is reported as powershell, and in the nice case it names sh, found among the
    // arguments, rather than nice.
    struct Case {
        Action::Program program;
        ActionOutcome outcome;
    } cases[] = {
        {{"", {}}, failure("program", "no program set")},
        {{" \t ", {}}, failure("program", "no program set")},
        {{"C:\\Tools\\run.CMD", {}}, failure("program", batch)},
        {{"/opt/x.bat", {}}, failure("program", batch)},
        {{"powershell.exe", {"{label}"}},
         failure("program", "placeholders cannot be passed to powershell; use a script file and read the event "
                            "JSON from standard input")},
        {{"/bin/sh", {"-c", "echo {label}"}},
         failure("program", "placeholders cannot be passed to sh; use a script file and read the event JSON from "
                            "standard input")},
        {{"/usr/bin/nice", {"-n", "5", "sh", "-c", "touch {label}"}},
         failure("program", "placeholders cannot be passed to sh; use a script file and read the event JSON from "
                            "standard input")},
        {{"/nonexistent/tool", {}}, failure("program", "could not start /nonexistent/tool")},
        {{"no-such-program-on-path-xyz", {}}, failure("program", "could not start no-such-program-on-path-xyz")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program.exe);
        EXPECT_EQ(r.run(c.program), c.outcome);
    }
}

TEST(ProgramAction, ProgramThatNeverReadsDoesNotHoldTheWorker) {
    testing::ScratchDir dir;
    Runner r{{dir.path(), {}, {}}};
    auto e = sample_event();
    // The rule is part of the payload written to the program's standard input, and a Linux pipe
    // holds 64 KiB by default. A worker that wrote all of it in a blocking way would be stuck
    // until sleep ends.
    e.rule = std::string(200'000, 'r');  // more than a pipe holds
    const auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(r.run(Action::Program{"/bin/sleep", {"2"}}, e), success("program", "started"));
    // Half the 2 s sleep: a worker that waited for the program, or for its pipe, would exceed it.
    EXPECT_LT(std::chrono::steady_clock::now() - before, 1s);
}

// --- sound ----------------------------------------------------------------------------------------

// A folder with fake players that record the file they were asked to play.
std::filesystem::path fake_players(const testing::ScratchDir& dir, std::initializer_list<const char*> names) {
    const auto bin = dir / "bin";
    std::filesystem::create_directories(bin);
    for (const char* name : names) {
        const auto record = (dir / (std::string(name) + ".played")).string();
        // mv is called by its full path because the tests set PATH to this folder alone; printf is
        // built into the shell. The rename makes the record appear complete.
        testing::write_file(bin / name, "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" + record + ".part\"\n/bin/mv \"" + record +
                                            ".part\" \"" + record + "\"\n");
        ::chmod((bin / name).c_str(), 0755);
    }
    return bin;
}

TEST(SoundAction, ChimeIsWrittenOnceAndPlayedByTheFirstPlayer) {
    testing::ScratchDir dir;
    // PATH is replaced by this folder, not extended, so a real player on the machine cannot be
    // chosen. The setting stays in force for the rest of the process, so each sound test sets its
    // own.
    const auto bin = fake_players(dir, {"pw-play", "paplay"});
    ::setenv("PATH", bin.c_str(), 1);
    // Neither level exists yet, so the action must create both before it writes the chime.
    const auto storage = dir / "store" / "deep";
    Runner r{{storage, {}, {}}};
    EXPECT_EQ(r.run(Action::Sound{}), success("sound", "played"));
    const auto chime = storage / "chime.wav";
    // 0.45 s at 22050 Hz is 9922 whole samples; at 2 bytes each that is 19844, plus the 44-byte
    // WAV header gives 19888.
    EXPECT_EQ(std::filesystem::file_size(chime), 19888U);
    EXPECT_EQ(wait_for_file(dir / "pw-play.played"), chime.string() + "\n");
    // Meaningful only after the wait above: pw-play has by then been run and has recorded its
    // file.
    EXPECT_FALSE(std::filesystem::exists(dir / "paplay.played"));

    // An existing chime.wav is used as it is.
    testing::write_file(chime, std::string("RIFF\0\0\0\0WAVE", 12));
    // A blank path counts as none and falls back to the chime. The file keeping its 12 bytes shows
    // that it was not synthesised again.
    EXPECT_EQ(r.run(Action::Sound{std::string("  ")}), success("sound", "played"));
    EXPECT_EQ(std::filesystem::file_size(chime), 12U);
}

TEST(SoundAction, Failures) {
    testing::ScratchDir dir;
    const auto wav = testing::write_file(dir / "a.wav", vistrel::synth_chime());
    const auto mp3 = testing::write_file(dir / "a.mp3", "ID3\x03 not a wave file at all");
    Runner r{{dir.path(), {}, {}}};

    ::setenv("PATH", fake_players(dir, {"paplay"}).c_str(), 1);
    // A player is on PATH at this point, so the refusal is due to the file's type and not to a
    // missing player.
    EXPECT_EQ(r.run(Action::Sound{mp3.string()}),
              failure("sound", "could not play " + mp3.string() + " (only .wav files are supported)"));
    EXPECT_EQ(r.run(Action::Sound{(dir / "gone.wav").string()}),
              failure("sound", "sound file not found: " + (dir / "gone.wav").string()));
    EXPECT_EQ(r.run(Action::Sound{wav.string()}), success("sound", "played"));
    EXPECT_EQ(wait_for_file(dir / "paplay.played"), wav.string() + "\n");

    // A FIFO or a device named as the sound file is refused without waiting for a writer.
    const auto fifo = dir / "fifo.wav";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // /dev/zero is the opposite trap to the FIFO: it opens at once but has no end, so reading it
    // whole would never finish.
    for (const std::string& odd : {fifo.string(), std::string("/dev/zero")}) {
        EXPECT_EQ(r.run(Action::Sound{odd}), failure("sound", "could not play " + odd + ": not a regular file"));
    }

    ::setenv("PATH", (dir / "empty").c_str(), 1);
    // The folder "empty" is never created, so the PATH lookup finds nothing. The file itself is
    // valid and played earlier, which leaves the missing player as the only cause.
    EXPECT_EQ(r.run(Action::Sound{wav.string()}),
              failure("sound", "could not play " + wav.string() + ": no sound player found (pw-play, paplay or aplay)"));
}

TEST(SoundAction, ChimeFolderThatCannotBeCreated) {
    testing::ScratchDir dir;
    // A regular file stands where a parent folder of the storage path is needed, so creating the
    // folder fails whatever the user's permissions.
    testing::write_file(dir / "file", "x");
    Runner r{{dir / "file" / "store", {}, {}}};
    const auto got = r.run(Action::Sound{});
    ASSERT_TRUE(got);
    EXPECT_FALSE(got->ok);
    // The system's text for ENOTDIR, passed on without a prefix.
    EXPECT_EQ(got->message, "Not a directory");
}

// --- log ------------------------------------------------------------------------------------------

TEST(LogAction, CsvAndJsonLines) {
    testing::ScratchDir dir;
    Runner r{{dir.path(), {}, {}}};
    const auto e = sample_event();
    // Relative paths are taken from the storage folder; the outcome names the path as configured.
    EXPECT_EQ(r.run(Action::Log{" sub/events.csv ", LogFormat::Csv}),
              (ActionOutcome{"log", true, "written", "sub/events.csv"}));
    // The same file spelled without blanks: the second write must find it non-empty and add no
    // second header.
    EXPECT_EQ(r.run(Action::Log{"sub/events.csv", LogFormat::Csv}),
              (ActionOutcome{"log", true, "written", "sub/events.csv"}));
    EXPECT_EQ(vistrel::testing::read_file(dir / "sub" / "events.csv"),
              std::string(kCsvHeader) + csv_line(e, std::nullopt) + csv_line(e, std::nullopt));

    // An empty existing file counts as new and gets the header.
    const auto empty = testing::write_file(dir / "empty.csv", "");
    EXPECT_TRUE(r.run(Action::Log{empty.string(), LogFormat::Csv})->ok);
    EXPECT_EQ(vistrel::testing::read_file(empty), std::string(kCsvHeader) + csv_line(e, std::nullopt));
    // A non-empty one does not.
    const auto old = testing::write_file(dir / "old.csv", "old\n");
    EXPECT_TRUE(r.run(Action::Log{old.string(), LogFormat::Csv})->ok);
    EXPECT_EQ(vistrel::testing::read_file(old), "old\n" + csv_line(e, std::nullopt));

    r.snapshot = dir / "s.jpg";
    EXPECT_TRUE(r.run(Action::Log{"e.jsonl", LogFormat::JsonLines})->ok);
    // JSON lines have no header, so the new file holds exactly one payload and its newline.
    EXPECT_EQ(vistrel::testing::read_file(dir / "e.jsonl"), build_event_payload(e, dir / "s.jpg", false, std::nullopt) + "\n");

    EXPECT_EQ(r.run(Action::Log{"  ", LogFormat::Csv}), failure("log", "no log file set"));
    // Covers a parent that is a file, while a-folder below covers a target that is a folder. They
    // fail with different system errors, and both reach the outcome as plain text.
    testing::write_file(dir / "blocker", "x");
    EXPECT_EQ(r.run(Action::Log{"blocker/x.csv", LogFormat::Csv}), failure("log", "Not a directory"));
    std::filesystem::create_directories(dir / "a-folder");
    EXPECT_EQ(r.run(Action::Log{"a-folder", LogFormat::Csv}), failure("log", "Is a directory"));
}

// --- file modes -----------------------------------------------------------------------------------

// Snapshots, log lines and the chime in a storage folder the user chose are the user's alone,
// whatever the umask: files 0600, every folder the program creates 0700.
TEST(PrivateFiles, EvidenceIs0600InFolders0700) {
    testing::ScratchDir dir;
    // With 022 an ordinary create would give files 0644 and folders 0755, so the modes below can
    // only come from the code asking for them.
    const mode_t old_umask = ::umask(022);
    const auto mode = [](const std::filesystem::path& path) {
        struct stat st {};
        EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
        // Drops the file type bits but keeps setuid, setgid and sticky, so an unexpected one of
        // these also fails the comparison.
        return st.st_mode & 07777;
    };
    const auto custom = dir / "custom";
    const auto storage = custom / "store";
    ::setenv("PATH", fake_players(dir, {"paplay"}).c_str(), 1);
    Runner r{{storage, {}, {}}};
    EXPECT_EQ(r.run(Action::Sound{}), success("sound", "played"));
    EXPECT_EQ(mode(storage / "chime.wav"), 0600U);
    // custom is only an intermediate folder on the way to the storage folder, yet it must be
    // private too, since the program created it.
    EXPECT_EQ(mode(custom), 0700U);
    EXPECT_EQ(mode(storage), 0700U);

    EXPECT_TRUE(r.run(Action::Log{"logs/events.csv", LogFormat::Csv})->ok);
    EXPECT_EQ(mode(storage / "logs"), 0700U);
    EXPECT_EQ(mode(storage / "logs/events.csv"), 0600U);

    EventInfo event = sample_event();
    // The pixel buffer must match the dimensions: 16 × 16 pixels of 3 bytes, 768 in all.
    event.frame = SourceFrame{1, {}, 16, 16, std::make_shared<const std::vector<std::uint8_t>>(16 * 16 * 3, 90)};
    auto saved = save_snapshot(storage, event);
    ::umask(old_umask);
    // Comes after the umask is restored, because a failed ASSERT leaves the test at once and would
    // pass the changed umask on to later tests.
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(mode(*saved), 0600U);
    // Climbs from the snapshot's folder up to the storage folder, whose mode was checked above. It
    // ends only if the saved path lies below storage and is spelled with the same prefix.
    for (auto folder = saved->parent_path(); folder != storage; folder = folder.parent_path()) {
        EXPECT_EQ(mode(folder), 0700U) << folder;
    }
}

// Links planted at the temporary names a writer could be expected to use never redirect the write:
// the file written is a new one, and the planted links' targets keep their content.
TEST(PrivateFiles, ReplacingAFileNeverWritesThroughWhatIsPlantedBesideIt) {
    testing::ScratchDir dir;
    const auto victim = testing::write_file(dir / "victim.txt", "keep me");
    const auto target = dir / "snap.jpg";
    // The planted names combine the target, this process's id and a counter from 0 to 63, so a
    // writer using that scheme would run into the links from its first attempt.
    for (int n = 0; n < 64; ++n) {
        std::filesystem::create_symlink(victim, fmt::format("{}.tmp-{}-{}", target.string(), ::getpid(), n));
    }
    ASSERT_TRUE(replace_file(target, "jpeg"));
    // The first call creates the target and this one replaces an existing file; both must avoid
    // the links.
    ASSERT_TRUE(replace_file(target, "jpeg 2"));
    EXPECT_EQ(testing::read_file(victim), "keep me");
    EXPECT_EQ(testing::read_file(target), "jpeg 2");
    // is_symlink does not follow links, so this looks at the target itself. A planted link renamed
    // into place would be caught here.
    EXPECT_FALSE(std::filesystem::is_symlink(target));
}

}  // namespace
}  // namespace vistrel
