#pragma once

#include <QtGlobal>

// What the system holds for a connected stream socket that nobody has read yet: the bytes as
// they came off the network, before any of the program's own buffers (a TLS socket's are still
// encrypted there). Read with FIONREAD, which neither takes nor waits for anything, so it can be
// asked while the thread that owns the socket is held up.
namespace platform {

// The count for the stream socket `descriptor`, or -1 when the system cannot tell (no descriptor,
// a closed or a listening one).
qint64 unreadSocketBytes(qintptr descriptor);

// Whether the peer of the connected TCP socket `descriptor` has ended its side: its end of the
// stream (FIN) or a reset has reached this system, so nothing more will come after what the
// system holds. False while the connection is open both ways and when the system cannot tell.
bool peerHasStoppedSending(qintptr descriptor);

} // namespace platform
