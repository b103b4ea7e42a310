// The Qt operator: the open dialog's filter, message boxes that keep the
// event loop running while they wait for their button, and boxes that are
// never under the window that caused them.
#include "UiRig.h"
#include "app/Application.h"
#include "support/FakeClientSocket.h"
#include "support/FakeSerialPort.h"
#include "support/TempDir.h"
#include "support/VirtualLoop.h"
#include "ui/FontColourDialog.h"
#include "ui/QtOperator.h"
#include "ui/TerminalWidget.h"
#include "ui/Views.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QFontDialog>
#include <QFontInfo>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <functional>
#include <gtest/gtest.h>
#include <map>

namespace pellomar::ui {
namespace {

// Drives real Qt message boxes and font dialogs and checks what they show, what they answer and
// which window owns them. Calls such as ShowMessage return only when their box is closed, so a
// helper must be armed first: its timer fires inside the box's own event loop, records the active
// modal widget and then presses a button. The first tests use QtOperator alone, and the later ones
// start the whole application through QtBoxRig. AskYesNoLater is the exception, as it returns at
// once and its box is ended directly by the test.
struct FilterCase {
    const char* name;
    const char* in;
    const char* out;
};

class FileFilter : public testing::TestWithParam<FilterCase> { };

TEST_P(FileFilter, BecomesQtForm)
{
    EXPECT_EQ(qtFileFilter(GetParam().in), QString::fromLatin1(GetParam().out));
}

// The input alternates between names and patterns, split at each bar. "Images|*.bin;*.hex" has no
// patterns in its name, so they are appended in brackets with spaces for semicolons. A name that
// already shows its patterns does not get them twice, *.* becomes *, and a last name without a
// pattern is dropped.
const FilterCase kFilters[] = {
    { "ScriptFilter", "Script files (*.sld)|*.sld|All files (*.*)|*.*",
        "Script files (*.sld);;All files (*)" },
    { "NameWithoutPatterns", "Images|*.bin;*.hex", "Images (*.bin *.hex)" },
    { "OddTailIsDropped", "Scripts|*.sld|Dangling", "Scripts (*.sld)" },
};
INSTANTIATE_TEST_SUITE_P(Filters, FileFilter, testing::ValuesIn(kFilters),
    [](const testing::TestParamInfo<FilterCase>& i) { return i.param.name; });

// Presses a button of the next modal box once it is up; records the box.
struct BoxAnswer {
    // Filled by poll() when the box is found, so these hold their defaults if no box came up. The
    // button texts are appended, so a fresh object is needed for each box.
    QString caption, text;
    QStringList buttons;
    QString defaultButton;
    QRect frame;
    bool stayOnTop = false;
    QWidget* parent = nullptr;
    // Runs while the box is still open, for state that will have changed by the time the blocking
    // call returns.
    std::function<void()> onOpen;
    void press(QMessageBox::StandardButton which)
    {
        // The timer needs a running event loop, which the modal call provides, so press() comes
        // before the call that opens the box. The object must live until the box has been
        // answered, because the timer holds this.
        QTimer::singleShot(0, [this, which] { poll(which); });
    }
    // Enter, as the operator's stray key.
    void pressEnter() { press(QMessageBox::NoButton); }
    void poll(QMessageBox::StandardButton which)
    {
        // Null both when nothing is modal yet and when the modal widget is not a message box. In
        // either case poll() tries again 5 ms later.
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) {
            QTimer::singleShot(5, [this, which] { poll(which); });
            return;
        }
        caption = box->windowTitle();
        text = box->text();
        for (QAbstractButton* b : box->buttons())
            buttons << b->text().remove('&');
        if (box->defaultButton())
            defaultButton = box->defaultButton()->text().remove('&');
        frame = box->frameGeometry();
        stayOnTop = box->windowFlags().testFlag(Qt::WindowStaysOnTopHint);
        parent = box->parentWidget();
        if (onOpen)
            onOpen();
        // Answer a little later, so that other timers get their turn.
        QTimer::singleShot(50, box, [box, which] {
            // The key goes to the box and not to a button, so the box's default button decides the
            // answer, as it does for a user.
            if (which == QMessageBox::NoButton)
                QTest::keyClick(box, Qt::Key_Return);
            else
                box->button(which)->click();
        });
    }
};

TEST(QtOperatorBoxes, MessageBoxKeepsTimersRunningWhileOpen)
{
    QtOperator op;
    BoxAnswer answer;
    int ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    // The box stays open for at least 50 ms, time for about ten ticks of 5 ms. Asking for more
    // than three leaves room for a slow machine, yet fails if the box blocks the event loop.
    timer.start(5);
    answer.press(QMessageBox::Ok);
    op.ShowMessage("Pellomar", "Error! Something");
    EXPECT_EQ(answer.caption, "Pellomar");
    EXPECT_EQ(answer.text, "Error! Something");
    EXPECT_EQ(answer.buttons, QStringList { "OK" });
    EXPECT_GT(ticks, 3);
}

TEST(QtOperatorBoxes, YesNoAnswers)
{
    QtOperator op;
    for (const bool yes : { true, false }) {
        // Made anew in each pass, as buttons would otherwise hold four entries in the second one.
        BoxAnswer answer;
        answer.press(yes ? QMessageBox::Yes : QMessageBox::No);
        EXPECT_EQ(op.AskYesNo("Loader GUI : Confirm Exit", "File upload in progress.\rAre you sure?"), yes);
        EXPECT_EQ(answer.caption, "Loader GUI : Confirm Exit");
        // The lone CR of the text breaks the line.
        EXPECT_EQ(answer.text, "File upload in progress.\nAre you sure?");
        EXPECT_EQ(answer.buttons.size(), 2);
    }
}

TEST(QtOperatorBoxes, OkCancelAnswers)
{
    QtOperator op;
    for (const bool ok : { true, false }) {
        BoxAnswer answer;
        answer.press(ok ? QMessageBox::Ok : QMessageBox::Cancel);
        // Ok must come back as true and Cancel as false, so both directions are run.
        EXPECT_EQ(op.AskOkCancel("Pellomar - Query", "Go on?"), ok);
        EXPECT_EQ(answer.caption, "Pellomar - Query");
    }
}

TEST(FontColourDialog, CarriesFontAndColour)
{
    Font f;
    f.name = "DejaVu Sans Mono";
    f.pixelHeight = 12;
    f.italic = true;
    FontColourDialog dialog(f);
    // Set apart from the font, after construction. chosen() must merge it into the font it
    // returns.
    dialog.setColour(Rgb { 1, 2, 3 });
    const Font got = dialog.chosen();
    EXPECT_EQ(got.name, "DejaVu Sans Mono");
    // At 96 dots per inch, 12 pixels are 12 * 72 / 96 = 9 points. The height must survive the way
    // to points and back without a rounding loss.
    EXPECT_EQ(got.pixelHeight, 12); // 9 points
    EXPECT_TRUE(got.italic);
    EXPECT_EQ(got.color, (Rgb { 1, 2, 3 }));
}

TEST(QtOperatorBoxes, EnterInTheCloseQuestionKeepsTheUpload)
{
    // The one Yes/No box: No is its default, so a stray Enter answers No.
    QtOperator op;
    BoxAnswer answer;
    answer.pressEnter();
    EXPECT_FALSE(op.AskYesNo("Loader GUI : Confirm Exit",
        "File upload in progress.\rAre you sure you want to cancel upload and exit the application?"));
    EXPECT_EQ(answer.defaultButton, "No");
}

TEST(QtOperatorBoxes, LaterQuestionReturnsAtOnceAndAnswersWhenAButtonEndsIt)
{
    // One way to end the box and the answer it must give. Enter and the close box both count as
    // No, so an upload is cancelled by an explicit Yes.
    struct Way {
        const char* name;
        std::function<void(QMessageBox*)> end;
        bool yes;
    };
    const Way ways[] = {
        { "Yes", [](QMessageBox* b) { b->button(QMessageBox::Yes)->click(); }, true },
        { "No", [](QMessageBox* b) { b->button(QMessageBox::No)->click(); }, false },
        { "Enter", [](QMessageBox* b) { QTest::keyClick(b, Qt::Key_Return); }, false },
        { "CloseBox", [](QMessageBox* b) { b->close(); }, false },
    };
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        QtOperator op;
        // A list and not a single bool, so that a callback that runs twice for one box, say for
        // the click and again for the closing, is caught.
        std::vector<bool> answers;
        op.AskYesNoLater("Loader GUI : Confirm Exit", "File upload in progress.\rAre you sure?",
            [&](bool yes) { answers.push_back(yes); });
        // Back at once, with the box up and modal.
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        // The lines below use the box, so the test must stop here if the call did not leave one
        // open.
        ASSERT_NE(box, nullptr);
        EXPECT_TRUE(box->isVisible());
        EXPECT_EQ(box->windowTitle(), "Loader GUI : Confirm Exit");
        EXPECT_EQ(box->text(), "File upload in progress.\nAre you sure?");
        EXPECT_TRUE(answers.empty());
        // Becomes null when the box is deleted, which lets the test see the deletion without
        // touching freed memory.
        QPointer<QMessageBox> gone = box;
        way.end(box);
        EXPECT_EQ(answers, std::vector<bool> { way.yes });
        // A deleteLater() waits for an event loop, and none runs here, so the pending deletions
        // are carried out by hand before the pointer is checked.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(gone.isNull());
    }
}

