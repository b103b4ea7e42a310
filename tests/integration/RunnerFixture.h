// The fixture of the runs of pellomar-run against pellomar-unit in real
// time: a fresh folder, the sample image, units on free ports or ptys, and
// the runner started as this build has it (natively, or the Windows build
// under wine). Every test starts its own unit.
#pragma once

#include "FileNameRows.h"
#include "support/UnitProcess.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <csignal>
#include <cstdint>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

namespace pellomar::test {

constexpr int kRunTimeoutMs = 80000;

// Small enough to be quick, large enough for whole blocks and a rest.
constexpr int kImageSize = 21000;

QByteArray sampleImage(int size, std::uint32_t seed = 7)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (auto& b : bytes) {
        seed = seed * 1664525u + 1013904223u;
        b = char(seed >> 24);
    }
    return bytes;
}

struct RunResult {
    int exitCode = -1;
    bool crashed = false;
    QString out;
    QString err;
};

// One pellomar-unit process; stopped when the test ends.
struct Unit : pellomar::test::UnitProcess {
    Unit()
        : UnitProcess(PELLOMAR_UNIT_BIN)
    {
    }
};

// A loader of the tests' own, which refuses every image in its own words
// (pellomar-unit has no such verdict).
struct VerdictUnit : UnitProcess {
    VerdictUnit()
        : UnitProcess("python3")
    {
    }
    bool start()
    {
        return UnitProcess::start({ PELLOMAR_SOURCE_DIR "/tests/integration/verdict_unit.py", kVerdict });
    }
    static constexpr const char* kVerdict = "ERROR flash write failed at 0x10000";
};

#define EXPECT_RAN(r, code)                                                                                  \
    do {                                                                                                     \
        ASSERT_FALSE((r).crashed) << (r).err.toStdString();                                                  \
        EXPECT_EQ((r).exitCode, code) << (r).err.toStdString();                                              \
    } while (0)

class RunnerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(work_.isValid());
        ASSERT_TRUE(QDir(work_.path()).mkdir("flash"));
        writeFile("image.bin", image_);
    }

    QString path(const QString& name) const { return work_.filePath(name); }

    void writeFile(const QString& name, const QByteArray& bytes)
    {
        QFile f(path(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }

    QByteArray readFile(const QString& name) const
    {
        QFile f(path(name));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    // The runner: this build's own program, or another (wine and the .exe).
    QString runProgram_ = PELLOMAR_RUN_BIN;
    QStringList runPrefix_;

    // Starts the runner in the test's folder with stdin on the null device.
    void startRunner(QProcess& p, const QStringList& args)
    {
        p.setWorkingDirectory(work_.path());
        p.setStandardInputFile(QProcess::nullDevice());
        p.start(runProgram_, runPrefix_ + args);
    }

    // stdin: the null device, or a file of the test's folder ("file:NAME"),
    // or these bytes through a pipe that closes after them.
    RunResult run(
        const QStringList& args, const QStringList& extraEnv = {}, const QByteArray& stdinBytes = {})
    {
        QProcess p;
        p.setWorkingDirectory(work_.path());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const QString& kv : extraEnv)
            env.insert(kv.section('=', 0, 0), kv.section('=', 1));
        p.setProcessEnvironment(env);
        if (stdinBytes.startsWith("file:"))
            p.setStandardInputFile(path(QString::fromUtf8(stdinBytes.mid(5))));
        else if (stdinBytes.isEmpty())
            p.setStandardInputFile(QProcess::nullDevice());
        p.start(runProgram_, runPrefix_ + args);
        if (!stdinBytes.isEmpty() && !stdinBytes.startsWith("file:") && p.waitForStarted(5000)) {
            p.write(stdinBytes);
            p.closeWriteChannel();
        }
        RunResult r;
        if (!p.waitForStarted(5000) || !p.waitForFinished(kRunTimeoutMs)) {
            p.kill();
            p.waitForFinished(3000);
            r.crashed = true;
        }
        r.crashed = r.crashed || p.exitStatus() == QProcess::CrashExit;
        r.exitCode = p.exitCode();
        r.out = QString::fromUtf8(p.readAllStandardOutput());
        r.err = QString::fromUtf8(p.readAllStandardError());
        return r;
    }

    // Several runs at once, each with its arguments and environment, for
    // cases that wait for the upload pauses and need not wait one by one.
    std::vector<RunResult> runAll(const std::vector<std::pair<QStringList, QStringList>>& runs)
    {
        std::vector<std::unique_ptr<QProcess>> ps;
        for (const auto& [args, extraEnv] : runs) {
            auto p = std::make_unique<QProcess>();
            p->setWorkingDirectory(work_.path());
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            for (const QString& kv : extraEnv)
                env.insert(kv.section('=', 0, 0), kv.section('=', 1));
            p->setProcessEnvironment(env);
            p->setStandardInputFile(QProcess::nullDevice());
            p->start(runProgram_, runPrefix_ + args);
            ps.push_back(std::move(p));
        }
        std::vector<RunResult> results;
        for (auto& p : ps) {
            RunResult r;
            if (!p->waitForStarted(5000) || !p->waitForFinished(kRunTimeoutMs)) {
                p->kill();
                p->waitForFinished(3000);
                r.crashed = true;
            }
            r.crashed = r.crashed || p->exitStatus() == QProcess::CrashExit;
            r.exitCode = p->exitCode();
            r.out = QString::fromUtf8(p->readAllStandardOutput());
            r.err = QString::fromUtf8(p->readAllStandardError());
            results.push_back(r);
        }
        return results;
    }

    QStringList unitArgs(const QStringList& more) const
    {
        return QStringList { "--start-in-loader", "--flash-dir", path("flash"), "--log", path("unit.log") }
        + more;
    }

    // Debian's Python, with the Debian packages the checks need, also where
    // another python3 comes first on the path.
    static QString python() { return QFile::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3"; }

    // What a checker in tests/integration printed; empty with `ok` set when
    // it exited 0.
    QString runChecker(const QString& script, const QStringList& args, bool& ok) const
    {
        QProcess p;
        p.start(python(), QStringList { PELLOMAR_SOURCE_DIR "/tests/integration/" + script } + args);
        ok = false;
        if (!p.waitForFinished(30000))
            return script + " did not finish";
        ok = p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
        return QString::fromUtf8(p.readAllStandardOutput() + p.readAllStandardError());
    }

    // Empty when the report is valid against the schema in docs/report.md.
    QString reportProblem(const QString& report) const
    {
        bool ok = false;
        const QString out
            = runChecker("validate_report.py", { PELLOMAR_SOURCE_DIR "/docs/report.md", path(report) }, ok);
        return ok ? QString() : "invalid report: " + out;
    }

    // Empty when every line of the event stream is valid against the schema
    // in docs/events.md and the stream is whole (partial: it may stop short).
    QString eventsProblem(const QString& events, bool partial = false) const
    {
        bool ok = false;
        QStringList args { PELLOMAR_SOURCE_DIR "/docs/events.md", path(events) };
        if (partial)
            args << "--partial";
        const QString out = runChecker("validate_events.py", args, ok);
        return ok ? QString() : "invalid events: " + out;
    }

    static QList<QJsonObject> eventsOf(const QByteArray& text)
    {
        QList<QJsonObject> events;
        for (const QByteArray& line : text.split('\n')) {
            if (!line.isEmpty())
                events << QJsonDocument::fromJson(line).object();
        }
        return events;
    }
    QList<QJsonObject> readEvents(const QString& name) const { return eventsOf(readFile(name)); }

    // The JUnit report as a CI system reads it (tests/integration/check_junit.py):
    // valid against the JUnit schema of the tests (junit/junit.xsd, from
    // what GitLab, Jenkins and Ant document), its totals those of its cases,
    // and read back by junitparser.
    QJsonObject readJUnit(const QString& name, QString& problem) const
    {
        bool ok = false;
        const QString out = runChecker(
            "check_junit.py", { PELLOMAR_SOURCE_DIR "/tests/integration/junit/junit.xsd", path(name) }, ok);
        problem = ok ? QString() : "JUnit report: " + out;
        return ok ? QJsonDocument::fromJson(out.toUtf8()).object() : QJsonObject();
    }

    QJsonObject readJson(const QString& name) const
    {
        return QJsonDocument::fromJson(readFile(name)).object();
    }

    // Units of several: each with its own flash folder and log.
    QStringList ownUnitArgs(const QString& name, const QStringList& more)
    {
        QDir(work_.path()).mkdir("flash-" + name);
        return QStringList { "--start-in-loader", "--flash-dir", path("flash-" + name), "--log",
            path("unit-" + name + ".log") }
        + more;
    }

    static constexpr const char* kFlashScript = "_TC \"^M\"\n"
                                                "_LF image.bin\n"
                                                "_LA 20000\n"
                                                "_LV 2.1\n"
                                                "_LP 1\n"
                                                "_LD\n"
                                                "_WP\n";

    // "-" is standard input for the script, redirected from a file or
    // through a pipe; the run reads it as it comes, like a pipe it is. The
    // same cases natively and under wine.
    void scriptFromStandardInputRunsToItsEnd()
    {
        writeFile("flash.sld", kFlashScript);
        for (const QByteArray& input : { QByteArray("file:flash.sld"), QByteArray(kFlashScript) }) {
            SCOPED_TRACE(input.startsWith("file:") ? "from a file" : "through a pipe");
            QFile::remove(path("flash/image-20000.bin"));
            Unit unit;
            ASSERT_TRUE(unit.start(unitArgs({ "--port", "0" })));
            const RunResult r = run(
                { "--tcp", QString("127.0.0.1:%1").arg(unit.port), "--report", "run.json", "-" }, {}, input);
            EXPECT_RAN(r, 0);
            EXPECT_TRUE(r.err.contains("SUCCESS. Reading script file complete")) << r.err.toStdString();
            EXPECT_EQ(readFile("flash/image-20000.bin"), image_);
            EXPECT_EQ(readJson("run.json")["script"].toObject()["path"].toString(), "-");
        }
        const RunResult check = run({ "--check", "-" }, {}, "_TC \"^M\"\n_XX\n");
        EXPECT_RAN(check, 1);
        EXPECT_TRUE(check.out.startsWith("-:2: error:")) << check.out.toStdString();
    }

    // --verbose with standard output redirected to a file: the file holds the
    // unit's bytes as it sent them, its CR LF line ends as they came (a
    // stream in text mode, as Windows opens it, would write CR CR LF).
    void verboseWritesTheUnitsBytesAsSent()
    {
        // Prompts only: the pauses of an upload would add seconds.
        writeFile("prompt.sld", "_TC \"^M\"\n_TC \"^M\"\n");
        Unit unit;
        ASSERT_TRUE(unit.start(unitArgs({ "--port", "0" })));
        QProcess p;
        p.setWorkingDirectory(work_.path());
        p.setStandardInputFile(QProcess::nullDevice());
        p.setStandardOutputFile(path("verbose.out"));
        p.start(runProgram_,
            runPrefix_
                + QStringList { "--verbose", "--tcp", QString("127.0.0.1:%1").arg(unit.port), "prompt.sld" });
        ASSERT_TRUE(p.waitForStarted(5000));
        if (!p.waitForFinished(kRunTimeoutMs)) {
            p.kill();
            p.waitForFinished(3000);
            FAIL() << "the run did not end";
        }
        EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
        const QByteArray out = readFile("verbose.out");
        EXPECT_TRUE(out.startsWith("\r\n>\r\n>")) << out.toStdString();
        EXPECT_FALSE(out.contains("\r\r")) << out.toStdString();
        EXPECT_EQ(out.count("\r\n"), out.count('\n'));
    }

    // The runs of kFileNameRows, one a row in its order, each with unit
    // "flash-N" and logs of its own: each reached its files, flashed the
    // image whole and sent the header line with the script's own bytes.
    void expectFileNameRowsRan(const std::vector<RunResult>& results)
    {
        ASSERT_EQ(results.size(), std::size(kFileNameRows));
        int index = 0;
        for (const FileNameRow& row : kFileNameRows) {
            SCOPED_TRACE(row.name);
            const QString tag = QString::number(index);
            const RunResult& r = results[std::size_t(index++)];
            EXPECT_RAN(r, 0);
            EXPECT_EQ(readFile("flash-" + tag + "/image-20000.bin"), image_) << r.err.toStdString();
            EXPECT_TRUE(QString::fromLatin1(readFile("unit-" + tag + ".log"))
                            .contains(" " + escapedAsTheUnitLogs(row.version) + "\\r"))
                << "the header line keeps the script's bytes";
            // What a replay needs of the script: its size and hash, read by its name.
            const QByteArray log = readFile(row.folder + "/run-" + tag + ".log");
            EXPECT_TRUE(log.contains(" setup script " + row.script.toUtf8() + ", "
                + QByteArray::number(fileNameScript(row).size()) + " bytes, sha256 "
                + QCryptographicHash::hash(fileNameScript(row), QCryptographicHash::Sha256).toHex() + "\n"))
                << log.toStdString();
            EXPECT_EQ(readJson(row.folder + "/run-" + tag + ".json")["script"].toObject()["path"].toString(),
                row.script);
            // Redirected, the bytes go as they are: a UTF-8 name reads as itself.
            if (!row.ansi) {
                EXPECT_TRUE(r.err.contains("upload " + QString::fromUtf8(row.imageInScript)))
                    << r.err.toStdString();
            }
        }
    }

    // A run of two silent units over TCP, both connected and waiting for a
    // prompt that never comes.
    void startTwoWaitingUnits(QProcess& p, Unit& a, Unit& b, const QStringList& more)
    {
        ASSERT_TRUE(a.start(ownUnitArgs("a", { "--port", "0", "--silent" })));
        ASSERT_TRUE(b.start(ownUnitArgs("b", { "--port", "0", "--silent" })));
        writeFile("flash.sld", kFlashScript);
        startRunner(p,
            QStringList {
                "--tcp", QString("127.0.0.1:%1").arg(a.port), "--tcp", QString("127.0.0.1:%1").arg(b.port) }
                + more + QStringList { "flash.sld" });
        ASSERT_TRUE(p.waitForStarted(5000));
        p.setReadChannel(QProcess::StandardError);
        QByteArray err;
        while (err.count("Connection established") < 2 && p.waitForReadyRead(10000))
            err += p.readAllStandardError();
        ASSERT_EQ(err.count("Connection established"), 2) << err.toStdString();
    }

    // Every process's id and command line, one per line.
    static QByteArray readProcesses()
    {
        QByteArray all;
        for (const QString& pid : QDir("/proc").entryList(QDir::Dirs)) {
            if (pid.toLongLong() <= 0)
                continue;
            QFile f("/proc/" + pid + "/cmdline");
            if (f.open(QIODevice::ReadOnly))
                all += pid.toLatin1() + " " + f.readAll().replace('\0', ' ') + "\n";
        }
        return all;
    }

    // Starts the runner and waits until its transcript (run.log) holds
    // `mark`; false when the run ended or 30 s passed first.
    bool runUntilLogged(QProcess& p, const QStringList& args, const QString& mark)
    {
        startRunner(p, args);
        if (!p.waitForStarted(5000))
            return false;
        for (int i = 0; i < 1500; ++i) {
            if (QString::fromUtf8(readFile("run.log")).contains(mark))
                return true;
            if (p.waitForFinished(20))
                return false;
        }
        return false;
    }

    // A unit that refuses the image with its own words ("ERROR flash write
    // failed at 0x10000") and then shows its prompt: without --fail-on the
    // run still ends well, as the prompt check after the upload asks no more,
    // but the reply is shown and kept; with it, the run fails at the end of
    // the upload's line, names the unit's line, and the report keeps both.
    void checkVerdictFailsTheRunWithFailOn(const QStringList& link)
    {
        writeFile("flash.sld", "_TC \"^M\"\n_LF image.bin\n_LA 10000\n_LV 1.0\n_LP 1\n_LD\n_SC \"after\"\n");
        for (const bool failOn : { false, true }) {
            SCOPED_TRACE(failOn ? "--fail-on '^ERROR'" : "no --fail-on");
            QStringList args
                = link + QStringList { "--log", "run.log", "--report", "run.json", "--events", "run.jsonl" };
            if (failOn)
                args << "--fail-on"
                     << "^ERROR"
                     << "--fail-on"
                     << "never matched";
            const RunResult r = run(args << "flash.sld");
            EXPECT_RAN(r, failOn ? 1 : 0);
            EXPECT_TRUE(r.err.contains("upload reply: ERROR flash write failed at 0x10000 / >"))
                << r.err.toStdString();
            EXPECT_EQ(reportProblem("run.json"), "");
            const QJsonObject report = readJson("run.json");
            const QJsonObject unit = report["units"].toArray()[0].toObject();
            const QJsonArray uploads = unit["uploads"].toArray();
            ASSERT_EQ(uploads.size(), 1);
            EXPECT_TRUE(uploads[0].toObject()["reply"].toString().contains(
                "\r\nERROR flash write failed at 0x10000\r\n>"))
                << uploads[0].toObject()["reply"].toString().toStdString();
            const QString log = QString::fromUtf8(readFile("run.log"));
            EXPECT_TRUE(log.contains(" reply \\r\\nERROR flash write failed at 0x10000\\r\\n>"))
                << log.toStdString();
            // The events tell the reply after the upload's end, and the
            // match as the report records it, as soon as the line is in:
            // the unit may answer the last block before the data phase is
            // over.
            ASSERT_EQ(eventsProblem("run.jsonl"), "") << readFile("run.jsonl").toStdString();
            QStringList told;
            QJsonObject reply, matched;
            for (const QJsonObject& e : readEvents("run.jsonl")) {
                const QString kind = e["event"].toString();
                told << kind;
                if (kind == "upload-reply")
                    reply = e;
                if (kind == "failed-on")
                    matched = e;
            }
            EXPECT_EQ(told.count("upload-reply"), 1);
            EXPECT_EQ(told.count("failed-on"), failOn ? 1 : 0);
            EXPECT_LT(told.indexOf("upload-end"), told.indexOf("upload-reply"));
            EXPECT_LT(told.indexOf("upload-reply"), told.indexOf("unit-end"));
            if (failOn) {
                EXPECT_LT(told.indexOf("upload-start"), told.indexOf("failed-on"));
                EXPECT_LT(told.indexOf("failed-on"), told.indexOf("upload-reply"));
            }
            EXPECT_EQ(reply["file"].toString(), "image.bin");
            EXPECT_EQ(reply["reply"].toString(), uploads[0].toObject()["reply"].toString());
            if (!failOn) {
                EXPECT_TRUE(unit["failedOn"].isNull());
                EXPECT_TRUE(log.contains("> after\\r"));
                continue;
            }
            EXPECT_TRUE(
                r.err.contains("pellomar-run: the unit sent \"ERROR flash write failed at 0x10000\", which "
                               "matches --fail-on '^ERROR': the run stops after this line of the script"))
                << r.err.toStdString();
            EXPECT_TRUE(r.err.contains("Script file reading terminated by user/error(s)."))
                << r.err.toStdString();
            EXPECT_FALSE(log.contains("> after")) << "no line after the one the unit refused";
            EXPECT_EQ(report["failOn"].toArray(), (QJsonArray { "^ERROR", "never matched" }));
            EXPECT_EQ(unit["result"].toString(), "failed");
            const QJsonObject failed = unit["failedOn"].toObject();
            EXPECT_EQ(failed["pattern"].toString(), "^ERROR");
            EXPECT_EQ(failed["line"].toString(), "ERROR flash write failed at 0x10000");
            EXPECT_EQ(matched["pattern"].toString(), "^ERROR");
            EXPECT_EQ(matched["line"].toString(), failed["line"].toString());
            EXPECT_EQ(matched["time"].toString(), failed["time"].toString());
        }
    }

    // An upload word the unit does not know: the header and the file's bytes
    // reach its command line, which answers "ERROR unknown command" again
    // and again; --fail-on stops the run at the end of the upload's line.
    void checkUnknownUploadWordFailsOn(const QStringList& link)
    {
        writeFile("flash.sld",
            "_TC \"^M\"\n_LC \"XF\"\n_LF image.bin\n_LA 20000\n_LV 2.1\n_LP 1\n_LD\n_SC \"after\"\n");
        const RunResult r = run(link
            + QStringList { "--fail-on", "^ERROR", "--log", "run.log", "--report", "run.json", "flash.sld" });
        EXPECT_RAN(r, 1);
        EXPECT_TRUE(r.err.contains("pellomar-run: the unit sent \"ERROR unknown command\""))
            << r.err.toStdString();
        const QString log = QString::fromUtf8(readFile("run.log"));
        EXPECT_GE(log.count("ERROR unknown command"), 10) << log.toStdString();
        EXPECT_FALSE(log.contains("> after"));
        EXPECT_EQ(reportProblem("run.json"), "");
        const QJsonObject unit = readJson("run.json")["units"].toArray()[0].toObject();
        EXPECT_EQ(unit["failedOn"].toObject()["line"].toString(), "ERROR unknown command");
        EXPECT_FALSE(QFile::exists(path("flash/image-20000.bin")));
    }

    // One unit stopped by a stop request in the middle of an upload writes
    // its report: interrupted, with the upload and its bytes so far. A run
    // killed outright leaves the report of its start, never an older run's.
    // `startUnit` starts a fresh unit for each run (one stopped in the
    // middle of an upload still waits for its data) and gives its link, paced
    // slow enough that the upload is under way when the run is stopped.
    void checkStoppedRunsReport(
        const std::function<QStringList(Unit&)>& startUnit, const std::vector<int>& stops)
    {
        writeFile("flash.sld", kFlashScript);
        for (const int stop : stops) {
            SCOPED_TRACE(stop);
            Unit paced;
            const QStringList link = startUnit(paced);
            ASSERT_FALSE(link.isEmpty());
            // An older run's success, which must not stand for this run.
            writeFile("run.json",
                R"({"tool": "pellomar-run", "exitStatus": 0, "units": [{"result": "succeeded"}]})");
            QProcess p;
            startRunner(p, link + QStringList { "--report", "run.json", "flash.sld" });
            ASSERT_TRUE(p.waitForStarted(5000));
            p.setReadChannel(QProcess::StandardError);
            QByteArray err;
            while (!err.contains("upload image.bin") && p.waitForReadyRead(30000))
                err += p.readAllStandardError();
            ASSERT_TRUE(err.contains("upload image.bin")) << err.toStdString();
            QThread::msleep(300); // the first blocks are out, not the last
            err += p.readAllStandardError();
            ::kill(pid_t(p.processId()), stop);
            ASSERT_TRUE(p.waitForFinished(20000));
            err += p.readAllStandardError();
            EXPECT_EQ(reportProblem("run.json"), "");
            const QJsonObject report = readJson("run.json");
            const QJsonObject unit = report["units"].toArray()[0].toObject();
            if (stop == SIGKILL) {
                EXPECT_FALSE(report["finished"].toBool());
                EXPECT_TRUE(report["exitStatus"].isNull());
                EXPECT_EQ(unit["result"].toString(), "running");
                continue;
            }
            const int status = 128 + stop;
            EXPECT_EQ(p.exitCode(), status) << err.toStdString();
            EXPECT_TRUE(err.contains("pellomar-run: interrupted")) << err.toStdString();
            EXPECT_TRUE(report["finished"].toBool());
            EXPECT_EQ(report["exitStatus"].toInt(), status);
            EXPECT_EQ(unit["result"].toString(), "interrupted");
            const QJsonArray uploads = unit["uploads"].toArray();
            ASSERT_EQ(uploads.size(), 1);
            EXPECT_GE(uploads[0].toObject()["bytesSent"].toInt(), 2000);
            EXPECT_LT(uploads[0].toObject()["bytesSent"].toInt(), kImageSize);
            EXPECT_FALSE(uploads[0].toObject()["complete"].toBool());
        }
    }

    // A reply whose prompt lands at byte 1001 of the answer (the unit's five
    // CR LF pairs, 988 characters, CR LF, the prompt): the query ends at its
    // prompt and keeps the reply whole, however the link cut the answer.
    // The unit answers LONG? with 988 R.
    void checkReplyPastTheReceiveBuffer(const QStringList& link)
    {
        const QString reply(988, 'R');
        writeFile("query.sld", "_TC \"^M\"\n_QC \"LONG?\"\n_CS \"RRRRRRRRRR\" _SC \"whole\"\n");
        const RunResult r
            = run(link + QStringList { "--log", "run.log", "--report", "run.json", "query.sld" });
        EXPECT_RAN(r, 0);
        const QJsonObject query
            = readJson("run.json")["units"].toArray()[0].toObject()["queries"].toArray()[0].toObject();
        EXPECT_EQ(query["reply"].toString(), reply);
        EXPECT_TRUE(QString::fromUtf8(readFile("run.log")).contains("> whole\\r"))
            << readFile("run.log").toStdString();
    }

    // A script saved as UTF-16 with its mark (Notepad's "Unicode",
    // PowerShell 5.1's "> file") runs as its text, and --check checks it.
    void checkUtf16Script(const QStringList& link)
    {
        const QString text = "; saved by Notepad\r\n_TC \"^M\"\r\n_SC \"hello\"\r\n";
        for (const bool bigEndian : { false, true }) {
            SCOPED_TRACE(bigEndian ? "big-endian" : "little-endian");
            QByteArray bytes = bigEndian ? QByteArray("\xFE\xFF") : QByteArray("\xFF\xFE");
            for (const QChar c : text) {
                const char hi = char(c.unicode() >> 8), lo = char(c.unicode() & 0xFF);
                bytes.append(bigEndian ? hi : lo).append(bigEndian ? lo : hi);
            }
            writeFile("unicode.sld", bytes);
            QFile::remove(path("run.log"));
            const RunResult r = run(link + QStringList { "--log", "run.log", "unicode.sld" });
            EXPECT_RAN(r, 0);
            EXPECT_TRUE(QString::fromUtf8(readFile("run.log")).contains("> hello\\r"))
                << readFile("run.log").toStdString();
            const RunResult check = run({ "--check", "unicode.sld" });
            EXPECT_RAN(check, 0);
            EXPECT_EQ(check.out.trimmed(), "unicode.sld: no problems found");
        }
    }

    // A file changed after _LA measured it: before its header (it is not
    // announced), in the pauses after the header with the same size (the
    // sum of the bytes sent is not the header's), and grown there (the
    // announced size goes out, and the report hashes those bytes).
    void checkStagedFileThatChanges(const QStringList& link)
    {
        QByteArray rewritten = image_;
        for (int i = 0; i < 64; ++i)
            rewritten[i] = char(rewritten[i] ^ 0x55);
        struct Row {
            const char* name;
            const char* waitFor; // in the transcript, before the file changes
            QByteArray now;
            int exitCode;
            const char* message;
        };
        const Row rows[] = {
            { "rewritten before _LD", "> staged\\r", rewritten, 1,
                "Pellomar: Error! File image.bin changed after its checksum and size were computed. Cannot "
                "upload file." },
            { "rewritten after its header", "> LF 20000 21000", rewritten, 1,
                "Pellomar: Error! File image.bin changed during the upload: the bytes sent do not match the "
                "checksum of the header." },
            { "grown after its header", "> LF 20000 21000", image_ + "more", 0, "" },
        };
        for (const Row& row : rows) {
            SCOPED_TRACE(row.name);
            writeFile("image.bin", image_);
            QFile::remove(path("run.log"));
            QFile::remove(path("flash/image-20000.bin"));
            writeFile("flash.sld",
                "_TC \"^M\"\n_LF image.bin\n_LA 20000\n_LV 2.1\n_SC \"staged\"\n_DY 250\n_LP 1\n_LD\n_WP\n");
            QProcess p;
            ASSERT_TRUE(runUntilLogged(p,
                link + QStringList { "--log", "run.log", "--report", "run.json", "flash.sld" }, row.waitFor))
                << p.readAllStandardError().toStdString() << readFile("run.log").toStdString();
            writeFile("image.bin", row.now);
            ASSERT_TRUE(p.waitForFinished(kRunTimeoutMs));
            const QString err = QString::fromUtf8(p.readAllStandardError());
            EXPECT_EQ(p.exitCode(), row.exitCode) << err.toStdString();
            if (*row.message) {
                EXPECT_TRUE(err.contains(row.message)) << err.toStdString();
            }
            EXPECT_EQ(reportProblem("run.json"), "");
            const QJsonArray uploads
                = readJson("run.json")["units"].toArray()[0].toObject()["uploads"].toArray();
            const QString log = QString::fromUtf8(readFile("run.log"));
            if (QByteArray(row.waitFor).contains("staged")) {
                EXPECT_FALSE(log.contains("> LF 20000")) << "no header for a file that changed";
                EXPECT_TRUE(uploads.isEmpty());
                continue;
            }
            ASSERT_EQ(uploads.size(), 1);
            const QJsonObject upload = uploads[0].toObject();
            // The bytes the unit got, whatever the file holds now.
            const QByteArray sent = row.exitCode == 0 ? image_ : rewritten;
            EXPECT_EQ(upload["sha256"].toString().toLatin1(),
                QCryptographicHash::hash(sent, QCryptographicHash::Sha256).toHex());
            EXPECT_EQ(upload["size"].toInt(), kImageSize);
            EXPECT_EQ(upload["bytesSent"].toInt(), kImageSize);
            if (row.exitCode == 0)
                EXPECT_EQ(readFile("flash/image-20000.bin"), image_);
            else
                EXPECT_FALSE(QFile::exists(path("flash/image-20000.bin")));
        }
    }

    QTemporaryDir work_;
    QByteArray image_ = sampleImage(kImageSize);
};

} // namespace pellomar::test
