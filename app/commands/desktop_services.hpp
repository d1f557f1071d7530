#pragma once

// What the commands ask of the Linux desktop directly (GIO and the session bus, no GTK): opening a
// file with its default program, showing a file in the file manager, and the restart request that
// the program's main function carries out once the window and the exit handling are done.

#include <expected>
#include <filesystem>
#include <string>

namespace vistrel::app {

// The desktop's default handler for the file type (a folder opens in the file manager). Errors: the
// system's text ("No such file or directory", or GIO's "no application" message).
[[nodiscard]] std::expected<void, std::string> open_with_default_program(const std::filesystem::path& path);

// org.freedesktop.FileManager1.ShowItems on the session bus, from a thread of its own so a silent
// file manager never holds up a command; when the call fails, the file's folder is opened instead.
// Errors: only a file that does not exist.
[[nodiscard]] std::expected<void, std::string> show_in_file_manager(const std::filesystem::path& path);

// Process-wide: set by restart_app before it asks the window to close; main starts the program anew
// once run_desktop has returned (the instance lock is released by then).
void request_restart();
[[nodiscard]] bool restart_requested();

}  // namespace vistrel::app