// Records the font chooser's font when the dialog opens, then presses OK.
struct FontDialogOk {
    QFont shown;
    bool opened = false;
    void arm()
    {
        // Like BoxAnswer, this has to be armed before the blocking call, as the timer first fires
        // in the dialog's event loop.
        QTimer::singleShot(0, [this] { poll(); });
    }
    void poll()
    {
        auto* dialog = qobject_cast<FontColourDialog*>(QApplication::activeModalWidget());
        if (!dialog) {
            QTimer::singleShot(5, [this] { poll(); });
            return;
        }
        opened = true;
        // Read before OK is pressed, while the chooser still exists and shows what the user would
        // see.
        shown = dialog->fontChooser()->currentFont();
        dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
    }
};

TEST(FontColourDialog, OpensOnTheFontTheViewDrawsWithAndOkKeepsIt)
{
    Font designed; // "Courier New", 12 pixels: on most machines resolved to another family
    Font bold;
    bold.name = "DejaVu Sans Mono";
    bold.pixelHeight = 16;
    bold.bold = true;
    Font proportional;
    proportional.name = "DejaVu Sans";
    proportional.italic = true;
    // The three fonts cover a family that may be replaced, a larger bold one, and an italic one
    // that is not monospaced.
    for (const Font& f : { designed, bold, proportional }) {
        SCOPED_TRACE(f.name);
        TerminalWidget term;
        QtOperator op;
        term.view().setFont(f);
        // QFontInfo describes the font that is really drawn, which may differ from the family
        // asked for when that one is not installed.
        const QFontInfo used(term.cellFont());
        const QSizeF cell = term.cellSize();

        FontDialogOk ok;
        ok.arm();
        // The dialog is given the font as requested, not as resolved, so it has to find the drawn
        // family by itself.
        const std::optional<Font> chosen = op.ChooseFont(term.view().font());
        // Without this check a dialog that never opened would leave an empty font in ok.shown to
        // be compared below.
        ASSERT_TRUE(ok.opened);
        ASSERT_TRUE(chosen.has_value());
        // The chooser shows the family, style and size the view draws with.
        EXPECT_EQ(ok.shown.family(), used.family());
        const QFontInfo shown(ok.shown);
        EXPECT_EQ(shown.family(), used.family());
        EXPECT_EQ(shown.styleName(), used.styleName());
        EXPECT_EQ(shown.bold(), used.bold());
        EXPECT_EQ(shown.italic(), used.italic());
        // Pixels become points at 96 per inch: the bold font's 16 pixels must show as 16 * 72 / 96
        // = 12 points.
        EXPECT_NEAR(ok.shown.pointSizeF(), used.pixelSize() * 72.0 / 96.0, 0.01);

        // OK without a change: the view is as it was.
        term.view().setFont(*chosen);
        // The view must get back the font as it was requested. If OK returned the substitute that
        // was drawn, a mere look at the dialog would replace "Courier New" for good.
        EXPECT_EQ(term.view().font(), f);
        EXPECT_EQ(QFontInfo(term.cellFont()).family(), used.family());
        EXPECT_EQ(term.cellSize(), cell);
    }
}

