// The Qt views on an engine that runs on the virtual platform: the widgets
// render and forward as in the real program, while time, ports, sockets and
// message boxes are the tests' own.
//
//   UiRig rig;                      // in a TempDir holding LoaderDefault.ini
//   rig.serial.addPort(1, &unit);
//   rig.app.Start();
//   rig.widget<QLabel>("ComNumberLabel")->text() == "1"
#pragma once

#include "app/Application.h"
#include "support/FakeClientSocket.h"
#include "support/FakeSerialPort.h"
#include "support/Recorders.h"
#include "support/TempDir.h"
#include "support/Desktop.h"
#include "support/UnitPeer.h"
#include "support/VirtualLoop.h"
#include "ui/QtOperator.h"
#include "ui/TerminalWidget.h"
#include "ui/Views.h"

#include <QAction>
#include <QApplication>
#include <gtest/gtest.h>
#include <map>
#include <string>

namespace pellomar::test {

struct UiRig {
    VirtualLoop loop;
    FakeSerialPort serial { loop };
    FakeClientSocket socket { loop };
    ui::TerminalWidget terminal;
    RecordingOperator op { loop };
    Platform platform { loop, serial, socket, terminal.view(), op };
    Application app { platform };
    ui::Views views { app, terminal };

    TFlashFileLoaderForm& main() { return app.FlashFileLoaderForm; }

    template<class W> W* widget(const char* name)
    {
        W* w = views.main.findChild<W*>(name);
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
    QAction* action(const char* name)
    {
        auto* a = views.main.findChild<QAction*>(name);
        EXPECT_NE(a, nullptr) << name;
        return a;
    }
    // Choose a menu item as the operator does.
    void choose(const char* name)
    {
        if (QAction* a = action(name))
            a->trigger();
    }
};

// The same with the real message boxes and dialogs of the desktop tool.
struct QtBoxRig {
    VirtualLoop loop;
    FakeSerialPort serial { loop };
    FakeClientSocket socket { loop };
    ui::TerminalWidget terminal;
    ui::QtOperator op;
    Platform platform { loop, serial, socket, terminal.view(), op };
    Application app { platform };
    ui::Views views { app, terminal };
    QtBoxRig() { op.setOwner(&views.main); }
};

} // namespace pellomar::test
