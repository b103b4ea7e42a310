// A Win32 window owned by a C++ object: one procedure per window class,
// reaching the object through the window's user data. Errors that escape a
// handler are shown in a box with the application title, and the loop goes
// on; an exit that a test platform raises (ProcessExit) is kept for the
// test that sent the message (rethrowPendingExit).
//
// Sizes and places are designed at 96 DPI (Dpi.h): a window knows the DPI it
// is shown at, places the controls it made with addControl at their
// designed rects scaled to it, and does so again when WM_DPICHANGED brings
// another DPI, when it also makes its fonts and layout anew (dpiChanged).
#pragma once

#include "platform/win32/WinHeaders.h"
#include "ui-win32/Dpi.h"

#include <string>
#include <vector>

namespace pellomar::win32ui {

class Window {
public:
    Window() = default;
    virtual ~Window();
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    HWND hwnd() const { return hwnd_; }
    UINT dpi() const { return dpi_; }
    // A designed size at this window's DPI.
    int px(int designedSize) const { return scaled(designedSize, dpi_); }
    // Shows the window at another DPI: the designed controls are placed
    // again and the window makes its fonts and layout anew. A top-level
    // window then moves to `suggested` (WM_DPICHANGED's rect) keeping its
    // own size; a child (the terminal, a light) is placed by its parent.
    void applyDpi(UINT dpi, const RECT* suggested = nullptr);
    // Before a child window of ours is made: its parent's DPI.
    void startAtDpi(UINT dpi) { dpi_ = dpi; }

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
    // After the DPI changed: fonts, sizes and layout at dpi().
    virtual void dpiChanged() { }
    // A control of the standard classes at its designed rect, scaled, and
    // kept so that a change of DPI places it again.
    HWND addControl(const wchar_t* className, const std::wstring& text, DWORD style, int x, int y, int width,
        int height, int id, DWORD exStyle = 0);
    // A child of ours at its designed rect, kept likewise.
    void placeDesigned(HWND child, int x, int y, int width, int height);

private:
    static LRESULT CALLBACK procedure(HWND hwnd, UINT msg, WPARAM w, LPARAM l);
    HWND hwnd_ = nullptr;
    bool dialog_ = false;
    UINT dpi_ = kDesignedDpi;
    struct Designed {
        HWND child;
        RECT rect;
    };
    std::vector<Designed> designed_;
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
// Resizes a window so that its client area is width x height (pixels).
void setClientSize(HWND hwnd, int width, int height);
// Moves a top-level window to the middle of the work area.
void centreOnScreen(HWND hwnd);

// The application title: caption of plain boxes and of error reports.
inline constexpr const wchar_t* kTitle = L"Pellomar";

} // namespace pellomar::win32ui
