/*
 * Reads and writes zones as JSON from a single description: zone_fields lists the variants with
 * their keys, members and readers, and tag(), the writer and the reader each build it and use it.
 * A field added there reaches both directions at once.
 */
#include "rules/zone.hpp"

#include "json/norm_point.hpp"
#include "json/record.hpp"
#include "json/tagged_union.hpp"
#include "json/write.hpp"

namespace vistrel {

namespace {
constexpr auto kLineDirection = json::enumeration_of<LineDirection>({{"with_arrow", LineDirection::WithArrow},
                                                                     {"against_arrow", LineDirection::AgainstArrow},
                                                                     {"either", LineDirection::Either}});
// Compares the table with line_direction_name at compile time, so a name changed in only one of
// them stops the build.
static_assert(kLineDirection.agrees_with(line_direction_name));
}  // namespace

json::ReadResult<LineDirection> read_line_direction(const json::Reader& in) { return kLineDirection(in); }

namespace {

// The one field list of Zone, for its reader and its writer.
auto zone_fields() {
    using json::field;
    // The order of the fields is part of the format: it sets the written key order and the
    // positions in the array form, ["line", a, b, direction].
    return json::tagged_union_of<Zone>(
        "Zone", "type", json::unit_variant("anywhere", Zone::Anywhere{}),
        json::data_variant<Zone::Area>("area", "Area",
                                       field("points", &Zone::Area::points, json::list_of(read_norm_point))),
        json::data_variant<Zone::Line>("line", "Line", field("a", &Zone::Line::a, read_norm_point),
                                       field("b", &Zone::Line::b, read_norm_point),
                                       field("direction", &Zone::Line::direction, kLineDirection)));
}

}  // namespace

std::string_view Zone::tag() const { return zone_fields().tag_of(*this); }

void serialize_zone(const Zone& zone, std::string& out) { zone_fields().write(out, zone); }

json::ReadResult<Zone> read_zone(const json::Reader& in) { return zone_fields()(in); }

std::expected<Zone, std::string> deserialize_zone(json::Input in) { return json::read_input(in, read_zone); }

}  // namespace vistrel
