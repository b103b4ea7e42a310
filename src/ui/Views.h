// The five window views, created in the order of the program entry: main
// window, progress, Ethernet dialog, splash, information. Each attaches to
// its engine window and renders it from then on.
#pragma once

#include "ui/MainWindow.h"
#include "ui/SmallWindows.h"

namespace pellomar::ui {

struct Views {
    Views(Application& app, TerminalWidget& terminal);

    MainWindow main;
    ProgressWindow progress;
    EthernetDialog enet;
    SplashWindow splash;
    InfoWindow info;
};

} // namespace pellomar::ui
