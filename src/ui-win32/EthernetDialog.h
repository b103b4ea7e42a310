// The Ethernet dialog: a tool window that stays on top, with the unit's
// address in four edits and the port in a fifth. An address edit is checked
// when the focus leaves it for another control of the dialog (not when a
// box or another window takes the focus for a while); a refused value takes
// the focus back. Tab moves left to right, through the address edits, the
// port edit and the Connect button; Enter presses Connect (after checking
// the address edit it is pressed in) and Escape closes the dialog as its
// close box does.
#pragma once

#include "ui-win32/Gdi.h"
#include "ui-win32/Window.h"

#include <array>

namespace pellomar {
class TClientSocketForm;
}

namespace pellomar::win32ui {

class Win32Operator;

class EthernetDialog : public Window {
public:
    // op may be null (a test operator).
    EthernetDialog(TClientSocketForm& form, Win32Operator* op);
    ~EthernetDialog() override;
    void render();
    HWND item(int id) const { return GetDlgItem(hwnd(), id); }
    HWND ipEdit(int i) const;
    HWND portEdit() const;
    HWND connectButton() const;

protected:
    LRESULT handle(UINT msg, WPARAM w, LPARAM l) override;
    void dpiChanged() override;

private:
    // Index of an edit (0..3 address, 4 port) or -1.
    int editIndex(HWND w) const;
    HWND editAt(int i) const;
    void leaveAddressEdit(int i);
    void focusRequested();

    TClientSocketForm& form_;
    Win32Operator* op_;
    Gdi<HFONT> font_;
    HWND status_ = nullptr;
    // Focus moved by the program: the edit it leaves is not checked.
    bool movingFocus_ = false;
};

} // namespace pellomar::win32ui
