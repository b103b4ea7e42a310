// The desktop tool's automatic mode end to end: pellomar-unit on a
// pseudo-terminal as COM1, pellomar started in a folder whose settings name
// a script; the run flashes a tiny image and the process ends by itself.
// Real time, a few seconds (the upload's fixed pauses).
#include "support/Ser2netProcess.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

class Unit {
public:
    // Already in its loader, so the run needs no loader-mode exchange.
    explicit Unit(const QString& flashDir)
        : Unit(QStringList { "--no-tcp", "--pty", "--start-in-loader", "--flash-dir", flashDir })
    {
    }
    explicit Unit(const QStringList& args)
    {
        proc_.setProgram(PELLOMAR_UNIT_BINARY);
        proc_.setArguments(args);
        proc_.start();
        QByteArray out;
        while (proc_.waitForReadyRead(5000)) {
            out += proc_.readAllStandardOutput();
            for (const QByteArray& line : out.split('\n')) {
                if (line.startsWith("pty "))
                    pty_ = QString::fromLocal8Bit(line.mid(4).trimmed());
            }
            if (out.contains("ready\n"))
                break;
        }
    }
    ~Unit()
    {
        proc_.terminate();
        if (!proc_.waitForFinished(3000))
            proc_.kill();
        proc_.waitForFinished(3000);
    }
    const QString& pty() const { return pty_; }
    // The exit status once it ended by itself, or -1.
    int waitForEnd(int ms)
    {
        if (!proc_.waitForFinished(ms))
            return -1;
        out_ = proc_.readAllStandardOutput() + proc_.readAllStandardError();
        return proc_.exitCode();
    }
    QByteArray said() const { return out_; }

private:
    QByteArray out_;
    QProcess proc_;
    QString pty_;
};

// Runs pellomar in automatic mode in `work` with COM1 on `pty` and more of
// the environment; its exit status, or -1 when it did not end by itself.
// With `err` what it wrote on stderr goes there, else to the test's own.
int runTool(const QString& work, const QString& pty, const QStringList& env = {}, QByteArray* err = nullptr)
{
    QProcess tool;
    tool.setProgram(PELLOMAR_GUI_BINARY);
    tool.setWorkingDirectory(work);
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    e.insert("PELLOMAR_COM1", pty);
    e.insert("QT_QPA_PLATFORM", "offscreen");
    for (const QString& kv : env)
        e.insert(kv.section('=', 0, 0), kv.section('=', 1));
    tool.setProcessEnvironment(e);
    tool.setProcessChannelMode(err ? QProcess::ForwardedOutputChannel : QProcess::ForwardedChannels);
    tool.start();
    if (!tool.waitForStarted(10000))
        return -1;
    const bool ended = tool.waitForFinished(60000);
    if (err)
        *err = tool.readAllStandardError();
    if (!ended) {
        tool.kill();
        tool.waitForFinished(3000);
        return -1;
    }
    return tool.exitStatus() == QProcess::NormalExit ? tool.exitCode() : -1;
}

// The image, a script that flashes it (after `firstLines`) and settings that
// run that script automatically from COM 1, in `work`.
bool writeAutomaticRun(const QTemporaryDir& work, const QByteArray& image, const QByteArray& firstLines = {})
{
    QByteArray settings = "ComPort = 1\n";
    for (int n = 2; n <= 5; ++n)
        settings += "-\n";
    settings += "AutoScript = auto.sld\n-\nRunMode = AUTOMATIC\n";
    return writeFile(work.filePath("img.bin"), image)
        && writeFile(
            work.filePath("auto.sld"), firstLines + "_LF img.bin\n_LA 4000\n_LV 1.00\n_LP 1\n_LD\n_FI\n")
        && writeFile(work.filePath("LoaderDefault.ini"), settings);
}

// PELLOMAR_TRANSCRIPT: the desktop tool writes the transcript the runner
// writes, and it replays: pellomar-unit --replay plays its unit back to the
// desktop tool started the same way, which does as recorded.
TEST(AutomaticMode, TranscriptOfTheRunReplaysAgainstTheToolItself)
{
    QTemporaryDir work;
    QTemporaryDir flash;
    ASSERT_TRUE(work.isValid() && flash.isValid());
    QByteArray image;
    for (int i = 0; i < 6000; ++i)
        image.append(char((i * 13 + 5) % 251));
    ASSERT_TRUE(writeAutomaticRun(work, image, "_QC \"BOARD?\"\n"));
    ASSERT_TRUE(QDir(work.path()).mkdir("logs"));

    {
        Unit unit(flash.path());
        ASSERT_FALSE(unit.pty().isEmpty());
        // A folder: a transcript of this start's own in it.
        EXPECT_EQ(runTool(work.path(), unit.pty(), { "PELLOMAR_TRANSCRIPT=" + work.filePath("logs") }), 0);
    }
    const QStringList logs = QDir(work.filePath("logs")).entryList({ "pellomar-*.log" }, QDir::Files);
    ASSERT_EQ(logs.size(), 1) << "one start, one transcript";
    const QString transcript = work.filePath("logs/" + logs.front());
    const QString text = QString::fromUtf8(readFile(transcript));
    for (const char* line : { " run pellomar 2.02\n", " setup transcript 2\n", " setup link com 1\n",
             " setup settings LoaderDefault.ini, ", " setup script auto.sld, ", " com> BOARD?\n",
             " com> LF 4000 6000 ", " data begins: 6000 bytes\n", " status SUCCESS. Reading script file complete\n" })
        EXPECT_TRUE(text.contains(line)) << line << "\n" << text.toStdString();

    Unit replay(QStringList { "--replay", transcript });
    ASSERT_FALSE(replay.pty().isEmpty());
    EXPECT_EQ(runTool(work.path(), replay.pty()), 0);
    EXPECT_EQ(replay.waitForEnd(20000), 0) << replay.said().toStdString();
    EXPECT_TRUE(replay.said().contains("replay passed: the tool did as recorded")) << replay.said().toStdString();

    // A transcript that cannot be written holds no run up: not one that
    // cannot be made, nor one whose lines cannot be written (a full disk),
    // which is said once on stderr.
    for (const QString& named : { work.filePath("no/such/folder/t.log"), QStringLiteral("/dev/full") }) {
        QDir(flash.path()).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(flash.path()));
        Unit unit(flash.path());
        ASSERT_FALSE(unit.pty().isEmpty());
        QByteArray err;
        EXPECT_EQ(runTool(work.path(), unit.pty(), { "PELLOMAR_TRANSCRIPT=" + named }, &err), 0)
            << err.toStdString();
        EXPECT_EQ(err.count("cannot write the transcript " + named.toUtf8() + ": "), 1) << err.toStdString();
        EXPECT_EQ(readFile(flash.filePath("image-4000.bin")), image)
            << "the run went on: " << named.toStdString();
    }
}

