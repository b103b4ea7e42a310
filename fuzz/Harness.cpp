#include "Harness.h"

#include "FuzzSupport.h"
#include "FuzzedUnit.h"
#include "support/UnitPeer.h"
#include "script/ScriptText.h"
#include "support/Rig.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <sstream>

#include <sys/stat.h>
#include <unistd.h>

namespace pellomar::fuzz {

using namespace pellomar::test;

namespace {

std::string fileBytes(char id, std::size_t n)
{
    std::string s(n, '\0');
    std::uint32_t x = std::uint32_t(id) * 2654435761u;
    for (std::size_t i = 0; i < n; ++i) {
        x = x * 1103515245u + 12345u;
        // NULs all through, and CRs, LFs and prompts among the rest.
        s[i] = i % 4 == 0 ? '\0' : char(x >> 24);
    }
    if (n > 1)
        s[1] = id;
    return s;
}

std::string hex(std::uint32_t v)
{
    char b[16];
    std::snprintf(b, sizeof b, "%x", v);
    return b;
}

std::uint32_t byteSum16(const std::string& s)
{
    std::uint32_t sum = 0;
    for (unsigned char c : s)
        sum += c;
    return sum & 0xFFFFu;
}

} // namespace

const std::vector<HarnessFile>& Files()
{
    static const std::vector<HarnessFile> files = {
        { "a.bin", fileBytes('a', 300) },
        { "big.bin", fileBytes('b', 4500) }, // two whole header blocks and a rest; a plain block and a rest
        { "empty.bin", "" },
    };
    return files;
}

const std::string& RunFolder()
{
    static const std::string folder = [] {
        // In memory where the system offers it: a run rewrites its script
        // and opens its files each time, and a disk's journal costs more than
        // the run.
        std::error_code ec;
        const std::filesystem::path shm = "/dev/shm";
        const bool inMemory = std::filesystem::is_directory(shm, ec) && access(shm.c_str(), W_OK) == 0;
        static ScratchFolder scratch(inMemory ? shm : std::filesystem::temp_directory_path()); // removed at exit
        // One date stamp for every process: the headers' version fields,
        // and so the runs, are the same wherever and whenever they replay.
        const std::chrono::system_clock::time_point noon
            = std::chrono::sys_days { std::chrono::year { 2026 } / 1 / 2 } + std::chrono::hours { 12 };
        const auto stamp = std::filesystem::file_time_type::clock::from_sys(noon);
        for (const auto& f : Files())
            std::filesystem::last_write_time(scratch.write(f.name, f.bytes), stamp);
        return scratch.write("run.sld", "").parent_path().string();
    }();
    return folder;
}

std::string RunRecord::digest() const
{
    std::ostringstream o;
    for (const auto& d : handovers)
        o << "sent " << d.at << ' ' << d.line << ' ' << d.bytes.size() << ':' << d.bytes << '\n';
    for (const auto& d : wire)
        o << "wire " << d.session << ' ' << d.at << ' ' << d.line << ' ' << d.bytes.size() << ':' << d.bytes << '\n';
    for (const auto& l : lines)
        o << "line " << l.at << ' ' << l.line << '\n';
    for (const auto& b : boxes)
        o << "box " << b.at << ' ' << b.text << '\n';
    o << "images " << images.size() << "\nstatus " << status << "\ncut " << cutOff << "\nend " << endAt
      << "\nresult " << result << '\n';
    return o.str();
}

RunRecord RunScript(const RunSetup& setup)
{
    RunRecord record;
    // The scripts' relative paths are taken from the run's folder; libFuzzer
    // writes its files relative to where it started, between runs.
    struct Cwd {
        std::filesystem::path before = std::filesystem::current_path();
        Cwd() { std::filesystem::current_path(RunFolder()); }
        ~Cwd()
        {
            std::error_code ec;
            std::filesystem::current_path(before, ec);
        }
    } cwd;
    static const std::string script = ScratchPath("run.sld");
    {
        std::FILE* f = std::fopen(script.c_str(), "wb");
        if (!f || std::setvbuf(f, nullptr, _IONBF, 0) != 0)
            std::abort();
        std::fwrite(setup.script.data(), 1, setup.script.size(), f);
        std::fclose(f);
    }

    // The unit and its tap outlive the rig, whose fakes point at them.
    std::optional<WireTap> tap;
    Rig rig;
    rig.loop.skipAhead = setup.skipAhead;
    const auto [unit, model] = setup.makeUnit(rig.loop);
    tap.emplace(*unit);
    TFlashFileLoaderForm& M = rig.main();
    std::size_t linesRun = 0;
    tap->linesRun = &linesRun;
    auto handedOver = [&](std::string_view bytes) {
        record.handovers.push_back({ 0, rig.loop.now(), std::string(bytes), linesRun });
    };
    rig.socket.onSent = handedOver;
    rig.serial.OnSentTap = [&](const std::uint8_t* data, std::size_t n, std::int64_t) {
        handedOver(std::string_view(reinterpret_cast<const char*>(data), n));
    };
    M.OnScriptLine = [&](std::string_view line) {
        record.lines.push_back({ rig.loop.now(), std::string(line) });
        linesRun = record.lines.size();
    };
    Deadline deadline(rig.loop, setup.softMs, setup.hardMs, [&] { rig.progress().CancelRequested = 1; });

    try {
        if (setup.ethernet) {
            rig.socket.listen("127.0.0.1", 3000, &*tap);
            M.SetAwaitedPrompt(M.PromptCharB);
            rig.enet().ConnectButtonClick();
        } else {
            rig.serial.addPort(1, &*tap);
            rig.serial.setComNumber(1);
            rig.serial.open();
            M.SetAwaitedPrompt(M.PromptCharB);
        }
        M.ScriptFilePath = script;
        record.result = M.read_ini();
        FUZZ_CHECK(record.result == 0 || record.result == 1);
        // A run that ended hands the buttons back.
        FUZZ_CHECK(M.PickButton.enabled);
        record.status = M.StatusText;
    } catch (const TimeUp&) {
        record.cutOff = true;
    } catch (const ProcessExit&) {
    }
    FUZZ_CHECK(M.ReceiveLength >= 0 && M.ReceiveLength <= 1000);
    FUZZ_CHECK(M.ReceiveBuffer[1000] == 0);
    FUZZ_CHECK(M.ScriptColumn >= 0 && M.ScriptColumn <= kMaxCommandLine);

    record.wire = std::move(tap->wire);
    record.boxes = rig.op.boxes;
    if (model)
        record.images = model->images();
    record.endAt = rig.loop.now();
    record.pumps = rig.loop.pumps;
    return record;
}

const char* const kPartyScript = "; flash two images, as a production line does\n"
                                 "_PC \">\"\n"
                                 "_TC \"^M\"\n"
                                 "_QC \"VER?\"\n"
                                 "_CE \"PELLOMAR-UNIT\" _DM \"unit found\"\n"
                                 "_CN \"PELLOMAR\" _SC \"RUN\"\n"
                                 "_LF a.bin\n"
                                 "_LA 4000\n"
                                 "_LV V1.0\n"
                                 "_LP 1\n"
                                 "_LD\n"
                                 "_SC \"RESET\"\n"
                                 "_WP\n"
                                 "_LF big.bin\n"
                                 "_LA 8000\n"
                                 "_LV date\n"
                                 "_LD\n"
                                 "_LF empty.bin\n"
                                 "_LD\n"
                                 "_SC \"RUN\"\n";

namespace {

// The set-up byte both whole-run targets begin with: bit 0 the Ethernet link
// (where the unit does not echo), bit 1 the loader mode at start, bit 2 a
// unit that ignores the loader-mode command.
unit::UnitConfig configFor(std::uint8_t setup)
{
    unit::UnitConfig cfg;
    cfg.startInLoader = setup & 2;
    cfg.ignoreLoaderCommand = setup & 4;
    cfg.echo = !(setup & 1);
    return cfg;
}

} // namespace

RunRecord RunScriptInput(const std::uint8_t* data, std::size_t size, bool skipAhead)
{
    Input in(data, size);
    const std::uint8_t setup = in.byte();
    std::unique_ptr<UnitPeer> unit;
    RunSetup run;
    run.ethernet = setup & 1;
    run.script = std::string(in.rest());
    run.skipAhead = skipAhead;
    run.makeUnit = [&](const VirtualLoop&) {
        unit = std::make_unique<UnitPeer>(configFor(setup));
        return std::pair<Peer*, const unit::UnitModel*>(unit.get(), &unit->model);
    };
    return RunScript(run);
}

RunRecord RunPartyInput(const std::uint8_t* data, std::size_t size, bool skipAhead)
{
    Input in(data, size);
    const std::uint8_t setup = in.byte();
    unit::UnitConfig cfg = configFor(setup);
    cfg.echo = cfg.echo || (setup & 8);

    std::unique_ptr<FuzzedUnit> unit;
    RunSetup run;
    run.ethernet = setup & 1;
    run.script = kPartyScript;
    run.skipAhead = skipAhead;
    // Past the operator's cancel at 60 s, the longest wait that ends by
    // itself is a _WP whose link is gone: 60 s more from the outage.
    run.hardMs = 300'000;
    run.makeUnit = [&](const VirtualLoop& loop) {
        unit = std::make_unique<FuzzedUnit>(cfg, in, loop);
        return std::pair<Peer*, const unit::UnitModel*>(unit.get(), &unit->model);
    };
    return RunScript(run);
}

void PrintRecord(const RunRecord& run, std::FILE* out)
{
    auto escaped = [](const std::string& s) {
        std::string e;
        for (unsigned char c : s.substr(0, 120)) {
            if (c >= 32 && c < 127 && c != '\\') {
                e += char(c);
            } else {
                char b[8];
                std::snprintf(b, sizeof b, "\\x%02x", c);
                e += b;
            }
        }
        return s.size() > 120 ? e + "... (" + std::to_string(s.size()) + " bytes)" : e;
    };
    std::size_t w = 0;
    for (const auto& l : run.lines) {
        for (; w < run.wire.size() && run.wire[w].at < l.at; ++w)
            std::fprintf(out, "  %8lld  wire[%d] %s\n", (long long)run.wire[w].at, run.wire[w].session,
                escaped(run.wire[w].bytes).c_str());
        std::fprintf(out, "  %8lld  line %s\n", (long long)l.at, escaped(l.line).c_str());
    }
    for (; w < run.wire.size(); ++w)
        std::fprintf(out, "  %8lld  wire[%d] %s\n", (long long)run.wire[w].at, run.wire[w].session,
            escaped(run.wire[w].bytes).c_str());
}

void ReportAndCheck(const RunRecord& record)
{
    if (const char* verbose = std::getenv("PELLOMAR_FUZZ_VERBOSE")) {
        std::fprintf(stderr, "%s after %lld ms, %lld pumps, %zu boxes, %zu images, status \"%s\"\n",
            record.cutOff ? "cut off" : "ended", static_cast<long long>(record.endAt),
            static_cast<long long>(record.pumps), record.boxes.size(), record.images.size(), record.status.c_str());
        for (const auto& box : record.boxes)
            std::fprintf(stderr, "  box: %s\n", box.text.c_str());
        if (verbose[0] == '2')
            PrintRecord(record, stderr);
    }
    const auto faults = CheckOracles(record);
    for (const auto& f : faults)
        std::fprintf(stderr, "oracle: %s\n", f.c_str());
    FUZZ_CHECK(faults.empty());
}

std::string ScratchPath(const std::string& name)
{
    return (std::filesystem::path(RunFolder()) / name).string();
}

namespace {

// One file's data on the wire: the longest run of its bytes from its start.
struct Transmission {
    const HarnessFile* file;
    int session;
    std::int64_t at; // its first byte
    std::size_t line; // lines run when it began
    std::size_t length;
    bool header; // right after a header line that announces this file
    std::int64_t headerAt; // the header's last byte
};

struct Session {
    int number;
    std::string bytes;
    // Where each delivery begins in bytes, and the delivery.
    std::vector<std::pair<std::size_t, const Delivery*>> starts;

