#include "cli/ConsoleOperator.h"

#include "cli/Host.h"

#include <cctype>

namespace pellomar::cli {

namespace {

constexpr int kInputPollMs = 20;

// Drops whitespace anywhere, not just at the ends: " O K " becomes "ok".
std::string lowerTrimmed(std::string text)
{
    std::string out;
    for (char c : text) {
        if (!std::isspace(static_cast<unsigned char>(c)))
            out.push_back(char(std::tolower(static_cast<unsigned char>(c))));
    }
    return out;
}

} // namespace

ConsoleOperator::ConsoleOperator(Console& console, EventLoop& loop, bool askOnTerminal,
    std::optional<bool> answer, std::function<std::optional<std::string>()> localIPv4)
    : console_(console)
    , loop_(loop)
    , askOnTerminal_(askOnTerminal)
    , answer_(answer)
    , localIPv4_(std::move(localIPv4))
{
}

void ConsoleOperator::ShowMessage(const std::string& caption, const std::string& text)
{
    console_.message(caption, text);
}

bool ConsoleOperator::AskYesNo(const std::string& caption, const std::string& text)
{
    console_.question(caption, text, "yes-no", "no", "default", text + " -> No");
    return false;
}

bool ConsoleOperator::AskOkCancel(const std::string& caption, const std::string& text)
{
    const auto answered = [&](bool ok, const char* by, const std::string& shown) {
        console_.question(caption, text, "ok-cancel", ok ? "ok" : "cancel", by, text + shown);
        return ok;
    };
    if (!askOnTerminal_) {
        const bool ok = answer_.value_or(false);
        return answered(ok, answer_ ? "--answer" : "default",
            ok ? " -> OK (--answer ok)" : " -> Cancel (no terminal to ask; --answer ok accepts)");
    }
    for (;;) {
        console_.prompt(caption + ": " + OneLine(text) + " [ok/cancel] ");
        const auto reply = readLine();
        if (!reply)
            return answered(false, "end of input", " -> Cancel (end of input)");
        const std::string word = lowerTrimmed(*reply);
        if (word == "ok" || word == "o" || word == "yes" || word == "y")
            return answered(true, "operator", " -> OK");
        if (word == "cancel" || word == "c" || word == "no" || word == "n")
            return answered(false, "operator", " -> Cancel");
    }
}

std::optional<std::string> ConsoleOperator::readLine()
{
    std::string line;
    for (;;) {
        const int ready = host::WaitForInput(kInputPollMs);
        if (ready < 0)
            return std::nullopt;
        if (ready == 0) {
            // A box is modal for the operator, not for the links.
            loop_.pump();
            continue;
        }
        char c;
        // A last line without a line break still counts: "ok" and then the end gives "ok", and
        // only the next call reports the end.
        if (host::ReadInputByte(c) <= 0)
            return line.empty() ? std::nullopt : std::optional<std::string>(line);
        if (c == '\n')
            return line;
        // Dropped so that a line ending in CR LF compares like one ending in LF.
        if (c != '\r')
            line.push_back(c);
    }
}

std::optional<std::string> ConsoleOperator::LocalIPv4()
{
    return localIPv4_ ? localIPv4_() : std::nullopt;
}

} // namespace pellomar::cli
