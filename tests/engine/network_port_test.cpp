// Serial ports on other machines (rfc2217://, socket://) in virtual time:
// their names, what the port asks of the station, output that counts as
// pending until the line can have carried it, the flushes, the modem
// lines, a station that does not answer or goes away, and whole runs of the
// engine through such a port.
#include "platform/net/NetworkPortName.h"
#include "platform/net/NetworkSerialPort.h"
#include "platform/net/RoutedSerialPort.h"
#include "support/FakeNetworkStream.h"
#include "support/Rig.h"
#include "support/TempDir.h"
#include "support/UnitPeer.h"

#include <gtest/gtest.h>

namespace pellomar::test {
namespace {

using T = TelnetCodec;
using Request = std::pair<std::uint8_t, std::uint32_t>;

TEST(NetworkPortName, FormsUsersKnow)
{
    struct Row {
        const char* text;
        bool good;
        NetworkPortName::Protocol protocol;
        const char* host;
        int port;
    };
    using P = NetworkPortName::Protocol;
    const Row rows[] = {
        { "rfc2217://127.0.0.1:2000", true, P::Rfc2217, "127.0.0.1", 2000 },
        { "RFC2217://station-3.lab:4001/", true, P::Rfc2217, "station-3.lab", 4001 },
        { "rfc2217://127.0.0.1", true, P::Rfc2217, "127.0.0.1", 23 },
        { "socket://[::1]:2001", true, P::Raw, "::1", 2001 },
        { "rfc2217://[fe80::1%eth0]:2001", true, P::Rfc2217, "fe80::1%eth0", 2001 },
        { "socket://127.0.0.1", false, P::Raw, "", 0 },
        { "socket://::1:2001", false, P::Raw, "", 0 },
        { "rfc2217://[::1", false, P::Raw, "", 0 },
        { "rfc2217://[::1]2000", false, P::Raw, "", 0 },
        { "rfc2217://:2000", false, P::Raw, "", 0 },
        { "rfc2217://host:0", false, P::Raw, "", 0 },
        { "rfc2217://host:65536", false, P::Raw, "", 0 },
        { "rfc2217://host:", false, P::Raw, "", 0 },
        { "rfc2217://ho st:20", false, P::Raw, "", 0 },
        { "rfc2217://-host:20", false, P::Raw, "", 0 },
        { "telnet://host:20", false, P::Raw, "", 0 },
    };
    for (const Row& row : rows) {
        std::string why;
        const auto name = ParseNetworkPortName(row.text, why);
        EXPECT_EQ(name.has_value(), row.good) << row.text << ": " << why;
        if (!name || !row.good)
            continue;
        EXPECT_EQ(name->protocol, row.protocol) << row.text;
        EXPECT_EQ(name->host, row.host) << row.text;
        EXPECT_EQ(name->port, row.port) << row.text;
        std::string again;
        EXPECT_EQ(ParseNetworkPortName(FormatNetworkPortName(*name), again)->port, row.port);
    }
    EXPECT_TRUE(LooksLikeNetworkPort("socket://x"));
    EXPECT_FALSE(LooksLikeNetworkPort("/dev/ttyUSB0"));
}

// One network port, COM 3, on a station of the test's own.
class NetworkPort : public ::testing::Test {
protected:
    VirtualLoop loop;
    FakeNetwork net { loop };
    Rfc2217Station station;
    ScriptedPeer device;
    std::string name = "rfc2217://127.0.0.1:2000";
    NetworkSerialPort port { loop, net.maker(),
        [this](int n) { return n == 3 ? std::optional<std::string>(name) : std::nullopt; } };
    std::vector<std::string> notes;
    std::string received;

