// Reading script files: line syntax, the ends of a run, and the open dialog.
#include "script_fixture.h"
#include "support/HostSystem.h"
#include "support/Utf16.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

using namespace pellomar;
using namespace pellomar::test;
using namespace std::string_view_literals;

namespace {

constexpr const char* kSuccess = "SUCCESS. Reading script file complete";
constexpr const char* kTerminated = "Script file reading terminated by user/error(s).";

class ScriptReader : public ScriptFixture {
protected:
    ScriptedPeer unit; // silent; _SC does not wait
    void SetUp() override { useSerial(unit); }
};

struct SyntaxRow {
    const char* name;
    std::string_view script;
    const char* sent;
};

const SyntaxRow kSyntaxRows[] = {
    { "lf_line_ends", "_SC \"a\"\n_SC \"b\"\n", "a\rb\r" },
    { "crlf_line_ends", "_SC \"a\"\r\n_SC \"b\"\r\n", "a\rb\r" },
    { "indented_with_blanks_and_tabs", "   _SC \"a\"\n\t\t_SC \"b\"\n", "a\rb\r" },
    { "semicolon_first_is_comment", "; _SC \"a\"\n_SC \"b\"\n", "b\r" },
    { "words_then_command", "then do _SC \"a\"\n", "a\r" },
    { "plain_words_ignored", "hello world\n\n_SC \"b\"\n", "b\r" },
    { "remark_after_command_reaches_argument", "_SC \"a\" ; note\n", "a\" ; not\r" },
    { "carriage_return_inside_line_dropped", "_SC \"a\rb\"\n", "ab\r" },
    { "ctrl_z_ends_the_file", "_SC \"a\"\n\x1a_SC \"b\"\n", "a\r" },
    { "last_line_without_line_end", "_SC \"a\"\n_SC \"b\"", "a\rb\r" },
    { "empty_file", "", "" },
    { "nul_ends_the_text_and_the_next_line_runs", "_SC \"ab\0cd\"\n_SC \"e\"\n"sv, "ab\re\r" },
    { "only_comments", "; one\n;two\n", "" },
    { "lower_case_name_is_no_command", "_sc \"a\"\n", "" },
    { "finish_on_line_3_of_10",
        "_SC \"1\"\n_SC \"2\"\n_FI\n_SC \"4\"\n_SC \"5\"\n_SC \"6\"\n_SC \"7\"\n_SC \"8\"\n_SC \"9\"\n_SC "
        "\"10\"\n",
        "1\r2\r" },
};

} // namespace

TEST_F(ScriptReader, LineSyntax)
{
    for (const auto& row : kSyntaxRows) {
        rig.serial.clearSent();
        M.enable_btns();
        EXPECT_EQ(runScript(row.script), 1) << row.name;
        EXPECT_EQ(serialSent(), row.sent) << row.name;
        EXPECT_EQ(M.StatusText, kSuccess) << row.name;
        EXPECT_TRUE(M.PickButton.enabled) << row.name;
        EXPECT_TRUE(texts().empty()) << row.name;
    }
}

// A script saved as UTF-16 with its byte-order mark (Notepad's "Unicode",
// PowerShell 5.1's "> file") runs as the same text saved as UTF-8; a UTF-8
// mark changes nothing. Every row of the line syntax, in each encoding.
TEST_F(ScriptReader, UnicodeSavedScriptsRunAsTheirText)
{
    for (const auto& [encoding, encode] : MarkedEncodings()) {
        for (const auto& row : kSyntaxRows) {
            SCOPED_TRACE(std::string(encoding) + ", " + row.name);
            rig.serial.clearSent();
            EXPECT_EQ(runScript(encode(row.script)), 1);
            EXPECT_EQ(serialSent(), row.sent);
            EXPECT_EQ(M.StatusText, kSuccess);
            EXPECT_TRUE(texts().empty());
        }
        SCOPED_TRACE(encoding);
        // Text beyond ASCII goes out as UTF-8, as from a UTF-8 file.
        rig.serial.clearSent();
        EXPECT_EQ(runScript(encode("_SC \"Grüße € \xF0\x9F\x98\x80\"\r\n")), 1);
        EXPECT_EQ(serialSent(), "Grüße € \xF0\x9F\x98\x80\r");
    }
}

