// vistrel-action-run: runs the actions of one event on a real action runner with the real desktop
// adapters, and prints what came of them. A driver for tests and for trying actions by hand.
//
//   vistrel-action-run --storage DIR --event FILE --actions FILE
//                      [--frame RGB --size WxH] [--quiet]
//
// The event file holds the event JSON's keys (eventId, time, source, sourceId, rule, ruleId, kind,
// label, score, count, trackId, bbox, direction) plus "throttled" and "tracks": [{"id", "box"}]; the
// actions file a JSON array of actions; the frame file raw RGB24 pixels of the given size. Prints
// {"eventId", "outcomes", "snapshot"} on one line and exits 0; exits 2 on a usage or input error.

#include "actions/action_runner.hpp"
#include "json/value.hpp"
#include "json/write.hpp"
#include "platform/notifier.hpp"
#include "platform/signals.hpp"

#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <mutex>
#include <sstream>

namespace {

using namespace vistrel;

// Thrown by the readers and by run for bad input or a refused start. It does not derive from
// std::exception, so main needs a separate handler for it.
struct Usage {
    std::string message;
};

// Binary mode matters because the same reader loads JSON text and raw pixels.
std::string read_all(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw Usage{"cannot read " + path};
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A parsed number sits in one of several representations, so each is tried in turn. The result
// passes through double, which is exact for integers up to 2^53.
double number(const json::Value& v, std::string_view key) {
    if (const auto* u = v.get_u64()) return static_cast<double>(*u);
    if (const auto* i = v.get_i64()) return static_cast<double>(*i);
    if (const auto* d = v.get_f64()) return *d;
    if (const auto* f = v.get_f32()) return static_cast<double>(*f);
    throw Usage{"event key " + std::string(key) + " is not a number"};
}

// A missing key and an explicit null both read as empty text; a value of another type is an error.
std::string text(const json::Value& event, std::string_view key) {
    const auto* v = event.find(key);
    if (v == nullptr || v->is_null()) return {};
    if (const auto* s = v->get_string()) return *s;
    throw Usage{"event key " + std::string(key) + " is not a string"};
}

// Missing and null give nullopt, so the caller picks the default. The conversion is a plain cast:
// 2.9 read as an integer becomes 2.
template <typename T>
std::optional<T> opt_number(const json::Value& event, std::string_view key) {
    const auto* v = event.find(key);
    if (v == nullptr || v->is_null()) return std::nullopt;
    return static_cast<T>(number(*v, key));
}

// Takes exactly four numbers and keeps their order; key serves only to name the culprit in the
// error message.
Box box(const json::Value& v, std::string_view key) {
    const auto* items = v.get_array();
    if (items == nullptr || items->size() != 4) throw Usage{std::string(key) + " is not a box of four numbers"};
    Box b{};
    for (std::size_t i = 0; i < 4; ++i) b[i] = static_cast<float>(number((*items)[i], key));
    return b;
}

// Every key is optional, so even an empty object gives a usable event with zero ids and empty
// texts. A value of the wrong type throws, except for "throttled" and "tracks", which are then
// ignored.
EventInfo read_event(const std::string& path) {
    auto parsed = json::parse(read_all(path));
    if (!parsed || !parsed->is_object()) throw Usage{"the event file is not a JSON object"};
    const json::Value& e = *parsed;
    EventInfo event;
    event.event_id = opt_number<std::int64_t>(e, "eventId").value_or(0);
    event.time = text(e, "time");
    event.source = text(e, "source");
    event.source_id = opt_number<std::int64_t>(e, "sourceId").value_or(0);
    event.rule = text(e, "rule");
    event.rule_id = opt_number<std::int64_t>(e, "ruleId").value_or(0);
    event.kind = text(e, "kind");
    event.label = text(e, "label");
    event.score = opt_number<float>(e, "score").value_or(0.0F);
    event.count = opt_number<std::uint32_t>(e, "count").value_or(0);
    event.track_id = opt_number<std::uint32_t>(e, "trackId");
    if (const auto* b = e.find("bbox"); b != nullptr && !b->is_null()) event.bbox = box(*b, "bbox");
    // Checked here first because text() answers an empty string for a missing key, and that would
    // be assigned as if it were a direction.
    if (const auto* d = e.find("direction"); d != nullptr && !d->is_null()) event.direction = text(e, "direction");
    if (const auto* t = e.find("throttled"); t != nullptr && t->get_bool() != nullptr) event.throttled = *t->get_bool();
    if (const auto* tracks = e.find("tracks"); tracks != nullptr && tracks->get_array() != nullptr) {
        for (const auto& t : *tracks->get_array()) {
            Track track;
            track.id = opt_number<std::uint32_t>(t, "id").value_or(0);
            // Unlike "bbox" above, a null here is not skipped: box() rejects it.
            if (const auto* b = t.find("box")) track.box = box(*b, "track box");
            event.tracks.push_back(track);
        }
    }
    return event;
}

// One bad action rejects the whole file, so a job never starts with part of its list. An empty
// array is accepted.
std::vector<Action> read_actions(const std::string& path) {
    auto parsed = json::parse(read_all(path));
    if (!parsed || !parsed->is_array()) throw Usage{"the actions file is not a JSON array"};
    std::vector<Action> actions;
    for (const auto& item : *parsed->get_array()) {
        auto action = deserialize_action(item);
        if (!action) throw Usage{"bad action: " + action.error()};
        actions.push_back(std::move(*action));
    }
    return actions;
}

// Checks the size text before reading the file, then demands an exact byte count, so width and
// height can be relied on to index the pixels.
SourceFrame read_frame(const std::string& path, const std::string& size) {
    unsigned width = 0;
    unsigned height = 0;
    char x = 0;
    std::istringstream in(size);
    if (!(in >> width >> x >> height) || x != 'x' || width == 0 || height == 0) throw Usage{"--size takes WxH"};
    auto pixels = read_all(path);
    // For 640x360 the file must hold 640 * 360 * 3 = 691200 bytes. Widening width first keeps the
    // product from wrapping in unsigned arithmetic.
    if (pixels.size() != std::size_t{width} * height * 3) throw Usage{"the frame file does not hold WxH RGB pixels"};
    SourceFrame frame;
    frame.seq = 1;
    frame.captured_at = std::chrono::steady_clock::now();
    frame.width = width;
    frame.height = height;
    frame.pixels = std::make_shared<const std::vector<std::uint8_t>>(pixels.begin(), pixels.end());
    return frame;
}

// Reads and checks all input before the runner starts, queues a single job, then blocks until its
// results arrive. The return value is 0 whatever the outcomes say; they are told apart only in the
// printed line.
int run(int argc, char** argv) {
    std::map<std::string, std::string> options;
    bool quiet = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--quiet") {
            quiet = true;
        } else if (arg.starts_with("--") && i + 1 < argc) {
            // The next argument is taken as the value even if it starts with dashes. A repeated
            // option keeps its last value.
            options[arg.substr(2)] = argv[++i];
        } else {
            throw Usage{"unexpected argument " + arg};
        }
    }
    for (const char* needed : {"storage", "event", "actions"}) {
        if (!options.contains(needed)) throw Usage{std::string("--") + needed + " is required"};
    }
    EventInfo event = read_event(options["event"]);
    if (options.contains("frame") != options.contains("size")) throw Usage{"--frame and --size go together"};
    if (options.contains("frame")) event.frame = read_frame(options["frame"], options["size"]);
    auto actions = read_actions(options["actions"]);
    // Must be set before the job is queued, so that it already holds when the actions run.
    quiet_mode.store(quiet, std::memory_order_relaxed);

