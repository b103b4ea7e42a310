// The operator of a headless run: message boxes become lines on stderr and
// are acknowledged at once; the script's OK/Cancel question is asked on the
// terminal when there is one, and otherwise answered as the options say.
#pragma once

#include "cli/Console.h"
#include "platform/EventLoop.h"
#include "platform/Operator.h"

#include <functional>

namespace pellomar::cli {

class ConsoleOperator : public Operator {
public:
    // askOnTerminal: read the answer from stdin (events keep flowing while
    // waiting); otherwise every question gets `answer` (unset: Cancel, as
    // nobody said otherwise). localIPv4 answers LocalIPv4().
    ConsoleOperator(Console& console, EventLoop& loop, bool askOnTerminal, std::optional<bool> answer,
        std::function<std::optional<std::string>()> localIPv4 = {});

    void ShowMessage(const std::string& caption, const std::string& text) override;
    // Only the closing question asks this, and a run never closes that way.
    bool AskYesNo(const std::string& caption, const std::string& text) override;
    bool AskOkCancel(const std::string& caption, const std::string& text) override;
    std::optional<std::string> ChooseOpenFile(const std::string&, const std::string&) override
    {
        return std::nullopt;
    }
    std::optional<Font> ChooseFont(const Font&) override { return std::nullopt; }
    void SetCursor(Cursor) override { }
    std::optional<std::string> LocalIPv4() override;

private:
    // A line from the input, or nothing at its end.
    std::optional<std::string> readLine();

    Console& console_;
    EventLoop& loop_;
    bool askOnTerminal_;
    std::optional<bool> answer_;
    std::function<std::optional<std::string>()> localIPv4_;
};

} // namespace pellomar::cli
