// The windows' sizes, positions and fonts are designed in pixels of a
// 96-DPI display. Each window shows them at the DPI of the monitor it is on
// (the program is per-monitor DPI aware, cmake/app.manifest.in), and scales
// them again when it moves to a monitor of another DPI (WM_DPICHANGED); at
// 96 DPI every size is the designed one.
#pragma once

#include "platform/win32/WinHeaders.h"

namespace pellomar::win32ui {

inline constexpr int kDesignedDpi = 96;

// A designed size at this DPI, rounded to the nearest pixel.
inline int scaled(int designed, UINT dpi)
{
    return MulDiv(designed, int(dpi), kDesignedDpi);
}
// A size at this DPI back in designed pixels.
inline int designed(int pixels, UINT dpi)
{
    return MulDiv(pixels, kDesignedDpi, int(dpi ? dpi : kDesignedDpi));
}

// The DPI a window is shown at (GetDpiForWindow where Windows has it, 10
// version 1607 on; else the screen's).
UINT windowDpi(HWND hwnd);
// A system metric at this DPI (GetSystemMetricsForDpi where Windows has it).
int metricForDpi(int index, UINT dpi);

} // namespace pellomar::win32ui
