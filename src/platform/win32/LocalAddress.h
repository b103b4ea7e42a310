// The computer's own IPv4 address, for the Ethernet dialog.
#pragma once

#include <optional>
#include <string>

namespace pellomar {

// Dotted text of the first IPv4 address of an adapter that is up and not
// the loopback; nothing when there is none. Looks up no names and sends
// nothing.
std::optional<std::string> localIPv4Address();

} // namespace pellomar
