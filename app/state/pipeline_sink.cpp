/*
 * Turns pipeline reports into named events with JSON payloads, and keeps the latest frame and
 * phase of each source for readers that come later. A preview or phase report first updates its
 * map under that map's lock, then emits from its own arguments. Without an emitter the maps are
 * still updated and nothing is sent. Frames and phase records are separate, so dropping a source
 * takes both PreviewStore::remove and forget.
 */
#include "app/state/pipeline_sink.hpp"

#include "json/value.hpp"
#include "json/write.hpp"

#include <variant>

namespace vistrel::app {

void PreviewStore::put(std::int64_t source_id, JpegBytes jpeg) {
    JpegBytes replaced;
    {
        std::lock_guard guard(lock_);
        auto& slot = frames_[source_id];
        replaced = std::move(slot);
        slot = std::move(jpeg);
    }
    // `replaced` is released here, outside the lock.
}

JpegBytes PreviewStore::get(std::int64_t source_id) const {
    std::lock_guard guard(lock_);
    auto it = frames_.find(source_id);
    // The shared_ptr is copied while the guard is still held; an unknown source gives null.
    return it == frames_.end() ? nullptr : it->second;
}

void PreviewStore::remove(std::int64_t source_id) {
    // Declared before the guard and so destroyed after it: if this was the last reference, the
    // bytes are freed with the lock released.
    JpegBytes removed;
    std::lock_guard guard(lock_);
    auto it = frames_.find(source_id);
    if (it == frames_.end()) return;
    removed = std::move(it->second);
    frames_.erase(it);
}

AppPipelineSink::AppPipelineSink(std::shared_ptr<EventEmitter> emitter, std::shared_ptr<PreviewStore> previews)
    : emitter_(std::move(emitter)), previews_(std::move(previews)) {}

void AppPipelineSink::on_preview(PreviewFrame frame) {
    // A frame without a JPEG leaves the stored one in place but is still announced. Storing comes
    // first, so a page that reacts to the event can already fetch the picture.
    if (frame.jpeg) previews_->put(frame.source_id, frame.jpeg);
    if (emitter_) emitter_->emit("preview", serialize_preview_frame(frame));
}

namespace {

// A failure comes in two shapes: the phase itself is an Error, or it is a Source whose state is
// Failed.
bool is_failure(const SourcePhase& phase) {
    if (std::holds_alternative<SourcePhase::Error>(phase.value)) return true;
    const auto* source = std::get_if<SourcePhase::Source>(&phase.value);
    return source != nullptr && std::holds_alternative<SourceStatus::Failed>(source->state.value);
}

}  // namespace

void AppPipelineSink::on_phase(std::int64_t source_id, SourcePhase phase) {
    {
        std::lock_guard guard(phases_lock_);
        // Creates the record on a source's first report, and again if a report arrives after
        // forget.
        auto& record = phases_[source_id];
        // For Error, then a Source that has not failed, then LoadingModels, `failure` is set,
        // stays set and is cleared, while `last` follows each step.
        if (std::holds_alternative<SourcePhase::LoadingModels>(phase.value)) record.failure.reset();
        if (is_failure(phase)) record.failure = phase;
        record.last = phase;
    }
    auto phase_value = serialize_source_phase(phase);
    // The record is already updated here, so phases() also knows a phase that could not be
    // serialized or sent.
    if (!phase_value || !emitter_) return;
    json::Value payload = json::Value::object();
    payload.set("phase", std::move(*phase_value));
    payload.set("sourceId", source_id);
    emitter_->emit("source:phase", json::to_string(payload));
}

void AppPipelineSink::on_event_new(std::int64_t source_id, std::int64_t event_id) {
    if (!emitter_) return;
    json::Value payload = json::Value::object();
    payload.set("eventId", event_id);
    payload.set("sourceId", source_id);
    emitter_->emit("event:new", json::to_string(payload));
}

void AppPipelineSink::on_event_updated(std::int64_t source_id, std::int64_t event_id,
                                       std::optional<std::string> clip) {
    if (!emitter_) return;
    json::Value payload = json::Value::object();
    // The key is present either way; a missing clip is an explicit null.
    payload.set("clip", clip ? json::Value(std::move(*clip)) : json::Value(nullptr));
    payload.set("eventId", event_id);
    payload.set("sourceId", source_id);
    emitter_->emit("event:updated", json::to_string(payload));
}

void AppPipelineSink::on_store_trouble(std::int64_t source_id, const StoreTrouble& trouble) {
    if (!emitter_) return;
    json::Value payload = json::Value::object();
    payload.set("dropped", trouble.dropped);
    payload.set("error", trouble.error ? json::Value(*trouble.error) : json::Value(nullptr));
    payload.set("sourceId", source_id);
    payload.set("waiting", trouble.waiting);
    emitter_->emit("store:trouble", json::to_string(payload));
}

std::map<std::int64_t, PhaseRecord> AppPipelineSink::phases() const {
    std::lock_guard guard(phases_lock_);
    return phases_;
}

void AppPipelineSink::forget(std::int64_t source_id) {
    std::lock_guard guard(phases_lock_);
    phases_.erase(source_id);
}

namespace {

// AppPipelineSink is not a PipelineObserver, so this adapter stands between them and shares
// ownership to keep the sink alive. The empty overrides leave frames and phase records untouched,
// and with a null sink the other reports do nothing.
class StoreReports final : public PipelineObserver {
public:
    explicit StoreReports(std::shared_ptr<AppPipelineSink> sink) : sink_(std::move(sink)) {}
    void on_preview(PreviewFrame) override {}
    void on_phase(std::int64_t, SourcePhase) override {}
    void on_event_new(std::int64_t source_id, std::int64_t event_id) override {
        if (sink_) sink_->on_event_new(source_id, event_id);
    }
    void on_event_updated(std::int64_t source_id, std::int64_t event_id, std::optional<std::string> clip) override {
        if (sink_) sink_->on_event_updated(source_id, event_id, std::move(clip));
    }
    void on_store_trouble(std::int64_t source_id, const StoreTrouble& trouble) override {
        if (sink_) sink_->on_store_trouble(source_id, trouble);
    }

private:
    std::shared_ptr<AppPipelineSink> sink_;
};

}  // namespace

std::shared_ptr<PipelineObserver> store_report_observer(std::shared_ptr<AppPipelineSink> sink) {
    return std::make_shared<StoreReports>(std::move(sink));
}

}  // namespace vistrel::app
