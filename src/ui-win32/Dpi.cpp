#include "ui-win32/Dpi.h"

namespace pellomar::win32ui {

namespace {

template<class F> F user32(const char* name)
{
    return reinterpret_cast<F>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), name)));
}

} // namespace

UINT windowDpi(HWND hwnd)
{
    using ForWindow = UINT(WINAPI*)(HWND);
    static const auto forWindow = user32<ForWindow>("GetDpiForWindow");
    if (forWindow && hwnd) {
        if (const UINT dpi = forWindow(hwnd))
            return dpi;
    }
    const HDC screen = GetDC(nullptr);
    const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(nullptr, screen);
    return dpi > 0 ? UINT(dpi) : UINT(kDesignedDpi);
}

int metricForDpi(int index, UINT dpi)
{
    using ForDpi = int(WINAPI*)(int, UINT);
    static const auto forDpi = user32<ForDpi>("GetSystemMetricsForDpi");
    if (forDpi)
        return forDpi(index, dpi);
    // Without it the system's own metric, at the screen's DPI.
    return GetSystemMetrics(index);
}

} // namespace pellomar::win32ui
