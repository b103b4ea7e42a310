// The progress, information, splash and Ethernet windows as the operator
// sees them: branding captions, splash pictures, an upload in progress, the
// probe notice, and the address edits' checks through the widgets.
#include "UiRig.h"
#include "support/UnitPeer.h"

#include <QCheckBox>
#include <QExposeEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>
#include <QTest>
#include <QWindow>

namespace pellomar::test {
namespace {

class SmallWindows : public testing::Test {
protected:
    TempDir dir;
    UiRig rig;
    ui::Views& v = rig.views;

    void settings(const std::map<int, std::string>& at) { dir.write("LoaderDefault.ini", settingsFile(at)); }
};

// ---- branding ---------------------------------------------------------------------

struct BrandingCase {
    const char* name;
    const char* line23; // nullptr: the file has no line 23
    const char* main;
    const char* progress;
    const char* enet;
    const char* info;
    QSize splash; // empty: never shown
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
    QSize splashSize;
    QSize pictureSize;
    auto& form = rig.app.SplashForm;
    auto render = form.OnChanged;
    form.OnChanged = [&] {
        render();
        if (v.splash.isVisible()) {
            splashShown = true;
            splashSize = v.splash.size();
            pictureSize = v.splash.picture().size();
        }
    };

    rig.app.Start();
    EXPECT_EQ(v.main.windowTitle(), c.main);
    EXPECT_EQ(v.progress.windowTitle(), c.progress);
    EXPECT_EQ(v.enet.windowTitle(), c.enet);
    EXPECT_EQ(v.info.windowTitle(), c.info);
    EXPECT_EQ(splashShown, !c.splash.isEmpty());
    if (!c.splash.isEmpty()) {
        EXPECT_EQ(splashSize, c.splash);
        EXPECT_EQ(pictureSize, c.splash);
    }
    // The start-up sequence hides it in the end.
    EXPECT_FALSE(v.splash.isVisible());
}

const BrandingCase kBrandings[] = {
    { "NoBrandingLine", nullptr, "Vardeen Research Inc. :- Pellomar",
        "Vardeen Research Inc. :- File Upload Progress", "Vardeen Research Inc. :- Pellomar - Ethernet",
        "Information", {} },
    { "Zero", "Branding=0", "Tolmek Vardeen LLC :- Pellomar", "Tolmek Vardeen LLC :- File Upload Progress",
        "Tolmek Vardeen LLC :- Ethernet Connection", "Tolmek Vardeen LLC :- Information", QSize(600, 400) },
    { "Hundred", "Branding=100", "JVX :- Pellomar", "JVX :- File Upload Progress",
        "JVX :- Ethernet Connection", "JVX :- Information", QSize(800, 700) },
    { "SevenIsPlain", "Branding=7", "Pellomar", "Pellomar", "Vardeen Research Inc. :- Pellomar - Ethernet",
        "Pellomar", {} },
};
INSTANTIATE_TEST_SUITE_P(Values, Branding, testing::ValuesIn(kBrandings),
    [](const testing::TestParamInfo<BrandingCase>& i) { return i.param.name; });

TEST_F(SmallWindows, ClickOnTheZkdPictureHidesTheSplash)
{
    settings({ { 23, "Branding=0" } });
    rig.app.SplashForm.ApplyBranding();
    ASSERT_TRUE(v.splash.isVisible());
    QTest::mouseClick(&v.splash, Qt::LeftButton, {}, QPoint(100, 100));
    EXPECT_FALSE(v.splash.isVisible());
}

TEST_F(SmallWindows, ClickOnTheJvxPictureDoesNothing)
{
    settings({ { 23, "Branding=100" } });
    rig.app.SplashForm.ApplyBranding();
    ASSERT_TRUE(v.splash.isVisible());
    QTest::mouseClick(&v.splash, Qt::LeftButton, {}, QPoint(100, 100));
    EXPECT_TRUE(v.splash.isVisible());
}

// A window system that asks for a window's first paint a little after it
// was shown (a window manager maps it first): the first expose event comes
// back as a later event. The virtual loop's pump delivers no window events,
// as a pump right after show() finds none there.
class LateFirstExpose : public QObject {
public:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::Expose || held_)
            return false;
        held_ = true;
        const QSize size = static_cast<QWindow*>(watched)->size();
        QCoreApplication::postEvent(watched, new QExposeEvent(QRect(QPoint(), size)));
        return true;
    }

private:
    bool held_ = false;
};

