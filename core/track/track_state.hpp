#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace vistrel {

// A track's place in its lifecycle; the JSON forms live with the preview records.
enum class TrackState : std::uint8_t { Tentative = 0, Confirmed = 1, Lost = 2 };

// "tentative", "confirmed", "lost". No default: a new state does not compile without its name.
constexpr std::string_view track_state_name(TrackState s) {
    switch (s) {
        case TrackState::Tentative: return "tentative";
        case TrackState::Confirmed: return "confirmed";
        case TrackState::Lost: return "lost";
    }
    return {};
}

}  // namespace vistrel
