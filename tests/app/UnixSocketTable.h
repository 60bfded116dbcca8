#pragma once

#include <QString>

namespace nimbrel::test {

// Listening AF_UNIX stream sockets bound below `folder` in this network namespace, as the kernel
// reports them: an oracle that shares nothing with Qt's local server. -1 when the kernel cannot
// be asked.
//
// QLocalServer binds in a temporary folder beside its name and then renames the socket file to
// the name; the kernel keeps the path it was bound to. Counting the folder therefore counts every
// listener, including one whose name another process has since taken over.
//
// The sockets are found through the processes holding them (/proc/<pid>/fd) and each one is asked
// about by its inode (sock_diag), not read from /proc/net/unix. That table is produced a page at a
// time, and each page resumes at "the n-th socket of hash bucket b": a socket closed anywhere in
// the namespace between two pages moves a live listener past the resume point, and the listener
// is left out of that reading (one added twice lists it twice). With every test of a `ctest -j`
// run opening and closing sockets in one namespace, that happens now and then.
int listeningSocketsBelow(const QString &folder);

} // namespace nimbrel::test
