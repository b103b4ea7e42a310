#include "cli/EventStream.h"

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>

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

void EventStream::write(const std::string& line)
{
    if (!failure_.empty())
        return;
    const std::string whole = line + "\n";
    std::string why;
    if (!host::WriteAll(file_, whole.data(), whole.size(), &why))
        failure_ = why;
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
    write(dumped(j));
}

void EventStream::unitStart(const UnitRecord& unit)
{
    Json j = head("unit-start", unit.startMs, &unit);
    j["link"] = AsUtf8(unit.link);
    if (!unit.address.empty())
        j["address"] = unit.address;
    j["transcript"] = unit.transcript ? Json(AsUtf8(*unit.transcript)) : Json(nullptr);
    write(dumped(j));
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
    write(dumped(j));
}

void EventStream::unitEnd(const UnitRecord& unit)
{
    Json j = head("unit-end", unit.endMs, &unit);
    j["result"] = ResultText(unit);
    j["exitStatus"] = unit.exitStatus ? Json(*unit.exitStatus) : Json(nullptr);
    j["lastMessage"] = AsUtf8(unit.lastMessage());
    j["bytesUploaded"] = unit.bytesUploaded();
    j["seconds"] = seconds(unit.endMs - unit.startMs);
    write(dumped(j));
}

void EventStream::runEnd(int exitStatus)
{
    const std::int64_t now = UtcNowMs();
    Json j = head("run-end", now, nullptr);
    j["exitStatus"] = exitStatus;
    j["seconds"] = seconds(now - runStartMs_);
    write(dumped(j));
}

} // namespace pellomar::cli