// The desktop tool's transcript is made as the runner's is: a link planted
// where it goes is replaced by the transcript, and what the link led to
// stays as it was.
TEST(AutomaticMode, TranscriptReplacesALinkAtItsPlaceAndNeverWritesThroughIt)
{
    QTemporaryDir work;
    QTemporaryDir flash;
    ASSERT_TRUE(work.isValid() && flash.isValid());
    QByteArray image(3000, 'i');
    ASSERT_TRUE(writeAutomaticRun(work, image));
    const QByteArray kept = "someone else's file\n";
    ASSERT_TRUE(writeFile(work.filePath("victim.txt"), kept));
    ASSERT_TRUE(QFile::link(work.filePath("victim.txt"), work.filePath("t.log")));

    Unit unit(flash.path());
    ASSERT_FALSE(unit.pty().isEmpty());
    EXPECT_EQ(runTool(work.path(), unit.pty(), { "PELLOMAR_TRANSCRIPT=" + work.filePath("t.log") }), 0);
    EXPECT_EQ(readFile(work.filePath("victim.txt")), kept);
    EXPECT_FALSE(QFileInfo(work.filePath("t.log")).isSymLink());
    EXPECT_TRUE(readFile(work.filePath("t.log")).contains(" setup transcript 2\n"));
    EXPECT_EQ(QDir(work.path()).entryList({ "t.log.tmp*" }, QDir::Files | QDir::Hidden).size(), 0)
        << "no fresh file left beside it";
}

// Writes the image, a script that flashes it and settings that run it
// automatically from COM 1, then starts pellomar there with PELLOMAR_COM1
// set to `com1`; the tool must end by itself with exit status 0.
void flashAutomatically(const QTemporaryDir& work, const QByteArray& image, const QString& com1)
{
    ASSERT_TRUE(writeAutomaticRun(work, image));

    QProcess tool;
    tool.setProgram(PELLOMAR_GUI_BINARY);
    tool.setWorkingDirectory(work.path());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("PELLOMAR_COM1", com1);
    env.insert("QT_QPA_PLATFORM", "offscreen");
    tool.setProcessEnvironment(env);
    tool.setProcessChannelMode(QProcess::ForwardedChannels);
    tool.start();
    ASSERT_TRUE(tool.waitForStarted(10000));
    const bool finished = tool.waitForFinished(60000);
    if (!finished) {
        tool.kill();
        tool.waitForFinished(3000);
    }
    ASSERT_TRUE(finished) << "pellomar did not end by itself";
    EXPECT_EQ(tool.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(tool.exitCode(), 0);
}

TEST(AutomaticMode, FlashesTheImageAndExitsWithZero)
{
    QTemporaryDir work;
    QTemporaryDir flash;
    ASSERT_TRUE(work.isValid() && flash.isValid());
    Unit unit(flash.path());
    ASSERT_FALSE(unit.pty().isEmpty()) << "pellomar-unit printed no pty";

    QByteArray image;
    for (int i = 0; i < 300; ++i)
        image.append(char((i * 7 + 3) % 251));
    flashAutomatically(work, image, unit.pty());
    EXPECT_EQ(readFile(flash.filePath("image-4000.bin")), image);
}

// The desktop tool on a serial port of another machine: COM 1 is the
// unit's pseudo-terminal exported by ser2net with telnet(rfc2217), named in
// PELLOMAR_COM1; start-up finds the unit there and the automatic run
// flashes an image of telnet's command bytes through it.
TEST(AutomaticMode, FlashesThroughANetworkSerialPortNamedInPellomarCom)
{
    QTemporaryDir work;
    QTemporaryDir flash;
    ASSERT_TRUE(work.isValid() && flash.isValid());
    Unit unit(flash.path());
    ASSERT_FALSE(unit.pty().isEmpty()) << "pellomar-unit printed no pty";
    pellomar::test::Ser2netProcess ser2net;
    QVector<pellomar::test::Ser2netProcess::Export> exports { { unit.pty(), true } };
    ASSERT_TRUE(ser2net.start(work.path(), exports)) << ser2net.output().toStdString();

    QByteArray image(3000, char(0xff));
    image[1500] = char(0xfa);
    flashAutomatically(work, image, exports[0].url());
    EXPECT_EQ(readFile(flash.filePath("image-4000.bin")), image);
}

} // namespace
