// What the desktop tests of the Qt and the Win32 windows share: their
// settings files, their unit, and a way to act while an upload is under way.
#pragma once

#include "app/Application.h"
#include "platform/EventLoop.h"
#include "support/UnitPeer.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <string>

namespace pellomar::test {

// Enter in the Ethernet dialog presses Connect wherever the focus is; the
// address edit it is pressed in is checked first, as leaving it for the
// button would check it. The same rows for the Qt and the Win32 dialog.
struct EnterCase {
    const char* name;
    int focused; // 0..3 an address edit, 4 the port edit, 5 the Connect button
    const char* typed; // into the focused edit, replacing its text
    const char* message; // nullptr: no box, and the connection is made
};

inline const EnterCase kEnterCases[] = {
    { "InAnAddressEdit", 3, "9", nullptr },
    { "InThePortEdit", 4, "3000", nullptr },
    { "OnTheConnectButton", 5, "", nullptr },
    { "InAnAddressEditOutOfRangeConnectsNothing", 2, "300", "Error! Number must be between 0 - 255" },
    { "InAnEmptyAddressEditConnectsNothing", 0, "", "Error! Invalid IP Address" },
    { "WithAnOversizedPortConnectsNothing", 4, "65536", "Error! Port # must be less than 65535" },
};

// A settings file whose counted line n holds the text; the lines between are
// counted but set nothing.
inline std::string settingsFile(const std::map<int, std::string>& at)
{
    std::string file;
    const int last = at.empty() ? 0 : at.rbegin()->first;
    for (int n = 1; n <= last; ++n) {
        auto it = at.find(n);
        file += (it == at.end() ? std::string("-") : it->second) + "\n";
    }
    return file;
}

inline unit::UnitConfig loaderUnit()
{
    unit::UnitConfig c;
    c.startInLoader = true;
    return c;
}

// Runs the script the main form names; `during` runs once, as the upload's
// progress bar first moves. The program's exit status when the run ended it.
inline std::optional<int> runScriptWith(Application& app, const std::function<void()>& during)
{
    auto& progress = app.ProgressForm;
    auto render = progress.OnChanged;
    bool done = false;
    progress.OnChanged = [&] {
        if (render)
            render();
        if (!done && progress.BarPosition == 1) {
            done = true;
            during();
        }
    };
    std::optional<int> exitStatus;
    try {
        app.FlashFileLoaderForm.read_ini();
    } catch (const ProcessExit& e) {
        exitStatus = e.status;
    }
    progress.OnChanged = render;
    EXPECT_TRUE(done) << "the upload never began";
    return exitStatus;
}

} // namespace pellomar::test
