// A serial device that goes away and comes back: a unit with a USB serial
// port of its own resets, its device disappears for a while and returns.
// _WP waits for it (during the _WP or the line before it), bounded as over
// Ethernet; any other line during which it went ends the run.
#include "script/Commands.h"
#include "script_fixture.h"
#include "support/ResettingPeer.h"

using namespace pellomar;
using namespace pellomar::test;

namespace {

constexpr int kNever = ResettingPeer::kNever;

class SerialReturn : public ScriptFixture {
protected:
    void resettingUnit(int goneAfterMs, int backAfterMs)
    {
        unit.arm(goneAfterMs, backAfterMs);
        useSerial(unit);
    }
    void after(int ms, std::function<void()> what) { unit.after(ms, std::move(what)); }
    void recordStatus()
    {
        M.OnViewChanged = [this] {
            if (statuses.empty() || statuses.back() != M.StatusText)
                statuses.push_back(M.StatusText);
        };
    }
    bool statusSeen(const std::string& text) const
    {
        return std::find(statuses.begin(), statuses.end(), text) != statuses.end();
    }

    ResettingPeer unit { rig.loop, rig.serial, 1 };
    std::vector<std::string> statuses;
};

const std::string kWaiting
    = "The serial device of COM 1 went away. Waiting for it to come back. Please wait....";
const std::string kBack = "The serial device of COM 1 is back. Waiting for the prompt....";

TEST_F(SerialReturn, WaitForPromptRidesOutAUnitThatResets)
{
    struct Row {
        const char* name;
        int goneAfterMs; // from the "reset" line's arrival
        int backAfterMs; // from the moment the device went
        bool succeeds;
    } rows[] = {
        { "gone during the line before the _WP, back after 2 s", 0, 2000, true },
        { "gone during the _WP, back after 2 s", 1500, 2000, true },
        { "back just inside the bound", 0, 59000, true },
        { "back just after the bound", 0, 61000, false },
        { "never back", 0, kNever, false },
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        rig.op.boxes.clear();
        rig.progress().CancelRequested = 0;
        rig.serial.clearSent();
        statuses.clear();
        resettingUnit(r.goneAfterMs, r.backAfterMs);
        recordStatus();
        rig.serial.setBaud(115200);
        rig.serial.setParity(Parity::Even);
        const int opensBefore = rig.serial.opens;

        M.ClearScriptLines();
        const int result = runScript("_SC \"reset\"\n; the unit restarts\n_WP\n_SC \"run\"\n");
        ASSERT_GE(unit.wentAt, 0);
        EXPECT_TRUE(statusSeen(kWaiting));
        EXPECT_EQ(rig.socket.opens, 0) << "a serial run does not turn to Ethernet";
        if (r.succeeds) {
            EXPECT_EQ(result, 1);
            EXPECT_EQ(M.StatusText, "SUCCESS. Reading script file complete");
            EXPECT_TRUE(texts().empty());
            EXPECT_TRUE(statusSeen(kBack));
            EXPECT_TRUE(M.SerialOpen());
            EXPECT_FALSE(M.SerialDeviceGone);
            EXPECT_EQ(rig.serial.opens, opensBefore + 1);
            EXPECT_EQ(rig.serial.baud(), 115200);
            EXPECT_EQ(rig.serial.parity(), Parity::Even);
            const std::string sent = serialSent();
            EXPECT_EQ(sent.substr(0, 6), "reset\r");
            EXPECT_EQ(sent.substr(sent.size() - 4), "run\r")
                << "the line after the _WP reaches the unit that came back";
            EXPECT_LT(rig.loop.now() - unit.wentAt, r.backAfterMs + 2000);
        } else {
            EXPECT_EQ(result, 0);
            EXPECT_EQ(texts(), std::vector<std::string> { "Error! Communications lost." });
            EXPECT_EQ(M.StatusText, " ");
            EXPECT_FALSE(M.SerialOpen());
            // The bound counts from the moment the device went, as over
            // Ethernet from the moment the link went.
            const auto waited = rig.loop.now() - M.SerialDeviceGoneAt;
            EXPECT_GE(waited, script::kUnitRestartBoundMs);
            EXPECT_LE(waited, script::kUnitRestartBoundMs + 300);
            EXPECT_EQ(serialSent().find("run"), std::string::npos);
        }
        unit.comeBack();
    }
}

// Only a _WP waits: after any other line during which the device went away,
// the next line would reach nobody, and the run ends at once.
TEST_F(SerialReturn, AnyOtherLineDuringWhichTheDeviceGoesAwayEndsTheRunAtOnce)
{
    const struct Row {
        const char* name;
        const char* next; // the lines after the _SC "reset"
    } rows[] = {
        { "a command", "_SC \"run\"\n_WP\n" },
        { "a query", "_QC \"VER?\"\n" },
        { "a connection test", "_TC \"^M\"\n" },
        { "a pause", "_DY 10\n_WP\n" },
        { "the finish", "_FI\n" },
        { "the end of the script", "" },
        { "a _WP inside a decision", "_CN \"x\" _WP\n" },
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        rig.op.boxes.clear();
        rig.progress().CancelRequested = 0;
        rig.serial.clearSent();
        resettingUnit(0, 2000);
        const int opensBefore = rig.serial.opens;
        const auto start = rig.loop.now();

        M.ClearScriptLines();
        EXPECT_EQ(runScript(std::string("_SC \"reset\"\n") + r.next), 0);
        EXPECT_EQ(texts(), std::vector<std::string> { "Error! Communications lost." });
        EXPECT_EQ(serialSent(), "reset\r");
        EXPECT_LT(rig.loop.now() - start, 1000) << "no wait for the device";
        EXPECT_EQ(rig.serial.opens, opensBefore) << "no try to open it again";
        EXPECT_EQ(rig.socket.opens, 0);
        rig.loop.sleep(3000);
        rig.loop.pump();
    }
}

// The operator (or the runner's Ctrl-C) stops a run that waits for its
// device: the wait ends with the stop, without the lost-link message.
TEST_F(SerialReturn, StopDuringTheWaitEndsItAtOnce)
{
    resettingUnit(0, kNever);
    after(5000, [this] { rig.progress().CancelRequested = 1; });
    const auto start = rig.loop.now();
    EXPECT_EQ(runScript("_SC \"reset\"\n_WP\n_SC \"run\"\n"), 1);
    EXPECT_EQ(M.StatusText, "Script file reading terminated by user/error(s).");
    EXPECT_TRUE(texts().empty());
    EXPECT_GE(rig.loop.now() - start, 5000);
    EXPECT_LT(rig.loop.now() - start, 5000 + 300);
    EXPECT_EQ(serialSent(), "reset\r");
}

// The desktop tool's lights follow the port: the view hears of the device
// going and of its return, and the port is monitored as before.
TEST_F(SerialReturn, TheViewHearsOfTheDeviceGoingAndComingBack)
{
    resettingUnit(0, 2000);
    M.SetLightMonitoring(true);
    std::vector<bool> openWhenChanged;
    M.OnViewChanged = [&] { openWhenChanged.push_back(rig.serial.isOpen()); };
    ASSERT_EQ(runScript("_SC \"reset\"\n_WP\n"), 1);
    const auto closed = std::find(openWhenChanged.begin(), openWhenChanged.end(), false);
    ASSERT_NE(closed, openWhenChanged.end());
    EXPECT_NE(std::find(closed, openWhenChanged.end(), true), openWhenChanged.end())
        << "a change after the return, with the port open again";
    EXPECT_TRUE(rig.serial.monitoring());
    EXPECT_TRUE(rig.serial.lineStates().dcd);
}

} // namespace
