// The fuzzer's choices of what the unit does with each delivery.
#include "FuzzedUnit.h"

namespace pellomar::fuzz {

void FuzzedUnit::fromTool(const std::uint8_t* data, std::size_t n, std::int64_t now)
{
    settle(now);
    if (now < deafUntil_)
        return; // restarting: takes no notice
    const std::uint8_t op = in_.byte();
    const std::int64_t arg = in_.byte();
    switch (op & 7) {
    case 1: // slow from now on
        delayMs_ = arg * 20;
        break;
    case 2: // garbage among the answers
        say(std::string(in_.block()), now + (arg & 15));
        break;
    case 3: // the unit goes away: a serial device is gone, a TCP peer closes
        drop_ = true;
        return;
    case 4: // resets the link (a serial device is gone too)
        drop_ = reset_ = true;
        return;
    case 5: // misses these bytes
        return;
    case 6: // holds CTS off for a while
        ctsOffUntil_ = now + arg * 20;
        break;
    case 7: // restarts: deaf, then back in its start mode
        deafUntil_ = now + arg * 100;
        restarts_ = true;
        if (op & 8)
            drop_ = reset_ = true; // and resets the link
        return;
    default:
        break;
    }
    model.setEcho(op & 16 ? !model.config().echo : model.config().echo);
    model.receive(data, n, now);
}

} // namespace pellomar::fuzz
