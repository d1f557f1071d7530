// The texts the actions produce: titles, bodies, placeholders, the interpreter guard, csv lines, the
// event JSON, snapshot names and the chime.

#include "actions/action_kinds.hpp"
#include "actions/action_test_events.hpp"
#include "actions/event_kind.hpp"
#include "actions/event_payload.hpp"
#include "actions/snapshot.hpp"
#include "platform/process.hpp"
#include "support/scratch_dir.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace vistrel {
namespace {

using testing::sample_event;

// Checks the exact text and bytes of the action helpers against literal expectations. Many tests
// walk a table of cases, with SCOPED_TRACE naming the row that failed. Those that need an event
// take sample_event() and change only the fields under test, so its rule "Front door", source
// "Garage" and score 0.93 turn up in expectations that never set them. The link test for the
// interpreter guard and the snapshot embedding test create real files in a ScratchDir, while
// drawing and sound are checked in memory.
TEST(NotificationText, TitleByKind) {
    struct Case {
        const char* kind;
        const char* label;
        std::uint32_t count;
        const char* title;
    } cases[] = {
        {"appears", "person", 1, "Person spotted"},
        {"leaves", "car", 1, "Car left"},
        {"stays", "dog", 1, "Dog is still there"},
        {"crossed", "bicycle", 1, "Bicycle crossed the line"},
        {"count", "person", 3, "3 person"},  // label unchanged
        {"feed_lost", "person", 1, "Video feed lost"},
        {"unknown", "person", 1, "Front door"},  // the rule name
        {"appears", "", 1, " spotted"},
        {"appears", "ßtraße", 1, "SStraße spotted"},  // full mapping: one character becomes two
        {"appears", "élan", 1, "Élan spotted"},
        {"appears", "ǆ", 1, "Ǆ spotted"},
        {"appears", "9 lives", 1, "9 lives spotted"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.kind) + " " + c.label);
        // A fresh sample for each row keeps one row's fields from leaking into the next. The rule
        // keeps its sample value, which is where the title of the unknown kind comes from.
        auto e = sample_event();
        e.kind = c.kind;
        e.label = c.label;
        e.count = c.count;
        EXPECT_EQ(notification_title(e), c.title);
    }
}

TEST(EventKindNames, EveryKindReadsBackAndOtherTextIsNone) {
    // The names are spelled out here instead of being read from kEventKinds. The header's
    // compile-time checks only prove that names and kinds map back to each other, so a
    // consistently renamed kind would still build, but it fails here.
    const std::pair<EventKind, std::string_view> named[] = {
        {EventKind::Appears, "appears"}, {EventKind::Crossed, "crossed"}, {EventKind::Stays, "stays"},
        {EventKind::Count, "count"},     {EventKind::Leaves, "leaves"},   {EventKind::FeedLost, "feed_lost"},
    };
    // Ties the table to the enumeration: a seventh kind in kEventKinds stops the test here until
    // it gets a row of its own.
    ASSERT_EQ(std::size(named), kEventKinds.size());
    for (const auto& [kind, name] : named) {
        SCOPED_TRACE(name);
        EXPECT_EQ(event_kind_name(kind), name);
        EXPECT_EQ(event_kind_from_name(name), kind);
    }
    // Stored rows may hold anything; only the exact names are kinds.
    for (const std::string_view other : {"", "appear", "Appears", " appears", "appears ", "feed-lost", "feedlost",
                                         "enter"}) {
        SCOPED_TRACE(other);
        EXPECT_EQ(event_kind_from_name(other), std::nullopt);
    }
    // The explicit length of 6 keeps the trailing NUL inside the view. Built from the bare
    // literal, the view would end before the NUL, equal "stays" and be accepted.
    EXPECT_EQ(event_kind_from_name(std::string_view("stays\0", 6)), std::nullopt);
}

