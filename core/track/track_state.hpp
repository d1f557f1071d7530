#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace vistrel {

// A track's place in its lifecycle; the JSON forms live with the preview records.
enum class TrackState : std::uint8_t { Tentative = 0, Confirmed = 1, Lost = 2 };
inline constexpr std::array<std::string_view, 3> kTrackStateNames{"tentative", "confirmed", "lost"};

constexpr std::string_view track_state_name(TrackState s) { return kTrackStateNames[static_cast<std::size_t>(s)]; }

}  // namespace vistrel
