// The terminal window: the emulation as it is drawn, the key paths on each
// link (typed as WM_CHAR and WM_KEYDOWN), double click and "Clear", the
// scroll bars over the history and the columns, fonts, and one paint per
// received block.
#include "Win32Rig.h"

#include <algorithm>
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
    Win32Rig rig;
    win32ui::TerminalWindow& term = rig.terminal;
    HWND hwnd() const { return term.hwnd(); }

    void SetUp() override
    {
        dir.write("LoaderDefault.ini", settingsFile({ { 25, "NoSearch=TRUE" } }));
        rig.app.Start();
        SetFocus(hwnd());
    }
    void type(char c) { send(hwnd(), WM_CHAR, WPARAM(static_cast<unsigned char>(c)), 1); }
    void key(WPARAM vk)
    {
        send(hwnd(), WM_KEYDOWN, vk, 1);
        send(hwnd(), WM_KEYUP, vk, 0xC0000001);
    }
    SCROLLINFO bar(int which)
    {
        SCROLLINFO si {};
        si.cbSize = sizeof si;
        si.fMask = SIF_ALL;
        GetScrollInfo(hwnd(), which, &si);
        return si;
    }
};

// ---- keys -----------------------------------------------------------------------

enum class Link { None, Serial, Ethernet };

struct KeyCase {
    const char* name;
    Link link;
    char typed;   // a character key (WM_CHAR), or 0
    WPARAM vk;    // else a key that gives no character (WM_KEYDOWN)
    std::string serialGets;
    std::string socketGets;
    std::string shown; // screen row 0, trailing blanks cut
    int cursorRow, cursorColumn;
    bool focusStays;
    // A key the view takes ends the keep-alive; one that moves the focus, or
    // that the view does not take, does not.
    int keepAlive;
};

void PrintTo(const KeyCase& c, std::ostream* os)
{
    *os << c.name;
}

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
    SetFocus(hwnd());

    if (c.typed) {
        // As TranslateMessage makes them: the key, its character, the key up.
        send(hwnd(), WM_KEYDOWN, WPARAM(VkKeyScanW(wchar_t(c.typed)) & 0xFF), 1);
        type(c.typed);
        send(hwnd(), WM_KEYUP, WPARAM(VkKeyScanW(wchar_t(c.typed)) & 0xFF), 0xC0000001);
    } else {
        key(c.vk);
    }
    rig.loop.pump();

    EXPECT_EQ(rig.serial.sentTo(1), c.serialGets);
    EXPECT_EQ(rig.socket.sent, c.socketGets);
    EXPECT_EQ(trimmed(term.screen().row(0)), c.shown);
    EXPECT_EQ(term.screen().cursorRow(), c.cursorRow);
    EXPECT_EQ(term.screen().cursorColumn(), c.cursorColumn);
    EXPECT_EQ(GetFocus() == hwnd(), c.focusStays);
    EXPECT_EQ(rig.main().KeepAliveEnabled, c.keepAlive);
}

const KeyCase kKeys[] = {
    { "SerialLetterGoesOutUnechoed", Link::Serial, 'x', 0, "x", "", "ab", 0, 2, true, 0 },
    { "SerialEnterSendsCrAlone", Link::Serial, '\r', 0, "\r", "", "ab", 0, 2, true, 0 },
    { "SerialBackspaceSendsBsSpaceBs", Link::Serial, '\b', 0, "\b \b", "", "ab", 0, 2, true, 0 },
    { "EthernetLetterIsSentAndEchoed", Link::Ethernet, 'x', 0, "", "x", "abx", 0, 3, true, 0 },
    { "EthernetEnterSendsCrAndShowsCrLf", Link::Ethernet, '\r', 0, "", "\r", "ab", 1, 0, true, 0 },
    { "EthernetBackspaceMovesLeftWithoutErasing", Link::Ethernet, '\b', 0, "", "\b", "ab", 0, 1, true, 0 },
    { "NoLinkSendsAndShowsNothing", Link::None, 'x', 0, "", "", "ab", 0, 2, true, 0 },
    { "TabMovesTheFocusAndIsNotSent", Link::Serial, 0, VK_TAB, "", "", "ab", 0, 2, false, 1 },
    { "ArrowMovesTheFocusAndIsNotSent", Link::Serial, 0, VK_RIGHT, "", "", "ab", 0, 2, false, 1 },
    { "DeleteIsNotSent", Link::Serial, 0, VK_DELETE, "", "", "ab", 0, 2, true, 1 },
};
INSTANTIATE_TEST_SUITE_P(Keys, KeyPath, testing::ValuesIn(kKeys),
    [](const testing::TestParamInfo<KeyCase>& i) { return i.param.name; });

