// Nothing the operator opens during an upload holds its data back: on a
// paced serial line, with a unit that gives up on an upload whose data stops
// for 10 s, every box or dialog the windows offer stays open 12 s.
#include "Win32Rig.h"
#include "ui-win32/QuestionBox.h"

#include <functional>

namespace pellomar::test {
namespace {

constexpr const char* kSuccess = "SUCCESS. Reading script file complete";
constexpr const char* kConfirmCaption = "Loader GUI : Confirm Exit";
constexpr const char* kScript = "_LF img.bin\n_LA 4000\n_LV V1\n_LP 1\n_LD\n_WP\n";

// 38400 baud, 8N1.
constexpr double kLineBytesPerMs = 3.84;
// Ten whole blocks and a rest: about 5.5 s on the line.
constexpr std::size_t kImageSize = 21000;

std::string image()
{
    std::string bytes(kImageSize, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = char(i * 7 + 3);
    return bytes;
}

template<class R> struct Transfer {
    TempDir dir;
    R rig;
    UnitPeer unit { loaderUnit() };

    Transfer()
    {
        rig.serial.addPort(1, &unit);
        rig.serial.drainBytesPerMs = kLineBytesPerMs;
        dir.write("LoaderDefault.ini", settingsFile({ { 1, "COM=1" } }));
        rig.app.Start();
        dir.write("img.bin", image());
        rig.main().ScriptFilePath = dir.write("run.sld", kScript).string();
    }

    // Runs the script; `during` runs once, as the bar first moves.
    std::optional<int> runWith(const std::function<void()>& during)
    {
        return runScriptWith(rig.app, during);
    }

    void expectWholeImage()
    {
        ASSERT_EQ(unit.model.images().size(), 1u);
        const auto& flashed = unit.model.images()[0];
        const std::string expected = image();
        EXPECT_EQ(flashed.data, std::vector<std::uint8_t>(expected.begin(), expected.end()));
        EXPECT_TRUE(flashed.checksumOk);
        EXPECT_EQ(unit.model.stats().uploadsAborted, 0u);
    }
};

struct OpenCase {
    const char* name;
    std::function<void(Transfer<Win32Rig>&)> open;
    // What the operator saw open: a question box, or nothing at all.
    bool question;
};

void PrintTo(const OpenCase& c, std::ostream* os)
{
    *os << c.name;
}

class OpenedDuringUpload : public testing::TestWithParam<OpenCase> { };

TEST_P(OpenedDuringUpload, LeavesTheFlashWhole)
{
    const OpenCase& c = GetParam();
    Transfer<Win32Rig> t;
    auto& rig = t.rig;
    rig.op.answers.push_back(false); // No
    rig.op.boxMs = 12000;
    // Left open from before the unit was found on COM1.
    rig.app.ClientSocketForm.Show();
    const HMENU term = submenu(GetMenu(rig.window()), "Terminal");
    bool fontsOffDuring = false;
    bool enetOffDuring = false;
    const std::optional<int> exit = t.runWith([&] {
        fontsOffDuring = !menuEnabled(term, ids::kFonts);
        enetOffDuring = !IsWindowEnabled(rig.views.enet.hwnd());
        c.open(t);
    });
    EXPECT_TRUE(fontsOffDuring);
    EXPECT_TRUE(enetOffDuring);
    EXPECT_TRUE(menuEnabled(term, ids::kFonts));
    EXPECT_TRUE(IsWindowEnabled(rig.views.enet.hwnd()));

    EXPECT_FALSE(exit.has_value());
    t.expectWholeImage();
    EXPECT_EQ(rig.status(), kSuccess);
    if (c.question) {
        ASSERT_EQ(rig.op.boxes.size(), 1u);
        EXPECT_EQ(rig.op.boxes[0].caption, kConfirmCaption);
    } else {
        EXPECT_TRUE(rig.op.boxes.empty()) << rig.op.boxes[0].text;
        EXPECT_EQ(rig.op.fontDialogs, 0);
    }
    // The answer, whenever it comes, leaves the program running.
    EXPECT_NO_THROW(rig.loop.advance(20000));
    EXPECT_TRUE(IsWindowVisible(rig.window()));
}

const OpenCase kOpened[] = {
    { "CloseBoxAnsweredNo", [](Transfer<Win32Rig>& t) { t.rig.close(); }, true },
    { "ExitItemAnsweredNo", [](Transfer<Win32Rig>& t) { t.rig.choose(ids::kExit); }, true },
    { "TerminalFontsItem", [](Transfer<Win32Rig>& t) { t.rig.choose(ids::kFonts); }, false },
    // Nothing listens on its address: a connect would end in a box.
    { "EthernetDialogConnect", [](Transfer<Win32Rig>& t) { t.rig.choose(ids::kEnetConnect); }, false },
};
INSTANTIATE_TEST_SUITE_P(Boxes, OpenedDuringUpload, testing::ValuesIn(kOpened),
    [](const testing::TestParamInfo<OpenCase>& i) { return i.param.name; });

// The desktop tool's own question box: still open when the transfer has
// ended, whole, and No then changes nothing.
TEST(TransferUnderTheRealBox, CloseQuestionStaysOpenWhileTheTransferGoesOn)
{
    Transfer<RealBoxRig> t;
    auto& rig = t.rig;
    ASSERT_TRUE(IsWindowVisible(rig.window()));
    win32ui::QuestionBox* question = nullptr;
    int defaultId = 0;
    t.runWith([&] {
        rig.close();
        question = rig.op.openQuestion();
        if (question) {
            const LRESULT r = SendMessageW(question->hwnd(), DM_GETDEFID, 0, 0);
            defaultId = LOWORD(r);
        }
    });
    ASSERT_NE(question, nullptr);
    EXPECT_TRUE(IsWindowVisible(question->hwnd()));
    EXPECT_EQ(textOf(question->hwnd()), kConfirmCaption);
    EXPECT_EQ(defaultId, IDNO);
    EXPECT_EQ(rig.status(), kSuccess);
    t.expectWholeImage();
    EXPECT_TRUE(rig.main().CloseQuestionOpen);

    send(question->button(false), BM_CLICK);
    EXPECT_FALSE(IsWindowVisible(question->hwnd()));
    EXPECT_FALSE(rig.main().CloseQuestionOpen);
    EXPECT_TRUE(IsWindowVisible(rig.window()));
    EXPECT_TRUE(IsWindowEnabled(rig.window()));
}

TEST(TransferUnderTheRealBox, YesAfterTheUploadHasEndedStillEndsTheProgram)
{
    Transfer<RealBoxRig> t;
    auto& rig = t.rig;
    win32ui::QuestionBox* question = nullptr;
    t.runWith([&] {
        rig.close();
        question = rig.op.openQuestion();
    });
    ASSERT_NE(question, nullptr);
    try {
        send(question->button(true), BM_CLICK);
        ADD_FAILURE() << "the program did not end";
    } catch (const ProcessExit& e) {
        EXPECT_EQ(e.status, 0);
    }
    EXPECT_FALSE(IsWindowVisible(rig.window()));
}

} // namespace
} // namespace pellomar::test
