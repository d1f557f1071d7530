#pragma once

// A private session bus for tests: a dbus-daemon of our own, listening in the test's scratch folder,
// with a configuration that names no service folders, so nothing is ever started on demand. The
// daemon is killed when the object goes.

#include <filesystem>
#include <stdexcept>
#include <string>

#include "platform/fd.hpp"
#include "platform/process.hpp"
#include "support/scratch_dir.hpp"

namespace vistrel::testing {

inline constexpr const char* kBusConfig = R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=@DIR@</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";

class PrivateBus {
public:
    explicit PrivateBus(const std::filesystem::path& dir) {
        std::string config = kBusConfig;
        config.replace(config.find("@DIR@"), 5, dir.string());
        const auto file = write_file(dir / "bus.conf", config);
        auto daemon = platform::Process::spawn({.program = "dbus-daemon",
                                      .args = {"--config-file=" + file.string(), "--print-address", "--nofork"},
                                      .stdout_mode = platform::Stdio::Pipe});
        if (!daemon) throw std::runtime_error("dbus-daemon: " + daemon.error().message);
        daemon_ = std::move(*daemon);
        std::string line;
        char c = 0;
        while (platform::read_some(daemon_.stdout_pipe().get(), {reinterpret_cast<std::byte*>(&c), 1}).value_or(0) == 1 && c != '\n') {
            line += c;
        }
        if (line.empty()) throw std::runtime_error("dbus-daemon printed no address");
        address_ = line;
    }
    [[nodiscard]] const std::string& address() const { return address_; }

private:
    platform::Process daemon_;
    std::string address_;
};

}  // namespace vistrel::testing
