// Upload staging: the chain flags and the values the upload uses.
#include "script/Commands.h"
#include "script_fixture.h"

using namespace pellomar;
using namespace pellomar::test;

namespace {

// month/day/year_hour:minutes:seconds, each a run of digits.
bool LooksLikeDateStamp(const std::string& text)
{
    const std::string separators = "//_::";
    std::size_t i = 0;
    for (std::size_t field = 0; field < 6; ++field) {
        const std::size_t start = i;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9')
            ++i;
        if (i == start)
            return false;
        if (field < 5) {
            if (i >= text.size() || text[i] != separators[field])
                return false;
            ++i;
        }
    }
    return i == text.size();
}

class Staging : public ScriptFixture {
protected:
    void SetUp() override { dir.write("abc.bin", "abc"); }
    struct Flags {
        bool opened, address, version;
        bool operator==(const Flags&) const = default;
    };
    Flags flags() const { return { M.UploadFileOpened, M.UploadAddressSet, M.UploadVersionSet }; }
};

} // namespace

TEST_F(Staging, ChainFlagsMoveInOneDirection)
{
    struct Step {
        const char* line;
        bool opened, address, version;
    };
    struct Row {
        const char* name;
        std::vector<Step> steps;
    } rows[] = {
        { "whole chain",
            { { "_LF abc.bin", true, false, false }, { "_LA 4000", false, true, false },
                { "_LV V1", false, false, true } } },
        { "address without file is ignored", { { "_LA 4000", false, false, false } } },
        { "version without address is ignored",
            { { "_LF abc.bin", true, false, false }, { "_LV V1", true, false, false } } },
        { "second address is ignored",
            { { "_LF abc.bin", true, false, false }, { "_LA 4000", false, true, false },
                { "_LA 5000", false, true, false } } },
        { "missing file keeps the flag it had",
            { { "_LF abc.bin", true, false, false }, { "_LF nope.bin", true, false, false } } },
        { "address line without blank clears the file flag only",
            { { "_LF abc.bin", true, false, false }, { "_LA", false, false, false } } },
        { "version line without blank clears the address flag only",
            { { "_LF abc.bin", true, false, false }, { "_LA 1", false, true, false },
                { "_LV", false, false, false } } },
        { "file line without blank does nothing", { { "_LF", false, false, false } } },
    };
    for (const auto& r : rows) {
        M.UploadFileOpened = M.UploadAddressSet = M.UploadVersionSet = false;
        for (const auto& s : r.steps) {
            runLine(s.line);
            EXPECT_EQ(flags(), (Flags { s.opened, s.address, s.version })) << r.name << " after " << s.line;
        }
    }
}

TEST_F(Staging, FileAddressAndVersionAreStored)
{
    runLine("_LF abc.bin");
    runLine("_LA 4000");
    runLine("_LV v1.2b");
    EXPECT_EQ(M.UploadFilePath, "abc.bin");
    EXPECT_EQ(M.LoadAddressText, "4000");
    EXPECT_EQ(M.FileSize, 3);
    EXPECT_EQ(M.FileChecksum, 0x126u);
    EXPECT_EQ(M.VersionText, "V1.2B");
    EXPECT_TRUE(texts().empty());
}

TEST_F(Staging, PathKeepsTrailingBlanks)
{
    dir.write("odd.bin  ", "x");
    runLine("_LF   odd.bin  ");
    EXPECT_EQ(M.UploadFilePath, "odd.bin  ");
    EXPECT_TRUE(M.UploadFileOpened);
}

TEST_F(Staging, MissingFileIsReported)
{
    runLine("_LF nope.bin");
    EXPECT_EQ(
        texts(), std::vector<std::string> { "Error! Unable to open file nope.bin. Cannot upload file." });
    EXPECT_EQ(M.UploadFilePath, "nope.bin");
    EXPECT_FALSE(M.UploadFileOpened);
}

TEST_F(Staging, AddressIsTakenAsWrittenEvenEmpty)
{
    runLine("_LF abc.bin");
    runLine("_LA    ");
    EXPECT_EQ(M.LoadAddressText, "");
    EXPECT_TRUE(M.UploadAddressSet);
}

