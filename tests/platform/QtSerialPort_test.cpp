// The serial adapter on a pseudo-terminal that the test owns: the test holds
// the master side and names the slave in PELLOMAR_COM7. No real serial
// device is ever opened here.
#include "Pumping.h"
#include "platform/qt/ComPortNames.h"
#include "platform/qt/QtEventLoop.h"
#include "platform/qt/QtSerialPort.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace pellomar {
namespace {

using test::pumpFor;
using test::pumpUntil;

// Drives QtSerialPort from the far end of a pseudo-terminal. Bytes written to the master reach the
// port, which shows them to OnDataTap, reports them through OnTriggerAvail and buffers them until
// GetBlock(); PutString() and PutBlock() go the other way. SetUp() has to set the variable before
// openPort(), since the number leads to the slave's path only through it. Tests pump the loop to
// move data, except where a wait method does so itself. The SerialConsole tests at the end use no
// fixture and check only which devices are refused.
constexpr int kCom = 7;

// Owns the master descriptor. Copying is deleted because two owners would close the same
// descriptor twice.
class Pty {
public:
    Pty()
    {
        // O_NOCTTY keeps the terminal from becoming the controlling one of the test process. If a
        // step fails, slave_ stays empty and ok() is false; a descriptor already opened is still
        // closed by the destructor.
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0)
            return;
        ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
        slave_ = ::ptsname(master_);
    }
    ~Pty() { closeMaster(); }
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;

    bool ok() const { return master_ >= 0 && !slave_.empty(); }
    const std::string& slave() const { return slave_; }
    void write(const std::string& bytes)
    {
        // The master does not block, so a full terminal buffer shows as a short or failed write,
        // and that fails the test here instead of hanging it.
        ASSERT_EQ(::write(master_, bytes.data(), bytes.size()), ssize_t(bytes.size()));
    }
    // What has reached the master so far.
    std::string read()
    {
        std::string got;
        char buf[4096];
        ssize_t n;
        // Reads until nothing is waiting. An empty queue, an end of file and an error all just end
        // the loop, which suits callers that poll.
        while (master_ >= 0 && (n = ::read(master_, buf, sizeof buf)) > 0)
            got.append(buf, static_cast<std::size_t>(n));
        return got;
    }
    void closeMaster()
    {
        if (master_ >= 0)
            ::close(master_);
        // The reset makes a second call harmless, such as the destructor's after a test has closed
        // the master.
        master_ = -1;
    }

private:
    int master_ = -1;
    std::string slave_;
};

struct SerialFixture : testing::Test {
    QtEventLoop loop;
    Pty pty;
    // Declared after the loop it uses, so it is destroyed before it.
    QtSerialPort port { loop };
    std::string tapped;
    std::vector<int> triggers;

    void SetUp() override
    {
        ASSERT_TRUE(pty.ok());
        ::setenv("PELLOMAR_COM7", pty.slave().c_str(), 1);
        ::unsetenv("PELLOMAR_COM8");
        port.OnDataTap = [this](const std::uint8_t* d, std::size_t n) {
            tapped.append(reinterpret_cast<const char*>(d), n);
        };
        port.OnTriggerAvail = [this](int n) { triggers.push_back(n); };
    }
    void TearDown() override
    {
        // Closed while every member is still alive: tapped and triggers are destroyed before port,
        // and the callbacks write to them.
        port.close();
        ::unsetenv("PELLOMAR_COM7");
    }
    void openPort()
    {
        ASSERT_TRUE(port.setComNumber(kCom));
        ASSERT_TRUE(port.open()) << port.lastError();
    }
    // What the master receives within timeoutMs while the loop is pumped.
    std::string masterReceives(std::size_t count, int timeoutMs = 2000)
    {
        std::string got;
        pumpUntil(
            loop,
            [&] {
                // Each poll adds what has arrived, so a long block may come in many pieces. After
                // a timeout the caller gets whatever came.
                got += pty.read();
                return got.size() >= count;
            },
            timeoutMs);
        return got;
    }
    std::string take()
    {
        std::string text(static_cast<std::size_t>(port.InBuffUsed()), '\0');
        port.GetBlock(reinterpret_cast<std::uint8_t*>(text.data()), static_cast<int>(text.size()));
        return text;
    }
};

TEST_F(SerialFixture, PortExistsOnlyWhenMappedAndPresent)
{
    EXPECT_TRUE(port.IsPortAvailable(kCom));
    // 0 and 17 lie just outside the valid range of 1 to 16.
    EXPECT_FALSE(port.IsPortAvailable(0));
    EXPECT_FALSE(port.IsPortAvailable(17));
    ::setenv("PELLOMAR_COM8", "/nonexistent/pellomar-port", 1);
    EXPECT_FALSE(port.IsPortAvailable(8));
    ::unsetenv("PELLOMAR_COM8");
}