TEST_F(TerminalView, TabCharacterAfterItsKeyIsNotSentEither)
{
    ScriptedPeer peer;
    rig.serial.addPort(1, &peer);
    rig.serial.setComNumber(1);
    ASSERT_TRUE(rig.serial.open());
    rig.serial.clearSent();
    type('\t');
    rig.loop.pump();
    EXPECT_EQ(rig.serial.sentTo(1), "");
}

// ---- what is shown ------------------------------------------------------------------

TEST_F(TerminalView, ReceivedSerialBytesAreShownAndPaintedOncePerBlock)
{
    // A unit sending without pause: blocks of bytes arrive between paints.
    ScriptedPeer unit;
    rig.serial.addPort(1, &unit);
    rig.serial.setComNumber(1);
    ASSERT_TRUE(rig.serial.open());
    term.view().ClearAll();
    UpdateWindow(hwnd());
    const int paintsBefore = term.paints();

    const std::string line = "0123456789";
    for (int i = 0; i < 50; ++i)
        unit.say(line + "\r\n", rig.loop.now());
    rig.loop.pump();
    UpdateWindow(hwnd());

    EXPECT_EQ(term.screen().historySize(), 50 + 1 - 16);
    EXPECT_EQ(trimmed(term.screen().row(14)), line);
    // Everything arrived in one pass of the loop, and was painted once, at once.
    EXPECT_EQ(term.paints() - paintsBefore, 1);
}

TEST_F(TerminalView, ScrollBarCoversTheHistoryAndFollowsNewOutput)
{
    for (int i = 0; i < 40; ++i)
        term.view().WriteString("line " + std::to_string(i) + "\r\n");
    const SCROLLINFO v = bar(SB_VERT);
    EXPECT_EQ(v.nMin, 0);
    EXPECT_EQ(v.nMax, term.screen().lineCount() - 1);
    EXPECT_EQ(int(v.nPage), term.visibleRows());
    // At the bottom: the cursor's row in view.
    EXPECT_EQ(v.nPos, term.screen().lineCount() - term.visibleRows());
    EXPECT_EQ(term.topLine(), v.nPos);

    // Scrolled up by the operator, new output leaves the view where it is.
    send(hwnd(), WM_VSCROLL, MAKEWPARAM(SB_TOP, 0), 0);
    EXPECT_EQ(term.topLine(), 0);
    term.view().WriteString("more\r\n");
    EXPECT_EQ(term.topLine(), 0);
    send(hwnd(), WM_VSCROLL, MAKEWPARAM(SB_BOTTOM, 0), 0);
    term.view().WriteString("and more\r\n");
    EXPECT_EQ(term.topLine(), term.screen().lineCount() - term.visibleRows());
    // Page Up moves a page back.
    const int top = term.topLine();
    key(VK_PRIOR);
    EXPECT_EQ(term.topLine(), top - term.visibleRows());
}

TEST_F(TerminalView, DoubleClickAndClearEraseScreenAndHistory)
{
    for (int i = 0; i < 20; ++i)
        term.view().WriteString("text\r\n");
    ASSERT_GT(term.screen().historySize(), 0);
    send(hwnd(), WM_LBUTTONDBLCLK, MK_LBUTTON, MAKELPARAM(20, 20));
    EXPECT_EQ(term.screen().historySize(), 0);
    EXPECT_EQ(trimmed(term.screen().row(0)), "");
    term.view().WriteString("again");
    rig.choose(ids::kClear);
    EXPECT_EQ(trimmed(term.screen().row(0)), "");
    EXPECT_EQ(term.screen().cursorColumn(), 0);
}

TEST_F(TerminalView, StartsWithSilverCourierTwelvePixelsOnBlack)
{
    const Font f = term.view().font();
    EXPECT_EQ(f.name, "Courier New");
    EXPECT_EQ(f.pixelHeight, 12);
    EXPECT_EQ(term.textColour(), RGB(192, 192, 192));
    EXPECT_EQ(term.background(), RGB(0, 0, 0));
    // Drawn in Courier New, or where it is missing in a face whose printable
    // characters are all as wide.
    const HDC dc = GetDC(hwnd());
    const std::wstring face = term.drawnFace();
    win32ui::Gdi<HFONT> drawn(win32ui::makeFont(face.c_str(), 12, false, FIXED_PITCH));
    int widths[95] {};
    {
        win32ui::DcFont selected(dc, drawn);
        GetCharWidth32W(dc, 32, 126, widths);
    }
    ReleaseDC(hwnd(), dc);
    EXPECT_TRUE(std::all_of(std::begin(widths), std::end(widths), [&](int w) { return w == widths[0]; }))
        << win32ui::narrow(face);
    // 80 columns do not fit the designed width: the horizontal bar is there.
    EXPECT_LT(term.visibleColumns(), TerminalScreen::kColumns);
    EXPECT_NE(GetWindowLongPtrW(hwnd(), GWL_STYLE) & WS_HSCROLL, 0);
}

