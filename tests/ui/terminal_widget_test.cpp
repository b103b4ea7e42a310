// The terminal widget: the emulation as it is shown, the key paths on each
// link, double click and "Clear", the scroll bar over the history, fonts,
// and repainting once per received block.
#include "UiRig.h"
#include "support/UnitPeer.h"

#include <QScrollBar>
#include <QTest>

namespace pellomar::test {
namespace {

std::string trimmed(std::string s)
{
    s.erase(s.find_last_not_of(' ') + 1);
    return s;
}

class TerminalView : public testing::Test {
protected:
    TempDir dir;
    UiRig rig;
    ui::TerminalWidget& term = rig.terminal;

    void SetUp() override
    {
        dir.write("LoaderDefault.ini", settingsFile({ { 25, "NoSearch=TRUE" } }));
        rig.app.Start();
        QApplication::setActiveWindow(&rig.views.main);
        term.setFocus();
    }
};

// ---- keys -----------------------------------------------------------------------

enum class Link { None, Serial, Ethernet };

struct KeyCase {
    const char* name;
    Link link;
    Qt::Key key;
    char text; // 0: none
    std::string serialGets;
    std::string socketGets;
    std::string shown; // screen row 0, trailing blanks cut
    int cursorRow, cursorColumn;
    bool focusStays;
};

class KeyPath : public TerminalView, public testing::WithParamInterface<KeyCase> { };

TEST_P(KeyPath, SendsAndShows)
{
    const KeyCase& c = GetParam();
    ScriptedPeer serialPeer;
    ScriptedPeer socketPeer;
    if (c.link == Link::Serial) {
        rig.serial.addPort(1, &serialPeer);
        rig.serial.setComNumber(1);
        ASSERT_TRUE(rig.serial.open());
    } else if (c.link == Link::Ethernet) {
        rig.socket.listen("127.0.0.1", 3000, &socketPeer);
        rig.app.ClientSocketForm.ConnectButtonClick();
        ASSERT_TRUE(rig.socket.Active());
    }
    rig.main().enable_btns(); // something else to take the focus
    term.view().ClearAll();
    term.view().WriteString("ab");
    rig.serial.clearSent();
    rig.socket.sent.clear();
    term.setFocus();

    if (c.text)
        QTest::keyClick(&term, c.key, {}, 0);
    else
        QTest::keyClick(&term, c.key);
    rig.loop.pump();

    EXPECT_EQ(rig.serial.sentTo(1), c.serialGets);
    EXPECT_EQ(rig.socket.sent, c.socketGets);
    EXPECT_EQ(trimmed(term.screen().row(0)), c.shown);
    EXPECT_EQ(term.screen().cursorRow(), c.cursorRow);
    EXPECT_EQ(term.screen().cursorColumn(), c.cursorColumn);
    EXPECT_EQ(term.hasFocus(), c.focusStays);
    // A key the view takes ends the keep-alive; one that moves the focus does not.
    EXPECT_EQ(rig.main().KeepAliveEnabled, c.focusStays ? 0 : 1);
}

const KeyCase kKeys[] = {
    { "SerialLetterGoesOutUnechoed", Link::Serial, Qt::Key_X, 'x', "x", "", "ab", 0, 2, true },
    { "SerialEnterSendsCrAlone", Link::Serial, Qt::Key_Return, 0, "\r", "", "ab", 0, 2, true },
    { "SerialBackspaceSendsBsSpaceBs", Link::Serial, Qt::Key_Backspace, 0, "\b \b", "", "ab", 0, 2, true },
    { "EthernetLetterIsSentAndEchoed", Link::Ethernet, Qt::Key_X, 'x', "", "x", "abx", 0, 3, true },
    { "EthernetEnterSendsCrAndShowsCrLf", Link::Ethernet, Qt::Key_Return, 0, "", "\r", "ab", 1, 0, true },
    { "EthernetBackspaceMovesLeftWithoutErasing", Link::Ethernet, Qt::Key_Backspace, 0, "", "\b", "ab", 0, 1,
        true },
    { "NoLinkSendsAndShowsNothing", Link::None, Qt::Key_X, 'x', "", "", "ab", 0, 2, true },
    { "TabMovesTheFocusAndIsNotSent", Link::Serial, Qt::Key_Tab, 0, "", "", "ab", 0, 2, false },
    { "ArrowMovesTheFocusAndIsNotSent", Link::Serial, Qt::Key_Right, 0, "", "", "ab", 0, 2, false },
};
INSTANTIATE_TEST_SUITE_P(Keys, KeyPath, testing::ValuesIn(kKeys),
    [](const testing::TestParamInfo<KeyCase>& i) { return i.param.name; });

// ---- what is shown ------------------------------------------------------------------

TEST_F(TerminalView, ReceivedSerialBytesAreShownAndRepaintedOncePerBlock)
{
    // A unit sending without pause: blocks of bytes arrive between paints.
    ScriptedPeer unit;
    rig.serial.addPort(1, &unit);
    rig.serial.setComNumber(1);
    ASSERT_TRUE(rig.serial.open());
    term.view().ClearAll();
    QApplication::processEvents();
    const int paintsBefore = term.paints();

    std::string line = "0123456789";
    for (int i = 0; i < 50; ++i)
        unit.say(line + "\r\n", rig.loop.now());
    rig.loop.pump();
    QApplication::processEvents();

    EXPECT_EQ(term.screen().historySize(), 50 + 1 - 16);
    EXPECT_EQ(trimmed(term.screen().row(14)), line);
    // Everything arrived in one pass of the loop, and was painted once.
    EXPECT_EQ(term.paints() - paintsBefore, 1);
}

TEST_F(TerminalView, ScrollBarCoversTheHistoryAndFollowsNewOutput)
{
    auto* bar = term.verticalScrollBar();
    EXPECT_EQ(bar->maximum(), 0);
    for (int i = 0; i < 150; ++i)
        term.view().WriteString("line " + std::to_string(i) + "\r\n");
    EXPECT_EQ(bar->maximum(), 100);
    EXPECT_EQ(bar->value(), 100);
    EXPECT_EQ(term.topLine(), 100);

    // Scrolled back, new output does not pull the view down.
    bar->setValue(10);
    term.view().WriteString("more\r\n");
    EXPECT_EQ(bar->value(), 10);
    EXPECT_EQ(trimmed(term.screen().line(term.topLine())).substr(0, 5), "line ");
}

TEST_F(TerminalView, DoubleClickAndClearEraseScreenAndHistory)
{
    for (const bool byMenu : { false, true }) {
        for (int i = 0; i < 30; ++i)
            term.view().WriteString("text\r\n");
        ASSERT_GT(term.screen().historySize(), 0);
        if (byMenu)
            rig.choose("Clear1");
        else
            QTest::mouseDClick(term.viewport(), Qt::LeftButton);
        EXPECT_EQ(term.screen().historySize(), 0) << byMenu;
        EXPECT_EQ(trimmed(term.screen().row(0)), "");
        EXPECT_EQ(term.screen().cursorRow(), 0);
        EXPECT_EQ(term.verticalScrollBar()->maximum(), 0);
    }
}

TEST_F(TerminalView, StartsWithSilverCourierTwelvePixelsOnBlack)
{
    EXPECT_EQ(term.backgroundColour(), QColor(0, 0, 0));
    EXPECT_EQ(term.textColour(), QColor(192, 192, 192));
    EXPECT_EQ(term.view().font().name, "Courier New");
    EXPECT_EQ(term.cellFont().pixelSize(), 12);
    EXPECT_TRUE(QFontInfo(term.cellFont()).fixedPitch());
}

TEST_F(TerminalView, FontDialogChoiceReachesTheView)
{
    Font chosen;
    chosen.name = "DejaVu Sans Mono";
    chosen.pixelHeight = 16;
    chosen.bold = true;
    chosen.color = Rgb { 0, 255, 0 };
    rig.op.fontAnswer = chosen;
    rig.choose("TerminalFonts1");
    EXPECT_EQ(term.view().font(), chosen);
    EXPECT_EQ(term.cellFont().pixelSize(), 16);
    EXPECT_TRUE(term.cellFont().bold());
    EXPECT_EQ(term.textColour(), QColor(0, 255, 0));

    // Cancel changes nothing.
    rig.op.fontAnswer.reset();
    rig.choose("TerminalFonts1");
    EXPECT_EQ(term.view().font(), chosen);
}

TEST_F(TerminalView, DisabledViewTakesNoFocus)
{
    term.view().setEnabled(false);
    EXPECT_FALSE(term.isEnabled());
    EXPECT_FALSE(term.view().setFocus());
    term.view().setEnabled(true);
    EXPECT_TRUE(term.view().setFocus());
}

} // namespace
} // namespace pellomar::test
