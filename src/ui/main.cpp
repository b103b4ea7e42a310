// pellomar: the engine on the Qt adapters, with its windows.
#include "app/Application.h"
#include "platform/qt/QtClientSocket.h"
#include "platform/qt/QtEventLoop.h"
#include "platform/qt/QtSerialPort.h"
#include "ui/QtOperator.h"
#include "ui/Screenshot.h"
#include "ui/TerminalWidget.h"
#include "ui/Views.h"

#include <QApplication>
#include <QIcon>
#include <QMessageBox>
#include <chrono>
#include <exception>

namespace {

// An error that escapes an event handler is shown, and the loop goes on.
class PellomarApplication : public QApplication {
public:
    using QApplication::QApplication;
    bool notify(QObject* receiver, QEvent* event) override
    {
        try {
            return QApplication::notify(receiver, event);
        } catch (const std::exception& e) {
            QMessageBox::critical(nullptr, applicationName(), QString::fromLocal8Bit(e.what()));
            return false;
        }
    }
};

} // namespace

int main(int argc, char** argv)
{
    const auto started = std::chrono::steady_clock::now();
    using namespace pellomar;
    PellomarApplication qapp(argc, argv);
    QApplication::setApplicationName(QString::fromLatin1(kApplicationTitle));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/pellomar.svg")));

    QtEventLoop loop;
    QtSerialPort serial(loop);
    QtClientSocket socket;
    ui::TerminalWidget terminal;
    ui::QtOperator op;
    Platform platform { loop, serial, socket, terminal.view(), op };
    Application app(platform);
    try {
        ui::Views views(app, terminal);
        op.setOwner(&views.main);
        ui::ScreenshotOnRequest(views.main);
        ui::UploadScreenshotOnRequest(views, op);
        ui::ExitWhenShownOnRequest(views.main, started);
        app.Start();
        return qapp.exec();
    } catch (const std::exception& e) {
        QMessageBox::critical(
            nullptr, QString::fromLatin1(kApplicationTitle), QString::fromLocal8Bit(e.what()));
        return app.FlashFileLoaderForm.AutomaticMode ? 1 : 0;
    }
}
