/*
 * Three independent hooks, each switched on by environment variables and returning at once without
 * them. A hook that is switched on only arms timers, a signal connection or an event filter; the
 * picture or the message is made later, from the event loop. Each run ends in std::_Exit, which
 * runs no destructors and flushes no streams, so stderr is flushed by hand just before it.
 */
#include "ui/Screenshot.h"

#include "ui/QtOperator.h"
#include "ui/Views.h"

#include <QCoreApplication>
#include <QEvent>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QWidget>
#include <cstdio>
#include <cstdlib>

namespace pellomar::ui {

namespace {

int screenshotDelay()
{
    // ok stays false when the variable is unset or is not a whole number, and 1500 is used; a
    // plain 0 is kept as 0.
    bool ok = false;
    const int delay = qEnvironmentVariableIntValue("PELLOMAR_SCREENSHOT_DELAY", &ok);
    return ok ? delay : 1500;
}

} // namespace

void ScreenshotOnRequest(QWidget& window)
{
    const QString path = qEnvironmentVariable("PELLOMAR_SCREENSHOT");
    if (path.isEmpty())
        return;
    const int delay = screenshotDelay();
    // The window is the timer's context object, so the call is dropped if the window is destroyed
    // first and the captured reference cannot dangle.
    QTimer::singleShot(delay, &window, [&window, path] {
        const bool saved = window.grab().save(path, "PNG");
        std::fprintf(stderr, "%s %s\n", saved ? "saved" : "could not save", qPrintable(path));
        std::fflush(stderr);
        std::_Exit(saved ? 0 : 1);
    });
}

void UploadScreenshotOnRequest(Views& views, QtOperator& op)
{
    const QString path = qEnvironmentVariable("PELLOMAR_SCREENSHOT_UPLOAD");
    const QString script = qEnvironmentVariable("PELLOMAR_SCREENSHOT_SCRIPT");
    if (path.isEmpty() || script.isEmpty())
        return;
    // Set before the click is scheduled: ChooseOpenFile hands this answer out once and then clears
    // it.
    op.answerNextOpenFile(script.toStdString());
    QTimer::singleShot(screenshotDelay(), &views.main, [&views] {
        if (auto* pick = views.main.findChild<QPushButton*>("PickButton"))
            pick->click();
    });
    // No upload within two minutes (no unit, a failing script): say so and end.
    QTimer::singleShot(screenshotDelay() + 120000, &views.main, [path] {
        // Nothing cancels this timer; a picture taken earlier has already ended the process.
        std::fprintf(stderr, "no upload was seen: %s not written\n", qPrintable(path));
        std::fflush(stderr);
        std::_Exit(1);
    });
    auto* bar = views.progress.findChild<QProgressBar*>("FileProgressBar");
    if (!bar)
        return;
    // Taken from inside the upload, as the bar passes half-way.
    QObject::connect(bar, &QProgressBar::valueChanged, &views.progress, [&views, bar, path](int value) {
        // With a maximum of 101, 50 is passed over (100 < 101) and 51 takes the picture.
        if (!views.progress.isVisible() || value * 2 < bar->maximum())
            return;
        // The smallest rectangle holding both windows, in screen coordinates; subtracting its top
        // left below turns them into picture coordinates.
        const QRect all = views.main.frameGeometry() | views.progress.frameGeometry();
        QImage picture(all.size(), QImage::Format_RGB32);
        picture.fill(QColor(58, 110, 165)); // the desktop behind
        QPainter p(&picture);
        for (QWidget* w : { static_cast<QWidget*>(&views.main), static_cast<QWidget*>(&views.progress) })
            p.drawPixmap(w->geometry().topLeft() - all.topLeft(), w->grab());
        p.end();
        const bool saved = picture.save(path, "PNG");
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
    // The event is passed on and not consumed, so the window still handles its own show.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show) {
            // After the show has been handled, so the window really is up.
            QTimer::singleShot(0, this, [this] {
                const std::chrono::duration<double, std::milli> took
                    = std::chrono::steady_clock::now() - started_;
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
    // Any non-empty value switches this on, even "0".
    if (qEnvironmentVariableIsEmpty("PELLOMAR_EXIT_WHEN_SHOWN"))
        return;
    window.installEventFilter(new ExitWhenShown(window, started));
}

} // namespace pellomar::ui
