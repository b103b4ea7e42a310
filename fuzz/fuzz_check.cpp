// The script check (pellomar-run --check) on a script made of the input.
// The first byte says whether upload files exist (bit 0) and whether the
// answer is asked at all (bit 1).
#include "FuzzSupport.h"
#include "script/ScriptCheck.h"

using namespace pellomar;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > fuzz::kMaxInput)
        return 0;
    fuzz::Input in(data, size);
    const std::uint8_t setup = in.byte();
    const std::string_view text = in.rest();

    script::CheckOptions options;
    if (setup & 2) {
        const bool exists = setup & 1;
        options.fileExists = [exists](const std::string&) { return exists; };
    }
    const auto findings = script::CheckScript(text, options);

    long long lines = 1;
    for (char c : text)
        lines += c == '\n' || c == '\r';
    long long previous = 0;
    bool anyError = false;
    for (const auto& f : findings) {
        // In line order, on lines the text has, each with something to say.
        FUZZ_CHECK(f.line >= 1 && f.line <= lines);
        FUZZ_CHECK(f.line >= previous);
        FUZZ_CHECK(!f.message.empty());
        previous = f.line;
        anyError = anyError || f.severity == script::CheckFinding::Severity::Error;
    }
    FUZZ_CHECK(script::HasErrors(findings) == anyError);
    // The check reads text only: the same text gives the same findings.
    const auto again = script::CheckScript(text, options);
    FUZZ_CHECK(again.size() == findings.size());
    for (std::size_t i = 0; i < again.size(); ++i)
        FUZZ_CHECK(again[i].line == findings[i].line && again[i].message == findings[i].message);
    return 0;
}
