// The Qt operator: the open dialog's filter, and message boxes that keep the
// event loop running while they wait for their button.
#include "ui/FontColourDialog.h"
#include "ui/QtOperator.h"

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QFontDialog>
#include <QMessageBox>
#include <QTimer>
#include <functional>
#include <gtest/gtest.h>

namespace pellomar::ui {
namespace {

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
    QString caption, text;
    QStringList buttons;
    void press(QMessageBox::StandardButton which)
    {
        QTimer::singleShot(0, [this, which] { poll(which); });
    }
    void poll(QMessageBox::StandardButton which)
    {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) {
            QTimer::singleShot(5, [this, which] { poll(which); });
            return;
        }
        caption = box->windowTitle();
        text = box->text();
        for (QAbstractButton* b : box->buttons())
            buttons << b->text().remove('&');
        // Answer a little later, so that other timers get their turn.
        QTimer::singleShot(50, box, [box, which] { box->button(which)->click(); });
    }
};

TEST(QtOperatorBoxes, MessageBoxKeepsTimersRunningWhileOpen)
{
    QtOperator op;
    BoxAnswer answer;
    int ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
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
    dialog.setColour(Rgb { 1, 2, 3 });
    const Font got = dialog.chosen();
    EXPECT_EQ(got.name, "DejaVu Sans Mono");
    EXPECT_EQ(got.pixelHeight, 12); // 9 points
    EXPECT_TRUE(got.italic);
    EXPECT_EQ(got.color, (Rgb { 1, 2, 3 }));
}

} // namespace
} // namespace pellomar::ui
