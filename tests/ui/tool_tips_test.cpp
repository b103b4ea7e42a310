// Texts cut short to fit (the status line, the progress window's values)
// end in an ellipsis and show whole in a tool tip, also while their window
// is not the active one.
#include "UiRig.h"

#include <QLabel>
#include <QTest>
#include <QToolTip>
#include <functional>

namespace pellomar::test {
namespace {

// The tool tip that hovering over `w` brings up, or an empty text.
QString hoverToolTip(QWidget* w)
{
    QToolTip::hideText();
    QTest::mouseMove(w, w->rect().center() - QPoint(1, 0));
    QTest::mouseMove(w, w->rect().center());
    (void)QTest::qWaitFor([] { return QToolTip::isVisible(); }, 3000);
    const QString text = QToolTip::isVisible() ? QToolTip::text() : QString();
    QToolTip::hideText();
    return text;
}

struct CutCase {
    const char* name;
    // Puts the long text in place; returns the label that shows it.
    std::function<QLabel*(UiRig&)> show;
    const char* whole;
    // What the label draws: its text, or (for the status line) the text it paints.
    std::function<QString(QLabel*)> shown;
};

void PrintTo(const CutCase& c, std::ostream* os)
{
    *os << c.name;
}

class CutText : public testing::TestWithParam<CutCase> { };

TEST_P(CutText, EndsInAnEllipsisAndShowsWholeInAToolTipWhileAnotherWindowIsActive)
{
    const CutCase& c = GetParam();
    TempDir dir;
    dir.write("LoaderDefault.ini", settingsFile({ { 25, "NoSearch=TRUE" } }));
    UiRig rig;
    rig.app.Start();
    QLabel* label = c.show(rig);
    ASSERT_NE(label, nullptr);
    QApplication::processEvents();

    const QString whole = QString::fromLatin1(c.whole);
    const QString shown = c.shown(label);
    EXPECT_LT(shown.size(), whole.size());
    EXPECT_TRUE(shown.contains(QChar(0x2026))) << shown.toStdString();
    EXPECT_EQ(label->toolTip(), whole);

    // Some other window has the focus, as after a click elsewhere.
    QWidget elsewhere;
    elsewhere.resize(100, 100);
    elsewhere.show();
    QApplication::setActiveWindow(&elsewhere);
    QApplication::processEvents();
    ASSERT_FALSE(label->window()->isActiveWindow());
    EXPECT_EQ(hoverToolTip(label), whole);
}

constexpr const char* kLongStatus = "Unable to open Hardware thru COM ports. Select new COM port/check RS232 "
                                    "connection before proceeding";
constexpr const char* kLongPath
    = "/home/operator/projects/boards/demo/images/release-2026-12/boot_loader_image_with_a_long_name.bin";

const CutCase kCut[] = {
    { "StatusLine",
        [](UiRig& rig) -> QLabel* {
            rig.main().ShowStatus(kLongStatus);
            return rig.widget<QLabel>("InfoStatusText");
        },
        kLongStatus, [](QLabel* l) { return static_cast<ui::StatusText*>(l)->shownText(); } },
    { "ProgressFileName",
        [](UiRig& rig) -> QLabel* {
            auto& form = rig.app.ProgressForm;
            form.BlockNameLabel = kLongPath;
            form.Visible = true;
            form.changed();
            return rig.views.progress.findChild<QLabel*>("BlockNameLabel");
        },
        kLongPath, [](QLabel* l) { return l->text(); } },
};
INSTANTIATE_TEST_SUITE_P(Windows, CutText, testing::ValuesIn(kCut),
    [](const testing::TestParamInfo<CutCase>& i) { return i.param.name; });

TEST(StatusLine, ShortTextIsWholeWithoutAToolTip)
{
    TempDir dir;
    dir.write("LoaderDefault.ini", settingsFile({ { 25, "NoSearch=TRUE" } }));
    UiRig rig;
    rig.app.Start();
    rig.main().ShowStatus(kLongStatus);
    rig.main().ShowStatus("Connect via Ethernet successful");
    auto* status = static_cast<ui::StatusText*>(rig.widget<QLabel>("InfoStatusText"));
    EXPECT_EQ(status->text(), "Connect via Ethernet successful");
    EXPECT_EQ(status->shownText(), status->text());
    EXPECT_EQ(status->toolTip(), "");
}

} // namespace
} // namespace pellomar::test