// What the splash window shows on the screen when the engine's pause begins.
class SplashAtThePause : public EventSource {
public:
    explicit SplashAtThePause(ui::SplashWindow& splash)
        : splash_(splash)
    {
    }
    void deliver(std::int64_t) override { }
    void background(std::int64_t) override
    {
        if (seen || !splash_.isVisible())
            return;
        seen = true;
        onScreen = splash_.screen()->grabWindow(splash_.winId()).toImage();
    }
    bool seen = false;
    QImage onScreen;

private:
    ui::SplashWindow& splash_;
};

TEST_F(SmallWindows, SplashIsOnTheScreenBeforeItsPause)
{
    v.splash.winId();
    for (const char* line : { "Branding=0", "Branding=100" }) {
        SCOPED_TRACE(line);
        settings({ { 23, line }, { 25, "NoSearch=TRUE" } });
        LateFirstExpose late;
        v.splash.windowHandle()->installEventFilter(&late);
        SplashAtThePause probe(v.splash);
        rig.loop.addSource(&probe);
        const std::int64_t start = rig.loop.now();
        rig.app.SplashForm.ApplyBranding();
        rig.loop.removeSource(&probe);
        EXPECT_EQ(rig.loop.now() - start, 600);

        ASSERT_TRUE(probe.seen);
        const QImage& shown = probe.onScreen;
        const QImage picture = v.splash.picture().convertToFormat(QImage::Format_RGB32);
        ASSERT_EQ(shown.size(), picture.size());
        int differ = 0;
        for (int y = 0; y < picture.height(); y += 7)
            for (int x = 0; x < picture.width(); x += 7)
                differ += shown.pixel(x, y) != picture.pixel(x, y);
        EXPECT_EQ(differ, 0);
        rig.app.SplashForm.Hide();
    }
}

TEST(SplashPictures, AreDrawnAtTheirSizesAndNotBlank)
{
    for (const QImage& img : { ui::drawZkdPicture(), ui::drawJvxPicture() }) {
        EXPECT_FALSE(img.isNull());
        // Not one flat colour: something was painted.
        const QRgb corner = img.pixel(0, 0);
        bool varied = false;
        for (int y = 0; y < img.height() && !varied; y += 17)
            for (int x = 0; x < img.width() && !varied; x += 13)
                varied = img.pixel(x, y) != corner;
        EXPECT_TRUE(varied);
    }
    EXPECT_EQ(ui::drawZkdPicture().size(), QSize(600, 400));
    EXPECT_EQ(ui::drawJvxPicture().size(), QSize(800, 700));
}

// ---- progress and information ---------------------------------------------------------

TEST_F(SmallWindows, ProgressWindowDuringAnUpload)
{
    UnitPeer unit(loaderUnit());
    rig.serial.addPort(1, &unit);
    settings({ { 1, "COM=1" } });
    rig.app.Start();
    // 3 whole blocks of 2000 bytes and a rest; the byte sum is 0x2A3 * ... .
    dir.write("img.bin", std::string(6500, '\x01'));
    rig.main().ScriptFilePath
        = dir.write("run.sld", "_LF img.bin\n_LA 8000\n_LV 1.07\n_LP 1\n_LD\n").string();

    auto* bar = v.progress.findChild<QProgressBar*>("FileProgressBar");
    auto label = [&](const char* n) { return v.progress.findChild<QLabel*>(n)->text(); };
    struct Seen {
        int value, max;
    };
    std::vector<Seen> seen;
    QString name, checksum, address, size, date;
    auto& form = rig.app.ProgressForm;
    auto render = form.OnChanged;
    form.OnChanged = [&] {
        render();
        if (v.progress.isVisible()) {
            seen.push_back({ bar->value(), bar->maximum() });
            name = label("BlockNameLabel");
            checksum = label("ChecksumLabel");
            address = label("LoadAddressLabel");
            size = label("FileSizeLabel");
            date = label("DateModifiedLabel");
        }
    };
    rig.main().read_ini();

    ASSERT_FALSE(seen.empty());
    EXPECT_TRUE(name.endsWith("img.bin"));
    EXPECT_EQ(checksum, "1964"); // 6500 = 0x1964 bytes of 1
    EXPECT_EQ(address, "8000");
    EXPECT_EQ(size, "6500");
    EXPECT_EQ(date, "1.07");
    EXPECT_EQ(seen.front().max, 3);
    EXPECT_EQ(seen.front().value, 0);
    EXPECT_EQ(seen.back().value, 3);
    EXPECT_EQ(v.progress.size(), QSize(430, 154));
    EXPECT_EQ(v.progress.windowTitle(), "Vardeen Research Inc. :- File Upload Progress");
    EXPECT_FALSE(v.progress.findChild<QPushButton*>("CancelButton")->isVisible());
    // Hidden again, the bar back at 0.
    EXPECT_FALSE(v.progress.isVisible());
    EXPECT_EQ(bar->value(), 0);
    EXPECT_EQ(rig.main().StatusText, "SUCCESS. Reading script file complete");
}

