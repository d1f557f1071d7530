#pragma once

// The logging facade. Every line names the module it comes from ("capture", "pipeline", ...):
//
//     log::warn("detect", "graphics card session failed, using the CPU: {}", err.message);
//
// By default lines go to standard error, never standard output (the agent server's standard output
// carries protocol lines only); debug lines are written only when VISTREL_DEBUG is set (to anything)
// at the time the output is chosen. A program may send the lines elsewhere or silence them.

#include <fmt/core.h>

#include <functional>
#include <string>
#include <string_view>
#include <utility>

namespace vistrel::log {

enum class Level { Debug, Info, Warn, Error };

// Where lines go instead of standard error: the level, the module and the formatted text.
using LineSink = std::function<void(Level level, std::string_view module, std::string_view text)>;

// Standard error, each line "[time] [level] module: text"; debug lines when VISTREL_DEBUG is set.
// The output in force until a program picks another.
void to_stderr();
// Every line to `sink` (called from the logging thread, one call at a time); debug lines as asked.
void to_sink(LineSink sink, bool with_debug);
// Nothing is written.
void silence();

// Whether a line of this level is written now (skip costly debug texts with it).
[[nodiscard]] bool enabled(Level level);

void write(Level level, std::string_view module, std::string_view text);

template <typename... Args>
void debug(std::string_view module, fmt::format_string<Args...> format, Args&&... args) {
    if (enabled(Level::Debug)) write(Level::Debug, module, fmt::format(format, std::forward<Args>(args)...));
}
template <typename... Args>
void info(std::string_view module, fmt::format_string<Args...> format, Args&&... args) {
    if (enabled(Level::Info)) write(Level::Info, module, fmt::format(format, std::forward<Args>(args)...));
}
template <typename... Args>
void warn(std::string_view module, fmt::format_string<Args...> format, Args&&... args) {
    if (enabled(Level::Warn)) write(Level::Warn, module, fmt::format(format, std::forward<Args>(args)...));
}
template <typename... Args>
void error(std::string_view module, fmt::format_string<Args...> format, Args&&... args) {
    if (enabled(Level::Error)) write(Level::Error, module, fmt::format(format, std::forward<Args>(args)...));
}

}  // namespace vistrel::log
