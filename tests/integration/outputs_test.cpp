// The runner's outputs for other programs, on real runs against
// pellomar-unit: the event stream (--events), validated line by line against
// the schema in docs/events.md; the JUnit report (--junit), validated against
// the JUnit schema of the tests (junit/junit.xsd) and read back by
// junitparser; and --check's forms (gnu, github, json) with the problem
// matcher that reads the gnu one.
#include "RunnerFixture.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QJsonArray>
#include <QRegularExpression>
#include <QThread>
#include <csignal>
#include <gtest/gtest.h>

using namespace pellomar::test;

namespace {

QStringList kinds(const QList<QJsonObject>& events)
{
    QStringList out;
    for (const QJsonObject& e : events)
        out << e["event"].toString();
    return out;
}

QList<QJsonObject> ofUnit(const QList<QJsonObject>& events, const QString& unit, const QString& kind = {})
{
    QList<QJsonObject> out;
    for (const QJsonObject& e : events) {
        if (e["unit"].toString() == unit && (kind.isEmpty() || e["event"].toString() == kind))
            out << e;
    }
    return out;
}

// Where the `line` event of the script's line `number` is; -1: none.
qsizetype lineIndex(const QList<QJsonObject>& events, int number)
{
    for (qsizetype i = 0; i < events.size(); ++i) {
        if (events[i]["event"] == "line" && events[i]["line"].toInt() == number)
            return i;
    }
    return -1;
}

qint64 msOf(const QJsonObject& e, const char* field = "time")
{
    return QDateTime::fromString(e[field].toString(), Qt::ISODateWithMs).toMSecsSinceEpoch();
}

QString sha256Of(const QByteArray& bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// The console's lines with the figures that change from run to run masked.
QString withoutFigures(QString err)
{
    err.replace(QRegularExpression("[0-9.]+ KiB/s"), "R KiB/s");
    err.replace(QRegularExpression("bytes in [0-9.]+ s"), "bytes in T s");
    return err;
}

// The report with what differs from run to run left out: every message,
// upload and query as it was.
QJsonObject withoutTimes(QJsonObject report)
{
    for (const char* key : { "start", "end" })
        report.remove(key);
    QJsonArray units;
    for (const auto& u : report["units"].toArray()) {
        QJsonObject unit = u.toObject();
        for (const char* key : { "start", "end", "wallSeconds", "transcript", "link", "address" })
            unit.remove(key);
        for (const char* list : { "messages", "uploads", "queries" }) {
            QJsonArray items;
            for (const auto& item : unit[list].toArray()) {
                QJsonObject o = item.toObject();
                for (const char* key : { "time", "dataSeconds", "bytesPerSecond" })
                    o.remove(key);
                items << o;
            }
            unit[list] = items;
        }
        units << unit;
    }
    report["units"] = units;
    return report;
}

const char* const kQueryFlashAsk = "_TC \"^M\"\n"
                                   "_QC \"BOARD?\"\n"
                                   "; the image\n"
                                   "_LF image.bin\n"
                                   "_LA 20000\n"
                                   "_LV 2.1\n"
                                   "_LP 1\n"
                                   "_LD\n"
                                   "_WP\n"
                                   "_DQ \"Go on?\"\n"
                                   "_DO _SC \"went-on\"\n";

// One unit: the events tell every step as it happens, on standard output;
// the console and the report are what they are without --events.
TEST_F(RunnerTest, EventsOfOneUnitTellTheRunAndLeaveConsoleAndReportAsTheyWere)
{
    Unit unit;
    ASSERT_TRUE(unit.start(unitArgs({ "--port", "0", "--reply", "BOARD?=REV B" })));
    writeFile("flash.sld", kQueryFlashAsk);
    const QString link = QString("127.0.0.1:%1").arg(unit.port);
    const QStringList common { "--tcp", link, "--answer", "ok" };
    const RunResult plain
        = run(common + QStringList { "--report", "plain.json", "--log", "plain.log", "flash.sld" });
    EXPECT_RAN(plain, 0);
    const RunResult r = run(common
        + QStringList { "--report", "run.json", "--log", "run.log", "--events", "-", "--junit", "junit.xml",
            "flash.sld" });
    EXPECT_RAN(r, 0);

    EXPECT_EQ(withoutFigures(r.err), withoutFigures(plain.err));
    EXPECT_EQ(reportProblem("run.json"), "");
    EXPECT_EQ(withoutTimes(readJson("run.json")), withoutTimes(readJson("plain.json")));

    writeFile("stdout.jsonl", r.out.toUtf8());
    ASSERT_EQ(eventsProblem("stdout.jsonl"), "") << r.out.toStdString();
    const QList<QJsonObject> events = eventsOf(r.out.toUtf8());
    const QStringList k = kinds(events);
    ASSERT_GE(k.size(), 4);
    EXPECT_EQ(k.first(), "run-start");
    EXPECT_EQ(k[1], "unit-start");
    EXPECT_EQ(k.last(), "run-end");

    const QJsonObject start = events.first();
    EXPECT_EQ(start["script"].toObject()["sha256"].toString(), sha256Of(kQueryFlashAsk));
    EXPECT_EQ(start["units"].toArray()[0].toObject()["link"].toString(), "tcp " + link);
    EXPECT_EQ(events[1]["transcript"].toString(), "run.log");
    EXPECT_EQ(events[1]["address"].toString(), "127.0.0.1");

    // Each command line with its line of the file, and the query's reply
    // before the line after it.
    QStringList lines;
    for (const QJsonObject& e : events) {
        if (e["event"] == "line")
            lines << QString("%1 %2").arg(e["line"].toInt()).arg(e["text"].toString());
        if (e["event"] == "query")
            lines << "query " + e["query"].toString() + " -> " + e["reply"].toString();
    }
    const QStringList expected { "1 _TC \"^M\"", "2 _QC \"BOARD?\"", "query BOARD? -> REV B",
        "4 _LF image.bin", "5 _LA 20000", "6 _LV 2.1", "7 _LP 1", "8 _LD", "9 _WP", "10 _DQ \"Go on?\"",
        "11 _DO _SC \"went-on\"", "11 _SC \"went-on\"" };
    EXPECT_EQ(lines, expected);

    const QList<QJsonObject> uploadStart = ofUnit(events, "u1", "upload-start");
    ASSERT_EQ(uploadStart.size(), 1);
    EXPECT_EQ(uploadStart[0]["file"].toString(), "image.bin");
    EXPECT_EQ(uploadStart[0]["size"].toInt(), kImageSize);
    EXPECT_EQ(uploadStart[0]["address"].toString(), "20000");
    EXPECT_EQ(uploadStart[0]["version"].toString(), "2.1");
    // The hash is of the bytes sent, which the start cannot know yet.
    EXPECT_FALSE(uploadStart[0].contains("sha256"));
    int sum = 0;
    for (const char c : image_)
        sum += static_cast<unsigned char>(c);
    EXPECT_EQ(uploadStart[0]["checksum"].toString(), QString::number(sum & 0xffff, 16));
    const QList<QJsonObject> uploadEnd = ofUnit(events, "u1", "upload-end");
    ASSERT_EQ(uploadEnd.size(), 1);
    EXPECT_TRUE(uploadEnd[0]["complete"].toBool());
    EXPECT_EQ(uploadEnd[0]["bytesHanded"].toInt(), kImageSize);
    EXPECT_EQ(uploadEnd[0]["bytesOnWire"].toInt(), kImageSize);
    const QJsonObject reported
        = readJson("run.json")["units"].toArray()[0].toObject()["uploads"].toArray()[0].toObject();
    EXPECT_EQ(uploadEnd[0]["sha256"].toString(), sha256Of(image_));
    EXPECT_EQ(uploadEnd[0]["sha256"].toString(), reported["sha256"].toString());
    EXPECT_LT(k.indexOf("upload-start"), k.indexOf("upload-end"));
    // The unit's reply to the upload once it is in, as the report keeps it,
    // before the script's next line.
    const QList<QJsonObject> replies = ofUnit(events, "u1", "upload-reply");
    ASSERT_EQ(replies.size(), 1);
    EXPECT_EQ(replies[0]["file"].toString(), "image.bin");
    EXPECT_EQ(replies[0]["reply"].toString(), reported["reply"].toString());
    EXPECT_TRUE(replies[0]["reply"].toString().endsWith(">")) << replies[0]["reply"].toString().toStdString();
    EXPECT_LT(k.indexOf("upload-end"), k.indexOf("upload-reply"));
    EXPECT_LT(k.indexOf("upload-reply"), lineIndex(events, 9));
    EXPECT_EQ(k.indexOf("failed-on"), -1);
    EXPECT_EQ(k.indexOf("transcript-error"), -1);

    const QList<QJsonObject> questions = ofUnit(events, "u1", "question");
    ASSERT_EQ(questions.size(), 1);
    EXPECT_EQ(questions[0]["text"].toString(), "Go on?");
    EXPECT_EQ(questions[0]["box"].toString(), "ok-cancel");
    EXPECT_EQ(questions[0]["answer"].toString(), "ok");
    EXPECT_EQ(questions[0]["answeredBy"].toString(), "--answer");
    EXPECT_EQ(
        ofUnit(events, "u1", "status").last()["text"].toString(), "SUCCESS. Reading script file complete");

    const QJsonObject end = ofUnit(events, "u1", "unit-end").value(0);
    EXPECT_EQ(end["result"].toString(), "succeeded");
    EXPECT_EQ(end["exitStatus"].toInt(-1), 0);
    EXPECT_EQ(end["lastMessage"].toString(), "SUCCESS. Reading script file complete");
    EXPECT_EQ(end["bytesUploaded"].toInt(), kImageSize);
    EXPECT_EQ(events.last()["exitStatus"].toInt(-1), 0);
    // Times only go forward.
    for (qsizetype i = 1; i < events.size(); ++i)
        EXPECT_LE(msOf(events[i - 1]), msOf(events[i])) << k[i].toStdString();

    QString problem;
    const QJsonObject junit = readJUnit("junit.xml", problem);
    ASSERT_EQ(problem, "");
    const QJsonObject suite = junit["suites"].toArray()[0].toObject();
    EXPECT_EQ(suite["name"].toString(), "flash.sld");
    EXPECT_EQ(suite["tests"].toInt(), 1);
    const QJsonObject testCase = suite["cases"].toArray()[0].toObject();
    EXPECT_EQ(testCase["name"].toString(), "u1");
    EXPECT_EQ(testCase["classname"].toString(), "tcp " + link);
    EXPECT_EQ(testCase["result"].toString(), "passed");
    const QString out = testCase["systemOut"].toString();
    EXPECT_TRUE(out.startsWith("transcript: run.log\n")) << out.toStdString();
    EXPECT_TRUE(out.contains(" Pellomar - Query: Go on? -> OK (--answer ok)\n")) << out.toStdString();
    EXPECT_TRUE(out.contains(" query BOARD? -> REV B\n")) << out.toStdString();
    EXPECT_TRUE(out.contains(" status: SUCCESS. Reading script file complete\n")) << out.toStdString();
}

// Three units, one of which loses its link in the middle of the upload: one
// stream with every unit's events in order, the JUnit report with a failure,
// and both say what the report and the table say.
TEST_F(RunnerTest, ThreeUnitsOneFailingTheirEventsAndJUnitReport)
{
    Unit left, right, drops;
    ASSERT_TRUE(left.start(ownUnitArgs("left", { "--port", "0", "--reply", "BOARD?=REV B" })));
    // Paced, so that the upload takes a while.
    ASSERT_TRUE(right.start(ownUnitArgs("right", { "--no-tcp", "--pty", "--baud", "57600" })));
    ASSERT_TRUE(drops.start(ownUnitArgs("drops", { "--port", "0", "--drop-after", "8000" })));
    writeFile("rack.txt",
        QString("left tcp:127.0.0.1:%1\nright device:%2\ndrops tcp:localhost:%3\n")
            .arg(left.port)
            .arg(right.ptyPath)
            .arg(drops.port)
            .toUtf8());
    writeFile("flash.sld", QByteArray(kFlashScript).replace("_LF", "_QC \"BOARD?\"\n_LF"));
    ASSERT_TRUE(QDir(work_.path()).mkdir("logs"));
    const RunResult r = run({ "--units", "rack.txt", "--baud", "57600", "--log", "logs", "--report",
        "run.json", "--events", "run.jsonl", "--junit", "junit.xml", "flash.sld" });
    EXPECT_RAN(r, 1);
    EXPECT_EQ(readFile("flash-left/image-20000.bin"), image_);
    EXPECT_EQ(readFile("flash-right/image-20000.bin"), image_);
    // The table stays on stdout.
    EXPECT_TRUE(r.out.contains(QRegularExpression("\ndrops +tcp \\S+ +failed +1 "))) << r.out.toStdString();

    ASSERT_EQ(eventsProblem("run.jsonl"), "") << readFile("run.jsonl").toStdString();
    ASSERT_EQ(reportProblem("run.json"), "");
    const QList<QJsonObject> events = readEvents("run.jsonl");
    const QJsonObject report = readJson("run.json");
    QMap<QString, QJsonObject> reported;
    for (const auto& u : report["units"].toArray())
        reported[u.toObject()["name"].toString()] = u.toObject();

    const QStringList names { "left", "right", "drops" };
    QStringList runUnits;
    for (const auto& u : events.first()["units"].toArray())
        runUnits << u.toObject()["name"].toString();
    EXPECT_EQ(runUnits, names);
    for (const QString& name : names) {
        SCOPED_TRACE(name.toStdString());
        const QJsonObject end = ofUnit(events, name, "unit-end").value(0);
        // One source: the stream's end of each unit is the report's.
        EXPECT_EQ(end["result"].toString(), reported[name]["result"].toString());
        EXPECT_EQ(end["exitStatus"].toInt(-1), reported[name]["exitStatus"].toInt(-2));
        EXPECT_EQ(end["lastMessage"].toString(), reported[name]["lastMessage"].toString());
        EXPECT_EQ(end["bytesUploaded"].toInt(), reported[name]["bytesUploaded"].toInt());
        EXPECT_EQ(ofUnit(events, name, "unit-start").value(0)["link"].toString(),
            reported[name]["link"].toString());
        EXPECT_EQ(ofUnit(events, name, "query").size(), 1);
        // Each upload's end with the hash of what was sent, and the unit's
        // reply after it: what the report has, the cut one too.
        const QJsonArray uploads = reported[name]["uploads"].toArray();
        const QList<QJsonObject> ends = ofUnit(events, name, "upload-end");
        const QList<QJsonObject> replies = ofUnit(events, name, "upload-reply");
        ASSERT_EQ(uploads.size(), 1);
        ASSERT_EQ(ends.size(), 1);
        ASSERT_EQ(replies.size(), 1);
        EXPECT_EQ(ends[0]["sha256"].toString(), uploads[0].toObject()["sha256"].toString());
        EXPECT_EQ(replies[0]["reply"].toString(), uploads[0].toObject()["reply"].toString());
        EXPECT_LE(msOf(ends[0]), msOf(replies[0]));
        // Each unit's events in the order they happened, by their times too.
        const QList<QJsonObject> own = ofUnit(events, name);
        for (qsizetype i = 1; i < own.size(); ++i)
            EXPECT_LE(msOf(own[i - 1]), msOf(own[i])) << own[i]["event"].toString().toStdString();
        // At most ten progress events a second, each on from the last.
        const QList<QJsonObject> progress = ofUnit(events, name, "upload-progress");
        for (qsizetype i = 1; i < progress.size(); ++i) {
            EXPECT_GE(msOf(progress[i]) - msOf(progress[i - 1]), 100) << i;
            EXPECT_GE(progress[i]["bytesHanded"].toInt(), progress[i - 1]["bytesHanded"].toInt());
            EXPECT_GE(progress[i]["bytesOnWire"].toInt(), progress[i - 1]["bytesOnWire"].toInt());
        }
        for (const QJsonObject& p : progress)
            EXPECT_LE(p["bytesOnWire"].toInt(), p["bytesHanded"].toInt());
    }
    EXPECT_EQ(ofUnit(events, "drops", "unit-end").value(0)["result"].toString(), "failed");
    const QJsonObject dropped = ofUnit(events, "drops", "upload-end").value(0);
    EXPECT_FALSE(dropped["complete"].toBool());
    EXPECT_LT(dropped["bytesHanded"].toInt(), kImageSize);
    // The paced unit's upload takes a while: its progress is told as it
    // goes. Over TCP the eleven blocks go out within a few tenths of a
    // second, and no more than ten a second are told.
    EXPECT_GE(ofUnit(events, "right", "upload-progress").size(), 1);
    const QList<QJsonObject> fast = ofUnit(events, "left", "upload-progress");
    const qint64 fastMs = msOf(ofUnit(events, "left", "upload-end").value(0))
        - msOf(ofUnit(events, "left", "upload-start").value(0));
    EXPECT_LE(fast.size(), fastMs / 100 + 1) << fastMs;
    EXPECT_EQ(events.last()["exitStatus"].toInt(), 1);

    QString problem;
    const QJsonObject junit = readJUnit("junit.xml", problem);
    ASSERT_EQ(problem, "");
    const QJsonObject suite = junit["suites"].toArray()[0].toObject();
    EXPECT_EQ(suite["tests"].toInt(), 3);
    EXPECT_EQ(suite["failures"].toInt(), 1);
    EXPECT_EQ(suite["errors"].toInt(), 0);
    const QJsonArray cases = suite["cases"].toArray();
    ASSERT_EQ(cases.size(), 3);
    for (qsizetype i = 0; i < 3; ++i) {
        const QJsonObject c = cases[i].toObject();
        const QJsonObject& u = reported[names[i]];
        SCOPED_TRACE(names[i].toStdString());
        EXPECT_EQ(c["name"].toString(), names[i]);
        EXPECT_EQ(c["classname"].toString(), u["link"].toString());
        EXPECT_NEAR(c["time"].toDouble(), u["wallSeconds"].toDouble(), 0.0015);
        EXPECT_TRUE(c["systemOut"].toString().startsWith("transcript: logs/" + names[i] + ".log\n"));
    }
    EXPECT_EQ(cases[0].toObject()["result"].toString(), "passed");
    const QJsonObject failed = cases[2].toObject();
    EXPECT_EQ(failed["result"].toString(), "failure");
    EXPECT_EQ(failed["message"].toString(), reported["drops"]["lastMessage"].toString());
    EXPECT_EQ(
        failed["text"].toString(), "failed, exit status 1: " + reported["drops"]["lastMessage"].toString());
    EXPECT_TRUE(failed["systemOut"].toString().contains("Pellomar: Upload cancelled/incomplete!!!"));
}

// Units that did not run their script to its end are errors, not failures:
// one whose host name does not resolve is not run.
TEST_F(RunnerTest, UnitNotRunIsAnErrorOfTheJUnitReport)
{
    Unit good;
    ASSERT_TRUE(good.start(ownUnitArgs("good", { "--port", "0" })));
    writeFile("loader.sld", "_TC \"^M\"\n");
    writeFile("two.txt",
        QString("good tcp:127.0.0.1:%1\nnowhere "
                "tcp:a123456789a123456789a123456789a123456789a123456789a123456789abcd.invalid:3000\n")
            .arg(good.port)
            .toUtf8());
    const RunResult r
        = run({ "--units", "two.txt", "--events", "run.jsonl", "--junit", "junit.xml", "loader.sld" });
    EXPECT_RAN(r, 1);
    ASSERT_EQ(eventsProblem("run.jsonl"), "");
    const QList<QJsonObject> events = readEvents("run.jsonl");
    EXPECT_EQ(ofUnit(events, "nowhere", "unit-end").value(0)["result"].toString(), "not run");
    EXPECT_TRUE(ofUnit(events, "nowhere", "error").value(0)["text"].toString().startsWith("cannot resolve"));
    QString problem;
    const QJsonObject suite = readJUnit("junit.xml", problem)["suites"].toArray()[0].toObject();
    ASSERT_EQ(problem, "");
    EXPECT_EQ(suite["failures"].toInt(), 0);
    EXPECT_EQ(suite["errors"].toInt(), 1);
    const QJsonObject notRun = suite["cases"].toArray()[1].toObject();
    EXPECT_EQ(notRun["result"].toString(), "error");
    EXPECT_EQ(notRun["type"].toString(), "not run");
    EXPECT_TRUE(notRun["message"].toString().startsWith("cannot resolve"));
    EXPECT_EQ(suite["cases"].toArray()[0].toObject()["result"].toString(), "passed");
}

// Ctrl-C and SIGTERM: however a run is stopped, its stream ends with every
// unit's end and the run's, and its JUnit report has each unit as an error,
// one unit alone too (its stop-watcher writes both).
struct StopRow {
    const char* name;
    int signal;
    bool several;
    bool toStdout; // --events -
    bool killOne; // one unit's process dies first
};

void PrintTo(const StopRow& row, std::ostream* os)
{
    *os << row.name;
}

class StoppedRun : public RunnerTest, public ::testing::WithParamInterface<StopRow> { };

TEST_P(StoppedRun, EndsItsEvents)
{
    const StopRow& row = GetParam();
    const QString events = row.toStdout ? "-" : "run.jsonl";
    Unit a, b;
    QProcess p;
    if (row.several) {
        startTwoWaitingUnits(p, a, b, { "--events", events, "--junit", "junit.xml" });
        if (HasFatalFailure())
            return;
    } else {
        ASSERT_TRUE(a.start(unitArgs({ "--port", "0", "--silent" })));
        writeFile("flash.sld", kFlashScript);
        startRunner(p,
            { "--tcp", QString("127.0.0.1:%1").arg(a.port), "--events", events, "--junit", "junit.xml",
                "flash.sld" });
        ASSERT_TRUE(p.waitForStarted(5000));
        p.setReadChannel(QProcess::StandardError);
        QByteArray err;
        while (!err.contains("Connection established") && p.waitForReadyRead(10000))
            err += p.readAllStandardError();
        ASSERT_TRUE(err.contains("Connection established")) << err.toStdString();
        QThread::msleep(300); // the script's first line runs
    }
    if (row.killOne) {
        const auto child
            = QRegularExpression(QString("^(\\d+) .*--child u1 --child-parent %1 ").arg(p.processId()),
                QRegularExpression::MultilineOption)
                  .match(QString::fromUtf8(readProcesses()));
        ASSERT_TRUE(child.hasMatch());
        ::kill(pid_t(child.captured(1).toLongLong()), SIGKILL);
        QThread::msleep(500);
    }
    ::kill(pid_t(p.processId()), row.signal);
    ASSERT_TRUE(p.waitForFinished(10000));
    EXPECT_EQ(p.exitCode(), 128 + row.signal);
    const QByteArray out = p.readAllStandardOutput();
    // The summary of several units is on stdout, or on stderr when stdout
    // holds the events.
    const QByteArray table = row.toStdout ? p.readAllStandardError() : out;
    EXPECT_EQ(table.count("interrupted  130"), row.killOne ? 1 : row.several ? 2 : 0) << table.toStdString();
    if (row.toStdout)
        writeFile("run.jsonl", out);
    ASSERT_EQ(eventsProblem("run.jsonl"), "") << readFile("run.jsonl").toStdString();
    const QList<QJsonObject> stream = readEvents("run.jsonl");
    EXPECT_EQ(stream.last()["exitStatus"].toInt(), 128 + row.signal);
    const QStringList names = row.several ? QStringList { "u1", "u2" } : QStringList { "u1" };
    for (const QString& name : names) {
        SCOPED_TRACE(name.toStdString());
        const QJsonObject end = ofUnit(stream, name, "unit-end").value(0);
        if (row.killOne && name == "u1") {
            EXPECT_EQ(end["result"].toString(), "crashed");
            EXPECT_EQ(end["exitStatus"].toInt(), 137);
            EXPECT_TRUE(end["lastMessage"].toString().contains("signal 9"))
                << end["lastMessage"].toString().toStdString();
        } else {
            EXPECT_EQ(end["result"].toString(), "interrupted");
            // One unit ends with the request's status; several, each as on Ctrl-C.
            EXPECT_EQ(end["exitStatus"].toInt(), row.several ? 130 : 128 + row.signal);
        }
    }
    QString problem;
    const QJsonObject suite = readJUnit("junit.xml", problem)["suites"].toArray()[0].toObject();
    ASSERT_EQ(problem, "");
    const QJsonArray cases = suite["cases"].toArray();
    ASSERT_EQ(cases.size(), names.size());
    EXPECT_EQ(suite["errors"].toInt(), names.size());
    EXPECT_EQ(suite["failures"].toInt(), 0);
    for (qsizetype i = 0; i < cases.size(); ++i) {
        const QJsonObject c = cases[i].toObject();
        SCOPED_TRACE(c["name"].toString().toStdString());
        EXPECT_EQ(c["name"].toString(), names[i]);
        EXPECT_EQ(c["result"].toString(), "error");
        // The JUnit report says what the stream's unit-end says.
        const QJsonObject end = ofUnit(stream, names[i], "unit-end").value(0);
        EXPECT_EQ(c["type"].toString(), end["result"].toString());
        EXPECT_EQ(c["message"].toString(), end["lastMessage"].toString());
        EXPECT_TRUE(c["text"].toString().contains(QString("exit status %1").arg(end["exitStatus"].toInt())))
            << c["text"].toString().toStdString();
    }
    EXPECT_EQ(cases[0].toObject()["type"].toString(), row.killOne ? "crashed" : "interrupted");
}

const StopRow kStopRows[] = {
    { "OneUnitCtrlC", SIGINT, false, false, false },
    { "OneUnitSigtermOnStdout", SIGTERM, false, true, false },
    { "SeveralCtrlCOnStdout", SIGINT, true, true, false },
    { "SeveralSigtermOneCrashed", SIGTERM, true, false, true },
};

INSTANTIATE_TEST_SUITE_P(Stops, StoppedRun, ::testing::ValuesIn(kStopRows),
    [](const auto& info) { return std::string(info.param.name); });

// Events that cannot be written (a full disk, a reader that went away) do
// not stop the flash: the unit gets its image, the run says so at its end
// and does not end as a success.
TEST_F(RunnerTest, EventsThatCannotBeWrittenFailTheRunAtItsEnd)
{
    Unit unit;
    ASSERT_TRUE(unit.start(unitArgs({ "--port", "0" })));
    writeFile("flash.sld", kFlashScript);
    const RunResult r = run({ "--tcp", QString("127.0.0.1:%1").arg(unit.port), "--events", "/dev/full",
        "--junit", "junit.xml", "flash.sld" });
    EXPECT_RAN(r, 2);
    EXPECT_EQ(readFile("flash/image-20000.bin"), image_);
    EXPECT_TRUE(r.err.contains("SUCCESS. Reading script file complete")) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains("pellomar-run: cannot write events /dev/full: No space left on device\n"))
        << r.err.toStdString();
    EXPECT_EQ(r.err.count("cannot write events"), 1);
    QString problem;
    readJUnit("junit.xml", problem);
    EXPECT_EQ(problem, "");
}

// What a unit or a script may hold, any byte at all: the report, the events
// and the JUnit report stay valid, and each byte that is not UTF-8 reads as
// its Latin-1 character.
TEST_F(RunnerTest, BytesThatAreNotTextKeepEveryOutputValid)
{
    Unit unit;
    ASSERT_TRUE(unit.start(unitArgs({ "--port", "0" })));
    // A surrogate and an overlong form (not UTF-8 at all), a character XML
    // cannot hold, a control character and the characters XML escapes.
    const QByteArray text = "odd \xed\xa0\x80 \xe0\x80\x80 \xef\xbf\xbe \x01 <&>\" end";
    writeFile("odd.sld", "_TC \"^M\"\n_DM \"" + text + "\"\n");
    const RunResult r = run({ "--tcp", QString("127.0.0.1:%1").arg(unit.port), "--report", "run.json",
        "--events", "run.jsonl", "--junit", "junit.xml", "odd.sld" });
    EXPECT_RAN(r, 0);
    EXPECT_EQ(reportProblem("run.json"), "");
    ASSERT_EQ(eventsProblem("run.jsonl"), "");
    const QString latin1 = QString::fromLatin1("odd \xed\xa0\x80 \xe0\x80\x80 ");
    const QList<QJsonObject> messages = ofUnit(readEvents("run.jsonl"), "u1", "message");
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages[0]["text"].toString().startsWith(latin1))
        << messages[0]["text"].toString().toStdString();
    EXPECT_TRUE(messages[0]["text"].toString().endsWith(QString::fromUtf8("\xef\xbf\xbe \x01 <&>\" end")));
    bool found = false;
    for (const auto& m : readJson("run.json")["units"].toArray()[0].toObject()["messages"].toArray())
        found = found || m.toObject()["text"].toString().startsWith(latin1);
    EXPECT_TRUE(found);
    QString problem;
    const QJsonObject testCase
        = readJUnit("junit.xml", problem)["suites"].toArray()[0].toObject()["cases"].toArray()[0].toObject();
    ASSERT_EQ(problem, "");
    EXPECT_TRUE(testCase["systemOut"].toString().contains(latin1 + "\\uFFFE \\x01 <&>\" end"))
        << testCase["systemOut"].toString().toStdString();
}

