#include "cli/RunReport.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pellomar::cli {

namespace {

std::int64_t number(const std::string& text)
{
    try {
        return std::stoll(text);
    } catch (...) {
        return 0;
    }
}

// Length of the valid UTF-8 sequence at s[i], or 0.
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
    return n;
}

// A JSON string; bytes that are not UTF-8 are taken as Latin-1.
std::string quoted(const std::string& s)
{
    std::string out = "\"";
    for (std::size_t i = 0; i < s.size(); ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        char esc[8];
        if (c == '"' || c == '\\') {
            out.push_back('\\');
            out.push_back(char(c));
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c == 0x7f) {
            std::snprintf(esc, sizeof esc, "\\u%04x", c);
            out += esc;
        } else if (c < 0x80) {
            out.push_back(char(c));
        } else if (const std::size_t n = utf8Length(s, i); n > 0) {
            out.append(s, i, n);
            i += n - 1;
        } else {
            std::snprintf(esc, sizeof esc, "\\u%04x", c);
            out += esc;
        }
    }
    return out + "\"";
}

std::string fixed(double v, int decimals)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, v);
    return text;
}

double seconds(std::int64_t ms)
{
    return double(ms) / 1000.0;
}

// Writes objects and arrays with the commas and indentation in place.
class Json {
public:
    void open(const std::string& key, char bracket)
    {
        item(key);
        out_.push_back(bracket);
        first_.push_back(true);
    }
    void close(char bracket)
    {
        first_.pop_back();
        out_ += "\n" + std::string(first_.size() * 2, ' ');
        out_.push_back(bracket);
    }
    void raw(const std::string& key, const std::string& value)
    {
        item(key);
        out_ += value;
    }
    void text(const std::string& key, const std::string& value) { raw(key, quoted(value)); }
    std::string done() { return out_ + "\n"; }

private:
    void item(const std::string& key)
    {
        if (!first_.empty()) {
            if (!first_.back())
                out_.push_back(',');
            first_.back() = false;
            out_ += "\n" + std::string(first_.size() * 2, ' ');
        }
        if (!key.empty())
            out_ += quoted(key) + ": ";
    }

    std::string out_;
    std::vector<bool> first_;
};

void unitJson(Json& j, const UnitRecord& u)
{
    j.open("", '{');
    j.text("name", u.name);
    j.text("link", u.link);
    if (!u.address.empty())
        j.text("address", u.address);
    j.text("result", ResultText(u.exitStatus));
    j.raw("exitStatus", u.exitStatus ? std::to_string(*u.exitStatus) : "null");
    j.text("start", IsoUtc(u.startMs));
    j.text("end", IsoUtc(u.endMs));
    j.raw("wallSeconds", fixed(seconds(u.endMs - u.startMs), 3));
    j.raw("bytesUploaded", std::to_string(u.bytesUploaded()));
    j.text("lastMessage", u.lastMessage());
    j.raw("transcript", u.transcript ? quoted(*u.transcript) : "null");
    j.open("messages", '[');
    for (const TimedText& m : u.messages) {
        j.open("", '{');
        j.text("time", IsoUtc(m.ms));
        j.text("kind", m.kind);
        if (m.kind == "message")
            j.text("caption", m.caption);
        j.text("text", m.text);
        j.close('}');
    }
    j.close(']');
    j.open("uploads", '[');
    for (const UploadRecord& up : u.uploads) {
        j.open("", '{');
        j.text("time", IsoUtc(up.ms));
        j.text("file", up.file);
        j.raw("sha256", up.sha256.empty() ? "null" : quoted(up.sha256));
        j.raw("size", std::to_string(up.size));
        j.text("checksum", up.checksum);
        j.text("address", up.address);
        j.text("version", up.version);
        j.raw("bytesSent", std::to_string(up.sent));
        j.raw("complete", up.sent >= up.size ? "true" : "false");
        j.raw("dataSeconds", fixed(seconds(up.dataMs), 3));
        j.raw("bytesPerSecond", fixed(up.dataMs > 0 ? double(up.sent) / seconds(up.dataMs) : 0.0, 1));
        j.close('}');
    }
    j.close(']');
    j.open("queries", '[');
    for (const QueryRecord& q : u.queries) {
        j.open("", '{');
        j.text("time", IsoUtc(q.ms));
        j.text("query", q.query);
        j.text("reply", q.reply);
        j.close('}');
    }
    j.close(']');
    j.close('}');
}

} // namespace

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
    if (k == "message") {
        unit.messages.push_back({ number(field(0)), k, field(1), field(2) });
    } else if (k == "status" || k == "error") {
        unit.messages.push_back({ number(field(0)), k, {}, field(1) });
    } else if (k == "upload") {
        UploadRecord up { number(field(0)), field(1), field(2), number(field(3)), number(field(4)), field(5),
            field(6), field(7), number(field(8)) };
        // An upload is told of as it starts, as it goes and as it ends.
        if (!unit.uploads.empty() && unit.uploads.back().ms == up.ms && unit.uploads.back().file == up.file)
            unit.uploads.back() = std::move(up);
        else
            unit.uploads.push_back(std::move(up));
    } else if (k == "query") {
        unit.queries.push_back({ number(field(0)), field(1), field(2) });
    }
}

