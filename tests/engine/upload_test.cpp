// The file upload: header line, blocks, pauses, prompt checks, plain send,
// and what ends a transfer early.
#include "script_fixture.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>

using namespace pellomar;
using namespace pellomar::test;

namespace {

// Bytes without repeats, so that any stretch of a file is found only where
// it was sent.
std::string Pattern(std::size_t n, std::uint32_t seed = 7)
{
    std::string s(n, '\0');
    std::uint32_t x = seed;
    for (auto& c : s) {
        x = x * 1664525u + 1013904223u;
        c = char(x >> 24);
    }
    return s;
}

std::string ImageData(const unit::UnitModel::Image& img)
{
    return std::string(img.data.begin(), img.data.end());
}

constexpr const char* kSuccess = "SUCCESS. Reading script file complete";
constexpr const char* kTerminated = "Script file reading terminated by user/error(s).";

class Upload : public ScriptFixture {
protected:
    RecordingUnit unit { LoaderUnit() };
    // Sizes of the deliveries made while the progress window was showing.
    std::vector<std::size_t> blocks;
    int mostSteps = 0;
    int barMax = -1;
    bool progressEverShown = false;

    void SetUp() override
    {
        unit.onDelivery = [this](const RecordingUnit::Delivery& d) {
            if (rig.progress().Visible) {
                blocks.push_back(d.bytes.size());
                barMax = rig.progress().BarMax;
            }
        };
        rig.progress().OnChanged = [this] {
            mostSteps = std::max(mostSteps, rig.progress().BarPosition);
            progressEverShown = progressEverShown || rig.progress().Visible;
        };
    }
    // The file is written anew as the first block of its data reaches the unit.
    void rewriteAtTheFirstBlock(const std::string& file, const std::string& bytes)
    {
        const auto record = unit.onDelivery;
        unit.onDelivery = [this, record, file, bytes](const RecordingUnit::Delivery& d) {
            record(d);
            if (rig.progress().Visible && blocks.size() == 1)
                dir.write(file, bytes);
        };
    }
    std::string chain(const std::string& file, std::string_view bytes, const std::string& address = "4000",
        const std::string& version = "V1")
    {
        dir.write(file, bytes);
        return "_LF " + file + "\n_LA " + address + "\n_LV " + version + "\n";
    }
};

} // namespace

TEST_F(Upload, HeaderOfThreeByteFile)
{
    useSerial(unit);
    EXPECT_EQ(runScript(chain("abc", "abc") + "_LD\n"), 1);
    EXPECT_EQ(serialSent(), "\rLF 4000 3 126 V1\rabc\r");
    ASSERT_EQ(unit.model.images().size(), 1u);
    const auto& img = unit.model.images()[0];
    EXPECT_EQ(ImageData(img), "abc");
    EXPECT_TRUE(img.checksumOk);
    EXPECT_EQ(img.address, "4000");
    EXPECT_EQ(img.version, "V1");
    EXPECT_EQ(M.StatusText, kSuccess);
    EXPECT_TRUE(texts().empty());
    EXPECT_FALSE(M.UploadVersionSet);
    EXPECT_EQ(M.AwaitedPromptChar, '>');
    EXPECT_EQ(M.CommandTimer->interval(), 14000);
    EXPECT_EQ(M.PromptWaitTicks, 120) << "the first post-upload try answered";
}

TEST_F(Upload, HeaderWordChecksumHexAndDateStamp)
{
    useSerial(unit);
    const std::string data(300, '\xff'); // 300 * 255 = 0x12AD4 -> 16-bit sum 0x2AD4
    runScript("_LC \"LF\"\n" + chain("ff.bin", data, "0x8000", "date") + "_LD\n");
    const std::string header = "LF 0x8000 300 2ad4 " + M.VersionText + "\r";
    EXPECT_NE(M.VersionText, "DATE");
    EXPECT_EQ(serialSent(), "\r" + header + data + "\r");
    ASSERT_EQ(unit.model.images().size(), 1u);
    EXPECT_TRUE(unit.model.images()[0].checksumOk);
}

