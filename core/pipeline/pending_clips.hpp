#pragma once

// The clips that recorded events wait for, on the pipeline thread: each outcome that arrives is stored
// in its event's clip column and reported, without ever blocking the loop.

#include "clips/clip_channel.hpp"
#include "db/store_connection.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vistrel {

// How long a pipeline that ends (stopped, edited, or its stream ended or failed) waits for the clips its
// events wait for. The clip being recorded is ended at once, so this is the encoder's time for a clip
// of up to 120 s; a clip given up here is lost to its events, hence the generous bound (it only guards
// against a tool that hangs). Quit bounds its own wait separately.
inline constexpr std::chrono::seconds kClipFinishLimit{120};

struct PendingClip {
    std::int64_t event_id = 0;
    ClipReplyReceiver reply;
};

// Told once per event when its clip is settled: the clip file's path as text, or none when there is no
// clip. The pipeline binds it to its observer's on_event_updated with the source id.
using ClipReport = std::function<void(std::int64_t event_id, const std::optional<std::string>& clip)>;

// Looks at one pending clip without waiting; answers whether it is still pending.
// - Nothing yet: kept.
// - A file: stored as the event's clip (set_event_clip; a failure is only logged), then reported.
// - No file: reported without a clip.
// - The sender is gone without a reply: dropped, nothing reported.
[[nodiscard]] bool finalize_clip(PendingClip& pending, db::StoreConnection& conn, const ClipReport& report);

// finalize_clip for every entry in order; keeps the ones still pending, in order.
void poll_pending_clips(std::vector<PendingClip>& pending, db::StoreConnection& conn, const ClipReport& report);

// At the end of a pipeline: polls every 100 ms until the list is empty or `limit` has passed, then
// reports every clip still unfinished without a clip and stops listening for it (its encoder removes
// the file it may still write). A clip that arrives in the last moment is stored, not lost. The list
// ends empty.
void finish_pending_clips(db::StoreConnection& conn, const ClipReport& report, std::vector<PendingClip>& pending,
                          std::chrono::seconds limit);

}  // namespace vistrel
