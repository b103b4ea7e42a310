// COM numbers 1..16 to device names (Windows needs none: its adapters open
// COMn). The variable PELLOMAR_COM<n> names a device path, or a USB port by
// what it is (usb:VID:PID[:SERIAL]), and wins; otherwise the n-th USB serial
// adapter is taken (see docs/serial-ports.md). The system console is never
// handed out, not even when a variable names it.
#pragma once

#include "platform/UsbPorts.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pellomar {

struct ComDevice {
    std::string path; // empty when the number yields no usable device
    std::string error; // why, when path is empty
    std::string named; // what named it: the variable's text; empty for the default rule
};

// The device for COM number n, read from the environment and the system.
ComDevice comPortDevice(int n);
// Whether the device is present (it may be held by another program).
bool comDevicePresent(const std::string& path);
// The device a usb: name reaches now, or why none.
ComDevice usbPortDevice(const std::string& name);

// The serial ports worth offering (sysports::listPorts) with the COM numbers
// 1..16 that reach them, and every other device a PELLOMAR_COM<n> names.
std::vector<SerialPortInfo> comPortList();

// A device as it was when it was opened, so that it is found again after it
// went away: a stable name (a link, such as /dev/serial/by-id/..., or a usb:
// name) finds it by itself; a kernel name (/dev/ttyACM0) may come back as
// another, and the device is found by its USB identity instead.
struct RememberedDevice {
    std::string named; // the name it was opened by (a path or usb:...)
    std::string path; // the path opened
    bool stableName = false;
    SerialPortInfo was; // its identity then
};
RememberedDevice rememberDevice(const ComDevice& device);
// Where the remembered device is now, or why it is not there (yet).
ComDevice findDeviceAgain(const RememberedDevice& device);

namespace comports {

// A terminal device as the console check sees it: its name under /dev
// ("ttyS0", "pts/3") and its device number (0 when unknown).
struct TtyId {
    std::string name;
    std::uint64_t rdev = 0;
};

// What the rule looks at, gathered once so that the rule itself touches
// nothing and can be tried on made-up machines.
struct Facts {
    std::optional<std::string> variable; // PELLOMAR_COM<n>, when set and not empty
    TtyId variableTarget; // that path after following links
    std::vector<std::string> devNames; // entry names in /dev
    std::vector<TtyId> consoles; // what /proc/consoles and the active console name
};

bool isConsole(const TtyId& tty, const std::vector<TtyId>& consoles);
// Candidates of the default rule in COM order: ttyUSB* then ttyACM*
// (then the macOS cu.usbserial*, cu.usbmodem*), each by number; never
// ttyS* nor a console.
std::vector<std::string> defaultRuleDevices(
    const std::vector<std::string>& devNames, const std::vector<TtyId>& consoles);
ComDevice resolve(int n, const Facts& facts);
// The rule for a kernel name: of the ports present now, the one with the
// same USB identity (the same interface of a multi-port adapter), the same
// name first; nothing while none or more than one could be it.
ComDevice findByIdentity(const SerialPortInfo& was, const std::vector<SerialPortInfo>& now);
// Console entries of /proc/consoles ("ttyS0 -W- (EC p a) 4:64" lines)
// and of /sys/class/tty/console/active ("tty0 ttyS0").
std::vector<TtyId> parseConsoles(const std::string& procConsoles, const std::string& activeConsoles);

} // namespace comports

} // namespace pellomar
