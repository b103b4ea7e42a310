/*
 * Logs what the tool sends and releases queued answers once their virtual time has come.
 */
#include "support/Peer.h"

namespace pellomar::test {

void ScriptedPeer::fromTool(const std::uint8_t* data, std::size_t n, std::int64_t now)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), n);
    received.append(bytes);
    if (onBytes)
        onBytes(bytes, now);
}

std::string ScriptedPeer::toTool(std::int64_t now)
{
    std::string out;
    auto it = pending_.begin();
    // The queue is sorted by due time, so the first future entry ends the loop.
    while (it != pending_.end() && it->first <= now) {
        out += it->second;
        it = pending_.erase(it);
    }
    return out;
}

std::int64_t ScriptedPeer::nextDue() const
{
    return pending_.empty() ? -1 : pending_.begin()->first;
}

void ScriptedPeer::say(std::string_view text, std::int64_t at)
{
    // Texts due at the same time keep the order they were queued in.
    pending_.emplace(at, std::string(text));
}

} // namespace pellomar::test
