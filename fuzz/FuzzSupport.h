// What the fuzz targets share: the input size cap, a virtual-time bound, a
// reader that cuts an input into deliveries, and a check that stops the
// run with a message libFuzzer shows beside the crash.
#pragma once

#include "support/VirtualLoop.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace pellomar::fuzz {

// Inputs above this are refused: a parser's bugs show on small inputs, and
// big ones only slow the search down.
inline constexpr std::size_t kMaxInput = 64 * 1024;

// A broken invariant: abort so that libFuzzer keeps the input.
#define FUZZ_CHECK(cond)                                                                                     \
    do {                                                                                                     \
        if (!(cond)) {                                                                                       \
            std::fprintf(stderr, "%s:%d: invariant failed: %s\n", __FILE__, __LINE__, #cond);                \
            std::abort();                                                                                    \
        }                                                                                                    \
    } while (0)

// Thrown when a run has used up its virtual time.
struct TimeUp { };

// Bounds a run in virtual time. At softMs it calls onSoft once (a harness
// asks the engine to stop as the operator would); at hardMs it throws TimeUp
// from inside the loop, which ends waits that by design have no bound (_WP
// against a unit that never shows the awaited prompt).
class Deadline : public test::EventSource {
public:
    Deadline(
        test::VirtualLoop& loop, std::int64_t softMs, std::int64_t hardMs, std::function<void()> onSoft = {})
        : loop_(loop)
        , soft_(loop.now() + softMs)
        , hard_(loop.now() + hardMs)
        , onSoft_(std::move(onSoft))
    {
        loop_.addSource(this);
    }
    ~Deadline() override { loop_.removeSource(this); }
    Deadline(const Deadline&) = delete;
    Deadline& operator=(const Deadline&) = delete;

    void deliver(std::int64_t now) override
    {
        if (now >= soft_ && onSoft_) {
            auto f = std::move(onSoft_);
            onSoft_ = nullptr;
            f();
        }
        check(now);
    }
    // Plain sleeps process no events, but they must end too.
    void background(std::int64_t now) override { check(now); }
    std::int64_t nextDue() const override { return onSoft_ ? soft_ : hard_; }

    bool expired = false;

private:
    void check(std::int64_t now)
    {
        if (now < hard_)
            return;
        expired = true;
        throw TimeUp {};
    }

    test::VirtualLoop& loop_;
    std::int64_t soft_;
    std::int64_t hard_;
    std::function<void()> onSoft_;
};

// Reads an input front to back; past the end every read gives zeros or an
// empty block, so targets need no length checks of their own.
class Input {
public:
    Input(const std::uint8_t* data, std::size_t size)
        : data_(data)
        , size_(size)
    {
    }

    bool empty() const { return pos_ >= size_; }
    std::uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }
    // The next n bytes, or what is left.
    std::string_view take(std::size_t n)
    {
        const std::size_t k = n < size_ - pos_ ? n : size_ - pos_;
        const std::string_view s(reinterpret_cast<const char*>(data_ + pos_), k);
        pos_ += k;
        return s;
    }
    std::string_view rest() { return take(size_ - pos_); }
    // A block with a one-byte length in front.
    std::string_view block() { return take(byte()); }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

// A folder for the files a target hands to the engine, made once per
// process and removed at its normal end. The working folder stays.
class ScratchFolder {
public:
    explicit ScratchFolder(const std::filesystem::path& base = std::filesystem::temp_directory_path())
    {
        std::string tmpl = (base / "pellomar-fuzz-XXXXXX").string();
        if (!mkdtemp(tmpl.data()))
            std::abort();
        path_ = tmpl;
    }
    ~ScratchFolder()
    {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    std::filesystem::path write(const std::string& name, std::string_view bytes) const
    {
        const auto p = path_ / name;
        std::FILE* f = std::fopen(p.c_str(), "wb");
        if (!f)
            std::abort();
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
        return p;
    }

private:
    std::filesystem::path path_;
};

// For targets that move into a fresh folder for each input: libFuzzer
// writes crash files relative to the working folder at the moment of the
// crash, so make the artefact prefix absolute (default: the start folder).
// Call from LLVMFuzzerInitialize, which may change the arguments.
inline void AnchorArtifactPrefix(int* argc, char*** argv)
{
    static std::vector<std::string> texts;
    static std::vector<char*> args;
    constexpr std::string_view flag = "-artifact_prefix=";
    const std::string start = std::filesystem::current_path().string() + "/";
    args.assign(*argv, *argv + *argc);
    bool given = false;
    texts.reserve(args.size() + 1); // pointers into texts must stay valid
    for (auto& a : args) {
        const std::string_view arg(a);
        if (arg.substr(0, flag.size()) != flag)
            continue;
        given = true;
        const std::string_view prefix = arg.substr(flag.size());
        if (!prefix.empty() && prefix.front() != '/') {
            texts.push_back(std::string(flag) + start + std::string(prefix));
            a = texts.back().data();
        }
    }
    if (!given) {
        texts.push_back(std::string(flag) + start);
        args.push_back(texts.back().data());
    }
    *argc = int(args.size());
    args.push_back(nullptr);
    *argv = args.data();
}

} // namespace pellomar::fuzz
