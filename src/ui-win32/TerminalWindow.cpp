#include "ui-win32/TerminalWindow.h"

#include "ui-win32/Busy.h"
#include "ui-win32/Text.h"

#include <algorithm>
#include <cstdlib>

namespace pellomar::win32ui {

namespace {

constexpr const wchar_t* kClass = L"PellomarTerminal";

COLORREF toColorRef(Rgb c)
{
    return RGB(c.r, c.g, c.b);
}

Rgb toRgb(COLORREF c)
{
    return Rgb { GetRValue(c), GetGValue(c), GetBValue(c) };
}

} // namespace

TerminalWindow::TerminalWindow()
{
    screen_.OnBell = [] { MessageBeep(MB_OK); };
    applyFont(font_);
}

TerminalWindow::~TerminalWindow()
{
    destroy();
}

void TerminalWindow::create(HWND parent, int x, int y, int width, int height, int id)
{
    registerClass(kClass, CS_DBLCLKS, nullptr, false);
    Window::create(WS_EX_CLIENTEDGE, kClass, L"", WS_CHILD | WS_VISIBLE | WS_TABSTOP | WS_VSCROLL | WS_HSCROLL
            | WS_CLIPSIBLINGS, x, y, width, height, parent,
        reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)));
    EnableWindow(hwnd(), enabled_);
    makeFont();
    measure();
    client_ = clientSize(hwnd());
    updateScrollBars({ true, true });
}

int TerminalWindow::fontHeight() const
{
    LOGFONTW lf {};
    GetObjectW(hfont_, sizeof lf, &lf);
    return std::abs(lf.lfHeight);
}

std::wstring TerminalWindow::drawnFace() const
{
    const HDC dc = GetDC(hwnd());
    wchar_t face[LF_FACESIZE] {};
    {
        DcFont selected(dc, hfont_);
        GetTextFaceW(dc, LF_FACESIZE, face);
    }
    ReleaseDC(hwnd(), dc);
    return face;
}

int TerminalWindow::visibleRows() const
{
    return std::clamp(int(client_.cy) / cellHeight_, 1, TerminalScreen::kRows);
}

int TerminalWindow::visibleColumns() const
{
    return std::clamp(int(client_.cx) / cellWidth_, 1, TerminalScreen::kColumns);
}

int TerminalWindow::lastFirstColumn() const
{
    return TerminalScreen::kColumns - visibleColumns();
}

int TerminalWindow::maxTop() const
{
    return std::max(screen_.historySize(), lineCount() - visibleRows());
}

bool TerminalWindow::cursorRowInView(int rows) const
{
    const int line = screen_.historySize() + screen_.cursorRow();
    return line >= top_ && line < top_ + rows;
}

bool TerminalWindow::cursorColumnInView(int columns) const
{
    const int c = screen_.cursorCell();
    return c >= left_ && c < left_ + columns;
}

TerminalWindow::Follow TerminalWindow::following() const
{
    Follow f;
    f.rows = top_ >= barMaxTop_ || cursorRowInView(visibleRows());
    f.columns = f.rows && cursorColumnInView(visibleColumns());
    return f;
}

void TerminalWindow::measure()
{
    const HDC dc = GetDC(hwnd());
    {
        DcFont selected(dc, hfont_);
        TEXTMETRICW tm {};
        GetTextMetricsW(dc, &tm);
        cellHeight_ = std::max<int>(1, tm.tmHeight);
        GetCharWidth32A(dc, 0, 255, charWidths_);
    }
    ReleaseDC(hwnd(), dc);
    // The widest printable character sets the cell, so that a proportional
    // font still fits one character a cell.
    int widest = 1;
    for (int c = 32; c < 127; ++c)
        widest = std::max(widest, charWidths_[c]);
    cellWidth_ = widest;
}

