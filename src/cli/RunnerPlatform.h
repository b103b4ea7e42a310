// The engine's platform for one unit's run: the event loop and the link
// adapters of this system, and how this system names serial ports. Linux
// runs on the Qt adapters (RunnerPlatform_qt.cpp), Windows on the Win32 ones
// (RunnerPlatform_win32.cpp).
#pragma once

#include "platform/ClientSocket.h"
#include "platform/EventLoop.h"
#include "platform/SerialPort.h"
#include "platform/UsbPorts.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace pellomar::cli {

struct UnitLink;

class RunnerPlatform {
public:
    virtual ~RunnerPlatform() = default;
    virtual EventLoop& loop() = 0;
    virtual SerialPort& serial() = 0;
    virtual ClientSocket& socket() = 0;
    // The computer's own IPv4 address, for the Ethernet dialog's status.
    virtual std::optional<std::string> localIPv4() = 0;
};

// Starts what the adapters need and makes them; the process keeps them to
// its end.
std::unique_ptr<RunnerPlatform> MakeRunnerPlatform(int& argc, char** argv);

// What --help says of this system's own: its serial ports, its ways of
// stopping a run, and the examples that name them.
struct SystemHelp {
    const char* ports;
    const char* stopping;
    const char* examples;
};
SystemHelp ThisSystemsHelp();

// The COM number through which this process reaches a --device; 0 and why
// not when there is none.
int ComNumberForDevice(const std::string& device, std::string& why);

// What a serial link reaches (a device, whatever names it), so that two
// names of one unit are found out; empty when it cannot be told.
std::string SerialIdentity(const UnitLink& link);

// Why a serial link cannot reach a port now (a usb: name that matches no
// port, or several); empty when nothing is known against it.
std::string SerialLinkProblem(const UnitLink& link);

// The serial ports the system offers, with the COM numbers this process
// gives them; never the machine's console.
std::vector<SerialPortInfo> ListSerialPorts();

} // namespace pellomar::cli
