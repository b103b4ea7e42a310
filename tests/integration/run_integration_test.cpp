// pellomar-run against pellomar-unit in real time: flashes over TCP and over
// pseudo-terminals, a query with branches, a refused connection, a link that
// drops in the middle of an upload, a unit that never shows its prompt again,
// the transcript, --check and the usage errors. Every test starts its own
// unit on its own free port or pty.
#include "FileNameRows.h"
#include "RunnerFixture.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <vector>

using namespace pellomar::test;

namespace {

TEST_F(RunnerTest, ScriptFromStandardInputRunsToItsEnd)
{
    scriptFromStandardInputRunsToItsEnd();
}

TEST_F(RunnerTest, VerboseWritesTheUnitsBytesAsSent)
{
    verboseWritesTheUnitsBytesAsSent();
}

// On Linux a script's bytes are the file name, in whatever encoding the
// script was saved: the names of the Windows table (FileNameRows.h) reach
// their files here as the bytes the script holds.
TEST_F(RunnerTest, NamesOutsideAsciiAreTheBytesTheScriptHolds)
{
    // Every row at once, each with its own unit: the upload pauses are waited
    // for once.
    std::vector<std::unique_ptr<Unit>> units;
    std::vector<std::pair<QStringList, QStringList>> runs;
    int index = 0;
    for (const FileNameRow& row : kFileNameRows) {
        const QString tag = QString::number(index++);
        const QByteArray image = work_.path().toUtf8() + "/" + row.imageInScript;
        const QByteArray folder = image.left(image.lastIndexOf('/'));
        ::mkdir(folder.constData(), 0755);
        QDir(path(".")).mkpath(row.folder);
        std::FILE* f = std::fopen(image.constData(), "wb");
        ASSERT_NE(f, nullptr) << image.toStdString();
        std::fwrite(image_.constData(), 1, std::size_t(image_.size()), f);
        std::fclose(f);
        writeFile(row.script, fileNameScript(row));
        units.push_back(std::make_unique<Unit>());
        ASSERT_TRUE(units.back()->start(ownUnitArgs(tag, { "--port", "0" })));
        runs.push_back({ { "--tcp", QString("127.0.0.1:%1").arg(units.back()->port), "--log",
                             row.folder + "/run-" + tag + ".log", "--report",
                             row.folder + "/run-" + tag + ".json", row.script },
            {} });
    }
    expectFileNameRowsRan(runAll(runs));
}

TEST_F(RunnerTest, FlashOverTcpMatchesTheSourceByteForByte)
{
    Unit unit;
    ASSERT_TRUE(unit.start(unitArgs({ "--port", "0" })));
    writeFile("flash.sld", kFlashScript);
    const RunResult r = run({ "--tcp", QString("localhost:%1").arg(unit.port), "flash.sld" });
    EXPECT_RAN(r, 0);
    EXPECT_TRUE(r.err.contains("SUCCESS. Reading script file complete"));
    EXPECT_TRUE(r.err.contains("upload 100%: 21000 of 21000 bytes"));
    EXPECT_EQ(readFile("flash/image-20000.bin"), image_);
}

// The same flash over a pseudo-terminal, named directly and through the COM
// number rule.
class PtyFlash : public RunnerTest, public ::testing::WithParamInterface<bool> { };

TEST_P(PtyFlash, MatchesTheSourceByteForByte)
{
    const bool byComNumber = GetParam();
    Unit unit;
    ASSERT_TRUE(unit.start(unitArgs({ "--no-tcp", "--pty" })));
    ASSERT_FALSE(unit.ptyPath.isEmpty());
    writeFile("flash.sld", kFlashScript);
    const RunResult r = byComNumber
        ? run({ "--com", "5", "--baud", "115200", "flash.sld" }, { "PELLOMAR_COM5=" + unit.ptyPath })
        : run({ "--device", unit.ptyPath, "--baud", "115200", "flash.sld" });
    EXPECT_RAN(r, 0);
    if (byComNumber) {
        EXPECT_TRUE(r.err.contains("Established communication on COM 5")) << r.err.toStdString();
    }
    EXPECT_EQ(readFile("flash/image-20000.bin"), image_) << r.err.toStdString() << "\nunit:\n"
                                                         << readFile("unit.log").right(3000).toStdString();
}

INSTANTIATE_TEST_SUITE_P(Serial, PtyFlash, ::testing::Values(false, true),
    [](const auto& info) { return info.param ? "ComNumberMappedByVariable" : "DevicePath"; });

TEST_F(RunnerTest, QueryBranchesOnTheUnitsReply)
{
    Unit unit;
    ASSERT_TRUE(unit.start(unitArgs({ "--port", "0", "--reply", "BOARD?=REV B", "--echo-tcp", "off" })));
    writeFile("query.sld",
        "_TC \"^M\"\n"
        "_QC \"BOARD?\"\n"
        "_CS \"REV B\" _SC \"picked-b\"\n"
        "_CN \"REV B\" _SC \"picked-other\"\n"
        "_CE \"REV\" _SC \"equal-rev\"\n"
        "_CE \"REV B\" _CS \"B\" _SC \"nested\"\n");
    const RunResult r
        = run({ "--tcp", QString("127.0.0.1:%1").arg(unit.port), "--log", "run.log", "query.sld" });
    EXPECT_RAN(r, 0);
    const QString log = QString::fromUtf8(readFile("run.log"));
    EXPECT_TRUE(log.contains("tcp> picked-b\\r\n"));
    EXPECT_TRUE(log.contains("tcp> nested\\r\n"));
    EXPECT_FALSE(log.contains("picked-other"));
    EXPECT_FALSE(log.contains("equal-rev"));
}

TEST_F(RunnerTest, RefusedConnectionIsReportedWithStatus2)
{
    // A port that was free a moment ago: nobody listens on it.
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
    const int port = probe.serverPort();
    probe.close();
    writeFile("flash.sld", kFlashScript);
    const RunResult r = run({ "--tcp", QString("127.0.0.1:%1").arg(port), "flash.sld" });
    EXPECT_RAN(r, 2);
    EXPECT_TRUE(r.err.contains("Pellomar: Error! Cannot connect to server")) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(QString("pellomar-run: no connection to 127.0.0.1:%1").arg(port)));
}

// A script that restarts the unit and waits for it over TCP: the unit drops
// its link a second after the restart line and refuses connections for a few
// seconds; _WP tries to connect again until it is back, then the script goes
// on against the fresh unit.
TEST_F(RunnerTest, WaitForPromptWaitsForAUnitRestartingOverTcp)
{
    Unit unit;
    ASSERT_TRUE(unit.start(unitArgs({ "--port", "0", "--restart-on", "reset", "--restart-ms", "4000" })));
    writeFile("restart.sld", "_TC \"^M\"\n_SC \"reset\"\n_WP\n_SC \"after\"\n");
    QElapsedTimer clock;
    clock.start();
    const RunResult r
        = run({ "--tcp", QString("127.0.0.1:%1").arg(unit.port), "--log", "run.log", "restart.sld" });
    const double seconds = double(clock.elapsed()) / 1000;
    EXPECT_RAN(r, 0);
    EXPECT_TRUE(r.err.contains("SUCCESS. Reading script file complete")) << r.err.toStdString();
    EXPECT_FALSE(r.err.contains("Communications lost")) << r.err.toStdString();
    EXPECT_GE(seconds, 4.0) << "the run cannot have gone on before the unit was back";
    const QString unitLog = QString::fromUtf8(readFile("unit.log"));
    const auto back = unitLog.indexOf("tcp listening again");
    ASSERT_GE(unitLog.indexOf("tcp not listening"), 0) << unitLog.toStdString();
    ASSERT_GE(back, 0) << unitLog.toStdString();
    EXPECT_GT(unitLog.indexOf("after\\r", back), back) << "the line after _WP reached the restarted unit";
    std::printf("restart over TCP: %.1f s, %lld refused connection messages\n", seconds,
        static_cast<long long>(r.err.count("Error! Cannot connect to server")));
}

