// The COM Port menu on the machine's own ports, through the real Win32
// serial port: the ports the system names among COM1 to COM16, and never
// one above (the tests' wine prefix maps COM41 for pellomar-run.exe and
// names the machine's own serial line above COM64). Listing opens nothing.
#include "Win32Rig.h"

#include "platform/win32/Win32ClientSocket.h"
#include "platform/win32/Win32EventLoop.h"
#include "platform/win32/Win32SerialPort.h"

namespace pellomar::test {
namespace {

bool named(int n)
{
    wchar_t target[512];
    return QueryDosDeviceW((L"COM" + std::to_wstring(n)).c_str(), target, DWORD(std::size(target))) != 0;
}

TEST(ComPortMenu, ListsTheMachinesPortsWithinOneToSixteen)
{
    std::vector<std::string> expected { "None" };
    for (int n = 1; n <= 16; ++n) {
        if (named(n))
            expected.push_back("COM" + std::to_string(n));
    }
    expected.push_back("-");
    expected.push_back("Search");

    Win32EventLoop loop;
    Win32SerialPort serial(loop);
    Win32ClientSocket socket(loop);
    win32ui::TerminalWindow terminal;
    win32ui::Win32Operator op;
    Platform platform { loop, serial, socket, terminal.view(), op };
    Application app(platform);
    win32ui::Views views(app, terminal, &op);
    const HMENU ports = views.main.comPortMenu();
    send(views.main.hwnd(), WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(ports), 0);
    const auto listed = menuItems(ports);
    EXPECT_EQ(listed, expected);
    for (int n = 17; n <= 64; ++n) {
        if (named(n)) {
            EXPECT_EQ(std::count(listed.begin(), listed.end(), "COM" + std::to_string(n)), 0) << n;
        }
    }
    EXPECT_FALSE(serial.isOpen());
}

} // namespace
} // namespace pellomar::test
