// The telnet/RFC 2217 codec of network serial ports, fed what a server
// might send. The input:
//   1 byte    the size of the deliveries (1..256)
//   rest      the server's bytes
// Oracles: deliveries of any size give the same data, replies and events
// as the whole input at once; the data never holds more bytes than came;
// every data byte that goes out comes back whole through a second codec;
// the request queue drains within its bounded wait.
#include "FuzzSupport.h"
#include "platform/net/TelnetCodec.h"

#include <string>

using namespace pellomar;

namespace {

std::string eventsText(const std::vector<TelnetCodec::Event>& events)
{
    std::string s;
    for (const auto& e : events)
        s += std::to_string(int(e.kind)) + ":" + std::to_string(e.command) + ":" + std::to_string(e.value)
            + ":" + e.text + ";";
    return s;
}

struct Result {
    std::string data, reply, events;
};

Result run(const std::uint8_t* data, std::size_t size, std::size_t piece)
{
    TelnetCodec codec(1000);
    codec.start();
    // Requests wait while the bytes come in, as an open port's would.
    codec.request(TelnetCodec::SetBaudRate, 115200, 0);
    codec.request(TelnetCodec::PurgeData, TelnetCodec::kPurgeReceive, 0);
    Result r;
    for (std::size_t at = 0; at < size; at += piece) {
        const std::size_t n = std::min(piece, size - at);
        const auto out = codec.receive(data + at, n, 0);
        r.data += out.data;
        r.reply += out.reply;
        r.events += eventsText(out.events);
    }
    r.events += eventsText(codec.expire(1000));
    FUZZ_CHECK(codec.pendingRequests() == 0);
    return r;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1 || size > fuzz::kMaxInput)
        return 0;
    const std::size_t piece = std::size_t(data[0]) + 1;
    const Result whole = run(data + 1, size - 1, size);
    const Result split = run(data + 1, size - 1, piece);
    FUZZ_CHECK(whole.data == split.data);
    FUZZ_CHECK(whole.reply == split.reply);
    FUZZ_CHECK(whole.events == split.events);
    FUZZ_CHECK(whole.data.size() <= size - 1);

    // What the tool sends for these data bytes reaches a server's decoder
    // whole, in any split, whatever was negotiated.
    TelnetCodec tool, server;
    tool.start();
    tool.receive(data + 1, size - 1, 0);
    const std::string wire
        = tool.encode(reinterpret_cast<const std::uint8_t*>(whole.data.data()), whole.data.size());
    // The server reads CR NUL as CR unless what the tool sends is binary.
    const std::uint8_t cr[] = { '\r' };
    if (tool.encode(cr, 1).size() == 1) {
        const std::uint8_t agree[] = { TelnetCodec::IAC, TelnetCodec::DO, TelnetCodec::Binary,
            TelnetCodec::IAC, TelnetCodec::WILL, TelnetCodec::Binary };
        server.receive(agree, sizeof agree, 0);
    }
    std::string back;
    for (std::size_t at = 0; at < wire.size(); at += piece) {
        const std::size_t n = std::min(piece, wire.size() - at);
        back += server.receive(reinterpret_cast<const std::uint8_t*>(wire.data()) + at, n, 0).data;
    }
    FUZZ_CHECK(back == whole.data);
    return 0;
}