TEST_F(ScriptReader, ButtonsAreDisabledWhileALineRuns)
{
    bool pickEnabledDuringRun = true;
    std::string statusDuringRun;
    unit.onBytes = [&](std::string_view, std::int64_t) {
        pickEnabledDuringRun = M.PickButton.enabled;
        statusDuringRun = M.StatusText;
    };
    runScript("_SC \"a\"\n");
    EXPECT_FALSE(pickEnabledDuringRun);
    EXPECT_EQ(statusDuringRun, "Reading script file. Please wait....");
    EXPECT_TRUE(M.PickButton.enabled);
}

TEST_F(ScriptReader, FailingLastLineWithoutLineEndStopsTheRun)
{
    // The unit is silent: _TC gives up.
    EXPECT_EQ(runScript("_SC \"a\"\n_TC \"^M\""), 0);
    EXPECT_EQ(M.StatusText, " ");
    EXPECT_TRUE(M.PickButton.enabled);
    EXPECT_EQ(
        texts(), std::vector<std::string> { "Error! Unable to get response from unit(_TC)! Exiting script" });
}

TEST_F(ScriptReader, FailingLineStopsBeforeTheNextLine)
{
    EXPECT_EQ(runScript("_TC \"^M\"\n_SC \"never\"\n"), 0);
    EXPECT_EQ(serialSent().find("never"), std::string::npos);
    EXPECT_EQ(M.StatusText, " ");
}

TEST_F(ScriptReader, MissingFileIsReportedAndNothingRuns)
{
    M.ScriptFilePath = "nofile.sld";
    EXPECT_EQ(M.read_ini(), 0);
    EXPECT_EQ(texts(), std::vector<std::string> { "Error opening file nofile.sld for read." });
    EXPECT_EQ(M.MessageText, "Error opening file nofile.sld for read.");
    EXPECT_EQ(M.StatusText, " ");
    EXPECT_TRUE(M.PickButton.enabled);
    EXPECT_EQ(serialSent(), "");
}

TEST_F(ScriptReader, LineOf199CharactersRunsAndLongerStopsTheRunNamingItsLine)
{
    const std::string longest = "_SC \"" + std::string(193, 'x') + "\"";
    ASSERT_EQ(longest.size(), 199u);
    EXPECT_EQ(runScript(longest + "\n"), 1);
    EXPECT_EQ(serialSent(), std::string(193, 'x') + "\r");

    rig.serial.clearSent();
    M.ClearScriptLines();
    const std::string tooLong = "_SC \"" + std::string(194, 'y') + "\"";
    EXPECT_EQ(runScript("; first\n" + tooLong + "\n_SC \"after\"\n"), 0);
    EXPECT_EQ(texts(),
        std::vector<std::string> { "Error! Script line 2 is longer than 199 characters. Exiting script" });
    EXPECT_EQ(serialSent(), "") << "neither the cut line nor the lines after it run";
    EXPECT_EQ(M.StatusText, " ");
    EXPECT_TRUE(M.PickButton.enabled);
}

TEST_F(ScriptReader, LongCommentsAndIgnoredLinesHaveNoLimit)
{
    EXPECT_EQ(runScript("; " + std::string(5000, 'c') + "\n" + std::string(5000, 'w') + "\n_SC \"a\"\n"), 1);
    EXPECT_EQ(serialSent(), "a\r");
}

TEST_F(ScriptReader, TenThousandCommandLinesRun)
{
    std::string script;
    std::string expected;
    for (int i = 0; i < 10000; ++i) {
        script += "_SC \"" + std::to_string(i) + "\"\n";
        expected += std::to_string(i) + "\r";
    }
    EXPECT_EQ(runScript(script), 1);
    EXPECT_EQ(serialSent(), expected);
    EXPECT_EQ(M.ScriptRow, 10000);
    EXPECT_EQ(M.StatusText, kSuccess);
}

