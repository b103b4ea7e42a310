// Network serial ports as contract sides (NetworkSides.cpp on Linux): the
// network port against a station of the tests' own that records what it
// was asked, and against Debian's ser2net exporting a pseudo-terminal raw
// and with telnet(rfc2217).
#pragma once

#include "contract/Sides.h"
#include "support/Rfc2217Station.h"

#include <optional>
#include <vector>

namespace pellomar::test {

class NetworkSide : public SerialSide {
public:
    // Whether the export takes the port's settings (RFC 2217).
    virtual bool controls() const = 0;
    // The baud rate of the port behind the export as it stands now; -1 where
    // the export takes none.
    virtual int exportedBaud() = 0;
    // What the station of the tests' own recorded; nothing for ser2net.
    virtual std::optional<Rfc2217Station> station() = 0;
    // What the port told the transcript.
    virtual std::vector<std::string> notes() const = 0;
    // An export that went away stays away here.
    bool canComeBack() const override { return false; }
    void peerComesBack() override { }
};

struct NetworkSideMaker {
    std::string name;
    std::function<std::unique_ptr<NetworkSide>()> make;
};

std::vector<NetworkSideMaker> NetworkSides();

// The same, as sides of the serial contract.
inline std::vector<SideMaker> NetworkSerialSides()
{
    std::vector<SideMaker> makers;
    for (const NetworkSideMaker& m : NetworkSides())
        makers.push_back(
            { m.name, [make = m.make] { return std::unique_ptr<SerialSide>(make()); }, nullptr });
    return makers;
}

} // namespace pellomar::test
