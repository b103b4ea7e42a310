// A Win32 window owned by a C++ object: one procedure per window class,
// reaching the object through the window's user data. Errors that escape a
// handler are shown in a box with the application title, and the loop goes
// on; an exit that a test platform raises (ProcessExit) is kept for the
// test that sent the message (rethrowPendingExit).
#pragma once

#include "platform/win32/WinHeaders.h"

#include <string>

namespace pellomar::win32ui {

class Window {
public:
    Window() = default;
    virtual ~Window();
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    HWND hwnd() const { return hwnd_; }

    // After a message sent to a window: a ProcessExit that a handler raised
    // is raised again here, so a test sees the program end.
    static void rethrowPendingExit();

protected:
    // A class of ours, registered once. Dialog classes reserve the dialog
    // manager's bytes and fall back on DefDlgProc: keyboard navigation,
    // default buttons.
    static void registerClass(const wchar_t* name, UINT style, HBRUSH background, bool dialog);
    HWND create(DWORD exStyle, const wchar_t* className, const std::wstring& title, DWORD style, int x, int y,
        int width, int height, HWND parent, HMENU menuOrId);
    void destroy();
    virtual LRESULT handle(UINT msg, WPARAM w, LPARAM l) = 0;
    LRESULT fallBack(UINT msg, WPARAM w, LPARAM l);

private:
    static LRESULT CALLBACK procedure(HWND hwnd, UINT msg, WPARAM w, LPARAM l);
    HWND hwnd_ = nullptr;
    bool dialog_ = false;
};

// A control of the standard classes, placed in client coordinates.
HWND control(HWND parent, const wchar_t* className, const std::wstring& text, DWORD style, int x, int y,
    int width, int height, int id, DWORD exStyle = 0);
// The window's text as the engine spells it.
std::string textOf(HWND hwnd);
// Sets a window's text only when it differs (no flicker, no stray notices).
void setText(HWND hwnd, const std::wstring& text);
void show(HWND hwnd, bool visible, int how = SW_SHOW);
// Client size in pixels.
SIZE clientSize(HWND hwnd);
// Resizes a window so that its client area is width x height.
void setClientSize(HWND hwnd, int width, int height);
// Moves a top-level window to the middle of the work area.
void centreOnScreen(HWND hwnd);

// The application title: caption of plain boxes and of error reports.
inline constexpr const wchar_t* kTitle = L"Pellomar";

} // namespace pellomar::win32ui
