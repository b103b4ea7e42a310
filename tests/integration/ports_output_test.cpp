// The two forms of pellomar-run --list-ports, for ports this machine has
// none of: USB adapters on Linux and ports as Windows names them.
#include "cli/ListPorts.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace pellomar::cli {
namespace {

std::vector<SerialPortInfo> bench()
{
    SerialPortInfo ftdi;
    ftdi.device = "/dev/ttyUSB0";
    ftdi.byId = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0";
    ftdi.com = { 1, 5 };
    ftdi.usb = true;
    ftdi.vid = 0x0403;
    ftdi.pid = 0x6001;
    ftdi.serial = "A50285BI";
    ftdi.interfaceNumber = 0;
    ftdi.manufacturer = "FTDI";
    ftdi.product = "FT232R USB UART";
    ftdi.inUse = false;
    SerialPortInfo pty;
    pty.device = "/dev/pts/4";
    pty.com = { 16 };
    pty.inUse = true;
    SerialPortInfo odd; // text that is not UTF-8 from a device's descriptor
    odd.device = "/dev/ttyACM0";
    odd.usb = true;
    odd.vid = 0x2e8a;
    odd.pid = 0x000a;
    odd.product = "Pico \xe9";
    return { ftdi, pty, odd };
}

TEST(ListPorts, TableHasAHeaderAndALinePerPort)
{
    const std::string table = PortsTable(bench());
    EXPECT_EQ(table,
        "DEVICE        COM  VID:PID    SERIAL    IN USE  MANUFACTURER  PRODUCT          BY-ID\n"
        "/dev/ttyUSB0  1,5  0403:6001  A50285BI  no      FTDI          FT232R USB UART  "
        "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0\n"
        "/dev/pts/4    16   -          -         yes     -             -                -\n"
        "/dev/ttyACM0  -    2e8a:000a  -         -       -             Pico \xe9           -\n");
    EXPECT_EQ(PortsTable({}), "No serial ports.\n");

    SerialPortInfo windows;
    windows.device = "COM3";
    windows.com = { 3 };
    windows.usb = true;
    windows.vid = 0x0403;
    windows.pid = 0x6001;
    windows.friendlyName = "USB Serial Port (COM3)";
    const std::string named = PortsTable({ windows });
    EXPECT_NE(named.find("NAME"), std::string::npos);
    EXPECT_NE(named.find("USB Serial Port (COM3)"), std::string::npos);
    EXPECT_EQ(named.find("BY-ID"), std::string::npos);
}

TEST(ListPorts, JsonHoldsEveryFieldWithNullForWhatIsNotKnown)
{
    const auto list = nlohmann::json::parse(PortsJson(bench()));
    ASSERT_TRUE(list.is_array());
    ASSERT_EQ(list.size(), 3u);
    const auto& ftdi = list[0];
    EXPECT_EQ(ftdi["device"], "/dev/ttyUSB0");
    EXPECT_EQ(ftdi["by_id"], "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0");
    EXPECT_EQ(ftdi["com"], nlohmann::json({ 1, 5 }));
    EXPECT_EQ(ftdi["usb"], true);
    EXPECT_EQ(ftdi["vid"], "0403");
    EXPECT_EQ(ftdi["pid"], "6001");
    EXPECT_EQ(ftdi["serial"], "A50285BI");
    EXPECT_EQ(ftdi["interface"], 0);
    EXPECT_EQ(ftdi["name"], "usb:0403:6001:A50285BI");
    EXPECT_EQ(ftdi["manufacturer"], "FTDI");
    EXPECT_EQ(ftdi["in_use"], false);
    EXPECT_TRUE(ftdi["friendly_name"].is_null());
    const auto& pty = list[1];
    EXPECT_EQ(pty["usb"], false);
    for (const char* key :
        { "by_id", "vid", "pid", "serial", "interface", "name", "manufacturer", "product" })
        EXPECT_TRUE(pty[key].is_null()) << key;
    EXPECT_EQ(pty["in_use"], true);
    EXPECT_TRUE(list[2]["in_use"].is_null());
    EXPECT_EQ(list[2]["product"], "Pico \xc3\xa9") << "taken as Latin-1";
    EXPECT_EQ(list[2]["name"], "usb:2e8a:000a");
    EXPECT_EQ(PortsJson({}), "[]\n");
}

} // namespace
} // namespace pellomar::cli
