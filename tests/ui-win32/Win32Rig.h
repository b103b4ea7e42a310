// The Win32 views on an engine that runs on the virtual platform: the real
// windows render and forward as in pellomar.exe, driven here by their
// messages (WM_COMMAND, BM_CLICK, WM_CHAR, ...), while time, ports, sockets
// and (in Win32Rig) message boxes are the tests' own.
//
//   Win32Rig rig;                   // in a TempDir holding LoaderDefault.ini
//   rig.serial.addPort(1, &unit);
//   rig.app.Start();
//   rig.text(rig.item(ids::kComNumber)) == "1"
#pragma once

#include "app/Application.h"
#include "support/FakeClientSocket.h"
#include "support/FakeSerialPort.h"
#include "support/Recorders.h"
#include "support/TempDir.h"
#include "support/Desktop.h"
#include "support/UnitPeer.h"
#include "support/VirtualLoop.h"
#include "ui-win32/Ids.h"
#include "ui-win32/TerminalWindow.h"
#include "ui-win32/Text.h"
#include "ui-win32/Views.h"
#include "ui-win32/Win32Operator.h"

#include <gtest/gtest.h>

#include <map>
#include <type_traits>
#include <string>
#include <vector>

namespace pellomar::test {

namespace ids = win32ui::ids;

// A message as the window system hands it over; an exit the handler raised
// on the test platform is raised again here.
inline LRESULT send(HWND w, UINT msg, WPARAM wp = 0, LPARAM lp = 0)
{
    const LRESULT r = SendMessageW(w, msg, wp, lp);
    win32ui::Window::rethrowPendingExit();
    return r;
}

inline std::string textOf(HWND w)
{
    return win32ui::textOf(w);
}

inline RECT clientRectIn(HWND w)
{
    // A control's place in its parent's client area.
    RECT r {};
    GetWindowRect(w, &r);
    MapWindowPoints(nullptr, GetParent(w), reinterpret_cast<POINT*>(&r), 2);
    return r;
}

// What a window shows now, read back from its client area.
struct Picture {
    int width = 0, height = 0;
    std::vector<COLORREF> pixels;
    COLORREF at(int x, int y) const { return pixels[std::size_t(y) * std::size_t(width) + std::size_t(x)]; }
};

inline Picture grab(HWND w)
{
    UpdateWindow(w);
    Picture p;
    RECT r {};
    GetClientRect(w, &r);
    p.width = r.right;
    p.height = r.bottom;
    const HDC dc = GetDC(w);
    const HDC mem = CreateCompatibleDC(dc);
    BITMAPINFO bi {};
    bi.bmiHeader.biSize = sizeof bi.bmiHeader;
    bi.bmiHeader.biWidth = p.width;
    bi.bmiHeader.biHeight = -p.height;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    void* bits = nullptr;
    const HBITMAP bitmap = CreateDIBSection(dc, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    const HGDIOBJ old = SelectObject(mem, bitmap);
    BitBlt(mem, 0, 0, p.width, p.height, dc, 0, 0, SRCCOPY);
    GdiFlush();
    const auto* px = static_cast<const std::uint32_t*>(bits);
    p.pixels.resize(std::size_t(p.width) * std::size_t(p.height));
    for (std::size_t i = 0; i < p.pixels.size(); ++i)
        p.pixels[i] = RGB((px[i] >> 16) & 0xFF, (px[i] >> 8) & 0xFF, px[i] & 0xFF);
    SelectObject(mem, old);
    DeleteObject(bitmap);
    DeleteDC(mem);
    ReleaseDC(w, dc);
    return p;
}

// Messages posted meanwhile (a check after the focus has settled, say),
// dispatched as pellomar.exe's loop does.
inline void dispatchPosted(win32ui::Views& views)
{
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
        if (views.dialogMessage(m))
            continue;
        TranslateMessage(&m);
        DispatchMessageW(&m);
    }
    win32ui::Window::rethrowPendingExit();
}

template<class Operator> struct Rig {
    VirtualLoop loop;
    FakeSerialPort serial { loop };
    FakeClientSocket socket { loop };
    win32ui::TerminalWindow terminal;
    Operator op { made(loop) };
    Platform platform { loop, serial, socket, terminal.view(), op };
    Application app { platform };
    win32ui::Views views { app, terminal, real() };

    TFlashFileLoaderForm& main() { return app.FlashFileLoaderForm; }
    HWND window() const { return views.main.hwnd(); }
    HWND item(int id) const { return views.main.item(id); }
    std::string text(int id) const { return textOf(item(id)); }
    std::string status() const { return textOf(item(ids::kStatus)); }
    // A menu command, as the operator's choice sends it.
    void choose(int command) { send(window(), WM_COMMAND, MAKEWPARAM(command, 0), 0); }
    void click(HWND button) { send(button, BM_CLICK); }
    // The close box (or Alt+F4).
    void close() { send(window(), WM_CLOSE); }
    std::vector<bool> lights() const
    {
        std::vector<bool> lit;
        for (const auto& l : views.main.lights())
            lit.push_back(l->lit());
        return lit;
    }

private:
    static Operator made(VirtualLoop& loop)
    {
        if constexpr (std::is_same_v<Operator, RecordingOperator>)
            return Operator(loop);
        else
            return Operator();
    }
    win32ui::Win32Operator* real()
    {
        if constexpr (std::is_same_v<Operator, win32ui::Win32Operator>)
            return &op;
        else
            return nullptr;
    }
};

// Message boxes recorded and answered by the test.
using Win32Rig = Rig<RecordingOperator>;
// The desktop tool's own boxes and dialogs.
using RealBoxRig = Rig<win32ui::Win32Operator>;

// The items of a menu, by caption; separators as "-".
// A menu caption as the menu shows it: the access key's "&" left out.
inline std::string shownCaption(const std::string& caption)
{
    std::string shown;
    for (std::size_t i = 0; i < caption.size(); ++i) {
        if (caption[i] == '&' && i + 1 < caption.size())
            ++i;
        shown.push_back(caption[i]);
    }
    return shown;
}

// The access key of every item of a menu, as "&" marks it; ' ' for none.
inline std::string accessKeys(HMENU m)
{
    std::string keys;
    for (int i = 0; i < GetMenuItemCount(m); ++i) {
        wchar_t caption[128] {};
        GetMenuStringW(m, UINT(i), caption, int(std::size(caption)), MF_BYPOSITION);
        const wchar_t* amp = wcschr(caption, L'&');
        keys.push_back(amp && amp[1] ? char(towlower(amp[1])) : ' ');
    }
    return keys;
}

inline std::vector<std::string> menuItems(HMENU m)
{
    std::vector<std::string> items;
    for (int i = 0; i < GetMenuItemCount(m); ++i) {
        wchar_t caption[128] {};
        MENUITEMINFOW mi {};
        mi.cbSize = sizeof mi;
        mi.fMask = MIIM_FTYPE | MIIM_STRING;
        mi.dwTypeData = caption;
        mi.cch = UINT(std::size(caption));
        GetMenuItemInfoW(m, UINT(i), TRUE, &mi);
        items.push_back(mi.fType & MFT_SEPARATOR ? std::string("-") : shownCaption(win32ui::narrow(caption)));
    }
    return items;
}

// The popup of menu m whose caption is `caption`, or null.
inline HMENU submenu(HMENU m, const std::string& caption)
{
    const auto items = menuItems(m);
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (items[i] == caption)
            return GetSubMenu(m, int(i));
    }
    return nullptr;
}

inline bool menuEnabled(HMENU m, UINT command)
{
    return (GetMenuState(m, command, MF_BYCOMMAND) & (MF_GRAYED | MF_DISABLED)) == 0;
}

} // namespace pellomar::test
