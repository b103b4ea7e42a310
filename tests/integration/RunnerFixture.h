// The fixture of the runs of pellomar-run against pellomar-unit in real
// time: a fresh folder, the sample image, units on free ports or ptys, and
// the runner started as this build has it (natively, or the Windows build
// under wine). Every test starts its own unit.
#pragma once

#include "FileNameRows.h"
#include "support/UnitProcess.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdint>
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
    RunResult run(const QStringList& args, const QStringList& extraEnv = {}, const QByteArray& stdinBytes = {})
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

    // Empty when the report is valid against the schema in docs/report.md.
    QString reportProblem(const QString& report) const
    {
        QProcess p;
        p.start("python3",
            { PELLOMAR_SOURCE_DIR "/tests/integration/validate_report.py",
                PELLOMAR_SOURCE_DIR "/docs/report.md", path(report) });
        if (!p.waitForFinished(30000))
            return "validator did not finish";
        const QString out = QString::fromUtf8(p.readAllStandardOutput() + p.readAllStandardError());
        return p.exitCode() == 0 ? QString() : "invalid report: " + out;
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
            EXPECT_FALSE(readFile(row.folder + "/run-" + tag + ".log").isEmpty());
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
            QStringList { "--tcp", QString("127.0.0.1:%1").arg(a.port), "--tcp", QString("127.0.0.1:%1").arg(b.port) }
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

    QTemporaryDir work_;
    QByteArray image_ = sampleImage(kImageSize);
};



} // namespace pellomar::test
