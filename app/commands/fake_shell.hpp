#pragma once

// A shell for running commands without a window: records what commands ask of it, and starts
// "pipelines" that only remember what was handed to them.

#include "app/commands/command_context.hpp"
#include "pipeline/pipeline_records.hpp"

#include <chrono>
#include <optional>
#include <thread>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace vistrel::app {

class FakeShell final : public CommandShell {
public:
    struct Emitted {
        std::string event;
        std::string payload;
    };

    void emit(std::string_view event, std::string payload_json) override {
        std::lock_guard guard(lock_);
        emits_.push_back({std::string(event), std::move(payload_json)});
        changed_.notify_all();
    }
    void exit(int code) override {
        std::lock_guard guard(lock_);
        exits_.push_back(code);
    }
    void show_main_window() override {}
    std::expected<void, std::string> open_path(const std::filesystem::path& path) override {
        std::lock_guard guard(lock_);
        opens_.push_back("open " + path.string());
        return refuse_ ? std::expected<void, std::string>(std::unexpected(*refuse_)) : std::expected<void, std::string>();
    }
    std::expected<void, std::string> reveal_path(const std::filesystem::path& path) override {
        std::lock_guard guard(lock_);
        opens_.push_back("reveal " + path.string());
        return refuse_ ? std::expected<void, std::string>(std::unexpected(*refuse_)) : std::expected<void, std::string>();
    }
    void restart() override {
        std::lock_guard guard(lock_);
        ++restarts_;
    }

    // Open and reveal then fail with this reason.
    void refuse_opens(std::string reason) {
        std::lock_guard guard(lock_);
        refuse_ = std::move(reason);
    }
    std::vector<Emitted> emits() const {
        std::lock_guard guard(lock_);
        return emits_;
    }
    std::vector<Emitted> emits_of(std::string_view event) const {
        std::vector<Emitted> out;
        for (auto& e : emits()) {
            if (e.event == event) out.push_back(e);
        }
        return out;
    }
    // Waits up to `timeout` for an event of that name; its payload, or nothing.
    std::optional<std::string> wait_for(std::string_view event, std::chrono::milliseconds timeout) const {
        std::unique_lock guard(lock_);
        std::optional<std::string> found;
        changed_.wait_for(guard, timeout, [&] {
            for (auto& e : emits_) {
                if (e.event == event) found = e.payload;
            }
            return found.has_value();
        });
        return found;
    }
    std::vector<std::string> opens() const {
        std::lock_guard guard(lock_);
        return opens_;
    }
    std::vector<int> exits() const {
        std::lock_guard guard(lock_);
        return exits_;
    }
    int restarts() const {
        std::lock_guard guard(lock_);
        return restarts_;
    }

private:
    mutable std::mutex lock_;
    mutable std::condition_variable changed_;
    std::vector<Emitted> emits_;
    std::vector<std::string> opens_;
    std::vector<int> exits_;
    int restarts_ = 0;
    std::optional<std::string> refuse_;
};

// What a fake pipeline was given and asked; shared with the test after the entry is gone.
struct FakePipelineLog {
    std::mutex lock;
    PipelineConfig config;
    bool with_sort_set = false;
    std::vector<std::vector<Rule>> rule_swaps;
    std::vector<std::optional<SortSet>> sort_sets;
    std::vector<ExampleRequest> example_requests;
    std::atomic<bool> ended{false};
    std::atomic<bool> stopped{false};
    std::optional<SourceFrame> frame;
    // How long the stop takes to let go of the source.
    std::chrono::milliseconds stop_delay{0};
    std::atomic<bool> released{false};
    // While set, the stop keeps "finishing its clips" until they are given up (give_up_clips).
    std::atomic<bool> hold_clips{false};
    std::atomic<bool> gave_up{false};
    // A stop that hangs: it does not hear give_up_clips either, and with hold_source it does not
    // even let go of the source.
    std::atomic<bool> ignores_give_up{false};
    std::atomic<bool> hold_source{false};
};

class FakePipeline final : public RunningSource {
public:
    explicit FakePipeline(std::shared_ptr<FakePipelineLog> log) : log_(std::move(log)) {}
    bool ended() const override { return log_->ended.load(); }
    void release_source() override {
        if (log_->released.load()) return;
        std::this_thread::sleep_for(log_->stop_delay);
        while (log_->hold_source.load()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        log_->released = true;
    }
    void stop() override {
        if (log_->stopped.exchange(true)) return;
        release_source();
        while (log_->hold_clips.load() && (!log_->gave_up.load() || log_->ignores_give_up.load())) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        log_->ended = true;
    }
    void give_up_clips() override { log_->gave_up = true; }
    std::chrono::steady_clock::time_point started_at() const override { return started_; }
    std::optional<SourceFrame> latest_frame() const override {
        std::lock_guard guard(log_->lock);
        return log_->frame;
    }
    void replace_rules(std::vector<Rule> rules) override {
        std::lock_guard guard(log_->lock);
        log_->rule_swaps.push_back(std::move(rules));
    }
    void set_sort_set(std::optional<SortSet> set) override {
        std::lock_guard guard(log_->lock);
        log_->sort_sets.push_back(std::move(set));
    }
    void request_example(ExampleRequest request) override {
        std::lock_guard guard(log_->lock);
        log_->example_requests.push_back(request);
    }

private:
    std::shared_ptr<FakePipelineLog> log_;
    std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
};

}  // namespace vistrel::app