TEST_F(Staging, VersionDateInAnyCaseGivesTheDateStamp)
{
    for (const char* line : { "_LV DATE", "_LV date", "_LV DaTe" }) {
        runLine("_LF abc.bin");
        runLine("_LA 0");
        runLine(line);
        EXPECT_TRUE(LooksLikeDateStamp(M.VersionText)) << line << " gave " << M.VersionText;
        EXPECT_TRUE(M.UploadVersionSet);
    }
}

TEST_F(Staging, ChecksumFailureLeavesAddressFlagClear)
{
    runLine("_LF abc.bin");
    std::filesystem::remove(dir.path() / "abc.bin");
    runLine("_LA 4000");
    EXPECT_FALSE(M.UploadAddressSet);
    EXPECT_EQ(texts().size(), 1u) << "the checksum's own message";
}

TEST_F(Staging, HeaderWordPauseAndTerminalChoice)
{
    struct Row {
        const char* line;
        const char* word;
        int pause;
        int keepTerminal;
    } rows[] = {
        { R"(_LC "LD")", "LD", 4000, 1 },
        { "_LC LX", "LD", 4000, 1 },
        { R"(_LC ")", "LD", 4000, 1 },
        { R"(_LC "A^MB")", "A^MB", 4000, 1 },
        { "_LP 2", "A^MB", 2000, 1 },
        { "_LP 0", "A^MB", 2000, 1 },
        { "_LP", "A^MB", 2000, 1 },
        { "_LP word", "A^MB", 2000, 1 },
        { "_LP -3", "A^MB", 2000, 1 },
        { "_LP 99999999", "A^MB", 2147483647, 1 },
        { "_LT", "A^MB", 2147483647, 1 },
        { "_LT    ", "A^MB", 2147483647, 0 },
        { "_LT 0", "A^MB", 2147483647, '0' },
        { "_LT x", "A^MB", 2147483647, 'x' },
        { R"(_LC "")", "", 2147483647, 'x' },
    };
    for (const auto& r : rows) {
        runLine(r.line);
        EXPECT_EQ(M.UploadCommandWord, r.word) << r.line;
        EXPECT_EQ(M.PostUploadPause, r.pause) << r.line;
        EXPECT_EQ(M.KeepTerminalDuringUpload, r.keepTerminal) << r.line;
    }
}

TEST_F(Staging, FieldsTooLongAreRefusedNotCut)
{
    runLine("_LF abc.bin");
    runLine("_LA 1");
    runLine("_LV OLD");
    ASSERT_TRUE(M.UploadVersionSet);

    // A version of 90 characters: refused, and the pending upload is off.
    runLine("_LF abc.bin");
    runLine("_LA 2");
    EXPECT_EQ(runLine("_LV " + std::string(90, 'V')), 0);
    EXPECT_EQ(texts().back(), "Error! Version text is longer than 89 characters. Cannot upload file.");
    EXPECT_EQ(M.VersionText, "OLD");
    EXPECT_EQ(flags(), (Flags { false, false, false }));

    runLine("_LF abc.bin");
    EXPECT_EQ(runLine("_LA " + std::string(50, '7')), 0);
    EXPECT_EQ(texts().back(), "Error! Load address is longer than 49 characters. Cannot upload file.");
    EXPECT_EQ(M.LoadAddressText, "2");
    EXPECT_EQ(flags(), (Flags { false, false, false }));

    // The longest that fit are taken whole.
    runLine("_LF abc.bin");
    runLine("_LA " + std::string(49, '7'));
    runLine("_LV " + std::string(89, 'V'));
    EXPECT_EQ(M.LoadAddressText, std::string(49, '7'));
    EXPECT_EQ(M.VersionText, std::string(89, 'V'));
    EXPECT_TRUE(M.UploadVersionSet);

    // A script line cannot hold a path of 300 characters; a direct call can.
    const auto before = texts().size();
    EXPECT_EQ(script::Commands::LF(M, "_LF " + std::string(300, 'p')), 0);
    ASSERT_EQ(texts().size(), before + 1);
    EXPECT_EQ(texts().back(), "Error! File path is longer than 299 characters. Cannot upload file.");
    EXPECT_EQ(M.UploadFilePath, "");
    EXPECT_EQ(flags(), (Flags { false, false, false }));
}