TEST_F(Upload, WorkedExampleEndToEnd)
{
    RecordingUnit app; // the unit runs its application
    useSerial(app);
    const std::string boot = Pattern(5000);
    dir.write("boot.bin", boot);
    const char* script = "; flash the boot image\n"
                         "_TC \"^M\"\n"
                         "_LF boot.bin\n"
                         "_LA 10000\n"
                         "_LV 1.07\n"
                         "_LD\n"
                         "_WP\n"
                         "_SC \"run\"\n"
                         "_FI\n";
    EXPECT_EQ(runScript(script), 1);

    std::uint32_t sum = 0;
    for (unsigned char c : boot)
        sum += c;
    char hex[16];
    std::snprintf(hex, sizeof hex, "%x", unsigned(sum & 0xFFFF));
    const std::string header = "LF 10000 5000 " + std::string(hex) + " 1.07\r";
    EXPECT_EQ(serialSent(), "\rLOADR\r\n\r" + std::string("\r") + header + boot + "\r" + "\r" + "run\r");
    ASSERT_EQ(app.model.images().size(), 1u);
    EXPECT_EQ(ImageData(app.model.images()[0]), boot);
    EXPECT_TRUE(app.model.images()[0].checksumOk);
    EXPECT_EQ(app.model.images()[0].address, "10000");
    EXPECT_FALSE(app.model.inLoader()) << "run went to the application";
    EXPECT_EQ(M.StatusText, kSuccess);
    EXPECT_TRUE(texts().empty());
    EXPECT_TRUE(M.PickButton.enabled);
}

TEST_F(Upload, BlocksOfTwoThousandAndTheRest)
{
    struct Row {
        const char* name;
        std::size_t size;
        std::vector<std::size_t> blocks;
        int barMax;
        int steps;
    } rows[] = {
        { "empty file", 0, {}, 1, 1 },
        { "one byte", 1, { 1 }, 1, 1 },
        { "just below a block", 1999, { 1999 }, 1, 1 },
        { "exactly one block", 2000, { 2000 }, 1, 1 },
        { "one block and one byte", 2001, { 2000, 1 }, 1, 2 },
        { "two blocks and one byte", 4001, { 2000, 2000, 1 }, 2, 3 },
    };
    for (const auto& r : rows) {
        Rig rig2; // fresh engine per row, same folder
        RecordingUnit u { LoaderUnit() };
        std::vector<std::size_t> seen;
        int max = -1, steps = 0;
        u.onDelivery = [&](const RecordingUnit::Delivery& d) {
            if (rig2.progress().Visible) {
                seen.push_back(d.bytes.size());
                max = rig2.progress().BarMax;
            }
        };
        rig2.progress().OnChanged = [&] { steps = std::max(steps, rig2.progress().BarPosition); };
        rig2.serial.addPort(1, &u);
        rig2.serial.setComNumber(1);
        rig2.serial.open();
        rig2.main().SetAwaitedPrompt('>');
        const std::string data = Pattern(r.size);
        rig2.main().ScriptFilePath = dir.write("s.sld", chain("f.bin", data) + "_LD\n").string();
        rig2.main().read_ini();
        EXPECT_EQ(seen, r.blocks) << r.name;
        if (!r.blocks.empty()) {
            EXPECT_EQ(max, r.barMax) << r.name;
        }
        EXPECT_EQ(steps, r.steps) << r.name;
        ASSERT_EQ(u.model.images().size(), 1u) << r.name;
        EXPECT_EQ(ImageData(u.model.images()[0]), data) << r.name;
        EXPECT_EQ(rig2.main().StatusText, kSuccess) << r.name;
        EXPECT_EQ(rig2.serial.sentTo(1).back(), '\r') << r.name << ": the post-upload check ran";
    }
}

