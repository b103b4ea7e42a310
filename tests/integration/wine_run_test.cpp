// pellomar-run.exe, the Windows build, under wine against pellomar-unit in
// real time: the demo verified byte for byte over TCP, a flash through a COM
// port that the wine prefix maps to the unit's pseudo-terminal, and the
// behaviours on the wire that the native runs check. scripts/test-windows.sh
// runs it with PELLOMAR_WINDOWS_BUILD naming the Windows build folder; the
// tests are one after another, since they share the COM port.
#include "FileNameRows.h"
#include "RunnerFixture.h"
#include "support/Ser2netProcess.h"
#include "replay/ReplayRun.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QThread>
#include <algorithm>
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
    // The demo's script and image in the test's folder; the image's bytes.
    QByteArray writeDemo()
    {
        QFile demo(PELLOMAR_DEMO_IMAGE);
        QFile script(PELLOMAR_SOURCE_DIR "/examples/demo.sld");
        if (!demo.open(QIODevice::ReadOnly) || !script.open(QIODevice::ReadOnly))
            return {};
        const QByteArray image = demo.readAll();
        writeFile("demo.bin", image);
        writeFile("demo.sld", script.readAll());
        return image;
    }

    QString build_;
};

TEST_F(WineRun, DemoOverTcpIsFlashedByteForByteWithItsReport)
{
    Unit unit;
    ASSERT_TRUE(unit.start(unitArgs({ "--port", "0" })));
    const QByteArray image = writeDemo();
    ASSERT_FALSE(image.isEmpty());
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

// A link at the transcript's, the report's or the events' place is
// replaced by the new file, never written through.
TEST_F(WineRun, LinksAtTheTranscriptAndTheReportAreNotWrittenThrough)
{
    Unit unit;
    ASSERT_TRUE(unit.start(unitArgs({ "--port", "0" })));
    writeFile("short.sld", "_TC \"^M\"\n");
    writeFile("victim-log.txt", "precious\n");
    writeFile("victim-report.txt", "precious\n");
    writeFile("victim-events.txt", "precious\n");
    ASSERT_TRUE(QFile::link(path("victim-log.txt"), path("run.log")));
    ASSERT_TRUE(QFile::link(path("victim-report.txt"), path("run.json")));
    ASSERT_TRUE(QFile::link(path("victim-events.txt"), path("run.jsonl")));
    const RunResult r = run({ "--tcp", QString("127.0.0.1:%1").arg(unit.port), "--log", "run.log", "--report",
        "run.json", "--events", "run.jsonl", "short.sld" });
    EXPECT_RAN(r, 0);
    EXPECT_EQ(readFile("victim-log.txt"), "precious\n");
    EXPECT_EQ(readFile("victim-report.txt"), "precious\n");
    EXPECT_EQ(readFile("victim-events.txt"), "precious\n");
    EXPECT_TRUE(readFile("run.log").contains("run exit status 0"));
    EXPECT_EQ(reportProblem("run.json"), "");
    EXPECT_FALSE(QFileInfo(path("run.jsonl")).isSymLink());
    EXPECT_EQ(eventsProblem("run.jsonl"), "");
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

// A unit with a USB serial port of its own resets: its pseudo-terminal goes
// and a new one comes back behind the same link, which is the COM port's own
// (as Windows gives an adapter that comes back its COM number again).
TEST_F(WineRun, UnitThatResetsUnderWaitForPromptIsWaitedFor)
{
    struct Row {
        const char* name;
        const char* script;
        const char* backMs;
        int exit;
        bool waits;
    } rows[] = {
        { "back after 2 s", "_LD\n_SC \"reset\"\n_WP\n_SC \"run\"\n", "2000", 0, true },
        { "another line after the reset", "_SC \"reset\"\n_SC \"run\"\n_WP\n", "2000", 1, false },
        { "never back", "_SC \"reset\"\n_WP\n_SC \"run\"\n", "3600000", 1, true },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QFile::remove(path("flash/image-20000.bin"));
        QFile::remove(comLink(kCom));
        Unit unit;
        ASSERT_TRUE(unit.start(unitArgs({ "--no-tcp", "--link", comLink(kCom), "--reenumerate-on", "reset",
            "--reenumerate-ms", row.backMs })));
        writeFile(
            "reset.sld", QByteArray("_TC \"^M\"\n_LF image.bin\n_LA 20000\n_LV 2.1\n_LP 1\n") + row.script);
        const RunResult r = run(comLinkOption() + QStringList { "--log", "run.log", "reset.sld" });
        EXPECT_RAN(r, row.exit);
        const QString log = QString::fromUtf8(readFile("run.log"));
        EXPECT_TRUE(log.contains("com COM 8 closed: device went away")) << log.toStdString();
        EXPECT_EQ(log.contains("com COM 8 waiting for its device to come back"), row.waits)
            << log.toStdString();
        if (row.exit == 0) {
            EXPECT_EQ(readFile("flash/image-20000.bin"), image_);
            EXPECT_TRUE(log.contains("com COM 8 back after")) << log.toStdString();
            EXPECT_TRUE(log.contains("com> run\\r")) << log.toStdString();
        } else {
            EXPECT_TRUE(r.err.contains("Pellomar: Error! Communications lost.")) << r.err.toStdString();
            EXPECT_FALSE(log.contains("com> run")) << log.toStdString();
        }
        if (QString(row.name) == "never back") {
            double gone = -1, lost = -1;
            for (const QString& line : log.split('\n')) {
                const double at = line.trimmed().section(' ', 0, 0).toDouble();
                if (gone < 0 && line.contains("closed: device went away"))
                    gone = at;
                if (line.contains("msg Pellomar: Error! Communications lost."))
                    lost = at;
            }
            EXPECT_GE(lost - gone, 60.0) << log.toStdString();
            std::printf("under wine the message came %.3f s after the device went\n", lost - gone);
        }
    }
}

// --list-ports from the system's device information and COM names, and a
// usb: name that reaches no port refused before the run.
TEST_F(WineRun, ListPortsAndUsbNames)
{
    Unit unit;
    ASSERT_TRUE(unit.start(unitArgs({ "--no-tcp", "--pty" })));
    mapCom(unit.ptyPath);
    RunResult r = run({ "--list-ports" });
    EXPECT_RAN(r, 0);
    EXPECT_TRUE(r.out.startsWith("DEVICE")) << r.out.toStdString();
    EXPECT_TRUE(QRegularExpression(QString("^COM%1\\s+%1\\s").arg(kCom), QRegularExpression::MultilineOption)
                    .match(r.out)
                    .hasMatch())
        << r.out.toStdString();
    r = run({ "--list-ports", "--format", "json" });
    EXPECT_RAN(r, 0);
    const QJsonDocument doc = QJsonDocument::fromJson(r.out.toUtf8());
    ASSERT_TRUE(doc.isArray()) << r.out.toStdString();
    int found = 0;
    for (const QJsonValue& v : doc.array()) {
        const QJsonObject port = v.toObject();
        EXPECT_GE(port["com"].toArray().first().toInt(), 1);
        EXPECT_LE(port["com"].toArray().first().toInt(), 16) << "the machine's own ports stay above COM16";
        if (port["device"].toString() == QString("COM%1").arg(kCom)) {
            ++found;
            EXPECT_TRUE(port["in_use"].isBool()) << "told for COM1 to COM16";
        }
    }
    EXPECT_EQ(found, 1) << r.out.toStdString();
    EXPECT_FALSE(r.out.contains("\"COM3\"")) << "a COM name with no device behind it is no port";

    writeFile("ok.sld", "_SC \"x\"\n");
    r = run({ "--device", "usb:ffff:fffe", "ok.sld" });
    EXPECT_RAN(r, 2);
    EXPECT_TRUE(r.err.contains("no USB serial port usb:ffff:fffe is present")) << r.err.toStdString();
}

// A serial port on another machine, as on Linux: the demo through ser2net
// exporting the unit's pseudo-terminal with telnet(rfc2217), and a smaller
// image raw, both byte for byte; no COM port of the prefix is involved.
TEST_F(WineRun, DemoThroughANetworkSerialPortIsFlashedByteForByte)
{
    Unit unit;
    ASSERT_TRUE(unit.start(unitArgs({ "--no-tcp", "--pty", "--baud", "115200" })));
    Ser2netProcess ser2net;
    QVector<Ser2netProcess::Export> exports { { unit.ptyPath, true } };
    ASSERT_TRUE(ser2net.start(work_.path(), exports));
    const QByteArray image = writeDemo();
    ASSERT_FALSE(image.isEmpty());
    const RunResult r
        = run({ "--device", exports[0].url(), "--baud", "115200", "--log", "run.log", "demo.sld" });
    EXPECT_RAN(r, 0);
    EXPECT_EQ(readFile("flash/image-10000.bin"), image);
    EXPECT_TRUE(readFile("run.log").contains("COM-PORT-OPTION agreed"));

    ser2net.stop();
    QVector<Ser2netProcess::Export> raw { { unit.ptyPath, false } };
    ASSERT_TRUE(ser2net.start(work_.path(), raw));
    writeFile("flash.sld", kFlashScript);
    const RunResult r2 = run({ "--device", raw[0].url(), "--baud", "115200", "flash.sld" });
    EXPECT_RAN(r2, 0);
    EXPECT_EQ(readFile("flash/image-20000.bin"), image_);
}

// The recordings of tests/replay, made with the Linux runner, replayed
// against pellomar-run.exe: a good run and a failed one on each link end as
// recorded, and the replaying unit saw the bytes it saw then.
TEST_F(WineRun, RecordedRunsReplayedAgainstTheWindowsRunnerEndAsRecorded)
{
    const QString recordings = PELLOMAR_SOURCE_DIR "/tests/replay/recordings";
    QFile demo(PELLOMAR_DEMO_IMAGE);
    ASSERT_TRUE(demo.open(QIODevice::ReadOnly));
    writeFile("demo.bin", demo.readAll());
    for (const char* name : { "flash-tcp", "drop-tcp", "flash-pty", "drop-pty" }) {
        SCOPED_TRACE(name);
        const bool tcp = QString(name).endsWith("tcp");
        const QString transcript = recordings + "/" + name + ".log";
        const RunOutcome recorded = OutcomeOf(ReadText(transcript));
        QFile::remove(path("flash.sld"));
        ASSERT_TRUE(QFile::copy(recordings + "/flash.sld", path("flash.sld")));
        ReplayUnit unit(PELLOMAR_UNIT_BIN);
        ASSERT_TRUE(unit.start(QStringList { "--replay", transcript } + (tcp ? QStringList { "--port", "0" } : QStringList {})));
        QStringList link = comLinkOption();
        if (tcp)
            link = { "--tcp", QString("127.0.0.1:%1").arg(unit.port) };
        else
            mapCom(unit.ptyPath);
        const RunResult r = run(link + QStringList { "--log", "run.log", "flash.sld" });
        const int unitStatus = unit.waitForEnd(20000);
        const QString context = unit.output() + unit.errors() + "\nrun:\n" + r.err;
        EXPECT_RAN(r, recorded.exitStatus);
        EXPECT_EQ(unitStatus, 0) << context.toStdString();
        EXPECT_TRUE(unit.output().contains("replay passed: the tool did as recorded")) << context.toStdString();
        EXPECT_EQ(OutcomeOf(QString::fromUtf8(readFile("run.log"))).distinctMessages(), recorded.distinctMessages())
            << context.toStdString();
    }
}

// The outputs for other programs, from pellomar-run.exe: the events of three
// units, one failing, and of one unit on stdout, every line valid against
// the schema; the JUnit reports valid and read back; --check's forms.
TEST_F(WineRun, EventsJUnitReportAndCheckFormsForOtherPrograms)
{
    Unit a, b, drops;
    ASSERT_TRUE(a.start(ownUnitArgs("a", { "--port", "0" })));
    ASSERT_TRUE(b.start(ownUnitArgs("b", { "--no-tcp", "--pty" })));
    ASSERT_TRUE(drops.start(ownUnitArgs("drops", { "--port", "0", "--drop-after", "8000" })));
    mapCom(b.ptyPath);
    writeFile("flash.sld", kFlashScript);
    writeFile("units.txt",
        QString("a tcp:127.0.0.1:%1\nb com:%2\ndrops tcp:localhost:%3\n")
            .arg(a.port)
            .arg(kCom)
            .arg(drops.port)
            .toUtf8());
    ASSERT_TRUE(QDir(work_.path()).mkdir("logs"));
    RunResult r = run({ "--units", "units.txt", "--log", "logs", "--report", "run.json", "--events",
        "run.jsonl", "--junit", "junit.xml", "flash.sld" });
    EXPECT_RAN(r, 1);
    EXPECT_EQ(readFile("flash-b/image-20000.bin"), image_);
    ASSERT_EQ(eventsProblem("run.jsonl"), "") << readFile("run.jsonl").toStdString();
    EXPECT_EQ(reportProblem("run.json"), "");
    const QList<QJsonObject> events = readEvents("run.jsonl");
    QMap<QString, QJsonObject> ends;
    for (const QJsonObject& e : events) {
        if (e["event"] == "unit-end")
            ends[e["unit"].toString()] = e;
    }
    for (const auto& u : readJson("run.json")["units"].toArray()) {
        const QJsonObject unit = u.toObject();
        const QString name = unit["name"].toString();
        EXPECT_EQ(ends[name]["result"].toString(), unit["result"].toString()) << name.toStdString();
        EXPECT_EQ(ends[name]["lastMessage"].toString(), unit["lastMessage"].toString()) << name.toStdString();
    }
    EXPECT_EQ(ends["drops"]["result"].toString(), "failed");
    EXPECT_EQ(ends["b"]["result"].toString(), "succeeded");
    EXPECT_EQ(events.last()["exitStatus"].toInt(), 1);
    QString problem;
    const QJsonObject suite = readJUnit("junit.xml", problem)["suites"].toArray()[0].toObject();
    ASSERT_EQ(problem, "");
    EXPECT_EQ(suite["tests"].toInt(), 3);
    EXPECT_EQ(suite["failures"].toInt(), 1);
    const QJsonArray cases = suite["cases"].toArray();
    ASSERT_EQ(cases.size(), 3);
    EXPECT_EQ(cases[1].toObject()["classname"].toString(), QString("com %1").arg(kCom));
    EXPECT_EQ(cases[2].toObject()["result"].toString(), "failure");
    EXPECT_TRUE(cases[2].toObject()["systemOut"].toString().startsWith("transcript: logs/drops.log\n"));

    // One unit, the events on stdout.
    r = run(
        { "--tcp", QString("127.0.0.1:%1").arg(a.port), "--events", "-", "--junit", "one.xml", "flash.sld" });
    EXPECT_RAN(r, 0);
    writeFile("stdout.jsonl", r.out.toUtf8());
    ASSERT_EQ(eventsProblem("stdout.jsonl"), "") << r.out.toStdString();
    const QList<QJsonObject> one = eventsOf(r.out.toUtf8());
    EXPECT_EQ(one.last()["exitStatus"].toInt(-1), 0);
    int lines = 0;
    for (const QJsonObject& e : one)
        lines += e["event"] == "line";
    EXPECT_EQ(lines, 7);
    EXPECT_TRUE(r.err.contains("SUCCESS. Reading script file complete")) << r.err.toStdString();
    const QJsonObject oneCase
        = readJUnit("one.xml", problem)["suites"].toArray()[0].toObject()["cases"].toArray()[0].toObject();
    ASSERT_EQ(problem, "");
    EXPECT_EQ(oneCase["result"].toString(), "passed");

    writeFile("odd,name.sld", "_XX\n_LF image.bin\n_LD\n");
    r = run({ "--check", "--format", "github", "odd,name.sld" });
    EXPECT_RAN(r, 1);
    EXPECT_TRUE(r.out.startsWith("::error file=odd%2Cname.sld,line=1::unknown command '_XX'"))
        << r.out.toStdString();
    EXPECT_TRUE(r.out.contains("::warning file=odd%2Cname.sld,line=3::")) << r.out.toStdString();
    r = run({ "--check", "--format", "json", "odd,name.sld" });
    EXPECT_RAN(r, 1);
    EXPECT_EQ(QJsonDocument::fromJson(r.out.toUtf8()).array().size(), 2) << r.out.toStdString();
}

// A recording of a real boot loader, U-Boot in QEMU, replayed against
// pellomar-run.exe: U-Boot's prompt, its loads of S-records and its answers
// reach the Windows runner as they reached the Linux one.
TEST_F(WineRun, UBootRecordingReplayedAgainstTheWindowsRunnerEndsAsRecorded)
{
    const QString recordings = PELLOMAR_SOURCE_DIR "/tests/replay/recordings";
    const auto cases = RecordedCases(recordings);
    const auto c = std::find_if(
        cases.begin(), cases.end(), [](const RecordedCase& rc) { return rc.name == "uboot-flash"; });
    ASSERT_NE(c, cases.end());
    ASSERT_TRUE(MakeUBootImage(PELLOMAR_MAKE_IMAGE_BIN, work_.path(), *c));
    ASSERT_TRUE(QFile::copy(recordings + "/" + c->script, path(c->script)));
    ASSERT_TRUE(QFile::copy(recordings + "/" + c->settings, path(c->settings)));
    const QString transcript = recordings + "/uboot-flash.log";
    const RunOutcome recorded = OutcomeOf(ReadText(transcript));
    ReplayUnit unit(PELLOMAR_UNIT_BIN);
    ASSERT_TRUE(unit.start({ "--replay", transcript }));
    mapCom(unit.ptyPath);
    const RunResult r
        = run(comLinkOption() + QStringList { "--settings", c->settings, "--log", "run.log", c->script });
    const int unitStatus = unit.waitForEnd(20000);
    const QString context = unit.output() + unit.errors() + "\nrun:\n" + r.err;
    EXPECT_RAN(r, recorded.exitStatus);
    EXPECT_EQ(unitStatus, 0) << context.toStdString();
    EXPECT_TRUE(unit.output().contains("replay passed: the tool did as recorded")) << context.toStdString();
    const RunOutcome now = OutcomeOf(QString::fromUtf8(readFile("run.log")));
    EXPECT_EQ(now.messages.join('\n').toStdString(), recorded.messages.join('\n').toStdString())
        << context.toStdString();
    EXPECT_EQ(now.settingsLine, recorded.settingsLine) << "the settings file reads the same on Windows";
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
