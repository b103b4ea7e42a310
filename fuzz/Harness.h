// One script run of the engine against a unit in virtual time, with a record
// of everything the unit received, and the oracles: what must never happen
// on the wire, whatever the script and whatever the unit does. Shared by the
// fuzz targets and by the engine tests that replay their findings.
//
//   const std::string input = "2_LF a.bin\n_LD\n"; // set-up byte, script
//   const fuzz::RunRecord r = fuzz::RunScriptInput(
//       reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
//   const auto faults = fuzz::CheckOracles(r);   // empty when all hold
#pragma once

#include "support/Peer.h"
#include "support/Recorders.h"
#include "support/VirtualLoop.h"
#include "unit/UnitModel.h"

#include <cstdint>
#include <cstdio>
#include <functional>
#include <utility>
#include <string>
#include <string_view>
#include <vector>

namespace pellomar::fuzz {

// The files a run's scripts can name (a.bin, big.bin, empty.bin), in a
// folder made once per process that is the working folder during each run. Each
// non-empty one begins with a NUL and a byte of its own: no command can put
// a NUL on the wire, so file data is told apart from command text.
struct HarnessFile {
    std::string name;
    std::string bytes;
};
const std::vector<HarnessFile>& Files();
// Makes the folder (once); returns its path.
const std::string& RunFolder();
std::string ScratchPath(const std::string& name);

// What the unit received, one delivery at a time, and the link sessions:
// every new connection or dropped link starts a new one.
struct Delivery {
    int session;
    std::int64_t at;
    std::string bytes;
    std::size_t line; // how many script lines had started to run by then
};

class WireTap : public test::Peer {
public:
    explicit WireTap(test::Peer& inner)
        : inner_(inner)
    {
    }
    void fromTool(const std::uint8_t* data, std::size_t n, std::int64_t now) override
    {
        wire.push_back({ session_, now, std::string(reinterpret_cast<const char*>(data), n), linesRun ? *linesRun : 0 });
        inner_.fromTool(data, n, now);
    }
    std::string toTool(std::int64_t now) override { return inner_.toTool(now); }
    std::int64_t nextDue() const override { return inner_.nextDue(); }
    bool dropLink() const override { return inner_.dropLink(); }
    bool resetsLink() const override { return inner_.resetsLink(); }
    bool cts() const override { return inner_.cts(); }
    void linkDropped(std::int64_t now) override
    {
        ++session_;
        inner_.linkDropped(now);
    }
    void linkOpened(std::int64_t now) override
    {
        ++session_;
        inner_.linkOpened(now);
    }

    std::vector<Delivery> wire;
    const std::size_t* linesRun = nullptr;

private:
    test::Peer& inner_;
    int session_ = 0;
};

struct LineRun {
    std::int64_t at;
    std::string line;
};

struct RunRecord {
    std::vector<Delivery> wire;
    // What the tool handed to the link, one send at a time (session 0).
    std::vector<Delivery> handovers;
    std::vector<LineRun> lines;
    std::vector<test::Box> boxes;
    std::vector<unit::UnitModel::Image> images;
    std::string status; // the status line when the run ended
    bool cutOff = false; // stopped by the harness's hard bound
    std::int64_t endAt = 0;
    int result = -1; // read_ini's, -1 when it did not return
    std::int64_t pumps = 0; // the loop's work, not part of the digest

    // Everything above as one text, to compare two runs.
    std::string digest() const;
};

struct RunSetup {
    bool ethernet = false;
    // The unit the link leads to and the model that keeps its images, made
    // for the run (it may need the run's clock); the caller owns them.
    std::function<std::pair<test::Peer*, const unit::UnitModel*>(const test::VirtualLoop&)> makeUnit;
    std::string script;
    bool skipAhead = true;
    // Past the soft bound the operator cancels; past the hard one the run
    // is cut off (a _WP whose prompt never comes has no bound of its own).
    std::int64_t softMs = 60'000;
    std::int64_t hardMs = 90'000;
};

RunRecord RunScript(const RunSetup& setup);
// The lines and the wire in time order, bytes escaped, for a person.
void PrintRecord(const RunRecord& run, std::FILE* out);

// The longest line of command text the tool may send: a script line holds
// 199 characters at most.
inline constexpr std::size_t kMaxCommandText = 199;
// A header: word, address, size, checksum and version with their blanks.
inline constexpr std::size_t kMaxHeaderText = 197 + 1 + 49 + 1 + 11 + 1 + 8 + 1 + 89;
// The pauses between a header line and the file's first byte.
inline constexpr std::int64_t kHeaderLeadMs = 3000 + 1000 + 100;
inline constexpr const char* kSuccess = "SUCCESS. Reading script file complete";

// The inputs of the two whole-run fuzz targets, run as they run them.
// Script target: the first byte chooses the set-up (bit 0 the Ethernet
// link, bit 1 the unit starts in its loader mode, bit 2 it ignores the
// loader-mode command); the rest is the script.
RunRecord RunScriptInput(const std::uint8_t* data, std::size_t size, bool skipAhead = true);
// Unit-party target: a fixed script (kPartyScript); the first byte chooses
// the set-up as above, bit 3 an echo on Ethernet too; the unit reads the
// rest as it receives (FuzzedUnit.h).
RunRecord RunPartyInput(const std::uint8_t* data, std::size_t size, bool skipAhead = true);
extern const char* const kPartyScript;

// For the fuzz targets: tells how the run ended when PELLOMAR_FUZZ_VERBOSE
// is set (=2: its lines and wire too), prints every broken rule, and aborts
// when there is one, so that libFuzzer keeps the input.
void ReportAndCheck(const RunRecord& run);

// Every rule the run broke, one line each; empty when all hold.
std::vector<std::string> CheckOracles(const RunRecord& run);

} // namespace pellomar::fuzz
