// Finding the unit on the serial ports; the COM Port and Baud menus.
#include "LinkFixtures.h"

#include <gtest/gtest.h>

using namespace pellomar;
using namespace pellomar::test;

namespace {

struct DiscoveryRig : Rig {
    std::vector<std::string> infoShown;
    DiscoveryRig()
    {
        app.InfoForm.OnChanged = [this] {
            if (app.InfoForm.Visible && (infoShown.empty() || infoShown.back() != app.InfoForm.Label1))
                infoShown.push_back(app.InfoForm.Label1);
        };
    }
};

TEST(CheckCom, MissingPortIsPassedOverWithoutTouchingThePort)
{
    DiscoveryRig rig;
    EXPECT_EQ(rig.main().check_com(2), -1);
    EXPECT_TRUE(rig.infoShown.empty());
    EXPECT_EQ(rig.serial.opens, 0);
    EXPECT_EQ(rig.loop.now(), 0);
}

TEST(CheckCom, UnitAnsweringOnlyGtIsFoundOnTheSecondWait)
{
    PromptPeer peer(">");
    DiscoveryRig rig;
    rig.serial.addPort(1, &peer);
    auto& m = rig.main();
    EXPECT_EQ(m.check_com(1), 1);
    EXPECT_EQ(m.AwaitedPromptChar, '>');
    EXPECT_EQ(peer.received, "\r\r");
    // The '#' wait runs out after 8 ticks; '>' then comes at once.
    EXPECT_GE(rig.loop.now(), 440);
    EXPECT_LT(rig.loop.now(), 460);
    EXPECT_EQ(m.StatusText, "Established communication on COM 1");
    EXPECT_EQ(m.ProbingPrompt, 0);
    EXPECT_FALSE(rig.app.InfoForm.Visible);
}

TEST(CheckCom, PortThatCannotBeOpenedShowsItsNote)
{
    DiscoveryRig rig;
    rig.serial.addPort(5);
    rig.serial.makeBusy(5);
    EXPECT_EQ(rig.main().check_com(5), 0);
    EXPECT_EQ(rig.op.texts(),
        std::vector<std::string> { "Note: COM Port #5 is not responding/being used by other applications." });
    EXPECT_FALSE(rig.serial.isOpen());
}

TEST(CheckCom, DeviceFailingDuringTheProbeShowsItsNote)
{
    ScriptedPeer peer;
    peer.onBytes = [&peer](std::string_view, std::int64_t) { peer.drop = true; };
    DiscoveryRig rig;
    rig.serial.addPort(1, &peer);
    EXPECT_EQ(rig.main().check_com(1), 0);
    EXPECT_EQ(rig.op.texts(), std::vector<std::string> { "Note: COM Port #1 is not responding." });
    EXPECT_EQ(peer.received, "\r") << "no second try on a port that went away";
    EXPECT_EQ(rig.socket.opens, 0);
}

TEST(ProcessCom, MissingSilentThenAnsweringPort)
{
    ScriptedPeer silent;
    PromptPeer unit("#");
    DiscoveryRig rig;
    rig.serial.addPort(3, &silent);
    rig.serial.addPort(4, &unit);
    auto& m = rig.main();
    EXPECT_EQ(m.process_com(), 1);
    EXPECT_EQ(rig.infoShown,
        (std::vector<std::string> { "Checking COM Port 3, Baud 38400. Please wait....",
            "Checking COM Port 4, Baud 38400. Please wait...." }));
    EXPECT_EQ(m.StatusText, "Established communication on COM 4");
    EXPECT_EQ(m.LastGoodComPort, 4);
    EXPECT_EQ(m.ComNumberLabel.text, "4");
    EXPECT_FALSE(m.Ethernet1.enabled);
    EXPECT_TRUE(m.ComCheckBox.checked);
    EXPECT_EQ(m.AwaitedPromptChar, '#');
    EXPECT_EQ(silent.received, "\r\r");
    EXPECT_EQ(rig.op.cursors, (std::vector<Cursor> { Cursor::Hourglass, Cursor::Arrow }));
}

TEST(ProcessCom, UnitOnPort15IsNotSearchedButCanBeChosen)
{
    PromptPeer unit("#");
    DiscoveryRig rig;
    rig.serial.addPort(15, &unit);
    auto& m = rig.main();
    EXPECT_EQ(m.process_com(), -1);
    m.SelectComPort(15);
    EXPECT_EQ(m.StatusText, "Established communication on COM 15");
    EXPECT_TRUE(m.PickButton.enabled);
}

TEST(SelectComPort, OutcomesByPort)
{
    struct Case {
        const char* name;
        int port;
        std::string status;
        std::vector<std::string> messages;
        bool buttons;
        std::string label;
        bool open;
    };
    const std::string unable = "Unable to open Hardware thru COM ports. Select new COM port/check RS232 "
                               "connection before proceeding";
    const std::vector<Case> cases = {
        { "Answering", 4, "Established communication on COM 4", {}, true, "4", true },
        { "SilentPortStaysOpenWithButtons", 3, unable,
            { "Error! Cannot establish communication using COM 3. Please check RS232 connection" }, true, "3",
            true },
        { "MissingPortDisablesButtons", 9, unable,
            { "Error! Cannot establish communication using COM 9. Please check RS232 connection" }, false,
            "None", false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedPeer silent;
        PromptPeer unit("#");
        DiscoveryRig rig;
        rig.serial.addPort(3, &silent);
        rig.serial.addPort(4, &unit);
        auto& m = rig.main();
        m.SelectComPort(c.port);
        EXPECT_EQ(m.StatusText, c.status);
        EXPECT_EQ(rig.op.texts(), c.messages);
        EXPECT_EQ(m.PickButton.enabled, c.buttons);
        EXPECT_EQ(m.ComNumberLabel.text, c.label);
        EXPECT_EQ(rig.serial.isOpen(), c.open);
        EXPECT_EQ(rig.serial.monitoring(), c.port != 9);
    }
}

TEST(SelectComPort, ClearsTheTerminalWhenTheUnitAnswers)
{
    PromptPeer unit("#");
    DiscoveryRig rig;
    rig.serial.addPort(2, &unit);
    rig.terminal.written = "old";
    rig.main().SelectComPort(2);
    EXPECT_EQ(rig.terminal.clears, 1);
}

TEST(FallBack, WithAndWithoutConfiguredPort)
{
    {
        DiscoveryRig rig;
        rig.main().FallBackToConfiguredPort();
        EXPECT_EQ(rig.main().StatusText,
            "Unable to open Hardware through COM ports. Select new COM port before proceeding");
        EXPECT_FALSE(rig.main().PickButton.enabled);
        EXPECT_FALSE(rig.serial.isOpen());
    }
    {
        ScriptedPeer silent;
        DiscoveryRig rig;
        rig.serial.addPort(6, &silent);
        rig.main().ConfiguredComPort = 6;
        rig.serial.setMonitoring(true);
        rig.main().FallBackToConfiguredPort();
        EXPECT_EQ(rig.main().StatusText,
            "Error opening Hardware via COM ports. Select new COM port/check RS232 connection before "
            "proceeding");
        EXPECT_TRUE(rig.serial.isOpen());
        EXPECT_EQ(rig.serial.comNumber(), 6);
        EXPECT_EQ(rig.main().ComNumberLabel.text, "6");
        EXPECT_FALSE(rig.main().PickButton.enabled);
        EXPECT_FALSE(rig.serial.monitoring());
    }
}

TEST(NoneMenu, ReportsTheLastGoodPortBeforeAndAfterASuccess)
{
    PromptPeer unit("#");
    DiscoveryRig rig;
    rig.serial.addPort(4, &unit);
    auto& m = rig.main();
    m.NoneMenuClick();
    EXPECT_EQ(m.StatusText, "Note: Last successful COM port used is: Never");
    m.SelectComPort(4);
    m.NoneMenuClick();
    EXPECT_EQ(m.StatusText, "Note: Last successful COM port used is: 4");
    EXPECT_FALSE(rig.serial.isOpen());
    EXPECT_EQ(rig.serial.comNumber(), 0);
    EXPECT_EQ(m.ComNumberLabel.text, "None");
    EXPECT_TRUE(m.Ethernet1.enabled);
    EXPECT_FALSE(m.PickButton.enabled);
}

TEST(BaudMenu, ChangesTheRateOfAnOpenPortWithoutAProbe)
{
    ScriptedPeer peer;
    SerialRig rig(&peer);
    rig.main().SetBaudMenu(115200);
    EXPECT_EQ(rig.serial.baud(), 115200);
    EXPECT_EQ(rig.main().ComBaudLabel.text, "115200");
    EXPECT_EQ(peer.received, "");
    EXPECT_TRUE(rig.serial.isOpen());
}

TEST(ComCheckBox, SearchThatFindsNothingUnchecksAndCloses)
{
    ScriptedPeer silent;
    DiscoveryRig rig;
    rig.serial.addPort(2, &silent);
    rig.main().SetComCheckBox(true);
    EXPECT_FALSE(rig.main().ComCheckBox.checked);
    EXPECT_FALSE(rig.serial.isOpen());
    EXPECT_EQ(rig.op.texts(),
        std::vector<std::string> {
            "Unable to use Com Ports. Please make sure no one else is using the Hardware "
            "thru the Com Ports" });
}

} // namespace
