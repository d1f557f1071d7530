#include "app/models/download_task.hpp"

#include "json/write.hpp"
#include "platform/thread_guard.hpp"
#include "platform/thread_name.hpp"

#include <atomic>
#include <vector>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

namespace vistrel::app {

namespace {

// Empties the slot when the download thread leaves, whichever way it leaves.
class SlotRelease {
public:
    explicit SlotRelease(AppState& state) : state_(&state) {}
    SlotRelease(const SlotRelease&) = delete;
    SlotRelease& operator=(const SlotRelease&) = delete;
    ~SlotRelease() { release(); }
    void release() {
        if (state_ == nullptr) return;
        state_->download.with([](DownloadSlot& held) { held.cancel.reset(); });
        state_ = nullptr;
    }

private:
    AppState* state_;
};

void emit(const DownloadJob& job, std::string_view event, std::string payload) {
    if (!job.events) return;
    try {
        job.events->emit(event, std::move(payload));
    } catch (...) {
        // A lost event is not the download's failure.
    }
}

void download_body(AppState& state, Pack pack, const DownloadJob& job, const std::atomic<bool>& cancel) {
    SlotRelease slot(state);
    std::expected<void, std::string> outcome;
    auto folder = job.models_dir ? job.models_dir()
                                 : std::expected<std::filesystem::path, std::string>(
                                       std::unexpected("cannot resolve the models folder"));
    if (folder) {
        outcome = run_pack_download(
            job.files, job.base, *folder, cancel,
            [&](std::uint64_t received, std::uint64_t total) {
                emit(job, "model:progress", progress_payload(pack, received, total));
            },
            job.limits);
    } else {
        outcome = std::unexpected(std::move(folder.error()));
    }
    slot.release();
    if (outcome) emit(job, "model:done", done_payload(pack));
    else emit(job, "model:error", error_payload(pack, outcome.error()));
}

}  // namespace

namespace {

// Takes every download thread but the calling one out of the state, for joining outside the lock: a
// thread that has let go of the slot may still be sending its last event, and a listener of that
// event may take the lock or start the next download from that very thread.
std::vector<std::jthread> take_other_threads(AppState& state) {
    std::vector<std::jthread> others;
    auto slot = state.download.lock();
    auto& threads = slot->threads;
    for (auto it = threads.begin(); it != threads.end();) {
        if (it->get_id() == std::this_thread::get_id()) {
            ++it;
            continue;
        }
        others.push_back(std::move(*it));
        it = threads.erase(it);
    }
    return others;
}

}  // namespace

std::expected<void, std::string> start_pack_download(AppState& state, Pack pack, DownloadJob job) {
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    {
        auto slot = state.download.lock();
        if (slot->cancel) return std::unexpected("a download is already in progress");
        slot->cancel = cancel;
    }
    // Earlier downloads have ended (the slot was free); their threads end right after their last event.
    take_other_threads(state).clear();
    try {
        std::jthread thread([&state, pack, job = std::move(job), cancel] {
            platform::set_current_thread_name("vistrel-download");
            const bool ok = platform::run_guarded([&] { download_body(state, pack, job, *cancel); });
            if (!ok) {
                // The body's guard has emptied the slot already; the page still hears the end.
                emit(job, "model:error", error_payload(pack, "download failed: internal error"));
            }
        });
        state.download.lock()->threads.push_back(std::move(thread));
    } catch (const std::system_error& error) {
        state.download.with([](DownloadSlot& held) { held.cancel.reset(); });
        return std::unexpected(error.code().message());
    }
    return {};
}

void cancel_pack_download(AppState& state) {
    auto slot = state.download.lock();
    if (slot->cancel) slot->cancel->store(true);
}

void stop_pack_download(AppState& state) {
    cancel_pack_download(state);
    // A cancelled transfer ends within a fraction of a second, also while the host sends nothing.
    take_other_threads(state).clear();
}

std::string progress_payload(Pack pack, std::uint64_t received, std::uint64_t total) {
    std::string out;
    json::ObjectWriter writer(out);
    writer.write_field_str("pack", pack_name(pack));
    writer.write_field_u64("received", received);
    writer.write_field_u64("total", total);
    writer.finish();
    return out;
}

std::string done_payload(Pack pack) {
    std::string out;
    json::ObjectWriter writer(out);
    writer.write_field_str("pack", pack_name(pack));
    writer.finish();
    return out;
}

std::string error_payload(Pack pack, std::string_view message) {
    std::string out;
    json::ObjectWriter writer(out);
    writer.write_field_str("pack", pack_name(pack));
    writer.write_field_str("message", message);
    writer.finish();
    return out;
}

}  // namespace vistrel::app
