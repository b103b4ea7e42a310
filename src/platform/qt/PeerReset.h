// Tells a reset by the peer (RST) from its orderly close (FIN): Qt reports
// both as RemoteHostClosedError, and by then has closed its descriptor. A
// second handle on the connection, held from connect to close, still shows
// how it ended. The Unix side is PeerReset_unix.cpp.
#pragma once

#include <QtGlobal>

namespace pellomar {

class PeerResetWatch {
public:
    PeerResetWatch() = default;
    ~PeerResetWatch() { release(); }
    PeerResetWatch(const PeerResetWatch&) = delete;
    PeerResetWatch& operator=(const PeerResetWatch&) = delete;

    // Once connected. The connection stays open while the handle is held:
    // release() whenever the socket closes.
    void attach(qintptr descriptor);
    // Whether the peer reset the connection; false when it cannot be told.
    bool wasReset() const;
    void release();

private:
    qintptr handle_ = -1;
};

} // namespace pellomar
