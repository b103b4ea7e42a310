#include "unit/UnitModel.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <system_error>

namespace pellomar::unit {

namespace {

constexpr std::uint8_t CR = 13;
constexpr std::uint8_t BS = 8;
constexpr std::uint8_t DEL = 127;

bool isBlank(char c)
{
    return c == ' ';
}

char upper(char c)
{
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

bool equalsIgnoreCase(const std::string& a, const std::string& b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (upper(a[i]) != upper(b[i]))
            return false;
    }
    return true;
}

bool startsWithIgnoreCase(const std::string& text, const std::string& prefix)
{
    return text.size() >= prefix.size() && equalsIgnoreCase(text.substr(0, prefix.size()), prefix);
}

std::string trimBlanks(const std::string& s)
{
    std::size_t b = 0;
    std::size_t e = s.size();
    while (b < e && isBlank(s[b]))
        ++b;
    while (e > b && isBlank(s[e - 1]))
        --e;
    return s.substr(b, e - b);
}

// Reads the next run of non-blanks starting at pos (after skipping blanks).
std::string nextField(const std::string& s, std::size_t& pos)
{
    while (pos < s.size() && isBlank(s[pos]))
        ++pos;
    const std::size_t start = pos;
    while (pos < s.size() && !isBlank(s[pos]))
        ++pos;
    return s.substr(start, pos - start);
}

bool hasControl(const std::string& s)
{
    return std::any_of(s.begin(), s.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u < 0x20 || u == DEL;
    });
}

std::string hex4(std::uint32_t v)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04x", static_cast<unsigned>(v));
    return buf;
}

} // namespace

std::map<std::string, std::string> defaultReplies()
{
    return {
        { "VER?", "PELLOMAR-UNIT 1.0" },
        { "STATUS?", "OK READY" },
        { "SERIAL?", "SN 000001" },
        { "BOARD?", "PELLOMAR DEMO BOARD" },
    };
}

std::string UnitModel::validate(const UnitConfig& cfg)
{
    auto badPrompt = [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u < 0x21 || u == DEL;
    };
    if (badPrompt(cfg.appPrompt) || badPrompt(cfg.loaderPrompt))
        return "a prompt must be a printable character other than blank";
    if (cfg.appPrompt == cfg.loaderPrompt)
        return "the application and loader prompts must differ";
    auto hasPrompt = [&](const std::string& s) {
        return s.find(cfg.appPrompt) != std::string::npos || s.find(cfg.loaderPrompt) != std::string::npos;
    };
    auto commandProblem = [&](const std::string& what, const std::string& s) -> std::string {
        if (trimBlanks(s).empty())
            return what + " must not be empty";
        if (hasControl(s) || hasPrompt(s) || s != trimBlanks(s) || s.size() > MaxLine)
            return what + " must be printable, without a prompt character or outer blanks";
        return {};
    };
    if (auto e = commandProblem("the loader command", cfg.loaderCommand); !e.empty())
        return e;
    if (auto e = commandProblem("the run command", cfg.runCommand); !e.empty())
        return e;
    if (equalsIgnoreCase(cfg.loaderCommand, cfg.runCommand))
        return "the loader command and the run command must differ";
    if (hasControl(cfg.uploadWord) || hasPrompt(cfg.uploadWord)
        || cfg.uploadWord.find(' ') != std::string::npos)
        return "the upload word must be printable, without blanks or a prompt character";
    for (const auto& [query, reply] : cfg.replies) {
        if (trimBlanks(query).empty() || hasControl(query) || query != trimBlanks(query))
            return "query '" + query + "': must be printable and without outer blanks";
        if (hasPrompt(reply))
            return "reply to '" + query + "' contains a prompt character";
    }
    if (cfg.replyDelayMs < 0)
        return "the reply delay must not be negative";
    if (cfg.dataIdleTimeoutMs <= 0)
        return "the data timeout must be positive";
    if (cfg.floodBytes < 0 || cfg.floodBytes > MaxFlood)
        return "the flood size must be 0 to " + std::to_string(MaxFlood) + " bytes";
    if (!cfg.restartCommand.empty()) {
        if (auto e = commandProblem("the restart command", cfg.restartCommand); !e.empty())
            return e;
        if (equalsIgnoreCase(cfg.restartCommand, cfg.loaderCommand)
            || equalsIgnoreCase(cfg.restartCommand, cfg.runCommand))
            return "the restart command must differ from the loader and run commands";
    }
    if (cfg.restartMs < 0)
        return "the restart time must not be negative";
    return {};
}

UnitModel::UnitModel(UnitConfig cfg)
    : cfg_(std::move(cfg))
{
    if (const auto e = validate(cfg_); !e.empty())
        throw std::invalid_argument(e);
    loader_ = cfg_.startInLoader;
    floodLeft_ = cfg_.floodBytes;
}

