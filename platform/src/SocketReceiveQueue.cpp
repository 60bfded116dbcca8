/*
 * Asks the kernel about a socket without reading from it: how many bytes wait unread, and whether
 * the peer has ended its side. A negative descriptor or a failed call gives -1 or false.
 */
#include "SocketReceiveQueue.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

namespace platform {

qint64 unreadSocketBytes(qintptr descriptor)
{
    if (descriptor < 0)
        return -1;
    int count = 0;
    if (::ioctl(int(descriptor), FIONREAD, &count) != 0 || count < 0)
        return -1;
    return count;
}

bool peerHasStoppedSending(qintptr descriptor)
{
    if (descriptor < 0)
        return false;
    tcp_info info{};
    socklen_t size = sizeof info;
    if (::getsockopt(int(descriptor), IPPROTO_TCP, TCP_INFO, &info, &size) != 0)
        return false;
    // FIN_WAIT states fall to the default: only this side has closed, so the peer may still send.
    switch (info.tcpi_state) {
    case TCP_CLOSE_WAIT: // the peer's FIN came, this side may still write
    case TCP_LAST_ACK:
    case TCP_CLOSING:
    case TCP_TIME_WAIT:
    case TCP_CLOSE: // a reset came
        return true;
    default:
        return false;
    }
}

} // namespace platform
