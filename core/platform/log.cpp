/*
 * Sends log lines through spdlog to one output at a time. The public functions forward to a single
 * shared Facade, which holds the output, the lowest level wanted and a cached logger for each
 * module. Filtering and writing are separate steps: enabled() compares against the level, and
 * write() doesn't repeat that check, so a caller asks first, as the header's templates do.
 */
#include "platform/log.hpp"

#include <spdlog/logger.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/stdout_sinks.h>

#include <atomic>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>

namespace vistrel::log {

namespace {

spdlog::level::level_enum to_spdlog(Level level) {
    switch (level) {
        case Level::Debug: return spdlog::level::debug;
        case Level::Info: return spdlog::level::info;
        case Level::Warn: return spdlog::level::warn;
        case Level::Error: return spdlog::level::err;
    }
    // Reached only by a value outside the enumerators; it counts as an error, so no threshold
    // short of off hides it.
    return spdlog::level::err;
}

// spdlog has more levels than the facade: trace folds into Debug, and critical into Error.
Level from_spdlog(spdlog::level::level_enum level) {
    switch (level) {
        case spdlog::level::trace:
        case spdlog::level::debug: return Level::Debug;
        case spdlog::level::info: return Level::Info;
        case spdlog::level::warn: return Level::Warn;
        default: return Level::Error;
    }
}

// Hands each line to a program's own function; base_sink serialises the calls.
class CallbackSink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    explicit CallbackSink(LineSink line_sink) : line_sink_(std::move(line_sink)) {}

protected:
    // Passes on the raw text without a pattern. Both views point into the message, so the receiver
    // must copy what it keeps. It runs under the sink's non-recursive mutex and must not log
    // through this facade itself.
    void sink_it_(const spdlog::details::log_msg& msg) override {
        line_sink_(from_spdlog(msg.level), std::string_view(msg.logger_name.data(), msg.logger_name.size()),
              std::string_view(msg.payload.data(), msg.payload.size()));
    }
    void flush_() override {}

private:
    LineSink line_sink_;
};

// One logger per module, named after it, all writing to the output in force. Changing the output
// drops the cached loggers; a line being written meanwhile finishes on the old output.
class Facade {
public:
    Facade() { use_stderr(); }

    void use_stderr() {
        auto sink = std::make_shared<spdlog::sinks::stderr_sink_mt>();
        sink->set_pattern("[%Y-%m-%d %H:%M:%S.%e] [%l] %n: %v");
        // Tests presence, not content, so an empty value also turns debug lines on. It is read at
        // each switch to standard error, not at each line.
        const bool with_debug = std::getenv("VISTREL_DEBUG") != nullptr;
        replace(std::move(sink), with_debug ? spdlog::level::debug : spdlog::level::info);
    }

    void replace(spdlog::sink_ptr sink, spdlog::level::level_enum min_level) {
        std::lock_guard lock(mutex_);
        sink_ = std::move(sink);
        // Each cached logger holds its own pointer to the old sink, so keeping one would send its
        // module's lines there still.
        loggers_.clear();
        min_level_.store(min_level, std::memory_order_relaxed);
    }

    [[nodiscard]] bool enabled(Level level) const {
        // Reads the level without the mutex, which keeps skipped lines cheap. After silence() the
        // level is off, above err, so the answer is false for Error too.
        return to_spdlog(level) >= min_level_.load(std::memory_order_relaxed);
    }

    void write(Level level, std::string_view module, std::string_view text) {
        std::shared_ptr<spdlog::logger> logger;
        {
            std::lock_guard lock(mutex_);
            // The sink is null after silence(); a line that passed enabled() just before the
            // switch ends here.
            if (!sink_) return;
            auto it = loggers_.find(module);
            if (it == loggers_.end()) {
                auto made = std::make_shared<spdlog::logger>(std::string(module), sink_);
                made->set_level(spdlog::level::trace);  // the facade filters
                it = loggers_.emplace(std::string(module), std::move(made)).first;
            }
            // The copied pointer keeps the logger and its sink alive after the lock is released,
            // so a slow output doesn't hold up other modules' lookups or a switch of output.
            logger = it->second;
        }
        logger->log(to_spdlog(level), spdlog::string_view_t(text.data(), text.size()));
    }

private:
    std::atomic<spdlog::level::level_enum> min_level_{spdlog::level::info};
    // Guards the output and the loggers made for it.
    std::mutex mutex_;
    spdlog::sink_ptr sink_;
    std::map<std::string, std::shared_ptr<spdlog::logger>, std::less<>> loggers_;
};

// Built on first use, so the standard error output is in place before the first line, even one
// logged during static initialisation.
Facade& facade() {
    static Facade instance;
    return instance;
}

}  // namespace

void to_stderr() { facade().use_stderr(); }

void to_sink(LineSink sink, bool with_debug) {
    facade().replace(std::make_shared<CallbackSink>(std::move(sink)),
                     with_debug ? spdlog::level::debug : spdlog::level::info);
}

void silence() { facade().replace(nullptr, spdlog::level::off); }

bool enabled(Level level) { return facade().enabled(level); }

void write(Level level, std::string_view module, std::string_view text) { facade().write(level, module, text); }

}  // namespace vistrel::log
