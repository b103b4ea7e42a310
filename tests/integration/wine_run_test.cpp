// pellomar-run.exe, the Windows build, under wine against pellomar-unit in
// real time: the demo verified byte for byte over TCP, a flash through a COM
// port that the wine prefix maps to the unit's pseudo-terminal, and the
// behaviours on the wire that the native runs check. scripts/test-windows.sh
// runs it with PELLOMAR_WINDOWS_BUILD naming the Windows build folder; the
// tests are one after another, since they share the COM port.
#include "RunnerFixture.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QRegularExpression>
#include <QThread>
#include <csignal>
#include <cstdio>

using namespace pellomar::test;

namespace {

// A COM number the prefix maps to a link of its own (PELLOMAR_WINE_COM_PORTS).
constexpr int kCom = 8;

class WineRun : public RunnerTest {
protected:
    void SetUp() override
    {
        RunnerTest::SetUp();
        build_ = qEnvironmentVariable("PELLOMAR_WINDOWS_BUILD");
        if (build_.isEmpty())
            GTEST_SKIP() << "PELLOMAR_WINDOWS_BUILD names no Windows build";
        runProgram_ = build_ + "/wine-run.sh";
        runPrefix_ = { build_ + "/src/cli/pellomar-run.exe" };
        ASSERT_TRUE(QFile::exists(runPrefix_.front())) << runPrefix_.front().toStdString();
    }
    void TearDown() override
    {
        if (!build_.isEmpty())
            QFile::remove(comLink());
    }

    QString comLink() const { return build_ + "/wine-ports/com" + QString::number(kCom); }
    // COM kCom reaches the unit's pseudo-terminal from now on.
    void mapCom(const QString& pty)
    {
        QFile::remove(comLink());
        ASSERT_TRUE(QFile::link(pty, comLink())) << comLink().toStdString();
    }
    QStringList comLinkOption() const { return { "--com", QString::number(kCom) }; }

