// Replaying the recordings of tests/replay/recordings against a runner in
// real time: the cases, what a transcript says the run ended with, and the
// replaying unit. The native runs (replay_run_test) and pellomar-run.exe
// under wine (tests/integration/wine_run_test) share it.
#pragma once

#include "support/UnitProcess.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <ostream>
#include <vector>

namespace pellomar::test {

struct RecordedCase {
    std::string name;
    bool tcp = true;
    QString script;
    // A run against U-Boot in QEMU (LINK uboot): the settings file the
    // runner was given, and how its image uboot.srec is made.
    QString settings;
    QStringList imageOptions;

    bool uboot() const { return !settings.isEmpty(); }
};

inline void PrintTo(const RecordedCase& c, std::ostream* os)
{
    *os << c.name;
}

// The lines of recordings/cases.txt.
inline std::vector<RecordedCase> RecordedCases(const QString& recordings)
{
    std::vector<RecordedCase> cases;
    QFile f(recordings + "/cases.txt");
    if (!f.open(QIODevice::ReadOnly))
        return cases;
    for (const QByteArray& raw : f.readAll().split('\n')) {
        const QString line = QString::fromUtf8(raw).trimmed();
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        const QStringList words = line.split(QRegularExpression("\\s+"));
        if (words.size() < 3)
            continue;
        RecordedCase c { words[0].toStdString(), words[1] == "tcp", words[2], {}, {} };
        if (words[1] == "uboot" && words.size() >= 4) {
            c.settings = words[3];
            c.imageOptions = words.mid(4);
        }
        cases.push_back(c);
    }
    return cases;
}

// What a transcript says a run ended with: its exit status and its
// message boxes in order, a box repeated at once counted as one.
struct RunOutcome {
    int exitStatus = -1;
    QStringList messages;
    QString scriptLine; // "setup script ...": which script ran
    QString settingsLine; // "setup settings ...": with which settings file

    // The boxes shown, each once, whatever their order: how often a refused
    // reconnect is retried, and which of the tool's checks first notices a
    // device that went away in the middle of a block, are matters of timing
    // that a replay on another machine cannot fix.
    QStringList distinctMessages() const
    {
        QStringList out = messages;
        out.removeDuplicates();
        out.sort();
        return out;
    }
};

inline RunOutcome OutcomeOf(const QString& transcript)
{
    RunOutcome o;
    static const QRegularExpression line(R"(^ *\d+\.\d{3} (\S+) (.*)$)");
    for (QString text : transcript.split('\n')) {
        if (text.endsWith('\r'))
            text.chop(1); // a transcript of Windows, in its text mode
        const auto m = line.match(text);
        if (!m.hasMatch())
            continue;
        const QString tag = m.captured(1), rest = m.captured(2);
        if (tag == "msg" && (o.messages.isEmpty() || o.messages.back() != rest))
            o.messages << rest;
        else if (tag == "run" && rest.startsWith("exit status "))
            o.exitStatus = rest.mid(12).toInt();
        else if (tag == "setup" && rest.startsWith("script "))
            o.scriptLine = rest;
        else if (tag == "setup" && rest.startsWith("settings "))
            o.settingsLine = rest;
    }
    return o;
}

inline QString ReadText(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// The transcript's line (from 1) that holds a text.
inline int LineOf(const QString& transcript, const QString& text)
{
    const QStringList lines = transcript.split('\n');
    for (int i = 0; i < lines.size(); ++i)
        if (lines[i].contains(text))
            return i + 1;
    return 0;
}

// pellomar-unit --replay: started with its options, read up to "ready".
class ReplayUnit : public UnitProcess {
public:
    explicit ReplayUnit(const QString& program)
        : UnitProcess(program)
    {
    }
    // The exit status once the replay ended, or -1 when it did not in time.
    int waitForEnd(int ms)
    {
        if (!proc_.waitForFinished(ms))
            return -1;
        out_ += QString::fromUtf8(proc_.readAllStandardOutput());
        err_ += QString::fromUtf8(proc_.readAllStandardError());
        return proc_.exitStatus() == QProcess::NormalExit ? proc_.exitCode() : -1;
    }
    QString errors() const { return err_; }

private:
    QString err_;
};

// Makes the image the recorded scripts flash, as record.sh does.
inline bool MakeImages(const QString& makeImage, const QString& folder)
{
    QProcess p;
    p.start(makeImage, { folder + "/demo.bin", "307200" });
    return p.waitForFinished(10000) && p.exitCode() == 0;
}

// What a U-Boot case loads, as record.sh makes it: uboot.srec.
inline bool MakeUBootImage(const QString& makeImage, const QString& folder, const RecordedCase& c)
{
    QProcess p;
    p.start(makeImage, c.imageOptions + QStringList { folder + "/uboot.srec", "65536" });
    return p.waitForFinished(10000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// A replay: what the replaying unit and the runner ended with.
struct Replayed {
    int unitStatus = -1;
    QString unitOut;
    QString unitErr;
    int runStatus = -1;
    QString runErr;
    RunOutcome outcome;
    QString runLog;
};

// Replays TRANSCRIPT: its unit from pellomar-unit --replay (with unitMore),
// and the runner in FOLDER with runArgs (its script last) over the
// transcript's link, writing FOLDER/run.log. Failures to start are test
// failures; the outcome is the caller's to judge.
inline Replayed ReplayTranscript(const QString& unitBin, const QString& runBin, const QString& transcript,
    bool tcp, const QString& folder, const QStringList& runArgs, const QStringList& unitMore = {})
{
    constexpr int kRunTimeoutMs = 100000;
    Replayed r;
    ReplayUnit unit(unitBin);
    QStringList unitArgs { "--replay", transcript, "--log", folder + "/unit.log" };
    if (tcp)
        unitArgs << "--port"
                 << "0";
    if (!unit.start(unitArgs + unitMore)) {
        ADD_FAILURE() << "the replaying unit did not start: " << unit.output().toStdString();
        return r;
    }
    const QStringList link = tcp ? QStringList { "--tcp", QString("127.0.0.1:%1").arg(unit.port) }
                                 : QStringList { "--device", unit.ptyPath };
    QProcess p;
    p.setWorkingDirectory(folder);
    p.setStandardInputFile(QProcess::nullDevice());
    p.start(runBin, link + QStringList { "--log", "run.log" } + runArgs);
    if (!p.waitForStarted(5000) || !p.waitForFinished(kRunTimeoutMs)) {
        p.kill();
        p.waitForFinished(3000);
        ADD_FAILURE() << "pellomar-run did not end";
    }
    r.runStatus = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.runErr = QString::fromUtf8(p.readAllStandardError());
    r.unitStatus = unit.waitForEnd(20000);
    r.unitOut = unit.output();
    r.unitErr = unit.errors();
    r.runLog = ReadText(folder + "/run.log");
    r.outcome = OutcomeOf(r.runLog);
    return r;
}

} // namespace pellomar::test
