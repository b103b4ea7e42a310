#include "ui-win32/QuestionBox.h"

#include <algorithm>

namespace pellomar::win32ui {

namespace {

constexpr const wchar_t* kClass = L"PellomarQuestion";
constexpr int kMaxTextWidth = 420;

// The system's message font at this DPI.
HFONT messageFont(UINT dpi)
{
    using ForDpi = BOOL(WINAPI*)(UINT, UINT, void*, UINT, UINT);
    static const auto forDpi = reinterpret_cast<ForDpi>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"user32.dll"), "SystemParametersInfoForDpi")));
    NONCLIENTMETRICSW m {};
    m.cbSize = sizeof m;
    if (forDpi && forDpi(SPI_GETNONCLIENTMETRICS, sizeof m, &m, 0, dpi))
        return CreateFontIndirectW(&m.lfMessageFont);
    if (SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof m, &m, 0)) {
        m.lfMessageFont.lfHeight = MulDiv(m.lfMessageFont.lfHeight, int(dpi), int(windowDpi(nullptr)));
        return CreateFontIndirectW(&m.lfMessageFont);
    }
    return makeFont(L"MS Shell Dlg", MulDiv(8, int(dpi), 72));
}

} // namespace

QuestionBox::QuestionBox(HWND owner, bool topmost, const std::wstring& caption, const std::wstring& text,
    std::function<void(bool yes)> answered)
    : answered_(std::move(answered))
{
    registerClass(kClass, 0, reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1), true);
    create((topmost ? WS_EX_TOPMOST : 0) | WS_EX_DLGMODALFRAME | WS_EX_CONTROLPARENT, kClass, caption,
        WS_POPUP | WS_CAPTION | WS_SYSMENU, 0, 0, 100, 100, owner, nullptr);
    // Made at the box's DPI, which it keeps for the few moments it is open.
    font_.reset(messageFont(dpi()));
    const int kMargin = px(12);
    const int kButtonWidth = px(75);
    const int kButtonHeight = px(23);
    const int kGap = px(8);
    // The text's size, wrapped at a box's usual width.
    const HDC dc = GetDC(hwnd());
    RECT textRect { 0, 0, px(kMaxTextWidth), 0 };
    {
        DcFont selected(dc, font_);
        DrawTextW(dc, text.c_str(), int(text.size()), &textRect, DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX);
    }
    ReleaseDC(hwnd(), dc);
    const int buttons = 2 * kButtonWidth + kGap;
    const int width = std::max<int>(textRect.right, buttons) + 2 * kMargin;
    const int height = kMargin + textRect.bottom + 2 * kMargin + kButtonHeight + kMargin;
    setClientSize(hwnd(), width, height);

    text_ = control(hwnd(), L"STATIC", text, WS_VISIBLE | SS_LEFT | SS_NOPREFIX, kMargin, kMargin,
        textRect.right, textRect.bottom, -1);
    const int y = height - kMargin - kButtonHeight;
    const int x = (width - buttons) / 2;
    yes_ = control(hwnd(), L"BUTTON", L"&Yes", WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, x, y, kButtonWidth,
        kButtonHeight, IDYES);
    no_ = control(hwnd(), L"BUTTON", L"&No", WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON, x + kButtonWidth + kGap,
        y, kButtonWidth, kButtonHeight, IDNO);
    SendMessageW(hwnd(), DM_SETDEFID, IDNO, 0);

    // Over the window that caused it, or in the middle of the screen.
    RECT box {};
    GetWindowRect(hwnd(), &box);
    RECT over {};
    if (owner && IsWindowVisible(owner))
        GetWindowRect(owner, &over);
    else
        SystemParametersInfoW(SPI_GETWORKAREA, 0, &over, 0);
    const int bw = box.right - box.left;
    const int bh = box.bottom - box.top;
    SetWindowPos(hwnd(), nullptr, over.left + (over.right - over.left - bw) / 2,
        over.top + (over.bottom - over.top - bh) / 2, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    ShowWindow(hwnd(), SW_SHOW);
    SetForegroundWindow(hwnd());
    SetFocus(no_);
    UpdateWindow(hwnd());
}

QuestionBox::~QuestionBox()
{
    destroy();
}

void QuestionBox::finish(bool yes)
{
    if (done_)
        return;
    done_ = true;
    auto answered = std::move(answered_);
    if (answered)
        answered(yes);
    finished_ = true;
}

LRESULT QuestionBox::handle(UINT msg, WPARAM w, LPARAM l)
{
    switch (msg) {
    case WM_GETFONT:
        // The dialog manager keeps a font only for dialogs made from a template.
        return reinterpret_cast<LRESULT>(font_.get());
    case WM_COMMAND:
        if (HIWORD(w) == BN_CLICKED || HIWORD(w) == 0) {
            switch (LOWORD(w)) {
            case IDYES:
                finish(true);
                return 0;
            case IDNO:
            case IDCANCEL: // Escape
                finish(false);
                return 0;
            default:
                break;
            }
        }
        return 0;
    case WM_CLOSE:
        finish(false);
        return 0;
    default:
        break;
    }
    return fallBack(msg, w, l);
}

} // namespace pellomar::win32ui
