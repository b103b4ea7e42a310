// The desktop tests' way to act while an upload is under way: run the
// script the main form names, and let the test step in once, as the
// progress bar first moves.
#pragma once

#include "app/Application.h"
#include "platform/EventLoop.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>

namespace pellomar::test {

// The program's exit status when the run ended it.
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
