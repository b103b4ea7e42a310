// A script engine on the virtual platform, working in a fresh folder, with
// helpers to put a unit behind the serial port or the socket and to run
// scripts and single lines.
#pragma once

#include "support/Rig.h"
#include "support/TempDir.h"
#include "support/UnitPeer.h"

#include <gtest/gtest.h>
#include <string>
#include <string_view>
#include <vector>

namespace pellomar::test {

// Answers every carriage return with the given text after 2 ms.
struct PromptPeer : ScriptedPeer {
    explicit PromptPeer(std::string answer = "\r\n>")
    {
        onBytes = [this, answer](std::string_view in, std::int64_t now) {
            for (char c : in) {
                if (c == '\r' && !answer.empty())
                    say(answer, now + 2);
            }
        };
    }
};

// The simulated unit, with every delivery from the tool recorded.
struct RecordingUnit : UnitPeer {
    struct Delivery {
        std::int64_t at;
        std::string bytes;
    };
    using UnitPeer::UnitPeer;
    void fromTool(const std::uint8_t* data, std::size_t n, std::int64_t now) override
    {
        deliveries.push_back({ now, std::string(reinterpret_cast<const char*>(data), n) });
        if (onDelivery)
            onDelivery(deliveries.back());
        UnitPeer::fromTool(data, n, now);
    }
    std::vector<Delivery> deliveries;
    std::function<void(const Delivery&)> onDelivery;
};

inline unit::UnitConfig LoaderUnit()
{
    unit::UnitConfig c;
    c.startInLoader = true;
    return c;
}

class ScriptFixture : public ::testing::Test {
protected:
    TempDir dir;
    Rig rig;
    TFlashFileLoaderForm& M = rig.main();

    void useSerial(Peer& peer)
    {
        rig.serial.addPort(1, &peer);
        rig.serial.setComNumber(1);
        ASSERT_TRUE(rig.serial.open());
        // As the start-up sequence leaves it.
        M.SetAwaitedPrompt(M.PromptCharB);
    }
    void useEthernet(Peer& peer)
    {
        rig.socket.listen("127.0.0.1", 3000, &peer);
        M.SetAwaitedPrompt(M.PromptCharB);
        rig.enet().ConnectButtonClick();
        ASSERT_TRUE(M.SocketConnected());
        rig.op.boxes.clear();
    }
    std::string serialSent() { return rig.serial.sentTo(1); }

    int runScript(std::string_view text, const std::string& name = "run.sld")
    {
        M.ScriptFilePath = dir.write(name, text).string();
        return M.read_ini();
    }
    // One command line as the reader hands it over.
    int runLine(const std::string& line)
    {
        M.ScriptLines.assign(1, line);
        M.ScriptRow = 0;
        M.ScriptColumn = int(line.size());
        return M.RunScriptLine();
    }
    std::vector<std::string> texts() const { return rig.op.texts(); }
};

} // namespace pellomar::test
