// Small peers and rigs shared by the link tests.
#pragma once

#include "support/Peer.h"
#include "support/Rig.h"

#include <string>

namespace pellomar::test {

// Answers every carriage return with the given prompt after a short delay;
// optionally echoes what it gets.
struct PromptPeer : ScriptedPeer {
    explicit PromptPeer(std::string prompt = ">", bool echo = false)
    {
        onBytes = [this, prompt, echo](std::string_view in, std::int64_t now) {
            if (echo)
                say(in, now);
            for (char c : in) {
                if (c == '\r' && answering)
                    say(prompt, now + 2);
            }
        };
    }
    bool answering = true;
};

// The engine on the fakes with the serial port open on COM1.
struct SerialRig : Rig {
    explicit SerialRig(Peer* peer)
    {
        serial.addPort(1, peer);
        serial.setComNumber(1);
        serial.open();
    }
};

// Connects the Ethernet link the way the operator does: menu, then button.
inline void connectEthernet(Rig& rig, Peer& peer, const std::string& address = "127.0.0.1", int port = 3000)
{
    rig.socket.listen(address, port, &peer);
    if (rig.main().AwaitedPromptChar == '\0')
        rig.main().SetAwaitedPrompt(rig.main().PromptCharB); // as start-up does
    rig.main().EnetConnect1Click();
    rig.enet().ConnectButtonClick();
}

inline std::string collected(const TFlashFileLoaderForm& m)
{
    return std::string(reinterpret_cast<const char*>(m.ReceiveBuffer.data()));
}

} // namespace pellomar::test
