// A unit with a USB serial port of its own, on a fake serial port: a line
// that holds the reset word restarts it; it takes no notice of the tool from
// then on, its device goes away (goneAfterMs later; 0: at once) and comes
// back backAfterMs after it went (kNever: it stays away), answering each
// carriage return with its prompt.
//
//   ResettingPeer unit(rig.loop, rig.serial, 1);
//   unit.arm(0, 2000);          // "reset": gone at once, back after 2 s
#pragma once

#include "support/FakeSerialPort.h"
#include "support/Peer.h"
#include "support/VirtualLoop.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace pellomar::test {

class ResettingPeer : public ScriptedPeer {
public:
    static constexpr int kNever = -1;

    ResettingPeer(VirtualLoop& loop, FakeSerialPort& port, int com)
        : loop_(loop)
        , port_(port)
        , com_(com)
    {
    }

    void arm(int goneAfterMs, int backAfterMs, std::string prompt = "\r\n#")
    {
        resetting = false;
        drop = false;
        wentAt = -1;
        timers_.clear();
        onBytes = [this, goneAfterMs, backAfterMs, prompt](std::string_view in, std::int64_t now) {
            if (resetting)
                return;
            if (in.find("reset") != std::string_view::npos) {
                resetting = true;
                if (goneAfterMs == 0)
                    goAway(backAfterMs);
                else
                    after(goneAfterMs, [this, backAfterMs] { goAway(backAfterMs); });
                return;
            }
            for (char c : in) {
                if (c == '\r')
                    say(prompt, now + 2);
            }
        };
    }
    // Runs what at the loop's time ms from now (while somebody pumps).
    void after(int ms, std::function<void()> what)
    {
        auto timer = loop_.createTimer();
        Timer* t = timer.get();
        t->setInterval(ms);
        t->OnTimer = [t, what] {
            t->setEnabled(false);
            what();
        };
        t->setEnabled(true);
        timers_.push_back(std::move(timer));
    }
    // Back at once, whatever was planned.
    void comeBack()
    {
        drop = false;
        resetting = false;
        port_.comesBack(com_, this);
    }

    bool resetting = false;
    std::int64_t wentAt = -1;

private:
    void goAway(int backAfterMs)
    {
        drop = true;
        wentAt = loop_.now();
        if (backAfterMs != kNever)
            after(backAfterMs, [this] { comeBack(); });
    }

    VirtualLoop& loop_;
    FakeSerialPort& port_;
    int com_;
    std::vector<std::unique_ptr<Timer>> timers_;
};

} // namespace pellomar::test
