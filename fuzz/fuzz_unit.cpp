// The simulated unit's line and header parser. The first byte sets the
// unit up (echo, start in loader mode, faults); then records of
//   gap    virtual milliseconds before the delivery (x 16 when bit 7 is set,
//          so the data time-out is reached too)
//   length, bytes
// The same deliveries whole and one byte at a time must give the same
// output, mode and images.
#include "FuzzSupport.h"
#include "unit/UnitModel.h"

#include <string>
#include <utility>
#include <vector>

using namespace pellomar;
using namespace pellomar::unit;

namespace {

struct Outcome {
    std::string output;
    std::vector<UnitModel::Image> images;
    bool loader = false;
    UnitModel::Stats stats;
};

using Deliveries = std::vector<std::pair<std::int64_t, std::string_view>>;

Outcome run(const UnitConfig& cfg, const Deliveries& deliveries, bool byteByByte)
{
    UnitModel m(cfg);
    Outcome o;
    std::int64_t last = 0;
    for (const auto& [at, bytes] : deliveries) {
        m.poll(at);
        if (m.linkDropRequested())
            m.resetLink(at);
        if (byteByByte) {
            for (char c : bytes)
                m.receive(reinterpret_cast<const std::uint8_t*>(&c), 1, at);
        } else {
            m.receive(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), at);
        }
        o.output += m.takeOutput(at + 5);
        last = at;
    }
    o.output += m.takeOutput(last + 1'000'000);
    o.images = m.images();
    o.loader = m.inLoader();
    o.stats = m.stats();
    return o;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > fuzz::kMaxInput)
        return 0;
    fuzz::Input in(data, size);
    const std::uint8_t setup = in.byte();
    UnitConfig cfg;
    cfg.echo = setup & 1;
    cfg.startInLoader = setup & 2;
    cfg.ignoreLoaderCommand = setup & 4;
    cfg.noPromptAfterUpload = setup & 8;
    cfg.dropAfterBytes = setup & 16 ? (setup >> 5) : -1;
    cfg.stallCts = setup & 32;
    cfg.floodBytes = setup & 64 ? 300 : 0;
    cfg.silent = (setup & 0xc0) == 0xc0;
    cfg.dataIdleTimeoutMs = 1000;
    FUZZ_CHECK(UnitModel::validate(cfg).empty());

    Deliveries deliveries;
    std::int64_t t = 0;
    while (!in.empty()) {
        const std::uint8_t gap = in.byte();
        t += gap & 0x80 ? std::int64_t(gap & 0x7f) * 16 : gap;
        deliveries.emplace_back(t, in.block());
    }

    const Outcome whole = run(cfg, deliveries, false);
    const Outcome single = run(cfg, deliveries, true);
    FUZZ_CHECK(whole.output == single.output);
    FUZZ_CHECK(whole.loader == single.loader);
    FUZZ_CHECK(whole.stats.bytesIn == single.stats.bytesIn);
    FUZZ_CHECK(whole.stats.dataBytes == single.stats.dataBytes);
    FUZZ_CHECK(whole.images.size() == single.images.size());
    for (std::size_t i = 0; i < whole.images.size(); ++i) {
        const auto& a = whole.images[i];
        const auto& b = single.images[i];
        FUZZ_CHECK(a.address == b.address && a.version == b.version && a.data == b.data);
        FUZZ_CHECK(a.checksumOk == b.checksumOk && a.checksum == b.checksum);
        // The checksum is what the data says it is.
        std::uint16_t sum = 0;
        for (std::uint8_t byte : a.data)
            sum = std::uint16_t(sum + byte);
        FUZZ_CHECK(a.checksum == sum);
        // Whatever the header said, the image file stays in its folder.
        FUZZ_CHECK(UnitModel::imageFileName(a.address).find('/') == std::string::npos);
    }
    return 0;
}
