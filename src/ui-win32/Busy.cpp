#include "ui-win32/Busy.h"

#include "platform/win32/WinHeaders.h"

namespace pellomar::win32ui {

namespace {
bool g_busy = false;
}

void setBusy(bool on)
{
    g_busy = on;
    SetCursor(LoadCursorW(nullptr, on ? IDC_WAIT : IDC_ARROW));
}

bool busy()
{
    return g_busy;
}

bool showBusyCursor()
{
    if (!g_busy)
        return false;
    SetCursor(LoadCursorW(nullptr, IDC_WAIT));
    return true;
}

} // namespace pellomar::win32ui
