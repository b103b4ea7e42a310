// Finding the unit on the serial ports, and the COM Port and Baud menus.
#include "app/Application.h"

#include <string>

namespace pellomar {

// Tries one port and returns -1 when it is not available, 0 when it would not open or gave no
// prompt, and 1 when a prompt came back. A silent port is left open, so callers that give up must
// close it or move on.
int TFlashFileLoaderForm::check_com(int port)
{
    if (!P.serial.IsPortAvailable(port))
        return -1;

    const std::string n = std::to_string(port);
    App.InfoForm.Label1
        = "Checking COM Port " + n + ", Baud " + std::to_string(P.serial.baud()) + ". Please wait....";
    App.InfoForm.Show();

    // A port that is already open is moved to the new number; only a closed one still needs
    // open().
    bool opened = P.serial.setComNumber(port);
    if (opened && !P.serial.isOpen())
        opened = P.serial.open();
    if (!opened) {
        ShowMessage("Note: COM Port #" + n + " is not responding/being used by other applications.");
        P.serial.close();
    } else {
        // While this flag is set, SendCOMCmd_GetPrompt will not turn to Ethernet when no link is
        // up. A port that opens ends that state, even if no unit answers on it.
        SerialDeviceGone = false;
    }

    // Cuts the serial prompt wait to 8 ticks and holds back the keep-alive timer. It must return
    // to 0 on every path, or later commands would time out early.
    ProbingPrompt = 1;
    bool found = false;
    if (opened) {
        // A device error ends the probe where it happens: a second try on
        // a port that went away would be a try on no link at all.
        const int errorsBefore = P.serial.ErrorCount();
        auto failed = [&] { return P.serial.ErrorCount() != errorsBefore; };
        // The character that gets an answer stays set, so later commands wait for the prompt this
        // unit really sends.
        SetAwaitedPrompt(PromptCharA);
        found = SendCOMCmd_GetPrompt("\r");
        if (!found && !failed()) {
            SetAwaitedPrompt(PromptCharB);
            found = SendCOMCmd_GetPrompt("\r");
        }
        // A device error overrides even a prompt that was seen, since the port may already be
        // gone.
        if (failed()) {
            ShowMessage("Note: COM Port #" + n + " is not responding.");
            found = false;
        }
    }
    ProbingPrompt = 0;

    int result = 0;
    if (found) {
        ShowStatus("Established communication on COM " + n);
        ComNumberLabel.text = std::to_string(P.serial.comNumber());
        LastGoodComPort = P.serial.comNumber();
        ComBaudLabel.text = std::to_string(P.serial.baud());
        Ethernet1.enabled = false;
        Changed();
        result = 1;
    }
    App.InfoForm.Hide();
    P.loop.pump();
    return result;
}

int TFlashFileLoaderForm::process_com()
{
    P.op.SetCursor(Cursor::Hourglass);
    bool found = false;
    // Both -1 and 0 mean go on. With the unit on port 3, ports 1 and 2 are tried first and 4 to 14
    // are never touched.
    for (int port = 1; port <= 14 && !found; ++port)
        found = check_com(port) == 1;
    P.op.SetCursor(Cursor::Arrow);
    if (!found)
        return -1;
    // The port is open by now, so the click handler this triggers does not start a second search.
    SetComCheckBox(true);
    return 1;
}

void TFlashFileLoaderForm::SelectComPort(int port)
{
    const std::string n = std::to_string(port);
    P.op.SetCursor(Cursor::Hourglass);
    ShowStatus("Checking COM " + n + ".... Please wait.... ");

    const int result = check_com(port);
    if (result == 1) {
        ShowStatus("Established communication on COM " + n);
        P.terminal.ClearAll();
        SetComCheckBox(true);
        SetLightMonitoring(true);
        enable_btns();
    } else {
        ShowStatus(
            "Unable to open Hardware thru COM ports. Select new COM port/check RS232 connection before "
            "proceeding");
        ShowMessage(
            "Error! Cannot establish communication using COM " + n + ". Please check RS232 connection");
        if (result == 0) {
            SetLightMonitoring(true);
            enable_btns();
        } else {
            disable_btns();
        }
    }
    // Result 0 still shows a number, because the port object keeps its setting; only an
    // unavailable port shows "None".
    ComNumberLabel.text = result == -1 ? "None" : std::to_string(P.serial.comNumber());
    Changed();
    P.op.SetCursor(Cursor::Arrow);
}

void TFlashFileLoaderForm::SearchAllMenuClick()
{
    if (process_com() == -1) {
        FallBackToConfiguredPort();
        return;
    }
    ComCheckBox.enabled = false;
    SetLightMonitoring(true);
    enable_btns();
}

// Opens the configured port without probing for a prompt, so the buttons stay disabled even when
// the open succeeds.
void TFlashFileLoaderForm::FallBackToConfiguredPort()
{
    if (ConfiguredComPort == 0) {
        ShowStatus("Unable to open Hardware through COM ports. Select new COM port before proceeding");
        disable_btns();
        return;
    }
    ShowStatus(
        "Error opening Hardware via COM ports. Select new COM port/check RS232 connection before proceeding");
    if (P.serial.IsPortAvailable(ConfiguredComPort)) {
        const bool wasOpen = P.serial.isOpen();
        // A failed move of a closed port does not end the step; the open below is still tried.
        if (!P.serial.setComNumber(ConfiguredComPort) && wasOpen) {
            // Moving an open port failed: reported like any unexpected error,
            // and this step ends here.
            ShowMessage(P.serial.lastError());
            return;
        }
    }
    if (!P.serial.isOpen() && !P.serial.open())
        P.serial.close();
    if (P.serial.isOpen()) {
        SerialDeviceGone = false;
        ComNumberLabel.text = std::to_string(P.serial.comNumber());
    }
    disable_btns();
    SetLightMonitoring(false);
}

void TFlashFileLoaderForm::NoneMenuClick()
{
    ShowStatus("Note: Last successful COM port used is: "
        + (LastGoodComPort > 0 ? std::to_string(LastGoodComPort) : std::string("Never")));
    P.serial.close();
    P.serial.setComNumber(0);
    SerialDeviceGone = false;
    ComNumberLabel.text = "None";
    Ethernet1.enabled = true;
    Changed();
    disable_btns();
    App.ProgressForm.HideProgressForm();
    P.op.SetCursor(Cursor::Arrow);
}

void TFlashFileLoaderForm::SetBaudMenu(int rate)
{
    P.serial.setBaud(rate);
    // Read back from the port, so the label shows the rate in force rather than the one asked for.
    ComBaudLabel.text = std::to_string(P.serial.baud());
    Changed();
}

void TFlashFileLoaderForm::SetComCheckBox(bool checked)
{
    // Stops the recursion between this method and ComCheckBoxClick.
    if (ComCheckBox.checked == checked)
        return;
    ComCheckBox.checked = checked;
    Changed();
    ComCheckBoxClick();
}

void TFlashFileLoaderForm::ComCheckBoxClick()
{
    if (!ComCheckBox.checked && P.serial.isOpen()) {
        P.serial.close();
        return;
    }
    if (ComCheckBox.checked && !P.serial.isOpen()) {
        if (process_com() == -1) {
            // Clearing the box runs this handler again, which closes a port the failed search left
            // open.
            SetComCheckBox(false);
            ShowMessage("Unable to use Com Ports. Please make sure no one else is using the Hardware thru "
                        "the Com Ports");
        }
    }
}

void TFlashFileLoaderForm::SetLightMonitoring(bool on)
{
    P.serial.setMonitoring(on);
    Changed();
}

} // namespace pellomar