TEST(NotificationText, CapitalizeKeepsBadBytes) {
    // The byte FF never occurs in valid UTF-8. As the first byte it leaves the text unchanged, and
    // after a valid first character it is carried over while that character is still capitalized.
    // The escape ends at the x, which is no hex digit, so the input is FF followed by "xyz".
    EXPECT_EQ(capitalize_first("\xFFxyz"), "\xFFxyz");
    EXPECT_EQ(capitalize_first("a\xFF"), "A\xFF");
}

// The limits apply to the score itself, not to the rounded percentage. So 0.004 still shows "0%
// sure" and 0.996 shows "100% sure", while exactly 0 and exactly 1 show no percentage. NaN and
// negative scores drop the suffix too.
TEST(NotificationText, BodyPercentOnlyStrictlyBetweenZeroAndOne) {
    struct Case {
        float score;
        const char* body;
    } cases[] = {
        {0.93F, "Front door on Garage (93% sure)"},
        {0.0F, "Front door on Garage"},
        {1.0F, "Front door on Garage"},
        {-0.5F, "Front door on Garage"},
        {NAN, "Front door on Garage"},
        {0.004F, "Front door on Garage (0% sure)"},
        {0.996F, "Front door on Garage (100% sure)"},
        {0.555F, "Front door on Garage (56% sure)"},
        {0.125F, "Front door on Garage (12% sure)"},  // an exact tie (12.5) goes to the even neighbour
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.score);
        auto e = sample_event();
        e.score = c.score;
        EXPECT_EQ(notification_body(e), c.body);
    }
}

