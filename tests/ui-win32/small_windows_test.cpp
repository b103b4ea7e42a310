// The progress, information, splash and Ethernet windows as the operator
// sees them: branding captions, splash pictures (on the screen before the
// pause), an upload in progress, the probe notice, and the address edits'
// checks through the edits themselves.
#include "Win32Rig.h"

#include <commctrl.h>
#include <set>

namespace pellomar::test {
namespace {

class SmallWindows : public testing::Test {
protected:
    TempDir dir;
    Win32Rig rig;
    win32ui::Views& v = rig.views;

    void settings(const std::map<int, std::string>& at) { dir.write("LoaderDefault.ini", settingsFile(at)); }
};

SIZE bitmapSize(HBITMAP b)
{
    BITMAP bm {};
    GetObjectW(b, sizeof bm, &bm);
    return { bm.bmWidth, bm.bmHeight };
}

bool topmost(HWND w)
{
    return (GetWindowLongPtrW(w, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0;
}

// ---- branding ---------------------------------------------------------------------

struct BrandingCase {
    const char* name;
    const char* line23; // nullptr: the file has no line 23
    const char* main;
    const char* progress;
    const char* enet;
    const char* info;
    SIZE splash; // 0 x 0: never shown
};

class Branding : public SmallWindows, public testing::WithParamInterface<BrandingCase> { };

TEST_P(Branding, CaptionsAndSplash)
{
    const BrandingCase& c = GetParam();
    std::map<int, std::string> lines { { 25, "NoSearch=TRUE" } };
    if (c.line23)
        lines[23] = c.line23;
    settings(lines);
    bool splashShown = false;
    SIZE splashSize {}, pictureSize {};
    auto& form = rig.app.SplashForm;
    auto render = form.OnChanged;
    form.OnChanged = [&] {
        render();
        if (IsWindowVisible(v.splash.hwnd())) {
            splashShown = true;
            splashSize = win32ui::clientSize(v.splash.hwnd());
            pictureSize = bitmapSize(v.splash.picture());
            EXPECT_TRUE(topmost(v.splash.hwnd()));
        }
    };

    rig.app.Start();
    EXPECT_EQ(textOf(v.main.hwnd()), c.main);
    EXPECT_EQ(textOf(v.progress.hwnd()), c.progress);
    EXPECT_EQ(textOf(v.enet.hwnd()), c.enet);
    EXPECT_EQ(textOf(v.info.hwnd()), c.info);
    EXPECT_EQ(splashShown, c.splash.cx > 0);
    if (c.splash.cx > 0) {
        EXPECT_EQ(splashSize.cx, c.splash.cx);
        EXPECT_EQ(splashSize.cy, c.splash.cy);
        EXPECT_EQ(pictureSize.cx, c.splash.cx);
        EXPECT_EQ(pictureSize.cy, c.splash.cy);
    }
    // The start-up sequence hides it in the end.
    EXPECT_FALSE(IsWindowVisible(v.splash.hwnd()));
}

const BrandingCase kBrandings[] = {
    { "NoBrandingLine", nullptr, "Vardeen Research Inc. :- Pellomar",
        "Vardeen Research Inc. :- File Upload Progress", "Vardeen Research Inc. :- Pellomar - Ethernet",
        "Information", { 0, 0 } },
    { "Zero", "Branding=0", "Tolmek Vardeen LLC :- Pellomar", "Tolmek Vardeen LLC :- File Upload Progress",
        "Tolmek Vardeen LLC :- Ethernet Connection", "Tolmek Vardeen LLC :- Information", { 600, 400 } },
    { "Hundred", "Branding=100", "JVX :- Pellomar", "JVX :- File Upload Progress",
        "JVX :- Ethernet Connection", "JVX :- Information", { 800, 700 } },
    { "SevenIsPlain", "Branding=7", "Pellomar", "Pellomar", "Vardeen Research Inc. :- Pellomar - Ethernet",
        "Pellomar", { 0, 0 } },
};
INSTANTIATE_TEST_SUITE_P(Values, Branding, testing::ValuesIn(kBrandings),
    [](const testing::TestParamInfo<BrandingCase>& i) { return i.param.name; });

TEST_F(SmallWindows, ClickOnTheZkdPictureHidesTheSplash)
{
    settings({ { 23, "Branding=0" } });
    rig.app.SplashForm.ApplyBranding();
    ASSERT_TRUE(IsWindowVisible(v.splash.hwnd()));
    send(v.splash.hwnd(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(100, 100));
    send(v.splash.hwnd(), WM_LBUTTONUP, 0, MAKELPARAM(100, 100));
    EXPECT_FALSE(IsWindowVisible(v.splash.hwnd()));
}

TEST_F(SmallWindows, ClickOnTheJvxPictureDoesNothing)
{
    settings({ { 23, "Branding=100" } });
    rig.app.SplashForm.ApplyBranding();
    ASSERT_TRUE(IsWindowVisible(v.splash.hwnd()));
    send(v.splash.hwnd(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(100, 100));
    send(v.splash.hwnd(), WM_LBUTTONUP, 0, MAKELPARAM(100, 100));
    EXPECT_TRUE(IsWindowVisible(v.splash.hwnd()));
}

// What the screen shows where the splash window is, when the engine's pause
// begins (the pause runs no events).
class SplashAtThePause : public EventSource {
public:
    explicit SplashAtThePause(HWND splash)
        : splash_(splash)
    {
    }
    void deliver(std::int64_t) override { }
    void background(std::int64_t) override
    {
        if (seen || !IsWindowVisible(splash_))
            return;
        seen = true;
        RECT r {};
        GetWindowRect(splash_, &r);
        const HDC screen = GetDC(nullptr);
        for (int y = 0; y < r.bottom - r.top; y += 23)
            for (int x = 0; x < r.right - r.left; x += 19)
                onScreen.push_back(GetPixel(screen, r.left + x, r.top + y));
        ReleaseDC(nullptr, screen);
    }
    bool seen = false;
    std::vector<COLORREF> onScreen;

private:
    HWND splash_;
};

TEST_F(SmallWindows, SplashIsOnTheScreenBeforeItsPause)
{
    for (const char* line : { "Branding=0", "Branding=100" }) {
        SCOPED_TRACE(line);
        settings({ { 23, line }, { 25, "NoSearch=TRUE" } });
        SplashAtThePause probe(v.splash.hwnd());
        rig.loop.addSource(&probe);
        const std::int64_t start = rig.loop.now();
        rig.app.SplashForm.ApplyBranding();
        rig.loop.removeSource(&probe);
        EXPECT_EQ(rig.loop.now() - start, 600);

        ASSERT_TRUE(probe.seen);
        // The picture as drawn, sampled where the screen was.
        const HDC mem = CreateCompatibleDC(nullptr);
        const HGDIOBJ old = SelectObject(mem, v.splash.picture());
        const SIZE size = bitmapSize(v.splash.picture());
        std::size_t i = 0;
        int differ = 0;
        for (int y = 0; y < size.cy; y += 23)
            for (int x = 0; x < size.cx; x += 19)
                differ += i < probe.onScreen.size() && probe.onScreen[i++] != GetPixel(mem, x, y);
        SelectObject(mem, old);
        DeleteDC(mem);
        EXPECT_EQ(i, probe.onScreen.size());
        EXPECT_EQ(differ, 0);
        rig.app.SplashForm.Hide();
    }
}

TEST(SplashPictures, AreDrawnAtTheirSizesAndNotBlank)
{
    struct Case {
        HBITMAP picture;
        SIZE size;
    };
    for (const Case& c : { Case { win32ui::drawZkdPicture(), { 600, 400 } },
             Case { win32ui::drawJvxPicture(), { 800, 700 } } }) {
        win32ui::Gdi<HBITMAP> picture(c.picture);
        ASSERT_NE(picture.get(), nullptr);
        EXPECT_EQ(bitmapSize(picture).cx, c.size.cx);
        EXPECT_EQ(bitmapSize(picture).cy, c.size.cy);
        const HDC mem = CreateCompatibleDC(nullptr);
        const HGDIOBJ old = SelectObject(mem, picture);
        // Not one flat colour: something was painted, in several colours.
        std::set<COLORREF> colours;
        for (int y = 0; y < c.size.cy; y += 17)
            for (int x = 0; x < c.size.cx; x += 13)
                colours.insert(GetPixel(mem, x, y));
        SelectObject(mem, old);
        DeleteDC(mem);
        EXPECT_GT(colours.size(), 20u);
    }
}

// ---- progress and information ---------------------------------------------------------

TEST_F(SmallWindows, ProgressWindowDuringAnUpload)
{
    UnitPeer unit(loaderUnit());
    rig.serial.addPort(1, &unit);
    settings({ { 1, "COM=1" } });
    rig.app.Start();
    // 3 whole blocks of 2000 bytes and a rest.
    dir.write("img.bin", std::string(6500, '\x01'));
    rig.main().ScriptFilePath
        = dir.write("run.sld", "_LF img.bin\n_LA 8000\n_LV 1.07\n_LP 1\n_LD\n").string();

    const HWND bar = v.progress.item(ids::kProgressBar);
    auto value = [&](int i) { return textOf(v.progress.item(ids::kProgressValue + i)); };
    struct Seen {
        int value, max;
    };
    std::vector<Seen> seen;
    std::vector<std::string> values(5);
    bool aboveMain = false;
    auto& form = rig.app.ProgressForm;
    auto render = form.OnChanged;
    form.OnChanged = [&] {
        render();
        if (IsWindowVisible(v.progress.hwnd())) {
            seen.push_back(
                { int(SendMessageW(bar, PBM_GETPOS, 0, 0)), int(SendMessageW(bar, PBM_GETRANGE, FALSE, 0)) });
            for (int i = 0; i < 5; ++i)
                values[std::size_t(i)] = value(i);
            // Owned by the main window: always above it.
            aboveMain = GetWindow(v.progress.hwnd(), GW_OWNER) == v.main.hwnd();
        }
    };
    rig.main().read_ini();

    ASSERT_FALSE(seen.empty());
    EXPECT_NE(values[0].find("img.bin"), std::string::npos);
    EXPECT_EQ(values[1], "1964"); // 6500 = 0x1964 bytes of 1
    EXPECT_EQ(values[2], "8000");
    EXPECT_EQ(values[3], "6500");
    EXPECT_EQ(values[4], "1.07");
    EXPECT_EQ(seen.front().max, 3);
    EXPECT_EQ(seen.front().value, 0);
    EXPECT_EQ(seen.back().value, 3);
    EXPECT_TRUE(aboveMain);
    const SIZE client = win32ui::clientSize(v.progress.hwnd());
    EXPECT_EQ(client.cx, 430);
    EXPECT_EQ(client.cy, 154);
    RECT frame {};
    GetWindowRect(v.progress.hwnd(), &frame);
    EXPECT_EQ(frame.left, 0);
    EXPECT_EQ(frame.top, 0);
    const LONG_PTR style = GetWindowLongPtrW(v.progress.hwnd(), GWL_STYLE);
    EXPECT_EQ(style & WS_SYSMENU, 0);
    EXPECT_NE(GetWindowLongPtrW(v.progress.hwnd(), GWL_EXSTYLE) & WS_EX_TOOLWINDOW, 0);
    EXPECT_EQ(textOf(v.progress.hwnd()), "Vardeen Research Inc. :- File Upload Progress");
    EXPECT_EQ(textOf(v.progress.item(ids::kProgressTitle)), "TRANSFER STATUS ");
    EXPECT_FALSE(IsWindowVisible(v.progress.item(ids::kProgressCancel)));
    // Hidden again, the bar back at 0.
    EXPECT_FALSE(IsWindowVisible(v.progress.hwnd()));
    EXPECT_EQ(SendMessageW(bar, PBM_GETPOS, 0, 0), 0);
    EXPECT_EQ(rig.main().StatusText, "SUCCESS. Reading script file complete");
}

TEST_F(SmallWindows, ProgressLabelsFitTheirTextsWhateverTheFont)
{
    settings({ { 25, "NoSearch=TRUE" } });
    rig.app.Start();
    auto& form = rig.app.ProgressForm;
    const std::string path
        = "C:\\operator\\projects\\boards\\demo\\images\\release-2026-12\\boot_loader_image.bin";
    form.BlockNameLabel = path;
    form.ChecksumLabel = "1FE2A";
    form.LoadAddressLabel = "10000";
    form.FileSizeLabel = "307200";
    form.DateModifiedLabel = "12/15/2026_13:45:07";
    form.Visible = true;
    form.OnChanged();
    win32ui::Gdi<HFONT> wide(win32ui::makeFont(L"DejaVu Sans", 14, true));
    auto rect = [&](int id) { return clientRectIn(v.progress.item(id)); };
    for (const bool isWide : { false, true }) {
        SCOPED_TRACE(isWide ? "wide font" : "designed font");
        if (isWide)
            send(v.progress.hwnd(), WM_SETFONT, reinterpret_cast<WPARAM>(wide.get()), TRUE);
        for (int i = 0; i < 5; ++i) {
            SCOPED_TRACE(i);
            const HWND c = v.progress.item(ids::kProgressCaption + i);
            const HWND val = v.progress.item(ids::kProgressValue + i);
            const RECT cr = rect(ids::kProgressCaption + i);
            const RECT vr = rect(ids::kProgressValue + i);
            EXPECT_GE(cr.right - cr.left, win32ui::textSize(c, win32ui::wide(textOf(c))).cx);
            EXPECT_LE(cr.right, vr.left);
            EXPECT_GE(vr.right - vr.left, win32ui::textSize(val, win32ui::wide(textOf(val))).cx);
            EXPECT_LE(vr.right, 430);
        }
        // The left-hand values stop before the right-hand captions.
        EXPECT_LT(rect(ids::kProgressValue + 0).right, rect(ids::kProgressCaption + 3).left);
        EXPECT_LT(rect(ids::kProgressValue + 1).right, rect(ids::kProgressCaption + 2).left);
        // Short values are shown whole; a path too long for its place keeps
        // its file name and is whole in the tool tip.
        EXPECT_EQ(textOf(v.progress.item(ids::kProgressValue + 1)), "1FE2A");
        EXPECT_EQ(textOf(v.progress.item(ids::kProgressValue + 2)), "10000");
        EXPECT_EQ(textOf(v.progress.item(ids::kProgressValue + 3)), "307200");
        EXPECT_EQ(textOf(v.progress.item(ids::kProgressValue + 4)), "12/15/2026_13:45:07");
        const std::string name = textOf(v.progress.item(ids::kProgressValue + 0));
        EXPECT_NE(name, path);
        ASSERT_GE(name.size(), 9u);
        EXPECT_EQ(name.substr(name.size() - 9), "image.bin");
        EXPECT_EQ(v.progress.tip(0), win32ui::wide(path));
        EXPECT_TRUE(v.progress.tip(1).empty());
        EXPECT_EQ(win32ui::clientSize(v.progress.hwnd()).cx, 430);
        EXPECT_EQ(win32ui::clientSize(v.progress.hwnd()).cy, 154);
    }
}

TEST_F(SmallWindows, InformationWindowShowsEachProbedPort)
{
    ScriptedPeer silent;
    UnitPeer unit;
    rig.serial.addPort(2, &silent);
    rig.serial.addPort(3, &unit);
    settings({});
    std::vector<std::string> shown;
    bool onTop = false;
    auto& form = rig.app.InfoForm;
    auto render = form.OnChanged;
    form.OnChanged = [&] {
        render();
        const std::string l = textOf(v.info.label());
        if (IsWindowVisible(v.info.hwnd()) && (shown.empty() || shown.back() != l)) {
            shown.push_back(l);
            onTop = topmost(v.info.hwnd());
        }
    };
    rig.app.Start();
    EXPECT_EQ(shown,
        (std::vector<std::string> { "Checking COM Port 2, Baud 38400. Please wait....",
            "Checking COM Port 3, Baud 38400. Please wait...." }));
    EXPECT_TRUE(onTop);
    EXPECT_FALSE(IsWindowVisible(v.info.hwnd()));
    EXPECT_EQ(win32ui::clientSize(v.info.hwnd()).cx, 472);
    EXPECT_EQ(win32ui::clientSize(v.info.hwnd()).cy, 52);
    EXPECT_EQ(GetWindowLongPtrW(v.info.hwnd(), GWL_STYLE) & WS_SYSMENU, 0);
}

// ---- Ethernet dialog -------------------------------------------------------------------

class EthernetDialogView : public SmallWindows {
protected:
    void SetUp() override
    {
        settings({ { 25, "NoSearch=TRUE" } });
        rig.app.Start();
        rig.op.localIp = "192.168.7.9";
        rig.choose(ids::kEnetConnect);
        ASSERT_TRUE(IsWindowVisible(v.enet.hwnd()));
        dispatchPosted(v);
    }
    HWND edit(int i) { return v.enet.ipEdit(i); }
    // A key pressed where the focus is (or on `to`), through the dialog
    // manager as pellomar.exe's loop passes it.
    void press(UINT vk, HWND to = nullptr)
    {
        const HWND at = to ? to : GetFocus();
        PostMessageW(at, WM_KEYDOWN, vk, 1);
        PostMessageW(at, WM_KEYUP, vk, LPARAM(0xC0000001u));
        dispatchPosted(v);
    }
    // Types into edit i (replacing its text), then moves on to edit `next`.
    void typeAndLeave(int i, const std::string& text, int next)
    {
        SetFocus(edit(i));
        send(edit(i), EM_SETSEL, 0, -1);
        if (text.empty())
            send(edit(i), WM_CLEAR);
        for (char c : text)
            send(edit(i), WM_CHAR, WPARAM(c), 1);
        SetFocus(edit(next));
        dispatchPosted(v);
    }
};

TEST_F(EthernetDialogView, ShowsTheLocalAddressAndTheDesignedFields)
{
    EXPECT_EQ(textOf(v.enet.item(ids::kEnetStatus)), "Note: Computer's IP Addr = 192.168.7.9");
    EXPECT_EQ(textOf(edit(0)), "127");
    EXPECT_EQ(textOf(edit(3)), "1");
    EXPECT_EQ(textOf(v.enet.portEdit()), "3000");
    EXPECT_FALSE(IsWindowEnabled(v.enet.portEdit()));
    EXPECT_EQ(textOf(v.enet.connectButton()), "Connect ");
    EXPECT_FALSE(IsWindowVisible(v.enet.item(ids::kDisconnect)));
    EXPECT_EQ(textOf(v.enet.item(ids::kIpCaption)), "IP Address");
    EXPECT_EQ(win32ui::clientSize(v.enet.hwnd()).cx, 398);
    EXPECT_EQ(win32ui::clientSize(v.enet.hwnd()).cy, 102);
    EXPECT_EQ(SendMessageW(edit(0), EM_GETLIMITTEXT, 0, 0), 3);
    EXPECT_EQ(SendMessageW(v.enet.portEdit(), EM_GETLIMITTEXT, 0, 0), 5);
    EXPECT_TRUE(topmost(v.enet.hwnd()));
    EXPECT_EQ(GetFocus(), edit(0));
}

TEST_F(EthernetDialogView, TabGoesLeftToRightAsTheDialogLooks)
{
    rig.app.ClientSocketForm.EnableFields();
    const std::vector<HWND> expected { edit(0), edit(1), edit(2), edit(3), v.enet.portEdit(),
        v.enet.connectButton(), edit(0) };
    std::vector<HWND> order;
    HWND at = edit(0);
    for (std::size_t i = 0; i < expected.size(); ++i) {
        order.push_back(at);
        at = GetNextDlgTabItem(v.enet.hwnd(), at, FALSE);
    }
    EXPECT_EQ(order, expected);
    // And the keys themselves, through the dialog manager.
    SetFocus(edit(0));
    order.clear();
    for (std::size_t i = 0; i < expected.size(); ++i) {
        order.push_back(GetFocus());
        press(VK_TAB);
    }
    EXPECT_EQ(order, expected);
    EXPECT_TRUE(rig.op.boxes.empty());
}

class EnterKey : public EthernetDialogView, public testing::WithParamInterface<EnterCase> { };

TEST_P(EnterKey, PressesConnect)
{
    const EnterCase& c = GetParam();
    UnitPeer unit;
    unit.model.setEcho(false);
    rig.socket.listen("127.0.0.1", 3000, &unit);
    rig.socket.listen("127.0.0.9", 3000, &unit);
    rig.app.ClientSocketForm.EnableFields();
    const HWND target = c.focused < 4 ? edit(c.focused)
        : c.focused == 4              ? v.enet.portEdit()
                                      : v.enet.connectButton();
    SetFocus(target);
    dispatchPosted(v);
    if (c.focused < 5) {
        send(target, EM_SETSEL, 0, -1);
        send(target, WM_CLEAR);
        for (char ch : std::string(c.typed))
            send(target, WM_CHAR, WPARAM(ch), 1);
    }
    press(VK_RETURN, target);
    if (c.message) {
        EXPECT_EQ(rig.op.texts(), std::vector<std::string> { c.message });
        EXPECT_EQ(rig.socket.opens, 0);
        EXPECT_TRUE(IsWindowVisible(v.enet.hwnd()));
        EXPECT_EQ(GetFocus(), target);
    } else {
        EXPECT_TRUE(rig.op.boxes.empty());
        EXPECT_EQ(rig.socket.opens, 1);
        EXPECT_FALSE(IsWindowVisible(v.enet.hwnd()));
        EXPECT_EQ(rig.status(), "Connect via Ethernet successful");
    }
}

INSTANTIATE_TEST_SUITE_P(Focus, EnterKey, testing::ValuesIn(kEnterCases),
    [](const testing::TestParamInfo<EnterCase>& i) { return i.param.name; });

TEST_F(EthernetDialogView, EscapeClosesTheIdleDialog)
{
    press(VK_ESCAPE);
    EXPECT_FALSE(IsWindowVisible(v.enet.hwnd()));
    EXPECT_FALSE(rig.app.ClientSocketForm.Visible);
    EXPECT_EQ(rig.socket.opens, 0);
    EXPECT_TRUE(rig.op.boxes.empty());
}

struct EditCase {
    const char* name;
    std::string typed;
    const char* message; // nullptr: accepted
};

class AddressEdit : public EthernetDialogView, public testing::WithParamInterface<EditCase> { };

TEST_P(AddressEdit, IsCheckedWhenTheFocusLeaves)
{
    const EditCase& c = GetParam();
    typeAndLeave(1, c.typed, 2);
    if (c.message) {
        EXPECT_EQ(rig.op.texts(), std::vector<std::string> { c.message });
        EXPECT_EQ(GetFocus(), edit(1));
    } else {
        EXPECT_TRUE(rig.op.boxes.empty());
        EXPECT_EQ(GetFocus(), edit(2));
    }
    EXPECT_EQ(rig.app.ClientSocketForm.IPEdit[1].text, c.typed.substr(0, 3));
}

const EditCase kEdits[] = {
    { "Accepts255", "255", nullptr },
    { "AcceptsZero", "0", nullptr },
    { "Refuses256", "256", "Error! Number must be between 0 - 255" },
    { "RefusesMinusOne", "-1", "Error! Number must be between 0 - 255" },
    { "RefusesEmpty", "", "Error! Invalid IP Address" },
    { "RefusesLetters", "ab", "Error! Invalid IP Address" },
    { "KeepsThreeCharacters", "12345", nullptr },
};
INSTANTIATE_TEST_SUITE_P(Texts, AddressEdit, testing::ValuesIn(kEdits),
    [](const testing::TestParamInfo<EditCase>& i) { return i.param.name; });

TEST_F(EthernetDialogView, RefusedEditDoesNotCheckTheEditItWasLeftFor)
{
    // The edit left for is bad too, but the focus only passes through it on
    // its way back: one box, for the edit that was left.
    auto& form = rig.app.ClientSocketForm;
    form.IPEdit[3].text = "";
    form.OnChanged();
    ASSERT_EQ(textOf(edit(3)), "");
    typeAndLeave(2, "999", 3);
    EXPECT_EQ(rig.op.texts(), std::vector<std::string> { "Error! Number must be between 0 - 255" });
    EXPECT_EQ(GetFocus(), edit(2));
}

TEST_F(EthernetDialogView, FocusTakenByAnotherWindowChecksNothing)
{
    typeAndLeave(1, "300", 1);
    SetFocus(edit(1));
    dispatchPosted(v);
    rig.op.boxes.clear();
    // The main window takes the focus for a while: not a move within the dialog.
    SetFocus(rig.terminal.hwnd());
    dispatchPosted(v);
    EXPECT_TRUE(rig.op.boxes.empty());
}

TEST_F(EthernetDialogView, ConnectButtonConnectsAndHidesTheDialog)
{
    UnitPeer unit;
    unit.model.setEcho(false);
    rig.socket.listen("127.0.0.1", 3000, &unit);
    rig.click(v.enet.connectButton());
    EXPECT_FALSE(IsWindowVisible(v.enet.hwnd()));
    EXPECT_EQ(SendMessageW(rig.item(ids::kEthernetCheck), BM_GETCHECK, 0, 0), BST_CHECKED);
    const HMENU enet = submenu(submenu(GetMenu(rig.window()), "Communication"), "Ethernet");
    EXPECT_FALSE(menuEnabled(enet, ids::kEnetConnect));
    EXPECT_EQ(rig.status(), "Connect via Ethernet successful");
}

// Every showing gives the focus to the first address edit, also once a
// connection and a disconnect have opened the port edit, which comes first
// in the tab order.
TEST_F(EthernetDialogView, ReopenedAfterAConnectAndADisconnectFocusesTheFirstAddressEdit)
{
    UnitPeer unit;
    unit.model.setEcho(false);
    rig.socket.listen("127.0.0.1", 3000, &unit);
    rig.click(v.enet.connectButton());
    ASSERT_FALSE(IsWindowVisible(v.enet.hwnd()));
    rig.choose(ids::kEnetDisconnect);
    ASSERT_TRUE(IsWindowEnabled(v.enet.portEdit()));
    rig.choose(ids::kEnetConnect);
    ASSERT_TRUE(IsWindowVisible(v.enet.hwnd()));
    dispatchPosted(v);
    // As the system activates it (the virtual display's timing of that is
    // its own): the dialog manager would give the port edit the focus.
    SetActiveWindow(v.enet.hwnd());
    dispatchPosted(v);
    EXPECT_EQ(GetFocus(), edit(0));
    EXPECT_EQ(rig.app.ClientSocketForm.FocusedEdit, 0);
}

TEST_F(EthernetDialogView, FailedConnectReopensThePortEditAndRefusesAnOversizedPort)
{
    rig.socket.silentHosts.insert("127.0.0.1");
    rig.click(v.enet.connectButton());
    EXPECT_EQ(
        rig.op.texts(), std::vector<std::string> { "Error! Cannot connect to server. Check IP Address" });
    EXPECT_TRUE(IsWindowVisible(v.enet.hwnd()));
    ASSERT_TRUE(IsWindowEnabled(v.enet.portEdit()));

    rig.op.boxes.clear();
    SetFocus(v.enet.portEdit());
    send(v.enet.portEdit(), EM_SETSEL, 0, -1);
    for (char c : std::string("65536"))
        send(v.enet.portEdit(), WM_CHAR, WPARAM(c), 1);
    rig.click(v.enet.connectButton());
    dispatchPosted(v);
    EXPECT_EQ(rig.op.texts(), std::vector<std::string> { "Error! Port # must be less than 65535" });
    EXPECT_EQ(GetFocus(), v.enet.portEdit());
}

TEST_F(EthernetDialogView, CloseBoxHidesTheIdleDialog)
{
    send(v.enet.hwnd(), WM_CLOSE);
    EXPECT_FALSE(IsWindowVisible(v.enet.hwnd()));
    EXPECT_FALSE(rig.app.ClientSocketForm.Visible);
}

} // namespace
} // namespace pellomar::test
