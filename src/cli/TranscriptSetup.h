// What a transcript must say for its run to be replayed: the link, the
// framing and baud, the settings that decide the bytes, the settings file's
// and the script's SHA-256 (the "setup" lines), and where an upload's data
// phase begins and ends. Both front ends write them the same way.
#pragma once

#include "cli/Transcript.h"

#include <string>

namespace pellomar {
class Application;
}

namespace pellomar::cli {

// "setup transcript", "setup link LINK", "setup serial ...", "setup unit ...",
// "setup settings ..." of a run whose settings are read. LINK as the replay
// reads it: "tcp HOST:PORT", "com N", "device PATH (COM N)" or "settings"
// (the settings file's port, the search, then Ethernet).
void WriteSetupLines(Transcript& log, const Application& app, const std::string& link);

// "setup script PATH, N bytes, sha256 HEX" of a script that can be read
// again; of one that cannot (a pipe), WriteScriptReadLine after the run.
void WriteScriptLine(Transcript& log, const std::string& path);
void WriteScriptReadLine(
    Transcript& log, const std::string& path, std::uint64_t bytes, const std::string& sha256);

// Tells the transcript of the upload's data phase from the progress
// window's changes: call it from TProgressForm::OnChanged.
class DataPhaseWatch {
public:
    DataPhaseWatch(Transcript& log, const Application& app);
    void changed();

private:
    Transcript& log_;
    const Application& app_;
    bool shown_ = false;
};

} // namespace pellomar::cli
