#pragma once

// ONNX Runtime sessions for the detector and the image embedder.
//
// All sessions share one ONNX Runtime environment, created on first use and kept for the life of the
// process; the runtime's own diagnostics go to the logging facade under "onnxruntime" as debug lines
// (VISTREL_DEBUG), its fatal errors as errors.
// A session may be run by several threads at once (the runtime allows concurrent runs of one
// session), so the users of one model file can share it (session_cache.hpp); the runtime adds its
// own intra-op threads.

#include "detect/model.hpp"

#include <onnxruntime_cxx_api.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vistrel {

// A failure of model loading or inference: our own context with the runtime's message as its cause,
// or the runtime's message alone.
struct InferenceError {
    // "loading /path/detector_coco_s.onnx", "model not installed: /path/…", "frame buffer", or the
    // runtime's own message when there is no context.
    std::string message;
    // The underlying error under a context; empty when `message` is the error itself.
    std::string cause;

    // "message: cause", or just the message.
    [[nodiscard]] std::string text() const;
};

// An error holding the runtime's message alone (trailing white space removed).
[[nodiscard]] InferenceError runtime_failure(std::string_view message);

template <typename T>
using InferenceResult = std::expected<T, InferenceError>;

class SessionCache;

// A session of one model file and the processor it actually runs on. Copies share the session.
struct InferenceSession {
    std::shared_ptr<Ort::Session> session;
    // "gpu" or "cpu"; a request for auto resolves to one of the two.
    std::string processor;
};

// ONNX Runtime's ORT_ENABLE_LAYOUT, which the headers we compile against predate.
inline constexpr int kOrtEnableLayout = 3;

// The graph optimisation level for a value of VISTREL_ORT_OPT: exactly "0", "1" or "2" select that
// level; anything else, and no value, select 3 (ORT_ENABLE_LAYOUT). ORT_ENABLE_ALL is never used.
[[nodiscard]] int optimization_level(std::optional<std::string_view> env_value);

// Builds a session for the model file with max(threads, 1) intra-op threads, which block instead of
// spinning while they wait for work, so the cores are free between runs. The memory pattern is off
// (it keeps a planned block per input shape beside the arena, tens of megabytes for a detector);
// with the graphics card the DirectML provider is appended (default performance preference,
// graphics processors only); failing to append it fails the build. VISTREL_ORT_OPT is read on every
// call. Errors are the runtime's message.
[[nodiscard]] InferenceResult<Ort::Session> build_session(const std::filesystem::path& model_file,
                                                          std::uint32_t threads, bool graphics_card);

// gpu: the graphics card only, its error unchanged. cpu: the processor only. auto: the graphics card,
// then, after the warning "graphics card session failed, using the CPU: {error}" under "detect", the
// processor, whose error (if any) is the one returned.
[[nodiscard]] InferenceResult<InferenceSession> create_session(const std::filesystem::path& model_file,
                                                               Processor processor, std::uint32_t threads);

// Loads a model that lies in `models_dir` under `file_name`: "model not installed: {path}" when no
// regular file is there (links followed), "loading {path}" with the session error as cause when the
// session cannot be built. With a cache, the session that another user of the same file and
// processor choice still holds is shared instead of loaded again (its thread count is the one it was
// built with).
[[nodiscard]] InferenceResult<InferenceSession> load_model_session(const std::filesystem::path& models_dir,
                                                                   std::string_view file_name, Processor processor,
                                                                   std::uint32_t threads,
                                                                   SessionCache* cache = nullptr);

// The process-wide runtime environment.
[[nodiscard]] Ort::Env& ort_env();

// ---- Running a model: what the detector and the embedder share.

// Runs the session on one planar float image [1, 3, side, side] held in `input` (which it reads
// only), asking for the named outputs. Throws the runtime's exception; callers turn it into
// runtime_failure.
[[nodiscard]] std::vector<Ort::Value> run_planar_image(InferenceSession& session, std::span<float> input,
                                                       std::uint32_t side, const char* input_name,
                                                       std::span<const char* const> output_names);

// An error in a model's output (the model breaks its contract): our own text, no cause.
[[nodiscard]] InferenceError output_error(std::string text);

// A checked view of one float output: its rank, its first three dimensions (never negative) and
// its data. Valid while the output value lives.
struct OutputView {
    std::size_t rank = 0;
    std::array<std::int64_t, 3> dims{};
    std::span<const float> data;
};

// The output as floats: 'model output "{name}" is not a tensor', '... is not 32-bit float', '... has
// a negative dimension', or, below `min_rank` dimensions, '... has {n} dimensions, expected {min_rank}'.
// Runs on every frame, so it allocates nothing.
[[nodiscard]] InferenceResult<OutputView> float_output(const Ort::Value& value, const char* name,
                                                       std::size_t min_rank);

// a × b, or nothing when the product overflows.
[[nodiscard]] std::optional<std::size_t> checked_product(std::size_t a, std::size_t b);

}  // namespace vistrel
