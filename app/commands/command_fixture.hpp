/*
 * Runs commands through the real dispatcher while replacing what they would start or measure. A
 * test calls `call` with a name and JSON arguments, and the command works on the fixture's state
 * and folders. What it did outside its answer is then read back from the recorded usage events and
 * pipeline logs. The replacement functions refer to the fixture itself, so it must outlive every
 * command it runs.
 */
#pragma once

// One scratch user for command tests: HOME and the models folder in a scratch folder, a fresh
// AppState with a FakeShell, fake pipelines that log what they are handed, 16 processors, and the
// usage events recorded.

#include "app/commands/dispatcher.hpp"
#include "app/commands/fake_shell.hpp"
#include "app/state/program_folders.hpp"
#include "packs/model_pack.hpp"
#include "support/scratch_dir.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace vistrel::app {

class CommandFixture {
public:
    CommandFixture() {
        // Read at each call, so a test can change `cpus` between two commands.
        services.cpu_count = [this] { return cpus.load(); };
        services.usage = [this](std::string_view name, std::optional<double> value) {
            // The lock lets a command report usage from another thread while the test collects the
            // record.
            std::lock_guard guard(usage_lock);
            // Values are minutes a test source ran: whole minutes keep the record exact.
            usage.push_back(value ? fmt::format("{}={:.0f}", name, *value) : std::string(name));
        };
        services.spawn = [this](AppState&, PipelineConfig config, std::shared_ptr<ActionRunner>,
                                std::optional<SortSet> sort_set)
            -> std::expected<std::unique_ptr<RunningSource>, std::string> {
            // The log is shared by the fake pipeline and the fixture, so a test can still inspect
            // it after the program has destroyed the pipeline.
            auto log = std::make_shared<FakePipelineLog>();
            log->config = std::move(config);
            log->with_sort_set = sort_set.has_value();
            // Taken at spawn time: set `next_stop_delay` before starting the source, since a later
            // change affects only pipelines started afterwards.
            log->stop_delay = next_stop_delay;
            // The id is read from the log because `config` has already been moved from.
            pipelines[log->config.source_id].push_back(log);
            return std::make_unique<FakePipeline>(log);
        };
    }

    // Empty files for every file of the packs.
    void install(std::initializer_list<Pack> packs) {
        std::filesystem::create_directories(models);
        for (Pack pack : packs) {
            for (const ManifestEntry& row : model_manifest()) {
                if (row.pack == pack) vistrel::testing::write_file(models / std::string(row.file_name), "");
            }
        }
    }

    // The answer of one call; unhandled calls fail the test.
    CommandAnswer call(std::string_view name, std::string_view args_json = "{}") {
        // A parse failure marks the test as failed but doesn't stop it; the command then runs with
        // an empty object.
        auto args = json::parse(args_json);
        EXPECT_TRUE(args) << args_json;
        // The responder writes to this local variable, so `call` suits only commands that answer
        // before `invoke` returns. An answer from a later thread would reach a variable that no
        // longer exists.
        std::optional<CommandAnswer> answer;
        const bool handled = dispatcher.invoke(name, args ? *args : json::Value::object(),
                                               [&](CommandAnswer a) {
                                                   EXPECT_FALSE(answer) << "answered twice";
                                                   answer = std::move(a);
                                               });
        EXPECT_TRUE(handled) << name;
        EXPECT_TRUE(answer) << name << " gave no answer";
        return answer ? *answer : CommandAnswer(std::unexpected(std::string("no answer")));
    }

    // Gives the log of the newest start of this source, or null if it was never started. Earlier
    // starts remain in `pipelines`.
    std::shared_ptr<FakePipelineLog> pipeline(std::int64_t id) {
        auto& logs = pipelines[id];
        return logs.empty() ? nullptr : logs.back();
    }
    std::vector<std::string> take_usage() {
        std::lock_guard guard(usage_lock);
        // Empties the record as well, so the next call returns only events reported since this
        // one.
        return std::exchange(usage, {});
    }
    std::filesystem::path data() const { return *data_dir(env); }

    // Members are built in the order written here: `models` and `env` read `home`, and `state`
    // takes `shell`, so moving one above what it uses would break the setup.
    vistrel::testing::ScratchDir home;
    std::filesystem::path models = home.path() / "models";
    // Every other variable reads as unset, which keeps the real user's environment out of the
    // tests.
    AppEnv env{[h = home.path().string(), m = models.string()](std::string_view name) -> std::optional<std::string> {
        if (name == "HOME") return h;
        if (name == "VISTREL_MODELS_DIR") return m;
        return std::nullopt;
    }};
    std::shared_ptr<FakeShell> shell = std::make_shared<FakeShell>();
    AppState state{std::nullopt, shell, Settings{}};
    CommandServices services;
    std::atomic<std::uint64_t> cpus{16};
    std::chrono::milliseconds next_stop_delay{0};
    std::map<std::int64_t, std::vector<std::shared_ptr<FakePipelineLog>>> pipelines;
    std::mutex usage_lock;
    std::vector<std::string> usage;
    // Comes last because it takes four of the members above. It is built before the constructor
    // body fills `services`, so the replacements work only if they are looked up when a command
    // runs.
    Dispatcher dispatcher{state, env, shell, services};
};

}  // namespace vistrel::app