TEST_F(SerialFixture, OpenFailsWithAReason)
{
    EXPECT_FALSE(port.open());
    EXPECT_EQ(port.lastError(), "no port number");
    ::setenv("PELLOMAR_COM8", "/nonexistent/pellomar-port", 1);
    // A closed port accepts the number even though its device does not exist; only open() finds
    // that out.
    EXPECT_TRUE(port.setComNumber(8));
    EXPECT_FALSE(port.open());
    EXPECT_EQ(port.lastError(), "No such device");
    ::unsetenv("PELLOMAR_COM8");
    EXPECT_FALSE(port.isOpen());
}

TEST_F(SerialFixture, SendsToTheOtherSide)
{
    openPort();
    EXPECT_TRUE(port.PutString("HELLO\r"));
    EXPECT_EQ(masterReceives(6), "HELLO\r");
    EXPECT_TRUE(pumpUntil(loop, [&] { return port.OutBuffUsed() == 0; }));
    EXPECT_EQ(port.OutBuffFree(), SerialPort::kOutBufferSize);
}

TEST_F(SerialFixture, ReceivesThroughTapThenTrigger)
{
    openPort();
    std::string order;
    port.OnDataTap = [&](const std::uint8_t* d, std::size_t n) {
        tapped.append(reinterpret_cast<const char*>(d), n);
        order += 't';
    };
    port.OnTriggerAvail = [&](int n) {
        triggers.push_back(n);
        order += 'a';
    };
    pty.write("abc>");
    ASSERT_TRUE(pumpUntil(loop, [&] { return port.InBuffUsed() == 4; }));
    EXPECT_EQ(tapped, "abc>");
    // Four bytes may arrive in one run or several, say 1 and 3, so the trigger counts are summed.
    // The order string must start with "ta": the tap sees a run before the trigger announces it.
    int total = 0;
    for (int n : triggers)
        total += n;
    EXPECT_EQ(total, 4);
    EXPECT_EQ(order.substr(0, 2), "ta");
    std::uint8_t two[2];
    EXPECT_EQ(port.GetBlock(two, 2), 2);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(two), 2), "ab");
    EXPECT_EQ(take(), "c>");
    EXPECT_EQ(port.GetBlock(two, 2), 0);
}

TEST_F(SerialFixture, InputBufferKeepsTheNewestBytes)
{
    openPort();
    std::string sent;
    // The content tells which end was dropped, as the length alone would not. The letters repeat
    // every 26 and 1000 % 26 is 12, so the kept part starts with 'm', where a buffer that kept the
    // oldest bytes would start with 'a'.
    for (int i = 0; i < SerialPort::kInBufferSize + 1000; ++i)
        sent += static_cast<char>('a' + i % 26);
    pty.write(sent);
    // The wait is on the tap, which must see every byte, including those the buffer later drops.
    ASSERT_TRUE(pumpUntil(loop, [&] { return tapped.size() == sent.size(); }));
    EXPECT_EQ(tapped, sent);
    EXPECT_EQ(port.InBuffUsed(), SerialPort::kInBufferSize);
    EXPECT_EQ(take(), sent.substr(1000));
}

TEST_F(SerialFixture, FlushInBufferDropsWhatArrived)
{
    openPort();
    pty.write("junk");
    ASSERT_TRUE(pumpUntil(loop, [&] { return port.InBuffUsed() == 4; }));
    port.FlushInBuffer();
    EXPECT_EQ(port.InBuffUsed(), 0);
}

TEST_F(SerialFixture, CtsReadsOnWithoutModemLines)
{
    EXPECT_FALSE(port.CTS());
    openPort();
    // A pseudo-terminal has no modem lines to ask, and an open port then counts as clear to send.
    // The second call checks that the answer holds when asked again.
    EXPECT_TRUE(port.CTS());
    EXPECT_TRUE(port.CTS());
}

TEST_F(SerialFixture, RefusesABlockLargerThanTheFreeSpace)
{
    openPort();
    // One byte too many: the block is refused whole and nothing is queued. The next call, exactly
    // the buffer size, must fit.
    std::vector<std::uint8_t> block(SerialPort::kOutBufferSize + 1, 'x');
    EXPECT_FALSE(port.PutBlock(block.data(), static_cast<int>(block.size())));
    EXPECT_EQ(port.OutBuffUsed(), 0);
    EXPECT_TRUE(port.PutBlock(block.data(), SerialPort::kOutBufferSize));
    EXPECT_EQ(masterReceives(block.size() - 1).size(), block.size() - 1);
}

