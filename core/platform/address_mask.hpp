#pragma once

// Display safety for stream addresses. An address carries secrets in two places: the user
// information ("rtsp://admin:s3cret@cam/live") and the query values ("http://cam/video.cgi?user=admin&
// pwd=s3cret"). Every text that leaves the source editor — status messages, logs, lists answered to
// the agent server's clients, telemetry and crash reports — goes through this one function.

#include <string>
#include <string_view>

namespace vistrel::platform {

// `text` with, in every address written with a scheme ("scheme://..."):
// - the user information replaced by "***": everything up to the address's LAST "@", so a password
//   typed with an unescaped "/", "?", "#" or "@" is hidden whole (showing too little is the safe side);
// - the value of every query parameter replaced by "***" ("?user=***&pwd=***"; a parameter without
//   "=" is a value too; empty values stay empty).
// An address ends at white space, a quote, "<", ">", "`" or a NUL byte; a ":" closing it (the tool's
// "address: error" form) is not part of it.
//
// `own_address` is the source's own address, which a tool may echo without its scheme
// ("[tcp @ 0x1] admin:s3cret@cam:554 failed"): its "user:password" and its query string are masked
// wherever they appear. A bare user name without a password is left readable there: it may be a
// common word that must not garble the message.
//
// Text without secrets comes back unchanged.
[[nodiscard]] std::string mask_address_secrets(std::string_view text, std::string_view own_address = {});

}  // namespace vistrel::platform
