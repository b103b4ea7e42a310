#include "cli/ConsoleOperator.h"

#include "platform/qt/LocalAddress.h"

#include <cctype>
#include <cerrno>
#include <poll.h>
#include <unistd.h>

namespace pellomar::cli {

namespace {

constexpr int kInputPollMs = 20;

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

ConsoleOperator::ConsoleOperator(
    Console& console, EventLoop& loop, bool askOnTerminal, bool answer, int inputFd)
    : console_(console)
    , loop_(loop)
    , askOnTerminal_(askOnTerminal)
    , answer_(answer)
    , inputFd_(inputFd)
{
}

void ConsoleOperator::ShowMessage(const std::string& caption, const std::string& text)
{
    console_.message(caption, text);
}

bool ConsoleOperator::AskYesNo(const std::string& caption, const std::string& text)
{
    console_.message(caption, text + " -> No");
    return false;
}

bool ConsoleOperator::AskOkCancel(const std::string& caption, const std::string& text)
{
    if (!askOnTerminal_) {
        console_.message(caption,
            text
                + (answer_ ? " -> OK (--answer ok)"
                           : " -> Cancel (no terminal to ask; --answer ok accepts)"));
        return answer_;
    }
    for (;;) {
        console_.prompt(caption + ": " + OneLine(text) + " [ok/cancel] ");
        const auto reply = readLine();
        if (!reply) {
            console_.message(caption, text + " -> Cancel (end of input)");
            return false;
        }
        const std::string word = lowerTrimmed(*reply);
        if (word == "ok" || word == "o" || word == "yes" || word == "y") {
            console_.message(caption, text + " -> OK");
            return true;
        }
        if (word == "cancel" || word == "c" || word == "no" || word == "n") {
            console_.message(caption, text + " -> Cancel");
            return false;
        }
    }
}

std::optional<std::string> ConsoleOperator::readLine()
{
    std::string line;
    for (;;) {
        pollfd p { inputFd_, POLLIN, 0 };
        const int ready = ::poll(&p, 1, kInputPollMs);
        if (ready < 0 && errno != EINTR)
            return std::nullopt;
        if (ready <= 0) {
            // A box is modal for the operator, not for the links.
            loop_.pump();
            continue;
        }
        char c;
        const ssize_t n = ::read(inputFd_, &c, 1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return line.empty() ? std::nullopt : std::optional<std::string>(line);
        if (c == '\n')
            return line;
        line.push_back(c);
    }
}

std::optional<std::string> ConsoleOperator::LocalIPv4()
{
    return localIPv4Address();
}

} // namespace pellomar::cli
