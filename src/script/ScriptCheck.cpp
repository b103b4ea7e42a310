// The script check follows the reader and the commands closely enough to
// predict what each line will do, without a unit: it uses the same line
// classifier and argument forms, and follows the upload chain flags through
// the script. Lines run by a comparison or an answer may or may not run, so
// the chain state is a set of possible states; a line is reported only when
// it is wrong in every one of them.
#include "script/ScriptCheck.h"

#include "script/ScriptText.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>

namespace pellomar::script {

namespace {

// These limits are the longest lengths accepted: the tests use '>', so a line of 199 characters
// passes and one of 200 is reported.
constexpr std::size_t kMaxCommandLine = 199;
constexpr std::size_t kMaxPath = 299;
constexpr std::size_t kMaxAddress = 49;
constexpr std::size_t kMaxVersion = 89;
// Bounds the recursion between check and runWithin. The script's own line has depth 0, and a line
// at depth 64 is the last one checked.
constexpr int kMaxDepth = 64;
// A field that does not fit is refused and the run stops at its line.
constexpr const char* kStops = " (the run stops here)";

// How a command takes its argument; check uses it to choose which test a line must pass before its
// effects are followed.
enum class Form { Quoted, QuotedChar, ToClosingQuote, AfterBlank, None };

struct Known {
    std::string_view name;
    Form form;
};

// The names must match those in the command table of Commands.cpp: one missing here is reported as
// unknown although the run would execute it. The array size is written out, so a new command needs
// it raised too; a size too large would leave entries with an empty name.
constexpr std::array<Known, 21> kKnown { {
    { "_SC", Form::Quoted },
    { "_TC", Form::Quoted },
    { "_DM", Form::Quoted },
    { "_DY", Form::AfterBlank },
    { "_LP", Form::AfterBlank },
    { "_LC", Form::Quoted },
    { "_LF", Form::AfterBlank },
    { "_LA", Form::AfterBlank },
    { "_LV", Form::AfterBlank },
    { "_LD", Form::None },
    { "_PC", Form::QuotedChar },
    { "_QC", Form::Quoted },
    { "_CE", Form::ToClosingQuote },
    { "_CS", Form::ToClosingQuote },
    { "_CN", Form::ToClosingQuote },
    { "_FI", Form::None },
    { "_DQ", Form::Quoted },
    { "_DO", Form::AfterBlank },
    { "_DC", Form::AfterBlank },
    { "_WP", Form::None },
    { "_LT", Form::AfterBlank },
} };

// The comparison is exact, letter case and length included, so "_sc" and "_S" both give null. The
// pointer refers to the constant table and stays valid.
const Known* findKnown(std::string_view name)
{
    const auto it
        = std::find_if(kKnown.begin(), kKnown.end(), [&](const Known& k) { return k.name == name; });
    return it == kKnown.end() ? nullptr : &*it;
}

// For a name that findKnown has found.
Form formOf(std::string_view name)
{
    return findKnown(name)->form;
}

// The upload chain flags of one possible state, as bits.
enum : unsigned { kOpened = 1, kAddressSet = 2, kVersionSet = 4 };

// A set of possible chain states: bit s is set when state s is possible.
class ChainStates {
public:
    // False means that no possible state has the flag, which is the condition for calling a line
    // wrong.
    bool any(unsigned flag) const
    {
        return test([&](unsigned s) { return (s & flag) != 0; });
    }
    bool all(unsigned flag) const
    {
        return !test([&](unsigned s) { return (s & flag) == 0; });
    }

