// Making, checking, losing and re-making the TCP link.
#include "LinkFixtures.h"
#include "support/UnitPeer.h"

#include <algorithm>
#include <gtest/gtest.h>

using namespace pellomar;
using namespace pellomar::test;

namespace {

bool dialogFieldsEnabled(const TClientSocketForm& d)
{
    bool on = d.ConnectButton.enabled && d.PortNumberTxEdit.enabled;
    for (const auto& e : d.IPEdit)
        on = on && e.enabled;
    return on;
}

TEST(Connect, SuccessHidesTheDialogAndMarksTheLinkUp)
{
    PromptPeer unit(">");
    Rig rig;
    rig.terminal.written = "old text";
    connectEthernet(rig, unit);
    auto& m = rig.main();
    EXPECT_TRUE(rig.socket.Active());
    EXPECT_FALSE(rig.enet().Visible);
    EXPECT_EQ(rig.terminal.written, "");
    EXPECT_EQ(m.StatusText, "Connect via Ethernet successful");
    EXPECT_FALSE(m.ConfigMenu.enabled);
    EXPECT_FALSE(m.EnetConnect1.enabled);
    EXPECT_TRUE(m.EthernetCheckBox.checked);
    EXPECT_TRUE(m.PickButton.enabled);
    EXPECT_EQ(rig.socket.Tag, 0);
    // The prompt check: a carriage return, then CR LF 200 ms later.
    EXPECT_EQ(unit.received, "\r\r\n");
    EXPECT_TRUE(rig.op.boxes.empty());
}

TEST(Connect, UnitShowingTheOtherPromptIsFollowed)
{
    PromptPeer unit("#");
    Rig rig;
    connectEthernet(rig, unit);
    EXPECT_EQ(rig.main().AwaitedPromptChar, '#');
    EXPECT_EQ(rig.main().StatusText, "Connect via Ethernet successful");
}

TEST(Connect, ResetDuringThePromptCheckShowsItsNote)
{
    ScriptedPeer unit;
    Rig rig;
    unit.onBytes = [&](std::string_view in, std::int64_t) {
        if (in.find('\r') != std::string_view::npos)
            rig.socket.resetFromPeer();
    };
    connectEthernet(rig, unit);
    const auto texts = rig.op.texts();
    EXPECT_NE(
        std::find(texts.begin(), texts.end(), "Note: Ethernet connection not responding."), texts.end());
    EXPECT_EQ(unit.received, "\r\r\n") << "no second check after the error";
}

TEST(Connect, RefusedConnectionFailsThroughTheReconnect)
{
    Rig rig;
    rig.main().SetAwaitedPrompt('>');
    rig.main().EnetConnect1Click();
    rig.enet().ConnectButtonClick();
    EXPECT_EQ(rig.op.texts(),
        std::vector<std::string> {
            "Error! Cannot connect to server/lost connection. Verify IP Address and Port #" });
    EXPECT_TRUE(rig.enet().Visible);
    EXPECT_TRUE(dialogFieldsEnabled(rig.enet()));
    EXPECT_FALSE(rig.main().TryEnetAgainFlag);
    EXPECT_EQ(rig.socket.Tag, 0);
    EXPECT_LT(rig.loop.now(), 1000);
}

TEST(Connect, NoAnswerGivesUpAfter5000ms)
{
    Rig rig;
    rig.socket.silentHosts.insert("127.0.0.1");
    rig.main().EnetConnect1Click();
    rig.enet().ConnectButtonClick();
    EXPECT_EQ(
        rig.op.texts(), std::vector<std::string> { "Error! Cannot connect to server. Check IP Address" });
    EXPECT_NEAR(double(rig.op.boxes[0].at), 5000.0, 2.0);
    EXPECT_TRUE(rig.enet().Visible);
    EXPECT_TRUE(dialogFieldsEnabled(rig.enet()));
    EXPECT_FALSE(rig.main().EthernetCheckBox.checked);
}

TEST(Connect, DialogRefusesToCloseWhileConnecting)
{
    Rig rig;
    rig.socket.silentHosts.insert("127.0.0.1");
    rig.main().EnetConnect1Click();
    bool closeAllowed = true;
    auto timer = rig.loop.createTimer();
    timer->setInterval(100);
    timer->OnTimer = [&] {
        timer->setEnabled(false);
        closeAllowed = rig.enet().FormClose();
    };
    timer->setEnabled(true);
    rig.enet().ConnectButtonClick();
    EXPECT_FALSE(closeAllowed);
    EXPECT_TRUE(rig.enet().FormClose());
    EXPECT_FALSE(rig.enet().Visible);
}

TEST(Connect, PortAndAddressChecks)
{
    struct Case {
        const char* name;
        std::string port;
        std::string lastByte;
        std::vector<std::string> messages;
        bool attempted;
    };
    for (const auto& c : { Case { "Port65535Accepted", "65535", "1", {}, true },
             Case { "Port65536Refused", "65536", "1", { "Error! Port # must be less than 65535" }, false },
             Case { "PortNotANumber", "30x0", "1", { "Error! Invalid IP Address / Port #" }, false },
             Case {
                 "AddressByteTooLarge", "3000", "256", { "Error! Invalid IP Address / Port #" }, false } }) {
        SCOPED_TRACE(c.name);
        PromptPeer unit(">");
        Rig rig;
        rig.main().SetAwaitedPrompt('>');
        rig.socket.listen("127.0.0.1", 65535, &unit);
        rig.enet().PortNumberTxEdit.text = c.port;
        rig.enet().IPEdit[3].text = c.lastByte;
        rig.main().EnetConnect1Click();
        rig.enet().ConnectButtonClick();
        EXPECT_EQ(rig.op.texts(), c.messages);
        EXPECT_EQ(rig.socket.opens, c.attempted ? 1 : 0);
    }
}

TEST(Connect, AddressEditValidation)
{
    struct Case {
        std::string text;
        const char* message;
    };
    for (const auto& c : { Case { "255", nullptr }, Case { "0", nullptr },
             Case { "256", "Error! Number must be between 0 - 255" },
             Case { "-1", "Error! Number must be between 0 - 255" }, Case { "", "Error! Invalid IP Address" },
             Case { "1a", "Error! Invalid IP Address" } }) {
        SCOPED_TRACE(c.text);
        Rig rig;
        rig.enet().FocusedEdit = -1;
        rig.enet().IPEdit[2].text = c.text;
        EXPECT_EQ(rig.enet().IPEditExit(2), c.message == nullptr);
        if (c.message) {
            EXPECT_EQ(rig.op.texts(), std::vector<std::string> { c.message });
            EXPECT_EQ(rig.enet().FocusedEdit, 2);
        } else {
            EXPECT_TRUE(rig.op.boxes.empty());
        }
    }
}

TEST(Connect, EnterPressesConnectOnlyWhereTheButtonCouldBePressed)
{
    PromptPeer unit(">");
    Rig rig;
    rig.socket.listen("127.0.0.1", 3000, &unit);
    auto& enet = rig.enet();
    enet.EnterPressed();
    EXPECT_EQ(rig.socket.opens, 0) << "the dialog is hidden";
    rig.main().EnetConnect1Click();
    enet.Enabled = false;
    enet.EnterPressed();
    EXPECT_EQ(rig.socket.opens, 0) << "the dialog takes no input during an upload";
    enet.Enabled = true;
    enet.ConnectButton.enabled = false;
    enet.EnterPressed();
    EXPECT_EQ(rig.socket.opens, 0) << "the button is disabled";
    enet.ConnectButton.enabled = true;
    enet.FocusedEdit = 1;
    enet.EnterPressed();
    EXPECT_EQ(rig.socket.opens, 1);
    EXPECT_TRUE(rig.op.boxes.empty());
    EXPECT_FALSE(enet.Visible);
}

TEST(Connect, DialogShowsTheComputersAddress)
{
    Rig rig;
    rig.op.localIp = "192.0.2.7";
    rig.main().EnetConnect1Click();
    EXPECT_EQ(rig.enet().EnetStatusBar, "Note: Computer's IP Addr = 192.0.2.7");
    EXPECT_EQ(rig.enet().FocusedEdit, 0);
    Rig noAddress;
    noAddress.op.localIp.reset();
    noAddress.main().EnetConnect1Click();
    EXPECT_EQ(noAddress.op.texts(), std::vector<std::string> { "Error! Invalid IP Address / Port #" });
}

// The views give the focus as the dialog appears: by then the dialog says
// IPEdit1, every time, also once a connection and a disconnect have
// enabled the port edit.
TEST(Connect, DialogAppearsWithTheFocusOnTheFirstAddressEdit)
{
    Rig rig;
    UnitPeer unit;
    unit.model.setEcho(false);
    rig.socket.listen("127.0.0.1", 3000, &unit);
    std::vector<int> focusAsItAppears;
    bool shown = false;
    rig.enet().OnChanged = [&] {
        if (rig.enet().Visible && !shown)
            focusAsItAppears.push_back(rig.enet().FocusedEdit);
        shown = rig.enet().Visible;
    };
    rig.main().EnetConnect1Click();
    rig.enet().FocusedEdit = -1; // the Connect button has it
    rig.enet().ConnectButtonClick();
    ASSERT_TRUE(rig.socket.Active());
    rig.main().EnetDisconnect1Click();
    ASSERT_TRUE(rig.enet().PortNumberTxEdit.enabled);
    rig.main().EnetConnect1Click();
    EXPECT_EQ(focusAsItAppears, (std::vector<int> { 0, 0 }));
}

TEST(Connect, PressingConnectWhileConnectedChangesNothing)
{
    PromptPeer unit(">");
    Rig rig;
    connectEthernet(rig, unit);
    rig.terminal.written = "keep";
    const int clears = rig.terminal.clears;
    rig.enet().ConnectButtonClick();
    EXPECT_EQ(rig.terminal.clears, clears);
    EXPECT_EQ(rig.socket.opens, 1);
}

TEST(Disconnect, DoesNothingWhenNothingIsConnected)
{
    Rig rig;
    rig.main().EnetDisconnect1Click();
    EXPECT_FALSE(rig.main().EnetClosedByUser);
    EXPECT_EQ(rig.main().StatusText, "");
}

TEST(Disconnect, ClosesTheLinkAndReopensTheMenus)
{
    PromptPeer unit(">");
    Rig rig;
    connectEthernet(rig, unit);
    auto& m = rig.main();
    m.EnetDisconnect1Click();
    EXPECT_FALSE(rig.socket.Active());
    EXPECT_TRUE(m.EnetClosedByUser);
    EXPECT_EQ(m.StatusText, "Ethernet connection closed");
    EXPECT_TRUE(m.ConfigMenu.enabled);
    EXPECT_TRUE(m.EnetConnect1.enabled);
    EXPECT_FALSE(m.EthernetCheckBox.checked);
    EXPECT_FALSE(m.PickButton.enabled);
    EXPECT_TRUE(dialogFieldsEnabled(rig.enet()));
}

TEST(Disconnect, ConnectWithoutTheMenuItemDoesNotWait)
{
    PromptPeer unit(">");
    Rig rig;
    connectEthernet(rig, unit);
    rig.main().EnetDisconnect1Click();
    rig.socket.connectDelayMs = 50;
    const auto start = rig.loop.now();
    rig.enet().ConnectButtonClick();
    EXPECT_FALSE(rig.socket.Active());
    EXPECT_LT(rig.loop.now() - start, 5);
}

TEST(Reconnect, CommandTimeoutReconnectsAndResendsASingleCarriageReturn)
{
    PromptPeer unit(">");
    Rig rig;
    rig.socket.connectDelayMs = 0; // loopback connects at once
    connectEthernet(rig, unit);
    auto& m = rig.main();
    // The unit stops answering the command but not the prompt checks.
    unit.answering = false;
    std::size_t mark = 0;
    rig.socket.OnConnect = [&, inner = rig.socket.OnConnect] {
        mark = rig.socket.sent.size();
        unit.answering = true;
        inner();
    };
    m.CommandText = "VER?";
    m.SendCommandAndWait(100000);
    EXPECT_EQ(rig.socket.opens, 2);
    EXPECT_TRUE(rig.socket.Active());
    EXPECT_TRUE(m.TryEnetAgainFlag); // a second timeout is final
    // After the new connection: its prompt check, then the resent CR.
    EXPECT_EQ(rig.socket.sent.substr(mark), "\r\r\n\r");
    EXPECT_TRUE(rig.op.boxes.empty());
}

TEST(Reconnect, SecondCommandTimeoutEndsWithTheTimeoutMessage)
{
    PromptPeer unit(">");
    Rig rig;
    connectEthernet(rig, unit);
    unit.answering = false;
    auto& m = rig.main();
    m.SetTryEnetAgainFlag(true);
    m.CommandText = "VER?";
    m.SendCommandAndWait(100000);
    EXPECT_EQ(rig.op.texts(),
        std::vector<std::string> { "Timeout error! Connection failure! Please check "
                                   "RS232/Ethernet connection. Exiting script." });
    EXPECT_EQ(rig.progress().CancelRequested, 1);
    EXPECT_EQ(rig.socket.opens, 1);
}

TEST(SocketError, LinkLostReconnectsQuietly)
{
    PromptPeer unit(">");
    Rig rig;
    rig.socket.connectDelayMs = 0;
    rig.socket.dropAsError = true;
    connectEthernet(rig, unit);
    rig.socket.dropFromPeer();
    rig.loop.pump(); // the end arrives as an event
    EXPECT_TRUE(rig.socket.Active());
    EXPECT_TRUE(rig.op.boxes.empty());
    EXPECT_FALSE(rig.main().TryEnetAgainFlag);
    EXPECT_EQ(rig.progress().CancelRequested, 0);
}

TEST(SocketError, GivesUpAtOnceWhileTheReconnectIsPending)
{
    PromptPeer unit(">");
    Rig rig;
    rig.socket.dropAsError = true;
    connectEthernet(rig, unit);
    rig.main().SetTryEnetAgainFlag(true);
    rig.socket.dropFromPeer();
    rig.loop.pump(); // the end arrives as an event
    EXPECT_EQ(rig.op.texts(), std::vector<std::string> { "Error! Connection to server lost" });
    EXPECT_EQ(rig.progress().CancelRequested, 1);
    EXPECT_EQ(rig.main().TimedOut, 1);
    EXPECT_FALSE(rig.main().TryEnetAgainFlag);
    EXPECT_FALSE(rig.socket.Active());
}

TEST(SocketError, LostLinkWhoseReconnectFailsSaysSo)
{
    PromptPeer unit(">");
    Rig rig;
    rig.socket.dropAsError = true;
    connectEthernet(rig, unit);
    rig.socket.unlisten("127.0.0.1", 3000);
    rig.socket.dropFromPeer();
    rig.loop.pump(); // the end arrives as an event
    EXPECT_EQ(rig.op.texts(), std::vector<std::string> { "Error! Connection to server lost" });
    EXPECT_EQ(rig.progress().CancelRequested, 0);
    EXPECT_EQ(rig.main().TimedOut, 1);
    EXPECT_FALSE(rig.socket.Active());
    EXPECT_TRUE(dialogFieldsEnabled(rig.enet()));
}

} // namespace