// The refusal stops the run as a failing line does, so the _LD after it
// sends nothing of the file: neither with a header nor plainly.
TEST_F(Staging, RefusedFieldStopsTheRunBeforeAnyOfTheFileGoesOut)
{
    ScriptedPeer unit;
    useSerial(unit);
    const std::string address50(50, '7');
    const std::string version95(95, 'V');
    struct Row {
        const char* name;
        std::string script;
        const char* message;
    } rows[] = {
        { "version of 95 characters", "_LF abc.bin\n_LA 100\n_LV " + version95 + "\n_LD\n_SC \"after\"\n",
            "Error! Version text is longer than 89 characters. Cannot upload file." },
        { "address of 50 characters", "_LF abc.bin\n_LA " + address50 + "\n_LV 1\n_LD\n_SC \"after\"\n",
            "Error! Load address is longer than 49 characters. Cannot upload file." },
        { "address refused after a complete chain",
            "_LF abc.bin\n_LA 1\n_LV OLD\n_LF abc.bin\n_LA " + address50 + "\n_LD\n",
            "Error! Load address is longer than 49 characters. Cannot upload file." },
        { "version refused inside a branch",
            "_LF abc.bin\n_LA 100\n_DQ \"go?\"\n_DO _LV " + version95 + "\n_LD\n",
            "Error! Version text is longer than 89 characters. Cannot upload file." },
    };
    for (const auto& r : rows) {
        rig.op.boxes.clear();
        rig.serial.clearSent();
        M.ClearScriptLines();
        EXPECT_EQ(runScript(r.script), 0) << r.name;
        ASSERT_FALSE(texts().empty()) << r.name;
        EXPECT_EQ(texts().back(), r.message) << r.name;
        EXPECT_EQ(serialSent(), "") << r.name << ": no header, no file bytes, no later line";
        EXPECT_EQ(M.StatusText, " ") << r.name << ": not a success";
        EXPECT_EQ(flags(), (Flags { false, false, false })) << r.name;
    }
}

TEST_F(Staging, ValuesEndAtTheirFirstNulByte)
{
    using namespace std::string_view_literals;
    runLine(std::string("_LF abc.bin\0junk"sv));
    EXPECT_EQ(M.UploadFilePath, "abc.bin");
    EXPECT_TRUE(M.UploadFileOpened);
    runLine(std::string("_LA 40\0"
                        "00"sv));
    EXPECT_EQ(M.LoadAddressText, "40");
    runLine(std::string("_LV v1\0.2"sv));
    EXPECT_EQ(M.VersionText, "V1");
    runLine(std::string("_LC \"L\0D\""sv));
    EXPECT_EQ(M.UploadCommandWord, "L");
    runLine(std::string("_LT \0x"sv));
    EXPECT_EQ(M.KeepTerminalDuringUpload, 0) << "an empty text, as _LT with blanks alone";
    // What is cut off does not count against the field's capacity.
    runLine("_LF abc.bin");
    EXPECT_EQ(runLine("_LA 1" + std::string(1, '\0') + std::string(60, '9')), 1);
    EXPECT_EQ(M.LoadAddressText, "1");
}

TEST_F(Staging, ValuesLastIntoTheNextRun)
{
    runScript("_LF abc.bin\n_LA 4000\n_LV v1\n_LC \"LD\"\n_LP 7\n_LT  \n");
    runScript("; nothing\n");
    EXPECT_EQ(M.UploadFilePath, "abc.bin");
    EXPECT_EQ(M.LoadAddressText, "4000");
    EXPECT_EQ(M.VersionText, "V1");
    EXPECT_EQ(M.UploadCommandWord, "LD");
    EXPECT_EQ(M.PostUploadPause, 7000);
    EXPECT_EQ(M.KeepTerminalDuringUpload, 0);
    EXPECT_TRUE(M.UploadVersionSet);
}