    // Moves every possible state through step and collects the results. A conditional line may not
    // run, so the old states then stay possible too. From the start value 1 (state 0 only), an _LF
    // gives 2 (state 1 only), while a conditional _LF gives 3 (states 0 and 1). The step must
    // return a value below 8, as the set has one bit for each of the eight states.
    template<class Step> void apply(Step step, bool conditional)
    {
        std::uint8_t next = 0;
        for (unsigned s = 0; s < 8; ++s) {
            if (set_ & (1u << s))
                next |= std::uint8_t(1u << step(s));
        }
        set_ = conditional ? std::uint8_t(set_ | next) : next;
    }

private:
    template<class Pred> bool test(Pred pred) const
    {
        for (unsigned s = 0; s < 8; ++s) {
            if ((set_ & (1u << s)) && pred(s))
                return true;
        }
        return false;
    }
    std::uint8_t set_ = 1; // only the state with every flag clear
};

std::string quoted(std::string_view text)
{
    std::string out;
    out.reserve(text.size() + 2);
    out.push_back('\'');
    out.append(text);
    out.push_back('\'');
    return out;
}

// One sign at most, then a digit at once: "+5" and "12ab" pass, while "-", " 7" and an empty text
// do not.
bool startsWithNumber(std::string_view text)
{
    std::size_t i = 0;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        ++i;
    return i < text.size() && text[i] >= '0' && text[i] <= '9';
}

// One object serves the whole script, and its lines must come in script order, because each is
// judged by what the earlier ones left in the flags. It holds references to the options and the
// findings list, so both must outlive it.
class Checker {
public:
    Checker(const CheckOptions& options, std::vector<CheckFinding>& out)
        : options_(options)
        , out_(out)
    {
    }

    // Entry for a line of the script itself. Lines nested within it go through check directly, so
    // their findings carry the same line number and the same ';' note.
    void topLine(std::string_view line, long long number)
    {
        line_ = number;
        remark_ = line.find(';') != std::string_view::npos;
        // Only the first line after the _FI gets this warning. The checks below still run for it
        // and for the lines that follow.
        if (finishedAt_ > 0 && !reportedAfterFinish_) {
            warn("never runs: the script ends at the _FI of line " + std::to_string(finishedAt_));
            reportedAfterFinish_ = true;
        }
        // An overlong line is not examined further and leaves the chain flags as they were.
        if (line.size() > kMaxCommandLine) {
            error("line is " + std::to_string(line.size()) + " characters long; at most "
                + std::to_string(kMaxCommandLine) + " are allowed (the run stops here)");
            return;
        }
        check(line, false, 0);
    }

private:
    void error(std::string message) { add(CheckFinding::Severity::Error, std::move(message)); }
    void warn(std::string message) { add(CheckFinding::Severity::Warning, std::move(message)); }
    void add(CheckFinding::Severity s, std::string message)
    {
        // Remarks after a command are a common slip: the ';' does not end it.
        if (remark_ && s == CheckFinding::Severity::Error)
            message += " (a ';' remark after a command is part of its line)";
        out_.push_back({ line_, s, std::move(message) });
    }

    // Tests the form of the argument first and follows the line's effects in command afterwards.
    // conditional is true for a line run by a comparison or an answer, and tells the later steps
    // that its effects may not take place.
    void check(std::string_view line, bool conditional, int depth)
    {
        const std::string_view name = line.substr(0, std::min<std::size_t>(3, line.size()));
        const Known* known = findKnown(name);
        if (!known) {
            // A second lookup in upper case lets "_sc" be reported with the name it was probably
            // meant to have, _SC.
            const Known* upper = findKnown(UpperAscii(name));
            if (upper)
                error("unknown command " + quoted(name) + ": command names are upper case ("
                    + std::string(upper->name) + "); the line does nothing");
            else
                error("unknown command " + quoted(name) + "; the line does nothing");
            return;
        }
        if (line.size() > 3) {
            // Only the first three characters select the command, so a longer word still runs:
            // _SCAN "x" is executed as _SC. The word quoted in the warning ends at the first
            // blank, tab or quote, or at the end of the line.
            const char next = line[3];
            if ((next >= 'A' && next <= 'Z') || (next >= 'a' && next <= 'z') || (next >= '0' && next <= '9'))
                warn(quoted(line.substr(0, std::min<std::size_t>(line.find_first_of(" \t\""), line.size())))
                    + " is read as " + std::string(name));
        }

        switch (known->form) {
        case Form::Quoted:
            checkQuoted(line, name);
            break;
        case Form::QuotedChar:
            if (const auto c = QuotedChar(line); !c || *c == '\0')
                error(std::string(name) + " needs a quoted character; the line does nothing");
            break;
        case Form::ToClosingQuote:
            // Returns instead of going on to command, since checkComparison follows the rest of
            // the line itself.
            checkComparison(line, name, depth);
            return;
        case Form::AfterBlank:
            if (!AfterFirstBlank(line)) {
                missingBlank(line, name);
                // Without an argument these two still use up the flag they need, so the chain
                // moves on, but the next flag is not set.
                if (name == "_LA" || name == "_LV")
                    chainStep(name, false, conditional);
                return;
            }
            break;
        case Form::None:
            break;
        }
        command(line, name, conditional, depth);
    }

