// Shows the upload progress of a headless run. It watches the progress
// window's state (shown, bar position) as the desktop view would, and draws a
// bar on a terminal or writes a line at every tenth of the file otherwise.
#pragma once

#include "cli/Console.h"

#include <cstdint>
#include <string>

namespace pellomar {
class Application;
}

namespace pellomar::cli {

struct ProgressFigures {
    std::int64_t bytes = 0;
    std::int64_t total = 0;
    std::int64_t elapsedMs = 0;
};

// "[#####.....]  50%  153600/307200 bytes  95.2 KiB/s  0:02 left"
std::string FormatProgressBar(const ProgressFigures& f, int barWidth = 30);
// "upload 50%: 153600 of 307200 bytes, 95.2 KiB/s"
std::string FormatProgressLine(const ProgressFigures& f);

class ProgressReporter {
public:
    ProgressReporter(Application& app, Console& console);

    // Wired to TProgressForm::OnChanged.
    void changed();

    // Bytes per bar step: the transfer sends one block per step.
    static constexpr std::int64_t kBlockBytes = 2000;

private:
    void draw(bool force);

    Application& app_;
    Console& console_;
    bool active_ = false;
    std::int64_t startMs_ = 0;
    std::int64_t lastDrawMs_ = 0;
    int lastTenth_ = 0;
    ProgressFigures figures_;
    RunEvent upload_; // completed and recorded when the transfer ends
};

} // namespace pellomar::cli
