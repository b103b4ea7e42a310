#include "ui/MainWindow.h"

#include "app/Application.h"
#include "ui/TerminalWidget.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QGroupBox>
#include <QLabel>
#include <QMenuBar>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>
#include <QStyle>
#include <algorithm>

namespace pellomar::ui {

namespace {

// Only the width is fixed; the height is the form's ClientHeight, which render applies.
constexpr int kClientWidth = 526;
constexpr int kStatusBarHeight = 19;

// The form's texts are taken as UTF-8, which is what fromStdString expects.
QString q(const std::string& s)
{
    return QString::fromStdString(s);
}

// The designed fonts are Windows fonts; elsewhere the nearest free ones.
void substituteWindowsFonts()
{
    // Qt turns to these only where the named family is missing, and tries them in the order given.
    QFont::insertSubstitutions(QStringLiteral("MS Sans Serif"),
        { QStringLiteral("Microsoft Sans Serif"), QStringLiteral("Liberation Sans Narrow"),
            QStringLiteral("DejaVu Sans Condensed") });
    QFont::insertSubstitutions(QStringLiteral("Courier New"),
        { QStringLiteral("Liberation Mono"), QStringLiteral("DejaVu Sans Mono") });
    QFont::insertSubstitutions(
        QStringLiteral("Comic Sans MS"), { QStringLiteral("Comic Neue"), QStringLiteral("DejaVu Sans") });
}

// The size is in points, so its pixels depend on the screen's resolution; this is one reason why
// layoutLabels measures the texts.
QFont dialogFont()
{
    QFont f(QStringLiteral("MS Sans Serif"));
    f.setStyleHint(QFont::SansSerif);
    f.setPointSize(8);
    return f;
}

// Without a width the widget takes its preferred size of the moment. A label that is still empty
// is therefore far too small until layoutLabels measures it again.
template<class W> W* placed(W* w, const char* name, int x, int y, int width = -1, int height = -1)
{
    w->setObjectName(name);
    if (width < 0) {
        w->adjustSize();
        w->move(x, y);
    } else {
        w->setGeometry(x, y, width, height);
    }
    return w;
}

// The name becomes the action's object name and does not spell the port: "COM31" is port 3 and
// "COM161" port 16. Caption and handler go by the port alone.
struct ComItem {
    const char* name;
    int port;
};
constexpr ComItem kComItems[]
    = { { "COM1Menu", 1 }, { "COM2Menu", 2 }, { "COM31", 3 }, { "COM32", 4 }, { "COM33", 5 }, { "COM34", 6 },
          { "COM35", 7 }, { "COM36", 8 }, { "COM91", 9 }, { "COM101", 10 }, { "COM111", 11 },
          { "COM121", 12 }, { "COM131", 13 }, { "COM141", 14 }, { "COM151", 15 }, { "COM161", 16 } };

// The rate is both the caption and the value given to SetBaudMenu; the name is only the object
// name.
struct BaudItem {
    const char* name;
    int rate;
};
constexpr BaudItem kBaudItems[] = { { "N12001", 1200 }, { "N24001", 2400 }, { "N96001", 9600 },
    { "N192001", 19200 }, { "N384001", 38400 }, { "N576001", 57600 }, { "N1152001", 115200 } };

struct ColourItem {
    const char* back;
    const char* text;
    const char* caption;
    int code;
};
// In menu order; "Default" comes after a separator.
constexpr ColourItem kColourItems[] = { { "BackBlackMenu", "TextBlackMenu", "&Black", 1 },
    { "BackRedMenu", "TextRedMenu", "&Red", 2 }, { "BackGreenMenu", "TextGreenMenu", "&Green", 3 },
    { "BackBlueMenu", "TextBlueMenu", "Bl&ue", 4 }, { "BackWhiteMenu", "TextWhiteMenu", "&White", 5 },
    { "BackDefaultMenu", "TextDefaultMenu", "&Default", 0 } };

} // namespace

StatusLight::StatusLight(const QString& name, QWidget* parent)
    : QWidget(parent)
    , name_(name)
{
}

QSize StatusLight::sizeHint() const
{
    // 14 pixels for the lamp, then the text and 2 to spare: a text of 22 pixels asks for 38. The
    // 14 has to match the text's start in paintEvent.
    return { 14 + fontMetrics().horizontalAdvance(name_) + 2, std::max(16, fontMetrics().height()) };
}

void StatusLight::setLit(bool lit)
{
    // render sets the lights each time it runs, so an unchanged one is spared the repaint.
    if (lit == lit_)
        return;
    lit_ = lit;
    update();
}

void StatusLight::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QColor(40, 40, 40));
    p.setBrush(lit_ ? QColor(40, 220, 60) : QColor(20, 70, 30));
    // The lamp spans 1.5 to 10.5 across and 3.5 to 12.5 down, clear of the text at 14 and within
    // the least height of 16.
    p.drawEllipse(QRectF(1.5, 3.5, 9, 9));
    p.setPen(palette().color(QPalette::WindowText));
    p.drawText(QRect(14, 0, width() - 14, height()), Qt::AlignVCenter | Qt::AlignLeft, name_);
}