// The row with source "my {rule}" fixes the order: {source} is filled in before {rule}, so a
// placeholder that arrives inside the source text is expanded as well. Swapping the two would
// leave "my {rule}" in the result. Matching is case-sensitive and needs the closing brace right
// after the name, so {LABEL} and {labels} stay as written.
TEST(ProgramText, PlaceholdersReplacedInOrder) {
    auto e = sample_event();
    const std::optional<std::filesystem::path> snap = std::filesystem::path("/s/a.jpg");
    const std::optional<std::filesystem::path> clip = std::filesystem::path("/c/b.mp4");
    struct Case {
        const char* arg;
        const char* source;
        const char* out;
    } cases[] = {
        {"{label}", "Garage", "person"},
        {"{labels}", "Garage", "{labels}"},
        {"{label}-{label}", "Garage", "person-person"},
        {"{source}", "my {rule}", "my Front door"},  // later placeholders act on earlier results
        {"{rule}", "{label}", "Front door"},
        {"{time}|{kind}|{count}|{score}", "Garage", "2026-03-01T08:05:09|appears|1|0.93"},
        {"--snap={snapshot} --clip={clip}", "Garage", "--snap=/s/a.jpg --clip=/c/b.mp4"},
        {"no braces", "Garage", "no braces"},
        {"{LABEL}", "Garage", "{LABEL}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arg);
        // One event serves all rows, so the source is set on each pass; otherwise the "my {rule}"
        // of one row would carry on into the following ones.
        e.source = c.source;
        EXPECT_EQ(replace_placeholders(c.arg, e, snap, clip), c.out);
    }
    // A path that is absent turns its placeholder into empty text; the braces must not reach the
    // program as they are.
    EXPECT_EQ(replace_placeholders("{snapshot}{clip}", e, std::nullopt, std::nullopt), "");
}

// The guard answers with the name of the refused interpreter, or nullopt when the program may run.
// The name is the lower-cased file stem, so "/bin/BASH" gives "bash" and "python3.11" gives
// "python3". Refusal takes an opening and a closing brace within one argument, whether or not they
// form a known placeholder: "print('{}')" is enough, while "{" and "}" in separate arguments are
// not.
TEST(ProgramText, InterpreterGuard) {
    struct Case {
        const char* program;
        std::vector<std::string> args;
        std::optional<std::string> refused;
    } cases[] = {
        {"powershell.exe", {"{label}"}, "powershell"},
        {"C:\\Tools\\notify.exe", {"{label}"}, std::nullopt},
        {"/usr/bin/python3", {"-c", "print('{}')"}, "python3"},
        {"/usr/bin/perl5.36", {"{x}"}, "perl5"},
        {"python3.11", {"{x}"}, "python3"},
        {"/bin/BASH", {"-c", "echo {label}"}, "bash"},
        {"/bin/sh", {"-c", "echo hi"}, std::nullopt},        // no braces at all
        {"/bin/sh", {"}{"}, "sh"},                           // both anywhere, any order
        {"/bin/sh", {"{", "}"}, std::nullopt},               // not in one argument
        {"/usr/bin/env", {"{label}"}, "env"},
        {"/usr/bin/xargs", {"{label}"}, "xargs"},
        {"/usr/bin/gawk", {"{print}"}, "gawk"},
        {"/usr/bin/lua5.4", {"{x}"}, "lua5"},
        {"/usr/bin/busybox", {"{x}"}, "busybox"},
        {".bash", {"{x}"}, std::nullopt},                    // its own stem ".bash", not "bash"
        {"/opt/bashful", {"{x}"}, std::nullopt},
        {"/opt/my-sh", {"{x}"}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program);
        EXPECT_EQ(interpreter_guard(c.program, c.args), c.refused);
    }
}

// A wrapper is not refused under its own name; the answer names the interpreter found among its
// arguments. Options and operands that precede the program have to be passed over, such as "-n 5"
// for nice, "3" for timeout or the lock file for flock. In the chain with env the answer is "env"
// and not "sh", because env is itself on the refused list and is reached first.
TEST(ProgramText, InterpreterGuardLooksThroughWrappers) {
    struct Case {
        const char* program;
        std::vector<std::string> args;
        std::optional<std::string> refused;
    } cases[] = {
        {"nice", {"-n", "5", "bash", "-c", "echo {source}"}, "bash"},
        {"/usr/bin/timeout", {"3", "/bin/sh", "-c", "{source}"}, "sh"},
        {"setsid", {"-f", "python3", "-c", "print('{label}')"}, "python3"},
        {"nohup", {"perl", "-e", "{x}"}, "perl"},
        {"stdbuf", {"-oL", "zsh", "-c", "{x}"}, "zsh"},
        {"flock", {"/tmp/lock", "dash", "-c", "{x}"}, "dash"},
        {"find", {".", "-maxdepth", "0", "-exec", "sh", "-c", "echo {source}", "{}", ";"}, "sh"},
        {"chrt", {"-o", "0", "/usr/bin/ruby", "-e", "{x}"}, "ruby"},
        {"ionice", {"-c3", "node", "-e", "{x}"}, "node"},
        {"taskset", {"0x1", "awk", "{print}"}, "awk"},
        {"NICE", {"BASH", "-c", "{x}"}, "bash"},
        // Chains: each wrapper is looked through in turn.
        {"nice", {"timeout", "5", "setsid", "nohup", "/bin/bash", "-c", "{source}"}, "bash"},
        {"/usr/bin/ionice", {"-c3", "nice", "env", "X=1", "sh", "-c", "{x}"}, "env"},
        // A wrapper of a plain program, or with no placeholder at all, is left alone.
        {"nice", {"-n", "5", "/usr/local/bin/notify-me", "{label}"}, std::nullopt},
        {"timeout", {"3", "bash", "-c", "echo hi"}, std::nullopt},
        {"/opt/nicer", {"bash", "-c", "{x}"}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program);
        EXPECT_EQ(interpreter_guard(c.program, c.args), c.refused);
    }
}

// Programs whose own options take a command line, and the further shells and script runners.
TEST(ProgramText, InterpreterGuardKnowsTheLaunchersThatTakeACommandLine) {
    // The rows fall into two groups. Programs such as script, su and git are refused under their
    // own name, since one of their options or operands can itself be a command. For setarch,
    // ssh-agent or the dynamic loaders the answer is the program they start, so setarch is refused
    // with sh behind it and accepted with notify-me.
    struct Case {
        const char* program;
        std::vector<std::string> args;
        std::optional<std::string> refused;
    } cases[] = {
        {"script", {"-q", "-c", "{source}", "/dev/null"}, "script"},
        {"/usr/bin/su", {"me", "-c", "{source}"}, "su"},
        {"sg", {"video", "-c", "{source}"}, "sg"},
        {"gdb", {"-batch", "-ex", "shell {source}"}, "gdb"},
        {"make", {"--eval", "x:;{source}", "x"}, "make"},
        {"sqlite3", {":memory:", ".shell {source}"}, "sqlite3"},
        {"git", {"-c", "alias.x=!{source}", "x"}, "git"},
        {"rbash", {"-c", "{source}"}, "rbash"},
        {"nawk", {"BEGIN{system(\"{source}\")}"}, "nawk"},
        {"nodejs", {"-e", "{source}"}, "nodejs"},
        // Wrappers: the program they start is among their arguments.
        {"setarch", {"x86_64", "sh", "-c", "{source}"}, "sh"},
        {"dbus-run-session", {"--", "bash", "-c", "{source}"}, "bash"},
        {"ssh-agent", {"sh", "-c", "{source}"}, "sh"},
        {"xvfb-run", {"-a", "python3", "-c", "{source}"}, "python3"},
        {"/lib64/ld-linux-x86-64.so.2", {"/bin/sh", "-c", "{source}"}, "sh"},
        {"/lib/ld-musl-x86_64.so.1", {"/bin/sh", "-c", "{source}"}, "sh"},
        {"setarch", {"x86_64", "/usr/local/bin/notify-me", "{label}"}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program);
        EXPECT_EQ(interpreter_guard(c.program, c.args), c.refused);
    }
}

// Another name for an interpreter (a link, found through PATH or named by its path) still runs the
// placeholder text as code: the guard looks at the file the name ends at.
TEST(ProgramText, InterpreterGuardFollowsPathAndLinks) {
    testing::ScratchDir dir;
    const auto bin = dir.path() / "bin";
    std::filesystem::create_directories(bin);
    // Replaces the environment for both find_program and the guard. The scratch directory comes
    // first on PATH, so a bare "notify" resolves to the link made below, whatever the PATH of the
    // machine running the test. Any other variable reads as unset.
    const auto env = [&bin](std::string_view name) -> std::optional<std::string> {
        if (name == "PATH") return bin.string() + ":/usr/bin:/bin";
        return std::nullopt;
    };
    // Each link gets a name that is on no list.
    std::filesystem::create_symlink("/bin/sh", bin / "notify");
    std::filesystem::create_symlink(bin / "notify", bin / "alert");  // a link to a link
    std::filesystem::create_symlink(*platform::find_program("nice", env), bin / "gentle");
    std::filesystem::create_symlink("/bin/echo", bin / "say");
    // The guard reports the stem of the file at the end of the links, and that depends on the
    // system: where /bin/sh links to dash, the expected name is "dash". It is therefore computed
    // here instead of being written into the table.
    const auto shell = std::filesystem::canonical("/bin/sh").stem().string();
    struct Case {
        std::string program;
        std::vector<std::string> args;
        std::optional<std::string> refused;
    } cases[] = {
        {"notify", {"-c", "{source}"}, shell},
        {(bin / "notify").string(), {"-c", "{source}"}, shell},
        {"alert", {"-c", "{source}"}, shell},
        {"gentle", {"-n", "5", "bash", "-c", "{source}"}, "bash"},
        {"nice", {"notify", "-c", "{source}"}, shell},
        {"gentle", {(bin / "alert").string(), "-c", "{source}"}, shell},
        {"say", {"{source}"}, std::nullopt},
        {"nice", {"say", "{source}"}, std::nullopt},
        {"notify", {"-c", "echo hi"}, std::nullopt},
    };
    // Python may not be installed, so this case runs only where it is found. The expected stem
    // comes from the resolved file: a python3 that links to python3.11 gives "python3", because
    // the stem drops what follows the last dot.
    if (const auto python = platform::find_program("python3", env)) {
        std::filesystem::create_symlink(*python, bin / "report");
        const auto stem = std::filesystem::canonical(*python).stem().string();
        EXPECT_EQ(interpreter_guard("report", {"-c", "print('{source}')"}, env), stem);
    }
    for (const auto& loader : {"/lib64/ld-linux-x86-64.so.2", "/lib/ld-linux-aarch64.so.1"}) {
        // The loader path differs by architecture, and one that does not exist on this machine is
        // passed over.
        if (!std::filesystem::exists(loader)) continue;
        std::filesystem::create_symlink(loader, bin / "runner");
        // A loader starts the program named in its arguments, so even under the name "runner" it
        // has to be looked through like a wrapper. The answer is "sh" and not the resolved shell
        // name, because /bin/sh is already recognised by the name it is given here, unlike
        // "notify".
        EXPECT_EQ(interpreter_guard("runner", {"/bin/sh", "-c", "{source}"}, env), "sh");
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program);
        EXPECT_EQ(interpreter_guard(c.program, c.args, env), c.refused);
    }
}

