#include "platform/qt/PeerReset.h"

namespace pellomar {

// Windows offers no second handle on a socket to ask afterwards; a reset
// is reported as the peer's close there.
void PeerResetWatch::attach(qintptr) { }

bool PeerResetWatch::wasReset() const
{
    return false;
}

void PeerResetWatch::release() { }

} // namespace pellomar
