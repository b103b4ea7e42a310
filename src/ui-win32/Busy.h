// The hourglass of a run: while the operator is told to wait, every window
// of ours shows it, whatever control the mouse is over.
#pragma once

namespace pellomar::win32ui {

void setBusy(bool busy);
bool busy();
// For WM_SETCURSOR: sets the hourglass and says so while busy.
bool showBusyCursor();

} // namespace pellomar::win32ui