TEST_F(ScriptReader, CancelDuringALineStopsBeforeTheNextOne)
{
    unit.onBytes = [&](std::string_view bytes, std::int64_t) {
        if (bytes.find("b") != std::string_view::npos)
            rig.progress().CancelRequested = 1; // as a link error would
    };
    EXPECT_EQ(runScript("_SC \"a\"\n_SC \"b\"\n_SC \"c\"\n"), 1);
    EXPECT_EQ(serialSent(), "a\rb\r");
    EXPECT_EQ(M.StatusText, kTerminated);
    EXPECT_EQ(rig.progress().CancelRequested, 1) << "the flag stays set after the run";
}

TEST_F(ScriptReader, CancelLeftFromBeforeStopsAnAutomaticStyleRun)
{
    rig.progress().CancelRequested = 1;
    EXPECT_EQ(runScript("_SC \"a\"\n"), 1);
    EXPECT_EQ(serialSent(), "");
    EXPECT_EQ(M.StatusText, kTerminated);
}

TEST_F(ScriptReader, EachLineRunsOnlyAfterThePreviousOneReturned)
{
    std::vector<std::int64_t> times;
    unit.onBytes = [&](std::string_view, std::int64_t now) { times.push_back(now); };
    runScript("_SC \"a\"\n_DY 100\n_SC \"b\"\n");
    ASSERT_EQ(times.size(), 2u);
    // b leaves the port (at the pump after its 200 ms) one 200 ms pause, the
    // 440 + 1 ms of _DY 100 and two line starts of 1 ms after a did.
    EXPECT_EQ(times[1] - times[0], 200 + 440 + 1 + 1 + 1);
}

// The script is rewritten in place while its first command runs (as the
// unit takes that command's bytes): the lines after it are read only then,
// so they come from the file as it is now, not from what was read before.
TEST_F(ScriptReader, FileRewrittenWhileACommandRunsIsReadAsItIsNow)
{
    struct Row {
        const char* name;
        const char* before;
        const char* after;
        const char* sent;
    } rows[] = {
        { "next line changed", "_SC \"first\"\n_SC \"old\"\n_SC \"end\"\n",
            "_SC \"first\"\n_SC \"new\"\n_SC \"end\"\n", "first\rnew\rend\r" },
        { "lines added", "_SC \"first\"\n", "_SC \"first\"\n_SC \"added\"\n", "first\radded\r" },
        { "file cut short after the running line", "_SC \"first\"\n_SC \"old\"\n", "_SC \"first\"\n",
            "first\r" },
        { "file emptied", "_SC \"first\"\n_SC \"old\"\n", "", "first\r" },
    };
    for (const bool utf16 : { false, true }) {
        const auto encode = [utf16](std::string_view t) { return utf16 ? Utf16WithMark(t) : std::string(t); };
        for (const auto& r : rows) {
            SCOPED_TRACE(std::string(r.name) + (utf16 ? " (UTF-16)" : ""));
            rig.serial.clearSent();
            bool rewritten = false;
            unit.onBytes = [&](std::string_view, std::int64_t) {
                if (!rewritten) // truncates and writes, as an editor saving in place
                    dir.write("run.sld", *r.after ? encode(r.after) : std::string());
                rewritten = true;
            };
            EXPECT_EQ(runScript(encode(r.before)), 1);
            EXPECT_TRUE(rewritten);
            EXPECT_EQ(serialSent(), r.sent);
            EXPECT_EQ(M.StatusText, kSuccess);
        }
    }
}

