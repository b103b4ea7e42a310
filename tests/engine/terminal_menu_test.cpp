// Terminal view menu and the path of a typed key over the links.
#include "support/Rig.h"

#include <gtest/gtest.h>

namespace pellomar::test {
namespace {

// Checks what one typed key sends to the serial port and the socket and echoes on the view, and
// how the terminal menu changes colours, font, height and contents. LinkedRig brings up the chosen
// links, clears whatever setting them up recorded and arms the keep-alive, so a test sees only the
// effect of its own key press. The key and colour cases are tables run through parameterised
// tests; the menu tests call the form's handlers on a plain Rig and read the result back from the
// terminal.
enum class Links { Neither, Serial, Ethernet, Both };

// A rig with the chosen links up, nothing recorded yet.
struct LinkedRig {
    Rig rig;
    ScriptedPeer serialPeer;
    ScriptedPeer enetPeer;

    // The order counts: links come up first, then the records are emptied, and the keep-alive is
    // armed last so that a key press has something to turn off.
    explicit LinkedRig(Links links)
    {
        if (links == Links::Serial || links == Links::Both) {
            rig.serial.addPort(1, &serialPeer);
            rig.serial.setComNumber(1);
            rig.serial.open();
        }
        if (links == Links::Ethernet || links == Links::Both) {
            // The unit answers the connection's prompt check, then stays quiet.
            enetPeer.onBytes = [this](std::string_view in, std::int64_t now) {
                // The answer is due one millisecond after the bytes arrive.
                if (in.find('\r') != std::string_view::npos)
                    enetPeer.say(">", now + 1);
            };
            rig.socket.listen("127.0.0.1", 3000, &enetPeer);
            rig.socket.Address = "127.0.0.1";
            rig.socket.Port = 3000;
            rig.socket.Open();
            rig.loop.advance(2);
            // Waits for the prompt check of the new connection to finish, at most 20000 ms; keys
            // pressed before that would mix with its bytes.
            rig.loop.runUntil([&] { return rig.main().ProbingPrompt == 0; }, 20000);
            // From here on the peer is mute. Otherwise a typed Enter, which also sends a CR, would
            // draw another '>' from it.
            enetPeer.onBytes = nullptr;
        }
        rig.loop.pump();
        // The prompt check has left bytes in these records; without clearing them, the exact
        // comparisons in the tests would fail.
        rig.serial.clearSent();
        rig.socket.sent.clear();
        rig.terminal.written.clear();
        rig.main().KeepAliveEnabled = 1;
        rig.main().CCHECKTimer1->setEnabled(true);
    }