TEST_F(SmallWindows, ProgressLabelsFitTheirTextsWhateverTheFont)
{
    settings({ { 25, "NoSearch=TRUE" } });
    rig.app.Start();
    auto& form = rig.app.ProgressForm;
    const std::string path
        = "/home/operator/projects/boards/demo/images/release-2026-12/boot_loader_image.bin";
    form.BlockNameLabel = path;
    form.ChecksumLabel = "1FE2A";
    form.LoadAddressLabel = "10000";
    form.FileSizeLabel = "307200";
    form.DateModifiedLabel = "12/15/2026_13:45:07";
    form.Visible = true;
    form.OnChanged();
    auto label = [&](const char* n) { return v.progress.findChild<QLabel*>(n); };
    QFont wide(QStringLiteral("DejaVu Sans"));
    wide.setPixelSize(14);
    wide.setBold(true);
    for (const bool isWide : { false, true }) {
        SCOPED_TRACE(isWide ? "wide font" : "designed font");
        if (isWide)
            v.progress.setFont(wide);
        QApplication::processEvents();
        const std::pair<const char*, const char*> pairs[] = { { "Label2", "BlockNameLabel" },
            { "Label3", "ChecksumLabel" }, { "Label4", "LoadAddressLabel" }, { "Label6", "FileSizeLabel" },
            { "Label7", "DateModifiedLabel" } };
        for (const auto& [caption, value] : pairs) {
            SCOPED_TRACE(caption);
            QLabel* c = label(caption);
            QLabel* val = label(value);
            EXPECT_GE(c->width(), c->fontMetrics().horizontalAdvance(c->text()));
            EXPECT_LT(c->geometry().right(), val->geometry().left());
            EXPECT_GE(val->width(), val->fontMetrics().horizontalAdvance(val->text()));
            EXPECT_LE(val->geometry().right(), v.progress.width());
        }
        // The left-hand values stop before the right-hand captions.
        EXPECT_LT(label("BlockNameLabel")->geometry().right(), label("Label6")->x());
        EXPECT_LT(label("ChecksumLabel")->geometry().right(), label("Label4")->x());
        // Short values are shown whole; a path too long for its place keeps
        // its file name and is whole in the tool tip.
        EXPECT_EQ(label("ChecksumLabel")->text(), "1FE2A");
        EXPECT_EQ(label("LoadAddressLabel")->text(), "10000");
        EXPECT_EQ(label("FileSizeLabel")->text(), "307200");
        EXPECT_EQ(label("DateModifiedLabel")->text(), "12/15/2026_13:45:07");
        EXPECT_TRUE(label("BlockNameLabel")->text().endsWith("image.bin"));
        EXPECT_EQ(label("BlockNameLabel")->toolTip(), QString::fromStdString(path));
        EXPECT_EQ(v.progress.size(), QSize(430, 154));
    }
}

TEST_F(SmallWindows, InformationWindowShowsEachProbedPort)
{
    ScriptedPeer silent;
    UnitPeer unit;
    rig.serial.addPort(2, &silent);
    rig.serial.addPort(3, &unit);
    settings({});
    std::vector<QString> shown;
    auto& form = rig.app.InfoForm;
    auto render = form.OnChanged;
    form.OnChanged = [&] {
        render();
        auto* l = v.info.findChild<QLabel*>("Label1");
        if (v.info.isVisible() && (shown.empty() || shown.back() != l->text()))
            shown.push_back(l->text());
    };
    rig.app.Start();
    EXPECT_EQ(shown,
        (std::vector<QString> { "Checking COM Port 2, Baud 38400. Please wait....",
            "Checking COM Port 3, Baud 38400. Please wait...." }));
    EXPECT_FALSE(v.info.isVisible());
    EXPECT_EQ(v.info.size(), QSize(472, 52));
}