    void SetUp() override
    {
        net.listen(2000, &station, &device);
        port.OnNote = [this](const std::string& text) { notes.push_back(text); };
        port.OnDataTap = [this](const std::uint8_t* d, std::size_t n) {
            received.append(reinterpret_cast<const char*>(d), n);
        };
        port.setBaud(115200);
    }
    bool openPort()
    {
        port.setComNumber(3);
        return port.open();
    }
    bool put(const std::string& bytes)
    {
        return port.PutBlock(reinterpret_cast<const std::uint8_t*>(bytes.data()), int(bytes.size()));
    }
    bool noted(const std::string& part) const
    {
        return std::any_of(
            notes.begin(), notes.end(), [&](const std::string& n) { return n.find(part) != n.npos; });
    }
};

TEST_F(NetworkPort, OpenAgreesComPortOptionAndSetsTheLineThenEveryChange)
{
    port.setParity(Parity::Even);
    ASSERT_TRUE(openPort()) << port.lastError();
    EXPECT_TRUE(station.comPortAgreed);
    EXPECT_EQ(
        station.negotiation, (std::vector<std::string> { "WILL 0", "DO 0", "WILL 3", "DO 3", "WILL 44" }));
    EXPECT_EQ(station.requests,
        (std::vector<Request> { { T::SetBaudRate, 115200 }, { T::SetDataSize, 8 }, { T::SetParity, 3 },
            { T::SetStopSize, 1 }, { T::SetControl, T::kHardwareFlowControl } }));
    EXPECT_TRUE(noted("COM-PORT-OPTION agreed"));

    station.requests.clear();
    port.setBaud(57600);
    port.setStopBits(2);
    EXPECT_EQ(station.requests, (std::vector<Request> { { T::SetBaudRate, 57600 }, { T::SetStopSize, 2 } }));
    EXPECT_EQ(station.baud, 57600u);
}

// What the socket took is on its way, not at the unit: output counts until
// the line at 115200 baud (11520 characters a second, 8N1) can have
// carried it, and the drain follows the rate, not the socket.
TEST_F(NetworkPort, OutputIsPendingUntilTheLineCanHaveCarriedIt)
{
    ASSERT_TRUE(openPort());
    const std::string block(2000, 'd');
    ASSERT_TRUE(put(block));
    EXPECT_EQ(station.deviceReceived, block); // the station has it at once
    EXPECT_EQ(port.OutBuffUsed(), 2000);
    EXPECT_EQ(port.OutBuffFree(), SerialPort::kOutBufferSize - 2000);
    EXPECT_FALSE(put(std::string(2097, 'x'))); // does not fit: refused whole
    loop.sleep(87);
    EXPECT_NEAR(port.OutBuffUsed(), 1000, 3);
    // Handed over while the line is busy, it queues behind the first block.
    ASSERT_TRUE(put(std::string(1000, 'e')));
    EXPECT_NEAR(port.OutBuffUsed(), 2000, 3);
    loop.sleep(173 - 87);
    EXPECT_NEAR(port.OutBuffUsed(), 1000, 10);
    loop.sleep(88);
    EXPECT_EQ(port.OutBuffUsed(), 0);
    EXPECT_FALSE(port.OutputPending());

    // A slower line drains slower: 9600 baud and 8E2 are 12 bits a character.
    port.setBaud(9600);
    port.setDataBits(8);
    port.setParity(Parity::Even);
    port.setStopBits(2);
    ASSERT_TRUE(put(std::string(800, 'f')));
    loop.sleep(500);
    EXPECT_NEAR(port.OutBuffUsed(), 400, 2);
    loop.sleep(501);
    EXPECT_EQ(port.OutBuffUsed(), 0);
}

TEST_F(NetworkPort, FlushesPurgeTheStationOnlyWhereSomethingCanStillBeThere)
{
    ASSERT_TRUE(openPort());
    station.purges.clear();
    device.say("old", loop.now());
    loop.sleep(10);
    port.FlushInBuffer();
    EXPECT_EQ(station.purges, (std::vector<std::uint32_t> { T::kPurgeReceive }));
    device.say("new", loop.now() + 5);
    ASSERT_TRUE(loop.runUntil([&] { return port.InBuffUsed() == 3; }, 100));
    std::uint8_t got[8] = {};
    ASSERT_EQ(port.GetBlock(got, 8), 3);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(got), 3), "new");

    // A drained line has nothing to purge: a purge then could only hit the
    // next bytes. Output still on the line is purged there.
    ASSERT_TRUE(put(std::string(500, 'a')));
    loop.sleep(100);
    port.FlushOutBuffer();
    EXPECT_EQ(station.purges.size(), 1u);
    ASSERT_TRUE(put(std::string(2000, 'b')));
    loop.sleep(10);
    port.FlushOutBuffer();
    EXPECT_EQ(station.purges, (std::vector<std::uint32_t> { T::kPurgeReceive, T::kPurgeTransmit }));
    EXPECT_EQ(port.OutBuffUsed(), 0);
}

// ser2net on a pseudo-terminal leaves SET-CONTROL unanswered for some
// values: nothing waits for it, and the transcript says it once.
TEST_F(NetworkPort, UnansweredRequestsHoldNothingUpAndAreNoted)
{
    station.unanswered = { T::SetControl };
    ASSERT_TRUE(openPort());
    const std::int64_t opened = loop.now();
    EXPECT_LT(opened, 100);
    ASSERT_TRUE(put("x\r"));
    loop.advance(1200);
    port.ProcessCommunications();
    EXPECT_TRUE(noted("no answer to SET-CONTROL 3 within 1000 ms")) << testing::PrintToString(notes);
    EXPECT_EQ(std::count_if(notes.begin(), notes.end(),
                  [](const std::string& n) { return n.find("no answer") != n.npos; }),
        1);
    EXPECT_EQ(station.deviceReceived, "x\r");
}

