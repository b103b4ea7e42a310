// RunScriptLine, the command table and the general and prompt commands.
#include "script/Commands.h"
#include "script_fixture.h"

using namespace pellomar;
using namespace pellomar::test;
using namespace std::string_view_literals;

namespace {

// A test attaches a peer with useSerial or useEthernet, runs one line with runLine, and then
// checks the bytes sent, the message boxes and the fields of M. Time is that of the rig's loop,
// which is why durations can be compared exactly.
class Commands : public ScriptFixture {
protected:
    // Gives no answer by itself, so waits run to their limit; a test that needs more adds it
    // through onBytes or drop.
    ScriptedPeer silent;
};

} // namespace

// The text starts after the first double quote and runs to the end of the line, less a quote if
// that is the very last character. In `_SC "abc" ` the last character is a blank, so the quote is
// sent as well. A NUL then cuts the text, which is why `"ab"` followed by NUL and x sends ab with
// its closing quote.
TEST_F(Commands, SendCommandArgumentForms)
{
    useSerial(silent);
    struct Row {
        const char* name;
        // A std::string, because some rows hold NUL bytes; their sv literals carry the full
        // length, where a plain C string would end at the first NUL.
        std::string line;
        const char* sent;
    } rows[] = {
        { "quoted text and a carriage return", R"(_SC "abc")", "abc\r" },
        { "blank after the closing quote keeps the quote", R"(_SC "abc" )", "abc\"\r" },
        { "no double quote sends nothing", "_SC abc", "" },
        { "only quote last on the line sends nothing", R"(_SC ")", "" },
        { "empty quotes send a carriage return", R"(_SC "")", "\r" },
        { "caret M is a carriage return", R"(_SC "a^Mb")", "a\rb\r" },
        { "caret small m stays", R"(_SC "a^mb")", "a^mb\r" },
        { "more letters after the name still _SC", R"(_SCX "q")", "q\r" },
        { "lower case name does nothing", R"(_sc "a")", "" },
        { "name shorter than three characters", "_S", "" },
        { "text ends at its first NUL byte", std::string("_SC \"ab\0cd\""sv), "ab\r" },
        { "caret M after a NUL is not reached", std::string("_SC \"a\0^M\""sv), "a\r" },
        { "NUL after the closing quote keeps the quote", std::string("_SC \"ab\"\0x"sv), "ab\"\r" },
        { "NUL first in the text sends a bare carriage return", std::string("_SC \"\0ab\""sv), "\r" },
        { "NUL in the name is no command", std::string("_S\0C \"a\""sv), "" },
    };
    for (const auto& r : rows) {
        // The port's record grows with each send, so it is emptied for each row to compare only
        // that row's bytes.
        rig.serial.clearSent();
        M.ScriptRow = 0;
        EXPECT_EQ(runLine(r.line), 1) << r.name;
        EXPECT_EQ(serialSent(), r.sent) << r.name;
        EXPECT_EQ(M.ScriptRow, 1) << r.name << ": every line takes a row";
        EXPECT_EQ(M.ScriptColumn, 0) << r.name;
    }
}

TEST_F(Commands, SendCommandWithoutLinkSendsNothingAndGoesOn)
{
    const auto before = rig.loop.now();
    EXPECT_EQ(runLine(R"(_SC "abc")"), 1);
    EXPECT_EQ(rig.socket.sent, "");
    // The line start takes 1 ms and the command's own 200 ms pass even though nothing could be
    // sent.
    EXPECT_EQ(rig.loop.now() - before, 1 + 200);
}

// A row that does not begin with an underscore is not counted, whereas an unknown name such as
// `_sc` still takes a row.
TEST_F(Commands, EmptyOrNonCommandRowChangesNothing)
{
    for (const std::string row : { "", "SC \"a\"" }) {
        M.ScriptRow = 0;
        EXPECT_EQ(runLine(row), 1);
        EXPECT_EQ(M.ScriptRow, 0) << row;
    }
}