// ---- timing on the wire, as the unit sees it -----------------------------------

// When the unit read each piece of what the tool sent: its log's "rx" lines
// as (milliseconds since its start, escaped bytes).
std::vector<std::pair<double, QString>> unitReads(const QString& log)
{
    std::vector<std::pair<double, QString>> reads;
    static const QRegularExpression rx(
        R"re(^\s*([0-9.]+) rx (?:tcp|pty) \d+ "(.*)"$)re", QRegularExpression::MultilineOption);
    for (auto it = rx.globalMatch(log); it.hasNext();) {
        const auto m = it.next();
        reads.emplace_back(m.captured(1).toDouble(), m.captured(2));
    }
    return reads;
}

class OnEachLink : public RunnerTest, public ::testing::WithParamInterface<bool> {
protected:
    // A unit on a pty (echo on, as a serial console does) or on TCP, and the
    // runner's link option for it.
    QStringList startUnit(Unit& unit, const QStringList& more)
    {
        const bool pty = GetParam();
        const QStringList link = pty ? QStringList { "--no-tcp", "--pty" } : QStringList { "--port", "0" };
        if (!unit.start(unitArgs(link + more)))
            return {};
        return pty ? QStringList { "--device", unit.ptyPath }
                   : QStringList { "--tcp", QString("127.0.0.1:%1").arg(unit.port) };
    }
};

// The header line is on the wire before the 3000 and 1000 ms pauses, so a unit
// that erases flash after it gets all of that time.
TEST_P(OnEachLink, HeaderLineLeadsTheDataByTheUploadPauses)
{
    Unit unit;
    const QStringList link = startUnit(unit, { "--report-timing" });
    ASSERT_FALSE(link.isEmpty());
    writeFile("flash.sld", kFlashScript);
    const RunResult r = run(link + QStringList { "flash.sld" });
    EXPECT_RAN(r, 0);
    static const QRegularExpression timing(
        R"(^timing 20000 \d+ ([0-9.]+) ([0-9.]+) ([0-9.]+)$)", QRegularExpression::MultilineOption);
    const auto m = timing.match(unit.output());
    ASSERT_TRUE(m.hasMatch()) << unit.output().toStdString();
    const double gap = m.captured(1).toDouble() - m.captured(3).toDouble();
    EXPECT_GE(gap, 4000.0);
    std::printf("header to first data byte at the unit: %.0f ms\n", gap);
}

// On a serial line the unit echoes what is typed: the echo of the command
// comes back while the command goes out and is dropped before the line end,
// and a '#' in that echo never ends the wait.
TEST_F(RunnerTest, EchoingUnitOnAPtyQueryReplyHoldsTheAnswerOnly)
{
    Unit unit;
    ASSERT_TRUE(unit.start(unitArgs({ "--no-tcp", "--pty", "--reply", "BOARD?=REV B", "--reply",
        "SHOW STATUS #1=RUNNING", "--reply-delay", "50" })));
    const QStringList link { "--device", unit.ptyPath };
    writeFile("query.sld",
        "_TC \"^M\"\n"
        "_QC \"BOARD?\"\n"
        "_CE \"REV B\" _SC \"board-ok\"\n"
        "_QC \"SHOW STATUS #1\"\n"
        "_CE \"RUNNING\" _SC \"status-ok\"\n");
    const RunResult r = run(link + QStringList { "--log", "run.log", "query.sld" });
    EXPECT_RAN(r, 0);
    const QString log = QString::fromUtf8(readFile("run.log"));
    EXPECT_TRUE(log.contains("board-ok\\r")) << log.toStdString();
    EXPECT_TRUE(log.contains("status-ok\\r")) << log.toStdString();
}

TEST_P(OnEachLink, QueryReplyWhosePromptLandsPastTheBufferIsKeptWhole)
{
    Unit unit;
    const QStringList link = startUnit(unit, { "--reply", "LONG?=" + QString(988, 'R') });
    ASSERT_FALSE(link.isEmpty());
    checkReplyPastTheReceiveBuffer(link);
}

// Over the pty the unit echoes the image it takes for commands: the reply
// holds any bytes, and the report still takes them.
TEST_P(OnEachLink, UploadWordTheUnitDoesNotKnowFailsOn)
{
    Unit unit;
    const QStringList link = startUnit(unit, {});
    ASSERT_FALSE(link.isEmpty());
    checkUnknownUploadWordFailsOn(link);
}

