// The teletype emulation behind the terminal view: bytes in, a grid of
// character cells out. No drawing here, so it can be tested and fuzzed alone.
//
// 80 columns by 16 rows, with 100 rows of history above the screen.
//   byte >= 32  printed at the cursor, which moves one column right
//   BEL (7)     counted; OnBell fires once per write that held any
//   BS (8)      one column left, nothing erased
//   TAB (9)     to the next stop (every 8 columns), never past the last column
//   LF (10)     one row down; on the bottom row the screen scrolls, its top
//               row going into the history (the oldest history row is dropped)
//   CR (13)     to column 1
//   any other control byte is ignored.
//
// Wrapping: a character written in the last column leaves the cursor just
// past it (column 81, drawn on column 80). The next printable byte wraps to
// column 1 of the next row first; CR, LF, BS and TAB act without wrapping.
// So a full 80-column line followed by CR LF gives no blank row, and the
// unit's "BS space BS" erase after the last column hits the last column.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace pellomar {

class TerminalScreen {
public:
    static constexpr int kColumns = 80;
    static constexpr int kRows = 16;
    static constexpr int kHistoryRows = 100;

    TerminalScreen();

    void write(std::string_view bytes);
    void write(char byte) { write(std::string_view(&byte, 1)); }
    // Screen and history erased, cursor to row 1, column 1.
    void clearAll();

    // Screen row 0..kRows-1, always kColumns bytes.
    const std::string& row(int r) const { return screen_[std::size_t(r)]; }
    int historySize() const { return int(history_.size()); }
    // History row 0 is the oldest.
    const std::string& historyRow(int i) const { return history_[std::size_t(i)]; }
    // Row i of history followed by screen (0 .. historySize()+kRows-1).
    const std::string& line(int i) const;
    int lineCount() const { return historySize() + kRows; }

    int cursorRow() const { return row_; }
    // 0..kColumns; kColumns means just past the last column.
    int cursorColumn() const { return col_; }
    // Where the block cursor is drawn.
    int cursorCell() const { return col_ < kColumns ? col_ : kColumns - 1; }

    std::uint64_t bells() const { return bells_; }
    // Grows with every call that changed what is shown; a view redraws when
    // it moved.
    std::uint64_t generation() const { return generation_; }

    std::function<void()> OnBell;

private:
    void lineFeed();

    std::vector<std::string> screen_;
    std::deque<std::string> history_;
    int row_ = 0;
    int col_ = 0;
    std::uint64_t bells_ = 0;
    std::uint64_t generation_ = 0;
};

} // namespace pellomar