// The argument times 8.8, halved, gives the pause in whole milliseconds: 10 gives 88 and then 44,
// 3 gives 26.4 and then 13. One more millisecond is spent whenever a blank follows the name, even
// when the argument is zero, negative or a word. With no argument, or a tab in place of the blank,
// just the line's own 1 ms passes.
TEST_F(Commands, DelayStepsAreEightPointEightHalvedAndDoNotPump)
{
    struct Row {
        const char* line;
        std::int64_t sleptMs; // the line's own 1 ms included
    } rows[] = {
        { "_DY 10", 1 + 44 + 1 },
        { "_DY 3", 1 + 13 + 1 },
        { "_DY   10", 1 + 44 + 1 },
        { "_DY", 1 },
        { "_DY word", 1 + 0 + 1 },
        { "_DY 0", 1 + 0 + 1 },
        { "_DY -5", 1 + 0 + 1 },
        { "_DY\t10", 1 },
    };
    for (const auto& r : rows) {
        const auto slept = rig.loop.sleptMs;
        runLine(r.line);
        EXPECT_EQ(rig.loop.sleptMs - slept, r.sleptMs) << r.line;
    }
    // Even a pause of 4400 ms adds no pumps of its own, so events that fall due meanwhile wait for
    // the pump after it.
    const auto pumps = rig.loop.pumps;
    runLine("_DY 1000");
    EXPECT_EQ(rig.loop.pumps - pumps, 2 + 2) << "two at the line start, one before and one after the pause";
}

TEST_F(Commands, DisplayMessageShowsCarriageReturnsForCaretM)
{
    runLine(R"(_DM "Line one^MLine two")");
    // Without a quote there is no text and no box opens, hence the single box expected below.
    runLine("_DM no quote");
    ASSERT_EQ(rig.op.boxes.size(), 1u);
    EXPECT_EQ(rig.op.boxes[0].caption, "Pellomar");
    EXPECT_EQ(rig.op.boxes[0].text, "Line one\rLine two");
}

TEST_F(Commands, PromptCharacterChangesOnlyPromptCharB)
{
    M.SetAwaitedPrompt('>');
    runLine(R"(_PC "%")");
    EXPECT_EQ(M.PromptCharB, '%');
    EXPECT_EQ(M.AwaitedPromptChar, '>');
    // Neither line yields a character, the first for want of a quote and the second because
    // nothing follows it, so the '%' set before stays.
    runLine("_PC none");
    runLine(R"(_PC ")");
    EXPECT_EQ(M.PromptCharB, '%');
}

TEST_F(Commands, LoaderPromptSetByPcIsAwaitedByTc)
{
    PromptPeer unit("\r\n%");
    useSerial(unit);
    runLine(R"(_PC "%")");
    // _TC takes over the character that _PC left in PromptCharB. The single carriage return sent
    // shows that the first try was answered and no loader command was needed.
    EXPECT_EQ(runLine(R"(_TC "^M")"), 1);
    EXPECT_EQ(M.AwaitedPromptChar, '%');
    EXPECT_EQ(serialSent(), "\r");
}

TEST_F(Commands, TextsOfOtherCommandsEndAtTheirFirstNulByte)
{
    runLine(std::string("_DM \"shown\0hidden\""sv));
    EXPECT_EQ(texts(), std::vector<std::string> { "shown" });

    M.PromptCharB = '>';
    runLine(std::string("_PC \"\0\""sv));
    EXPECT_EQ(M.PromptCharB, '>') << "an empty text gives no prompt character";

    M.QueryReply = "OK";
    useSerial(silent);
    // The NUL ends the comparison text but not the line: the _SC behind it still runs.
    runLine(std::string("_CE \"OK\0junk\" _SC \"go\""sv));
    EXPECT_EQ(serialSent(), "go\r") << "the comparison text is OK";
}

TEST_F(Commands, FinishSetsTheFlag)
{
    runLine("_FI");
    EXPECT_TRUE(M.FinishRequested);
}

// ---- _TC ------------------------------------------------------------------

