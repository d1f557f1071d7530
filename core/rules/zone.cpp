#include "rules/zone.hpp"

#include "json/norm_point.hpp"
#include "json/tagged_union.hpp"
#include "json/write.hpp"

namespace vistrel {

namespace {
constexpr auto kZoneTags = json::variant_tags<Zone::Variant>("anywhere", "area", "line");
}  // namespace

std::string_view Zone::tag() const { return kZoneTags[value.index()]; }

void write_line_direction(json::ObjectWriter& writer, LineDirection direction) {
    writer.write_field_str("direction", line_direction_name(direction));
}

void serialize_zone(const Zone& zone, std::string& out) {
    json::ObjectWriter w(out);
    w.write_field_tag("type", zone.tag());
    std::visit(json::Overloaded{
                   [](const Zone::Anywhere&) {},
                   [&w](const Zone::Area& area) {
                       w.write_field_list("points", area.points, [](const NormPoint& point, std::string& text) {
                           write_norm_point(text, point);
                       });
                   },
                   [&w](const Zone::Line& line) {
                       std::string point;
                       write_norm_point(point, line.a);
                       w.write_field_raw("a", point);
                       point.clear();
                       write_norm_point(point, line.b);
                       w.write_field_raw("b", point);
                       write_line_direction(w, line.direction);
                   },
               },
               zone.value);
    w.finish();
}

json::ReadResult<LineDirection> read_line_direction(const json::Reader& in) {
    return in.enumeration<LineDirection>({{"with_arrow", LineDirection::WithArrow},
                                          {"against_arrow", LineDirection::AgainstArrow},
                                          {"either", LineDirection::Either}});
}

json::ReadResult<Zone> read_zone(const json::Reader& in) {
    using json::field;
    return in.tagged_union<Zone>(
        "Zone", "type", json::unit_variant("anywhere", Zone::Anywhere{}),
        json::data_variant<Zone::Area>("area", "Area",
                                       field("points", &Zone::Area::points, json::list_of(read_norm_point))),
        json::data_variant<Zone::Line>("line", "Line", field("a", &Zone::Line::a, read_norm_point),
                                       field("b", &Zone::Line::b, read_norm_point),
                                       field("direction", &Zone::Line::direction, read_line_direction)));
}

std::expected<Zone, std::string> deserialize_zone(std::string_view text) { return json::read_text(text, read_zone); }
std::expected<Zone, std::string> deserialize_zone(const json::Value& value) {
    return json::read_value(value, read_zone);
}

}  // namespace vistrel
