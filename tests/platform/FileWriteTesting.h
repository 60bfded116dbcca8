#pragma once

// Helpers of the tests of the all-or-nothing writes (tst_safeFileWrite, tst_pathReplacement).
#include "PathReplacement.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QStringList>

#include <climits>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

namespace writetest {

inline QByteArray pattern(qsizetype size)
{
    QByteArray data(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        data[i] = char('a' + i % 23);
    return data;
}

inline QByteArray previousContent()
{
    return QByteArray("previous line, kept whole\n").repeated(300); // 7800 bytes
}

inline QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline bool writePlain(const QString &path, const QByteArray &data)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size() && file.flush();
}

inline QStringList entries(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden,
                                  QDir::Name);
}

// The permission bits of path (not of what a link at it leads to).
inline int modeOf(const QString &path)
{
    struct stat status{};
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0 ? int(status.st_mode & 07777)
                                                                      : -1;
}

// Writes content through a replacement of target, as a library writing by path would.
inline bool replaceByPath(const QString &target, const QByteArray &content, QString *reason)
{
    platform::PathReplacement replacement(QFile::encodeName(target).toStdString());
    std::string error;
    if (!replacement.begin(&error)) {
        *reason = QString::fromStdString(error);
        return false;
    }
    if (!writePlain(QFile::decodeName(replacement.writePath().c_str()), content)) {
        *reason = QStringLiteral("write");
        return false;
    }
    const bool committed = replacement.commit(&error);
    *reason = QString::fromStdString(error);
    return committed;
}

// A chain of `count` links at target: target -> hops/1 -> hops/2 ... -> end (relative links in
// a folder beside target).
inline bool makeChain(const QString &target, int count, const QString &end)
{
    const QString hops = QFileInfo(target).path() + QStringLiteral("/hops");
    if (!QDir().mkpath(hops) || !QFile::link(QStringLiteral("hops/1"), target))
        return false;
    for (int i = 1; i < count; ++i) {
        const QString to = i + 1 < count ? QString::number(i + 1) : end;
        if (::symlink(QFile::encodeName(to).constData(),
                      QFile::encodeName(hops + u'/' + QString::number(i)).constData())
            != 0)
            return false;
    }
    return true;
}

inline QString linkTarget(const QString &path)
{
    char buffer[PATH_MAX];
    const ssize_t length = ::readlink(QFile::encodeName(path).constData(), buffer, sizeof buffer);
    return length > 0 ? QFile::decodeName(QByteArray(buffer, int(length))) : QString();
}

} // namespace writetest
