// What the environment asks of a run besides the operator's work: the
// documentation's pictures and the figures of the start-up benchmark.
//
// PELLOMAR_SCREENSHOT=FILE.bmp: the main window, as it stands on the screen
// with its frame, is saved to FILE.bmp a moment after start-up
// (PELLOMAR_SCREENSHOT_DELAY ms, default 1500) and the program ends.
//
// PELLOMAR_SCREENSHOT_UPLOAD=FILE.bmp and PELLOMAR_SCREENSHOT_SCRIPT=
// SCRIPT.sld: the script button is pressed a moment after start-up with
// SCRIPT.sld as the operator's choice; when the upload is half-way, the
// main window and the progress window are saved together, as they stand on
// the screen, to FILE.bmp and the program ends (with status 1 when no upload
// came within two minutes).
//
// PELLOMAR_EXIT_WHEN_SHOWN: prints "main window shown after N ms" (counted
// from `started`, the top of main) and the peak working set so far on
// stderr when the main window first appears, and ends.
//
// PELLOMAR_REPORT_MEMORY: prints the peak working set on stderr when the
// program ends (after an automatic run, say).
#pragma once

#include "platform/win32/WinHeaders.h"

#include <chrono>
#include <initializer_list>

namespace pellomar {
class Application;
class Win32EventLoop;
} // namespace pellomar

namespace pellomar::win32ui {

struct Views;
class Win32Operator;

void honourRequests(Application& app, Views& views, Win32Operator& op, Win32EventLoop& loop,
    std::chrono::steady_clock::time_point started);

// The peak working set of this process in KiB.
long long peakWorkingSetKiB();
// Saves what the screen shows of these windows (frames included), as they
// stand there, as one 24-bit BMP: the smallest rectangle that holds them,
// the desktop's blue where none of them is.
bool saveWindows(const wchar_t* path, std::initializer_list<HWND> windows);

} // namespace pellomar::win32ui
