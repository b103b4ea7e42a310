// For the documentation: with PELLOMAR_SCREENSHOT=FILE.png in the
// environment, the main window is saved to FILE.png a moment after start-up
// (PELLOMAR_SCREENSHOT_DELAY ms, default 1500) and the program ends.
#pragma once

class QWidget;

namespace pellomar::ui {

void ScreenshotOnRequest(QWidget& window);

} // namespace pellomar::ui