TEST_F(TerminalView, FontDialogChoiceReachesTheView)
{
    Font chosen;
    chosen.name = "DejaVu Sans Mono";
    chosen.pixelHeight = 16;
    chosen.bold = true;
    chosen.color = Rgb { 0, 255, 0 };
    rig.op.fontAnswer = chosen;
    const int cellHeight = term.cellHeight();
    rig.choose(ids::kFonts);
    EXPECT_EQ(rig.op.fontDialogs, 1);
    EXPECT_EQ(term.view().font(), chosen);
    EXPECT_EQ(term.textColour(), RGB(0, 255, 0));
    EXPECT_GT(term.cellHeight(), cellHeight);
}

TEST_F(TerminalView, DisabledViewTakesNoFocus)
{
    term.view().setEnabled(false);
    EXPECT_FALSE(IsWindowEnabled(hwnd()));
    EXPECT_FALSE(term.view().setFocus());
    term.view().setEnabled(true);
    EXPECT_TRUE(term.view().setFocus());
    EXPECT_EQ(GetFocus(), hwnd());
}

// ---- the grid as drawn ----------------------------------------------------------------

// Bounding box of the pixels in rows [top, top + height) brighter than half
// the text colour: the cursor block and any character drawn in text colour.
RECT inkIn(const Picture& p, int top, int height)
{
    RECT box { p.width, p.height, -1, -1 };
    for (int y = std::max(0, top); y < std::min(p.height, top + height); ++y) {
        for (int x = 0; x < p.width; ++x) {
            if (GetGValue(p.at(x, y)) > 96) {
                box.left = std::min<LONG>(box.left, x);
                box.top = std::min<LONG>(box.top, y);
                box.right = std::max<LONG>(box.right, x);
                box.bottom = std::max<LONG>(box.bottom, y);
            }
        }
    }
    return box;
}

bool empty(const RECT& r)
{
    return r.right < r.left;
}

class TerminalGrid : public TerminalView {
public:
    // Shows `column` by scrolling as far right as needed (as a drag of the
    // thumb ends), then returns the column's left edge in the view.
    int scrollTo(int column)
    {
        const int to = std::clamp(column - term.visibleColumns() + 1, 0, term.lastFirstColumn());
        send(hwnd(), WM_HSCROLL, MAKEWPARAM(SB_THUMBPOSITION, to), 0);
        return leftOf(column);
    }
    int leftOf(int column) const { return (column - term.firstColumn()) * term.cellWidth(); }
    // The only thing in text colour on the cursor's row must be the block
    // cursor, one cell wide at `left`, with its character inverted inside.
    void expectCursorAlone(int column, int left)
    {
        SCOPED_TRACE(win32ui::narrow(term.drawnFace()) + " " + std::to_string(term.view().font().pixelHeight) + " px");
        const int h = term.cellHeight();
        const int top = (term.screen().historySize() + term.screen().cursorRow() - term.topLine()) * h;
        const Picture p = grab(hwnd());
        const RECT ink = inkIn(p, top, h);
        ASSERT_FALSE(empty(ink)) << "column " << column << ": no cursor in view";
        EXPECT_NEAR(ink.left, left, 1) << "column " << column;
        EXPECT_NEAR(ink.right - ink.left + 1, term.cellWidth(), 1) << "column " << column;
        EXPECT_LE(ink.right, p.width - 1) << "column " << column;
        int dark = 0;
        for (int y = ink.top; y <= ink.bottom; ++y)
            for (int x = ink.left; x <= ink.right; ++x)
                dark += GetGValue(p.at(x, y)) < 96;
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
            const int left = scrollTo(column);
            expectCursorAlone(column, left);
            // Row 0: the last 'i' ends before the cursor's cell begins.
            const RECT row0 = inkIn(grab(hwnd()), 0, term.cellHeight());
            ASSERT_FALSE(empty(row0)) << family;
            EXPECT_LE(row0.right, left) << family << " column " << column;
            EXPECT_GE(row0.right, left - term.cellWidth()) << family << " column " << column;
        }
    }
}