// ---- --check for CI ---------------------------------------------------------------

// The findings of a script with errors and warnings, in each form: the gnu
// lines as the shipped problem matcher reads them, the workflow commands as
// GitHub unescapes them and the json array all say the same.
TEST_F(RunnerTest, CheckFormsSayTheSameFindings)
{
    // A name with the characters GitHub escapes in a property.
    const QString name = "odd,name:100%.sld";
    writeFile(name, "_TC \"^M\"\n_XX\n_LF image.bin\n_LD\n_SC hello\n_DY\t10\n");
    writeFile("clean.sld", "_TC \"^M\"\n");

    const RunResult json = run({ "--check", "--format", "json", name, "clean.sld" });
    EXPECT_RAN(json, 1);
    QJsonParseError error {};
    const QJsonArray findings = QJsonDocument::fromJson(json.out.toUtf8(), &error).array();
    ASSERT_EQ(error.error, QJsonParseError::NoError) << json.out.toStdString();
    ASSERT_GE(findings.size(), 4) << json.out.toStdString();
    QStringList fromJson;
    bool warned = false;
    for (const auto& f : findings) {
        const QJsonObject o = f.toObject();
        EXPECT_EQ(o.keys(), (QStringList { "file", "line", "message", "severity" }));
        fromJson << QString("%1|%2|%3|%4")
                        .arg(o["file"].toString())
                        .arg(o["line"].toInt())
                        .arg(o["severity"].toString(), o["message"].toString());
        warned = warned || o["severity"] == "warning";
    }
    EXPECT_TRUE(warned);

    // The problem matcher shipped for the gnu form.
    QFile matcherFile(PELLOMAR_SOURCE_DIR "/packaging/pellomar-check-matcher.json");
    ASSERT_TRUE(matcherFile.open(QIODevice::ReadOnly));
    const QJsonObject matcher
        = QJsonDocument::fromJson(matcherFile.readAll()).object()["problemMatcher"].toArray()[0].toObject();
    EXPECT_EQ(matcher["owner"].toString(), "pellomar-run-check");
    const QJsonObject pattern = matcher["pattern"].toArray()[0].toObject();
    const QRegularExpression rx(pattern["regexp"].toString());
    ASSERT_TRUE(rx.isValid());
    const RunResult gnu = run({ "--check", name, "clean.sld" });
    EXPECT_RAN(gnu, 1);
    QStringList fromGnu;
    for (const QString& line : gnu.out.split('\n', Qt::SkipEmptyParts)) {
        const auto m = rx.match(line);
        if (!m.hasMatch())
            continue;
        fromGnu << QString("%1|%2|%3|%4")
                       .arg(m.captured(pattern["file"].toInt()), m.captured(pattern["line"].toInt()),
                           m.captured(pattern["severity"].toInt()), m.captured(pattern["message"].toInt()));
    }
    EXPECT_EQ(fromGnu, fromJson) << gnu.out.toStdString();
    EXPECT_TRUE(gnu.out.contains("clean.sld: no problems found\n"));

    const RunResult github = run({ "--check", "--format", "github", name, "clean.sld" });
    EXPECT_RAN(github, 1);
    static const QRegularExpression command("^::(error|warning) file=([^,]*),line=(\\d+)::(.*)$");
    const auto unescape = [](QString s) {
        for (const auto& [code, c] :
            { std::pair { "%0D", "\r" }, { "%0A", "\n" }, { "%3A", ":" }, { "%2C", "," }, { "%25", "%" } })
            s.replace(code, c);
        return s;
    };
    QStringList fromGitHub;
    for (const QString& line : github.out.split('\n', Qt::SkipEmptyParts)) {
        const auto m = command.match(line);
        if (m.hasMatch())
            fromGitHub << QString("%1|%2|%3|%4")
                              .arg(unescape(m.captured(2)), m.captured(3), m.captured(1),
                                  unescape(m.captured(4)));
    }
    EXPECT_EQ(fromGitHub, fromJson) << github.out.toStdString();
    EXPECT_TRUE(github.out.contains("::error file=odd%2Cname%3A100%25.sld,line=2::"))
        << github.out.toStdString();

    // Nothing to find: an empty array, exit status 0.
    const RunResult none = run({ "--check", "--format", "json", "clean.sld" });
    EXPECT_RAN(none, 0);
    EXPECT_EQ(none.out, "[]\n");
}

// A run refused before it starts makes no events file.
TEST_F(RunnerTest, RunRefusedBeforeItStartsMakesNoEventsFile)
{
    writeFile("ok.sld", "_FI\n");
    const QStringList refused[] = {
        { "--check", "--events", "made.jsonl", "ok.sld" },
        { "--events", "made.jsonl", "--tcp", "127.0.0.1:9", "missing.sld" },
        { "--events", "made.jsonl", "--junit", ".", "--tcp", "127.0.0.1:9", "ok.sld" },
    };
    for (const QStringList& args : refused) {
        const RunResult r = run(args);
        EXPECT_RAN(r, 2);
        EXPECT_FALSE(QFile::exists(path("made.jsonl"))) << args.join(' ').toStdString();
    }
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
