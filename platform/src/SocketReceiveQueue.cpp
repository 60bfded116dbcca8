#include "SocketReceiveQueue.h"

#include <sys/ioctl.h>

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

} // namespace platform