TEST_F(NetworkPort, StationsWithoutPortControl)
{
    struct Row {
        const char* name;
        Rfc2217Station::Speaks speaks;
        std::string url;
        const char* noteText;
        std::string deviceGets; // for the bytes FF 41
        std::int64_t openTakesAtLeast;
    };
    const std::string ffA = "\xff"
                            "A";
    const Row rows[] = {
        { "telnet refusing COM-PORT-OPTION", Rfc2217Station::Speaks::TelnetWithoutComPort,
            "rfc2217://127.0.0.1:2000", "refused COM-PORT-OPTION", ffA, 0 },
        // Our offers land in the device, as they would on a raw export.
        { "raw server named rfc2217", Rfc2217Station::Speaks::Raw, "rfc2217://127.0.0.1:2000",
            "no telnet answer within 2000 ms: taken as raw TCP", ffA, NetworkSerialPort::kNegotiationMs },
        { "raw", Rfc2217Station::Speaks::Raw, "socket://127.0.0.1:2000", "raw TCP", ffA, 0 },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        station = Rfc2217Station(row.speaks);
        name = row.url;
        notes.clear();
        const std::int64_t before = loop.now();
        ASSERT_TRUE(openPort());
        EXPECT_GE(loop.now() - before, row.openTakesAtLeast);
        EXPECT_TRUE(noted(row.noteText)) << testing::PrintToString(notes);
        EXPECT_TRUE(station.requests.empty());
        const std::size_t offers = station.deviceReceived.size();
        ASSERT_TRUE(put(ffA));
        EXPECT_EQ(station.deviceReceived.substr(offers), row.deviceGets);
        EXPECT_TRUE(port.CTS());
        port.FlushInBuffer();
        port.FlushOutBuffer();
        EXPECT_TRUE(station.purges.empty());
        port.close();
    }
}

TEST_F(NetworkPort, CtsFollowsTheStationOnceItReadsTheLines)
{
    // A pseudo-terminal behind the station (ser2net's case): every line
    // reported off, and never a change. Flow control is the station's.
    station.modemState = 0;
    ASSERT_TRUE(openPort());
    port.setMonitoring(true);
    loop.advance(150);
    EXPECT_TRUE(port.CTS());
    EXPECT_FALSE(port.lineStates().dcd);
    // A station that reads the lines: CTS and DCD on, then CTS drops.
    station.say(station.notifyModemState(T::kModemCts | T::kModemDcd | 0x01));
    loop.advance(150);
    EXPECT_TRUE(port.CTS());
    EXPECT_TRUE(port.lineStates().dcd);
    station.say(station.notifyModemState(T::kModemDcd | 0x01));
    loop.advance(150);
    EXPECT_FALSE(port.CTS());
    EXPECT_FALSE(port.lineStates().cts);
    EXPECT_EQ(received, ""); // no byte of the reports among the data
}

TEST_F(NetworkPort, AConnectionThatEndsIsADeviceThatWentAway)
{
    ASSERT_TRUE(openPort());
    int gone = 0;
    std::string why;
    port.OnDeviceGone = [&](const std::string& w) {
        ++gone;
        why = w;
    };
    const int errors = port.ErrorCount();
    device.drop = true;
    ASSERT_TRUE(loop.runUntil([&] { return !port.isOpen(); }, 100));
    EXPECT_EQ(gone, 1);
    EXPECT_NE(why.find("rfc2217://127.0.0.1:2000"), std::string::npos) << why;
    EXPECT_GT(port.ErrorCount(), errors);
    EXPECT_FALSE(put("x"));
    EXPECT_FALSE(port.OutputPending());
}

// ser2net turns a second client away ("Port already in use", then the
// close): the port exists, but the open fails, and no device went away.
TEST_F(NetworkPort, AStationThatTurnsTheClientAwayFailsTheOpen)
{
    for (const char* url : { "socket://127.0.0.1:2000", "rfc2217://127.0.0.1:2000" }) {
        SCOPED_TRACE(url);
        name = url;
        int gone = 0;
        port.OnDeviceGone = [&](const std::string&) { ++gone; };
        device.drop = true;
        EXPECT_TRUE(port.IsPortAvailable(3));
        EXPECT_FALSE(openPort());
        EXPECT_FALSE(port.isOpen());
        EXPECT_NE(port.lastError().find("ended"), std::string::npos) << port.lastError();
        EXPECT_EQ(gone, 0);
    }
}

