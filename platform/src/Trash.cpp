#include "Trash.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

// Numbered names tried when the trash already holds files of the same name: enough for any
// person's trash, and a bound on the work when something keeps answering "exists".
constexpr int kNumberedNames = 1000;
const QByteArray kInfoSuffix = QByteArrayLiteral(".trashinfo");
// Stands where a name too long for the trash was cut, so the cut shows in the trash's folder; the
// information file keeps the whole original path, which is what a file manager restores to.
const QByteArray kShortened = QByteArrayLiteral("\xe2\x80\xa6"); // U+2026, "…"
// An extension longer than this is not kept when a name has to be shortened.
constexpr qsizetype kLongestKeptExtension = 32;

QString reason(int error)
{
    char buffer[256];
    return QString::fromLocal8Bit(strerror_r(error, buffer, sizeof buffer));
}

QString display(const QByteArray &path)
{
    return QFile::decodeName(path);
}

long nameMax(const QByteArray &folder)
{
    const long max = ::pathconf(folder.constData(), _PC_NAME_MAX);
    return max > 0 ? max : NAME_MAX;
}

// The name the file gets in the trash on attempt `number` (0: its own name), at most `limit`
// bytes long; empty where no name fits.
QByteArray trashedName(const QByteArray &name, int number, qsizetype limit)
{
    const qsizetype dot = name.lastIndexOf('.');
    // A leading dot marks a hidden file, not an extension.
    QByteArray stem = dot > 0 ? name.left(dot) : name;
    QByteArray extension = dot > 0 ? name.mid(dot) : QByteArray();
    const QByteArray count = number > 0 ? '.' + QByteArray::number(number) : QByteArray();
    if (stem.size() + count.size() + extension.size() <= limit)
        return stem + count + extension;
    if (extension.size() > kLongestKeptExtension) {
        stem = name;
        extension.clear();
    }
    qsizetype keep = limit - count.size() - extension.size() - kShortened.size();
    if (keep < 1)
        return {};
    // Cut between characters, not inside one.
    while (keep > 0 && (uchar(stem.at(keep)) & 0xc0) == 0x80)
        --keep;
    if (keep < 1)
        return {};
    return stem.left(keep) + kShortened + count + extension;
}

// Writes all of `data` and closes `fd`; false with errno set when any of it did not go.
bool writeAndClose(int fd, const QByteArray &data)
{
    qsizetype done = 0;
    while (done < data.size()) {
        const ssize_t written = ::write(fd, data.constData() + done, size_t(data.size() - done));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            const int error = written < 0 ? errno : ENOSPC;
            ::close(fd);
            errno = error;
            return false;
        }
        done += written;
    }
    return ::close(fd) == 0;
}

// rename() that never replaces a file already at `to` (then EEXIST).
int renameNoReplace(const QByteArray &from, const QByteArray &to)
{
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return -1;
    // File systems without RENAME_NOREPLACE: look first. Another process could still slip a file
    // in between, but only into our own trash, under a name our info file has just claimed.
    struct stat status;
    if (::lstat(to.constData(), &status) == 0) {
        errno = EEXIST;
        return -1;
    }
    return ::rename(from.constData(), to.constData());
}

class SystemTrash final : public Trash
{
public:
    bool moveToTrash(const QString &path, QString *error) override
    {
        const auto refuse = [error](const QString &why) {
            if (error)
                *error = why;
            return false;
        };
        // The home trash's folders are made where they are missing; where they cannot be made (a
        // file stands in their place) the move is refused and the file stays.
        const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
        const QString trash = data + QStringLiteral("/Trash");
        if (data.isEmpty() || !QDir().mkpath(trash + QStringLiteral("/files"))
            || !QDir().mkpath(trash + QStringLiteral("/info")))
            return refuse(QStringLiteral("the trash folder \"%1\" cannot be made").arg(trash));
        const QByteArray files = QFile::encodeName(trash + QStringLiteral("/files"));
        const QByteArray info = QFile::encodeName(trash + QStringLiteral("/info"));

        const QByteArray source = QFile::encodeName(QFileInfo(path).absoluteFilePath());
        struct stat file;
        struct stat filesFolder;
        if (path.isEmpty())
            return refuse(reason(ENOENT));
        if (::lstat(source.constData(), &file) != 0)
            return refuse(QStringLiteral("%1: %2").arg(display(source), reason(errno)));
        if (::stat(files.constData(), &filesFolder) != 0)
            return refuse(QStringLiteral("%1: %2").arg(display(files), reason(errno)));
        if (file.st_dev != filesFolder.st_dev)
            return refuse(anotherFileSystem(source, trash));

        const QByteArray infoText = "[Trash Info]\nPath=" + source.toPercentEncoding("/")
            + "\nDeletionDate="
            + QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-ddThh:mm:ss")).toUtf8()
            + '\n';
        const QByteArray name = source.mid(source.lastIndexOf('/') + 1);
        const qsizetype limit
            = std::min<qsizetype>(nameMax(files), nameMax(info) - kInfoSuffix.size());
        for (int number = 0; number <= kNumberedNames; ++number) {
            const QByteArray trashed = trashedName(name, number, limit);
            if (trashed.isEmpty())
                return refuse(QStringLiteral("no name for %1 fits in the trash at %2")
                                  .arg(display(source), trash));
            // The info file claims the name: it is made only where none is, so two moves never
            // share one, and only "there is one already" is worth another number.
            const QByteArray infoPath = info + '/' + trashed + kInfoSuffix;
            const int fd
                = ::open(infoPath.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            if (fd < 0 && errno == EEXIST)
                continue;
            if (fd < 0)
                return refuse(QStringLiteral("the trash information file %1 cannot be made: %2")
                                  .arg(display(infoPath), reason(errno)));
            if (!writeAndClose(fd, infoText)) {
                const int written = errno;
                ::unlink(infoPath.constData());
                return refuse(QStringLiteral("the trash information file %1 cannot be written: %2")
                                  .arg(display(infoPath), reason(written)));
            }
            if (renameNoReplace(source, files + '/' + trashed) == 0)
                return true;
            const int moved = errno;
            ::unlink(infoPath.constData());
            // A trashed file without its info file holds the name: the next number.
            if (moved == EEXIST)
                continue;
            if (moved == EXDEV)
                return refuse(anotherFileSystem(source, trash));
            return refuse(QStringLiteral("%1 cannot be moved into %2: %3")
                              .arg(display(source), display(files), reason(moved)));
        }
        return refuse(QStringLiteral("the trash at %1 already holds %2 files named %3")
                          .arg(trash)
                          .arg(kNumberedNames + 1)
                          .arg(display(name)));
    }

private:
    static QString anotherFileSystem(const QByteArray &source, const QString &trash)
    {
        return QStringLiteral("%1 is on another file system than the trash at %2; it stays where "
                              "it is")
            .arg(display(source), trash);
    }
};

} // namespace

Trash::~Trash() = default;

Trash *Trash::system()
{
    static SystemTrash trash;
    return &trash;
}

} // namespace platform
