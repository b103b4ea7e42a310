#include "cli/Inputs.h"

#include "cli/Host.h"
#include "cli/RunReport.h"
#include "cli/RunnerPlatform.h"
#include "cli/Sha256.h"
#include "platform/FileNames.h"
#include "platform/net/NetworkPortName.h"

#include <cstdio>
#include <fstream>
#include <map>

namespace pellomar::cli {

namespace {

void refuse(const std::string& text)
{
    host::WriteText(stderr, "pellomar-run: " + text + "\n");
}

std::string folderOf(const std::string& path)
{
    const auto slash = path.find_last_of("/\\");
    return slash == std::string::npos ? "." : slash == 0 ? path.substr(0, 1) : path.substr(0, slash);
}

// The network port a serial link names: a --device rfc2217:// or socket://,
// or a COM number whose PELLOMAR_COM<n> names one.
std::optional<std::string> networkPortOf(const UnitLink& l)
{
    if (l.kind == UnitLink::Kind::Device && LooksLikeNetworkPort(l.device))
        return l.device;
    if (l.kind == UnitLink::Kind::Com)
        return NetworkPortVariable(l.com);
    return std::nullopt;
}

// What a link reaches, so that two spellings of one unit are found out: the
// resolved address and port (of a TCP unit or a network serial port, raw
// and RFC 2217 alike: one port either way), or the device behind a path or
// COM number.
std::string linkIdentity(const PlannedUnit& u)
{
    const UnitLink& l = u.entry.link;
    if (l.kind == UnitLink::Kind::Tcp)
        return "tcp " + HostAndPort(u.address, l.tcp->port);
    if (const auto text = networkPortOf(l)) {
        std::string why;
        if (const auto name = ParseNetworkPortName(*text, why))
            return "network port " + HostAndPort(u.address, name->port);
    }
    const std::string device = SerialIdentity(l);
    return device.empty() ? DescribeLink(l) : "serial " + device;
}

} // namespace

SharedInputs::~SharedInputs()
{
    for (const std::string& f : files_)
        host::RemoveFile(f);
    if (!folder_.empty())
        host::RemoveFolder(folder_);
}

std::string SharedInputs::share(const std::string& path, const std::string& name, std::string* hash, std::string& why)
{
    int error = 0;
    if (host::KindOf(path, error) == host::Kind::Regular)
        return path;
    if (folder_.empty()) {
        why = host::MakePrivateFolder(folder_);
        if (!why.empty())
            return {};
    }
    std::ifstream in(FilePath(path), std::ios::binary);
    if (!in) {
        why = "cannot be read";
        return {};
    }
    const std::string copy = folder_ + "/" + name;
    std::string cannot;
    std::FILE* out = host::ReplaceFileForWriting(copy, cannot);
    if (!out) {
        why = "no room for a copy in " + folder_ + ": " + cannot;
        return {};
    }
    files_.push_back(copy);
    Sha256 sha;
    char buffer[65536];
    bool written = true;
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
        const auto n = std::size_t(in.gcount());
        sha.add(std::string_view(buffer, n));
        written = written && std::fwrite(buffer, 1, n, out) == n;
    }
    written = std::fclose(out) == 0 && written;
    if (in.bad()) {
        why = "read error";
        return {};
    }
    if (!written) {
        why = "no room for a copy in " + folder_;
        return {};
    }
    if (hash)
        *hash = sha.hex();
    return copy;
}

