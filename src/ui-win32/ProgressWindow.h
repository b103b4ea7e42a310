// The upload progress window: a tool window at the top left of the screen,
// above the main window that owns it. Captions stay where they were
// designed; each value starts after its caption's text and is cut short
// (a path in the middle, so that it keeps its file name) before the next
// caption or the window's edge, whole in a tool tip then.
#pragma once

#include "ui-win32/Gdi.h"
#include "ui-win32/Window.h"

#include <array>
#include <string>

namespace pellomar {
class TProgressForm;
}

namespace pellomar::win32ui {

class ProgressWindow : public Window {
public:
    ProgressWindow(TProgressForm& form, HWND owner);
    ~ProgressWindow() override;
    void render();
    HWND item(int id) const { return GetDlgItem(hwnd(), id); }
    // The tool tip of value i (0..4), empty when the value is whole.
    const std::wstring& tip(int i) const { return fields_[std::size_t(i)].tip; }

protected:
    LRESULT handle(UINT msg, WPARAM w, LPARAM l) override;
    void dpiChanged() override;

private:
    struct Field {
        HWND caption = nullptr;
        HWND value = nullptr;
        int valueX = 0; // as designed
        bool path = false;
        std::wstring text;
        std::wstring tip;
    };
    void layoutLabels();

    TProgressForm& form_;
    // The designed font, or one given with WM_SETFONT (not ours to delete).
    HFONT font() const { return givenFont_ ? givenFont_ : font_.get(); }
    void makeFonts();
    Gdi<HFONT> font_;
    HFONT givenFont_ = nullptr;
    Gdi<HFONT> titleFont_;
    std::array<Field, 5> fields_ {};
    HWND tips_ = nullptr;
};

} // namespace pellomar::win32ui
