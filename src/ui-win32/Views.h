// The five window views, created in the order of the program entry: main
// window, progress, Ethernet dialog, splash, information. Each attaches to
// its engine window and renders it from then on.
#pragma once

#include "ui-win32/EthernetDialog.h"
#include "ui-win32/InfoWindow.h"
#include "ui-win32/MainWindow.h"
#include "ui-win32/ProgressWindow.h"
#include "ui-win32/SplashWindow.h"

namespace pellomar {
class Application;
}

namespace pellomar::win32ui {

class TerminalWindow;
class Win32Operator;

struct Views {
    // op: the real operator, or null when a test records the boxes.
    Views(Application& app, TerminalWindow& terminal, Win32Operator* op);
    ~Views();
    Views(const Views&) = delete;
    Views& operator=(const Views&) = delete;

    // Keyboard navigation of the windows that are dialogs to the operator
    // (Tab, Enter, Escape, arrows); true when the message was handled.
    bool dialogMessage(MSG& msg);

    Win32Operator* op;
    MainWindow main;
    ProgressWindow progress;
    EthernetDialog enet;
    SplashWindow splash;
    InfoWindow info;
};

// The controls' classes (status bar, progress bar, tool tips).
void initCommonControls();

} // namespace pellomar::win32ui
