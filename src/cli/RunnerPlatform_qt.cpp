#include "cli/RunOptions.h"
#include "cli/RunnerPlatform.h"
#include "platform/net/RoutedSerialPort.h"
#include "platform/qt/ComPortNames.h"
#include "platform/qt/LocalAddress.h"
#include "platform/qt/NetworkStream_unix.h"
#include "platform/qt/QtClientSocket.h"
#include "platform/qt/QtEventLoop.h"
#include "platform/qt/QtSerialPort.h"

#include <QCoreApplication>
#include <cstdlib>
#include <filesystem>

namespace pellomar::cli {

namespace {

constexpr int kHighestCom = 16;

class QtRunnerPlatform : public RunnerPlatform {
public:
    QtRunnerPlatform(int& argc, char** argv)
        : app_(argc, argv)
    {
    }
    EventLoop& loop() override { return loop_; }
    SerialPort& serial() override { return routed_; }
    ClientSocket& socket() override { return socket_; }
    std::optional<std::string> localIPv4() override { return localIPv4Address(); }

private:
    QCoreApplication app_;
    QtEventLoop loop_;
    QtSerialPort serial_ { loop_ };
    NetworkSerialPort network_ { loop_, UnixNetworkStream::maker() };
    RoutedSerialPort routed_ { loop_, serial_, network_ };
    QtClientSocket socket_;
};

} // namespace

std::unique_ptr<RunnerPlatform> MakeRunnerPlatform(int& argc, char** argv)
{
    return std::make_unique<QtRunnerPlatform>(argc, argv);
}

SystemHelp ThisSystemsHelp()
{
    return {
        R"(  --com N            COM port N (1-16); PELLOMAR_COM<N> names its device
  --device PATH      a serial device, such as a USB adapter or a pseudo-terminal
)",
        R"(  130  interrupted (Ctrl-C; stops every unit; the summary, the report, the
       JUnit report and the events' end are still written, for one unit
       too)
  143  stopped by SIGTERM, 129 by SIGHUP (as Ctrl-C)
)",
        R"(  pellomar-run --device /dev/ttyUSB0 --baud 115200 flash.sld
  PELLOMAR_COM3=/dev/ttyUSB1 pellomar-run --com 3 --log run.log flash.sld
)",
    };
}

// A COM number whose PELLOMAR_COM<n> is not set, set to the device for this
// process only: the number names the device through the usual rule.
int ComNumberForDevice(const std::string& device, std::string& why)
{
    for (int n = kHighestCom; n >= 1; --n) {
        const std::string name = "PELLOMAR_COM" + std::to_string(n);
        const char* value = std::getenv(name.c_str());
        if (value && *value)
            continue;
        ::setenv(name.c_str(), device.c_str(), 1);
        return n;
    }
    why = "--device needs one of PELLOMAR_COM1 to PELLOMAR_COM16 unset";
    return 0;
}

std::string SerialIdentity(const UnitLink& link)
{
    const std::string device = link.kind == UnitLink::Kind::Com ? comPortDevice(link.com).path
        : IsUsbName(link.device)                                ? usbPortDevice(link.device).path
                                                                : link.device;
    if (device.empty())
        return {};
    std::error_code ec;
    const auto canonical = std::filesystem::canonical(device, ec);
    return ec ? device : canonical.string();
}

} // namespace pellomar::cli

namespace pellomar::cli {

std::string SerialLinkProblem(const UnitLink& link)
{
    if (link.kind == UnitLink::Kind::Device && IsUsbName(link.device))
        return usbPortDevice(link.device).error;
    if (link.kind == UnitLink::Kind::Com) {
        const ComDevice device = comPortDevice(link.com);
        if (IsUsbName(device.named))
            return device.error;
    }
    return {};
}

std::vector<SerialPortInfo> ListSerialPorts()
{
    return comPortList();
}

} // namespace pellomar::cli
