/*
 * Runs one source on the calling thread, turning captured frames into tracks, rule events,
 * previews and clips. run_pipeline opens the store and the detector, adds Sort if it can, starts
 * the capture and hands it to PipelineLoop::run. Each iteration checks the stop flag, then the
 * capture's status, then waits briefly for a frame: a frame goes through handle_frame and, when
 * due, analyse, while a timeout goes through idle_pass. The tracker, rule states and statistics
 * belong to the loop; rules, the Sort set, the newest frame and the stop flags are exchanged with
 * other threads through PipelineShared.
 */
#include "pipeline/pipeline_loop.hpp"

#include "embed/embedder.hpp"
#include "image/frame_image.hpp"
#include "pipeline/preview.hpp"
#include "pipeline/recording_outlets.hpp"
#include "platform/log.hpp"
#include "platform/process.hpp"
#include "platform/wall_clock.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fmt/core.h>
#include <limits>

namespace vistrel {

namespace {
// Bounds how long a silent source can keep the loop from looking at the stop flag, and so also
// spaces the idle passes.
constexpr auto kFrameWait = std::chrono::milliseconds(200);
constexpr auto kMotionInterval = std::chrono::seconds(2);
constexpr float kMotionThreshold = 3.0F;
constexpr float kDetectorMinScore = 0.1F;
constexpr std::uint8_t kPreviewQuality = 70;

// Saturates instead of wrapping: 0 gives 1, and 4294967296, which a plain cast would turn into 0,
// gives 4294967295.
std::uint32_t thread_count(std::uint64_t threads) {
    return static_cast<std::uint32_t>(std::clamp<std::uint64_t>(threads, 1, std::numeric_limits<std::uint32_t>::max()));
}

// Only the variable's presence counts, so VISTREL_DEBUG=0 switches the lines on as well.
bool debug_lines_on() { return std::getenv("VISTREL_DEBUG") != nullptr; }
}  // namespace

bool status_to_report(std::optional<SourceStatus>& last_reported, const SourceStatus& status) {
    if (last_reported && *last_reported == status) return false;
    last_reported = status;
    return true;
}

// Members are initialised in declaration order, so rates_ must stay declared ahead of tracker_,
// schedule_ and previews_, which are built from it. The config, observer, runner and shared state
// are borrowed and must outlive the loop.
PipelineLoop::PipelineLoop(const PipelineConfig& config, PipelineObserver& observer, ActionRunner* runner,
                           PipelineShared& shared, Parts parts, FrameTime now)
    : config_(config),
      observer_(observer),
      runner_(runner),
      shared_(shared),
      parts_(std::move(parts)),
      rates_(pipeline_rates(config.config.fps)),
      paced_(is_paced(config.kind)),
      tracker_(create_tracker(config.config.min_score, rates_.analysis_fps)),
      gate_(create_motion_gate(kMotionInterval, kMotionThreshold)),
      clips_(make_clip_state(config)),
      waiting_(config.waiting ? config.waiting : std::make_shared<WaitingEvents>()),
      schedule_(rates_, now - std::chrono::seconds(1)),
      loop_start_(now),
      previews_(rates_.capture_fps, now - std::chrono::seconds(1)) {
    stats_.processor = parts_.detector.session.processor;
}

PipelineLoop::~PipelineLoop() = default;

// Unpaced sources get a time computed from the sequence number, so results do not depend on how
// fast the machine works: at 10 captured frames per second, ten frames later is one second later.
FrameTime PipelineLoop::frame_time_of(const SourceFrame& frame) const {
    return paced_ ? frame.captured_at : unpaced_frame_time(loop_start_, frame.seq, rates_.capture_fps);
}

std::string PipelineLoop::run(SourceHandle& capture) {
    for (;;) {
        // Tested ahead of the status, so a stop request wins when the capture has ended in the
        // meantime.
        if (shared_.stop.load()) return stop_sequence(capture);

        const SourceStatus status = source_status(capture);
        if (status_to_report(last_status_, status)) observer_.on_phase(config_.source_id, SourcePhase::Source{status});
        if (std::holds_alternative<SourceStatus::Ended>(status.value) ||
            std::holds_alternative<SourceStatus::Failed>(status.value)) {
            // The status was reported just above, so observers hear of the end before the events
            // of the final pass.
            return final_pass(status);
        }
        // Judged before the wait, from the arrival of the previous frame; the frame received below
        // does not count towards it yet.
        const bool live = feed_live(status, last_arrival_, FrameClock::now());

        auto frame = wait_frame(capture, last_seq_, kFrameWait);
        if (debug_lines_on()) {
            fmt::print(stderr, "loop: state={} got={} last_seq={}\n", source_status_debug_text(status),
                       frame ? fmt::format("Some({})", frame->seq) : std::string("None"), last_seq_);
        }
        if (!frame) {
            idle_pass(FrameClock::now(), live);
            continue;
        }
        handle_frame(*frame, FrameClock::now(), live);
    }
}

void PipelineLoop::idle_pass(FrameTime now, bool feed_is_live) {
    // Reuses the tracks of the last update and passes no frame. These passes let time-based rules
    // such as feed lost fire while nothing arrives.
    rule_pass(std::nullopt, now, feed_is_live, tracker_.tracks, false, false);
    poll_clips();
}

void PipelineLoop::handle_frame(const SourceFrame& frame, FrameTime now, bool feed_is_live) {
    ++stats_.frames;
    last_seq_ = frame.seq;
    last_arrival_ = now;
    shared_.put_newest_frame(frame);
    const FrameTime frame_time = frame_time_of(frame);

    // With a frame_step of 2, frame 3 leaves remainder 1 and is passed over, while frame 4 is
    // analysed.
    const bool analysed = paced_ ? schedule_.take(frame_time) : frame.seq % rates_.frame_step == 0;
    bool detected = false;
    if (analysed) {
        // `detected` means that the detector is to run on this frame, not that it finds something.
        // It also decides about the preview below.
        detected = check_motion(gate_, frame, !tracker_.tracks.empty(), frame_time);
        std::optional<std::vector<Detection>> detections;
        if (detected) {
            std::optional<std::span<const std::uint16_t>> allowed;
            if (parts_.class_filter) allowed = *parts_.class_filter;
            // Every score down to 0.1, so the tracker's second stage can use the weak ones.
            auto found = run_detector(parts_.detector, frame, kDetectorMinScore, allowed);
            if (found) {
                detections = std::move(*found);
            } else {
                log::warn("pipeline", "detection failed on one frame: {}", found.error().text());
                // An empty list, unlike none, makes analyse update the tracker with nothing seen
                // and count the frame as analysed rather than as skipped.
                detections.emplace();
            }
        }
        analyse(frame, frame_time, std::move(detections), feed_is_live);
    }
    // Comes after analyse so that the preview shows this frame's tracks and statistics. A paced
    // source can also preview frames that were not analysed.
    if (paced_ ? previews_.due(detected, frame_time) : detected) send_preview(frame, frame_time);
    poll_clips();
}

void PipelineLoop::analyse(const SourceFrame& frame, FrameTime frame_time,
                           std::optional<std::vector<Detection>> detections, bool feed_is_live) {
    // One reference to the Sort set serves the whole frame.
    const std::shared_ptr<const SortSet> set = parts_.sort ? shared_.current_sort_set() : nullptr;
    if (detections) {
        // Masks come before the Sort region's detection is appended, so they cannot remove that
        // one.
        if (!config_.config.masks.empty()) apply_masks(*detections, config_.config.masks);
        if (parts_.sort) {
            if (auto extra = sort_region_step(*parts_.sort, set.get(), frame, frame_time, tracker_.tracks,
                                              rule_states_, stats_, sort_region_)) {
                // Joining the detector's results gives the region a track of its own through the
                // same update.
                detections->push_back(std::move(*extra));
            }
        }
        update_tracks(tracker_, *detections, frame_time);
        ++stats_.analysed;
        stats_.detect_ms = parts_.detector.last_inference_ms;
        stats_.analyze_fps = analysis_rate_.add(frame_time);
    } else {
        // The tracker is left alone here: existing tracks keep their last state, and the Sort
        // stage and the rules below still run on them.
        ++stats_.skipped_idle;
    }
    stats_.motion = gate_.changed;
    if (parts_.sort) sort_stage(*parts_.sort, set.get(), frame, frame_time, tracker_.tracks, stats_);
    if (auto request = shared_.take_example_request(); request && parts_.sort) {
        if (auto reloaded = serve_example_request(*parts_.sort, *request, frame, tracker_.tracks, config_.storage_dir,
                                                  parts_.store)) {
            shared_.put_sort_set(std::make_shared<const SortSet>(std::move(*reloaded)));
        }
    }
    // The Sort labels go on a copy, for the rules and events only; tracker_ keeps the detector's
    // labels.
    std::vector<Track> tracks = tracker_.tracks;
    if (parts_.sort) apply_sort_labels(tracks, parts_.sort->book);
    rule_pass(frame, frame_time, feed_is_live, std::move(tracks), false, false);
}

void PipelineLoop::rule_pass(const std::optional<SourceFrame>& frame, FrameTime pass_time, bool feed_is_live,
                             std::vector<Track> tracks, bool final_pass, bool capture_failed) {
    const WallClockReading clock = read_wall_clock();
    // One copy serves evaluation and recording, so a replacement from another thread cannot
    // separate a firing from its rule. It applies from the next pass.
    const std::vector<Rule> rules = shared_.copy_rules();
    // Rules may have changed: the history keeps what their clips ask for.
    fit_clip_history(*clips_, rules);
    auto firings = evaluate_rules(rule_states_, rules, tracks, pass_time, feed_is_live, clock.minute_of_day,
                                  clock.weekday);
    // Only a failed capture counts as a lost feed here; a file that played to its end does not.
    if (final_pass && capture_failed) {
        auto lost = check_feed_lost(rule_states_, rules, pass_time, clock.minute_of_day, clock.weekday);
        firings.insert(firings.end(), std::make_move_iterator(lost.begin()), std::make_move_iterator(lost.end()));
    }
    RecordingContext context{parts_.store, config_, observer_, runner_, clips_.get(), stats_, waiting_.get()};
    record_event(context, std::move(firings), frame, tracks, rules, pass_time);
}

void PipelineLoop::send_preview(const SourceFrame& frame, FrameTime frame_time) {
    auto jpeg = encode_jpeg(frame, kPreviewQuality);
    // A failed encode costs the clip this frame too, since both use the same JPEG buffer.
    if (!jpeg) return;
    auto shared_jpeg = std::make_shared<const std::vector<std::uint8_t>>(std::move(*jpeg));
    keep_clip_frame(*clips_, shared_jpeg, frame_time);
    PreviewFrame preview;
    preview.source_id = config_.source_id;
    preview.seq = frame.seq;
    preview.width = frame.width;
    preview.height = frame.height;
    preview.tracks = build_preview_tracks(tracker_.tracks, parts_.sort ? &parts_.sort->book : nullptr);
    preview.stats = stats_;
    preview.sort_region = sort_region_;
    preview.jpeg = std::move(shared_jpeg);
    observer_.on_preview(std::move(preview));
}

void PipelineLoop::poll_clips() {
    // The qualifier is needed because the member's name hides the free function.
    vistrel::poll_clips(*clips_, parts_.store, observer_, config_.source_id, waiting_.get());
}

std::string PipelineLoop::stop_sequence(SourceHandle& capture) {
    // The capture is stopped before the wait for clips, which can last up to the configured limit
    // unless give_up_clips is set. No last rule pass is made on this way out.
    stop_capture(capture);
    finish_clips(*clips_, parts_.store, observer_, config_.source_id, config_.clip_finish_limit, waiting_.get(),
                 [&shared = shared_] { return shared.give_up_clips.load(); });
    return "stopped";
}

std::string PipelineLoop::final_pass(const SourceStatus& status) {
    const bool failed = std::holds_alternative<SourceStatus::Failed>(status.value);
    // The stream has ended: nothing of the source is held any more.
    shared_.source_released.store(true);
    // Runs before finish_clips so that clips asked for by these last events are waited for as
    // well.
    rule_pass(std::nullopt, FrameClock::now(), false, tracker_.tracks, true, failed);
    finish_clips(*clips_, parts_.store, observer_, config_.source_id, config_.clip_finish_limit, waiting_.get(),
                 [&shared = shared_] { return shared.give_up_clips.load(); });
    return failed ? "failed" : "ended";
}

std::expected<std::string, std::string> run_pipeline(const PipelineConfig& config,
                                                     const std::shared_ptr<PipelineObserver>& observer,
                                                     const std::shared_ptr<ActionRunner>& runner,
                                                     PipelineShared& shared) {
    observer->on_phase(config.source_id, SourcePhase::LoadingModels{});

    auto store = db::open_event_store(config.db_path);
    if (!store) return std::unexpected(store.error().message);
    const std::uint32_t threads = thread_count(config.detector_threads);
    const SourceConfig& source = config.config;
    auto detector = create_detector(config.models_folder, source.model, source.processor, source.size, threads,
                                    config.sessions.get());
    if (!detector) return std::unexpected(detector.error().message);

    PipelineLoop::Parts parts{std::move(*store), std::move(*detector), std::nullopt, std::nullopt};
    if (!source.classes.empty()) parts.class_filter = class_filter(source.model, source.classes);
    if (source.sort && source.sort->enabled) {
        // A missing embedder is not fatal: parts.sort stays empty and the source runs without
        // Sort.
        if (auto embedder = load_embedder(config.models_folder, source.processor, threads, config.sessions.get())) {
            parts.sort = make_sort_state(std::move(*embedder), *source.sort);
        } else {
            log::warn("pipeline", "Sort mode unavailable: {}", embedder.error().text());
        }
    }

    const PipelineRates rates = pipeline_rates(source.fps);
    // Started last, so that a store or detector that fails to open leaves no capture behind.
    auto capture = spawn_source(
        CaptureRequest{config.kind, platform::ffmpeg_program().value_or("ffmpeg"), rates.capture_fps, source.width});
    if (!capture) return std::unexpected(capture.error().text());

    // The clock is read after the models have loaded, so loading time does not count towards the
    // loop's start.
    PipelineLoop loop(config, *observer, runner.get(), shared, std::move(parts), FrameClock::now());
    return loop.run(*capture);
}

}  // namespace vistrel
