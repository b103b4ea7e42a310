#include "ui/Screenshot.h"

#include <QCoreApplication>
#include <QEvent>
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

namespace {

class ExitWhenShown : public QObject {
public:
    ExitWhenShown(QWidget& window, std::chrono::steady_clock::time_point started)
        : QObject(&window)
        , started_(started)
    {
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show) {
            // After the show has been handled, so the window really is up.
            QTimer::singleShot(0, this, [this] {
                const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - started_;
                std::fprintf(stderr, "main window shown after %.1f ms\n", took.count());
                std::fflush(stderr);
                std::_Exit(0);
            });
        }
        return QObject::eventFilter(watched, event);
    }

private:
    std::chrono::steady_clock::time_point started_;
};

} // namespace

void ExitWhenShownOnRequest(QWidget& window, std::chrono::steady_clock::time_point started)
{
    if (qEnvironmentVariableIsEmpty("PELLOMAR_EXIT_WHEN_SHOWN"))
        return;
    window.installEventFilter(new ExitWhenShown(window, started));
}

} // namespace pellomar::ui