    // Gives the key to the terminal's handler and returns whether the handler claimed it. The flag
    // starts as false, so a handler that leaves it alone counts as not consumed. The pump lets
    // queued work finish before the records are read.
    bool press(char key)
    {
        bool consumed = false;
        rig.terminal.OnKeyPress(key, consumed);
        rig.loop.pump();
        return consumed;
    }
};

// One key on one set of links, with the exact bytes expected on each link and on the view. An
// empty string means that nothing may appear there.
struct KeyRow {
    const char* name;
    Links links;
    char key;
    std::string serialBytes;
    std::string socketBytes;
    std::string echo;
    bool consumed;
};

// Makes googletest print a failing row by its name. It is found through the namespace of KeyRow,
// so it has to stay in that namespace.
void PrintTo(const KeyRow& row, std::ostream* os)
{
    *os << row.name;
}

// The rows pin down three rules. Only the Ethernet link causes a local echo, where Enter sends CR
// but shows CR LF. With the serial port open, Backspace (8) goes out as back, blank, back and is
// consumed. With both links up, that Backspace goes to the serial port alone, while letters and
// Enter (13) go to both.
const std::vector<KeyRow> kKeyRows = {
    { "NeitherLetter", Links::Neither, 'a', "", "", "", false },
    { "NeitherBackspace", Links::Neither, 8, "", "", "", false },
    { "NeitherEnter", Links::Neither, 13, "", "", "", false },
    { "SerialLetter", Links::Serial, 'a', "a", "", "", false },
    { "SerialBackspaceErases", Links::Serial, 8, "\b \b", "", "", true },
    { "SerialEnter", Links::Serial, 13, "\r", "", "", false },
    { "EthernetLetterEchoes", Links::Ethernet, 'a', "", "a", "a", false },
    { "EthernetBackspaceIsSentAsIs", Links::Ethernet, 8, "", "\b", "\b", false },
    { "EthernetEnterEchoesLineBreak", Links::Ethernet, 13, "", "\r", "\r\n", false },
    { "BothLetterGoesOutOnBoth", Links::Both, 'a', "a", "a", "a", false },
    { "BothBackspaceOnlySerial", Links::Both, 8, "\b \b", "", "", true },
    { "BothEnterGoesOutOnBoth", Links::Both, 13, "\r", "\r", "\r\n", false },
};

class KeyPath : public ::testing::TestWithParam<KeyRow> { };

// The keep-alive must go off for every row, even with no link up.
TEST_P(KeyPath, SendsEchoesAndStopsKeepAlive)
{
    const KeyRow& row = GetParam();
    LinkedRig r(row.links);
    const bool consumed = r.press(row.key);
    EXPECT_EQ(consumed, row.consumed);
    EXPECT_EQ(r.rig.serial.sentTo(1), row.serialBytes);
    EXPECT_EQ(r.rig.socket.sent, row.socketBytes);
    EXPECT_EQ(r.rig.terminal.written, row.echo);
    EXPECT_EQ(r.rig.main().KeepAliveEnabled, 0);
    EXPECT_FALSE(r.rig.main().CCHECKTimer1->enabled());
}

INSTANTIATE_TEST_SUITE_P(Terminal, KeyPath, ::testing::ValuesIn(kKeyRows),
    [](const auto& info) { return std::string(info.param.name); });

// A plain TEST can share the name KeyPath because the parameterised tests are registered as
// Terminal/KeyPath. The first try uses up the single refusal and the second gets through, so the
// byte is sent exactly once.
TEST(KeyPath, RefusedSocketSendIsTriedOnceMore)
{
    LinkedRig r(Links::Ethernet);
    r.rig.socket.refuseSends = 1;
    r.press('x');
    EXPECT_EQ(r.rig.socket.sent, "x");
    EXPECT_EQ(r.rig.socket.refuseSends, 0);
}

TEST(KeyPath, TwoRefusedSendsAreGivenUpButStillEchoed)
{
    LinkedRig r(Links::Ethernet);
    // Three refusals for two tries: the one left over proves that no third try was made.
    r.rig.socket.refuseSends = 3;
    r.press('x');
    EXPECT_EQ(r.rig.socket.sent, "");
    EXPECT_EQ(r.rig.socket.refuseSends, 1);
    EXPECT_EQ(r.rig.terminal.written, "x");
}

TEST(KeyPath, KeepAliveStaysOffAfterTyping)
{
    LinkedRig r(Links::Ethernet);
    r.press('x');
    // Drops the typed byte, so anything found after the wait could only come from the keep-alive.
    r.rig.socket.sent.clear();
    r.rig.loop.advance(20000);
    EXPECT_EQ(r.rig.socket.sent, "");
}

// Expected colours after the same code was given to the background and to the text.
struct ColourRow {
    const char* name;
    int code;
    Rgb back;
    Rgb text;
};

void PrintTo(const ColourRow& row, std::ostream* os)
{
    *os << row.name;
}

// Start from colours that no code gives, so every change shows.
const Rgb kStartBack { 1, 2, 3 };
// Differs from the background colour, so setting the wrong one of the two would be noticed.
const Rgb kStartText { 4, 5, 6 };

// Code 0 is the only one that treats the two differently: black behind, silver for text. Codes 1
// to 5 give both the same colour, and a code outside 0 to 5 leaves both as they were.
const std::vector<ColourRow> kColourRows = {
    { "DefaultIsBlackBackSilverText", 0, { 0, 0, 0 }, { 192, 192, 192 } },
    { "Black", 1, { 0, 0, 0 }, { 0, 0, 0 } },
    { "Red", 2, { 255, 0, 0 }, { 255, 0, 0 } },
    { "Green", 3, { 0, 128, 0 }, { 0, 128, 0 } },
    { "Blue", 4, { 0, 0, 255 }, { 0, 0, 255 } },
    { "White", 5, { 255, 255, 255 }, { 255, 255, 255 } },
    { "SixChangesNothing", 6, kStartBack, kStartText },
    { "SevenChangesNothing", 7, kStartBack, kStartText },
    { "MinusOneChangesNothing", -1, kStartBack, kStartText },
};

class ColourCodes : public ::testing::TestWithParam<ColourRow> { };

TEST_P(ColourCodes, SetBackgroundAndText)
{
    const ColourRow& row = GetParam();
    Rig rig;
    // Written straight into the fields, not through the code under test.
    rig.terminal.back = kStartBack;
    rig.terminal.fontValue.color = kStartText;
    rig.main().SetBackColorCode(row.code);
    rig.main().SetTextColorCode(row.code);
    EXPECT_EQ(rig.terminal.backColor(), row.back);
    EXPECT_EQ(rig.terminal.font().color, row.text);
}

INSTANTIATE_TEST_SUITE_P(Terminal, ColourCodes, ::testing::ValuesIn(kColourRows),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TerminalMenu, MenuHandlersMapToTheirColours)
{
    Rig rig;
    auto& m = rig.main();
    m.BackBlueMenuClick();
    // The extra parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    EXPECT_EQ(rig.terminal.backColor(), (Rgb { 0, 0, 255 }));
    m.BackDefaultMenuClick();
    EXPECT_EQ(rig.terminal.backColor(), (Rgb { 0, 0, 0 }));
    m.TextRedMenuClick();
    EXPECT_EQ(rig.terminal.font().color, (Rgb { 255, 0, 0 }));
    m.TextDefaultMenuClick();
    EXPECT_EQ(rig.terminal.font().color, (Rgb { 192, 192, 192 }));
}

// Changing the colour has to keep the rest of the font: it is read, altered and set back in one
// assignment, so name and weight survive and the count is 1.
TEST(TerminalMenu, TextColourAssignsWholeFontAgain)
{
    Rig rig;
    rig.terminal.fontValue.name = "Mono";
    rig.terminal.fontValue.bold = true;
    rig.main().TextGreenMenuClick();
    EXPECT_EQ(rig.terminal.fontSets, 1);
    EXPECT_EQ(rig.terminal.font().name, "Mono");
    EXPECT_TRUE(rig.terminal.font().bold);
}

// Not a mirror image: hiding goes from 425 to 139, but showing again stops at 420, five less than
// at the start. Each click reports one view change.
TEST(TerminalMenu, HidingAndShowingLeavesWindow420High)
{
    Rig rig;
    auto& m = rig.main();
    int changes = 0;
    m.OnViewChanged = [&] { ++changes; };
    ASSERT_TRUE(m.VisibleMenu.checked);
    ASSERT_EQ(m.ClientHeight, 425);
    m.VisibleMenuClick();
    EXPECT_FALSE(m.VisibleMenu.checked);
    EXPECT_EQ(m.ClientHeight, 139);
    m.VisibleMenuClick();
    EXPECT_TRUE(m.VisibleMenu.checked);
    EXPECT_EQ(m.ClientHeight, 420);
    EXPECT_EQ(changes, 2);
}

TEST(TerminalMenu, FontDialogOkCopiesChosenFont)
{
    Rig rig;
    Font chosen;
    chosen.name = "DejaVu Sans Mono";
    chosen.pixelHeight = 16;
    chosen.italic = true;
    chosen.color = { 0, 255, 0 };
    // Stands for OK in the dialog; left unset, as in the next test, it stands for Cancel.
    rig.op.fontAnswer = chosen;
    rig.main().TerminalFonts1Click();
    EXPECT_EQ(rig.terminal.font(), chosen);
}

TEST(TerminalMenu, FontDialogCancelChangesNothing)
{
    Rig rig;
    const Font before = rig.terminal.font();
    rig.main().TerminalFonts1Click();
    EXPECT_EQ(rig.terminal.font(), before);
    // Cancel must not even assign the same font again.
    EXPECT_EQ(rig.terminal.fontSets, 0);
}

TEST(TerminalMenu, ClearAndDoubleClickEraseTheView)
{
    Rig rig;
    rig.terminal.WriteString("history");
    rig.main().Clear1Click();
    EXPECT_EQ(rig.terminal.clears, 1);
    EXPECT_EQ(rig.terminal.written, "");
    rig.terminal.WriteString("more");
    // Goes through the handler set on the terminal, so this also checks that a double click is
    // wired to the same erasing as the menu item.
    rig.terminal.OnDblClick();
    EXPECT_EQ(rig.terminal.clears, 2);
    EXPECT_EQ(rig.terminal.written, "");
}

} // namespace
} // namespace pellomar::test
