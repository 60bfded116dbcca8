// Faults of the file system at one step of a MAT export, for tests only: loaded with LD_PRELOAD
// into a program that converts (logConvertProbe), it makes one call on the export's temporary
// file fail the way a file system can, so that every step after the file's creation has a row.
//
// NIMBREL_WRITE_FAULT=<call>:<n>:<what>[:<later>]
//   <call>  open (open, openat), close, write (write, pwrite), rename (rename, renameat), on the
//           temporary file only (its name begins with ".nimbrel-part-"); other files pass;
//           fsync (fsync, fdatasync) on the temporary file or on any folder, which the fault line
//           names, so that a test sees what was synced in which order.
//   <n>     the n-th such call fails (counted from 1); a write fault holds for every later write
//           too, as a full disk does.
//   <what>  an errno name (EIO, ENOSPC, EFBIG, EXDEV, EACCES) the call fails with, or KILL: the
//           process is killed there (SIGKILL), as a crash or a power cut would leave the file.
//   <later> for a write fault: the errno name the later writes fail with (a disk that fails
//           otherwise once it is full); <what> when not given.
// A close that fails closes its descriptor all the same, as Linux does. Each fault is told on
// the standard error stream ("fault: <call> #<n> <what> <path>") so that a test sees it happen.
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace {

enum Call { Open, Close, Write, Rename, Fsync, Calls };
const char *const CallNames[Calls] = { "open", "close", "write", "rename", "fsync" };

struct Fault
{
    int call = -1;
    long n = 0;
    int error = 0; // 0: killed
    int later = 0; // of the writes after the n-th; 0: error
};

const Fault &fault()
{
    static const Fault parsed = [] {
        Fault f;
        const char *asked = std::getenv("NIMBREL_WRITE_FAULT");
        if (!asked)
            return f;
        char call[16] = {};
        char what[16] = {};
        char later[16] = {};
        long n = 0;
        const int fields
            = std::sscanf(asked, "%15[a-z]:%ld:%15[A-Z]:%15[A-Z]", call, &n, what, later);
        if (fields != 3 && fields != 4)
            return f;
        for (int c = 0; c < Calls; ++c) {
            if (std::strcmp(call, CallNames[c]) == 0)
                f.call = c;
        }
        static const struct
        {
            const char *name;
            int value;
        } errors[] = { { "EIO", EIO },       { "ENOSPC", ENOSPC }, { "EFBIG", EFBIG },
                       { "EXDEV", EXDEV },   { "EACCES", EACCES }, { "EPERM", EPERM },
                       { "ENOENT", ENOENT }, { "KILL", 0 } };
        bool known = false;
        for (const auto &e : errors) {
            if (std::strcmp(what, e.name) == 0) {
                f.error = e.value;
                known = true;
            }
            if (std::strcmp(later, e.name) == 0)
                f.later = e.value;
        }
        if (!known)
            f.call = -1;
        f.n = n;
        return f;
    }();
    return parsed;
}

std::atomic<long> counts[Calls];
// Descriptors open on a temporary file, as opened through this library.
constexpr int MaxFd = 4096;
std::atomic<bool> temporaryFd[MaxFd];

bool isTemporary(const char *path)
{
    if (!path)
        return false;
    const char *slash = std::strrchr(path, '/');
    return std::strncmp(slash ? slash + 1 : path, ".nimbrel-part-", 14) == 0;
}

bool isTemporary(int fd)
{
    return fd >= 0 && fd < MaxFd && temporaryFd[fd].load();
}

// Whether this call on the temporary file fails; sets errno when it does.
bool failsHere(Call call, const char *path)
{
    const Fault &f = fault();
    if (f.call != call)
        return false;
    const long n = ++counts[call];
    if (n < f.n || (n > f.n && call != Write))
        return false;
    if (n == f.n || f.error == 0) {
        char line[PATH_MAX + 64];
        const int length = std::snprintf(line, sizeof line, "fault: %s #%ld %s %s\n",
                                         CallNames[call], n,
                                         f.error ? strerrorname_np(f.error) : "KILL", path);
        if (length > 0) {
            [[maybe_unused]] const ssize_t told = ::write(2, line, std::size_t(length));
        }
    }
    if (f.error == 0)
        ::raise(SIGKILL);
    errno = n > f.n && f.later ? f.later : f.error;
    return true;
}

template<typename Function>
Function next(const char *name)
{
    return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

int opened(int fd, const char *path)
{
    if (fd >= 0 && fd < MaxFd)
        temporaryFd[fd] = isTemporary(path);
    return fd;
}

const char *fdPath(int fd, char *buffer, std::size_t size)
{
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t length = ::readlink(link, buffer, size - 1);
    buffer[length > 0 ? length : 0] = '\0';
    return buffer;
}

// Whether this write fails here (write, pwrite and pwrite64 alike); sets errno when it does.
bool writeFails(int fd)
{
    if (!isTemporary(fd))
        return false;
    char path[PATH_MAX];
    return failsHere(Write, fdPath(fd, path, sizeof path));
}

// Whether this sync fails here: of the temporary file, or of a folder.
bool syncFails(int fd)
{
    struct stat status{};
    if (!isTemporary(fd) && !(::fstat(fd, &status) == 0 && S_ISDIR(status.st_mode)))
        return false;
    char path[PATH_MAX];
    return failsHere(Fsync, fdPath(fd, path, sizeof path));
}

} // namespace

extern "C" {

#define NIMBREL_OPEN_WRAPPER(name, ...)                                                            \
    {                                                                                              \
        mode_t mode = 0;                                                                           \
        if (flags & (O_CREAT | O_TMPFILE)) {                                                       \
            va_list args;                                                                          \
            va_start(args, flags);                                                                 \
            mode = mode_t(va_arg(args, int));                                                      \
            va_end(args);                                                                          \
        }                                                                                          \
        if (isTemporary(path) && failsHere(Open, path))                                            \
            return -1;                                                                             \
        return opened(__VA_ARGS__, path);                                                          \
    }

int open(const char *path, int flags, ...)
NIMBREL_OPEN_WRAPPER(open, next<int (*)(const char *, int, ...)>("open")(path, flags, mode))
int open64(const char *path, int flags, ...)
NIMBREL_OPEN_WRAPPER(open64, next<int (*)(const char *, int, ...)>("open64")(path, flags, mode))
int openat(int dir, const char *path, int flags, ...) NIMBREL_OPEN_WRAPPER(
    openat, next<int (*)(int, const char *, int, ...)>("openat")(dir, path, flags, mode))
int openat64(int dir, const char *path, int flags, ...) NIMBREL_OPEN_WRAPPER(
    openat64, next<int (*)(int, const char *, int, ...)>("openat64")(dir, path, flags, mode))

int close(int fd)
{
    static const auto real = next<int (*)(int)>("close");
    if (!isTemporary(fd))
        return real(fd);
    temporaryFd[fd] = false;
    char path[PATH_MAX];
    fdPath(fd, path, sizeof path);
    const bool fails = failsHere(Close, path);
    const int error = errno;
    const int result = real(fd);
    if (!fails)
        return result;
    errno = error;
    return -1;
}

ssize_t write(int fd, const void *data, size_t size)
{
    static const auto real = next<ssize_t (*)(int, const void *, size_t)>("write");
    return writeFails(fd) ? -1 : real(fd, data, size);
}

ssize_t pwrite(int fd, const void *data, size_t size, off_t offset)
{
    static const auto real = next<ssize_t (*)(int, const void *, size_t, off_t)>("pwrite");
    return writeFails(fd) ? -1 : real(fd, data, size, offset);
}

ssize_t pwrite64(int fd, const void *data, size_t size, off64_t offset)
{
    static const auto real = next<ssize_t (*)(int, const void *, size_t, off64_t)>("pwrite64");
    return writeFails(fd) ? -1 : real(fd, data, size, offset);
}

int fsync(int fd)
{
    static const auto real = next<int (*)(int)>("fsync");
    return syncFails(fd) ? -1 : real(fd);
}

int fdatasync(int fd)
{
    static const auto real = next<int (*)(int)>("fdatasync");
    return syncFails(fd) ? -1 : real(fd);
}

int rename(const char *from, const char *to)
{
    static const auto real = next<int (*)(const char *, const char *)>("rename");
    if (isTemporary(from) && failsHere(Rename, from))
        return -1;
    return real(from, to);
}

int renameat(int fromDir, const char *from, int toDir, const char *to)
{
    static const auto real = next<int (*)(int, const char *, int, const char *)>("renameat");
    if (isTemporary(from) && failsHere(Rename, from))
        return -1;
    return real(fromDir, from, toDir, to);
}

} // extern "C"