void UnitModel::receive(const std::uint8_t* data, std::size_t n, std::int64_t nowMs)
{
    stats_.bytesIn += n;
    if (restartingSince_ >= 0)
        return;
    checkDataTimeout(nowMs);
    std::size_t i = 0;
    while (i < n && !dropRequested_) {
        if (!dataMode_) {
            // A run of ordinary characters goes into the line and its echo
            // at once, as byte by byte: a plain send of a file is mostly these.
            std::size_t end = i;
            while (end < n && data[end] >= 0x20 && data[end] != DEL)
                ++end;
            if (end > i) {
                takeCharacters(data + i, end - i, nowMs);
                i = end;
            } else {
                handleByte(data[i++], nowMs);
            }
            continue;
        }
        // Upload data: raw, no echo, taken in runs.
        std::size_t take = std::min(expected_ - pending_.data.size(), n - i);
        if (cfg_.dropAfterBytes >= 0) {
            const auto room = static_cast<unsigned long long>(cfg_.dropAfterBytes) - uploadBytes_;
            take = static_cast<std::size_t>(std::min<unsigned long long>(take, room));
        }
        if (uploadBytes_ == 0 && take > 0) {
            stats_.firstDataMs = nowMs;
            if (cfg_.stallCts)
                ctsStalled_ = true;
        }
        pending_.data.insert(pending_.data.end(), data + i, data + i + take);
        i += take;
        uploadBytes_ += take;
        stats_.dataBytes += take;
        stats_.lastDataMs = nowMs;
        lastActivityMs_ = nowMs;
        if (pending_.data.size() == expected_) {
            finishUpload(nowMs);
        } else if (cfg_.dropAfterBytes >= 0
            && uploadBytes_ >= static_cast<unsigned long long>(cfg_.dropAfterBytes)) {
            // The link goes down here; what follows is never seen.
            dropRequested_ = true;
            dataMode_ = false;
            pending_ = {};
            ++stats_.uploadsAborted;
        }
    }
}

void UnitModel::handleByte(std::uint8_t b, std::int64_t now)
{
    if (b == CR) {
        handleLine(now);
        return;
    }
    if (b == BS || b == DEL) {
        if (!line_.empty() && !lineOverflow_) {
            line_.pop_back();
            if (cfg_.echo)
                send("\b \b", now);
        }
        return;
    }
    if (b < 0x20) // LF (CR LF from a socket), NUL and other controls
        return;
    if (lineOverflow_)
        return;
    if (line_.size() >= MaxLine) {
        lineOverflow_ = true;
        return;
    }
    line_.push_back(static_cast<char>(b));
    if (cfg_.echo)
        send(std::string_view(reinterpret_cast<const char*>(&b), 1), now);
}

void UnitModel::takeCharacters(const std::uint8_t* chars, std::size_t n, std::int64_t now)
{
    if (lineOverflow_)
        return;
    const std::size_t room = MaxLine - line_.size();
    const std::size_t take = std::min(n, room);
    line_.append(reinterpret_cast<const char*>(chars), take);
    // The first character past the room marks the line; it and the rest are
    // neither kept nor echoed.
    if (n > room)
        lineOverflow_ = true;
    if (cfg_.echo && take > 0)
        send(std::string_view(reinterpret_cast<const char*>(chars), take), now);
}

void UnitModel::handleLine(std::int64_t now)
{
    ++stats_.linesHandled;
    const std::string raw = std::move(line_);
    const bool overflow = lineOverflow_;
    line_.clear();
    lineOverflow_ = false;
    if (overflow) {
        answerPadded("ERROR line too long", now);
        return;
    }

    const std::string headerPrefix = cfg_.uploadWord + " ";
    const bool looksLikeHeader = startsWithIgnoreCase(raw, headerPrefix)
        || (!cfg_.uploadWord.empty() && equalsIgnoreCase(trimBlanks(raw), cfg_.uploadWord));
    if (looksLikeHeader && loader_) {
        handleUploadHeader(raw, now);
        return;
    }
    const std::string line = trimBlanks(raw);
    if (line.empty()) {
        answerEmpty(now);
        return;
    }
    if (looksLikeHeader && !cfg_.uploadWord.empty()) {
        answer("ERROR not in loader mode", now);
        return;
    }
    if (equalsIgnoreCase(line, cfg_.loaderCommand)) {
        if (loader_ || cfg_.ignoreLoaderCommand) {
            answerEmpty(now);
        } else {
            loader_ = true;
            answer("Loader ready", now);
        }
        return;
    }
    if (!cfg_.restartCommand.empty() && equalsIgnoreCase(line, cfg_.restartCommand)) {
        restartingSince_ = now;
        return;
    }
    if (equalsIgnoreCase(line, cfg_.runCommand)) {
        if (loader_) {
            loader_ = false;
            answer("Application running", now);
        } else {
            answerEmpty(now);
        }
        return;
    }
    if (const std::string* reply = findReply(line)) {
        if (floodLeft_ > 0) {
            send(floodText(floodLeft_) + "\r\n" + promptText(), now);
            floodLeft_ = 0;
        } else {
            answerPadded(*reply, now);
        }
        return;
    }
    answerPadded("ERROR unknown command", now);
}

