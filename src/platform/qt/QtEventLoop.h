// The event loop on QtCore. Needs a QCoreApplication (or QApplication) that
// lives longer than this object; everything runs on the thread that owns it.
#pragma once

#include "platform/EventLoop.h"

#include <QElapsedTimer>
#include <functional>

namespace pellomar {

class QtEventLoop : public EventLoop {
public:
    QtEventLoop();

    void pump() override;
    // A real pause of the thread: no event is processed meanwhile.
    void sleep(int ms) override;
    std::int64_t now() const override;
    std::unique_ptr<Timer> createTimer() override;
    // Flushes stdout and stderr, then ends the process at once; nothing is
    // torn down. When exitHook is set it is called first: a test hook throws
    // (ProcessExit, say) to unwind instead; a hook that returns is followed by
    // the real exit.
    [[noreturn]] void exitProcess(int status) override;

    std::function<void(int status)> exitHook;

private:
    QElapsedTimer clock_;
};

} // namespace pellomar
