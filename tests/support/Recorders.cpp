/*
 * Stands in for the person at the screen: each box is logged with its virtual time, then answered
 * from a queue the test filled. Blocking boxes advance the loop by boxMs before they return, so
 * other events run while they are open. The deferred question returns at once and answers from a
 * timer.
 */
#include "support/Recorders.h"

#include <algorithm>

namespace pellomar::test {

void RecordingOperator::record(Box::Kind kind, const std::string& caption, const std::string& text)
{
    boxes.push_back({kind, caption, text, loop_.now()});
    if (onBox)
        onBox(boxes.back());
}

void RecordingOperator::open(Box::Kind kind, const std::string& caption, const std::string& text)
{
    record(kind, caption, text);
    if (boxMs > 0)
        loop_.advance(boxMs);
}

bool RecordingOperator::nextAnswer()
{
    if (answers.empty())
        return true;
    const bool a = answers.front();
    answers.pop_front();
    return a;
}

void RecordingOperator::ShowMessage(const std::string& caption, const std::string& text)
{
    open(Box::Message, caption, text);
}

bool RecordingOperator::AskYesNo(const std::string& caption, const std::string& text)
{
    open(Box::YesNo, caption, text);
    return nextAnswer();
}

void RecordingOperator::AskYesNoLater(const std::string& caption, const std::string& text,
                                      std::function<void(bool yes)> answered)
{
    record(Box::YesNo, caption, text);
    auto timer = loop_.createTimer();
    Timer* t = timer.get();
    // A negative boxMs counts as no delay, as it does for blocking boxes.
    t->setInterval(int(std::max<std::int64_t>(0, boxMs)));
    // The answer leaves the queue when the question is asked, so a box opened before the timer
    // fires takes the next one.
    t->OnTimer = [t, yes = nextAnswer(), answered = std::move(answered)] {
        // Stopped first, so the question is answered once even if the callback pumps the loop.
        t->setEnabled(false);
        answered(yes);
    };
    t->setEnabled(true);
    // The timer outlives its own handler by staying here; the raw pointer in the closure relies on
    // that.
    laterAnswers_.push_back(std::move(timer));
}

bool RecordingOperator::AskOkCancel(const std::string& caption, const std::string& text)
{
    open(Box::OkCancel, caption, text);
    return nextAnswer();
}

std::optional<std::string> RecordingOperator::ChooseOpenFile(const std::string& initialDir,
                                                             const std::string& filter)
{
    dialogDirs.push_back(initialDir);
    dialogFilters.push_back(filter);
    // An empty queue acts as a cancelled dialog, and so does a queued nullopt, which is used up.
    if (files.empty())
        return std::nullopt;
    auto f = files.front();
    files.pop_front();
    return f;
}

std::optional<Font> RecordingOperator::ChooseFont(const Font&)
{
    ++fontDialogs;
    if (boxMs > 0)
        loop_.advance(boxMs);
    return fontAnswer;
}

std::vector<std::string> RecordingOperator::texts() const
{
    std::vector<std::string> t;
    for (const auto& b : boxes)
        t.push_back(b.text);
    return t;
}

} // namespace pellomar::test
