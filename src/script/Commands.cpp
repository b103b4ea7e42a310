// RunScriptLine, the command table, and the general and prompt commands.
#include "script/Commands.h"

#include "app/Application.h"
#include "app/MainForm.h"
#include "script/ScriptText.h"

#include <cstdint>
#include <optional>

namespace pellomar {

namespace script {

namespace {

// The one table of script commands: name -> handler. Names compare exactly,
// letter case included.
constexpr CommandEntry kCommandTable[] = {
    { "_SC", &Commands::SC },
    { "_TC", &Commands::TC },
    { "_DM", &Commands::DM },
    { "_DY", &Commands::DY },
    { "_LP", &Commands::LP },
    { "_LC", &Commands::LC },
    { "_LF", &Commands::LF },
    { "_LA", &Commands::LA },
    { "_LV", &Commands::LV },
    { "_LD", &Commands::LD },
    { "_PC", &Commands::PC },
    { "_QC", &Commands::QC },
    { "_CE", &Commands::CE },
    { "_CS", &Commands::CS },
    { "_CN", &Commands::CN },
    { "_FI", &Commands::FI },
    { "_DQ", &Commands::DQ },
    { "_DO", &Commands::DO },
    { "_DC", &Commands::DC },
    { "_WP", &Commands::WP },
    { "_LT", &Commands::LT },
};

constexpr std::string_view kCarriageReturn = "\r";

} // namespace

Handler FindCommand(std::string_view name)
{
    for (const auto& entry : kCommandTable) {
        if (entry.name == name)
            return entry.run;
    }
    return nullptr;
}

int Commands::RunLineWithin(TFlashFileLoaderForm& f, std::string_view text)
{
    if (f.ScriptRow < 0)
        f.ScriptRow = 0;
    if (f.ScriptLines.size() <= std::size_t(f.ScriptRow))
        f.ScriptLines.resize(std::size_t(f.ScriptRow) + 1);
    // Over the current line's text: the caller works on its own copy.
    f.ScriptLines[std::size_t(f.ScriptRow)].assign(text);
    return f.RunScriptLine();
}

int Commands::SC(TFlashFileLoaderForm& f, std::string_view line)
{
    const auto quoted = QuotedText(line);
    if (!quoted)
        return 1;
    f.CommandText = TranslateCaretM(UpToNul(*quoted), '\r');
    f.CommandText += '\r';
    f.SendCommand();
    f.P.loop.sleep(200);
    f.P.loop.pump();
    return 1;
}

int Commands::TC(TFlashFileLoaderForm& f, std::string_view line)
{
    const auto quoted = QuotedText(line);
    if (!quoted)
        return 1;
    const std::string text = TranslateCaretM(UpToNul(*quoted), '\r');
    auto& loop = f.P.loop;

    loop.sleep(100);
    f.PromptWaitTicks = 135;

    // Each try waits for the loader prompt: a connection renewed during a
    // try checks the unit's prompt afresh and may leave the other one awaited.
    auto loaderPrompt = [&](std::string_view sent) {
        f.SetAwaitedPrompt(f.PromptCharB);
        return f.SendCOMCmd_GetPrompt(sent);
    };
    bool answered = loaderPrompt(text);
    if (!answered) {
        f.SendString(f.LoaderModeCommand);
        loop.sleep(500);
        answered = loaderPrompt(kCarriageReturn);
    }
    if (!answered) {
        loop.sleep(2500);
        loop.pump();
        answered = loaderPrompt(kCarriageReturn);
    }
    if (!answered) {
        loop.sleep(2000);
        loop.pump();
        answered = loaderPrompt(kCarriageReturn);
    }
    if (!answered) {
        f.SetAwaitedPrompt(f.PromptCharA);
        if (f.SendCOMCmd_GetPrompt(kCarriageReturn)) {
            f.ShowMessage("Error! Unit not in Loader Mode! Exiting script");
        } else {
            f.ShowMessage("Error! Unable to get response from unit(_TC)! Exiting script");
            if (!(f.SerialOpen() && !f.SocketConnected()))
                f.disable_btns();
        }
        f.PromptWaitTicks = 400;
        return 0;
    }
    f.PromptWaitTicks = 400;
    loop.sleep(500);
    return 1;
}

int Commands::WP(TFlashFileLoaderForm& f, std::string_view)
{
    const bool serialLink = f.SerialOpen() || f.SerialDeviceAwaited();
    if (f.SendCOMCmd_GetPrompt(kCarriageReturn))
        return 1;
    // No bound on a live link: each wait is bounded, events flow inside
    // them, and the operator can still close the program. A serial device
    // that has gone away, during this line or the one before it, may be a
    // unit that resets (a USB serial port of its own): it is waited for and
    // opened again as it was, until kUnitRestartBoundMs after it went. An
    // Ethernet link that is gone may be a unit that restarts too: each try
    // first tries to connect again, as every try without a link does, until
    // kUnitRestartBoundMs have passed without a link.
    int& cancel = f.App.ProgressForm.CancelRequested;
    std::int64_t linkGoneAt = -1; // -1: the link is up
    // While the Ethernet link is gone only its error handling can ask for a
    // stop ("Error! Connection to server lost" and the like, when a
    // reconnect fails late): the very outage waited out here.
    bool cancelledByOutage = false;
    auto giveUp = [&]() -> std::optional<int> {
        if (f.SerialDeviceAwaited() && !cancel) {
            const int back = f.AwaitSerialDeviceReturn(kUnitRestartBoundMs);
            if (back == 0) {
                f.ShowMessage("Error! Communications lost.");
                return 0;
            }
            if (back < 0)
                return 1;
        }
        const bool linkUp = f.SerialOpen() || f.SocketConnected();
        if (cancel && !linkUp && !serialLink)
            cancelledByOutage = true;
        if (cancel && !cancelledByOutage)
            return 1;
        if (linkUp) {
            linkGoneAt = -1;
            return std::nullopt;
        }
        const std::int64_t now = f.P.loop.now();
        if (linkGoneAt < 0)
            linkGoneAt = now;
        if (serialLink || f.SerialDeviceGone || now - linkGoneAt >= kUnitRestartBoundMs) {
            f.ShowMessage("Error! Communications lost.");
            return 0;
        }
        f.ReadyForReconnect();
        return std::nullopt;
    };
    auto answered = [&] {
        // The unit is back: the outage is over, and so is the stop it raised.
        if (cancelledByOutage)
            cancel = 0;
        return 1;
    };
    for (;;) {
        if (auto r = giveUp())
            return *r;
        f.SetAwaitedPrompt(f.PromptCharA);
        if (f.SendCOMCmd_GetPrompt(kCarriageReturn))
            return answered();
        if (auto r = giveUp())
            return *r;
        f.SetAwaitedPrompt(f.PromptCharB);
        if (f.SendCOMCmd_GetPrompt(kCarriageReturn))
            return answered();
    }
}

int Commands::PC(TFlashFileLoaderForm& f, std::string_view line)
{
    // A NUL there is an empty text: no prompt character.
    if (const auto c = QuotedChar(line); c && *c != '\0')
        f.PromptCharB = *c;
    return 1;
}

int Commands::DM(TFlashFileLoaderForm& f, std::string_view line)
{
    if (const auto quoted = QuotedText(line))
        f.ShowMessage(TranslateCaretM(UpToNul(*quoted), '\r'));
    return 1;
}

int Commands::DY(TFlashFileLoaderForm& f, std::string_view line)
{
    const auto rest = AfterFirstBlank(line);
    if (!rest)
        return 1;
    auto& loop = f.P.loop;
    loop.pump();
    const std::int32_t n = ParseDecimal(*rest);
    const double exact = double(n) * 8.8 * 0.5;
    const std::int64_t steps = exact > 0 ? std::int64_t(exact) : 0;
    // Plain sleeps: the window does not respond during the pause.
    loop.sleepSteps(steps);
    loop.sleep(1);
    loop.pump();
    return 1;
}

int Commands::FI(TFlashFileLoaderForm& f, std::string_view)
{
    f.FinishRequested = true;
    return 1;
}

} // namespace script

int TFlashFileLoaderForm::RunScriptLine()
{
    if (ScriptRow < 0)
        ScriptRow = 0;
    if (ScriptLines.size() <= std::size_t(ScriptRow))
        ScriptLines.resize(std::size_t(ScriptRow) + 1);
    std::string& row = ScriptLines[std::size_t(ScriptRow)];
    if (row.empty() || row[0] != '_')
        return 1;
    if (ScriptColumn >= 0 && std::size_t(ScriptColumn) < row.size())
        row.resize(std::size_t(ScriptColumn));
    // Commands may overwrite the row (a line run from within this one).
    const std::string line = row;
    const std::string_view name = std::string_view(line).substr(0, 3);
    if (OnScriptLine)
        OnScriptLine(line);

    P.loop.pump();
    P.loop.sleep(1);
    P.loop.pump();

    if (const script::Handler run = script::FindCommand(name)) {
        if (run(*this, line) == 0)
            return 0;
    }
    ++ScriptRow;
    ScriptColumn = 0;
    return 1;
}

} // namespace pellomar
