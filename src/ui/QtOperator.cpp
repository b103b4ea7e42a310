#include "ui/QtOperator.h"

#include "platform/qt/LocalAddress.h"
#include "ui/FontColourDialog.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QMessageBox>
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

QMessageBox::StandardButton ask(QWidget* owner, const std::string& caption, const std::string& text,
    QMessageBox::StandardButtons buttons, QMessageBox::StandardButton escape)
{
    QMessageBox box(QMessageBox::NoIcon, QString::fromStdString(caption), boxText(text), buttons, owner);
    box.setEscapeButton(escape);
    box.setDefaultButton(QMessageBox::StandardButton(int(buttons) & ~int(escape)));
    const int answer = box.exec();
    return QMessageBox::StandardButton(answer);
}

} // namespace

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
    ask(owner_, caption, text, QMessageBox::Ok, QMessageBox::Ok);
}

bool QtOperator::AskYesNo(const std::string& caption, const std::string& text)
{
    return ask(owner_, caption, text, QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
        == QMessageBox::Yes;
}

bool QtOperator::AskOkCancel(const std::string& caption, const std::string& text)
{
    return ask(owner_, caption, text, QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Cancel)
        == QMessageBox::Ok;
}

std::optional<std::string> QtOperator::ChooseOpenFile(
    const std::string& initialDir, const std::string& filter)
{
    const QString dir = QDir(QString::fromStdString(initialDir)).absolutePath();
    const QString chosen
        = QFileDialog::getOpenFileName(owner_, QStringLiteral("Open"), dir, qtFileFilter(filter));
    if (chosen.isEmpty())
        return std::nullopt;
    return QFile::encodeName(QDir::toNativeSeparators(chosen)).toStdString();
}

std::optional<Font> QtOperator::ChooseFont(const Font& current)
{
    FontColourDialog dialog(current, owner_);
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
