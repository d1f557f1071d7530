#include "source/source_status.hpp"

#include "json/debug_text.hpp"
#include "platform/address_mask.hpp"
#include "source/source_config.hpp"

#include <array>

namespace vistrel {

namespace {

constexpr std::array<std::string_view, 6> kStatusNames{"connecting",   "running", "ended",
                                                       "reconnecting", "failed",  "stopped"};
constexpr std::array<std::string_view, 6> kStatusDebugNames{"Connecting",   "Running", "Ended",
                                                            "Reconnecting", "Failed",  "Stopped"};

}  // namespace

std::string_view SourceStatus::tag() const { return kStatusNames[value.index()]; }

json::Value serialize_source_status(const SourceStatus& status) {
    json::Value v = json::Value::object();
    v.set("state", status.tag());
    if (const auto* running = std::get_if<SourceStatus::Running>(&status.value)) {
        v.set("width", running->width);
        v.set("height", running->height);
    } else if (const auto* retry = std::get_if<SourceStatus::Reconnecting>(&status.value)) {
        v.set("message", platform::mask_address_secrets(retry->message));
        v.set("retryIn", retry->retry_in);
    } else if (const auto* failed = std::get_if<SourceStatus::Failed>(&status.value)) {
        v.set("message", platform::mask_address_secrets(failed->message));
    }
    return v;
}

std::string source_status_debug_text(const SourceStatus& status) {
    std::string out(kStatusDebugNames[status.value.index()]);
    if (const auto* running = std::get_if<SourceStatus::Running>(&status.value)) {
        out += " { width: " + std::to_string(running->width) + ", height: " + std::to_string(running->height) + " }";
    } else if (const auto* retry = std::get_if<SourceStatus::Reconnecting>(&status.value)) {
        out += " { message: " + json::debug_quoted(platform::mask_address_secrets(retry->message)) +
               ", retry_in: " + std::to_string(retry->retry_in) + " }";
    } else if (const auto* failed = std::get_if<SourceStatus::Failed>(&status.value)) {
        out += " { message: " + json::debug_quoted(platform::mask_address_secrets(failed->message)) + " }";
    }
    return out;
}

}  // namespace vistrel
