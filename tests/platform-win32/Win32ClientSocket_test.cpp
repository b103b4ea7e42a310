// The socket adapter against a listener on 127.0.0.1 in the same process,
// driven with Winsock directly.
#include "platform/Pumping.h"
#include "platform/win32/WinHeaders.h"

#include "platform/win32/Win32ClientSocket.h"
#include "platform/win32/Win32EventLoop.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace pellomar {
namespace {

using test::pumpFor;
using test::pumpUntil;

// WSAStartup and WSACleanup are counted per process, so each instance must balance its own
// startup. SocketFixture declares it as the first member for that reason: it is built before the
// loop and the socket, and destroyed after them.
struct Winsock {
    Winsock()
    {
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
    }
    ~Winsock() { WSACleanup(); }
};

// A listener on 127.0.0.1; port 0 while it could not be made.
SOCKET listenOnLoopback(int& port)
{
    const SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int size = sizeof a;
    // Set before any call that can fail, because a port of 0 is the caller's only sign of failure.
    // The socket returned may still be valid then, and the caller has to close it either way.
    port = 0;
    // The address was zeroed, so bind asks for port 0 and the system picks a free one. getsockname
    // then reads back which port that was.
    if (s == INVALID_SOCKET || bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(s, 4) != 0
        || getsockname(s, reinterpret_cast<sockaddr*>(&a), &size) != 0)
        return s;
    port = ntohs(a.sin_port);
    return s;
}

// Every test starts with a listener and a closed client socket aimed at it, with handlers that
// only count events. Tests pump the loop to let events happen, then compare the counts. The member
// order matters: the socket holds on to the loop and so must be destroyed before it.
struct SocketFixture : testing::Test {
    Winsock winsock;
    Win32EventLoop loop;
    SOCKET server = INVALID_SOCKET;
    SOCKET peer = INVALID_SOCKET;
    int serverPort = 0;
    Win32ClientSocket socket { loop };
    int connects = 0, reads = 0, disconnects = 0, errors = 0;
    SocketError lastKind = SocketError::General;
    int lastCode = 0;

    void SetUp() override
    {
        server = listenOnLoopback(serverPort);
        ASSERT_NE(serverPort, 0);
        socket.Address = "127.0.0.1";
        socket.Port = serverPort;
        socket.OnConnect = [this] { ++connects; };
        socket.OnRead = [this] { ++reads; };
        socket.OnDisconnect = [this] { ++disconnects; };
        socket.OnError = [this](SocketError kind, int& code) {
            ++errors;
            lastKind = kind;
            lastCode = code;
            code = 0;
        };
    }
    void TearDown() override
    {
        socket.OnDisconnect = nullptr;
        socket.Close();
        for (SOCKET s : { peer, server }) {
            // TearDown also runs when SetUp failed, and many tests never accept a peer, so either
            // handle may still be invalid.
            if (s != INVALID_SOCKET)
                closesocket(s);
        }
    }

    // Asks whether a connection waits in the listener's queue, without accepting it, so asking
    // again gives the same answer. With 0 ms it returns at once; 1500 ms would become 1 s and
    // 500000 microseconds.
    bool pendingConnection(int ms = 0)
    {
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(server, &readable);
        timeval limit { ms / 1000, (ms % 1000) * 1000 };
        return select(0, &readable, nullptr, nullptr, &limit) == 1;
    }

    void connect()
    {
        socket.Open();
        EXPECT_FALSE(socket.Active());
        // Both ends are waited for: the client's OnConnect and the listener's queue. With a
        // connection already queued, the blocking accept below returns at once.
        ASSERT_TRUE(pumpUntil(loop, [&] { return connects == 1 && pendingConnection(); }));
        peer = accept(server, nullptr, nullptr);
        ASSERT_NE(peer, INVALID_SOCKET);
        // Without this, recv in peerDrain would block once the data ran out, and the loop on the
        // same thread would never be pumped again.
        u_long nonBlocking = 1;
        ioctlsocket(peer, FIONBIO, &nonBlocking);
        ASSERT_TRUE(socket.Active());
    }

