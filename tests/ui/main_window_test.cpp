// The main window view: start-up in each run mode as the window shows it,
// closing, the terminal area, colours, and a COM menu choice.
#include "UiRig.h"
#include "support/UnitPeer.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QStatusBar>

namespace pellomar::test {
namespace {

constexpr const char* kSuccess = "SUCCESS. Reading script file complete";

class MainWindowView : public testing::Test {
protected:
    TempDir dir;
    UiRig rig;
    ui::MainWindow& window = rig.views.main;

    void settings(const std::map<int, std::string>& at) { dir.write("LoaderDefault.ini", settingsFile(at)); }
    QString text(const char* label) { return rig.widget<QLabel>(label)->text(); }
    QString status() { return text("InfoStatusText"); }
    // The close box. The event goes straight to the window: an allowed close
    // ends the program by throwing here, and Qt's own close() keeps guards
    // that an exception would leak.
    void clickCloseBox()
    {
        QCloseEvent close;
        QCoreApplication::sendEvent(&window, &close);
    }
    bool pickEnabled() { return rig.widget<QPushButton>("PickButton")->isEnabled(); }
    std::vector<bool> lights()
    {
        std::vector<bool> lit;
        for (auto* l : window.lights())
            lit.push_back(l->lit());
        return lit;
    }
};

// ---- start-up in each run mode ------------------------------------------------

TEST_F(MainWindowView, InteractiveStartShowsTheFoundUnit)
{
    UnitPeer unit;
    rig.serial.addPort(1, &unit);
    settings({ { 1, "COM=1" } });
    EXPECT_FALSE(window.isVisible());
    rig.app.Start();

    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(window.windowTitle(), "Vardeen Research Inc. :- Pellomar");
    EXPECT_EQ(text("VersionLabel"), "Version : 2.02");
    EXPECT_EQ(text("Label1"), "PELLOMAR");
    EXPECT_EQ(text("ComNumberLabel"), "1");
    EXPECT_EQ(text("ComBaudLabel"), "38400");
    EXPECT_EQ(status(), "Established communication on COM 1");
    EXPECT_TRUE(pickEnabled());
    EXPECT_EQ(rig.widget<QPushButton>("PickButton")->text(), "Open script file to read and upload");
    EXPECT_FALSE(rig.widget<QPushButton>("UploadButton")->isVisible());
    EXPECT_FALSE(rig.widget<QCheckBox>("ComCheckBox")->isVisible());
    // TXD, RXD, DCD, CTS: the fake port reports DCD and CTS on while open.
    EXPECT_EQ(lights(), (std::vector<bool> { false, false, true, true }));
    EXPECT_TRUE(rig.terminal.hasFocus() || QApplication::focusWidget() == nullptr);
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
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(status(), "Unable to open Hardware through COM ports. Select new COM port before proceeding");
    EXPECT_FALSE(pickEnabled());
    EXPECT_EQ(text("ComNumberLabel"), "None");
    EXPECT_EQ(lights(), (std::vector<bool> { false, false, false, false }));
}

TEST_F(MainWindowView, SkipStartupSearchLeavesTheLightsUnlit)
{
    UnitPeer unit;
    rig.serial.addPort(1, &unit);
    settings({ { 1, "COM=1" }, { 25, "NoSearch=TRUE" } });
    rig.app.Start();
    EXPECT_TRUE(window.isVisible());
    EXPECT_FALSE(pickEnabled());
    EXPECT_EQ(text("ComNumberLabel"), "None");
    EXPECT_EQ(lights(), (std::vector<bool> { false, false, false, false }));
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
            duringUpload.emplace_back(window.isVisible(), window.isEnabled());
    };

