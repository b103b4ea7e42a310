// The socket adapter against a listener on 127.0.0.1 in the same process.
#include "Pumping.h"
#include "platform/qt/LocalAddress.h"
#include "platform/qt/QtClientSocket.h"
#include "platform/qt/QtEventLoop.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace pellomar {
namespace {

using test::pumpFor;
using test::pumpUntil;

// Runs a QtClientSocket and a QTcpServer on one event loop, so both ends advance only while a test
// pumps it. SetUp() starts the listener and wires callbacks that count events; connect() then
// completes a connection and stores the server's end in peer. Tests act on one end and pump until
// the other end or a counter shows the effect. Checks made right after a call, with no pump
// between, pin down what the adapter does synchronously.
struct SocketFixture : testing::Test {
    QtEventLoop loop;
    QTcpServer server;
    QTcpSocket* peer = nullptr; // owned by server
    QtClientSocket socket;
    int connects = 0, reads = 0, disconnects = 0, errors = 0;
    SocketError lastKind = SocketError::General;
    int lastCode = 0;

    void SetUp() override
    {
        // Port 0 lets the system pick a free port, which is read back below, so parallel runs do
        // not collide.
        ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
        socket.Address = "127.0.0.1";
        socket.Port = server.serverPort();
        socket.OnConnect = [this] { ++connects; };
        socket.OnRead = [this] { ++reads; };
        socket.OnDisconnect = [this] { ++disconnects; };
        socket.OnError = [this](SocketError kind, int& code) {
            ++errors;
            lastKind = kind;
            // The code is copied before it is cleared, because the parameter is a reference that
            // the handler hands back as 0.
            lastCode = code;
            code = 0;
        };
    }

    void connect()
    {
        socket.Open();
        EXPECT_FALSE(socket.Active());
        // The client's connect and the server's accept are separate events, so both are awaited
        // before the pending connection is taken. The count must be exactly 1, which limits this
        // helper to one call per test.
        ASSERT_TRUE(pumpUntil(loop, [&] { return connects == 1 && server.hasPendingConnections(); }));
        peer = server.nextPendingConnection();
        ASSERT_TRUE(socket.Active());
    }

    std::string peerReceives(std::size_t count)
    {
        std::string got;
        pumpUntil(loop, [&] {
            // TCP may split or join writes, so pieces are collected over several polls. The result
            // can be short after a timeout or longer than count; callers compare the whole string
            // to catch both.
            got += peer->readAll().toStdString();
            return got.size() >= count;
        });
        return got;
    }

    std::string take()
    {
        std::string text(static_cast<std::size_t>(socket.ReceiveLength()), '\0');
        socket.ReceiveBuf(reinterpret_cast<std::uint8_t*>(text.data()), static_cast<int>(text.size()));
        return text;
    }

