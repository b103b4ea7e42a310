#include "cli/RunReport.h"

#include "cli/Host.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace pellomar::cli {

namespace {

using Json = nlohmann::ordered_json;

const auto number = &EventNumber;

// Length of the valid UTF-8 sequence at s[i], or 0. Valid as the JSON
// writer takes it: no overlong form, no surrogate, nothing past U+10FFFF.
std::size_t utf8Length(const std::string& s, std::size_t i)
{
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t n = c >= 0xf0 && c <= 0xf4 ? 4 : c >= 0xe0 ? 3 : c >= 0xc2 && c < 0xe0 ? 2 : 0;
    if (c >= 0xf5 || n == 0 || i + n > s.size())
        return 0;
    for (std::size_t k = 1; k < n; ++k) {
        if ((static_cast<unsigned char>(s[i + k]) & 0xc0) != 0x80)
            return 0;
    }
    const auto second = static_cast<unsigned char>(s[i + 1]);
    if ((c == 0xe0 && second < 0xa0) || (c == 0xed && second > 0x9f) || (c == 0xf0 && second < 0x90)
        || (c == 0xf4 && second > 0x8f))
        return 0;
    return n;
}

// Texts as the unit sent them need not be UTF-8: bytes that are not are
// taken as Latin-1, so that nothing is lost or refused.
std::string utf8(const std::string& s)
{
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            out.push_back(char(c));
        } else if (const std::size_t n = utf8Length(s, i); n > 0) {
            out.append(s, i, n);
            i += n - 1;
        } else {
            out.push_back(char(0xc0 | (c >> 6)));
            out.push_back(char(0x80 | (c & 0x3f)));
        }
    }
    return out;
}

// Seconds and rates with the decimals they are worth, as numbers.
double rounded(double v, int decimals)
{
    const double scale = std::pow(10.0, decimals);
    return std::round(v * scale) / scale;
}

double seconds(std::int64_t ms)
{
    return double(ms) / 1000.0;
}

std::string fixed(double v, int decimals)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, v);
    return text;
}

Json unitJson(const UnitRecord& u)
{
    Json j;
    j["name"] = utf8(u.name);
    j["link"] = utf8(u.link);
    if (!u.address.empty())
        j["address"] = u.address;
    j["result"] = ResultText(u);
    j["exitStatus"] = u.exitStatus ? Json(*u.exitStatus) : Json(nullptr);
    j["start"] = IsoUtc(u.startMs);
    j["end"] = IsoUtc(u.endMs);
    j["wallSeconds"] = rounded(seconds(u.endMs - u.startMs), 3);
    j["bytesUploaded"] = u.bytesUploaded();
    j["lastMessage"] = utf8(u.lastMessage());
    j["transcript"] = u.transcript ? Json(utf8(*u.transcript)) : Json(nullptr);
    j["transcriptError"] = u.transcriptError.empty() ? Json(nullptr) : Json(utf8(u.transcriptError));
    if (u.failedOn) {
        j["failedOn"] = { { "time", IsoUtc(u.failedOn->ms) }, { "pattern", utf8(u.failedOn->pattern) },
            { "line", utf8(u.failedOn->line) } };
    } else {
        j["failedOn"] = nullptr;
    }
    j["messages"] = Json::array();
    for (const TimedText& m : u.messages) {
        Json e;
        e["time"] = IsoUtc(m.ms);
        e["kind"] = m.kind;
        if (m.kind == "message")
            e["caption"] = utf8(m.caption);
        e["text"] = utf8(m.text);
        j["messages"].push_back(std::move(e));
    }
    j["uploads"] = Json::array();
    for (const UploadRecord& up : u.uploads) {
        Json e;
        e["time"] = IsoUtc(up.ms);
        e["file"] = utf8(up.file);
        e["sha256"] = up.sha256.empty() ? Json(nullptr) : Json(up.sha256);
        e["size"] = up.size;
        e["checksum"] = utf8(up.checksum);
        e["address"] = utf8(up.address);
        e["version"] = utf8(up.version);
        e["bytesSent"] = up.sent;
        e["complete"] = up.sent >= up.size;
        e["dataSeconds"] = rounded(seconds(up.dataMs), 3);
        e["bytesPerSecond"] = rounded(up.dataMs > 0 ? double(up.sent) / seconds(up.dataMs) : 0.0, 1);
        e["reply"] = utf8(up.reply);
        j["uploads"].push_back(std::move(e));
    }
    j["queries"] = Json::array();
    for (const QueryRecord& q : u.queries) {
        Json e;
        e["time"] = IsoUtc(q.ms);
        e["query"] = utf8(q.query);
        e["reply"] = utf8(q.reply);
        j["queries"].push_back(std::move(e));
    }
    return j;
}

} // namespace

std::string AsUtf8(const std::string& text)
{
    return utf8(text);
}

std::int64_t UnitRecord::bytesUploaded() const
{
    std::int64_t total = 0;
    for (const UploadRecord& u : uploads)
        total += u.sent;
    return total;
}

