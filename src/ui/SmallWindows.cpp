#include "ui/SmallWindows.h"

#include "app/Application.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QFocusEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>
#include <QThread>
#include <algorithm>

namespace pellomar::ui {

namespace {

QString q(const std::string& s)
{
    return QString::fromStdString(s);
}

// The label is sized for the text and font it has at this moment; one whose text changes later has
// to be sized again, as ProgressWindow::layoutLabels does.
QLabel* label(QWidget* parent, const char* name, const QString& text, int x, int y)
{
    auto* l = new QLabel(text, parent);
    l->setObjectName(name);
    l->adjustSize();
    l->move(x, y);
    return l;
}

// In an available area of 1920 by 1040 at the origin, a window of 472 by 52 goes to (959 - 235,
// 519 - 25) = (724, 494). Without a screen the window stays where it is.
void centre(QWidget* w)
{
    if (const QScreen* s = w->screen() ? w->screen() : QGuiApplication::primaryScreen())
        w->move(s->availableGeometry().center() - w->rect().center());
}

// Acts only when the visibility really changes. render() runs on every change of a form, and would
// otherwise centre and raise again a window that is already up.
void showOrHide(QWidget* w, bool visible, bool centred)
{
    if (visible && !w->isVisible()) {
        if (centred)
            centre(w);
        w->show();
        w->raise();
    } else if (!visible && w->isVisible()) {
        w->hide();
    }
}

} // namespace

// ---- progress ----------------------------------------------------------------

ProgressWindow::ProgressWindow(TProgressForm& form)
    : QWidget(nullptr, Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint)
    , form_(form)
{
    setObjectName("ProgressForm");
    // A cut value shows its whole text as a tool tip; the window is not
    // activated when it appears, and a click to activate it is not needed.
    setAttribute(Qt::WA_AlwaysShowToolTips);
    // Sizes are in pixels because the window and its designed positions are too; the style hint
    // steers the substitute where the family is not installed.
    QFont f(QStringLiteral("Comic Sans MS"));
    f.setStyleHint(QFont::Cursive);
    f.setPixelSize(11);
    setFont(f);
    setStyleSheet(QStringLiteral("QLabel { color: black }"));
    setFixedSize(430, 154);
    move(0, 0);

    title_ = label(this, "Label1", QStringLiteral("TRANSFER STATUS "), 144, 0);
    QFont big = f;
    big.setPixelSize(15);
    title_->setFont(big);
    auto* nameCaption = label(this, "Label2", QStringLiteral("File Name : "), 8, 80);
    blockName_ = label(this, "BlockNameLabel", {}, 67, 80);
    auto* checksumCaption = label(this, "Label3", QStringLiteral("Checksum :"), 8, 104);
    checksum_ = label(this, "ChecksumLabel", {}, 67, 104);
    auto* addressCaption = label(this, "Label4", QStringLiteral("Load Address :"), 216, 104);
    loadAddress_ = label(this, "LoadAddressLabel", {}, 291, 104);
    auto* sizeCaption = label(this, "Label6", QStringLiteral("File Size"), 216, 80);
    fileSize_ = label(this, "FileSizeLabel", {}, 291, 80);
    auto* dateCaption = label(this, "Label7", QStringLiteral("Date Modified:"), 8, 128);
    dateModified_ = label(this, "DateModifiedLabel", {}, 99, 128);
    // A path keeps its file name at the end when it is cut.
    fields_ = { Field { nameCaption, blockName_, 67, Qt::ElideMiddle, {} },
        Field { checksumCaption, checksum_, 67, Qt::ElideRight, {} },
        Field { addressCaption, loadAddress_, 291, Qt::ElideRight, {} },
        Field { sizeCaption, fileSize_, 291, Qt::ElideRight, {} },
        Field { dateCaption, dateModified_, 99, Qt::ElideRight, {} } };
    bar_ = new QProgressBar(this);
    bar_->setObjectName("FileProgressBar");
    bar_->setGeometry(8, 40, 417, 25);
    bar_->setTextVisible(false);
    cancel_ = new QPushButton(QStringLiteral("Cancel"), this);
    cancel_->setObjectName("CancelButton");
    cancel_->setGeometry(384, 96, 41, 25);
    connect(cancel_, &QPushButton::clicked, this, [this] { form_.CancelButtonClick(); });

    form_.OnChanged = [this] { render(); };
    render();
}

ProgressWindow::~ProgressWindow()
{
    form_.OnChanged = nullptr;
}

void ProgressWindow::render()
{
    setWindowTitle(q(form_.Caption));
    // In the order of fields_, as the loop below pairs the two by index; layoutLabels also relies
    // on that order to know which fields share a row.
    const std::string* texts[] = { &form_.BlockNameLabel, &form_.ChecksumLabel, &form_.LoadAddressLabel,
        &form_.FileSizeLabel, &form_.DateModifiedLabel };
    for (std::size_t i = 0; i < fields_.size(); ++i)
        fields_[i].text = q(*texts[i]);
    layoutLabels();
    // The range goes first, because QProgressBar ignores a value outside it. A position of 130
    // with a BarMax of 100 is drawn as 100; std::clamp needs BarMax to be at least 0. The
    // valueChanged signal sent from here is what UploadScreenshotOnRequest waits for.
    bar_->setRange(0, form_.BarMax);
    bar_->setValue(std::clamp(form_.BarPosition, 0, form_.BarMax));
    cancel_->setEnabled(form_.CancelButton.enabled);
    cancel_->setVisible(form_.CancelButton.visible);
    // Tested before showOrHide changes the answer: each new appearance starts at the top left,
    // while a window already up stays where the operator has put it.
    if (form_.Visible && !isVisible())
        move(0, 0);
    showOrHide(this, form_.Visible, false);
}

void ProgressWindow::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // The window's font is set before its labels exist.
    if (event->type() == QEvent::FontChange && title_)
        layoutLabels();
}

