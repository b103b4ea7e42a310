// The simulated unit behind a fake serial port or socket.
//
//   UnitPeer unit;                        // default loader, application mode
//   unit.model.setEcho(false);            // as on TCP
//   rig.socket.listen("127.0.0.1", 3000, &unit);
//   ... unit.model.images()[0].data
#pragma once

#include "support/Peer.h"
#include "unit/UnitModel.h"

namespace pellomar::test {

class UnitPeer : public Peer {
public:
    explicit UnitPeer(unit::UnitConfig cfg = {})
        : model(std::move(cfg))
    {
    }

    void fromTool(const std::uint8_t* data, std::size_t n, std::int64_t now) override
    {
        model.receive(data, n, now);
    }
    std::string toTool(std::int64_t now) override
    {
        model.poll(now);
        return model.takeOutput(now);
    }
    std::int64_t nextDue() const override { return model.nextOutputTime(); }
    bool dropLink() const override { return model.linkDropRequested(); }
    bool cts() const override { return model.ctsOn(); }
    void linkDropped(std::int64_t now) override { model.resetLink(now); }
    void linkOpened(std::int64_t now) override { model.resetLink(now); }

    unit::UnitModel model;
};

} // namespace pellomar::test
