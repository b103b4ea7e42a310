#include "cli/RunEvent.h"

#include "cli/Host.h"

#include <chrono>
#include <cstdio>
#include <ctime>

namespace pellomar::cli {

std::string EncodeEvent(const RunEvent& event)
{
    std::string line(kEventMark);
    line += event.kind;
    for (const std::string& f : event.fields) {
        line.push_back('\t');
        for (const char c : f) {
            switch (c) {
            case '\\':
                line += "\\\\";
                break;
            case '\t':
                line += "\\t";
                break;
            case '\n':
                line += "\\n";
                break;
            case '\r':
                line += "\\r";
                break;
            default:
                line.push_back(c);
            }
        }
    }
    line.push_back('\n');
    return line;
}

std::optional<RunEvent> DecodeEvent(std::string_view line)
{
    if (line.substr(0, kEventMark.size()) != kEventMark)
        return std::nullopt;
    line.remove_prefix(kEventMark.size());
    RunEvent event;
    std::string* field = &event.kind;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (c == '\t') {
            event.fields.emplace_back();
            field = &event.fields.back();
        } else if (c == '\\' && i + 1 < line.size()) {
            const char e = line[++i];
            field->push_back(e == 't' ? '\t' : e == 'n' ? '\n' : e == 'r' ? '\r' : e);
        } else {
            field->push_back(c);
        }
    }
    if (event.kind.empty())
        return std::nullopt;
    return event;
}

std::int64_t UtcNowMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

std::string IsoUtc(std::int64_t ms)
{
    const std::time_t seconds = std::time_t(ms / 1000);
    const std::tm tm = host::UtcTime(seconds);
    char text[80];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1,
        tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, int(ms % 1000));
    return text;
}

} // namespace pellomar::cli