TEST_F(Commands, TestConnectionAgainstSilentSerialUnit)
{
    // The port stays open but nothing answers, so all five tries run out. Five carriage returns go
    // out, one for each wait, and the loader command goes out once, after the first of them. That
    // makes 1 + 5100 + 37125 = 42226 ms in all.
    useSerial(silent);
    const auto start = rig.loop.now();
    EXPECT_EQ(runLine(R"(_TC "^M")"), 0);
    // The line start, 5.1 s of sleeps and five waits of 135 ticks of 55 ms.
    EXPECT_EQ(rig.loop.now() - start, 1 + 5100 + 5 * 135 * 55);
    EXPECT_EQ(
        texts(), std::vector<std::string> { "Error! Unable to get response from unit(_TC)! Exiting script" });
    EXPECT_EQ(serialSent(), "\rLOADR\r\n\r\r\r\r");
    // Each wait above ran for 135 ticks, yet the field reads 400 afterwards: the shorter limit
    // must not outlive the line, since later waits use this field.
    EXPECT_EQ(M.PromptWaitTicks, 400);
    EXPECT_EQ(M.AwaitedPromptChar, '#');
    EXPECT_TRUE(M.PickButton.enabled) << "serial open and no Ethernet: the buttons are left alone";
    EXPECT_EQ(M.ScriptRow, 0) << "a failing line does not advance the row";
}

TEST_F(Commands, TestConnectionAgainstApplicationThatIgnoresLoaderCommand)
{
    unit::UnitConfig cfg;
    // This unit does answer, but with the '#' of its application, so the message differs from the
    // one for a silent unit.
    cfg.ignoreLoaderCommand = true;
    UnitPeer unit(cfg);
    useSerial(unit);
    EXPECT_EQ(runLine(R"(_TC "^M")"), 0);
    EXPECT_EQ(texts(), std::vector<std::string> { "Error! Unit not in Loader Mode! Exiting script" });
    EXPECT_EQ(M.AwaitedPromptChar, '#');
    EXPECT_EQ(M.PromptWaitTicks, 400);
}

TEST_F(Commands, TestConnectionBringsApplicationIntoLoaderMode)
{
    UnitPeer unit;
    useSerial(unit);
    EXPECT_EQ(runLine(R"(_TC "^M")"), 1);
    EXPECT_TRUE(unit.model.inLoader());
    EXPECT_TRUE(texts().empty());
    // The first carriage return meets the application, the loader command switches the unit over,
    // and the second carriage return brings the '>' that ends the line.
    EXPECT_EQ(serialSent(), "\rLOADR\r\n\r");
    EXPECT_EQ(M.AwaitedPromptChar, '>');
    EXPECT_EQ(M.PromptWaitTicks, 400);
}

TEST_F(Commands, TestConnectionWithUnitInLoaderAnswersAtOnce)
{
    UnitPeer unit(LoaderUnit());
    useSerial(unit);
    const auto start = rig.loop.now();
    EXPECT_EQ(runLine(R"(_TC "^M")"), 1);
    EXPECT_EQ(serialSent(), "\r");
    // The line start, 100 ms, the unit's few ms to answer, then 500 ms.
    EXPECT_GE(rig.loop.now() - start, 1 + 100 + 500);
    // The window runs from 601 to 611 ms, so neither a second try nor a wait that runs to its
    // limit of 7425 ms would fit.
    EXPECT_LE(rig.loop.now() - start, 1 + 100 + 10 + 500);
}

TEST_F(Commands, TestConnectionSendsTheScriptTextUnchangedFirst)
{
    PromptPeer unit;
    useSerial(unit);
    EXPECT_EQ(runLine(R"(_TC "hello^M")"), 1);
    // Unlike _SC, _TC adds no carriage return of its own on a serial link; the one sent comes from
    // the ^M in the script.
    EXPECT_EQ(serialSent(), "hello\r");
}

TEST_F(Commands, TestConnectionWithoutAnyLinkTriesEthernetAndDisablesButtons)
{
    // Nothing listens: every try first attempts a connection, which fails.
    EXPECT_EQ(runLine(R"(_TC "^M")"), 0);
    // Has to stop the test here, because calling back() on an empty vector is undefined behaviour.
    ASSERT_FALSE(texts().empty());
    EXPECT_EQ(texts().back(), "Error! Unable to get response from unit(_TC)! Exiting script");
    // With no link at all the buttons are disabled, in contrast to an open but silent serial port.
    EXPECT_FALSE(M.PickButton.enabled);
    EXPECT_GE(rig.socket.opens, 5);
}

