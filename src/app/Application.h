// Program entry of the engine: the five windows, created in their order, on
// one platform.
#pragma once

#include "app/Forms.h"
#include "app/MainForm.h"
#include "platform/Platform.h"

namespace pellomar {

class Application {
public:
    explicit Application(Platform& platform);

    Platform& P;
    TFlashFileLoaderForm FlashFileLoaderForm;
    TProgressForm ProgressForm;
    TClientSocketForm ClientSocketForm;
    TSplashForm SplashForm;
    TInfoForm InfoForm;

    std::string Title = kApplicationTitle;

    // Branding (the splash window's creation), then the main window's first
    // show: FormShow, after which the window is visible. The front end runs
    // its event loop afterwards.
    void Start();
};

} // namespace pellomar
