// usb:VID:PID[:SERIAL] names, the choice among ports, and the reading of
// what Windows' device information (SetupAPI) answers for a port.
#include "platform/UsbPorts.h"

#include <gtest/gtest.h>

namespace pellomar {
namespace {

TEST(UsbNames, FormsThatNameAPortAndFormsThatDoNot)
{
    struct Row {
        const char* text;
        bool ok;
        std::uint16_t vid, pid;
        const char* serial;
    } rows[] = {
        { "usb:0403:6001", true, 0x0403, 0x6001, "" },
        { "usb:0403:6001:PLM001", true, 0x0403, 0x6001, "PLM001" },
        { "USB:2E8A:a:E6614103E7452D2F", true, 0x2e8a, 0x000a, "E6614103E7452D2F" },
        { "usb:0403:6001:has:colons", true, 0x0403, 0x6001, "has:colons" },
        { "usb:0403:6001:", false, 0, 0, "" },
        { "usb:0403", false, 0, 0, "" },
        { "usb:04031:6001", false, 0, 0, "" },
        { "usb:xyz:6001", false, 0, 0, "" },
        { "usb::6001", false, 0, 0, "" },
        { "usb:", false, 0, 0, "" },
        { "/dev/ttyUSB0", false, 0, 0, "" },
    };
    for (const Row& r : rows) {
        std::string why;
        const auto id = ParseUsbName(r.text, why);
        EXPECT_EQ(id.has_value(), r.ok) << r.text;
        EXPECT_EQ(why.empty(), r.ok) << r.text << ": " << why;
        if (!r.ok) {
            EXPECT_NE(why.find("usb:VID:PID"), std::string::npos) << r.text;
            continue;
        }
        EXPECT_EQ(id->vid, r.vid) << r.text;
        EXPECT_EQ(id->pid, r.pid) << r.text;
        EXPECT_EQ(id->serial, r.serial) << r.text;
    }
    EXPECT_TRUE(IsUsbName("Usb:1:2"));
    EXPECT_FALSE(IsUsbName("/dev/usb:1:2"));
    EXPECT_EQ(UsbNameText({ 0x403, 0x6001, "" }), "usb:0403:6001");
    EXPECT_EQ(UsbNameText({ 0x2e8a, 0xa, "E661" }), "usb:2e8a:000a:E661");
}

SerialPortInfo adapter(
    std::string device, std::uint16_t vid, std::uint16_t pid, std::string serial, int iface = -1)
{
    SerialPortInfo p;
    p.device = std::move(device);
    p.usb = true;
    p.vid = vid;
    p.pid = pid;
    p.serial = std::move(serial);
    p.interfaceNumber = iface;
    return p;
}

// Two adapters of one kind on a bench: a name without a serial number is
// refused with both listed, never taken at a guess.
TEST(UsbNames, MoreThanOneMatchIsRefusedWithTheList)
{
    SerialPortInfo builtIn;
    builtIn.device = "/dev/ttyS1";
    const std::vector<SerialPortInfo> bench { builtIn, adapter("/dev/ttyUSB0", 0x0403, 0x6001, "A1"),
        adapter("/dev/ttyUSB1", 0x0403, 0x6001, "B2"), adapter("/dev/ttyUSB2", 0x0403, 0x6010, "FT9", 0),
        adapter("/dev/ttyUSB3", 0x0403, 0x6010, "FT9", 1) };
    struct Row {
        UsbId id;
        const char* device; // empty: refused
        const char* error;
    } rows[] = {
        { { 0x0403, 0x6001, "b2" }, "/dev/ttyUSB1", "" },
        { { 0x0403, 0x6001, "" }, "",
            "usb:0403:6001 matches 2 ports: /dev/ttyUSB0 (serial A1), /dev/ttyUSB1 (serial B2); name one by "
            "its "
            "serial number, such as usb:0403:6001:A1" },
        { { 0x0403, 0x6010, "FT9" }, "",
            "usb:0403:6010:FT9 matches 2 ports: /dev/ttyUSB2 (serial FT9, interface 0), /dev/ttyUSB3 (serial "
            "FT9, "
            "interface 1); name the port by its path" },
        { { 0x1a86, 0x7523, "" }, "", "no USB serial port usb:1a86:7523 is present" },
    };
    for (const Row& r : rows) {
        const UsbMatch m = FindUsbPort(r.id, bench);
        EXPECT_EQ(m.port ? m.port->device : std::string(), r.device) << UsbNameText(r.id);
        EXPECT_EQ(m.error, r.error) << UsbNameText(r.id);
    }
}

// The system's answers for the Ports class, as Windows gives them for
// common adapters: its own USB driver (usbser, CH340, CP210x), FTDI's bus
// driver, one interface of a composite device, and a port on the mainboard.
TEST(SetupApiRecords, PortsReadAsTheSystemDescribesThem)
{
    struct Row {
        const char* name;
        SetupApiRecord record;
        const char* device;
        bool usb;
        std::uint16_t vid, pid;
        const char* serial;
        int interfaceNumber;
    } rows[] = {
        { "Arduino Uno on usbser",
            { "USB\\VID_2341&PID_0043\\75833353934351E0E1B1", "USB\\ROOT_HUB30\\4&2B1B8B8&0&0",
                "USB\\VID_2341&PID_0043&REV_0001", "Arduino Uno (COM4)", "Arduino LLC (www.arduino.cc)",
                "Arduino Uno", "COM4" },
            "COM4", true, 0x2341, 0x0043, "75833353934351E0E1B1", -1 },
        { "CH340 without a serial number (the ID is the system's own)",
            { "USB\\VID_1A86&PID_7523\\5&1A2B3C4D&0&2", "USB\\ROOT_HUB30\\4&2B1B8B8&0&0",
                "USB\\VID_1A86&PID_7523&REV_0254", "USB-SERIAL CH340 (COM5)", "wch.cn", "USB-SERIAL CH340",
                "COM5" },
            "COM5", true, 0x1a86, 0x7523, "", -1 },
        { "FTDI on its own bus driver, serial from the device above",
            { "FTDIBUS\\VID_0403+PID_6001+A50285BIA\\0000", "USB\\VID_0403&PID_6001\\A50285BI",
                "FTDIBUS\\COMPORT&VID_0403&PID_6001", "USB Serial Port (COM3)", "FTDI", "USB Serial Port",
                "COM3" },
            "COM3", true, 0x0403, 0x6001, "A50285BI", 0 },
        { "FTDI channel B, no parent known",
            { "FTDIBUS\\VID_0403+PID_6010+FT4ZXB9KB\\0000", "", "FTDIBUS\\COMPORT&VID_0403&PID_6010",
                "USB Serial Port (COM12)", "FTDI", "USB Serial Port", "" },
            "COM12", true, 0x0403, 0x6010, "FT4ZXB9K", 1 },
        { "one interface of a composite device: the serial number is its parent's",
            { "USB\\VID_2E8A&PID_000A&MI_00\\6&2AB34CD&0&0000", "USB\\VID_2E8A&PID_000A\\E6614103E7452D2F",
                "USB\\VID_2E8A&PID_000A&REV_0100&MI_00", "USB Serial Device (COM7)", "Microsoft",
                "USB Serial Device", "COM7" },
            "COM7", true, 0x2e8a, 0x000a, "E6614103E7452D2F", 0 },
        { "CP210x",
            { "USB\\VID_10C4&PID_EA60\\0001", "USB\\ROOT_HUB30\\4&2B1B8B8&0&0",
                "USB\\VID_10C4&PID_EA60&REV_0100", "Silicon Labs CP210x USB to UART Bridge (COM9)",
                "Silicon Labs", "Silicon Labs CP210x USB to UART Bridge", "COM9" },
            "COM9", true, 0x10c4, 0xea60, "0001", -1 },
        { "the mainboard's port",
            { "ACPI\\PNP0501\\0", "ACPI\\PNP0A08\\0", "ACPI\\PNP0501", "Communications Port (COM1)",
                "(Standard port types)", "Communications Port", "COM1" },
            "COM1", false, 0, 0, "", -1 },
    };
    for (const Row& r : rows) {
        const SerialPortInfo p = PortFromSetupApi(r.record);
        EXPECT_EQ(p.device, r.device) << r.name;
        ASSERT_EQ(p.com.size(), 1u) << r.name;
        EXPECT_EQ(p.com[0], ComNumberOfName(r.device)) << r.name;
        EXPECT_EQ(p.usb, r.usb) << r.name;
        EXPECT_EQ(p.vid, r.vid) << r.name;
        EXPECT_EQ(p.pid, r.pid) << r.name;
        EXPECT_EQ(p.serial, r.serial) << r.name;
        EXPECT_EQ(p.interfaceNumber, r.interfaceNumber) << r.name;
        EXPECT_EQ(p.friendlyName, r.record.friendlyName) << r.name;
        EXPECT_EQ(p.manufacturer, r.record.manufacturer) << r.name;
        EXPECT_EQ(p.product, r.record.description) << r.name;
    }
    // A name matched against such records, letter case aside.
    std::vector<SerialPortInfo> ports;
    for (const Row& r : rows)
        ports.push_back(PortFromSetupApi(r.record));
    const UsbMatch m = FindUsbPort({ 0x0403, 0x6001, "a50285bi" }, ports);
    ASSERT_TRUE(m.port) << m.error;
    EXPECT_EQ(m.port->device, "COM3");
}

TEST(SetupApiRecords, TheComNumberComesFromTheFriendlyNameWhenThePortNameIsMissing)
{
    SetupApiRecord r;
    r.instanceId = "USB\\VID_2341&PID_0043\\7583";
    r.friendlyName = "Arduino Uno (COM23)";
    EXPECT_EQ(PortFromSetupApi(r).device, "COM23");
    EXPECT_EQ(PortFromSetupApi(r).com, std::vector<int> { 23 });
    r.friendlyName = "Arduino Uno";
    EXPECT_TRUE(PortFromSetupApi(r).com.empty());
    EXPECT_EQ(ComNumberOfName("com10"), 10);
    EXPECT_EQ(ComNumberOfName("COM"), 0);
    EXPECT_EQ(ComNumberOfName("COM1x"), 0);
}

} // namespace
} // namespace pellomar
