#include "ui/QtOperator.h"

#include "platform/qt/LocalAddress.h"
#include "ui/FontColourDialog.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QGuiApplication>
#include <QMessageBox>
#include <QScreen>
#include <QStringList>

namespace pellomar::ui {

namespace {

// Message texts break lines with a lone CR.
QString boxText(const std::string& text)
{
    QString s = QString::fromStdString(text);
    s.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    s.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return s;
}

// A window of ours that stays on top of the others (the Ethernet dialog, the
// information window; not the splash, which is only a backdrop) and is on
// screen: the active one first.
QWidget* onTopWindow()
{
    auto onTop = [](const QWidget* w) {
        return w && w->isWindow() && w->isVisible() && w->windowFlags().testFlag(Qt::WindowStaysOnTopHint)
            && w->windowType() != Qt::SplashScreen && !qobject_cast<const QDialog*>(w);
    };
    if (QWidget* active = QApplication::activeWindow(); onTop(active))
        return active;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (onTop(w))
            return w;
    }
    return nullptr;
}

// A box is never under the window that caused it. An always-on-top window on
// screen would cover a box of the main window and take no input while the
// box waits, so it owns the box, which stays on top as well. A box opened
// while the owner is not on screen (the start-up sequence runs before the
// main window is mapped, and an automatic run keeps it hidden) would sit at
// the unmapped window's corner and could fall under the stay-on-top splash:
// it goes to the middle of the screen, above the rest.
class Box : public QMessageBox {
public:
    Box(QWidget* owner, const QString& caption, const QString& text, StandardButtons buttons)
        : Box(onTopWindow(), owner, caption, text, buttons)
    {
    }

protected:
    void showEvent(QShowEvent* event) override
    {
        // The box has its size only now, before it is mapped.
        QMessageBox::showEvent(event);
        if (!centred_)
            return;
        if (const QScreen* s = QGuiApplication::primaryScreen()) {
            QRect frame = frameGeometry();
            frame.moveCenter(s->availableGeometry().center());
            move(frame.topLeft());
        }
        raise();
    }

private:
    Box(QWidget* onTop, QWidget* owner, const QString& caption, const QString& text, StandardButtons buttons)
        : QMessageBox(NoIcon, caption, text, buttons, onTop ? onTop : onScreen(owner))
        , centred_(!onTop && !onScreen(owner))
    {
        if (onTop || centred_)
            setWindowFlag(Qt::WindowStaysOnTopHint);
    }
    static QWidget* onScreen(QWidget* w) { return w && w->isVisible() ? w : nullptr; }
    bool centred_;
};

QMessageBox::StandardButton ask(QWidget* owner, const std::string& caption, const std::string& text,
    QMessageBox::StandardButtons buttons, QMessageBox::StandardButton defaultButton,
    QMessageBox::StandardButton escape)
{
    Box box(owner, QString::fromStdString(caption), boxText(text), buttons);
    box.setEscapeButton(escape);
    box.setDefaultButton(defaultButton);
    const int answer = box.exec();
    return QMessageBox::StandardButton(answer);
}

} // namespace

QtOperator::~QtOperator()
{
    // Questions never answered.
    for (const QPointer<QMessageBox>& box : later_)
        delete box.data();
}

QString qtFileFilter(const std::string& filter)
{
    const QStringList parts = QString::fromStdString(filter).split(QLatin1Char('|'));
    QStringList out;
    for (int i = 0; i + 1 < parts.size(); i += 2) {
        QString name = parts[i];
        QStringList patterns = parts[i + 1].split(QLatin1Char(';'), Qt::SkipEmptyParts);
        for (QString& p : patterns) {
            if (p == QLatin1String("*.*"))
                p = QStringLiteral("*");
        }
        // Qt reads the patterns from the parentheses of the name.
        const int paren = name.lastIndexOf(QLatin1Char('('));
        if (paren >= 0)
            name = name.left(paren).trimmed();
        out << name + QStringLiteral(" (") + patterns.join(QLatin1Char(' ')) + QLatin1Char(')');
    }
    return out.join(QStringLiteral(";;"));
}

void QtOperator::ShowMessage(const std::string& caption, const std::string& text)
{
    ask(owner_, caption, text, QMessageBox::Ok, QMessageBox::Ok, QMessageBox::Ok);
}

bool QtOperator::AskYesNo(const std::string& caption, const std::string& text)
{
    // The one Yes/No box is the close question during an upload: a stray
    // Enter keeps the upload going.
    return ask(owner_, caption, text, QMessageBox::Yes | QMessageBox::No, QMessageBox::No, QMessageBox::No)
        == QMessageBox::Yes;
}

void QtOperator::AskYesNoLater(
    const std::string& caption, const std::string& text, std::function<void(bool yes)> answered)
{
    // Modal for the operator like any box, but no loop of its own: the work
    // that pumps events meanwhile goes on under it.
    auto* box
        = new Box(owner_, QString::fromStdString(caption), boxText(text), QMessageBox::Yes | QMessageBox::No);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::ApplicationModal);
    box->setEscapeButton(QMessageBox::No);
    box->setDefaultButton(QMessageBox::No);
    QObject::connect(box, &QMessageBox::finished, box, [box, answered = std::move(answered)] {
        answered(box->clickedButton() == box->button(QMessageBox::Yes));
    });
    std::erase_if(later_, [](const QPointer<QMessageBox>& b) { return b.isNull(); });
    later_.emplace_back(box);
    box->show();
}

bool QtOperator::AskOkCancel(const std::string& caption, const std::string& text)
{
    return ask(owner_, caption, text, QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Ok,
               QMessageBox::Cancel)
        == QMessageBox::Ok;
}

std::optional<std::string> QtOperator::ChooseOpenFile(
    const std::string& initialDir, const std::string& filter)
{
    if (nextOpenFile_) {
        std::optional<std::string> chosen = std::move(nextOpenFile_);
        nextOpenFile_.reset();
        return chosen;
    }
    const QString dir = QDir(QString::fromStdString(initialDir)).absolutePath();
    // Over an always-on-top window as a box is.
    QWidget* onTop = onTopWindow();
    const QString chosen = QFileDialog::getOpenFileName(
        onTop ? onTop : owner_, QStringLiteral("Open"), dir, qtFileFilter(filter));
    if (chosen.isEmpty())
        return std::nullopt;
    return QFile::encodeName(QDir::toNativeSeparators(chosen)).toStdString();
}

std::optional<Font> QtOperator::ChooseFont(const Font& current)
{
    // Over an always-on-top window as a box is.
    QWidget* onTop = onTopWindow();
    FontColourDialog dialog(current, onTop ? onTop : owner_);
    if (onTop)
        dialog.setWindowFlag(Qt::WindowStaysOnTopHint);
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    return dialog.chosen();
}

void QtOperator::SetCursor(Cursor c)
{
    const bool busy = c == Cursor::Hourglass;
    if (busy == busy_)
        return;
    busy_ = busy;
    if (busy)
        QApplication::setOverrideCursor(Qt::WaitCursor);
    else
        QApplication::restoreOverrideCursor();
}

std::optional<std::string> QtOperator::LocalIPv4()
{
    return localIPv4Address();
}

} // namespace pellomar::ui
