#include "platform/qt/QtEventLoop.h"

#include <QCoreApplication>
#include <QEvent>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <thread>

namespace pellomar {

namespace {

// A window timer on QTimer. Interval 0 (or less) never fires, as with a
// window timer, instead of QTimer's "every loop pass".
class QtTimer : public Timer {
public:
    QtTimer()
    {
        timer_.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            // A copy, so that a handler that replaces OnTimer stays alive.
            auto handler = OnTimer;
            if (handler)
                handler();
        });
    }

    void setInterval(int ms) override
    {
        interval_ = ms;
        restart();
    }
    int interval() const override { return interval_; }
    void setEnabled(bool on) override
    {
        enabled_ = on;
        restart();
    }
    bool enabled() const override { return enabled_; }

private:
    void restart()
    {
        if (enabled_ && interval_ > 0)
            timer_.start(interval_);
        else
            timer_.stop();
    }

    QTimer timer_;
    int interval_ = 1000;
    bool enabled_ = false;
};

} // namespace

QtEventLoop::QtEventLoop()
{
    clock_.start();
}

void QtEventLoop::pump()
{
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    // What those events queued (the end of a link, say) belongs to this pump:
    // a link's end and its handler are seen together.
    QCoreApplication::sendPostedEvents();
    // Outside a running QEventLoop, processEvents() leaves deleteLater() alone.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void QtEventLoop::sleep(int ms)
{
    if (ms > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

std::int64_t QtEventLoop::now() const
{
    return clock_.elapsed();
}

std::unique_ptr<Timer> QtEventLoop::createTimer()
{
    return std::make_unique<QtTimer>();
}

void QtEventLoop::exitProcess(int status)
{
    if (exitHook)
        exitHook(status);
    std::cout.flush();
    std::cerr.flush();
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(status);
}

} // namespace pellomar
