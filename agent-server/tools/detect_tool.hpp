#pragma once

// The detect_objects tool: runs the desktop program's object detector on one image file and answers
// the objects found, best first. Loading a model takes seconds, so the last detector loaded stays in
// the cache and serves every following call for the same model.

#include "detect/detector.hpp"
#include "mcp/server.hpp"
#include "platform/env.hpp"
#include "detect/model.hpp"

#include <cstdint>
#include <optional>

namespace vistrel::mcp {

// At most one loaded detector. A call for another model replaces it; a failed load leaves the cache
// empty, so the next call loads again.
struct DetectorCache {
    Model model = Model::Standard;
    std::optional<Detector> detector;
};

// Inference threads for a machine with `logical_processors` (0: unknown): half of them above five,
// else two.
[[nodiscard]] std::uint32_t inference_threads(unsigned logical_processors);

// The tool body. Writes "[vistrel-mcp] {model} model on {processor}" to `diagnostics_fd` each time it
// loads a detector.
[[nodiscard]] ToolOutcome detect_objects_tool(DetectorCache& cache, const json::Value& arguments,
                                              const platform::EnvLookup& env, int diagnostics_fd);

}  // namespace vistrel::mcp
