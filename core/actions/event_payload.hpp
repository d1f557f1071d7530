#pragma once

// The event JSON: how an event is described to the outside (webhook body, a program's standard
// input, a JSON-lines log line). Compact, keys always in this order: eventId, time, source,
// sourceId, rule, ruleId, kind, label, score, count, trackId, bbox, direction, snapshot,
// [snapshotBase64], clip. 32-bit floats in their shortest form, null when not finite.

#include "actions/action_runner.hpp"

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vistrel {

// With `with_base64` and a snapshot path given, the snapshot file is read whole and its bytes go
// into "snapshotBase64"; a file that cannot be read leaves the key out, silently.
[[nodiscard]] std::string build_event_payload(const EventInfo& event,
                                              const std::optional<std::filesystem::path>& snapshot,
                                              bool with_base64,
                                              const std::optional<std::filesystem::path>& clip);

// Standard base64 (RFC 4648 alphabet, "=" padding).
void base64_encode(std::span<const unsigned char> bytes, std::string& out);

}  // namespace vistrel
