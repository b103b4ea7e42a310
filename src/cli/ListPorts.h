// pellomar-run --list-ports: the system's serial ports, as a table or as
// JSON for programs.
#pragma once

#include "platform/UsbPorts.h"

#include <string>
#include <vector>

namespace pellomar::cli {

std::string PortsTable(const std::vector<SerialPortInfo>& ports);
std::string PortsJson(const std::vector<SerialPortInfo>& ports);

// Prints the list on stdout; the exit status.
int ListPorts(bool json);

} // namespace pellomar::cli