    const Delivery& deliveryAt(std::size_t i) const
    {
        auto it = std::upper_bound(starts.begin(), starts.end(), i,
            [](std::size_t pos, const std::pair<std::size_t, const Delivery*>& s) { return pos < s.first; });
        return *std::prev(it)->second;
    }
    std::int64_t time(std::size_t i) const { return deliveryAt(i).at; }
    std::size_t line(std::size_t i) const { return deliveryAt(i).line; }
};

std::vector<Session> sessions(const std::vector<Delivery>& wire)
{
    std::vector<Session> out;
    for (const auto& d : wire) {
        if (d.bytes.empty())
            continue;
        if (out.empty() || out.back().number != d.session)
            out.push_back({ d.session, {}, {} });
        out.back().starts.emplace_back(out.back().bytes.size(), &d);
        out.back().bytes += d.bytes;
    }
    return out;
}

// What the chain _LF -> _LA -> _LV promises the next _LD, kept from the
// lines as they ran, by the rules of the commands themselves.
struct Chain {
    bool opened = false, addressSet = false, versionSet = false;
    std::string path;
    // The size the next header announces: measured by _LA, and again by
    // every plain send (a header may so announce another file's size).
    std::int64_t size = -1;
};

// A script's path as the run saw it, from the run's folder.
std::filesystem::path resolved(const std::string& path)
{
    const std::filesystem::path p(path);
    return p.is_absolute() ? p : std::filesystem::path(RunFolder()) / p;
}

// What a path names, looked up once per run: the files do not change
// during one, and a script may name the same file many times.
struct FileFacts {
    bool readable = false;
    std::int64_t size = -1;
    const HarnessFile* file = nullptr; // one of ours
};

// A file is one of ours when it is the same file, whatever the path.
struct FileId {
    dev_t dev;
    ino_t ino;
};

const std::vector<FileId>& HarnessFileIds()
{
    static const std::vector<FileId> ids = [] {
        std::vector<FileId> out;
        for (const auto& h : Files()) {
            struct stat st {};
            if (::stat(ScratchPath(h.name).c_str(), &st) != 0)
                std::abort();
            out.push_back({ st.st_dev, st.st_ino });
        }
        return out;
    }();
    return ids;
}

FileFacts lookUp(const std::string& name)
{
    FileFacts facts;
    const auto path = resolved(name);
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || ::access(path.c_str(), R_OK) != 0)
        return facts;
    facts.readable = true;
    facts.size = std::int64_t(st.st_size);
    const auto& ids = HarnessFileIds();
    for (std::size_t i = 0; i < ids.size(); ++i) {
        if (ids[i].dev == st.st_dev && ids[i].ino == st.st_ino) {
            facts.file = &Files()[i];
            break;
        }
    }
    return facts;
}

class FileBook {
public:
    const FileFacts& operator[](const std::string& name)
    {
        auto it = known_.find(name);
        if (it == known_.end())
            it = known_.emplace(name, lookUp(name)).first;
        return it->second;
    }

private:
    std::map<std::string, FileFacts> known_;
};

// The size and checksum fields a header gives for one of our files.
const std::string& Announcement(const HarnessFile& file)
{
    static const std::vector<std::string> texts = [] {
        std::vector<std::string> out;
        for (const auto& f : Files())
            out.push_back(" " + std::to_string(f.bytes.size()) + " " + hex(byteSum16(f.bytes)) + " ");
        return out;
    }();
    return texts[std::size_t(&file - Files().data())];
}

// What a load command should do, and between which times it ran.
struct Load {
    std::size_t line; // its place among the lines run
    std::int64_t at; // when it began
    bool header;
    bool known; // the file is one of ours (others are not traced)
    const HarnessFile* file;
};

bool startsWith(const std::string& s, std::string_view part)
{
    return s.compare(0, part.size(), part) == 0;
}

} // namespace

