#include "detect/inference_session.hpp"

#include "detect/session_cache.hpp"
#include "platform/log.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <system_error>
#include <unordered_map>

namespace vistrel {

namespace {

void forward_runtime_log(void* /*param*/, OrtLoggingLevel severity, const char* /*category*/,
                         const char* /*logid*/, const char* /*code_location*/, const char* message) {
    // The runtime's warnings and errors are debug lines: every failure that matters also comes back
    // as an error value, which its caller reports. Never let a logging failure cross into C.
    try {
        const auto level = severity >= ORT_LOGGING_LEVEL_FATAL ? log::Level::Error : log::Level::Debug;
        if (log::enabled(level)) log::write(level, "onnxruntime", message != nullptr ? message : "");
    } catch (...) {
    }
}

std::optional<std::string_view> env_value(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string_view(value);
}

}  // namespace

InferenceError runtime_failure(std::string_view message) {
    // The runtime's messages sometimes end in a space; the text is shown to users after our context.
    const auto end = message.find_last_not_of(" \t\r\n");
    return InferenceError{std::string(message.substr(0, end == std::string_view::npos ? 0 : end + 1)), {}};
}

std::string InferenceError::text() const { return cause.empty() ? message : message + ": " + cause; }

Ort::Env& ort_env() {
    static Ort::Env env(ORT_LOGGING_LEVEL_WARNING, "vistrel", forward_runtime_log, nullptr);
    return env;
}

int optimization_level(std::optional<std::string_view> value) {
    if (value && value->size() == 1) {
        switch ((*value)[0]) {
            case '0': return ORT_DISABLE_ALL;
            case '1': return ORT_ENABLE_BASIC;
            case '2': return ORT_ENABLE_EXTENDED;
            default: break;
        }
    }
    return kOrtEnableLayout;
}

InferenceResult<Ort::Session> build_session(const std::filesystem::path& model_file, std::uint32_t threads,
                                            bool graphics_card) {
    try {
        Ort::SessionOptions options;
        options.SetGraphOptimizationLevel(
            static_cast<GraphOptimizationLevel>(optimization_level(env_value("VISTREL_ORT_OPT"))));
        options.SetIntraOpNumThreads(static_cast<int>(std::max<std::uint32_t>(threads, 1)));
        // The detector runs a few times a second per source. Threads that spin for work after each run
        // keep whole cores busy between runs, taken from the other sources and the user's programs;
        // blocking costs a wake-up of well under a millisecond per run.
        options.AddConfigEntry("session.intra_op.allow_spinning", "0");
        options.AddConfigEntry("session.inter_op.allow_spinning", "0");
        // The pattern plans one block per input shape on top of the arena: memory that stays with the
        // session for a gain of about a percent of run time.
        options.DisableMemPattern();
        if (graphics_card) {
            // By name, so a runtime without DirectML refuses it here instead of silently running the
            // session on the CPU.
            options.AppendExecutionProvider("DML", {{"performance_preference", "default"}, {"device_filter", "gpu"}});
        }
        return Ort::Session(ort_env(), model_file.c_str(), options);
    } catch (const std::exception& e) {
        return std::unexpected(runtime_failure(e.what()));
    }
}

InferenceResult<InferenceSession> create_session(const std::filesystem::path& model_file, Processor processor,
                                                 std::uint32_t threads) {
    switch (processor) {
        case Processor::Gpu: {
            auto session = build_session(model_file, threads, true);
            if (!session) return std::unexpected(std::move(session.error()));
            return InferenceSession{std::make_shared<Ort::Session>(std::move(*session)), "gpu"};
        }
        case Processor::Cpu: {
            auto session = build_session(model_file, threads, false);
            if (!session) return std::unexpected(std::move(session.error()));
            return InferenceSession{std::make_shared<Ort::Session>(std::move(*session)), "cpu"};
        }
        case Processor::Auto: break;
    }
    auto gpu = build_session(model_file, threads, true);
    if (gpu) return InferenceSession{std::make_shared<Ort::Session>(std::move(*gpu)), "gpu"};
    log::warn("detect", "graphics card session failed, using the CPU: {}", gpu.error().text());
    auto cpu = build_session(model_file, threads, false);
    if (!cpu) return std::unexpected(std::move(cpu.error()));
    return InferenceSession{std::make_shared<Ort::Session>(std::move(*cpu)), "cpu"};
}

InferenceResult<InferenceSession> load_model_session(const std::filesystem::path& models_dir,
                                                     std::string_view file_name, Processor processor,
                                                     std::uint32_t threads, SessionCache* cache) {
    const std::filesystem::path path = models_dir / file_name;
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) {
        return std::unexpected(InferenceError{"model not installed: " + path.string(), {}});
    }
    auto session = cache != nullptr ? cache->session(path, processor, threads) : create_session(path, processor, threads);
    if (!session) return std::unexpected(InferenceError{"loading " + path.string(), session.error().text()});
    return session;
}

namespace {

const Ort::MemoryInfo& cpu_memory() {
    static const Ort::MemoryInfo info = Ort::MemoryInfo::CreateCpu(OrtDeviceAllocator, OrtMemTypeCPU);
    return info;
}

}  // namespace

std::vector<Ort::Value> run_planar_image(InferenceSession& session, std::span<float> input, std::uint32_t side,
                                         const char* input_name, std::span<const char* const> output_names) {
    const std::array<std::int64_t, 4> shape{1, 3, side, side};
    Ort::Value tensor =
        Ort::Value::CreateTensor<float>(cpu_memory(), input.data(), input.size(), shape.data(), shape.size());
    return session.session->Run(Ort::RunOptions{nullptr}, &input_name, &tensor, 1, output_names.data(),
                               output_names.size());
}

InferenceError output_error(std::string text) { return InferenceError{std::move(text), {}}; }

InferenceResult<OutputView> float_output(const Ort::Value& value, const char* name, std::size_t min_rank) {
    if (!value.IsTensor()) return std::unexpected(output_error(fmt::format("model output \"{}\" is not a tensor", name)));
    const auto info = value.GetTensorTypeAndShapeInfo();
    if (info.GetElementType() != ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT) {
        return std::unexpected(output_error(fmt::format("model output \"{}\" is not 32-bit float", name)));
    }
    OutputView view;
    view.rank = info.GetDimensionsCount();
    Ort::ThrowOnError(Ort::GetApi().GetDimensions(info, view.dims.data(), std::min(view.rank, view.dims.size())));
    if (std::any_of(view.dims.begin(), view.dims.end(), [](std::int64_t d) { return d < 0; })) {
        return std::unexpected(output_error(fmt::format("model output \"{}\" has a negative dimension", name)));
    }
    if (view.rank < min_rank) {
        return std::unexpected(output_error(
            fmt::format("model output \"{}\" has {} dimensions, expected {}", name, view.rank, min_rank)));
    }
    const std::size_t count = info.GetElementCount();
    view.data = std::span<const float>(count == 0 ? nullptr : value.GetTensorData<float>(), count);
    return view;
}

std::optional<std::size_t> checked_product(std::size_t a, std::size_t b) {
    std::size_t product = 0;
    if (__builtin_mul_overflow(a, b, &product)) return std::nullopt;
    return product;
}

}  // namespace vistrel
