// The notice shown while serial ports are probed: always on top, in the
// middle of the screen, one bold line.
#pragma once

#include "ui-win32/Gdi.h"
#include "ui-win32/Window.h"

namespace pellomar {
class TInfoForm;
}

namespace pellomar::win32ui {

class InfoWindow : public Window {
public:
    InfoWindow(TInfoForm& form, HWND owner);
    ~InfoWindow() override;
    void render();
    HWND label() const;

protected:
    LRESULT handle(UINT msg, WPARAM w, LPARAM l) override;
    void dpiChanged() override;

private:
    TInfoForm& form_;
    Gdi<HFONT> font_;
};

} // namespace pellomar::win32ui
