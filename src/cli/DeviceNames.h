// The forms a serial device is named by wherever a unit's link is given
// (--device, a units file's device: lines): a path or COM name, which the
// system checks when the port is opened, or a USB port by what it is.
#pragma once

#include <string>

namespace pellomar::cli {

// Empty when the name is well formed; otherwise what is wrong with it.
std::string CheckDeviceName(const std::string& name);

} // namespace pellomar::cli
