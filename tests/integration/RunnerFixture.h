// The fixture of the runs of pellomar-run against pellomar-unit in real
// time: a fresh folder, the sample image, units on free ports or ptys, and
// the runner started as this build has it (natively, or the Windows build
// under wine). Every test starts its own unit.
#pragma once

#include "support/UnitProcess.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdint>
#include <gtest/gtest.h>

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

    RunResult run(const QStringList& args, const QStringList& extraEnv = {})
    {
        QProcess p;
        p.setWorkingDirectory(work_.path());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const QString& kv : extraEnv)
            env.insert(kv.section('=', 0, 0), kv.section('=', 1));
        p.setProcessEnvironment(env);
        p.setStandardInputFile(QProcess::nullDevice());
        p.start(runProgram_, runPrefix_ + args);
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
    // valid against the Jenkins JUnit schema and read back by junitparser.
    QJsonObject readJUnit(const QString& name, QString& problem) const
    {
        bool ok = false;
        const QString out = runChecker("check_junit.py",
            { PELLOMAR_SOURCE_DIR "/tests/integration/junit/junit-10.xsd", path(name) }, ok);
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

#define EXPECT_RAN(r, code)                                                                                  \
    do {                                                                                                     \
        ASSERT_FALSE((r).crashed) << (r).err.toStdString();                                                  \
        EXPECT_EQ((r).exitCode, code) << (r).err.toStdString();                                              \
    } while (0)


} // namespace pellomar::test