    // A port on loopback where nobody listens any more.
    int closedPort()
    {
        QTcpServer gone;
        EXPECT_TRUE(gone.listen(QHostAddress::LocalHost, 0));
        const int port = gone.serverPort();
        // Closing the listener frees a port the system has just handed out, so a connection
        // attempt there is refused.
        gone.close();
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
    // The explicit length is needed: the block starts with a zero byte, at which a plain literal
    // would end.
    EXPECT_EQ(peerReceives(4), std::string("\0\1\2\xff", 4));

    peer->write("world>");
    ASSERT_TRUE(pumpUntil(loop, [&] { return socket.ReceiveLength() == 6; }));
    // How many reads six bytes cause depends on their arrival, so only a minimum is checked.
    // Taking three of "world>" leaves "ld>" for take().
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
    ASSERT_TRUE(pumpUntil(loop, [&] { return errors > 0; }));
    EXPECT_EQ(errors, 1);
    EXPECT_EQ(lastKind, SocketError::Connect);
    EXPECT_NE(lastCode, 0);
    EXPECT_FALSE(socket.Active());
    EXPECT_EQ(connects, 0);
    EXPECT_EQ(disconnects, 0);
}

TEST_F(SocketFixture, ErrorHandlerMayOpenAgain)
{
    const int listening = socket.Port;
    socket.Port = closedPort();
    // Open() is called from inside the error callback, so the failed attempt must already be over
    // for the adapter by then.
    socket.OnError = [&](SocketError, int& code) {
        ++errors;
        code = 0;
        socket.Port = listening;
        socket.Open();
    };
    socket.Open();
    EXPECT_TRUE(pumpUntil(loop, [&] { return connects == 1; }));
    EXPECT_EQ(errors, 1);
    EXPECT_TRUE(socket.Active());
}

TEST_F(SocketFixture, PeerCloseIsADisconnectWithDataKept)
{
    connect();
    peer->write("bye>");
    peer->flush();
    peer->disconnectFromHost();
    ASSERT_TRUE(pumpUntil(loop, [&] { return disconnects > 0; }));
    // The extra pumping gives a second disconnect time to show up before the count is checked.
    pumpFor(loop, 50);
    EXPECT_EQ(disconnects, 1);
    EXPECT_EQ(errors, 0);
    EXPECT_FALSE(socket.Active());
    // Received bytes outlive the connection: they can still be read after Active() has turned
    // false, while sending already fails.
    EXPECT_EQ(take(), "bye>");
    EXPECT_EQ(socket.SendText("x"), -1);
}

TEST_F(SocketFixture, OwnCloseDisconnectsAtOnce)
{
    connect();
    socket.Close();
    // Checked before any pumping: Close() calls OnDisconnect itself, and the later network events
    // must not report it again.
    EXPECT_EQ(disconnects, 1);
    EXPECT_FALSE(socket.Active());
    EXPECT_TRUE(pumpUntil(loop, [&] { return peer->state() == QAbstractSocket::UnconnectedState; }));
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
    EXPECT_FALSE(server.hasPendingConnections());
    EXPECT_EQ(socket.SendText("still"), 5);
    EXPECT_EQ(peerReceives(5), "still");
}

TEST_F(SocketFixture, BlocksAreRefusedWhileTheBacklogIsFull)
{
    connect();
    // With a limited buffer Qt stops reading from the system socket, so the system's buffers fill
    // up and then the adapter's own backlog.
    peer->setReadBufferSize(64 * 1024); // the peer stops reading
    const std::vector<std::uint8_t> block(64 * 1024, 'b');
    const int size = static_cast<int>(block.size());
    std::size_t accepted = 0;
    bool refused = false;
    // The bound keeps the test finite: 500 blocks of 64 KiB are about 32 MB, far more than is
    // expected to fit.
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
    pumpUntil(
        loop,
        [&] {
            got += static_cast<std::size_t>(peer->readAll().size());
            // Equality is the point: fewer bytes would mean accepted data was lost, more would
            // mean part of a refused block was sent.
            return got == accepted;
        },
        5000);
    EXPECT_EQ(got, accepted);
    // Once the backlog has drained, whole blocks are taken again.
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
    // OnDisconnect pairs with OnConnect, so giving up an attempt that never connected reports
    // nothing.
    EXPECT_EQ(disconnects, 0);
}

TEST_F(SocketFixture, NamesAreNotLookedUp)
{
    // The listener is on loopback, where this name normally leads, so a lookup would end in a
    // connection instead of the expected error.
    socket.Address = "localhost";
    socket.Open();
    ASSERT_TRUE(pumpUntil(loop, [&] { return errors > 0; }));
    EXPECT_EQ(lastKind, SocketError::Connect);
    EXPECT_FALSE(socket.Active());
    EXPECT_FALSE(server.hasPendingConnections());
}

TEST(LocalAddress, IsAnIPv4AddressOtherThanLoopback)
{
    const auto address = localIPv4Address();
    if (!address)
        GTEST_SKIP() << "no network interface is up";
    const QHostAddress ip(QString::fromStdString(*address));
    EXPECT_EQ(ip.protocol(), QAbstractSocket::IPv4Protocol);
    EXPECT_FALSE(ip.isLoopback());
}

} // namespace
} // namespace pellomar
