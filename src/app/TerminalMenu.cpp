// The terminal view's menu and the path of a typed key.
#include "app/MainForm.h"

#include <array>

namespace pellomar {

namespace {

constexpr int kHiddenTerminalHeight = 139;
constexpr int kShownTerminalHeight = 420;

constexpr char kBS = 8;
constexpr char kCR = 13;
constexpr char kLF = 10;
constexpr char kDEL = 127;

// By colour code 0..5; "Default" differs: black behind, silver text.
constexpr std::array<Rgb, 6> kBackColors { Rgb { 0, 0, 0 }, Rgb { 0, 0, 0 }, Rgb { 255, 0, 0 },
    Rgb { 0, 128, 0 }, Rgb { 0, 0, 255 }, Rgb { 255, 255, 255 } };
constexpr std::array<Rgb, 6> kTextColors { Rgb { 192, 192, 192 }, Rgb { 0, 0, 0 }, Rgb { 255, 0, 0 },
    Rgb { 0, 128, 0 }, Rgb { 0, 0, 255 }, Rgb { 255, 255, 255 } };

bool validColourCode(int code)
{
    return code >= 0 && code < int(kBackColors.size());
}

} // namespace

void TFlashFileLoaderForm::VisibleMenuClick()
{
    // Hidden, the view only leaves the visible area: it keeps receiving.
    if (VisibleMenu.checked) {
        VisibleMenu.checked = false;
        ClientHeight = kHiddenTerminalHeight;
    } else {
        VisibleMenu.checked = true;
        ClientHeight = kShownTerminalHeight;
    }
    Changed();
}

void TFlashFileLoaderForm::SetBackColorCode(int code)
{
    if (!validColourCode(code))
        return;
    P.terminal.setBackColor(kBackColors[std::size_t(code)]);
}

void TFlashFileLoaderForm::SetTextColorCode(int code)
{
    if (!validColourCode(code))
        return;
    // The colour belongs to the font; the font is assigned again to take it.
    Font font = P.terminal.font();
    font.color = kTextColors[std::size_t(code)];
    P.terminal.setFont(font);
}

void TFlashFileLoaderForm::TerminalFonts1Click()
{
    if (!TerminalFonts1.enabled)
        return;
    if (auto chosen = P.op.ChooseFont(P.terminal.font()))
        P.terminal.setFont(*chosen);
}

void TFlashFileLoaderForm::Clear1Click()
{
    P.terminal.ClearAll();
}

void TFlashFileLoaderForm::AdTerminal1DblClick()
{
    P.terminal.ClearAll();
}

void TFlashFileLoaderForm::AdTerminal1KeyPress(char& key, bool& consumed)
{
    // Typing ends the keep-alive until the next script run.
    CCHECKTimer1->setEnabled(false);
    KeepAliveEnabled = 0;

    if (key == kBS && SerialOpen()) {
        consumed = true;
        // Erase on the unit's screen, one character at a time.
        for (char c : { kBS, ' ', kBS })
            P.serial.PutString(std::string_view(&c, 1));
        return;
    }
    if (SocketConnected()) {
        const std::string_view byte(&key, 1);
        if (P.socket.SendText(byte) != 1)
            P.socket.SendText(byte);
        P.terminal.WriteChar(key);
        if (key == kCR)
            P.terminal.WriteChar(kLF);
    }

    // The view's own binding to the serial port: whatever the handler left
    // goes out there too, so a key typed with both links up reaches both.
    if (!consumed && SerialOpen()) {
        const char out = key == kBS ? kDEL : key;
        P.serial.PutString(std::string_view(&out, 1));
    }
}

} // namespace pellomar
