#pragma once

// A running source's pipeline thread and the handle through which the shell stops it and talks to it.
//
//   auto handle = spawn_pipeline(std::move(config), observer, runner, std::move(sort_set));
//   if (!handle) { ... "spawn pipeline: {cause}" ... }
//   replace_rules(*handle, new_rules);          // next rule pass uses them
//   stop_pipeline(*handle);                     // waits for the stop sequence
//
// The thread ("vistrel-pipeline-{id}", 16 MiB stack) reports through the observer: loadingModels, the
// capture statuses as they change, error{message} when it could not start (or hit an unexpected
// failure), and exactly one stopped{reason} as its last report.
//
// PipelineShared holds what other threads reach. Each of its four values has its own lock, held only
// to copy, swap or take the value: never two at once and never across an observer, store or model call.

#include "image/source_frame.hpp"
#include "pipeline/pipeline_records.hpp"
#include "platform/thread_guard.hpp"
#include "rules/rule.hpp"
#include "sort/sort_classifier.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace vistrel {

class ActionRunner;

struct PipelineShared {
    mutable std::mutex rules_lock;
    std::vector<Rule> rules;

    mutable std::mutex sort_set_lock;
    std::shared_ptr<const SortSet> sort_set;

    mutable std::mutex newest_frame_lock;
    std::optional<SourceFrame> newest_frame;

    mutable std::mutex example_request_lock;
    std::optional<ExampleRequest> example_request;

    std::atomic<bool> stop{false};
    // Set when the clips being finished must be given up now (the program quits): the end of the
    // pipeline ends its encoders instead of waiting up to its clip bound.
    std::atomic<bool> give_up_clips{false};
    // Set once the pipeline no longer holds its source (the capture has ended); it may still be
    // finishing its clips. A new run of the source may start from then on.
    std::atomic<bool> source_released{false};
    // Set by the pipeline thread first thing, so a handle dropped on that thread can tell.
    std::atomic<std::thread::id> thread_id{};

    // The accessors below each take one lock for the copy, swap or take.
    [[nodiscard]] std::vector<Rule> copy_rules() const;
    [[nodiscard]] std::shared_ptr<const SortSet> current_sort_set() const;
    void put_sort_set(std::shared_ptr<const SortSet> set);
    [[nodiscard]] std::optional<SourceFrame> copy_newest_frame() const;
    void put_newest_frame(const SourceFrame& frame);
    [[nodiscard]] std::optional<ExampleRequest> take_example_request();
    void put_example_request(ExampleRequest request);
};

class PipelineHandle {
public:
    PipelineHandle(PipelineHandle&&) noexcept = default;
    PipelineHandle& operator=(PipelineHandle&& other) noexcept;
    PipelineHandle(const PipelineHandle&) = delete;
    PipelineHandle& operator=(const PipelineHandle&) = delete;
    // Stops the pipeline and waits for its thread; on the pipeline's own thread (a report that drops the
    // last handle) it only sets the stop flag and lets the thread end by itself.
    ~PipelineHandle();

    [[nodiscard]] std::int64_t source_id() const { return source_id_; }
    [[nodiscard]] const std::shared_ptr<PipelineShared>& shared() const { return shared_; }
    // When the thread was started; the stop command counts the minutes a source ran from it.
    [[nodiscard]] std::chrono::steady_clock::time_point started_at() const { return started_at_; }

private:
    PipelineHandle() = default;
    friend std::expected<PipelineHandle, std::string> spawn_pipeline(PipelineConfig, std::shared_ptr<PipelineObserver>,
                                                                     std::shared_ptr<ActionRunner>,
                                                                     std::optional<SortSet>);
    friend void stop_pipeline(PipelineHandle& handle);
    friend std::optional<SourceFrame> latest_frame(const PipelineHandle& handle);
    friend void set_sort_examples(PipelineHandle& handle, std::optional<SortSet> set);
    friend void replace_rules(PipelineHandle& handle, std::vector<Rule> rules);
    void release();

    std::optional<platform::NamedThread> thread_;
    std::int64_t source_id_ = 0;
    std::shared_ptr<PipelineShared> shared_;
    std::chrono::steady_clock::time_point started_at_{};
};

// The pipeline thread's name for a source id.
[[nodiscard]] std::string pipeline_thread_name(std::int64_t source_id);
inline constexpr std::size_t kPipelineStackBytes = 16 * 1024 * 1024;

// Starts the pipeline thread for the source and returns at once. Fails with "spawn pipeline: {cause}"
// when the thread cannot be created (nothing is reported then).
[[nodiscard]] std::expected<PipelineHandle, std::string> spawn_pipeline(PipelineConfig config,
                                                                        std::shared_ptr<PipelineObserver> observer,
                                                                        std::shared_ptr<ActionRunner> runner,
                                                                        std::optional<SortSet> sort_set);

// Sets the stop flag and, the first time, waits for the thread to end (the capture stops and unfinished
// clips are ended at once and encoded, up to kClipFinishLimit). Later calls return at once.
void stop_pipeline(PipelineHandle& handle);

// The newest frame the pipeline received (pixels shared, not copied); none before the first.
[[nodiscard]] std::optional<SourceFrame> latest_frame(const PipelineHandle& handle);

// Replaces the Sort examples; none removes them. Used from the next analysed frame on.
void set_sort_examples(PipelineHandle& handle, std::optional<SortSet> set);

// Replaces the rules; the next rule pass uses them.
void replace_rules(PipelineHandle& handle, std::vector<Rule> rules);

}  // namespace vistrel
