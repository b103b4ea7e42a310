#include "support/FakeNetworkStream.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace pellomar::test {

NetworkStreamMaker FakeNetwork::maker()
{
    return [this] { return std::make_unique<FakeNetworkStream>(*this); };
}

FakeNetworkStream::FakeNetworkStream(FakeNetwork& net)
    : net_(net)
{
    net_.loop_.addSource(this);
}

FakeNetworkStream::~FakeNetworkStream()
{
    net_.loop_.removeSource(this);
}

std::string FakeNetworkStream::resolve(const std::string& host, std::string& why)
{
    ++net_.resolves;
    if (const auto at = net_.names.find(host); at != net_.names.end())
        return at->second;
    if (!host.empty()
        && (std::isdigit(static_cast<unsigned char>(host[0])) || host.find(':') != std::string::npos))
        return host;
    why = "Name or service not known";
    return {};
}

std::string FakeNetworkStream::connect(const std::string&, int port, int)
{
    ++net_.connects;
    const auto at = net_.ports_.find(port);
    if (at == net_.ports_.end())
        return "Connection refused";
    far_ = at->second;
    open_ = true;
    ended_ = false;
    in_ = far_.station->greeting();
    if (far_.device)
        far_.device->linkOpened(net_.loop_.now());
    return {};
}

void FakeNetworkStream::close()
{
    open_ = false;
    in_.clear();
}

int FakeNetworkStream::send(const std::uint8_t* data, int count)
{
    if (!open_ || ended_)
        return -1;
    const std::size_t before = far_.station->deviceReceived.size();
    in_ += far_.station->fromTool(std::string(reinterpret_cast<const char*>(data), std::size_t(count)));
    const std::string& got = far_.station->deviceReceived;
    if (far_.device && got.size() > before) {
        far_.device->fromTool(reinterpret_cast<const std::uint8_t*>(got.data()) + before, got.size() - before,
            net_.loop_.now());
    }
    return count;
}

void FakeNetworkStream::fromDevice(std::int64_t now)
{
    if (!open_ || ended_)
        return;
    in_ += far_.station->takeSaid();
    if (!far_.device)
        return;
    if (far_.device->dropLink()) {
        ended_ = true;
        return;
    }
    const std::string bytes = far_.device->toTool(now);
    if (!bytes.empty())
        in_ += far_.station->fromDevice(bytes);
}

int FakeNetworkStream::receive(std::uint8_t* dest, int count)
{
    if (!open_)
        return -1;
    fromDevice(net_.loop_.now());
    if (in_.empty()) {
        if (ended_) {
            lastError_ = "closed by the server";
            return -1;
        }
        return 0;
    }
    const int n = std::min(count, int(in_.size()));
    std::memcpy(dest, in_.data(), std::size_t(n));
    in_.erase(0, std::size_t(n));
    return n;
}

void FakeNetworkStream::waitReadable(int ms)
{
    const std::int64_t due = nextDue();
    const std::int64_t now = net_.loop_.now();
    if (due >= 0 && due <= now)
        return;
    net_.loop_.sleep(int(due < 0 ? ms : std::min<std::int64_t>(ms, due - now)));
}

void FakeNetworkStream::deliver(std::int64_t now)
{
    fromDevice(now);
    if (open_ && (!in_.empty() || ended_) && OnReadable)
        OnReadable();
}

std::int64_t FakeNetworkStream::nextDue() const
{
    if (!open_)
        return -1;
    if (!in_.empty() || ended_ || far_.station->hasSaid())
        return net_.loop_.now();
    if (far_.device && far_.device->dropLink())
        return net_.loop_.now();
    return far_.device ? far_.device->nextDue() : -1;
}

} // namespace pellomar::test