TEST_F(Upload, WindowMenusAndTerminalDuringTransfer)
{
    useSerial(unit);
    struct Seen {
        bool configMenu, ethernetMenu, uploadIdle, progressVisible, terminal;
        std::string checksum, address, size, version, name;
    };
    std::vector<Seen> seen;
    unit.onDelivery = [&](const RecordingUnit::Delivery&) {
        if (rig.progress().Visible) {
            auto& p = rig.progress();
            seen.push_back({ M.ConfigMenu.visible, M.Ethernet1.visible, M.UploadIdle, p.Visible,
                rig.terminal.enabled(), p.ChecksumLabel, p.LoadAddressLabel, p.FileSizeLabel,
                p.DateModifiedLabel, p.BlockNameLabel });
        }
    };
    runScript("_LT \n" + chain("abc", "abc", "4000", "v2") + "_LD\n");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_FALSE(seen[0].configMenu);
    EXPECT_FALSE(seen[0].ethernetMenu);
    EXPECT_FALSE(seen[0].uploadIdle);
    EXPECT_FALSE(seen[0].terminal) << "_LT with blanks only disables the terminal";
    EXPECT_EQ(seen[0].checksum, "126");
    EXPECT_EQ(seen[0].address, "4000");
    EXPECT_EQ(seen[0].size, "3");
    EXPECT_EQ(seen[0].version, "V2");
    EXPECT_EQ(seen[0].name, "abc");
    EXPECT_TRUE(M.ConfigMenu.visible);
    EXPECT_TRUE(M.Ethernet1.visible);
    EXPECT_TRUE(M.UploadIdle);
    EXPECT_TRUE(rig.terminal.enabled());
    EXPECT_FALSE(rig.progress().Visible);
    EXPECT_EQ(rig.progress().BarPosition, 0);
}

TEST_F(Upload, PausesOverEthernet)
{
    unit.model.setEcho(false);
    useEthernet(unit);
    unit.deliveries.clear();
    M.PostUploadPause = 2000;
    // Through the script button, which holds the keep-alive back.
    rig.op.files.push_back(dir.write("e.sld", chain("abc", "abc") + "_LD\n").string());
    M.PickButtonClick();
    // CR, CR LF of the check; the header; the data; CR, CR LF of the check after.
    std::vector<std::string> bytes;
    for (const auto& d : unit.deliveries)
        bytes.push_back(d.bytes);
    ASSERT_EQ(bytes, (std::vector<std::string> { "\r", "\r\n", "LF 4000 3 126 V1\r", "abc", "\r", "\r\n" }));
    const auto& d = unit.deliveries;
    EXPECT_EQ(d[3].at - d[2].at, 3000 + 1000 + 100 + 1) << "header to data";
    EXPECT_EQ(d[4].at - d[3].at, 1 + 2000 + 700) << "data to the check after it";
    EXPECT_EQ(M.CommandTimer->interval(), 14000);
    EXPECT_FALSE(M.TryEnetAgainFlag);
    EXPECT_EQ(M.StatusText, kSuccess);
}

TEST_F(Upload, PlainSendInBlocksOfFourThousand)
{
    struct Row {
        std::size_t size;
        std::vector<std::size_t> deliveries;
    } rows[] = {
        { 10000, { 4000, 4000, 2000 } },
        { 8000, { 4000, 4000 } },
        { 4000, { 4000 } },
        { 3000, { 3000 } },
        { 0, {} },
    };
    for (const auto& r : rows) {
        Rig rig2;
        ScriptedPeer peer;
        std::vector<std::size_t> seen;
        peer.onBytes = [&](std::string_view in, std::int64_t) { seen.push_back(in.size()); };
        bool shown = false;
        rig2.progress().OnChanged = [&] { shown = shown || rig2.progress().Visible; };
        rig2.serial.addPort(1, &peer);
        rig2.serial.setComNumber(1);
        rig2.serial.open();
        const std::string data = Pattern(r.size);
        dir.write("p.bin", data);
        // No version: the load sends the file plainly.
        rig2.main().ScriptFilePath = dir.write("s.sld", "_LF p.bin\n_LA 0\n_LD\n").string();
        rig2.main().read_ini();
        EXPECT_EQ(seen, r.deliveries) << r.size;
        EXPECT_EQ(rig2.serial.sentTo(1), data) << r.size << ": no header, no prompt check";
        EXPECT_FALSE(shown) << r.size;
        EXPECT_TRUE(rig2.op.boxes.empty()) << r.size;
    }
}

