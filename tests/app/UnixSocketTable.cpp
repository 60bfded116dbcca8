#include "UnixSocketTable.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstdio>
#include <set>
#include <string>

#include <dirent.h>
#include <fcntl.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <linux/unix_diag.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace nimbrel::test {

namespace {

std::string linkTarget(int folder, const char *name)
{
    char target[256];
    const ssize_t length = ::readlinkat(folder, name, target, sizeof target);
    return length > 0 ? std::string(target, size_t(length)) : std::string();
}

// Reads a directory of /proc by name. Entries are listed by number (process id, descriptor),
// so one that exists for the whole listing is not missed however many come and go beside it.
template<typename Visit> void forEachEntry(int folder, Visit visit)
{
    DIR *dir = ::fdopendir(folder);
    if (!dir) {
        ::close(folder);
        return;
    }
    while (const dirent *entry = ::readdir(dir)) {
        if (entry->d_name[0] >= '0' && entry->d_name[0] <= '9')
            visit(::dirfd(dir), entry->d_name);
    }
    ::closedir(dir);
}

// Inodes of the sockets held by processes of this network namespace. A listening socket is
// always held by some process: its descriptor is what keeps it alive.
std::set<unsigned> socketInodesInThisNamespace()
{
    const std::string ownNamespace = linkTarget(AT_FDCWD, "/proc/self/ns/net");
    std::set<unsigned> inodes;
    forEachEntry(
        ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC), [&](int proc, const char *pid) {
            if (linkTarget(proc, (std::string(pid) + "/ns/net").c_str()) != ownNamespace)
                return;
            const std::string fdFolder = std::string(pid) + "/fd";
            forEachEntry(::openat(proc, fdFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC),
                         [&](int fds, const char *fd) {
                             const std::string target = linkTarget(fds, fd);
                             unsigned inode = 0;
                             if (std::sscanf(target.c_str(), "socket:[%u]", &inode) == 1)
                                 inodes.insert(inode);
                         });
        });
    return inodes;
}

enum class Answer { Listening, NotListening, Unknown, Failed };

// Asks the kernel about one socket by its inode. The kernel looks it up in a single pass over
// its table, so a socket that exists throughout is found whatever else changes meanwhile.
Answer askAbout(int diag, unsigned inode, const QByteArray &prefix)
{
    struct
    {
        nlmsghdr header;
        unix_diag_req request;
    } message{};
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = NLM_F_REQUEST;
    message.header.nlmsg_seq = inode;
    message.request.sdiag_family = AF_UNIX;
    message.request.udiag_states = ~0u;
    message.request.udiag_ino = inode;
    message.request.udiag_show = UDIAG_SHOW_NAME;
    message.request.udiag_cookie[0] = INET_DIAG_NOCOOKIE;
    message.request.udiag_cookie[1] = INET_DIAG_NOCOOKIE;
    if (::send(diag, &message, sizeof message, 0) != ssize_t(sizeof message))
        return Answer::Failed;

    alignas(nlmsghdr) char reply[8192];
    for (;;) {
        ssize_t length = ::recv(diag, reply, sizeof reply, 0);
        if (length < 0 && errno == EINTR)
            continue;
        if (length <= 0)
            return Answer::Failed;
        for (auto *header = reinterpret_cast<const nlmsghdr *>(reply); NLMSG_OK(header, length);
             header = NLMSG_NEXT(header, length)) {
            if (header->nlmsg_seq != inode)
                continue; // an answer to an earlier question
            if (header->nlmsg_type == NLMSG_ERROR) {
                const auto *error = static_cast<const nlmsgerr *>(NLMSG_DATA(header));
                // Gone since its descriptor was listed, or of another namespace.
                return error->error == -ENOENT ? Answer::Unknown : Answer::Failed;
            }
            if (header->nlmsg_type != SOCK_DIAG_BY_FAMILY)
                return Answer::Failed;
            const auto *socket = static_cast<const unix_diag_msg *>(NLMSG_DATA(header));
            if (socket->udiag_state != TCP_LISTEN)
                return Answer::NotListening;
            int rest = int(header->nlmsg_len - NLMSG_LENGTH(sizeof *socket));
            for (auto *attribute = reinterpret_cast<const rtattr *>(socket + 1);
                 RTA_OK(attribute, rest); attribute = RTA_NEXT(attribute, rest)) {
                if (attribute->rta_type != UNIX_DIAG_NAME)
                    continue;
                // The path as bound, without a terminating zero; an abstract name starts with one.
                const QByteArray path(static_cast<const char *>(RTA_DATA(attribute)),
                                      qsizetype(RTA_PAYLOAD(attribute)));
                return path.startsWith(prefix) ? Answer::Listening : Answer::NotListening;
            }
            return Answer::NotListening; // unbound
        }
    }
}

} // namespace

int listeningSocketsBelow(const QString &folder)
{
    const QByteArray prefix = QFile::encodeName(QDir(folder).absolutePath() + QLatin1Char('/'));
    const int diag = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (diag < 0)
        return -1;
    int count = 0;
    for (const unsigned inode : socketInodesInThisNamespace()) {
        const Answer answer = askAbout(diag, inode, prefix);
        if (answer == Answer::Failed) {
            count = -1;
            break;
        }
        if (answer == Answer::Listening)
            ++count;
    }
    ::close(diag);
    return count;
}

} // namespace nimbrel::test
