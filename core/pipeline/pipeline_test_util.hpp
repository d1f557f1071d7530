/*
 * Collects what a pipeline reports, so that a test can inspect it afterwards or block until it
 * comes. The callbacks of RecordingObserver wrap their arguments in a Report, and add() appends it
 * under the mutex with the name of the calling thread, then wakes the waiters. The read methods
 * work on copies taken under that mutex, so a test thread may read while a pipeline thread
 * reports. The hooks run outside the mutex and before the report is kept, so a hook can hold up
 * the reporting thread while the test looks at what came before.
 */
#pragma once

// An observer that keeps every report of the pipelines it watches, for tests: reports in arrival
// order with the thread they came on, and bounded waits for a report.

#include "pipeline/pipeline_records.hpp"
#include "platform/thread_name.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace vistrel::testing {

struct EventNew {
    std::int64_t source_id = 0;
    std::int64_t event_id = 0;
};
struct EventUpdated {
    std::int64_t source_id = 0;
    std::int64_t event_id = 0;
    std::optional<std::string> clip;
};
struct PhaseReport {
    std::int64_t source_id = 0;
    SourcePhase phase;
};

struct Report {
    std::variant<PreviewFrame, PhaseReport, EventNew, EventUpdated> value;
    std::string thread;
};

// Hears every report and keeps none.
class NoReports final : public PipelineObserver {
public:
    void on_preview(PreviewFrame /*frame*/) override {}
    void on_phase(std::int64_t /*source_id*/, SourcePhase /*phase*/) override {}
    void on_event_new(std::int64_t /*source_id*/, std::int64_t /*event_id*/) override {}
    void on_event_updated(std::int64_t /*source_id*/, std::int64_t /*event_id*/,
                          std::optional<std::string> /*clip*/) override {}
};

class RecordingObserver : public PipelineObserver {
public:
    void on_preview(PreviewFrame frame) override { add(std::move(frame)); }
    void on_phase(std::int64_t source_id, SourcePhase phase) override {
        // The hook reads the phase before the move below takes its contents, and a wait for this
        // phase cannot succeed until the hook has returned.
        if (on_phase_hook) on_phase_hook(phase);
        add(PhaseReport{source_id, std::move(phase)});
    }
    void on_event_new(std::int64_t source_id, std::int64_t event_id) override {
        if (on_event_new_hook) on_event_new_hook();
        add(EventNew{source_id, event_id});
    }
    void on_event_updated(std::int64_t source_id, std::int64_t event_id, std::optional<std::string> clip) override {
        add(EventUpdated{source_id, event_id, std::move(clip)});
    }

    [[nodiscard]] std::vector<Report> reports() const {
        const std::lock_guard lock(mutex_);
        return reports_;
    }

    template <class T>
    [[nodiscard]] std::vector<T> all() const {
        std::vector<T> out;
        // The loop runs over a copy, so the mutex is free again while the values are picked out;
        // reports that arrive meanwhile are not seen.
        for (const Report& r : reports()) {
            if (const T* v = std::get_if<T>(&r.value)) out.push_back(*v);
        }
        return out;
    }

    [[nodiscard]] std::vector<SourcePhase> phases() const {
        std::vector<SourcePhase> out;
        for (const PhaseReport& p : all<PhaseReport>()) out.push_back(p.phase);
        return out;
    }

    // Waits until `done` holds for the reports; false after `limit`.
    bool wait_until(const std::function<bool(const std::vector<Report>&)>& done,
                    std::chrono::milliseconds limit = std::chrono::seconds(60)) const {
        // `done` runs with the mutex held: it must look only at the reports it is given, as a call
        // to reports(), all() or phases() of this observer would deadlock. It is tested before the
        // first wait, so a report that has already come ends the wait at once.
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return done(reports_); });
    }

    // The whole history counts, whatever the source: with several sources watched, the first one
    // to stop ends the wait.
    bool wait_stopped(std::chrono::milliseconds limit = std::chrono::seconds(60)) const {
        return wait_until(
            [](const std::vector<Report>& reports) {
                for (const Report& r : reports) {
                    const auto* p = std::get_if<PhaseReport>(&r.value);
                    if (p != nullptr && std::holds_alternative<SourcePhase::Stopped>(p->phase.value)) return true;
                }
                return false;
            },
            limit);
    }

    // Called on the reporting thread before a phase is kept.
    std::function<void(const SourcePhase&)> on_phase_hook;
    // Called on the reporting thread before an event's announcement is kept.
    std::function<void()> on_event_new_hook;

private:
    template <class T>
    void add(T value) {
        {
            // The inner block releases the mutex before the notification, so a woken waiter does
            // not run straight into a held lock.
            const std::lock_guard lock(mutex_);
            reports_.push_back(Report{std::move(value), platform::current_thread_name()});
        }
        changed_.notify_all();
    }

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<Report> reports_;
};

inline bool is_stopped(const SourcePhase& phase, const std::string& reason) {
    const auto* s = std::get_if<SourcePhase::Stopped>(&phase.value);
    return s != nullptr && s->reason == reason;
}

}  // namespace vistrel::testing