TEST_F(SerialFixture, OutputPendingAgreesWithTheQueue)
{
    openPort();
    EXPECT_FALSE(port.OutputPending());
    std::vector<std::uint8_t> block(SerialPort::kOutBufferSize, 'z');
    ASSERT_TRUE(port.PutBlock(block.data(), static_cast<int>(block.size())));
    // The system may take the block at once or bit by bit, so the test does not assume a queue
    // length, only that both methods agree at every step.
    for (int i = 0; i < 20; ++i) { // the other side does not read yet
        EXPECT_EQ(port.OutputPending(), port.OutBuffUsed() > 0);
        loop.pump();
        loop.sleep(1);
    }
    EXPECT_EQ(masterReceives(block.size()).size(), block.size());
    EXPECT_TRUE(pumpUntil(loop, [&] { return !port.OutputPending(); }));
    EXPECT_EQ(port.OutBuffUsed(), 0);
}

TEST_F(SerialFixture, SettingsApplyOnAnOpenPort)
{
    openPort();
    port.setBaud(115200);
    port.setDataBits(7);
    port.setParity(Parity::Even);
    port.setStopBits(2);
    // A pseudo-terminal does not act on line speed, so this shows that the values are kept and the
    // open port still sends, not that the line changed.
    EXPECT_EQ(port.baud(), 115200);
    EXPECT_EQ(port.dataBits(), 7);
    EXPECT_EQ(port.parity(), Parity::Even);
    EXPECT_EQ(port.stopBits(), 2);
    EXPECT_TRUE(port.PutString("ok"));
    EXPECT_EQ(masterReceives(2), "ok");
}

TEST_F(SerialFixture, WaitForStringFindsTheText)
{
    openPort();
    pty.write("# ready >rest");
    // The match and everything before it are consumed: of "# ready >rest" only the four bytes
    // "rest" stay in the buffer.
    EXPECT_TRUE(port.WaitForString(">", 40, true, false));
    EXPECT_TRUE(pumpUntil(loop, [&] { return port.InBuffUsed() == 4; }));
    EXPECT_EQ(take(), "rest");
    pty.write("xaaab");
    // Upper-case text is found in lower-case input. The run of three 'a' also tests partial
    // matches: at the third one the search must still count two as matched, or the 'b' that
    // follows would not complete the text.
    EXPECT_TRUE(port.WaitForString("AAB", 40, true, true));
}

TEST_F(SerialFixture, WaitForStringTimesOutAfterItsTicks)
{
    openPort();
    constexpr int kTicks = 6;
    const std::int64_t start = loop.now();
    EXPECT_FALSE(port.WaitForString(">", kTicks, true, false));
    const std::int64_t elapsed = loop.now() - start;
    // The wait may not end before its ticks are used up; the 500 ms on top allow for a busy
    // machine.
    EXPECT_GE(elapsed, kTicks * SerialPort::kTickMs);
    EXPECT_LT(elapsed, kTicks * SerialPort::kTickMs + 500);
}

TEST_F(SerialFixture, WaitForInputEndsWhenBytesArrive)
{
    openPort();
    pty.write("#");
    const std::int64_t start = loop.now();
    port.WaitForInput(5000);
    // The limit lies below the 5000 ms asked for, so a wait that ignored the byte would fail here.
    // No pumping is needed before the checks, because the wait delivers the input itself.
    EXPECT_LT(loop.now() - start, 4000) << "the wait ran its full length although a byte had come";
    EXPECT_EQ(tapped, "#");
    EXPECT_EQ(take(), "#");
    // Nothing coming: it waits its time, as a sleep would.
    const std::int64_t quiet = loop.now();
    port.WaitForInput(30);
    EXPECT_GE(loop.now() - quiet, 30);
}

TEST_F(SerialFixture, BytesSentBeforeOpeningAreDropped)
{
    // Nobody has the slave open yet, so these bytes wait in the terminal's queue, and opening the
    // port has to discard them.
    pty.write("stale");
    openPort();
    pty.read(); // the pty's echo of the stale bytes, before the port went raw
    // Gives leftover bytes time to appear; without it the checks below could pass too early.
    pumpFor(loop, 100);
    EXPECT_EQ(port.InBuffUsed(), 0);
    EXPECT_EQ(tapped, "");
    pty.write("new");
    ASSERT_TRUE(pumpUntil(loop, [&] { return port.InBuffUsed() == 3; }));
    EXPECT_EQ(take(), "new");
}

