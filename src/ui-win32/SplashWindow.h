// The splash window: no border, always on top, in the middle of the screen,
// showing the branding's picture. It is painted as it appears, before the
// engine's pause begins. A click on the picture is the form's to judge.
#pragma once

#include "ui-win32/Gdi.h"
#include "ui-win32/Window.h"

namespace pellomar {
class TSplashForm;
}

namespace pellomar::win32ui {

// The splash pictures, drawn here rather than loaded: 600 x 400 for
// branding 0, 800 x 700 for branding 100 (24-bit top-down DIB sections).
HBITMAP drawZkdPicture(UINT dpi = kDesignedDpi);
HBITMAP drawJvxPicture(UINT dpi = kDesignedDpi);

class SplashWindow : public Window {
public:
    explicit SplashWindow(TSplashForm& form);
    ~SplashWindow() override;
    void render();
    HBITMAP picture() const { return picture_; }
    int paints() const { return paints_; }

protected:
    LRESULT handle(UINT msg, WPARAM w, LPARAM l) override;
    void dpiChanged() override;

private:
    TSplashForm& form_;
    Gdi<HBITMAP> picture_;
    int pictureKind_ = -1;
    int paints_ = 0;
};

} // namespace pellomar::win32ui
