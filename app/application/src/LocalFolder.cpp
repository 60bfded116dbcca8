#include "LocalFolder.h"

#include <QDir>
#include <QFileInfo>

QUrl LocalFolder::existing(const QString &path)
{
    if (path.isEmpty())
        return {};
    const QFileInfo info(path);
    if (!info.isDir())
        return {};
    // The export names its file inside this folder: a closing "/" would double the separator.
    return QUrl::fromLocalFile(QDir::cleanPath(info.absoluteFilePath()));
}
