// The teletype emulation of the terminal view, as rows of bytes in and the
// screen and cursor they leave.
#include "platform/TerminalScreen.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace pellomar {
namespace {

using Screen = TerminalScreen;

// Cuts trailing blanks only; blanks inside the row stay. On a blank row the search gives npos, and
// npos + 1 wraps to 0, so the whole string is erased.
std::string rowText(const Screen& s, int r)
{
    std::string t = s.row(r);
    t.erase(t.find_last_not_of(' ') + 1);
    return t;
}

std::string repeat(char c, int n)
{
    return std::string(std::size_t(n), c);
}

// Input bytes and what they must leave behind. Rows and columns count from 0, and column 80 means
// just past the last cell.
struct Case {
    const char* name;
    std::string in;
    std::vector<std::string> rows; // screen rows from the top, trailing blanks cut
    int cursorRow;
    int cursorColumn;
};

class Emulation : public testing::TestWithParam<Case> { };

TEST_P(Emulation, LeavesScreenAndCursor)
{
    const Case& c = GetParam();
    Screen s;
    s.write(c.in);
    for (int r = 0; r < Screen::kRows; ++r) {
        // Rows beyond the list must be blank, so a case names only the rows it fills and stray
        // output further down still fails.
        const std::string want = r < int(c.rows.size()) ? c.rows[std::size_t(r)] : "";
        EXPECT_EQ(rowText(s, r), want) << "row " << r;
    }
    EXPECT_EQ(s.cursorRow(), c.cursorRow);
    EXPECT_EQ(s.cursorColumn(), c.cursorColumn);

    // One byte at a time gives the same screen as one block.
    Screen bytewise;
    for (char b : c.in)
        bytewise.write(b);
    for (int r = 0; r < Screen::kRows; ++r)
        EXPECT_EQ(bytewise.row(r), s.row(r));
    EXPECT_EQ(bytewise.cursorColumn(), s.cursorColumn());
    EXPECT_EQ(bytewise.cursorRow(), s.cursorRow());
}

// The wrap is delayed: the 80th character leaves the cursor at 80 and only the next printable
// moves to a new row, which is why a full line followed by CR LF gives no blank row. Erasing from
// there goes 80, 79, blank at 79, 79. Tabs stop at column 79: from 75 both tabs end there, and Z
// fills the last cell. 0x7F counts as printable, unlike the control bytes before it.
const Case kCases[] = {
    { "PrintableAdvancesTheCursor", "abc", { "abc" }, 0, 3 },
    { "CrGoesToColumnOne", "abc\rX", { "Xbc" }, 0, 1 },
    { "LfGoesDownKeepingTheColumn", "ab\ncd", { "ab", "  cd" }, 1, 4 },
    { "CrLfStartsANewLine", "ab\r\ncd", { "ab", "cd" }, 1, 2 },
    { "BsMovesLeftWithoutErasing", "abc\b\b", { "abc" }, 0, 1 },
    { "BsSpaceBsErasesTheLastCharacter", "abc\b \b", { "ab" }, 0, 2 },
    { "BsAtColumnOneStays", "\b\bx", { "x" }, 0, 1 },
    { "TabToTheNextStopOfEight", "a\tb", { "a       b" }, 0, 9 },
    { "TabOnAStopGoesToTheNext", "12345678\tx", { "12345678        x" }, 0, 17 },
    { "TabNeverPassesTheLastColumn", repeat('x', 75) + "\t\tZ", { repeat('x', 75) + "    Z" }, 0, 80 },
    { "BelPrintsNothing", "a\ab", { "ab" }, 0, 2 },
    { "OtherControlBytesAreIgnored", std::string("a\x01\x1b\x0c\x0b\x7f", 6) + "b",
        { std::string("a\x7f") + "b" }, 0, 3 },
    { "HighBytesArePrinted", "\xe9\xff", { "\xe9\xff" }, 0, 2 },
    { "LastColumnLeavesTheCursorJustPastIt", repeat('a', 80), { repeat('a', 80) }, 0, 80 },
    { "NextPrintableWrapsToTheNextRow", repeat('a', 80) + "b", { repeat('a', 80), "b" }, 1, 1 },
    { "FullLineThenCrLfGivesNoBlankRow", repeat('a', 80) + "\r\nb", { repeat('a', 80), "b" }, 1, 1 },
    { "EraseAfterTheLastColumnHitsTheLastColumn", repeat('a', 80) + "\b \b", { repeat('a', 79) }, 0, 79 },
};

INSTANTIATE_TEST_SUITE_P(Bytes, Emulation, testing::ValuesIn(kCases),
    [](const testing::TestParamInfo<Case>& i) { return i.param.name; });

// Every line ends with CR LF, so the last one, written on the bottom row, pushes line0 into the
// history and leaves a blank row. lineCount() and line() run over the history first, then the
// screen.
TEST(TerminalScreen, LfOnTheBottomRowScrollsIntoTheHistory)
{
    Screen s;
    for (int i = 0; i < Screen::kRows; ++i)
        s.write("line" + std::to_string(i) + "\r\n");
    EXPECT_EQ(s.historySize(), 1);
    EXPECT_EQ(s.historyRow(0).substr(0, 5), "line0");
    EXPECT_EQ(rowText(s, 0), "line1");
    EXPECT_EQ(rowText(s, Screen::kRows - 2), "line15");
    EXPECT_EQ(rowText(s, Screen::kRows - 1), "");
    EXPECT_EQ(s.cursorRow(), Screen::kRows - 1);
    EXPECT_EQ(s.lineCount(), Screen::kRows + 1);
    EXPECT_EQ(s.line(0).substr(0, 5), "line0");
}

TEST(TerminalScreen, HistoryKeepsTheNewestHundredRows)
{
    Screen s;
    // With 16 rows and 100 of history this is 166 lines. The first 15 LFs only move the cursor and
    // the other 151 scroll; 100 of those rows are kept, so 51 are lost and r51 is the oldest.
    const int total = Screen::kRows + Screen::kHistoryRows + 50;
    for (int i = 0; i < total; ++i)
        s.write("r" + std::to_string(i) + "\n\r");
    EXPECT_EQ(s.historySize(), Screen::kHistoryRows);
    // Rows 0..50 fell off; the last LF left a blank bottom row.
    EXPECT_EQ(s.historyRow(0).substr(0, 4), "r51 ");
    EXPECT_EQ(rowText(s, Screen::kRows - 2), "r" + std::to_string(total - 1));
}

TEST(TerminalScreen, ClearAllErasesScreenAndHistory)
{
    Screen s;
    for (int i = 0; i < 40; ++i)
        s.write("text\r\n");
    // Moves the cursor off column 0, so that its return there can be seen.
    s.write("abc");
    const auto before = s.generation();
    s.clearAll();
    EXPECT_EQ(s.historySize(), 0);
    EXPECT_EQ(s.lineCount(), Screen::kRows);
    for (int r = 0; r < Screen::kRows; ++r)
        EXPECT_EQ(rowText(s, r), "");
    EXPECT_EQ(s.cursorRow(), 0);
    EXPECT_EQ(s.cursorColumn(), 0);
    EXPECT_GT(s.generation(), before);
}

// bells() counts each byte, 3 + 1 = 4, while the callback runs once for each write() that holds a
// bell, so twice.
TEST(TerminalScreen, BellIsCountedAndReportedOncePerBlock)
{
    Screen s;
    int beeps = 0;
    s.OnBell = [&] { ++beeps; };
    s.write("\a\a\a");
    s.write("x\a");
    EXPECT_EQ(s.bells(), 4u);
    EXPECT_EQ(beeps, 2);
}

TEST(TerminalScreen, GenerationMovesOnlyWhenSomethingShownChanged)
{
    Screen s;
    const auto start = s.generation();
    // The cursor is already at column 0, so even the CR changes nothing.
    s.write(std::string("\a\x01\r", 3)); // nothing visible moves
    EXPECT_EQ(s.generation(), start);
    s.write("abc"); // one block, one step
    EXPECT_EQ(s.generation(), start + 1);
    // A cursor move alone counts as a change, since the cursor is shown.
    s.write("\b");
    EXPECT_EQ(s.generation(), start + 2);
}

// After a full row the column is 80, which has no cell, so cursorCell() holds at 79 for drawing.
TEST(TerminalScreen, CursorCellStaysOnTheScreenAfterTheLastColumn)
{
    Screen s;
    s.write(repeat('z', 80));
    EXPECT_EQ(s.cursorColumn(), 80);
    EXPECT_EQ(s.cursorCell(), 79);
}

} // namespace
} // namespace pellomar
