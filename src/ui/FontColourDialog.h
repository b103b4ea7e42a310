// The terminal font dialog: Qt's font chooser with the effects and a colour,
// as one dialog with OK and Cancel. It opens on the font the view really
// draws with (the family resolved on this machine), and OK without a change
// gives back the view's font as it was.
#pragma once

#include "platform/TerminalView.h"

#include <QDialog>
#include <QFont>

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
    static QFont resolvedFont(const Font& f);

private:
    void showColour();

    QFontDialog* fonts_;
    QPushButton* colourButton_;
    Rgb colour_;
    Font current_;
    QFont startFont_;
};

} // namespace pellomar::ui
