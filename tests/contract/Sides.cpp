#include "contract/Sides.h"

#include "support/FakeClientSocket.h"
#include "support/FakeSerialPort.h"
#include "support/Peer.h"
#include "support/VirtualLoop.h"

namespace pellomar::test {

namespace {

// ---- fakes ------------------------------------------------------------------

class FakeSerialSide : public SerialSide {
public:
    FakeSerialSide()
    {
        fake_.addPort(kCom, &peer_);
        peer_.onBytes = [this](std::string_view bytes, std::int64_t now) {
            if (echo_)
                peer_.say(bytes, now);
            if (!answer_.empty() && bytes.find('\r') != std::string_view::npos)
                peer_.say(answer_, now + delay_);
        };
    }
    EventLoop& loop() override { return loop_; }
    SerialPort& port() override { return fake_; }
    bool openPort() override { return fake_.setComNumber(kCom) && fake_.open(); }
    std::string peerReceived() override { return peer_.received; }
    void peerSend(const std::string& bytes) override { peer_.say(bytes, loop_.now()); }
    void setEcho(bool on) override { echo_ = on; }
    void answerCarriageReturn(const std::string& answer, int delayMs) override
    {
        answer_ = answer;
        delay_ = delayMs;
    }
    void peerGoesAway() override { peer_.drop = true; }
    void peerComesBack() override
    {
        peer_.drop = false;
        fake_.comesBack(kCom, &peer_);
    }

private:
    static constexpr int kCom = 5;
    VirtualLoop loop_;
    ScriptedPeer peer_;
    FakeSerialPort fake_ { loop_ };
    bool echo_ = false;
    std::string answer_;
    int delay_ = 0;
};

class FakeSocketSide : public SocketSide {
public:
    FakeSocketSide()
    {
        fake_.listen("127.0.0.1", 3000, &peer_);
        fake_.OnConnect = [this] { ++connects; };
        fake_.OnDisconnect = [this] { ++disconnects; };
        fake_.OnError = [this](SocketError, int& code) {
            ++errors;
            code = 0;
        };
    }
    EventLoop& loop() override { return loop_; }
    ClientSocket& socket() override { return fake_; }
    bool connect() override
    {
        fake_.Address = "127.0.0.1";
        fake_.Port = 3000;
        fake_.Open();
        return pumpUntil(
            loop_, [this] { return connects == 1; }, 2000);
    }
    std::string peerReceived() override { return peer_.received; }
    void peerSend(const std::string& bytes) override { peer_.say(bytes, loop_.now()); }
    void peerClose() override { fake_.dropFromPeer(); }
    void peerReset() override { fake_.resetFromPeer(); }

private:
    VirtualLoop loop_;
    ScriptedPeer peer_;
    FakeClientSocket fake_ { loop_ };
};

} // namespace

SideMaker FakeSides()
{
    return { "Fake", [] { return std::make_unique<FakeSerialSide>(); },
        [] { return std::make_unique<FakeSocketSide>(); } };
}

} // namespace pellomar::test
