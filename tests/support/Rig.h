// One engine on the virtual platform, with every fake at hand.
//
//   Rig rig;                              // nothing started yet
//   rig.serial.addPort(1, &peer);
//   rig.app.Start();                      // branding, then FormShow
//   rig.main().read_ini();
#pragma once

#include "app/Application.h"
#include "support/FakeClientSocket.h"
#include "support/FakeSerialPort.h"
#include "support/Recorders.h"
#include "support/VirtualLoop.h"

namespace pellomar::test {

struct Rig {
    VirtualLoop loop;
    FakeSerialPort serial{loop};
    FakeClientSocket socket{loop};
    RecordingTerminal terminal;
    RecordingOperator op{loop};
    Platform platform{loop, serial, socket, terminal, op};
    Application app{platform};

    TFlashFileLoaderForm& main() { return app.FlashFileLoaderForm; }
    TProgressForm& progress() { return app.ProgressForm; }
    TClientSocketForm& enet() { return app.ClientSocketForm; }
};

} // namespace pellomar::test
