#include "devices/device_list.hpp"

#include "json/write.hpp"

namespace vistrel {

void serialize_camera_device(const CameraDevice& camera, std::string& out) {
    json::ObjectWriter w(out);
    w.write_field_str("name", camera.name);
    w.write_field_opt_str("alt", camera.alt);
    w.finish();
}

void serialize_monitor_device(const MonitorDevice& monitor, std::string& out) {
    json::ObjectWriter w(out);
    w.write_field_u64("index", monitor.index);
    w.write_field_str("name", monitor.name);
    w.write_field_i64("x", monitor.x);
    w.write_field_i64("y", monitor.y);
    w.write_field_u32("width", monitor.width);
    w.write_field_u32("height", monitor.height);
    w.write_field_bool("primary", monitor.primary);
    w.finish();
}

void serialize_device_list(const DeviceList& list, std::string& out) {
    json::ObjectWriter w(out);
    w.write_field_list("cameras", list.cameras, serialize_camera_device);
    w.write_field_list("monitors", list.monitors, serialize_monitor_device);
    w.write_field_string_list("windows", list.windows);
    w.write_field_bool("ffmpeg", list.ffmpeg);
    w.finish();
}

}  // namespace vistrel