INSTANTIATE_TEST_SUITE_P(Links, OnEachLink, ::testing::Values(true, false),
    [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Pty" : "Tcp"; });

// _TC's loader-mode command goes out at once; the carriage return that
// follows comes half a second later, after the discard between them.
TEST_F(RunnerTest, LoaderCommandAndItsCarriageReturnArriveApart)
{
    Unit unit;
    ASSERT_TRUE(unit.start({ "--no-tcp", "--pty", "--log", path("unit.log") }));
    writeFile("loader.sld", "_TC \"^M\"\n");
    const RunResult r = run({ "--device", unit.ptyPath, "loader.sld" });
    EXPECT_RAN(r, 0);
    const auto reads = unitReads(QString::fromUtf8(readFile("unit.log")));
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

// A unit that restarts resets its TCP link under _WP: the one reconnect of
// the socket error brings it back and the script goes on.
TEST_F(RunnerTest, UnitThatResetsItsLinkUnderWaitForPromptIsReconnected)
{
    Unit unit;
    ASSERT_TRUE(unit.start(
        unitArgs({ "--port", "0", "--restart-on", "reset", "--restart-ms", "1000", "--restart-reset" })));
    writeFile("restart.sld", "_TC \"^M\"\n_SC \"reset\"\n_WP\n_SC \"after\"\n");
    const RunResult r
        = run({ "--tcp", QString("127.0.0.1:%1").arg(unit.port), "--log", "run.log", "restart.sld" });
    EXPECT_RAN(r, 0);
    EXPECT_TRUE(r.err.contains("SUCCESS. Reading script file complete")) << r.err.toStdString();
    const QString log = QString::fromUtf8(readFile("run.log"));
    EXPECT_TRUE(log.contains("tcp error (general, 10054)")) << log.toStdString();
    EXPECT_EQ(log.count("tcp connected to"), 2) << log.toStdString();
    const QString unitLog = QString::fromUtf8(readFile("unit.log"));
    const auto back = unitLog.indexOf("tcp listening again");
    ASSERT_GE(back, 0) << unitLog.toStdString();
    EXPECT_GT(unitLog.indexOf("after\\r", back), back);
}

TEST_F(RunnerTest, LinkDroppedInTheMiddleOfAnUploadStopsTheScript)
{
    Unit unit;
    ASSERT_TRUE(unit.start(unitArgs({ "--port", "0", "--drop-after", "8000" })));
    writeFile("flash.sld", QByteArray(kFlashScript) + "_SC \"after\"\n");
    const RunResult r
        = run({ "--tcp", QString("127.0.0.1:%1").arg(unit.port), "--log", "run.log", "flash.sld" });
    EXPECT_RAN(r, 1);
    EXPECT_TRUE(r.err.contains("Pellomar: Upload cancelled/incomplete!!!")) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains("upload stopped after"));
    EXPECT_FALSE(QString::fromUtf8(readFile("run.log")).contains("tcp> after"));
    EXPECT_FALSE(QFile::exists(path("flash/image-20000.bin")));
}

// A serial device that goes away once the driver has taken the file: the
// port closes by itself before the prompt check after the upload, and the
// run fails instead of reporting success.
TEST_F(RunnerTest, SerialDeviceThatGoesAwayDuringTheUploadFailsTheRun)
{
    Unit unit;
    ASSERT_TRUE(unit.start(unitArgs({ "--no-tcp", "--pty", "--drop-after", "8000" })));
    writeFile("flash.sld", "_TC \"^M\"\n_LF image.bin\n_LA 20000\n_LV 2.1\n_LP 3\n_LD\n_SC \"after\"\n");
    const RunResult r = run({ "--device", unit.ptyPath, "--log", "run.log", "flash.sld" });
    EXPECT_RAN(r, 1);
    EXPECT_TRUE(r.err.contains("Pellomar: Error! Communications lost.")) << r.err.toStdString();
    EXPECT_FALSE(r.err.contains("SUCCESS")) << r.err.toStdString();
    const QString log = QString::fromUtf8(readFile("run.log"));
    EXPECT_TRUE(log.contains(" com COM 16 closed: device went away")) << log.toStdString();
    EXPECT_FALSE(log.contains("com> after"));
    EXPECT_FALSE(QFile::exists(path("flash/image-20000.bin")));
}

// Scripts that can be read only once: from a pipe (as /dev/stdin) or a FIFO.
// The runner checks them without reading, the run reads them as they come,
// and a report hashes what the run read.
TEST_F(RunnerTest, ScriptsFromPipesAndFifosRunWhole)
{
    Unit unit;
    ASSERT_TRUE(unit.start(unitArgs({ "--port", "0" })));
    // A comment that the block of a buffered check would have cut in two,
    // leaving its tail to run as a command.
    const QByteArray script = "; " + QByteArray(4090, 'x') + " _SC \"commented\"\n_TC \"^M\"\n_SC \"good\"\n";
    ASSERT_GT(script.size(), 4096);
    const QByteArray sha = QCryptographicHash::hash(script, QCryptographicHash::Sha256).toHex();
    ASSERT_EQ(::mkfifo(path("fifo.sld").toLocal8Bit().constData(), 0600), 0);
    for (const bool fifo : { false, true }) {
        SCOPED_TRACE(fifo ? "fifo" : "pipe");
        QFile::remove(path("run.log"));
        QFile::remove(path("run.json"));
        QProcess p;
        p.setWorkingDirectory(work_.path());
        p.start(runProgram_,
            runPrefix_
                + QStringList { "--tcp", QString("127.0.0.1:%1").arg(unit.port), "--log", "run.log",
                    "--report", "run.json", fifo ? "fifo.sld" : "/dev/stdin" });
        ASSERT_TRUE(p.waitForStarted(5000));
        if (fifo) {
            p.closeWriteChannel();
            QFile w(path("fifo.sld"));
            ASSERT_TRUE(w.open(QIODevice::WriteOnly)); // waits for the run to open it
            w.write(script);
            w.close();
        } else {
            p.write(script);
            p.closeWriteChannel();
        }
        ASSERT_TRUE(p.waitForFinished(kRunTimeoutMs));
        const QString err = QString::fromUtf8(p.readAllStandardError());
        EXPECT_EQ(p.exitCode(), 0) << err.toStdString();
        const QString log = QString::fromUtf8(readFile("run.log"));
        EXPECT_TRUE(log.contains("tcp> good\\r")) << log.toStdString();
        EXPECT_FALSE(log.contains("commented"));
        EXPECT_EQ(readJson("run.json")["script"].toObject()["sha256"].toString().toLatin1(), sha);
    }
}

TEST_F(RunnerTest, ScriptSavedAsUtf16RunsAsItsText)
{
    Unit unit;
    ASSERT_TRUE(unit.start(unitArgs({ "--port", "0" })));
    checkUtf16Script({ "--tcp", QString("127.0.0.1:%1").arg(unit.port) });
}

TEST_F(RunnerTest, StagedFileThatChangesIsNeverSentAsTheOldOne)
{
    Unit unit;
    ASSERT_TRUE(unit.start(unitArgs({ "--port", "0" })));
    checkStagedFileThatChanges({ "--tcp", QString("127.0.0.1:%1").arg(unit.port) });
}

// Links planted where the runner writes: at the report's old temporary
// name (REPORT.tmp<PID>, known once the run has started), at the
// transcript's place, at a unit's log in a folder of logs, and at the
// events' place. None is written through; each target keeps its text.
TEST_F(RunnerTest, LinksPlantedBesideTheReportAndAtTheLogsAreNotWrittenThrough)
{
    Unit a, b;
    ASSERT_TRUE(a.start(ownUnitArgs("a", { "--port", "0" })));
    ASSERT_TRUE(b.start(ownUnitArgs("b", { "--port", "0" })));
    writeFile("wait.sld", "_TC \"^M\"\n_DY 300\n");
    ASSERT_TRUE(QDir(work_.path()).mkdir("logs"));
    const char* const victims[]
        = { "victim-report.txt", "victim-log.txt", "victim-u1.txt", "victim-events.txt" };
    for (const char* victim : victims)
        writeFile(victim, "precious\n");
    ASSERT_TRUE(QFile::link(path("victim-log.txt"), path("run.log")));
    ASSERT_TRUE(QFile::link(path("victim-u1.txt"), path("logs/u1.log")));
    for (const bool several : { false, true }) {
        SCOPED_TRACE(several ? "two units" : "one unit");
        QFile::remove(path("run.json"));
        QFile::remove(path("run.jsonl"));
        ASSERT_TRUE(QFile::link(path("victim-events.txt"), path("run.jsonl")));
        QStringList args { "--tcp", QString("127.0.0.1:%1").arg(a.port) };
        if (several)
            args << "--tcp" << QString("127.0.0.1:%1").arg(b.port) << "--log"
                 << "logs/";
        else
            args << "--log"
                 << "run.log";
        QProcess p;
        startRunner(p, args + QStringList { "--report", "run.json", "--events", "run.jsonl", "wait.sld" });
        ASSERT_TRUE(p.waitForStarted(5000));
        const QString planted = path("run.json.tmp" + QString::number(p.processId()));
        ASSERT_TRUE(QFile::link(path("victim-report.txt"), planted));
        ASSERT_TRUE(p.waitForFinished(kRunTimeoutMs));
        EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
        QFile::remove(planted);
        for (const char* victim : victims)
            EXPECT_EQ(readFile(victim), "precious\n") << victim;
        EXPECT_EQ(reportProblem("run.json"), "");
        EXPECT_FALSE(QFileInfo(path("run.jsonl")).isSymLink());
        EXPECT_EQ(eventsProblem("run.jsonl"), "");
        const QString log = several ? "logs/u1.log" : "run.log";
        EXPECT_FALSE(QFileInfo(path(log)).isSymLink());
        EXPECT_TRUE(readFile(log).contains("run exit status 0")) << log.toStdString();
    }
}

TEST_F(RunnerTest, UnitsOwnVerdictFailsTheRunWithFailOn)
{
    VerdictUnit unit;
    ASSERT_TRUE(unit.start());
    checkVerdictFailsTheRunWithFailOn({ "--tcp", QString("127.0.0.1:%1").arg(unit.port) });
}

// Every unit of several is checked: the one that refuses fails, the other
// flashes, and the report says which line of which unit failed it.
TEST_F(RunnerTest, FailOnHoldsForEveryUnitOfSeveral)
{
    Unit good;
    VerdictUnit refusing;
    ASSERT_TRUE(good.start(ownUnitArgs("good", { "--port", "0" })));
    ASSERT_TRUE(refusing.start());
    writeFile("units.txt",
        QString("good tcp:127.0.0.1:%1\nrefusing tcp:127.0.0.1:%2\n")
            .arg(good.port)
            .arg(refusing.port)
            .toUtf8());
    writeFile("flash.sld", kFlashScript);
    const RunResult r
        = run({ "--units", "units.txt", "--fail-on", "^ERROR", "--report", "run.json", "flash.sld" });
    EXPECT_RAN(r, 1);
    EXPECT_TRUE(r.out.contains(QRegularExpression("\ngood +tcp \\S+ +succeeded +0 "))) << r.out.toStdString();
    EXPECT_TRUE(r.out.contains(QRegularExpression("\nrefusing +tcp \\S+ +failed +1 ")))
        << r.out.toStdString();
    EXPECT_TRUE(
        r.err.contains("[refusing] pellomar-run: the unit sent \"ERROR flash write failed at 0x10000\""))
        << r.err.toStdString();
    EXPECT_EQ(readFile("flash-good/image-20000.bin"), image_);
    EXPECT_EQ(reportProblem("run.json"), "");
    const QJsonObject report = readJson("run.json");
    EXPECT_EQ(report["failOn"].toArray(), QJsonArray { "^ERROR" });
    const QJsonArray units = report["units"].toArray();
    EXPECT_TRUE(units[0].toObject()["failedOn"].isNull());
    EXPECT_EQ(
        units[1].toObject()["failedOn"].toObject()["line"].toString(), "ERROR flash write failed at 0x10000");
    EXPECT_TRUE(
        units[1].toObject()["uploads"].toArray()[0].toObject()["reply"].toString().contains("ERROR flash"));
}

TEST_F(RunnerTest, OneUnitStoppedWritesItsReportAndOneKilledLeavesOneThatDidNotFinish)
{
    checkStoppedRunsReport(
        [this](Unit& unit) {
            if (!unit.start(unitArgs({ "--no-tcp", "--pty", "--baud", "9600" })))
                return QStringList();
            return QStringList { "--device", unit.ptyPath, "--baud", "9600" };
        },
        { SIGINT, SIGTERM, SIGHUP, SIGKILL });
}

// A transcript on a full file system: said at once, recorded in the
// report, and the run ends with status 2 though the unit was flashed. For
// a unit of several, its log is a link to /dev/full.
TEST_F(RunnerTest, TranscriptThatCannotBeWrittenEndsWithStatus2)
{
    if (!QFile::exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full";
    Unit a, b;
    ASSERT_TRUE(a.start(ownUnitArgs("a", { "--port", "0" })));
    ASSERT_TRUE(b.start(ownUnitArgs("b", { "--port", "0" })));
    writeFile("flash.sld", kFlashScript);
    const RunResult one = run({ "--tcp", QString("127.0.0.1:%1").arg(a.port), "--log", "/dev/full",
        "--report", "one.json", "--events", "one.jsonl", "flash.sld" });
    EXPECT_RAN(one, 2);
    const QString said
        = "pellomar-run: cannot write log /dev/full: No space left on device; the transcript is incomplete";
    EXPECT_TRUE(one.err.startsWith(said)) << "at once, before the run goes on: " << one.err.toStdString();
    EXPECT_TRUE(one.err.contains("SUCCESS. Reading script file complete"));
    EXPECT_EQ(readFile("flash-a/image-20000.bin"), image_);
    EXPECT_EQ(reportProblem("one.json"), "");
    QJsonObject unit = readJson("one.json")["units"].toArray()[0].toObject();
    EXPECT_EQ(readJson("one.json")["exitStatus"].toInt(), 2);
    EXPECT_EQ(unit["transcriptError"].toString(), "No space left on device");
    EXPECT_EQ(unit["result"].toString(), "succeeded") << "the unit was flashed; its record is what failed";
    EXPECT_EQ(unit["exitStatus"].toInt(), 2);
    // The events tell it as it happens, as the report records it.
    const auto transcriptErrors = [this](const QString& events) {
        QList<QJsonObject> out;
        for (const QJsonObject& e : readEvents(events)) {
            if (e["event"] == "transcript-error")
                out << e;
        }
        return out;
    };
    ASSERT_EQ(eventsProblem("one.jsonl"), "") << readFile("one.jsonl").toStdString();
    QList<QJsonObject> told = transcriptErrors("one.jsonl");
    ASSERT_EQ(told.size(), 1);
    EXPECT_EQ(told[0]["unit"].toString(), "u1");
    EXPECT_EQ(told[0]["transcript"].toString(), "/dev/full");
    EXPECT_EQ(told[0]["text"].toString(), "No space left on device");
    EXPECT_EQ(readEvents("one.jsonl").last()["exitStatus"].toInt(), 2);

    ASSERT_TRUE(QDir(work_.path()).mkdir("logs"));
    ASSERT_TRUE(QFile::link("/dev/full", path("logs/u2.log")));
    const RunResult two
        = run({ "--tcp", QString("127.0.0.1:%1").arg(a.port), "--tcp", QString("127.0.0.1:%1").arg(b.port),
            "--log", "logs/", "--report", "two.json", "--events", "two.jsonl", "flash.sld" });
    EXPECT_RAN(two, 2);
    EXPECT_TRUE(two.err.contains("[u2] pellomar-run: cannot write log logs/u2.log: No space left on device"))
        << two.err.toStdString();
    EXPECT_TRUE(two.out.contains(QRegularExpression("\nu2 +tcp \\S+ +succeeded +2 ")))
        << two.out.toStdString();
    EXPECT_EQ(reportProblem("two.json"), "");
    const QJsonArray units = readJson("two.json")["units"].toArray();
    EXPECT_TRUE(units[0].toObject()["transcriptError"].isNull());
    EXPECT_EQ(units[1].toObject()["transcriptError"].toString(), "No space left on device");
    EXPECT_TRUE(readFile("logs/u1.log").contains("run exit status 0"));
    ASSERT_EQ(eventsProblem("two.jsonl"), "") << readFile("two.jsonl").toStdString();
    told = transcriptErrors("two.jsonl");
    ASSERT_EQ(told.size(), 1);
    EXPECT_EQ(told[0]["unit"].toString(), "u2");
    EXPECT_EQ(told[0]["transcript"].toString(), "logs/u2.log");
    EXPECT_EQ(told[0]["text"].toString(), "No space left on device");

    // A log that cannot even be created ends the run before anything is
    // sent, and the report written as it started says so.
    const RunResult none = run({ "--tcp", QString("127.0.0.1:%1").arg(a.port), "--log", "missing/run.log",
        "--report", "none.json", "flash.sld" });
    EXPECT_RAN(none, 2);
    EXPECT_EQ(reportProblem("none.json"), "");
    EXPECT_TRUE(readJson("none.json")["finished"].toBool());
    EXPECT_EQ(readJson("none.json")["units"].toArray()[0].toObject()["result"].toString(), "not run");
}

// A settings value longer than its field is ignored, as it always was, and
// the runner says which line; a script without a link option is told what
// it will use once the search is over.
TEST_F(RunnerTest, SettingsDroppedForTheirLengthAndTheLinkOfTheSearchAreSaid)
{
    Unit unit, silent;
    ASSERT_TRUE(unit.start(unitArgs({ "--port", "0" })));
    ASSERT_TRUE(silent.start({ "--no-tcp", "--pty", "--silent" }));
    QByteArray settings = "; the line controller's settings\n";
    for (int n = 1; n <= 27; ++n) {
        if (n == 24)
            settings += "UploadWord=" + QByteArray(20, 'W') + "\n";
        else if (n == 25)
            settings += "SkipComSearch=TRUE\n";
        else if (n == 26)
            settings += "Address=127.0.0.1\n";
        else if (n == 27)
            settings += "Port=" + QByteArray::number(unit.port) + "\n";
        else
            settings += "no setting here\n"; // counted, without '=': sets nothing
    }
    writeFile("LoaderDefault.ini", settings);
    writeFile("flash.sld", kFlashScript);
    RunResult r = run({ "--log", "run.log", "flash.sld" });
    EXPECT_RAN(r, 0);
    EXPECT_TRUE(
        r.err.contains("pellomar-run: warning: LoaderDefault.ini line 25 (settings line 24, the upload "
                       "word): its value has 20 characters, more than the 19 it may have; it is ignored"))
        << r.err.toStdString();
    EXPECT_TRUE(
        r.err.contains(QString("The settings skip the serial search; the script connects over Ethernet to "
                               "127.0.0.1:%1 when a line needs the unit.")
                           .arg(unit.port)))
        << r.err.toStdString();
    EXPECT_TRUE(QString::fromUtf8(readFile("run.log")).contains("tcp> LF 20000 21000")) << "the default word";

    // The search leaves the silent unit's port open: the script runs there.
    QFile::remove(path("LoaderDefault.ini"));
    writeFile("hello.sld", "_SC \"hello\"\n");
    QStringList env;
    for (int n = 1; n <= 14; ++n)
        env << QString("PELLOMAR_COM%1=%2")
                   .arg(n)
                   .arg(n == 3 ? silent.ptyPath : "/nonexistent/tty" + QString::number(n));
    r = run({ "hello.sld" }, env);
    EXPECT_RAN(r, 0);
    EXPECT_TRUE(
        r.err.contains("No unit answered on a serial port; the script runs on COM 3, which the search left "
                       "open, and its own lines decide."))
        << r.err.toStdString();
    EXPECT_FALSE(r.err.contains("over Ethernet")) << r.err.toStdString();
}

TEST_F(RunnerTest, NoPromptAfterTheUploadFailsTheRun)
{
    Unit unit;
    ASSERT_TRUE(unit.start(unitArgs({ "--port", "0", "--no-prompt-after-upload" })));
    writeFile("flash.sld", kFlashScript);
    const RunResult r = run({ "--tcp", QString("127.0.0.1:%1").arg(unit.port), "--quiet", "flash.sld" });
    EXPECT_RAN(r, 1);
    EXPECT_TRUE(r.err.contains(
        "Pellomar: Error! Unable to receive prompt after upload. Upload unsuccessful. Exiting script."))
        << r.err.toStdString();
    // Quiet: messages only.
    EXPECT_FALSE(r.err.contains("upload 100%"));
}

TEST_F(RunnerTest, TranscriptHasEveryExchangeTimeStampedAndEscaped)
{
    Unit unit;
    ASSERT_TRUE(unit.start(unitArgs({ "--port", "0" })));
    writeFile("short.sld", "_TC \"^M\"\n_SC \"a\\b\tc\"\n_DM \"one^Mtwo\"\n");
    const RunResult r
        = run({ "--tcp", QString("127.0.0.1:%1").arg(unit.port), "--log", "run.log", "short.sld" });
    EXPECT_RAN(r, 0);
    EXPECT_TRUE(r.err.contains("Pellomar: one / two\n"));
    const QString log = QString::fromUtf8(readFile("run.log"));
    const QStringList lines = log.split('\n', Qt::SkipEmptyParts);
    ASSERT_FALSE(lines.isEmpty());
    const QRegularExpression stamped("^ *\\d+\\.\\d{3} \\S+ ");
    for (const QString& line : lines)
        EXPECT_TRUE(stamped.match(line).hasMatch()) << line.toStdString();
    EXPECT_TRUE(log.contains(QString("tcp connected to 127.0.0.1:%1\n").arg(unit.port)));
    EXPECT_TRUE(log.contains("tcp> a\\\\b\\tc\\r\n"));
    EXPECT_TRUE(log.contains("tcp< \\r\\n>"));
    EXPECT_TRUE(log.contains("msg Pellomar: one / two\n"));
    EXPECT_TRUE(log.contains("status SUCCESS. Reading script file complete\n"));
    EXPECT_TRUE(log.contains("run exit status 0\n"));
}

// The question of _DQ without a terminal: Cancel unless --answer ok.
class Question : public RunnerTest, public ::testing::WithParamInterface<const char*> { };

TEST_P(Question, AnswerDecidesTheBranch)
{
    const std::string answer = GetParam();
    Unit unit;
    ASSERT_TRUE(unit.start(unitArgs({ "--port", "0" })));
    writeFile("ask.sld", "_TC \"^M\"\n_DQ \"Flash?\"\n_DO _SC \"chose-ok\"\n_DC _SC \"chose-cancel\"\n");
    QStringList args { "--tcp", QString("127.0.0.1:%1").arg(unit.port), "--log", "run.log" };
    if (answer != "default")
        args << "--answer" << QString::fromStdString(answer);
    const RunResult r = run(args << "ask.sld");
    EXPECT_RAN(r, 0);
    const QString log = QString::fromUtf8(readFile("run.log"));
    const bool ok = answer == "ok";
    EXPECT_EQ(log.contains("tcp> chose-ok"), ok);
    EXPECT_EQ(log.contains("tcp> chose-cancel"), !ok);
    EXPECT_TRUE(r.err.contains("Pellomar - Query: Flash? -> ")) << r.err.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Answers, Question, ::testing::Values("ok", "cancel", "default"));

// With several units nobody is asked: --answer decides for each, Cancel
// without it.
class QuestionForSeveral : public RunnerTest, public ::testing::WithParamInterface<const char*> { };

TEST_P(QuestionForSeveral, AnswerDecidesOnEveryUnit)
{
    const std::string answer = GetParam();
    Unit a, b;
    ASSERT_TRUE(a.start(ownUnitArgs("a", { "--port", "0" })));
    ASSERT_TRUE(b.start(ownUnitArgs("b", { "--port", "0" })));
    writeFile("ask.sld", "_TC \"^M\"\n_DQ \"Flash?\"\n_DO _SC \"chose-ok\"\n_DC _SC \"chose-cancel\"\n");
    QStringList args { "--tcp", QString("127.0.0.1:%1").arg(a.port), "--tcp",
        QString("localhost:%1").arg(b.port), "--log", "run-{unit}.log" };
    if (answer != "default")
        args << "--answer" << QString::fromStdString(answer);
    const RunResult r = run(args << "ask.sld");
    EXPECT_RAN(r, 0);
    const bool ok = answer == "ok";
    for (const char* name : { "u1", "u2" }) {
        const QString log = QString::fromUtf8(readFile(QString("run-%1.log").arg(name)));
        EXPECT_EQ(log.contains("tcp> chose-ok"), ok) << name;
        EXPECT_EQ(log.contains("tcp> chose-cancel"), !ok) << name;
        EXPECT_TRUE(
            r.err.contains(QString("[%1] Pellomar - Query: Flash? -> %2").arg(name, ok ? "OK" : "Cancel")))
            << r.err.toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(Answers, QuestionForSeveral, ::testing::Values("ok", "default"));

// --check on faulty scripts: each row is one problem and the words that
// report it on its line.
struct CheckRow {
    const char* name;
    const char* script;
    int line;
    const char* expected;
    int exitCode;
};

void PrintTo(const CheckRow& row, std::ostream* os)
{
    *os << row.name;
}

class Check : public RunnerTest, public ::testing::WithParamInterface<CheckRow> { };

TEST_P(Check, ReportsFileLineAndProblem)
{
    const CheckRow& row = GetParam();
    writeFile("s.sld", row.script);
    const RunResult r = run({ "--check", "s.sld" });
    EXPECT_RAN(r, row.exitCode);
    const QString prefix = QString("s.sld:%1: ").arg(row.line);
    bool found = false;
    for (const QString& line : r.out.split('\n'))
        found = found || (line.startsWith(prefix) && line.contains(row.expected));
    EXPECT_TRUE(found) << r.out.toStdString();
}

const CheckRow kCheckRows[] = {
    { "LowerCaseName", "_TC \"^M\"\n_sc \"x\"\n", 2, "names are upper case (_SC)", 1 },
    { "UnknownName", "_XX\n", 1, "unknown command '_XX'", 1 },
    { "MissingQuote", "_SC hello\n", 1, "needs a quoted text", 1 },
    { "RemarkAfterQuotedText", "_TC \"^M\"   ; loader\n", 1, "must end with the closing quote", 1 },
    { "MissingArgument", "_LF\n", 1, "needs an argument after a blank", 1 },
    { "TabIsNoBlank", "_DY\t10\n", 1, "a tab does not separate", 1 },
    { "LongLine",
        "; long\n_SC "
        "\"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"
        "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"
        "aaaaaa\"\n",
        2, "at most 199", 1 },
    { "AddressBeforeFile", "_LA 1000\n", 1, "_LA is ignored", 1 },
    { "VersionTwice", "_LF image.bin\n_LA 1000\n_LV 1\n_LV 2\n", 4, "_LV is ignored", 1 },
    { "PlainSend", "_LF image.bin\n_LD\n", 2, "sends the file plainly", 0 },
    { "MissingUploadFile", "_LF nothing-here.bin\n", 1, "cannot be opened", 1 },
    { "NothingAfterComparison", "_QC \"V?\"\n_CS \"X\"\n", 2, "nothing after _CS", 1 },
    { "NothingAfterAnswer", "_DQ \"go?\"\n_DO \n", 2, "nothing after _DO", 1 },
    { "ComparisonRunsNoCommand", "_QC \"V?\"\n_CN \"X\" run\n", 2, "does not begin with '_'", 1 },
    { "ErrorInsideBranch", "_QC \"V?\"\n_CS \"X\" _LA 10\n", 2, "_LA is ignored", 1 },
};

INSTANTIATE_TEST_SUITE_P(Scripts, Check, ::testing::ValuesIn(kCheckRows),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RunnerTest, CleanScriptChecksWithoutFindings)
{
    writeFile("s.sld", "_TC \"^M\"\n_LF image.bin\n_LA 1000\n_LV DATE\n_LD\n_WP\n_FI\n");
    const RunResult r = run({ "--check", "s.sld" });
    EXPECT_RAN(r, 0);
    EXPECT_EQ(r.out, "s.sld: no problems found\n");
}

TEST_F(RunnerTest, IPv6LiteralAndReportForOneUnit)
{
    Unit unit;
    ASSERT_TRUE(unit.start(unitArgs({ "--port", "0", "--listen", "::1" })));
    ASSERT_NE(unit.port, 0);
    writeFile("flash.sld", QByteArray(kFlashScript).replace("_LF", "_QC \"BOARD?\"\n_LF"));
    const RunResult r
        = run({ "--tcp", QString("[::1]:%1").arg(unit.port), "--report", "run.json", "flash.sld" });
    EXPECT_RAN(r, 0);
    EXPECT_EQ(readFile("flash/image-20000.bin"), image_);
    EXPECT_EQ(reportProblem("run.json"), "");
    const QJsonObject unitReport = readJson("run.json")["units"].toArray()[0].toObject();
    EXPECT_EQ(unitReport["address"].toString(), "::1");
    EXPECT_EQ(unitReport["result"].toString(), "succeeded");
    const QJsonObject upload = unitReport["uploads"].toArray()[0].toObject();
    EXPECT_EQ(upload["size"].toInt(), kImageSize);
    EXPECT_EQ(upload["bytesSent"].toInt(), kImageSize);
    EXPECT_EQ(upload["address"].toString(), "20000");
    EXPECT_EQ(upload["version"].toString(), "2.1");
    EXPECT_EQ(upload["sha256"].toString().size(), 64);
    const QJsonObject query = unitReport["queries"].toArray()[0].toObject();
    EXPECT_EQ(query["query"].toString(), "BOARD?");
    EXPECT_FALSE(query["reply"].toString().isEmpty());
    // One unit prints as it always has: no unit names.
    EXPECT_FALSE(r.err.contains("[u1]")) << r.err.toStdString();
}

// Four units at once: one silent, one whose link drops in the middle of the
// upload. The other two finish and verify; the failures are named.
TEST_F(RunnerTest, FourUnitsTwoFailTheOthersFinish)
{
    Unit tcp, pty, silent, drops;
    ASSERT_TRUE(tcp.start(ownUnitArgs("tcp", { "--port", "0" })));
    ASSERT_TRUE(pty.start(ownUnitArgs("pty", { "--no-tcp", "--pty" })));
    ASSERT_TRUE(silent.start(ownUnitArgs("silent", { "--port", "0", "--silent" })));
    ASSERT_TRUE(drops.start(ownUnitArgs("drops", { "--port", "0", "--drop-after", "8000" })));
    writeFile("units.txt",
        QString("# the rack\ngood-pty device:%1\nsilent tcp:localhost:%2   # never answers\ndrops "
                "tcp:127.0.0.1:%3\n")
            .arg(pty.ptyPath)
            .arg(silent.port)
            .arg(drops.port)
            .toUtf8());
    writeFile("flash.sld", QByteArray(kFlashScript).replace("_LF", "_QC \"BOARD?\"\n_LF"));
    ASSERT_TRUE(QDir(work_.path()).mkdir("logs"));
    const RunResult r = run({ "--tcp", QString("127.0.0.1:%1").arg(tcp.port), "--units", "units.txt",
        "--baud", "115200", "--log", "logs", "--report", "run.json", "flash.sld" });
    EXPECT_RAN(r, 1);
    EXPECT_EQ(readFile("flash-tcp/image-20000.bin"), image_) << r.err.toStdString();
    EXPECT_EQ(readFile("flash-pty/image-20000.bin"), image_) << r.err.toStdString();
    EXPECT_FALSE(QFile::exists(path("flash-drops/image-20000.bin")));

    // Every line on stderr carries its unit's name.
    for (const QString& line : r.err.split('\n', Qt::SkipEmptyParts))
        EXPECT_TRUE(QRegularExpression("^\\[(u1|good-pty|silent|drops)\\] ").match(line).hasMatch())
            << line.toStdString();
    EXPECT_TRUE(r.err.contains("[silent] Pellomar: Error! Unable to get response from unit(_TC)!"));
    EXPECT_TRUE(r.err.contains("[drops] Pellomar: Upload cancelled/incomplete!!!"));

    // The summary: a header and one row per unit, in the order given.
    const QStringList rows = r.out.split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(rows.size(), 5) << r.out.toStdString();
    EXPECT_TRUE(rows[0].startsWith("unit ")) << r.out.toStdString();
    const std::pair<const char*, const char*> expected[] = {
        { "u1", "succeeded  0" },
        { "good-pty", "succeeded  0" },
        { "silent", "failed     1" },
        { "drops", "failed     1" },
    };
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_TRUE(rows[qsizetype(i) + 1].startsWith(expected[i].first)) << r.out.toStdString();
        EXPECT_TRUE(rows[qsizetype(i) + 1].contains(expected[i].second)) << r.out.toStdString();
    }
    EXPECT_TRUE(rows[3].contains("Error! Unable to get response from unit(_TC)!")) << r.out.toStdString();
    EXPECT_TRUE(rows[4].contains("Exiting script")) << r.out.toStdString();

    EXPECT_EQ(reportProblem("run.json"), "");
    const QJsonObject report = readJson("run.json");
    EXPECT_EQ(report["exitStatus"].toInt(), 1);
    const QJsonArray units = report["units"].toArray();
    ASSERT_EQ(units.size(), 4);
    QMap<QString, QJsonObject> byName;
    for (const auto& u : units)
        byName[u.toObject()["name"].toString()] = u.toObject();
    EXPECT_EQ(byName["u1"]["result"].toString(), "succeeded");
    EXPECT_EQ(byName["good-pty"]["bytesUploaded"].toInt(), kImageSize);
    EXPECT_EQ(byName["silent"]["result"].toString(), "failed");
    EXPECT_EQ(byName["silent"]["uploads"].toArray().size(), 0);
    EXPECT_EQ(byName["drops"]["result"].toString(), "failed");
    const QJsonObject dropped = byName["drops"]["uploads"].toArray()[0].toObject();
    EXPECT_FALSE(dropped["complete"].toBool());
    EXPECT_LT(dropped["bytesSent"].toInt(), kImageSize);
    EXPECT_EQ(byName["drops"]["transcript"].toString(), "logs/drops.log");
    EXPECT_TRUE(QString::fromUtf8(readFile("logs/drops.log")).contains("tcp> LF 20000 21000"));
    // The silent unit's long waits held nobody up: the good units were done
    // before it gave up.
    for (const char* good : { "u1", "good-pty" })
        EXPECT_LT(byName[good]["end"].toString(), byName["silent"]["end"].toString());
}

TEST_F(RunnerTest, CtrlCStopsEveryUnit)
{
    Unit a, b;
    QProcess p;
    startTwoWaitingUnits(p, a, b, { "--report", "run.json" });
    if (HasFatalFailure())
        return;
    ::kill(pid_t(p.processId()), SIGINT);
    ASSERT_TRUE(p.waitForFinished(10000));
    EXPECT_EQ(p.exitCode(), 130);
    const QString out = QString::fromUtf8(p.readAllStandardOutput());
    EXPECT_EQ(out.count("interrupted  130"), 2) << out.toStdString();
    EXPECT_EQ(reportProblem("run.json"), "");
    EXPECT_EQ(readJson("run.json")["exitStatus"].toInt(), 130);
}

// However the run is stopped, every unit stops, the table is printed and the
// report written; a unit whose process dies says of what, and an upload
// under way is listed with the bytes handed to the link.
TEST_F(RunnerTest, StoppingTheRunStopsEveryUnitAndKeepsTheirRecords)
{
    struct Row {
        const char* name;
        int signal;
    };
    for (const Row row : { Row { "terminated", SIGTERM }, Row { "hung up", SIGHUP } }) {
        SCOPED_TRACE(row.name);
        // Paced to a slow line, so that both uploads are under way when the
        // run is stopped.
        Unit a, b;
        ASSERT_TRUE(a.start(ownUnitArgs("a", { "--no-tcp", "--pty", "--baud", "2400" })));
        ASSERT_TRUE(b.start(ownUnitArgs("b", { "--no-tcp", "--pty", "--baud", "2400" })));
        writeFile("units.txt", QString("a device:%1\nb device:%2\n").arg(a.ptyPath, b.ptyPath).toUtf8());
        writeFile("flash.sld", kFlashScript);
        QFile::remove(path("run.json"));
        QProcess p;
        startRunner(p, { "--units", "units.txt", "--report", "run.json", "flash.sld" });
        ASSERT_TRUE(p.waitForStarted(5000));
        p.setReadChannel(QProcess::StandardError);
        QByteArray err;
        while (!(err.contains("[a] upload image.bin") && err.contains("[b] upload image.bin"))
            && p.waitForReadyRead(30000))
            err += p.readAllStandardError();
        ASSERT_TRUE(err.contains("[a] upload image.bin") && err.contains("[b] upload image.bin"))
            << err.toStdString();
        QThread::msleep(1500); // the first blocks are out

        // One unit's process dies outright, then the run itself is stopped.
        const QString ps = QString::fromUtf8(readProcesses());
        const auto childOfA
            = QRegularExpression(QString("^(\\d+) .*--child a --child-parent %1 ").arg(p.processId()),
                QRegularExpression::MultilineOption)
                  .match(ps);
        ASSERT_TRUE(childOfA.hasMatch()) << ps.toStdString();
        ::kill(pid_t(childOfA.captured(1).toLongLong()), SIGKILL);
        QThread::msleep(500);
        ::kill(pid_t(p.processId()), row.signal);
        ASSERT_TRUE(p.waitForFinished(10000));
        EXPECT_EQ(p.exitCode(), 128 + row.signal);
        const QString out = QString::fromUtf8(p.readAllStandardOutput());
        err += p.readAllStandardError();
        EXPECT_TRUE(out.contains(QRegularExpression("\na +device \\S+ +crashed +137 "))) << out.toStdString();
        EXPECT_TRUE(out.contains(QRegularExpression("\nb +device \\S+ +interrupted +130 ")))
            << out.toStdString();
        EXPECT_TRUE(err.contains("[a] the unit's process ended on signal 9")) << err.toStdString();
        EXPECT_EQ(reportProblem("run.json"), "");
        const QJsonObject report = readJson("run.json");
        EXPECT_EQ(report["exitStatus"].toInt(), 128 + row.signal);
        for (const auto& u : report["units"].toArray()) {
            const QJsonArray uploads = u.toObject()["uploads"].toArray();
            ASSERT_EQ(uploads.size(), 1) << u.toObject()["name"].toString().toStdString();
            EXPECT_GE(uploads[0].toObject()["bytesSent"].toInt(), 2000);
            EXPECT_FALSE(uploads[0].toObject()["complete"].toBool());
            EXPECT_EQ(u.toObject()["bytesUploaded"].toInt(), uploads[0].toObject()["bytesSent"].toInt());
        }
        EXPECT_TRUE(report["units"].toArray()[0].toObject()["lastMessage"].toString().contains("signal 9"));
    }
}

// The run killed outright takes its units with it: none keeps flashing, or
// holds its device, after the run is gone.
TEST_F(RunnerTest, UnitsDoNotOutliveARunKilledOutright)
{
    Unit a, b;
    QProcess p;
    startTwoWaitingUnits(p, a, b, {});
    if (HasFatalFailure())
        return;
    const QString parent = QString::number(p.processId());
    ASSERT_EQ(QString::fromUtf8(readProcesses()).count("--child-parent " + parent + " "), 2);
    ::kill(pid_t(p.processId()), SIGKILL);
    p.waitForFinished(5000);
    QElapsedTimer clock;
    clock.start();
    while (QString::fromUtf8(readProcesses()).contains("--child-parent " + parent + " ")
        && clock.elapsed() < 5000)
        QThread::msleep(50);
    EXPECT_FALSE(QString::fromUtf8(readProcesses()).contains("--child-parent " + parent + " "));
}

// A units file is a gang of any size; a unit whose host name does not
// resolve is not run and the others are; two names of one unit are refused.
TEST_F(RunnerTest, UnitsFileOfOneAndAnUnresolvableHost)
{
    Unit good;
    ASSERT_TRUE(good.start(ownUnitArgs("good", { "--port", "0" })));
    writeFile("flash.sld", kFlashScript);
    writeFile("one.txt", QString("good tcp:127.0.0.1:%1\n").arg(good.port).toUtf8());
    RunResult r = run({ "--units", "one.txt", "--report", "one.json", "flash.sld" });
    EXPECT_RAN(r, 0);
    EXPECT_TRUE(r.err.contains("[good] SUCCESS. Reading script file complete")) << r.err.toStdString();
    EXPECT_TRUE(r.out.startsWith("unit ")) << r.out.toStdString();
    EXPECT_EQ(reportProblem("one.json"), "");

    writeFile("two.txt",
        QString("good tcp:127.0.0.1:%1\nnowhere "
                "tcp:a123456789a123456789a123456789a123456789a123456789a123456789abcd.invalid:3000\n")
            .arg(good.port)
            .toUtf8());
    r = run({ "--units", "two.txt", "--report", "two.json", "flash.sld" });
    EXPECT_RAN(r, 1);
    EXPECT_TRUE(r.out.contains(QRegularExpression("\ngood +tcp \\S+ +succeeded +0 "))) << r.out.toStdString();
    EXPECT_TRUE(r.out.contains(QRegularExpression("\nnowhere +tcp \\S+ +not run +2 .*cannot resolve")))
        << r.out.toStdString();
    EXPECT_EQ(readFile("flash-good/image-20000.bin"), image_);
    EXPECT_EQ(reportProblem("two.json"), "");

    writeFile("same.txt", QString("one tcp:127.0.0.1:%1\nother tcp:localhost:%1\n").arg(good.port).toUtf8());
    r = run({ "--units", "same.txt", "flash.sld" });
    EXPECT_RAN(r, 2);
    EXPECT_TRUE(
        r.err.contains(QString("units one and other reach the same unit (tcp 127.0.0.1:%1)").arg(good.port)))
        << r.err.toStdString();
}

// Usage errors and what is refused before a run starts.
struct UsageRow {
    const char* name;
    std::vector<const char*> args;
    int exitCode;
    const char* expected;
    const char* env = nullptr; // NAME=VALUE for the run
};

void PrintTo(const UsageRow& row, std::ostream* os)
{
    *os << row.name;
}

class Usage : public RunnerTest, public ::testing::WithParamInterface<UsageRow> { };

TEST_P(Usage, ExitStatusAndText)
{
    const UsageRow& row = GetParam();
    writeFile("ok.sld", "_FI\n");
    QStringList args;
    for (const char* a : row.args)
        args << a;
    const RunResult r = run(args, row.env ? QStringList { row.env } : QStringList {});
    EXPECT_RAN(r, row.exitCode);
    EXPECT_TRUE((r.out + r.err).contains(row.expected)) << (r.out + r.err).toStdString();
}

const UsageRow kUsageRows[] = {
    { "Version", { "--version" }, 0, "pellomar-run 2.02\n" },
    { "HelpListsExitStatuses", { "--help" }, 0, "130  interrupted" },
    { "NoScript", {}, 2, "no script given" },
    { "HostWithBadCharacters", { "--tcp", "unit_3:3000", "ok.sld" }, 2, "--tcp needs HOST[:PORT]" },
    // A label over 63 characters fails in the resolver itself, before any
    // query leaves the machine.
    { "HostNameThatDoesNotResolve",
        { "--tcp", "a123456789a123456789a123456789a123456789a123456789a123456789abcd.invalid:3000",
            "ok.sld" },
        2, "cannot resolve a123456789" },
    { "PortOutOfRange", { "--tcp", "127.0.0.1:70000", "ok.sld" }, 2, "--tcp needs HOST[:PORT]" },
    { "SameLinkForTwoUnits",
        { "--tcp", "127.0.0.1", "--tcp", "localhost:3000", "--tcp", "127.0.0.1", "ok.sld" }, 2,
        "link tcp 127.0.0.1 given for two units" },
    { "ComOutOfRange", { "--com", "17", "ok.sld" }, 2, "--com needs a port number from 1 to 16" },
    { "BadAnswer", { "--answer", "yes", "ok.sld" }, 2, "--answer must be ok or cancel" },
    { "UnreadableScript", { "--tcp", "127.0.0.1", "missing.sld" }, 2,
        "pellomar-run: Error opening file missing.sld for read. No such file or directory\n" },
    { "ScriptIsAFolder", { "--tcp", "127.0.0.1", "." }, 2,
        "pellomar-run: Error opening file . for read. Is a directory\n" },
    { "CheckOfUnreadableScript", { "--check", "missing.sld" }, 2,
        "pellomar-run: Error opening file missing.sld for read. No such file or directory\n" },
    { "UnreadableSettings", { "--settings", "none.ini", "ok.sld" }, 2, "cannot read settings file none.ini" },
    { "MissingDevice", { "--device", "/nonexistent/tty", "ok.sld" }, 2, "/nonexistent/tty: no such device" },
    { "MissingComPort", { "--com", "9", "ok.sld" }, 2,
        "pellomar-run: Note: COM Port #9 is not responding/being used by other applications. No such "
        "device\n",
        "PELLOMAR_COM9=/nonexistent/tty" },
    { "UnknownOption", { "--fast", "ok.sld" }, 2, "unknown option '--fast'" },
    // Found before any unit starts, not after they were flashed.
    { "ReportIsAFolder", { "--tcp", "127.0.0.1:9", "--report", ".", "ok.sld" }, 2,
        "pellomar-run: cannot write report .: it is a folder\n" },
    { "ReportIsAFolderWithSeveralUnits",
        { "--tcp", "127.0.0.1:9", "--tcp", "127.0.0.1:10", "--report", ".", "ok.sld" }, 2,
        "pellomar-run: cannot write report .: it is a folder\n" },
    { "UnitsFileIsAFolder", { "--units", ".", "ok.sld" }, 2, "cannot read --units file .: it is a folder" },
    // The outputs for other programs.
    { "FormatWithoutCheck", { "--format", "json", "--tcp", "127.0.0.1:9", "ok.sld" }, 2,
        "--format is for --check (gnu, github or json)" },
    { "UnknownCheckFormat", { "--check", "--format", "xml", "ok.sld" }, 2,
        "--format for --check must be gnu, github or json" },
    { "EventsWithCheck", { "--check", "--events", "made.jsonl", "ok.sld" }, 2, "--events is for a run" },
    { "EventsOnStdoutWithVerbose", { "--events", "-", "--verbose", "--tcp", "127.0.0.1:9", "ok.sld" }, 2,
        "--events - and --verbose would both write to stdout" },
    { "JUnitAndReportInOneFile",
        { "--junit", "same.xml", "--report", "same.xml", "--tcp", "127.0.0.1:9", "ok.sld" }, 2,
        "--report and --junit name the same file" },
    { "EventsIntoTheLog", { "--log", "run.log", "--events", "run.log", "--tcp", "127.0.0.1:9", "ok.sld" }, 2,
        "--log and --events name the same file" },
    { "JUnitIsAFolder", { "--junit", ".", "--tcp", "127.0.0.1:9", "ok.sld" }, 2,
        "pellomar-run: cannot write JUnit report .: it is a folder\n" },
    { "EventsIsAFolder", { "--events", ".", "--tcp", "127.0.0.1:9", "ok.sld" }, 2,
        "pellomar-run: cannot write events .: Is a directory\n" },
};

INSTANTIATE_TEST_SUITE_P(Options, Usage, ::testing::ValuesIn(kUsageRows),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
