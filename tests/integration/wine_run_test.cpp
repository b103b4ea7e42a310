// pellomar-run.exe, the Windows build, under wine against pellomar-unit in
// real time: the demo verified byte for byte over TCP, a flash through a COM
// port that the wine prefix maps to the unit's pseudo-terminal, and the
// behaviours on the wire that the native runs check. scripts/test-windows.sh
// runs it with PELLOMAR_WINDOWS_BUILD naming the Windows build folder; the
// tests are one after another, since they share the COM port.
#include "FileNameRows.h"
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

// COM numbers the prefix maps to links of its own (PELLOMAR_WINE_COM_PORTS):
// one the menus offer, and one above them, as USB adapters get.
constexpr int kCom = 8;
constexpr int kHighCom = 41;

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
        if (!build_.isEmpty()) {
            QFile::remove(comLink(kCom));
            QFile::remove(comLink(kHighCom));
        }
    }

    QString comLink(int com) const { return build_ + "/wine-ports/com" + QString::number(com); }
    // COM com reaches the unit's pseudo-terminal from now on.
    void mapCom(const QString& pty, int com = kCom)
    {
        QFile::remove(comLink(com));
        ASSERT_TRUE(QFile::link(pty, comLink(com))) << comLink(com).toStdString();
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
// with COMn or \\.\COMn, also above the menus' COM 16, alone and in a units
// file.
TEST_F(WineRun, FlashThroughAComPortMatchesTheSourceByteForByte)
{
    writeFile("units.txt", QString("board device:COM%1\n").arg(kHighCom).toUtf8());
    const struct {
        QStringList link;
        int com;
    } rows[] = {
        { comLinkOption(), kCom },
        { { "--device", QString("COM%1").arg(kCom) }, kCom },
        { { "--device", QString("\\\\.\\COM%1").arg(kCom) }, kCom },
        { { "--device", QString("COM%1").arg(kHighCom) }, kHighCom },
        { { "--device", QString("\\\\.\\com%1").arg(kHighCom) }, kHighCom },
        { { "--units", "units.txt" }, kHighCom },
    };
    for (const auto& row : rows) {
        const QStringList& link = row.link;
        SCOPED_TRACE(link.join(' ').toStdString());
        QFile::remove(path("flash/image-20000.bin"));
        Unit unit;
        ASSERT_TRUE(unit.start(unitArgs({ "--no-tcp", "--pty" })));
        mapCom(unit.ptyPath, row.com);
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

// The locales a row starts wine in (its ANSI code page follows the locale),
// compiled once into the build: the machine need not have them.
QString localeFolder(const QString& build, const char* locale, QString& why)
{
    const QString folder = build + "/locales";
    const QString name = QString::fromLatin1(locale);
    if (name.startsWith("C.") || QFile::exists(folder + "/" + name + "/LC_CTYPE"))
        return folder;
    QDir().mkpath(folder);
    QProcess p;
    p.start("localedef", { "-i", name.section('.', 0, 0), "-f", "UTF-8", folder + "/" + name });
    if (!p.waitForFinished(60000) || !QFile::exists(folder + "/" + name + "/LC_CTYPE"))
        why = "localedef " + name + ": " + QString::fromLocal8Bit(p.readAllStandardError());
    return folder;
}

// Names outside ASCII everywhere a run takes one: the script on the command
// line, the image its _LF line names in UTF-8 or in the code page, the log
// and the report in a user's folder. Each is reached, the image is flashed
// whole, and the header line carries the script's bytes as they are.
TEST_F(WineRun, NamesOutsideAsciiInUtf8AndTheCodePageReachTheirFiles)
{
    // Every row at once, each with its own unit and locale: the upload
    // pauses are waited for once.
    std::vector<std::unique_ptr<Unit>> units;
    std::vector<std::pair<QStringList, QStringList>> runs;
    int index = 0;
    for (const FileNameRow& row : kFileNameRows) {
        const QString tag = QString::number(index++);
        QString why;
        const QString locales = localeFolder(build_, row.locale, why);
        ASSERT_TRUE(why.isEmpty()) << why.toStdString();
        QDir(path(".")).mkpath(QFileInfo(path(row.image)).path());
        QDir(path(".")).mkpath(row.folder);
        writeFile(row.image, image_);
        writeFile(row.script, fileNameScript(row));
        units.push_back(std::make_unique<Unit>());
        ASSERT_TRUE(units.back()->start(ownUnitArgs(tag, { "--port", "0" })));
        runs.push_back({ { "--tcp", QString("127.0.0.1:%1").arg(units.back()->port), "--log",
                             row.folder + "/run-" + tag + ".log", "--report", row.folder + "/run-" + tag + ".json",
                             row.script },
            { QString("LC_ALL=") + row.locale, "LOCPATH=" + locales } });
    }
    expectFileNameRowsRan(runAll(runs));
}

TEST_F(WineRun, ScriptFromStandardInputRunsToItsEnd)
{
    scriptFromStandardInputRunsToItsEnd();
}

// Binary mode on Windows: a redirected standard output in text mode would
// turn the unit's CR LF into CR CR LF.
TEST_F(WineRun, VerboseWritesTheUnitsBytesAsSent)
{
    verboseWritesTheUnitsBytesAsSent();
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