// ---- Ethernet dialog -------------------------------------------------------------------

class EthernetDialogView : public SmallWindows {
protected:
    void SetUp() override
    {
        settings({ { 25, "NoSearch=TRUE" } });
        rig.app.Start();
        rig.op.localIp = "192.168.7.9";
        rig.choose("EnetConnect1");
        ASSERT_TRUE(v.enet.isVisible());
        QApplication::setActiveWindow(&v.enet);
        v.enet.ipEdit(0)->setFocus();
        QApplication::processEvents();
    }
    // Type into edit i (replacing its text), then move on to edit `next`.
    void typeAndLeave(int i, const QString& text, int next)
    {
        QLineEdit* e = v.enet.ipEdit(i);
        e->setFocus();
        e->selectAll();
        if (text.isEmpty())
            QTest::keyClick(e, Qt::Key_Delete);
        else
            QTest::keyClicks(e, text);
        v.enet.ipEdit(next)->setFocus(Qt::TabFocusReason);
        QApplication::processEvents();
    }
};

TEST_F(EthernetDialogView, ShowsTheLocalAddressAndTheDesignedFields)
{
    EXPECT_EQ(v.enet.findChild<QLabel*>()->parentWidget(), &v.enet);
    auto* bar = v.enet.findChild<QStatusBar*>("EnetStatusBar");
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->findChild<QLabel*>()->text(), "Note: Computer's IP Addr = 192.168.7.9");
    EXPECT_EQ(v.enet.ipEdit(0)->text(), "127");
    EXPECT_EQ(v.enet.ipEdit(3)->text(), "1");
    EXPECT_EQ(v.enet.portEdit()->text(), "3000");
    EXPECT_FALSE(v.enet.portEdit()->isEnabled());
    EXPECT_EQ(v.enet.size(), QSize(398, 102));
    EXPECT_EQ(v.enet.ipEdit(0)->maxLength(), 3);
    EXPECT_EQ(v.enet.portEdit()->maxLength(), 5);
}

TEST_F(EthernetDialogView, TabGoesLeftToRightAsTheDialogLooks)
{
    rig.app.ClientSocketForm.EnableFields();
    QApplication::processEvents();
    const std::vector<QWidget*> expected { v.enet.ipEdit(0), v.enet.ipEdit(1), v.enet.ipEdit(2),
        v.enet.ipEdit(3), v.enet.portEdit(), v.enet.connectButton(), v.enet.ipEdit(0) };
    std::vector<QWidget*> order;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        order.push_back(QApplication::focusWidget());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QApplication::processEvents();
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
    QApplication::processEvents();
    QWidget* target = c.focused < 4 ? static_cast<QWidget*>(v.enet.ipEdit(c.focused))
        : c.focused == 4            ? static_cast<QWidget*>(v.enet.portEdit())
                                    : static_cast<QWidget*>(v.enet.connectButton());
    target->setFocus(Qt::TabFocusReason);
    QApplication::processEvents();
    if (auto* e = qobject_cast<QLineEdit*>(target)) {
        e->selectAll();
        QTest::keyClick(e, Qt::Key_Delete);
        QTest::keyClicks(e, QString::fromUtf8(c.typed));
    }
    QTest::keyClick(target, Qt::Key_Return);
    QApplication::processEvents();
    if (c.message) {
        EXPECT_EQ(rig.op.texts(), std::vector<std::string> { c.message });
        EXPECT_EQ(rig.socket.opens, 0);
        EXPECT_TRUE(v.enet.isVisible());
        EXPECT_TRUE(target->hasFocus());
    } else {
        EXPECT_TRUE(rig.op.boxes.empty());
        EXPECT_EQ(rig.socket.opens, 1);
        EXPECT_FALSE(v.enet.isVisible());
        EXPECT_EQ(rig.widget<QLabel>("InfoStatusText")->text(), "Connect via Ethernet successful");
    }
}

INSTANTIATE_TEST_SUITE_P(Focus, EnterKey, testing::ValuesIn(kEnterCases),
    [](const testing::TestParamInfo<EnterCase>& i) { return i.param.name; });

TEST_F(EthernetDialogView, EscapeClosesTheIdleDialog)
{
    QTest::keyClick(v.enet.ipEdit(0), Qt::Key_Escape);
    EXPECT_FALSE(v.enet.isVisible());
    EXPECT_FALSE(rig.app.ClientSocketForm.Visible);
    EXPECT_EQ(rig.socket.opens, 0);
    EXPECT_TRUE(rig.op.boxes.empty());
}