// ---- boxes at start-up -------------------------------------------------------------

TEST(StartupBoxes, AreCentredOnTheScreenAboveTheSplash)
{
    test::TempDir dir;
    // A bad baud rate is reported while the splash is up and before the main
    // window is on screen.
    dir.write("LoaderDefault.ini",
        test::settingsFile({ { 2, "Baud=1234" }, { 23, "Branding=0" }, { 25, "NoSearch=TRUE" } }));
    test::QtBoxRig rig;
    BoxAnswer answer;
    bool splashUp = false;
    bool mainUp = true;
    // The splash and the main window are looked at while the box is open, because Start() has
    // moved on by the time it returns.
    answer.onOpen = [&] {
        splashUp = rig.views.splash.isVisible();
        mainUp = rig.views.main.isVisible();
    };
    // Start() does not return until the box is answered, so the answer has to be prepared before
    // it.
    answer.press(QMessageBox::Ok);
    rig.app.Start();

    EXPECT_EQ(answer.text, "Error! Baud Rate set in LoaderDefault.ini file is invalid!");
    EXPECT_TRUE(splashUp);
    EXPECT_FALSE(mainUp);
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    // Centres of odd and even sizes round differently, hence the two pixels of tolerance.
    EXPECT_NEAR(answer.frame.center().x(), screen.center().x(), 2);
    EXPECT_NEAR(answer.frame.center().y(), screen.center().y(), 2);
    EXPECT_TRUE(answer.stayOnTop);

    // Once the main window is up, a box is its own, over it, like any other.
    ASSERT_TRUE(rig.views.main.isVisible());
    // A second object, so that the placement of the first box cannot pass for that of the later
    // one.
    BoxAnswer later;
    later.press(QMessageBox::Ok);
    // The same kind of message now has a visible main window to belong to, so it takes that as its
    // parent and no longer needs to stay above everything.
    rig.app.FlashFileLoaderForm.ShowMessage("Error! Something");
    EXPECT_EQ(later.parent, &rig.views.main);
    EXPECT_FALSE(later.stayOnTop);
    EXPECT_NEAR(later.frame.center().x(), rig.views.main.frameGeometry().center().x(), 2);
}

