/*
 * Turns a stream of bytes into rows of character cells plus a capped scrollback. write() takes the
 * bytes one at a time, moves the cursor, and calls lineFeed() for LF as well as for a pending
 * wrap. Cursor and grid persist between calls, so text may be split across writes at any point.
 */
#include "platform/TerminalScreen.h"

#include <algorithm>

namespace pellomar {

namespace {

constexpr unsigned char kBEL = 7;
constexpr unsigned char kBS = 8;
constexpr unsigned char kTAB = 9;
constexpr unsigned char kLF = 10;
constexpr unsigned char kCR = 13;
constexpr int kTabStop = 8;

const std::string kBlankRow(TerminalScreen::kColumns, ' ');

} // namespace

TerminalScreen::TerminalScreen()
    : screen_(kRows, kBlankRow)
{
}

const std::string& TerminalScreen::line(int i) const
{
    // With 100 history rows, line(99) is the newest of them and line(100) is screen row 0.
    if (i < historySize())
        return historyRow(i);
    return row(i - historySize());
}

// Leaves col_ alone: LF after "abc" goes on in column 4 of the next row.
void TerminalScreen::lineFeed()
{
    if (row_ < kRows - 1) {
        ++row_;
        return;
    }
    history_.push_back(std::move(screen_.front()));
    if (int(history_.size()) > kHistoryRows)
        history_.pop_front();
    screen_.erase(screen_.begin());
    screen_.push_back(kBlankRow);
}

void TerminalScreen::write(std::string_view bytes)
{
    bool changed = false;
    int bellsNow = 0;
    for (char ch : bytes) {
        // Bytes from 128 up would be negative in a signed char and be taken for controls.
        const auto b = static_cast<unsigned char>(ch);
        if (b >= 32) {
            if (col_ >= kColumns) {
                col_ = 0;
                lineFeed();
            }
            screen_[std::size_t(row_)][std::size_t(col_)] = ch;
            ++col_;
            changed = true;
            continue;
        }
        switch (b) {
        case kBEL:
            ++bells_;
            ++bellsNow;
            break;
        case kBS:
            if (col_ > 0) {
                --col_;
                changed = true;
            }
            break;
        case kTAB: {
            // From column 10 this gives 16; from 75 it gives 80, cut to 79. At 79 or 80 the cursor
            // stays.
            const int next = std::min((col_ / kTabStop + 1) * kTabStop, kColumns - 1);
            if (next > col_) {
                col_ = next;
                changed = true;
            }
            break;
        }
        case kLF:
            lineFeed();
            changed = true;
            break;
        case kCR:
            if (col_ != 0) {
                col_ = 0;
                changed = true;
            }
            break;
        default:
            break;
        }
    }
    if (changed)
        ++generation_;
    // One beep per block is enough: a burst of BELs would only queue noise.
    if (bellsNow > 0 && OnBell)
        OnBell();
}

void TerminalScreen::clearAll()
{
    history_.clear();
    for (auto& r : screen_)
        r = kBlankRow;
    row_ = 0;
    col_ = 0;
    ++generation_;
}

} // namespace pellomar
