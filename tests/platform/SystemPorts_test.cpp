// USB identities read from a recorded device tree: sysfs, /dev and /proc as
// Linux lays them out for an FTDI adapter (ftdi_sio, ttyUSB0) and a CDC-ACM
// unit (ttyACM0), beside the machine's own ttyS0. Nothing here opens a
// device.
#include "platform/qt/SystemPorts.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <unistd.h>

namespace pellomar::sysports {
namespace {

namespace fs = std::filesystem;

constexpr const char* kFtdiUsb = "devices/pci0000:00/0000:00:01.2/usb1/1-1";
constexpr const char* kAcmUsb = "devices/pci0000:00/0000:00:01.2/usb1/1-2";

class RecordedTree : public testing::Test {
protected:
    void SetUp() override
    {
        char dir[] = "/tmp/pellomar-systree-XXXXXX";
        ASSERT_NE(::mkdtemp(dir), nullptr);
        root = dir;
        roots.sys = root + "/sys";
        roots.dev = root + "/dev";
        roots.proc = root + "/proc";
        roots.lockDirs = { root + "/run/lock" };

        // FTDI FT232R: the tty sits below the interface, which sits below the device.
        usbDevice(kFtdiUsb, "0403", "6001", "PLM001", "FTDI", "FT232R USB UART");
        attr(std::string(kFtdiUsb) + "/1-1:1.0", "bInterfaceNumber", "00");
        const std::string ftdiTty = std::string(kFtdiUsb) + "/1-1:1.0/ttyUSB0/tty/ttyUSB0";
        fs::create_directories(roots.sys + "/" + ftdiTty);
        fs::create_directory_symlink("../../../ttyUSB0", roots.sys + "/" + ftdiTty + "/device");
        classLink("ttyUSB0", ftdiTty);
        // CDC-ACM: the tty's device is the interface itself.
        usbDevice(kAcmUsb, "2e8a", "000a", "E6614103E7452D2F", "Raspberry Pi", "Pico");
        attr(std::string(kAcmUsb) + "/1-2:1.0", "bInterfaceNumber", "00");
        const std::string acmTty = std::string(kAcmUsb) + "/1-2:1.0/tty/ttyACM0";
        fs::create_directories(roots.sys + "/" + acmTty);
        fs::create_directory_symlink("../../../1-2:1.0", roots.sys + "/" + acmTty + "/device");
        classLink("ttyACM0", acmTty);
        // The machine's own port, its console.
        fs::create_directories(roots.sys + "/devices/platform/serial8250/tty/ttyS0");
        fs::create_directory_symlink(
            "../../../serial8250", roots.sys + "/devices/platform/serial8250/tty/ttyS0/device");
        classLink("ttyS0", "devices/platform/serial8250/tty/ttyS0");

        fs::create_directories(roots.dev + "/serial/by-id");
        for (const char* node : { "ttyUSB0", "ttyACM0", "ttyS0" })
            std::ofstream(roots.dev + "/" + node).put('\0');
        fs::create_symlink(
            "../../ttyUSB0", roots.dev + "/serial/by-id/usb-FTDI_FT232R_USB_UART_PLM001-if00-port0");
        // A terminal program holds the ACM port.
        fs::create_directories(roots.proc + "/4242/fd");
        fs::create_symlink(roots.dev + "/ttyACM0", roots.proc + "/4242/fd/3");
        fs::create_directories(root + "/run/lock");
    }
    void TearDown() override { fs::remove_all(root); }

    void attr(const std::string& dir, const char* name, const char* value)
    {
        fs::create_directories(roots.sys + "/" + dir);
        std::ofstream(roots.sys + "/" + dir + "/" + name) << value << "\n";
    }
    void usbDevice(const std::string& dir, const char* vid, const char* pid, const char* serial,
        const char* maker, const char* product)
    {
        attr(dir, "idVendor", vid);
        attr(dir, "idProduct", pid);
        attr(dir, "serial", serial);
        attr(dir, "manufacturer", maker);
        attr(dir, "product", product);
    }
    void classLink(const std::string& name, const std::string& target)
    {
        fs::create_directories(roots.sys + "/class/tty");
        fs::create_directory_symlink("../../" + target, roots.sys + "/class/tty/" + name);
    }
    std::string dev(const std::string& name) const { return fs::canonical(roots.dev + "/" + name).string(); }

