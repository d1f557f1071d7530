#include "platform/sound_player.hpp"

#include "platform/fd.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <fmt/core.h>

#include <array>
#include <cstring>
#include <system_error>

namespace vistrel::platform {

namespace {

// In order of preference: PipeWire's, PulseAudio's, then ALSA's own player.
constexpr std::array<const char*, 3> kPlayers{"pw-play", "paplay", "aplay"};

enum class WavCheck { Wav, NotWav, NotRegular };

// The file is named by the user: a FIFO there must not hold the action worker (the open does not
// wait for a writer, and only a regular file is read), nor a player be started on a device.
WavCheck wav_header(const std::filesystem::path& path) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!fd) return WavCheck::NotWav;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return WavCheck::NotRegular;
    std::array<std::byte, 12> header{};
    auto got = read_full(fd.get(), header);
    if (!got || *got != header.size()) return WavCheck::NotWav;
    return std::memcmp(header.data(), "RIFF", 4) == 0 && std::memcmp(header.data() + 8, "WAVE", 4) == 0
               ? WavCheck::Wav
               : WavCheck::NotWav;
}

}  // namespace

bool is_wav_file(const std::filesystem::path& path) { return wav_header(path) == WavCheck::Wav; }

std::expected<void, std::string> play_wav(const std::filesystem::path& path, ChildReaper& reaper,
                                          const EnvLookup& env) {
    const WavCheck check = wav_header(path);
    if (check == WavCheck::NotRegular) return std::unexpected(fmt::format("could not play {}: not a regular file", path.string()));
    if (check != WavCheck::Wav) {
        return std::unexpected(fmt::format("could not play {} (only .wav files are supported)", path.string()));
    }
    std::error_code ec;
    const auto absolute = std::filesystem::absolute(path, ec);
    if (ec) return std::unexpected(fmt::format("could not play {}: {}", path.string(), ec.message()));

    for (const char* name : kPlayers) {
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
