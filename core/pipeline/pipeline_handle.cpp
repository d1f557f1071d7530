/*
 * Starts a source's pipeline thread, passes values to and from it, and ends it. spawn_pipeline
 * creates a PipelineShared that the handle and the thread body both own, and rules, sort examples,
 * frames and the stop flag pass through it. Ending goes through release, which stop_pipeline, the
 * destructor and move assignment share: it raises the stop flag, then joins the thread, or
 * detaches it when called on that very thread. The thread body wraps run_pipeline so that a normal
 * end, an error and an exception all finish in a stopped report.
 */
#include "pipeline/pipeline_handle.hpp"

#include "pipeline/pipeline_loop.hpp"
#include "platform/log.hpp"

#include <exception>
#include <thread>
#include <utility>

namespace vistrel {

// Returns a copy so that the caller can go through the rules without holding the lock while
// another thread replaces them.
std::vector<Rule> PipelineShared::copy_rules() const {
    const std::lock_guard lock(rules_lock);
    return rules;
}

// Only the pointer is copied; the set stays alive for the caller even if it is swapped out in the
// meantime.
std::shared_ptr<const SortSet> PipelineShared::current_sort_set() const {
    const std::lock_guard lock(sort_set_lock);
    return sort_set;
}

void PipelineShared::put_sort_set(std::shared_ptr<const SortSet> set) {
    std::shared_ptr<const SortSet> old;
    {
        const std::lock_guard lock(sort_set_lock);
        old = std::exchange(sort_set, std::move(set));
    }
    // The old set (possibly the last reference) is freed outside the lock.
}

std::optional<SourceFrame> PipelineShared::copy_newest_frame() const {
    const std::lock_guard lock(newest_frame_lock);
    return newest_frame;
}

void PipelineShared::put_newest_frame(const SourceFrame& frame) {
    // Declared outside the locked block so that the previous frame is released after the lock is
    // gone.
    std::optional<SourceFrame> old;
    {
        const std::lock_guard lock(newest_frame_lock);
        old = std::exchange(newest_frame, frame);
    }
}

std::optional<ExampleRequest> PipelineShared::take_example_request() {
    const std::lock_guard lock(example_request_lock);
    // Reading and emptying the slot happen under one lock, so a request is handed out only once.
    return std::exchange(example_request, std::nullopt);
}

void PipelineShared::put_example_request(ExampleRequest request) {
    const std::lock_guard lock(example_request_lock);
    // There is room for one request: a new one replaces an earlier one that was not taken yet.
    example_request = std::move(request);
}

std::string pipeline_thread_name(std::int64_t source_id) { return "vistrel-pipeline-" + std::to_string(source_id); }

namespace {

// The thread body: the loop's outcome becomes the final reports. Whatever happens inside, the last
// report is exactly one stopped phase; an unexpected exception is reported as an error first, so the
// source is never left shown as running.
void pipeline_thread_main(const PipelineConfig& config, const std::shared_ptr<PipelineObserver>& observer,
                          const std::shared_ptr<ActionRunner>& runner, PipelineShared& shared) {
    // Filled on each path below: the loop's own reason after a normal end, "error" otherwise.
    std::string reason;
    try {
        auto outcome = run_pipeline(config, observer, runner, shared);
        if (outcome) {
            reason = std::move(*outcome);
        } else {
            observer->on_phase(config.source_id, SourcePhase::Error{std::move(outcome.error())});
            reason = "error";
        }
    } catch (const std::exception& e) {
        log::error("pipeline", "source {} failed: {}", config.source_id, e.what());
        observer->on_phase(config.source_id, SourcePhase::Error{e.what()});
        reason = "error";
    } catch (...) {
        // Something not derived from std::exception has no what(), so a fixed text is reported as
        // the cause.
        log::error("pipeline", "source {} failed: unknown exception", config.source_id);
        observer->on_phase(config.source_id, SourcePhase::Error{"unknown exception"});
        reason = "error";
    }
    observer->on_phase(config.source_id, SourcePhase::Stopped{std::move(reason)});
}

}  // namespace

// Assigning over a running handle first stops its pipeline and waits for it. The self check keeps
// a handle assigned to itself from doing that to its own pipeline.
PipelineHandle& PipelineHandle::operator=(PipelineHandle&& other) noexcept {
    if (this != &other) {
        release();
        thread_ = std::move(other.thread_);
        // A moved-from optional still counts as holding a value, so it is cleared by hand. Moving
        // shared_ leaves null behind by itself, which turns a later release of other into a no-op.
        other.thread_.reset();
        source_id_ = other.source_id_;
        shared_ = std::move(other.shared_);
        started_at_ = other.started_at_;
    }
    return *this;
}

PipelineHandle::~PipelineHandle() { release(); }

void PipelineHandle::release() {
    if (!shared_) return;
    // The flag must go up before the join, which would otherwise wait for a thread that was not
    // told to end.
    shared_->stop.store(true);
    if (thread_ && thread_->joinable()) {
        // A thread cannot join itself. This branch is taken when a report running on the pipeline
        // thread drops the handle; the detached thread keeps its own reference to the shared
        // state.
        if (shared_->thread_id.load() == std::this_thread::get_id()) {
            thread_->detach();
        } else {
            thread_->join();
        }
    }
    // Makes a second release skip the join. shared_ is kept, so latest_frame can still answer
    // after a stop.
    thread_.reset();
}

std::expected<PipelineHandle, std::string> spawn_pipeline(PipelineConfig config,
                                                          std::shared_ptr<PipelineObserver> observer,
                                                          std::shared_ptr<ActionRunner> runner,
                                                          std::optional<SortSet> sort_set) {
    auto shared = std::make_shared<PipelineShared>();
    // No lock is needed here, as the thread that could compete for the rules does not exist yet.
    shared->rules = config.rules;
    if (sort_set) shared->sort_set = std::make_shared<const SortSet>(std::move(*sort_set));

    // Copied out now because config is moved into the thread's lambda below.
    const std::int64_t source_id = config.source_id;
    auto thread = platform::NamedThread::start(
        {pipeline_thread_name(source_id), kPipelineStackBytes, {}},
        [config = std::move(config), observer = std::move(observer), runner = std::move(runner), shared]() mutable {
            shared->thread_id.store(std::this_thread::get_id());
            pipeline_thread_main(config, observer, runner, *shared);
            // Everything the thread holds is released here, before it ends.
            config = PipelineConfig{};
            observer.reset();
            runner.reset();
        });
    if (!thread) return std::unexpected("spawn pipeline: " + thread.error().message);

    PipelineHandle handle;
    handle.thread_ = std::move(*thread);
    handle.source_id_ = source_id;
    // The lambda has its own copy of this pointer, so the shared state lives until both the thread
    // and the handle have let go.
    handle.shared_ = std::move(shared);
    handle.started_at_ = std::chrono::steady_clock::now();
    return handle;
}

void stop_pipeline(PipelineHandle& handle) { handle.release(); }

std::optional<SourceFrame> latest_frame(const PipelineHandle& handle) {
    if (!handle.shared_) return std::nullopt;
    return handle.shared_->copy_newest_frame();
}

void set_sort_examples(PipelineHandle& handle, std::optional<SortSet> set) {
    if (!handle.shared_) return;
    // No set becomes a null pointer, the same state as a pipeline spawned without examples. The
    // new set is built before put_sort_set takes the lock.
    handle.shared_->put_sort_set(set ? std::make_shared<const SortSet>(std::move(*set)) : nullptr);
}

void replace_rules(PipelineHandle& handle, std::vector<Rule> rules) {
    if (!handle.shared_) return;
    // Receives the old rules under the lock and destroys them on return, after the inner block has
    // released it, so a reader waits only for the swap, however long the list is.
    std::vector<Rule> old;
    {
        const std::lock_guard lock(handle.shared_->rules_lock);
        old = std::exchange(handle.shared_->rules, std::move(rules));
    }
}

}  // namespace vistrel