// Works in a fixed order: title, captions, then values, since the room for a value depends on
// where the captions ended up. It cuts from the whole text kept in each Field, never from the
// label's shortened one, so it can be run again at any time.
void ProgressWindow::layoutLabels()
{
    constexpr int kGap = 4;
    const int right = width() - kGap;
    const QSize titleSize = title_->sizeHint();
    // At least the designed 149 pixels and at most the window's width. A title needing 300 pixels
    // moves left from 144 to 430 - 300 = 130 so that its end stays inside.
    const int titleWidth = std::min(std::max(149, titleSize.width()), width());
    title_->setGeometry(std::min(144, width() - titleWidth), 0, titleWidth, std::max(20, titleSize.height()));
    for (Field& f : fields_)
        f.caption->resize(f.caption->sizeHint());
    // The right-hand captions make room for the left-hand ones if need be.
    for (auto [left, second] : { std::pair { 0, 3 }, std::pair { 1, 2 } }) {
        // Fields 0 and 3 share one row, 1 and 2 the next. A left caption whose last pixel is 217
        // pushes its neighbour from 216 to 217 + 1 + 8 = 226; the min then keeps that neighbour
        // inside the right margin.
        QLabel* c = fields_[std::size_t(second)].caption;
        const int x = std::max(216, fields_[std::size_t(left)].caption->geometry().right() + 1 + 2 * kGap);
        c->move(std::min(x, right - c->width()), c->y());
    }
    for (std::size_t i = 0; i < fields_.size(); ++i) {
        Field& f = fields_[i];
        const QRect caption = f.caption->geometry();
        // The designed place, unless the caption reaches too far: one ending at pixel 77 moves a
        // value designed for 67 to 77 + 1 + 4 = 82.
        const int x = std::max(f.valueX, caption.right() + 1 + kGap);
        int limit = right;
        if (i == 0 || i == 1) // before the caption to the right
            limit = fields_[i == 0 ? 3 : 2].caption->x() - kGap;
        // A value at 291 has 426 - 291 = 135 pixels. The lower bound of 0 covers a caption that
        // leaves nothing over.
        const int room = std::max(0, limit - x);
        const QFontMetrics fm = f.value->fontMetrics();
        const QString shown = fm.elidedText(f.text, f.elide, room);
        f.value->setText(shown);
        // elidedText returns a text that fits unchanged, so a difference means it was cut. Setting
        // an empty tip removes the one left from an earlier, longer value.
        f.value->setToolTip(shown == f.text ? QString() : f.text);
        // Never wider than the room, so a value cannot run over the caption to its right.
        f.value->setGeometry(x, caption.y(), std::min(room, f.value->sizeHint().width()),
            std::max(caption.height(), f.value->sizeHint().height()));
    }
}

