// The desktop tool's automatic mode end to end: pellomar-unit on a
// pseudo-terminal as COM1, pellomar started in a folder whose settings name
// a script; the run flashes a tiny image and the process ends by itself.
// Real time, a few seconds (the upload's fixed pauses).
#include "support/Ser2netProcess.h"

#include <QDir>
#include <QFile>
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
    explicit Unit(const QString& flashDir)
    {
        proc_.setProgram(PELLOMAR_UNIT_BINARY);
        // Already in its loader, so the run needs no loader-mode exchange.
        proc_.setArguments({ "--no-tcp", "--pty", "--start-in-loader", "--flash-dir", flashDir });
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

private:
    QProcess proc_;
    QString pty_;
};

// Writes the image, a script that flashes it and settings that run it
// automatically from COM 1, then starts pellomar there with PELLOMAR_COM1
// set to `com1`; the tool must end by itself with exit status 0.
void flashAutomatically(const QTemporaryDir& work, const QByteArray& image, const QString& com1)
{
    ASSERT_TRUE(writeFile(work.filePath("img.bin"), image));
    ASSERT_TRUE(writeFile(work.filePath("auto.sld"), "_LF img.bin\n_LA 4000\n_LV 1.00\n_LP 1\n_LD\n_FI\n"));
    QByteArray settings = "ComPort = 1\n";
    for (int n = 2; n <= 5; ++n)
        settings += "-\n";
    settings += "AutoScript = auto.sld\n-\nRunMode = AUTOMATIC\n";
    ASSERT_TRUE(writeFile(work.filePath("LoaderDefault.ini"), settings));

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
