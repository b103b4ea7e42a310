#include "app/MainForm.h"

#include "app/Application.h"

namespace pellomar {

TFlashFileLoaderForm::TFlashFileLoaderForm(Application& app)
    : App(app)
    , P(app.P)
    , JustUploadTimer(P.loop.createTimer())
    , CommandTimer(P.loop.createTimer())
    , ConnectionTimer(P.loop.createTimer())
    , CCHECKTimer1(P.loop.createTimer())
{
    JustUploadTimer->setInterval(1);
    CommandTimer->setInterval(15000);
    ConnectionTimer->setInterval(5000);
    CCHECKTimer1->setInterval(6010);
    wireEvents();
    CCHECKTimer1->setEnabled(true);
}

TFlashFileLoaderForm::~TFlashFileLoaderForm()
{
    P.serial.OnTriggerAvail = nullptr;
    P.serial.OnDataTap = nullptr;
    P.serial.OnLinesChanged = nullptr;
    P.serial.OnDeviceGone = nullptr;
    P.socket.OnConnect = nullptr;
    P.socket.OnRead = nullptr;
    P.socket.OnError = nullptr;
    P.socket.OnDisconnect = nullptr;
    P.terminal.OnKeyPress = nullptr;
    P.terminal.OnDblClick = nullptr;
}

void TFlashFileLoaderForm::wireEvents()
{
    JustUploadTimer->OnTimer = [this] { JustUploadTimerTimer(); };
    CommandTimer->OnTimer = [this] { CommandTimerTimer(); };
    ConnectionTimer->OnTimer = [this] { ConnectionTimerTimer(); };
    CCHECKTimer1->OnTimer = [this] { CCHECKTimer1Timer(); };

    P.serial.OnTriggerAvail = [this](int count) { ApdComPort1TriggerAvail(count); };
    // The terminal view is bound to the serial port and shows every byte.
    P.serial.OnDataTap = [this](const std::uint8_t* data, std::size_t n) {
        P.terminal.WriteString(std::string_view(reinterpret_cast<const char*>(data), n));
    };
    P.serial.OnLinesChanged = [this] { Changed(); };
    P.serial.OnDeviceGone = [this](const std::string&) {
        SerialDeviceGone = true;
        SerialDeviceGoneAt = P.loop.now();
        Changed();
    };

    P.socket.OnConnect = [this] { ClientSocket1Connect(); };
    P.socket.OnRead = [this] { ClientSocket1Read(); };
    P.socket.OnError = [this](SocketError kind, int& code) { ClientSocket1Error(kind, code); };
    P.socket.OnDisconnect = [this] { EnetLinkUp = false; };

    P.terminal.OnKeyPress = [this](char& key, bool& consumed) { AdTerminal1KeyPress(key, consumed); };
    P.terminal.OnDblClick = [this] { AdTerminal1DblClick(); };
}

void TFlashFileLoaderForm::Changed()
{
    if (OnViewChanged)
        OnViewChanged();
}

void TFlashFileLoaderForm::ShowStatus(std::string_view text)
{
    StatusText = std::string(text);
    Changed();
}

void TFlashFileLoaderForm::ShowMessage(const std::string& text)
{
    P.op.ShowMessage(App.Title, text);
}

void TFlashFileLoaderForm::disable_btns()
{
    UploadButton.enabled = false;
    PickButton.enabled = false;
    Changed();
}

void TFlashFileLoaderForm::enable_btns()
{
    UploadButton.enabled = true;
    PickButton.enabled = true;
    Changed();
    P.terminal.setFocus();
}

void TFlashFileLoaderForm::FormShow()
{
    VersionLabel.text = kVersionText;
    Changed();
    ReadSettings();
    SetAwaitedPrompt(PromptCharB);

    if (SkipStartupSearch) {
        disable_btns();
    } else {
        int result;
        if (ConfiguredComPort == 0)
            result = process_com();
        else if (check_com(ConfiguredComPort) > 0)
            result = 1;
        else
            result = process_com();

        if (result == -1 && !AutomaticMode) {
            FallBackToConfiguredPort();
        } else {
            ComCheckBox.enabled = false;
            Changed();
        }
        SetLightMonitoring(P.serial.isOpen() && ComNumberLabel.text != "None");
    }

    App.SplashForm.Hide();

    if (AutomaticMode) {
        if (!P.serial.isOpen()) {
            ShowMessage("Error!! COM port communication failed. Please check RS232 connection/INI settings. "
                        "Exiting application");
        } else {
            ShowStatus("Uploading file(s). Please wait....");
            P.loop.pump();
            Enabled = false;
            Changed();
            ScriptFilePath = AutoScriptPath;
            read_ini();
            AutoRunSucceeded = StatusText == "SUCCESS. Reading script file complete";
            Enabled = true;
            ShowStatus(" ");
            P.loop.pump();
        }
        JustUploadTimer->setEnabled(true);
        return;
    }
    P.terminal.setFocus();
}

bool TFlashFileLoaderForm::FormCloseQuery()
{
    if (!UploadIdle) {
        // The transfer goes on under the question: a wait for the answer
        // would starve the unit, which then drops the upload. The answer is
        // acted on when it comes; a second request finds the box still open.
        if (!CloseQuestionOpen) {
            CloseQuestionOpen = true;
            P.op.AskYesNoLater("Loader GUI : Confirm Exit",
                "File upload in progress.\rAre you sure you want to cancel upload and exit the application?",
                [this](bool yes) {
                    CloseQuestionOpen = false;
                    if (yes)
                        endProgram();
                });
        }
        return false;
    }
    endProgram();
    return true; // not reached: the process has ended
}

void TFlashFileLoaderForm::endProgram()
{
    if (!AutomaticMode) {
        Visible = false;
        Changed();
    }
    P.loop.exitProcess(0);
}

void TFlashFileLoaderForm::ExitMenuClick()
{
    FormCloseQuery();
}

void TFlashFileLoaderForm::SetUploadStreaming(bool on)
{
    UploadStreaming = on;
    transferStateChanged();
}

void TFlashFileLoaderForm::SetUploadIdle(bool idle)
{
    UploadIdle = idle;
    transferStateChanged();
}

void TFlashFileLoaderForm::transferStateChanged()
{
    // The font dialog, and the Ethernet dialog with its connect and its
    // boxes; the link menus are hidden by the transfer itself.
    const bool free = UploadIdle && !UploadStreaming;
    auto& enet = App.ClientSocketForm;
    const bool changed = TerminalFonts1.enabled != free || enet.Enabled != free;
    TerminalFonts1.enabled = free;
    enet.Enabled = free;
    if (!changed)
        return;
    Changed();
    enet.changed();
}

void TFlashFileLoaderForm::JustUploadTimerTimer()
{
    JustUploadTimer->setEnabled(false);
    Visible = false;
    Changed();
    P.loop.exitProcess(AutoRunSucceeded ? 0 : 1);
}

} // namespace pellomar