// ---- information ---------------------------------------------------------------

InfoWindow::InfoWindow(TInfoForm& form)
    : QWidget(nullptr, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowStaysOnTopHint)
    , form_(form)
    , label_(new QLabel(this))
{
    setObjectName("InfoForm");
    setFixedSize(472, 52);
    label_->setObjectName("Label1");
    QFont f = font();
    f.setPixelSize(16);
    f.setBold(true);
    label_->setFont(f);
    label_->setAlignment(Qt::AlignCenter);
    label_->setGeometry(0, 0, 472, 52);
    form_.OnChanged = [this] { render(); };
    render();
}

InfoWindow::~InfoWindow()
{
    form_.OnChanged = nullptr;
}

// Caption and text are set before the window is shown, so it comes up with its current text.
// Changing them while it is up does not move it, because showOrHide centres only a hidden window.
void InfoWindow::render()
{
    setWindowTitle(q(form_.Caption));
    label_->setText(q(form_.Label1));
    showOrHide(this, form_.Visible, true);
}

// ---- splash ------------------------------------------------------------------------

SplashWindow::SplashWindow(TSplashForm& form)
    : QWidget(nullptr, Qt::SplashScreen | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint)
    , form_(form)
{
    setObjectName("SplashForm");
    setWindowTitle(QStringLiteral("SplashForm"));
    form_.OnChanged = [this] { render(); };
    // If the form is already visible, this call shows the splash and waits for its first paint
    // before the constructor returns.
    render();
}

SplashWindow::~SplashWindow()
{
    form_.OnChanged = nullptr;
}

void SplashWindow::render()
{
    // The size has to be right before showOrHide, which centres the window by it.
    setFixedSize(form_.Width, form_.Height);
    const int kind = int(form_.Shown);
    // The picture is drawn again only when its kind changes, not on each change of the form. For
    // None the image is null and paintEvent leaves the window white.
    if (kind != pictureKind_) {
        pictureKind_ = kind;
        switch (form_.Shown) {
        case TSplashForm::Picture::ZKD:
            picture_ = drawZkdPicture();
            break;
        case TSplashForm::Picture::JVX:
            picture_ = drawJvxPicture();
            break;
        case TSplashForm::Picture::None:
            picture_ = QImage();
            break;
        }
        update();
    }
    // Both values are taken before the show: afterwards isVisible() is already true, and a paint
    // made during the show would be missed in the count.
    const bool appearing = form_.Visible && !isVisible();
    const int paintsBefore = paints_;
    showOrHide(this, form_.Visible, true);
    if (appearing)
        paintBeforeThePause(paintsBefore);
}

void SplashWindow::paintBeforeThePause(int paintsBefore)
{
    // The engine pauses right after showing the splash, with one pass of the
    // loop before: too early where the window system maps the window and
    // asks for its first paint a little later (a window manager between),
    // and the pause would show the desktop through the window. Nothing else
    // of the tool runs yet; operator input waits.
    constexpr int kFirstPaintWaitMs = 500;
    QElapsedTimer waited;
    waited.start();
    // Ends at the first paint, when the splash is hidden meanwhile, or after 500 ms. Other events
    // are delivered here, so render() can be entered again; while the splash stays visible, that
    // inner call sees nothing appearing and does not wait a second time.
    while (paints_ == paintsBefore && isVisible() && waited.elapsed() < kFirstPaintWaitMs) {
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        // The short sleep keeps the wait from using a whole processor; it is skipped once the
        // paint has come.
        if (paints_ == paintsBefore)
            QThread::msleep(2);
    }
}