// ---- boxes over the window that caused them ---------------------------------------------

// Answers every box as it opens (its default button), and records how it
// was placed.
class EveryBox {
public:
    // Copied out of the box while it is open, since the box may be gone when the test reads the
    // record. The parent is a guarded pointer and turns null if that window is deleted.
    struct Seen {
        QString text;
        QPointer<QWidget> parent;
        QWindow* transientParent = nullptr;
        bool stayOnTop = false;
        QRect frame;
        bool parentVisible = false;
    };
    EveryBox()
    {
        // Polling starts with construction, so an EveryBox must exist before the action that may
        // open a box.
        QObject::connect(&poll_, &QTimer::timeout, [this] { look(); });
        poll_.start(5);
    }
    // Compares the whole text and returns null if no such box was seen. The pointer leads into
    // seen, so it holds only until another box is recorded.
    const Seen* find(const QString& text) const
    {
        for (const Seen& s : seen)
            if (s.text == text)
                return &s;
        return nullptr;
    }
    std::vector<Seen> seen;

private:
    void look()
    {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        // An answered box stays up for another 20 ms, long enough for several polls, and last_
        // keeps it from being recorded and clicked again. As a guarded pointer it turns null with
        // the box, so a later box at the same address still counts as new.
        if (!box || box == last_)
            return;
        last_ = box;
        Seen s;
        s.text = box->text();
        s.parent = box->parentWidget();
        // The native window may not exist yet, in which case there is no handle to ask and null is
        // recorded.
        s.transientParent = box->windowHandle() ? box->windowHandle()->transientParent() : nullptr;
        s.stayOnTop = box->windowFlags().testFlag(Qt::WindowStaysOnTopHint);
        s.frame = box->frameGeometry();
        s.parentVisible = s.parent && s.parent->isVisible();
        seen.push_back(s);
        // The box is the timer's context, so the click is dropped if the box is destroyed first. A
        // box without a default button is expected to have OK.
        QTimer::singleShot(20, box, [box] {
            if (QAbstractButton* b = box->defaultButton())
                b->click();
            else
                box->button(QMessageBox::Ok)->click();
        });
    }
    QTimer poll_;
    QPointer<QMessageBox> last_;
};

