#include "cli/EventStream.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <nlohmann/json.hpp>
#include <thread>

namespace pellomar::cli {

namespace {

using Json = nlohmann::ordered_json;

const auto number = &EventNumber;

double seconds(std::int64_t ms)
{
    return double(ms) / 1000.0;
}

double perSecond(std::int64_t bytes, std::int64_t ms)
{
    return ms > 0 ? std::round(double(bytes) * 10000.0 / double(ms)) / 10.0 : 0.0;
}

std::string field(const RunEvent& e, std::size_t i)
{
    return i < e.fields.size() ? e.fields[i] : std::string();
}

// The fields every event begins with.
Json head(const char* event, std::int64_t ms, const UnitRecord* unit)
{
    Json j;
    j["event"] = event;
    j["time"] = IsoUtc(ms);
    j["unit"] = unit ? Json(AsUtf8(unit->name)) : Json(nullptr);
    return j;
}

std::string dumped(const Json& j)
{
    return j.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// A unit-end as far as the exit status ("...,"exitStatus":"), and what
// follows it up to the seconds (","lastMessage":...,"seconds":"), so that
// a stop handler can put the two numbers in.
std::pair<std::string, std::string> unitEndParts(
    const UnitRecord& unit, const std::string& result, std::size_t longestMessage = std::string::npos)
{
    std::string last = AsUtf8(unit.lastMessage());
    if (last.size() > longestMessage) {
        // Cut on a character's first byte.
        std::size_t cut = longestMessage;
        while (cut > 0 && (static_cast<unsigned char>(last[cut]) & 0xc0) == 0x80)
            --cut;
        last.resize(cut);
    }
    const std::string before = "\",\"unit\":" + dumped(Json(AsUtf8(unit.name)))
        + ",\"result\":" + dumped(Json(result)) + ",\"exitStatus\":";
    const std::string after = ",\"lastMessage\":" + dumped(Json(last))
        + ",\"bytesUploaded\":" + std::to_string(unit.bytesUploaded()) + ",\"seconds\":";
    return { before, after };
}

// Whole digits of a number that may be negative, into out.
std::size_t putNumber(char* out, std::int64_t value)
{
    char digits[24];
    std::size_t n = 0;
    const bool negative = value < 0;
    std::uint64_t v = negative ? std::uint64_t(-(value + 1)) + 1 : std::uint64_t(value);
    do {
        digits[n++] = char('0' + v % 10);
        v /= 10;
    } while (v > 0);
    std::size_t at = 0;
    if (negative)
        out[at++] = '-';
    while (n > 0)
        out[at++] = digits[--n];
    return at;
}

// Milliseconds as seconds with three decimals ("12.345").
std::size_t putSeconds(char* out, std::int64_t ms)
{
    if (ms < 0)
        ms = 0;
    std::size_t at = putNumber(out, ms / 1000);
    out[at++] = '.';
    const std::int64_t rest = ms % 1000;
    out[at++] = char('0' + rest / 100);
    out[at++] = char('0' + rest / 10 % 10);
    out[at++] = char('0' + rest % 10);
    return at;
}

} // namespace

std::unique_ptr<EventStream> EventStream::Open(const std::string& path, std::string& why)
{
    if (path == "-")
        return std::unique_ptr<EventStream>(new EventStream(host::StandardOutput(), true, path));
    // Under a fresh name beside its place, renamed over it at once: a link
    // planted there is replaced, not written through.
    const host::FileHandle file = host::ReplaceFileForStreaming(path, why);
    if (file == host::kNoFile)
        return nullptr;
    return std::unique_ptr<EventStream>(new EventStream(file, false, path));
}

EventStream::EventStream(host::FileHandle file, bool onStdout, std::string path)
    : file_(file)
    , onStdout_(onStdout)
    , path_(std::move(path))
{
}

EventStream::~EventStream()
{
    host::CloseFile(file_);
}

void EventStream::write(const std::string& line, const UnitRecord* unit, bool endsUnit)
{
    // A stop handler may not cut the line or the stop lines made ready with
    // it: on this thread stop requests wait, and one handled on another
    // thread waits for the write.
    host::HoldStopRequests();
    writing_.store(true);
    if (!stopping_.load()) {
        if (failure_.empty()) {
            const std::string whole = line + "\n";
            std::string why;
            if (!host::WriteAll(file_, whole.data(), whole.size(), &why))
                failure_ = why;
        }
        if (keepStop_ && unit)
            prepareStop(*unit);
        // A stop from now on only ends the run.
        if (endsUnit)
            stopUnitEnded_ = true;
    }
    writing_.store(false);
    host::ReleaseStopRequests();
}

void EventStream::runStart(std::int64_t startMs, const std::string& script, const std::string& sha256,
    const std::vector<UnitRecord>& units)
{
    runStartMs_ = startMs;
    Json j = head("run-start", runStartMs_, nullptr);
    j["tool"] = "pellomar-run";
    j["version"] = PELLOMAR_VERSION_TEXT;
    j["script"] = { { "path", AsUtf8(script) }, { "sha256", sha256.empty() ? Json(nullptr) : Json(sha256) } };
    j["units"] = Json::array();
    for (const UnitRecord& u : units)
        j["units"].push_back({ { "name", AsUtf8(u.name) }, { "link", AsUtf8(u.link) } });
    write(dumped(j), nullptr);
}

void EventStream::unitStart(const UnitRecord& unit)
{
    Json j = head("unit-start", unit.startMs, &unit);
    j["link"] = AsUtf8(unit.link);
    if (!unit.address.empty())
        j["address"] = unit.address;
    j["transcript"] = unit.transcript ? Json(AsUtf8(*unit.transcript)) : Json(nullptr);
    write(dumped(j), &unit);
}

void EventStream::event(const UnitRecord& unit, const RunEvent& e)
{
    const std::string& k = e.kind;
    const std::int64_t ms = number(field(e, 0));
    Json j;
    if (k == "status") {
        j = head("status", ms, &unit);
        j["text"] = AsUtf8(field(e, 1));
    } else if (k == "message") {
        j = head("message", ms, &unit);
        j["box"] = "ok";
        j["caption"] = AsUtf8(field(e, 1));
        j["text"] = AsUtf8(field(e, 2));
    } else if (k == "question") {
        j = head("question", ms, &unit);
        j["box"] = field(e, 3);
        j["caption"] = AsUtf8(field(e, 1));
        j["text"] = AsUtf8(field(e, 6));
        j["answer"] = field(e, 4);
        j["answeredBy"] = field(e, 5);
    } else if (k == "error") {
        j = head("error", ms, &unit);
        j["text"] = AsUtf8(field(e, 1));
    } else if (k == "line") {
        j = head("line", ms, &unit);
        j["line"] = number(field(e, 1));
        j["text"] = AsUtf8(field(e, 2));
    } else if (k == "query") {
        // Told once the reply is in, at the reply's time; `sent` is when the
        // query went out.
        j = head("query", e.fields.size() > 3 ? number(field(e, 3)) : UtcNowMs(), &unit);
        j["sent"] = IsoUtc(ms);
        j["query"] = AsUtf8(field(e, 1));
        j["reply"] = AsUtf8(field(e, 2));
    } else if (k == "transfer" && !unit.uploads.empty()) {
        const UploadRecord& up = unit.uploads.back();
        const std::string phase = field(e, 1);
        const std::int64_t handed = number(field(e, 2));
        const std::int64_t onWire = number(field(e, 3));
        const std::int64_t elapsed = number(field(e, 4));
        if (phase == "start") {
            j = head("upload-start", ms, &unit);
            j["file"] = AsUtf8(up.file);
            j["size"] = up.size;
            j["checksum"] = AsUtf8(up.checksum);
            j["address"] = AsUtf8(up.address);
            j["version"] = AsUtf8(up.version);
        } else {
            j = head(phase == "end" ? "upload-end" : "upload-progress", ms, &unit);
            j["file"] = AsUtf8(up.file);
            j["size"] = up.size;
            j["bytesHanded"] = handed;
            j["bytesOnWire"] = onWire;
            if (phase == "end")
                j["complete"] = handed >= up.size;
            j["seconds"] = seconds(elapsed);
            j["bytesPerSecond"] = perSecond(handed, elapsed);
            // Of the bytes handed over, known once the last of them is: the
            // file may have changed since its header was made.
            if (phase == "end")
                j["sha256"] = up.sha256;
        }
    } else if (k == "reply" && !unit.uploads.empty()) {
        // After the upload's end: what the unit said of it, as the report keeps it.
        j = head("upload-reply", ms, &unit);
        j["file"] = AsUtf8(unit.uploads.back().file);
        j["reply"] = AsUtf8(unit.uploads.back().reply);
    } else if (k == "failedon") {
        j = head("failed-on", ms, &unit);
        j["pattern"] = AsUtf8(field(e, 1));
        j["line"] = AsUtf8(field(e, 2));
    } else if (k == "transcript") {
        j = head("transcript-error", ms, &unit);
        j["transcript"] = unit.transcript ? Json(AsUtf8(*unit.transcript)) : Json(nullptr);
        j["text"] = AsUtf8(field(e, 1));
    } else {
        // Bars, the runner's progress lines and the upload's record are
        // for the console and the report.
        return;
    }
    write(dumped(j), &unit);
}

void EventStream::unitEnd(const UnitRecord& unit)
{
    const auto [before, after] = unitEndParts(unit, ResultText(unit));
    char end[80];
    std::size_t n = putSeconds(end, unit.endMs - unit.startMs);
    const std::string status = unit.exitStatus ? std::to_string(*unit.exitStatus) : "null";
    char time[kIsoUtcSize];
    IsoUtcInto(unit.endMs, time);
    write("{\"event\":\"unit-end\",\"time\":\"" + std::string(time, kIsoUtcSize) + before + status + after
            + std::string(end, n) + "}",
        nullptr, true);
}

void EventStream::runEnd(int exitStatus)
{
    const std::int64_t now = UtcNowMs();
    Json j = head("run-end", now, nullptr);
    j["exitStatus"] = exitStatus;
    j["seconds"] = seconds(now - runStartMs_);
    write(dumped(j), nullptr);
}

void EventStream::prepareStop(const UnitRecord& unit)
{
    // Room for the rest of the part: a long last message is cut.
    const auto [before, after] = unitEndParts(unit, "interrupted", kStopPart / 8);
    if (before.size() > kStopPart || after.size() > kStopPart)
        return;
    std::memcpy(stopUnit_, before.data(), before.size());
    stopUnitLength_ = before.size();
    std::memcpy(stopRest_, after.data(), after.size());
    stopRestLength_ = after.size();
    stopUnitStartMs_ = unit.startMs;
    stopReady_ = true;
}

void EventStream::writeStop(int status)
{
    stopping_.store(true);
    // A line being written on another thread is finished first (a write
    // that a reader holds up is waited for a while, not for ever).
    for (const std::int64_t until = UtcNowMs() + 2000; writing_.load() && UtcNowMs() < until;)
        std::this_thread::yield();
    if (!stopReady_ || !failure_.empty())
        return;
    static char out[2 * kStopPart + 512];
    std::size_t at = 0;
    const auto put = [&](const char* text, std::size_t n) {
        std::memcpy(out + at, text, n);
        at += n;
    };
    const auto text = [&](const char* literal) { put(literal, std::strlen(literal)); };
    const std::int64_t now = UtcNowMs();
    char time[kIsoUtcSize];
    IsoUtcInto(now, time);

    if (!stopUnitEnded_) {
        text("{\"event\":\"unit-end\",\"time\":\"");
        put(time, kIsoUtcSize);
        put(stopUnit_, stopUnitLength_);
        at += putNumber(out + at, status);
        put(stopRest_, stopRestLength_);
        at += putSeconds(out + at, now - stopUnitStartMs_);
        text("}\n");
    }
    text("{\"event\":\"run-end\",\"time\":\"");
    put(time, kIsoUtcSize);
    text("\",\"unit\":null,\"exitStatus\":");
    at += putNumber(out + at, status);
    text(",\"seconds\":");
    at += putSeconds(out + at, now - runStartMs_);
    text("}\n");
    host::WriteAll(file_, out, at, nullptr);
}

} // namespace pellomar::cli
