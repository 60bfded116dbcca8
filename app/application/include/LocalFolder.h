#pragma once

#include <QObject>
#include <QString>
#include <QUrl>

// A folder of this machine as the file system has it now. A folder dialog shows what it read
// when it opened a folder: a folder the person typed that did not exist may have been made since
// (the output-folder dialog asks for it to be made), and only the file system knows.
// QML: LocalFolder in "com.orvane".
class LocalFolder : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    // The folder at the local path `path` (taken from the working folder when relative) as a
    // file URL without a closing "/", when a folder is there now; otherwise an empty URL.
    static QUrl existing(const QString &path);

    // existing() for QML.
    Q_INVOKABLE QUrl existingFolder(const QString &path) const { return existing(path); }
};
