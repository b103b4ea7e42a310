// For the documentation: with PELLOMAR_SCREENSHOT=FILE.png in the
// environment, the main window is saved to FILE.png a moment after start-up
// (PELLOMAR_SCREENSHOT_DELAY ms, default 1500) and the program ends.
//
// With PELLOMAR_SCREENSHOT_UPLOAD=FILE.png and PELLOMAR_SCREENSHOT_SCRIPT=
// SCRIPT.sld, the script button is pressed a moment after start-up
// (PELLOMAR_SCREENSHOT_DELAY) with SCRIPT.sld as the operator's choice; when
// the upload is half-way, the main window and the progress window are saved
// together, as they stand on the screen, to FILE.png and the program ends
// (with status 1 when no upload came within two minutes).
//
// For the start-up benchmark: with PELLOMAR_EXIT_WHEN_SHOWN set, the program
// prints "main window shown after N ms" (counted from `started`, the top of
// main) on stderr when the main window first appears, and ends.
#pragma once

#include <chrono>

class QWidget;

namespace pellomar::ui {

class QtOperator;
struct Views;

void ScreenshotOnRequest(QWidget& window);
void UploadScreenshotOnRequest(Views& views, QtOperator& op);
void ExitWhenShownOnRequest(QWidget& window, std::chrono::steady_clock::time_point started);

} // namespace pellomar::ui
