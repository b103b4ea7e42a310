// The runner's outputs for other programs, piece by piece: the event lines
// and the lines a stop handler writes, the JUnit report's text, the forms of
// --check, the options, and the UTF-8 that every JSON writer needs.
#include "cli/CheckFormat.h"
#include "cli/EventStream.h"
#include "cli/JUnitReport.h"
#include "cli/RunEvent.h"
#include "cli/RunOptions.h"
#include "cli/RunReport.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sstream>
#include <unistd.h>

namespace pellomar::cli {
namespace {

using Json = nlohmann::json;

// A file of the test's own, removed at the end.
class TempFile {
public:
    TempFile()
    {
        char name[] = "/tmp/pellomar-outputs-XXXXXX";
        const int fd = ::mkstemp(name);
        EXPECT_GE(fd, 0);
        ::close(fd);
        path_ = name;
    }
    ~TempFile() { std::remove(path_.c_str()); }
    const std::string& path() const { return path_; }
    std::vector<Json> lines() const
    {
        std::ifstream in(path_);
        std::vector<Json> out;
        for (std::string line; std::getline(in, line);)
            out.push_back(Json::parse(line));
        return out;
    }

private:
    std::string path_;
};

TEST(RunEvents, IsoTimesAreCountedWithoutTheCLibrary)
{
    const std::pair<std::int64_t, const char*> rows[] = {
        { 0, "1970-01-01T00:00:00.000Z" },
        { 951868800000, "2000-03-01T00:00:00.000Z" },
        { 946684799999, "1999-12-31T23:59:59.999Z" },
        { 1709251199999, "2024-02-29T23:59:59.999Z" },
        { 4107587696789, "2100-03-01T12:34:56.789Z" },
        { -1, "1969-12-31T23:59:59.999Z" },
    };
    for (const auto& [ms, text] : rows)
        EXPECT_EQ(IsoUtc(ms), text) << ms;
}

UnitRecord unitRecord()
{
    UnitRecord u;
    u.name = "left";
    u.link = "tcp 127.0.0.1:3001";
    u.address = "127.0.0.1";
    u.startMs = 1000;
    return u;
}

// Each kind of the runner's events as its line of the stream, the record
// having taken it first.
TEST(EventStream, EventsBecomeLinesWithTheirFields)
{
    TempFile file;
    std::string why;
    auto events = EventStream::Open(file.path(), why);
    ASSERT_TRUE(events) << why;
    UnitRecord u = unitRecord();
    u.transcript = "run.log";
    events->runStart(900, "flash.sld", "", { u });
    events->unitStart(u);
    const std::string sent(64, 'a'), reply = "\r\nERROR flash write failed\r\n>";
    const RunEvent said[] = {
        { "status", { "1100", "Reading script file. Please wait...." } },
        { "line", { "1150", "3", "_LD" } },
        { "upload", { "1200", "a.bin", "", "21000", "", "1f2e", "20000", "2.1", "", "" } },
        { "transfer", { "1201", "start", "0", "0", "0" } },
        { "upload", { "1200", "a.bin", "", "21000", "8000", "1f2e", "20000", "2.1", "400", "" } },
        { "transfer", { "1601", "progress", "8000", "6000", "400" } },
        { "upload", { "1200", "a.bin", sent, "21000", "8000", "1f2e", "20000", "2.1", "500", "" } },
        { "transfer", { "1701", "end", "8000", "8000", "500" } },
        { "failedon", { "1740", "^ERROR", "ERROR flash write failed" } },
        { "upload", { "1200", "a.bin", sent, "21000", "8000", "1f2e", "20000", "2.1", "500", reply } },
        { "reply", { "1750", "a.bin", reply } },
        { "transcript", { "1760", "No space left on device" } },
        { "question",
            { "1800", "Pellomar - Query", "Go? -> Cancel (end of input)", "ok-cancel", "cancel",
                "end of input", "Go?" } },
        { "info", { "1850", "a line for the console only" } },
        { "bar", { "[###...]" } },
        { "message", { "1900", "Pellomar", "Upload cancelled/incomplete!!!" } },
    };
    for (const RunEvent& e : said) {
        ApplyEvent(u, e);
        events->event(u, e);
    }
    u.endMs = 2500;
    u.exitStatus = 1;
    events->unitEnd(u);
    events->runEnd(1);
    EXPECT_EQ(events->failure(), "");

    const std::vector<Json> lines = file.lines();
    std::vector<std::string> kinds;
    for (const Json& j : lines)
        kinds.push_back(j["event"]);
    EXPECT_EQ(kinds,
        (std::vector<std::string> { "run-start", "unit-start", "status", "line", "upload-start",
            "upload-progress", "upload-end", "failed-on", "upload-reply", "transcript-error", "question",
            "message", "unit-end", "run-end" }));
    EXPECT_EQ(lines[0]["time"], "1970-01-01T00:00:00.900Z");
    EXPECT_TRUE(lines[0]["unit"].is_null());
    EXPECT_TRUE(lines[0]["script"]["sha256"].is_null());
    EXPECT_EQ(lines[1]["address"], "127.0.0.1");
    EXPECT_EQ(lines[3]["line"], 3);
    EXPECT_EQ(lines[4]["checksum"], "1f2e");
    EXPECT_EQ(lines[4]["size"], 21000);
    // The bytes sent are hashed as they go: the start has no hash yet, the end has it.
    EXPECT_FALSE(lines[4].contains("sha256"));
    EXPECT_FALSE(lines[5].contains("sha256"));
    EXPECT_EQ(lines[5]["bytesHanded"], 8000);
    EXPECT_EQ(lines[5]["bytesOnWire"], 6000);
    EXPECT_EQ(lines[5]["bytesPerSecond"], 20000.0);
    EXPECT_EQ(lines[5]["seconds"], 0.4);
    EXPECT_EQ(lines[6]["complete"], false);
    EXPECT_EQ(lines[6]["sha256"], sent);
    EXPECT_EQ(lines[7]["time"], "1970-01-01T00:00:01.740Z");
    EXPECT_EQ(lines[7]["pattern"], "^ERROR");
    EXPECT_EQ(lines[7]["line"], "ERROR flash write failed");
    EXPECT_EQ(lines[8]["time"], "1970-01-01T00:00:01.750Z");
    EXPECT_EQ(lines[8]["file"], "a.bin");
    EXPECT_EQ(lines[8]["reply"], reply);
    EXPECT_EQ(lines[9]["transcript"], "run.log");
    EXPECT_EQ(lines[9]["text"], "No space left on device");
    EXPECT_EQ(lines[10]["text"], "Go?");
    EXPECT_EQ(lines[10]["answeredBy"], "end of input");
    EXPECT_EQ(lines[11]["box"], "ok");
    EXPECT_EQ(lines[12]["result"], "failed");
    EXPECT_EQ(lines[12]["lastMessage"], "Upload cancelled/incomplete!!!");
    EXPECT_EQ(lines[12]["seconds"], 1.5);
    EXPECT_EQ(lines[12]["bytesUploaded"], 8000);
    EXPECT_EQ(lines[13]["exitStatus"], 1);
    // The record has the reply and the rest as the report gives them.
    EXPECT_EQ(u.uploads.size(), 1u);
    EXPECT_EQ(u.uploads[0].reply, reply);
    EXPECT_EQ(u.failedOn->pattern, "^ERROR");
    EXPECT_EQ(u.transcriptError, "No space left on device");
    // The report counts the question as the message box it is.
    EXPECT_EQ(u.messages[1].text, "Go? -> Cancel (end of input)");
}

TEST(EventStream, AFileThatCannotBeMadeIsSaid)
{
    std::string why;
    EXPECT_FALSE(EventStream::Open("/nonexistent/folder/run.jsonl", why));
    EXPECT_EQ(why, "No such file or directory");
}

// Bytes a unit may send are no UTF-8, or are UTF-8 that a JSON writer
// refuses (surrogates, overlong forms): the report takes them as Latin-1
// instead of throwing.
TEST(Report, TextThatIsNotUtf8IsLatin1)
{
    const std::pair<const char*, const char*> rows[] = {
        { "plain", "plain" },
        { "\xc3\xa9t\xc3\xa9", "\xc3\xa9t\xc3\xa9" },
        { "\xe2\x82\xac \xf0\x9f\x98\x80", "\xe2\x82\xac \xf0\x9f\x98\x80" },
        { "surrogate \xed\xa0\x80", "surrogate \xc3\xad\xc2\xa0\xc2\x80" },
        { "overlong \xe0\x80\x80", "overlong \xc3\xa0\xc2\x80\xc2\x80" },
        { "beyond \xf4\x90\x80\x80", "beyond \xc3\xb4\xc2\x90\xc2\x80\xc2\x80" },
        { "cut \xe2\x82", "cut \xc3\xa2\xc2\x82" },
    };
    for (const auto& [in, out] : rows)
        EXPECT_EQ(AsUtf8(in), out) << in;

    UnitRecord u = unitRecord();
    u.endMs = 2000;
    u.exitStatus = 0;
    ApplyEvent(u, { "query", { "1250", "BOARD?", "REV \xed\xa0\x80" } });
    std::string json;
    EXPECT_NO_THROW(json = ReportJson({ "s.sld", "", 1000, 2000, 0, { u } }));
    EXPECT_NE(json.find("\"reply\": \"REV \xc3\xad\xc2\xa0\xc2\x80\""), std::string::npos) << json;
}

// XML holds neither control characters nor U+FFFE; line ends in attributes
// must be references, or a parser folds them.
TEST(JUnit, TextsAreWhatXmlCanHold)
{
    UnitRecord ok = unitRecord();
    ok.name = "ok";
    ok.endMs = 2500;
    ok.exitStatus = 0;
    UnitRecord bad = unitRecord();
    bad.endMs = 3000;
    bad.exitStatus = 1;
    bad.transcript = "logs/left.log";
    ApplyEvent(bad, { "message", { "1900", "Pellomar", "Error! \"x\" <&>\r\nnext \x01 \xef\xbf\xbe" } });
    UnitRecord gone = unitRecord();
    gone.name = "gone";
    gone.endMs = gone.startMs;
    gone.exitStatus = 2;
    ApplyEvent(gone, { "error", { "1000", "cannot resolve x.invalid" } });
    const std::string x = JUnitXml({ "flash.sld", "ab", 1000, 3000, 1, { ok, bad, gone } });

    EXPECT_NE(x.find("<testsuite name=\"flash.sld\" tests=\"3\" failures=\"1\" errors=\"1\" skipped=\"0\" "
                     "time=\"2.000\" timestamp=\"1970-01-01T00:00:01\">"),
        std::string::npos)
        << x;
    EXPECT_NE(
        x.find("<testcase name=\"ok\" classname=\"tcp 127.0.0.1:3001\" time=\"1.500\">"), std::string::npos);
    EXPECT_NE(
        x.find(
            "<failure type=\"failed\" message=\"Error! &quot;x&quot; &lt;&amp;&gt;&#13;&#10;next \\x01 "
            "\\uFFFE\">failed, exit status 1: Error! \"x\" &lt;&amp;&gt;&#13;\nnext \\x01 \\uFFFE</failure>"),
        std::string::npos)
        << x;
    EXPECT_NE(
        x.find("<error type=\"not run\" message=\"cannot resolve x.invalid\">not run, exit status 2: cannot "
               "resolve x.invalid</error>"),
        std::string::npos)
        << x;
    EXPECT_NE(x.find("<system-out>transcript: logs/left.log\n1970-01-01T00:00:01.900Z Pellomar: Error!"),
        std::string::npos);
    for (const char c : x)
        EXPECT_FALSE(static_cast<unsigned char>(c) < 0x20 && c != '\n') << int(c);
}

TEST(CheckFormats, GitHubEscapesAsItDocuments)
{
    EXPECT_EQ(GitHubMessage("100% a:b, c\r\nd"), "100%25 a:b, c%0D%0Ad");
    EXPECT_EQ(GitHubProperty("dir/a,b:c%.sld"), "dir/a%2Cb%3Ac%25.sld");
}

TEST(CheckFormats, OneFindingInEachForm)
{
    const FileFinding error { "a:b.sld",
        { 3, script::CheckFinding::Severity::Error, "unknown command '_XX'" } };
    const FileFinding warning { "a.sld",
        { 7, script::CheckFinding::Severity::Warning, "50% done, then\nmore" } };
    EXPECT_EQ(FindingLine("gnu", error), "a:b.sld:3: error: unknown command '_XX'\n");
    EXPECT_EQ(FindingLine("github", error), "::error file=a%3Ab.sld,line=3::unknown command '_XX'\n");
    EXPECT_EQ(FindingLine("github", warning), "::warning file=a.sld,line=7::50%25 done, then%0Amore\n");
    EXPECT_EQ(FindingsJson({}), "[]\n");
    EXPECT_EQ(FindingsJson({ error, warning }),
        "[\n  {\"file\":\"a:b.sld\",\"line\":3,\"severity\":\"error\",\"message\":\"unknown command "
        "'_XX'\"},\n"
        "  {\"file\":\"a.sld\",\"line\":7,\"severity\":\"warning\",\"message\":\"50% done, "
        "then\\nmore\"}\n]\n");
}

TEST(RunOptions, OutputsForOtherPrograms)
{
    auto p = ParseRunOptions({ "pellomar-run", "--check", "a.sld" });
    ASSERT_EQ(p.error, "");
    EXPECT_EQ(p.options.format, "gnu");
    p = ParseRunOptions({ "pellomar-run", "--check", "--format", "github", "a.sld" });
    ASSERT_EQ(p.error, "");
    EXPECT_EQ(p.options.format, "github");
    p = ParseRunOptions(
        { "pellomar-run", "--events", "-", "--junit", "j.xml", "--tcp", "127.0.0.1", "a.sld" });
    ASSERT_EQ(p.error, "");
    EXPECT_EQ(p.options.eventsFile, "-");
    EXPECT_EQ(p.options.junitFile, "j.xml");
    EXPECT_EQ(p.options.format, "");

    const std::pair<std::vector<std::string>, const char*> refused[] = {
        { { "--events", "a.jsonl", "--events", "b.jsonl", "a.sld" }, "--events given more than once" },
        { { "--events", "", "a.sld" }, "--events needs a file, or - for stdout" },
        { { "--junit", "x", "--events", "x", "a.sld" }, "--junit and --events name the same file" },
        { { "--check", "--junit", "j.xml", "a.sld" }, "--junit is for a run, not for --check" },
        { { "--format", "gnu", "a.sld" }, "--format is for --check" },
    };
    for (const auto& [args, error] : refused) {
        std::vector<std::string> all { "pellomar-run" };
        all.insert(all.end(), args.begin(), args.end());
        EXPECT_NE(ParseRunOptions(all).error.find(error), std::string::npos) << ParseRunOptions(all).error;
    }
}

} // namespace
} // namespace pellomar::cli
