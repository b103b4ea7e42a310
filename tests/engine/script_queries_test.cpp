// Query and decision commands: _QC, _CE/_CS/_CN, _DQ, _DO/_DC.
#include "script_fixture.h"

using namespace pellomar;
using namespace pellomar::test;

namespace {

constexpr const char* kPadding = "\r\n\r\n\r\n\r\n\r\n"; // keeps the prompt past index 10

class Queries : public ScriptFixture {
protected:
    ScriptedPeer silent;
};

} // namespace

TEST_F(Queries, QueryReplyIsTheAnswerWithoutLineEnds)
{
    struct Row {
        const char* name;
        std::string answer; // what the unit sends after the query's carriage return
        const char* reply;
    } rows[] = {
        { "two lines become one", std::string(kPadding) + "OK\r\nREADY\r\n>", "OKREADY" },
        { "prompt before index 10 does not end the wait", ">bc" + std::string(kPadding) + "XY>", ">bcXY" },
        { "either prompt ends a serial wait", std::string(kPadding) + "APP\r\n#", "APP" },
        { "bytes after the prompt: the last one is cut", std::string(kPadding) + "V1>ab", "V1>a" },
    };
    for (const auto& r : rows) {
        Rig rig;
        ScriptedPeer unit;
        unit.onBytes = [&](std::string_view in, std::int64_t now) {
            if (in.find('\r') != std::string_view::npos)
                unit.say(r.answer, now + 5);
        };
        rig.serial.addPort(1, &unit);
        rig.serial.setComNumber(1);
        rig.serial.open();
        auto& M = rig.main();
        M.ScriptLines.assign(1, R"(_QC "VER?")");
        M.ScriptColumn = int(M.ScriptLines[0].size());
        EXPECT_EQ(M.RunScriptLine(), 1) << r.name;
        EXPECT_EQ(M.QueryReply, r.reply) << r.name;
        EXPECT_TRUE(rig.op.boxes.empty()) << r.name;
        EXPECT_EQ(rig.serial.sentTo(1), "VER?\r") << r.name;
        EXPECT_EQ(M.MinPromptOffset, 10) << r.name;
    }
}

// A reply whose prompt lands around the receive buffer's end (1000 bytes):
// whatever pieces the link cuts the answer into, one byte at a time
// included, the prompt ends the query as soon as it arrives and the reply
// is what the unit sent; past the buffer's size it is the newest 999 bytes
// of the answer, which lose the padding first.
TEST(QueryReply, AroundTheBuffersSizeWhateverThePiecesOnBothLinks)
{
    const std::size_t lengths[] = { 0, 500, 984, 985, 986, 987, 988, 989, 990, 991, 992, 997, 998, 1200 };
    const std::pair<const char*, std::size_t> deliveries[] = {
        { "one block", 0 },
        { "one byte at a time", 1 },
        { "7-byte pieces", 7 },
        { "500-byte pieces", 500 },
        { "999-byte pieces", 999 },
    };
    for (const bool ethernet : { false, true }) {
        for (const std::size_t length : lengths) {
            std::string reply;
            for (std::size_t i = 0; i < length; ++i)
                reply.push_back(char('A' + i % 26));
            const std::string answer = std::string(kPadding) + reply + "\r\n>";
            const std::string expected = length <= 997 ? reply : reply.substr(length - 997);
            for (const auto& [name, piece] : deliveries) {
                SCOPED_TRACE(std::string(ethernet ? "Ethernet, " : "serial, ") + std::to_string(length)
                    + "-byte reply, " + name);
                Rig rig;
                ScriptedPeer unit;
                std::int64_t lastPieceAt = 0;
                bool asked = false;
                // The query gets the long answer; the connect's prompt check a prompt.
                unit.onBytes = [&](std::string_view in, std::int64_t now) {
                    asked = asked || in.find("LONG?") != std::string_view::npos;
                    if (in.find('\r') == std::string_view::npos)
                        return;
                    if (!asked) {
                        unit.say("\r\n>", now + 2);
                        return;
                    }
                    asked = false;
                    const std::size_t step = piece == 0 ? answer.size() : piece;
                    for (std::size_t at = 0, k = 0; at < answer.size(); at += step, ++k) {
                        lastPieceAt = now + 5 + std::int64_t(k);
                        unit.say(answer.substr(at, step), lastPieceAt);
                    }
                };
                auto& M = rig.main();
                // As a script run has it: no keep-alive line end asks for a second answer.
                M.KeepAliveEnabled = 0;
                if (ethernet) {
                    rig.socket.listen("127.0.0.1", 3000, &unit);
                    M.SetAwaitedPrompt(M.PromptCharB);
                    rig.enet().ConnectButtonClick();
                    ASSERT_TRUE(M.SocketConnected());
                    rig.op.boxes.clear();
                } else {
                    rig.serial.addPort(1, &unit);
                    rig.serial.setComNumber(1);
                    ASSERT_TRUE(rig.serial.open());
                }
                M.ScriptLines.assign(1, R"(_QC "LONG?")");
                M.ScriptColumn = int(M.ScriptLines[0].size());
                ASSERT_EQ(M.RunScriptLine(), 1);
                EXPECT_EQ(M.QueryReply, expected);
                EXPECT_EQ(rig.op.texts(),
                    expected.empty()
                        ? std::vector<std::string> { "Error! No response detected with _QC command" }
                        : std::vector<std::string> {});
                // Ended by the prompt, not by the 2000 steps: the line's
                // own 100 ms after the last piece, and a step or two.
                EXPECT_LE(rig.loop.now(), lastPieceAt + 100 + 3);
            }
        }
    }
}

