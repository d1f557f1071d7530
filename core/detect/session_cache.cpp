/*
 * Finds or builds a session under two locks in turn: the map lock only while the key's slot is
 * fetched or created, then the slot's own lock across both the check and the build.
 */
#include "detect/session_cache.hpp"

namespace vistrel {

InferenceResult<InferenceSession> SessionCache::session(const std::filesystem::path& model_file,
                                                        Processor processor, std::uint32_t threads) {
    std::shared_ptr<Slot> slot;
    {
        std::lock_guard guard(lock_);
        auto& entry = slots_[{model_file, processor}];
        if (!entry) entry = std::make_shared<Slot>();
        slot = entry;
    }
    // Only this file's users wait here; other models load at the same time.
    std::lock_guard build(slot->build);
    // Testing and taking a share are one step, so the session cannot be freed in between.
    if (auto held = slot->session.lock()) return InferenceSession{std::move(held), slot->processor};
    auto built = create_session(model_file, processor, threads);
    if (!built) return built;
    loads_.fetch_add(1);
    slot->session = built->session;
    slot->processor = built->processor;
    return built;
}

}  // namespace vistrel