TEST_F(TerminalGrid, LastColumnsScrollIntoViewAndAnArrowClickMovesAColumn)
{
    const int w = term.cellWidth();
    const int viewWidth = win32ui::clientSize(hwnd()).cx;
    // At the designed size and font not every column fits.
    ASSERT_LT(term.visibleColumns(), TerminalScreen::kColumns);
    EXPECT_LE(term.visibleColumns() * w, viewWidth);
    EXPECT_GT((term.visibleColumns() + 1) * w, viewWidth);
    const SCROLLINFO h = bar(SB_HORZ);
    EXPECT_EQ(h.nMax, TerminalScreen::kColumns - 1);
    EXPECT_EQ(int(h.nPage), term.visibleColumns());
    send(hwnd(), WM_HSCROLL, MAKEWPARAM(SB_RIGHT, 0), 0);
    // Column 80 is wholly in view, and no whole column more would fit.
    const int right = leftOf(TerminalScreen::kColumns - 1) + w;
    EXPECT_LE(right, viewWidth);
    EXPECT_GT(right + w, viewWidth);

    send(hwnd(), WM_HSCROLL, MAKEWPARAM(SB_LEFT, 0), 0);
    // Each click of the arrow moves exactly one column.
    term.view().WriteString(std::string(20, ' ') + "X\b");
    for (int clicks = 1; clicks <= 9; ++clicks) {
        send(hwnd(), WM_HSCROLL, MAKEWPARAM(SB_LINERIGHT, 0), 0);
        EXPECT_EQ(term.firstColumn(), clicks);
        expectCursorAlone(20, (20 - clicks) * w);
    }
}

struct SidewaysCase {
    const char* name;
    // Sets the scene and acts; returns the column the cursor must be seen in.
    std::function<int(TerminalGrid&)> act;
};

void PrintTo(const SidewaysCase& c, std::ostream* os)
{
    *os << c.name;
}

class CursorSideways : public TerminalGrid, public testing::WithParamInterface<SidewaysCase> { };

TEST_P(CursorSideways, StaysInView)
{
    term.view().ClearAll();
    const int expected = GetParam().act(*this);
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
    send(t.hwnd(), WM_HSCROLL, MAKEWPARAM(SB_RIGHT, 0), 0);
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
            t.rig.choose(ids::kClear);
            t.term.view().WriteString("X\b");
            return 0;
        } },
    { "DoubleClickWithTheViewScrolledRight",
        [](TerminalGrid& t) {
            t.term.view().WriteString("some text");
            scrollRight(t);
            send(t.hwnd(), WM_LBUTTONDBLCLK, MK_LBUTTON, MAKELPARAM(10, 10));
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
    term.view().WriteString(std::string(79, '=') + "\r\n");
    send(hwnd(), WM_HSCROLL, MAKEWPARAM(SB_RIGHT, 0), 0);
    for (int i = 0; i < 5; ++i)
        term.view().WriteString("ok\r\n");
    EXPECT_EQ(term.firstColumn(), term.lastFirstColumn());
}

TEST_F(TerminalGrid, EveryRowIsReachableWithATallFont)
{
    for (const int pixels : { 19, 24, 32 }) { // 14, 18 and 24 points
        Font f;
        f.pixelHeight = pixels;
        term.view().setFont(f);
        term.view().ClearAll();
        for (int r = 0; r < TerminalScreen::kRows - 1; ++r)
            term.view().WriteString("line " + std::to_string(r) + "\r\n");
        // The unit's echo on the bottom row, where the cursor waits.
        term.view().WriteString("X\b");
        ASSERT_EQ(term.screen().cursorRow(), TerminalScreen::kRows - 1);
        // Without scrolling by hand, the cursor's row is in view.
        expectCursorAlone(0, scrollTo(0));

        // The first row at the top of the range, the bottom row at its end.
        send(hwnd(), WM_VSCROLL, MAKEWPARAM(SB_TOP, 0), 0);
        EXPECT_EQ(term.topLine(), 0) << pixels;
        send(hwnd(), WM_VSCROLL, MAKEWPARAM(SB_BOTTOM, 0), 0);
        expectCursorAlone(0, scrollTo(0));

        // A new line from the unit scrolls the screen; its cursor stays in view.
        term.view().WriteString("\r\nX\b");
        ASSERT_EQ(term.screen().historySize(), 1);
        expectCursorAlone(0, scrollTo(0));
    }
}

} // namespace
} // namespace pellomar::test