StatusText::StatusText(QWidget* parent)
    : QLabel(parent)
{
    // Plain text keeps a status that looks like markup from being read as such, and makes the text
    // measured the text drawn.
    setTextFormat(Qt::PlainText);
    // The text's length has no say in the width: a long status is shortened instead of widening
    // the bar.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

void StatusText::setStatus(const QString& text)
{
    // An equal text returns early, so repeated renders neither repaint the line nor touch its tool
    // tip.
    if (text == this->text())
        return;
    setText(text);
    updateToolTip();
}

QString StatusText::shownText() const
{
    // Only the drawn text is shortened; text() keeps the whole status for the comparison in
    // setStatus and for the tool tip.
    return fontMetrics().elidedText(text(), Qt::ElideRight, contentsRect().width());
}

QSize StatusText::minimumSizeHint() const
{
    // A least width of 0 lets the line shrink below its text, which QLabel's own hint would
    // prevent.
    return { 0, QLabel::minimumSizeHint().height() };
}

// Replaces QLabel's painting, which would cut a long text off without an ellipsis. Going through
// the style keeps the look of a disabled label.
void StatusText::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    style()->drawItemText(&p, contentsRect(), QStyle::visualAlignment(layoutDirection(), alignment()),
        palette(), isEnabled(), shownText(), foregroundRole());
}

void StatusText::resizeEvent(QResizeEvent* event)
{
    QLabel::resizeEvent(event);
    // The width decides whether the text is shortened, so a resize can make the tool tip necessary
    // or needless.
    updateToolTip();
}

void StatusText::updateToolTip()
{
    // An empty tool tip shows nothing, so the tip appears only when the line is shortened.
    setToolTip(shownText() == text() ? QString() : text());
}

MainWindow::MainWindow(Application& app, TerminalWidget& terminal)
    : app_(app)
    , form_(app.FlashFileLoaderForm)
    , terminal_(terminal)
{
    setObjectName("FlashFileLoaderForm");
    substituteWindowsFonts();
    // Fixed border: close and minimise, no maximise.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
        | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    // The status line's tool tip also while a box or the progress window is
    // the active window.
    setAttribute(Qt::WA_AlwaysShowToolTips);
    // Comes before the controls are made, so that they inherit it and placed measures them with
    // it.
    setFont(dialogFont());
    buildControls();
    buildMenu();
    // Hooked up only when all widgets exist, since render uses them without a check. The call
    // after it fills in the state the form has already.
    form_.OnViewChanged = [this] { render(); };
    render();
}

MainWindow::~MainWindow()
{
    // The callback holds this window's pointer, and the form would call into a destroyed window if
    // it stayed.
    form_.OnViewChanged = nullptr;
    // As a child of the client area the terminal would be deleted by Qt along with the window,
    // though it belongs to someone else.
    terminal_.setParent(nullptr);
}