TEST_F(SerialFixture, ChangingTheNumberReopensThePort)
{
    openPort();
    Pty other;
    ASSERT_TRUE(other.ok());
    ::setenv("PELLOMAR_COM8", other.slave().c_str(), 1);
    // On an open port a new number takes effect at once, without another open(). The "B" must then
    // come out of the second terminal.
    EXPECT_TRUE(port.setComNumber(8));
    EXPECT_TRUE(port.isOpen());
    EXPECT_TRUE(port.PutString("B"));
    std::string got;
    EXPECT_TRUE(pumpUntil(loop, [&] { return (got += other.read()) == "B"; }));
    ::unsetenv("PELLOMAR_COM8");
    // A failed change leaves the port closed; it does not fall back to the previous device.
    EXPECT_FALSE(port.setComNumber(9));
    EXPECT_FALSE(port.isOpen());
    EXPECT_EQ(port.lastError(), "not mapped");
}

TEST_F(SerialFixture, DeviceGoingAwayClosesThePort)
{
    openPort();
    // Closing the master hangs up the slave, which the port notices only while the loop is pumped.
    pty.closeMaster();
    EXPECT_TRUE(pumpUntil(loop, [&] { return !port.isOpen(); }));
    EXPECT_EQ(port.lastError(), "device went away");
    // The loop stays usable: no error storm, nothing buffered.
    pumpFor(loop, 50);
    EXPECT_FALSE(port.isOpen());
    EXPECT_FALSE(port.PutString("x"));
    EXPECT_EQ(port.OutBuffUsed(), 0);
}

TEST_F(SerialFixture, LineLightsFollowTraffic)
{
    openPort();
    int changes = 0;
    port.OnLinesChanged = [&] { ++changes; };
    port.setMonitoring(true);
    EXPECT_TRUE(port.monitoring());
    pty.write("x");
    ASSERT_TRUE(pumpUntil(
        loop, [&] { return port.lineStates().rxd; }, 1000));
    // Here too CTS reads as on without modem lines, but DCD does not.
    EXPECT_TRUE(port.lineStates().cts);
    EXPECT_FALSE(port.lineStates().dcd);
    EXPECT_GE(changes, 1);
    ASSERT_TRUE(port.PutString("y"));
    EXPECT_TRUE(pumpUntil(
        loop, [&] { return port.lineStates().txd; }, 1000));
    port.setMonitoring(false);
    EXPECT_FALSE(port.monitoring());
}

// Finds the machine's console in /proc/consoles; never opens it.
std::string consolePath()
{
    std::ifstream in("/proc/consoles");
    std::string name;
    // The first word of the first line is the name, so "ttyS0 -W- (EC p a) 4:64" gives
    // "/dev/ttyS0". A file that is absent or empty gives an empty string, and the test is skipped.
    if (in >> name)
        return "/dev/" + name;
    return "";
}

TEST(SerialConsole, NamingTheConsoleIsRefusedWithoutOpeningIt)
{
    const std::string console = consolePath();
    if (console.empty())
        GTEST_SKIP() << "no console listed";
    // A link to it, made without touching the device.
    const std::string link = testing::TempDir() + "pellomar-console-link";
    ::unlink(link.c_str());
    // A symbolic link is only a name, so making it does not open the target. An old link is
    // removed first because symlink() fails on an existing path.
    ASSERT_EQ(::symlink(console.c_str(), link.c_str()), 0);
    for (const std::string& path : { console, std::string("/dev/console"), link }) {
        SCOPED_TRACE(path);
        ::setenv("PELLOMAR_COM9", path.c_str(), 1);
        const ComDevice d = comPortDevice(9);
        EXPECT_EQ(d.path, "");
        // The reason must mention the console, so a refusal on other grounds, such as a missing
        // device, does not pass.
        EXPECT_NE(d.error.find("console"), std::string::npos) << d.error;
        QtEventLoop loop;
        QtSerialPort port(loop);
        EXPECT_FALSE(port.IsPortAvailable(9));
    }
    ::unsetenv("PELLOMAR_COM9");
    ::unlink(link.c_str());
}

TEST(SerialConsole, DefaultRuleNeverYieldsTtyS)
{
    // Covers every valid number with its variable removed, so the rule runs on the devices this
    // machine really has. An unmapped number has an empty path and passes too, so no adapter needs
    // to be plugged in.
    for (int n = 1; n <= 16; ++n) {
        ::unsetenv(("PELLOMAR_COM" + std::to_string(n)).c_str());
        const ComDevice d = comPortDevice(n);
        EXPECT_EQ(d.path.find("/dev/ttyS"), std::string::npos) << d.path;
    }
}

} // namespace
} // namespace pellomar
