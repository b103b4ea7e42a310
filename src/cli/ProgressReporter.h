// Shows the upload progress of a headless run. It watches the progress
// window's state (shown, bar position) as the desktop view would, and draws a
// bar on a terminal or writes a line at every tenth of the file otherwise.
#pragma once

#include "cli/Console.h"
#include "cli/Sha256.h"

#include <cstdint>
#include <functional>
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
// The bar for a terminal of `columns`: shorter than the line, since a line
// that fills the last column wraps on some terminals and every redraw then
// starts a new line. The bar narrows first (to 10), then the time left and
// the byte counts go, then the line is cut.
std::string FitProgressBar(const ProgressFigures& f, int columns);
// "upload 50%: 153600 of 307200 bytes, 95.2 KiB/s"
std::string FormatProgressLine(const ProgressFigures& f);

class ProgressReporter {
public:
    // `handed`: data bytes handed to the link so far (a running count).
    ProgressReporter(Application& app, Console& console, std::function<std::int64_t()> handed);

    // Wired to TProgressForm::OnChanged.
    void changed();
    // Bytes the link took from the engine: while a transfer runs, the
    // file's data as it went out, which the report hashes.
    void handed(std::string_view bytes);
    // Called once the last data byte has been handed to the link (before
    // the unit can answer it), or as a transfer that stopped short ends.
    std::function<void()> OnDataSent;
    // What the unit answered to the last transfer, for its record.
    void replied(const std::string& reply);

    // Bytes the link still holds of what it took (a serial port's queue),
    // for the bytes on the wire; unset: none.
    void setHeldByLink(std::function<std::int64_t()> held) { heldByLink_ = std::move(held); }

private:
    void draw(bool force);
    // The upload's record as it stands, for a report that must list it
    // even when the run ends in the middle of it; with it the transfer's
    // phase ("start", "progress", "end") and its figures.
    void recordUpload(std::int64_t now, bool force, const char* phase);

    Application& app_;
    Console& console_;
    std::function<std::int64_t()> handed_;
    std::function<std::int64_t()> heldByLink_;
    std::int64_t handedAtStart_ = 0;
    std::int64_t lastRecordMs_ = 0;
    std::int64_t lastTransferMs_ = 0; // UTC
    bool active_ = false;
    std::int64_t startMs_ = 0;
    std::int64_t lastDrawMs_ = 0;
    int lastTenth_ = 0;
    ProgressFigures figures_;
    RunEvent upload_; // recorded when the transfer starts, as it goes, and when it ends
    // Of the bytes sent, not of the file: a file that changed since its
    // header was made is not what the unit got.
    Sha256 sent_;
    bool dataSent_ = false;
};

} // namespace pellomar::cli