    void missingBlank(std::string_view line, std::string_view name)
    {
        std::string message = std::string(name) + " needs an argument after a blank; the line does nothing";
        if (line.find('\t') != std::string_view::npos)
            message += " (a tab does not separate arguments)";
        error(message);
    }

    // A value ends at its first NUL byte; `text` lies within `line`.
    void nulIn(std::string_view line, std::string_view text, std::string_view name)
    {
        const auto nul = text.find('\0');
        if (nul == std::string_view::npos)
            return;
        // The pointer difference gives the offset of the text in the line, so text has to be a
        // view into that same buffer. In _DM "ab followed by a NUL, the text starts at offset 5
        // and the NUL is at 2 within it: 5 + 2 + 1 gives column 8, counted from 1.
        const auto column = std::size_t(text.data() - line.data()) + nul + 1;
        warn(std::string(name) + ": its text ends at the NUL byte in column " + std::to_string(column)
            + "; what follows it is not used");
    }

    void checkQuoted(std::string_view line, std::string_view name)
    {
        const auto q = line.find('"');
        if (q == std::string_view::npos) {
            error(std::string(name) + " needs a quoted text; the line does nothing");
            return;
        }
        if (q + 1 >= line.size()) {
            error(std::string(name) + " has an opening quote and no text; the line does nothing");
            return;
        }
        // The closing quote is taken by position, not searched for: in _DM "hi" with one blank
        // after it, the blank is dropped and the text becomes hi" with the quote in it.
        if (line.back() != '"') {
            const char last = line.back();
            const std::string what = last == ' ' ? "a blank"
                : last == '\t'                   ? "a tab"
                                                 : quoted(std::string(1, last));
            error(std::string(name) + ": the line must end with the closing quote; its last character ("
                + what + ") is dropped and everything before it is taken as the text");
        }
        // The dereference relies on the returns above: at this point the line has a quote with at
        // least one character after it.
        nulIn(line, *QuotedText(line), name);
    }

    void checkComparison(std::string_view line, std::string_view name, int depth)
    {
        // A warning rather than an error, as the line still runs; _CN, for one, holds for any text
        // that is not empty while the reply is empty.
        if (!queryReplySeen_)
            warn(std::string(name) + " comes before any _QC: it compares with an empty reply");
        const auto q = TextToClosingQuote(line);
        if (!q) {
            // The helper gives nothing in both cases, so a second search for a quote tells a
            // missing text from a missing closing quote.
            if (line.find('"') == std::string_view::npos)
                error(std::string(name) + " needs a quoted text; the line does nothing");
            else
                error(std::string(name) + " has no closing quote; the line does nothing");
            return;
        }
        nulIn(line, q->text, name);
        runWithin(SkipBlanks(q->rest), name, depth);
    }

    // The rest of a comparison or answer line, which runs only when its
    // condition holds.
    void runWithin(std::string_view rest, std::string_view name, int depth)
    {
        if (rest.empty()) {
            error("nothing after " + std::string(name)
                + ": when it holds, the run shows \"Error! No line found after successful "
                + std::string(name) + "\"");
            return;
        }
        // RunScriptLine returns at once for a row that does not begin with '_', so such a rest has
        // no effect even when the condition holds.
        if (rest.front() != '_') {
            error("what follows " + std::string(name) + " does not begin with '_', so it never runs");
            return;
        }
        if (depth >= kMaxDepth) {
            error("lines nested too deeply to check");
            return;
        }
        // From here down every nested line is conditional, whatever the line around it was.
        check(rest, true, depth + 1);
    }

