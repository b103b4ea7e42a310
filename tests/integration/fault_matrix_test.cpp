// The fault matrix: pellomar-run against a misbehaving pellomar-unit (or a
// bad script, settings file or upload file), over TCP and over a
// pseudo-terminal, in real time. Each row checks the message, the exit
// status, that the run stopped within the bound its waits set, and what
// became of the unit's image. Each row also prints one markdown line
// ("MATRIX|...") from which scripts/fault-matrix.sh builds the table of
// docs/reliability.md.
#include "support/UnitProcess.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTemporaryDir>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <gtest/gtest.h>
#include <ostream>
#include <string>

namespace {

enum class Link { Tcp, Pty };

// What a row does to its files while the run goes on.
enum class Action { None, DeleteScript, RewriteScript, DeleteUpload, ShortenUpload };

// What the unit's image must be afterwards.
enum class Image {
    Verified, // the unit kept it with a good checksum, the file equals the source
    NotKept, // nothing written: the upload was stopped, lost or timed out
    NoUpload, // no upload header ever reached the unit
};

struct Row {
    const char* name;
    const char* what; // the row's text in the table
    int order; // position in the table
    QStringList unitArgs;
    QByteArray script; // "%IMAGE%" is replaced by the upload file's name
    int expectedExit;
    const char* expectedMessage; // in pellomar-run's stderr; empty: none required
    double boundSeconds; // the engine's waits for this row, with room for the transfer
    Image image;
    Action action = Action::None;
    int actionAtMs = 0;
    QByteArray settings {}; // non-empty: passed with --settings
    bool tcpOnly = false;
    bool ptyOnly = false;
    int imageSize = 21000; // small enough to be quick, with whole blocks and a rest
};

void PrintTo(const Row& row, std::ostream* os)
{
    *os << row.name;
}

QByteArray pseudoRandom(int size, std::uint32_t seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (auto& b : bytes) {
        seed = seed * 1664525u + 1013904223u;
        b = char(seed >> 24);
    }
    return bytes;
}

const QByteArray kFlash = "_LF image.bin\n_LA 20000\n_LV 2.1\n_LP 1\n_LD\n_WP\n";
const QByteArray kEnter = "_TC \"^M\"\n";

QByteArray longLineScript()
{
    return kEnter + "_SC \"" + QByteArray(1 << 20, 'a') + "\"\n" + kFlash;
}

QByteArray manyLinesScript()
{
    QByteArray s = kEnter;
    for (int i = 0; s.count('\n') < 10000 - 6; ++i)
        s += i % 2 ? QByteArray("; remark ") + QByteArray::number(i) + "\n" : QByteArray("_LC \"LF\"\n");
    return s + kFlash;
}

// The tail comes after a delay during which the script file is changed; the
// whole file is a few hundred bytes, so a reader that read ahead in blocks
// would have it all before the change.
QByteArray scriptWithTailAfterDelay(const QByteArray& tail)
{
    return kEnter + "_DY 500\n" + tail;
}

const QByteArray kOldTail = kFlash + "_SC \"old-tail\"\n";
const QByteArray kNewTail = "_SC \"new-tail\"\n";

const Row kRows[] = {
    { "UnitSilent", "unit silent (`--silent`)", 1, { "--silent" }, kEnter + kFlash, 1,
        "Pellomar: Error! Unable to get response from unit(_TC)! Exiting script", 55, Image::NoUpload },
    { "IgnoresLoaderCommand", "ignores the loader-mode command (`--ignore-loader`)", 2, { "--ignore-loader" },
        kEnter + kFlash, 1, "Pellomar: Error! Unit not in Loader Mode! Exiting script", 50, Image::NoUpload },
    { "NoPromptAfterUpload", "no prompt after an upload (`--no-prompt-after-upload`)", 3,
        { "--start-in-loader", "--no-prompt-after-upload" }, kEnter + kFlash + "_SC \"after\"\n", 1,
        "Pellomar: Error! Unable to receive prompt after upload. Upload unsuccessful. Exiting script.", 50,
        Image::Verified },
    // 100 kB: more than a pty (about 22 kB) or a socket holds on its way, so
    // that the drop falls in the middle of the data even when the tool runs
    // ahead of a unit slowed down by a loaded machine.
    { "DropsLinkMidUpload", "drops the link after 8000 bytes of the upload (`--drop-after 8000`)", 4,
        { "--start-in-loader", "--drop-after", "8000" }, kEnter + kFlash + "_SC \"after\"\n", 1,
        "Pellomar: Upload cancelled/incomplete!!!", 25, Image::NotKept, Action::None, 0, {}, false, false, 100000 },
    { "FloodWhileQueryWaits", "floods 10 MB of garbage while a query waits (`--flood 10000000`)", 5,
        { "--start-in-loader", "--flood", "10000000" }, kEnter + "_QC \"VER?\"\n" + kFlash, 0, "", 40,
        Image::Verified },
    // 16 MB: more than the loopback socket's buffers take without a reader.
    { "StopsReading", "stops reading once the data begins (`--stall-cts`), 16 MB image", 6,
        { "--start-in-loader", "--stall-cts" }, kEnter + kFlash + "_SC \"after\"\n", 1,
        "Pellomar: Upload cancelled/incomplete!!!", 75, Image::NotKept, Action::None, 0, {}, false, false,
        16000000 },
    { "ScriptDeletedDuringRun", "script file deleted during the run", 7, { "--start-in-loader" },
        scriptWithTailAfterDelay(kOldTail), 0, "", 25, Image::Verified, Action::DeleteScript, 1500 },
    { "ScriptRewrittenDuringRun", "script file rewritten in place during the run", 8, { "--start-in-loader" },
        scriptWithTailAfterDelay(kOldTail), 0, "", 25, Image::NoUpload, Action::RewriteScript, 1500 },
    { "UploadFileDeletedBeforeLoad", "upload file deleted between `_LA` and `_LD` (during a `_DY`)", 9,
        { "--start-in-loader" }, kEnter + "_LF image.bin\n_LA 20000\n_LV 2.1\n_DY 1000\n_LP 1\n_LD\n_WP\n", 1,
        "Pellomar: Error opening image.bin. / ", 45, Image::NoUpload, Action::DeleteUpload, 2500 },
    { "UploadFileShortenedBeforeLoad", "upload file cut to 5000 bytes between `_LA` and `_LD`", 10,
        { "--start-in-loader" },
        kEnter + "_LF image.bin\n_LA 20000\n_LV 2.1\n_DY 1000\n_LP 1\n_LD\n_WP\n_SC \"after\"\n", 1,
        "Pellomar: Error! File image.bin changed after its checksum and size were computed. Cannot upload "
        "file.",
        45, Image::NoUpload, Action::ShortenUpload, 2500 },
    { "SettingsFileOfBinaryGarbage", "settings file of binary garbage (`--settings`)", 11,
        { "--start-in-loader" }, kEnter + kFlash, 0, "", 30, Image::Verified, Action::None, 0,
        pseudoRandom(4096, 99) },
    { "ScriptLineOfOneMegabyte", "a script line of 1 MB", 12, { "--start-in-loader" }, longLineScript(), 1,
        "Pellomar: Error! Script line 2 is longer than 199 characters. Exiting script", 15, Image::NoUpload },
    { "ScriptOfTenThousandLines", "a script of 10,000 lines", 13, { "--start-in-loader" }, manyLinesScript(),
        0, "", 90, Image::Verified },
    { "ConnectionRefused", "connection refused (nobody listens on the port)", 14, {}, kEnter + kFlash, 2,
        "Pellomar: Error! Cannot connect to server", 15, Image::NoUpload, Action::None, 0, {}, true },
    { "DeviceGone", "the pseudo-terminal is gone (its unit ended)", 14, {}, kEnter + kFlash, 2,
        "no such device", 15, Image::NoUpload, Action::None, 0, {}, false, true },
};

struct Outcome {
    int exitCode = -1;
    bool finished = false;
    double seconds = 0;
    QString err;
};

struct Unit : pellomar::test::UnitProcess {
    Unit()
        : UnitProcess(PELLOMAR_UNIT_BIN)
    {
    }
};

class FaultMatrix : public ::testing::TestWithParam<std::tuple<Row, Link>> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(work_.isValid());
        ASSERT_TRUE(QDir(work_.path()).mkdir("flash"));
        image_ = pseudoRandom(std::get<0>(GetParam()).imageSize, 7);
        write("image.bin", image_);
    }

    QString path(const QString& name) const { return work_.filePath(name); }

    void write(const QString& name, const QByteArray& bytes)
    {
        QFile f(path(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    }

    QByteArray read(const QString& name) const
    {
        QFile f(path(name));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    void act(Action action)
    {
        switch (action) {
        case Action::None:
            break;
        case Action::DeleteScript:
            QFile::remove(path("fault.sld"));
            break;
        case Action::RewriteScript: {
            // In place, as an editor that does not save through a new file.
            QByteArray now = read("fault.sld");
            now.truncate(now.size() - kOldTail.size());
            write("fault.sld", now + kNewTail);
            break;
        }
        case Action::DeleteUpload:
            QFile::remove(path("image.bin"));
            break;
        case Action::ShortenUpload:
            write("image.bin", image_.left(5000));
            break;
        }
    }

    Outcome run(const QStringList& args, const Row& row)
    {
        QProcess p;
        p.setWorkingDirectory(work_.path());
        p.setStandardInputFile(QProcess::nullDevice());
        p.setStandardOutputFile(QProcess::nullDevice());
        QElapsedTimer clock;
        clock.start();
        p.start(PELLOMAR_RUN_BIN, args);
        Outcome o;
        if (!p.waitForStarted(5000))
            return o;
        bool acted = row.action == Action::None;
        const qint64 limitMs = qint64(row.boundSeconds * 1000) + 30000;
        while (!p.waitForFinished(20)) {
            if (!acted && clock.elapsed() >= row.actionAtMs) {
                act(row.action);
                acted = true;
            }
            if (clock.elapsed() > limitMs) {
                p.kill();
                p.waitForFinished(3000);
                break;
            }
        }
        o.seconds = double(clock.nsecsElapsed()) / 1e9;
        o.finished = p.exitStatus() == QProcess::NormalExit && clock.elapsed() <= limitMs;
        o.exitCode = p.exitCode();
        o.err = QString::fromUtf8(p.readAllStandardError());
        return o;
    }

    QTemporaryDir work_;
    QByteArray image_;
};

// The messages the run showed, for the table: one per message box, paths
// cut to their file name, line ends shown as "\r".
QString messagesOf(const QString& err, const QString& dir)
{
    QStringList shown;
    for (QString line : err.split('\n')) {
        if (!line.startsWith("Pellomar: ") && !line.startsWith("pellomar-run: "))
            continue;
        line.replace(dir + "/", "");
        line.replace("\r", "\\r");
        if (line.size() > 140)
            line = line.left(137) + "...";
        if (!shown.contains(line))
            shown << line;
    }
    return shown.isEmpty() ? "(none)" : shown.join(" / ");
}

TEST_P(FaultMatrix, StopsCleanlyWithTheRightMessageStatusAndImage)
{
    const auto& [row, link] = GetParam();
    const QString linkName = link == Link::Tcp ? "TCP" : "pty";

    QByteArray script = row.script;
    write("fault.sld", script);
    QStringList args { "--log", path("run.log") };
    if (!row.settings.isEmpty()) {
        write("garbage.ini", row.settings);
        args << "--settings" << path("garbage.ini");
    }

    Unit unit;
    QStringList unitArgs { "--flash-dir", path("flash"), "--log", path("unit.log") };
    unitArgs << row.unitArgs << (link == Link::Tcp ? QStringList { "--port", "0" } : QStringList { "--no-tcp", "--pty" });
    if (row.name == std::string("ConnectionRefused")) {
        QTcpServer probe; // a port that was free a moment ago
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
        args << "--tcp" << QString("127.0.0.1:%1").arg(probe.serverPort());
    } else {
        ASSERT_TRUE(unit.start(unitArgs));
        if (link == Link::Tcp) {
            args << "--tcp" << QString("127.0.0.1:%1").arg(unit.port);
        } else {
            ASSERT_FALSE(unit.ptyPath.isEmpty());
            args << "--device" << unit.ptyPath << "--baud" << "115200";
        }
        if (row.name == std::string("DeviceGone"))
            unit.stop();
    }
    args << "fault.sld";

    const Outcome o = run(args, row);
    const QString unitSaid = unit.output();
    unit.stop();

    // The image as the unit has it.
    const QString imageLine = QRegularExpression("^image 20000 (\\d+) (\\S+)$", QRegularExpression::MultilineOption)
                                  .match(unitSaid)
                                  .captured(0);
    const QByteArray flashed = read("flash/image-20000.bin");
    const QString unitLog = QString::fromUtf8(read("unit.log"));
    const bool headerSeen = unitLog.contains("LF 20000 ");
    QString imageState;
    if (!imageLine.isEmpty() && imageLine.endsWith(" ok") && flashed == image_)
        imageState = "complete, verified byte for byte";
    else if (!imageLine.isEmpty())
        imageState = imageLine + " (not the source)";
    else if (!headerSeen)
        imageState = "no upload started";
    else {
        const auto timedOut = QRegularExpression("ERROR upload timed out after (\\d+) of (\\d+) bytes").match(unitLog);
        if (timedOut.hasMatch())
            imageState = "not kept: unit reported \"" + timedOut.captured(0) + "\"";
        else if (unitLog.contains("dropping the"))
            imageState = "not kept: link dropped mid-upload";
        else
            imageState = "not kept: upload incomplete";
    }

    std::printf("MATRIX|%02d|%s|%s|%.1f s (bound %.0f s)|%d|%s|%s|\n", row.order, row.what,
        qPrintable(linkName), o.seconds, row.boundSeconds, o.exitCode, qPrintable(messagesOf(o.err, work_.path())),
        qPrintable(imageState));
    std::fflush(stdout);

    ASSERT_TRUE(o.finished) << "no clean stop within " << row.boundSeconds + 30 << " s\n" << o.err.toStdString();
    EXPECT_EQ(o.exitCode, row.expectedExit) << o.err.toStdString();
    EXPECT_LE(o.seconds, row.boundSeconds) << o.err.toStdString();
    if (*row.expectedMessage) {
        EXPECT_TRUE(o.err.contains(row.expectedMessage)) << o.err.toStdString();
    }
    switch (row.image) {
    case Image::Verified:
        EXPECT_EQ(flashed, image_) << imageState.toStdString();
        break;
    case Image::NotKept:
        EXPECT_TRUE(headerSeen);
        EXPECT_TRUE(imageLine.isEmpty()) << imageLine.toStdString();
        EXPECT_TRUE(flashed.isEmpty());
        break;
    case Image::NoUpload:
        EXPECT_FALSE(headerSeen);
        EXPECT_TRUE(imageLine.isEmpty());
        break;
    }
    // The transcript says how the run ended, whatever the row.
    if (row.expectedExit != 2) {
        EXPECT_TRUE(QString::fromUtf8(read("run.log")).contains(QString("run exit status %1").arg(o.exitCode)));
    }
}

std::vector<std::tuple<Row, Link>> rows()
{
    std::vector<std::tuple<Row, Link>> all;
    for (const Row& r : kRows) {
        if (!r.ptyOnly)
            all.emplace_back(r, Link::Tcp);
        if (!r.tcpOnly)
            all.emplace_back(r, Link::Pty);
    }
    return all;
}

INSTANTIATE_TEST_SUITE_P(Rows, FaultMatrix, ::testing::ValuesIn(rows()), [](const auto& info) {
    return std::string(std::get<0>(info.param).name) + (std::get<1>(info.param) == Link::Tcp ? "_Tcp" : "_Pty");
});

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