TEST_F(Commands, TestConnectionOverEthernetFollowsEachTryWithCrLf)
{
    UnitPeer unit(LoaderUnit());
    unit.model.setEcho(false);
    useEthernet(unit);
    // Drops whatever connecting may have sent, so that the comparison covers this line alone: the
    // script's own carriage return, then the added CR LF.
    rig.socket.sent.clear();
    EXPECT_EQ(runLine(R"(_TC "^M")"), 1);
    EXPECT_EQ(rig.socket.sent, "\r\r\n");
}

TEST_F(Commands, TestConnectionWhoseLinkIsRenewedDuringItsWaitStillAsksForLoaderMode)
{
    // The unit resets the link as the first carriage return arrives: the
    // error handler connects again, and that ends the wait. No prompt
    // answered it, so the unit must still be asked into loader mode.
    UnitPeer unit;
    unit.model.setEcho(false);
    rig.socket.connectDelayMs = 0;
    useEthernet(unit);
    rig.socket.sent.clear();
    bool reset = false;
    rig.socket.onSent = [&](std::string_view) {
        // The flag limits this to one reset. Without it the carriage return in the loader command
        // would cut the renewed link again.
        if (!reset && rig.socket.sent.find('\r') != std::string::npos) {
            reset = true;
            rig.socket.resetFromPeer();
        }
    };
    EXPECT_EQ(runLine(R"(_TC "^M")"), 1);
    EXPECT_TRUE(reset);
    // One open by useEthernet and one by the error handler; the tries of _TC itself add none.
    EXPECT_EQ(rig.socket.opens, 2);
    EXPECT_NE(rig.socket.sent.find("LOADR"), std::string::npos);
    EXPECT_TRUE(unit.model.inLoader());
    EXPECT_EQ(M.AwaitedPromptChar, '>');
}

// ---- _WP -------------------------------------------------------------------

TEST_F(Commands, WaitForPromptTakesWhicheverPromptAnswers)
{
    UnitPeer unit(LoaderUnit());
    useSerial(unit);
    // Leaves '>' as the awaited prompt. The next line starts the application, which shows '#', so
    // _WP has to accept a prompt other than the one in force and then adopt it.
    ASSERT_EQ(runLine(R"(_TC "^M")"), 1);
    runLine(R"(_SC "run")"); // the unit's application now shows '#'
    ASSERT_FALSE(unit.model.inLoader());
    EXPECT_EQ(runLine("_WP"), 1);
    EXPECT_EQ(M.AwaitedPromptChar, '#');
}

TEST_F(Commands, WaitForPromptKeepsThePromptInForceWhenItAnswers)
{
    PromptPeer unit;
    useSerial(unit);
    EXPECT_EQ(runLine("_WP"), 1);
    EXPECT_EQ(M.AwaitedPromptChar, '>');
    // A single carriage return was enough, so the prompt in force was recognised on the first try.
    EXPECT_EQ(serialSent(), "\r");
}

TEST_F(Commands, WaitForPromptWithoutAnyLinkTriesToConnectUntilTheBound)
{
    // Nothing listens: every try is a refused connection attempt.
    const auto start = rig.loop.now();
    EXPECT_EQ(runLine("_WP"), 0);
    EXPECT_EQ(rig.op.texts().back(), "Error! Communications lost.");
    EXPECT_GE(rig.loop.now() - start, script::kUnitRestartBoundMs);
    // The try that crosses the bound may still finish, so the line can run over it, here by less
    // than a second.
    EXPECT_LT(rig.loop.now() - start, script::kUnitRestartBoundMs + 1000);
    EXPECT_GE(rig.socket.opens, 2);
}

// A serial device that goes away under _WP and stays away: the wait for its
// return ends the bound after it went, and nothing turns to Ethernet.
TEST_F(Commands, WaitForPromptGivesUpOnASerialDeviceThatStaysAway)
{
    useSerial(silent);
    silent.onBytes = [&](std::string_view, std::int64_t) { silent.drop = true; };
    EXPECT_EQ(runLine("_WP"), 0);
    EXPECT_EQ(texts(), std::vector<std::string> { "Error! Communications lost." });
    ASSERT_TRUE(M.SerialDeviceGone);
    const auto waited = rig.loop.now() - M.SerialDeviceGoneAt;
    EXPECT_GE(waited, script::kUnitRestartBoundMs);
    EXPECT_LE(waited, script::kUnitRestartBoundMs + 100)
        << "the message comes with the bound, not a try later";
    EXPECT_EQ(rig.socket.opens, 0) << "a serial run does not turn to Ethernet";
    EXPECT_FALSE(M.SerialOpen());
}

