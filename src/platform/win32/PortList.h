// The serial ports Windows offers, as its device information describes them
// (SetupAPI, the Ports class): COM name, friendly name, USB identity. Kept
// apart from the port's I/O; the reading of the answers is in
// platform/UsbPorts.cpp, where it is tried on recorded answers.
#pragma once

#include "platform/UsbPorts.h"

#include <vector>

namespace pellomar {

// Every present port of the Ports class, and every other COM1..COM16 that
// the system lists or names. In use is told for COM1..COM16 only (by
// trying to open it): the tools never touch a higher number.
std::vector<SerialPortInfo> systemComPorts();

} // namespace pellomar
