#include "ui/Views.h"

#include "app/Application.h"

namespace pellomar::ui {

Views::Views(Application& app, TerminalWidget& terminal)
    : main(app, terminal)
    , progress(app.ProgressForm)
    , enet(app.ClientSocketForm)
    , splash(app.SplashForm)
    , info(app.InfoForm)
{
}

} // namespace pellomar::ui