// A serial device that went away before the line ran (while the tool was
// idle, or during an earlier command of another run): the lines that need
// the unit end without trying an Ethernet address nobody asked for.
TEST_F(Commands, AfterTheSerialDeviceWentAwayNoLineTurnsToEthernet)
{
    struct Row {
        const char* line;
        int result;
        std::string lastText;
    };
    // _WP waits for a device that went away, but only until the bound after
    // it went: here it went long before.
    const Row rows[] = {
        { "_WP", 0, "Error! Communications lost." },
        { R"(_TC "^M")", 0, "Error! Unable to get response from unit(_TC)! Exiting script" },
        { "_QC \"VER?\"", 1, "Error! No response detected with _QC command" },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.line);
        Rig fresh;
        TFlashFileLoaderForm& m = fresh.main();
        ScriptedPeer goes;
        fresh.serial.addPort(1, &goes);
        fresh.serial.setComNumber(1);
        ASSERT_TRUE(fresh.serial.open());
        fresh.socket.listen("127.0.0.1", 3000, &goes); // the dialog's address answers
        goes.drop = true;
        fresh.loop.pump();
        ASSERT_FALSE(m.SerialOpen());
        ASSERT_TRUE(m.SerialDeviceGone);
        fresh.loop.sleep(int(script::kUnitRestartBoundMs) + 1000);

        const auto start = fresh.loop.now();
        m.ScriptLines.assign(1, row.line);
        m.ScriptRow = 0;
        m.ScriptColumn = int(std::string_view(row.line).size());
        EXPECT_EQ(m.RunScriptLine(), row.result);
        EXPECT_EQ(fresh.op.texts().back(), row.lastText);
        EXPECT_EQ(fresh.socket.opens, 0);
        EXPECT_LT(fresh.loop.now() - start, 10000);
    }
}

// A run on a serial device that goes away during a line stops after that
// line: what the next lines send would reach nobody.
TEST_F(Commands, RunStopsAfterTheLineDuringWhichTheSerialDeviceWentAway)
{
    ScriptedPeer unit;
    // The drop comes while _SC is still running, so the loss has to be noticed between this line
    // and the next.
    unit.onBytes = [&](std::string_view in, std::int64_t) {
        if (in.find("reboot") != std::string_view::npos)
            unit.drop = true;
    };
    useSerial(unit);
    rig.socket.listen("127.0.0.1", 3000, &unit);
    EXPECT_EQ(runScript("_SC \"reboot\"\n_WP\n_SC \"after\"\n"), 0);
    EXPECT_EQ(texts(), std::vector<std::string> { "Error! Communications lost." });
    EXPECT_EQ(M.StatusText, " ");
    // Nothing follows the first command: neither a carriage return from _WP nor the text of the
    // last line was written.
    EXPECT_EQ(serialSent(), "reboot\r");
    EXPECT_EQ(rig.socket.opens, 0);
}

namespace {

// A unit that was told to restart: it takes no notice of the tool, its link
// drops a little later, and after a while it listens again, a fresh unit in
// its application.
struct RestartingUnit : UnitPeer {
    RestartingUnit()
        : UnitPeer(LoaderUnit())
    {
        model.setEcho(false);
    }
    void fromTool(const std::uint8_t* data, std::size_t n, std::int64_t now) override
    {
        // Input is thrown away while the unit restarts, not stored, so a carriage return sent in
        // that time gets no late answer.
        if (!rebooting)
            UnitPeer::fromTool(data, n, now);
    }
    // The new model starts in its application, not in the loader mode that the constructor chose,
    // and echo has to be turned off again because it is a setting of the replaced model.
    void restarted()
    {
        rebooting = false;
        model = unit::UnitModel();
        model.setEcho(false);
    }
    bool rebooting = false;
};

} // namespace

