#include "detect/inference_session.hpp"

#include "platform/log.hpp"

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
        const auto level = severity >= ORT_LOGGING_LEVEL_FATAL ? log::Level::error : log::Level::debug;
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
        if (graphics_card) {
            options.DisableMemPattern();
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
            return InferenceSession{std::move(*session), "gpu"};
        }
        case Processor::Cpu: {
            auto session = build_session(model_file, threads, false);
            if (!session) return std::unexpected(std::move(session.error()));
            return InferenceSession{std::move(*session), "cpu"};
        }
        case Processor::Auto: break;
    }
    auto gpu = build_session(model_file, threads, true);
    if (gpu) return InferenceSession{std::move(*gpu), "gpu"};
    log::warn("detect", "graphics card session failed, using the CPU: {}", gpu.error().text());
    auto cpu = build_session(model_file, threads, false);
    if (!cpu) return std::unexpected(std::move(cpu.error()));
    return InferenceSession{std::move(*cpu), "cpu"};
}

InferenceResult<InferenceSession> load_model_session(const std::filesystem::path& models_dir,
                                                     std::string_view file_name, Processor processor,
                                                     std::uint32_t threads) {
    const std::filesystem::path path = models_dir / file_name;
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) {
        return std::unexpected(InferenceError{"model not installed: " + path.string(), {}});
    }
    auto session = create_session(path, processor, threads);
    if (!session) return std::unexpected(InferenceError{"loading " + path.string(), session.error().text()});
    return session;
}

}  // namespace vistrel