void SplashWindow::paintEvent(QPaintEvent*)
{
    // This count is what paintBeforeThePause watches.
    ++paints_;
    QPainter p(this);
    p.fillRect(rect(), Qt::white);
    if (!picture_.isNull())
        p.drawImage(0, 0, picture_);
}

void SplashWindow::mousePressEvent(QMouseEvent*)
{
    // Called for any mouse button anywhere on the splash, whichever picture is shown.
    form_.ZKDImageClick();
}

// ---- Ethernet dialog ----------------------------------------------------------------

EthernetDialog::EthernetDialog(TClientSocketForm& form)
    : QWidget(nullptr, Qt::Tool | Qt::WindowStaysOnTopHint)
    , form_(form)
{
    setObjectName("ClientSocketForm");
    QFont f(QStringLiteral("MS Sans Serif"));
    f.setStyleHint(QFont::SansSerif);
    f.setPixelSize(11);
    setFont(f);
    setFixedSize(398, 102);

    label(this, "Label6", QStringLiteral("IP Address"), 32, 16);
    label(this, "Label7", QStringLiteral("Port "), 288, 16);
    portEdit_ = new QLineEdit(this);
    portEdit_->setObjectName("PortNumberTxEdit");
    portEdit_->setGeometry(317, 12, 52, 21);
    portEdit_->setMaxLength(5);
    connect(portEdit_, &QLineEdit::textEdited, this,
        [this](const QString& t) { form_.PortNumberTxEdit.text = t.toStdString(); });
    portEdit_->installEventFilter(this);
    for (int i = 0; i < 4; ++i) {
        auto* e = new QLineEdit(this);
        e->setObjectName(QStringLiteral("IPEdit%1").arg(i + 1));
        e->setGeometry(109 + 40 * i, 12, 28, 21);
        e->setMaxLength(3);
        connect(e, &QLineEdit::textEdited, this,
            [this, i](const QString& t) { form_.IPEdit[i].text = t.toStdString(); });
        e->installEventFilter(this);
        ipEdits_[std::size_t(i)] = e;
    }

    connectButton_ = new QPushButton(this);
    connectButton_->setObjectName("ConnectButton");
    connectButton_->setGeometry(152, 48, 105, 25);
    connectButton_->setDefault(true);
    connect(connectButton_, &QPushButton::clicked, this, [this] {
        form_.FocusedEdit = -1;
        form_.ConnectButtonClick();
        focusRequested();
    });
    // Tab goes left to right as the dialog looks: the address, the port,
    // then the Connect button, which Enter presses.
    for (int i = 0; i < 3; ++i)
        setTabOrder(ipEdits_[std::size_t(i)], ipEdits_[std::size_t(i + 1)]);
    setTabOrder(ipEdits_[3], portEdit_);
    setTabOrder(portEdit_, connectButton_);
    disconnectButton_ = new QPushButton(this);
    disconnectButton_->setObjectName("DisconnectButton");
    disconnectButton_->setGeometry(320, 56, 105, 17);
    disconnectButton_->setFocusPolicy(Qt::NoFocus);
    connect(disconnectButton_, &QPushButton::clicked, this, [this] { form_.DisconnectButtonClick(); });

    statusBar_ = new QStatusBar(this);
    statusBar_->setObjectName("EnetStatusBar");
    statusBar_->setSizeGripEnabled(false);
    statusBar_->setGeometry(0, 102 - 19, 398, 19);
    statusText_ = new QLabel(statusBar_);
    statusBar_->addWidget(statusText_, 1);

    form_.OnChanged = [this] { render(); };
    render();
}

EthernetDialog::~EthernetDialog()
{
    form_.OnChanged = nullptr;
}

// Numbers the edits as form_.FocusedEdit does: 0 to 3 for the address, 4 for the port, -1 for
// anything else, a null pointer included. editAt is the reverse and gives null for -1.
int EthernetDialog::editIndex(const QObject* o) const
{
    for (int i = 0; i < 4; ++i) {
        if (o == ipEdits_[std::size_t(i)])
            return i;
    }
    return o == portEdit_ ? 4 : -1;
}