// _WP over Ethernet while the unit restarts: its link drops during the
// first wait; every try without a link first tries to connect again, and
// the repetitions go on until the unit listens again or the bound passes.
TEST_F(Commands, WaitForPromptRidesOutAUnitRestartingOverEthernet)
{
    constexpr std::int64_t kNever = -1;
    struct Row {
        const char* name;
        bool dropAsError; // a reset (error event) rather than a close
        std::int64_t backAfterMs; // from the start of _WP; kNever: stays away
    } rows[] = {
        { "closed, back after 5 s", false, 5000 },
        { "reset, back after 5 s", true, 5000 },
        { "closed, back after 50 s", false, 50000 },
        { "closed, never back", false, kNever },
        { "reset, never back", true, kNever },
    };
    for (const auto& r : rows) {
        RestartingUnit unit;
        // The rig is shared by the rows, so messages and a stop request from the row before have
        // to be cleared.
        rig.op.boxes.clear();
        rig.progress().CancelRequested = 0;
        useEthernet(unit);
        rig.socket.dropAsError = r.dropAsError;
        // Set only once the link is up, so that the unit goes deaf on a live connection, as a
        // restarting one would.
        unit.rebooting = true;
        const auto start = rig.loop.now();
        const int opensBefore = rig.socket.opens;

        auto drop = rig.loop.createTimer();
        // 300 ms puts the drop inside the first wait of _WP.
        drop->setInterval(300);
        drop->OnTimer = [&] {
            drop->setEnabled(false);
            // The address stops listening before the link is cut; the other way round, an
            // immediate reconnect could still succeed and the restart would never be felt.
            rig.socket.unlisten("127.0.0.1", 3000);
            rig.socket.dropFromPeer();
        };
        drop->setEnabled(true);
        auto back = rig.loop.createTimer();
        if (r.backAfterMs != kNever) {
            back->setInterval(int(r.backAfterMs));
            back->OnTimer = [&] {
                back->setEnabled(false);
                // The unit is made ready before its address listens again, so a connection
                // accepted at once meets a working application.
                unit.restarted();
                rig.socket.listen("127.0.0.1", 3000, &unit);
            };
            back->setEnabled(true);
        }

        const int result = runLine("_WP");
        const auto took = rig.loop.now() - start;
        const int tries = rig.socket.opens - opensBefore;
        if (r.backAfterMs != kNever) {
            EXPECT_EQ(result, 1) << r.name;
            EXPECT_TRUE(M.SocketConnected()) << r.name;
            EXPECT_EQ(M.AwaitedPromptChar, '#') << r.name << ": the restarted unit runs its application";
            EXPECT_EQ(rig.progress().CancelRequested, 0) << r.name;
            EXPECT_GE(took, r.backAfterMs) << r.name;
            EXPECT_LT(took, r.backAfterMs + 8000) << r.name << ": the next try after its return connects";
            // Failed attempts may leave other messages along the way, so only the final error is
            // ruled out, not messages as such.
            for (const auto& t : texts())
                EXPECT_NE(t, "Error! Communications lost.") << r.name;
        } else {
            EXPECT_EQ(result, 0) << r.name;
            ASSERT_FALSE(texts().empty()) << r.name;
            EXPECT_EQ(texts().back(), "Error! Communications lost.") << r.name;
            EXPECT_GE(took, script::kUnitRestartBoundMs) << r.name;
            EXPECT_LT(took, script::kUnitRestartBoundMs + 8000) << r.name;
            rig.socket.listen("127.0.0.1", 3000, &unit); // for the next row's connect
        }
        // Paced by the connect operation: a refused try costs at least the
        // 200 ms of the reconnect after its error.
        EXPECT_GE(tries, 2) << r.name;
        // For a line that took 5000 ms this allows 27 tries; a loop that retried without any pause
        // would go far beyond that.
        EXPECT_LE(tries, took / 200 + 2) << r.name;
        rig.socket.dropAsError = false;
        // Closes the link so that the next row connects afresh. EnetClosedByUser is then cleared
        // so that this close does not count as the user's wish in the next row.
        M.EnetDisconnect1Click();
        M.EnetClosedByUser = false;
    }
}

