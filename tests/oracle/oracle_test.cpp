// The fuzz harness as engine tests: the oracles catch the faults they are
// for, skipping idle time changes no run, and the faults the fuzzing found
// stay mended.
#include "Harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

using namespace pellomar;
using namespace pellomar::fuzz;

namespace {

const HarnessFile& fileNamed(const std::string& name)
{
    for (const auto& f : Files()) {
        if (f.name == name)
            return f;
    }
    throw std::logic_error(name);
}

std::string headerFor(const HarnessFile& f)
{
    unsigned sum = 0;
    for (unsigned char c : f.bytes)
        sum += c;
    std::ostringstream o;
    o << "LF 4000 " << f.bytes.size() << ' ' << std::hex << (sum & 0xFFFF) << " V1\r";
    return o.str();
}

// A run written by hand: lines and deliveries in the order they happened.
struct Written {
    RunRecord r;
    Written& line(std::int64_t at, std::string text)
    {
        r.lines.push_back({ at, std::move(text) });
        return *this;
    }
    // Handed over and on the wire at once.
    Written& wire(std::int64_t at, std::string bytes)
    {
        r.handovers.push_back({ 0, at, bytes, r.lines.size() });
        r.wire.push_back({ 1, at, std::move(bytes), r.lines.size() });
        return *this;
    }
    Written& chain(const std::string& name, const std::string& version = "V1")
    {
        return line(0, "_LF " + name).line(1, "_LA 4000").line(2, "_LV " + version);
    }
    Written& box(std::int64_t at, std::string text)
    {
        r.boxes.push_back({ test::Box::Message, "", std::move(text), at });
        return *this;
    }
    Written& image(const std::string& data)
    {
        unit::UnitModel::Image i;
        i.address = "4000";
        i.data.assign(data.begin(), data.end());
        i.checksumOk = true;
        r.images.push_back(i);
        return *this;
    }
    Written& success()
    {
        r.status = kSuccess;
        return *this;
    }
};

std::string readFile(const std::filesystem::path& p)
{
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

RunRecord runInput(RunRecord (*target)(const std::uint8_t*, std::size_t, bool), const std::string& input, bool skip)
{
    return target(reinterpret_cast<const std::uint8_t*>(input.data()), input.size(), skip);
}

} // namespace

TEST(Oracles, EachCatchesTheFaultItIsFor)
{
    const HarnessFile& a = fileNamed("a.bin");
    const HarnessFile& big = fileNamed("big.bin");
    // A piece of a.bin that begins at one of its NULs, not at its start.
    std::size_t piece = 4;
    while (a.bytes[piece + 1] == 'a' || a.bytes[piece + 1] == 'b')
        piece += 4;

    struct Case {
        const char* name;
        std::function<Written()> run;
        const char* fault; // nullptr: every rule holds
    };
    const Case cases[] = {
        { "a whole upload with its header",
            [&] {
                return Written().chain("a.bin").line(3, "_LD").wire(10, headerFor(a)).wire(4110, a.bytes).image(a.bytes).success();
            },
            nullptr },
        { "a plain send when no _LV followed the _LF",
            [&] { return Written().line(0, "_LF a.bin").line(1, "_LD").wire(2, a.bytes).success(); }, nullptr },
        { "the file without the header its chain promised",
            [&] { return Written().chain("a.bin").line(3, "_LD").wire(4110, a.bytes); }, "file data without its header" },
        { "data sooner than the pauses after the header",
            [&] { return Written().chain("a.bin").line(3, "_LD").wire(10, headerFor(a)).wire(1000, a.bytes); },
            "ms after its load command" },
        { "a file after its _LV was refused",
            [&] {
                return Written().chain("a.bin", std::string(90, 'V')).line(4, "_LD").wire(5, a.bytes).success();
            },
            "line run after a refused field" },
        { "another file than the _LF named",
            [&] { return Written().line(0, "_LF a.bin").line(1, "_LD").wire(2, big.bytes); },
            "a file other than the one named" },
        { "file data outside any load command",
            [&] { return Written().line(0, "_SC \"X\"").wire(1, "X\r").wire(2, a.bytes); },
            "file data outside a load command" },
        { "a piece of a file without its beginning",
            [&] { return Written().line(0, "_SC \"X\"").wire(1, "X\r" + a.bytes.substr(piece)); },
            "file data without its beginning" },
        { "a part of a block",
            [&] { return Written().line(0, "_LF big.bin").line(1, "_LD").wire(2, big.bytes.substr(0, 3000)); },
            "a part of a block went out" },
        { "an incomplete upload nobody was told of",
            [&] {
                return Written().chain("big.bin").line(3, "_LD").wire(10, headerFor(big)).wire(4110, big.bytes.substr(0, 2000));
            },
            "an incomplete upload was not reported" },
        { "SUCCESS after a cancelled upload",
            [&] {
                return Written()
                    .chain("big.bin")
                    .line(3, "_LD")
                    .wire(10, headerFor(big))
                    .wire(4110, big.bytes.substr(0, 2000))
                    .box(5000, "Upload cancelled/incomplete!!! Upload for big.bin section was incomplete.")
                    .success();
            },
            "SUCCESS after" },
        { "SUCCESS after the script itself showed a failure text",
            [&] {
                return Written()
                    .line(0, "_DM \"Error! Unable to receive prompt after upload.\"")
                    .box(1, "Error! Unable to receive prompt after upload.")
                    .success();
            },
            nullptr },
        { "SUCCESS after the script asked a question in a failure text",
            [&] {
                return Written()
                    .line(0, "_DO _DQ \"Upload cancelled/incomplete!!! Go on?\"")
                    .box(1, "Upload cancelled/incomplete!!! Go on?")
                    .success();
            },
            nullptr },
        { "SUCCESS after a failure text the script did not show",
            [&] {
                return Written()
                    .line(0, "_DM \"Error! Unable to receive prompt after upload.\"")
                    .box(1, "Error! Unable to receive prompt after upload.")
                    .box(2, "Error! Unable to receive prompt after upload. Upload unsuccessful. Exiting script.")
                    .success();
            },
            "SUCCESS after" },
        { "an image that is not the file announced",
            [&] {
                return Written().chain("a.bin").line(3, "_LD").wire(10, headerFor(a)).wire(4110, a.bytes).image(
                    a.bytes.substr(1) + 'x');
            },
            "not the file announced" },
        { "command text longer than a script line holds",
            [&] { return Written().line(0, "_SC \"X\"").wire(1, std::string(250, 'X') + "\r"); },
            "command text of 251 bytes" },
        { "_SC text cut short",
            [&] { return Written().line(0, "_SC \"HELLO\"").wire(1, "HEL"); }, "_SC text handed over" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto faults = CheckOracles(c.run().r);
        if (!c.fault) {
            EXPECT_TRUE(faults.empty()) << (faults.empty() ? "" : faults.front());
            continue;
        }
        const bool found = std::any_of(
            faults.begin(), faults.end(), [&](const std::string& f) { return f.find(c.fault) != std::string::npos; });
        EXPECT_TRUE(found) << (faults.empty() ? "no fault reported" : "reported: " + faults.front());
    }
}

// Skipping the idle steps of a wait must change nothing: the same bytes at
// the same times, the same lines, boxes and end. Every named seed of both
// whole-run targets runs both ways, and every rule holds on each. The seeds
// a campaign added are named by their hash and left to the fuzz runs: step
// by step, the long ones take seconds each.
TEST(SkipAhead, EverySeedRunsAlikeStepByStepAndAllRulesHold)
{
    struct Target {
        const char* folder;
        RunRecord (*run)(const std::uint8_t*, std::size_t, bool);
    };
    const Target targets[] = { { "script", &RunScriptInput }, { "party", &RunPartyInput } };
    int seeds = 0;
    for (const auto& t : targets) {
        for (const auto& e : std::filesystem::directory_iterator(std::filesystem::path(PELLOMAR_FUZZ_CORPUS) / t.folder)) {
            const std::string name = e.path().filename().string();
            if (name.size() == 40 && name.find_first_not_of("0123456789abcdef") == std::string::npos)
                continue;
            SCOPED_TRACE(e.path().string());
            const std::string input = readFile(e.path());
            const RunRecord skipping = runInput(t.run, input, true);
            const RunRecord stepping = runInput(t.run, input, false);
            EXPECT_EQ(skipping.digest(), stepping.digest());
            const auto faults = CheckOracles(skipping);
            EXPECT_TRUE(faults.empty()) << (faults.empty() ? "" : faults.front());
            ++seeds;
        }
    }
    EXPECT_GE(seeds, 6);
}

// Found by fuzz_script: over Ethernet the keep-alive went out during the
// pauses between a header and its data, and the unit took it as the first
// bytes of the file.
TEST(Findings, KeepAliveStaysOutOfAnUploadOverEthernet)
{
    const std::string input = "\x01" + readFile(std::filesystem::path(PELLOMAR_FUZZ_CORPUS) / "script/flash_tcp.sld").substr(1);
    const RunRecord r = runInput(&RunScriptInput, input, true);
    EXPECT_TRUE(CheckOracles(r).empty());
    ASSERT_EQ(r.images.size(), 1u);
    const std::string& a = fileNamed("a.bin").bytes;
    EXPECT_TRUE(std::equal(r.images[0].data.begin(), r.images[0].data.end(), a.begin(), a.end(),
        [](std::uint8_t x, char y) { return x == std::uint8_t(y); }));
    EXPECT_TRUE(r.images[0].checksumOk);
    // The keep-alive still runs between commands.
    EXPECT_TRUE(std::any_of(r.wire.begin(), r.wire.end(), [](const Delivery& d) { return d.bytes == "\r\n"; }));
    EXPECT_EQ(r.status, kSuccess);
}

// Found by fuzz_party: a unit holding CTS off kept the header in the port's
// output queue, the transfer's flush dropped it, and the file followed
// without it. Now none of the file goes out, and the run says why.
TEST(Findings, HeaderHeldByFlowControlSendsNoneOfTheFile)
{
    const std::string input = "\xfe\xf7\xfe\xfe\xf7\xfe\xf7";
    const RunRecord r = runInput(&RunPartyInput, input, true);
    const auto faults = CheckOracles(r);
    EXPECT_TRUE(faults.empty()) << (faults.empty() ? "" : faults.front());
    EXPECT_TRUE(std::any_of(r.boxes.begin(), r.boxes.end(), [](const test::Box& b) {
        return b.text == "Error! Output Buffer never empties. Check RS232 connection. Cancel upload.";
    }));
    for (const auto& d : r.wire)
        EXPECT_EQ(d.bytes.find('\0'), std::string::npos) << "file data went out at " << d.at;
    EXPECT_NE(r.status, kSuccess);
}

// Found by fuzz_script: a load address with a blank inside split the
// header's fields differently for the unit, which took the rest of the
// address as the size and kept one byte as an image whose checksum matched.
// Such an address is now refused like one too long for its field; blanks
// after it still read as one separator and may stay.
TEST(Findings, LoadAddressWithABlankInsideIsRefused)
{
    const std::string input = "0_LF a.bin\n_LA \" 01 00\n_LV 0\n_LD\n_SC \"RUN\"\n";
    const RunRecord r = runInput(&RunScriptInput, input, true);
    EXPECT_TRUE(CheckOracles(r).empty());
    EXPECT_TRUE(r.images.empty());
    ASSERT_EQ(r.boxes.size(), 1u);
    EXPECT_EQ(r.boxes[0].text, "Error! Load address \" 01 00 contains a blank. Cannot upload file.");
    EXPECT_NE(r.status, kSuccess);
    for (const auto& d : r.wire)
        EXPECT_EQ(d.bytes.find('\0'), std::string::npos) << "file data went out at " << d.at;

    const RunRecord trailing = runInput(&RunScriptInput, "2_LF a.bin\n_LA 4000  \n_LV 0\n_LD\n", true);
    EXPECT_TRUE(CheckOracles(trailing).empty());
    EXPECT_EQ(trailing.images.size(), 1u);
    EXPECT_EQ(trailing.status, kSuccess);
}