    std::string root;
    Roots roots;
    const std::vector<comports::TtyId> consoles { { "ttyS0", 0 } };
};

TEST_F(RecordedTree, UsbIdentityOfAnFtdiAdapterAndACdcAcmUnit)
{
    const SerialPortInfo ftdi = describeDevice(roots.dev + "/ttyUSB0", roots);
    EXPECT_TRUE(ftdi.usb);
    EXPECT_EQ(VidPidText(ftdi.vid, ftdi.pid), "0403:6001");
    EXPECT_EQ(ftdi.serial, "PLM001");
    EXPECT_EQ(ftdi.manufacturer, "FTDI");
    EXPECT_EQ(ftdi.product, "FT232R USB UART");
    EXPECT_EQ(ftdi.interfaceNumber, 0);
    EXPECT_EQ(ftdi.byId, roots.dev + "/serial/by-id/usb-FTDI_FT232R_USB_UART_PLM001-if00-port0");

    const SerialPortInfo acm = describeDevice(roots.dev + "/ttyACM0", roots);
    EXPECT_EQ(VidPidText(acm.vid, acm.pid), "2e8a:000a");
    EXPECT_EQ(acm.serial, "E6614103E7452D2F");
    EXPECT_EQ(acm.product, "Pico");
    EXPECT_TRUE(acm.byId.empty());

    // Through its by-id link: the same device.
    const SerialPortInfo viaLink
        = describeDevice(roots.dev + "/serial/by-id/usb-FTDI_FT232R_USB_UART_PLM001-if00-port0", roots);
    EXPECT_EQ(viaLink.device, dev("ttyUSB0"));
    EXPECT_EQ(viaLink.serial, "PLM001");

    EXPECT_FALSE(describeDevice(roots.dev + "/ttyS0", roots).usb);
}

TEST_F(RecordedTree, ListShowsTheUsbPortsAndNeverTheMachinesOwnOrAConsole)
{
    auto ports = listPorts(consoles, roots);
    ASSERT_EQ(ports.size(), 2u);
    EXPECT_EQ(ports[0].device, dev("ttyACM0"));
    EXPECT_TRUE(deviceInUse(ports[0].device, roots)) << "a process has it open";
    EXPECT_EQ(ports[1].device, dev("ttyUSB0"));
    EXPECT_FALSE(deviceInUse(ports[1].device, roots));

    // A lock file of a live process marks it too; one of a dead process not.
    std::ofstream(root + "/run/lock/LCK..ttyUSB0") << "     " << ::getpid() << "\n";
    EXPECT_TRUE(deviceInUse(dev("ttyUSB0"), roots));
    std::ofstream(root + "/run/lock/LCK..ttyUSB0") << "2147483646\n";
    EXPECT_FALSE(deviceInUse(dev("ttyUSB0"), roots));

    // A USB serial console is a console all the same.
    const std::vector<comports::TtyId> usbConsole { { "ttyUSB0", 0 } };
    ports = listPorts(usbConsole, roots);
    ASSERT_EQ(ports.size(), 1u);
    EXPECT_EQ(ports[0].device, dev("ttyACM0"));
}

TEST_F(RecordedTree, UsbNamesReachTheirPortOrSayWhyNot)
{
    const auto ports = listPorts(consoles, roots);
    struct Row {
        const char* name;
        std::string device; // empty: refused
        const char* error;
    } rows[] = {
        { "usb:0403:6001", dev("ttyUSB0"), "" },
        { "usb:403:6001:PLM001", dev("ttyUSB0"), "" },
        { "usb:2E8A:000A:e6614103e7452d2f", dev("ttyACM0"), "" },
        { "usb:0403:6001:OTHER", "", "no USB serial port usb:0403:6001:OTHER is present" },
        { "usb:0403:6010", "", "no USB serial port usb:0403:6010 is present" },
    };
    for (const Row& r : rows) {
        std::string why;
        const auto id = ParseUsbName(r.name, why);
        ASSERT_TRUE(id) << r.name << ": " << why;
        const UsbMatch m = FindUsbPort(*id, ports);
        EXPECT_EQ(m.port ? m.port->device : std::string(), r.device) << r.name;
        EXPECT_EQ(m.error, r.error) << r.name;
    }
}

// A unit that resets comes back under another kernel name: it is the one
// with the same identity, the same name first; never a lookalike guess.
TEST(FindByIdentity, TheSameDeviceUnderAnyName)
{
    auto port = [](std::string device, std::string serial, int interface = 0) {
        SerialPortInfo p;
        p.device = std::move(device);
        p.usb = true;
        p.vid = 0x2e8a;
        p.pid = 0x000a;
        p.serial = std::move(serial);
        p.interfaceNumber = interface;
        return p;
    };
    const SerialPortInfo was = port("/dev/ttyACM0", "E661");
    struct Row {
        const char* name;
        std::vector<SerialPortInfo> now;
        std::string path; // empty: not found
        const char* error;
    } rows[] = {
        { "back under another name", { port("/dev/ttyACM1", "E661") }, "/dev/ttyACM1", "" },
        { "back under its name beside a twin", { port("/dev/ttyACM1", "E661"), port("/dev/ttyACM0", "E661") },
            "/dev/ttyACM0", "" },
        { "another unit took its name", { port("/dev/ttyACM0", "F00D") }, "",
            "USB device usb:2e8a:000a:E661 is not back" },
        { "another interface of the same adapter", { port("/dev/ttyACM1", "E661", 2) }, "",
            "USB device usb:2e8a:000a:E661 is not back" },
        { "two lookalikes, neither under its name",
            { port("/dev/ttyACM1", "E661"), port("/dev/ttyACM2", "E661") }, "",
            "USB device usb:2e8a:000a:E661 is back 2 times: cannot tell which is the unit's" },
        { "nothing yet", {}, "", "USB device usb:2e8a:000a:E661 is not back" },
    };
    for (const Row& r : rows) {
        const ComDevice d = comports::findByIdentity(was, r.now);
        EXPECT_EQ(d.path, r.path) << r.name;
        EXPECT_EQ(d.error, r.error) << r.name;
    }
}

} // namespace
} // namespace pellomar::sysports
