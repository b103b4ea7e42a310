#include "support/VirtualLoop.h"

#include <algorithm>

namespace pellomar::test {

VirtualLoop::~VirtualLoop()
{
    for (auto* t : timers_)
        t->enabled_ = false;
}

void VirtualLoop::pump()
{
    ++pumps;
    // Sources may be removed or added while delivering; walk a copy.
    const auto sources = sources_;
    for (auto* s : sources) {
        if (std::find(sources_.begin(), sources_.end(), s) != sources_.end())
            s->deliver(now_);
    }
    // Fire due timers in the order they fell due. A handler may pump again
    // (message boxes do); the next due time is set before it runs.
    for (;;) {
        VirtualTimer* next = nullptr;
        for (auto* t : timers_) {
            if (t->enabled_ && t->due_ <= now_ && (!next || t->due_ < next->due_))
                next = t;
        }
        if (!next)
            break;
        next->due_ = now_ + std::max(1, next->interval_);
        ++next->fired;
        if (next->OnTimer)
            next->OnTimer();
    }
}

void VirtualLoop::sleep(int ms)
{
    if (ms <= 0)
        return;
    const auto sources = sources_;
    for (auto* s : sources)
        s->background(now_);
    now_ += ms;
    sleptMs += ms;
    for (auto* s : sources)
        s->background(now_);
}

std::unique_ptr<Timer> VirtualLoop::createTimer()
{
    return std::make_unique<VirtualTimer>(*this);
}

void VirtualLoop::exitProcess(int status)
{
    exitStatus = status;
    throw ProcessExit{status};
}

void VirtualLoop::advance(std::int64_t ms)
{
    const std::int64_t end = now_ + ms;
    pump();
    while (now_ < end) {
        now_ += 1;
        pump();
    }
}

void VirtualLoop::addSource(EventSource* s)
{
    sources_.push_back(s);
}

void VirtualLoop::removeSource(EventSource* s)
{
    sources_.erase(std::remove(sources_.begin(), sources_.end(), s), sources_.end());
}

VirtualTimer::VirtualTimer(VirtualLoop& loop) : loop_(loop)
{
    loop_.timers_.push_back(this);
}

VirtualTimer::~VirtualTimer()
{
    auto& v = loop_.timers_;
    v.erase(std::remove(v.begin(), v.end(), this), v.end());
}

void VirtualTimer::setInterval(int ms)
{
    interval_ = ms;
    if (enabled_)
        due_ = loop_.now() + std::max(1, interval_);
}

void VirtualTimer::setEnabled(bool on)
{
    if (on && !enabled_)
        due_ = loop_.now() + std::max(1, interval_);
    enabled_ = on;
}

} // namespace pellomar::test