    // The notification callback holds a share of this, so the notifier lives as long as that
    // callback does.
    auto notifier = std::make_shared<platform::DesktopNotifier>("Velmora Vistrel");
    // Shared with the callback: the worker may still be leaving it when this function returns.
    struct Outcome {
        std::mutex mutex;
        std::condition_variable changed;
        std::optional<ActionResults> results;
    };
    auto outcome = std::make_shared<Outcome>();
    auto runner = start_action_runner(
        options["storage"],
        [notifier](const ActionNotification& n) { return notifier->notify(n.title, n.body); },
        [outcome](const ActionResults& r) {
            // The result is stored under the mutex that the wait below uses, so the wake-up cannot
            // slip in between its check and its sleep.
            std::lock_guard lock(outcome->mutex);
            outcome->results = r;
            outcome->changed.notify_all();
        });
    if (!runner) throw Usage{runner.error()};
    // No clip is recorded here: programs that use "{clip}" run at once without one.
    if (!enqueue_actions(**runner, std::move(actions), std::move(event))) throw Usage{"the queue refused the job"};
    std::unique_lock lock(outcome->mutex);
    // The predicate also covers a job that finished before this line: the result is already there
    // and the wait returns at once.
    outcome->changed.wait(lock, [&] { return outcome->results.has_value(); });
    // A reference is enough because the lock stays held until the function returns. Being declared
    // after runner, the lock is also released before runner is destroyed.
    const ActionResults& results = *outcome->results;

    std::string out;
    json::ObjectWriter w(out);
    w.write_field_i64("eventId", results.event_id);
    w.write_field_raw("outcomes", action_outcomes_json(results.outcomes));
    w.write_field_opt_str("snapshot", results.snapshot ? std::optional<std::string>(results.snapshot->string())
                                                        : std::optional<std::string>());
    w.finish();
    std::cout << out << '\n' << std::flush;
    return 0;
}

}  // namespace

// SIGPIPE is ignored before any work starts, so writing to a closed pipe gives an error instead of
// ending the process. Both handlers exit with 2, so a caller sees one failure code and must read
// standard error for the cause.
int main(int argc, char** argv) {
    vistrel::platform::ignore_sigpipe();
    try {
        return run(argc, argv);
    } catch (const Usage& usage) {
        std::cerr << "vistrel-action-run: " << usage.message << '\n';
        return 2;
    } catch (const std::exception& e) {
        std::cerr << "vistrel-action-run: " << e.what() << '\n';
        return 2;
    }
}