    void command(std::string_view line, std::string_view name, bool conditional, int depth)
    {
        const std::string_view whole = AfterFirstBlank(line).value_or(std::string_view());
        // The lines run by _DO and _DC are lines of their own, not values.
        const bool lineFollows = name == "_DO" || name == "_DC";
        if (!lineFollows && formOf(name) == Form::AfterBlank)
            nulIn(line, whole, name);
        const std::string_view arg = lineFollows ? whole : UpToNul(whole);
        if (name == "_FI") {
            // A conditional _FI may not run, so it does not make later lines unreachable. Of the
            // unconditional ones the first is kept.
            if (!conditional && finishedAt_ == 0)
                finishedAt_ = line_;
        } else if (name == "_QC") {
            // Set for a conditional _QC too: the warning in checkComparison is meant for scripts
            // where no query can have run before.
            queryReplySeen_ = true;
        } else if (name == "_DQ") {
            // A failed checkQuoted does not keep the line from getting here, so the text is tested
            // again: without it _DQ asks nothing and there is no answer to act on.
            if (QuotedText(line))
                queryAsked_ = true;
        } else if (name == "_DO" || name == "_DC") {
            if (!queryAsked_)
                warn(std::string(name) + " comes before any _DQ and does nothing");
            runWithin(arg, name, depth);
        } else if (name == "_DY" || name == "_LP") {
            if (!startsWithNumber(arg))
                error(std::string(name) + " needs a number; " + quoted(arg) + " reads as 0");
            else if (name == "_LP" && ParseDecimal(arg) <= 0)
                warn("_LP " + std::string(arg) + " leaves the pause after an upload unchanged");
        } else if (name == "_LF") {
            checkFile(arg, conditional);
        } else if (name == "_LA") {
            // An empty or overlong address goes to chainStep with ok false: the flag set by _LF is
            // used up and the address flag stays clear.
            bool ok = true;
            if (arg.empty()) {
                error("_LA needs a load address");
                ok = false;
            } else if (arg.size() > kMaxAddress) {
                error("load address longer than " + std::to_string(kMaxAddress) + " characters" + kStops);
                ok = false;
            }
            chainStep(name, ok, conditional);
        } else if (name == "_LV") {
            bool ok = true;
            if (arg.empty()) {
                // Unlike in _LA, ok stays true for an empty text, so the version flag is still
                // set.
                error("_LV needs a version text or DATE");
            } else if (arg.size() > kMaxVersion) {
                error("version text longer than " + std::to_string(kMaxVersion) + " characters" + kStops);
                ok = false;
            }
            chainStep(name, ok, conditional);
        } else if (name == "_LD") {
            checkUpload(conditional);
        }
    }

    void checkFile(std::string_view path, bool conditional)
    {
        if (path.empty()) {
            error("_LF needs a file path");
            return;
        }
        if (path.size() > kMaxPath) {
            error("file path longer than " + std::to_string(kMaxPath) + " characters" + kStops);
            return;
        }
        // Set before the file is looked for: a path that cannot be opened still counts as named
        // for _LD, but does not open the chain below.
        pathNamed_ = true;
        const std::string file(path);
        // Without a fileExists function in the options, the path is assumed to open and the chain
        // goes on.
        if (options_.fileExists && !options_.fileExists(file)) {
            std::string message
                = "file " + quoted(file) + " cannot be opened (relative to the working folder)";
            if (file.back() == ' ')
                message += "; note the blanks at the end of the name";
            error(message);
            return;
        }
        chains_.apply([](unsigned s) { return s | kOpened; }, conditional);
    }

