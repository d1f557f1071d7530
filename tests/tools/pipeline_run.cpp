// vistrel-pipeline-run: runs one source's pipeline from files, with a real action runner, and prints
// every report as one JSON line. A test driver, built with the tests and never installed.
//
//   vistrel-pipeline-run --models DIR --db FILE --storage DIR --source FILE --rules FILE [--stop-after S]
//
// The source file holds {"name", "kind", "config"}, the rules file a JSON array of rules. Both are
// stored (the rules under the new source), then run. Each line is a generic JSON object with "on"
// (phase, preview, event_new, event_updated, action_result), "sourceId" and "thread", plus "phase",
// "preview", "eventId", "clip" or "outcomes". Action results are stored in the event's row as the
// desktop program stores them. The driver ends when the pipeline has stopped (by itself, or after S
// seconds) and every event's actions have reported; it exits 0, or 1 on a usage or setup error.

#include "actions/action_runner.hpp"
#include "db/event_store.hpp"
#include "json/value.hpp"
#include "json/write.hpp"
#include "pipeline/pipeline_handle.hpp"
#include "platform/thread_name.hpp"

#include <fmt/core.h>

#include <chrono>
#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <variant>

namespace {

using namespace vistrel;
using namespace std::chrono_literals;

// How long the driver waits for the last action results after the pipeline stopped.
constexpr auto kResultWait = std::chrono::seconds(180);

class Printer {
public:
    void print(const std::string& on, std::int64_t source_id, json::Value fields) {
        fields.set("on", on);
        fields.set("sourceId", source_id);
        fields.set("thread", platform::current_thread_name());
        const std::string line = json::to_string(fields);
        const std::lock_guard lock(mutex_);
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
    }

private:
    std::mutex mutex_;
};

// Counts events and their action results, so the driver can wait for the last one.
class Tally {
public:
    void event() { change([&] { ++events_; }); }
    // A job whose clip is still "recording" reports once more when the clip settles.
    void result(bool another_follows) {
        change([&] {
            ++results_;
            if (another_follows) ++events_;
        });
    }
    void stopped() { change([&] { stopped_ = true; }); }
    bool wait_stopped(std::optional<std::chrono::seconds> limit) {
        std::unique_lock lock(mutex_);
        if (!limit) {
            changed_.wait(lock, [&] { return stopped_; });
            return true;
        }
        return changed_.wait_for(lock, *limit, [&] { return stopped_; });
    }
    bool wait_results() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, kResultWait, [&] { return results_ >= events_; });
    }

private:
    template <class F>
    void change(F f) {
        {
            const std::lock_guard lock(mutex_);
            f();
        }
        changed_.notify_all();
    }
    std::mutex mutex_;
    std::condition_variable changed_;
    std::uint64_t events_ = 0;
    std::uint64_t results_ = 0;
    bool stopped_ = false;
};

class PrintingObserver : public PipelineObserver {
public:
    PrintingObserver(Printer& printer, Tally& tally) : printer_(printer), tally_(tally) {}

    void on_preview(PreviewFrame frame) override {
        json::Value fields;
        fields.set("preview", json::Raw{serialize_preview_frame(frame)});
        printer_.print("preview", frame.source_id, std::move(fields));
    }
    void on_phase(std::int64_t source_id, SourcePhase phase) override {
        json::Value fields;
        fields.set("phase", serialize_source_phase(phase).value_or(json::Value{}));
        printer_.print("phase", source_id, std::move(fields));
        if (std::holds_alternative<SourcePhase::Stopped>(phase.value)) tally_.stopped();
    }
    void on_event_new(std::int64_t source_id, std::int64_t event_id) override {
        tally_.event();
        json::Value fields;
        fields.set("eventId", event_id);
        printer_.print("event_new", source_id, std::move(fields));
    }
    void on_event_updated(std::int64_t source_id, std::int64_t event_id, std::optional<std::string> clip) override {
        json::Value fields;
        fields.set("eventId", event_id);
        fields.set("clip", clip ? json::Value(*clip) : json::Value{});
        printer_.print("event_updated", source_id, std::move(fields));
    }

private:
    Printer& printer_;
    Tally& tally_;
};

std::optional<std::string> read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

int fail(const std::string& message) {
    fmt::print(stderr, "vistrel-pipeline-run: {}\n", message);
    return 1;
}