TEST(LogText, CsvLinesQuoteTheFreeTextFields) {
    auto e = sample_event();
    const std::optional<std::filesystem::path> snap = std::filesystem::path("/s/a.jpg");
    // Source, rule, label and snapshot path are quoted even when they need no quoting; time, kind,
    // score, count and track id stand bare.
    EXPECT_EQ(csv_line(e, snap), "2026-03-01T08:05:09,\"Garage\",\"Front door\",appears,\"person\",0.93,1,5,\"/s/a.jpg\"\n");
    e.source = "Yard, north";  // a comma must not shift the columns
    // Quotes inside a quoted field are doubled, so this comes out as "say ""hi""" and a csv reader
    // gets the original text back.
    e.rule = "say \"hi\"";
    e.label = "";
    // A missing track id leaves its field empty but keeps the comma, so the line still has nine
    // columns. The missing snapshot likewise becomes an empty quoted field.
    e.track_id.reset();
    // 0.125 is exact in binary, so two decimals are a true tie, which goes to the even digit:
    // 0.12, not 0.13.
    e.score = 0.125F;
    e.count = 12;
    EXPECT_EQ(csv_line(e, std::nullopt),
              "2026-03-01T08:05:09,\"Yard, north\",\"say \"\"hi\"\"\",appears,\"\",0.12,12,,\"\"\n");
}

