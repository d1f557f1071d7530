// Cameras from the V4L2 device nodes: every /dev/videoN that answers VIDIOC_QUERYCAP as a video
// capture node.

#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>

#include "devices/devices.hpp"
#include "platform/fd.hpp"

namespace vistrel {

namespace devices {

namespace {

// Gives nothing when the node cannot be opened or does not answer the query, and the listing then
// skips it.
std::optional<VideoCaps> query_caps(const std::filesystem::path& node) {
    // Non-blocking: a node busy in another program must not hold the listing up.
    constexpr int kFlags = O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
    platform::Fd fd(::open(node.c_str(), O_RDWR | kFlags));
    // The query needs no write access, so a node that refuses it is tried again read-only. Other
    // errors are final.
    if (!fd && errno == EACCES) fd.reset(::open(node.c_str(), O_RDONLY | kFlags));
    if (!fd) return std::nullopt;
    v4l2_capability cap{};
    int rc;
    // A signal may interrupt the call, which says nothing about the device, so it is repeated.
    do {
        rc = ::ioctl(fd.get(), VIDIOC_QUERYCAP, &cap);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) return std::nullopt;
    VideoCaps caps;
    // Copies the whole fixed-size array, including any NUL padding; camera_from_caps cuts it at
    // the first NUL.
    caps.card.assign(reinterpret_cast<const char*>(cap.card), sizeof cap.card);
    caps.capabilities = cap.capabilities;
    caps.device_caps = cap.device_caps;
    return caps;
}

}  // namespace

// A directory that cannot be read gives an empty list, and an error midway keeps the nodes found
// so far.
std::vector<CameraDevice> list_cameras_in(const std::filesystem::path& dev_dir) {
    std::vector<std::pair<std::uint32_t, std::filesystem::path>> nodes;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(dev_dir, ec), end; !ec && it != end; it.increment(ec)) {
        if (const auto number = video_node_number(it->path().filename().native())) {
            nodes.emplace_back(*number, it->path());
        }
    }
    // Directory order is arbitrary. Sorting by number puts video2 before video10, which sorting by
    // name would not.
    std::sort(nodes.begin(), nodes.end());
    std::vector<CameraDevice> cameras;
    for (const auto& [number, node] : nodes) {
        if (const auto caps = query_caps(node)) {
            if (auto camera = camera_from_caps(node.native(), *caps)) cameras.push_back(std::move(*camera));
        }
    }
    return cameras;
}

}  // namespace devices

std::vector<CameraDevice> list_cameras() { return devices::list_cameras_in("/dev"); }

}  // namespace vistrel
