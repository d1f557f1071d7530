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
// against a tool that hangs). Quit bounds its own wait separately and asks for the give-up sooner.
inline constexpr std::chrono::seconds kClipFinishLimit{120};

// At the bound the encoders are ended: first asked to close their files (SIGTERM) and given this
// long, then killed and given the second time to report.
inline constexpr std::chrono::milliseconds kClipCloseGrace{3000};
inline constexpr std::chrono::milliseconds kClipKillGrace{2000};

// How a pipeline's end gives up on its clips: `end_encoders` signals every encoder still running
// (give_up_clips on its recorder); `hurry` answers true once the clips must be given up before the
// bound (quit). Either may be empty.
struct ClipGiveUp {
    std::function<void(int signal)> end_encoders;
    std::function<bool()> hurry;
};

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

// At the end of a pipeline: polls every 100 ms until the list is empty, `limit` has passed or
// `give_up.hurry` says so. Then the encoders still running are ended (SIGTERM, kClipCloseGrace of
// polling, SIGKILL, kClipKillGrace of polling), so each event hears the file its tool closed or that
// its clip was given up; whatever is still unfinished after that is reported without a clip and no
// longer listened for (its encoder removes the file it may still write, and the event's actions hear
// that the clip was given up). A clip that arrives in the last moment is stored, not lost. The list
// ends empty.
void finish_pending_clips(db::StoreConnection& conn, const ClipReport& report, std::vector<PendingClip>& pending,
                          std::chrono::seconds limit, const ClipGiveUp& give_up = {});

}  // namespace vistrel