TEST(EventJson, ExactBytes) {
    auto e = sample_event();
    // The whole string is compared, so a changed key order, an added space or another float format
    // fails. The absent direction, snapshot and clip are written as null and keep their keys.
    EXPECT_EQ(build_event_payload(e, std::nullopt, false, std::nullopt),
              R"({"eventId":42,"time":"2026-03-01T08:05:09","source":"Garage","sourceId":3,"rule":"Front door",)"
              R"("ruleId":7,"kind":"appears","label":"person","score":0.93,"count":1,"trackId":5,)"
              R"("bbox":[0.25,0.5,0.75,1.0],"direction":null,"snapshot":null,"clip":null})");

    e.track_id.reset();
    e.bbox.reset();
    e.direction = "in";
    e.score = NAN;
    e.label = "a\"b\n";
    e.score = 1.0F;
    // The quote and the line break in the label must come out escaped, and a score of 1 keeps its
    // decimal as 1.0. A snapshot path is given but the flag is false, so the path appears without
    // any snapshotBase64 key.
    EXPECT_EQ(build_event_payload(e, std::filesystem::path("/s/x.jpg"), false, std::filesystem::path("/c/y.mp4")),
              R"({"eventId":42,"time":"2026-03-01T08:05:09","source":"Garage","sourceId":3,"rule":"Front door",)"
              R"("ruleId":7,"kind":"appears","label":"a\"b\n","score":1.0,"count":1,"trackId":null,)"
              R"("bbox":null,"direction":"in","snapshot":"/s/x.jpg","clip":"/c/y.mp4"})");
    // JSON has no notation for NaN; writing it as a number would make the whole document
    // unreadable to a parser.
    e.score = NAN;
    EXPECT_NE(build_event_payload(e, std::nullopt, false, std::nullopt).find(R"("score":null)"), std::string::npos);
}

