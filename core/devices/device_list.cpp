/*
 * Writes the device records as compact JSON. Each record type has one description that pairs keys
 * with member pointers, and the serializers build it and let it append to the caller's string. The
 * order of the fields in a description is the order of the keys in the output.
 */
#include "devices/device_list.hpp"

#include "json/record.hpp"

namespace vistrel {

namespace {

auto camera_device_fields() {
    using json::field;
    return json::record_of<CameraDevice>("CameraDevice", field("name", &CameraDevice::name),
                                         field("alt", &CameraDevice::alt));
}

auto monitor_device_fields() {
    using json::field;
    using M = MonitorDevice;
    return json::record_of<M>("MonitorDevice", field("index", &M::index), field("name", &M::name),
                              field("x", &M::x), field("y", &M::y), field("width", &M::width),
                              field("height", &M::height), field("primary", &M::primary));
}

// Nests the camera and monitor descriptions, so an element in the list has the same form as one
// written alone, and a key added there appears in both.
auto device_list_fields() {
    using json::field;
    return json::record_of<DeviceList>(
        "DeviceList", field("cameras", &DeviceList::cameras, json::list_of(camera_device_fields())),
        field("monitors", &DeviceList::monitors, json::list_of(monitor_device_fields())),
        field("windows", &DeviceList::windows), field("ffmpeg", &DeviceList::ffmpeg));
}

}  // namespace

void serialize_camera_device(const CameraDevice& camera, std::string& out) {
    camera_device_fields().write(out, camera);
}

void serialize_monitor_device(const MonitorDevice& monitor, std::string& out) {
    monitor_device_fields().write(out, monitor);
}

void serialize_device_list(const DeviceList& list, std::string& out) { device_list_fields().write(out, list); }

}  // namespace vistrel
