#include "ui-win32/ProgressWindow.h"

#include "app/Application.h"
#include "ui-win32/Elide.h"
#include "ui-win32/Ids.h"
#include "ui-win32/Text.h"

#include <commctrl.h>

#include <algorithm>

namespace pellomar::win32ui {

namespace {

constexpr const wchar_t* kClass = L"PellomarProgress";
constexpr int kWidth = 430;
constexpr int kHeight = 154;

struct FieldDesign {
    const wchar_t* caption;
    int captionX, y, valueX;
    bool path;
};
// File name, checksum, load address, file size, date modified.
constexpr FieldDesign kFields[] = { { L"File Name : ", 8, 80, 67, true }, { L"Checksum :", 8, 104, 67, false },
    { L"Load Address :", 216, 104, 291, false }, { L"File Size", 216, 80, 291, false },
    { L"Date Modified:", 8, 128, 99, false } };

void place(HWND w, int x, int y, int width, int height)
{
    SetWindowPos(w, nullptr, x, y, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
}

RECT rectOf(HWND w)
{
    RECT r {};
    GetWindowRect(w, &r);
    MapWindowPoints(nullptr, GetParent(w), reinterpret_cast<POINT*>(&r), 2);
    return r;
}

} // namespace

ProgressWindow::ProgressWindow(TProgressForm& form, HWND owner)
    : form_(form)
{
    registerClass(kClass, 0, reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1), false);
    // The tool-window border, without system menu, minimise or close box.
    create(WS_EX_TOOLWINDOW, kClass, wide(form_.Caption), WS_POPUP | WS_CAPTION, 0, 0, kWidth, kHeight, owner,
        nullptr);
    makeFonts();
    setClientSize(hwnd(), px(kWidth), px(kHeight));
    SetWindowPos(hwnd(), nullptr, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);

    const HWND h = hwnd();
    const HWND title = addControl(L"STATIC", L"TRANSFER STATUS ", WS_VISIBLE | SS_LEFT | SS_NOPREFIX, 144, 0,
        149, 20, ids::kProgressTitle);
    SendMessageW(title, WM_SETFONT, reinterpret_cast<WPARAM>(titleFont_.get()), FALSE);
    for (std::size_t i = 0; i < fields_.size(); ++i) {
        const FieldDesign& d = kFields[i];
        Field& f = fields_[i];
        f.caption = addControl(L"STATIC", d.caption, WS_VISIBLE | SS_LEFT | SS_NOPREFIX, d.captionX, d.y, 60,
            14, ids::kProgressCaption + int(i));
        f.value = addControl(L"STATIC", L"", WS_VISIBLE | SS_LEFT | SS_NOPREFIX, d.valueX, d.y, 60, 14,
            ids::kProgressValue + int(i));
        f.valueX = d.valueX;
        f.path = d.path;
    }
    addControl(PROGRESS_CLASSW, L"", WS_VISIBLE | PBS_SMOOTH, 8, 40, 417, 25, ids::kProgressBar);
    addControl(L"BUTTON", L"Cancel", BS_PUSHBUTTON, 384, 96, 41, 25, ids::kProgressCancel);

    // Shown also while the window is not the active one.
    tips_ = CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_ALWAYSTIP | TTS_NOPREFIX, 0,
        0, 0, 0, h, nullptr, GetModuleHandleW(nullptr), nullptr);
    SendMessageW(tips_, TTM_SETMAXTIPWIDTH, 0, 600);

    form_.OnChanged = [this] { render(); };
    render();
}

ProgressWindow::~ProgressWindow()
{
    form_.OnChanged = nullptr;
    if (tips_)
        DestroyWindow(tips_);
    destroy();
}

void ProgressWindow::makeFonts()
{
    font_.reset(designedFont(L"Comic Sans MS", px(11)));
    titleFont_.reset(designedFont(L"Comic Sans MS", px(15)));
}

