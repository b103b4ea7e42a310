// The receive collection of both links: the serial handler
// (ApdComPort1TriggerAvail) and the socket handler (ClientSocket1Read), in
// their waiting and display paths. The input:
//   3 bytes   PromptCharA, PromptCharB, AwaitedPromptChar
//   records   op, length, bytes
//     op bit 0      the engine waits for a prompt while the block arrives
//     op bits 1..2  MinPromptOffset: 0, 10, 999 or 1000
//     op bits 4..7  the block is repeated that many times more (blocks
//                   larger than the receive buffer)
// Each block reaches the serial rig and the socket rig alike.
#include "FuzzSupport.h"
#include "support/Peer.h"
#include "support/Rig.h"

#include <algorithm>
#include <string>

using namespace pellomar;
using namespace pellomar::test;

namespace {

constexpr int kMinOffsets[4] = { 0, 10, 999, 1000 };

struct Link {
    ScriptedPeer peer;
    Rig rig;
    TFlashFileLoaderForm& M = rig.main();
};

void checkBuffer(const TFlashFileLoaderForm& M)
{
    FUZZ_CHECK(M.ReceiveLength >= 0 && M.ReceiveLength <= 1000);
    FUZZ_CHECK(M.ReceiveBuffer[1000] == 0);
    FUZZ_CHECK(M.WaitingForPrompt == 0 || M.WaitingForPrompt == 1);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > fuzz::kMaxInput)
        return 0;
    fuzz::Input in(data, size);
    const char promptA = char(in.byte());
    const char promptB = char(in.byte());
    const char awaited = char(in.byte());

    Link serial;
    serial.rig.serial.addPort(1, &serial.peer);
    serial.rig.serial.setComNumber(1);
    FUZZ_CHECK(serial.rig.serial.open());

    Link socket;
    socket.rig.socket.listen("127.0.0.1", 3000, &socket.peer);
    socket.M.SetAwaitedPrompt('>');
    socket.rig.enet().ConnectButtonClick();
    FUZZ_CHECK(socket.M.SocketConnected());

    for (Link* link : { &serial, &socket }) {
        link->M.PromptCharA = promptA;
        link->M.PromptCharB = promptB;
        link->M.SetAwaitedPrompt(awaited);
        // Keep-alive line ends would only add noise.
        link->M.KeepAliveEnabled = 0;
    }

    while (!in.empty()) {
        const std::uint8_t op = in.byte();
        const std::string_view piece = in.block();
        std::string block;
        for (int i = 0; i <= op >> 4; ++i)
            block += piece;
        const bool waiting = op & 1;
        const int minOffset = kMinOffsets[(op >> 1) & 3];

        for (Link* link : { &serial, &socket }) {
            TFlashFileLoaderForm& M = link->M;
            if (waiting && M.WaitingForPrompt != 1) {
                // As SendCommandAndWait starts a wait.
                M.ReceiveBuffer[0] = 0;
                M.ReceiveLength = 0;
            }
            M.WaitingForPrompt = waiting ? 1 : 0;
            M.MinPromptOffset = minOffset;
            const std::size_t shownBefore = link->rig.terminal.written.size();

            link->peer.say(block, link->rig.loop.now());
            link->rig.loop.advance(1);
            checkBuffer(M);

            if (link != &socket)
                continue;
            // Only the awaited prompt ends a socket wait.
            const bool hasPrompt = block.find(awaited) != std::string::npos;
            if (waiting && M.WaitingForPrompt == 0)
                FUZZ_CHECK(hasPrompt);
            if (waiting && minOffset == 0 && hasPrompt)
                FUZZ_CHECK(M.WaitingForPrompt == 0);
            // The display path shows at most the block and a blank-backspace
            // pair after each backspace.
            const std::size_t shown = link->rig.terminal.written.size() - shownBefore;
            const std::size_t backspaces = std::size_t(std::count(block.begin(), block.end(), '\b'));
            if (waiting)
                FUZZ_CHECK(shown == 0);
            else
                FUZZ_CHECK(shown >= 2 * backspaces && shown <= block.size() + 2 * backspaces);
        }
    }
    return 0;
}
