// The four small windows: their state and operations. The Qt views in src/ui
// render this state; tests read it directly.
#pragma once

#include "app/ViewState.h"

#include <functional>
#include <string>

namespace pellomar {

class Application;

// What every small window shares: its application and a change notification
// for the view that renders it.
class FormBase {
public:
    explicit FormBase(Application& app) : app_(app) {}
    // Public so that the main window can announce changes it makes to a form.
    void changed()
    {
        if (OnChanged)
            OnChanged();
    }
    std::function<void()> OnChanged;

protected:
    Application& app_;
};

// Upload progress window; also holds the stop flag of a transfer and a run.
class TProgressForm : public FormBase {
public:
    explicit TProgressForm(Application& app) : FormBase(app) {}

    std::string Caption = "Vardeen Research Inc. :- File Upload Progress";
    bool Visible = false;
    std::string BlockNameLabel = "BlockNameLabel";
    std::string ChecksumLabel = "ChecksumLabel";
    std::string LoadAddressLabel = "LoadAddressLabel";
    std::string FileSizeLabel = "FileSizeLabel";
    std::string DateModifiedLabel = "DateModifiedLabel";
    int BarMax = 100;
    int BarPosition = 0;
    Control CancelButton = [] { Control c{"Cancel"}; c.enabled = false; c.visible = false; return c; }();

    int CancelRequested = 0;

    void ShowProgressForm(int count);
    void HideProgressForm();
    void CancelButtonClick();
    // One step of the bar per block sent.
    void StepIt();

};

// Notice shown while serial ports are probed.
class TInfoForm : public FormBase {
public:
    explicit TInfoForm(Application& app) : FormBase(app) {}

    std::string Caption = "Information";
    std::string Label1 = "Checking COM Ports Please wait....";
    bool Visible = false;

    void Show();
    void Hide();
};

// Splash picture and the branding of the window captions.
class TSplashForm : public FormBase {
public:
    enum class Picture { None, ZKD, JVX };

    explicit TSplashForm(Application& app) : FormBase(app) {}

    bool Visible = false;
    int Width = 795;
    int Height = 687;
    Picture Shown = Picture::None;

    // Reads the branding line of the settings file and acts on it.
    void ApplyBranding();
    void ZKDImageClick();
    void Hide();
};

// Ethernet connection dialog.
class TClientSocketForm : public FormBase {
public:
    explicit TClientSocketForm(Application& app) : FormBase(app) {}

    std::string Caption = "Vardeen Research Inc. :- Pellomar - Ethernet";
    bool Visible = false;
    // Takes no input while an upload's data streams.
    bool Enabled = true;
    Control IPEdit[4] = {{"127"}, {"0"}, {"0"}, {"1"}};
    Control PortNumberTxEdit = [] { Control c{"3000"}; c.enabled = false; return c; }();
    Control ConnectButton{"Connect "};
    Control DisconnectButton = hiddenControl("Disconnect ");
    std::string EnetStatusBar;
    // Which control holds the focus: 0..3 an address edit, 4 the port edit,
    // -1 none of them.
    int FocusedEdit = -1;

    bool ConnectBusy = false;

    void ConnectButtonClick();
    void DisconnectButtonClick();
    // Opens the port and address edits and the button for a new attempt.
    void EnableFields();
    void FormShow();
    // False: the close is refused.
    bool FormClose();
    // Focus leaves address edit i (0..3); false when its text was refused.
    bool IPEditExit(int i);
    // Enter in the dialog presses Connect. The address edit that holds the
    // focus is checked first, as leaving it for the button would, so an
    // address the check refuses is never tried.
    void EnterPressed();
    void Show();
    void Hide();
};

} // namespace pellomar