// The action results as the desktop program keeps them: the outcomes, the snapshot and the clip in the row.
void store_results(const std::filesystem::path& db_path, const ActionResults& results) {
    auto store = db::open_event_store(db_path);
    if (!store) return;
    std::string outcomes;
    serialize_action_outcomes(results.outcomes, outcomes);
    std::optional<std::string> snapshot;
    if (results.snapshot) snapshot = results.snapshot->string();
    (void)db::set_event_actions(*store, results.event_id, outcomes, snapshot, saved_clip(results));
}

int run(int argc, char** argv) {
    std::map<std::string, std::string> args;
    for (int i = 1; i + 1 < argc; i += 2) args[argv[i]] = argv[i + 1];
    for (const char* required : {"--models", "--db", "--storage", "--source", "--rules"}) {
        if (!args.contains(required)) {
            return fail("usage: vistrel-pipeline-run --models DIR --db FILE --storage DIR --source FILE --rules FILE "
                        "[--stop-after S]");
        }
    }
    std::optional<std::chrono::seconds> stop_after;
    if (args.contains("--stop-after")) stop_after = std::chrono::seconds(std::stoll(args["--stop-after"]));

    const auto source_text = read_text(args["--source"]);
    const auto rules_text = read_text(args["--rules"]);
    if (!source_text || !rules_text) return fail("cannot read the source or rules file");
    const auto source_json = json::parse(*source_text);
    const auto rules_json = json::parse(*rules_text);
    if (!source_json || !rules_json) return fail("the source or rules file is not JSON");
    const json::Value* name = source_json->find("name");
    const json::Value* kind_json = source_json->find("kind");
    const json::Value* config_json = source_json->find("config");
    if (name == nullptr || name->get_string() == nullptr || kind_json == nullptr || config_json == nullptr) {
        return fail("the source file needs name, kind and config");
    }
    auto kind = deserialize_source_kind(*kind_json);
    auto config = deserialize_source_config(*config_json);
    if (!kind) return fail("kind: " + kind.error());
    if (!config) return fail("config: " + config.error());

    const std::filesystem::path db_path = args["--db"];
    auto store = db::open_event_store(db_path);
    if (!store) return fail(store.error().text());
    auto source_id = db::insert_source(*store, *name->get_string(), *kind, *config);
    if (!source_id) return fail(source_id.error().text());
    std::vector<Rule> rules;
    if (const json::Array* list = rules_json->get_array()) {
        for (const json::Value& item : *list) {
            auto rule = deserialize_rule(item);
            if (!rule) return fail("rule: " + rule.error());
            rule->id = 0;
            rule->source_id = *source_id;
            auto id = db::save_rule_row(*store, *rule);
            if (!id) return fail(id.error().text());
            rule->id = *id;
            rules.push_back(std::move(*rule));
        }
    }

    Printer printer;
    Tally tally;
    auto runner = start_action_runner(
        args["--storage"],
        [](const ActionNotification&) -> std::optional<std::string> { return "the test driver shows no notifications"; },
        [&printer, &tally, db_path, id = *source_id](const ActionResults& results) {
            store_results(db_path, results);
            std::string outcomes;
            serialize_action_outcomes(results.outcomes, outcomes);
            json::Value fields;
            fields.set("eventId", results.event_id);
            fields.set("outcomes", json::Raw{outcomes});
            printer.print("action_result", id, std::move(fields));
            tally.result(std::any_of(results.outcomes.begin(), results.outcomes.end(), [](const ActionOutcome& o) {
                return o.action == "clip" && o.message == "recording";
            }));
        });
    if (!runner) return fail(runner.error());

    PipelineConfig pipeline{*source_id, *name->get_string(), std::move(*kind), std::move(*config), std::move(rules),
                            args["--models"], db_path, args["--storage"], 2, nullptr, nullptr};
    auto observer = std::make_shared<PrintingObserver>(printer, tally);
    auto handle = spawn_pipeline(std::move(pipeline), observer, *runner, std::nullopt);
    if (!handle) return fail(handle.error());
    (void)tally.wait_stopped(stop_after);
    stop_pipeline(*handle);
    if (!tally.wait_results()) return fail("action results did not all arrive");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const std::exception& e) {
        return fail(e.what());
    }
}
