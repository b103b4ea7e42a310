// Plays the unit's side of a recording against a tool: it waits for what the
// tool sent in the recording, then does what the unit did (sends its bytes,
// closes, resets or loses the link, refuses connections) after the recorded
// delay, and tells where the tool does something else. No I/O and no clock
// of its own: bytes, link events and times in, actions and messages out, so
// it runs in virtual time in tests and under a fuzzer. pellomar-unit
// --replay carries its actions out on TCP or a pseudo-terminal.
#pragma once

#include "replay/Crc32.h"
#include "replay/Recording.h"

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace pellomar::replay {

struct ReplayOptions {
    // Recorded delays of the unit are divided by this: 2 plays them twice as fast.
    double speed = 1.0;
    // After a divergence, go on from the next line of the recording instead of stopping.
    bool goOn = false;
    // With every step played, the replay ends when the tool's link ends, or
    // when it has sent nothing for as long as the recorded run went on after
    // its last step, and this much more.
    int quietEndMs = 2000;
    // A tool that sends nothing this much longer than in the recording has
    // stopped following it.
    int stallMs = 30000;
    // The unit's end of the link (or its stop of reading) recorded this soon
    // after what the tool sent before it came on that: it is played at once,
    // as the recorded unit did it, while the tool was still sending.
    int atOnceMs = 20;
    // Once a byte differs, the tool's line is collected for the message
    // until its line end, this long without a byte, or this many bytes.
    int lineQuietMs = 100;
    std::size_t lineMaxBytes = 256;
};

struct Action {
    enum class Kind {
        Send, // `bytes` to the tool
        Close, // close the tool's connection (an orderly end)
        Reset, // reset it
        DropDevice, // the serial device goes away (a new one takes its place)
        StopListening, // refuse connections
        Listen, // accept them again
        StopReading, // take nothing more from the link until the tool's connection ends
        Finish, // the replay is over: see passed()
    };
    Kind kind = Kind::Send;
    std::string bytes;
    int line = 0; // the step's line in the transcript
};

class ReplayEngine {
public:
    ReplayEngine(Recording recording, ReplayOptions options, std::int64_t nowMs);

    // TCP: whether to listen before the tool's first try (its first try was refused).
    bool listensAtStart() const { return listensAtStart_; }

    // What the tool did, at nowMs. Times must not go backwards. On a serial
    // link "disconnected" is the tool letting go of the device.
    void connected(std::int64_t nowMs);
    void received(const std::uint8_t* data, std::size_t n, std::int64_t nowMs);
    void received(std::string_view bytes, std::int64_t nowMs)
    {
        received(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), nowMs);
    }
    void disconnected(std::int64_t nowMs);
    // Lets time pass: actions whose delay is over become due.
    void poll(std::int64_t nowMs);

    // Actions due so far, in order; each is taken once.
    std::vector<Action> takeActions();
    // Divergence messages ("replay: line 212: expected ..., got ..."), each taken once.
    std::vector<std::string> takeMessages();
    // When poll() next has something to do, or -1.
    std::int64_t nextTime() const;

    bool finished() const { return finished_; }
    bool passed() const { return finished_ && divergences_ == 0; }
    int divergences() const { return divergences_; }
    bool readingStopped() const { return readingStopped_; }
    // Whether the link should be read now. Not while the unit's end of the
    // link is due: the recorded unit ended it on what it had read, and what
    // the tool sends meanwhile is lost with the link (a transport that went
    // on reading would let the tool hand over more than it could then).
    bool wantsInput() const;
    // The line of the step under way (the transcript's line count + 1 at the end).
    int currentLine() const;
    const Recording& recording() const { return rec_; }

private:
    struct Input {
        enum class Kind { Bytes, Connect, Disconnect } kind = Kind::Bytes;
        std::string bytes;
        std::size_t used = 0;
        std::int64_t at = 0;
    };

    void run(std::int64_t now);
    bool toolStep(const Step& s, std::int64_t now);
    bool unitStep(const Step& s, std::int64_t now);
    bool collect(std::int64_t now);
    bool atEnd(std::int64_t now);
    void done(const Step& s, std::int64_t at);
    void diverge(int line, const std::string& expected, const std::string& got, bool fatal);
    // A divergence whose got text is the tool's bytes from here to its line end.
    void startCollecting(
        int line, std::string expected, std::string matched, bool expectedHasLineEnd, std::int64_t now);
    void finish();
    void dropPendingBytes();
    void emit(Action::Kind kind, int line, std::string bytes = {});
    std::int64_t delayOf(const Step& s) const;
    std::string expectedText(const Step& s) const;

    Recording rec_;
    ReplayOptions opt_;
    std::size_t pos_ = 0;
    std::size_t inStep_ = 0; // bytes of the current tool step received so far
    Crc32 crc_; // of the current data step so far
    std::int64_t readyAt_ = 0; // when the current step became the current one
    std::int64_t recordedAt_ = 0; // recorded time of the latest step played
    std::int64_t lastInputAt_ = 0;
    std::int64_t wake_ = -1;
    std::int64_t listenAt_ = -1;
    bool listensAtStart_ = true;
    bool readingStopped_ = false;
    bool toolConnected_ = false;
    bool skipToLineEnd_ = false; // going on after a divergence: to the line end in the recording
    bool finished_ = false;
    int divergences_ = 0;

    // A divergence whose line of the tool is still being collected.
    bool collecting_ = false;
    int collectLine_ = 0;
    std::string collectExpected_; // as the message shows it
    std::string collectGot_;
    std::size_t collectFrom_ = 0; // index in collectGot_ of the first differing byte
    std::int64_t collectLastAt_ = 0;
    bool collectStepHasLineEnd_ = false;
    bool collectSawCr_ = false;
    bool collectEnds_ = false; // the bytes came after the end of the recording: the replay ends

    std::deque<Input> input_;
    std::vector<Action> actions_;
    std::vector<std::string> messages_;
};

} // namespace pellomar::replay
