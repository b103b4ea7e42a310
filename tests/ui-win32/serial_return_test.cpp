// pellomar.exe's windows under a _WP whose serial device goes away and comes
// back (a unit with a USB serial port of its own that resets): the port is
// opened again as in the runner, the COM label stays, the status line says
// that it waits, and the line lights follow the port.
#include "Win32Rig.h"
#include "support/ResettingPeer.h"

namespace pellomar::test {
namespace {

TEST(DesktopSerialReturn, WaitForPromptReopensTheDeviceAndTheLightsFollow)
{
    TempDir dir;
    dir.write("LoaderDefault.ini", settingsFile({ { 25, "NoSearch=TRUE" } }));
    Win32Rig rig;
    ResettingPeer unit(rig.loop, rig.serial, 1);
    unit.arm(0, 2000);
    rig.serial.addPort(1, &unit);
    rig.app.Start();
    rig.choose(ids::kCom + 1);
    ASSERT_EQ(rig.text(ids::kComNumber), "1");
    ASSERT_TRUE(rig.lights()[2]); // DCD: the fake's line while it is open

    std::vector<bool> dcdSeen;
    std::vector<std::string> statusSeen;
    auto& M = rig.main();
    const auto render = M.OnViewChanged;
    M.OnViewChanged = [&] {
        render();
        dcdSeen.push_back(rig.lights()[2]);
        if (statusSeen.empty() || statusSeen.back() != rig.status())
            statusSeen.push_back(rig.status());
    };
    M.ScriptFilePath = dir.write("reset.sld", "_SC \"reset\"\n_WP\n_SC \"run\"\n").string();
    EXPECT_EQ(M.read_ini(), 1);

    EXPECT_EQ(rig.status(), "SUCCESS. Reading script file complete");
    EXPECT_NE(std::find(statusSeen.begin(), statusSeen.end(),
                  "The serial device of COM 1 went away. Waiting for it to come back. Please wait...."),
        statusSeen.end());
    const auto off = std::find(dcdSeen.begin(), dcdSeen.end(), false);
    ASSERT_NE(off, dcdSeen.end()) << "the lights went out with the device";
    EXPECT_NE(std::find(off, dcdSeen.end(), true), dcdSeen.end()) << "and came on again with it";
    EXPECT_TRUE(rig.lights()[2]);
    EXPECT_EQ(rig.text(ids::kComNumber), "1");
    const std::string& sent = rig.serial.sentTo(1);
    EXPECT_EQ(sent.substr(sent.size() - 4), "run\r");
}

} // namespace
} // namespace pellomar::test
