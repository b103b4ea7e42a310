// The desktop tool's own boxes and dialogs: over the window that caused
// them, modal for the operator while the links keep moving, No as the close
// question's default, the question that waits without a loop of its own,
// the open dialog's filter and folder, and the font dialog on the font in use.
#include "Win32Rig.h"
#include "WhenShown.h"
#include "app/MainForm.h"
#include "ui-win32/QuestionBox.h"

#include <filesystem>

namespace pellomar::test {
namespace {

// Windows uses this class for message boxes and for its common dialogs alike, so the tests also
// give the title to find the right one.
constexpr const wchar_t* kDialogClass = L"#32770";

std::string boxText(HWND box)
{
    // A message box's text is its static with the id 0xFFFF.
    return textOf(GetDlgItem(box, 0xFFFF));
}

// The button drawn as the default one, which Enter presses.
int defaultButton(HWND dialog)
{
    // Only the direct children are walked. The low four bits of a button's style hold its type, so
    // they are masked out before the comparison.
    for (HWND b = GetWindow(dialog, GW_CHILD); b; b = GetWindow(b, GW_HWNDNEXT)) {
        if ((GetWindowLongPtrW(b, GWL_STYLE) & 0x0F) == BS_DEFPUSHBUTTON)
            return GetDlgCtrlID(b);
    }
    // No button that the tests expect has the id 0, so a dialog without a default button fails the
    // comparison.
    return 0;
}

bool topmost(HWND w)
{
    return (GetWindowLongPtrW(w, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0;
}

// ---- the filter of the open dialog ------------------------------------------------

struct FilterCase {
    // `filter` is the form the program uses, with bars between the parts. `dialog` is what Windows
    // expects: each part ended by a NUL and the whole list by one more.
    const char* name;
    const char* filter;
    std::wstring dialog;
};

class FileFilter : public testing::TestWithParam<FilterCase> { };

TEST_P(FileFilter, BecomesTheDialogsForm)
{
    // Both sides are compared over their full length, so a missing NUL inside or at the end shows
    // up too.
    EXPECT_EQ(win32ui::dialogFilter(GetParam().filter), GetParam().dialog);
}

// All of a literal, its NULs inside included.
template<std::size_t N> std::wstring withNuls(const wchar_t (&text)[N])
{
    // Building the string from the pointer alone would stop at the first NUL. N counts the
    // terminator that the compiler adds, so N - 1 keeps just the characters written in the
    // literal, including its closing two NULs.
    return std::wstring(text, N - 1);
}

// Parts count in pairs of a name and its patterns. In the last case "Dangling" has no patterns, so
// it is left out and the list ends after the first pair.
const FilterCase kFilters[] = {
    { "ScriptFilter", "Script files (*.sld)|*.sld|All files (*.*)|*.*",
        withNuls(L"Script files (*.sld)\0*.sld\0All files (*.*)\0*.*\0\0") },
    { "SeveralPatterns", "Images|*.bin;*.hex", withNuls(L"Images\0*.bin;*.hex\0\0") },
    { "OddTailIsDropped", "Scripts|*.sld|Dangling", withNuls(L"Scripts\0*.sld\0\0") },
};
INSTANTIATE_TEST_SUITE_P(Filters, FileFilter, testing::ValuesIn(kFilters),
    [](const testing::TestParamInfo<FilterCase>& i) { return i.param.name; });

// ---- boxes ----------------------------------------------------------------------------

class Boxes : public testing::Test {
protected:
    TempDir dir;
    RealBoxRig rig;
    // Starts without a port search, so that no message about a missing unit comes up before the
    // box under test.
    void start() 
    {
        dir.write("LoaderDefault.ini", settingsFile({ { 25, "NoSearch=TRUE" } }));
        rig.app.Start();
    }
};

struct OwnerCase {
    const char* name;
    bool started;      // the main window is on screen
    bool ethernetOpen; // the always-on-top Ethernet dialog too
};

class BoxOverItsCause : public Boxes, public testing::WithParamInterface<OwnerCase> { };

TEST_P(BoxOverItsCause, IsOwnedByItAndAboveIt)
{
    const OwnerCase& c = GetParam();
    if (c.started)
        start();
    if (c.ethernetOpen)
        rig.app.ClientSocketForm.Show();
    // The Ethernet dialog goes before the main window when both are open. With neither on screen
    // the box has no owner.
    const HWND expectedOwner = c.ethernetOpen ? rig.views.enet.hwnd() : c.started ? rig.window() : nullptr;
    // The start value is no real window, so the case that expects no owner passes only if the
    // callback really read a null one.
    HWND owner = reinterpret_cast<HWND>(1);
    bool onTop = false, mainTakesInput = true;
    std::string text;
    // This has to be set up before ShowMessage, which does not return until the box is closed. The
    // callback must therefore click the button itself, or the test would hang.
    WhenShown answer(kDialogClass, L"Pellomar", [&](HWND box) {
        owner = GetWindow(box, GW_OWNER);
        onTop = topmost(box);
        text = boxText(box);
        mainTakesInput = IsWindowEnabled(rig.window()) != 0;
        clickButton(box, IDOK);
    });
    rig.op.ShowMessage("Pellomar", "Error! Number must be between 0 - 255");
    ASSERT_TRUE(answer.acted);
    EXPECT_EQ(owner, expectedOwner);
    EXPECT_EQ(text, "Error! Number must be between 0 - 255");
    // Above an always-on-top owner, and above the splash without one.
    EXPECT_EQ(onTop, !c.started || c.ethernetOpen);
    // Modal: the main window takes no input while the box is open.
    EXPECT_FALSE(mainTakesInput);
    // Closing the box has to give the main window its input back.
    EXPECT_EQ(IsWindowEnabled(rig.window()) != 0, true);
}

const OwnerCase kOwners[] = {
    { "MainWindow", true, false },
    { "AlwaysOnTopEthernetDialog", true, true },
    { "NothingOnScreenYet", false, false },
};
INSTANTIATE_TEST_SUITE_P(Owners, BoxOverItsCause, testing::ValuesIn(kOwners),
    [](const testing::TestParamInfo<OwnerCase>& i) { return i.param.name; });

struct AnswerCase {
    const char* name;
    bool yesNo; // else OK/Cancel
    int button; // 0: the box's close box
    bool result;
};

class BoxAnswers : public Boxes, public testing::WithParamInterface<AnswerCase> { };

TEST_P(BoxAnswers, AreTheButtonsClicked)
{
    const AnswerCase& c = GetParam();
    start();
    // -1 is no button's id, so a callback that did not run cannot pass for a right default.
    int defaultId = -1;
    std::string caption;
    WhenShown answer(kDialogClass, c.yesNo ? L"Loader GUI : Confirm Exit" : L"Pellomar - Query", [&](HWND box) {
        defaultId = defaultButton(box);
        if (c.button)
            clickButton(box, c.button);
        else
            SendMessageW(box, WM_CLOSE, 0, 0);
    });
    const bool result = c.yesNo ? rig.op.AskYesNo("Loader GUI : Confirm Exit", "File upload in progress.\rAre you sure?")
                                : rig.op.AskOkCancel("Pellomar - Query", "Flash the boot image?");
    ASSERT_TRUE(answer.acted);
    EXPECT_EQ(result, c.result);
    // A stray Enter keeps the upload; OK is the question's default.
    EXPECT_EQ(defaultId, c.yesNo ? IDNO : IDOK);
}

// The close box is tried on OK/Cancel only, where it counts as Cancel. A Windows message box with
// just Yes and No has its close box disabled.
const AnswerCase kAnswers[] = {
    { "Yes", true, IDYES, true },
    { "No", true, IDNO, false },
    { "Ok", false, IDOK, true },
    { "Cancel", false, IDCANCEL, false },
    { "CloseBoxIsCancel", false, 0, false },
};
INSTANTIATE_TEST_SUITE_P(Answers, BoxAnswers, testing::ValuesIn(kAnswers),
    [](const testing::TestParamInfo<AnswerCase>& i) { return i.param.name; });

TEST(OperatorBoxes, LinksAndTimersKeepMovingWhileABoxIsOpen)
{
    int polls = 0;
    // The function given here is the work to be done while a box is open. In this test it only
    // counts its calls.
    win32ui::Win32Operator op([&] { ++polls; });
    // A window timer of the engine's, ticking under the box.
    static int ticks = 0;
    // The counter is static because a timer callback has to be a plain function, so the lambda may
    // capture nothing. It is set back for a repeated run in the same process.
    ticks = 0;
    // A timer without a window is served when its message is dispatched, here by the box's own
    // message loop. The id that Windows returns is needed to stop it.
    const UINT_PTR timer = SetTimer(nullptr, 0, 10, [](HWND, UINT, UINT_PTR, DWORD) { ++ticks; });
    WhenShown answer(kDialogClass, L"Pellomar", [](HWND box) { clickButton(box, IDOK); }, 30);
    op.ShowMessage("Pellomar", "Error! Connection to server lost");
    KillTimer(nullptr, timer);
    ASSERT_TRUE(answer.acted);
    EXPECT_GT(ticks, 10);
    EXPECT_GT(polls, 10);
    // Only while a box is open.
    const int after = polls;
    MSG m;
    // Messages are pumped for about 100 ms, so a polling timer left over from the box would get
    // its chance to fire and raise the count.
    for (int i = 0; i < 10; ++i) {
        Sleep(10);
        while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE))
            DispatchMessageW(&m);
    }
    EXPECT_EQ(polls, after);
}

// ---- the question without a loop of its own -----------------------------------------------

struct LaterCase {
    const char* name;
    std::function<void(win32ui::QuestionBox&)> answer;
    bool yes;
};

class LaterQuestion : public Boxes, public testing::WithParamInterface<LaterCase> { };

TEST_P(LaterQuestion, ReturnsAtOnceAndAnswersWhenItEnds)
{
    start();
    // An empty value means not answered yet, which a plain bool could not tell from No.
    std::optional<bool> answered;
    rig.op.AskYesNoLater("Loader GUI : Confirm Exit",
        "File upload in progress.\rAre you sure you want to cancel upload and exit the application?",
        [&](bool yes) { answered = yes; });
    // Returned at once, the box on screen waiting.
    EXPECT_FALSE(answered.has_value());
    // The pointer is still used after the answer to see that the window is hidden. The object has
    // to outlive its question even though openQuestion() gives null by then.
    win32ui::QuestionBox* q = rig.op.openQuestion();
    ASSERT_NE(q, nullptr);
    EXPECT_TRUE(IsWindowVisible(q->hwnd()));
    EXPECT_EQ(textOf(q->hwnd()), "Loader GUI : Confirm Exit");
    EXPECT_EQ(GetWindow(q->hwnd(), GW_OWNER), rig.window());
    EXPECT_EQ(defaultButton(q->hwnd()), IDNO);
    // The style tells which button is drawn as the default, while this message tells which one the
    // dialog reports for Enter. The two can differ, so both are checked.
    EXPECT_EQ(LOWORD(SendMessageW(q->hwnd(), DM_GETDEFID, 0, 0)), IDNO);
    EXPECT_EQ(GetFocus(), q->button(false));
    bool textShown = false;
    // The text is looked for among all children, so the test needs no control id. The single CR in
    // the question has to arrive as CR LF.
    for (HWND c = GetWindow(q->hwnd(), GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT))
        textShown |= textOf(c)
            == "File upload in progress.\r\nAre you sure you want to cancel upload and exit the application?";
    EXPECT_TRUE(textShown);
    // Modal for the operator: the views take no input meanwhile.
    EXPECT_FALSE(IsWindowEnabled(rig.window()));

    GetParam().answer(*q);
    // The value is read on the next line, so the test stops here if the box ended without calling
    // back.
    ASSERT_TRUE(answered.has_value());
    EXPECT_EQ(*answered, GetParam().yes);
    EXPECT_FALSE(IsWindowVisible(q->hwnd()));
    EXPECT_EQ(rig.op.openQuestion(), nullptr);
    EXPECT_TRUE(IsWindowEnabled(rig.window()));
}

// The Escape case sends IDCANCEL, the command a dialog gets for that key. Every way out other than
// Yes counts as No, so the upload goes on.
const LaterCase kLater[] = {
    { "YesButton", [](win32ui::QuestionBox& q) { send(q.button(true), BM_CLICK); }, true },
    { "NoButton", [](win32ui::QuestionBox& q) { send(q.button(false), BM_CLICK); }, false },
    { "Escape", [](win32ui::QuestionBox& q) { send(q.hwnd(), WM_COMMAND, IDCANCEL, 0); }, false },
    { "CloseBox", [](win32ui::QuestionBox& q) { send(q.hwnd(), WM_CLOSE); }, false },
};
INSTANTIATE_TEST_SUITE_P(Answers, LaterQuestion, testing::ValuesIn(kLater),
    [](const testing::TestParamInfo<LaterCase>& i) { return i.param.name; });

// ---- dialogs ----------------------------------------------------------------------------------

std::vector<std::string> comboItems(HWND combo)
{
    std::vector<std::string> items;
    const int n = int(SendMessageW(combo, CB_GETCOUNT, 0, 0));
    for (int i = 0; i < n; ++i) {
        // CB_GETLBTEXT takes no buffer size, so an item has to fit into 255 characters and its
        // NUL.
        wchar_t text[256] {};
        SendMessageW(combo, CB_GETLBTEXT, WPARAM(i), reinterpret_cast<LPARAM>(text));
        items.push_back(win32ui::narrow(text));
    }
    return items;
}

// The file name field of an open dialog (explorer style: a combo or an edit).
HWND fileNameField(HWND dialog)
{
    const HWND combo = GetDlgItem(dialog, 0x47C);
    return combo ? combo : GetDlgItem(dialog, 0x480);
}

TEST_F(Boxes, ScriptButtonOpensTheDialogOnTheWorkingFolderWithTheScriptFilter)
{
    UnitPeer unit;
    rig.serial.addPort(1, &unit);
    dir.write("LoaderDefault.ini", settingsFile({ { 1, "COM=1" } }));
    rig.app.Start();
    std::filesystem::create_directory(dir.path() / "sub");
    dir.write("sub/run.sld", "_FI\n");
    // Taken before the dialog opens, because an open dialog can change the working folder of the
    // process.
    const auto workingFolder = std::filesystem::current_path();
    std::vector<std::string> filters;
    HWND owner = nullptr;
    WhenShown choose(kDialogClass, L"Open", [&](HWND dialog) {
        owner = GetWindow(dialog, GW_OWNER);
        // 0x470 is the list of file types here. In the font dialog further down, the same id
        // belongs to the list of faces.
        filters = comboItems(GetDlgItem(dialog, 0x470));
        // A name relative to the folder the dialog opened on.
        SetWindowTextW(fileNameField(dialog), L"sub\\run.sld");
        SendMessageW(dialog, WM_COMMAND, IDOK, 0);
    });
    rig.click(rig.item(ids::kPick));
    ASSERT_TRUE(choose.acted);
    EXPECT_EQ(owner, rig.window());
    EXPECT_EQ(filters, (std::vector<std::string> { "Script files (*.sld)", "All files (*.*)" }));
    // The relative name typed into the dialog resolves against the working folder, which shows
    // where the dialog opened.
    EXPECT_EQ(std::filesystem::path(rig.main().ScriptFilePath), workingFolder / "sub" / "run.sld");
    EXPECT_EQ(rig.status(), "SUCCESS. Reading script file complete");
    // The dialog leaves the working folder as it was.
    EXPECT_EQ(std::filesystem::current_path(), workingFolder);
}

TEST_F(Boxes, CancelledOpenDialogRunsNothing)
{
    start();
    WhenShown cancel(kDialogClass, L"Open", [](HWND dialog) { SendMessageW(dialog, WM_COMMAND, IDCANCEL, 0); });
    EXPECT_FALSE(rig.op.ChooseOpenFile(".", kScriptFilter).has_value());
    EXPECT_TRUE(cancel.acted);
}

TEST_F(Boxes, FontDialogOpensOnTheFaceTheViewDrawsWithAndOkKeepsTheFont)
{
    start();
    const Font before = rig.terminal.view().font();
    std::string face;
    WhenShown ok(kDialogClass, L"Font", [&](HWND dialog) {
        face = textOf(GetDlgItem(dialog, 0x470));
        SendMessageW(dialog, WM_COMMAND, IDOK, 0);
    });
    rig.choose(ids::kFonts);
    ASSERT_TRUE(ok.acted);
    // The face is compared with the one really drawn, which can differ from the name in the view's
    // font when Windows puts in a substitute.
    EXPECT_EQ(face, win32ui::narrow(rig.terminal.drawnFace()));
    // OK without a change has to leave the font as it was, even if the dialog opened on a
    // substitute's name.
    EXPECT_EQ(rig.terminal.view().font(), before);

    WhenShown cancel(kDialogClass, L"Font", [](HWND dialog) { SendMessageW(dialog, WM_COMMAND, IDCANCEL, 0); });
    rig.choose(ids::kFonts);
    ASSERT_TRUE(cancel.acted);
    EXPECT_EQ(rig.terminal.view().font(), before);
}

TEST_F(Boxes, HourglassCoversEveryWindowOfTheToolWhileARunGoesOn)
{
    start();
    rig.app.ClientSocketForm.Show();
    // LoadCursorW with no instance gives the system's shared cursor, so the handles can be
    // compared directly.
    const HCURSOR wait = LoadCursorW(nullptr, IDC_WAIT);
    const std::vector<std::pair<const char*, HWND>> windows {
        { "main", rig.window() }, { "status line", rig.item(ids::kStatus) }, { "terminal", rig.terminal.hwnd() },
        { "progress", rig.views.progress.hwnd() }, { "Ethernet", rig.views.enet.hwnd() },
        { "information", rig.views.info.hwnd() }, { "splash", rig.views.splash.hwnd() },
    };
    rig.op.SetCursor(Cursor::Hourglass);
    for (const auto& [name, w] : windows) {
        // The cursor is cleared before each window. Otherwise the hourglass set by the one before
        // would let a window pass that sets nothing.
        SetCursor(nullptr);
        // The message is what Windows sends when the mouse moves over the client area. TRUE means
        // that the window has set the cursor and no default handling should replace it.
        EXPECT_EQ(send(w, WM_SETCURSOR, reinterpret_cast<WPARAM>(w), MAKELPARAM(HTCLIENT, WM_MOUSEMOVE)), TRUE) << name;
        EXPECT_EQ(GetCursor(), wait) << name;
    }
    rig.op.SetCursor(Cursor::Arrow);
    send(rig.terminal.hwnd(), WM_SETCURSOR, reinterpret_cast<WPARAM>(rig.terminal.hwnd()), MAKELPARAM(HTCLIENT, WM_MOUSEMOVE));
    // With the hourglass gone the terminal returns to its own text cursor and not to the arrow.
    EXPECT_EQ(GetCursor(), LoadCursorW(nullptr, IDC_IBEAM));
    send(rig.window(), WM_SETCURSOR, reinterpret_cast<WPARAM>(rig.window()), MAKELPARAM(HTCLIENT, WM_MOUSEMOVE));
    EXPECT_NE(GetCursor(), wait);
}

} // namespace
} // namespace pellomar::test