void MainWindow::buildControls()
{
    client_ = new QWidget(this);
    client_->setObjectName("ClientArea");
    setCentralWidget(client_);

    title_ = placed(new QLabel(QStringLiteral("PELLOMAR"), client_), "Label1", 208, 8);
    QFont titleFont(QStringLiteral("Comic Sans MS"));
    titleFont.setStyleHint(QFont::Cursive);
    titleFont.setPixelSize(15);
    title_->setFont(titleFont);
    title_->setStyleSheet(QStringLiteral("color: black"));
    title_->setAlignment(Qt::AlignCenter);

    versionLabel_ = placed(new QLabel(client_), "VersionLabel", 431, 10);

    pickButton_ = placed(new QPushButton(client_), "PickButton", 16, 38, 176, 25);
    connect(pickButton_, &QPushButton::clicked, this, [this] { form_.PickButtonClick(); });
    uploadButton_ = placed(new QPushButton(client_), "UploadButton", 368, 40, 65, 17);
    connect(uploadButton_, &QPushButton::clicked, this, [this] { form_.UploadButtonClick(); });

    auto* group = placed(new QGroupBox(QStringLiteral("RS-232"), client_), "RS232GroupBox", 72, 72, 337, 42);
    // Left to right: TXD, RXD, DCD, CTS (ApdStatusLight4 .. ApdStatusLight1).
    const char* names[] = { "TXD", "RXD", "DCD", "CTS" };
    const char* objects[] = { "ApdStatusLight4", "ApdStatusLight3", "ApdStatusLight2", "ApdStatusLight1" };
    for (int i = 0; i < 4; ++i) {
        // The order in lights_ must stay that of the line states in render, which are matched to
        // the lights by index.
        lights_[std::size_t(i)] = new StatusLight(QString::fromLatin1(names[i]), group);
        lights_[std::size_t(i)]->setObjectName(objects[i]);
    }
    // Controls in the group are placed relative to its corner at 72, 72, so 186 here is 258 in the
    // client area.
    comCaption_ = placed(new QLabel(QStringLiteral("COM:"), group), "ComLabel", 186, 19);
    comNumberLabel_ = placed(new QLabel(group), "ComNumberLabel", 218, 19);
    baudCaption_ = placed(new QLabel(QStringLiteral("Baud:"), group), "BaudLabel", 252, 19);
    comBaudLabel_ = placed(new QLabel(group), "ComBaudLabel", 286, 19);
    comCheckBox_ = placed(new QCheckBox(group), "ComCheckBox", 250, 2, 70, 14);

    ethernetCheckBox_ = placed(new QCheckBox(client_), "EthernetCheckBox", 424, 86, 80, 17);

    terminal_.setParent(client_);
    terminal_.setGeometry(8, 120, 513, 281);
    // setParent hides a widget, so it has to be shown again; it appears with the window.
    terminal_.show();

    // A plain child of the client area, not the main window's own status bar, so no layout places
    // it and render has to.
    statusBar_ = new QStatusBar(client_);
    statusBar_->setObjectName("InfoStatusBar");
    statusBar_->setSizeGripEnabled(false);
    // With the terminal area hidden the view lies under the status line,
    // which must cover it.
    statusBar_->setAutoFillBackground(true);
    statusText_ = new StatusText(statusBar_);
    statusText_->setObjectName("InfoStatusText");
    // The stretch of 1 gives the text the bar's whole width, as its own size policy asks for none.
    statusBar_->addWidget(statusText_, 1);
}

// Makes one menu entry. The object name identifies it, and with this window as the connection's
// context the handler is not called once the window is gone.
QAction* MainWindow::item(
    QMenu* menu, const char* name, const QString& caption, std::function<void()> handler)
{
    QAction* a = menu->addAction(caption);
    a->setObjectName(name);
    connect(a, &QAction::triggered, this, [handler = std::move(handler)] { handler(); });
    return a;
}