enum class Cause { EthernetDialog, InformationWindow };

// A way to provoke one box, with the text that identifies it and the window that must own it. The
// act starts the application itself, so that a box during start-up can be a case too.
struct CausedCase {
    const char* name;
    std::map<int, std::string> settings;
    std::function<void(test::QtBoxRig&)> act;
    const char* text;
    Cause cause;
};

// Lets the test framework print a case by its name in place of the raw bytes of the struct.
void PrintTo(const CausedCase& c, std::ostream* os)
{
    *os << c.name;
}

class BoxOverItsCause : public testing::TestWithParam<CausedCase> { };

TEST_P(BoxOverItsCause, IsOwnedByTheAlwaysOnTopWindowAndStaysOnTop)
{
    const CausedCase& c = GetParam();
    test::TempDir dir;
    dir.write("LoaderDefault.ini", test::settingsFile(c.settings));
    test::QtBoxRig rig;
    // COM2 exists but another program holds it.
    rig.serial.addPort(2);
    // A busy port exists but cannot be opened, which leads to a different message from that for a
    // missing port.
    rig.serial.makeBusy(2);
    // Must be in place before the act runs, because a modal box would otherwise wait for an answer
    // that does not come.
    EveryBox boxes;
    c.act(rig);
    QApplication::processEvents();

    const EveryBox::Seen* box = boxes.find(QString::fromLatin1(c.text));
    // The act may open several boxes, so the one of interest is picked by its text.
    ASSERT_NE(box, nullptr) << c.text;
    // The two views are different types, so both branches are cast to QWidget* to give the
    // conditional a common type.
    QWidget* cause = c.cause == Cause::EthernetDialog ? static_cast<QWidget*>(&rig.views.enet)
                                                      : static_cast<QWidget*>(&rig.views.info);
    EXPECT_EQ(box->parent, cause);
    EXPECT_TRUE(box->parentVisible);
    ASSERT_NE(cause->windowHandle(), nullptr);
    // The widget parent alone does not settle the stacking. The window system goes by the
    // transient parent of the native window, so both are checked.
    EXPECT_EQ(box->transientParent, cause->windowHandle());
    EXPECT_TRUE(box->stayOnTop);
    // Over the middle of the window it belongs to.
    EXPECT_NEAR(box->frame.center().x(), cause->frameGeometry().center().x(), 2);
}