std::optional<RunPlan> CheckInputs(const RunOptions& o, SharedInputs& shared)
{
    RunPlan plan;
    plan.gang = (o.units.size() > 1 || o.unitsFile) && !o.childName;

    const std::string& script = o.scripts.front();
    if (script == kStandardInput) {
        // Read as it comes, like a pipe, and only once.
        std::string why;
        plan.script = host::StandardInputName(why);
        if (plan.script.empty()) {
            refuse("Error opening file - (standard input) for read. " + why);
            return std::nullopt;
        }
        plan.scriptIsFile = false;
    } else {
        if (const std::string why = host::CanRead(script); !why.empty()) {
            refuse("Error opening file " + script + " for read. " + why);
            return std::nullopt;
        }
        int error = 0;
        plan.scriptIsFile = host::KindOf(script, error) == host::Kind::Regular;
        plan.script = script;
    }
    if (plan.gang && !plan.scriptIsFile) {
        // One reader only: read it once here, every unit runs these bytes.
        std::string why;
        plan.script = shared.share(plan.script, "script.sld", &plan.scriptSha256, why);
        if (plan.script.empty()) {
            refuse("Error opening file " + script + " for read. " + why);
            return std::nullopt;
        }
    }
    if (o.settings) {
        if (const std::string why = host::CanRead(*o.settings); !why.empty()) {
            refuse("cannot read settings file " + *o.settings + ": " + why);
            return std::nullopt;
        }
        plan.settings = *o.settings;
        if (plan.gang) {
            std::string why;
            plan.settings = shared.share(*o.settings, "LoaderDefault.ini", nullptr, why);
            if (plan.settings->empty()) {
                refuse("cannot read settings file " + *o.settings + ": " + why);
                return std::nullopt;
            }
        }
    }
    if (o.reportFile && !o.childName) {
        if (const std::string why = CheckReportPath(*o.reportFile); !why.empty()) {
            refuse("cannot write report " + *o.reportFile + ": " + why);
            return std::nullopt;
        }
    }
    if (o.junitFile && !o.childName) {
        if (const std::string why = CheckReportPath(*o.junitFile); !why.empty()) {
            refuse("cannot write JUnit report " + *o.junitFile + ": " + why);
            return std::nullopt;
        }
    }

    std::map<std::string, std::string> reached; // what a link reaches -> its unit
    for (const UnitEntry& entry : o.units) {
        PlannedUnit u;
        u.entry = entry;
        const std::string label = plan.gang ? "[" + entry.name + "] " : "";
        // Each name is looked up once, here, before any unit starts. Of
        // several units, one whose name does not resolve is left out, as one
        // whose port cannot be opened; alone, it ends the run.
        if (entry.link.kind == UnitLink::Kind::Tcp) {
            const ResolvedHost host = ResolveTcpHost(entry.link.tcp->host);
            if (!host.error.empty()) {
                const std::string why = "cannot resolve " + entry.link.tcp->host + ": " + host.error;
                if (!plan.gang) {
                    refuse(why);
                    return std::nullopt;
                }
                u.notRun = why;
            }
            u.address = host.address;
        } else if (const auto text = networkPortOf(entry.link)) {
            std::string why;
            const auto name = ParseNetworkPortName(*text, why);
            const ResolvedHost host = name ? ResolveTcpHost(name->host) : ResolvedHost {};
            if (!name)
                why = "PELLOMAR_COM" + std::to_string(entry.link.com) + "=" + *text + ": " + why;
            else if (!host.error.empty())
                why = "cannot resolve " + name->host + ": " + host.error;
            if (!why.empty()) {
                if (!plan.gang || !name) {
                    refuse(label + why);
                    return std::nullopt;
                }
                u.notRun = why;
            } else {
                u.address = host.address;
                // Looked up here, once: the unit's run dials the address.
                if (entry.link.kind == UnitLink::Kind::Com) {
                    NetworkPortName numeric = *name;
                    numeric.host = host.address;
                    host::SetEnvironment(
                        "PELLOMAR_COM" + std::to_string(entry.link.com), FormatNetworkPortName(numeric));
                }
            }
        } else if (const std::string why = SerialLinkProblem(entry.link); !why.empty()) {
            // A usb: name that reaches no port, or more than one.
            if (!plan.gang) {
                refuse(why);
                return std::nullopt;
            }
            u.notRun = why;
        }
        if (u.notRun.empty()) {
            const std::string identity = linkIdentity(u);
            const auto [at, added] = reached.emplace(identity, entry.name);
            if (!added) {
                refuse("units " + at->second + " and " + entry.name + " reach the same unit (" + identity + ")");
                return std::nullopt;
            }
        }
        if (o.logFile) {
            u.logPath = LogPathForUnit(*o.logFile, entry.name).value_or(*o.logFile);
            if (plan.gang) {
                if (const std::string why = host::CanCreateIn(folderOf(*u.logPath)); !why.empty()) {
                    refuse(label + "cannot write log " + *u.logPath + ": " + why);
                    return std::nullopt;
                }
            }
        }
        plan.units.push_back(std::move(u));
    }
    // Last: what it makes stays only when the run starts.
    if (o.eventsFile && !o.childName) {
        std::string why;
        plan.events = EventStream::Open(*o.eventsFile, why);
        if (!plan.events) {
            refuse("cannot write events " + *o.eventsFile + ": " + why);
            return std::nullopt;
        }
    }
    return plan;
}

} // namespace pellomar::cli