TEST(EventJson, Base64OnlyWhenAskedAndReadable) {
    testing::ScratchDir dir;
    // Seven bytes make two full groups of three and one byte over, so the encoded text also ends
    // in padding.
    const auto snap = testing::write_file(dir / "s.jpg", "hello!!");
    const auto e = sample_event();
    const auto with = build_event_payload(e, snap, true, std::nullopt);
    // The searched text includes the neighbouring comma, the clip key and the closing brace, so it
    // also fixes the place of snapshotBase64 directly before clip.
    EXPECT_NE(with.find(R"(,"snapshotBase64":"aGVsbG8hIQ==","clip":null})"), std::string::npos) << with;
    EXPECT_EQ(build_event_payload(e, snap, false, std::nullopt).find("snapshotBase64"), std::string::npos);
    // For an unreadable file the key is absent altogether, not null, and the rest of the payload
    // is still built.
    EXPECT_EQ(build_event_payload(e, dir / "missing.jpg", true, std::nullopt).find("snapshotBase64"),
              std::string::npos);
    EXPECT_EQ(build_event_payload(e, std::nullopt, true, std::nullopt).find("snapshotBase64"), std::string::npos);
}

// One to four input bytes cover each possible remainder. The last row has the high bit set in
// every byte: FF FE FD splits into the six-bit values 63, 63, 59 and 61, which are "//79". Bytes
// widened as signed characters would spoil that result.
TEST(EventJson, Base64Padding) {
    const std::pair<const char*, const char*> cases[] = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"\xFF\xFE\xFD", "//79"}};
    for (const auto& [in, out] : cases) {
        std::string encoded;
        base64_encode({reinterpret_cast<const unsigned char*>(in), std::strlen(in)}, encoded);
        EXPECT_EQ(encoded, out) << in;
    }
}

// The folder comes from the first ten bytes of the time and the clock from bytes 11 to 18 without
// colons, so "08:05:09" becomes 080509. Each falls back on its own, to "undated" or "000000", when
// the text is too short or the cut would split a UTF-8 character. In the row with é at byte 9 the
// date is dropped, yet ":05:09xx" still gives 0509xx. An empty rule or label becomes "x", and an
// overlong one is cut.
TEST(SnapshotName, DateClockAndParts) {
    struct Case {
        const char* time;
        std::string rule;
        std::string label;
        std::int64_t id;
        const char* path;
    } cases[] = {
        {"2026-03-01T08:05:09", "Front door!", "person", 42, "snapshots/2026-03-01/080509_Front_door__person_42.jpg"},
        {"2026-03-01", "r", "l", 1, "snapshots/2026-03-01/000000_r_l_1.jpg"},
        {"short", "r", "l", 1, "snapshots/undated/000000_r_l_1.jpg"},
        {"", "", "", 0, "snapshots/undated/000000_x_x_0.jpg"},
        {"2026-03-01T08:05:09", "!!!", "?", 7, "snapshots/2026-03-01/080509_______7.jpg"},
        {"2026-03-01T08:05:09", "é-ü", "狗", 7, "snapshots/2026-03-01/080509__-____7.jpg"},
        {"2026-03-01T08:05:09", std::string(60, 'r'), "l", 7,
         "snapshots/2026-03-01/080509_rrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrr_l_7.jpg"},
        {"2026-03-0é:05:09xx", "r", "l", 1, "snapshots/undated/0509xx_r_l_1.jpg"},  // byte 10 inside "é"
        {"2026-03-01T08:05:0é", "r", "l", 1, "snapshots/2026-03-01/000000_r_l_1.jpg"},  // byte 19 inside "é"
        {"2026-03-01T08:05:09.123", "r", "l", -3, "snapshots/2026-03-01/080509_r_l_-3.jpg"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.time);
        auto e = sample_event();
        e.time = c.time;
        e.rule = c.rule;
        e.label = c.label;
        e.event_id = c.id;
        EXPECT_EQ(snapshot_path("/store", e), std::filesystem::path("/store") / c.path);
    }
}

