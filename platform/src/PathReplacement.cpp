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
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

constexpr char Prefix[] = ".nimbrel-part-";
constexpr std::size_t PrefixLength = sizeof Prefix - 1;
constexpr std::size_t HexDigits = 16;
// The kernel's own limit on a chain of links: a longer one (or a loop) is left to fail where
// the file is opened.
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
std::string resolveLinks(std::string path)
{
    for (int hop = 0; hop < MaxLinks; ++hop) {
        struct stat status{};
        if (::lstat(path.c_str(), &status) != 0 || !S_ISLNK(status.st_mode))
            return path;
        std::string link(PATH_MAX, '\0');
        const ssize_t length = ::readlink(path.c_str(), link.data(), link.size());
        if (length <= 0 || std::size_t(length) >= link.size())
            return path;
        link.resize(std::size_t(length));
        path = link.front() == '/' ? link : folderOf(path) + '/' + link;
    }
    return path;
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

// The process a temporary file's name holds, or 0 when the name is not one of ours.
pid_t writerOf(const char *name)
{
    if (std::strncmp(name, Prefix, PrefixLength) != 0)
        return 0;
    const char *at = name + PrefixLength;
    long long pid = 0;
    const char *digits = at;
    while (*at >= '0' && *at <= '9' && at - digits < 10)
        pid = pid * 10 + (*at++ - '0');
    if (at == digits || *at++ != '-' || std::strlen(at) != HexDigits)
        return 0;
    for (; *at; ++at) {
        if (!((*at >= '0' && *at <= '9') || (*at >= 'a' && *at <= 'f')))
            return 0;
    }
    return pid > 0 && pid <= 0x7fffffff ? pid_t(pid) : 0;
}

// A writer that was killed, crashed or lost its power never removed its temporary file: once
// its process is gone, nothing else will. Files of running processes (other conversions, other
// instances of the program) stay; so does anything that is not a plain file.
void removeFilesOfDeadWriters(const std::string &folder)
{
    DIR *dir = ::opendir(folder.c_str());
    if (!dir)
        return;
    const pid_t self = ::getpid();
    while (const dirent *entry = ::readdir(dir)) {
        const pid_t writer = writerOf(entry->d_name);
        if (writer == 0 || writer == self)
            continue;
        if (::kill(writer, 0) == 0 || errno != ESRCH)
            continue;
        struct stat status{};
        if (::fstatat(::dirfd(dir), entry->d_name, &status, AT_SYMLINK_NOFOLLOW) == 0
            && S_ISREG(status.st_mode))
            ::unlinkat(::dirfd(dir), entry->d_name, 0);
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
    m_target = resolveLinks(m_given);
    m_inPlace = false;
    struct stat status{};
    const bool exists = ::stat(m_target.c_str(), &status) == 0;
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
    removeFilesOfDeadWriters(folder);
    const std::string stem = folder + '/' + Prefix + std::to_string(::getpid()) + '-';
    int reason = EEXIST;
    for (int attempt = 0; attempt < 8 && reason == EEXIST; ++attempt) {
        const std::string path = stem + randomHex();
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            ::close(fd);
            m_writePath = path;
            m_open = true;
            return true;
        }
        reason = errno;
    }
    // A folder closed to new files, holding a file the person may write (checked above).
    if (exists && (reason == EACCES || reason == EPERM)) {
        m_writePath = m_target;
        m_inPlace = true;
        m_open = true;
        return true;
    }
    setError(error, std::strerror(reason));
    return false;
}

bool PathReplacement::commit(std::string *error)
{
    if (!m_open) {
        setError(error, std::strerror(EBADF));
        return false;
    }
    if (m_inPlace) {
        m_open = false;
        return true;
    }
    // The earlier file's permissions, as the person left them (the temporary file has the
    // umask's); its owner stays the writer's, as with QSaveFile.
    struct stat status{};
    if (::stat(m_target.c_str(), &status) == 0
        && ::chmod(m_writePath.c_str(), status.st_mode & 07777) != 0) {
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
    m_open = false;
    return true;
}

void PathReplacement::abandon()
{
    if (!m_open)
        return;
    m_open = false;
    // Emptied first: a writer that could not close the file (HDF5 after a failed write) still
    // holds it open, and its space would only come back when that descriptor goes. A file that
    // cannot be emptied is removed all the same.
    [[maybe_unused]] const int emptied = ::truncate(m_writePath.c_str(), 0);
    ::unlink(m_writePath.c_str());
}

} // namespace platform
