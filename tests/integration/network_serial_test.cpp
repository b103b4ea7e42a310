// pellomar-run through serial ports on another machine, as a lab has them:
// pellomar-unit on a pseudo-terminal paced at 115200 baud, exported by
// Debian's ser2net on 127.0.0.1, raw (socket://) and with telnet(rfc2217)
// (rfc2217://). Real time: the data phases take the line's time.
#include "RunnerFixture.h"
#include "support/PtyBaud.h"
#include "support/Ser2netProcess.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QRegularExpression>
#include <QThread>

using namespace pellomar::test;

namespace {

constexpr int kLineRate = 11520; // 115200 baud, 8N1

int ptyBaud(const QString& pty)
{
    return PtyBaud(pty.toStdString());
}

// The unit's data phase from --report-timing: bytes per second at the unit.
double rateAtUnit(const QString& unitOutput)
{
    const auto m
        = QRegularExpression("^timing \\S+ (\\d+) ([\\d.]+) ([\\d.]+)", QRegularExpression::MultilineOption)
              .match(unitOutput);
    if (!m.hasMatch())
        return 0;
    return m.captured(1).toDouble() / ((m.captured(3).toDouble() - m.captured(2).toDouble()) / 1000.0);
}

// "upload sent: 307200 bytes in 26.9 s": the rate the runner reports.
double reportedRate(const QString& err)
{
    const auto m = QRegularExpression("upload sent: (\\d+) bytes in ([\\d.]+) s").match(err);
    return m.hasMatch() ? m.captured(1).toDouble() / m.captured(2).toDouble() : 0;
}

class NetworkSerial : public RunnerTest, public testing::WithParamInterface<bool> {
protected:
    bool rfc2217() const { return GetParam(); }
    QByteArray demoImage()
    {
        QFile demo(PELLOMAR_SOURCE_DIR "/examples/demo.sld");
        EXPECT_TRUE(demo.open(QIODevice::ReadOnly));
        writeFile("demo.sld", demo.readAll());
        QFile image(PELLOMAR_DEMO_IMAGE);
        EXPECT_TRUE(image.open(QIODevice::ReadOnly)) << image.fileName().toStdString();
        const QByteArray bytes = image.readAll();
        writeFile("demo.bin", bytes);
        return bytes;
    }
    Ser2netProcess ser2net;
};

// The README's demo: byte for byte, at the line's rate as the unit saw it
// and as the runner says it, with the baud rate the tool set on the port
// behind the export (RFC 2217), CR line ends and no turn to Ethernet.
TEST_P(NetworkSerial, DemoFlashesByteForByteAtTheLinesRate)
{
    Unit unit;
    ASSERT_TRUE(unit.start(unitArgs({ "--no-tcp", "--pty", "--baud", "115200", "--report-timing" })));
    QVector<Ser2netProcess::Export> exports { { unit.ptyPath, rfc2217() } };
    ASSERT_TRUE(ser2net.start(work_.path(), exports)) << ser2net.output().toStdString();
    const QByteArray image = demoImage();
    QProcess p;
    startRunner(p,
        { "--device", exports[0].url(), "--baud", "115200", "--log", "run.log", "--report", "run.json",
            "demo.sld" });
    ASSERT_TRUE(p.waitForStarted(5000));
    p.setReadChannel(QProcess::StandardError);
    RunResult r;
    QByteArray err;
    // While the data goes: the port behind the export runs at the rate the
    // tool set (ser2net puts the device back as it was when the client goes).
    while (!err.contains("upload 10%") && p.waitForReadyRead(30000))
        err += p.readAllStandardError();
    const int baudDuringUpload = ptyBaud(unit.ptyPath);
    r.crashed = !p.waitForFinished(kRunTimeoutMs);
    r.exitCode = p.exitCode();
    r.err = QString::fromUtf8(err + p.readAllStandardError());
    EXPECT_RAN(r, 0);
    EXPECT_EQ(readFile("flash/image-10000.bin"), image);
    const double atUnit = rateAtUnit(unit.output());
    EXPECT_GT(atUnit, 0.97 * kLineRate) << atUnit;
    EXPECT_NEAR(reportedRate(r.err), atUnit, 0.02 * atUnit) << r.err.toStdString();
    const QJsonObject upload
        = readJson("run.json")["units"].toArray()[0].toObject()["uploads"].toArray()[0].toObject();
    EXPECT_NEAR(upload["bytesPerSecond"].toDouble(), atUnit, 0.02 * atUnit);
    const QString log = QString::fromUtf8(readFile("run.log"));
    EXPECT_FALSE(log.contains(QRegularExpression(" tcp[<> ]"))) << "an Ethernet connection was made";
    // Commands end with CR alone, as on a serial line (the image's own
    // bytes come after the upload's first line).
    for (const QString& line : log.left(log.indexOf("info upload")).split('\n')) {
        if (line.contains(" com> ")) {
            EXPECT_FALSE(line.contains("\\r\\n")) << line.toStdString();
        }
    }
    EXPECT_TRUE(log.contains(rfc2217() ? "COM-PORT-OPTION agreed" : "raw TCP"))
        << log.left(2000).toStdString();
    EXPECT_FALSE(log.contains("no answer to")) << log.toStdString().substr(0, 3000);
    EXPECT_EQ(baudDuringUpload, rfc2217() ? 115200 : 9600);
}

// The export goes away in the middle of the upload (the station's ser2net
// stops): the run fails as on a serial device that went away, and nothing
// turns to the settings file's Ethernet address.
TEST_P(NetworkSerial, AnExportThatGoesAwayMidUploadFailsTheRun)
{
    Unit unit;
    ASSERT_TRUE(unit.start(unitArgs({ "--no-tcp", "--pty", "--baud", "115200" })));
    QVector<Ser2netProcess::Export> exports { { unit.ptyPath, rfc2217() } };
    ASSERT_TRUE(ser2net.start(work_.path(), exports));
    writeFile("big.bin", sampleImage(200000));
    writeFile("flash.sld", "_LF big.bin\n_LA 20000\n_LV 2.1\n_LP 1\n_LD\n_WP\n_SC \"after\"\n");
    QProcess p;
    startRunner(p, { "--device", exports[0].url(), "--baud", "115200", "flash.sld" });
    ASSERT_TRUE(p.waitForStarted(5000));
    p.setReadChannel(QProcess::StandardError);
    QByteArray err;
    while (!err.contains("upload 20%") && p.waitForReadyRead(20000))
        err += p.readAllStandardError();
    ASSERT_TRUE(err.contains("upload 20%")) << err.toStdString();
    ser2net.stop();
    ASSERT_TRUE(p.waitForFinished(60000));
    err += p.readAllStandardError();
    EXPECT_EQ(p.exitCode(), 1) << err.toStdString();
    EXPECT_TRUE(err.contains("Error! Communications lost.")) << err.toStdString();
    EXPECT_FALSE(err.contains("SUCCESS"));
    EXPECT_FALSE(err.contains("Ethernet")) << err.toStdString();
    EXPECT_TRUE(QDir(path("flash")).isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Exports, NetworkSerial, testing::Values(false, true),
    [](const testing::TestParamInfo<bool>& info) { return info.param ? "Rfc2217" : "Raw"; });

class NetworkUnits : public RunnerTest {
protected:
    Ser2netProcess ser2net;
};

// A lab of one station: four units on one ser2net, two raw and two RFC
// 2217, in one --units run, each flashed with a 2 MiB image of 0xFF bytes
// (every byte telnet's command byte) at 115200 baud, byte for byte, each at
// the line's rate. The same port named twice is refused before any starts.
TEST_F(NetworkUnits, FourUnitsOnOneStationFlashTwoMebibytesOfIacBytes)
{
    const QByteArray image(2 * 1024 * 1024, '\xff');
    writeFile("ff.bin", image);
    writeFile("flash.sld", "_LF ff.bin\n_LA 20000\n_LV 2.1\n_LP 1\n_LD\n_WP\n");
    Unit units[4];
    QVector<Ser2netProcess::Export> exports;
    for (int i = 0; i < 4; ++i) {
        const QString name = QString("u%1").arg(i);
        ASSERT_TRUE(units[i].start(ownUnitArgs(name,
            { "--no-tcp", "--pty", "--baud", "115200", "--report-timing", "--data-timeout", "20000" })));
        exports.push_back({ units[i].ptyPath, i % 2 == 1 });
    }
    ASSERT_TRUE(ser2net.start(work_.path(), exports));

    // One port twice (a name and an address, raw and RFC 2217): refused.
    writeFile("twice.txt",
        QString("a device:%1\nb device:socket://localhost:%2\n")
            .arg(exports[1].url())
            .arg(exports[1].port)
            .toUtf8());
    const RunResult twice = run({ "--units", "twice.txt", "flash.sld" });
    EXPECT_RAN(twice, 2);
    EXPECT_TRUE(
        twice.err.contains("reach the same unit (network port 127.0.0.1:" + QString::number(exports[1].port)))
        << twice.err.toStdString();

    QString list;
    for (int i = 0; i < 4; ++i)
        list += QString("u%1 device:%2\n").arg(i).arg(exports[i].url());
    writeFile("lab.txt", list.toUtf8());
    // 182 s of line time: longer than run() waits.
    QProcess p;
    startRunner(p, { "--units", "lab.txt", "--baud", "115200", "--report", "run.json", "flash.sld" });
    ASSERT_TRUE(p.waitForStarted(5000));
    ASSERT_TRUE(p.waitForFinished(260000));
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    const QJsonArray reported = readJson("run.json")["units"].toArray();
    ASSERT_EQ(reported.size(), 4);
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(exports[i].url().toStdString());
        EXPECT_TRUE(readFile(QString("flash-u%1/image-20000.bin").arg(i)) == image);
        const double atUnit = rateAtUnit(units[i].output());
        EXPECT_GT(atUnit, 0.97 * kLineRate);
        const double rate
            = reported[i].toObject()["uploads"].toArray()[0].toObject()["bytesPerSecond"].toDouble();
        EXPECT_NEAR(rate, atUnit, 0.02 * atUnit);
    }
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