// A network port exists when it takes a connection; its host name is
// looked up once, however often the port is probed and opened.
TEST_F(NetworkPort, ExistsWhenItTakesAConnectionAndLooksItsNameUpOnce)
{
    net.names["station1"] = "127.0.0.1";
    name = "rfc2217://station1:2000";
    EXPECT_TRUE(port.IsPortAvailable(3));
    EXPECT_FALSE(port.IsPortAvailable(4)); // not a network port
    ASSERT_TRUE(openPort());
    port.close();
    ASSERT_TRUE(openPort());
    EXPECT_EQ(net.resolves, 1);
    EXPECT_TRUE(port.IsPortAvailable(3)); // open: no probe
    port.close();
    net.stopListening(2000);
    EXPECT_FALSE(port.IsPortAvailable(3));
    EXPECT_FALSE(openPort());
    EXPECT_NE(port.lastError().find("Connection refused"), std::string::npos) << port.lastError();
    name = "rfc2217://nowhere:2000";
    EXPECT_FALSE(openPort());
    EXPECT_NE(port.lastError().find("cannot resolve nowhere"), std::string::npos) << port.lastError();
}

// ---- the engine through a network port ---------------------------------------

struct NetworkRig {
    NetworkRig()
    {
        // The line's drain is the port's own reckoning, no event of a
        // source: every 1 ms step is taken, as on a real loop.
        loop.skipAhead = false;
    }
    VirtualLoop loop;
    FakeSerialPort local { loop };
    FakeNetwork net { loop };
    std::map<int, std::string> names;
    NetworkSerialPort network { loop, net.maker(), [this](int n) {
                                   const auto at = names.find(n);
                                   return at == names.end() ? std::nullopt
                                                            : std::optional<std::string>(at->second);
                               } };
    RoutedSerialPort serial { loop, local, network };
    FakeClientSocket socket { loop };
    RecordingTerminal terminal;
    RecordingOperator op { loop };
    Platform platform { loop, serial, socket, terminal, op };
    Application app { platform };
    TFlashFileLoaderForm& main() { return app.FlashFileLoaderForm; }
};

// A 0xFF image through RFC 2217 (every byte a telnet command byte) and
// through a raw export arrives whole; the data phase takes the line's time,
// not the socket's; the commands end with CR alone and nothing turns to
// Ethernet.
TEST(NetworkPortRuns, AnImageOfIacBytesFlashesAtTheLinesRate)
{
    for (const char* url : { "rfc2217://127.0.0.1:2000", "socket://127.0.0.1:2000" }) {
        SCOPED_TRACE(url);
        NetworkRig rig;
        TempDir dir;
        Rfc2217Station station(std::string(url).starts_with("socket") ? Rfc2217Station::Speaks::Raw
                                                                      : Rfc2217Station::Speaks::Rfc2217);
        unit::UnitConfig cfg;
        cfg.startInLoader = true;
        UnitPeer unit(cfg);
        rig.net.listen(2000, &station, &unit);
        rig.names[2] = url;
        rig.local.addPort(1);
        auto& M = rig.main();
        M.SetBaudMenu(115200);
        ASSERT_EQ(M.check_com(2), 1) << testing::PrintToString(rig.op.texts());
        EXPECT_EQ(rig.local.opens, 0);

        const std::string image(40000, '\xff');
        dir.write("ff.bin", image);
        std::int64_t firstBlock = -1, lastBlock = -1;
        rig.serial.OnSentTap = [&](const std::uint8_t*, std::size_t n, std::int64_t at) {
            if (n == 2000 && firstBlock < 0)
                firstBlock = at;
            if (n == 2000)
                lastBlock = at;
        };
        M.ScriptFilePath = dir.write("ff.sld", "_LF ff.bin\n_LA 4000\n_LV 1.00\n_LP 1\n_LD\n_WP\n").string();
        M.read_ini();
        EXPECT_EQ(M.StatusText, "SUCCESS. Reading script file complete")
            << testing::PrintToString(rig.op.texts());
        ASSERT_EQ(unit.model.images().size(), 1u);
        EXPECT_EQ(std::string(unit.model.images()[0].data.begin(), unit.model.images()[0].data.end()), image);
        // 20 blocks: 19 handed over at the line's pace, 2000 characters each.
        const double lineMs = 19 * 2000 * 1000.0 / 11520;
        EXPECT_NEAR(double(lastBlock - firstBlock), lineMs, 25);
        EXPECT_FALSE(rig.socket.Active());
        EXPECT_EQ(rig.socket.opens, 0);
    }
}

} // namespace
} // namespace pellomar::test
