// pellomar.exe: the engine on the Win32 adapters, with its windows.
#include "app/Application.h"
#include "cli/DesktopTranscript.h"
#include "platform/net/RoutedSerialPort.h"
#include "platform/win32/Win32ClientSocket.h"
#include "platform/win32/Win32EventLoop.h"
#include "platform/win32/Win32NetworkStream.h"
#include "platform/win32/Win32SerialPort.h"
#include "ui-win32/Requests.h"
#include "ui-win32/TerminalWindow.h"
#include "ui-win32/Text.h"
#include "ui-win32/UserFolder.h"
#include "ui-win32/Views.h"
#include "ui-win32/Win32Operator.h"

#include <chrono>
#include <cstdio>
#include <exception>
#include <string>
#include <string_view>

namespace {

const char* const kUsage = R"(Usage: pellomar [OPTIONS]

The desktop tool of Pellomar: programs the flash memory of a unit through its
own loader, over an RS-232 serial port or TCP, as a script (.sld) says. It
reads LoaderDefault.ini from the folder it is started in and looks for the
unit on the serial ports COM1 to COM14.

Options:
  --user-folder  start in Documents\Pellomar, the operator's own folder (the
                 Start menu's entry does): made at the first start from the
                 installed examples, then never written by the tool nor
                 touched by an update
  -h, --help     show this help and exit
  --version      show the version and exit
)";

// Idle, the loop wakes for input at once and for the links' news this often.
constexpr DWORD kIdleMs = 5;

// A program of the window subsystem has no console of its own: its output
// goes where its standard output leads, or to the console it was started
// from.
void writeOut(const std::string& text, bool error)
{
    HANDLE out = GetStdHandle(error ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
    if ((!out || out == INVALID_HANDLE_VALUE) && AttachConsole(ATTACH_PARENT_PROCESS))
        out = CreateFileW(L"CONOUT$", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
            nullptr);
    if (!out || out == INVALID_HANDLE_VALUE)
        return;
    DWORD written = 0;
    WriteFile(out, text.data(), DWORD(text.size()), &written, nullptr);
}

// --help and --version are answered without a window; --user-folder is
// noted; anything else on the command line is refused.
bool answeredWithoutWindows(int argc, char** argv, int& status, bool& userFolder)
{
    std::string unknown;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "-h" || arg == "--help" || arg == "/?") {
            writeOut(kUsage, false);
            status = 0;
            return true;
        }
        if (arg == "--version") {
            writeOut(std::string("pellomar ") + PELLOMAR_VERSION_TEXT + "\n", false);
            status = 0;
            return true;
        }
        if (arg == "--user-folder")
            userFolder = true;
        else if (unknown.empty())
            unknown = arg;
    }
    if (!unknown.empty()) {
        const std::string message = "pellomar: unknown argument " + unknown
            + "\nThe tool takes no arguments but --user-folder; pellomar --help tells more.\n";
        writeOut(message, true);
        status = 2;
        return true;
    }
    return false;
}

// Into the operator's own folder, made from the examples at the first start.
// Where it cannot be made the tool does not start elsewhere: it would read
// settings the operator did not write.
bool enterUserFolder()
{
    using namespace pellomar::win32ui;
    std::string why;
    const auto folder = prepareUserFolder(documentsFolder(), installedExamples(), why);
    if (folder && SetCurrentDirectoryW(folder->c_str()))
        return true;
    if (folder)
        why = "cannot change to " + narrow(*folder);
    const std::wstring text
        = L"Error! Cannot prepare the folder Documents\\Pellomar for the settings: " + wide(why);
    MessageBoxW(nullptr, text.c_str(), kTitle, MB_OK | MB_ICONSTOP | MB_TOPMOST);
    return false;
}

} // namespace

int main(int argc, char** argv)
{
    const auto started = std::chrono::steady_clock::now();
    int status = 0;
    bool userFolder = false;
    if (answeredWithoutWindows(argc, argv, status, userFolder))
        return status;
    if (userFolder && !enterUserFolder())
        return 1;
    using namespace pellomar;
    using namespace pellomar::win32ui;

    Win32EventLoop loop;
    Win32SerialPort local(loop);
    // COM numbers that PELLOMAR_COM<n> gives a network port name go there.
    NetworkSerialPort network(loop, Win32NetworkStream::maker(loop));
    RoutedSerialPort serial(loop, local, network);
    Win32ClientSocket socket(loop);
    TerminalWindow terminal;
    // The system's boxes run loops of their own: the links keep moving there.
    Win32Operator op([&loop] { loop.runPolls(); });
    // PELLOMAR_TRANSCRIPT: the links and boxes go through the transcript's decorators.
    std::string transcriptError;
    auto transcript = cli::DesktopTranscript::FromEnvironment(loop, serial, socket, op, transcriptError);
    Platform platform { loop, transcript ? transcript->serial() : static_cast<SerialPort&>(serial),
        transcript ? transcript->socket() : static_cast<ClientSocket&>(socket), terminal.view(),
        transcript ? transcript->op() : static_cast<Operator&>(op) };
    Application app(platform);
    try {
        Views views(app, terminal, &op);
        // A transcript that cannot be written stops no run, an automatic one least of all.
        if (transcript) {
            transcript->OnWriteFailed
                = [](const std::string& text) { writeOut("pellomar: " + text + "\n", true); };
            transcript->attach(app);
        } else if (!transcriptError.empty()) {
            writeOut("pellomar: " + transcriptError + "\n", true);
        }
        loop.preDispatch = [&views](MSG& msg) { return views.dialogMessage(msg); };
        honourRequests(app, views, op, loop, started);
        app.Start();
        for (;;) {
            MsgWaitForMultipleObjectsEx(0, nullptr, kIdleMs, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
            loop.pump();
        }
    } catch (const std::exception& e) {
        MessageBoxW(nullptr, wide(e.what()).c_str(), kTitle, MB_OK | MB_TOPMOST | MB_TASKMODAL);
        return app.FlashFileLoaderForm.AutomaticMode ? 1 : 0;
    }
}
