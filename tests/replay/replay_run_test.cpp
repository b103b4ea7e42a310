// The recordings of tests/replay/recordings replayed in real time against
// today's pellomar-run: each must end as it was recorded (exit status and
// message boxes, and the replaying unit saw every byte it saw then), and a
// script or settings file changed on purpose is caught at its line.
#include "ReplayRun.h"

#include <QCoreApplication>
#include <algorithm>
#include <cstdio>

using namespace pellomar::test;

namespace {

const QString kRecordings = PELLOMAR_SOURCE_DIR "/tests/replay/recordings";

class ReplayRun : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(work_.isValid());
        ASSERT_TRUE(MakeImages(PELLOMAR_MAKE_IMAGE_BIN, work_.path()));
    }

    QString path(const QString& name) const { return work_.filePath(name); }

    void writeFile(const QString& name, const QByteArray& bytes)
    {
        QFile f(path(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }

    // Replays a recording: its unit from the transcript, and pellomar-run
    // with the script (as committed, unless `script` is given) over the
    // recording's link.
    Replayed replay(const QString& recording, bool tcp, const QString& scriptName,
        const QByteArray& script = {}, const QStringList& unitMore = {}, const QStringList& runMore = {})
    {
        return replayTranscript(
            kRecordings + "/" + recording + ".log", tcp, scriptName, script, unitMore, runMore);
    }

    // The same for any transcript: what a run of today's pellomar-run wrote.
    Replayed replayTranscript(const QString& transcript, bool tcp, const QString& scriptName,
        const QByteArray& script = {}, const QStringList& unitMore = {}, const QStringList& runMore = {})
    {
        if (script.isEmpty())
            QFile::copy(kRecordings + "/" + scriptName, path(scriptName));
        else
            writeFile(scriptName, script);
        return ReplayTranscript(PELLOMAR_UNIT_BIN, PELLOMAR_RUN_BIN, transcript, tcp, work_.path(),
            runMore + QStringList { scriptName }, unitMore);
    }

    QTemporaryDir work_;
};

class RecordedRun : public ReplayRun, public ::testing::WithParamInterface<RecordedCase> { };

TEST_P(RecordedRun, ReplaysToTheRecordedOutcome)
{
    const RecordedCase& c = GetParam();
    const RunOutcome recorded
        = OutcomeOf(ReadText(kRecordings + "/" + QString::fromStdString(c.name) + ".log"));
    ASSERT_GE(recorded.exitStatus, 0) << "the recording has no exit status";
    QStringList runMore;
    if (c.uboot()) {
        // A run against U-Boot: its settings and its S-records, no QEMU.
        ASSERT_TRUE(QFile::copy(kRecordings + "/" + c.settings, path(c.settings)));
        ASSERT_TRUE(MakeUBootImage(PELLOMAR_MAKE_IMAGE_BIN, work_.path(), c));
        runMore << "--settings" << c.settings;
    }
    const Replayed r = replay(QString::fromStdString(c.name), c.tcp, c.script, {}, {}, runMore);
    const std::string context
        = "unit:\n" + (r.unitOut + r.unitErr).toStdString() + "\nrun:\n" + r.runLog.toStdString();
    EXPECT_EQ(r.unitStatus, 0) << context;
    EXPECT_TRUE(r.unitOut.contains("replay passed: the tool did as recorded")) << context;
    EXPECT_EQ(r.runStatus, recorded.exitStatus) << context;
    EXPECT_EQ(r.outcome.exitStatus, recorded.exitStatus);
    EXPECT_EQ(r.outcome.distinctMessages(), recorded.distinctMessages()) << context;
    EXPECT_EQ(r.outcome.scriptLine, recorded.scriptLine) << "the committed script is the one recorded";
    EXPECT_EQ(r.outcome.settingsLine, recorded.settingsLine)
        << "the committed settings are the ones recorded";
}

INSTANTIATE_TEST_SUITE_P(
    Recordings, RecordedRun, ::testing::ValuesIn(RecordedCases(kRecordings)), [](const auto& info) {
        std::string name = info.param.name;
        for (char& ch : name)
            if (ch == '-')
                ch = '_';
        return name;
    });

// A change that sends other bytes is told at its line of the recording,
// with the line as recorded and as sent now.
struct ChangeRow {
    const char* name;
    const char* recording;
    bool tcp;
    const char* script;
    QByteArray from, to; // in the script
    QByteArray uploadWord; // not empty: a settings file with this first word of the upload header
    const char* recordedLine; // the line of the recording where it shows
    const char* expectedText;
    const char* gotText;
    bool goOn = false;
    const char* ubootCase = nullptr; // a U-Boot case: the run gets its settings and its image
};

void PrintTo(const ChangeRow& row, std::ostream* os)
{
    *os << row.name;
}

class ChangedRun : public ReplayRun, public ::testing::WithParamInterface<ChangeRow> { };

TEST_P(ChangedRun, IsCaughtAtTheLineWhereItShows)
{
    const ChangeRow& row = GetParam();
    QFile original(kRecordings + "/" + row.script);
    ASSERT_TRUE(original.open(QIODevice::ReadOnly));
    QByteArray script = original.readAll();
    if (!row.from.isEmpty()) {
        ASSERT_TRUE(script.contains(row.from));
        script.replace(row.from, row.to);
    }
    QStringList runMore;
    QString settingsFile = PELLOMAR_SOURCE_DIR "/examples/LoaderDefault.ini";
    if (row.ubootCase) {
        const auto cases = RecordedCases(kRecordings);
        const auto c = std::find_if(
            cases.begin(), cases.end(), [&](const RecordedCase& rc) { return rc.name == row.ubootCase; });
        ASSERT_NE(c, cases.end());
        ASSERT_TRUE(MakeUBootImage(PELLOMAR_MAKE_IMAGE_BIN, work_.path(), *c));
        settingsFile = kRecordings + "/" + c->settings;
        if (row.uploadWord.isEmpty()) {
            ASSERT_TRUE(QFile::copy(settingsFile, path(c->settings)));
            runMore << "--settings" << c->settings;
        }
    }
    if (!row.uploadWord.isEmpty()) {
        QFile settings(settingsFile);
        ASSERT_TRUE(settings.open(QIODevice::ReadOnly));
        QByteArray text = settings.readAll();
        const QRegularExpression word("^UploadWord = .*$", QRegularExpression::MultilineOption);
        ASSERT_TRUE(word.match(QString::fromUtf8(text)).hasMatch());
        text = QString::fromUtf8(text)
                   .replace(word, "UploadWord = " + QString::fromUtf8(row.uploadWord))
                   .toUtf8();
        writeFile("changed.ini", text);
        runMore << "--settings"
                << "changed.ini";
    }
    const QString recording = ReadText(kRecordings + "/" + row.recording + ".log");
    const int line = LineOf(recording, row.recordedLine);
    ASSERT_GT(line, 0);
    const Replayed r = replay(row.recording, row.tcp, row.script, script,
        row.goOn ? QStringList { "--replay-go-on" } : QStringList {}, runMore);
    const QString message = QString("replay: line %1: expected \"%2\", got \"%3\"")
                                .arg(line)
                                .arg(row.expectedText, row.gotText);
    const std::string context = (r.unitOut + r.unitErr).toStdString() + "\nrun:\n" + r.runLog.toStdString();
    EXPECT_EQ(r.unitStatus, 3) << context;
    EXPECT_TRUE(r.unitErr.split('\n').contains(message)) << message.toStdString() << "\n" << context;
    EXPECT_TRUE(r.unitOut.contains("replay failed: 1 difference")) << context;
    std::printf("%s\n", message.toUtf8().constData());
    if (row.goOn)
        EXPECT_EQ(r.runStatus, 0) << "the unit's recorded answers came all the same";
    else
        EXPECT_EQ(r.runStatus, 1) << "the replay ended at the difference, and the run with it";
}

INSTANTIATE_TEST_SUITE_P(Changes, ChangedRun,
    ::testing::Values(
        ChangeRow { "VersionInTheScriptOverTcp", "flash-tcp", true, "flash.sld", "_LV 1.00", "_LV 1.01", {},
            "tcp> LF 10000 307200", "LF 10000 307200 4444 1.00\\r", "LF 10000 307200 4444 1.01\\r" },
        ChangeRow { "VersionInTheScriptOverAPty", "flash-pty", false, "flash.sld", "_LV 1.00", "_LV 1.01", {},
            "com> LF 10000 307200", "LF 10000 307200 4444 1.00\\r", "LF 10000 307200 4444 1.01\\r" },
        ChangeRow { "UploadWordInTheSettings", "flash-tcp", true, "flash.sld", {}, {}, "LD",
            "tcp> LF 10000 307200", "LF 10000 307200 4444 1.00\\r", "LD 10000 307200 4444 1.00\\r" },
        ChangeRow { "VersionInTheScriptGoingOn", "flash-tcp", true, "flash.sld", "_LV 1.00", "_LV 1.01", {},
            "tcp> LF 10000 307200", "LF 10000 307200 4444 1.00\\r", "LF 10000 307200 4444 1.01\\r", true },
        // Against U-Boot: its command line where the script changed, its
        // loads where the settings did.
        ChangeRow { "UBootCrc32LengthInTheScript", "uboot-flash", false, "uboot.sld",
            "_SC \"crc32 40200000 10000 40300000\"", "_SC \"crc32 40200000 8000 40300000\"", {},
            "com> crc32 40200000", "crc32 40200000 10000 40300000\\r", "crc32 40200000 8000 40300000\\r",
            false, "uboot-flash" },
        ChangeRow { "UBootUploadWordInTheSettings", "uboot-flash", false, "uboot.sld", {}, {}, "loads",
            "com> loads # 40200000", "loads # 40200000 161834 b6fb 1.00\\r",
            "loads 40200000 161834 b6fb 1.00\\r", false, "uboot-flash" }),
    [](const auto& info) { return std::string(info.param.name); });

// Today's transcript keeps each upload's reply in `reply` lines, copies of
// the unit's bytes: a run recorded with them replays as it was recorded.
TEST_F(ReplayRun, TranscriptWithTheUploadsReplyReplaysAsRecorded)
{
    const Replayed first = replay("flash-pty", false, "flash.sld");
    ASSERT_EQ(first.runStatus, 0) << first.runLog.toStdString();
    ASSERT_TRUE(first.runLog.contains(" reply ")) << first.runLog.toStdString();
    writeFile("recorded.log", first.runLog.toUtf8());

    const Replayed again = replayTranscript(path("recorded.log"), false, "flash.sld");
    const std::string context
        = "unit:\n" + (again.unitOut + again.unitErr).toStdString() + "\nrun:\n" + again.runLog.toStdString();
    EXPECT_EQ(again.unitStatus, 0) << context;
    EXPECT_TRUE(again.unitOut.contains("replay passed: the tool did as recorded")) << context;
    EXPECT_EQ(again.runStatus, 0) << context;
    EXPECT_EQ(again.outcome.distinctMessages(), first.outcome.distinctMessages()) << context;
}

TEST_F(ReplayRun, TranscriptWithoutItsSetupLinesIsRefusedWithWhatItLacks)
{
    QString old;
    for (const QString& line : ReadText(kRecordings + "/flash-tcp.log").split('\n'))
        if (!line.contains(" setup "))
            old += line + "\n";
    writeFile("old.log", old.toUtf8());
    QProcess p;
    p.start(PELLOMAR_UNIT_BIN, { "--replay", path("old.log"), "--port", "0" });
    ASSERT_TRUE(p.waitForFinished(10000));
    const QString err = QString::fromUtf8(p.readAllStandardError());
    EXPECT_EQ(p.exitCode(), 1) << err.toStdString();
    EXPECT_TRUE(err.startsWith("pellomar-unit: cannot replay " + path("old.log")
        + ": it lacks the transcript's "
          "format (setup transcript), the link (setup link)"))
        << err.toStdString();
    EXPECT_TRUE(err.contains("record the run again with this version's pellomar-run --log"))
        << err.toStdString();
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