struct EditCase {
    const char* name;
    QString typed;
    const char* message; // nullptr: accepted
};

class AddressEdit : public EthernetDialogView, public testing::WithParamInterface<EditCase> { };

TEST_P(AddressEdit, IsCheckedWhenTheFocusLeaves)
{
    const EditCase& c = GetParam();
    typeAndLeave(1, c.typed, 2);
    if (c.message) {
        EXPECT_EQ(rig.op.texts(), std::vector<std::string> { c.message });
        EXPECT_TRUE(v.enet.ipEdit(1)->hasFocus());
    } else {
        EXPECT_TRUE(rig.op.boxes.empty());
        EXPECT_TRUE(v.enet.ipEdit(2)->hasFocus());
    }
    EXPECT_EQ(rig.app.ClientSocketForm.IPEdit[1].text, c.typed.left(3).toStdString());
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
    ASSERT_EQ(v.enet.ipEdit(3)->text(), "");
    typeAndLeave(2, "999", 3);
    EXPECT_EQ(rig.op.texts(), std::vector<std::string> { "Error! Number must be between 0 - 255" });
    EXPECT_TRUE(v.enet.ipEdit(2)->hasFocus());
}

TEST_F(EthernetDialogView, ConnectButtonConnectsAndHidesTheDialog)
{
    UnitPeer unit;
    unit.model.setEcho(false);
    rig.socket.listen("127.0.0.1", 3000, &unit);
    QTest::mouseClick(v.enet.connectButton(), Qt::LeftButton);
    EXPECT_FALSE(v.enet.isVisible());
    EXPECT_TRUE(rig.widget<QCheckBox>("EthernetCheckBox")->isChecked());
    EXPECT_FALSE(rig.action("EnetConnect1")->isEnabled());
    EXPECT_EQ(rig.widget<QLabel>("InfoStatusText")->text(), "Connect via Ethernet successful");
}

// Every showing gives the focus to the first address edit, also once a
// connection and a disconnect have opened the port edit, which comes first
// in the tab order.
TEST_F(EthernetDialogView, ReopenedAfterAConnectAndADisconnectFocusesTheFirstAddressEdit)
{
    UnitPeer unit;
    unit.model.setEcho(false);
    rig.socket.listen("127.0.0.1", 3000, &unit);
    QTest::mouseClick(v.enet.connectButton(), Qt::LeftButton);
    ASSERT_FALSE(v.enet.isVisible());
    rig.choose("EnetDisconnect1");
    ASSERT_TRUE(rig.app.ClientSocketForm.PortNumberTxEdit.enabled);
    rig.choose("EnetConnect1");
    ASSERT_TRUE(v.enet.isVisible());
    QApplication::setActiveWindow(&v.enet);
    QApplication::processEvents();
    EXPECT_TRUE(v.enet.ipEdit(0)->hasFocus());
    EXPECT_FALSE(v.enet.portEdit()->hasFocus());
}

TEST_F(EthernetDialogView, FailedConnectReopensThePortEditAndRefusesAnOversizedPort)
{
    rig.socket.silentHosts.insert("127.0.0.1");
    QTest::mouseClick(v.enet.connectButton(), Qt::LeftButton);
    EXPECT_EQ(
        rig.op.texts(), std::vector<std::string> { "Error! Cannot connect to server. Check IP Address" });
    EXPECT_TRUE(v.enet.isVisible());
    ASSERT_TRUE(v.enet.portEdit()->isEnabled());

    rig.op.boxes.clear();
    v.enet.portEdit()->setFocus();
    v.enet.portEdit()->selectAll();
    QTest::keyClicks(v.enet.portEdit(), "65536");
    QTest::mouseClick(v.enet.connectButton(), Qt::LeftButton);
    EXPECT_EQ(rig.op.texts(), std::vector<std::string> { "Error! Port # must be less than 65535" });
    EXPECT_TRUE(v.enet.portEdit()->hasFocus());
}

TEST_F(EthernetDialogView, CloseBoxHidesTheIdleDialog)
{
    v.enet.close();
    EXPECT_FALSE(v.enet.isVisible());
    EXPECT_FALSE(rig.app.ClientSocketForm.Visible);
}

} // namespace
} // namespace pellomar::test
