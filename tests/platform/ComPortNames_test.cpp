// The COM number rule on made-up machines: nothing here touches a device.
#include "platform/qt/ComPortNames.h"

#include <gtest/gtest.h>
#include <sys/sysmacros.h>

namespace pellomar::comports {
namespace {

// Builds Facts records by hand, passes them with a port number to resolve(), and checks the path
// or error text that comes back. The rows of kRows hold the cases and one loop runs them all;
// devices() leaves the variable unset, while variable() sets it. A second test feeds literal text
// to parseConsoles(), whose result one of the rows also uses as its console list.
const std::vector<TtyId> kSerialConsole { { "ttyS0", makedev(4, 64) } };

struct Row {
    const char* name;
    Facts facts;
    int com;
    // A leading slash selects the success check, so a refusal text must not begin with one. On
    // refusal only the start of the error is compared and the path must be empty.
    std::string expected; // a path, or the start of the refusal
};

Facts devices(std::vector<std::string> names, std::vector<TtyId> consoles = kSerialConsole)
{
    Facts f;
    f.devNames = std::move(names);
    f.consoles = std::move(consoles);
    return f;
}

// ttyUSB0 is listed as well, so the plain rule would have an answer for COM 1; a row that gets the
// variable's path therefore shows that the variable won.
Facts variable(std::string path, TtyId target, std::vector<TtyId> consoles = kSerialConsole)
{
    Facts f;
    f.variable = std::move(path);
    f.variableTarget = std::move(target);
    f.consoles = std::move(consoles);
    f.devNames = { "ttyUSB0" };
    return f;
}

// The order is deliberate: both this order and plain text order put ttyACM0 first and ttyUSB10
// before ttyUSB2, so neither gives the expected 2, 10, ACM0. ttyUSBx must not count, or COM 4
// would be mapped. Keep this above kRows, which copies the list during start-up initialisation.
const std::vector<std::string> kMixedDev { "null", "console", "tty", "tty0", "tty1", "ttyS0", "ttyS1",
    "ttyACM0", "ttyUSB10", "ttyUSB2", "ttyUSBx", "pts", "ptmx" };

// In the link row only the device number 4:64 matches the console, as the path differs; in the
// sysfs row both device numbers are 0, so the name has to match. The rows with an empty console
// list show refusals that need no listed console.
const Row kRows[] = {
    { "usb adapters come first, by number", devices(kMixedDev), 1, "/dev/ttyUSB2" },
    { "ttyUSB10 comes after ttyUSB2", devices(kMixedDev), 2, "/dev/ttyUSB10" },
    { "acm devices follow the usb ones", devices(kMixedDev), 3, "/dev/ttyACM0" },
    { "past the last adapter is not mapped", devices(kMixedDev), 4, "not mapped" },
    { "ttyS devices are never taken", devices({ "ttyS0", "ttyS1", "ttyS2" }), 1, "not mapped" },
    { "a usb console is skipped", devices({ "ttyUSB0", "ttyUSB1" }, { { "ttyUSB0", 0 } }), 1,
        "/dev/ttyUSB1" },
    { "macOS adapter names", devices({ "cu.usbmodem1", "cu.usbserial-A1", "cu.Bluetooth" }), 2,
        "/dev/cu.usbmodem1" },
    { "zero is no port", devices(kMixedDev), 0, "not mapped" },
    { "seventeen is no port", devices(kMixedDev), 17, "not mapped" },
    { "the variable wins over the rule", variable("/dev/pts/5", { "/dev/pts/5", makedev(136, 5) }), 1,
        "/dev/pts/5" },
    { "the variable may name a path outside /dev", variable("/tmp/unit", { "/tmp/unit", 0 }), 1,
        "/tmp/unit" },
    { "the variable naming the console is refused", variable("/dev/ttyS0", { "/dev/ttyS0", makedev(4, 64) }),
        1, "refused" },
    { "a link to the console is refused by its device number",
        variable("/tmp/link", { "/tmp/other", makedev(4, 64) }), 1, "refused" },
    { "the active console named in sysfs is refused",
        variable("/dev/ttyAMA0", { "/dev/ttyAMA0", 0 }, parseConsoles("", "tty0 ttyAMA0\n")), 1, "refused" },
    { "the console alias is refused", variable("/dev/console", { "/dev/console", 0 }, {}), 1, "refused" },
    { "a virtual terminal is refused", variable("/dev/tty3", { "/dev/tty3", 0 }, {}), 1, "refused" },
};

TEST(ComPortRule, MapsNumbersToDevices)
{
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.name);
        const ComDevice d = resolve(row.com, row.facts);
        if (row.expected.starts_with("/")) {
            EXPECT_EQ(d.path, row.expected);
            EXPECT_EQ(d.error, "");
        } else {
            EXPECT_EQ(d.path, "");
            EXPECT_TRUE(d.error.starts_with(row.expected)) << d.error;
        }
    }
}

TEST(ComPortRule, ReadsConsolesFromProcAndSys)
{
    // The number pair at the end of a line becomes the device number, so 4:64 gives makedev(4,
    // 64). The second text has names only, hence rdev 0, and ttyS0 stays in the result twice.
    const auto consoles = parseConsoles("ttyS0                -W- (EC  p a)    4:64\n"
                                        "tty0                 -WU (E     )    4:1\n",
        "ttyS0\n");
    ASSERT_EQ(consoles.size(), 3u);
    EXPECT_EQ(consoles[0].name, "ttyS0");
    EXPECT_EQ(consoles[0].rdev, makedev(4, 64));
    EXPECT_EQ(consoles[1].name, "tty0");
    EXPECT_EQ(consoles[1].rdev, makedev(4, 1));
    EXPECT_EQ(consoles[2].name, "ttyS0");
    EXPECT_EQ(consoles[2].rdev, 0u);
    EXPECT_TRUE(parseConsoles("", "").empty());
}

} // namespace
} // namespace pellomar::comports