void MainWindow::buildMenu()
{
    QMenuBar* bar = menuBar();
    bar->setObjectName("ControllerMainMenu");
    QAction* exit = bar->addAction(QStringLiteral("E&xit"));
    exit->setObjectName("ExitMenu");
    connect(exit, &QAction::triggered, this, [this] { form_.ExitMenuClick(); });

    QMenu* comm = bar->addMenu(QStringLiteral("&Communication"));
    comm->setObjectName("Communication1");
    configMenu_ = comm->addMenu(QStringLiteral("&RS232 Config"));
    configMenu_->setObjectName("ConfigMenu");
    QMenu* ports = configMenu_->addMenu(QStringLiteral("COM &Port"));
    ports->setObjectName("COMPort1");
    item(ports, "NoneMenu", QStringLiteral("&None"), [this] { form_.NoneMenuClick(); });
    for (const ComItem& c : kComItems) {
        const int port = c.port;
        item(ports, c.name, QStringLiteral("COM%1").arg(port), [this, port] { form_.SelectComPort(port); });
    }
    ports->addSeparator();
    item(ports, "SearchAllMenu", QStringLiteral("&Search"), [this] { form_.SearchAllMenuClick(); });
    QMenu* baud = configMenu_->addMenu(QStringLiteral("&Baud"));
    baud->setObjectName("Baud1");
    for (const BaudItem& b : kBaudItems) {
        const int rate = b.rate;
        item(baud, b.name, QString::number(rate), [this, rate] { form_.SetBaudMenu(rate); });
    }
    ethernetMenu_ = comm->addMenu(QStringLiteral("&Ethernet"));
    ethernetMenu_->setObjectName("Ethernet1");
    enetDisconnect_ = item(ethernetMenu_, "EnetDisconnect1", QStringLiteral("&Disconnect"),
        [this] { form_.EnetDisconnect1Click(); });
    enetConnect_ = item(
        ethernetMenu_, "EnetConnect1", QStringLiteral("&Connect"), [this] { form_.EnetConnect1Click(); });

    QMenu* term = bar->addMenu(QStringLiteral("&Terminal"));
    term->setObjectName("Terminal1");
    visibleItem_ = item(term, "VisibleMenu", QStringLiteral("&Visible"), [this] { form_.VisibleMenuClick(); });
    visibleItem_->setCheckable(true);
    QMenu* back = term->addMenu(QStringLiteral("&Background Color"));
    back->setObjectName("BackgroundColor1");
    textColourMenu_ = term->addMenu(QStringLiteral("Te&xt Color"));
    textColourMenu_->setObjectName("ForegroundColor1");
    for (const ColourItem& c : kColourItems) {
        const int code = c.code;
        if (code == 0) {
            back->addSeparator();
            textColourMenu_->addSeparator();
        }
        item(back, c.back, QString::fromLatin1(c.caption), [this, code] { form_.SetBackColorCode(code); });
        item(textColourMenu_, c.text, QString::fromLatin1(c.caption),
            [this, code] { form_.SetTextColorCode(code); });
    }
    fontsItem_ = item(
        term, "TerminalFonts1", QStringLiteral("Terminal &Fonts..."), [this] { form_.TerminalFonts1Click(); });
    item(term, "Clear1", QStringLiteral("C&lear"), [this] { form_.Clear1Click(); });
}

// Can be run at any time and as often as wanted, since it sets states and does not toggle them.
// The order matters in places: sizes before positions, texts before layoutLabels, and showing the
// window last, when it is filled in.
void MainWindow::render()
{
    const auto& f = form_;
    setWindowTitle(q(f.Caption));

    client_->setFixedSize(kClientWidth, f.ClientHeight);
    // The bar takes the bottom 19 pixels: with a client height of 420 it starts at 401.
    statusBar_->setGeometry(0, f.ClientHeight - kStatusBarHeight, kClientWidth, kStatusBarHeight);
    statusBar_->raise();
    // The hint includes the menu bar and the client area's fixed size, so that size has to be set
    // first.
    setFixedSize(sizeHint());

    versionLabel_->setText(q(f.VersionLabel.text));
    auto apply = [](QWidget* w, const Control& c) {
        w->setEnabled(c.enabled);
        w->setVisible(c.visible);
    };
    pickButton_->setText(q(f.PickButton.text));
    apply(pickButton_, f.PickButton);
    uploadButton_->setText(q(f.UploadButton.text));
    apply(uploadButton_, f.UploadButton);
    comNumberLabel_->setText(q(f.ComNumberLabel.text));
    comBaudLabel_->setText(q(f.ComBaudLabel.text));
    comCheckBox_->setText(q(f.ComCheckBox.text));
    comCheckBox_->setChecked(f.ComCheckBox.checked);
    apply(comCheckBox_, f.ComCheckBox);
    ethernetCheckBox_->setText(q(f.EthernetCheckBox.text));
    ethernetCheckBox_->setChecked(f.EthernetCheckBox.checked);
    apply(ethernetCheckBox_, f.EthernetCheckBox);
    statusText_->setStatus(q(f.StatusText));
    // Has to follow the texts above, whose widths it measures.
    layoutLabels();

    // A submenu's entry is its menuAction; enabling or showing the QMenu itself would act on the
    // popup instead.
    configMenu_->menuAction()->setEnabled(f.ConfigMenu.enabled);
    configMenu_->menuAction()->setVisible(f.ConfigMenu.visible);
    ethernetMenu_->menuAction()->setEnabled(f.Ethernet1.enabled);
    ethernetMenu_->menuAction()->setVisible(f.Ethernet1.visible);
    enetConnect_->setEnabled(f.EnetConnect1.enabled);
    enetDisconnect_->setEnabled(f.EnetDisconnect1.enabled);
    visibleItem_->setChecked(f.VisibleMenu.checked);
    fontsItem_->setEnabled(f.TerminalFonts1.enabled);
    textColourMenu_->menuAction()->setVisible(f.ForegroundColor1.visible);

    // The lights follow the lines only while monitoring is on.
    const SerialPort& serial = app_.P.serial;
    if (serial.monitoring()) {
        const LineStates l = serial.lineStates();
        // In the order of lights_: TXD, RXD, DCD, CTS. While monitoring is off this is skipped,
        // and the lights keep what they last showed.
        const bool states[] = { l.txd, l.rxd, l.dcd, l.cts };
        for (std::size_t i = 0; i < lights_.size(); ++i)
            lights_[i]->setLit(states[i]);
    }

    // Disabling the window disables its children too, but their own settings from above take
    // effect again when it is enabled.
    setEnabled(f.Enabled);
    if (f.Visible && !isVisible()) {
        // Centred on its first showing only, so a window hidden and shown again stays where the
        // user moved it. Its size is already set by then.
        if (!shownOnce_) {
            shownOnce_ = true;
            if (const QScreen* s = screen())
                move(s->availableGeometry().center() - rect().center());
        }
        show();
    } else if (!f.Visible && isVisible()) {
        hide();
    }
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    // The form decides; an allowed close ends the process there and then.
    event->ignore();
    // If this call returns, the window is still open, since the event was ignored beforehand.
    form_.FormCloseQuery();
}

