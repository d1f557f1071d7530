#include "platform/sound_player.hpp"

#include <fmt/core.h>

#include <array>
#include <cstring>
#include <fstream>
#include <system_error>

namespace vistrel::platform {

namespace {

// In order of preference: PipeWire's, PulseAudio's, then ALSA's own player.
constexpr std::array<const char*, 3> PLAYERS{"pw-play", "paplay", "aplay"};

}  // namespace

bool is_wav_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::array<char, 12> header{};
    if (!in.read(header.data(), header.size())) return false;
    return std::memcmp(header.data(), "RIFF", 4) == 0 && std::memcmp(header.data() + 8, "WAVE", 4) == 0;
}

std::expected<void, std::string> play_wav(const std::filesystem::path& path, ChildReaper& reaper,
                                          const EnvLookup& env) {
    if (!is_wav_file(path)) {
        return std::unexpected(fmt::format("could not play {} (only .wav files are supported)", path.string()));
    }
    std::error_code ec;
    const auto absolute = std::filesystem::absolute(path, ec);
    if (ec) return std::unexpected(fmt::format("could not play {}: {}", path.string(), ec.message()));

    for (const char* name : PLAYERS) {
        auto program = find_program(name, env);
        if (!program) continue;
        auto child = Process::spawn({.program = program->string(), .args = {absolute.string()}});
        if (!child) return std::unexpected(fmt::format("could not play {}: {}", path.string(), child.error().message));
        reaper.adopt(std::move(*child));
        return {};
    }
    return std::unexpected(
        fmt::format("could not play {}: no sound player found (pw-play, paplay or aplay)", path.string()));
}

}  // namespace vistrel::platform
