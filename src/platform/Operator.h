// Everything that asks or tells the person at the machine. Boxes are modal
// for the operator, but events keep being delivered while they are open.
#pragma once

#include "platform/TerminalView.h"

#include <functional>
#include <optional>
#include <string>

namespace pellomar {

enum class Cursor { Arrow, Hourglass };

class Operator {
public:
    virtual ~Operator() = default;

    // One OK button.
    virtual void ShowMessage(const std::string& caption, const std::string& text) = 0;
    // True for Yes.
    virtual bool AskYesNo(const std::string& caption, const std::string& text) = 0;
    // The same question without waiting for the answer: returns at once, and
    // `answered` (true for Yes) runs on the loop when the operator answers.
    // Work that pumps events meanwhile goes on while the box is open. A front
    // end without such boxes answers at once.
    virtual void AskYesNoLater(const std::string& caption, const std::string& text,
                               std::function<void(bool yes)> answered)
    {
        answered(AskYesNo(caption, text));
    }
    // True for OK; closing the box counts as Cancel.
    virtual bool AskOkCancel(const std::string& caption, const std::string& text) = 0;
    // Full path of the chosen file, or nothing when cancelled. filter is
    // "Name (*.ext)|*.ext|..." pairs.
    virtual std::optional<std::string> ChooseOpenFile(const std::string& initialDir,
                                                      const std::string& filter) = 0;
    virtual std::optional<Font> ChooseFont(const Font& current) = 0;
    virtual void SetCursor(Cursor c) = 0;
    // The computer's own IPv4 address in dotted form, or nothing.
    virtual std::optional<std::string> LocalIPv4() = 0;
};

} // namespace pellomar
