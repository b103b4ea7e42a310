// Settings file: counted lines, value kinds and every setting, as rows of
// file text and the whole state the file should leave behind.
#include "settings/SettingsLines.h"
#include "support/Rig.h"
#include "support/TempDir.h"
#include "support/Utf16.h"

#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <sstream>

namespace pellomar::test {
namespace {

const char* const kBadBaud = "Error! Baud Rate set in LoaderDefault.ini file is invalid!";

// A file whose counted line n holds the given text; the lines between are
// counted lines without '=', which set nothing.
std::string linesAt(const std::map<int, std::string>& at)
{
    std::string file;
    const int last = at.empty() ? 0 : at.rbegin()->first;
    for (int n = 1; n <= last; ++n) {
        auto it = at.find(n);
        file += it == at.end() ? "-" : it->second;
        file += "\n";
    }
    return file;
}

std::string line(int n, const std::string& text)
{
    return linesAt({ { n, text } });
}

// Everything the settings file can change, with its value at start-up.
struct State {
    int comPort = 0;
    int baud = 38400;
    int dataBits = 8;
    Parity parity = Parity::None;
    int stopBits = 1;
    std::string baudLabel = "38400";
    std::string autoScript {};
    std::string initialDir = "..";
    bool automatic = false;
    char promptA = '#';
    char promptB = '>';
    std::string loaderCommand = "LOADR\r\n";
    bool terminalShown = true;
    int clientHeight = 425;
    Rgb back { 0, 0, 0 };
    Rgb text { 192, 192, 192 };
    std::string uploadWord = "LF";
    bool skipSearch = false;
    std::array<std::string, 4> ip { "127", "0", "0", "1" };
    std::string port = "3000";
    std::vector<std::string> messages {};