QLineEdit* EthernetDialog::editAt(int i) const
{
    if (i >= 0 && i < 4)
        return ipEdits_[std::size_t(i)];
    return i == 4 ? portEdit_ : nullptr;
}

void EthernetDialog::render()
{
    setWindowTitle(q(form_.Caption));
    auto sync = [](QLineEdit* e, const Control& c) {
        // Written only when different, because setText moves the cursor to the end. Typed text is
        // already in the form, so a render during typing leaves the edit alone.
        if (e->text() != q(c.text))
            e->setText(q(c.text));
        e->setEnabled(c.enabled);
        e->setVisible(c.visible);
    };
    for (int i = 0; i < 4; ++i)
        sync(ipEdits_[std::size_t(i)], form_.IPEdit[i]);
    sync(portEdit_, form_.PortNumberTxEdit);
    connectButton_->setText(q(form_.ConnectButton.text));
    connectButton_->setEnabled(form_.ConnectButton.enabled);
    disconnectButton_->setText(q(form_.DisconnectButton.text));
    disconnectButton_->setVisible(form_.DisconnectButton.visible);
    statusText_->setText(q(form_.EnetStatusBar));
    // Disables all the children as well, so it comes before focusRequested, which passes over a
    // disabled edit.
    setEnabled(form_.Enabled);

    const bool appearing = form_.Visible && !isVisible();
    showOrHide(this, form_.Visible, true);
    if (appearing) {
        // An edit gets the keyboard only in an active window, so the activation is asked for along
        // with the focus.
        activateWindow();
        focusRequested();
    }
}

void EthernetDialog::focusRequested()
{
    QLineEdit* e = editAt(form_.FocusedEdit);
    if (!e || !e->isEnabled() || e->hasFocus())
        return;
    // setFocus delivers the other edit's FocusOut before it returns, and the flag marks that as
    // the program's own move. Otherwise, sending the focus back from edit 1 to edit 0 would queue
    // a check of edit 1, which the operator never chose to leave. FocusIn is still recorded.
    movingFocus_ = true;
    e->setFocus(Qt::OtherFocusReason);
    movingFocus_ = false;
}

// Follows the focus of the five edits for the form and consumes nothing, so they behave as usual.
// Leaving the port edit (index 4) starts no check.
bool EthernetDialog::eventFilter(QObject* watched, QEvent* event)
{
    const int i = editIndex(watched);
    if (i < 0)
        return QWidget::eventFilter(watched, event);
    if (event->type() == QEvent::FocusIn) {
        form_.FocusedEdit = i;
    } else if (event->type() == QEvent::FocusOut && i < 4 && !movingFocus_) {
        // A box or menu taking the focus for a while is not leaving the edit.
        const Qt::FocusReason why = static_cast<QFocusEvent*>(event)->reason();
        if (why != Qt::ActiveWindowFocusReason && why != Qt::PopupFocusReason) {
            // After the focus has settled, so a box opened by the check does
            // not run inside Qt's focus change.
            QMetaObject::invokeMethod(
                this, [this, i] { leaveAddressEdit(i); }, Qt::QueuedConnection);
        }
    }
    return QWidget::eventFilter(watched, event);
}

// Runs from the event queue, when the new focus is known. That is stored before IPEditExit, so the
// form can put another index in its place, and focusRequested then carries out whatever
// FocusedEdit holds. With the focus on a button the stored index is -1 and, unless the form
// changes it, nothing moves.
void EthernetDialog::leaveAddressEdit(int i)
{
    const QWidget* now = QApplication::focusWidget();
    form_.FocusedEdit = editIndex(now);
    form_.IPEditExit(i);
    focusRequested();
}

void EthernetDialog::keyPressEvent(QKeyEvent* event)
{
    // The edits and the button leave Enter and Escape to the window.
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        form_.EnterPressed();
        focusRequested();
        return;
    case Qt::Key_Escape:
        form_.FormClose();
        return;
    default:
        QWidget::keyPressEvent(event);
    }
}

void EthernetDialog::closeEvent(QCloseEvent* event)
{
    // The form hides itself when it allows the close.
    event->ignore();
    form_.FormClose();
}

} // namespace pellomar::ui
