#pragma once

// The inference sessions of the running sources, one per model file and processor choice, shared by
// every source that uses that file. A session holds the model's weights, its graph and its memory
// arena (tens of megabytes even for the smallest detector) and takes up to seconds to build; the
// runtime lets several threads run one session at once, each run with its own input and outputs.
//
// The cache keeps only weak references: a session lives while some detector or embedder holds it,
// and the next user after the last one has gone loads the file again (a model file replaced by a
// pack update is then read afresh).
//
// Intra-op threads are a property of the session, fixed when it is built; a run cannot ask for
// another count. The first user's count therefore sizes the shared session's pool, and later users
// run on that pool. Concurrent runs take their work items from the same pool, so however many sources
// share a session, its runs together use at most that many threads beside their callers.

#include "detect/inference_session.hpp"
#include "detect/model.hpp"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

namespace vistrel {

class SessionCache {
public:
    SessionCache() = default;
    SessionCache(const SessionCache&) = delete;
    SessionCache& operator=(const SessionCache&) = delete;

    // The session of the model file for the processor choice: the one still held by another user, or
    // a new one built by create_session with `threads` intra-op threads. Users of the same file wait
    // for one build instead of building side by side; a failed build is not kept, so the next call
    // tries again. Errors are create_session's.
    [[nodiscard]] InferenceResult<InferenceSession> session(const std::filesystem::path& model_file,
                                                            Processor processor, std::uint32_t threads);

    // Sessions built so far.
    [[nodiscard]] std::uint64_t loads() const { return loads_.load(); }

private:
    struct Slot {
        // Held while the slot's session is looked up or built.
        std::mutex build;
        std::weak_ptr<Ort::Session> session;
        std::string processor;
    };

    std::mutex lock_;
    std::map<std::pair<std::filesystem::path, Processor>, std::shared_ptr<Slot>> slots_;
    std::atomic<std::uint64_t> loads_{0};
};

}  // namespace vistrel
