// The serial ports of a Linux (or other Unix) system as it describes them:
// the USB identity of a tty from sysfs (VID, PID, serial number,
// manufacturer, product, interface), its /dev/serial/by-id/ name, and
// whether a process holds it. Nothing here opens a device. The roots are
// the system's own unless a test hands it a recorded tree.
#pragma once

#include "platform/UsbPorts.h"
#include "platform/qt/ComPortNames.h"

#include <string>
#include <vector>

namespace pellomar::sysports {

struct Roots {
    std::string sys = "/sys";
    std::string dev = "/dev";
    std::string proc = "/proc";
    // Where lock files (LCK..ttyUSB0, holding a process id) are kept.
    std::vector<std::string> lockDirs { "/run/lock", "/var/lock" };
};

// What the tty device behind path is (links followed): device is its real
// path; usb and the identity are set when it sits on a USB device.
SerialPortInfo describeDevice(const std::string& path, const Roots& roots = {});

// Every tty on a USB device and every name of the default COM rule (ttyUSB*,
// ttyACM*), by name; never ttyS* (the machine's own ports, its console
// among them) nor a console. COM numbers and whether a port is in use (a
// look at every process) are left to the caller.
std::vector<SerialPortInfo> listPorts(const std::vector<comports::TtyId>& consoles, const Roots& roots = {});

// Whether a process other than this one has the device open, or a live
// process holds its lock file.
bool deviceInUse(const std::string& device, const Roots& roots = {});

} // namespace pellomar::sysports
