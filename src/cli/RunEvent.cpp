#include "cli/RunEvent.h"

#include <chrono>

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

std::int64_t EventNumber(const std::string& text)
{
    try {
        return std::stoll(text);
    } catch (...) {
        return 0;
    }
}

std::int64_t UtcNowMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

namespace {

void digits(char* out, std::int64_t value, int count)
{
    for (int i = count - 1; i >= 0; --i) {
        out[i] = char('0' + value % 10);
        value /= 10;
    }
}

} // namespace

// The civil date from a count of days, by arithmetic alone (no C library
// call), so that a stop handler may use it.
void IsoUtcInto(std::int64_t ms, char* out)
{
    std::int64_t days = ms / 86400000;
    std::int64_t rest = ms % 86400000;
    if (rest < 0) {
        rest += 86400000;
        --days;
    }
    const std::int64_t z = days + 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t doe = z - era * 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    const std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
    const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
    const std::int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
    digits(out, year, 4);
    out[4] = '-';
    digits(out + 5, month, 2);
    out[7] = '-';
    digits(out + 8, day, 2);
    out[10] = 'T';
    digits(out + 11, rest / 3600000, 2);
    out[13] = ':';
    digits(out + 14, rest / 60000 % 60, 2);
    out[16] = ':';
    digits(out + 17, rest / 1000 % 60, 2);
    out[19] = '.';
    digits(out + 20, rest % 1000, 3);
    out[23] = 'Z';
}

std::string IsoUtc(std::int64_t ms)
{
    std::string text(kIsoUtcSize, ' ');
    IsoUtcInto(ms, text.data());
    return text;
}

} // namespace pellomar::cli
