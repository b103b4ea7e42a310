// Nothing the operator opens during an upload holds its data back: on a
// paced serial line, with a unit that gives up on an upload whose data stops
// for 10 s, every box or dialog the windows offer stays open 12 s.
#include "UiRig.h"
#include "support/UnitPeer.h"

#include <QCloseEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <functional>

namespace pellomar::test {
namespace {

constexpr const char* kSuccess = "SUCCESS. Reading script file complete";
constexpr const char* kConfirmCaption = "Loader GUI : Confirm Exit";

// 38400 baud, 8N1.
constexpr double kLineBytesPerMs = 3.84;
// Ten whole blocks and a rest: about 5.5 s on the line.
constexpr std::size_t kImageSize = 21000;

class TransferBoxes : public testing::Test {
public:
    TempDir dir;
    UiRig rig;
    UnitPeer unit { loaderUnit() };
    ui::MainWindow& window = rig.views.main;

    void SetUp() override
    {
        rig.serial.addPort(1, &unit);
        rig.serial.drainBytesPerMs = kLineBytesPerMs;
        dir.write("LoaderDefault.ini", settingsFile({ { 1, "COM=1" } }));
        rig.app.Start();
        ASSERT_EQ(unit.model.config().dataIdleTimeoutMs, 10000);
        std::string image(kImageSize, '\0');
        for (std::size_t i = 0; i < image.size(); ++i)
            image[i] = char(i * 7 + 3);
        dir.write("img.bin", image);
        rig.main().ScriptFilePath
            = dir.write("run.sld", "_LF img.bin\n_LA 4000\n_LV V1\n_LP 1\n_LD\n_WP\n").string();
        rig.op.boxMs = 12000;
    }

    // Runs the script; `during` runs once, as the bar first moves.
    std::optional<int> runWith(const std::function<void()>& during)
    {
        return runScriptWith(rig.app, during);
    }

    void clickCloseBox()
    {
        QCloseEvent close;
        QCoreApplication::sendEvent(&window, &close);
    }

