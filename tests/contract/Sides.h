// The two sides of each adapter contract: the thing under test (a fake on
// virtual time, or a real adapter on real time: Qt on Linux, Win32 under
// wine) and the device or server at the other end, which the test drives
// without pumping the engine's loop.
#pragma once

#include "platform/ClientSocket.h"
#include "platform/EventLoop.h"
#include "platform/Pumping.h"
#include "platform/SerialPort.h"

#include <functional>
#include <memory>
#include <string>

namespace pellomar::test {

class SerialSide {
public:
    virtual ~SerialSide() = default;
    virtual EventLoop& loop() = 0;
    virtual SerialPort& port() = 0;
    virtual bool openPort() = 0;

    // The device: what it received so far, sending, echoing typed
    // characters, answering a carriage return after delayMs.
    virtual std::string peerReceived() = 0;
    virtual void peerSend(const std::string& bytes) = 0;
    virtual void setEcho(bool on) = 0;
    virtual void answerCarriageReturn(const std::string& answer, int delayMs) = 0;
    virtual void peerGoesAway() = 0;
    // The device comes back behind the name it had (a link re-pointed to a
    // new pseudo-terminal, the same COM number), as a unit that reset; false
    // when this side's device cannot come back.
    virtual bool canComeBack() const { return true; }
    virtual void peerComesBack() = 0;
    // The line's rate and whether RTS/CTS flow control is on, as the
    // device's end sees them; false when this side cannot tell.
    virtual bool peerLine(int& baud, bool& rtsCts)
    {
        (void)baud;
        (void)rtsCts;
        return false;
    }
};

class SocketSide {
public:
    virtual ~SocketSide() = default;
    virtual EventLoop& loop() = 0;
    virtual ClientSocket& socket() = 0;
    // Opens the socket and pumps until it is connected and accepted.
    virtual bool connect() = 0;

    // The server's end of the connection.
    virtual std::string peerReceived() = 0;
    virtual void peerSend(const std::string& bytes) = 0;
    virtual void peerClose() = 0; // FIN
    virtual void peerReset() = 0; // RST

    int connects = 0, disconnects = 0, errors = 0;
};

struct SideMaker {
    std::string name;
    std::function<std::unique_ptr<SerialSide>()> serial;
    std::function<std::unique_ptr<SocketSide>()> socket;
};

SideMaker FakeSides();
// The real adapters of this build: "Qt" (QtSides.cpp) or "Win32"
// (Win32Sides.cpp).
SideMaker RealSides();

// Lets ms pass for the engine without pumping, in 1 ms sleeps, until done()
// holds; the last answer of done().
template<class Done> bool idleUntil(EventLoop& loop, Done done, int ms)
{
    for (int i = 0; i < ms && !done(); ++i)
        loop.sleep(1);
    return done();
}

} // namespace pellomar::test