    bool operator==(const State&) const = default;
};

std::ostream& operator<<(std::ostream& os, const State& s)
{
    os << "com " << s.comPort << ", " << s.baud << "/" << s.dataBits << "/" << int(s.parity) << "/"
       << s.stopBits << ", label " << s.baudLabel << ", script [" << s.autoScript << "], dir ["
       << s.initialDir << "], auto " << s.automatic << ", prompts " << int(s.promptA) << " " << int(s.promptB)
       << ", loader [" << s.loaderCommand << "], shown " << s.terminalShown << " h " << s.clientHeight
       << ", back " << int(s.back.r) << "," << int(s.back.g) << "," << int(s.back.b) << ", text "
       << int(s.text.r) << "," << int(s.text.g) << "," << int(s.text.b) << ", word [" << s.uploadWord
       << "], skip " << s.skipSearch << ", ip " << s.ip[0] << "." << s.ip[1] << "." << s.ip[2] << "."
       << s.ip[3] << ":" << s.port << ", messages " << s.messages.size();
    for (const auto& m : s.messages)
        os << " [" << m << "]";
    return os;
}

State observe(Rig& rig)
{
    auto& m = rig.main();
    auto& e = rig.enet();
    State s;
    s.comPort = m.ConfiguredComPort;
    s.baud = rig.serial.baud();
    s.dataBits = rig.serial.dataBits();
    s.parity = rig.serial.parity();
    s.stopBits = rig.serial.stopBits();
    s.baudLabel = m.ComBaudLabel.text;
    s.autoScript = m.AutoScriptPath;
    s.initialDir = m.InitialDir;
    s.automatic = m.AutomaticMode;
    s.promptA = m.PromptCharA;
    s.promptB = m.PromptCharB;
    s.loaderCommand = m.LoaderModeCommand;
    s.terminalShown = m.VisibleMenu.checked;
    s.clientHeight = m.ClientHeight;
    s.back = rig.terminal.backColor();
    s.text = rig.terminal.font().color;
    s.uploadWord = m.UploadCommandWord;
    s.skipSearch = m.SkipStartupSearch;
    for (int i = 0; i < 4; ++i)
        s.ip[std::size_t(i)] = e.IPEdit[i].text;
    s.port = e.PortNumberTxEdit.text;
    s.messages = rig.op.texts();
    return s;
}

struct Row {
    const char* name;
    std::optional<std::string> file; // nothing: no settings file at all
    State expected;
};

const std::string kExampleFile = "; Loader settings\n"
                                 "[Serial]\n"
                                 "ComPort = COM3\n"
                                 "Baud = 57600\n"
                                 "DataBits = 8\n"
                                 "Parity = 0\n"
                                 "StopBits = 1\n"
                                 "\n"
                                 "AutoScript = C:\\Scripts\\unit.sld\n"
                                 "ScriptDir = C:\\Scripts\n"
                                 "RunMode = manual\n"
                                 "Spare9 = 0\n"
                                 "Spare10 = 0\n"
                                 "Spare11 = 0\n"
                                 "Spare12 = 0\n"
                                 "Spare13 = 0\n"
                                 "PromptA = #\n"
                                 "PromptB = >\n"
                                 "Spare16 = 0\n"
                                 "Spare17 = 0\n"
                                 "Spare18 = 0\n"
                                 "LoaderCommand = LOADR\n"
                                 "[Terminal]\n"
                                 "Visible = 1\n"
                                 "Background = 1\n"
                                 "TextColour = 0\n"
                                 "Branding = 1\n"
                                 "UploadWord = LF\n"
                                 "SkipComSearch = FALSE\n"
                                 "[Ethernet]\n"
                                 "Address = 192.0.2.20\n"
                                 "Port = 3000\n";

const State kExampleState { .comPort = 3,
    .baud = 57600,
    .baudLabel = "57600",
    .autoScript = "C:\\Scripts\\unit.sld",
    .initialDir = "C:\\Scripts",
    .ip = { "192", "0", "2", "20" } };

std::string crlf(std::string text)
{
    std::string out;
    for (char c : text) {
        if (c == '\n')
            out += '\r';
        out += c;
    }
    return out;
}

const std::vector<Row> kRows = {
    { "NoFileKeepsEveryDefault", std::nullopt, {} },
    { "EmptyFileKeepsEveryDefault", "", {} },
    { "ExampleFileSetsEverySetting", kExampleFile, kExampleState },
    { "CrLfLinesReadAsLf", crlf(kExampleFile), kExampleState },
    { "LastLineWithoutLineFeedCounts", linesAt({ { 26, "Address=10.0.0.1" } }) + "Port = 3001",
        { .ip = { "10", "0", "0", "1" }, .port = "3001" } },

    // Counting
    { "CommentsSectionsAndEmptyLinesAreNotCounted", ";c\n[s]\n\n\n;x=1\nComPort=COM4\n[t]\nBaud=4800\n",
        { .comPort = 4, .baud = 4800, .baudLabel = "4800" } },
    { "BlankBeforeSemicolonIsCountedAndShiftsLaterLines", " ;c=9600\nComPort=5\nBaud=4800\n",
        { .comPort = 9600, .messages = { kBadBaud } } },
    { "LineOfBlanksIsCounted", "   \nBaud=4800\n", { .baud = 4800, .baudLabel = "4800" } },
    { "CountedLineWithoutEqualsSetsNothing", "COM3\nBaud=4800\n", { .baud = 4800, .baudLabel = "4800" } },
    { "KeyTextIsNeverLookedAt", "Baud=COM7\n", { .comPort = 7 } },
    { "ValueIsAfterTheFirstEquals", "a=b=COM7\n", { .comPort = 7 } },

    // Line 1: port number
    { "ComPortCom0LeavesNone", "ComPort=COM0\n", {} },
    { "ComPortCom12", "ComPort=COM12\n", { .comPort = 12 } },
    { "ComPort03IsThree", "Port=03\n", { .comPort = 3 } },
    { "ComPortWithoutDigitKeepsNone", "ComPort=COM\n", {} },
    { "ComPortBeyondIntIsIgnored", "ComPort=COM99999999999\n", {} },

    // Line 2: baud
    { "Baud4800IsAccepted", line(2, "Baud=4800"), { .baud = 4800, .baudLabel = "4800" } },
    { "Baud115200IsAccepted", line(2, "Baud=115200"), { .baud = 115200, .baudLabel = "115200" } },
    { "Baud14400ShowsMessageOnce", line(2, "Baud=14400"), { .messages = { kBadBaud } } },
    { "BaudWordReadsZeroAndIsInvalid", line(2, "Baud=fast"), { .messages = { kBadBaud } } },
    { "BaudNumberFollowedByWord", line(2, "Baud= 19200 baud"), { .baud = 19200, .baudLabel = "19200" } },
    { "BaudLineWithoutEqualsShowsNothing", line(2, "Baud 14400"), {} },
    { "BaudValueOf19CharactersIsRead", line(2, "Baud=" + std::string(15, ' ') + "4800"),
        { .baud = 4800, .baudLabel = "4800" } },
    { "BaudValueOver19CharactersIsIgnoredWithoutMessage", line(2, "Baud=" + std::string(16, ' ') + "4800"),
        {} },

    // Lines 3..5: framing
    { "FramingAccepted", linesAt({ { 3, "D=7" }, { 4, "P=2" }, { 5, "S=2" } }),
        { .dataBits = 7, .parity = Parity::Even, .stopBits = 2 } },
    { "FramingLowestValues", linesAt({ { 3, "D=5" }, { 4, "P=1" }, { 5, "S=1" } }),
        { .dataBits = 5, .parity = Parity::Odd } },
    { "FramingSpaceParity", linesAt({ { 4, "P=4" } }), { .parity = Parity::Space } },
    { "FramingOutOfRangeIgnoredWithoutMessage", linesAt({ { 3, "D=9" }, { 4, "P=5" }, { 5, "S=3" } }), {} },
    { "FramingNegativeIgnored", linesAt({ { 3, "D=-8" }, { 4, "P=-1" }, { 5, "S=0" } }), {} },

    // Line 6, 7: paths
    { "AutoScriptPathTrimsLeadingSpacesOnly", line(6, "S=  \tx.sld "), { .autoScript = "\tx.sld " } },
    { "AutoScriptPathOf199Characters", line(6, "S=" + std::string(199, 'p')),
        { .autoScript = std::string(199, 'p') } },
    { "AutoScriptPathOver199IsIgnored", line(6, "S=" + std::string(200, 'p')), {} },
    { "EmptyScriptDirGivesEmptyInitialDir", line(7, "Dir="), { .initialDir = "" } },
    { "ScriptDirHasNoShortLimit", line(7, "Dir=" + std::string(250, 'd')),
        { .initialDir = std::string(250, 'd') } },

    // Line 8: run mode
    { "RunModeAutomaticLowerCase", line(8, "Mode=automatic"), { .automatic = true } },
    { "RunModeAutoMaticWithBlanks", line(8, "Mode= Auto Matic "), { .automatic = true } },
    { "RunModeAutomaticSemicolonIsNotAutomatic", line(8, "Mode=AUTOMATIC;"), {} },
    { "RunModeManual", line(8, "Mode=manual"), {} },

    // Lines 14, 15: prompts
    { "PromptsFirstCharacterOfTrimmedText", linesAt({ { 14, "A=  $x" }, { 15, "B=%" } }),
        { .promptA = '$', .promptB = '%' } },
    { "EmptyPromptValueGivesZeroCharacter", linesAt({ { 15, "B=" } }), { .promptB = '\0' } },
    { "PromptLineWithoutEqualsKeepsPrompt", linesAt({ { 14, "A" }, { 15, "B" } }), {} },
    { "FileWithoutLine15KeepsPromptB", linesAt({ { 14, "A=!" } }), { .promptA = '!' } },

    // Line 19: loader-mode command
    { "LoaderCommandTrimmedLeadingKeepsTrailing", line(19, "C=  GO  "), { .loaderCommand = "GO  \r\n" } },
    { "LoaderCommandEmptyKeepsDefault", line(19, "C=   "), {} },
    { "LoaderCommandOf17Characters", line(19, "C=" + std::string(17, 'L')),
        { .loaderCommand = std::string(17, 'L') + "\r\n" } },
    { "LoaderCommandOver17IsIgnored", line(19, "C=" + std::string(18, 'L')), {} },

    // Line 20: terminal shown
    { "TerminalVisible0Hides", line(20, "V=0"), { .terminalShown = false, .clientHeight = 139 } },
    { "TerminalVisible1LeavesShown", line(20, "V=1"), {} },
    { "TerminalVisibleWordReadsZero", line(20, "V=no"), { .terminalShown = false, .clientHeight = 139 } },
    { "TerminalVisible2DoesNothing", line(20, "V=2"), {} },

    // Lines 21, 22: colours
    { "BackColourRed", line(21, "B=2"), { .back = { 255, 0, 0 } } },
    { "BackColourWhite", line(21, "B=5"), { .back = { 255, 255, 255 } } },
    { "TextColourGreen", line(22, "T=3"), { .text = { 0, 128, 0 } } },
    { "TextColourBlack", line(22, "T=1"), { .text = { 0, 0, 0 } } },
    { "ColourSevenAndMinusOneChangeNothing", linesAt({ { 21, "B=7" }, { 22, "T=-1" } }), {} },
    { "ColourBeyondIntChangesNothing", linesAt({ { 21, "B=99999999999999" }, { 22, "T=-99999999999999" } }),
        {} },

    // Line 24: upload command word
    { "UploadWordSet", line(24, "W=  UP"), { .uploadWord = "UP" } },
    { "UploadWordTabStays", line(24, "W=\tUP"), { .uploadWord = "\tUP" } },
    { "UploadWordEmptyKeepsDefault", line(24, "W="), {} },
    { "UploadWordOf19Characters", line(24, "W=" + std::string(19, 'w')),
        { .uploadWord = std::string(19, 'w') } },
    { "UploadWordOver19IsIgnored", line(24, "W=" + std::string(20, 'w')), {} },

    // Line 25: skip the serial search
    { "SkipTrue", line(25, "S= TRUE"), { .skipSearch = true } },
    { "SkipLowerCaseTrueIsOff", line(25, "S=true"), {} },
    { "SkipTrueFollowedByBlankIsOff", line(25, "S=TRUE "), {} },

    // Line 26: Ethernet address
    { "AddressSetsFourFields", line(26, "A=10.1.2.3"), { .ip = { "10", "1", "2", "3" } } },
    { "AddressLeadingZeroIsDropped", line(26, "A=010.001.0.9"), { .ip = { "10", "1", "0", "9" } } },
    { "AddressBlanksAndSignsBeforeNumbers", line(26, "A=+1. -0. 2.+3"), { .ip = { "1", "0", "2", "3" } } },
    { "AddressTextAfterFourthNumberIgnored", line(26, "A=1.2.3.4 x"), { .ip = { "1", "2", "3", "4" } } },
    { "AddressFourthNumber300ChangesNothing", line(26, "A=1.2.3.300"), {} },
    { "AddressNegativeChangesNothing", line(26, "A=1.-2.3.4"), {} },
    { "AddressOfThreeNumbersChangesNothing", line(26, "A=1.2.3"), {} },
    { "AddressBlankBeforeDotChangesNothing", line(26, "A=1 .2.3.4"), {} },
    { "AddressOver19CharactersIsIgnored", line(26, "A=0001.0002.0003.0004x"), {} },

    // Line 27: Ethernet port
    { "PortZeroIsAccepted", line(27, "P=0"), { .port = "0" } },
    { "Port65535IsAccepted", line(27, "P=65535"), { .port = "65535" } },
    { "Port65536ChangesNothing", line(27, "P=65536"), {} },
    { "PortMinusOneChangesNothing", line(27, "P=-1"), {} },
    { "PortTextAfterNumberIgnored", line(27, "P=+080 tcp"), { .port = "80" } },
    { "PortWordChangesNothing", line(27, "P=telnet"), {} },

    // Over-long lines
    { "OverLongLineKeepsItsNumberButSetsNothing", "ComPort=COM5" + std::string(288, ' ') + "\nBaud=4800\n",
        { .baud = 4800, .baudLabel = "4800" } },
    { "LineOf299CharactersIsRead", "ComPort=COM5" + std::string(287, ' ') + "\nBaud=4800\n",
        { .comPort = 5, .baud = 4800, .baudLabel = "4800" } },
    { "OverLongCommentIsNotCounted", ";" + std::string(1000, 'c') + "\nComPort=COM5\n", { .comPort = 5 } },
};

void PrintTo(const Row& row, std::ostream* os)
{
    *os << row.name;
}

class SettingsRows : public ::testing::TestWithParam<Row> { };

TEST_P(SettingsRows, LeavesExpectedState)
{
    const Row& row = GetParam();
    TempDir dir;
    if (row.file)
        dir.write("LoaderDefault.ini", *row.file);
    Rig rig;
    rig.main().ReadSettings();
    EXPECT_EQ(observe(rig), row.expected);
}

INSTANTIATE_TEST_SUITE_P(Settings, SettingsRows, ::testing::ValuesIn(kRows),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SettingsFile, CommentsAndSectionsGiveSameResultAsWithout)
{
    State withComments, plain;
    {
        TempDir dir;
        dir.write("LoaderDefault.ini", kExampleFile);
        Rig rig;
        rig.main().ReadSettings();
        withComments = observe(rig);
    }
    {
        std::string stripped;
        std::istringstream in(kExampleFile);
        for (std::string l; std::getline(in, l);) {
            if (!l.empty() && l[0] != ';' && l[0] != '[')
                stripped += l + "\n";
        }
        TempDir dir;
        dir.write("LoaderDefault.ini", stripped);
        Rig rig;
        rig.main().ReadSettings();
        plain = observe(rig);
    }
    EXPECT_EQ(withComments, plain);
    EXPECT_EQ(plain, kExampleState);
}

// A settings file saved with a byte-order mark reads as its text: the mark
// is no character of the first line, so a comment there stays a comment.
TEST(SettingsFile, SavedWithAByteOrderMarkReadsAsItsText)
{
    for (const auto& [name, encode] : MarkedEncodings()) {
        SCOPED_TRACE(name);
        TempDir dir;
        dir.write("LoaderDefault.ini", encode(kExampleFile));
        Rig rig;
        rig.main().ReadSettings();
        EXPECT_EQ(observe(rig), kExampleState);
    }
}

// A line or value too long for its place is ignored, as it always was; a
// front end that asks (the runner) is told which line of the file it was.
TEST(SettingsFile, IgnoredForTheirLengthAreToldToAFrontEndThatAsks)
{
    struct Row {
        const char* name;
        std::string file;
        std::vector<std::string> told;
    } rows[] = {
        { "upload word of 600 characters on a line of its own",
            "; first\n" + line(24, "UploadWord=" + std::string(280, 'W')),
            { "LoaderDefault.ini line 25 (settings line 24, the upload word): its value has 280 characters, "
              "more "
              "than the 19 it may have; it is ignored" } },
        { "a line longer than any line may be", line(24, "UploadWord=" + std::string(600, 'W')),
            { "LoaderDefault.ini line 24 (settings line 24, the upload word): the line has 611 characters, "
              "more "
              "than the 299 a line may have; it is ignored" } },
        { "loader-mode command of 18 characters, leading blanks not counted",
            line(19, "Loader=   " + std::string(18, 'L')),
            { "LoaderDefault.ini line 19 (settings line 19, the loader-mode command): its value has 18 "
              "characters, "
              "more than the 17 it may have; it is ignored" } },
        { "values that fit say nothing",
            linesAt({ { 19, "Loader=" + std::string(17, 'L') }, { 24, "W=LD" } }), {} },
        { "an over-long line that sets nothing says nothing", line(12, "Spare=" + std::string(400, 's')),
            {} },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        TempDir dir;
        dir.write("LoaderDefault.ini", r.file);
        Rig rig;
        std::vector<std::string> told;
        rig.main().OnSettingIgnored = [&](const std::string& text) { told.push_back(text); };
        rig.main().ReadSettings();
        EXPECT_EQ(told, r.told);
        EXPECT_TRUE(rig.op.boxes.empty()) << "the tool's own windows say nothing of it";
        EXPECT_EQ(rig.main().UploadCommandWord, r.file.find("W=LD") != std::string::npos ? "LD" : "LF");
    }
}

TEST(SettingsFile, BaudMessageHasApplicationCaptionAndReadingGoesOn)
{
    TempDir dir;
    dir.write("LoaderDefault.ini", linesAt({ { 2, "B=300" }, { 3, "D=7" } }));
    Rig rig;
    rig.main().ReadSettings();
    ASSERT_EQ(rig.op.boxes.size(), 1u);
    EXPECT_EQ(rig.op.boxes[0].kind, Box::Message);
    EXPECT_EQ(rig.op.boxes[0].caption, "Pellomar");
    EXPECT_EQ(rig.serial.dataBits(), 7);
}

TEST(SettingsFile, TerminalVisibleZeroOnHiddenViewLeavesItHidden)
{
    TempDir dir;
    dir.write("LoaderDefault.ini", line(20, "V=0"));
    Rig rig;
    rig.main().VisibleMenuClick();
    rig.main().ReadSettings();
    EXPECT_FALSE(rig.main().VisibleMenu.checked);
    EXPECT_EQ(rig.main().ClientHeight, 139);
}

TEST(SettingsFile, TerminalVisibleOneShowsHiddenView)
{
    TempDir dir;
    dir.write("LoaderDefault.ini", line(20, "V=1"));
    Rig rig;
    rig.main().VisibleMenuClick();
    rig.main().ReadSettings();
    EXPECT_TRUE(rig.main().VisibleMenu.checked);
    EXPECT_EQ(rig.main().ClientHeight, 420);
}

TEST(SettingsFile, TextColourKeepsTheRestOfTheFont)
{
    TempDir dir;
    dir.write("LoaderDefault.ini", line(22, "T=4"));
    Rig rig;
    rig.terminal.fontValue.name = "Mono";
    rig.terminal.fontValue.pixelHeight = 20;
    rig.main().ReadSettings();
    EXPECT_EQ(rig.terminal.font().name, "Mono");
    EXPECT_EQ(rig.terminal.font().pixelHeight, 20);
    EXPECT_EQ(rig.terminal.font().color, (Rgb { 0, 0, 255 }));
}

// The line counter on its own.

TEST(SettingsLines, StopsRightAfterCountedLine29)
{
    const std::string head = linesAt({ { 29, "x=29" } });
    std::istringstream in(head + "x=30\n");
    const auto lines = ReadSettingsLines(in);
    EXPECT_EQ(lines[29].value, "29");
    EXPECT_EQ(in.tellg(), std::streampos(std::streamoff(head.size())));
}

TEST(SettingsLines, LoneCarriageReturnStaysInTheValue)
{
    std::istringstream in("a=1\r\rb=2\r\n");
    const auto lines = ReadSettingsLines(in);
    EXPECT_EQ(lines[1].value, "1\r\rb=2");
    EXPECT_FALSE(lines[2].counted);
}

TEST(SettingsLines, OverLongLineIsCountedWithoutValue)
{
    std::istringstream in("k=" + std::string(100000, 'v') + "\nk=2");
    const auto lines = ReadSettingsLines(in);
    EXPECT_TRUE(lines[1].counted);
    EXPECT_TRUE(lines[1].overLong);
    EXPECT_FALSE(lines[1].usable());
    EXPECT_EQ(lines[2].usable(), std::optional<std::string_view>("2"));
}

TEST(SettingsLines, MissingFileGivesNothing)
{
    TempDir dir;
    EXPECT_FALSE(ReadSettingsFile("LoaderDefault.ini"));
}

} // namespace
} // namespace pellomar::test
