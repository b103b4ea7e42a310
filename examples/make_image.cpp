// Writes a sample flash image: SIZE deterministic pseudo-random bytes, the
// same on every machine for the same SIZE and SEED.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

// Builds the image in memory, writes it to FILE.tmp and renames that to FILE, so a failed write
// leaves FILE as it was; returns 2 for bad arguments, 1 for file errors.
int main(int argc, char** argv)
{
    if (argc < 3 || argc > 4) {
        std::fprintf(stderr, "Usage: pellomar-make-image FILE SIZE [SEED]\n");
        return 2;
    }
    char* end = nullptr;
    const long long size = std::strtoll(argv[2], &end, 10);
    // An overflowing SIZE comes back from strtoll clamped to the type's limits, so the range test
    // rejects it too.
    if (*end != '\0' || size < 0 || size > 64LL * 1024 * 1024) {
        std::fprintf(stderr, "pellomar-make-image: SIZE must be 0 to 67108864 bytes\n");
        return 2;
    }
    std::uint64_t state = argc == 4 ? std::strtoull(argv[3], nullptr, 10) : 0x50454c4c4f4d4152ULL;
    // Xorshift maps zero to zero, which would make every byte 0; SEED 0 thus gives the same image
    // as SEED 1.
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
    const std::string tmp = std::string(argv[1]) + ".tmp";
    std::FILE* f = std::fopen(tmp.c_str(), "wb");
    // Buffered bytes may fail to reach the disk only at fclose, so its result counts too.
    if (!f || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || std::fclose(f) != 0) {
        std::perror("pellomar-make-image");
        return 1;
    }
    if (std::rename(tmp.c_str(), argv[1]) != 0) {
        std::perror("pellomar-make-image");
        return 1;
    }
    return 0;
}
