// The operator on Qt Widgets: message boxes, the open-file and font dialogs
// and the busy cursor. Boxes run Qt's nested loop, so timers, serial and
// socket events go on being delivered while one is open.
#pragma once

#include "platform/Operator.h"

#include <QPointer>
#include <QString>
#include <vector>

class QMessageBox;

class QWidget;

namespace pellomar::ui {

// "Name (*.ext)|*.ext|..." as Qt's "Name (*.ext);;...". The pattern "*.*"
// becomes "*", which on Qt matches every file, names without a dot included.
QString qtFileFilter(const std::string& filter);

class QtOperator : public Operator {
public:
    QtOperator() = default;
    ~QtOperator() override;
    QtOperator(const QtOperator&) = delete;
    QtOperator& operator=(const QtOperator&) = delete;

    // Boxes and dialogs are owned by this window (may be null).
    void setOwner(QWidget* owner) { owner_ = owner; }
    // For the documentation's pictures: the next open dialog is answered
    // with this file without being shown.
    void answerNextOpenFile(std::string path) { nextOpenFile_ = std::move(path); }

    void ShowMessage(const std::string& caption, const std::string& text) override;
    bool AskYesNo(const std::string& caption, const std::string& text) override;
    // Shown without a loop of its own; `answered` runs when a button (or the
    // close box, as No) ends it.
    void AskYesNoLater(
        const std::string& caption, const std::string& text, std::function<void(bool yes)> answered) override;
    bool AskOkCancel(const std::string& caption, const std::string& text) override;
    std::optional<std::string> ChooseOpenFile(
        const std::string& initialDir, const std::string& filter) override;
    std::optional<Font> ChooseFont(const Font& current) override;
    void SetCursor(Cursor c) override;
    std::optional<std::string> LocalIPv4() override;

private:
    QWidget* owner_ = nullptr;
    std::optional<std::string> nextOpenFile_;
    bool busy_ = false;
    std::vector<QPointer<QMessageBox>> later_;
};

} // namespace pellomar::ui
