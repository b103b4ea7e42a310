// Query and decision commands: the script's only branches.
#include "app/Application.h"
#include "app/MainForm.h"
#include "script/Commands.h"
#include "script/ScriptText.h"

#include <algorithm>

namespace pellomar::script {

namespace {

// The collected answer ends at the first zero byte (or the buffer's end).
std::string ReplyFromReceiveBuffer(const TFlashFileLoaderForm& f)
{
    const auto& buf = f.ReceiveBuffer;
    const auto end = std::find(buf.begin(), buf.end(), std::uint8_t(0));
    std::string reply(buf.begin(), end);
    // Line breaks are taken out of the reply as well, so a comparison text has to match across
    // them: a reply of "A\r\nB" is kept as "AB".
    reply.erase(std::remove(reply.begin(), reply.end(), '\r'), reply.end());
    reply.erase(std::remove(reply.begin(), reply.end(), '\n'), reply.end());
    return reply;
}

enum class Compare { Equals, Contains, Lacks };

// Shared body of _CE, _CS and _CN. It returns 1 when the quoted text is missing or the condition
// fails, so the script simply goes on; a result of 0 can come only from the line run at the end.
int CompareAndRun(TFlashFileLoaderForm& f, std::string_view line, Compare how, std::string_view name)
{
    const auto quote = TextToClosingQuote(line);
    if (!quote)
        return 1;
    const std::string text = UnescapeCompareText(UpToNul(quote->text));
    // An empty text is found in every reply, even an empty one, so with it Contains holds and
    // Lacks does not.
    const bool contains = f.QueryReply.find(text) != std::string::npos;
    bool holds = false;
    switch (how) {
    case Compare::Equals:
        holds = f.QueryReply == text;
        break;
    case Compare::Contains:
        holds = contains;
        break;
    case Compare::Lacks:
        holds = !contains;
        break;
    }
    if (!holds)
        return 1;
    const std::string_view rest = SkipBlanks(quote->rest);
    if (rest.empty()) {
        f.ShowMessage("Error! No line found after successful " + std::string(name));
        return 1;
    }
    // The rest is a view into the caller's working copy of the line, which is why it survives
    // RunLineWithin overwriting the current row.
    return Commands::RunLineWithin(f, rest);
}

// Neither flag is cleared here, so several _DO and _DC lines can act on the answer to one _DQ.
// Before the first _DQ both commands do nothing.
int RunOnAnswer(TFlashFileLoaderForm& f, std::string_view line, bool wantAccepted, std::string_view name)
{
    if (!f.QueryAsked || f.QueryAccepted != wantAccepted)
        return 1;
    const auto rest = AfterFirstBlank(line);
    if (!rest)
        return 1;
    if (rest->empty()) {
        f.ShowMessage("Error! No line found after successful " + std::string(name));
        return 1;
    }
    return Commands::RunLineWithin(f, *rest);
}

} // namespace

int Commands::QC(TFlashFileLoaderForm& f, std::string_view line)
{
    auto& loop = f.P.loop;
    loop.sleep(1);
    const auto quoted = QuotedText(line);
    if (!quoted)
        return 1;
    // The replacement passed for ^M is a blank here, whereas _SC passes a carriage return.
    f.CommandText = TranslateCaretM(UpToNul(*quoted), ' ');
    // The echo of the query must not count as the prompt.
    f.MinPromptOffset = 10;
    f.SendCommandAndWait(2000);
    loop.sleep(100);
    loop.pump();
    // This replaces the previous reply even when nothing came back, so later comparisons do not
    // see an old answer. A line without quoted text returned earlier and leaves the old reply in
    // place.
    f.QueryReply = ReplyFromReceiveBuffer(f);
    if (f.QueryReply.empty())
        f.ShowMessage("Error! No response detected with _QC command");
    return 1;
}

int Commands::CE(TFlashFileLoaderForm& f, std::string_view line)
{
    return CompareAndRun(f, line, Compare::Equals, "_CE");
}

int Commands::CS(TFlashFileLoaderForm& f, std::string_view line)
{
    return CompareAndRun(f, line, Compare::Contains, "_CS");
}

int Commands::CN(TFlashFileLoaderForm& f, std::string_view line)
{
    return CompareAndRun(f, line, Compare::Lacks, "_CN");
}

int Commands::DQ(TFlashFileLoaderForm& f, std::string_view line)
{
    const auto quoted = QuotedText(line);
    if (!quoted)
        return 1;
    f.QueryAsked = true;
    f.QueryAccepted = f.P.op.AskOkCancel("Pellomar - Query", TranslateCaretM(UpToNul(*quoted), '\r'));
    return 1;
}

int Commands::DO(TFlashFileLoaderForm& f, std::string_view line)
{
    return RunOnAnswer(f, line, true, "_DO");
}

int Commands::DC(TFlashFileLoaderForm& f, std::string_view line)
{
    return RunOnAnswer(f, line, false, "_DC");
}

} // namespace pellomar::script
