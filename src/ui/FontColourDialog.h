// The terminal font dialog: Qt's font chooser with the effects and a colour,
// as one dialog with OK and Cancel.
#pragma once

#include "platform/TerminalView.h"

#include <QDialog>

class QFontDialog;
class QPushButton;

namespace pellomar::ui {

class FontColourDialog : public QDialog {
    Q_OBJECT
public:
    explicit FontColourDialog(const Font& current, QWidget* parent = nullptr);

    Font chosen() const;
    void setColour(Rgb c);
    QFontDialog* fontChooser() const { return fonts_; }

private:
    void showColour();

    QFontDialog* fonts_;
    QPushButton* colourButton_;
    Rgb colour_;
};

} // namespace pellomar::ui