TEST_F(Upload, PlainSendOfMissingFile)
{
    useSerial(unit);
    runScript("_LF nope.bin\n_LD\n_SC \"after\"\n");
    EXPECT_EQ(texts().back(), "Error opening nope.bin.\r");
    EXPECT_EQ(serialSent(), "");
    // Nothing was sent: the run stops instead of ending as a success.
    EXPECT_EQ(M.StatusText, "Script file reading terminated by user/error(s).");
}

TEST_F(Upload, CancelDuringBlockStopsBeforeTheNext)
{
    useSerial(unit);
    unit.onDelivery = [&](const RecordingUnit::Delivery& d) {
        if (rig.progress().Visible) {
            blocks.push_back(d.bytes.size());
            if (blocks.size() == 2)
                rig.progress().CancelButtonClick();
        }
    };
    EXPECT_EQ(runScript(chain("big.bin", Pattern(10000)) + "_LD\n_SC \"after\"\n"), 1);
    EXPECT_EQ(blocks, (std::vector<std::size_t> { 2000, 2000 }));
    EXPECT_EQ(texts(),
        std::vector<std::string> {
            "Upload cancelled/incomplete!!! Upload for big.bin section was incomplete." });
    EXPECT_EQ(serialSent().substr(serialSent().size() - 1), "\r") << "the check after the upload still runs";
    EXPECT_EQ(serialSent().find("after"), std::string::npos);
    EXPECT_EQ(M.StatusText, kTerminated);
}

TEST_F(Upload, CancelLeftFromBeforeIsForgottenByTheTransfer)
{
    useSerial(unit);
    runScript(chain("abc", "abc"));
    rig.progress().CancelRequested = 1;
    EXPECT_EQ(runLine("_LD"), 1);
    EXPECT_EQ(rig.progress().CancelRequested, 0);
    ASSERT_EQ(unit.model.images().size(), 1u);
    EXPECT_EQ(ImageData(unit.model.images()[0]), "abc");
}

TEST_F(Upload, NoPromptAfterUpload)
{
    unit::UnitConfig cfg = LoaderUnit();
    cfg.noPromptAfterUpload = true;
    RecordingUnit mute(cfg);
    useSerial(mute);
    std::int64_t dataAt = -1;
    mute.onDelivery = [&](const RecordingUnit::Delivery& d) {
        if (rig.progress().Visible)
            dataAt = d.at;
    };
    EXPECT_EQ(runScript(chain("abc", "abc") + "_LD\n_SC \"after\"\n"), 1);
    EXPECT_EQ(texts(),
        std::vector<std::string> {
            "Error! Unable to receive prompt after upload. Upload unsuccessful. Exiting script." });
    EXPECT_EQ(rig.progress().CancelRequested, 1);
    EXPECT_EQ(M.StatusText, kTerminated);
    EXPECT_EQ(M.PromptWaitTicks, 400);
    ASSERT_FALSE(mute.deliveries.empty());
    const auto lastTry = mute.deliveries.back().at;
    // The block left as it was handed over (no drain step), then the post
    // pause, two tries of 120 ticks with 500 ms between, then the third.
    EXPECT_EQ(lastTry - dataAt, 4000 + 120 * 55 + 500 + 120 * 55);
}

TEST_F(Upload, NoPromptBeforeUpload)
{
    ScriptedPeer silent;
    useSerial(silent);
    dir.write("abc", "abc");
    EXPECT_EQ(runScript("_LF abc\n_LA 1\n_LV x\n_LD\n_SC \"after\"\n"), 0);
    EXPECT_EQ(texts(),
        std::vector<std::string> { "Error! Unable to receive prompt before upload.... Exiting script." });
    EXPECT_EQ(serialSent(), "\r\r");
    EXPECT_TRUE(M.UploadVersionSet);
    EXPECT_EQ(M.PromptWaitTicks, 400);
    EXPECT_EQ(M.StatusText, " ");
}