const std::string* UnitModel::findReply(const std::string& line) const
{
    if (auto it = cfg_.replies.find(line); it != cfg_.replies.end())
        return &it->second;
    for (const auto& [query, reply] : cfg_.replies) {
        if (equalsIgnoreCase(query, line))
            return &reply;
    }
    static const std::string loaderText = "LOADER";
    static const std::string appText = "APPLICATION";
    if (equalsIgnoreCase(line, "MODE?"))
        return loader_ ? &loaderText : &appText;
    return nullptr;
}

bool UnitModel::handleUploadHeader(const std::string& line, std::int64_t now)
{
    const std::string usage = "ERROR bad header, expected: "
        + (cfg_.uploadWord.empty() ? std::string() : cfg_.uploadWord + " ") + "ADDRESS SIZE CHECKSUM VERSION";
    std::size_t pos = std::min(line.size(), cfg_.uploadWord.size());
    const std::string address = nextField(line, pos);
    const std::string sizeText = nextField(line, pos);
    const std::string sumText = nextField(line, pos);
    if (address.empty() || sizeText.empty() || sumText.empty()) {
        answer(usage, now);
        return false;
    }
    const std::string version = trimBlanks(line.substr(pos));

    if (sizeText[0] == '-') {
        answer("ERROR bad header, negative size", now);
        return false;
    }
    long long size = 0;
    for (char c : sizeText) {
        if (c < '0' || c > '9') {
            answer("ERROR bad header, size is not a decimal number", now);
            return false;
        }
        size = size * 10 + (c - '0');
        if (size > MaxImageSize) {
            answer("ERROR image too large, at most " + std::to_string(MaxImageSize) + " bytes", now);
            return false;
        }
    }
    std::uint32_t sum = 0;
    bool sumOk = sumText.size() <= 8;
    for (char c : sumText) {
        const char u = upper(c);
        if (c >= '0' && c <= '9')
            sum = sum * 16 + static_cast<std::uint32_t>(c - '0');
        else if (u >= 'A' && u <= 'F')
            sum = sum * 16 + static_cast<std::uint32_t>(u - 'A' + 10);
        else
            sumOk = false;
    }
    if (!sumOk) {
        answer("ERROR bad header, checksum is not a hexadecimal number", now);
        return false;
    }

    dataMode_ = true;
    pending_ = {};
    pending_.address = address;
    pending_.version = version;
    pending_.announcedChecksum = sum;
    pending_.data.reserve(static_cast<std::size_t>(std::min<long long>(size, 1 << 20)));
    expected_ = static_cast<std::size_t>(size);
    uploadBytes_ = 0;
    lastActivityMs_ = now;
    stats_.firstDataMs = -1;
    stats_.lastDataMs = -1;
    if (size == 0)
        finishUpload(now);
    else if (cfg_.dropAfterBytes == 0)
        dropRequested_ = true;
    return true;
}

void UnitModel::finishUpload(std::int64_t now)
{
    dataMode_ = false;
    Image img = std::move(pending_);
    pending_ = {};
    std::uint32_t sum = 0;
    for (std::uint8_t b : img.data)
        sum += b;
    img.checksum = static_cast<std::uint16_t>(sum & 0xFFFF);
    img.checksumOk = img.checksum == img.announcedChecksum;
    if (cfg_.noPromptAfterUpload)
        promptSuppressed_ = true;

    std::string shownAddress = img.address;
    std::replace_if(
        shownAddress.begin(), shownAddress.end(),
        [&](char c) { return c == cfg_.appPrompt || c == cfg_.loaderPrompt; }, '?');
    if (img.checksumOk)
        answer("OK " + std::to_string(img.data.size()) + " bytes at " + shownAddress, now);
    else
        answer("ERROR checksum " + hex4(img.checksum) + " expected " + hex4(img.announcedChecksum), now);
    images_.push_back(std::move(img));
}

void UnitModel::abortUpload(std::int64_t at, const std::string& why)
{
    dataMode_ = false;
    pending_ = {};
    ++stats_.uploadsAborted;
    answer(why, at);
}