    QString build_;
};

TEST_F(WineRun, DemoOverTcpIsFlashedByteForByteWithItsReport)
{
    Unit unit;
    ASSERT_TRUE(unit.start(unitArgs({ "--port", "0" })));
    QFile demo(PELLOMAR_DEMO_IMAGE);
    ASSERT_TRUE(demo.open(QIODevice::ReadOnly));
    const QByteArray image = demo.readAll();
    writeFile("demo.bin", image);
    QFile script(PELLOMAR_SOURCE_DIR "/examples/demo.sld");
    ASSERT_TRUE(script.open(QIODevice::ReadOnly));
    writeFile("demo.sld", script.readAll());
    // A path from the root, as a Linux shell gives it: a script, never a
    // Windows-style option.
    const RunResult r
        = run({ "--tcp", QString("127.0.0.1:%1").arg(unit.port), "--report", "run.json", path("demo.sld") });
    EXPECT_RAN(r, 0);
    EXPECT_TRUE(r.err.contains("SUCCESS. Reading script file complete")) << r.err.toStdString();
    EXPECT_EQ(readFile("flash/image-10000.bin"), image);
    EXPECT_EQ(reportProblem("run.json"), "");
    const QJsonObject report = readJson("run.json");
    EXPECT_EQ(report["units"].toArray()[0].toObject()["bytesUploaded"].toInt(), image.size());
}

// COM n on Windows is the real COMn: --com names it, and so does --device
// with COMn or \\.\COMn.
TEST_F(WineRun, FlashThroughAComPortMatchesTheSourceByteForByte)
{
    for (const QStringList& link : { comLinkOption(), QStringList { "--device", QString("COM%1").arg(kCom) },
             QStringList { "--device", QString("\\\\.\\COM%1").arg(kCom) } }) {
        SCOPED_TRACE(link.join(' ').toStdString());
        QFile::remove(path("flash/image-20000.bin"));
        Unit unit;
        ASSERT_TRUE(unit.start(unitArgs({ "--no-tcp", "--pty" })));
        mapCom(unit.ptyPath);
        writeFile("flash.sld", kFlashScript);
        const RunResult r = run(link + QStringList { "--baud", "115200", "flash.sld" });
        EXPECT_RAN(r, 0);
        EXPECT_EQ(readFile("flash/image-20000.bin"), image_) << r.err.toStdString();
    }
}

TEST_F(WineRun, EchoingUnitOnAComPortQueryReplyHoldsTheAnswerOnly)
{
    Unit unit;
    ASSERT_TRUE(unit.start(unitArgs({ "--no-tcp", "--pty", "--reply", "BOARD?=REV B", "--reply",
        "SHOW STATUS #1=RUNNING", "--reply-delay", "50" })));
    mapCom(unit.ptyPath);
    writeFile("query.sld",
        "_TC \"^M\"\n"
        "_QC \"BOARD?\"\n"
        "_CE \"REV B\" _SC \"board-ok\"\n"
        "_QC \"SHOW STATUS #1\"\n"
        "_CE \"RUNNING\" _SC \"status-ok\"\n");
    const RunResult r = run(comLinkOption() + QStringList { "--log", "run.log", "query.sld" });
    EXPECT_RAN(r, 0);
    const QString log = QString::fromUtf8(readFile("run.log"));
    EXPECT_TRUE(log.contains("board-ok\\r")) << log.toStdString();
    EXPECT_TRUE(log.contains("status-ok\\r")) << log.toStdString();
}

// The header line is on the wire before the 3000 and 1000 ms pauses.
TEST_F(WineRun, HeaderLineLeadsTheDataByTheUploadPausesOnEachLink)
{
    for (const bool serial : { true, false }) {
        SCOPED_TRACE(serial ? "COM port" : "TCP");
        Unit unit;
        const QStringList args = serial ? QStringList { "--no-tcp", "--pty" } : QStringList { "--port", "0" };
        ASSERT_TRUE(unit.start(unitArgs(args + QStringList { "--report-timing" })));
        QStringList link = comLinkOption();
        if (serial)
            mapCom(unit.ptyPath);
        else
            link = { "--tcp", QString("127.0.0.1:%1").arg(unit.port) };
        writeFile("flash.sld", kFlashScript);
        const RunResult r = run(link + QStringList { "flash.sld" });
        EXPECT_RAN(r, 0);
        static const QRegularExpression timing(
            R"(^timing 20000 \d+ ([0-9.]+) ([0-9.]+) ([0-9.]+)$)", QRegularExpression::MultilineOption);
        const auto m = timing.match(unit.output());
        ASSERT_TRUE(m.hasMatch()) << unit.output().toStdString();
        const double gap = m.captured(1).toDouble() - m.captured(3).toDouble();
        EXPECT_GE(gap, 4000.0);
        std::printf("%s: header to first data byte at the unit: %.0f ms\n", serial ? "COM" : "TCP", gap);
    }
}

// _TC's loader-mode command goes out at once; the carriage return that
// follows comes half a second later.
TEST_F(WineRun, LoaderCommandAndItsCarriageReturnArriveApart)
{
    Unit unit;
    ASSERT_TRUE(unit.start({ "--no-tcp", "--pty", "--log", path("unit.log") }));
    mapCom(unit.ptyPath);
    writeFile("loader.sld", "_TC \"^M\"\n");
    const RunResult r = run(comLinkOption() + QStringList { "loader.sld" });
    EXPECT_RAN(r, 0);
    static const QRegularExpression rx(
        R"re(^\s*([0-9.]+) rx (?:tcp|pty) \d+ "(.*)"$)re", QRegularExpression::MultilineOption);
    std::vector<std::pair<double, QString>> reads;
    for (auto it = rx.globalMatch(QString::fromUtf8(readFile("unit.log"))); it.hasNext();) {
        const auto m = it.next();
        reads.emplace_back(m.captured(1).toDouble(), m.captured(2));
    }
    std::size_t at = 0;
    while (at < reads.size() && !reads[at].second.contains("LOADR"))
        ++at;
    ASSERT_LT(at, reads.size());
    std::size_t cr = at + 1;
    while (cr < reads.size() && !reads[cr].second.contains("\\r"))
        ++cr;
    ASSERT_LT(cr, reads.size());
    EXPECT_GE(reads[cr].first - reads[at].first, 450.0);
}

// A unit that resets its TCP link under _WP is reconnected once; one that
// restarts and refuses connections for a while is waited for.
TEST_F(WineRun, UnitsThatRestartUnderWaitForPromptAreWaitedFor)
{
    struct Row {
        const char* name;
        QStringList restart;
        const char* logSays;
    };
    const Row rows[] = {
        { "reset, reconnected once", { "--restart-ms", "1000", "--restart-reset" }, "tcp error (general, 10054)" },
        { "closed, refusing for 4 s", { "--restart-ms", "4000" }, "tcp closed" },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Unit unit;
        ASSERT_TRUE(unit.start(unitArgs(QStringList { "--port", "0", "--restart-on", "reset" } + row.restart)));
        writeFile("restart.sld", "_TC \"^M\"\n_SC \"reset\"\n_WP\n_SC \"after\"\n");
        const RunResult r
            = run({ "--tcp", QString("127.0.0.1:%1").arg(unit.port), "--log", "run.log", "restart.sld" });
        EXPECT_RAN(r, 0);
        EXPECT_TRUE(r.err.contains("SUCCESS. Reading script file complete")) << r.err.toStdString();
        const QString log = QString::fromUtf8(readFile("run.log"));
        EXPECT_TRUE(log.contains(row.logSays)) << log.toStdString();
        const QString unitLog = QString::fromUtf8(readFile("unit.log"));
        const auto back = unitLog.lastIndexOf("tcp listening again");
        ASSERT_GE(back, 0) << unitLog.toStdString();
        EXPECT_GT(unitLog.indexOf("after\\r", back), back);
    }
}

TEST_F(WineRun, SerialDeviceThatGoesAwayDuringTheUploadFailsTheRun)
{
    Unit unit;
    ASSERT_TRUE(unit.start(unitArgs({ "--no-tcp", "--pty", "--drop-after", "8000" })));
    mapCom(unit.ptyPath);
    writeFile("flash.sld", "_TC \"^M\"\n_LF image.bin\n_LA 20000\n_LV 2.1\n_LP 3\n_LD\n_SC \"after\"\n");
    const RunResult r = run(comLinkOption() + QStringList { "--log", "run.log", "flash.sld" });
    EXPECT_RAN(r, 1);
    EXPECT_TRUE(r.err.contains("Pellomar: Error! Communications lost.")) << r.err.toStdString();
    EXPECT_FALSE(r.err.contains("SUCCESS"));
    EXPECT_FALSE(QString::fromUtf8(readFile("run.log")).contains("com> after"));
}

TEST_F(WineRun, QueryReplyWhosePromptLandsPastTheBufferIsKeptWholeOnEachLink)
{
    for (const bool serial : { true, false }) {
        SCOPED_TRACE(serial ? "COM port" : "TCP");
        Unit unit;
        const QStringList args = serial ? QStringList { "--no-tcp", "--pty" } : QStringList { "--port", "0" };
        ASSERT_TRUE(unit.start(unitArgs(args + QStringList { "--reply", "LONG?=" + QString(988, 'R') })));
        QStringList link = comLinkOption();
        if (serial)
            mapCom(unit.ptyPath);
        else
            link = { "--tcp", QString("127.0.0.1:%1").arg(unit.port) };
        checkReplyPastTheReceiveBuffer(link);
    }
}

TEST_F(WineRun, ScriptSavedAsUtf16RunsAsItsText)
{
    Unit unit;
    ASSERT_TRUE(unit.start(unitArgs({ "--port", "0" })));
    checkUtf16Script({ "--tcp", QString("127.0.0.1:%1").arg(unit.port) });
}

TEST_F(WineRun, StagedFileThatChangesIsNeverSentAsTheOldOne)
{
    Unit unit;
    ASSERT_TRUE(unit.start(unitArgs({ "--port", "0" })));
    checkStagedFileThatChanges({ "--tcp", QString("127.0.0.1:%1").arg(unit.port) });
}

// A link at the transcript's or the report's place is replaced by the new
// file, never written through.
TEST_F(WineRun, LinksAtTheTranscriptAndTheReportAreNotWrittenThrough)
{
    Unit unit;
    ASSERT_TRUE(unit.start(unitArgs({ "--port", "0" })));
    writeFile("short.sld", "_TC \"^M\"\n");
    writeFile("victim-log.txt", "precious\n");
    writeFile("victim-report.txt", "precious\n");
    ASSERT_TRUE(QFile::link(path("victim-log.txt"), path("run.log")));
    ASSERT_TRUE(QFile::link(path("victim-report.txt"), path("run.json")));
    const RunResult r = run({ "--tcp", QString("127.0.0.1:%1").arg(unit.port), "--log", "run.log", "--report",
        "run.json", "short.sld" });
    EXPECT_RAN(r, 0);
    EXPECT_EQ(readFile("victim-log.txt"), "precious\n");
    EXPECT_EQ(readFile("victim-report.txt"), "precious\n");
    EXPECT_TRUE(readFile("run.log").contains("run exit status 0"));
    EXPECT_EQ(reportProblem("run.json"), "");
    EXPECT_EQ(QDir(work_.path()).entryList(QDir::Files).filter(".tmp").size(), 0) << "nothing left behind";
}

TEST_F(WineRun, UnitsOwnVerdictFailsTheRunWithFailOn)
{
    VerdictUnit unit;
    ASSERT_TRUE(unit.start());
    checkVerdictFailsTheRunWithFailOn({ "--tcp", QString("127.0.0.1:%1").arg(unit.port) });
}

TEST_F(WineRun, UploadWordTheUnitDoesNotKnowFailsOnOverAComPort)
{
    Unit unit;
    ASSERT_TRUE(unit.start(unitArgs({ "--no-tcp", "--pty" })));
    mapCom(unit.ptyPath);
    checkUnknownUploadWordFailsOn(comLinkOption() + QStringList { "--baud", "115200" });
}

// Ctrl-C (wine's console gets it from SIGINT) writes the report of the
// run as it stands; a run killed outright leaves the one it wrote as it
// started.
TEST_F(WineRun, OneUnitStoppedWritesItsReportAndOneKilledLeavesOneThatDidNotFinish)
{
    checkStoppedRunsReport(
        [this](Unit& unit) {
            if (!unit.start(unitArgs({ "--no-tcp", "--pty", "--baud", "9600" })))
                return QStringList();
            mapCom(unit.ptyPath);
            return comLinkOption() + QStringList { "--baud", "9600" };
        },
        { SIGINT, SIGKILL });
}

// Several units at once, each in a process of its own, with the table and
// the report; the run killed outright takes its units with it.
TEST_F(WineRun, SeveralUnitsAtOnceAndNoneOutlivesTheRun)
{
    Unit a, b;
    ASSERT_TRUE(a.start(ownUnitArgs("a", { "--port", "0" })));
    ASSERT_TRUE(b.start(ownUnitArgs("b", { "--port", "0" })));
    writeFile("flash.sld", kFlashScript);
    writeFile("units.txt", QString("a tcp:127.0.0.1:%1\nb tcp:localhost:%2\n").arg(a.port).arg(b.port).toUtf8());
    RunResult r = run({ "--units", "units.txt", "--report", "run.json", "flash.sld" });
    EXPECT_RAN(r, 0);
    EXPECT_TRUE(r.out.contains(QRegularExpression("\na +tcp \\S+ +succeeded +0 "))) << r.out.toStdString();
    EXPECT_TRUE(r.out.contains(QRegularExpression("\nb +tcp \\S+ +succeeded +0 "))) << r.out.toStdString();
    EXPECT_EQ(readFile("flash-a/image-20000.bin"), image_);
    EXPECT_EQ(readFile("flash-b/image-20000.bin"), image_);
    EXPECT_EQ(reportProblem("run.json"), "");

    Unit c, d;
    QProcess p;
    startTwoWaitingUnits(p, c, d, {});
    if (HasFatalFailure())
        return;
    const auto children = [] { return QString::fromUtf8(readProcesses()).count("pellomar-run.exe --child "); };
    ASSERT_EQ(children(), 2);
    ::kill(pid_t(p.processId()), SIGKILL);
    p.waitForFinished(5000);
    QElapsedTimer clock;
    clock.start();
    while (children() > 0 && clock.elapsed() < 10000)
        QThread::msleep(100);
    EXPECT_EQ(children(), 0);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
