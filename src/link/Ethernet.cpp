// The TCP link: the Ethernet dialog's connect, the connect and error events,
// the Ethernet menu and the one automatic reconnect.
#include "app/Application.h"

#include <cctype>
#include <optional>

namespace pellomar {

namespace {

// Whole-text integer conversion: optional leading blanks, an optional sign
// and digits, nothing after them. Nothing for anything else.
std::optional<long long> toInteger(const std::string& text)
{
    std::size_t i = 0;
    while (i < text.size() && text[i] == ' ')
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    if (i == text.size())
        return std::nullopt;
    long long value = 0;
    for (; i < text.size(); ++i) {
        if (!std::isdigit(static_cast<unsigned char>(text[i])))
            return std::nullopt;
        if (value > 1'000'000'000LL)
            return std::nullopt;
        value = value * 10 + (text[i] - '0');
    }
    return negative ? -value : value;
}

bool isDottedQuad(const std::string& text)
{
    int parts = 0;
    std::size_t i = 0;
    while (i <= text.size()) {
        std::size_t j = text.find('.', i);
        if (j == std::string::npos)
            j = text.size();
        const std::string part = text.substr(i, j - i);
        if (part.empty() || part.size() > 3)
            return false;
        for (char c : part) {
            if (!std::isdigit(static_cast<unsigned char>(c)))
                return false;
        }
        if (std::stoi(part) > 255)
            return false;
        ++parts;
        i = j + 1;
        if (j == text.size())
            break;
    }
    return parts == 4;
}

} // namespace

// ---- the dialog ---------------------------------------------------------------

void TClientSocketForm::Show()
{
    Visible = true;
    // The views give the focus as the dialog appears, before FormShow has
    // run: they must know by then where FormShow puts it, or the first
    // edit in their tab order (the port edit, once enabled) takes it.
    FocusedEdit = 0;
    changed();
    FormShow();
}

void TClientSocketForm::Hide()
{
    if (!Visible)
        return;
    Visible = false;
    changed();
}

void TClientSocketForm::FormShow()
{
    if (auto ip = app_.P.op.LocalIPv4())
        EnetStatusBar = "Note: Computer's IP Addr = " + *ip;
    else
        app_.FlashFileLoaderForm.ShowMessage("Error! Invalid IP Address / Port #");
    FocusedEdit = 0;
    changed();
}

bool TClientSocketForm::FormClose()
{
    if (app_.P.socket.Tag == 1)
        return false;
    Hide();
    return true;
}

bool TClientSocketForm::IPEditExit(int i)
{
    if (i < 0 || i > 3)
        return true;
    auto& M = app_.FlashFileLoaderForm;
    const auto value = toInteger(IPEdit[i].text);
    bool accepted = true;
    if (!value) {
        M.ShowMessage("Error! Invalid IP Address");
        FocusedEdit = i;
        accepted = false;
    } else if (*value < 0 || *value > 255) {
        M.ShowMessage("Error! Number must be between 0 - 255");
        FocusedEdit = i;
        accepted = false;
    }
    changed();
    return accepted;
}

void TClientSocketForm::EnterPressed()
{
    if (!Visible || !Enabled || !ConnectButton.enabled)
        return;
    if (FocusedEdit >= 0 && FocusedEdit < 4 && !IPEditExit(FocusedEdit))
        return;
    FocusedEdit = -1;
    ConnectButtonClick();
}

void TClientSocketForm::EnableFields()
{
    ConnectButton.enabled = true;
    PortNumberTxEdit.enabled = true;
    for (auto& e : IPEdit)
        e.enabled = true;
    changed();
}

void TClientSocketForm::DisconnectButtonClick()
{
    app_.P.socket.Close();
    EnableFields();
}

void TClientSocketForm::ConnectButtonClick()
{
    if (ConnectBusy)
        return;
    ConnectBusy = true;
    Platform& P = app_.P;
    auto& M = app_.FlashFileLoaderForm;
    P.op.SetCursor(Cursor::Hourglass);

    if (P.socket.Active()) {
        P.op.SetCursor(Cursor::Arrow);
        ConnectBusy = false;
        return;
    }

    const auto port = toInteger(PortNumberTxEdit.text);
    if (port && *port > 65535) {
        M.ShowMessage("Error! Port # must be less than 65535");
        FocusedEdit = 4;
    } else {
        const std::string address
            = IPEdit[0].text + "." + IPEdit[1].text + "." + IPEdit[2].text + "." + IPEdit[3].text;
        if (!port || *port < 0 || !isDottedQuad(address)) {
            M.ShowMessage("Error! Invalid IP Address / Port #");
            if (PortNumberTxEdit.enabled)
                FocusedEdit = 4;
        } else {
            P.socket.Address = address;
            P.socket.Port = int(*port);
            P.socket.Tag = 1;
            M.ShowStatus("Attempting Ethernet connection. Please wait....");
            P.socket.Open();

            ConnectButton.enabled = false;
            PortNumberTxEdit.enabled = false;
            for (auto& e : IPEdit)
                e.enabled = false;
            changed();
            M.ConnectionTimer->Tag = 0;
            M.ConnectionTimer->setEnabled(true);
            P.loop.pump();

            for (int passes = 0; P.socket.Tag == 1 && !M.EnetClosedByUser && !P.socket.Active();) {
                if (passes >= 5001 || M.ConnectionTimer->Tag == 1) {
                    M.ConnectionTimer->setEnabled(false);
                    DisconnectButtonClick();
                    M.ShowMessage("Error! Cannot connect to server. Check IP Address");
                    M.EthernetCheckBox.checked = false;
                    M.Changed();
                    P.socket.Tag = 0;
                    M.SetTryEnetAgainFlag(false);
                    break;
                }
                passes += P.loop.idle(5001 - passes);
                P.loop.pump();
            }
            M.ConnectionTimer->setEnabled(false);
        }
    }

    P.op.SetCursor(Cursor::Arrow);
    if (P.socket.Active() && Visible)
        Hide();
    ConnectBusy = false;
    P.terminal.ClearAll();
}

// ---- the main window's side --------------------------------------------------

void TFlashFileLoaderForm::ConnectionTimerTimer()
{
    ConnectionTimer->setEnabled(false);
    ConnectionTimer->Tag = 1;
}

bool TFlashFileLoaderForm::SetTryEnetAgainFlag(bool value)
{
    TryEnetAgainFlag = value;
    return value;
}

void TFlashFileLoaderForm::EnetConnect1Click()
{
    EnetClosedByUser = false;
    SerialDeviceGone = false; // the operator asks for Ethernet now
    App.ClientSocketForm.Show();
}

void TFlashFileLoaderForm::EnetDisconnect1Click()
{
    if (!SocketConnected() && EnetConnect1.enabled)
        return;
    EnetClosedByUser = true;
    WaitingForPrompt = 0;
    CommandTimer->setEnabled(false);
    EnetLinkUp = false;
    P.socket.Close();
    ShowStatus("Ethernet connection closed");
    disable_btns();

    ConfigMenu.enabled = true;
    EnetConnect1.enabled = true;
    EthernetCheckBox.checked = false;
    Changed();
    App.ClientSocketForm.EnableFields();

    P.socket.Close();
    App.ProgressForm.HideProgressForm();
    P.op.SetCursor(Cursor::Arrow);
}

void TFlashFileLoaderForm::ClientSocket1Connect()
{
    ++EthernetConnectionGeneration;
    EnetLinkUp = true;
    if (!TryEnetAgainFlag)
        P.terminal.ClearAll();
    P.terminal.setEnabled(true);
    P.terminal.setFocus();
    P.socket.Tag = 0;
    ShowStatus("Connection established. Verifying prompt....");

    ProbingPrompt = 1;
    // A socket error ends the check where it happens, as a raised error
    // would: the prompt character stays as it was.
    const int errorsBefore = P.socket.ErrorCount();
    auto failed = [&] { return P.socket.ErrorCount() != errorsBefore; };
    if (!SendCOMCmd_GetPrompt("\r") && !failed()) {
        SetAwaitedPrompt(AwaitedPromptChar == PromptCharA ? PromptCharB : PromptCharA);
        SendCOMCmd_GetPrompt("\r");
    }
    if (failed())
        ShowMessage("Note: Ethernet connection not responding.");
    ProbingPrompt = 0;

    ShowStatus("Connect via Ethernet successful");
    if (!TryEnetAgainFlag)
        enable_btns();
    ConfigMenu.enabled = false;
    EnetConnect1.enabled = false;
    EthernetCheckBox.checked = true;
    Changed();
}

int TFlashFileLoaderForm::ClientSocketTryAgain(int clear)
{
    EnetDisconnect1Click();
    P.loop.sleep(200);
    App.ClientSocketForm.ConnectButtonClick();
    P.loop.pump();
    if (!SocketConnected())
        return 0;
    enable_btns();
    P.loop.sleep(900);
    SendString(CommandText);
    if (clear != 0)
        SetTryEnetAgainFlag(false);
    return 1;
}

void TFlashFileLoaderForm::ReadyForReconnect()
{
    if (SocketConnected())
        return;
    // No attempt of an earlier try may still be under way; the try waits for
    // its own outcome (the earlier failure's disconnect set
    // EnetClosedByUser, which would end its wait at once), and a refusal is
    // the first failure of this try, not the one reconnect used up.
    P.socket.Close();
    P.socket.Tag = 0;
    EnetClosedByUser = false;
    SetTryEnetAgainFlag(false);
}

void TFlashFileLoaderForm::ClientSocket1Error(SocketError, int& errorCode)
{
    errorCode = 0;
    if (SocketErrorBusy) {
        ClientSocketTryAgain(0);
    } else {
        SocketErrorBusy = true;
        const bool linkWasUp = EnetLinkUp;
        EnetLinkUp = false;
        auto reopenDialog = [&] {
            App.ClientSocketForm.EnableFields();
            EthernetCheckBox.checked = false;
            Changed();
        };

        if (TryEnetAgainFlag || EnetClosedByUser) {
            P.socket.Tag = 0;
            EnetDisconnect1Click();
            App.ProgressForm.CancelRequested = 1;
            ShowMessage(linkWasUp ? "Error! Connection to server lost"
                                  : "Error! Cannot connect to server/lost connection.");
            reopenDialog();
            TimedOut = 1;
            SetTryEnetAgainFlag(false);
        } else {
            CommandTimer->setEnabled(false);
            SetTryEnetAgainFlag(true);
            if (ClientSocketTryAgain(1) == 0) {
                P.socket.Tag = 0;
                EnetDisconnect1Click();
                ShowMessage(linkWasUp
                        ? "Error! Connection to server lost"
                        : "Error! Cannot connect to server/lost connection. Verify IP Address and Port #");
                reopenDialog();
                TimedOut = 1;
                SetTryEnetAgainFlag(false);
            }
        }
        SocketErrorBusy = false;
    }
    if (WaitingForPrompt == 1 || CommandTimer->enabled())
        TimedOut = 1;
}

} // namespace pellomar
