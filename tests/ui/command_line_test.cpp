// pellomar --help and --version print and end without a display, as a
// packager's build host and the manual page expect; without them the tool
// starts as before.
#include <QProcess>
#include <QProcessEnvironment>
#include <gtest/gtest.h>

namespace {

struct Ran {
    int status = -1;
    QProcess::ExitStatus how = QProcess::CrashExit;
    QString out, err;
};

// pellomar with no display of any kind in its environment.
Ran runWithoutDisplay(const QStringList& args)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : { "DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM" })
        env.remove(name);
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(PELLOMAR_GUI_BINARY, args);
    Ran r;
    if (!p.waitForFinished(10000)) {
        p.kill();
        p.waitForFinished();
        return r;
    }
    r.status = p.exitCode();
    r.how = p.exitStatus();
    r.out = QString::fromLocal8Bit(p.readAllStandardOutput());
    r.err = QString::fromLocal8Bit(p.readAllStandardError());
    return r;
}

struct OptionCase {
    const char* name;
    QStringList args;
    const char* printed; // a line of standard output
};

void PrintTo(const OptionCase& c, std::ostream* os)
{
    *os << c.name;
}

class CommandLine : public testing::TestWithParam<OptionCase> { };

TEST_P(CommandLine, AnswersWithoutADisplay)
{
    const OptionCase& c = GetParam();
    const Ran r = runWithoutDisplay(c.args);
    EXPECT_EQ(r.how, QProcess::NormalExit);
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.split('\n').contains(QString::fromLatin1(c.printed))) << r.out.toStdString();
    EXPECT_EQ(r.err, "");
}

const OptionCase kOptions[] = {
    { "Version", { "--version" }, "pellomar " PELLOMAR_VERSION_TEXT },
    { "Help", { "--help" }, "  --version      show the version and exit" },
    { "ShortHelp", { "-h" }, "Usage: pellomar [QT-OPTIONS]" },
    // After a Qt option, as a desktop file or a script may give it.
    { "VersionAfterAQtOption", { "-style", "fusion", "--version" }, "pellomar " PELLOMAR_VERSION_TEXT },
};
INSTANTIATE_TEST_SUITE_P(Options, CommandLine, testing::ValuesIn(kOptions),
    [](const testing::TestParamInfo<OptionCase>& i) { return i.param.name; });

TEST(CommandLineWithoutOptions, StillNeedsADisplay)
{
    // Without those options it is the desktop tool: no display, no start
    // (and nothing printed on standard output).
    const Ran r = runWithoutDisplay({});
    EXPECT_NE(r.how == QProcess::NormalExit && r.status == 0, true);
    EXPECT_EQ(r.out, "");
}

} // namespace
