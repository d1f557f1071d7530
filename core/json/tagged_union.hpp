#pragma once

// Helpers for the records' tagged unions: a std::variant whose alternatives each have a tag name.
//
//   constexpr auto kZoneTags = json::variant_tags<Zone::Variant>("anywhere", "area", "line");
//   std::visit(json::Overloaded{
//                  [&](const Zone::Anywhere&) {},
//                  [&](const Zone::Area& area) { ... },
//                  [&](const Zone::Line& line) { ... },
//              },
//              zone.value);
//
// Both fail to compile when the variant gains an alternative: the tag list by its length, the visit
// because no handler takes the new alternative. So neither takes a generic `auto` handler.

#include <array>
#include <string_view>
#include <variant>

namespace vistrel::json {

// The tag names of a variant's alternatives, in the variant's order.
template <class Variant, class... Names>
consteval std::array<std::string_view, std::variant_size_v<Variant>> variant_tags(Names... names) {
    static_assert(sizeof...(Names) == std::variant_size_v<Variant>, "one tag per alternative, in the variant's order");
    return {std::string_view(names)...};
}

// One handler per alternative, for std::visit.
template <class... Handlers>
struct Overloaded : Handlers... {
    using Handlers::operator()...;
};
template <class... Handlers>
Overloaded(Handlers...) -> Overloaded<Handlers...>;

}  // namespace vistrel::json
