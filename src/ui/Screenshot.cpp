#include "ui/Screenshot.h"

#include <QCoreApplication>
#include <QPixmap>
#include <QTimer>
#include <QWidget>
#include <cstdio>
#include <cstdlib>

namespace pellomar::ui {

void ScreenshotOnRequest(QWidget& window)
{
    const QString path = qEnvironmentVariable("PELLOMAR_SCREENSHOT");
    if (path.isEmpty())
        return;
    bool ok = false;
    int delay = qEnvironmentVariableIntValue("PELLOMAR_SCREENSHOT_DELAY", &ok);
    if (!ok)
        delay = 1500;
    QTimer::singleShot(delay, &window, [&window, path] {
        const bool saved = window.grab().save(path, "PNG");
        std::fprintf(stderr, "%s %s\n", saved ? "saved" : "could not save", qPrintable(path));
        std::fflush(stderr);
        std::_Exit(saved ? 0 : 1);
    });
}

} // namespace pellomar::ui