std::vector<std::string> CheckOracles(const RunRecord& run)
{
    std::vector<std::string> faults;
    auto fault = [&](std::string text) { faults.push_back(std::move(text)); };
    const bool success = run.status == kSuccess;

    // The lines as they ran: the load commands' expectations, the refusals.
    std::vector<Load> loads;
    FileBook files;
    std::size_t refusedLine = 0; // the refused line's place among the lines run
    Chain chain;
    for (std::size_t i = 0; i < run.lines.size(); ++i) {
        const auto& l = run.lines[i];
        if (refusedLine > 0) {
            fault("line run after a refused field: " + l.line);
            break;
        }
        const std::string_view name = std::string_view(l.line).substr(0, 3);
        const auto arg = script::AfterFirstBlank(l.line);
        const std::string value = arg ? std::string(script::UpToNul(*arg)) : std::string();
        if (name == "_LF" && arg) {
            if (value.size() > 299) {
                refusedLine = i + 1;
                continue;
            }
            chain.path = value;
            if (files[value].readable)
                chain.opened = true;
        } else if (name == "_LA" && chain.opened) {
            chain.opened = false;
            if (!arg)
                continue;
            // Too long for its field, or a blank inside that would split the
            // header's fields differently: refused.
            if (value.size() > 49 || script::HasInnerBlank(value)) {
                refusedLine = i + 1;
                continue;
            }
            const FileFacts& facts = files[chain.path];
            chain.addressSet = facts.readable;
            if (chain.addressSet)
                chain.size = facts.size;
        } else if (name == "_LV" && chain.addressSet) {
            chain.addressSet = false;
            if (!arg)
                continue;
            if (value.size() > 89) {
                refusedLine = i + 1;
                continue;
            }
            chain.versionSet = true;
        } else if (name == "_LD") {
            const FileFacts& facts = files[chain.path];
            const HarnessFile* f = facts.file;
            // A header that announces another size than the file's sends that
            // many bytes of it, as written: not traced.
            const bool stale = chain.versionSet && f && chain.size != std::int64_t(f->bytes.size());
            loads.push_back({ i + 1, l.at, chain.versionSet, (f != nullptr || !facts.readable) && !stale, f });
            if (!chain.versionSet && facts.readable)
                chain.size = facts.size;
            chain.versionSet = false;
        }
    }

    // File data on the wire, and the command text around it. Every file
    // begins with a NUL: a run without one sent none.
    std::vector<Transmission> sent;
    const bool anyFileData = std::any_of(
        run.wire.begin(), run.wire.end(), [](const Delivery& d) { return d.bytes.find('\0') != std::string::npos; });
    for (const auto& s : anyFileData ? sessions(run.wire) : std::vector<Session>()) {
        const std::string& b = s.bytes;
        std::size_t lineStart = 0;
        std::string_view lastLine; // the text before the latest CR
        for (std::size_t i = 0; i < b.size();) {
            if (b[i] != '\0') {
                if (b[i] == '\r') {
                    lastLine = std::string_view(b.data() + lineStart, i - lineStart);
                    lineStart = i + 1;
                }
                ++i;
                continue;
            }
            const HarnessFile* file = nullptr;
            for (const auto& f : Files()) {
                if (f.bytes.size() > 1 && i + 1 < b.size() && b[i + 1] == f.bytes[1])
                    file = &f;
            }
            if (!file) {
                // A NUL that starts none of our files: a piece of a file
                // that did not start at its beginning, or a file not ours.
                const std::size_t line = s.line(i);
                const bool foreign = std::any_of(
                    loads.begin(), loads.end(), [&](const Load& l) { return !l.known && l.line == line; });
                if (!foreign)
                    fault("file data without its beginning at " + std::to_string(s.time(i)) + " ms");
                ++i;
                lineStart = i;
                lastLine = {};
                continue;
            }
            std::size_t m = 0;
            while (m < file->bytes.size() && i + m < b.size() && b[i + m] == file->bytes[m])
                ++m;
            Transmission t { file, s.number, s.time(i), s.line(i), m, false, -1 };
            if (i > 0 && b[i - 1] == '\r' && lineStart == i
                && lastLine.find(Announcement(*file)) != std::string_view::npos) {
                t.header = true;
                t.headerAt = s.time(i - 1);
            }
            sent.push_back(t);
            i += m;
            lineStart = i;
            lastLine = {};
        }
    }

    // Each transmission belongs to the load command that ran at the time.
    std::vector<int> perLoad(loads.size(), 0);
    bool partial = false;
    for (const auto& t : sent) {
        const std::string what = t.file->name + " at " + std::to_string(t.at) + " ms";
        auto it = std::find_if(loads.begin(), loads.end(), [&](const Load& l) { return l.line == t.line; });
        if (refusedLine > 0 && t.line >= refusedLine)
            fault("file data after a refused field: " + what);
        if (it == loads.end()) {
            fault("file data outside a load command: " + what);
            continue;
        }
        const Load& load = *it;
        if (!load.known)
            continue; // inside a file that is not ours: not traced
        if (++perLoad[std::size_t(it - loads.begin())] > 1)
            fault("a second file in one load command: " + what);
        if (load.file != t.file)
            fault("a file other than the one named: " + what);
        if (load.header && !t.header)
            fault("file data without its header: " + what);
        // The pauses count from the header's hand-over, which the wire does
        // not show (flow control may hold the header): from the command.
        if (load.header && t.header && t.at - load.at < kHeaderLeadMs)
            fault("file data " + std::to_string(t.at - load.at) + " ms after its load command: " + what);
        if (t.length < t.file->bytes.size()) {
            partial = true;
            const std::size_t block = load.header ? 2000 : 4000;
            if (t.length % block != 0)
                fault("a part of a block went out: " + std::to_string(t.length) + " bytes of " + what);
            const bool told = std::any_of(run.boxes.begin(), run.boxes.end(), [&](const Box& b) {
                return b.at >= t.at && startsWith(b.text, "Upload cancelled/incomplete!!!");
            });
            // A run cut off by the harness ends before its cancel is shown.
            if (load.header && !told && !run.cutOff)
                fault("an incomplete upload was not reported: " + what);
        }
    }

    // The unit keeps only what it was announced.
    std::size_t complete = 0;
    for (const auto& t : sent)
        complete += t.header && t.length == t.file->bytes.size() ? 1 : 0;
    for (const auto& image : run.images) {
        // A unit rejects an image whose checksum is wrong (the header may be
        // ambiguous: the load address is sent as written, blanks and all).
        if (!image.checksumOk)
            continue;
        const bool known = std::any_of(Files().begin(), Files().end(), [&](const HarnessFile& f) {
            return image.data.size() == f.bytes.size()
                && std::equal(image.data.begin(), image.data.end(), f.bytes.begin(), [](std::uint8_t a, char b) {
                       return a == std::uint8_t(b);
                   });
        });
        if (!known)
            fault("the unit kept an image that is not the file announced (" + std::to_string(image.data.size())
                + " bytes at " + image.address + ")");
    }
    std::size_t nonEmptyImages = 0;
    for (const auto& image : run.images)
        nonEmptyImages += image.data.empty() || !image.checksumOk ? 0 : 1;
    if (nonEmptyImages > complete)
        fault("the unit kept more images than were sent whole");

    if (success) {
        if (partial)
            fault("SUCCESS after an incomplete file");
        // A script may show any text itself (_DM, the question of _DQ, either
        // behind _DO), the tool's own failure messages among them: those tell
        // nothing of the run.
        std::vector<std::string> scriptTexts;
        for (const auto& l : run.lines) {
            if (const auto quoted = script::QuotedText(l.line))
                scriptTexts.push_back(script::TranslateCaretM(script::UpToNul(*quoted), '\r'));
        }
        for (const auto& b : run.boxes) {
            if (std::find(scriptTexts.begin(), scriptTexts.end(), b.text) != scriptTexts.end())
                continue;
            if (startsWith(b.text, "Upload cancelled/incomplete!!!")
                || startsWith(b.text, "Error! Unable to receive prompt after upload."))
                fault("SUCCESS after: " + b.text);
        }
    }
    if (refusedLine > 0 && success)
        fault("SUCCESS after a refused field");

    // Command text is handed over whole, never longer than a line allows
    // (a header: its fields), and file data never more than a block at once.
    for (const auto& h : run.handovers) {
        const bool data = !h.bytes.empty() && h.bytes.front() == '\0';
        const bool inLoad = std::any_of(loads.begin(), loads.end(), [&](const Load& l) { return l.line == h.line; });
        const std::size_t limit = data ? 4000 : (inLoad ? kMaxHeaderText : kMaxCommandText) + 2;
        if (h.bytes.size() > limit)
            fault(std::string(data ? "a block of " : "command text of ") + std::to_string(h.bytes.size())
                + " bytes handed over at " + std::to_string(h.at) + " ms");
    }
    for (std::size_t i = 0; i < run.lines.size(); ++i) {
        const auto& l = run.lines[i];
        if (l.line.compare(0, 3, "_SC") != 0)
            continue;
        const auto quoted = script::QuotedText(l.line);
        if (!quoted)
            continue;
        const std::string expected = script::TranslateCaretM(script::UpToNul(*quoted), '\r') + '\r';
        // Other sends may share the line's time (a keep-alive, the probe of a
        // reconnect): the text must be among them whole, or not at all.
        bool whole = false;
        const Delivery* cut = nullptr;
        for (const auto& h : run.handovers) {
            if (h.line != i + 1)
                continue;
            if (h.bytes == expected)
                whole = true;
            else if (h.bytes != "\r" && h.bytes != "\r\n" && !cut
                && (expected.compare(0, h.bytes.size(), h.bytes) == 0 || h.bytes.compare(0, expected.size(), expected) == 0))
                cut = &h;
        }
        if (!whole && cut)
            fault("_SC text handed over as " + std::to_string(cut->bytes.size()) + " bytes, not the "
                + std::to_string(expected.size()) + " of the line");
    }
    return faults;
}

} // namespace pellomar::fuzz