// A script from a pipe (a generator writing it as the run goes): each line
// runs as soon as it has come, without waiting for more of the pipe.
TEST_F(ScriptReader, PipeRunsEachLineAsItComes)
{
    for (const bool utf16 : { false, true }) {
        SCOPED_TRACE(utf16 ? "UTF-16" : "bytes");
        rig.serial.clearSent();
        const std::string fifo
            = (std::filesystem::path(dir.path()) / (utf16 ? "gen16.sld" : "gen.sld")).string();
        if (!makeFifo(fifo))
            GTEST_SKIP() << "no named pipes in this system's file system";
        const std::string first = utf16 ? Utf16WithMark("_SC \"first\"\n") : "_SC \"first\"\n";
        const std::string second = utf16 ? Utf16WithMark("_SC \"second\"\n").substr(2) : "_SC \"second\"\n";
        std::mutex m;
        std::condition_variable cv;
        bool firstArrived = false;
        unit.onBytes = [&](std::string_view bytes, std::int64_t) {
            if (bytes.find("first") == std::string_view::npos)
                return;
            std::lock_guard<std::mutex> lock(m);
            firstArrived = true;
            cv.notify_all();
        };
        bool gaveUp = false;
        std::thread writer([&] {
            std::FILE* w = std::fopen(fifo.c_str(), "wb");
            if (!w)
                return;
            std::fwrite(first.data(), 1, first.size(), w);
            std::fflush(w);
            {
                // A reader that waits for a whole block never runs the first
                // line on its own: give up after a while, so the test fails, not
                // hangs.
                std::unique_lock<std::mutex> lock(m);
                gaveUp = !cv.wait_for(lock, std::chrono::seconds(10), [&] { return firstArrived; });
            }
            std::fwrite(second.data(), 1, second.size(), w);
            std::fclose(w);
        });
        std::string taken;
        M.OnScriptBytes = [&](std::string_view bytes) { taken += bytes; };
        M.ScriptFilePath = fifo;
        EXPECT_EQ(M.read_ini(), 1);
        writer.join();
        EXPECT_FALSE(gaveUp);
        EXPECT_EQ(serialSent(), "first\rsecond\r");
        EXPECT_EQ(M.StatusText, kSuccess);
        EXPECT_EQ(taken, first + second);
    }
}

// What a run read, for a report's hash: every byte it took, once and in
// order, though a file is read again after every command; nothing past the
// line that stopped the run.
TEST_F(ScriptReader, BytesTakenAreSeenOnceInOrder)
{
    std::string longComment(2000, 'c');
    const std::string whole = "; " + longComment + "\n_SC \"a\"\n_DM \"x\"\n_SC \"b\"\n_TC \"^M\"\n_SC \"c\"\n";
    std::string taken;
    M.OnScriptBytes = [&](std::string_view bytes) { taken += bytes; };
    runScript(whole); // the silent unit fails the _TC
    EXPECT_EQ(taken, whole.substr(0, whole.find("_SC \"c\"")));

    // Of a UTF-16 file, its own bytes, the mark included.
    taken.clear();
    const std::string utf16 = Utf16WithMark(whole);
    rig.serial.clearSent();
    rig.op.boxes.clear();
    M.ClearScriptLines(); // as the script button does before a run
    runScript(utf16);
    EXPECT_EQ(serialSent().substr(0, 5), "a\rb\r\r");
    EXPECT_EQ(texts(),
        (std::vector<std::string> { "x", "Error! Unable to get response from unit(_TC)! Exiting script" }));
    EXPECT_EQ(taken, utf16.substr(0, Utf16WithMark(whole.substr(0, whole.find("_SC \"c\""))).size()));
}

// Each command line as it starts, with its line of the file: comments,
// blank lines, CR LF ends, a comparison's command (on its own line's
// number) and a last line without a line end.
TEST_F(ScriptReader, CommandLinesAreToldWithTheirLineOfTheFile)
{
    std::vector<std::pair<long long, std::string>> told;
    M.OnScriptLine = [&](std::string_view line) { told.emplace_back(M.ScriptLineNumber, std::string(line)); };
    runScript("; flash\r\n\r\n_SC \"a\"\r\nwords _SC \"b\"\n; x\n_CE \"\" _SC \"c\"\n_SC \"d\"");
    const std::vector<std::pair<long long, std::string>> expected {
        { 3, "_SC \"a\"" },
        { 4, "_SC \"b\"" },
        { 6, "_CE \"\" _SC \"c\"" },
        { 6, "_SC \"c\"" },
        { 7, "_SC \"d\"" },
    };
    EXPECT_EQ(told, expected);
    EXPECT_EQ(M.StatusText, kSuccess);
    // The next run counts afresh.
    told.clear();
    runScript("_SC \"e\"\n");
    EXPECT_EQ(told, (std::vector<std::pair<long long, std::string>> { { 1, "_SC \"e\"" } }));
}

