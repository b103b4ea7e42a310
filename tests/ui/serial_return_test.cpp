// The desktop tool under a _WP whose serial device goes away and comes back
// (a unit with a USB serial port of its own that resets): the port is opened
// again as in the runner, the COM label and menu stay as they were, the
// status line says that it waits, and the line lights follow the port.
#include "UiRig.h"
#include "support/ResettingPeer.h"

#include <QLabel>
#include <QMenu>

namespace pellomar::test {
namespace {

TEST(DesktopSerialReturn, WaitForPromptReopensTheDeviceAndTheLightsFollow)
{
    TempDir dir;
    dir.write("LoaderDefault.ini", settingsFile({ { 25, "NoSearch=TRUE" } }));
    UiRig rig;
    ui::MainWindow& window = rig.views.main;
    ResettingPeer unit(rig.loop, rig.serial, 1);
    unit.arm(0, 2000);
    rig.serial.addPort(1, &unit);
    rig.app.Start();
    rig.choose("COM1Menu");
    ASSERT_EQ(rig.widget<QLabel>("ComNumberLabel")->text(), "1");
    const auto dcd = [&] { return window.lights()[2]->lit(); };
    ASSERT_TRUE(dcd());

    // What the window shows at each change while the run waits.
    std::vector<bool> dcdSeen;
    std::vector<QString> statusSeen;
    auto& M = rig.main();
    const auto render = M.OnViewChanged;
    M.OnViewChanged = [&] {
        render();
        dcdSeen.push_back(dcd());
        const QString s = rig.widget<QLabel>("InfoStatusText")->text();
        if (statusSeen.empty() || statusSeen.back() != s)
            statusSeen.push_back(s);
    };
    M.ScriptFilePath = dir.write("reset.sld", "_SC \"reset\"\n_WP\n_SC \"run\"\n").string();
    EXPECT_EQ(M.read_ini(), 1);

    EXPECT_EQ(rig.widget<QLabel>("InfoStatusText")->text(), "SUCCESS. Reading script file complete");
    EXPECT_TRUE(rig.op.texts().empty());
    EXPECT_NE(std::find(statusSeen.begin(), statusSeen.end(),
                  "The serial device of COM 1 went away. Waiting for it to come back. Please wait...."),
        statusSeen.end());
    const auto off = std::find(dcdSeen.begin(), dcdSeen.end(), false);
    ASSERT_NE(off, dcdSeen.end()) << "the lights went out with the device";
    EXPECT_NE(std::find(off, dcdSeen.end(), true), dcdSeen.end()) << "and came on again with it";
    EXPECT_TRUE(dcd());
    EXPECT_TRUE(rig.serial.monitoring());
    EXPECT_EQ(rig.widget<QLabel>("ComNumberLabel")->text(), "1");
    EXPECT_EQ(rig.serial.sentTo(1).substr(rig.serial.sentTo(1).size() - 4), "run\r");
    // The COM Port menu keeps its items.
    auto* comMenu = window.findChild<QMenu*>("COMPort1");
    ASSERT_NE(comMenu, nullptr);
    QStringList items;
    for (QAction* a : comMenu->actions())
        items << a->text().remove(QLatin1Char('&'));
    EXPECT_TRUE(items.contains("COM1") && items.contains("COM16") && items.contains("Search"))
        << items.join(',').toStdString();
}

} // namespace
} // namespace pellomar::test
