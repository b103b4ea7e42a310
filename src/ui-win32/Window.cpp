#include "ui-win32/Window.h"

#include "platform/EventLoop.h"
#include "ui-win32/Busy.h"
#include "ui-win32/Text.h"

#include <exception>
#include <utility>
#include <vector>

namespace pellomar::win32ui {

namespace {

// One slot for the whole process: a second exit caught before rethrowPendingExit replaces the
// first.
std::exception_ptr& pendingExit()
{
    static std::exception_ptr pending;
    return pending;
}

} // namespace

// The derived part is gone by now and handle is pure virtual, so destroy has to cut the tie before
// the window's last messages are sent.
Window::~Window()
{
    destroy();
}

void Window::destroy()
{
    if (!hwnd_)
        return;
    // With the user data cleared first, WM_DESTROY and WM_NCDESTROY take the procedure's branch
    // without an object and never reach handle.
    SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
    const HWND h = hwnd_;
    hwnd_ = nullptr;
    DestroyWindow(h);
}

void Window::rethrowPendingExit()
{
    // The slot is emptied before the throw, so one exit is raised once only.
    if (std::exception_ptr e = std::exchange(pendingExit(), nullptr))
        std::rethrow_exception(e);
}

void Window::registerClass(const wchar_t* name, UINT style, HBRUSH background, bool dialog)
{
    WNDCLASSEXW existing {};
    existing.cbSize = sizeof existing;
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    // The first registration of a name stays: a later call with another style or background
    // changes nothing.
    if (GetClassInfoExW(instance, name, &existing))
        return;
    WNDCLASSEXW wc {};
    wc.cbSize = sizeof wc;
    wc.style = style;
    wc.lpfnWndProc = &Window::procedure;
    // These extra bytes are also the mark by which create and procedure recognise a dialog class.
    wc.cbWndExtra = dialog ? DLGWINDOWEXTRA : 0;
    wc.hInstance = instance;
    wc.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(1));
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.hbrBackground = background;
    wc.lpszClassName = name;
    RegisterClassExW(&wc);
}

HWND Window::create(DWORD exStyle, const wchar_t* className, const std::wstring& title, DWORD style, int x,
    int y, int width, int height, HWND parent, HMENU menuOrId)
{
    WNDCLASSEXW wc {};
    wc.cbSize = sizeof wc;
    GetClassInfoExW(GetModuleHandleW(nullptr), className, &wc);
    dialog_ = wc.cbWndExtra >= DLGWINDOWEXTRA;
    CreateWindowExW(exStyle, className, title.c_str(), style, x, y, width, height, parent, menuOrId,
        GetModuleHandleW(nullptr), this);
    // A child of ours is shown at what its parent gave it (startAtDpi).
    if (hwnd_ && !(style & WS_CHILD))
        dpi_ = windowDpi(hwnd_);
    return hwnd_;
}

namespace {

// Edges are scaled, not sizes: controls designed edge to edge (the status
// line on the client area's bottom) stay so at every DPI.
void placeScaled(HWND child, const RECT& designed, UINT dpi)
{
    const int left = scaled(int(designed.left), dpi);
    const int top = scaled(int(designed.top), dpi);
    SetWindowPos(child, nullptr, left, top, scaled(int(designed.right), dpi) - left,
        scaled(int(designed.bottom), dpi) - top, SWP_NOZORDER | SWP_NOACTIVATE);
}

} // namespace

HWND Window::addControl(const wchar_t* className, const std::wstring& text, DWORD style, int x, int y,
    int width, int height, int id, DWORD exStyle)
{
    const HWND c = control(hwnd_, className, text, style, px(x), px(y), px(x + width) - px(x),
        px(y + height) - px(y), id, exStyle);
    designed_.push_back({ c, RECT { x, y, x + width, y + height } });
    return c;
}

void Window::placeDesigned(HWND child, int x, int y, int width, int height)
{
    const RECT r { x, y, x + width, y + height };
    bool kept = false;
    for (Designed& d : designed_) {
        if (d.child == child) {
            d.rect = r;
            kept = true;
        }
    }
    if (!kept)
        designed_.push_back({ child, r });
    placeScaled(child, r, dpi_);
}

