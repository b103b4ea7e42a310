#include "platform/qt/PeerReset.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace pellomar {

void PeerResetWatch::attach(qintptr descriptor)
{
    release();
    if (descriptor >= 0)
        handle_ = ::dup(static_cast<int>(descriptor));
}

bool PeerResetWatch::wasReset() const
{
#if defined(__linux__)
    if (handle_ < 0)
        return false;
    tcp_info info {};
    socklen_t size = sizeof info;
    if (::getsockopt(static_cast<int>(handle_), IPPROTO_TCP, TCP_INFO, &info, &size) != 0)
        return false;
    // After a FIN the connection waits for our close (CLOSE_WAIT); after a
    // reset it is gone.
    return info.tcpi_state == TCP_CLOSE;
#else
    return false;
#endif
}

void PeerResetWatch::release()
{
    if (handle_ >= 0)
        ::close(static_cast<int>(handle_));
    handle_ = -1;
}

} // namespace pellomar
