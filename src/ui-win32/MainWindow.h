// The main window view: renders TFlashFileLoaderForm with Win32 controls at
// the designed places and forwards the operator's clicks, menu commands and
// the close box to the form's handlers.
//
// The COM Port menu lists the machine's own ports among COM1 to COM16, as
// they are when it opens. The status line ends a text that does not fit in
// an ellipsis and shows it whole in a tool tip.
#pragma once

#include "ui-win32/Gdi.h"
#include "ui-win32/Window.h"

#include <array>
#include <memory>
#include <string>

namespace pellomar {
class Application;
class TFlashFileLoaderForm;
} // namespace pellomar

namespace pellomar::win32ui {

class TerminalWindow;
class Win32Operator;

// A line light with its name beside it.
class StatusLight : public Window {
public:
    StatusLight(HWND parent, const std::wstring& name, int id, UINT dpi);
    ~StatusLight() override;
    void setLit(bool lit);
    bool lit() const { return lit_; }
    // Wide enough for the name in the window's font.
    SIZE preferredSize() const;

protected:
    LRESULT handle(UINT msg, WPARAM w, LPARAM l) override;

private:
    std::wstring name_;
    bool lit_ = false;
};

class MainWindow : public Window {
public:
    // op may be null (a test operator): boxes then do not disable the window.
    MainWindow(Application& app, TerminalWindow& terminal, Win32Operator* op);
    ~MainWindow() override;

    void render();
    HWND item(int id) const { return GetDlgItem(hwnd(), id); }
    const std::array<std::unique_ptr<StatusLight>, 4>& lights() const { return lights_; }
    // The status text as the form has it, as drawn, and the tool tip (empty
    // when the text is whole).
    const std::wstring& statusText() const { return status_; }
    const std::wstring& statusShown() const { return statusShown_; }
    const std::wstring& statusTip() const { return statusTip_; }
    HMENU comPortMenu() const { return ports_; }
    // The COM Port menu as it stands now: None, the ports, Search.
    void refreshComPorts();

protected:
    LRESULT handle(UINT msg, WPARAM w, LPARAM l) override;
    void dpiChanged() override;

private:
    void makeFonts();
    void buildControls();
    void buildMenu();
    void layoutLabels();
    void renderMenu();
    void renderStatus();
    void command(int id);
    bool available(int id) const;

    Application& app_;
    TFlashFileLoaderForm& form_;
    TerminalWindow& terminal_;
    Win32Operator* op_;
    // The dialog font, or one given with WM_SETFONT (not ours to delete).
    HFONT font() const { return givenFont_ ? givenFont_ : font_.get(); }
    Gdi<HFONT> font_;
    HFONT givenFont_ = nullptr;
    Gdi<HFONT> titleFont_;
    std::array<std::unique_ptr<StatusLight>, 4> lights_;
    HWND status_bar_ = nullptr;
    HWND tip_ = nullptr;
    bool tipShown_ = false;
    std::wstring status_;
    std::wstring statusShown_;
    std::wstring statusTip_;
    HMENU bar_ = nullptr;
    HMENU comm_ = nullptr;
    HMENU config_ = nullptr;
    HMENU ports_ = nullptr;
    HMENU baud_ = nullptr;
    HMENU enet_ = nullptr;
    HMENU term_ = nullptr;
    HMENU back_ = nullptr;
    HMENU textColour_ = nullptr;
    // The popups' item lists as last built: {config, ethernet}, {text colour}.
    int commShown_ = -1;
    int termShown_ = -1;
    int clientHeight_ = 0;
    bool shownOnce_ = false;
    HWND lastFocus_ = nullptr;
};

} // namespace pellomar::win32ui
