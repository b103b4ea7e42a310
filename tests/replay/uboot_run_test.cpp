// U-Boot itself, not a recording of it: each U-Boot case of
// tests/replay/recordings/cases.txt run by today's pellomar-run against the
// real boot loader in QEMU (uboot-unit.sh) must end as its committed
// recording did; the good run, recorded now, must replay against the tool
// as the committed ones do; and a U-Boot left in its loads by an earlier
// run must come back to its prompt on the settings' loader command. Needs
// qemu-system-arm and u-boot-qemu; run by scripts/uboot-test.sh, one run at
// a time, since each QEMU keeps a core busy while U-Boot polls its console.
#include "ReplayRun.h"

#include <QCoreApplication>
#include <QStandardPaths>
#include <algorithm>
#include <csignal>
#include <sys/types.h>

using namespace pellomar::test;

namespace {

const QString kRecordings = PELLOMAR_SOURCE_DIR "/tests/replay/recordings";
const QString kFirmware = "/usr/lib/u-boot/qemu_arm/u-boot.bin";
constexpr int kRunTimeoutMs = 100000;

QString MissingPackages()
{
    QStringList missing;
    if (QStandardPaths::findExecutable("qemu-system-arm").isEmpty())
        missing << "qemu-system-arm";
    if (!QFile::exists(kFirmware))
        missing << "u-boot-qemu";
    return missing.join(", ");
}

// uboot-unit.sh: U-Boot at its prompt on a pty. Its QEMU is killed by its
// PID when the unit goes, also when the script itself did not get to it.
class UBootUnit : public UnitProcess {
public:
    UBootUnit()
        : UnitProcess(PELLOMAR_SOURCE_DIR "/tests/replay/uboot-unit.sh")
    {
    }
    ~UBootUnit() { stopAll(); }
    UBootUnit(const UBootUnit&) = delete;
    UBootUnit& operator=(const UBootUnit&) = delete;

    bool start(const QStringList& args = {})
    {
        const bool ready = UnitProcess::start(args);
        const auto pid
            = QRegularExpression("^qemu pid (\\d+)$", QRegularExpression::MultilineOption).match(out_);
        if (pid.hasMatch())
            qemuPid_ = pid.captured(1).toLongLong();
        return ready;
    }
    void stopAll()
    {
        stop();
        // A PID is only ours while it still names a QEMU.
        if (qemuPid_ > 0 && ReadText(QString("/proc/%1/comm").arg(qemuPid_)).trimmed() == "qemu-system-arm")
            ::kill(pid_t(qemuPid_), SIGKILL);
        qemuPid_ = 0;
    }
    QString errors() { return QString::fromUtf8(proc_.readAllStandardError()); }

private:
    qint64 qemuPid_ = 0;
};

struct RealRun {
    int status = -1;
    QString err;
    QString log;
};

class RealUBoot : public ::testing::Test {
protected:
    void SetUp() override
    {
        const QString missing = MissingPackages();
        if (!missing.isEmpty())
            GTEST_SKIP() << "not installed: " << missing.toStdString()
                         << " (scripts/uboot-test.sh installs them)";
        ASSERT_TRUE(work_.isValid());
    }

    QString path(const QString& name) const { return work_.filePath(name); }

    // pellomar-run with the case's script, settings and image against a
    // fresh U-Boot (started with unitArgs); the transcript is run.log.
    RealRun runAgainstUBoot(const RecordedCase& c, const QStringList& unitArgs = {})
    {
        RealRun r;
        QFile::copy(kRecordings + "/" + c.script, path(c.script));
        QFile::copy(kRecordings + "/" + c.settings, path(c.settings));
        if (!MakeUBootImage(PELLOMAR_MAKE_IMAGE_BIN, work_.path(), c)) {
            ADD_FAILURE() << "uboot.srec was not made";
            return r;
        }
        UBootUnit unit;
        if (!unit.start(unitArgs)) {
            ADD_FAILURE() << "U-Boot did not come to its prompt: "
                          << (unit.output() + unit.errors()).toStdString();
            return r;
        }
        QProcess p;
        p.setWorkingDirectory(work_.path());
        p.setStandardInputFile(QProcess::nullDevice());
        p.start(PELLOMAR_RUN_BIN,
            { "--device", unit.ptyPath, "--settings", c.settings, "--log", "run.log", c.script });
        if (!p.waitForStarted(5000) || !p.waitForFinished(kRunTimeoutMs)) {
            p.kill();
            p.waitForFinished(3000);
            ADD_FAILURE() << "pellomar-run did not end";
        }
        unit.stopAll();
        r.status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        r.err = QString::fromUtf8(p.readAllStandardError());
        r.log = ReadText(path("run.log"));
        return r;
    }