void ProgressWindow::dpiChanged()
{
    makeFonts();
    for (HWND child = GetWindow(hwnd(), GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
        const HFONT f = child == item(ids::kProgressTitle) ? titleFont_.get() : font();
        SendMessageW(child, WM_SETFONT, reinterpret_cast<WPARAM>(f), FALSE);
    }
    setClientSize(hwnd(), px(kWidth), px(kHeight));
    render();
}

void ProgressWindow::render()
{
    const HWND h = hwnd();
    setText(h, wide(form_.Caption));
    const std::string* texts[] = { &form_.BlockNameLabel, &form_.ChecksumLabel, &form_.LoadAddressLabel,
        &form_.FileSizeLabel, &form_.DateModifiedLabel };
    for (std::size_t i = 0; i < fields_.size(); ++i)
        fields_[i].text = wide(*texts[i]);
    layoutLabels();
    const HWND bar = item(ids::kProgressBar);
    const int max = std::max(1, form_.BarMax);
    SendMessageW(bar, PBM_SETRANGE32, 0, max);
    SendMessageW(bar, PBM_SETPOS, std::clamp(form_.BarPosition, 0, max), 0);
    const HWND cancel = item(ids::kProgressCancel);
    EnableWindow(cancel, form_.CancelButton.enabled);
    show(cancel, form_.CancelButton.visible, SW_SHOWNA);

    if (form_.Visible && !IsWindowVisible(h)) {
        SetWindowPos(h, nullptr, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
        ShowWindow(h, SW_SHOWNA);
    } else if (!form_.Visible && IsWindowVisible(h)) {
        ShowWindow(h, SW_HIDE);
    }
    if (form_.Visible)
        UpdateWindow(h);
}

void ProgressWindow::layoutLabels()
{
    // Designed places at the window's DPI; texts measured in its fonts.
    const int kGap = px(4);
    const int width = px(kWidth);
    const HWND h = hwnd();
    const int right = width - kGap;
    const HWND title = item(ids::kProgressTitle);
    const SIZE t = textSize(title, L"TRANSFER STATUS ");
    const int titleWidth = std::min<int>(std::max<int>(px(149), t.cx), width);
    place(title, std::min(px(144), width - titleWidth), 0, titleWidth, std::max<int>(px(20), t.cy));
    for (std::size_t i = 0; i < fields_.size(); ++i) {
        Field& f = fields_[i];
        const SIZE s = textSize(f.caption, wide(textOf(f.caption)));
        place(f.caption, px(kFields[i].captionX), px(kFields[i].y), s.cx, s.cy);
    }
    // The right-hand captions make room for the left-hand ones if need be.
    for (auto [left, second] : { std::pair { 0, 3 }, std::pair { 1, 2 } }) {
        const HWND c = fields_[std::size_t(second)].caption;
        const RECT lr = rectOf(fields_[std::size_t(left)].caption);
        const RECT cr = rectOf(c);
        const int width = cr.right - cr.left;
        const int x = std::max<int>(px(216), lr.right + 2 * kGap);
        place(c, std::min(x, right - width), cr.top, width, cr.bottom - cr.top);
    }
    const HDC dc = GetDC(h);
    for (std::size_t i = 0; i < fields_.size(); ++i) {
        Field& f = fields_[i];
        const RECT caption = rectOf(f.caption);
        const int x = std::max<int>(px(f.valueX), caption.right + kGap);
        int limit = right;
        if (i == 0 || i == 1) // before the caption to the right
            limit = int(rectOf(fields_[i == 0 ? 3 : 2].caption).left) - kGap;
        const int room = std::max(0, limit - x);
        const std::wstring shown = elide(dc, font(), f.text, room, f.path ? ElideMode::Middle : ElideMode::Right);
        setText(f.value, shown);
        const SIZE s = textSize(dc, font(), shown);
        place(f.value, x, caption.top, std::min<int>(room, s.cx), std::max<int>(caption.bottom - caption.top, s.cy));
        const std::wstring tip = shown == f.text ? std::wstring() : f.text;
        if (tip != f.tip) {
            TOOLINFOW ti {};
            ti.cbSize = sizeof ti;
            ti.uFlags = TTF_SUBCLASS | TTF_IDISHWND;
            ti.hwnd = h;
            ti.uId = reinterpret_cast<UINT_PTR>(f.value);
            if (!f.tip.empty())
                SendMessageW(tips_, TTM_DELTOOLW, 0, reinterpret_cast<LPARAM>(&ti));
            f.tip = tip;
            ti.lpszText = const_cast<wchar_t*>(f.tip.c_str());
            if (!f.tip.empty())
                SendMessageW(tips_, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&ti));
        }
    }
    ReleaseDC(h, dc);
}

LRESULT ProgressWindow::handle(UINT msg, WPARAM w, LPARAM l)
{
    switch (msg) {
    case WM_GETFONT:
        return reinterpret_cast<LRESULT>(font());
    case WM_SETFONT: {
        // Every label but the title takes it, and the labels are placed anew.
        givenFont_ = reinterpret_cast<HFONT>(w);
        for (HWND child = GetWindow(hwnd(), GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
            if (child != item(ids::kProgressTitle))
                SendMessageW(child, WM_SETFONT, reinterpret_cast<WPARAM>(font()), FALSE);
        }
        render();
        if (LOWORD(l))
            InvalidateRect(hwnd(), nullptr, TRUE);
        return 0;
    }
    case WM_CTLCOLORSTATIC: {
        // Black text, as designed.
        const auto dc = reinterpret_cast<HDC>(w);
        SetTextColor(dc, RGB(0, 0, 0));
        SetBkColor(dc, GetSysColor(COLOR_BTNFACE));
        return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_BTNFACE));
    }
    case WM_COMMAND:
        if (LOWORD(w) == ids::kProgressCancel && HIWORD(w) == BN_CLICKED)
            form_.CancelButtonClick();
        return 0;
    case WM_CLOSE:
        return 0;
    default:
        break;
    }
    return fallBack(msg, w, l);
}

} // namespace pellomar::win32ui
