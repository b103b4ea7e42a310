// The unit model's command line: prompts, echo, modes, queries and the faults
// that concern them. Uploads are in UnitModelUpload_test.cpp.
#include "UnitTestHelpers.h"

#include <gtest/gtest.h>
#include <stdexcept>

namespace pellomar::unit::test {
namespace {

// Starts from the defaults with echo off, so what say() returns is the unit's answer alone and can
// be compared as a whole string. Tests about echo use a plain Bench instead.
UnitConfig quiet()
{
    UnitConfig c;
    c.echo = false;
    return c;
}

// Takes the config by value, so a caller can pass its own settings and have the start mode added.
// Without an argument it builds on quiet(), so echo is off there too.
UnitConfig inLoader(UnitConfig c = quiet())
{
    c.startInLoader = true;
    return c;
}

TEST(UnitModelLine, EmptyLineAnswersThePromptOfTheMode)
{
    Bench app(quiet());
    EXPECT_EQ(app.say("\r"), "\r\n#");
    Bench loader(inLoader());
    EXPECT_EQ(loader.say("\r"), "\r\n>");
}

TEST(UnitModelLine, ConfiguredPromptsAreUsed)
{
    UnitConfig c = quiet();
    c.appPrompt = '$';
    c.loaderPrompt = '%';
    Bench b(c);
    EXPECT_EQ(b.say("\r"), "\r\n$");
    // The answer ends with the prompt of the mode just entered: '%' for the loader, although the
    // command was typed at '$'.
    EXPECT_EQ(b.say("LOADR\r"), "\r\nLoader ready\r\n%");
}

TEST(UnitModelLine, EchoesTypedCharactersButNotTheLineEnd)
{
    Bench b;
    EXPECT_EQ(b.say("ab"), "ab");
    // The text after the echo begins with the padding, so the carriage return itself was not
    // echoed. An unknown command gets the same padding as a query's reply.
    EXPECT_EQ(b.say("\r"), std::string(UnitModel::QueryPadding) + "ERROR unknown command\r\n#");
}

TEST(UnitModelLine, EchoOffSendsNothingWhileTyping)
{
    Bench b(quiet());
    // Without a line end the query stays pending, and with echo off there is nothing to send yet.
    EXPECT_EQ(b.say("VER?"), "");
}

TEST(UnitModelLine, LineFeedIsIgnoredSoCrLfEqualsCr)
{
    Bench crOnly(quiet());
    Bench crLf(quiet());
    // Two separate models are compared. If the line feed after the carriage return counted as a
    // second, empty line, crLf would hold an extra "\r\n#".
    EXPECT_EQ(crOnly.say("VER?\r"), crLf.say("VER?\r\n"));
    EXPECT_EQ(crLf.say("\n\n"), "");
}

TEST(UnitModelLine, BackspaceAndDeleteEraseTheLastCharacter)
{
    for (char erase : { '\b', '\x7f' }) {
        Bench b;
        // The erase is echoed as back, blank, back, which wipes the character on a terminal. The
        // streamed number, 8 or 127, tells which erase byte failed.
        EXPECT_EQ(b.say(std::string("VER?X") + erase), std::string("VER?X\b \b")) << int(erase);
        // The X is gone from the stored line as well as from the screen, otherwise "VER?X" would
        // be answered as an unknown command.
        const Collected c = collectLikeQuery(b.say("\r"), '#');
        EXPECT_EQ(c.reply, "PELLOMAR-UNIT 1.0") << int(erase);
    }
}

TEST(UnitModelLine, BackspaceOnAnEmptyLineDoesNothing)
{
    Bench b;
    // With nothing to erase there must be no "\b \b" either, since on a terminal that would wipe
    // the prompt.
    EXPECT_EQ(b.say("\b\b"), "");
    EXPECT_EQ(b.say("\r"), "\r\n#");
}

TEST(UnitModelLine, NulAndOtherControlBytesAreIgnored)
{
    Bench b(quiet());
    // The length 9 is passed because the literal holds a NUL: built from the pointer alone, the
    // string would stop after "V". The escape \x01 ends at R, which is not a hex digit.
    const Collected c = collectLikeQuery(b.say(std::string("V\0E\x01R\t?\x1b\r", 9)), '#');
    EXPECT_EQ(c.reply, "PELLOMAR-UNIT 1.0");
}

// The repeated case sends 5000 characters, which must exceed MaxLine for the line to overflow. Its
// echo is then MaxLine characters long, and substr() skips just that, which also shows that the
// two backspaces echoed nothing.
TEST(UnitModelLine, OverlongLineIsCappedAndAnsweredWithAnError)
{
    Bench b;
    const std::string echo = b.say(std::string(1 << 20, 'A'));
    // Of the 1048576 characters sent, those beyond the cap are dropped without echo, so the echo's
    // length is the cap itself.
    EXPECT_EQ(echo.size(), UnitModel::MaxLine);
    const std::string answer = b.say("\r");
    EXPECT_EQ(collectLikeQuery(answer, '#').reply, "ERROR line too long");
    // Erasing does not bring an overflowed line back.
    EXPECT_EQ(b.say(std::string(5000, 'B') + "\b\b\r").substr(UnitModel::MaxLine),
        std::string(UnitModel::QueryPadding) + "ERROR line too long\r\n#");
    // The next line is handled normally.
    b.model.setEcho(false);
    // The line end that reported the overflow also cleared it, so an empty line gets the plain
    // prompt again.
    EXPECT_EQ(b.say("\r"), "\r\n#");
}

// Works on the model directly, because Bench moves its clock on by itself and would hide the exact
// moment of the answer.
TEST(UnitModelLine, AnswersComeAfterTheReplyDelay)
{
    UnitConfig c = quiet();
    c.replyDelayMs = 30;
    UnitModel m(c);
    m.receive("\r", 100);
    // Received at 100 with a delay of 30, the answer is due at 130: nothing comes out at 129, all
    // of it at 130. Afterwards -1 says that no output is waiting.
    EXPECT_EQ(m.nextOutputTime(), 130);
    EXPECT_EQ(m.takeOutput(129), "");
    EXPECT_EQ(m.takeOutput(130), "\r\n#");
    EXPECT_EQ(m.nextOutputTime(), -1);
}

TEST(UnitModelModes, LoaderCommandSwitchesToTheLoader)
{
    Bench b(quiet());
    EXPECT_FALSE(b.model.inLoader());
    // The line feed arrives after the mode has changed and must still be ignored, or a second '>'
    // would follow.
    EXPECT_EQ(b.say("LOADR\r\n"), "\r\nLoader ready\r\n>");
    EXPECT_TRUE(b.model.inLoader());
    EXPECT_EQ(b.model.prompt(), '>');
}

TEST(UnitModelModes, LoaderCommandInTheLoaderAnswersThePrompt)
{
    Bench b(inLoader());
    // A repeated loader command is no error and does not announce the loader again; it is answered
    // like an empty line.
    EXPECT_EQ(b.say("LOADR\r\n"), "\r\n>");
    EXPECT_TRUE(b.model.inLoader());
}

TEST(UnitModelModes, CommandsIgnoreLetterCaseAndOuterBlanks)
{
    Bench b(quiet());
    EXPECT_EQ(b.say("  loadr \r"), "\r\nLoader ready\r\n>");
    // Follows on from the loader mode that the first command left, so both mode commands are tried
    // in lower case.
    EXPECT_EQ(b.say("run\r"), "\r\nApplication running\r\n#");
}

TEST(UnitModelModes, RunCommandGoesBackToTheApplication)
{
    Bench b(inLoader());
    EXPECT_EQ(b.say("RUN\r"), "\r\nApplication running\r\n#");
    EXPECT_FALSE(b.model.inLoader());
    // The unit is already in the application, so the second RUN gives the bare prompt, as a second
    // LOADR does in the loader.
    EXPECT_EQ(b.say("RUN\r"), "\r\n#");
}

TEST(UnitModelModes, ConfiguredLoaderAndRunCommands)
{
    UnitConfig c = quiet();
    c.loaderCommand = "BOOT";
    c.runCommand = "GO";
    Bench b(c);
    // A configured command replaces the default word and is no alias for it, so LOADR is now
    // unknown.
    EXPECT_EQ(collectLikeQuery(b.say("LOADR\r"), '#').reply, "ERROR unknown command");
    EXPECT_EQ(b.say("BOOT\r"), "\r\nLoader ready\r\n>");
    EXPECT_EQ(b.say("GO\r"), "\r\nApplication running\r\n#");
}

TEST(UnitModelFaults, IgnoreLoaderCommandStaysInTheApplication)
{
    UnitConfig c = quiet();
    c.ignoreLoaderCommand = true;
    Bench b(c);
    // The ignored command gets no error text, just the prompt. That it is still '#' shows the mode
    // did not change.
    EXPECT_EQ(b.say("LOADR\r\n"), "\r\n#");
    EXPECT_FALSE(b.model.inLoader());
}

TEST(UnitModelFaults, SilentUnitSendsNothingButStillActs)
{
    UnitConfig c;
    c.silent = true;
    Bench b(c);
    // Echo is on in this config, so the empty result covers echoed characters as well as answers.
    // The mode change is then the visible proof that LOADR was carried out.
    EXPECT_EQ(b.say("\rVER?\rLOADR\r\nFOO\r"), "");
    EXPECT_TRUE(b.model.inLoader());
    EXPECT_EQ(b.model.nextOutputTime(), -1);
}

struct QueryRow {
    // Becomes part of the test's name, so it must be unique in the table and made of letters and
    // digits.
    const char* name;
    bool loader;
    std::string query;
    std::string expected; // what the tool keeps
};

class UnitModelQuery : public ::testing::TestWithParam<QueryRow> { };

TEST_P(UnitModelQuery, AnswerIsCollectedLikeTheToolDoes)
{
    const QueryRow& row = GetParam();
    UnitConfig c = quiet();
    c.startInLoader = row.loader;
    // The collector drops carriage returns and line feeds, so this two-line reply is expected back
    // as "OKREADY".
    c.replies["LINES?"] = "OK\r\nREADY";
    c.replies["EMPTY?"] = "";
    Bench b(c);
    const std::string answer = b.say(row.query + "\r\n");
    const char prompt = row.loader ? '>' : '#';
    const Collected got = collectLikeQuery(answer, prompt);
    // The five line ends of padding fill indexes 0 to 9, where the collector does not look for a
    // prompt. For VER? the prompt comes at 10 + 17 + 2 = 29. A missing prompt gives -1 and fails
    // here too.
    EXPECT_GE(got.promptAt, 10);
    // The prompt must be the last byte, since whatever followed it would run into the next answer.
    EXPECT_EQ(got.bytesAfterPrompt, 0u);
    EXPECT_EQ(got.reply, row.expected);
}

// Queries are tried in both modes, because the mode decides which prompt ends the answer. Errors
// are framed like replies, so the same collector reads them.
INSTANTIATE_TEST_SUITE_P(Table, UnitModelQuery,
    ::testing::Values(QueryRow { "Version", false, "VER?", "PELLOMAR-UNIT 1.0" },
        QueryRow { "VersionInLoader", true, "VER?", "PELLOMAR-UNIT 1.0" },
        QueryRow { "Status", false, "STATUS?", "OK READY" },
        QueryRow { "Serial", true, "SERIAL?", "SN 000001" },
        QueryRow { "LowerCaseQuery", false, "ver?", "PELLOMAR-UNIT 1.0" },
        QueryRow { "ModeInApplication", false, "MODE?", "APPLICATION" },
        QueryRow { "ModeInLoader", true, "MODE?", "LOADER" },
        QueryRow { "TwoLinesRunTogether", false, "LINES?", "OKREADY" },
        QueryRow { "EmptyReplyStillHasItsPrompt", false, "EMPTY?", "" },
        QueryRow { "UnknownCommand", false, "HELLO", "ERROR unknown command" },
        QueryRow { "UnknownCommandInLoader", true, "HELLO", "ERROR unknown command" }),
    [](const auto& info) { return std::string(info.param.name); });

// Pins the raw bytes that the table tests see only after the collector has stripped the line ends.
TEST(UnitModelQueryTable, AnswerIsFiveLineEndsTheReplyALineEndAndThePrompt)
{
    Bench b(quiet());
    EXPECT_EQ(b.say("VER?\r"), "\r\n\r\n\r\n\r\n\r\nPELLOMAR-UNIT 1.0\r\n#");
}

TEST(UnitModelQueryTable, ConfiguredReplyReplacesADefault)
{
    UnitConfig c = quiet();
    c.replies["VER?"] = "BOARD 7.1";
    Bench b(c);
    EXPECT_EQ(collectLikeQuery(b.say("VER?\r"), '#').reply, "BOARD 7.1");
}

TEST(UnitModelQueryTable, ExactCaseEntryWinsOverAnotherCase)
{
    UnitConfig c = quiet();
    c.replies["id?"] = "lower";
    c.replies["ID?"] = "upper";
    Bench b(c);
    EXPECT_EQ(collectLikeQuery(b.say("id?\r"), '#').reply, "lower");
    EXPECT_EQ(collectLikeQuery(b.say("ID?\r"), '#').reply, "upper");
    // Neither entry matches exactly, so case is ignored. "ID?" sorts before "id?", as 'I' is 73
    // and 'i' is 105, and so it wins although it was added second.
    EXPECT_EQ(collectLikeQuery(b.say("Id?\r"), '#').reply, "upper"); // first entry in table order
}

TEST(UnitModelFaults, FloodAnswersTheNextQueryWithGarbageOnce)
{
    UnitConfig c = quiet();
    c.floodBytes = 5000;
    Bench b(c);
    const std::string flood = b.say("VER?\r");
    // Garbage, then "\r\n#", without the usual padding. This has to be an ASSERT, because
    // substr(5000) throws on a shorter string.
    ASSERT_EQ(flood.size(), 5000u + 3u);
    EXPECT_EQ(flood.substr(5000), "\r\n#");
    const std::string garbage = flood.substr(0, 5000);
    // With no prompt character or line end inside it, the garbage cannot end a reader's wait
    // before the real prompt.
    EXPECT_EQ(garbage.find_first_of("#>\r\n"), std::string::npos);
    EXPECT_EQ(collectLikeQuery(b.say("VER?\r"), '#').reply, "PELLOMAR-UNIT 1.0");
}

TEST(UnitModelFaults, FloodWaitsForAQueryNotAnyLine)
{
    UnitConfig c = quiet();
    c.floodBytes = 100;
    Bench b(c);
    EXPECT_EQ(b.say("\r"), "\r\n#");
    EXPECT_EQ(b.say("LOADR\r"), "\r\nLoader ready\r\n>");
    // Neither the empty line nor the mode command used up the flood, so it is still due here, in
    // the loader: 100 bytes plus the three of "\r\n>".
    EXPECT_EQ(b.say("STATUS?\r").size(), 103u);
}

// Each row changes a fresh default config. The change is a plain function pointer, so the lambdas
// in the table must not capture anything.
struct BadConfigRow {
    const char* name;
    void (*change)(UnitConfig&);
};

class UnitModelBadConfig : public ::testing::TestWithParam<BadConfigRow> { };

TEST_P(UnitModelBadConfig, IsRejectedAtConstruction)
{
    UnitConfig c;
    GetParam().change(c);
    // validate() returns a message and the constructor throws. Both are checked on the same config
    // so that the two cannot drift apart.
    EXPECT_FALSE(UnitModel::validate(c).empty());
    // The object needs its name m, since "UnitModel(c);" would declare a new variable c instead of
    // using the config.
    EXPECT_THROW(UnitModel m(c), std::invalid_argument);
}

// "loadr" and "Run" are refused as duplicates of the default commands because commands match
// without regard to case. MaxFlood + 1 is the first value above the limit.
INSTANTIATE_TEST_SUITE_P(Table, UnitModelBadConfig,
    ::testing::Values(
        BadConfigRow { "ReplyWithApplicationPrompt", [](UnitConfig& c) { c.replies["A?"] = "x#y"; } },
        BadConfigRow { "ReplyWithLoaderPrompt", [](UnitConfig& c) { c.replies["A?"] = "a>b"; } },
        BadConfigRow { "ReplyWithConfiguredPrompt",
            [](UnitConfig& c) {
                // "cost $5" is refused because '$' is the prompt in this row; replies are checked
                // against the configured prompts, not the default ones.
                c.appPrompt = '$';
                c.replies["A?"] = "cost $5";
            } },
        BadConfigRow { "EmptyQuery", [](UnitConfig& c) { c.replies[""] = "x"; } },
        BadConfigRow { "QueryWithCarriageReturn", [](UnitConfig& c) { c.replies["A\r"] = "x"; } },
        BadConfigRow { "SamePrompts", [](UnitConfig& c) { c.loaderPrompt = '#'; } },
        BadConfigRow { "BlankPrompt", [](UnitConfig& c) { c.appPrompt = ' '; } },
        BadConfigRow { "CarriageReturnPrompt", [](UnitConfig& c) { c.loaderPrompt = '\r'; } },
        BadConfigRow { "EmptyLoaderCommand", [](UnitConfig& c) { c.loaderCommand = ""; } },
        BadConfigRow { "LoaderCommandWithPrompt", [](UnitConfig& c) { c.loaderCommand = "GO>"; } },
        BadConfigRow { "RunEqualsLoaderCommand", [](UnitConfig& c) { c.runCommand = "loadr"; } },
        BadConfigRow { "UploadWordWithBlank", [](UnitConfig& c) { c.uploadWord = "L F"; } },
        BadConfigRow { "NegativeDelay", [](UnitConfig& c) { c.replyDelayMs = -1; } },
        BadConfigRow { "ZeroDataTimeout", [](UnitConfig& c) { c.dataIdleTimeoutMs = 0; } },
        BadConfigRow { "HugeFlood", [](UnitConfig& c) { c.floodBytes = UnitModel::MaxFlood + 1; } },
        BadConfigRow { "RestartCommandWithPrompt", [](UnitConfig& c) { c.restartCommand = "re#set"; } },
        BadConfigRow { "RestartEqualsRunCommand", [](UnitConfig& c) { c.restartCommand = "Run"; } }),
    [](const auto& info) { return std::string(info.param.name); });

TEST(UnitModelFaults, RestartLineMakesTheUnitDeafUntilTheRestartCompletes)
{
    UnitConfig c;
    c.restartCommand = "reset";
    c.echo = false;
    Bench b(c);
    // Enters the loader first, so that the return to the start mode after the restart can be seen.
    b.say("LOADR\r");
    ASSERT_TRUE(b.model.inLoader());
    EXPECT_EQ(b.say("RESET\r"), "") << "no answer to the restart line";
    // say() delivers at the current time and then moves on by 50. LOADR took the clock from 1000
    // to 1050, so the restart line arrived at 1050 and the clock now shows 1100.
    EXPECT_EQ(b.model.restartingSince(), b.now - 50);
    EXPECT_EQ(b.say("\r"), "") << "deaf while restarting";
    EXPECT_TRUE(b.model.inLoader());
    // The restart ends when the caller says so; time passing in say() did not end it. The line
    // sent while deaf is lost, so one prompt follows below, not two.
    b.model.completeRestart(b.now);
    EXPECT_EQ(b.model.restartingSince(), -1);
    EXPECT_FALSE(b.model.inLoader()) << "a fresh unit in its start mode";
    EXPECT_EQ(b.say("\r"), "\r\n#");
}

TEST(UnitModelConfig, ReplyMayHoldThePromptsOfAnotherConfiguration)
{
    UnitConfig c;
    c.appPrompt = '$';
    c.loaderPrompt = '%';
    // Holds both default prompts, which are ordinary characters once '$' and '%' take their place.
    c.replies["A?"] = "#1 > #2";
    EXPECT_EQ(UnitModel::validate(c), "");
}

} // namespace
} // namespace pellomar::unit::test