TEST(DialogOverItsCause, FontDialogOpensOverTheEthernetDialog)
{
    test::TempDir dir;
    dir.write("LoaderDefault.ini", test::settingsFile({ { 25, "NoSearch=TRUE" } }));
    test::QtBoxRig rig;
    rig.app.Start();
    // Opens the Ethernet dialog, which must be visible before the font dialog is requested so that
    // it can be chosen as the owner.
    rig.app.FlashFileLoaderForm.EnetConnect1Click();
    ASSERT_TRUE(rig.views.enet.isVisible());
    QWidget* parent = nullptr;
    bool stayOnTop = false;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (auto* d = qobject_cast<FontColourDialog*>(QApplication::activeModalWidget())) {
            parent = d->parentWidget();
            stayOnTop = d->windowFlags().testFlag(Qt::WindowStaysOnTopHint);
            // Ends the modal call, so trigger() below can return. The owner and the flag are read
            // first, while the dialog is still open.
            d->reject();
        }
    });
    poll.start(5);
    // Blocks until the timer above has dismissed the dialog. If no font dialog appears, parent
    // stays null and the comparison fails.
    rig.views.main.findChild<QAction*>("TerminalFonts1")->trigger();
    EXPECT_EQ(parent, &rig.views.enet);
    EXPECT_TRUE(stayOnTop);
}

void typeIntoAddressEdit(test::QtBoxRig& rig, const QString& text)
{
    rig.app.FlashFileLoaderForm.EnetConnect1Click();
    // Key and focus handling depends on an active window, which the offscreen platform may not
    // provide by itself.
    QApplication::setActiveWindow(&rig.views.enet);
    QApplication::processEvents();
    QLineEdit* e = rig.views.enet.ipEdit(0);
    e->setFocus();
    // The typed text replaces what the edit holds. Without the selection, 256 would be mixed with
    // the old digits.
    e->selectAll();
    QTest::keyClicks(e, text);
    // The number is checked when the edit loses focus, so moving on to the next edit is what
    // brings up the error.
    rig.views.enet.ipEdit(1)->setFocus(Qt::TabFocusReason);
    QApplication::processEvents();
}

// The value 256 is the first one past the allowed 0 to 255. The refused connection has no server
// set up to answer it. The last two cases meet the same busy COM2, once from the menu and once
// during start-up, and both boxes must belong to the information window.
const CausedCase kCaused[] = {
    { "RangeErrorOfAnAddressEdit", { { 25, "NoSearch=TRUE" } },
        [](test::QtBoxRig& rig) {
            rig.app.Start();
            typeIntoAddressEdit(rig, "256");
        },
        "Error! Number must be between 0 - 255", Cause::EthernetDialog },
    { "ConnectionRefused", { { 25, "NoSearch=TRUE" } },
        [](test::QtBoxRig& rig) {
            rig.app.Start();
            rig.app.FlashFileLoaderForm.EnetConnect1Click();
            QTest::mouseClick(rig.views.enet.connectButton(), Qt::LeftButton);
        },
        "Error! Cannot connect to server/lost connection. Verify IP Address and Port #",
        Cause::EthernetDialog },
    { "BusyPortChosenFromTheMenu", { { 25, "NoSearch=TRUE" } },
        [](test::QtBoxRig& rig) {
            rig.app.Start();
            rig.views.main.findChild<QAction*>("COM2Menu")->trigger();
        },
        "Note: COM Port #2 is not responding/being used by other applications.", Cause::InformationWindow },
    { "BusyPortAtStartUpUnderTheSplash", { { 1, "COM=2" }, { 23, "Branding=0" } },
        [](test::QtBoxRig& rig) { rig.app.Start(); },
        "Note: COM Port #2 is not responding/being used by other applications.", Cause::InformationWindow },
};
INSTANTIATE_TEST_SUITE_P(Boxes, BoxOverItsCause, testing::ValuesIn(kCaused),
    [](const testing::TestParamInfo<CausedCase>& i) { return i.param.name; });

} // namespace
} // namespace pellomar::ui
