#include "cli/QueryWatch.h"

#include "app/MainForm.h"

namespace pellomar::cli {

namespace {

// The tag of a transcript line: the word after the time stamp.
std::string_view tagOf(std::string_view line)
{
    const auto stamp = line.find_first_not_of(' ');
    if (stamp == std::string_view::npos)
        return {};
    const auto gap = line.find(' ', stamp);
    if (gap == std::string_view::npos)
        return {};
    const auto end = line.find(' ', gap + 1);
    return line.substr(gap + 1, end == std::string_view::npos ? std::string_view::npos : end - gap - 1);
}

} // namespace

QueryWatch::QueryWatch(const TFlashFileLoaderForm& main, Console& console)
    : main_(main)
    , console_(console)
{
}

void QueryWatch::line(std::string_view transcriptLine)
{
    const int row = main_.ScriptRow;
    if (pending_ && row != row_)
        flush();
    const std::string_view tag = tagOf(transcriptLine);
    if (pending_ || (tag != "tcp>" && tag != "com>"))
        return;
    if (row < 0 || std::size_t(row) >= main_.ScriptLines.size())
        return;
    if (main_.ScriptLines[std::size_t(row)].rfind("_QC", 0) != 0 || row == row_)
        return;
    pending_ = true;
    row_ = row;
    ms_ = UtcNowMs();
    query_ = main_.CommandText;
}

void QueryWatch::lineStarts()
{
    if (pending_ && main_.ScriptRow != row_)
        flush();
}

void QueryWatch::finish()
{
    if (pending_)
        flush();
}

void QueryWatch::flush()
{
    pending_ = false;
    // Last, when the reply was complete: the events tell it then.
    console_.record(
        { "query", { std::to_string(ms_), query_, main_.QueryReply, std::to_string(UtcNowMs()) } });
}

} // namespace pellomar::cli
