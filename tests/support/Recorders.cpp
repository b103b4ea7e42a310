#include "support/Recorders.h"

namespace pellomar::test {

void RecordingOperator::open(Box::Kind kind, const std::string& caption, const std::string& text)
{
    boxes.push_back({kind, caption, text, loop_.now()});
    if (onBox)
        onBox(boxes.back());
    if (boxMs > 0)
        loop_.advance(boxMs);
}

void RecordingOperator::ShowMessage(const std::string& caption, const std::string& text)
{
    open(Box::Message, caption, text);
}

bool RecordingOperator::AskYesNo(const std::string& caption, const std::string& text)
{
    open(Box::YesNo, caption, text);
    if (answers.empty())
        return true;
    const bool a = answers.front();
    answers.pop_front();
    return a;
}

bool RecordingOperator::AskOkCancel(const std::string& caption, const std::string& text)
{
    open(Box::OkCancel, caption, text);
    if (answers.empty())
        return true;
    const bool a = answers.front();
    answers.pop_front();
    return a;
}

std::optional<std::string> RecordingOperator::ChooseOpenFile(const std::string& initialDir,
                                                             const std::string& filter)
{
    dialogDirs.push_back(initialDir);
    dialogFilters.push_back(filter);
    if (files.empty())
        return std::nullopt;
    auto f = files.front();
    files.pop_front();
    return f;
}

std::optional<Font> RecordingOperator::ChooseFont(const Font&)
{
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