TEST_F(Commands, WaitForPromptEndsOnAStopRequest)
{
    useSerial(silent);
    auto timer = rig.loop.createTimer();
    timer->setInterval(60000);
    // Sets the stop flag in the middle of the waiting, at 60 s, as the cancel button would.
    timer->OnTimer = [&] { rig.progress().CancelRequested = 1; };
    timer->setEnabled(true);
    // A stop returns 1, not 0: it is not a failed line, and the flag is left set for the caller to
    // act on.
    EXPECT_EQ(runLine("_WP"), 1);
    EXPECT_EQ(rig.progress().CancelRequested, 1);
    // The try in progress may end first, so up to two waits of 44000 ms together are allowed after
    // the request, plus 100 ms.
    EXPECT_LT(rig.loop.now(), 60000 + 2 * 400 * 55 + 100);
}

// ---- lines run from within lines ------------------------------------------------

TEST_F(Commands, NestedLinesTakeARowEach)
{
    useSerial(silent);
    // The query's outcome is set directly, so no query has to run first. _CS compares its text
    // with QueryReply and _DO looks at QueryAccepted; each then runs the rest of its line as a
    // line of its own.
    M.QueryAsked = true;
    M.QueryAccepted = true;
    M.QueryReply = "OK";
    EXPECT_EQ(runLine(R"(_CS "OK" _DO _SC "go")"), 1);
    EXPECT_EQ(serialSent(), "go\r");
    // One row each for _CS, _DO and _SC.
    EXPECT_EQ(M.ScriptRow, 3);

    rig.serial.clearSent();
    M.QueryAccepted = false;
    EXPECT_EQ(runLine(R"(_CS "OK" _DO _SC "go")"), 1);
    EXPECT_EQ(serialSent(), "");
    EXPECT_EQ(M.ScriptRow, 2) << "the inner _DO took a row, its line did not run";
}

TEST_F(Commands, NestedLinesRunToAnyDepth)
{
    useSerial(silent);
    M.QueryAsked = true;
    M.QueryAccepted = true;
    std::string line = R"(_SC "deep")";
    for (int i = 0; i < 40; ++i)
        line = "_DO " + line;
    EXPECT_EQ(runLine(line), 1);
    EXPECT_EQ(serialSent(), "deep\r");
    // Forty _DO and the innermost _SC take one row each.
    EXPECT_EQ(M.ScriptRow, 41);
}

TEST_F(Commands, FailingNestedLineStopsTheScript)
{
    useSerial(silent);
    // An empty reply equals the empty text of _CS, so the nested _TC does run, and its 0 is passed
    // up as the result of the whole line.
    M.QueryReply = "";
    EXPECT_EQ(runLine(R"(_CS "" _TC "^M")"), 0);
    EXPECT_EQ(
        texts(), std::vector<std::string> { "Error! Unable to get response from unit(_TC)! Exiting script" });
}

// A unit that restarts resets its TCP link: the error handler's one
// reconnect brings the link back and the script goes on.
TEST_F(Commands, UnitThatResetsItsLinkOverEthernetIsReconnectedOnce)
{
    RecordingUnit unit;
    unit.model.setEcho(false);
    // The reset is triggered by the script's own text, so the link breaks while the run is under
    // way.
    unit.onDelivery = [&](const RecordingUnit::Delivery& d) {
        if (d.bytes.find("RESET\r") != std::string::npos)
            rig.socket.resetFromPeer();
    };
    rig.socket.connectDelayMs = 0; // loopback connects within one pass of the loop
    useEthernet(unit);
    // Fixes the starting count, so that the 2 expected later means exactly one reconnect.
    ASSERT_EQ(rig.socket.opens, 1);
    runScript("_SC \"RESET\"\n_WP\n_SC \"STATUS?\"\n");
    EXPECT_EQ(M.StatusText, "SUCCESS. Reading script file complete");
    EXPECT_EQ(rig.socket.opens, 2);
    // The reset is the one error counted; the reconnect after it raised no other, and no message
    // box appeared.
    EXPECT_EQ(rig.socket.ErrorCount(), 1);
    EXPECT_TRUE(texts().empty()) << texts().front();
    EXPECT_TRUE(M.SocketConnected());
    // The line after the reset was still sent, so the run did not just end quietly once the link
    // had been lost.
    EXPECT_NE(rig.socket.sent.rfind("STATUS?\r"), std::string::npos);
}