void MainWindow::changeEvent(QEvent* event)
{
    QMainWindow::changeEvent(event);
    // The dialog font is set before the controls exist.
    if (event->type() == QEvent::FontChange && client_)
        layoutLabels();
}

// Treats the designed positions as a start and moves the controls only where a wider text needs
// it, so none overlaps its neighbour in the group or passes the right edge. It has to run again
// after each change of text or font.
void MainWindow::layoutLabels()
{
    constexpr int kGap = 4;
    auto fit = [](QWidget* w, int x, int y) {
        // Returns the first free x after the widget. QRect's right edge is x + width - 1, hence
        // the 1 added: at 10 with a width of 38 it returns 48.
        w->setGeometry(x, y, w->sizeHint().width(), w->sizeHint().height());
        return w->geometry().right() + 1;
    };
    // The designed x, or further left when the text would pass the right edge.
    auto within
        = [](int designed, int width, int right) { return std::max(0, std::min(designed, right - width)); };

    // The title grows evenly to both sides of its designed 110 pixels: at a width of 150 it starts
    // at 188, and its middle stays at 263, half the client width.
    const int titleWidth = std::max(110, title_->sizeHint().width());
    title_->setGeometry(
        208 + (110 - titleWidth) / 2, 8, titleWidth, std::max(22, title_->sizeHint().height()));
    const int versionWidth = versionLabel_->sizeHint().width();
    // The right limit is 524: a version text 100 pixels wide moves from 431 to 424, while one of
    // 80 stays.
    versionLabel_->setGeometry(
        within(431, versionWidth, kClientWidth - 2), 10, versionWidth, versionLabel_->sizeHint().height());
    const int ethernetWidth = ethernetCheckBox_->sizeHint().width();
    ethernetCheckBox_->setGeometry(within(424, ethernetWidth, kClientWidth - 2), 86, ethernetWidth, 17);

    // Inside the group, left to right: the lights, "COM:" and the port,
    // "Baud:" and the rate.
    int x = 10;
    for (StatusLight* l : lights_)
        x = fit(l, x, 18) + 2;
    // From here on each control takes its designed x, or 4 pixels after its left neighbour if that
    // is further right: with x at 190 the caption goes to 194, not 186.
    x = fit(comCaption_, std::max(186, x + kGap), 19);
    // Room for "None" as for a port number.
    const int numberWidth = std::max(comNumberLabel_->sizeHint().width(),
        comNumberLabel_->fontMetrics().horizontalAdvance(QStringLiteral("None")) + 2);
    comNumberLabel_->setGeometry(
        std::max(218, x + kGap), 19, numberWidth, comNumberLabel_->sizeHint().height());
    x = comNumberLabel_->geometry().right() + 1;
    x = fit(baudCaption_, std::max(252, x + kGap), 19);
    fit(comBaudLabel_, std::max(286, x + kGap), 19);
}

} // namespace pellomar::ui
