// Units with a USB serial port of their own, in real time: pellomar-unit
// resets on a line, its pseudo-terminal goes away and a new one comes back
// behind the same link, as such a unit's device does. _WP waits for it; any
// other line ends the run. Also usb: names and --list-ports.
#include "RunnerFixture.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonArray>
#include <QRegularExpression>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

using namespace pellomar::test;

namespace {

// Seconds of a transcript line ("   12.345 com ...").
double stampOf(const QString& log, const QString& text)
{
    for (const QString& line : log.split('\n')) {
        if (line.contains(text))
            return line.trimmed().section(' ', 0, 0).toDouble();
    }
    return -1;
}

const char* const kFlashThenReset = "_TC \"^M\"\n"
                                    "_LF image.bin\n"
                                    "_LA 20000\n"
                                    "_LV 2.1\n"
                                    "_LP 1\n"
                                    "_LD\n"
                                    "_SC \"reset\"\n"
                                    "_WP\n"
                                    "_SC \"run\"\n";

struct Reset {
    const char* name;
    int goneAfterMs; // from the reset line to the pty's going
};

class UnitThatResets : public RunnerTest, public ::testing::WithParamInterface<Reset> { };

// A flash, then _SC "reset" and _WP: the unit's device is away for 2 s,
// gone during the _SC (the line before the _WP) or during the _WP itself.
TEST_P(UnitThatResets, IsWaitedForAndFlashedWhole)
{
    const QString link = path("unit-link");
    Unit unit;
    ASSERT_TRUE(unit.start(unitArgs({ "--no-tcp", "--link", link, "--reenumerate-on", "reset",
        "--reenumerate-after", QString::number(GetParam().goneAfterMs), "--reenumerate-ms", "2000" })));
    writeFile("flash.sld", kFlashThenReset);
    const RunResult r = run({ "--device", link, "--log", "run.log", "flash.sld" });
    EXPECT_RAN(r, 0);
    EXPECT_EQ(readFile("flash/image-20000.bin"), image_);
    EXPECT_TRUE(
        r.err.contains("The serial device of COM 16 went away. Waiting for it to come back. Please wait...."))
        << r.err.toStdString();
    EXPECT_TRUE(r.err.contains("The serial device of COM 16 is back. Waiting for the prompt...."));
    EXPECT_TRUE(r.err.contains("SUCCESS. Reading script file complete"));

    const QString log = QString::fromUtf8(readFile("run.log"));
    const double gone = stampOf(log, "com COM 16 closed: device went away");
    const double waiting = stampOf(log, "com COM 16 waiting for its device to come back");
    const double back = stampOf(log, "com COM 16 back after");
    const double run = stampOf(log, "com> run\\r");
    ASSERT_GE(gone, 0) << log.toStdString();
    EXPECT_GE(waiting, gone);
    EXPECT_GT(back, waiting);
    EXPECT_GT(run, back) << "the line after the _WP reaches the unit that came back";
    EXPECT_TRUE(unit.output().contains("gone\n"));
    std::printf(
        "[ figures ] %s: device noticed gone at %.3f s, back at %.3f s (%.3f s away as the run saw it)\n",
        GetParam().name, gone, back, back - gone);
}

INSTANTIATE_TEST_SUITE_P(Reset, UnitThatResets,
    ::testing::Values(Reset { "GoneDuringTheLineBefore", 0 }, Reset { "GoneDuringTheWait", 1500 }),
    [](const auto& info) { return std::string(info.param.name); });

// Only a _WP waits: a run whose device went away during any other line
// (here an _SC followed by another _SC) ends at once, and the next line
// sends nothing.
TEST_F(RunnerTest, ResetDuringAnotherLineEndsTheRunAtOnce)
{
    const QString link = path("unit-link");
    Unit unit;
    ASSERT_TRUE(unit.start(unitArgs({ "--no-tcp", "--link", link, "--reenumerate-on", "reset" })));
    writeFile("reset.sld", "_TC \"^M\"\n_SC \"reset\"\n_SC \"run\"\n_WP\n");
    QElapsedTimer took;
    took.start();
    const RunResult r = run({ "--device", link, "--log", "run.log", "reset.sld" });
    EXPECT_RAN(r, 1);
    EXPECT_TRUE(r.err.contains("Pellomar: Error! Communications lost.")) << r.err.toStdString();
    EXPECT_FALSE(r.err.contains("Waiting for it to come back"));
    const QString log = QString::fromUtf8(readFile("run.log"));
    EXPECT_FALSE(log.contains("com> run")) << log.toStdString();
    EXPECT_LT(took.elapsed(), 20000) << "no wait for the device";
}

// A device that does not come back within the bound: here it comes back,
// but only under another name, which a pseudo-terminal (no USB identity)
// cannot be recognised by. The run ends with the message 60 s after the
// device went.
TEST_F(RunnerTest, DeviceThatNeverComesBackEndsTheRunAtTheBound)
{
    const QString link = path("unit-link");
    Unit unit;
    ASSERT_TRUE(unit.start(unitArgs({ "--no-tcp", "--link", link, "--reenumerate-on", "reset",
        "--reenumerate-ms", "1000", "--reenumerate-as", path("other-name") })));
    writeFile("reset.sld", "_TC \"^M\"\n_SC \"reset\"\n_WP\n_SC \"run\"\n");
    const RunResult r = run({ "--device", link, "--log", "run.log", "reset.sld" });
    EXPECT_RAN(r, 1);
    EXPECT_TRUE(r.err.contains("Pellomar: Error! Communications lost.")) << r.err.toStdString();
    const QString log = QString::fromUtf8(readFile("run.log"));
    const double gone = stampOf(log, "com COM 16 closed: device went away");
    const double lost = stampOf(log, "msg Pellomar: Error! Communications lost.");
    ASSERT_GE(gone, 0) << log.toStdString();
    EXPECT_GE(lost - gone, 60.0) << log.toStdString();
    EXPECT_LT(lost - gone, 65.0) << log.toStdString();
    EXPECT_FALSE(log.contains("back after"));
    EXPECT_FALSE(log.contains("com> run"));
    EXPECT_TRUE(QFileInfo::exists(path("other-name"))) << "the unit did come back, under the other name";
    std::printf("[ figures ] the message came %.3f s after the device went\n", lost - gone);
}

// usb: names: checked for their form as options are, and looked up before
// anything is sent.
TEST_F(RunnerTest, UsbNamesThatReachNoPortAreRefusedBeforeTheRun)
{
    writeFile("ok.sld", "_SC \"x\"\n");
    struct Row {
        QStringList args;
        QStringList env;
        const char* text;
    } rows[] = {
        { { "--device", "usb:xyz:1", "ok.sld" }, {}, "a USB port is named usb:VID:PID" },
        { { "--device", "usb:ffff:fffe", "ok.sld" }, {}, "no USB serial port usb:ffff:fffe is present" },
        { { "--com", "3", "ok.sld" }, { "PELLOMAR_COM3=usb:ffff:fffe:NOPE" },
            "no USB serial port usb:ffff:fffe:NOPE is present" },
    };
    for (const Row& row : rows) {
        const RunResult r = run(row.args, row.env);
        EXPECT_RAN(r, 2);
        EXPECT_TRUE(r.err.contains(row.text)) << r.err.toStdString();
    }
    writeFile("units.txt", "a device:usb:ffff:fffe\nb device:usb:12345:1\n");
    RunResult r = run({ "--units", "units.txt", "ok.sld" });
    EXPECT_RAN(r, 2);
    EXPECT_TRUE(r.err.contains("line 2: --device: a USB port is named usb:VID:PID")) << r.err.toStdString();
    // Of several units, one whose port is not there is not run; the others are.
    writeFile("units.txt", "a device:usb:ffff:fffe\n");
    r = run({ "--units", "units.txt", "ok.sld" });
    EXPECT_RAN(r, 1);
    EXPECT_TRUE(r.out.contains("not run")) << r.out.toStdString();
    EXPECT_TRUE(r.out.contains("no USB serial port usb:ffff:fffe is present")) << r.out.toStdString();
}

// --list-ports in both forms: a pseudo-terminal that a COM number names is
// listed with that number, and with "in use" while another process holds
// it; the machine's own ttyS ports never are.
TEST_F(RunnerTest, ListPortsInBothForms)
{
    // A pseudo-terminal whose device end nobody holds yet.
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    const QString real = QString::fromLocal8Bit(::ptsname(master));
    const QStringList env { "PELLOMAR_COM3=" + real };

    RunResult r = run({ "--list-ports" }, env);
    EXPECT_RAN(r, 0);
    const QStringList lines = r.out.split('\n', Qt::SkipEmptyParts);
    ASSERT_GE(lines.size(), 2) << r.out.toStdString();
    EXPECT_TRUE(lines[0].startsWith("DEVICE")) << r.out.toStdString();
    EXPECT_TRUE(lines[0].contains("VID:PID") && lines[0].contains("IN USE") && lines[0].contains("BY-ID"));
    const QRegularExpression row("^" + QRegularExpression::escape(real) + "\\s+3\\s+-\\s+-\\s+no\\s");
    EXPECT_EQ(lines.filter(row).size(), 1) << r.out.toStdString();
    EXPECT_FALSE(r.out.contains("ttyS")) << r.out.toStdString();

    const int held = ::open(real.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(held, 0);
    r = run({ "--list-ports", "--format", "json" }, env);
    ::close(held);
    EXPECT_RAN(r, 0);
    QJsonParseError error {};
    const QJsonDocument doc = QJsonDocument::fromJson(r.out.toUtf8(), &error);
    ASSERT_EQ(error.error, QJsonParseError::NoError) << r.out.toStdString();
    ASSERT_TRUE(doc.isArray());
    int found = 0;
    for (const QJsonValue& v : doc.array()) {
        const QJsonObject port = v.toObject();
        for (const char* key :
            { "device", "by_id", "com", "usb", "vid", "pid", "serial", "manufacturer", "product", "in_use" })
            EXPECT_TRUE(port.contains(key)) << key;
        EXPECT_FALSE(port["device"].toString().contains("ttyS"));
        if (port["device"].toString() != real)
            continue;
        ++found;
        EXPECT_EQ(port["com"].toArray(), QJsonArray { 3 });
        EXPECT_FALSE(port["usb"].toBool());
        EXPECT_TRUE(port["vid"].isNull());
        EXPECT_TRUE(port["in_use"].toBool()) << "this test holds it open";
    }
    EXPECT_EQ(found, 1) << r.out.toStdString();

    ::close(master);
    r = run({ "--list-ports", "--format", "xml" });
    EXPECT_RAN(r, 2);
    r = run({ "--list-ports", "ok.sld" });
    EXPECT_RAN(r, 2);
    EXPECT_TRUE(r.err.contains("--list-ports takes no script and no link")) << r.err.toStdString();
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