TEST(SnapshotName, FileNamePartOneCharacterPerCharacter) {
    std::string out = "keep:";
    // Letters, digits, '-' and '_' stay; the space, the dot, é, the emoji and the stray byte FF
    // each become one '_', however many bytes they take. With the '_' already in the input that
    // makes six in a row. The result is appended, so the colon in "keep:" survives although it
    // would not be allowed in a name part.
    file_name_part("aZ09-_ .é😀\xFF", out);
    EXPECT_EQ(out, "keep:aZ09-______");
}

// The pixels of a 10 × 8 image that hold the colour, as rows of '#' and '.'.
std::vector<std::string> painted(const Box& box, std::uint32_t thickness) {
    RgbImage image{10, 8, std::vector<std::uint8_t>(10 * 8 * 3, 0)};
    // The three channel values differ, so a mix-up of red, green and blue cannot pass unnoticed.
    draw_box(image, box, {255, 64, 32}, thickness);
    std::vector<std::string> rows;
    for (std::uint32_t y = 0; y < image.height; ++y) {
        std::string row;
        for (std::uint32_t x = 0; x < image.width; ++x) {
            // Rows are stored one after another with three bytes per pixel: x = 1, y = 1 starts at
            // byte (1 * 10 + 1) * 3 = 33.
            const auto* p = &image.pixels[(y * image.width + x) * 3];
            // A pixel that is neither the full colour nor untouched black shows as '?', which
            // matches no expected row.
            row += (p[0] == 255 && p[1] == 64 && p[2] == 32) ? '#' : (p[0] == 0 && p[1] == 0 && p[2] == 0 ? '.' : '?');
        }
        rows.push_back(row);
    }
    return rows;
}

// Both edge rows and columns belong to the frame, and thickness grows inward. In the second
// picture the bottom edge is 0.625 * 8 = 5, so thickness 2 fills rows 0 and 1 at the top and rows
// 4 and 5 at the bottom.
TEST(DrawBox, Pixels) {
    using Rows = std::vector<std::string>;
    // 0.05·10 = 0.5 → 1 and 0.45·10 = 4.5 → 5 (half away from zero, not to even); 0.125·8 = 1, 0.75·8 = 6.
    EXPECT_EQ(painted({0.05F, 0.125F, 0.45F, 0.75F}, 1), (Rows{
                                                             "..........",
                                                             ".#####....",
                                                             ".#...#....",
                                                             ".#...#....",
                                                             ".#...#....",
                                                             ".#...#....",
                                                             ".#####....",
                                                             "..........",
                                                         }));
    // Outside edges clamp to the image: left and top to 0, right to the last column.
    EXPECT_EQ(painted({-0.5F, -1.0F, 2.0F, 0.625F}, 2), (Rows{
                                                             "##########",
                                                             "##########",
                                                             "##......##",
                                                             "##......##",
                                                             "##########",
                                                             "##########",
                                                             "..........",
                                                             "..........",
                                                         }));
    // None of the boxes below may touch a pixel. The last one matters because right edges are
    // clamped: a box that starts at 1.5 * 10 = 15 must not end up as a line down the last column.
    const Rows empty(8, "..........");
    EXPECT_EQ(painted({0.1F, 0.1F, 0.9F, 0.9F}, 0), empty);
    EXPECT_EQ(painted({0.5F, 0.1F, 0.5F, 0.9F}, 3), empty);  // left == right
    EXPECT_EQ(painted({0.9F, 0.1F, 0.1F, 0.9F}, 3), empty);  // reversed
    EXPECT_EQ(painted({NAN, 0.1F, 0.9F, 0.9F}, 3), empty);
    EXPECT_EQ(painted({1.5F, 0.1F, 3.0F, 0.9F}, 3), empty);  // wholly right of the image
}