    // _LA or _LV; `sets` says whether the line sets the next flag when its
    // own precondition holds.
    void chainStep(std::string_view name, bool sets, bool conditional)
    {
        // Each step trades one flag for the next. Starting from 0, _LF gives 1 (opened), _LA gives
        // 2 (address set), _LV gives 4 (version set) and _LD goes back to 0.
        const unsigned need = name == "_LA" ? kOpened : kAddressSet;
        const unsigned next = name == "_LA" ? kAddressSet : kVersionSet;
        // Reported only when the needed flag is clear in every possible state. After a conditional
        // _LF, for example, states 0 and 1 are both possible and _LA passes without a finding.
        if (!chains_.any(need)) {
            if (name == "_LA")
                error("_LA is ignored: it needs an _LF before it (since the last _LA)");
            else
                error("_LV is ignored: it needs an _LA before it (since the last _LV)");
        }
        chains_.apply(
            [&](unsigned s) {
                // In a state without the needed flag the line is ignored, so that state stays as
                // it is.
                if (!(s & need))
                    return s;
                s &= ~need;
                return sets ? (s | next) : s;
            },
            conditional);
    }

    // At most one finding is given: without a path there is nothing to send, so the state of the
    // chain is looked at only when a path was named.
    void checkUpload(bool conditional)
    {
        if (!pathNamed_) {
            error("_LD has no file to send: no _LF before it");
        } else if (!chains_.any(kVersionSet)) {
            warn("_LD sends the file plainly, without header, progress or prompt check: the chain _LF, _LA, "
                 "_LV "
                 "is not complete before it");
        }
        // Only the version flag is cleared. With _LF, _LA, _LV and a second _LF before the _LD,
        // the state goes from 5 to 1, and the next _LA finds the chain opened already.
        chains_.apply([](unsigned s) { return s & ~kVersionSet; }, conditional);
    }

    const CheckOptions& options_;
    std::vector<CheckFinding>& out_;
    long long line_ = 0;
    bool remark_ = false;
    ChainStates chains_;
    bool pathNamed_ = false;
    bool queryReplySeen_ = false;
    bool queryAsked_ = false;
    // 0 while no unconditional _FI has been met, which works because line numbers start at 1.
    long long finishedAt_ = 0;
    bool reportedAfterFinish_ = false;
};

} // namespace

// Splits the text with the line classifier, one character at a time, and hands each finished line
// to the checker. Findings about carriage returns go into the same list directly, so they come
// before those of the line they stand in.
std::vector<CheckFinding> CheckScript(std::string_view text, const CheckOptions& options)
{
    std::vector<CheckFinding> findings;
    Checker checker(options, findings);
    LineClassifier lines;
    std::string current;
    long long number = 1;
    long long column = 0;
    long long loneReturnLine = 0; // the last line warned of one
    bool stored = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const auto action = lines.feed(c);
        if (action == LineClassifier::Action::EndOfFile)
            break;
        // Counts every character of the line, including those that are not stored, so a column
        // refers to the script text and not to the collected line.
        ++column;
        // The reader drops every carriage return: one that ends a line on
        // its own (an old Mac file) joins the next line to this one, and a
        // command after a comment's lone return becomes part of the comment.
        if (c == '\r' && i + 1 < text.size() && text[i + 1] != '\n' && text[i + 1] != '\x1a'
            && loneReturnLine != number) {
            loneReturnLine = number;
            findings.push_back({ number, CheckFinding::Severity::Warning,
                "carriage return without a line feed in column " + std::to_string(column)
                    + ": the reader drops it and reads on in the same line (line ends of CR alone "
                      "make the whole file one line)" });
        }
        if (action == LineClassifier::Action::Store) {
            current.push_back(c);
            stored = true;
        } else if (action == LineClassifier::Action::RunLine) {
            // This comes before the line number is raised below, so a line ended by its line feed
            // is reported under its own number.
            checker.topLine(current, number);
            current.clear();
            stored = false;
        }
        if (c == '\n') {
            ++number;
            column = 0;
        }
    }
    // A last line without a line end has not been run inside the loop, so what was stored of it is
    // checked here.
    if (stored)
        checker.topLine(current, number);
    return findings;
}

bool HasErrors(const std::vector<CheckFinding>& findings)
{
    // Warnings alone do not count, and an empty list gives false.
    return std::any_of(findings.begin(), findings.end(),
        [](const CheckFinding& f) { return f.severity == CheckFinding::Severity::Error; });
}

} // namespace pellomar::script
