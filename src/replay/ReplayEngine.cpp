#include "replay/ReplayEngine.h"

#include <algorithm>
#include <cstdio>

namespace pellomar::replay {

namespace {

std::string quoted(std::string_view bytes)
{
    return "\"" + Escape(bytes) + "\"";
}

std::string hex8(std::uint32_t v)
{
    char text[16];
    std::snprintf(text, sizeof text, "%08x", v);
    return text;
}

bool isLineEnd(char c)
{
    return c == '\r' || c == '\n';
}

} // namespace

ReplayEngine::ReplayEngine(Recording recording, ReplayOptions options, std::int64_t nowMs)
    : rec_(std::move(recording))
    , opt_(options)
{
    if (!(opt_.speed > 0))
        opt_.speed = 1.0;
    readyAt_ = lastInputAt_ = nowMs;
    // A serial device is the tool's from the start; a connection, once made.
    toolConnected_ = rec_.link == LinkKind::Serial;
    for (const Step& s : rec_.steps) {
        if (s.kind == Step::Kind::Refused)
            listensAtStart_ = false;
        if (s.kind == Step::Kind::Refused || s.kind == Step::Kind::ToolConnects)
            break;
    }
    run(nowMs);
}

void ReplayEngine::connected(std::int64_t nowMs)
{
    if (finished_)
        return;
    toolConnected_ = true;
    readingStopped_ = false;
    input_.push_back({ Input::Kind::Connect, {}, 0, nowMs });
    lastInputAt_ = nowMs;
    run(nowMs);
}

void ReplayEngine::received(const std::uint8_t* data, std::size_t n, std::int64_t nowMs)
{
    if (finished_ || readingStopped_ || n == 0)
        return;
    input_.push_back({ Input::Kind::Bytes, std::string(reinterpret_cast<const char*>(data), n), 0, nowMs });
    lastInputAt_ = nowMs;
    run(nowMs);
}

void ReplayEngine::disconnected(std::int64_t nowMs)
{
    // The end of a connection the replay closed itself is no news.
    if (finished_ || !toolConnected_)
        return;
    toolConnected_ = false;
    readingStopped_ = false; // a unit that stopped reading takes a new link afresh
    input_.push_back({ Input::Kind::Disconnect, {}, 0, nowMs });
    lastInputAt_ = nowMs;
    run(nowMs);
}

void ReplayEngine::poll(std::int64_t nowMs)
{
    run(nowMs);
}

std::vector<Action> ReplayEngine::takeActions()
{
    std::vector<Action> out;
    out.swap(actions_);
    return out;
}

std::vector<std::string> ReplayEngine::takeMessages()
{
    std::vector<std::string> out;
    out.swap(messages_);
    return out;
}

std::int64_t ReplayEngine::nextTime() const
{
    if (finished_)
        return -1;
    if (wake_ < 0)
        return listenAt_;
    return listenAt_ < 0 ? wake_ : std::min(wake_, listenAt_);
}

bool ReplayEngine::wantsInput() const
{
    if (finished_ || readingStopped_)
        return false;
    if (pos_ >= rec_.steps.size())
        return true;
    switch (rec_.steps[pos_].kind) {
    case Step::Kind::UnitCloses:
    case Step::Kind::UnitResets:
    case Step::Kind::DeviceGone:
    case Step::Kind::StopsReading:
        return false;
    default:
        return true;
    }
}

int ReplayEngine::currentLine() const
{
    return pos_ < rec_.steps.size() ? rec_.steps[pos_].line : rec_.lines + 1;
}

void ReplayEngine::emit(Action::Kind kind, int line, std::string bytes)
{
    actions_.push_back({ kind, std::move(bytes), line });
}

std::int64_t ReplayEngine::delayOf(const Step& s) const
{
    return std::int64_t(double(std::max<std::int64_t>(0, s.ms - recordedAt_)) / opt_.speed);
}

std::string ReplayEngine::expectedText(const Step& s) const
{
    switch (s.kind) {
    case Step::Kind::ToolBytes:
        return quoted(s.bytes);
    case Step::Kind::ToolData:
        return std::to_string(s.length) + " bytes of upload data with CRC-32 " + hex8(s.crc);
    case Step::Kind::ToolConnects:
        return "a connection";
    case Step::Kind::ToolCloses:
        return "the end of the connection";
    default:
        return "nothing";
    }
}

void ReplayEngine::done(const Step& s, std::int64_t at)
{
    recordedAt_ = std::max(recordedAt_, s.ms);
    readyAt_ = std::max(readyAt_, at);
    inStep_ = 0;
    crc_.reset();
    ++pos_;
}

void ReplayEngine::finish()
{
    if (finished_)
        return;
    finished_ = true;
    collecting_ = false;
    emit(Action::Kind::Finish, currentLine());
}

void ReplayEngine::diverge(int line, const std::string& expected, const std::string& got, bool fatal)
{
    ++divergences_;
    messages_.push_back("replay: line " + std::to_string(line) + ": expected " + expected + ", got " + got);
    if (fatal)
        finish();
}

void ReplayEngine::dropPendingBytes()
{
    while (!input_.empty() && input_.front().kind == Input::Kind::Bytes)
        input_.pop_front();
}

void ReplayEngine::run(std::int64_t now)
{
    wake_ = -1;
    while (!finished_) {
        if (listenAt_ >= 0 && now >= listenAt_) {
            emit(Action::Kind::Listen, currentLine());
            listenAt_ = -1;
        }
        if (collecting_) {
            if (!collect(now))
                return;
            continue;
        }
        if (pos_ >= rec_.steps.size()) {
            if (!atEnd(now))
                return;
            continue;
        }
        const Step& s = rec_.steps[pos_];
        if (!(IsToolStep(s.kind) ? toolStep(s, now) : unitStep(s, now)))
            return;
    }
}

bool ReplayEngine::toolStep(const Step& s, std::int64_t now)
{
    // The rest of a differing line, skipped on the recording's side too.
    if (skipToLineEnd_ && s.kind == Step::Kind::ToolBytes) {
        if (std::any_of(s.bytes.begin(), s.bytes.end(), isLineEnd))
            skipToLineEnd_ = false;
        done(s, now);
        return true;
    }
    skipToLineEnd_ = false;
    // A unit that stopped reading never sees what the tool sends after: the
    // recording's steps of it pass at their recorded times, unchecked.
    if (readingStopped_ && (s.kind == Step::Kind::ToolBytes || s.kind == Step::Kind::ToolData)) {
        const std::int64_t due = readyAt_ + delayOf(s);
        if (now < due) {
            wake_ = due;
            return false;
        }
        done(s, now);
        return true;
    }
    if (input_.empty()) {
        const double slower = std::max(1.0, 1.0 / opt_.speed);
        const std::int64_t recordedGap = std::max<std::int64_t>(0, s.ms - recordedAt_);
        const std::int64_t limit = readyAt_ + std::int64_t(double(recordedGap) * slower) + opt_.stallMs;
        if (now >= limit) {
            diverge(s.line, expectedText(s),
                "nothing for " + std::to_string((now - readyAt_ + 500) / 1000) + " s", true);
            return true;
        }
        wake_ = limit;
        return false;
    }
    Input& in = input_.front();
    switch (s.kind) {
    case Step::Kind::ToolBytes:
    case Step::Kind::ToolData:
        if (in.kind == Input::Kind::Connect) {
            input_.pop_front();
            diverge(s.line, expectedText(s), "a new connection", !opt_.goOn);
            return true;
        }
        if (in.kind == Input::Kind::Disconnect) {
            const std::string part = s.kind == Step::Kind::ToolData && inStep_ > 0
                ? std::to_string(inStep_) + " bytes and then "
                : "";
            diverge(s.line, expectedText(s), part + "the end of the link", true);
            return true;
        }
        break;
    case Step::Kind::ToolConnects:
        if (in.kind == Input::Kind::Connect) {
            const std::int64_t at = in.at;
            input_.pop_front();
            done(s, at);
        } else if (in.kind == Input::Kind::Disconnect) {
            input_.pop_front(); // an earlier connection's end; the new one follows
        } else {
            startCollecting(s.line, expectedText(s), {}, false, now);
        }
        return true;
    case Step::Kind::ToolCloses:
        if (in.kind == Input::Kind::Disconnect) {
            const std::int64_t at = in.at;
            input_.pop_front();
            done(s, at);
        } else if (in.kind == Input::Kind::Connect) {
            input_.pop_front();
            diverge(s.line, expectedText(s), "a new connection", !opt_.goOn);
        } else {
            startCollecting(s.line, expectedText(s), {}, false, now);
        }
        return true;
    default:
        return true;
    }

    const std::int64_t at = in.at;
    if (s.kind == Step::Kind::ToolBytes) {
        while (inStep_ < s.bytes.size() && in.used < in.bytes.size()) {
            if (s.bytes[inStep_] != in.bytes[in.used]) {
                startCollecting(s.line, quoted(s.bytes), s.bytes.substr(0, inStep_),
                    std::any_of(s.bytes.begin() + std::ptrdiff_t(inStep_), s.bytes.end(), isLineEnd), now);
                return true;
            }
            ++inStep_;
            ++in.used;
        }
        if (in.used == in.bytes.size())
            input_.pop_front();
        if (inStep_ == s.bytes.size())
            done(s, at);
        return true;
    }

    // Upload data: by length and checksum.
    const std::size_t n
        = std::size_t(std::min<std::uint64_t>(s.length - inStep_, std::uint64_t(in.bytes.size() - in.used)));
    crc_.add(reinterpret_cast<const std::uint8_t*>(in.bytes.data() + in.used), n);
    inStep_ += n;
    in.used += n;
    if (in.used == in.bytes.size())
        input_.pop_front();
    if (inStep_ == s.length) {
        if (crc_.value() != s.crc)
            diverge(s.line, expectedText(s),
                std::to_string(s.length) + " bytes with CRC-32 " + hex8(crc_.value()), !opt_.goOn);
        if (!finished_)
            done(s, at);
    }
    return true;
}

bool ReplayEngine::unitStep(const Step& s, std::int64_t now)
{
    if (s.kind == Step::Kind::Refused) {
        // Refusing starts at once (the tool's try is not to be seen); taking
        // connections again half-way between its last refused try and the
        // one that was taken.
        emit(Action::Kind::StopListening, s.line);
        listenAt_ = s.untilMs < 0 ? -1
                                  : readyAt_
                + std::int64_t(double(std::max<std::int64_t>(0, s.untilMs - recordedAt_)) / opt_.speed);
        done(s, now);
        return true;
    }
    const bool linkEnd = s.kind != Step::Kind::UnitBytes;
    const std::int64_t delay = delayOf(s);
    const std::int64_t due = readyAt_ + (linkEnd && delay <= opt_.atOnceMs ? 0 : delay);
    if (now < due) {
        wake_ = due;
        return false;
    }
    switch (s.kind) {
    case Step::Kind::UnitBytes:
        emit(Action::Kind::Send, s.line, s.bytes);
        break;
    case Step::Kind::UnitCloses:
    case Step::Kind::UnitResets:
    case Step::Kind::DeviceGone:
        // What the tool sent after this point went into a link that is gone.
        dropPendingBytes();
        if (s.kind != Step::Kind::DeviceGone)
            toolConnected_ = false;
        emit(s.kind == Step::Kind::UnitCloses      ? Action::Kind::Close
                : s.kind == Step::Kind::UnitResets ? Action::Kind::Reset
                                                   : Action::Kind::DropDevice,
            s.line);
        break;
    case Step::Kind::StopsReading:
        dropPendingBytes();
        readingStopped_ = true;
        emit(Action::Kind::StopReading, s.line);
        break;
    default:
        break;
    }
    done(s, now);
    return true;
}

void ReplayEngine::startCollecting(
    int line, std::string expected, std::string matched, bool expectedHasLineEnd, std::int64_t now)
{
    collecting_ = true;
    collectLine_ = line;
    collectExpected_ = std::move(expected);
    collectGot_ = std::move(matched);
    collectFrom_ = collectGot_.size();
    collectLastAt_ = now;
    collectStepHasLineEnd_ = expectedHasLineEnd;
    collectEnds_ = false;
    collectSawCr_ = false;
}

bool ReplayEngine::collect(std::int64_t now)
{
    const std::size_t cap = std::max(opt_.lineMaxBytes, collectExpected_.size());
    bool complete = false;
    while (!complete && !input_.empty() && input_.front().kind == Input::Kind::Bytes) {
        Input& in = input_.front();
        collectLastAt_ = std::max(collectLastAt_, in.at);
        while (in.used < in.bytes.size()) {
            const char c = in.bytes[in.used];
            // CR LF is one line end; after a CR alone the line ended too.
            if (collectSawCr_) {
                if (c == '\n') {
                    collectGot_.push_back(c);
                    ++in.used;
                }
                complete = true;
                break;
            }
            collectGot_.push_back(c);
            ++in.used;
            if (c == '\r') {
                collectSawCr_ = true;
            } else if (c == '\n' || collectGot_.size() >= cap) {
                complete = true;
                break;
            }
        }
        if (in.used == in.bytes.size())
            input_.pop_front();
    }
    if (!complete && !input_.empty())
        complete = true; // a connection began or ended
    if (!complete && now - collectLastAt_ >= opt_.lineQuietMs)
        complete = true;
    if (!complete) {
        wake_ = collectLastAt_ + opt_.lineQuietMs;
        return false;
    }
    collecting_ = false;
    diverge(collectLine_, collectExpected_, quoted(collectGot_), collectEnds_ || !opt_.goOn);
    if (finished_)
        return true;
    // Going on: the rest of this line is skipped on both sides.
    skipToLineEnd_ = !collectGot_.empty() && isLineEnd(collectGot_.back()) && !collectStepHasLineEnd_;
    done(rec_.steps[pos_], now);
    return true;
}

bool ReplayEngine::atEnd(std::int64_t now)
{
    if (!input_.empty()) {
        Input& in = input_.front();
        if (in.kind == Input::Kind::Disconnect) {
            input_.pop_front();
            finish();
            return true;
        }
        if (in.kind == Input::Kind::Connect) {
            input_.pop_front();
            return true;
        }
        startCollecting(rec_.lines, "the end of the recording", {}, false, now);
        collectEnds_ = true;
        return true;
    }
    // The tool's own waits after its last byte take as long as they did.
    const double slower = std::max(1.0, 1.0 / opt_.speed);
    const std::int64_t rest
        = std::int64_t(double(std::max<std::int64_t>(0, rec_.endMs - recordedAt_)) * slower);
    const std::int64_t endAt = std::max(readyAt_, lastInputAt_) + rest + opt_.quietEndMs;
    if (now >= endAt) {
        finish();
        return true;
    }
    wake_ = endAt;
    return false;
}

} // namespace pellomar::replay
