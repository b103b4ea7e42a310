#include "app/Application.h"

namespace pellomar {

Application::Application(Platform& platform)
    : P(platform)
    , FlashFileLoaderForm(*this)
    , ProgressForm(*this)
    , ClientSocketForm(*this)
    , SplashForm(*this)
    , InfoForm(*this)
{
}

void Application::Start()
{
    // The splash window's creation brands the captions; the information
    // window exists already, so its caption is set directly.
    SplashForm.ApplyBranding();
    FlashFileLoaderForm.FormShow();
    FlashFileLoaderForm.Visible = true;
    FlashFileLoaderForm.Changed();
}

} // namespace pellomar
