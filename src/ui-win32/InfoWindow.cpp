#include "ui-win32/InfoWindow.h"

#include "app/Application.h"
#include "ui-win32/Ids.h"
#include "ui-win32/Text.h"

namespace pellomar::win32ui {

namespace {
constexpr const wchar_t* kClass = L"PellomarInfo";
}

InfoWindow::InfoWindow(TInfoForm& form, HWND owner)
    : form_(form)
{
    registerClass(kClass, 0, reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1), false);
    // A single fixed border, no border icons, always on top.
    create(WS_EX_TOPMOST, kClass, wide(form_.Caption), WS_POPUP | WS_CAPTION, 0, 0, 472, 52, owner, nullptr);
    addControl(L"STATIC", L"", WS_VISIBLE | SS_CENTER | SS_CENTERIMAGE | SS_NOPREFIX, 0, 0, 472, 52,
        ids::kInfoLabel);
    dpiChanged();
    form_.OnChanged = [this] { render(); };
    render();
}

InfoWindow::~InfoWindow()
{
    form_.OnChanged = nullptr;
    destroy();
}

void InfoWindow::dpiChanged()
{
    font_.reset(designedFont(L"MS Sans Serif", px(16), true));
    SendMessageW(label(), WM_SETFONT, reinterpret_cast<WPARAM>(font_.get()), TRUE);
    setClientSize(hwnd(), px(472), px(52));
}

HWND InfoWindow::label() const
{
    return GetDlgItem(hwnd(), ids::kInfoLabel);
}

void InfoWindow::render()
{
    setText(hwnd(), wide(form_.Caption));
    setText(label(), wide(form_.Label1));
    if (form_.Visible && !IsWindowVisible(hwnd())) {
        centreOnScreen(hwnd());
        ShowWindow(hwnd(), SW_SHOWNA);
    } else if (!form_.Visible && IsWindowVisible(hwnd())) {
        ShowWindow(hwnd(), SW_HIDE);
    }
    // Painted before the probe holds the loop.
    if (form_.Visible)
        UpdateWindow(hwnd());
}

LRESULT InfoWindow::handle(UINT msg, WPARAM w, LPARAM l)
{
    switch (msg) {
    case WM_CLOSE:
        return 0;
    default:
        break;
    }
    return fallBack(msg, w, l);
}

} // namespace pellomar::win32ui
