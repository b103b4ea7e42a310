// pellomar: the engine on the Qt adapters, with its windows.
#include "app/Application.h"
#include "cli/DesktopTranscript.h"
#include "platform/net/RoutedSerialPort.h"
#include "platform/qt/NetworkStream_unix.h"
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
#include <cstdio>
#include <exception>
#include <string_view>

namespace {

const char* const kUsage = R"(Usage: pellomar [QT-OPTIONS]

The desktop tool of Pellomar: programs the flash memory of a unit through its
own loader, over an RS-232 serial port or TCP, as a script (.sld) says. It
reads LoaderDefault.ini from the folder it is started in and looks for the
unit on the serial ports; see pellomar(1).

Options:
  -h, --help     show this help and exit
  --version      show the version and exit

Qt's options for graphical programs, such as -platform NAME and -style NAME,
are taken by Qt.
)";

// --help and --version are answered before Qt looks for a display, so they
// work where there is none (a packager's build host, a console login).
bool answeredWithoutWindows(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "-h" || arg == "--help") {
            std::fputs(kUsage, stdout);
            return true;
        }
        if (arg == "--version") {
            std::printf("pellomar %s\n", PELLOMAR_VERSION_TEXT);
            return true;
        }
    }
    return false;
}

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
    if (answeredWithoutWindows(argc, argv))
        return 0;
    using namespace pellomar;
    PellomarApplication qapp(argc, argv);
    QApplication::setApplicationName(QString::fromLatin1(kApplicationTitle));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/pellomar.svg")));

    QtEventLoop loop;
    QtSerialPort local(loop);
    // COM numbers that PELLOMAR_COM<n> gives a network port name go there.
    NetworkSerialPort network(loop, UnixNetworkStream::maker());
    RoutedSerialPort serial(loop, local, network);
    QtClientSocket socket;
    ui::TerminalWidget terminal;
    ui::QtOperator op;
    // PELLOMAR_TRANSCRIPT: the links and boxes go through the transcript's decorators.
    std::string transcriptError;
    auto transcript = cli::DesktopTranscript::FromEnvironment(loop, serial, socket, op, transcriptError);
    Platform platform { loop, transcript ? transcript->serial() : static_cast<SerialPort&>(serial),
        transcript ? transcript->socket() : static_cast<ClientSocket&>(socket), terminal.view(),
        transcript ? transcript->op() : static_cast<Operator&>(op) };
    Application app(platform);
    try {
        ui::Views views(app, terminal);
        op.setOwner(&views.main);
        // A transcript that cannot be written stops no run, an automatic one least of all.
        if (transcript)
            transcript->attach(app);
        else if (!transcriptError.empty())
            std::fprintf(stderr, "pellomar: %s\n", transcriptError.c_str());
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
