// The teletype emulation behind the terminal view. The first byte gives a
// piece size (1..256); the rest is what the unit sent. The same bytes in one
// write, in pieces of that size and one at a time must give the same screen.
#include "FuzzSupport.h"
#include "platform/TerminalScreen.h"

#include <string>

using namespace pellomar;

namespace {

void checkShape(const TerminalScreen& t)
{
    FUZZ_CHECK(t.cursorRow() >= 0 && t.cursorRow() < TerminalScreen::kRows);
    FUZZ_CHECK(t.cursorColumn() >= 0 && t.cursorColumn() <= TerminalScreen::kColumns);
    FUZZ_CHECK(t.cursorCell() >= 0 && t.cursorCell() < TerminalScreen::kColumns);
    FUZZ_CHECK(t.historySize() >= 0 && t.historySize() <= TerminalScreen::kHistoryRows);
    FUZZ_CHECK(t.lineCount() == t.historySize() + TerminalScreen::kRows);
    for (int i = 0; i < t.lineCount(); ++i)
        FUZZ_CHECK(t.line(i).size() == std::size_t(TerminalScreen::kColumns));
}

void checkSame(const TerminalScreen& a, const TerminalScreen& b)
{
    FUZZ_CHECK(a.cursorRow() == b.cursorRow() && a.cursorColumn() == b.cursorColumn());
    FUZZ_CHECK(a.bells() == b.bells());
    FUZZ_CHECK(a.lineCount() == b.lineCount());
    for (int i = 0; i < a.lineCount(); ++i)
        FUZZ_CHECK(a.line(i) == b.line(i));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > fuzz::kMaxInput)
        return 0;
    fuzz::Input in(data, size);
    const std::size_t pieceSize = std::size_t(in.byte()) + 1;
    const std::string_view bytes = in.rest();

    TerminalScreen whole;
    int wholeBeeps = 0;
    whole.OnBell = [&] { ++wholeBeeps; };
    whole.write(bytes);
    checkShape(whole);
    // One beep per write that held a bell, never more.
    FUZZ_CHECK(wholeBeeps == (whole.bells() > 0 ? 1 : 0));

    TerminalScreen pieces;
    for (std::size_t at = 0; at < bytes.size(); at += pieceSize) {
        pieces.write(bytes.substr(at, pieceSize));
        FUZZ_CHECK(
            pieces.cursorRow() < TerminalScreen::kRows && pieces.cursorColumn() <= TerminalScreen::kColumns);
    }
    checkShape(pieces);
    checkSame(whole, pieces);

    TerminalScreen single;
    for (char c : bytes)
        single.write(c);
    checkShape(single);
    checkSame(whole, single);

    single.clearAll();
    checkShape(single);
    FUZZ_CHECK(single.historySize() == 0 && single.cursorRow() == 0 && single.cursorColumn() == 0);
    return 0;
}
