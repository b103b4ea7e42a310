// A serial device that goes away and comes back: a unit with a USB serial
// port of its own resets, and its device disappears for a second or two.
// Where the device is found again is the port's business (ReopenSameDevice:
// the same path, the same USB identity, the same COM number); here is only
// the wait, its bound and what the operator is told.
#include "app/Application.h"

#include <algorithm>

namespace pellomar {

namespace {
// A try to open it again this often; events flow in between.
constexpr std::int64_t kReopenTryMs = 100;
} // namespace

bool TFlashFileLoaderForm::SerialDeviceAwaited() const
{
    return SerialDeviceGone && !SerialOpen() && !SocketConnected();
}

int TFlashFileLoaderForm::AwaitSerialDeviceReturn(std::int64_t boundMs)
{
    const int& cancel = App.ProgressForm.CancelRequested;
    const std::string com = "COM " + std::to_string(P.serial.comNumber());
    const std::int64_t deadline = SerialDeviceGoneAt + boundMs;
    bool told = false;
    for (;;) {
        if (cancel)
            return -1;
        if (P.serial.ReopenSameDevice()) {
            SerialDeviceGone = false;
            ShowStatus("The serial device of " + com + " is back. Waiting for the prompt....");
            return 1;
        }
        const std::int64_t now = P.loop.now();
        if (now >= deadline)
            return 0;
        if (!told) {
            ShowStatus(
                "The serial device of " + com + " went away. Waiting for it to come back. Please wait....");
            told = true;
        }
        const std::int64_t next = std::min(now + kReopenTryMs, deadline);
        while (P.loop.now() < next && !cancel) {
            P.loop.pump();
            P.loop.idle(int(std::max<std::int64_t>(1, next - P.loop.now())));
        }
    }
}

} // namespace pellomar
