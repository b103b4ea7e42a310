// The simulated unit: a command-line loader with an application mode and a
// loader mode, queries, and the upload of flash images. Bytes in, bytes out,
// on a clock the caller supplies, so the same object serves the real program
// (pellomar-unit) and the tests in virtual time. The protocol is described in
// docs/unit.md.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace pellomar::unit {

std::map<std::string, std::string> defaultReplies();

struct UnitConfig {
    char appPrompt = '#';
    char loaderPrompt = '>';
    std::string loaderCommand = "LOADR"; // application -> loader
    std::string runCommand = "RUN"; // loader -> application
    std::string uploadWord = "LF"; // first word of an upload header
    bool startInLoader = false;
    bool echo = true; // echo typed command characters
    std::map<std::string, std::string> replies = defaultReplies();
    int replyDelayMs = 2; // latency of everything the unit sends
    int dataIdleTimeoutMs = 10000; // an upload whose data stops this long is aborted

    // Faults.
    bool silent = false; // sends nothing at all
    bool ignoreLoaderCommand = false;
    bool noPromptAfterUpload = false; // once an upload's data is in, no prompt is ever shown again
    long long dropAfterBytes = -1; // ask for the link to drop after this many data bytes of an upload
    bool stallCts = false; // CTS goes off when an upload's data begins, until the link is reset
    long long floodBytes = 0; // the next query is answered with this many bytes of garbage
    // The line that restarts the unit (empty: none). From that line on the
    // unit takes no notice of its input until its transport completes the
    // restart (completeRestart), restartMs later.
    std::string restartCommand;
    int restartMs = 5000;
};

class UnitModel {
public:
    static constexpr std::size_t MaxLine = 4096;
    static constexpr long long MaxImageSize = 64LL * 1024 * 1024;
    static constexpr long long MaxFlood = 16LL * 1024 * 1024;
    static constexpr const char* QueryPadding = "\r\n\r\n\r\n\r\n\r\n";

    // Throws std::invalid_argument with the reason when validate() finds one.
    explicit UnitModel(UnitConfig cfg = {});

    // Empty when the configuration is usable, otherwise what is wrong with it.
    static std::string validate(const UnitConfig& cfg);

    // Bytes from the tool, received at nowMs. Times must not go backwards.
    void receive(const std::uint8_t* data, std::size_t n, std::int64_t nowMs);
    void receive(const std::string& bytes, std::int64_t nowMs)
    {
        receive(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), nowMs);
    }
    // Bytes for the tool that are due by nowMs; they are removed from the queue.
    std::string takeOutput(std::int64_t nowMs);
    // When poll() or takeOutput() next has something to do, or -1.
    std::int64_t nextOutputTime() const;
    // Lets the data-idle timeout happen without input.
    void poll(std::int64_t nowMs);

    // The transport dropped or replaced the link: forget the half-typed line and
    // any upload in progress, the pending output, a drop request and a CTS stall.
    // Mode and images stay.
    void resetLink(std::int64_t nowMs);

    bool linkDropRequested() const { return dropRequested_; }
    // Since when the unit restarts (the time its restart line was read), or -1.
    std::int64_t restartingSince() const { return restartingSince_; }
    // The restart is over: the unit starts afresh in its start mode, with the
    // link state forgotten. Images and statistics stay.
    void completeRestart(std::int64_t nowMs);
    bool ctsOn() const { return !ctsStalled_; }
    bool inLoader() const { return loader_; }
    bool receivingData() const { return dataMode_; }
    char prompt() const { return loader_ ? cfg_.loaderPrompt : cfg_.appPrompt; }
    void setEcho(bool on) { cfg_.echo = on; }
    const UnitConfig& config() const { return cfg_; }

    struct Image {
        std::string address; // as the header wrote it
        std::string version; // may be empty
        std::vector<std::uint8_t> data;
        bool checksumOk = false;
        std::uint32_t announcedChecksum = 0;
        std::uint16_t checksum = 0; // 16-bit byte sum of data
    };
    // Every upload whose data arrived completely, in order.
    const std::vector<Image>& images() const { return images_; }

    struct Stats {
        std::uint64_t bytesIn = 0; // everything received
        std::uint64_t bytesOut = 0; // everything handed out by takeOutput
        std::uint64_t dataBytes = 0; // upload data bytes, all uploads
        std::int64_t firstDataMs = -1; // first and last data byte of the latest upload
        std::int64_t lastDataMs = -1;
        std::uint64_t linesHandled = 0;
        std::uint64_t uploadsAborted = 0;
    };
    const Stats& stats() const { return stats_; }

    // File name of an image at this address: image-<address>.bin with every
    // character other than A-Z a-z 0-9 _ - replaced by '_' (at most 64 of them).
    static std::string imageFileName(const std::string& address);
    // Writes one image into dir, through a temporary file and a rename.
    static bool writeImageFile(const std::string& dir, const Image& image, std::string* error);
    // Writes every image whose checksum was right, in order (a later image at
    // the same address replaces the earlier file).
    bool writeImages(const std::string& dir, std::string* error) const;

private:
    void handleByte(std::uint8_t b, std::int64_t now);
    void takeCharacters(const std::uint8_t* chars, std::size_t n, std::int64_t now);
    void handleLine(std::int64_t now);
    bool handleUploadHeader(const std::string& line, std::int64_t now);
    void finishUpload(std::int64_t now);
    void abortUpload(std::int64_t at, const std::string& why);
    void checkDataTimeout(std::int64_t now);

    void send(std::string_view text, std::int64_t now);
    void answer(const std::string& text, std::int64_t now); // "\r\n" text "\r\n" prompt
    void answerPadded(const std::string& text, std::int64_t now); // padding text "\r\n" prompt
    void answerEmpty(std::int64_t now); // "\r\n" prompt
    std::string promptText() const;
    std::string floodText(long long n) const;
    const std::string* findReply(const std::string& line) const;

    UnitConfig cfg_;
    bool loader_ = false;
    bool promptSuppressed_ = false;
    bool dropRequested_ = false;
    std::int64_t restartingSince_ = -1;
    bool ctsStalled_ = false;
    long long floodLeft_ = 0;

    std::string line_;
    bool lineOverflow_ = false;

    bool dataMode_ = false;
    Image pending_;
    std::size_t expected_ = 0;
    std::int64_t lastActivityMs_ = 0;
    std::uint64_t uploadBytes_ = 0; // data bytes of the current upload

    struct Chunk {
        std::int64_t due;
        std::string bytes;
    };
    std::deque<Chunk> out_;
    std::int64_t lastDue_ = 0;

    std::vector<Image> images_;
    Stats stats_;
};

} // namespace pellomar::unit
