// The desktop tool in automatic mode against a unit with a USB serial port of
// its own: pellomar-unit resets on "reset", its pseudo-terminal goes and a new
// one comes back behind the link that COM1 names. The _WP after the reset
// opens it again through the real Qt adapter and the flash goes on.
#include "support/UnitProcess.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

TEST(AutomaticMode, FlashesAUnitWhoseDeviceCameBackUnderWaitForPrompt)
{
    QTemporaryDir work;
    ASSERT_TRUE(work.isValid());
    const QString link = work.filePath("unit-link");
    pellomar::test::UnitProcess unit(PELLOMAR_UNIT_BINARY);
    // It starts, and comes back, in its application.
    ASSERT_TRUE(unit.start({ "--no-tcp", "--link", link, "--flash-dir", work.path(), "--reenumerate-on",
        "reset", "--reenumerate-ms", "2000" }));

    QByteArray image;
    for (int i = 0; i < 300; ++i)
        image.append(char((i * 11 + 5) % 251));
    ASSERT_TRUE(writeFile(work.filePath("img.bin"), image));
    ASSERT_TRUE(writeFile(work.filePath("auto.sld"),
        "_SC \"reset\"\n_WP\n_TC \"^M\"\n_LF img.bin\n_LA 4000\n_LV 1.00\n_LP 1\n_LD\n_FI\n"));
    QByteArray settings = "ComPort = 1\n";
    for (int n = 2; n <= 5; ++n)
        settings += "-\n";
    settings += "AutoScript = auto.sld\n-\nRunMode = AUTOMATIC\n";
    ASSERT_TRUE(writeFile(work.filePath("LoaderDefault.ini"), settings));

    QProcess tool;
    tool.setProgram(PELLOMAR_GUI_BINARY);
    tool.setWorkingDirectory(work.path());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("PELLOMAR_COM1", link);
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
    EXPECT_EQ(tool.exitCode(), 0);
    EXPECT_TRUE(unit.output().contains("gone\n")) << "the unit's device went away";
    QFile flashed(work.filePath("image-4000.bin"));
    ASSERT_TRUE(flashed.open(QIODevice::ReadOnly));
    EXPECT_EQ(flashed.readAll(), image);
}

} // namespace
