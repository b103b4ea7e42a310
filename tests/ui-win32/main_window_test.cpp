// The main window: start-up in each run mode as the window shows it,
// closing, the terminal area, the menu, colours and a COM menu choice,
// driven by the window's messages.
#include "Win32Rig.h"

#include <commctrl.h>

namespace pellomar::test {
namespace {

constexpr const char* kSuccess = "SUCCESS. Reading script file complete";

class MainWindowView : public testing::Test {
protected:
    TempDir dir;
    Win32Rig rig;

    void settings(const std::map<int, std::string>& at) { dir.write("LoaderDefault.ini", settingsFile(at)); }
    bool enabled(int id) { return IsWindowEnabled(rig.item(id)) != 0; }
    bool visible(int id) { return IsWindowVisible(rig.item(id)) != 0; }
    SIZE client() { return win32ui::clientSize(rig.window()); }
    // Runs the script; `during` runs once, as the bar first moves.
    std::optional<int> runWith(const std::string& script, const std::function<void()>& during)
    {
        rig.main().ScriptFilePath = dir.write("run.sld", script).string();
        return runScriptWith(rig.app, during);
    }
};

// ---- start-up in each run mode ------------------------------------------------

TEST_F(MainWindowView, InteractiveStartShowsTheFoundUnit)
{
    UnitPeer unit;
    rig.serial.addPort(1, &unit);
    settings({ { 1, "COM=1" } });
    EXPECT_FALSE(IsWindowVisible(rig.window()));
    rig.app.Start();

    EXPECT_TRUE(IsWindowVisible(rig.window()));
    EXPECT_EQ(textOf(rig.window()), "Vardeen Research Inc. :- Pellomar");
    EXPECT_EQ(rig.text(ids::kVersion), "Version : 2.02");
    EXPECT_EQ(rig.text(ids::kTitle), "PELLOMAR");
    EXPECT_EQ(rig.text(ids::kComNumber), "1");
    EXPECT_EQ(rig.text(ids::kBaud), "38400");
    EXPECT_EQ(rig.status(), "Established communication on COM 1");
    EXPECT_TRUE(enabled(ids::kPick));
    EXPECT_EQ(rig.text(ids::kPick), "Open script file to read and upload");
    EXPECT_FALSE(visible(ids::kUpload));
    EXPECT_FALSE(visible(ids::kComCheck));
    EXPECT_TRUE(visible(ids::kEthernetCheck));
    EXPECT_FALSE(enabled(ids::kEthernetCheck));
    EXPECT_EQ(rig.text(ids::kGroup), "RS-232");
    // TXD, RXD, DCD, CTS: the fake port reports DCD and CTS on while open.
    EXPECT_EQ(rig.lights(), (std::vector<bool> { false, false, true, true }));
    EXPECT_EQ(GetFocus(), rig.terminal.hwnd());
    // The terminal shows what the unit sent during the probe.
    std::string shown;
    for (int r = 0; r < TerminalScreen::kRows; ++r)
        shown += rig.terminal.screen().row(r);
    EXPECT_NE(shown.find('#'), std::string::npos);
}

TEST_F(MainWindowView, NoUnitShowsTheFallBackWithTheButtonDisabled)
{
    settings({});
    rig.app.Start();
    EXPECT_TRUE(IsWindowVisible(rig.window()));
    EXPECT_EQ(rig.status(), "Unable to open Hardware through COM ports. Select new COM port before proceeding");
    EXPECT_FALSE(enabled(ids::kPick));
    EXPECT_EQ(rig.text(ids::kComNumber), "None");
    EXPECT_EQ(rig.lights(), (std::vector<bool> { false, false, false, false }));
}

TEST_F(MainWindowView, SkipStartupSearchLeavesTheLightsUnlit)
{
    UnitPeer unit;
    rig.serial.addPort(1, &unit);
    settings({ { 1, "COM=1" }, { 25, "NoSearch=TRUE" } });
    rig.app.Start();
    EXPECT_TRUE(IsWindowVisible(rig.window()));
    EXPECT_FALSE(enabled(ids::kPick));
    EXPECT_EQ(rig.text(ids::kComNumber), "None");
    EXPECT_EQ(rig.lights(), (std::vector<bool> { false, false, false, false }));
    EXPECT_EQ(rig.serial.opens, 0);
}

TEST_F(MainWindowView, AutomaticRunKeepsTheWindowHiddenAndDisabledThenEnds)
{
    UnitPeer unit(loaderUnit());
    rig.serial.addPort(1, &unit);
    dir.write("img.bin", "tiny");
    dir.write("auto.sld", "_LF img.bin\n_LA 4000\n_LV V1\n_LP 1\n_LD\n");
    settings({ { 1, "COM=1" }, { 6, "Script=auto.sld" }, { 8, "Mode=AUTOMATIC" } });
    std::vector<std::pair<bool, bool>> duringUpload; // visible, enabled
    auto& progress = rig.app.ProgressForm;
    auto render = progress.OnChanged;
    progress.OnChanged = [&] {
        render();
        if (progress.Visible)
            duringUpload.emplace_back(IsWindowVisible(rig.window()) != 0, IsWindowEnabled(rig.window()) != 0);
    };

    rig.app.Start();
    EXPECT_TRUE(IsWindowVisible(rig.window()));
    EXPECT_TRUE(IsWindowEnabled(rig.window()));
    EXPECT_EQ(rig.status(), " ");
    ASSERT_FALSE(duringUpload.empty());
    EXPECT_EQ(duringUpload.front(), std::make_pair(false, false));
    try {
        rig.loop.advance(10);
        ADD_FAILURE() << "the program did not end";
    } catch (const ProcessExit& e) {
        EXPECT_EQ(e.status, 0);
    }
    EXPECT_FALSE(IsWindowVisible(rig.window()));
    ASSERT_EQ(unit.model.images().size(), 1u);
}

TEST_F(MainWindowView, AutomaticRunWithoutAPortSaysSoAndEndsWithOne)
{
    settings({ { 6, "Script=auto.sld" }, { 8, "Mode=AUTOMATIC" } });
    rig.app.Start();
    EXPECT_EQ(rig.op.texts(),
        std::vector<std::string> {
            "Error!! COM port communication failed. Please check RS232 connection/INI settings. Exiting application" });
    try {
        rig.loop.advance(10);
        ADD_FAILURE() << "the program did not end";
    } catch (const ProcessExit& e) {
        EXPECT_EQ(e.status, 1);
    }
}

// ---- closing ----------------------------------------------------------------------

TEST_F(MainWindowView, CloseBoxWithoutAnUploadEndsAtOnce)
{
    settings({ { 25, "NoSearch=TRUE" } });
    rig.app.Start();
    try {
        rig.close();
        ADD_FAILURE() << "the program did not end";
    } catch (const ProcessExit& e) {
        EXPECT_EQ(e.status, 0);
    }
    EXPECT_TRUE(rig.op.boxes.empty());
    EXPECT_FALSE(IsWindowVisible(rig.window()));
}

class CloseDuringUpload : public MainWindowView, public testing::WithParamInterface<bool> { };

TEST_P(CloseDuringUpload, AsksAndObeysTheAnswer)
{
    const bool yes = GetParam();
    UnitPeer unit(loaderUnit());
    rig.serial.addPort(1, &unit);
    rig.serial.drainBytesPerMs = 3.84; // 38400 baud
    settings({ { 1, "COM=1" } });
    rig.app.Start();
    dir.write("img.bin", std::string(6000, 'u'));
    rig.op.answers.push_back(yes);
    rig.op.boxMs = 300; // answered while the second block is on the line
    const auto exitStatus = runWith("_LF img.bin\n_LA 4000\n_LV V1\n_LP 1\n_LD\n", [&] { rig.close(); });
    ASSERT_EQ(rig.op.boxes.size(), 1u);
    EXPECT_EQ(rig.op.boxes[0].caption, "Loader GUI : Confirm Exit");
    if (yes) {
        EXPECT_EQ(exitStatus, 0);
        EXPECT_FALSE(IsWindowVisible(rig.window()));
        EXPECT_TRUE(unit.model.images().empty());
    } else {
        EXPECT_FALSE(exitStatus.has_value());
        EXPECT_TRUE(IsWindowVisible(rig.window()));
        EXPECT_EQ(rig.status(), kSuccess);
        EXPECT_EQ(unit.model.images().size(), 1u);
    }
}

INSTANTIATE_TEST_SUITE_P(Answers, CloseDuringUpload, testing::Bool(),
    [](const testing::TestParamInfo<bool>& i) { return i.param ? "Yes" : "No"; });

TEST_F(MainWindowView, ExitItemAsksLikeTheCloseBoxDuringAnUpload)
{
    UnitPeer unit(loaderUnit());
    rig.serial.addPort(1, &unit);
    settings({ { 1, "COM=1" } });
    rig.app.Start();
    dir.write("img.bin", std::string(6000, 'u'));
    rig.op.answers.push_back(false);
    runWith("_LF img.bin\n_LA 4000\n_LV V1\n_LP 1\n_LD\n", [&] { rig.choose(ids::kExit); });
    ASSERT_EQ(rig.op.boxes.size(), 1u);
    EXPECT_EQ(rig.op.boxes[0].caption, "Loader GUI : Confirm Exit");
    EXPECT_EQ(rig.status(), kSuccess);
}

TEST_F(MainWindowView, LinkMenusLeaveTheMenuWhileTheBlocksGoOut)
{
    UnitPeer unit(loaderUnit());
    rig.serial.addPort(1, &unit);
    settings({ { 1, "COM=1" } });
    rig.app.Start();
    const HMENU comm = submenu(GetMenu(rig.window()), "Communication");
    ASSERT_NE(comm, nullptr);
    EXPECT_EQ(menuItems(comm), (std::vector<std::string> { "RS232 Config", "Ethernet" }));
    dir.write("img.bin", std::string(5000, 'u'));
    std::vector<std::string> during;
    bool fontsDuring = true;
    runWith("_LF img.bin\n_LA 4000\n_LV V1\n_LP 1\n_LD\n", [&] {
        during = menuItems(comm);
        fontsDuring = menuEnabled(submenu(GetMenu(rig.window()), "Terminal"), ids::kFonts);
        // A COM choice sent anyway does nothing meanwhile.
        rig.choose(ids::kComNone);
    });
    EXPECT_TRUE(during.empty());
    EXPECT_FALSE(fontsDuring);
    EXPECT_EQ(rig.text(ids::kComNumber), "1");
    EXPECT_EQ(menuItems(comm), (std::vector<std::string> { "RS232 Config", "Ethernet" }));
    EXPECT_TRUE(menuEnabled(submenu(GetMenu(rig.window()), "Terminal"), ids::kFonts));
    EXPECT_EQ(rig.status(), kSuccess);
}

// ---- window, menu, terminal area -------------------------------------------------

TEST_F(MainWindowView, ClientAreaIsFixedAndTheVisibleItemTogglesItsHeight)
{
    settings({ { 25, "NoSearch=TRUE" } });
    rig.app.Start();
    const HWND bar = rig.item(ids::kStatus);
    EXPECT_EQ(client().cx, 526);
    EXPECT_EQ(client().cy, 425);
    const LONG_PTR style = GetWindowLongPtrW(rig.window(), GWL_STYLE);
    EXPECT_EQ(style & WS_THICKFRAME, 0);
    EXPECT_EQ(style & WS_MAXIMIZEBOX, 0);
    EXPECT_NE(style & WS_MINIMIZEBOX, 0);
    EXPECT_NE(style & WS_SYSMENU, 0);
    auto equalRect = [](RECT r, int x, int y, int w, int h) {
        return r.left == x && r.top == y && r.right - r.left == w && r.bottom - r.top == h;
    };
    EXPECT_TRUE(equalRect(clientRectIn(bar), 0, 406, 526, 19));
    EXPECT_TRUE(equalRect(clientRectIn(rig.terminal.hwnd()), 8, 120, 513, 281));
    EXPECT_TRUE(equalRect(clientRectIn(rig.item(ids::kPick)), 16, 38, 176, 25));
    EXPECT_TRUE(equalRect(clientRectIn(rig.item(ids::kGroup)), 72, 72, 337, 42));
    const HMENU term = submenu(GetMenu(rig.window()), "Terminal");
    EXPECT_TRUE(GetMenuState(term, ids::kTerminalVisible, MF_BYCOMMAND) & MF_CHECKED);

    struct Step {
        int height;
        bool checked;
    };
    for (const Step& s : { Step { 139, false }, Step { 420, true }, Step { 139, false }, Step { 420, true } }) {
        rig.choose(ids::kTerminalVisible);
        EXPECT_EQ(client().cx, 526);
        EXPECT_EQ(client().cy, s.height);
        EXPECT_EQ((GetMenuState(term, ids::kTerminalVisible, MF_BYCOMMAND) & MF_CHECKED) != 0, s.checked);
        EXPECT_EQ(clientRectIn(bar).bottom, s.height);
    }
    // Shown again, the status line sits right under the terminal view.
    EXPECT_EQ(clientRectIn(bar).top, clientRectIn(rig.terminal.hwnd()).bottom);
}

TEST_F(MainWindowView, HiddenTerminalAreaShowsNothingOfTheTerminal)
{
    settings({ { 25, "NoSearch=TRUE" } });
    rig.app.Start();
    rig.choose(ids::kBack + 2); // red
    rig.terminal.view().WriteString("text the unit sent\r\n>");
    const auto red = [](const Picture& p) {
        int n = 0;
        for (COLORREF c : p.pixels)
            n += GetRValue(c) > 200 && GetGValue(c) < 60 && GetBValue(c) < 60;
        return n;
    };
    ASSERT_GT(red(grab(rig.window())), 1000) << "the red terminal is not seen at all";
    rig.choose(ids::kTerminalVisible);
    ASSERT_EQ(client().cy, 139);
    EXPECT_EQ(red(grab(rig.window())), 0);
}

// Caption and value side by side: the caption shows its whole text and the
// value begins after it.
void expectBeside(HWND caption, HWND value)
{
    SCOPED_TRACE(textOf(caption));
    const RECT c = clientRectIn(caption);
    const RECT v = clientRectIn(value);
    EXPECT_GE(c.right - c.left, win32ui::textSize(caption, win32ui::wide(textOf(caption))).cx);
    EXPECT_LE(c.right, v.left);
    EXPECT_GE(v.right - v.left, win32ui::textSize(value, win32ui::wide(textOf(value))).cx);
}

TEST_F(MainWindowView, LabelsFitTheirTextsWhateverTheFont)
{
    settings({ { 25, "NoSearch=TRUE" } });
    rig.app.Start();
    rig.choose(ids::kBaudItem + 6); // 115200
    // The dialog font where none of its stand-ins is installed: the plain
    // sans serif family, wider than the designed one.
    win32ui::Gdi<HFONT> wide(win32ui::makeFont(L"DejaVu Sans", 11));
    for (const bool isWide : { false, true }) {
        SCOPED_TRACE(isWide ? "wide font" : "designed font");
        if (isWide)
            send(rig.window(), WM_SETFONT, reinterpret_cast<WPARAM>(wide.get()), TRUE);
        const RECT group = clientRectIn(rig.item(ids::kGroup));
        expectBeside(rig.item(ids::kComCaption), rig.item(ids::kComNumber));
        expectBeside(rig.item(ids::kBaudCaption), rig.item(ids::kBaud));
        EXPECT_LE(clientRectIn(rig.item(ids::kComNumber)).right, clientRectIn(rig.item(ids::kBaudCaption)).left);
        EXPECT_LE(clientRectIn(rig.item(ids::kBaud)).right, group.right);
        // The lights' names are whole and the lights do not overlap.
        int right = group.left;
        for (const auto& l : rig.views.main.lights()) {
            const RECT r = clientRectIn(l->hwnd());
            EXPECT_GT(r.left, right);
            EXPECT_GE(r.right - r.left, l->preferredSize().cx);
            right = r.right;
        }
        EXPECT_LT(right, clientRectIn(rig.item(ids::kComCaption)).left);
        const RECT version = clientRectIn(rig.item(ids::kVersion));
        EXPECT_GE(version.right - version.left,
            win32ui::textSize(rig.item(ids::kVersion), win32ui::wide(rig.text(ids::kVersion))).cx);
        EXPECT_LE(version.right, 526);
        EXPECT_EQ(client().cx, 526);
        EXPECT_EQ(client().cy, 425);
    }
}

TEST_F(MainWindowView, MenuHoldsEveryItemOfTheDesign)
{
    settings({ { 25, "NoSearch=TRUE" } });
    rig.app.Start();
    const HMENU bar = GetMenu(rig.window());
    EXPECT_EQ(menuItems(bar), (std::vector<std::string> { "Exit", "Communication", "Terminal" }));
    EXPECT_EQ(GetMenuItemID(bar, 0), UINT(ids::kExit));
    const HMENU config = submenu(submenu(bar, "Communication"), "RS232 Config");
    ASSERT_NE(config, nullptr);
    EXPECT_EQ(menuItems(config), (std::vector<std::string> { "COM Port", "Baud" }));
    EXPECT_EQ(menuItems(submenu(config, "Baud")),
        (std::vector<std::string> { "1200", "2400", "9600", "19200", "38400", "57600", "115200" }));
    // No port on this machine: None and Search only.
    EXPECT_EQ(menuItems(submenu(config, "COM Port")), (std::vector<std::string> { "None", "-", "Search" }));
    EXPECT_EQ(menuItems(submenu(submenu(bar, "Communication"), "Ethernet")),
        (std::vector<std::string> { "Disconnect", "Connect" }));
    const HMENU term = submenu(bar, "Terminal");
    // "Text Color" is not shown.
    EXPECT_EQ(menuItems(term),
        (std::vector<std::string> { "Visible", "Background Color", "Terminal Fonts...", "Clear" }));
    EXPECT_EQ(menuItems(submenu(term, "Background Color")),
        (std::vector<std::string> { "Black", "Red", "Green", "Blue", "White", "-", "Default" }));
}

// Every menu item has an access key, none twice in one menu: Alt+X, Alt+C,
// Alt+T on the bar, then the letters below.
TEST_F(MainWindowView, MenusHaveAccessKeysOnePerItem)
{
    settings({ { 25, "NoSearch=TRUE" } });
    rig.app.Start();
    const HMENU bar = GetMenu(rig.window());
    const HMENU comm = submenu(bar, "Communication");
    const HMENU config = submenu(comm, "RS232 Config");
    const HMENU term = submenu(bar, "Terminal");
    const struct {
        const char* menu;
        HMENU handle;
        const char* keys;
    } rows[] = {
        { "bar", bar, "xct" },
        { "Communication", comm, "re" },
        { "RS232 Config", config, "pb" },
        { "COM Port", submenu(config, "COM Port"), "n s" },
        { "Ethernet", submenu(comm, "Ethernet"), "dc" },
        { "Terminal", term, "vbfl" },
        { "Background Color", submenu(term, "Background Color"), "brguw d" },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.menu);
        ASSERT_NE(row.handle, nullptr);
        EXPECT_EQ(accessKeys(row.handle), row.keys);
    }
}

TEST_F(MainWindowView, ComPortMenuListsTheMachinesPortsFromOneToSixteen)
{
    settings({ { 25, "NoSearch=TRUE" } });
    rig.app.Start();
    for (int n : { 2, 5, 16, 17, 40 })
        rig.serial.addPort(n);
    const HMENU ports = rig.views.main.comPortMenu();
    // As the menu opens.
    send(rig.window(), WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(ports), 0);
    EXPECT_EQ(menuItems(ports), (std::vector<std::string> { "None", "COM2", "COM5", "COM16", "-", "Search" }));
    EXPECT_EQ(GetMenuItemID(ports, 2), UINT(ids::kCom + 5));
    rig.serial.removePort(5);
    send(rig.window(), WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(ports), 0);
    EXPECT_EQ(menuItems(ports), (std::vector<std::string> { "None", "COM2", "COM16", "-", "Search" }));
}

struct ColourCase {
    const char* name;
    std::map<int, std::string> lines;
    COLORREF back;
    COLORREF text;
};

class ColourCodes : public MainWindowView, public testing::WithParamInterface<ColourCase> { };

TEST_P(ColourCodes, SettingsLinesColourTheTerminal)
{
    auto lines = GetParam().lines;
    lines[25] = "NoSearch=TRUE";
    settings(lines);
    rig.app.Start();
    EXPECT_EQ(rig.terminal.background(), GetParam().back);
    EXPECT_EQ(rig.terminal.textColour(), GetParam().text);
    // As drawn: the corner is background.
    EXPECT_EQ(grab(rig.terminal.hwnd()).at(300, 200), GetParam().back);
}

const ColourCase kColourCases[] = {
    { "NoLines", {}, RGB(0, 0, 0), RGB(192, 192, 192) },
    { "DefaultIsBlackBehindSilverText", { { 21, "B=0" }, { 22, "T=0" } }, RGB(0, 0, 0), RGB(192, 192, 192) },
    { "BlackOnBlack", { { 21, "B=1" }, { 22, "T=1" } }, RGB(0, 0, 0), RGB(0, 0, 0) },
    { "RedText", { { 22, "T=2" } }, RGB(0, 0, 0), RGB(255, 0, 0) },
    { "GreenBehind", { { 21, "B=3" } }, RGB(0, 128, 0), RGB(192, 192, 192) },
    { "BlueOnWhite", { { 21, "B=5" }, { 22, "T=4" } }, RGB(255, 255, 255), RGB(0, 0, 255) },
    { "SevenAndMinusOneChangeNothing", { { 21, "B=7" }, { 22, "T=-1" } }, RGB(0, 0, 0), RGB(192, 192, 192) },
};
INSTANTIATE_TEST_SUITE_P(Codes, ColourCodes, testing::ValuesIn(kColourCases),
    [](const testing::TestParamInfo<ColourCase>& i) { return i.param.name; });

TEST_F(MainWindowView, BackgroundMenuItemsColourTheTerminal)
{
    settings({ { 25, "NoSearch=TRUE" } });
    rig.app.Start();
    const std::pair<int, COLORREF> steps[] = { { 2, RGB(255, 0, 0) }, { 3, RGB(0, 128, 0) }, { 4, RGB(0, 0, 255) },
        { 5, RGB(255, 255, 255) }, { 0, RGB(0, 0, 0) } };
    for (const auto& [code, colour] : steps) {
        rig.choose(ids::kBack + code);
        EXPECT_EQ(rig.terminal.background(), colour) << code;
    }
}

TEST_F(MainWindowView, ComMenuChoiceProbesThePortAndShowsIt)
{
    UnitPeer unit;
    settings({ { 25, "NoSearch=TRUE" } });
    rig.app.Start();
    rig.serial.addPort(3, &unit);
    rig.terminal.view().WriteString("old text");
    EXPECT_FALSE(enabled(ids::kPick));

    rig.choose(ids::kCom + 3);
    EXPECT_EQ(rig.text(ids::kComNumber), "3");
    EXPECT_EQ(rig.status(), "Established communication on COM 3");
    EXPECT_TRUE(enabled(ids::kPick));
    EXPECT_EQ(rig.terminal.screen().row(0).find("old text"), std::string::npos);
    EXPECT_EQ(rig.lights()[3], true); // CTS
    const HMENU comm = submenu(GetMenu(rig.window()), "Communication");
    EXPECT_NE(GetMenuState(comm, 1, MF_BYPOSITION) & MF_GRAYED, 0u); // Ethernet

    rig.choose(ids::kBaudItem + 6);
    EXPECT_EQ(rig.text(ids::kBaud), "115200");
    EXPECT_EQ(rig.serial.baud(), 115200);

    rig.choose(ids::kComNone);
    EXPECT_EQ(rig.text(ids::kComNumber), "None");
    EXPECT_EQ(rig.status(), "Note: Last successful COM port used is: 3");
    EXPECT_FALSE(enabled(ids::kPick));
    EXPECT_EQ(GetMenuState(comm, 1, MF_BYPOSITION) & MF_GRAYED, 0u);
}

TEST_F(MainWindowView, ComMenuChoiceOfAMissingPortSaysSo)
{
    settings({ { 25, "NoSearch=TRUE" } });
    rig.app.Start();
    rig.choose(ids::kCom + 16);
    EXPECT_EQ(rig.text(ids::kComNumber), "None");
    EXPECT_EQ(rig.op.texts(),
        std::vector<std::string> { "Error! Cannot establish communication using COM 16. Please check RS232 connection" });
    EXPECT_FALSE(enabled(ids::kPick));
}

TEST_F(MainWindowView, LongStatusEndsInAnEllipsisAndIsWholeInTheToolTip)
{
    settings({ { 25, "NoSearch=TRUE" } });
    rig.app.Start();
    const std::string longText = "Unable to open Hardware thru COM ports. Select new COM port/check RS232 connection "
                                 "before proceeding, and then some more words that cannot fit";
    rig.main().ShowStatus(longText);
    const std::wstring shown = rig.views.main.statusShown();
    EXPECT_EQ(win32ui::narrow(shown), rig.status());
    ASSERT_GT(shown.size(), 3u);
    EXPECT_EQ(shown.substr(shown.size() - 3), L"...");
    EXPECT_EQ(rig.views.main.statusTip(), win32ui::wide(longText));
    rig.main().ShowStatus(kSuccess);
    EXPECT_EQ(rig.status(), kSuccess);
    EXPECT_TRUE(rig.views.main.statusTip().empty());
}

} // namespace
} // namespace pellomar::test