void TerminalWindow::updateScrollBars(Follow follow)
{
    const bool atBottom = top_ >= barMaxTop_;
    for (int pass = 0; pass < 3; ++pass) {
        if (hwnd())
            client_ = clientSize(hwnd());
        const int rows = visibleRows();
        int top = top_;
        if (follow.rows) {
            // At the bottom it stays there; either way the cursor's row stays in view.
            const int line = screen_.historySize() + screen_.cursorRow();
            top = atBottom ? maxTop() : top_;
            top = std::max(std::min(top, line), line - rows + 1);
        }
        top_ = std::clamp(top, 0, maxTop());
        const int columns = visibleColumns();
        int left = left_;
        if (follow.columns) {
            const int c = screen_.cursorCell();
            left = std::max(std::min(left_, c), c - columns + 1);
        }
        left_ = std::clamp(left, 0, lastFirstColumn());
        if (!hwnd())
            break;
        updatingBars_ = true;
        SCROLLINFO v { sizeof v, SIF_ALL | SIF_DISABLENOSCROLL, 0, lineCount() - 1, UINT(rows), top_, 0 };
        SetScrollInfo(hwnd(), SB_VERT, &v, TRUE);
        // Shown only while some columns lie outside the view.
        SCROLLINFO h { sizeof h, SIF_ALL, 0, TerminalScreen::kColumns - 1, UINT(columns), left_, 0 };
        SetScrollInfo(hwnd(), SB_HORZ, &h, TRUE);
        updatingBars_ = false;
        const SIZE now = clientSize(hwnd());
        if (now.cx == client_.cx && now.cy == client_.cy)
            break;
    }
    barMaxTop_ = maxTop();
}

void TerminalWindow::scrollTo(int top, int left)
{
    top = std::clamp(top, 0, maxTop());
    left = std::clamp(left, 0, lastFirstColumn());
    if (top == top_ && left == left_)
        return;
    top_ = top;
    left_ = left;
    SetScrollPos(hwnd(), SB_VERT, top_, TRUE);
    SetScrollPos(hwnd(), SB_HORZ, left_, TRUE);
    InvalidateRect(hwnd(), nullptr, FALSE);
}

void TerminalWindow::write(std::string_view bytes)
{
    const Follow follow = following();
    screen_.write(bytes);
    written(follow);
}

void TerminalWindow::written(Follow follow)
{
    if (screen_.generation() == shownGeneration_)
        return;
    shownGeneration_ = screen_.generation();
    updateScrollBars(follow);
    if (hwnd()) {
        // Shown as soon as the block is written, not when the loop is idle.
        InvalidateRect(hwnd(), nullptr, FALSE);
        UpdateWindow(hwnd());
    }
}

void TerminalWindow::applyFont(const ::pellomar::Font& f)
{
    const Follow follow = following();
    font_ = f;
    makeFont();
    text_ = toColorRef(f.color);
    measure();
    updateScrollBars(follow);
    if (hwnd())
        InvalidateRect(hwnd(), nullptr, FALSE);
}

void TerminalWindow::makeFont()
{
    const ::pellomar::Font& f = font_;
    // The name as asked; where it is not installed, a fixed-pitch face. Its
    // height is designed in 96-DPI pixels, as the font dialog gives it.
    hfont_.reset(CreateFontW(-px(f.pixelHeight > 0 ? f.pixelHeight : 12), 0, 0, 0,
        f.bold ? FW_BOLD : FW_NORMAL, f.italic, f.underline, f.strikeOut, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
        CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_MODERN, wide(f.name).c_str()));
}

void TerminalWindow::dpiChanged()
{
    const Follow follow = following();
    makeFont();
    measure();
    updateScrollBars(follow);
}

