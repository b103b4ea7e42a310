// Uploads into the unit model: header, raw data, checksum, timeouts, the
// upload faults, split deliveries and the image files.
#include "UnitTestHelpers.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <random>
#include <sstream>

namespace pellomar::unit::test {
namespace {

// A unit that sits in the loader from the start, since the application refuses upload headers, and
// that does not echo, so the tests can compare its replies exactly. Fields not set here keep their
// defaults; the timeout tests rely on a default data idle timeout of 10000 ms.
UnitConfig loaderQuiet()
{
    UnitConfig c;
    c.echo = false;
    c.startInLoader = true;
    return c;
}

// Builds the upload line that announces `data`: size in decimal, byte sum in hexadecimal. For
// "abc" at 4000 as V1 the sum is 0x61 + 0x62 + 0x63 = 0x126, giving "LF 4000 3 126 V1\r". The data
// itself is not included, so callers send it right behind.
std::string header(const std::string& address, const std::string& data, const std::string& version)
{
    char buf[256];
    // snprintf cuts a line longer than 255 characters, which would also lose the closing CR, so
    // address and version have to stay short.
    std::snprintf(buf, sizeof buf, "LF %s %d %x %s\r", address.c_str(), static_cast<int>(data.size()),
        static_cast<unsigned>(byteSum(data)), version.c_str());
    return buf;
}

std::string asString(const std::vector<std::uint8_t>& v)
{
    return std::string(v.begin(), v.end());
}

TEST(UnitModelUpload, HeaderAndDataGiveAnImage)
{
    Bench b(loaderQuiet());
    // No output means the header was accepted; the unit answers only once the announced three
    // bytes are in.
    EXPECT_EQ(b.say("LF 4000 3 126 V1\r"), "");
    EXPECT_TRUE(b.model.receivingData());
    EXPECT_EQ(b.say("abc"), "\r\nOK 3 bytes at 4000\r\n>");
    EXPECT_FALSE(b.model.receivingData());
    ASSERT_EQ(b.model.images().size(), 1u);
    const auto& img = b.model.images()[0];
    EXPECT_EQ(img.address, "4000");
    EXPECT_EQ(img.version, "V1");
    EXPECT_EQ(asString(img.data), "abc");
    EXPECT_TRUE(img.checksumOk);
    EXPECT_EQ(img.checksum, 0x126);
}

TEST(UnitModelUpload, HeaderIsEchoedButDataIsNot)
{
    UnitConfig c = loaderQuiet();
    c.echo = true;
    Bench b(c);
    // The CR is not part of the echo: the line end shows up only in front of the reply, after the
    // data.
    EXPECT_EQ(b.say("LF 4000 3 126 V1\r"), "LF 4000 3 126 V1");
    EXPECT_EQ(b.say("abc"), "\r\nOK 3 bytes at 4000\r\n>");
}

TEST(UnitModelUpload, DataMayHoldEveryByteValue)
{
    std::string data;
    // Three rounds through 0 to 255 put CR, LF, the prompt characters and control codes into the
    // data, so the end of the upload can only be found by counting bytes.
    for (int i = 0; i < 3 * 256; ++i)
        data.push_back(static_cast<char>(i & 0xFF));
    Bench b(loaderQuiet());
    b.say(header("10000", data, "2.0"));
    EXPECT_EQ(b.say(data), "\r\nOK 768 bytes at 10000\r\n>");
    ASSERT_EQ(b.model.images().size(), 1u);
    EXPECT_EQ(asString(b.model.images()[0].data), data);
    EXPECT_TRUE(b.model.images()[0].checksumOk);
}

TEST(UnitModelUpload, BytesAfterTheDataAreCommandsAgain)
{
    Bench b(loaderQuiet());
    // The fourth byte after the header is already a command line again. An empty line is answered
    // with a bare prompt, hence the second "\r\n>".
    EXPECT_EQ(b.say("LF 4000 3 126 V1\rabc\r"), "\r\nOK 3 bytes at 4000\r\n>\r\n>");
}

TEST(UnitModelUpload, ChecksumMismatchIsReportedAndKeptAsBad)
{
    Bench b(loaderQuiet());
    // The data sums to 0x126, so announcing 127 is off by one. The image is still stored, marked
    // bad, and the reply pads both sums to four digits.
    b.say("LF 4000 3 127 V1\r");
    EXPECT_EQ(b.say("abc"), "\r\nERROR checksum 0126 expected 0127\r\n>");
    ASSERT_EQ(b.model.images().size(), 1u);
    EXPECT_FALSE(b.model.images()[0].checksumOk);
    EXPECT_TRUE(b.model.inLoader());
}

TEST(UnitModelUpload, ChecksumIsTheLow16BitsOfTheByteSum)
{
    const std::string data(300, '\xff'); // 76500 = 0x12AD4
    Bench b(loaderQuiet());
    // Only 2AD4 of the sum 0x12AD4 is announced; the carry above 16 bits must not count as a
    // mismatch.
    b.say("LF 0 300 2AD4 X\r");
    EXPECT_EQ(b.say(data), "\r\nOK 300 bytes at 0\r\n>");
}

TEST(UnitModelUpload, SizeZeroCompletesAtOnceAndAcceptsAnEmptyVersion)
{
    Bench b(loaderQuiet());
    // No data byte will ever come to finish this upload, so taking the header has to finish it.
    // The blank after the checksum is there although the version behind it is empty.
    EXPECT_EQ(b.say("LF 8000 0 0 \r"), "\r\nOK 0 bytes at 8000\r\n>");
    ASSERT_EQ(b.model.images().size(), 1u);
    EXPECT_EQ(b.model.images()[0].version, "");
    EXPECT_TRUE(b.model.images()[0].data.empty());
    EXPECT_FALSE(b.model.receivingData());
}

TEST(UnitModelUpload, FieldsMayBeSeparatedBySeveralBlanksAndVersionHoldsBlanks)
{
    Bench b(loaderQuiet());
    // Lower case "lf" is accepted too. The version runs to the end of the line: its inner blank
    // stays, while the blanks around it are dropped.
    EXPECT_EQ(b.say("lf   4000  3   126   1.0 beta \rabc"), "\r\nOK 3 bytes at 4000\r\n>");
    EXPECT_EQ(b.model.images()[0].version, "1.0 beta");
}

TEST(UnitModelUpload, AddressWithPromptCharacterIsNotEchoedRaw)
{
    Bench b(loaderQuiet());
    // '>' and '#' are the prompts of the loader and the application, so an address echoed raw
    // would look like the end of the reply. The reply shows '?' in their place, while the stored
    // image keeps the real address.
    EXPECT_EQ(b.say("LF a>b#c 1 61 V\ra"), "\r\nOK 1 bytes at a?b?c\r\n>");
    EXPECT_EQ(b.model.images()[0].address, "a>b#c");
}

TEST(UnitModelUpload, HeaderInTheApplicationIsRefused)
{
    UnitConfig c = loaderQuiet();
    c.startInLoader = false;
    Bench b(c);
    // The reply ends in '#', the application's prompt, which shows that the unit did not change
    // mode.
    EXPECT_EQ(b.say("LF 4000 3 126 V1\r"), "\r\nERROR not in loader mode\r\n#");
    EXPECT_FALSE(b.model.receivingData());
}

TEST(UnitModelUpload, ConfiguredUploadWord)
{
    UnitConfig c = loaderQuiet();
    c.uploadWord = "LOAD";
    Bench b(c);
    // With another upload word set, LF is no command at all, and no data is awaited. The data is
    // therefore left out here, as it would be read as command text.
    EXPECT_EQ(collectLikeQuery(b.say("LF 4000 3 126 V1\r"), '>').reply, "ERROR unknown command");
    EXPECT_EQ(b.say("LOAD 4000 3 126 V1\rabc"), "\r\nOK 3 bytes at 4000\r\n>");
}

TEST(UnitModelUpload, EmptyUploadWordMeansTheLineStartsWithABlank)
{
    UnitConfig c = loaderQuiet();
    c.uploadWord = "";
    Bench b(c);
    // With nothing to match as a word, the blank that follows it becomes the first character of
    // the line.
    EXPECT_EQ(b.say(" 4000 3 126 V1\rabc"), "\r\nOK 3 bytes at 4000\r\n>");
}

// One refused header: `line` goes out without its CR, and `error` is the exact text between the
// line ends of the reply.
struct BadHeaderRow {
    const char* name;
    std::string line;
    std::string error;
};

class UnitModelBadHeader : public ::testing::TestWithParam<BadHeaderRow> { };

TEST_P(UnitModelBadHeader, IsAnsweredWithAnErrorAndTheLoaderStays)
{
    Bench b(loaderQuiet());
    EXPECT_EQ(b.say(GetParam().line + "\r"), "\r\n" + GetParam().error + "\r\n>");
    EXPECT_FALSE(b.model.receivingData());
    EXPECT_TRUE(b.model.inLoader());
    EXPECT_TRUE(b.model.images().empty());
    // A working query right afterwards proves that the refused header left no half-open upload
    // that would swallow the next bytes as data.
    EXPECT_EQ(collectLikeQuery(b.say("VER?\r"), '>').reply, "PELLOMAR-UNIT 1.0");
}

// The answer when a field is missing altogether; a field that is there but malformed gets its own
// message.
const std::string usage = "ERROR bad header, expected: LF ADDRESS SIZE CHECKSUM VERSION";

// The limit is 64 MiB (64 * 1024 * 1024 = 67108864), so 67108865 is the first size refused. A size
// beyond 64 bits must still be reported as too large, not as a wrong number or a wrapped small
// one. The checksum 123456789 is valid hexadecimal but has nine digits.
INSTANTIATE_TEST_SUITE_P(Table, UnitModelBadHeader,
    ::testing::Values(BadHeaderRow { "WordAlone", "LF", usage },
        BadHeaderRow { "WordAndBlanks", "LF   ", usage }, BadHeaderRow { "AddressOnly", "LF 4000", usage },
        BadHeaderRow { "NoChecksum", "LF 4000 3", usage },
        BadHeaderRow {
            "SizeNotDecimal", "LF 4000 0x3 126 V", "ERROR bad header, size is not a decimal number" },
        BadHeaderRow { "NegativeSize", "LF 4000 -3 126 V", "ERROR bad header, negative size" },
        BadHeaderRow {
            "ChecksumNotHex", "LF 4000 3 12G V", "ERROR bad header, checksum is not a hexadecimal number" },
        BadHeaderRow { "ChecksumTooLong", "LF 4000 3 123456789 V",
            "ERROR bad header, checksum is not a hexadecimal number" },
        BadHeaderRow { "SizeTooLarge", "LF 0 67108865 0 V", "ERROR image too large, at most 67108864 bytes" },
        BadHeaderRow { "SizeOverflowsEveryInteger", "LF 0 99999999999999999999999 0 V",
            "ERROR image too large, at most 67108864 bytes" }),
    [](const auto& info) { return std::string(info.param.name); });

TEST(UnitModelUpload, LargestSizeIsAccepted)
{
    Bench b(loaderQuiet());
    // Exactly the limit that the table above exceeds by one. Only the header is sent; the unit
    // merely has to start waiting for data.
    EXPECT_EQ(b.say("LF 0 67108864 0 V\r"), "");
    EXPECT_TRUE(b.model.receivingData());
}

TEST(UnitModelUpload, ToolTimingFitsTheDataTimeout)
{
    // Header, 4.1 s of pauses, blocks of 2000 bytes, then a long pause
    // before the prompt check: nothing times out.
    const std::string data(5000, 'x');
    Bench b(loaderQuiet());
    // The second argument is the pause in ms that follows the text. Each pause stays below the
    // 10000 ms idle timeout, which counts from the last byte received and not from the header.
    EXPECT_EQ(b.say(header("4000", data, "V"), 4100), "");
    EXPECT_EQ(b.say(data.substr(0, 2000), 300), "");
    EXPECT_EQ(b.say(data.substr(2000, 2000), 300), "");
    // The last piece is the remaining 1000 bytes, and the reply is complete within the pause that
    // follows.
    EXPECT_EQ(b.say(data.substr(4000), 4000), "\r\nOK 5000 bytes at 4000\r\n>");
    EXPECT_EQ(b.say("\r"), "\r\n>");
}

TEST(UnitModelUpload, DataIdleTimeoutAbortsTheUpload)
{
    Bench b(loaderQuiet());
    b.model.receive("LF 4000 3 126 V1\r", 0);
    b.model.receive("a", 500);
    // The last byte came at 500, so the timeout is due at 500 + 10000 = 10500. It is reported as
    // the next output time although no output is waiting yet, so that a caller knows when to poll.
    EXPECT_EQ(b.model.nextOutputTime(), 10500);
    // One ms before the limit the upload is still alive; at the limit itself it ends.
    b.model.poll(10499);
    EXPECT_TRUE(b.model.receivingData());
    b.model.poll(10500);
    EXPECT_FALSE(b.model.receivingData());
    EXPECT_EQ(b.model.takeOutput(10502), "\r\nERROR upload timed out after 1 of 3 bytes\r\n>");
    EXPECT_TRUE(b.model.images().empty());
    EXPECT_EQ(b.model.stats().uploadsAborted, 1u);
    // With the upload gone and the output taken, nothing is due any more, which is reported as -1.
    EXPECT_EQ(b.model.nextOutputTime(), -1);
}

TEST(UnitModelUpload, LateBytesFirstEndTheTimedOutUploadThenCountAsCommands)
{
    Bench b(loaderQuiet());
    b.model.receive("LF 4000 3 126 V1\r", 0);
    // The upload was due to end at 10000. Since nobody polled, receive() has to apply the timeout
    // before it looks at the new bytes; otherwise "bc" would count as data and the message would
    // say 2 of 3.
    b.model.receive("bc\r", 20000); // no poll in between
    EXPECT_EQ(b.model.takeOutput(20100),
        "\r\nERROR upload timed out after 0 of 3 bytes\r\n>"
        "\r\n\r\n\r\n\r\n\r\nERROR unknown command\r\n>");
}

TEST(UnitModelUpload, StatsCountDataBytesAndTimes)
{
    Bench b(loaderQuiet());
    b.model.receive("LF 4000 3 126 V1\r", 0);
    b.model.receive("a", 4100);
    b.model.receive("bc", 4150);
    EXPECT_EQ(b.model.stats().dataBytes, 3u);
    EXPECT_EQ(b.model.stats().firstDataMs, 4100);
    EXPECT_EQ(b.model.stats().lastDataMs, 4150);
    // 17 header bytes, CR included, and 3 data bytes. The data counter and the data times leave
    // the header out.
    EXPECT_EQ(b.model.stats().bytesIn, 20u);
}

TEST(UnitModelUploadFaults, NoPromptAfterUpload)
{
    UnitConfig c = loaderQuiet();
    c.noPromptAfterUpload = true;
    Bench b(c);
    // Before the upload the prompt still comes, so the fault is shown to begin with the upload and
    // not with the setting.
    EXPECT_EQ(b.say("\r"), "\r\n>");
    EXPECT_EQ(b.say("LF 4000 3 126 V1\rabc"), "\r\nOK 3 bytes at 4000\r\n");
    EXPECT_EQ(b.say("\r"), "\r\n");
    // Commands are still answered after the upload; only the prompt stays away, for this and later
    // replies.
    EXPECT_EQ(b.say("VER?\r"), std::string(UnitModel::QueryPadding) + "PELLOMAR-UNIT 1.0\r\n");
}

TEST(UnitModelUploadFaults, DropAfterBytesRequestsALinkDropAndLosesTheUpload)
{
    UnitConfig c = loaderQuiet();
    c.dropAfterBytes = 2;
    Bench b(c);
    EXPECT_EQ(b.say("LF 4000 3 126 V1\rab"), "");
    EXPECT_TRUE(b.model.linkDropRequested());
    EXPECT_EQ(b.say("c\rVER?\r"), ""); // the link is down: nothing is heard
    EXPECT_TRUE(b.model.images().empty());
    EXPECT_EQ(b.model.stats().dataBytes, 2u);

    // Only the reset brings the link back. The mode outlives it, so the prompt is still the
    // loader's.
    b.model.resetLink(b.now);
    EXPECT_FALSE(b.model.linkDropRequested());
    EXPECT_TRUE(b.model.inLoader());
    EXPECT_EQ(b.say("\r"), "\r\n>");
}

TEST(UnitModelUploadFaults, DropAfterZeroBytesDropsWhenTheHeaderIsTaken)
{
    UnitConfig c = loaderQuiet();
    c.dropAfterBytes = 0;
    Bench b(c);
    // Zero is a real setting and not "off": the drop comes before any data byte is taken.
    b.say("LF 4000 3 126 V1\r");
    EXPECT_TRUE(b.model.linkDropRequested());
    EXPECT_EQ(b.model.stats().dataBytes, 0u);
}

TEST(UnitModelUploadFaults, DropAfterAsManyBytesAsTheImageDoesNotDrop)
{
    UnitConfig c = loaderQuiet();
    c.dropAfterBytes = 3;
    Bench b(c);
    // The third byte both completes the image and reaches the drop count; completion wins.
    EXPECT_EQ(b.say("LF 4000 3 126 V1\rabc"), "\r\nOK 3 bytes at 4000\r\n>");
    EXPECT_FALSE(b.model.linkDropRequested());
}

TEST(UnitModelUploadFaults, StallCtsOnceDataBeginsUntilTheLinkIsReset)
{
    UnitConfig c = loaderQuiet();
    c.stallCts = true;
    Bench b(c);
    b.say("LF 4000 3 126 V1\r");
    // The header alone leaves CTS on; the first data byte turns it off, and the rest of the data
    // does not bring it back.
    EXPECT_TRUE(b.model.ctsOn());
    b.say("a");
    EXPECT_FALSE(b.model.ctsOn());
    b.say("bc");
    EXPECT_FALSE(b.model.ctsOn());
    b.model.resetLink(b.now);
    EXPECT_TRUE(b.model.ctsOn());
}

TEST(UnitModelUpload, ResetLinkAbortsAnUploadButKeepsModeAndImages)
{
    Bench b(loaderQuiet());
    // This one-byte upload completes, so the reset has a stored image to keep. The next one stops
    // at 2 of 3 bytes and is lost.
    b.say("LF 1 1 61 V\ra");
    b.say("LF 4000 3 126 V1\rab");
    b.model.resetLink(b.now);
    EXPECT_FALSE(b.model.receivingData());
    EXPECT_TRUE(b.model.inLoader());
    EXPECT_EQ(b.model.images().size(), 1u);
    // What would have been the third data byte is now an unknown command, so the upload is not
    // resumed.
    EXPECT_EQ(b.say("c\r"), std::string(UnitModel::QueryPadding) + "ERROR unknown command\r\n>");
}

// A session touching every path of the parser, for the split-delivery checks.
std::string mixedSession()
{
    // 37 is odd, so i * 37 runs through all 256 byte values before it repeats; 600 bytes cover
    // them twice and more.
    std::string data;
    for (int i = 0; i < 600; ++i)
        data.push_back(static_cast<char>((i * 37) & 0xFF)); // CR, LF, '#', '>', NUL, BS among them
    std::string s = "\r\nVER?\r\nHELLO\rLOADR\r\nVER?\x08X\x7f\r";
    // Three uploads end up as images: a good one at 4000, one at 5000 whose announced sum 1 is
    // wrong, and an empty one at 6000. The header at 7000 is refused for its size.
    s += header("4000", data, "V1") + data;
    s += "LF 5000 3 1 bad\rabc";
    s += "LF 6000 0 0 \r";
    s += "LF 7000 x 1 V\r";
    // The length is given because the text starts with a NUL, which would otherwise end it at
    // once. The 14 bytes take in the closing NUL of the literal, so one NUL follows the CR.
    s += std::string("\0\x01garbage\x1b[A\r", 14);
    s += std::string(5000, 'Z') + "\r";
    // RUN leaves the loader, so the last header is refused and adds no fourth image.
    s += "MODE?\rRUN\r\nLF 1 1 1 V\r\r";
    return s;
}

// What a session leaves behind: all output, the stored images and the final mode. Two ways of
// delivering the same bytes must agree on this.
struct Outcome {
    std::string output;
    std::vector<UnitModel::Image> images;
    bool loader = false;
};

// Feeds the session to a fresh unit, split at the offsets in `cuts`, which must be ascending and
// within the session. No cuts means one single block.
Outcome runInPieces(const std::string& session, const std::vector<std::size_t>& cuts)
{
    UnitConfig c;
    c.echo = true;
    UnitModel m(c);
    Outcome o;
    std::size_t from = 0;
    for (std::size_t cut : cuts) {
        // Every piece arrives at the same time, 100, so no timeout can make the split runs differ.
        m.receive(reinterpret_cast<const std::uint8_t*>(session.data()) + from, cut - from, 100);
        from = cut;
    }
    m.receive(reinterpret_cast<const std::uint8_t*>(session.data()) + from, session.size() - from, 100);
    o.output = m.takeOutput(1000);
    o.images = m.images();
    o.loader = m.inLoader();
    return o;
}

void expectSame(const Outcome& a, const Outcome& b)
{
    EXPECT_EQ(a.output, b.output);
    EXPECT_EQ(a.loader, b.loader);
    // A differing count has to end the check here, because the loop indexes both lists by the
    // length of the first.
    ASSERT_EQ(a.images.size(), b.images.size());
    for (std::size_t i = 0; i < a.images.size(); ++i) {
        EXPECT_EQ(a.images[i].address, b.images[i].address);
        EXPECT_EQ(a.images[i].version, b.images[i].version);
        EXPECT_EQ(a.images[i].data, b.images[i].data);
        EXPECT_EQ(a.images[i].checksumOk, b.images[i].checksumOk);
    }
}

TEST(UnitModelSplit, OneByteAtATimeEqualsOneBlock)
{
    const std::string session = mixedSession();
    const Outcome whole = runInPieces(session, {});
    // Two runs that both stored nothing would also be equal, so the reference run is checked for
    // its content first.
    ASSERT_EQ(whole.images.size(), 3u); // the session means what it says
    EXPECT_TRUE(whole.images[0].checksumOk);
    EXPECT_FALSE(whole.images[1].checksumOk);
    EXPECT_FALSE(whole.loader);

    std::vector<std::size_t> everyByte;
    // Offsets 0 and size() are left out, as they would only add empty pieces.
    for (std::size_t i = 1; i < session.size(); ++i)
        everyByte.push_back(i);
    expectSame(whole, runInPieces(session, everyByte));
}

TEST(UnitModelSplit, RandomCutsEqualOneBlock)
{
    const std::string session = mixedSession();
    const Outcome whole = runInPieces(session, {});
    // The fixed seed gives the same cuts on each run, so a failing round can be repeated.
    std::mt19937 rng(7);
    for (int round = 0; round < 20; ++round) {
        std::vector<std::size_t> cuts;
        std::size_t at = 0;
        while (true) {
            // Steps of 1 to 700 bytes: small ones cut inside headers, and large ones can take in
            // the whole 600-byte image with its header.
            at += 1 + rng() % 700;
            if (at >= session.size())
                break;
            cuts.push_back(at);
        }
        SCOPED_TRACE(round);
        expectSame(whole, runInPieces(session, cuts));
    }
}

TEST(UnitModelSplit, RandomTrafficWithFaultsIsTheSameWholeOrByteByByte)
{
    // Random deliveries built from tokens that reach every state, at
    // increasing times (some past the data timeout), under random faults.
    const std::vector<std::string> tokens = { "\r", "\n", "\b", "LOADR", "RUN", "VER?", "MODE?", "LF ",
        "4000 ", "3 ", "126 ", "0 ", "-1 ", "ffff ", "V1", "abc", "LF 4000 3 126 V1\r", "LF 1 0 0 \r",
        "LF 2 5 0 x\r", "LOADR\r", "#", ">", std::string(1, '\0'), "\x7f", "zzzz", std::string(300, 'Q') };
    std::mt19937 rng(11);
    for (int round = 0; round < 40; ++round) {
        UnitConfig c;
        c.echo = rng() % 2;
        c.startInLoader = rng() % 2;
        c.silent = rng() % 8 == 0;
        c.ignoreLoaderCommand = rng() % 4 == 0;
        c.noPromptAfterUpload = rng() % 4 == 0;
        // Drops after 0 to 4 data bytes, in about a third of the rounds. Off has to be negative,
        // since 0 already drops at the header.
        c.dropAfterBytes = rng() % 3 == 0 ? static_cast<long long>(rng() % 5) : -1;
        c.stallCts = rng() % 4 == 0;
        c.floodBytes = rng() % 4 == 0 ? 50 : 0;
        // Shorter than the 1500 ms jumps below, so an upload left open across such a jump times
        // out.
        c.dataIdleTimeoutMs = 1000;

        // The traffic is drawn once, before either run, so both get the same bytes at the same
        // times.
        std::vector<std::pair<std::int64_t, std::string>> deliveries;
        std::int64_t t = 0;
        for (int d = 0; d < 30; ++d) {
            std::string bytes;
            // Counting down to and including 0 gives one to eight tokens, never an empty delivery.
            for (int k = rng() % 8; k >= 0; --k)
                bytes += tokens[rng() % tokens.size()];
            t += rng() % 3 == 0 ? 1500 : static_cast<std::int64_t>(rng() % 50);
            deliveries.emplace_back(t, bytes);
        }
        auto run = [&](bool byteByByte) {
            UnitModel m(c);
            Outcome o;
            for (const auto& [at, bytes] : deliveries) {
                m.poll(at);
                // The link is reset only between deliveries, in both runs. A reset in the middle
                // of one would let the bytewise run hear bytes that the whole run loses.
                if (m.linkDropRequested())
                    m.resetLink(at);
                if (byteByByte) {
                    for (char ch : bytes)
                        m.receive(std::string(1, ch), at);
                } else {
                    m.receive(bytes, at);
                }
                // Taken only 5 ms after the delivery, so output due later stays in the unit and
                // carries over into the next step.
                o.output += m.takeOutput(at + 5);
            }
            o.output += m.takeOutput(t + 100000);
            o.images = m.images();
            o.loader = m.inLoader();
            return o;
        };
        SCOPED_TRACE(round);
        expectSame(run(false), run(true));
    }
}

TEST(UnitModelSplit, HeaderSplitAcrossDeliveries)
{
    Bench b(loaderQuiet());
    // The cuts fall inside the upload word, the address, the checksum and the version, and also
    // separate the CR from the header.
    for (const char* piece : { "L", "F 40", "00 3 1", "26 V", "1", "\r", "a", "b" })
        EXPECT_EQ(b.say(piece), "") << piece;
    EXPECT_EQ(b.say("c"), "\r\nOK 3 bytes at 4000\r\n>");
    EXPECT_EQ(b.model.images().at(0).version, "V1");
}

class TempDir {
public:
    TempDir()
    {
        // create_directory() is false for a name that exists: it was not ours.
        std::random_device seed;
        std::mt19937_64 pick(seed());
        const auto base = std::filesystem::temp_directory_path();
        // Ends at the first folder it could create. After 100 names already in use the path stays
        // empty, which the user of the class has to check.
        for (int attempt = 0; path_.empty() && attempt < 100; ++attempt) {
            const auto p = base / ("unit-images-" + std::to_string(pick() % 1000000000));
            if (std::filesystem::create_directory(p))
                path_ = p.string();
        }
    }
    ~TempDir()
    {
        // The overload with an error code is used because an exception must not leave a
        // destructor; a failed clean-up is ignored.
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// Reads in binary mode, so line ends within an image are compared as they are. A file that cannot
// be opened gives an empty string.
std::string readFile(const std::filesystem::path& p)
{
    std::ifstream f(p, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

TEST(UnitModelImages, WriteImagesWritesGoodImagesUnderTheirAddress)
{
    Bench b(loaderQuiet());
    // The length is needed because the first byte is a NUL.
    const std::string one("\x00\x01\r\n#>", 6);
    b.say(header("4000", one, "A") + one);
    b.say("LF 5000 3 1 bad\rabc");
    b.say(header("0x8000", "second", "B") + "second");
    // A second image for 4000 replaces the first one's file. It is one byte shorter (5 against 6),
    // so a leftover of the old content would show.
    b.say(header("4000", "newer", "C") + "newer");

    TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    std::string error;
    ASSERT_TRUE(b.model.writeImages(dir.path(), &error)) << error;
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
        names.push_back(e.path().filename().string());
    // The directory is listed in no particular order. Sorted, "image-0x8000.bin" comes first, and
    // the image with the bad checksum must be missing.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string> { "image-0x8000.bin", "image-4000.bin" }));
    EXPECT_EQ(readFile(std::filesystem::path(dir.path()) / "image-4000.bin"), "newer");
    EXPECT_EQ(readFile(std::filesystem::path(dir.path()) / "image-0x8000.bin"), "second");
}

TEST(UnitModelImages, WriteImagesReportsAMissingFolder)
{
    Bench b(loaderQuiet());
    // One good image is stored first, so that there is something to write and the missing folder
    // matters.
    b.say("LF 1 1 61 V\ra");
    std::string error;
    EXPECT_FALSE(b.model.writeImages("/nonexistent/folder", &error));
    EXPECT_NE(error.find("/nonexistent/folder"), std::string::npos);
}

TEST(UnitModelImages, FileNameKeepsOnlySafeCharacters)
{
    EXPECT_EQ(UnitModel::imageFileName("4000"), "image-4000.bin");
    EXPECT_EQ(UnitModel::imageFileName("0x1F_a-b"), "image-0x1F_a-b.bin");
    // Each character other than letters, digits, '_' and '-' becomes one '_': the six of "../../"
    // give six, and the slash before passwd one more. No path separator is left, so the file stays
    // in the chosen folder.
    EXPECT_EQ(UnitModel::imageFileName("../../etc/passwd"), "image-______etc_passwd.bin");
    // At most 64 characters of the address are used.
    EXPECT_EQ(UnitModel::imageFileName(std::string(100, 'A')), "image-" + std::string(64, 'A') + ".bin");
}

} // namespace
} // namespace pellomar::unit::test