    // Reads until recv returns 0, the client's close, or an error, which includes having nothing
    // to read for now. Without a target the bytes are only counted.
    std::size_t peerDrain(std::string* into = nullptr)
    {
        char buf[65536];
        std::size_t total = 0;
        int n;
        while ((n = recv(peer, buf, sizeof buf, 0)) > 0) {
            total += static_cast<std::size_t>(n);
            if (into)
                into->append(buf, static_cast<std::size_t>(n));
        }
        return total;
    }

    // Drains between pumps, so data the socket still holds can follow. On a timeout it returns
    // what has come so far, and it may return more than count if more was sent.
    std::string peerReceives(std::size_t count)
    {
        std::string got;
        pumpUntil(loop, [&] {
            peerDrain(&got);
            return got.size() >= count;
        });
        return got;
    }

    void peerWrites(const std::string& text) { send(peer, text.data(), static_cast<int>(text.size()), 0); }

    std::string take()
    {
        std::string text(static_cast<std::size_t>(socket.ReceiveLength()), '\0');
        socket.ReceiveBuf(reinterpret_cast<std::uint8_t*>(text.data()), static_cast<int>(text.size()));
        return text;
    }

    // A port on loopback where nobody listens any more.
    int closedPort()
    {
        int port = 0;
        const SOCKET gone = listenOnLoopback(port);
        EXPECT_NE(port, 0);
        closesocket(gone);
        return port;
    }
};

TEST_F(SocketFixture, ConnectsAndCarriesDataBothWays)
{
    connect();
    EXPECT_EQ(socket.SendText("HELLO\r\n"), 7);
    EXPECT_EQ(peerReceives(7), "HELLO\r\n");
    const std::uint8_t block[] = { 0, 1, 2, 255 };
    EXPECT_EQ(socket.SendBuf(block, 4), 4);
    // The length is given because the text begins with a NUL, which would otherwise end it at
    // once.
    EXPECT_EQ(peerReceives(4), std::string("\0\1\2\xff", 4));

    peerWrites("world>");
    ASSERT_TRUE(pumpUntil(loop, [&] { return socket.ReceiveLength() == 6; }));
    // TCP may deliver the six bytes in pieces, so the number of read events has no fixed value.
    EXPECT_GE(reads, 1);
    std::uint8_t three[3];
    EXPECT_EQ(socket.ReceiveBuf(three, 3), 3);
    EXPECT_EQ(take(), "ld>");
    EXPECT_EQ(errors, 0);
}

TEST_F(SocketFixture, RefusedConnectionReportsAConnectError)
{
    socket.Port = closedPort();
    socket.Open();
    ASSERT_TRUE(pumpUntil(loop, [&] { return errors > 0; }, 5000));
    EXPECT_EQ(errors, 1);
    EXPECT_EQ(lastKind, SocketError::Connect);
    EXPECT_EQ(lastCode, WSAECONNREFUSED);
    EXPECT_FALSE(socket.Active());
    EXPECT_EQ(connects, 0);
    EXPECT_EQ(disconnects, 0);
}

// Open() is called from inside the error handler, so the failed attempt must already be finished
// with when the handler runs. The port is switched first, so that the second attempt reaches the
// listener.
TEST_F(SocketFixture, ErrorHandlerMayOpenAgain)
{
    const int listening = socket.Port;
    socket.Port = closedPort();
    socket.OnError = [&](SocketError, int& code) {
        ++errors;
        code = 0;
        socket.Port = listening;
        socket.Open();
    };
    socket.Open();
    EXPECT_TRUE(pumpUntil(loop, [&] { return connects == 1; }, 5000));
    EXPECT_EQ(errors, 1);
    EXPECT_TRUE(socket.Active());
}

// The last bytes and the peer's close arrive in one pump: a read handler
// that closes the socket then still makes one disconnect, not none or two.
TEST_F(SocketFixture, ReadHandlerThatClosesAtThePeersEndMakesOneDisconnect)
{
    connect();
    std::string got;
    socket.OnRead = [&] {
        got += take();
        socket.Close();
    };
    peerWrites("bye>");
    // Ends only the peer's sending side, so the close follows the data in order while the handle
    // stays open for TearDown.
    shutdown(peer, SD_SEND);
    Sleep(100); // both reach our side before the next pump
    ASSERT_TRUE(pumpUntil(loop, [&] { return disconnects > 0; }));
    pumpFor(loop, 50);
    EXPECT_EQ(got, "bye>");
    EXPECT_EQ(disconnects, 1);
    EXPECT_EQ(errors, 0);
    EXPECT_FALSE(socket.Active());
}

TEST_F(SocketFixture, OwnCloseDisconnectsAtOnce)
{
    connect();
    socket.Close();
    // Checked without a pump in between: OnDisconnect has to run inside Close() itself. The later
    // checks show that neither pumping nor a second Close() adds another.
    EXPECT_EQ(disconnects, 1);
    EXPECT_FALSE(socket.Active());
    char c;
    // recv gives 0 only for an orderly close; while nothing has come it gives -1, and the wait
    // goes on.
    EXPECT_TRUE(pumpUntil(loop, [&] { return recv(peer, &c, 1, 0) == 0; }));
    pumpFor(loop, 50);
    EXPECT_EQ(disconnects, 1);
    EXPECT_EQ(errors, 0);
    socket.Close();
    EXPECT_EQ(disconnects, 1);
}

TEST_F(SocketFixture, OpeningAnActiveSocketChangesNothing)
{
    connect();
    socket.Open();
    pumpFor(loop, 50);
    EXPECT_TRUE(socket.Active());
    EXPECT_EQ(connects, 1);
    EXPECT_EQ(disconnects, 0);
    EXPECT_FALSE(pendingConnection());
    EXPECT_EQ(socket.SendText("still"), 5);
    EXPECT_EQ(peerReceives(5), "still");
}

TEST_F(SocketFixture, BlocksAreRefusedWhileTheBacklogIsFull)
{
    connect(); // the peer reads nothing until the end
    const std::vector<std::uint8_t> block(64 * 1024, 'b');
    const int size = static_cast<int>(block.size());
    std::size_t accepted = 0;
    bool refused = false;
    // The bound of 500 blocks, 32,768,000 bytes in all, ends the test if no refusal ever comes.
    for (int i = 0; i < 500 && !refused; ++i) {
        const int n = socket.SendBuf(block.data(), size);
        if (n == -1)
            refused = true;
        else
            accepted += static_cast<std::size_t>(n);
        loop.pump();
    }
    ASSERT_TRUE(refused);
    EXPECT_EQ(socket.SendText("\r\n"), 2); // text is still taken
    accepted += 2;

    std::size_t got = 0;
    // The peer must end up with exactly the accepted bytes. A refused block adds nothing to that
    // sum, so any part of it going out would make the two differ.
    pumpUntil(
        loop,
        [&] {
            got += peerDrain();
            return got == accepted;
        },
        5000);
    EXPECT_EQ(got, accepted);
    EXPECT_EQ(socket.SendBuf(block.data(), size), size);
}

TEST_F(SocketFixture, NothingIsSentWithoutAConnection)
{
    const std::uint8_t byte = 'x';
    EXPECT_EQ(socket.SendBuf(&byte, 1), -1);
    EXPECT_EQ(socket.SendText("x"), -1);
    socket.Open();
    EXPECT_EQ(socket.SendText("x"), -1); // still connecting
    socket.Close();
    // An attempt closed before it connected was never a connection, so no disconnect is reported
    // for it.
    EXPECT_EQ(disconnects, 0);
}

TEST_F(SocketFixture, NamesAreNotLookedUp)
{
    socket.Address = "localhost";
    socket.Open();
    EXPECT_EQ(errors, 0); // reported from the pump, not from Open()
    ASSERT_TRUE(pumpUntil(loop, [&] { return errors > 0; }));
    EXPECT_EQ(lastKind, SocketError::Connect);
    EXPECT_FALSE(socket.Active());
    // The port is still the listener's, so a name that had been resolved to loopback would show up
    // here as a waiting connection.
    EXPECT_FALSE(pendingConnection(50));
}

} // namespace
} // namespace pellomar
