// Every window at the DPI it is shown at: the designed 96-DPI sizes, places
// and font heights scaled to it, exactly the designed ones at 96, and again
// after WM_DPICHANGED moves a window to a monitor of another DPI (and back).
// Under the tests' wine prefix the screen is at 96 DPI; windows.dpi_120 and
// windows.dpi_144 run these cases in a prefix whose LogPixels is 120 or 144
// (PELLOMAR_TEST_DPI names it, tests/ui-win32/at_dpi.sh sets it).
#include "Win32Rig.h"
#include "ui-win32/Dpi.h"

#include <commctrl.h>
#include <cstdlib>
#include <vector>

namespace pellomar::test {
namespace {

using win32ui::scaled;

struct Row {
    const char* what;
    HWND window;
    RECT designed; // left, top, right, bottom at 96 DPI
    bool client; // the window's client size (left and top 0), else its place in its parent
};

RECT scaledRect(RECT r, UINT dpi)
{
    return { scaled(int(r.left), dpi), scaled(int(r.top), dpi), scaled(int(r.right), dpi),
        scaled(int(r.bottom), dpi) };
}

std::string show(RECT r)
{
    return std::to_string(r.left) + "," + std::to_string(r.top) + " " + std::to_string(r.right - r.left) + "x"
        + std::to_string(r.bottom - r.top);
}

int fontHeight(HWND w)
{
    const auto font = reinterpret_cast<HFONT>(SendMessageW(w, WM_GETFONT, 0, 0));
    LOGFONTW lf {};
    GetObjectW(font, sizeof lf, &lf);
    return std::abs(lf.lfHeight);
}

class Dpi : public testing::Test {
protected:
    TempDir dir;
    Win32Rig rig;
    win32ui::Views& v = rig.views;

    void SetUp() override
    {
        dir.write("LoaderDefault.ini", settingsFile({ { 25, "NoSearch=TRUE" } }));
        rig.app.Start();
        if (const char* asked = std::getenv("PELLOMAR_TEST_DPI"))
            ASSERT_EQ(win32ui::windowDpi(v.main.hwnd()), UINT(std::atoi(asked))) << "the prefix's LogPixels";
    }

    // The windows' designed sizes and the places of their controls that the
    // layout does not move with their texts.
    std::vector<Row> rows()
    {
        const int h = rig.main().ClientHeight;
        return {
            { "main window", v.main.hwnd(), { 0, 0, 526, h }, true },
            { "script button", rig.item(ids::kPick), { 16, 38, 16 + 176, 38 + 25 }, false },
            { "RS-232 group", rig.item(ids::kGroup), { 72, 72, 72 + 337, 72 + 42 }, false },
            { "terminal", rig.terminal.hwnd(), { 8, 120, 8 + 513, 120 + 281 }, false },
            { "status line", rig.item(ids::kStatus), { 0, h - 19, 526, h }, false },
            { "Ethernet dialog", v.enet.hwnd(), { 0, 0, 398, 102 }, true },
            { "first address edit", v.enet.ipEdit(0), { 109, 12, 109 + 28, 12 + 21 }, false },
            { "port edit", v.enet.portEdit(), { 317, 12, 317 + 52, 12 + 21 }, false },
            { "Connect button", v.enet.connectButton(), { 152, 48, 152 + 105, 48 + 25 }, false },
            { "progress window", v.progress.hwnd(), { 0, 0, 430, 154 }, true },
            { "progress bar", v.progress.item(ids::kProgressBar), { 8, 40, 8 + 417, 40 + 25 }, false },
            { "information window", v.info.hwnd(), { 0, 0, 472, 52 }, true },
            { "splash", v.splash.hwnd(), { 0, 0, rig.app.SplashForm.Width, rig.app.SplashForm.Height },
                true },
        };
    }

