// The four small windows: their state and operations. The Qt views in src/ui
// render this state; tests read it directly.
#pragma once

#include "app/ViewState.h"

#include <functional>
#include <string>

namespace pellomar {

class Application;

// Upload progress window; also holds the stop flag of a transfer and a run.
class TProgressForm {
public:
    explicit TProgressForm(Application& app) : app_(app) {}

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

    std::function<void()> OnChanged;

private:
    void changed() { if (OnChanged) OnChanged(); }
    Application& app_;
};

// Notice shown while serial ports are probed.
class TInfoForm {
public:
    explicit TInfoForm(Application& app) : app_(app) {}

    std::string Caption = "Information";
    std::string Label1 = "Checking COM Ports Please wait....";
    bool Visible = false;

    void Show();
    void Hide();

    std::function<void()> OnChanged;

private:
    void changed() { if (OnChanged) OnChanged(); }
    Application& app_;
};

// Splash picture and the branding of the window captions.
class TSplashForm {
public:
    enum class Picture { None, ZKD, JVX };

    explicit TSplashForm(Application& app) : app_(app) {}

    bool Visible = false;
    int Width = 795;
    int Height = 687;
    Picture Shown = Picture::None;

    // Reads the branding line of the settings file and acts on it.
    void ApplyBranding();
    void ZKDImageClick();
    void Hide();

    std::function<void()> OnChanged;

private:
    void changed() { if (OnChanged) OnChanged(); }
    Application& app_;
};

// Ethernet connection dialog.
class TClientSocketForm {
public:
    explicit TClientSocketForm(Application& app) : app_(app) {}

    std::string Caption = "Vardeen Research Inc. :- Pellomar - Ethernet";
    bool Visible = false;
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
    void FormShow();
    // False: the close is refused.
    bool FormClose();
    // Focus leaves address edit i (0..3).
    void IPEditExit(int i);
    void Show();
    void Hide();

    std::function<void()> OnChanged;

private:
    void changed() { if (OnChanged) OnChanged(); }
    Application& app_;
};

} // namespace pellomar
