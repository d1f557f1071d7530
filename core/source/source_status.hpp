#pragma once

// The capture status of a source as the capture thread publishes it. JSON: a generic object tagged
// by "state" (keys in byte order), carried inside the pipeline phase "source".

#include "json/value.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace vistrel {

struct SourceStatus {
    // An attempt has started; no frame size known yet.
    struct Connecting {
        friend bool operator==(const Connecting&, const Connecting&) = default;
    };
    // The tool delivers frames of this size.
    struct Running {
        std::uint32_t width = 0;
        std::uint32_t height = 0;
        friend bool operator==(const Running&, const Running&) = default;
    };
    // A file source played to its end (final).
    struct Ended {
        friend bool operator==(const Ended&, const Ended&) = default;
    };
    // The attempt failed; the next one starts after retry_in seconds.
    struct Reconnecting {
        std::string message;
        std::uint64_t retry_in = 0;
        friend bool operator==(const Reconnecting&, const Reconnecting&) = default;
    };
    // Final error; the capture thread has ended.
    struct Failed {
        std::string message;
        friend bool operator==(const Failed&, const Failed&) = default;
    };
    // Capture was stopped on request.
    struct Stopped {
        friend bool operator==(const Stopped&, const Stopped&) = default;
    };
    using Variant = std::variant<Connecting, Running, Ended, Reconnecting, Failed, Stopped>;

    Variant value;

    SourceStatus() = default;
    SourceStatus(Connecting v) : value(v) {}
    SourceStatus(Running v) : value(v) {}
    SourceStatus(Ended v) : value(v) {}
    SourceStatus(Reconnecting v) : value(std::move(v)) {}
    SourceStatus(Failed v) : value(std::move(v)) {}
    SourceStatus(Stopped v) : value(v) {}

    // "connecting", "running", "ended", "reconnecting", "failed", "stopped".
    [[nodiscard]] std::string_view tag() const;
    friend bool operator==(const SourceStatus&, const SourceStatus&) = default;
};

// The generic-object form ({"height":720,"state":"running","width":1280}). Messages are shown to the
// user, so stream credentials in them are masked.
[[nodiscard]] json::Value serialize_source_status(const SourceStatus& status);

// The debug text form: the variant followed by its fields in braces
// ("Running { width: 640, height: 360 }"); messages masked like the JSON form.
[[nodiscard]] std::string source_status_debug_text(const SourceStatus& status);

}  // namespace vistrel
