// pellomar-unit's command line and its reading pace.
#include "unit/Pacer.h"
#include "unit/UnitOptions.h"

#include <gtest/gtest.h>

namespace pellomar::unit {
namespace {

TEST(UnitOptions, DefaultsServeTcpOnPort3000OfLoopback)
{
    const ParseResult r = parseUnitOptions({});
    // An ASSERT, since the option values mean little if parsing failed.
    ASSERT_EQ(r.error, "");
    EXPECT_TRUE(r.options.tcp);
    EXPECT_FALSE(r.options.pty);
    EXPECT_EQ(r.options.port, 3000);
    EXPECT_EQ(r.options.listenAddress, "127.0.0.1");
    EXPECT_FALSE(r.options.echoTcp);
    EXPECT_TRUE(r.options.echoPty);
    // 0 stands for no rate given. It can come from the default alone, as "--baud 0" is refused.
    EXPECT_EQ(r.options.baud, 0);
}

TEST(UnitOptions, EveryOptionReachesItsField)
{
    // Mixes the two spellings, "--name value" and "--name=value", to show that both reach the same
    // fields.
    const ParseResult r = parseUnitOptions({ "--port", "0", "--listen=::1", "--link", "/tmp/ttyU",
        "--echo-tcp", "on", "--echo-pty=off", "--baud", "9600", "--prompt-app", "$", "--prompt-loader", "%",
        "--loader-command", "BOOT", "--run-command", "GO", "--upload-word", "LOAD", "--start-in-loader",
        "--reply", "ID?=X=1", "--reply-delay", "5", "--data-timeout", "2000", "--flash-dir", "out",
        "--silent", "--ignore-loader", "--no-prompt-after-upload", "--drop-after", "100", "--stall-cts",
        "--flood", "7", "--restart-on", "reset", "--restart-ms", "3000", "--log", "t.log" });
    ASSERT_EQ(r.error, "");
    const UnitOptions& o = r.options;
    EXPECT_EQ(o.port, 0);
    EXPECT_EQ(o.listenAddress, "::1");
    EXPECT_TRUE(o.pty); // --link implies it
    EXPECT_EQ(o.link, "/tmp/ttyU");
    EXPECT_TRUE(o.echoTcp);
    EXPECT_FALSE(o.echoPty);
    EXPECT_EQ(o.baud, 9600);
    EXPECT_EQ(o.model.appPrompt, '$');
    EXPECT_EQ(o.model.loaderPrompt, '%');
    EXPECT_EQ(o.model.loaderCommand, "BOOT");
    EXPECT_EQ(o.model.runCommand, "GO");
    EXPECT_EQ(o.model.uploadWord, "LOAD");
    EXPECT_TRUE(o.model.startInLoader);
    // The text is split at the first '=', so an answer may contain '=' itself: "ID?=X=1" gives
    // query "ID?" and answer "X=1".
    EXPECT_EQ(o.model.replies.at("ID?"), "X=1");
    EXPECT_EQ(o.model.replies.at("VER?"), "PELLOMAR-UNIT 1.0"); // defaults stay
    EXPECT_EQ(o.model.replyDelayMs, 5);
    EXPECT_EQ(o.model.dataIdleTimeoutMs, 2000);
    EXPECT_EQ(o.flashDir, "out");
    EXPECT_TRUE(o.model.silent);
    EXPECT_TRUE(o.model.ignoreLoaderCommand);
    EXPECT_TRUE(o.model.noPromptAfterUpload);
    EXPECT_EQ(o.model.dropAfterBytes, 100);
    EXPECT_TRUE(o.model.stallCts);
    EXPECT_EQ(o.model.floodBytes, 7);
    EXPECT_EQ(o.model.restartCommand, "reset");
    EXPECT_EQ(o.model.restartMs, 3000);
    EXPECT_EQ(o.logFile, "t.log");
}

struct BadArgsRow {
    const char* name;
    std::vector<std::string> args;
    // Just the beginning of the message is fixed; the rest may be reworded without touching the
    // table.
    std::string errorStart;
};

class UnitOptionsBad : public ::testing::TestWithParam<BadArgsRow> { };

TEST_P(UnitOptionsBad, GivesAClearError)
{
    const ParseResult r = parseUnitOptions(GetParam().args);
    // substr() copes with a message shorter than the expected start, so an empty error fails the
    // comparison instead of throwing. The full message is printed on failure.
    EXPECT_EQ(r.error.substr(0, GetParam().errorStart.size()), GetParam().errorStart) << r.error;
}

// ReplyWithPromptSetLater fixes the order of the checks. "5%" is harmless under the default
// prompts and clashes once a later option makes '%' the loader prompt, so replies must be judged
// after all arguments are read.
INSTANTIATE_TEST_SUITE_P(Table, UnitOptionsBad,
    ::testing::Values(BadArgsRow { "UnknownOption", { "--bogus" }, "unknown option --bogus" },
        BadArgsRow { "MissingValue", { "--port" }, "--port needs a value" },
        BadArgsRow { "PortOutOfRange", { "--port", "70000" }, "--port must be a whole number" },
        BadArgsRow { "PortNotANumber", { "--port", "12ab" }, "--port must be a whole number" },
        BadArgsRow { "ZeroBaud", { "--baud", "0" }, "--baud must be a whole number" },
        BadArgsRow { "NegativeDrop", { "--drop-after", "-1" }, "--drop-after must be a whole number" },
        BadArgsRow {
            "PromptOfTwoCharacters", { "--prompt-app", "##" }, "--prompt-app must be one character" },
        BadArgsRow { "ReplyWithoutEquals", { "--reply", "VER?" }, "--reply must be QUERY=ANSWER" },
        BadArgsRow {
            "ReplyWithPrompt", { "--reply", "A?=x>y" }, "reply to 'A?' contains a prompt character" },
        BadArgsRow { "ReplyWithPromptSetLater", { "--reply", "A?=5%", "--prompt-loader", "%" },
            "reply to 'A?' contains a prompt character" },
        BadArgsRow { "FlagWithValue", { "--pty=yes" }, "--pty takes no value" },
        BadArgsRow { "EchoNotOnOff", { "--echo-pty", "yes" }, "--echo-pty must be on or off" },
        BadArgsRow { "NothingToServe", { "--no-tcp" }, "nothing to serve" },
        BadArgsRow { "RestartTooShort", { "--restart-ms", "999" }, "--restart-ms must be a whole number" },
        BadArgsRow {
            "RestartIsTheLoaderCommand", { "--restart-on", "loadr" }, "the restart command must differ" }),
    [](const auto& info) { return std::string(info.param.name); });

TEST(UnitOptions, HelpAndVersionNeedNothingElse)
{
    EXPECT_TRUE(parseUnitOptions({ "--help" }).options.help);
    EXPECT_TRUE(parseUnitOptions({ "--no-tcp", "--version" }).options.version);
    // "--no-tcp" alone fails with "nothing to serve"; asking for the version must win over that
    // check.
    EXPECT_EQ(parseUnitOptions({ "--no-tcp", "--version" }).error, "");
}

TEST(UnitPacer, UnlimitedPacerAllowsEverything)
{
    Pacer p;
    EXPECT_FALSE(p.limited());
    EXPECT_GT(p.allowance(0), 1000000u);
}

TEST(UnitPacer, CreditGrowsWithTimeAtTheByteRate)
{
    // The pacer counts bytes per second, at ten bits on the line for each byte: 9600 / 10 = 960,
    // or 0.96 bytes per millisecond.
    Pacer p(960); // 9600 baud
    // The first call starts the clock, so there is no credit yet.
    EXPECT_EQ(p.allowance(0), 0u);
    // Rounding down to 1 ms would wake the caller before a whole byte is earned.
    EXPECT_EQ(p.msUntilNextByte(0), 2); // 1.04 ms, rounded up
    // 10 ms earn 9.6 bytes, and whole bytes alone may be sent.
    EXPECT_EQ(p.allowance(10), 9u);
    p.consume(9);
    // 15.3 ms earn 14.688 bytes in all; less the 9 consumed, that leaves 5 whole ones.
    EXPECT_EQ(p.allowance(15.3), 5u);
}

TEST(UnitPacer, IdleTimeGivesOnlyAShortBurst)
{
    Pacer p(11520); // 115200 baud: 20 ms is 230 bytes
    EXPECT_EQ(p.allowance(0), 0u);
    // Ten idle seconds would earn 115200 bytes, but credit is capped at 20 ms: 11520 * 0.02 =
    // 230.4, so 230.
    EXPECT_EQ(p.allowance(10000), 230u);
}

} // namespace
} // namespace pellomar::unit
