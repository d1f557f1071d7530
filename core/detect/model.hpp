#pragma once

// The unit enumerations that travel with a source's settings. Their JSON readers and writers live
// with the source records (source/source_config.hpp).

#include <array>
#include <cstdint>
#include <string_view>

namespace vistrel {

// Which detector model a source runs.
enum class Model : std::uint8_t { Standard, Extended, Accurate };
inline constexpr std::array<std::string_view, 3> kModelNames{"standard", "extended", "accurate"};

// Where inference runs.
enum class Processor : std::uint8_t { Auto, Gpu, Cpu };
inline constexpr std::array<std::string_view, 3> kProcessorNames{"auto", "gpu", "cpu"};

// A downloadable model pack.
enum class Pack : std::uint8_t { Standard, Extended, Accurate, Sort };
inline constexpr std::array<std::string_view, 4> kPackNames{"standard", "extended", "accurate", "sort"};

constexpr std::string_view model_name(Model m) { return kModelNames[static_cast<std::size_t>(m)]; }
constexpr std::string_view processor_name(Processor p) { return kProcessorNames[static_cast<std::size_t>(p)]; }
constexpr std::string_view pack_name(Pack p) { return kPackNames[static_cast<std::size_t>(p)]; }

}  // namespace vistrel
