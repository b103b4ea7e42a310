#include "cli/RunnerPlatform.h"

#include "cli/RunOptions.h"
#include "platform/win32/LocalAddress.h"
#include "platform/win32/Win32ClientSocket.h"
#include "platform/win32/Win32EventLoop.h"
#include "platform/win32/Win32SerialPort.h"

#include <cctype>

namespace pellomar::cli {

namespace {

// The highest number Windows gives a COM port (its port database).
constexpr int kHighestComNumber = 4096;

class Win32RunnerPlatform : public RunnerPlatform {
public:
    EventLoop& loop() override { return loop_; }
    SerialPort& serial() override { return serial_; }
    ClientSocket& socket() override { return socket_; }
    std::optional<std::string> localIPv4() override { return localIPv4Address(); }

private:
    Win32EventLoop loop_;
    Win32SerialPort serial_ { loop_ };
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

} // namespace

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
        R"(  130  interrupted (Ctrl-C or Ctrl-Break; stops every unit)
  129  the console window closed, or the user logged off or Windows shut
       down (stops every unit; the summary and the report are still
       written)
)",
        R"(  pellomar-run --device COM5 --baud 115200 flash.sld
  pellomar-run --com 3 --log run.log flash.sld
)",
    };
}

// On Windows a COM number is the real COMn: --device names one directly,
// any the system may give (USB adapters get COM17, COM41, ...); the menus
// and the settings keep COM 1 to 16.
int ComNumberForDevice(const std::string& device, std::string& why)
{
    const int n = comNumberOf(device);
    if (n < 1 || n > kHighestComNumber) {
        why = "--device takes COM1 to COM" + std::to_string(kHighestComNumber) + " (or \\\\.\\COMn) on Windows, not "
            + device;
        return 0;
    }
    return n;
}

std::string SerialIdentity(const UnitLink& link)
{
    const int n = link.kind == UnitLink::Kind::Com ? link.com : comNumberOf(link.device);
    return n > 0 ? "COM" + std::to_string(n) : std::string();
}

} // namespace pellomar::cli
