// Views of the four small windows: upload progress, the notice shown while
// ports are probed, the splash picture and the Ethernet dialog.
#pragma once

#include <QImage>
#include <QWidget>
#include <array>

class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QStatusBar;

namespace pellomar {
class Application;
class TProgressForm;
class TInfoForm;
class TSplashForm;
class TClientSocketForm;
} // namespace pellomar

namespace pellomar::ui {

// Captions stay where they were designed; each value starts after its
// caption's text, however wide the resolved font draws it, and is cut short
// (with "...", the whole text as tool tip) before the next caption or the
// window's edge.
class ProgressWindow : public QWidget {
    Q_OBJECT
public:
    explicit ProgressWindow(TProgressForm& form);
    ~ProgressWindow() override;
    void render();

protected:
    void changeEvent(QEvent* event) override;

private:
    struct Field {
        QLabel* caption;
        QLabel* value;
        int valueX; // as designed
        Qt::TextElideMode elide;
        QString text;
    };
    void layoutLabels();

    TProgressForm& form_;
    QLabel* title_ = nullptr;
    std::array<Field, 5> fields_ {};
    QLabel* blockName_;
    QLabel* checksum_;
    QLabel* loadAddress_;
    QLabel* fileSize_;
    QLabel* dateModified_;
    QProgressBar* bar_;
    QPushButton* cancel_;
};

class InfoWindow : public QWidget {
    Q_OBJECT
public:
    explicit InfoWindow(TInfoForm& form);
    ~InfoWindow() override;
    void render();

private:
    TInfoForm& form_;
    QLabel* label_;
};

// The splash pictures, drawn here rather than loaded: 600 x 400 for
// branding 0, 800 x 700 for branding 100.
QImage drawZkdPicture();
QImage drawJvxPicture();

class SplashWindow : public QWidget {
    Q_OBJECT
public:
    explicit SplashWindow(TSplashForm& form);
    ~SplashWindow() override;
    void render();
    const QImage& picture() const { return picture_; }
    int paints() const { return paints_; }

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent*) override;

private:
    // Waits (briefly) for the first paint of a window just shown.
    void paintBeforeThePause(int paintsBefore);

    TSplashForm& form_;
    QImage picture_;
    int pictureKind_ = -1;
    int paints_ = 0;
};

// Tab goes left to right as the dialog looks (address, port, Connect);
// Enter presses Connect once the address edit it is pressed in passes its
// check, and Escape closes the dialog as its close box does.
class EthernetDialog : public QWidget {
    Q_OBJECT
public:
    explicit EthernetDialog(TClientSocketForm& form);
    ~EthernetDialog() override;
    void render();

    QLineEdit* ipEdit(int i) const { return ipEdits_[std::size_t(i)]; }
    QLineEdit* portEdit() const { return portEdit_; }
    QPushButton* connectButton() const { return connectButton_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    // Index of an edit (0..3 address, 4 port) or -1.
    int editIndex(const QObject* o) const;
    QLineEdit* editAt(int i) const;
    void leaveAddressEdit(int i);
    void focusRequested();

    TClientSocketForm& form_;
    std::array<QLineEdit*, 4> ipEdits_ {};
    QLineEdit* portEdit_;
    QPushButton* connectButton_;
    QPushButton* disconnectButton_;
    QStatusBar* statusBar_;
    QLabel* statusText_;
    // Focus moved by the program: the edit it leaves is not checked.
    bool movingFocus_ = false;
};

} // namespace pellomar::ui
