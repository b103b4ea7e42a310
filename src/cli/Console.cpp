#include "cli/Console.h"

#include "cli/Host.h"

namespace pellomar::cli {

volatile std::sig_atomic_t Console::barOnScreen = 0;

std::string OneLine(std::string_view text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\r' || c == '\n') {
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
            out += " / ";
        } else if (c == '\t') {
            out.push_back(' ');
        } else if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
            out += EscapeBytes(std::string_view(&c, 1));
        } else {
            out.push_back(c);
        }
    }
    return out;
}

std::vector<std::string> RepeatFilter::take(const std::string& line)
{
    if (last_ && *last_ == line) {
        ++repeats_;
        return {};
    }
    std::vector<std::string> out = finish();
    out.push_back(line);
    last_ = line;
    return out;
}

std::vector<std::string> RepeatFilter::finish()
{
    std::vector<std::string> out;
    if (repeats_ > 0)
        out.push_back("... (" + std::to_string(repeats_) + (repeats_ == 1 ? " more time)" : " more times)"));
    repeats_ = 0;
    last_.reset();
    return out;
}

Console::Console(std::FILE* err, bool errIsTerminal, bool quiet, Transcript& log)
    : err_(err)
    , terminal_(errIsTerminal)
    , quiet_(quiet)
    , log_(log)
{
}

void Console::record(const RunEvent& event)
{
    if (observer_)
        observer_(event);
}

void Console::line(std::string_view text)
{
    if (!err_) {
        endBar();
        return;
    }
    const auto lines = repeats_.take(std::string(text));
    if (lines.empty())
        return;
    endBar();
    for (const std::string& l : lines) {
        host::WriteText(err_, l + "\n");
    }
    std::fflush(err_);
}

void Console::finish()
{
    if (!err_)
        return;
    for (const std::string& l : repeats_.finish()) {
        endBar();
        host::WriteText(err_, l + "\n");
    }
    std::fflush(err_);
}

void Console::message(std::string_view caption, std::string_view text)
{
    const std::string shown = OneLine(text);
    record({ "message", { std::to_string(UtcNowMs()), std::string(caption), std::string(text) } });
    log_.note("msg", std::string(caption) + ": " + shown);
    line(std::string(caption) + ": " + shown);
}

void Console::question(std::string_view caption, std::string_view text, std::string_view box,
    std::string_view answer, std::string_view answeredBy, std::string_view shown)
{
    const std::string shownLine = OneLine(shown);
    record({ "question",
        { std::to_string(UtcNowMs()), std::string(caption), std::string(shown), std::string(box),
            std::string(answer), std::string(answeredBy), std::string(text) } });
    log_.note("msg", std::string(caption) + ": " + shownLine);
    line(std::string(caption) + ": " + shownLine);
}

void Console::status(std::string_view text)
{
    log_.note("status", OneLine(text));
    record({ "status", { std::to_string(UtcNowMs()), std::string(text) } });
    if (quiet_ || text.find_first_not_of(' ') == std::string_view::npos)
        return;
    line(OneLine(text));
}

void Console::info(std::string_view text)
{
    log_.note("info", text);
    record({ "info", { std::to_string(UtcNowMs()), std::string(text) } });
    if (!quiet_)
        line(text);
}

void Console::error(std::string_view text)
{
    log_.note("error", text);
    record({ "error", { std::to_string(UtcNowMs()), std::string(text) } });
    line(text);
}

void Console::drawBar(std::string_view bar)
{
    if (!terminal_ || quiet_)
        return;
    if (!err_) {
        record({ "bar", { std::string(bar) } });
        barOnScreen = 1;
        return;
    }
    repeats_.interrupt();
    std::string out = "\r";
    out += bar;
    // Blank what a longer previous bar left behind.
    if (bar.size() < barWidth_)
        out.append(barWidth_ - bar.size(), ' ');
    barWidth_ = bar.size();
    host::WriteText(err_, out);
    std::fflush(err_);
    barOnScreen = 1;
}

void Console::endBar()
{
    if (!barOnScreen)
        return;
    if (err_) {
        std::fputc('\n', err_);
        std::fflush(err_);
    } else {
        record({ "endbar", {} });
    }
    barOnScreen = 0;
    barWidth_ = 0;
}

void Console::prompt(std::string_view text)
{
    finish();
    endBar();
    if (!err_)
        return;
    host::WriteText(err_, text);
    std::fflush(err_);
}

} // namespace pellomar::cli