TEST(ScriptReaderEthernet, LinkLostDuringALineEndsTheRunWithExitingScript)
{
    TempDir dir;
    Rig rig;
    auto& M = rig.main();
    ScriptedPeer unit;
    unit.onBytes = [&](std::string_view bytes, std::int64_t now) {
        if (bytes.find('\r') != std::string_view::npos)
            unit.say("\r\n>", now + 2);
        if (bytes.find("drop") != std::string_view::npos)
            unit.drop = true;
    };
    rig.socket.listen("127.0.0.1", 3000, &unit);
    M.SetAwaitedPrompt('>');
    rig.enet().ConnectButtonClick();
    ASSERT_TRUE(M.SocketConnected());
    rig.op.boxes.clear();

    M.ScriptFilePath = dir.write("e.sld", "_SC \"drop\"\n_SC \"after\"\n").string();
    EXPECT_EQ(M.read_ini(), 0);
    EXPECT_EQ(rig.op.texts(), std::vector<std::string> { "Exiting script" });
    EXPECT_EQ(M.StatusText, " ");
    EXPECT_EQ(rig.socket.sent.find("after"), std::string::npos);
}

class PickButton : public ScriptFixture {
protected:
    ScriptedPeer unit;
    void SetUp() override { useSerial(unit); }
};

TEST_F(PickButton, OffersTheCurrentFolderAndRunsTheChosenFile)
{
    const auto script = dir.write("go.sld", "_SC \"a\"\n");
    rig.op.files.push_back(script.string());
    M.ScriptLines = { "_old", "_rows" };
    M.ScriptRow = 2;
    rig.progress().CancelRequested = 1; // left over from an earlier run

    bool keepAliveDuringRun = true;
    unit.onBytes = [&](std::string_view, std::int64_t) {
        keepAliveDuringRun = M.CCHECKTimer1->enabled() || M.KeepAliveEnabled != 0;
    };
    M.PickButtonClick();

    ASSERT_EQ(rig.op.dialogDirs.size(), 1u);
    EXPECT_EQ(rig.op.dialogDirs[0], std::filesystem::current_path().string());
    EXPECT_EQ(rig.op.dialogFilters[0], "Script files (*.sld)|*.sld|All files (*.*)|*.*");
    EXPECT_EQ(serialSent(), "a\r");
    EXPECT_EQ(M.ScriptFilePath, script.string());
    EXPECT_EQ(M.ScriptRow, 1) << "the table was cleared before the run";
    EXPECT_EQ(M.StatusText, kSuccess);
    EXPECT_EQ(M.InitialDir, "");
    EXPECT_FALSE(keepAliveDuringRun);
    EXPECT_TRUE(M.CCHECKTimer1->enabled());
    EXPECT_EQ(M.KeepAliveEnabled, 1);
    EXPECT_EQ(rig.op.cursors, (std::vector<Cursor> { Cursor::Hourglass, Cursor::Arrow }));
    EXPECT_GE(rig.terminal.focusCount, 1);
}

TEST_F(PickButton, CancelledDialogChangesNothing)
{
    M.ScriptLines = { "_keep" };
    M.ScriptRow = 1;
    rig.progress().CancelRequested = 1;
    M.PickButtonClick();
    EXPECT_EQ(M.ScriptLines, std::vector<std::string> { "_keep" });
    EXPECT_EQ(M.ScriptRow, 1);
    EXPECT_EQ(rig.progress().CancelRequested, 1);
    EXPECT_TRUE(M.CCHECKTimer1->enabled());
    EXPECT_EQ(M.KeepAliveEnabled, 1);
    EXPECT_TRUE(rig.op.cursors.empty());
    EXPECT_EQ(serialSent(), "");
}

TEST_F(PickButton, FocusFailureIsIgnored)
{
    rig.terminal.canFocus = false;
    rig.op.files.push_back(dir.write("f.sld", "_SC \"a\"\n").string());
    M.PickButtonClick();
    EXPECT_EQ(serialSent(), "a\r");
    EXPECT_EQ(rig.op.cursors.back(), Cursor::Arrow);
}
