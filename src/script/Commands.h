// The script commands: one handler per command, looked up by name in the one
// table of Commands.cpp. A handler gets the working copy of its line and
// returns 0 when the script must stop, 1 when it goes on.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace pellomar {
class TFlashFileLoaderForm;
}

namespace pellomar::script {

// How long _WP goes on trying to connect again once the Ethernet link is
// gone, for a unit that restarts: a reboot with its network start-up takes
// seconds to tens of seconds. No new try begins after this.
inline constexpr std::int64_t kUnitRestartBoundMs = 60000;

using Handler = int (*)(TFlashFileLoaderForm& form, std::string_view line);

// Whether the file opens for reading as bytes (it is closed again at once).
bool CanOpenForReading(const std::string& path);

// A file's 16-bit byte sum and size, read whole, as the upload header
// announces them. A file that cannot be read to its end, or that is too
// large for the header's size field, has none.
struct FileMeasure {
    enum class Outcome { Measured, CannotOpen, TooLarge, ReadError };
    Outcome outcome = Outcome::CannotOpen;
    std::uint32_t checksum = 0;
    std::int32_t size = 0;
};
FileMeasure MeasureFile(const std::string& path);

struct CommandEntry {
    std::string_view name;
    Handler run;
};

// The handler of a command name (the first three characters of a line), or
// nothing for a name that is no command.
Handler FindCommand(std::string_view name);

struct Commands {
    // General and prompt commands (Commands.cpp).
    static int SC(TFlashFileLoaderForm& f, std::string_view line);
    static int TC(TFlashFileLoaderForm& f, std::string_view line);
    static int WP(TFlashFileLoaderForm& f, std::string_view line);
    static int PC(TFlashFileLoaderForm& f, std::string_view line);
    static int DM(TFlashFileLoaderForm& f, std::string_view line);
    static int DY(TFlashFileLoaderForm& f, std::string_view line);
    static int FI(TFlashFileLoaderForm& f, std::string_view line);

    // Queries and decisions (Queries.cpp).
    static int QC(TFlashFileLoaderForm& f, std::string_view line);
    static int CE(TFlashFileLoaderForm& f, std::string_view line);
    static int CS(TFlashFileLoaderForm& f, std::string_view line);
    static int CN(TFlashFileLoaderForm& f, std::string_view line);
    static int DQ(TFlashFileLoaderForm& f, std::string_view line);
    static int DO(TFlashFileLoaderForm& f, std::string_view line);
    static int DC(TFlashFileLoaderForm& f, std::string_view line);

    // Upload staging (Staging.cpp).
    static int LF(TFlashFileLoaderForm& f, std::string_view line);
    static int LA(TFlashFileLoaderForm& f, std::string_view line);
    static int LV(TFlashFileLoaderForm& f, std::string_view line);
    static int LD(TFlashFileLoaderForm& f, std::string_view line);
    static int LC(TFlashFileLoaderForm& f, std::string_view line);
    static int LP(TFlashFileLoaderForm& f, std::string_view line);
    static int LT(TFlashFileLoaderForm& f, std::string_view line);

    // Runs text as a script line of its own from within the current line,
    // in the current row; its result is the result of the calling line.
    static int RunLineWithin(TFlashFileLoaderForm& f, std::string_view text);
};

} // namespace pellomar::script