std::string ReportJson(const RunReport& r)
{
    Json j;
    j.open("", '{');
    j.text("tool", "pellomar-run");
    j.text("version", PELLOMAR_VERSION_TEXT);
    j.open("script", '{');
    j.text("path", r.scriptPath);
    j.raw("sha256", r.scriptSha256.empty() ? "null" : quoted(r.scriptSha256));
    j.close('}');
    j.text("start", IsoUtc(r.startMs));
    j.text("end", IsoUtc(r.endMs));
    j.raw("exitStatus", std::to_string(r.exitStatus));
    j.open("units", '[');
    for (const UnitRecord& u : r.units)
        unitJson(j, u);
    j.close(']');
    j.close('}');
    return j.done();
}

std::string SummaryTable(const std::vector<UnitRecord>& units)
{
    std::vector<std::vector<std::string>> rows { { "unit", "link", "result", "exit", "time", "uploaded",
        "last message" } };
    for (const UnitRecord& u : units) {
        rows.push_back({ u.name, u.link, ResultText(u.exitStatus),
            u.exitStatus ? std::to_string(*u.exitStatus) : "-", fixed(seconds(u.endMs - u.startMs), 1) + " s",
            std::to_string(u.bytesUploaded()), u.lastMessage() });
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
    struct stat st { };
    if (::stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode))
            return std::strerror(EISDIR);
        // The report replaces the file by a rename: never a device or a pipe.
        if (!S_ISREG(st.st_mode))
            return "not a regular file";
    } else if (errno != ENOENT) {
        return std::strerror(errno);
    }
    // The folder must take the temporary file the report is written to.
    const auto slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    std::string probe = folder + "/.pellomar-report-XXXXXX";
    const int fd = ::mkstemp(probe.data());
    if (fd < 0)
        return std::strerror(errno);
    ::close(fd);
    ::unlink(probe.c_str());
    return {};
}

std::string WriteFileAtomically(const std::string& path, const std::string& text)
{
    const std::string temp = path + ".tmp" + std::to_string(::getpid());
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return std::strerror(errno);
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            const int err = errno;
            ::close(fd);
            ::unlink(temp.c_str());
            return std::strerror(err);
        }
        done += std::size_t(n);
    }
    const bool synced = ::fsync(fd) == 0;
    const int syncError = errno;
    if (!synced || ::close(fd) != 0) {
        const int err = synced ? errno : syncError;
        if (!synced)
            ::close(fd);
        ::unlink(temp.c_str());
        return std::strerror(err);
    }
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        const int err = errno;
        ::unlink(temp.c_str());
        return std::strerror(err);
    }
    return {};
}

} // namespace pellomar::cli
