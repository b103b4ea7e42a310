#include "cli/Host.h"
#include "cli/RunOptions.h"
#include "cli/RunnerPlatform.h"
#include "platform/net/NetworkPortName.h"
#include "platform/net/RoutedSerialPort.h"
#include "platform/win32/LocalAddress.h"
#include "platform/win32/PortList.h"
#include "platform/win32/Win32ClientSocket.h"
#include "platform/win32/Win32EventLoop.h"
#include "platform/win32/Win32NetworkStream.h"
#include "platform/win32/Win32SerialPort.h"

#include <cctype>
#include <cstdlib>

namespace pellomar::cli {

namespace {

// The highest number Windows gives a COM port (its port database).
constexpr int kHighestComNumber = 4096;

class Win32RunnerPlatform : public RunnerPlatform {
public:
    EventLoop& loop() override { return loop_; }
    SerialPort& serial() override { return routed_; }
    ClientSocket& socket() override { return socket_; }
    std::optional<std::string> localIPv4() override { return localIPv4Address(); }

private:
    Win32EventLoop loop_;
    Win32SerialPort serial_ { loop_ };
    NetworkSerialPort network_ { loop_, Win32NetworkStream::maker(loop_) };
    RoutedSerialPort routed_ { loop_, serial_, network_ };
    Win32ClientSocket socket_ { loop_ };
};

// The COM number of "COM5", "com5" or "\\.\COM5"; 0 for anything else.
int comNumberOf(const std::string& device)
{
    std::string name = device;
    if (name.rfind("\\\\.\\", 0) == 0)
        name.erase(0, 4);
    if (name.size() < 4 || std::toupper(static_cast<unsigned char>(name[0])) != 'C'
        || std::toupper(static_cast<unsigned char>(name[1])) != 'O'
        || std::toupper(static_cast<unsigned char>(name[2])) != 'M')
        return 0;
    int n = 0;
    for (std::size_t i = 3; i < name.size(); ++i) {
        if (!std::isdigit(static_cast<unsigned char>(name[i])) || n > 1000)
            return 0;
        n = n * 10 + (name[i] - '0');
    }
    return n;
}

// The COM number a usb: name reaches now; 0 and why when none.
int comNumberOfUsbName(const std::string& name, std::string& why)
{
    const std::optional<UsbId> id = ParseUsbName(name, why);
    if (!id)
        return 0;
    const UsbMatch match = FindUsbPort(*id, systemComPorts());
    if (!match.port) {
        why = match.error;
        return 0;
    }
    const int n = match.port->com.empty() ? 0 : match.port->com.front();
    if (n < 1 || n > kHighestComNumber) {
        why = name + " is " + match.port->device + "; Pellomar reaches COM1 to COM" + std::to_string(kHighestComNumber);
        return 0;
    }
    return n;
}

} // namespace

// On Windows a COM number is the real COMn: --device names one directly,
// any the system may give (USB adapters get COM17, COM41, ...; the menus
// and the settings keep COM 1 to 16), or a usb: name the COMn that the
// system gave the adapter (which it gives the same adapter again when it
// comes back). A network port takes the highest COM number whose
// PELLOMAR_COM<n> is not set, for this process only, as on Linux.
int ComNumberForDevice(const std::string& device, std::string& why)
{
    if (IsUsbName(device))
        return comNumberOfUsbName(device, why);
    if (LooksLikeNetworkPort(device)) {
        for (int n = 16; n >= 1; --n) {
            const std::string name = "PELLOMAR_COM" + std::to_string(n);
            const char* value = std::getenv(name.c_str());
            if (value && *value)
                continue;
            host::SetEnvironment(name, device);
            return n;
        }
        why = "--device needs one of PELLOMAR_COM1 to PELLOMAR_COM16 unset";
        return 0;
    }
    const int n = comNumberOf(device);
    if (n < 1 || n > kHighestComNumber) {
        why = "--device takes COM1 to COM" + std::to_string(kHighestComNumber)
            + " (or \\\\.\\COMn), usb:VID:PID[:SERIAL], rfc2217://HOST[:PORT] or socket://HOST:PORT on Windows, not "
            + device;
        return 0;
    }
    return n;
}

std::unique_ptr<RunnerPlatform> MakeRunnerPlatform(int&, char**)
{
    return std::make_unique<Win32RunnerPlatform>();
}

SystemHelp ThisSystemsHelp()
{
    return {
        R"(  --com N            COM port N (1-16), the system's own COMn
  --device PATH      COMn or \\.\COMn, any port the system has (USB adapters
                     get numbers such as COM17 or COM41)
)",
        R"(  130  interrupted (Ctrl-C or Ctrl-Break; stops every unit; the summary,
       the report, the JUnit report and the events' end are still written,
       for one unit too)
  129  the console window closed, or the user logged off or Windows shut
       down (as Ctrl-C)
)",
        R"(  pellomar-run --device COM5 --baud 115200 flash.sld
  pellomar-run --com 3 --log run.log flash.sld
)",
    };
}

std::string SerialIdentity(const UnitLink& link)
{
    std::string why;
    const int n = link.kind == UnitLink::Kind::Com ? link.com
        : IsUsbName(link.device)                   ? comNumberOfUsbName(link.device, why)
                                                   : comNumberOf(link.device);
    return n > 0 ? "COM" + std::to_string(n) : std::string();
}

std::string SerialLinkProblem(const UnitLink& link)
{
    std::string why;
    if (link.kind == UnitLink::Kind::Device && IsUsbName(link.device))
        comNumberOfUsbName(link.device, why);
    return why;
}

std::vector<SerialPortInfo> ListSerialPorts()
{
    return systemComPorts();
}

} // namespace pellomar::cli