TEST_F(Queries, SilentUnitGivesEmptyReplyAndAMessage)
{
    useSerial(silent);
    M.QueryReply = "old";
    const auto start = rig.loop.now();
    EXPECT_EQ(runLine(R"(_QC "VER?")"), 1);
    EXPECT_EQ(M.QueryReply, "");
    EXPECT_EQ(texts(), std::vector<std::string> { "Error! No response detected with _QC command" });
    // Line start, 1 ms, 200 ms echo pause, 2000 steps, 100 ms.
    EXPECT_EQ(rig.loop.now() - start, 1 + 1 + 200 + 2000 + 100);
}

TEST_F(Queries, CaretMInAQueryIsABlank)
{
    useSerial(silent);
    runLine(R"(_QC "A^MB")");
    EXPECT_EQ(serialSent(), "A B\r");
}

TEST_F(Queries, QueryWithoutQuoteSendsNothing)
{
    useSerial(silent);
    M.QueryReply = "kept";
    runLine("_QC VER?");
    runLine(R"(_QC ")");
    EXPECT_EQ(serialSent(), "");
    EXPECT_EQ(M.QueryReply, "kept");
    EXPECT_TRUE(texts().empty());
}

TEST_F(Queries, SimulatedUnitAnswersOverSerial)
{
    UnitPeer unit;
    unit.model.setEcho(false);
    useSerial(unit);
    runLine(R"(_QC "STATUS?")");
    EXPECT_EQ(M.QueryReply, "OK READY");
    runLine(R"(_QC "SERIAL?")");
    EXPECT_EQ(M.QueryReply, "SN 000001") << "a shorter answer replaces the first entirely";
}

TEST_F(Queries, SimulatedUnitAnswersOverEthernet)
{
    UnitPeer unit;
    unit.model.setEcho(false);
    useEthernet(unit);
    rig.socket.sent.clear();
    runLine(R"(_QC "BOARD?")");
    EXPECT_EQ(M.QueryReply, "PELLOMAR DEMO BOARD");
    EXPECT_EQ(rig.socket.sent, "BOARD?\r\n");
}

TEST_F(Queries, Comparisons)
{
    useSerial(silent);
    struct Row {
        const char* name;
        const char* reply;
        std::string line;
        bool runs;
    } rows[] = {
        { "equal", "OK", R"(_CE "OK" _SC "go")", true },
        { "prefix is not equal", "OKREADY", R"(_CE "OK" _SC "go")", false },
        { "contains", "OKREADY", R"(_CS "OK" _SC "go")", true },
        { "does not contain", "OKREADY", R"(_CS "ERR" _SC "go")", false },
        { "lacks", "OKREADY", R"(_CN "ERR" _SC "go")", true },
        { "lacks but contains", "OKREADY", R"(_CN "OK" _SC "go")", false },
        { "empty text is contained in every reply", "X", R"(_CS "" _SC "go")", true },
        { "empty text never lacking", "X", R"(_CN "" _SC "go")", false },
        { "empty text equals an empty reply", "", R"(_CE "" _SC "go")", true },
        { "empty text does not equal a reply", "X", R"(_CE "" _SC "go")", false },
        { "escaped carriage return never occurs", "OKREADY", R"(_CS "OK\r" _SC "go")", false },
        { "escaped line feed never occurs: lacks holds", "OKREADY", R"(_CN "OK\n" _SC "go")", true },
        { "other backslashes stay", R"(a\b)", R"(_CE "a\b" _SC "go")", true },
        { "case counts", "ok", R"(_CE "OK" _SC "go")", false },
        { "no quote at all", "OK", "_CS OK", false },
        { "no closing quote", "", R"(_CN "abc)", false },
        { "plain word after the text does nothing", "OK", R"(_CS "OK" run)", false },
        { "blanks before the line are skipped", "OK", R"(_CS "OK"     _SC "go")", true },
    };
    for (const auto& r : rows) {
        rig.serial.clearSent();
        M.QueryReply = r.reply;
        EXPECT_EQ(runLine(r.line), 1) << r.name;
        EXPECT_EQ(serialSent(), r.runs ? "go\r" : "") << r.name;
        EXPECT_TRUE(texts().empty()) << r.name;
    }
}

