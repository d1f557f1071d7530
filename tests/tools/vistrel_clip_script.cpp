// vistrel-clip-script: drives the clip recorder from a script, for scenario tests of clips against the
// real video tool and a real store.
//
//     vistrel-clip-script --db FILE [--limit S]
//
// Reads lines from standard input:
//     frame MS JPEG                   a preview frame at base + MS milliseconds (JPEG: a file)
//     request MS PRE POST OUT         an event at base + MS asking PRE and POST seconds into OUT
//     finish                          the pipeline ends: finish_clip, then wait up to S seconds (30)
// and writes one JSON line per answer: {"request":ID} for each request (a placeholder event is
// inserted into the store), {"event":ID,"clip":PATH|null} for each settled clip. Pending clips are
// polled after every line. Exits 0, or 2 with a message for a line or an argument it cannot read.

#include "clips/clip_recorder.hpp"
#include "db/events_table.hpp"
#include "json/write.hpp"
#include "pipeline/pending_clips.hpp"
#include "platform/signals.hpp"

#include <charconv>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace vistrel;

[[noreturn]] void fail(const std::string& message) {
    std::cerr << "vistrel-clip-script: " << message << '\n';
    std::exit(2);
}

template <typename T>
T parse_number(const std::string& text, const std::string& what) {
    T value{};
    const auto* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (ec != std::errc() || ptr != end) fail("not a number for " + what + ": " + text);
    return value;
}

void print_line(const std::string& json) {
    std::cout << json << '\n' << std::flush;
}

struct Script {
    Script(db::StoreConnection store, std::chrono::seconds wait) : conn(std::move(store)), limit(wait) {}

    db::StoreConnection conn;
    std::chrono::seconds limit{30};
    ClipInstant base = ClipClock::now();
    PreRecordBuffer buffer;
    ClipRecorder recorder;
    std::vector<PendingClip> pending;
    // Each JPEG file is read once; frames naming it share its bytes.
    std::map<std::string, JpegBytes> jpegs;

    ClipReport report = [](std::int64_t event_id, const std::optional<std::string>& clip) {
        std::string out;
        json::ObjectWriter object(out);
        object.write_field_i64("event", event_id);
        object.write_field_opt_str("clip", clip);
        object.finish();
        print_line(out);
    };

    ClipInstant at(const std::string& ms) const {
        return base + std::chrono::milliseconds(parse_number<std::int64_t>(ms, "MS"));
    }

    JpegBytes jpeg(const std::string& path) {
        auto& bytes = jpegs[path];
        if (!bytes) {
            std::ifstream in(path, std::ios::binary);
            if (!in) fail("cannot read " + path);
            bytes = std::make_shared<const std::vector<std::uint8_t>>(std::istreambuf_iterator<char>(in),
                                                                      std::istreambuf_iterator<char>());
        }
        return bytes;
    }

    std::int64_t placeholder_event() {
        EventRecord event;
        event.time = "2000-01-01T00:00:00";
        event.ts = db::unix_now();
        event.rule_name = "clip script";
        event.kind = "script";
        auto id = db::insert_event(conn, event);
        if (!id) fail("inserting the event: " + id.error().text());
        return *id;
    }

    void run_line(const std::vector<std::string>& words) {
        const std::string& verb = words.front();
        if (verb == "frame" && words.size() == 3) {
            const ClipFrame frame{jpeg(words[2]), at(words[1])};
            push_pre_record(buffer, frame);
            push_clip_frame(recorder, frame);
        } else if (verb == "request" && words.size() == 5) {
            const auto seconds = [](const std::string& text, const std::string& what) {
                return std::chrono::duration_cast<ClipDuration>(
                    std::chrono::duration<double>(parse_number<double>(text, what)));
            };
            const auto id = placeholder_event();
            std::string out;
            json::ObjectWriter object(out);
            object.write_field_i64("request", id);
            object.finish();
            print_line(out);
            pending.push_back({id, request_clip(recorder, buffer, seconds(words[2], "PRE"), seconds(words[3], "POST"),
                                                words[4], at(words[1]))});
        } else if (verb == "finish" && words.size() == 1) {
            finish_clip(recorder);
            finish_pending_clips(conn, report, pending, limit);
        } else {
            std::string line;
            for (const auto& w : words) line += (line.empty() ? "" : " ") + w;
            fail("cannot read the line: " + line);
        }
        poll_pending_clips(pending, conn, report);
    }
};

}  // namespace

int main(int argc, char** argv) {
    platform::ignore_sigpipe();
    std::optional<std::string> db_path;
    std::chrono::seconds limit{30};
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (i + 1 >= argc) fail("missing a value after " + arg);
        const std::string value = argv[++i];
        if (arg == "--db") {
            db_path = value;
        } else if (arg == "--limit") {
            limit = std::chrono::seconds(parse_number<std::int64_t>(value, "--limit"));
        } else {
            fail("unknown argument " + arg);
        }
    }
    if (!db_path) fail("usage: vistrel-clip-script --db FILE [--limit S]");
    auto conn = db::open_event_store(*db_path);
    if (!conn) fail("opening the store: " + conn.error().text());

    Script script(std::move(*conn), limit);
    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream in(line);
        std::vector<std::string> words{std::istream_iterator<std::string>(in), std::istream_iterator<std::string>()};
        if (words.empty() || words.front().starts_with('#')) continue;
        script.run_line(words);
    }
    return 0;
}
