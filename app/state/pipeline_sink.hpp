#pragma once

// How running pipelines reach the page. AppPipelineSink turns a pipeline's reports into
// front-end events and keeps each source's newest preview JPEG for the media scheme's "/frame/".
// Its callbacks run on pipeline threads, several at once; the only locks taken are the preview
// store's and the phase records', each held only to change one map entry, and every emit happens
// after they are released.

#include "pipeline/payloads.hpp"
#include "pipeline/pipeline_records.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vistrel::app {

using JpegBytes = std::shared_ptr<const std::vector<std::uint8_t>>;

// Newest preview JPEG per source id. Readers take a shared reference, so a frame they hold stays
// valid while a newer one replaces it.
class PreviewStore {
public:
    void put(std::int64_t source_id, JpegBytes jpeg);
    [[nodiscard]] JpegBytes get(std::int64_t source_id) const;
    void remove(std::int64_t source_id);

private:
    mutable std::mutex lock_;
    std::map<std::int64_t, JpegBytes> frames_;
};

// Broadcasts one event to the page. Never blocks and never fails the caller.
class EventEmitter {
public:
    virtual ~EventEmitter() = default;
    virtual void emit(std::string_view event, std::string payload_json) = 0;
};

// What a page loaded later needs to show a source's state as the events showed it: the newest
// phase of each source that reported one, and its last failure (a capture that failed for good, or
// a pipeline error) until its next start begins with "loadingModels".
struct PhaseRecord {
    SourcePhase last;
    std::optional<SourcePhase> failure;
    friend bool operator==(const PhaseRecord&, const PhaseRecord&) = default;
};

class AppPipelineSink {
public:
    AppPipelineSink(std::shared_ptr<EventEmitter> emitter, std::shared_ptr<PreviewStore> previews);

    // Stores the frame's JPEG, then emits "preview" (the record's keys in declared order).
    void on_preview(PreviewFrame frame);
    // {"phase":…,"sourceId":…}, keys sorted, nested ones too.
    void on_phase(std::int64_t source_id, SourcePhase phase);
    // {"eventId":…,"sourceId":…}
    void on_event_new(std::int64_t source_id, std::int64_t event_id);
    // {"clip":…|null,"eventId":…,"sourceId":…}
    void on_event_updated(std::int64_t source_id, std::int64_t event_id, std::optional<std::string> clip);
    // "store:trouble" {"dropped":…,"error":…|null,"sourceId":…,"waiting":…}: events cannot be stored
    // (error set) or are stored again (error null).
    void on_store_trouble(std::int64_t source_id, const StoreTrouble& trouble);

    // The phase records by source id, copied under the lock.
    [[nodiscard]] std::map<std::int64_t, PhaseRecord> phases() const;
    // A removed source's record goes with it.
    void forget(std::int64_t source_id);

private:
    std::shared_ptr<EventEmitter> emitter_;
    std::shared_ptr<PreviewStore> previews_;
    mutable std::mutex phases_lock_;
    std::map<std::int64_t, PhaseRecord> phases_;
};

// Carries the reports of rows written outside any pipeline (the retry of waiting events, quit) to the
// sink: new and updated events and store trouble; previews and phases have no place there.
[[nodiscard]] std::shared_ptr<PipelineObserver> store_report_observer(std::shared_ptr<AppPipelineSink> sink);

}  // namespace vistrel::app
