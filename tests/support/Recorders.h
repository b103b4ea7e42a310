// A terminal view and an operator that record what the engine does to them.
//
//   RecordingOperator op(loop);
//   op.answers.push_back(false);         // the next Yes/No or OK/Cancel: No
//   op.boxMs = 2000;                     // each box stays open 2 s of virtual
//                                        // time, events flowing meanwhile
//   ... op.texts() == {"Error! ..."}
#pragma once

#include "platform/Operator.h"
#include "platform/TerminalView.h"
#include "support/VirtualLoop.h"

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace pellomar::test {

class RecordingTerminal : public TerminalView {
public:
    void WriteString(std::string_view text) override { written.append(text); }
    void WriteChar(char c) override { written.push_back(c); }
    void ClearAll() override
    {
        ++clears;
        written.clear();
    }
    void setBackColor(Rgb c) override { back = c; }
    Rgb backColor() const override { return back; }
    void setFont(const Font& f) override
    {
        fontValue = f;
        ++fontSets;
    }
    Font font() const override { return fontValue; }
    void setEnabled(bool on) override { isEnabled = on; }
    bool enabled() const override { return isEnabled; }
    bool setFocus() override
    {
        ++focusCount;
        return canFocus;
    }

    // Everything written since the last clear.
    std::string written;
    int clears = 0;
    int focusCount = 0;
    int fontSets = 0;
    bool canFocus = true;
    bool isEnabled = true;
    Rgb back{0, 0, 0};
    Font fontValue;
};

struct Box {
    enum Kind { Message, YesNo, OkCancel } kind;
    std::string caption;
    std::string text;
    std::int64_t at; // virtual time the box opened
};

class RecordingOperator : public Operator {
public:
    explicit RecordingOperator(VirtualLoop& loop) : loop_(loop) {}

    void ShowMessage(const std::string& caption, const std::string& text) override;
    bool AskYesNo(const std::string& caption, const std::string& text) override;
    // Answered boxMs later, as a timer event of the loop; the caller goes on.
    void AskYesNoLater(const std::string& caption, const std::string& text,
                       std::function<void(bool yes)> answered) override;
    bool AskOkCancel(const std::string& caption, const std::string& text) override;
    std::optional<std::string> ChooseOpenFile(const std::string& initialDir, const std::string& filter) override;
    std::optional<Font> ChooseFont(const Font& current) override;
    void SetCursor(Cursor c) override { cursors.push_back(c); }
    std::optional<std::string> LocalIPv4() override { return localIp; }

    std::vector<std::string> texts() const;

    std::vector<Box> boxes;
    // Answers for question boxes, oldest first; true when empty.
    std::deque<bool> answers;
    // Virtual time each box stays open; events are pumped meanwhile.
    std::int64_t boxMs = 0;
    // Called when a box opens (before the time passes).
    std::function<void(const Box&)> onBox;
    std::deque<std::optional<std::string>> files;
    std::vector<std::string> dialogDirs;
    std::vector<std::string> dialogFilters;
    std::optional<Font> fontAnswer;
    // Font dialogs opened; each stays open boxMs, as a box does.
    int fontDialogs = 0;
    std::vector<Cursor> cursors;
    std::optional<std::string> localIp = std::string("127.0.0.1");

private:
    void record(Box::Kind kind, const std::string& caption, const std::string& text);
    void open(Box::Kind kind, const std::string& caption, const std::string& text);
    bool nextAnswer();
    VirtualLoop& loop_;
    std::vector<std::unique_ptr<Timer>> laterAnswers_;
};

} // namespace pellomar::test
