// The simulated unit with the fuzzer's bytes in charge of how it behaves:
// each delivery from the tool takes the next byte of the input, which may
// make the unit answer late, answer garbage, miss the bytes, hold CTS off,
// restart, or drop or reset the link, on top of what the model answers.
#pragma once

#include "FuzzSupport.h"
#include "support/Peer.h"
#include "support/VirtualLoop.h"
#include "unit/UnitModel.h"

#include <algorithm>
#include <map>

namespace pellomar::fuzz {

class FuzzedUnit : public test::Peer {
public:
    FuzzedUnit(unit::UnitConfig cfg, Input& input, const test::VirtualLoop& loop)
        : model(std::move(cfg))
        , in_(input)
        , loop_(loop)
    {
    }

    // The fuzzer's choices: built with coverage (FuzzedUnit.cpp), so that
    // each behaviour of the unit counts as new ground.
    void fromTool(const std::uint8_t* data, std::size_t n, std::int64_t now) override;

    std::string toTool(std::int64_t now) override
    {
        settle(now);
        std::string out;
        auto it = pending_.begin();
        while (it != pending_.end() && it->first <= now) {
            out += it->second;
            it = pending_.erase(it);
        }
        return out;
    }

    std::int64_t nextDue() const override
    {
        std::int64_t due = -1;
        auto take = [&](std::int64_t t) {
            if (t >= 0 && (due < 0 || t < due))
                due = t;
        };
        take(model.nextOutputTime());
        if (!pending_.empty())
            take(pending_.begin()->first);
        if (restarts_)
            take(deafUntil_);
        if (ctsOffUntil_ > loop_.now())
            take(ctsOffUntil_);
        return due;
    }
    bool dropLink() const override { return drop_; }
    bool resetsLink() const override { return reset_; }
    bool cts() const override { return loop_.now() >= ctsOffUntil_ && model.ctsOn(); }
    void linkDropped(std::int64_t now) override { fresh(now); }
    void linkOpened(std::int64_t now) override { fresh(now); }

    unit::UnitModel model;

private:
    // Moves the model's answers, due by now, into the queue with the delay
    // in force; ends a restart whose time is up.
    void settle(std::int64_t now)
    {
        if (restarts_ && now >= deafUntil_) {
            restarts_ = false;
            model.completeRestart(now);
            pending_.clear();
        }
        model.poll(now);
        const std::string out = model.takeOutput(now);
        if (!out.empty())
            say(out, now + delayMs_);
    }
    void say(std::string text, std::int64_t at)
    {
        if (!text.empty())
            pending_[std::max(at, lastAt_)] += text;
        lastAt_ = std::max(at, lastAt_); // a line keeps its order
    }
    void fresh(std::int64_t now)
    {
        drop_ = reset_ = false;
        pending_.clear();
        model.resetLink(now);
    }

    Input& in_;
    const test::VirtualLoop& loop_;
    std::map<std::int64_t, std::string> pending_;
    std::int64_t lastAt_ = 0;
    std::int64_t delayMs_ = 0;
    std::int64_t ctsOffUntil_ = -1;
    std::int64_t deafUntil_ = -1;
    bool restarts_ = false;
    bool drop_ = false;
    bool reset_ = false;
};

} // namespace pellomar::fuzz