    void expectAt(UINT dpi)
    {
        SCOPED_TRACE("at " + std::to_string(dpi) + " DPI");
        for (const Row& r : rows()) {
            RECT got {};
            if (r.client)
                GetClientRect(r.window, &got);
            else
                got = clientRectIn(r.window);
            EXPECT_EQ(show(got), show(scaledRect(r.designed, dpi))) << r.what;
        }
        // The designed fonts: 8 point MS Sans Serif, the 15-pixel title,
        // the dialog's 11 pixels, the notice's 16, the terminal's own.
        EXPECT_EQ(fontHeight(v.main.hwnd()), MulDiv(8, int(dpi), 72));
        EXPECT_EQ(fontHeight(rig.item(ids::kTitle)), scaled(15, dpi));
        EXPECT_EQ(fontHeight(v.enet.hwnd()), scaled(11, dpi));
        EXPECT_EQ(fontHeight(v.info.label()), scaled(16, dpi));
        EXPECT_EQ(fontHeight(v.progress.item(ids::kProgressTitle)), scaled(15, dpi));
        EXPECT_EQ(rig.terminal.fontHeight(), scaled(rig.terminal.view().font().pixelHeight, dpi));
    }

    // WM_DPICHANGED as Windows sends it when a window reaches a monitor of
    // this DPI: the new DPI and the rect it suggests.
    void moveToMonitorAt(UINT dpi)
    {
        for (HWND w : { v.main.hwnd(), v.enet.hwnd(), v.progress.hwnd(), v.info.hwnd(), v.splash.hwnd() }) {
            RECT r {};
            GetWindowRect(w, &r);
            send(w, WM_DPICHANGED, MAKEWPARAM(dpi, dpi), reinterpret_cast<LPARAM>(&r));
        }
        dispatchPosted(v);
    }
};

TEST_F(Dpi, EveryWindowIsItsDesignedSizeAtTheScreensDpi)
{
    expectAt(win32ui::windowDpi(v.main.hwnd()));
}

TEST_F(Dpi, WindowsFollowAMoveToAMonitorOfAnotherDpiAndBack)
{
    const UINT screen = win32ui::windowDpi(v.main.hwnd());
    for (const UINT dpi : { 120u, 144u, 96u, screen }) {
        moveToMonitorAt(dpi);
        expectAt(dpi);
    }
}

TEST_F(Dpi, LabelsAndLightsStayInsideTheWindowAtEveryDpi)
{
    for (const UINT dpi : { 96u, 120u, 144u }) {
        SCOPED_TRACE("at " + std::to_string(dpi) + " DPI");
        moveToMonitorAt(dpi);
        RECT client {};
        GetClientRect(v.main.hwnd(), &client);
        const RECT group = clientRectIn(rig.item(ids::kGroup));
        for (const auto& light : v.main.lights()) {
            const RECT r = clientRectIn(light->hwnd());
            EXPECT_GE(r.left, group.left);
            EXPECT_LE(r.right, group.right);
        }
        for (int id : { ids::kTitle, ids::kVersion, ids::kBaud, ids::kEthernetCheck }) {
            const RECT r = clientRectIn(rig.item(id));
            EXPECT_GE(r.left, 0) << id;
            EXPECT_LE(r.right, client.right) << id;
        }
    }
}

TEST(DpiPictures, SplashPicturesAreDrawnAtTheDpi)
{
    for (const UINT dpi : { 96u, 120u, 144u }) {
        win32ui::Gdi<HBITMAP> zkd(win32ui::drawZkdPicture(dpi));
        BITMAP bm {};
        GetObjectW(zkd, sizeof bm, &bm);
        EXPECT_EQ(bm.bmWidth, scaled(600, dpi));
        EXPECT_EQ(bm.bmHeight, scaled(400, dpi));
        win32ui::Gdi<HBITMAP> jvx(win32ui::drawJvxPicture(dpi));
        GetObjectW(jvx, sizeof bm, &bm);
        EXPECT_EQ(bm.bmWidth, scaled(800, dpi));
        EXPECT_EQ(bm.bmHeight, scaled(700, dpi));
    }
}

} // namespace
} // namespace pellomar::test
