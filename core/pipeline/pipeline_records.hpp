#pragma once

// What passes between the shell and a running source's pipeline: the configuration it starts with,
// a pending Sort example request, and the observer through which it reports.

#include "geometry/geometry.hpp"
#include "pipeline/payloads.hpp"
#include "rules/rule.hpp"
#include "source/source_config.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vistrel {

class SessionCache;
class WaitingEvents;

// Moved into the pipeline thread when it starts and read only there.
struct PipelineConfig {
    // The source's store id: names the thread and every report.
    std::int64_t source_id = 0;
    // The source's name as stored; events record it.
    std::string source_name;
    SourceKind kind;
    SourceConfig config;
    // The source's rules when it starts; replace_rules changes the running copy.
    std::vector<Rule> rules;
    // Detector and embedder model files.
    std::filesystem::path models_folder;
    // The events database file; the pipeline opens its own connection.
    std::filesystem::path db_path;
    // Snapshots, clips and Sort thumbnails go below it.
    std::filesystem::path storage_dir;
    // Inference threads of the detector and the embedder; 0 counts as 1.
    std::uint64_t detector_threads = 0;
    // Sessions shared with the other sources of the same models; none loads the pipeline's own.
    std::shared_ptr<SessionCache> sessions;
    // The program's queue of rows on their way into the store, shared by every pipeline so rows the
    // store refused outlive the pipeline that recorded them; none gives the pipeline its own.
    std::shared_ptr<WaitingEvents> waiting;
    // How long the pipeline's end waits for its clips' encoders before it ends them (kClipFinishLimit
    // in the program; shorter in tests).
    std::chrono::seconds clip_finish_limit{120};
};

// Store one Sort example for the label from the next analysed frame: the given region, else the
// source's Sort region, else the largest confirmed track.
struct ExampleRequest {
    std::int64_t label_id = 0;
    std::optional<Box> region;
    friend bool operator==(const ExampleRequest&, const ExampleRequest&) = default;
};

// One source's events that could not be written to the store: the store's error while some wait in
// memory for the next try, none once none of them waits; `dropped` counts those the memory bound gave
// up since the trouble began.
struct StoreTrouble {
    std::optional<std::string> error;
    std::uint64_t waiting = 0;
    std::uint64_t dropped = 0;
    friend bool operator==(const StoreTrouble&, const StoreTrouble&) = default;
};

// How a pipeline reports. One observer serves every pipeline and each call comes on the reporting
// pipeline's own thread, so implementations must take calls from several threads at once. The
// pipeline never waits for what the observer does with a report, so calls should return quickly.
class PipelineObserver {
public:
    virtual ~PipelineObserver() = default;
    // A selected frame with its tracks and statistics; the observer owns it from here on.
    virtual void on_preview(PreviewFrame frame) = 0;
    // loadingModels first, capture statuses as they change, error when starting failed, and exactly
    // one stopped, always last.
    virtual void on_phase(std::int64_t source_id, SourcePhase phase) = 0;
    // An event row was stored.
    virtual void on_event_new(std::int64_t source_id, std::int64_t event_id) = 0;
    // The clip that an event waited for is done: its path, or none when it failed or was given up.
    virtual void on_event_updated(std::int64_t source_id, std::int64_t event_id,
                                  std::optional<std::string> clip) = 0;
    // Storing the source's events started failing, failed with another error, gave some up, or works
    // again. May come on another source's pipeline thread, or at quit: the rows outlive their pipeline.
    virtual void on_store_trouble(std::int64_t /*source_id*/, const StoreTrouble& /*trouble*/) {}
};

}  // namespace vistrel
