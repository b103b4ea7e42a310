// The terminal widget: the emulation as it is shown, the key paths on each
// link, double click and "Clear", the scroll bar over the history, fonts,
// and repainting once per received block.
#include "UiRig.h"
#include "support/UnitPeer.h"

#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTest>
#include <algorithm>
#include <cmath>
#include <functional>

namespace pellomar::test {
namespace {

std::string trimmed(std::string s)
{
    s.erase(s.find_last_not_of(' ') + 1);
    return s;
}

class TerminalView : public testing::Test {
public:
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

// Alt with a key belongs to the menus' access keys (Alt+C, Alt+T, Alt+X):
// nothing of it reaches the unit, with or without a menu of that key.
TEST_F(TerminalView, AltCombinationsSendNothingToTheUnit)
{
    ScriptedPeer peer;
    rig.serial.addPort(1, &peer);
    rig.serial.setComNumber(1);
    ASSERT_TRUE(rig.serial.open());
    term.setFocus();
    rig.serial.clearSent();
    for (const Qt::Key k : { Qt::Key_C, Qt::Key_T, Qt::Key_X, Qt::Key_Q })
        QTest::keyClick(&term, k, Qt::AltModifier);
    rig.loop.pump();
    EXPECT_EQ(rig.serial.sentTo(1), "");
    QTest::keyClick(&term, Qt::Key_Q);
    rig.loop.pump();
    EXPECT_EQ(rig.serial.sentTo(1), "q");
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
    // What the user sees, whatever the machine's fonts call themselves
    // (fontconfig may give Courier's stand-in without the fixed-pitch flag):
    // Courier New or a face whose narrowest and widest letters are as wide.
    const QFontMetricsF fm(term.cellFont());
    EXPECT_TRUE(QFontInfo(term.cellFont()).family() == "Courier New"
        || fm.horizontalAdvance(QChar('i')) == fm.horizontalAdvance(QChar('W')))
        << QFontInfo(term.cellFont()).family().toStdString();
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

// ---- the grid as drawn ----------------------------------------------------------------

// Bounding box of the pixels in rows [top, top + height) brighter than half
// the text colour: the cursor block and any character drawn in text colour.
QRect inkIn(const QImage& image, int top, int height)
{
    QRect box;
    for (int y = std::max(0, top); y < std::min(image.height(), top + height); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (qGreen(image.pixel(x, y)) > 96)
                box |= QRect(x, y, 1, 1);
        }
    }
    return box;
}

class TerminalGrid : public TerminalView {
public:
    QImage shot() { return term.viewport()->grab().toImage(); }
    // Shows `column` by scrolling as far right as needed, then returns the
    // column's left edge in the viewport.
    qreal scrollTo(int column)
    {
        QApplication::processEvents(); // the scroll bars' layout
        QScrollBar* h = term.horizontalScrollBar();
        h->setValue(std::clamp(column - term.visibleColumns() + 1, 0, h->maximum()));
        return leftOf(column);
    }
    qreal leftOf(int column) const { return (column - term.firstColumn()) * term.cellSize().width(); }
    // The only thing in text colour on the cursor's row must be the block
    // cursor, one cell wide at `left`, with its character inverted inside.
    void expectCursorAlone(int column, qreal left)
    {
        SCOPED_TRACE(QFontInfo(term.cellFont()).family().toStdString() + " "
            + std::to_string(term.cellFont().pixelSize()) + " px");
        const int cellHeight = int(term.cellSize().height());
        const int top
            = (term.screen().historySize() + term.screen().cursorRow() - term.topLine()) * cellHeight;
        const QImage image = shot();
        const QRect ink = inkIn(image, top, cellHeight);
        ASSERT_FALSE(ink.isEmpty()) << "column " << column << ": no cursor in view";
        EXPECT_NEAR(ink.left(), left, 1.0) << "column " << column;
        EXPECT_NEAR(ink.width(), term.cellSize().width(), 1.5) << "column " << column;
        EXPECT_LE(ink.right(), image.width() - 1) << "column " << column;
        int dark = 0;
        for (int y = ink.top(); y <= ink.bottom(); ++y)
            for (int x = ink.left(); x <= ink.right(); ++x)
                dark += qGreen(image.pixel(x, y)) < 96;
        EXPECT_GT(dark, 3) << "column " << column << ": the character under the cursor is not drawn there";
    }
    void putCursorOnLetter(int column, char letter = 'X')
    {
        term.view().ClearAll();
        term.view().WriteString(std::string(std::size_t(column), ' ') + letter + "\b");
        ASSERT_EQ(term.screen().cursorColumn(), column);
    }
};

TEST_F(TerminalGrid, CursorStandsOnItsCellAtEveryColumn)
{
    for (int column = 0; column < TerminalScreen::kColumns; ++column) {
        putCursorOnLetter(column);
        expectCursorAlone(column, scrollTo(column));
    }
}

TEST_F(TerminalGrid, RowsAreDrawnOnTheSameGridAsTheCursor)
{
    // A character written through a whole row lands in the cell the cursor
    // marks when it stands on it; with a proportional font too.
    for (const char* family : { "Courier New", "DejaVu Sans" }) {
        Font f;
        f.name = family;
        term.view().setFont(f);
        for (const int column : { 1, 30, 60, 79 }) {
            term.view().ClearAll();
            // Narrow letters before the one the cursor stands on.
            term.view().WriteString(std::string(std::size_t(column), 'i') + "\r\n");
            term.view().WriteString(std::string(std::size_t(column), ' ') + "W\b");
            const qreal left = scrollTo(column);
            expectCursorAlone(column, left);
            // Row 0: the last 'i' ends before the cursor's cell begins.
            const QRect row0 = inkIn(shot(), 0, int(term.cellSize().height()));
            ASSERT_FALSE(row0.isEmpty()) << family;
            EXPECT_LE(row0.right(), left + 0.5) << family << " column " << column;
            EXPECT_GE(row0.right(), left - term.cellSize().width()) << family << " column " << column;
        }
    }
}

TEST_F(TerminalGrid, LastColumnsScrollIntoViewAndAnArrowClickMovesAColumn)
{
    QApplication::processEvents();
    QScrollBar* h = term.horizontalScrollBar();
    ASSERT_TRUE(h->isVisible());
    const qreal w = term.cellSize().width();
    // At the designed size and font not every column fits.
    ASSERT_LT(term.visibleColumns(), TerminalScreen::kColumns);
    EXPECT_LE(term.visibleColumns() * w, term.viewport()->width());
    EXPECT_GT((term.visibleColumns() + 1) * w, term.viewport()->width());
    h->setValue(h->maximum());
    // Column 80 is wholly in view, and no whole column more would fit.
    const qreal right = leftOf(TerminalScreen::kColumns - 1) + w;
    EXPECT_LE(right, term.viewport()->width());
    EXPECT_GT(right + w, term.viewport()->width());

    h->setValue(0);
    QStyleOptionSlider option;
    option.initFrom(h);
    option.orientation = Qt::Horizontal;
    option.minimum = h->minimum();
    option.maximum = h->maximum();
    option.sliderPosition = h->value();
    option.sliderValue = h->value();
    option.singleStep = h->singleStep();
    option.pageStep = h->pageStep();
    const QRect arrow
        = h->style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarAddLine, h);
    ASSERT_FALSE(arrow.isEmpty());
    // Each click moves exactly one column: the cursor's cell moves left by
    // one cell width, and nine clicks move nine columns.
    term.view().WriteString(std::string(20, ' ') + "X\b");
    for (int clicks = 1; clicks <= 9; ++clicks) {
        QTest::mouseClick(h, Qt::LeftButton, {}, arrow.center());
        EXPECT_EQ(term.firstColumn(), clicks);
        expectCursorAlone(20, (20 - clicks) * w);
    }
}

struct SidewaysCase {
    const char* name;
    // Sets the scene and acts; returns the column the cursor must be seen
    // in, or -1 where the view must stay where the operator put it.
    std::function<int(TerminalGrid&)> act;
};

void PrintTo(const SidewaysCase& c, std::ostream* os)
{
    *os << c.name;
}

class CursorSideways : public TerminalGrid, public testing::WithParamInterface<SidewaysCase> { };

TEST_P(CursorSideways, StaysInView)
{
    QApplication::processEvents();
    term.view().ClearAll();
    const int expected = GetParam().act(*this);
    QApplication::processEvents();
    ASSERT_GE(expected, 0);
    expectCursorAlone(expected, leftOf(expected));
}

// The unit's echo, one character a write, up to the last column (blanks,
// so that only the cursor is in text colour on its row).
int typeALine(TerminalGrid& t)
{
    for (int c = 0; c < TerminalScreen::kColumns; ++c) {
        t.term.view().WriteChar(' ');
        const int cell = t.term.screen().cursorCell();
        EXPECT_GE(cell, t.term.firstColumn()) << "column " << c;
        EXPECT_LT(cell, t.term.firstColumn() + t.term.visibleColumns()) << "column " << c;
    }
    // The block cursor waits on the last column; BS space BS as the unit's
    // erase puts it back on the letter there.
    t.term.view().WriteString("\bZ\b");
    return TerminalScreen::kColumns - 1;
}

void scrollRight(TerminalGrid& t)
{
    t.term.horizontalScrollBar()->setValue(t.term.horizontalScrollBar()->maximum());
    ASSERT_GT(t.term.firstColumn(), 0);
}

const SidewaysCase kSideways[] = {
    { "TypedPastTheLastColumnInView", typeALine },
    { "LongLineInOneBlock",
        [](TerminalGrid& t) {
            t.term.view().WriteString(std::string(75, ' ') + "Y\b");
            return 75;
        } },
    { "NewLineAfterALongLineBringsColumnOneBack",
        [](TerminalGrid& t) {
            typeALine(t);
            t.term.view().WriteString("\r\nX\b");
            return 0;
        } },
    { "ClearWithTheViewScrolledRight",
        [](TerminalGrid& t) {
            scrollRight(t);
            t.rig.choose("Clear1");
            t.term.view().WriteString("X\b");
            return 0;
        } },
    { "DoubleClickWithTheViewScrolledRight",
        [](TerminalGrid& t) {
            t.term.view().WriteString("some text");
            scrollRight(t);
            QTest::mouseDClick(t.term.viewport(), Qt::LeftButton);
            t.term.view().WriteString("X\b");
            return 0;
        } },
    { "NewEthernetConnectionWithTheViewScrolledRight",
        [](TerminalGrid& t) {
            UnitPeer unit;
            unit.model.setEcho(false);
            t.rig.socket.listen("127.0.0.1", 3000, &unit);
            typeALine(t);
            EXPECT_GT(t.term.firstColumn(), 0);
            t.rig.app.ClientSocketForm.ConnectButtonClick();
            EXPECT_TRUE(t.rig.socket.Active());
            EXPECT_EQ(t.term.screen().cursorColumn(), 0);
            EXPECT_EQ(t.term.firstColumn(), 0);
            t.term.view().WriteString("X\b");
            t.rig.socket.Close();
            t.rig.loop.pump();
            return 0;
        } },
};
INSTANTIATE_TEST_SUITE_P(Writes, CursorSideways, testing::ValuesIn(kSideways),
    [](const testing::TestParamInfo<SidewaysCase>& i) { return i.param.name; });

TEST_F(TerminalGrid, ViewScrolledAwayFromTheCursorStaysWhereTheOperatorPutIt)
{
    // Reading the right-hand end of earlier lines while the unit writes at
    // column 1: the view does not jump back.
    QApplication::processEvents();
    term.view().WriteString(std::string(79, '=') + "\r\n");
    QScrollBar* h = term.horizontalScrollBar();
    h->setValue(h->maximum());
    for (int i = 0; i < 5; ++i)
        term.view().WriteString("ok\r\n");
    EXPECT_EQ(term.firstColumn(), h->maximum());
}

TEST_F(TerminalGrid, EveryRowIsReachableWithATallFont)
{
    for (const int pixels : { 19, 24, 32 }) { // 14, 18 and 24 points
        Font f;
        f.pixelHeight = pixels;
        term.view().setFont(f);
        term.view().ClearAll();
        QScrollBar* v = term.verticalScrollBar();
        for (int r = 0; r < TerminalScreen::kRows - 1; ++r)
            term.view().WriteString("line " + std::to_string(r) + "\r\n");
        // The unit's echo on the bottom row, where the cursor waits.
        term.view().WriteString("X\b");
        ASSERT_EQ(term.screen().cursorRow(), TerminalScreen::kRows - 1);
        // Without scrolling by hand, the cursor's row is in view.
        expectCursorAlone(0, scrollTo(0));

        // The first row at the top of the range, the bottom row at its end.
        v->setValue(0);
        EXPECT_EQ(term.topLine(), 0) << pixels;
        v->setValue(v->maximum());
        expectCursorAlone(0, scrollTo(0));

        // A new line from the unit scrolls the screen; its cursor stays in view.
        term.view().WriteString("\r\nX\b");
        ASSERT_EQ(term.screen().historySize(), 1);
        expectCursorAlone(0, scrollTo(0));
    }
}

} // namespace
} // namespace pellomar::test