    rig.app.Start();
    EXPECT_TRUE(window.isVisible());
    EXPECT_TRUE(window.isEnabled());
    EXPECT_EQ(status(), " ");
    ASSERT_FALSE(duringUpload.empty());
    EXPECT_EQ(duringUpload.front(), std::make_pair(false, false));
    try {
        rig.loop.advance(10);
        ADD_FAILURE() << "the program did not end";
    } catch (const ProcessExit& e) {
        EXPECT_EQ(e.status, 0);
    }
    EXPECT_FALSE(window.isVisible());
    ASSERT_EQ(unit.model.images().size(), 1u);
}

// ---- closing ----------------------------------------------------------------------

TEST_F(MainWindowView, CloseBoxWithoutAnUploadEndsAtOnce)
{
    settings({ { 25, "NoSearch=TRUE" } });
    rig.app.Start();
    try {
        clickCloseBox();
        ADD_FAILURE() << "the program did not end";
    } catch (const ProcessExit& e) {
        EXPECT_EQ(e.status, 0);
    }
    EXPECT_TRUE(rig.op.boxes.empty());
    EXPECT_FALSE(window.isVisible());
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
    rig.main().ScriptFilePath = dir.write("run.sld", "_LF img.bin\n_LA 4000\n_LV V1\n_LP 1\n_LD\n").string();
    rig.op.answers.push_back(yes);
    rig.op.boxMs = 300; // answered while the second block is on the line
    auto& progress = rig.app.ProgressForm;
    auto render = progress.OnChanged;
    bool closed = false;
    progress.OnChanged = [&] {
        render();
        if (!closed && progress.BarPosition == 1) {
            closed = true;
            clickCloseBox();
        }
    };

    std::optional<int> exitStatus;
    try {
        rig.main().read_ini();
    } catch (const ProcessExit& e) {
        exitStatus = e.status;
    }
    ASSERT_EQ(rig.op.boxes.size(), 1u);
    EXPECT_EQ(rig.op.boxes[0].caption, "Loader GUI : Confirm Exit");
    if (yes) {
        EXPECT_EQ(exitStatus, 0);
        EXPECT_FALSE(window.isVisible());
        EXPECT_TRUE(unit.model.images().empty());
    } else {
        EXPECT_FALSE(exitStatus.has_value());
        EXPECT_TRUE(window.isVisible());
        EXPECT_EQ(status(), kSuccess);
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
    rig.main().ScriptFilePath = dir.write("run.sld", "_LF img.bin\n_LA 4000\n_LV V1\n_LP 1\n_LD\n").string();
    rig.op.answers.push_back(false);
    auto& progress = rig.app.ProgressForm;
    auto render = progress.OnChanged;
    progress.OnChanged = [&] {
        render();
        if (rig.op.boxes.empty() && progress.BarPosition == 1)
            rig.choose("ExitMenu");
    };
    rig.main().read_ini();
    ASSERT_EQ(rig.op.boxes.size(), 1u);
    EXPECT_EQ(rig.op.boxes[0].caption, "Loader GUI : Confirm Exit");
    EXPECT_EQ(status(), kSuccess);
}

// ---- window, menu, terminal area -------------------------------------------------

TEST_F(MainWindowView, ClientAreaIsFixedAndTheVisibleItemTogglesItsHeight)
{
    settings({ { 25, "NoSearch=TRUE" } });
    rig.app.Start();
    QWidget* client = window.clientArea();
    auto* bar = rig.widget<QStatusBar>("InfoStatusBar");
    EXPECT_EQ(client->size(), QSize(526, 425));
    EXPECT_EQ(window.minimumSize(), window.maximumSize());
    EXPECT_EQ(bar->geometry(), QRect(0, 406, 526, 19));
    EXPECT_EQ(rig.terminal.geometry(), QRect(8, 120, 513, 281));
    EXPECT_TRUE(rig.action("VisibleMenu")->isChecked());

    struct Step {
        int height;
        bool checked;
    };
    for (const Step& s :
        { Step { 139, false }, Step { 420, true }, Step { 139, false }, Step { 420, true } }) {
        rig.choose("VisibleMenu");
        EXPECT_EQ(client->height(), s.height);
        EXPECT_EQ(rig.action("VisibleMenu")->isChecked(), s.checked);
        EXPECT_EQ(bar->geometry().bottom(), s.height - 1);
        EXPECT_EQ(window.minimumSize(), window.maximumSize());
    }
    // Shown again, the status line sits right under the terminal view.
    EXPECT_EQ(bar->geometry().top(), rig.terminal.geometry().bottom() + 1);
}

TEST_F(MainWindowView, HiddenTerminalAreaShowsNothingOfTheTerminal)
{
    settings({ { 25, "NoSearch=TRUE" } });
    rig.app.Start();
    rig.choose("BackRedMenu");
    rig.terminal.view().WriteString("text the unit sent\r\n>");
    rig.choose("VisibleMenu");
    ASSERT_EQ(window.clientArea()->height(), 139);
    const QImage client = window.clientArea()->grab().toImage();
    int red = 0;
    for (int y = 0; y < client.height(); ++y)
        for (int x = 0; x < client.width(); ++x) {
            const QColor c = client.pixelColor(x, y);
            red += c.red() > 200 && c.green() < 60 && c.blue() < 60;
        }
    EXPECT_EQ(red, 0);
}

// Caption and value side by side: the caption shows its whole text and the
// value begins after it.
void expectBeside(QLabel* caption, QLabel* value)
{
    SCOPED_TRACE(caption->text().toStdString());
    EXPECT_GE(caption->width(), caption->fontMetrics().horizontalAdvance(caption->text()));
    EXPECT_LT(caption->geometry().right(), value->geometry().left());
    EXPECT_GE(value->width(), value->fontMetrics().horizontalAdvance(value->text()));
}

// The dialog font where none of its stand-ins is installed: the plain
// sans serif family, wider than the designed one.
QFont wideFont()
{
    QFont f(QStringLiteral("DejaVu Sans"));
    f.setPointSize(8);
    return f;
}

TEST_F(MainWindowView, LabelsFitTheirTextsWhateverTheFont)
{
    settings({ { 25, "NoSearch=TRUE" } });
    rig.app.Start();
    rig.choose("N1152001");
    for (const bool wide : { false, true }) {
        SCOPED_TRACE(wide ? "wide font" : "designed font");
        if (wide)
            window.setFont(wideFont());
        QApplication::processEvents();
        auto* group = rig.widget<QWidget>("RS232GroupBox");
        expectBeside(rig.widget<QLabel>("ComLabel"), rig.widget<QLabel>("ComNumberLabel"));
        expectBeside(rig.widget<QLabel>("BaudLabel"), rig.widget<QLabel>("ComBaudLabel"));
        EXPECT_LT(rig.widget<QLabel>("ComNumberLabel")->geometry().right(),
            rig.widget<QLabel>("BaudLabel")->geometry().left());
        EXPECT_LE(rig.widget<QLabel>("ComBaudLabel")->geometry().right(), group->width());
        // The lights' names are whole and the lights do not overlap.
        int right = 0;
        const char* names[] = { "TXD", "RXD", "DCD", "CTS" };
        for (std::size_t i = 0; i < window.lights().size(); ++i) {
            ui::StatusLight* l = window.lights()[i];
            EXPECT_GT(l->x(), right);
            EXPECT_GE(l->width(), 14 + l->fontMetrics().horizontalAdvance(QString::fromLatin1(names[i])));
            right = l->geometry().right();
        }
        EXPECT_LT(right, rig.widget<QLabel>("ComLabel")->x());
        auto* version = rig.widget<QLabel>("VersionLabel");
        EXPECT_GE(version->width(), version->fontMetrics().horizontalAdvance(version->text()));
        EXPECT_LE(version->geometry().right(), window.clientArea()->width());
        EXPECT_EQ(window.clientArea()->size(), QSize(526, 425));
    }
}

TEST_F(MainWindowView, MenuHoldsEveryItemOfTheDesign)
{
    settings({ { 25, "NoSearch=TRUE" } });
    rig.app.Start();
    const char* items[] = { "ExitMenu", "NoneMenu", "COM1Menu", "COM2Menu", "COM31", "COM36", "COM91",
        "COM101", "COM161", "SearchAllMenu", "N12001", "N24001", "N96001", "N192001", "N384001", "N576001",
        "N1152001", "EnetDisconnect1", "EnetConnect1", "VisibleMenu", "BackBlackMenu", "BackDefaultMenu",
        "TextWhiteMenu", "TerminalFonts1", "Clear1" };
    for (const char* name : items)
        EXPECT_NE(window.findChild<QAction*>(name), nullptr) << name;
    EXPECT_EQ(rig.action("COM36")->text(), "COM8");
    EXPECT_EQ(rig.action("COM101")->text(), "COM10");
    EXPECT_EQ(rig.action("N1152001")->text(), "115200");
    // The captions as designed, each with its access key (Alt+X, Alt+C,
    // Alt+T on the bar), none twice in one menu.
    const std::pair<const char*, const char*> menus[] = { { "Communication1", "&Communication" },
        { "Terminal1", "&Terminal" }, { "ConfigMenu", "&RS232 Config" }, { "Ethernet1", "&Ethernet" },
        { "COMPort1", "COM &Port" }, { "Baud1", "&Baud" }, { "BackgroundColor1", "&Background Color" },
        { "ForegroundColor1", "Te&xt Color" } };
    for (const auto& [name, title] : menus)
        EXPECT_EQ(window.findChild<QMenu*>(name)->title(), title) << name;
    const std::pair<const char*, const char*> actions[] = { { "ExitMenu", "E&xit" }, { "NoneMenu", "&None" },
        { "SearchAllMenu", "&Search" }, { "EnetDisconnect1", "&Disconnect" }, { "EnetConnect1", "&Connect" },
        { "VisibleMenu", "&Visible" }, { "TerminalFonts1", "Terminal &Fonts..." }, { "Clear1", "C&lear" },
        { "BackBlueMenu", "Bl&ue" }, { "TextDefaultMenu", "&Default" } };
    for (const auto& [name, text] : actions)
        EXPECT_EQ(rig.action(name)->text(), text) << name;
    // "Text Color" is in the menu but not shown.
    EXPECT_FALSE(window.findChild<QMenu*>("ForegroundColor1")->menuAction()->isVisible());
    EXPECT_TRUE(window.findChild<QMenu*>("BackgroundColor1")->menuAction()->isVisible());
}

struct ColourCase {
    const char* name;
    std::map<int, std::string> lines;
    QColor back;
    QColor text;
};

class ColourCodes : public MainWindowView, public testing::WithParamInterface<ColourCase> { };

TEST_P(ColourCodes, SettingsLinesColourTheTerminal)
{
    auto lines = GetParam().lines;
    lines[25] = "NoSearch=TRUE";
    settings(lines);
    rig.app.Start();
    EXPECT_EQ(rig.terminal.backgroundColour(), GetParam().back);
    EXPECT_EQ(rig.terminal.textColour(), GetParam().text);
}

const ColourCase kColourCases[] = {
    { "NoLines", {}, QColor(0, 0, 0), QColor(192, 192, 192) },
    { "DefaultIsBlackBehindSilverText", { { 21, "B=0" }, { 22, "T=0" } }, QColor(0, 0, 0),
        QColor(192, 192, 192) },
    { "BlackOnBlack", { { 21, "B=1" }, { 22, "T=1" } }, QColor(0, 0, 0), QColor(0, 0, 0) },
    { "RedText", { { 22, "T=2" } }, QColor(0, 0, 0), QColor(255, 0, 0) },
    { "GreenBehind", { { 21, "B=3" } }, QColor(0, 128, 0), QColor(192, 192, 192) },
    { "BlueOnWhite", { { 21, "B=5" }, { 22, "T=4" } }, QColor(255, 255, 255), QColor(0, 0, 255) },
    { "SevenAndMinusOneChangeNothing", { { 21, "B=7" }, { 22, "T=-1" } }, QColor(0, 0, 0),
        QColor(192, 192, 192) },
};
INSTANTIATE_TEST_SUITE_P(Codes, ColourCodes, testing::ValuesIn(kColourCases),
    [](const testing::TestParamInfo<ColourCase>& i) { return i.param.name; });

TEST_F(MainWindowView, BackgroundMenuItemsColourTheTerminal)
{
    settings({ { 25, "NoSearch=TRUE" } });
    rig.app.Start();
    const std::pair<const char*, QColor> steps[] = { { "BackRedMenu", QColor(255, 0, 0) },
        { "BackGreenMenu", QColor(0, 128, 0) }, { "BackBlueMenu", QColor(0, 0, 255) },
        { "BackWhiteMenu", QColor(255, 255, 255) }, { "BackDefaultMenu", QColor(0, 0, 0) } };
    for (const auto& [item, colour] : steps) {
        rig.choose(item);
        EXPECT_EQ(rig.terminal.backgroundColour(), colour) << item;
    }
}

TEST_F(MainWindowView, ComMenuChoiceProbesThePortAndShowsIt)
{
    UnitPeer unit;
    settings({ { 25, "NoSearch=TRUE" } });
    rig.app.Start();
    rig.serial.addPort(3, &unit);
    rig.terminal.view().WriteString("old text");
    EXPECT_FALSE(pickEnabled());

    rig.choose("COM31"); // "COM3"
    EXPECT_EQ(text("ComNumberLabel"), "3");
    EXPECT_EQ(status(), "Established communication on COM 3");
    EXPECT_TRUE(pickEnabled());
    EXPECT_EQ(rig.terminal.screen().row(0).find("old text"), std::string::npos);
    EXPECT_EQ(lights()[3], true); // CTS
    EXPECT_FALSE(window.findChild<QMenu*>("Ethernet1")->menuAction()->isEnabled());

    rig.choose("N1152001");
    EXPECT_EQ(text("ComBaudLabel"), "115200");
    EXPECT_EQ(rig.serial.baud(), 115200);

    rig.choose("NoneMenu");
    EXPECT_EQ(text("ComNumberLabel"), "None");
    EXPECT_EQ(status(), "Note: Last successful COM port used is: 3");
    EXPECT_FALSE(pickEnabled());
    EXPECT_TRUE(window.findChild<QMenu*>("Ethernet1")->menuAction()->isEnabled());
}

TEST_F(MainWindowView, ComMenuChoiceOfAMissingPortSaysSo)
{
    settings({ { 25, "NoSearch=TRUE" } });
    rig.app.Start();
    rig.choose("COM161"); // "COM16"
    EXPECT_EQ(text("ComNumberLabel"), "None");
    EXPECT_EQ(rig.op.texts(),
        std::vector<std::string> {
            "Error! Cannot establish communication using COM 16. Please check RS232 connection" });
    EXPECT_FALSE(pickEnabled());
}

} // namespace
} // namespace pellomar::test
