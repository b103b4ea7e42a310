#include "support/VirtualLoop.h"

#include <algorithm>
#include <array>
#include <cstdlib>

namespace pellomar::test {

VirtualLoop::VirtualLoop()
    : skipAhead(!std::getenv("PELLOMAR_NO_SKIP"))
{
}

VirtualLoop::~VirtualLoop()
{
    for (auto* t : timers_)
        t->enabled_ = false;
}

void VirtualLoop::pump()
{
    ++pumps;
    const std::int64_t due = nextDue();
    bool busy = due >= 0 && due <= now_;
    // Sources may be removed or added while delivering; walk a copy, on
    // the stack when it is small (every pump makes one).
    std::array<EventSource*, 8> few;
    std::vector<EventSource*> many;
    EventSource* const* list = few.data();
    const std::size_t count = sources_.size();
    if (count <= few.size()) {
        std::copy(sources_.begin(), sources_.end(), few.begin());
    } else {
        many = sources_;
        list = many.data();
    }
    for (std::size_t i = 0; i < count; ++i) {
        EventSource* s = list[i];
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
        busy = true;
        if (next->OnTimer)
            next->OnTimer();
    }
    // Handlers may have pumped on, and moved the clock.
    if (busy)
        busyAt_ = now_;
}

void VirtualLoop::sleep(int ms)
{
    if (ms <= 0)
        return;
    // No handler runs in the background, so the list cannot change here.
    for (auto* s : sources_)
        s->background(now_);
    now_ += ms;
    sleptMs += ms;
    for (auto* s : sources_)
        s->background(now_);
}

std::int64_t VirtualLoop::nextDue() const
{
    std::int64_t due = -1;
    auto take = [&](std::int64_t t) {
        if (t >= 0 && (due < 0 || t < due))
            due = t;
    };
    for (auto* s : sources_)
        take(s->nextDue());
    for (auto* t : timers_) {
        if (t->enabled_)
            take(t->due_);
    }
    return due;
}

int VirtualLoop::idle(int maxMs)
{
    int k = 1;
    // Right after a pump that delivered something the wait's own test has
    // not run yet: that step is taken alone.
    if (skipAhead && maxMs > 1 && busyAt_ != now_) {
        const std::int64_t due = nextDue();
        if (due < 0)
            k = maxMs;
        else if (due > now_ + 1)
            k = int(std::min<std::int64_t>(due - now_, maxMs));
    }
    sleep(k);
    return k;
}

void VirtualLoop::sleepSteps(std::int64_t steps)
{
    if (!skipAhead) {
        EventLoop::sleepSteps(steps);
        return;
    }
    // Plain pauses deliver nothing; only the drivers' background work runs,
    // and it catches up on any stretch of time by itself.
    while (steps > 0) {
        const int k = int(std::min<std::int64_t>(steps, 1 << 30));
        sleep(k);
        steps -= k;
    }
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
        std::int64_t step = 1;
        if (skipAhead) {
            const std::int64_t due = nextDue();
            step = due < 0 ? end - now_ : std::clamp<std::int64_t>(due - now_, 1, end - now_);
        }
        now_ += step;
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