// The header announces the size and checksum _LA measured: a file that is
// no longer that file when _LD comes is not announced at all, and the run
// stops there. Without the check, a rewritten file went out under its old
// checksum (the unit refused it, the tool said SUCCESS) and one that grew
// was cut to its old size.
TEST_F(Upload, StagedFileThatChangedBeforeTheHeaderIsNotAnnounced)
{
    useSerial(unit);
    const std::string data = Pattern(5000);
    std::string rewritten = data;
    rewritten[100] = char(rewritten[100] + 1);
    rewritten[101] = char(rewritten[101] - 1); // the same sum: only a byte compare would tell
    rewritten[102] = char(rewritten[102] + 1);
    struct Row {
        const char* name;
        std::optional<std::string> now; // nothing: removed
        const char* message;
    } rows[] = {
        { "rewritten with the same size", rewritten,
            "Error! File s.bin changed after its checksum and size were computed. Cannot upload file." },
        { "grew", data + "more",
            "Error! File s.bin changed after its checksum and size were computed. Cannot upload file." },
        { "shrank", data.substr(0, 3000),
            "Error! File s.bin changed after its checksum and size were computed. Cannot upload file." },
        { "removed", std::nullopt, "Error opening s.bin.\r" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        rig.serial.clearSent();
        rig.op.boxes.clear();
        M.ClearScriptLines();
        runScript(chain("s.bin", data));
        if (r.now)
            dir.write("s.bin", *r.now);
        else
            std::filesystem::remove(dir.path() / "s.bin");
        EXPECT_EQ(runScript("_LD\n_SC \"after\"\n", "ld.sld"), 0);
        EXPECT_EQ(texts(), std::vector<std::string> { r.message });
        EXPECT_EQ(serialSent(), "\r") << "the prompt check's carriage return, no header, no data";
        EXPECT_FALSE(progressEverShown);
        EXPECT_EQ(M.StatusText, " ");
        // A later _LD checks again rather than sending the file plainly.
        EXPECT_TRUE(M.UploadVersionSet);
    }
    EXPECT_TRUE(unit.model.images().empty());
}

// A file rewritten in place while its blocks go out keeps its size; the sum
// of the bytes sent is not the header's, and the upload fails once the
// unit has answered.
TEST_F(Upload, FileRewrittenDuringTheDataFailsTheUpload)
{
    useSerial(unit);
    const std::string data = Pattern(5000);
    rewriteAtTheFirstBlock("s.bin", Pattern(5000, 99));
    EXPECT_EQ(runScript(chain("s.bin", data) + "_LD\n_SC \"after\"\n"), 1);
    EXPECT_EQ(blocks, (std::vector<std::size_t> { 2000, 2000, 1000 }));
    EXPECT_EQ(texts(),
        std::vector<std::string> {
            "Error! File s.bin changed during the upload: the bytes sent do not match the "
            "checksum of the header. Upload unsuccessful. Exiting script." });
    EXPECT_EQ(serialSent().find("after"), std::string::npos);
    EXPECT_EQ(M.StatusText, kTerminated);
    ASSERT_EQ(unit.model.images().size(), 1u);
    EXPECT_FALSE(unit.model.images()[0].checksumOk) << "the unit found it too";
}

// A file removed in the pauses after its header: the header is out, no data.
TEST_F(Upload, FileMissingWhenTheTransferStarts)
{
    useSerial(unit);
    const auto record = unit.onDelivery;
    unit.onDelivery = [&, record](const RecordingUnit::Delivery& d) {
        record(d);
        if (d.bytes.find("LF 4000") != std::string::npos)
            std::filesystem::remove(dir.path() / "abc");
    };
    runScript(chain("abc", "abc"));
    EXPECT_EQ(runLine("_LD"), 1);
    EXPECT_EQ(texts(), std::vector<std::string> { "Error opening abc.\r" });
    EXPECT_EQ(serialSent(), "\rLF 4000 3 126 V1\r") << "the header went out, no data";
    EXPECT_FALSE(progressEverShown);
    EXPECT_TRUE(M.UploadIdle);
    EXPECT_EQ(rig.progress().CancelRequested, 1) << "the run stops after this line";
}

TEST_F(Upload, FileThatShrankDuringTheDataIsNeverPadded)
{
    useSerial(unit);
    const std::string data = Pattern(5000);
    rewriteAtTheFirstBlock("s.bin", data.substr(0, 3000));
    runScript(chain("s.bin", data) + "_LD\n_SC \"after\"\n");
    EXPECT_EQ(blocks, (std::vector<std::size_t> { 2000 })) << "the second block could not be read whole";
    EXPECT_EQ(texts(),
        std::vector<std::string> {
            "Upload cancelled/incomplete!!! Upload for s.bin section was incomplete." });
    EXPECT_EQ(serialSent().find(data.substr(2000, 1000)), std::string::npos);
    EXPECT_EQ(M.StatusText, kTerminated);
}

TEST_F(Upload, FileThatGrewDuringTheDataSendsTheAnnouncedSize)
{
    useSerial(unit);
    const std::string data = Pattern(3000);
    rewriteAtTheFirstBlock("g.bin", data + Pattern(2000, 11));
    runScript(chain("g.bin", data) + "_LD\n");
    EXPECT_EQ(blocks, (std::vector<std::size_t> { 2000, 1000 }));
    ASSERT_EQ(unit.model.images().size(), 1u);
    EXPECT_EQ(ImageData(unit.model.images()[0]), data);
    EXPECT_TRUE(texts().empty());
    EXPECT_EQ(M.StatusText, kSuccess);
}

TEST_F(Upload, LinkLostDuringDataEndsTheTransferAsCancelled)
{
    unit::UnitConfig cfg = LoaderUnit();
    cfg.dropAfterBytes = 2500;
    RecordingUnit dropping(cfg);
    dropping.model.setEcho(false);
    useEthernet(dropping);
    const std::string data = Pattern(10000);
    EXPECT_EQ(runScript(chain("d.bin", data) + "_LD\n"), 0);
    EXPECT_EQ(dropping.model.stats().dataBytes, 2500u);
    EXPECT_NE(std::find(texts().begin(), texts().end(),
                  "Upload cancelled/incomplete!!! Upload for d.bin section was incomplete."),
        texts().end());
    EXPECT_EQ(texts().back(), "Exiting script");
    EXPECT_EQ(rig.progress().CancelRequested, 1);
    EXPECT_NE(M.StatusText, kSuccess);
}

TEST_F(Upload, ReconnectDuringDataNeverCarriesTheRestOfTheFile)
{
    unit::UnitConfig cfg = LoaderUnit();
    cfg.dropAfterBytes = 2500;
    RecordingUnit dropping(cfg);
    dropping.model.setEcho(false);
    rig.socket.dropAsError = true; // the error handler makes the one reconnect
    useEthernet(dropping);
    const std::string data = Pattern(10000);
    int generationAtStart = M.EthernetConnectionGeneration;
    runScript(chain("r.bin", data) + "_LD\n_SC \"after\"\n");
    EXPECT_GT(M.EthernetConnectionGeneration, generationAtStart) << "the reconnect happened";
    EXPECT_TRUE(M.SocketConnected());
    // Everything after the first 2000-byte block is the second block's part
    // that went out before the drop, at most: nothing from block three on.
    EXPECT_EQ(rig.socket.sent.find(data.substr(4000, 200)), std::string::npos);
    EXPECT_NE(std::find(texts().begin(), texts().end(),
                  "Upload cancelled/incomplete!!! Upload for r.bin section was incomplete."),
        texts().end());
    EXPECT_EQ(rig.socket.sent.find("after"), std::string::npos);
    EXPECT_NE(M.StatusText, kSuccess);
}

// A serial device that goes away takes its port with it. Whether that shows
// while the blocks go out or only after the last one was handed over (a
// driver that took the whole file, a unit that kept part of it), the upload
// fails and the run stops: nothing confirmed the image.
TEST_F(Upload, SerialDeviceGoneDuringOrAfterTheDataFailsTheRun)
{
    struct Row {
        const char* name;
        long long dropAfterBytes; // -1: gone once the whole file arrived
        std::vector<std::string> lastTexts;
    };
    const std::string data = Pattern(21000);
    const Row rows[] = {
        { "during the data", 8000,
            { "Upload cancelled/incomplete!!! Upload for g.bin section was incomplete.",
                "Error! Unable to receive prompt after upload. Upload unsuccessful. Exiting script.",
                "Error! Communications lost." } },
        { "after the data", -1,
            { "Error! Unable to receive prompt after upload. Upload unsuccessful. Exiting script.",
                "Error! Communications lost." } },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Rig fresh; // every row starts from the beginning
        TFlashFileLoaderForm& m = fresh.main();
        unit::UnitConfig cfg = LoaderUnit();
        cfg.dropAfterBytes = row.dropAfterBytes;
        // Gone once it holds the whole file, before anything confirmed it.
        struct GoesAway : RecordingUnit {
            using RecordingUnit::RecordingUnit;
            std::uint64_t goneAt = 0;
            bool dropLink() const override
            {
                return RecordingUnit::dropLink() || (goneAt > 0 && model.stats().dataBytes >= goneAt);
            }
        } unit(cfg);
        if (row.dropAfterBytes < 0)
            unit.goneAt = data.size();
        fresh.serial.addPort(1, &unit);
        fresh.serial.setComNumber(1);
        ASSERT_TRUE(fresh.serial.open());
        m.SetAwaitedPrompt(m.PromptCharB);

        dir.write("g.bin", data);
        m.ScriptFilePath = dir.write("g.sld", "_LF g.bin\n_LA 4000\n_LV V1\n_LP 3\n_LD\n_SC \"after\"\n").string();
        m.read_ini();

        EXPECT_EQ(m.StatusText, kTerminated);
        const auto shown = fresh.op.texts();
        const std::size_t n = std::min(shown.size(), row.lastTexts.size());
        EXPECT_EQ(std::vector<std::string>(shown.end() - std::ptrdiff_t(n), shown.end()), row.lastTexts)
            << ::testing::PrintToString(shown);
        EXPECT_EQ(fresh.serial.sentTo(1).find("after"), std::string::npos);
        EXPECT_EQ(fresh.socket.opens, 0) << "a serial run does not turn to Ethernet";
    }
}

TEST_F(Upload, WithNoLinkTheTransferSendsNothingAndSkipsTheCheck)
{
    dir.write("abc", "abc");
    M.UploadFilePath = "abc";
    M.FileSize = 3;
    M.UploadButtonClick();
    EXPECT_TRUE(progressEverShown);
    EXPECT_FALSE(rig.progress().Visible);
    EXPECT_TRUE(texts().empty());
    EXPECT_EQ(rig.socket.opens, 0) << "no check, so no connection attempt";
    EXPECT_TRUE(M.UploadIdle);
}

TEST_F(Upload, TenMegabytesInVirtualTime)
{
    useSerial(unit);
    const std::string data = Pattern(10 * 1024 * 1024, 13);
    const auto t0 = std::chrono::steady_clock::now();
    const auto v0 = rig.loop.now();
    EXPECT_EQ(runScript(chain("ten.bin", data) + "_LD\n"), 1);
    const auto realMs
        = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
    ASSERT_EQ(unit.model.images().size(), 1u);
    EXPECT_TRUE(unit.model.images()[0].checksumOk);
    EXPECT_EQ(unit.model.images()[0].data.size(), data.size());
    EXPECT_EQ(M.StatusText, kSuccess);
    std::printf("[ figures  ] 10 MB upload with header: %lld ms virtual, %lld ms real\n",
        static_cast<long long>(rig.loop.now() - v0), static_cast<long long>(realMs.count()));
}
