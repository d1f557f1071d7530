#pragma once

// Thread names. The kernel keeps 15 bytes of a name; logs and crash reports want the whole one
// ("vistrel-pipeline-12345"), so the full name is kept here per thread and the kernel gets a
// shortened copy (what `ps -L`, `top -H` and debuggers show).

#include <string>
#include <string_view>

namespace vistrel::platform {

// The kernel's limit on a thread name, without the terminating NUL.
inline constexpr std::size_t kKernelThreadNameMax = 15;

// Names the calling thread: the full name for current_thread_name(), the shortened one for the kernel.
void set_current_thread_name(std::string full);

// The full name given to the calling thread, or empty when it was never named.
[[nodiscard]] std::string current_thread_name();

// The name a crash report or log line shows: the full name; else "main" on the process's main
// thread; else "unnamed".
[[nodiscard]] std::string current_thread_label();

// The kernel's copy of a name: cut before the first NUL, then to at most 15 bytes without splitting
// a UTF-8 character.
[[nodiscard]] std::string kernel_thread_name(std::string_view full);

}  // namespace vistrel::platform