void Window::applyDpi(UINT dpi, const RECT* suggested)
{
    if (!hwnd_ || dpi == 0)
        return;
    dpi_ = dpi;
    for (const Designed& d : designed_)
        placeScaled(d.child, d.rect, dpi_);
    dpiChanged();
    if (suggested && !(GetWindowLongPtrW(hwnd_, GWL_STYLE) & WS_CHILD))
        SetWindowPos(hwnd_, nullptr, suggested->left, suggested->top, 0, 0,
            SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    InvalidateRect(hwnd_, nullptr, TRUE);
}

LRESULT Window::fallBack(UINT msg, WPARAM w, LPARAM l)
{
    // The hourglass of a run covers every window of ours.
    if (msg == WM_SETCURSOR && showBusyCursor())
        return TRUE;
    return dialog_ ? DefDlgProcW(hwnd_, msg, w, l) : DefWindowProcW(hwnd_, msg, w, l);
}

LRESULT CALLBACK Window::procedure(HWND hwnd, UINT msg, WPARAM w, LPARAM l)
{
    if (msg == WM_NCCREATE) {
        auto* self = static_cast<Window*>(reinterpret_cast<CREATESTRUCTW*>(l)->lpCreateParams);
        self->hwnd_ = hwnd;
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    }
    auto* self = reinterpret_cast<Window*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (!self) {
        WNDCLASSEXW wc {};
    wc.cbSize = sizeof wc;
        wchar_t name[128];
        GetClassNameW(hwnd, name, int(std::size(name)));
        GetClassInfoExW(GetModuleHandleW(nullptr), name, &wc);
        return wc.cbWndExtra >= DLGWINDOWEXTRA ? DefDlgProcW(hwnd, msg, w, l) : DefWindowProcW(hwnd, msg, w, l);
    }
    if (msg == WM_NCDESTROY) {
        // Gone with its owner, say: the object no longer names it.
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
        self->hwnd_ = nullptr;
        return self->dialog_ ? DefDlgProcW(hwnd, msg, w, l) : DefWindowProcW(hwnd, msg, w, l);
    }
    try {
        if (msg == WM_DPICHANGED) {
            // The monitor's DPI, for x and y alike; the rect is where
            // Windows would have the window now.
            self->applyDpi(LOWORD(w), reinterpret_cast<const RECT*>(l));
            return 0;
        }
        return self->handle(msg, w, l);
    } catch (const ProcessExit&) {
        // Only a test platform returns from ending the process.
        pendingExit() = std::current_exception();
    } catch (const std::exception& e) {
        MessageBoxW(nullptr, wide(e.what()).c_str(), kTitle, MB_OK | MB_TASKMODAL);
    }
    return 0;
}

HWND control(HWND parent, const wchar_t* className, const std::wstring& text, DWORD style, int x, int y,
    int width, int height, int id, DWORD exStyle)
{
    const HWND h = CreateWindowExW(exStyle, className, text.c_str(), WS_CHILD | style, x, y, width, height,
        parent, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), GetModuleHandleW(nullptr), nullptr);
    // The font is copied once, so the parent needs its own font before its controls are made.
    SendMessageW(h, WM_SETFONT, SendMessageW(parent, WM_GETFONT, 0, 0), FALSE);
    return h;
}

std::string textOf(HWND hwnd)
{
    const int n = GetWindowTextLengthW(hwnd);
    // The length leaves out the closing NUL but GetWindowTextW writes it: "COM" gives n = 3 and a
    // buffer of 4, cut back to 3 below.
    std::wstring text(std::size_t(n) + 1, L'\0');
    GetWindowTextW(hwnd, text.data(), n + 1);
    text.resize(std::size_t(n));
    return narrow(text);
}

void setText(HWND hwnd, const std::wstring& text)
{
    const int n = GetWindowTextLengthW(hwnd);
    std::wstring now(std::size_t(n) + 1, L'\0');
    GetWindowTextW(hwnd, now.data(), n + 1);
    now.resize(std::size_t(n));
    if (now != text)
        SetWindowTextW(hwnd, text.c_str());
}

void show(HWND hwnd, bool visible, int how)
{
    if (bool(IsWindowVisible(hwnd)) != visible)
        ShowWindow(hwnd, visible ? how : SW_HIDE);
}

SIZE clientSize(HWND hwnd)
{
    RECT r {};
    GetClientRect(hwnd, &r);
    return { r.right - r.left, r.bottom - r.top };
}

void setClientSize(HWND hwnd, int width, int height)
{
    RECT r { 0, 0, width, height };
    const DWORD style = DWORD(GetWindowLongPtrW(hwnd, GWL_STYLE));
    const DWORD exStyle = DWORD(GetWindowLongPtrW(hwnd, GWL_EXSTYLE));
    AdjustWindowRectEx(&r, style, GetMenu(hwnd) != nullptr, exStyle);
    // The adjusted rectangle starts at negative coordinates, so the outer size is the difference
    // of its edges.
    SetWindowPos(hwnd, nullptr, 0, 0, r.right - r.left, r.bottom - r.top,
        SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    // A menu bar that wraps takes more than AdjustWindowRectEx knows of.
    const SIZE got = clientSize(hwnd);
    // Adds what is lacking to the outer size: with 400 wanted and 380 got, the window grows by 20.
    if (got.cx != width || got.cy != height) {
        RECT w {};
        GetWindowRect(hwnd, &w);
        SetWindowPos(hwnd, nullptr, 0, 0, w.right - w.left + width - got.cx, w.bottom - w.top + height - got.cy,
            SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
}

void centreOnScreen(HWND hwnd)
{
    RECT work {};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    RECT w {};
    GetWindowRect(hwnd, &w);
    const int width = w.right - w.left;
    const int height = w.bottom - w.top;
    // The work area of the primary monitor need not start at 0, hence its left and top are added.
    // In a width of 1920 a window of 526 starts 697 from the left edge.
    SetWindowPos(hwnd, nullptr, work.left + (work.right - work.left - width) / 2,
        work.top + (work.bottom - work.top - height) / 2, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

} // namespace pellomar::win32ui
