#pragma once

// What the source editor offers to capture, as the `list_devices` command answers it: cameras,
// monitors, window titles and whether the video tool is there. Plain records with their compact JSON
// forms (every key in declared order); the listing itself is devices/devices.hpp.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vistrel {

// A capture device as listed: its name, and an alternative name when the system has one.
struct CameraDevice {
    std::string name;
    std::optional<std::string> alt;
    friend bool operator==(const CameraDevice&, const CameraDevice&) = default;
};

// A monitor as listed, primary first; x and y may be negative (left of or above the primary).
struct MonitorDevice {
    std::uint64_t index = 0;
    std::string name;
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool primary = false;
    friend bool operator==(const MonitorDevice&, const MonitorDevice&) = default;
};

struct DeviceList {
    std::vector<CameraDevice> cameras;
    std::vector<MonitorDevice> monitors;
    std::vector<std::string> windows;
    bool ffmpeg = false;
    friend bool operator==(const DeviceList&, const DeviceList&) = default;
};

// Each appends one compact object.
void serialize_camera_device(const CameraDevice& camera, std::string& out);
void serialize_monitor_device(const MonitorDevice& monitor, std::string& out);
void serialize_device_list(const DeviceList& list, std::string& out);

}  // namespace vistrel
