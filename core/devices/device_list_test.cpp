/*
 * Compares the JSON of a filled and of a default device list with the exact expected text, so a
 * renamed, moved or missing key fails.
 */
#include "devices/device_list.hpp"

#include <gtest/gtest.h>

namespace vistrel {
namespace {

// The filled list covers a missing `alt`, which is written as null rather than left out, and
// negative monitor positions.
TEST(DeviceListJson, EveryKeyInDeclaredOrder) {
    DeviceList list{
        .cameras = {{.name = "USB Cam", .alt = "/dev/video0"}, {.name = "Other", .alt = std::nullopt}},
        .monitors =
            {{.index = 0, .name = "HDMI-1", .x = 0, .y = 0, .width = 1920, .height = 1080, .primary = true},
             {.index = 1, .name = "DP-1", .x = -1280, .y = -24, .width = 1280, .height = 1024, .primary = false}},
        .windows = {"Editor", "Mail"},
        .ffmpeg = true};
    std::string out;
    serialize_device_list(list, out);
    EXPECT_EQ(out, R"({"cameras":[{"name":"USB Cam","alt":"/dev/video0"},{"name":"Other","alt":null}],)"
                   R"("monitors":[{"index":0,"name":"HDMI-1","x":0,"y":0,"width":1920,"height":1080,"primary":true},)"
                   R"({"index":1,"name":"DP-1","x":-1280,"y":-24,"width":1280,"height":1024,"primary":false}],)"
                   R"("windows":["Editor","Mail"],"ffmpeg":true})");
    // The serializer appends, so the first result has to go before the next comparison.
    out.clear();
    serialize_device_list(DeviceList{}, out);
    EXPECT_EQ(out, R"({"cameras":[],"monitors":[],"windows":[],"ffmpeg":false})");
}

}  // namespace
}  // namespace vistrel