void TerminalWindow::paint()
{
    PAINTSTRUCT ps;
    const HDC dc = BeginPaint(hwnd(), &ps);
    ++paints_;
    const SIZE size = clientSize(hwnd());
    const HDC mem = CreateCompatibleDC(dc);
    const HBITMAP bitmap = CreateCompatibleBitmap(dc, std::max<LONG>(1, size.cx), std::max<LONG>(1, size.cy));
    const HGDIOBJ oldBitmap = SelectObject(mem, bitmap);
    {
        const RECT all { 0, 0, size.cx, size.cy };
        Gdi<HBRUSH> back(CreateSolidBrush(back_));
        FillRect(mem, &all, back);
        DcFont selected(mem, hfont_);
        SetBkMode(mem, TRANSPARENT);
        SetTextColor(mem, text_);
        const int x0 = -left_ * cellWidth_;
        const int shownRows = std::min(TerminalScreen::kRows, int(size.cy) / cellHeight_ + 1);
        // Each character in its own cell, centred there (no offset for a
        // fixed-pitch font); blanks are only background.
        auto drawCell = [&](int column, int y, unsigned char c) {
            const int x = x0 + column * cellWidth_ + (cellWidth_ - charWidths_[c]) / 2;
            const char ch = char(c);
            ExtTextOutA(mem, x, y, 0, nullptr, &ch, 1, nullptr);
        };
        for (int r = 0; r < shownRows && top_ + r < lineCount(); ++r) {
            const std::string& row = screen_.line(top_ + r);
            for (int c = 0; c < TerminalScreen::kColumns; ++c) {
                const auto b = static_cast<unsigned char>(row[std::size_t(c)]);
                if (b != ' ' && b != 127)
                    drawCell(c, r * cellHeight_, b);
            }
        }
        // The block cursor, where the screen's cursor is when its row is in view.
        const int r = screen_.historySize() + screen_.cursorRow() - top_;
        if (r >= 0 && r < shownRows) {
            const int c = screen_.cursorCell();
            const RECT cell { x0 + c * cellWidth_, r * cellHeight_, x0 + (c + 1) * cellWidth_,
                (r + 1) * cellHeight_ };
            Gdi<HBRUSH> ink(CreateSolidBrush(text_));
            if (GetFocus() == hwnd()) {
                FillRect(mem, &cell, ink);
                SetTextColor(mem, back_);
                const auto under = static_cast<unsigned char>(screen_.row(screen_.cursorRow())[std::size_t(c)]);
                if (under != ' ' && under != 127)
                    drawCell(c, cell.top, under);
            } else {
                FrameRect(mem, &cell, ink);
            }
        }
    }
    BitBlt(dc, 0, 0, size.cx, size.cy, mem, 0, 0, SRCCOPY);
    SelectObject(mem, oldBitmap);
    DeleteObject(bitmap);
    DeleteDC(mem);
    EndPaint(hwnd(), &ps);
}

void TerminalWindow::key(wchar_t c)
{
    char byte;
    if (c < 128) {
        byte = char(c);
    } else {
        BOOL lossy = FALSE;
        if (WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, &c, 1, &byte, 1, nullptr, &lossy) != 1 || lossy)
            return;
    }
    // The engine's key handler also drives the view's own serial binding.
    bool consumed = false;
    if (view_.OnKeyPress)
        view_.OnKeyPress(byte, consumed);
}

void TerminalWindow::moveFocus(bool previous)
{
    const HWND next = GetNextDlgTabItem(GetParent(hwnd()), hwnd(), previous);
    if (next && next != hwnd())
        SetFocus(next);
}

bool TerminalWindow::keyDown(WPARAM vk)
{
    switch (vk) {
    case VK_TAB:
        moveFocus(GetKeyState(VK_SHIFT) < 0);
        return true;
    case VK_LEFT:
    case VK_UP:
        moveFocus(true);
        return true;
    case VK_RIGHT:
    case VK_DOWN:
        moveFocus(false);
        return true;
    case VK_PRIOR:
        scrollTo(top_ - visibleRows(), left_);
        return true;
    case VK_NEXT:
        scrollTo(top_ + visibleRows(), left_);
        return true;
    default:
        return false;
    }
}

