// Reading a transcript back and playing it: the input is a transcript, then
// (after a NUL byte) what the tool does, in records of
//   what   0 bytes, 1 a connection, 2 the end of the link, 3 time passing
//   gap    virtual milliseconds before it (x 64 when bit 7 is set)
//   length, bytes (for 0)
// Whatever the input: the parser says yes or why not, the engine never asks
// to be woken in the past, every wait ends (more time, then the end of the
// link, finish every replay), and the tool's bytes one at a time give the
// same actions and messages as in their blocks.
#include "FuzzSupport.h"
#include "replay/ReplayEngine.h"

#include <string>
#include <vector>

using namespace pellomar::replay;

namespace {

struct Event {
    int what;
    std::int64_t at;
    std::string bytes;
};

struct Outcome {
    std::vector<std::pair<int, std::string>> actions;
    std::vector<std::string> messages;
    bool passed = false;
};

void take(ReplayEngine& e, Outcome& o)
{
    for (Action& a : e.takeActions())
        o.actions.emplace_back(int(a.kind), std::move(a.bytes));
    for (std::string& m : e.takeMessages())
        o.messages.push_back(std::move(m));
}

void checkWake(const ReplayEngine& e, std::int64_t now)
{
    const std::int64_t next = e.nextTime();
    FUZZ_CHECK(next < 0 || next > now);
    FUZZ_CHECK(!e.finished() || next < 0);
}

Outcome play(const Recording& rec, const std::vector<Event>& events, bool byteByByte)
{
    ReplayEngine e(rec, ReplayOptions {}, 0);
    Outcome o;
    take(e, o);
    std::int64_t now = 0;
    for (const Event& ev : events) {
        now = ev.at;
        e.poll(now);
        take(e, o);
        switch (ev.what) {
        case 0:
            if (byteByByte) {
                for (const char c : ev.bytes) {
                    e.received(std::string_view(&c, 1), now);
                    take(e, o);
                }
            } else {
                e.received(ev.bytes, now);
            }
            break;
        case 1:
            e.connected(now);
            break;
        case 2:
            e.disconnected(now);
            break;
        default:
            break;
        }
        take(e, o);
        checkWake(e, now);
    }
    // Every wait has its bound: with time and the link's end, the replay ends.
    e.disconnected(now);
    take(e, o);
    for (std::size_t i = 0; i < 4 * rec.steps.size() + 16 && !e.finished(); ++i) {
        const std::int64_t next = e.nextTime();
        FUZZ_CHECK(next >= 0);
        now = next;
        e.poll(now);
        take(e, o);
        checkWake(e, now);
    }
    FUZZ_CHECK(e.finished());
    FUZZ_CHECK(e.passed() == (e.divergences() == 0));
    o.passed = e.passed();
    return o;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > pellomar::fuzz::kMaxInput)
        return 0;
    const std::string_view all(reinterpret_cast<const char*>(data), size);
    const auto cut = all.find('\0');
    const std::string_view text = all.substr(0, cut);
    ParsedRecording parsed = ParseRecording(text);
    FUZZ_CHECK(parsed.recording.has_value() != !parsed.error.empty());
    if (!parsed.recording)
        return 0;
    for (const Step& s : parsed.recording->steps) {
        FUZZ_CHECK(s.line >= 1 && s.line <= parsed.recording->lines);
        FUZZ_CHECK(s.kind != Step::Kind::ToolBytes || !s.bytes.empty());
    }

    std::vector<Event> events;
    std::int64_t at = 0;
    for (std::size_t i = cut == std::string_view::npos ? size : cut + 1; i + 2 < size;) {
        Event ev;
        ev.what = data[i] % 4;
        const int gap = data[i + 1];
        at += (gap & 0x7f) * ((gap & 0x80) ? 64 : 1);
        ev.at = at;
        const std::size_t n = std::min<std::size_t>(data[i + 2], size - (i + 3));
        if (ev.what == 0)
            ev.bytes.assign(all.substr(i + 3, n));
        i += 3 + (ev.what == 0 ? n : 0);
        events.push_back(std::move(ev));
    }
    const Outcome whole = play(*parsed.recording, events, false);
    const Outcome bytes = play(*parsed.recording, events, true);
    if (whole.messages != bytes.messages) {
        for (const auto* o : { &whole, &bytes }) {
            std::fprintf(stderr, o == &whole ? "in blocks:\n" : "one byte at a time:\n");
            for (const std::string& m : o->messages)
                std::fprintf(stderr, "  %s\n", m.c_str());
        }
    }
    FUZZ_CHECK(whole.actions == bytes.actions);
    FUZZ_CHECK(whole.messages == bytes.messages);
    FUZZ_CHECK(whole.passed == bytes.passed);
    return 0;
}
