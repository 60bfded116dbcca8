#include "PathReplacement.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace platform {

namespace {

constexpr char Prefix[] = ".nimbrel-part-";
constexpr std::size_t PrefixLength = sizeof Prefix - 1;
constexpr std::size_t PidDigits = 10;
constexpr std::size_t HexDigits = 16;
// The kernel's limit on the links one lookup follows: the 41st fails with ELOOP, as does a loop.
constexpr int MaxLinks = 40;

void setError(std::string *error, const std::string &reason)
{
    if (error)
        *error = reason;
}

std::string folderOf(const std::string &path)
{
    const auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Where a chain of symbolic links ends: a link is written through, so the file it leads to is
// the one replaced (a dangling link's target is created). A path that is no link stays as given.
// 0, or the reason the chain cannot be followed (a loop, too many links, a name too long): the
// link is then refused, never replaced by a plain file.
int resolveLinks(std::string &path)
{
    for (int hop = 0;; ++hop) {
        struct stat status{};
        if (::lstat(path.c_str(), &status) != 0)
            return errno == ENOENT ? 0 : errno; // nothing there yet: created at this name
        if (!S_ISLNK(status.st_mode))
            return 0;
        if (hop == MaxLinks)
            return ELOOP;
        std::string link(PATH_MAX, '\0');
        const ssize_t length = ::readlink(path.c_str(), link.data(), link.size());
        if (length < 0)
            return errno;
        if (length == 0 || std::size_t(length) >= link.size())
            return ENAMETOOLONG;
        link.resize(std::size_t(length));
        path = link.front() == '/' ? link : folderOf(path) + '/' + link;
    }
}

std::string randomHex()
{
    unsigned long long value = 0;
    if (::getrandom(&value, sizeof value, 0) != ssize_t(sizeof value)) {
        // No entropy to be had: the name need only differ from the others of this process.
        static std::atomic<unsigned long long> counter{ 0 };
        value = (static_cast<unsigned long long>(std::time(nullptr)) << 20) ^ ++counter;
    }
    char text[HexDigits + 1];
    std::snprintf(text, sizeof text, "%016llx", value);
    return text;
}

// Whether name has exactly the form of a temporary file's: the prefix, 1 to 10 digits, '-' and
// 16 lowercase hex digits.
bool isTemporaryName(const char *name)
{
    if (std::strncmp(name, Prefix, PrefixLength) != 0)
        return false;
    const char *at = name + PrefixLength;
    const char *digits = at;
    while (*at >= '0' && *at <= '9' && std::size_t(at - digits) < PidDigits)
        ++at;
    if (at == digits || *at++ != '-' || std::strlen(at) != HexDigits)
        return false;
    for (; *at; ++at) {
        if (!((*at >= '0' && *at <= '9') || (*at >= 'a' && *at <= 'f')))
            return false;
    }
    return true;
}

// A network file system's client turns HDF5's flock() into a lock of the server's, which would
// conflict with the writer's own: there no lock is taken, so no temporary file is judged either.
bool locksStayLocal(int fd)
{
    struct statfs fs{};
    if (::fstatfs(fd, &fs) != 0)
        return false;
    switch (static_cast<unsigned long>(fs.f_type)) {
    case 0x6969: // NFS
    case 0x517b: // SMB
    case 0xff534d42: // CIFS
    case 0xfe534d42: // SMB2
    case 0x65735546: // FUSE (a file system of its own may hand locks to a server)
        return false;
    default:
        return true;
    }
}

// A lock on the whole file through this descriptor's open file description: closing another
// descriptor of the file (HDF5's) leaves it, as a POSIX record lock would not. False with errno
// when it is held by another description (EAGAIN) or cannot be taken.
bool lockWhole(int fd, short type)
{
    struct flock lock{};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    return ::fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

// A writer that was killed, crashed or lost its power never removed its temporary file: nothing
// else will. Its lock went with it, so a regular file of exactly the temporary name's form whose
// lock can be taken is one no writer holds any more. Files of live writers (other conversions,
// other instances of the program, in other PID namespaces too) hold their lock and stay; a file
// this user cannot open stays too, as does anything else.
void removeFilesOfGoneWriters(const std::string &folder)
{
    DIR *dir = ::opendir(folder.c_str());
    if (!dir)
        return;
    const int dirFd = ::dirfd(dir);
    if (!locksStayLocal(dirFd)) {
        ::closedir(dir);
        return;
    }
    while (const dirent *entry = ::readdir(dir)) {
        if (!isTemporaryName(entry->d_name))
            continue;
        struct stat status{};
        if (::fstatat(dirFd, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0
            || !S_ISREG(status.st_mode))
            continue;
        const int fd = ::openat(dirFd, entry->d_name,
                                O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0)
            continue;
        // Held until the name is gone: a writer that created the file a moment ago and takes its
        // lock only now finds it removed (begin()).
        if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && lockWhole(fd, F_RDLCK))
            ::unlinkat(dirFd, entry->d_name, 0);
        ::close(fd);
    }
    ::closedir(dir);
}

} // namespace

const char *PathReplacement::temporaryPrefix()
{
    return Prefix;
}

PathReplacement::PathReplacement(std::string target)
    : m_given(std::move(target))
{ }

PathReplacement::~PathReplacement()
{
    abandon();
}

bool PathReplacement::begin(std::string *error)
{
    abandon();
    m_target = m_given;
    if (const int reason = resolveLinks(m_target)) {
        setError(error, std::strerror(reason));
        return false;
    }
    struct stat status{};
    const bool exists = ::stat(m_target.c_str(), &status) == 0;
    if (!exists && errno == ELOOP) { // a loop the kernel met among the folders on the way
        setError(error, std::strerror(ELOOP));
        return false;
    }
    if (exists && S_ISDIR(status.st_mode)) {
        setError(error, std::strerror(EISDIR));
        return false;
    }
    // As QSaveFile: a file the person made read-only is theirs to keep. The effective user
    // decides, as it does for the open; root may write anything.
    if (exists && ::faccessat(AT_FDCWD, m_target.c_str(), W_OK, AT_EACCESS) != 0) {
        const int reason = errno;
        setError(error,
                 reason == EACCES ? std::string(std::strerror(reason))
                         + " (the existing file is write-protected)"
                                  : std::string(std::strerror(reason)));
        return false;
    }
    const std::string folder = folderOf(m_target);
    removeFilesOfGoneWriters(folder);
    const std::string stem = folder + '/' + Prefix + std::to_string(::getpid()) + '-';
    int reason = EEXIST;
    for (int attempt = 0; attempt < 8 && reason == EEXIST; ++attempt) {
        const std::string path = stem + randomHex();
        // Nobody but the owner may open the file before it has the earlier one's permissions.
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                              exists ? 0600 : 0666);
        if (fd < 0) {
            reason = errno;
            continue;
        }
        // Whatever the umask: the earlier file's permissions, and the owner's read and write
        // that the library opening the file by path needs (commit() sets them exactly).
        if (exists && ::fchmod(fd, (status.st_mode & 0777) | 0600) != 0) {
            reason = errno;
            ::unlink(path.c_str());
            ::close(fd);
            break;
        }
        // A file system without such locks keeps every temporary file (none can be judged).
        if (locksStayLocal(fd) && !lockWhole(fd, F_WRLCK) && (errno == EAGAIN || errno == EACCES)) {
            // Another replacement judging the folder holds it and removes it: a new name.
            ::close(fd);
            reason = EEXIST;
            continue;
        }
        struct stat created{};
        if (::fstat(fd, &created) != 0 || created.st_nlink == 0) {
            // Removed between its creation and the lock, as a file no writer held.
            ::close(fd);
            reason = EEXIST;
            continue;
        }
        m_fd = fd;
        m_writePath = path;
        return true;
    }
    // A folder closed to new files: writing over the earlier file in place would lose it to any
    // failure or kill on the way, so the export is refused and the file kept.
    setError(error,
             reason == EACCES || reason == EPERM
                 ? std::string(std::strerror(reason)) + " (the folder takes no new files)"
                 : std::string(std::strerror(reason)));
    return false;
}

bool PathReplacement::commit(std::string *error)
{
    if (m_fd < 0) {
        setError(error, std::strerror(EBADF));
        return false;
    }
    // The earlier file's permissions, as the person left them; its owner stays the writer's, as
    // with QSaveFile.
    struct stat status{};
    if (::stat(m_target.c_str(), &status) == 0 && ::fchmod(m_fd, status.st_mode & 07777) != 0) {
        const int reason = errno;
        abandon();
        setError(error, std::strerror(reason));
        return false;
    }
    // On the disk before it takes the name: after a power cut the name holds the earlier file or
    // the whole new one. (Some file systems report a failed write only here.)
    if (::fsync(m_fd) != 0 && errno != EINVAL) {
        const int reason = errno;
        abandon();
        setError(error, std::strerror(reason));
        return false;
    }
    if (::rename(m_writePath.c_str(), m_target.c_str()) != 0) {
        const int reason = errno;
        abandon();
        setError(error, std::strerror(reason));
        return false;
    }
    ::close(std::exchange(m_fd, -1));
    // The rename itself reaches the disk with the folder. The file has its place already: a
    // folder that cannot be synced changes nothing the person could act on.
    const int folder = ::open(folderOf(m_target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        [[maybe_unused]] const int synced = ::fsync(folder);
        ::close(folder);
    }
    return true;
}

void PathReplacement::abandon()
{
    if (m_fd < 0)
        return;
    // Emptied first: a writer that could not close the file (HDF5 after a failed write) still
    // holds it open, and its space would only come back when that descriptor goes.
    [[maybe_unused]] const int emptied = ::ftruncate(m_fd, 0);
    ::unlink(m_writePath.c_str());
    ::close(std::exchange(m_fd, -1));
}

} // namespace platform
