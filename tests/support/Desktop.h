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