    void expectWholeImage()
    {
        ASSERT_EQ(unit.model.images().size(), 1u);
        const auto& image = unit.model.images()[0];
        EXPECT_EQ(image.data.size(), kImageSize);
        EXPECT_TRUE(image.checksumOk);
        EXPECT_EQ(unit.model.stats().uploadsAborted, 0u);
    }
};

struct OpenCase {
    const char* name;
    std::function<void(TransferBoxes&)> open;
    // Before the run, or nothing.
    std::function<void(TransferBoxes&)> before;
    // What the operator saw open: a question box, or nothing at all.
    bool question;
};

void PrintTo(const OpenCase& c, std::ostream* os)
{
    *os << c.name;
}

class OpenedDuringUpload : public TransferBoxes, public testing::WithParamInterface<OpenCase> { };

TEST_P(OpenedDuringUpload, LeavesTheFlashWhole)
{
    const OpenCase& c = GetParam();
    rig.op.answers.push_back(false); // No
    if (c.before)
        c.before(*this);
    bool fontsOffDuring = false;
    bool enetOffDuring = false;
    const std::optional<int> exit = runWith([&] {
        fontsOffDuring = !rig.action("TerminalFonts1")->isEnabled();
        enetOffDuring = !rig.views.enet.isEnabled();
        c.open(*this);
    });
    EXPECT_TRUE(fontsOffDuring);
    EXPECT_TRUE(enetOffDuring);
    EXPECT_TRUE(rig.action("TerminalFonts1")->isEnabled());
    EXPECT_TRUE(rig.views.enet.isEnabled());

    EXPECT_FALSE(exit.has_value());
    expectWholeImage();
    EXPECT_EQ(rig.widget<QLabel>("InfoStatusText")->text(), kSuccess);
    if (c.question) {
        ASSERT_EQ(rig.op.boxes.size(), 1u);
        EXPECT_EQ(rig.op.boxes[0].caption, kConfirmCaption);
    } else {
        EXPECT_TRUE(rig.op.boxes.empty()) << rig.op.boxes[0].text;
        EXPECT_EQ(rig.op.fontDialogs, 0);
    }
    // The answer, whenever it comes, leaves the program running.
    EXPECT_NO_THROW(rig.loop.advance(20000));
    EXPECT_TRUE(window.isVisible());
}

const OpenCase kOpened[] = {
    { "CloseBoxAnsweredNo", [](TransferBoxes& t) { t.clickCloseBox(); }, {}, true },
    { "ExitItemAnsweredNo", [](TransferBoxes& t) { t.rig.choose("ExitMenu"); }, {}, true },
    { "TerminalFontsItem", [](TransferBoxes& t) { t.rig.choose("TerminalFonts1"); }, {}, false },
    // Left open from before the unit was found on COM1; nothing listens on
    // its address, so a connect would end in a box.
    { "EthernetDialogConnect",
        [](TransferBoxes& t) { QTest::mouseClick(t.rig.views.enet.connectButton(), Qt::LeftButton); },
        [](TransferBoxes& t) { t.rig.app.ClientSocketForm.Show(); }, false },
};
INSTANTIATE_TEST_SUITE_P(Boxes, OpenedDuringUpload, testing::ValuesIn(kOpened),
    [](const testing::TestParamInfo<OpenCase>& i) { return i.param.name; });

// The desktop tool's own question box: still open when the transfer has
// ended, whole, and No then changes nothing.
TEST(TransferUnderTheRealBox, CloseQuestionStaysOpenWhileTheTransferGoesOn)
{
    TempDir dir;
    QtBoxRig rig;
    UnitPeer unit { loaderUnit() };
    rig.serial.addPort(1, &unit);
    rig.serial.drainBytesPerMs = kLineBytesPerMs;
    dir.write("LoaderDefault.ini", settingsFile({ { 1, "COM=1" } }));
    rig.app.Start();
    ASSERT_TRUE(rig.views.main.isVisible());
    dir.write("img.bin", std::string(kImageSize, 'q'));
    auto& main = rig.app.FlashFileLoaderForm;
    main.ScriptFilePath = dir.write("run.sld", "_LF img.bin\n_LA 4000\n_LV V1\n_LP 1\n_LD\n_WP\n").string();

    auto& progress = rig.app.ProgressForm;
    auto render = progress.OnChanged;
    QPointer<QMessageBox> question;
    progress.OnChanged = [&] {
        render();
        if (!question && progress.BarPosition == 1) {
            QCloseEvent close;
            QCoreApplication::sendEvent(&rig.views.main, &close);
            question = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        }
    };
    // Were the box to wait in a loop of its own, this would end it.
    QTimer rescue;
    rescue.setSingleShot(true);
    QObject::connect(&rescue, &QTimer::timeout, [] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()))
            box->button(QMessageBox::No)->click();
    });
    rescue.start(10000);
    main.read_ini();
    progress.OnChanged = render;

    ASSERT_FALSE(question.isNull());
    EXPECT_TRUE(question->isVisible());
    EXPECT_EQ(question->windowTitle(), kConfirmCaption);
    EXPECT_EQ(question->defaultButton(), question->button(QMessageBox::No));
    EXPECT_EQ(main.StatusText, kSuccess);
    ASSERT_EQ(unit.model.images().size(), 1u);
    EXPECT_EQ(unit.model.images()[0].data.size(), kImageSize);
    EXPECT_TRUE(unit.model.images()[0].checksumOk);

    question->button(QMessageBox::No)->click();
    QApplication::processEvents();
    EXPECT_TRUE(question.isNull() || !question->isVisible());
    EXPECT_FALSE(main.CloseQuestionOpen);
    EXPECT_FALSE(rig.loop.exitStatus.has_value());
    EXPECT_TRUE(rig.views.main.isVisible());
}

} // namespace
} // namespace pellomar::test