void UnitModel::checkDataTimeout(std::int64_t now)
{
    if (!dataMode_)
        return;
    const std::int64_t deadline = lastActivityMs_ + cfg_.dataIdleTimeoutMs;
    if (now >= deadline) {
        abortUpload(deadline,
            "ERROR upload timed out after " + std::to_string(pending_.data.size()) + " of "
                + std::to_string(expected_) + " bytes");
    }
}

void UnitModel::poll(std::int64_t nowMs)
{
    checkDataTimeout(nowMs);
}

void UnitModel::completeRestart(std::int64_t nowMs)
{
    resetLink(nowMs);
    restartingSince_ = -1;
    loader_ = cfg_.startInLoader;
    promptSuppressed_ = false;
    floodLeft_ = cfg_.floodBytes;
}

void UnitModel::resetLink(std::int64_t nowMs)
{
    (void)nowMs;
    line_.clear();
    lineOverflow_ = false;
    if (dataMode_) {
        dataMode_ = false;
        pending_ = {};
        ++stats_.uploadsAborted;
    }
    out_.clear();
    lastDue_ = 0;
    dropRequested_ = false;
    ctsStalled_ = false;
}

std::string UnitModel::takeOutput(std::int64_t nowMs)
{
    std::string result;
    while (!out_.empty() && out_.front().due <= nowMs) {
        if (result.empty())
            result = std::move(out_.front().bytes);
        else
            result += out_.front().bytes;
        out_.pop_front();
    }
    stats_.bytesOut += result.size();
    return result;
}

std::int64_t UnitModel::nextOutputTime() const
{
    std::int64_t t = out_.empty() ? -1 : out_.front().due;
    if (dataMode_) {
        const std::int64_t deadline = lastActivityMs_ + cfg_.dataIdleTimeoutMs;
        t = t < 0 ? deadline : std::min(t, deadline);
    }
    return t;
}

void UnitModel::send(std::string_view text, std::int64_t now)
{
    if (cfg_.silent || text.empty())
        return;
    const std::int64_t due = std::max(now + cfg_.replyDelayMs, lastDue_);
    if (!out_.empty() && out_.back().due == due)
        out_.back().bytes += text;
    else
        out_.push_back({ due, std::string(text) });
    lastDue_ = due;
}

std::string UnitModel::promptText() const
{
    return promptSuppressed_ ? std::string() : std::string(1, prompt());
}

void UnitModel::answer(const std::string& text, std::int64_t now)
{
    send("\r\n" + text + "\r\n" + promptText(), now);
}

void UnitModel::answerPadded(const std::string& text, std::int64_t now)
{
    send(QueryPadding + text + "\r\n" + promptText(), now);
}

void UnitModel::answerEmpty(std::int64_t now)
{
    send("\r\n" + promptText(), now);
}

std::string UnitModel::floodText(long long n) const
{
    // Printable noise without CR, LF or either prompt, the same every time.
    std::string s;
    s.reserve(static_cast<std::size_t>(n));
    std::uint32_t x = 12345;
    while (static_cast<long long>(s.size()) < n) {
        x = x * 1103515245u + 12345u;
        const char c = static_cast<char>(0x21 + (x >> 16) % 94);
        if (c != cfg_.appPrompt && c != cfg_.loaderPrompt)
            s.push_back(c);
    }
    return s;
}

std::string UnitModel::imageFileName(const std::string& address)
{
    std::string name;
    for (char c : address.substr(0, 64)) {
        const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')
            || c == '_' || c == '-';
        name.push_back(keep ? c : '_');
    }
    return "image-" + name + ".bin";
}

bool UnitModel::writeImageFile(const std::string& dir, const Image& image, std::string* error)
{
    namespace fs = std::filesystem;
    const fs::path target = fs::path(dir) / imageFileName(image.address);
    const fs::path temp = fs::path(dir) / ("." + imageFileName(image.address) + ".tmp");
    auto fail = [&](const std::string& what) {
        if (error)
            *error = what;
        std::error_code ignored;
        fs::remove(temp, ignored);
        return false;
    };
    {
        std::ofstream f(temp, std::ios::binary | std::ios::trunc);
        if (!f)
            return fail("cannot create " + temp.string());
        f.write(reinterpret_cast<const char*>(image.data.data()),
            static_cast<std::streamsize>(image.data.size()));
        f.close();
        if (!f)
            return fail("cannot write " + temp.string());
    }
    std::error_code ec;
    fs::rename(temp, target, ec);
    if (ec)
        return fail("cannot rename to " + target.string() + ": " + ec.message());
    return true;
}

bool UnitModel::writeImages(const std::string& dir, std::string* error) const
{
    for (const Image& img : images_) {
        if (img.checksumOk && !writeImageFile(dir, img, error))
            return false;
    }
    return true;
}

} // namespace pellomar::unit