    QTemporaryDir work_;
};

std::vector<RecordedCase> UBootCases()
{
    std::vector<RecordedCase> cases;
    for (const RecordedCase& c : RecordedCases(kRecordings))
        if (c.uboot())
            cases.push_back(c);
    return cases;
}

class RealUBootCase : public RealUBoot, public ::testing::WithParamInterface<RecordedCase> { };

// The good run is also replayed at once against the tool: a run recorded
// now, against the U-Boot installed here, replays as the committed
// recordings do, so record.sh's recordings can be made again. (The others'
// committed recordings are replayed by replay_run_test; replaying the run
// without an end record again would add its 40 s of prompt checks.)
const std::string kReplayedAtOnce = "uboot-flash";

TEST_P(RealUBootCase, EndsAsItsRecordingDid)
{
    const RecordedCase& c = GetParam();
    const RunOutcome recorded
        = OutcomeOf(ReadText(kRecordings + "/" + QString::fromStdString(c.name) + ".log"));
    ASSERT_GE(recorded.exitStatus, 0) << "the recording has no exit status";
    const RealRun r = runAgainstUBoot(c);
    const RunOutcome now = OutcomeOf(r.log);
    const std::string context = r.err.toStdString() + "\ntranscript:\n" + r.log.toStdString();
    EXPECT_EQ(r.status, recorded.exitStatus) << context;
    EXPECT_EQ(now.exitStatus, recorded.exitStatus);
    EXPECT_EQ(now.messages.join('\n').toStdString(), recorded.messages.join('\n').toStdString()) << context;
    EXPECT_EQ(now.scriptLine, recorded.scriptLine);
    EXPECT_EQ(now.settingsLine, recorded.settingsLine);
    if (c.name != kReplayedAtOnce)
        return;

    ASSERT_TRUE(QFile::rename(path("run.log"), path("recorded.log")));
    const Replayed replayed = ReplayTranscript(PELLOMAR_UNIT_BIN, PELLOMAR_RUN_BIN, path("recorded.log"),
        false, work_.path(), { "--settings", c.settings, c.script });
    const std::string replayContext
        = (replayed.unitOut + replayed.unitErr).toStdString() + "\nrun:\n" + replayed.runLog.toStdString();
    EXPECT_EQ(replayed.unitStatus, 0) << replayContext;
    EXPECT_TRUE(replayed.unitOut.contains("replay passed: the tool did as recorded")) << replayContext;
    EXPECT_EQ(replayed.runStatus, r.status) << replayContext;
    EXPECT_EQ(replayed.outcome.messages.join('\n').toStdString(), now.messages.join('\n').toStdString())
        << replayContext;
}

INSTANTIATE_TEST_SUITE_P(Cases, RealUBootCase, ::testing::ValuesIn(UBootCases()), [](const auto& info) {
    std::string name = info.param.name;
    for (char& ch : name)
        if (ch == '-')
            ch = '_';
    return name;
});

// A U-Boot that an earlier run left in its loads answers no carriage
// return: the settings' loader command, Ctrl-C, ends the loads, and the
// script goes on as on a U-Boot at its prompt.
TEST_F(RealUBoot, LoadsLeftWaitingEndsOnTheLoaderCommand)
{
    const auto cases = UBootCases();
    const auto c = std::find_if(
        cases.begin(), cases.end(), [](const RecordedCase& rc) { return rc.name == kReplayedAtOnce; });
    ASSERT_NE(c, cases.end());
    const RunOutcome good = OutcomeOf(ReadText(kRecordings + "/" + QString::fromStdString(c->name) + ".log"));
    const RealRun r = runAgainstUBoot(*c, { "--in-loads" });
    const std::string context = r.err.toStdString() + "\ntranscript:\n" + r.log.toStdString();
    EXPECT_EQ(r.status, 0) << context;
    EXPECT_EQ(OutcomeOf(r.log).messages.join('\n').toStdString(), good.messages.join('\n').toStdString())
        << context;
    EXPECT_TRUE(r.log.contains(" com> \\x03\\r\\n\n")) << "the loader command went: " << context;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