TEST_F(Queries, ComparisonThatHoldsWithNothingAfterIt)
{
    M.QueryReply = "OK";
    runLine(R"(_CE "OK")");
    runLine(R"(_CS "OK"   )");
    runLine(R"(_CN "ERR")");
    EXPECT_EQ(texts(),
        (std::vector<std::string> { "Error! No line found after successful _CE",
            "Error! No line found after successful _CS", "Error! No line found after successful _CN" }));
}

TEST_F(Queries, ComparisonAfterSilentQueryRunsLacksButNotContains)
{
    useSerial(silent);
    runLine(R"(_QC "VER?")");
    rig.serial.clearSent();
    runLine(R"(_CS "OK" _SC "contains")");
    runLine(R"(_CN "OK" _SC "lacks")");
    EXPECT_EQ(serialSent(), "lacks\r");
}

TEST_F(Queries, DecisionsBeforeAnyQuestionDoNothing)
{
    useSerial(silent);
    runLine(R"(_DO _SC "ok")");
    runLine(R"(_DC _SC "cancel")");
    runLine("_DO");
    EXPECT_EQ(serialSent(), "");
    EXPECT_TRUE(texts().empty());
}

TEST_F(Queries, QuestionAndBothAnswers)
{
    useSerial(silent);
    for (bool ok : { true, false }) {
        rig.serial.clearSent();
        rig.op.boxes.clear();
        rig.op.answers.push_back(ok);
        runLine(R"(_DQ "Flash now?^MThis takes a minute")");
        ASSERT_EQ(rig.op.boxes.size(), 1u);
        EXPECT_EQ(rig.op.boxes[0].kind, Box::OkCancel);
        EXPECT_EQ(rig.op.boxes[0].caption, "Pellomar - Query");
        EXPECT_EQ(rig.op.boxes[0].text, "Flash now?\rThis takes a minute");
        EXPECT_TRUE(M.QueryAsked);
        EXPECT_EQ(M.QueryAccepted, ok);
        runLine(R"(_DO _SC "ok")");
        runLine(R"(_DC _SC "cancel")");
        runLine(R"(_DO _SC "ok again")");
        EXPECT_EQ(serialSent(), ok ? "ok\rok again\r" : "cancel\r");
    }
}

TEST_F(Queries, QuestionWithoutQuoteIsNotAsked)
{
    runLine("_DQ Flash now?");
    runLine(R"(_DQ ")");
    EXPECT_TRUE(rig.op.boxes.empty());
    EXPECT_FALSE(M.QueryAsked);
}

TEST_F(Queries, DecisionWithNothingAfterIt)
{
    M.QueryAsked = true;
    M.QueryAccepted = true;
    runLine("_DO    ");
    runLine("_DO");
    M.QueryAccepted = false;
    runLine("_DC ");
    EXPECT_EQ(texts(),
        (std::vector<std::string> {
            "Error! No line found after successful _DO", "Error! No line found after successful _DC" }));
}

TEST_F(Queries, AnswersAndRepliesLastIntoTheNextRun)
{
    useSerial(silent);
    rig.op.answers.push_back(true);
    runScript("_DQ \"Go?\"\n");
    M.QueryReply = "READY";
    runScript("_DO _SC \"ok\"\n_CE \"READY\" _SC \"ready\"\n");
    EXPECT_EQ(serialSent(), "ok\rready\r");
}

TEST_F(Queries, BranchStoppingTheScriptStopsTheRun)
{
    useSerial(silent);
    M.QueryReply = "APP";
    EXPECT_EQ(runScript("_CS \"APP\" _TC \"^M\"\n_SC \"after\"\n"), 0);
    EXPECT_EQ(serialSent().find("after"), std::string::npos);
    EXPECT_EQ(M.StatusText, " ");
}
