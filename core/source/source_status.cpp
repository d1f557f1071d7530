/*
 * Turns a capture status into its JSON object and its debug text. Both forms look up the variant's
 * name by its index and then visit the variant to add the fields of that state. Messages pass
 * through the address mask in both, so credentials in a stream address reach neither output.
 */
#include "source/source_status.hpp"

#include "json/debug_text.hpp"
#include "json/tagged_union.hpp"
#include "platform/address_mask.hpp"
#include "source/source_config.hpp"

#include <array>

namespace vistrel {

namespace {

// Indexed by the variant's index, so the names must follow the order of SourceStatus::Variant:
// Reconnecting is index 3 and `reconnecting` the fourth name.
constexpr auto kStatusNames = json::variant_tags<SourceStatus::Variant>("connecting", "running", "ended",
                                                                        "reconnecting", "failed", "stopped");
constexpr auto kStatusDebugNames = json::variant_tags<SourceStatus::Variant>("Connecting", "Running", "Ended",
                                                                             "Reconnecting", "Failed", "Stopped");

}  // namespace

// The view refers to the static table, not to the status, and so outlives it.
std::string_view SourceStatus::tag() const { return kStatusNames[value.index()]; }

json::Value serialize_source_status(const SourceStatus& status) {
    json::Value v = json::Value::object();
    v.set("state", status.tag());
    // One lambda per alternative and no catch-all, so a new state does not compile until it is
    // handled here.
    std::visit(json::Overloaded{
                   [](const SourceStatus::Connecting&) {},
                   [&v](const SourceStatus::Running& running) {
                       v.set("width", running.width);
                       v.set("height", running.height);
                   },
                   [](const SourceStatus::Ended&) {},
                   [&v](const SourceStatus::Reconnecting& retry) {
                       // Masked on output only; the status itself keeps the full message.
                       v.set("message", platform::mask_address_secrets(retry.message));
                       v.set("retryIn", retry.retry_in);
                   },
                   [&v](const SourceStatus::Failed& failed) {
                       v.set("message", platform::mask_address_secrets(failed.message));
                   },
                   [](const SourceStatus::Stopped&) {},
               },
               status.value);
    return v;
}

std::string source_status_debug_text(const SourceStatus& status) {
    // States without fields end up as the bare name, with no braces.
    std::string out(kStatusDebugNames[status.value.index()]);
    std::visit(json::Overloaded{
                   [](const SourceStatus::Connecting&) {},
                   [&out](const SourceStatus::Running& running) {
                       out += " { width: " + std::to_string(running.width) +
                              ", height: " + std::to_string(running.height) + " }";
                   },
                   [](const SourceStatus::Ended&) {},
                   [&out](const SourceStatus::Reconnecting& retry) {
                       // Masking comes before quoting, so it works on the plain message and not on
                       // escaped text.
                       out += " { message: " + json::debug_quoted(platform::mask_address_secrets(retry.message)) +
                              ", retry_in: " + std::to_string(retry.retry_in) + " }";
                   },
                   [&out](const SourceStatus::Failed& failed) {
                       out += " { message: " + json::debug_quoted(platform::mask_address_secrets(failed.message)) +
                              " }";
                   },
                   [](const SourceStatus::Stopped&) {},
               },
               status.value);
    return out;
}

}  // namespace vistrel
