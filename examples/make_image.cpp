// Writes a sample flash image: SIZE deterministic pseudo-random bytes, the
// same on every machine for the same SIZE and SEED. With --srec ADDRESS the
// same bytes as Motorola S-records loaded at ADDRESS, the text a boot loader
// such as U-Boot's loads takes; --no-end-record and --cut N make the damaged
// copies that a bench may have (a file whose end record was never written,
// one cut short after N bytes).
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr const char* kUsage
    = "Usage: pellomar-make-image [--srec ADDRESS [--no-end-record]] [--cut N] FILE SIZE [SEED]\n"
      "  --srec ADDRESS    write the bytes as S-records (S3, 32 data bytes a line) loaded at\n"
      "                    ADDRESS (hexadecimal), with an S0 header and an S7 end record\n"
      "  --no-end-record   leave out the S7 end record\n"
      "  --cut N           keep only the first N bytes of what would be written\n";

// S-records carry each record's bytes as hexadecimal, after a count of them,
// and a checksum: the ones' complement of the low byte of their sum.
std::string Record(char type, const std::vector<unsigned char>& bytes)
{
    static const char* const hex = "0123456789ABCDEF";
    std::string line = { 'S', type };
    unsigned sum = unsigned(bytes.size() + 1);
    auto put = [&](unsigned char b) {
        line += hex[b >> 4];
        line += hex[b & 0xf];
    };
    put(static_cast<unsigned char>(bytes.size() + 1));
    for (unsigned char b : bytes) {
        put(b);
        sum += b;
    }
    put(static_cast<unsigned char>(~sum & 0xff));
    line += '\n';
    return line;
}

std::vector<unsigned char> WithAddress(std::uint32_t address, const unsigned char* data, std::size_t n)
{
    std::vector<unsigned char> bytes
        = { static_cast<unsigned char>(address >> 24), static_cast<unsigned char>(address >> 16),
              static_cast<unsigned char>(address >> 8), static_cast<unsigned char>(address) };
    bytes.insert(bytes.end(), data, data + n);
    return bytes;
}

std::vector<unsigned char> SRecords(
    const std::vector<unsigned char>& image, std::uint32_t address, bool endRecord)
{
    constexpr std::size_t kPerLine = 32;
    const char* const name = "pellomar";
    std::vector<unsigned char> header = { 0, 0 }; // the header's address field is unused
    header.insert(header.end(), name, name + std::strlen(name));
    std::string text = Record('0', header);
    for (std::size_t off = 0; off < image.size(); off += kPerLine) {
        const std::size_t n = std::min(kPerLine, image.size() - off);
        text += Record('3', WithAddress(address + std::uint32_t(off), image.data() + off, n));
    }
    if (endRecord)
        text += Record('7', WithAddress(address, nullptr, 0));
    return { text.begin(), text.end() };
}

bool Number(const char* text, int base, unsigned long long max, unsigned long long& out)
{
    char* end = nullptr;
    if (*text == '\0' || *text == '-')
        return false;
    out = std::strtoull(text, &end, base);
    return *end == '\0' && out <= max;
}

} // namespace

int main(int argc, char** argv)
{
    bool srec = false, endRecord = true, cut = false;
    unsigned long long address = 0, cutAt = 0;
    std::vector<const char*> words;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--srec" && i + 1 < argc) {
            srec = true;
            if (!Number(argv[++i], 16, 0xffffffffULL, address)) {
                std::fprintf(
                    stderr, "pellomar-make-image: --srec takes a hexadecimal address up to ffffffff\n");
                return 2;
            }
        } else if (arg == "--no-end-record") {
            endRecord = false;
        } else if (arg == "--cut" && i + 1 < argc) {
            cut = true;
            if (!Number(argv[++i], 10, 1ULL << 40, cutAt)) {
                std::fprintf(stderr, "pellomar-make-image: --cut takes a number of bytes\n");
                return 2;
            }
        } else if (arg.size() > 1 && arg[0] == '-') {
            std::fputs(kUsage, stderr);
            return 2;
        } else {
            words.push_back(argv[i]);
        }
    }
    if (words.size() < 2 || words.size() > 3 || (!endRecord && !srec)) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    char* end = nullptr;
    const long long size = std::strtoll(words[1], &end, 10);
    if (*end != '\0' || size < 0 || size > 64LL * 1024 * 1024) {
        std::fprintf(stderr, "pellomar-make-image: SIZE must be 0 to 67108864 bytes\n");
        return 2;
    }
    std::uint64_t state = words.size() == 3 ? std::strtoull(words[2], nullptr, 10) : 0x50454c4c4f4d4152ULL;
    if (state == 0)
        state = 1;

    std::vector<unsigned char> bytes(static_cast<std::size_t>(size));
    for (auto& b : bytes) {
        // xorshift64*: small, fast and the same everywhere.
        state ^= state >> 12;
        state ^= state << 25;
        state ^= state >> 27;
        b = static_cast<unsigned char>((state * 0x2545F4914F6CDD1DULL) >> 56);
    }
    if (srec) {
        if (address + bytes.size() > 0x100000000ULL) {
            std::fprintf(
                stderr, "pellomar-make-image: the image does not fit below 4 GiB from that address\n");
            return 2;
        }
        bytes = SRecords(bytes, std::uint32_t(address), endRecord);
    }
    if (cut && cutAt < bytes.size())
        bytes.resize(static_cast<std::size_t>(cutAt));

    const std::string tmp = std::string(words[0]) + ".tmp";
    std::FILE* f = std::fopen(tmp.c_str(), "wb");
    if (!f || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || std::fclose(f) != 0) {
        std::perror("pellomar-make-image");
        return 1;
    }
    if (std::rename(tmp.c_str(), words[0]) != 0) {
        std::perror("pellomar-make-image");
        return 1;
    }
    return 0;
}
