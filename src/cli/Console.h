// Everything the runner writes on stderr goes through here, so that a
// progress bar being drawn on a terminal line is ended before any other
// line, and so that every line also reaches the transcript.
#pragma once

#include "cli/RunEvent.h"
#include "cli/Transcript.h"

#include <csignal>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pellomar::cli {

// The text of a message box on one line: line breaks become " / ", other
// control characters are escaped.
std::string OneLine(std::string_view text);

// A line that only repeats the one before it (a wait that tries again and
// again) is counted instead of printed; the count follows as one line,
// "... (N more times)", before the next other line or at the end.
class RepeatFilter {
public:
    // The lines to print for `line`, in order: none while it repeats.
    std::vector<std::string> take(const std::string& line);
    // The count still owed, if any.
    std::vector<std::string> finish();
    // Something else was shown in between (a progress bar, a question).
    void interrupt() { last_.reset(); }

private:
    std::optional<std::string> last_;
    long long repeats_ = 0;
};

class Console {
public:
    // err null: nothing is printed, the lines only reach the transcript and
    // the observer (a unit run for a parent process); errIsTerminal then
    // says whether bars are wanted.
    Console(std::FILE* err, bool errIsTerminal, bool quiet, Transcript& log);

    // Sees every line as an event, quiet or not, and the bars.
    using Observer = std::function<void(const RunEvent&)>;
    void setObserver(Observer observer) { observer_ = std::move(observer); }
    // An event that is no line of its own (an upload, a query).
    void record(const RunEvent& event);

    bool terminal() const { return terminal_; }
    bool quiet() const { return quiet_; }

    // A message box: "CAPTION: text", always shown.
    void message(std::string_view caption, std::string_view text);
    // A box that asks, answered: shown and logged as the message "CAPTION:
    // shown" (the text with its answer); `box` "ok-cancel" or "yes-no",
    // `answeredBy` "operator", "--answer", "default" or "end of input".
    void question(std::string_view caption, std::string_view text, std::string_view box,
        std::string_view answer, std::string_view answeredBy, std::string_view shown);
    // A status line text; shown unless quiet (blank texts never).
    void status(std::string_view text);
    // Any other line of the run (progress lines, notices); shown unless quiet.
    void info(std::string_view text);
    // A line shown even when quiet (errors of the runner itself).
    void error(std::string_view text);

    // Redraw the progress bar in place on a terminal.
    void drawBar(std::string_view bar);
    // End the bar's line, so the next output starts on a fresh one.
    void endBar();
    // Start of a question on a terminal: the text stays on the line.
    void prompt(std::string_view text);
    // The count of a repeating last line, before the run's end.
    void finish();

    // Set while a bar is on screen; read by the Ctrl-C handler.
    static volatile std::sig_atomic_t barOnScreen;

private:
    void line(std::string_view text);

    std::FILE* err_;
    bool terminal_;
    bool quiet_;
    Transcript& log_;
    Observer observer_;
    std::size_t barWidth_ = 0;
    RepeatFilter repeats_;
};

} // namespace pellomar::cli
