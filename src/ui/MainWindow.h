// The main window view: renders TFlashFileLoaderForm and forwards the
// operator's clicks, menu choices and the close box to its handlers.
#pragma once

#include <QLabel>
#include <QMainWindow>
#include <array>
#include <functional>

class QAction;
class QCheckBox;
class QMenu;
class QPushButton;
class QStatusBar;

namespace pellomar {
class Application;
class TFlashFileLoaderForm;
} // namespace pellomar

namespace pellomar::ui {

class TerminalWidget;

// A line light with its name beside it.
class StatusLight : public QWidget {
    Q_OBJECT
public:
    StatusLight(const QString& name, QWidget* parent);
    void setLit(bool lit);
    bool lit() const { return lit_; }
    // Wide enough for the name in the font it resolves to.
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QString name_;
    bool lit_ = false;
};

// The status line's text: cut with an ellipsis when it does not fit, and
// then whole in the tool tip. text() is the whole text.
class StatusText : public QLabel {
    Q_OBJECT
public:
    explicit StatusText(QWidget* parent);
    void setStatus(const QString& text);
    // As drawn.
    QString shownText() const;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void updateToolTip();
};

class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    // Takes the terminal widget in as a child.
    MainWindow(Application& app, TerminalWidget& terminal);
    // Gives the terminal widget back: its owner outlives the engine.
    ~MainWindow() override;

    QWidget* clientArea() const { return client_; }
    // TXD, RXD, DCD, CTS: left to right.
    const std::array<StatusLight*, 4>& lights() const { return lights_; }
    void render();

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void buildControls();
    // Labels placed from their texts' widths, never left of their designed
    // places unless the client width asks for it.
    void layoutLabels();
    void buildMenu();
    QAction* item(QMenu* menu, const char* name, const QString& caption, std::function<void()> handler);

    Application& app_;
    TFlashFileLoaderForm& form_;
    TerminalWidget& terminal_;
    QWidget* client_ = nullptr;
    QLabel* versionLabel_ = nullptr;
    QPushButton* pickButton_ = nullptr;
    QPushButton* uploadButton_ = nullptr;
    QLabel* title_ = nullptr;
    QLabel* comCaption_ = nullptr;
    QLabel* baudCaption_ = nullptr;
    QLabel* comNumberLabel_ = nullptr;
    QLabel* comBaudLabel_ = nullptr;
    QCheckBox* comCheckBox_ = nullptr;
    QCheckBox* ethernetCheckBox_ = nullptr;
    QStatusBar* statusBar_ = nullptr;
    StatusText* statusText_ = nullptr;
    std::array<StatusLight*, 4> lights_ {};
    QMenu* configMenu_ = nullptr;
    QMenu* ethernetMenu_ = nullptr;
    QMenu* textColourMenu_ = nullptr;
    QAction* enetConnect_ = nullptr;
    QAction* enetDisconnect_ = nullptr;
    QAction* visibleItem_ = nullptr;
    QAction* fontsItem_ = nullptr;
    bool shownOnce_ = false;
};

} // namespace pellomar::ui