LRESULT TerminalWindow::handle(UINT msg, WPARAM w, LPARAM l)
{
    switch (msg) {
    case WM_PAINT:
        paint();
        return 0;
    case WM_ERASEBKGND:
        return 1;
    case WM_SIZE:
        if (!updatingBars_) {
            // Whether the cursor was in view before the size changed, or is now.
            const SIZE old = client_;
            const int oldRows = std::clamp(int(old.cy) / cellHeight_, 1, TerminalScreen::kRows);
            const int oldColumns = std::clamp(int(old.cx) / cellWidth_, 1, TerminalScreen::kColumns);
            client_ = clientSize(hwnd());
            Follow follow;
            follow.rows = top_ >= barMaxTop_ || cursorRowInView(oldRows) || cursorRowInView(visibleRows());
            follow.columns
                = follow.rows && (cursorColumnInView(oldColumns) || cursorColumnInView(visibleColumns()));
            updateScrollBars(follow);
        }
        return 0;
    case WM_GETDLGCODE:
        return DLGC_WANTALLKEYS | DLGC_WANTARROWS | DLGC_WANTTAB | DLGC_WANTCHARS;
    case WM_KEYDOWN:
        if (keyDown(w))
            return 0;
        break;
    case WM_CHAR:
        // Tab moves the focus at its key-down and is never sent.
        if (w != L'\t')
            key(wchar_t(w));
        return 0;
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
    case WM_ENABLE:
        InvalidateRect(hwnd(), nullptr, FALSE);
        return 0;
    case WM_LBUTTONDOWN:
        SetFocus(hwnd());
        return 0;
    case WM_LBUTTONDBLCLK:
        if (view_.OnDblClick)
            view_.OnDblClick();
        return 0;
    case WM_MOUSEWHEEL:
        scrollTo(top_ - GET_WHEEL_DELTA_WPARAM(w) / WHEEL_DELTA * 3, left_);
        return 0;
    case WM_VSCROLL:
    case WM_HSCROLL: {
        const bool vertical = msg == WM_VSCROLL;
        const int at = vertical ? top_ : left_;
        const int page = vertical ? visibleRows() : visibleColumns();
        const int last = vertical ? maxTop() : lastFirstColumn();
        int to = at;
        switch (LOWORD(w)) {
        case SB_LINEUP: to = at - 1; break;
        case SB_LINEDOWN: to = at + 1; break;
        case SB_PAGEUP: to = at - page; break;
        case SB_PAGEDOWN: to = at + page; break;
        case SB_TOP: to = 0; break;
        case SB_BOTTOM: to = last; break;
        case SB_THUMBPOSITION: to = HIWORD(w); break;
        case SB_THUMBTRACK: {
            SCROLLINFO si {};
            si.cbSize = sizeof si;
            si.fMask = SIF_TRACKPOS;
            GetScrollInfo(hwnd(), vertical ? SB_VERT : SB_HORZ, &si);
            to = si.nTrackPos;
            break;
        }
        default: break;
        }
        if (vertical)
            scrollTo(to, left_);
        else
            scrollTo(top_, to);
        return 0;
    }
    case WM_SETCURSOR:
        if (showBusyCursor())
            return TRUE;
        if (LOWORD(l) == HTCLIENT) {
            SetCursor(LoadCursorW(nullptr, IDC_IBEAM));
            return TRUE;
        }
        break;
    default:
        break;
    }
    return fallBack(msg, w, l);
}

// ---- the engine's side -------------------------------------------------------

void TerminalWindow::View::WriteString(std::string_view text)
{
    w_.write(text);
}

void TerminalWindow::View::WriteChar(char c)
{
    w_.write(std::string_view(&c, 1));
}

void TerminalWindow::View::ClearAll()
{
    // Back to the cursor in row 1, column 1, wherever the view was.
    w_.screen_.clearAll();
    w_.written({ true, true });
    // Also when the screen was empty already and only the view had moved.
    w_.updateScrollBars({ true, true });
    if (w_.hwnd())
        InvalidateRect(w_.hwnd(), nullptr, FALSE);
}

void TerminalWindow::View::setBackColor(Rgb c)
{
    w_.back_ = toColorRef(c);
    if (w_.hwnd())
        InvalidateRect(w_.hwnd(), nullptr, FALSE);
}

Rgb TerminalWindow::View::backColor() const
{
    return toRgb(w_.back_);
}

void TerminalWindow::View::setFont(const ::pellomar::Font& f)
{
    w_.applyFont(f);
}

void TerminalWindow::View::setEnabled(bool on)
{
    w_.enabled_ = on;
    if (w_.hwnd())
        EnableWindow(w_.hwnd(), on);
}

bool TerminalWindow::View::enabled() const
{
    return w_.enabled_;
}

bool TerminalWindow::View::setFocus()
{
    if (!w_.enabled_ || !w_.hwnd())
        return false;
    SetFocus(w_.hwnd());
    return GetFocus() == w_.hwnd();
}

} // namespace pellomar::win32ui
