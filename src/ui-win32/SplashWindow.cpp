#include "ui-win32/SplashWindow.h"

#include "app/Application.h"

namespace pellomar::win32ui {

namespace {
constexpr const wchar_t* kClass = L"PellomarSplash";
}

SplashWindow::SplashWindow(TSplashForm& form)
    : form_(form)
{
    registerClass(kClass, 0, nullptr, false);
    create(WS_EX_TOPMOST | WS_EX_TOOLWINDOW, kClass, L"SplashForm", WS_POPUP, 0, 0, form_.Width, form_.Height,
        nullptr, nullptr);
    form_.OnChanged = [this] { render(); };
    render();
}

SplashWindow::~SplashWindow()
{
    form_.OnChanged = nullptr;
    destroy();
}

void SplashWindow::render()
{
    const HWND h = hwnd();
    const SIZE size = clientSize(h);
    if (size.cx != px(form_.Width) || size.cy != px(form_.Height))
        SetWindowPos(
            h, nullptr, 0, 0, px(form_.Width), px(form_.Height), SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    const int kind = int(form_.Shown);
    if (kind != pictureKind_) {
        pictureKind_ = kind;
        switch (form_.Shown) {
        case TSplashForm::Picture::ZKD:
            picture_.reset(drawZkdPicture(dpi()));
            break;
        case TSplashForm::Picture::JVX:
            picture_.reset(drawJvxPicture(dpi()));
            break;
        case TSplashForm::Picture::None:
            picture_.reset();
            break;
        }
        InvalidateRect(h, nullptr, FALSE);
    }
    if (form_.Visible && !IsWindowVisible(h)) {
        centreOnScreen(h);
        ShowWindow(h, SW_SHOWNA);
        // On the screen before the engine's pause: the pause runs no events.
        UpdateWindow(h);
        GdiFlush();
    } else if (!form_.Visible && IsWindowVisible(h)) {
        ShowWindow(h, SW_HIDE);
    }
}

void SplashWindow::dpiChanged()
{
    pictureKind_ = -1;
    render();
}

LRESULT SplashWindow::handle(UINT msg, WPARAM w, LPARAM l)
{
    switch (msg) {
    case WM_PAINT: {
        PAINTSTRUCT ps;
        const HDC dc = BeginPaint(hwnd(), &ps);
        ++paints_;
        const SIZE size = clientSize(hwnd());
        RECT all { 0, 0, size.cx, size.cy };
        FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
        if (picture_) {
            const HDC mem = CreateCompatibleDC(dc);
            const HGDIOBJ old = SelectObject(mem, picture_);
            BITMAP bm {};
            GetObjectW(picture_, sizeof bm, &bm);
            BitBlt(dc, 0, 0, bm.bmWidth, bm.bmHeight, mem, 0, 0, SRCCOPY);
            SelectObject(mem, old);
            DeleteDC(mem);
        }
        EndPaint(hwnd(), &ps);
        return 0;
    }
    case WM_ERASEBKGND:
        return 1;
    case WM_LBUTTONDOWN:
        form_.ZKDImageClick();
        return 0;
    default:
        break;
    }
    return fallBack(msg, w, l);
}

} // namespace pellomar::win32ui