TEST(Chime, HeaderAndSamples) {
    const std::string wav = synth_chime();
    // 44 header bytes plus 9922 samples of two bytes give 19888, and 9922 is 0.45 s at 22050 Hz
    // with the half sample dropped. The test must stop here on a wrong size, because the readers
    // below index into the string without a check.
    ASSERT_EQ(wav.size(), 19888U);
    auto u32 = [&](std::size_t at) {
        std::uint32_t v = 0;
        // WAV numbers are little-endian, so the byte at offset i is shifted by 8 * i bits. Without
        // the cast to unsigned char, a byte of 0x80 or more could be sign-extended and set all the
        // higher bits.
        for (std::size_t i = 0; i < 4; ++i) v |= std::uint32_t{static_cast<unsigned char>(wav[at + i])} << (8 * i);
        return v;
    };
    auto u16 = [&](std::size_t at) {
        return static_cast<std::uint16_t>(static_cast<unsigned char>(wav[at]) |
                                          (static_cast<unsigned char>(wav[at + 1]) << 8));
    };
    EXPECT_EQ(wav.substr(0, 4), "RIFF");
    // The RIFF size leaves out its own eight-byte chunk head: 19888 - 8 = 19880.
    EXPECT_EQ(u32(4), 19880U);
    EXPECT_EQ(wav.substr(8, 8), "WAVEfmt ");
    EXPECT_EQ(u32(16), 16U);
    // Format 1 is uncompressed PCM, followed by one channel. The other fields must agree: 22050
    // samples of 2 bytes make 44100 bytes per second.
    EXPECT_EQ(u16(20), 1U);
    EXPECT_EQ(u16(22), 1U);
    EXPECT_EQ(u32(24), 22050U);
    EXPECT_EQ(u32(28), 44100U);
    EXPECT_EQ(u16(32), 2U);
    EXPECT_EQ(u16(34), 16U);
    EXPECT_EQ(wav.substr(36, 4), "data");
    EXPECT_EQ(u32(40), 19844U);

    // Every sample within 1 of the formula evaluated here in 32-bit floats.
    for (std::uint32_t n = 0; n < 9922; ++n) {
        const float t = static_cast<float>(n) / 22050.0F;
        // The first tone falls from full level to 0.7 at 0.2 s. The second starts again at (0.45 -
        // 0.2) * 4 = 1 and falls in a straight line to zero at 0.45 s.
        const float envelope = t < 0.2F ? std::max(0.0F, t / -0.2F * 0.3F + 1.0F)
                                        : std::min(1.0F, std::max(0.0F, (0.45F - t) * 4.0F));
        // 880 Hz before 0.2 s and 1320 Hz after it, at half of full scale, so samples stay within
        // about 16383.
        const float value = std::sin(t * (t < 0.2F ? 880.0F : 1320.0F) * 6.2831855F) * envelope * 0.5F;
        const float expected = std::trunc(value * 32767.0F);
        // The two bytes are read as unsigned and then taken as signed 16-bit, so the negative half
        // of the wave compares correctly.
        const auto sample = static_cast<std::int16_t>(u16(44 + 2 * std::size_t{n}));
        ASSERT_NEAR(sample, expected, 1.0F) << "sample " << n;
    }
    // The first tone starts at full envelope, the last sample has all but faded.
    EXPECT_GT(std::abs(static_cast<std::int16_t>(u16(44 + 2 * 10))), 8000);
    // At sample 9921 the envelope is about 0.00027, which limits the value to 0.00027 * 0.5 *
    // 32767, or about 4.5. A sound cut off at a higher level would end in a click.
    EXPECT_LE(std::abs(static_cast<std::int16_t>(u16(44 + 2 * 9921))), 5);
}

}  // namespace
}  // namespace vistrel
