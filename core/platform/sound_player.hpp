#pragma once

// Plays a WAV file without waiting for its end: the first of pw-play, paplay and aplay found on PATH
// is started with the file's absolute path and handed to the child reaper.

#include <expected>
#include <filesystem>
#include <string>

#include "platform/child_reaper.hpp"
#include "platform/env.hpp"

namespace vistrel::platform {

// Whether the file starts with a RIFF/WAVE header.
[[nodiscard]] bool is_wav_file(const std::filesystem::path& path);

// Starts playback. Fails with "could not play {path}: not a regular file" for a FIFO, device or
// folder (refused without waiting on it), "could not play {path} (only .wav files are supported)"
// for a file without a WAV header and with "could not play {path}: {cause}" when no player can be started.
[[nodiscard]] std::expected<void, std::string> play_wav(const std::filesystem::path& path, ChildReaper& reaper,
                                                        const EnvLookup& env = process_env());

}  // namespace vistrel::platform