std::string UnitRecord::lastMessage() const
{
    if (!endCause.empty())
        return endCause;
    const auto blank = [](const TimedText& m) { return m.text.find_first_not_of(' ') == std::string::npos; };
    for (auto m = messages.rbegin(); m != messages.rend(); ++m) {
        if (m->kind != "error" && !blank(*m))
            return m->text;
    }
    for (auto m = messages.rbegin(); m != messages.rend(); ++m) {
        if (!blank(*m))
            return m->text;
    }
    return {};
}

std::string ResultText(const UnitRecord& u)
{
    if (u.exitStatus && *u.exitStatus == 2 && u.scriptStatus && !u.transcriptError.empty())
        return ResultText(u.scriptStatus);
    if (u.exitStatus && u.endCause.empty() && (*u.exitStatus == 129 || *u.exitStatus == 143))
        return "interrupted";
    return ResultText(u.exitStatus);
}

std::string ResultText(const std::optional<int>& exitStatus)
{
    if (!exitStatus)
        return "running";
    switch (*exitStatus) {
    case 0:
        return "succeeded";
    case 1:
        return "failed";
    case 2:
        return "not run";
    case 130:
        return "interrupted";
    default:
        return "crashed";
    }
}

void ApplyEvent(UnitRecord& unit, const RunEvent& e)
{
    const auto field = [&e](std::size_t i) { return i < e.fields.size() ? e.fields[i] : std::string(); };
    const std::string& k = e.kind;
    if (k == "message" || k == "question") {
        // A question is a message box too: its text with the answer given.
        unit.messages.push_back({ number(field(0)), "message", field(1), field(2) });
    } else if (k == "status" || k == "error") {
        unit.messages.push_back({ number(field(0)), k, {}, field(1) });
    } else if (k == "upload") {
        UploadRecord up { number(field(0)), field(1), field(2), number(field(3)), number(field(4)), field(5),
            field(6), field(7), number(field(8)), field(9) };
        // An upload is told of as it starts, as it goes and as it ends.
        if (!unit.uploads.empty() && unit.uploads.back().ms == up.ms && unit.uploads.back().file == up.file)
            unit.uploads.back() = std::move(up);
        else
            unit.uploads.push_back(std::move(up));
    } else if (k == "query") {
        unit.queries.push_back({ number(field(0)), field(1), field(2) });
    } else if (k == "transcript") {
        unit.transcriptError = field(1);
    } else if (k == "failedon") {
        if (!unit.failedOn)
            unit.failedOn = UnitRecord::FailedOn { number(field(0)), field(1), field(2) };
    } else if (k == "done") {
        unit.scriptStatus = int(number(field(1)));
    }
}

std::string ReportJson(const RunReport& r)
{
    Json j;
    j["tool"] = "pellomar-run";
    j["version"] = PELLOMAR_VERSION_TEXT;
    j["script"] = { { "path", utf8(r.scriptPath) },
        { "sha256", r.scriptSha256.empty() ? Json(nullptr) : Json(r.scriptSha256) } };
    j["start"] = IsoUtc(r.startMs);
    j["end"] = IsoUtc(r.endMs);
    j["finished"] = r.exitStatus.has_value();
    j["exitStatus"] = r.exitStatus ? Json(*r.exitStatus) : Json(nullptr);
    j["failOn"] = Json::array();
    for (const std::string& pattern : r.failOn)
        j["failOn"].push_back(utf8(pattern));
    j["units"] = Json::array();
    for (const UnitRecord& u : r.units)
        j["units"].push_back(unitJson(u));
    return j.dump(2) + "\n";
}

std::string SummaryTable(const std::vector<UnitRecord>& units)
{
    std::vector<std::vector<std::string>> rows { { "unit", "link", "result", "exit", "time", "uploaded",
        "last message" } };
    for (const UnitRecord& u : units) {
        rows.push_back({ u.name, u.link, ResultText(u), u.exitStatus ? std::to_string(*u.exitStatus) : "-",
            fixed(seconds(u.endMs - u.startMs), 1) + " s", std::to_string(u.bytesUploaded()),
            u.lastMessage() });
    }
    std::vector<std::size_t> width(rows.front().size(), 0);
    for (const auto& row : rows) {
        for (std::size_t c = 0; c < row.size(); ++c)
            width[c] = std::max(width[c], row[c].size());
    }
    std::string out;
    for (const auto& row : rows) {
        std::string line;
        for (std::size_t c = 0; c < row.size(); ++c) {
            line += row[c];
            if (c + 1 < row.size())
                line.append(width[c] - row[c].size() + 2, ' ');
        }
        out += line + "\n";
    }
    return out;
}

std::string CheckReportPath(const std::string& path)
{
    int error = 0;
    switch (host::KindOf(path, error)) {
    case host::Kind::Folder:
        return "it is a folder";
    case host::Kind::Other:
        // The report replaces the file by a rename: never a device or a pipe.
        return "not a regular file";
    case host::Kind::Regular:
    case host::Kind::Missing:
        break;
    }
    // The folder must take the temporary file the report is written to.
    const auto slash = path.find_last_of("/\\");
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? path.substr(0, 1) : path.substr(0, slash);
    return host::CanCreateIn(folder);
}

std::string WriteFileAtomically(const std::string& path, const std::string& text)
{
    return host::WriteFileAtomically(path, text);
}

} // namespace pellomar::cli
