#include "TestSupport.h"
#include "Trash.h"

#include <QDataStream>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QTest>

#include <algorithm>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace nimbrel::test;

namespace {

// What stands in the way of a move, set up in the moving process's own mount namespace so that
// root, who passes every permission check, meets it too.
enum class Fault { None, InfoReadOnly, FilesReadOnly, FullFileSystem, OtherFileSystem };

// What a guarded move came to, as seen from inside the process that made it.
struct Outcome
{
    bool returned = false; // within the bound
    QString premise; // empty when the fault stood as meant
    bool moved = false;
    QString error;
    bool fileKept = false;
    QStringList files;
    QStringList info;
};

QString systemError(const char *what)
{
    return QString::fromLatin1(what) + QStringLiteral(": ")
        + QString::fromLocal8Bit(strerror(errno));
}

// Creating a file in `folder` fails with `expected`; else what happened instead.
QString creatingFails(const QByteArray &folder, int expected)
{
    const QByteArray probe = folder + "/probe";
    const int fd = ::open(probe.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
        const bool written = ::write(fd, "x", 1) == 1;
        const int error = errno;
        ::close(fd);
        ::unlink(probe.constData());
        if (!written && error == expected)
            return {};
        return QStringLiteral("a file could be written in ") + QFile::decodeName(folder);
    }
    return errno == expected ? QString() : systemError("probe");
}

bool bind(const QByteArray &folder, unsigned long more = 0)
{
    return ::mount(folder.constData(), folder.constData(), nullptr, MS_BIND | more, nullptr) == 0;
}

bool remountReadOnly(const QByteArray &folder)
{
    return ::mount(nullptr, folder.constData(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr)
        == 0;
}

bool writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size() && file.flush();
}

// Below `root` lie share/Trash/{files,info} and library/ holding `path`.
QString setUpFault(Fault fault, const QString &root, const QString &path)
{
    if (fault == Fault::None)
        return {};
    if (::unshare(CLONE_NEWNS) != 0)
        return systemError("unshare");
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return systemError("private mounts");
    const QByteArray top = QFile::encodeName(root);
    const QByteArray info = top + "/share/Trash/info";
    const QByteArray files = top + "/share/Trash/files";
    switch (fault) {
    case Fault::None:
        break;
    case Fault::InfoReadOnly:
        if (!bind(info) || !remountReadOnly(info))
            return systemError("read-only info folder");
        return creatingFails(info, EROFS);
    case Fault::FilesReadOnly: {
        // Everything read-only but the info folder: the info file is made, the move is not.
        if (!bind(info) || !bind(top, MS_REC) || !remountReadOnly(top))
            return systemError("read-only files folder");
        const QString refused = creatingFails(files, EROFS);
        if (!refused.isEmpty())
            return refused;
        const QByteArray probe = info + "/probe";
        const int fd = ::open(probe.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0)
            return systemError("writable info folder");
        ::close(fd);
        ::unlink(probe.constData());
        return {};
    }
    case Fault::FullFileSystem: {
        if (::mount("tmpfs", top.constData(), "tmpfs", 0, "size=64k") != 0)
            return systemError("tmpfs");
        if (!QDir().mkpath(root + QStringLiteral("/share/Trash/files"))
            || !QDir().mkpath(root + QStringLiteral("/share/Trash/info"))
            || !QDir().mkpath(QFileInfo(path).absolutePath())
            || !writeFile(path, QByteArrayLiteral("binary")))
            return QStringLiteral("the small file system cannot be laid out");
        const int fd = ::open((top + "/filler").constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        const QByteArray block(4096, 'f');
        while (fd >= 0 && ::write(fd, block.constData(), size_t(block.size())) > 0) { }
        if (fd >= 0)
            ::close(fd);
        return creatingFails(info, ENOSPC);
    }
    case Fault::OtherFileSystem:
        // The library on a file system of its own: a rename into the trash cannot take the file.
        if (::mount("tmpfs", (top + "/library").constData(), "tmpfs", 0, "size=64k") != 0)
            return systemError("tmpfs");
        return writeFile(path, QByteArrayLiteral("binary"))
            ? QString()
            : QStringLiteral("the file cannot be written on the other file system");
    }
    return {};
}

// Moves `path` to the trash in a forked child, within `fault`, and reports what the child saw. A
// move that does not come back within the bound is killed and reported as not returned, so a hang
// fails its row instead of the whole test program.
Outcome moveGuarded(Fault fault, const QString &root, const QString &path)
{
    Outcome outcome;
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        return outcome;
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(ends[0]);
        Outcome seen;
        seen.returned = true;
        seen.premise = setUpFault(fault, root, path);
        if (seen.premise.isEmpty())
            seen.moved = platform::Trash::system()->moveToTrash(path, &seen.error);
        seen.fileKept = QFileInfo::exists(path);
        const auto entries = QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System;
        seen.files = QDir(root + QStringLiteral("/share/Trash/files")).entryList(entries);
        seen.info = QDir(root + QStringLiteral("/share/Trash/info")).entryList(entries);
        QByteArray report;
        QDataStream out(&report, QIODevice::WriteOnly);
        out << seen.premise << seen.moved << seen.error << seen.fileKept << seen.files << seen.info;
        qsizetype done = 0;
        while (done < report.size()) {
            const ssize_t written
                = ::write(ends[1], report.constData() + done, size_t(report.size() - done));
            if (written <= 0)
                ::_exit(2);
            done += written;
        }
        ::_exit(0);
    }
    ::close(ends[1]);
    if (child < 0) {
        ::close(ends[0]);
        return outcome;
    }
    QByteArray report;
    bool ended = false;
    QDeadlineTimer bound(scaled(10000));
    while (!bound.hasExpired()) {
        pollfd end{ ends[0], POLLIN, 0 };
        const int ready = ::poll(&end, 1, int(std::max<qint64>(1, bound.remainingTime())));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            continue;
        char buffer[4096];
        const ssize_t got = ::read(ends[0], buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            ended = true;
            break;
        }
        report.append(buffer, got);
    }
    ::close(ends[0]);
    if (!ended)
        ::kill(child, SIGKILL);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) { }
    if (!ended || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return outcome;
    QDataStream in(report);
    in >> outcome.premise >> outcome.moved >> outcome.error >> outcome.fileKept >> outcome.files
        >> outcome.info;
    outcome.returned = in.status() == QDataStream::Ok;
    return outcome;
}

} // namespace

Q_DECLARE_METATYPE(Fault)

// The system's trash laid out as the freedesktop.org trash standard has it: the file under
// $XDG_DATA_HOME/Trash/files and an info file naming where it came from. The data folder is each
// row's own, set through XDG_DATA_HOME, and the working directory is a folder of its own, so a
// file that went anywhere else is seen.
class TestTrash : public QObject
{
    Q_OBJECT

private slots:
    void movesIntoTheHomeTrash_data();
    void movesIntoTheHomeTrash();
    void refusesWithoutATrashFolder_data();
    void refusesWithoutATrashFolder();
    void refusesAFileThatIsGone();
    void endsInBoundedWork_data();
    void endsInBoundedWork();
    void cleanup();

private:
    QByteArray m_dataHome = qgetenv("XDG_DATA_HOME");
    QString m_workingDir = QDir::currentPath();
};

void TestTrash::cleanup()
{
    qputenv("XDG_DATA_HOME", m_dataHome);
    QVERIFY(QDir::setCurrent(m_workingDir));
}

void TestTrash::movesIntoTheHomeTrash_data()
{
    QTest::addColumn<bool>("dataFolderExists");
    QTest::addColumn<QString>("fileName");

    QTest::newRow("data folder there") << true << QStringLiteral("a.napbf");
    // A desktop that never stored anything has no ~/.local/share yet.
    QTest::newRow("data folder not made yet") << false << QStringLiteral("b.napbf");
    QTest::newRow("name with brackets and blanks")
        << false << QStringLiteral("model [2.1.0] copy.napbf");
    // Written unescaped, "%41" would be restored as "A".
    QTest::newRow("name with a percent sign") << false << QStringLiteral("load 50%41.napbf");
}

void TestTrash::movesIntoTheHomeTrash()
{
    QFETCH(bool, dataFolderExists);
    QFETCH(QString, fileName);

    const QDir root(testRoot() + u'/' + QString::fromLatin1(QTest::currentDataTag()));
    const QString data = root.filePath(QStringLiteral("share"));
    const QString work = root.filePath(QStringLiteral("work"));
    const QString library = root.filePath(QStringLiteral("library"));
    QVERIFY(QDir().mkpath(work) && QDir().mkpath(library));
    if (dataFolderExists)
        QVERIFY(QDir().mkpath(data));
    qputenv("XDG_DATA_HOME", QFile::encodeName(data));
    QVERIFY(QDir::setCurrent(work));

    const QString path = QDir(library).filePath(fileName);
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write("binary"), qint64(6));
    }

    QString error;
    QVERIFY2(platform::Trash::system()->moveToTrash(path, &error), qPrintable(error));
    QVERIFY(!QFileInfo::exists(path));
    const QString trashed = data + QStringLiteral("/Trash/files/") + fileName;
    QVERIFY2(QFileInfo::exists(trashed), qPrintable(trashed));
    QFile kept(trashed);
    QVERIFY(kept.open(QIODevice::ReadOnly));
    QCOMPARE(kept.readAll(), QByteArray("binary"));
    const QSettings info(data + QStringLiteral("/Trash/info/") + fileName
                             + QStringLiteral(".trashinfo"),
                         QSettings::IniFormat);
    // The path is written as the standard has it, escaped as in URLs; QSettings leaves it so.
    QCOMPARE(QFile::decodeName(QByteArray::fromPercentEncoding(
                 info.value(QStringLiteral("Trash Info/Path")).toString().toLatin1())),
             path);
    // Nothing went below the working directory.
    QCOMPARE(QDir(work).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
}

void TestTrash::refusesWithoutATrashFolder_data()
{
    QTest::addColumn<QString>("blocked");

    QTest::newRow("data folder") << QString();
    QTest::newRow("trash folder") << QStringLiteral("/Trash");
    QTest::newRow("trash files folder") << QStringLiteral("/Trash/files");
    QTest::newRow("trash info folder") << QStringLiteral("/Trash/info");
}

// A file stands where a folder of the home trash should be: no trash can be made there, so the
// file stays where it is and the reason is given.
void TestTrash::refusesWithoutATrashFolder()
{
    QFETCH(QString, blocked);

    const QDir root(testRoot() + QStringLiteral("/blocked ")
                    + QString::fromLatin1(QTest::currentDataTag()));
    const QString data = root.filePath(QStringLiteral("share"));
    const QString work = root.filePath(QStringLiteral("work"));
    QVERIFY(QDir().mkpath(work));
    QVERIFY(QDir().mkpath(QFileInfo(data + blocked).absolutePath()));
    {
        QFile blocker(data + blocked);
        QVERIFY(blocker.open(QIODevice::WriteOnly));
    }
    qputenv("XDG_DATA_HOME", QFile::encodeName(data));
    QVERIFY(QDir::setCurrent(work));
    const QString path = root.filePath(QStringLiteral("c.napbf"));
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write("binary"), qint64(6));
    }

    QString error;
    QVERIFY(!platform::Trash::system()->moveToTrash(path, &error));
    QVERIFY(!error.isEmpty());
    QVERIFY(QFileInfo::exists(path));
    QCOMPARE(QDir(work).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
}

// The home trash is there, but the file went before it could be moved: that is a refusal with the
// system's reason, and nothing is left in the trash.
void TestTrash::refusesAFileThatIsGone()
{
    const QDir root(testRoot() + QStringLiteral("/gone"));
    const QString data = root.filePath(QStringLiteral("share"));
    const QString work = root.filePath(QStringLiteral("work"));
    QVERIFY(QDir().mkpath(work) && QDir().mkpath(data + QStringLiteral("/Trash/files"))
            && QDir().mkpath(data + QStringLiteral("/Trash/info")));
    qputenv("XDG_DATA_HOME", QFile::encodeName(data));
    QVERIFY(QDir::setCurrent(work));
    const QString path = root.filePath(QStringLiteral("d.napbf"));
    QVERIFY(!QFileInfo::exists(path));

    QString error;
    QVERIFY(!platform::Trash::system()->moveToTrash(path, &error));
    QVERIFY2(error.contains(QStringLiteral("No such file")), qPrintable(error));
    const auto entries = QDir::AllEntries | QDir::NoDotAndDotDot;
    QCOMPARE(QDir(data + QStringLiteral("/Trash/files")).entryList(entries), QStringList());
    QCOMPARE(QDir(data + QStringLiteral("/Trash/info")).entryList(entries), QStringList());
    QCOMPARE(QDir(work).entryList(entries), QStringList());
}

void TestTrash::endsInBoundedWork_data()
{
    QTest::addColumn<Fault>("fault");
    QTest::addColumn<QString>("fileName");
    // Files of the same name trashed before this one.
    QTest::addColumn<int>("sameNameBefore");
    // A trashed file without its info file holds the name already.
    QTest::addColumn<bool>("nameHeld");
    QTest::addColumn<bool>("moves");
    QTest::addColumn<bool>("shortened");
    // Part of the reason a refusal gives.
    QTest::addColumn<QString>("reason");

    const auto named
        = [](qsizetype length) { return QString(length - 4, u'l') + QStringLiteral(".zlf"); };
    // Beside ".trashinfo" a name of 245 bytes fills the 255 a name may have, 246 does not.
    QTest::newRow("name of 240 characters")
        << Fault::None << named(240) << 0 << false << true << false << QString();
    QTest::newRow("name of 245 characters")
        << Fault::None << named(245) << 0 << false << true << false << QString();
    QTest::newRow("name of 246 characters")
        << Fault::None << named(246) << 0 << false << true << true << QString();
    QTest::newRow("name of 254 characters")
        << Fault::None << named(254) << 0 << false << true << true << QString();
    QTest::newRow("name of 255 characters")
        << Fault::None << named(255) << 0 << false << true << true << QString();
    QTest::newRow("name of 255 characters, the third")
        << Fault::None << named(255) << 2 << false << true << true << QString();
    // One byte before two-byte characters puts the cut inside one: cut anywhere but between
    // characters, the trashed name is no name at all.
    QTest::newRow("name of 253 bytes, most in two-byte characters")
        << Fault::None << QStringLiteral("x") + QString(124, u'\u00e4') + QStringLiteral(".zlf")
        << 0 << false << true << true << QString();
    QTest::newRow("name held by a trashed file without its info")
        << Fault::None << QStringLiteral("e.zlf") << 0 << true << true << false << QString();
    QTest::newRow("info folder read-only") << Fault::InfoReadOnly << named(254) << 0 << false
                                           << false << true << QStringLiteral("Read-only");
    QTest::newRow("info folder read-only, short name")
        << Fault::InfoReadOnly << QStringLiteral("f.zlf") << 0 << false << false << false
        << QStringLiteral("Read-only");
    QTest::newRow("files folder read-only")
        << Fault::FilesReadOnly << QStringLiteral("g.zlf") << 0 << false << false << false
        << QStringLiteral("Read-only");
    QTest::newRow("library on a file system of its own")
        << Fault::OtherFileSystem << QStringLiteral("i.zlf") << 0 << false << false << false
        << QStringLiteral("is on another file system than the trash");
    QTest::newRow("full file system") << Fault::FullFileSystem << QStringLiteral("h.zlf") << 0
                                      << false << false << false << QStringLiteral("No space");
}

// Every move ends: the file is in the trash under a name that fits with an info file naming its
// whole original path, read back by Python's own INI reader, or the move is refused with the
// reason, the file stays and nothing is left in the trash. Each move runs in a child that is
// killed if it does not come back, so a move that never ends fails its row.
void TestTrash::endsInBoundedWork()
{
    QFETCH(Fault, fault);
    QFETCH(QString, fileName);
    QFETCH(int, sameNameBefore);
    QFETCH(bool, nameHeld);
    QFETCH(bool, moves);
    QFETCH(bool, shortened);
    QFETCH(QString, reason);

    const QString root
        = testRoot() + QStringLiteral("/bounded ") + QString::fromLatin1(QTest::currentDataTag());
    const QString data = root + QStringLiteral("/share");
    const QString files = data + QStringLiteral("/Trash/files");
    const QString info = data + QStringLiteral("/Trash/info");
    const QString work = root + QStringLiteral("/work");
    QVERIFY(QDir().mkpath(files) && QDir().mkpath(info) && QDir().mkpath(work)
            && QDir().mkpath(root + QStringLiteral("/library")));
    qputenv("XDG_DATA_HOME", QFile::encodeName(data));
    QVERIFY(QDir::setCurrent(work));
    const QString path = root + QStringLiteral("/library/") + fileName;
    const long nameMax = ::pathconf(QFile::encodeName(info).constData(), _PC_NAME_MAX);
    QCOMPARE(nameMax, long(NAME_MAX));
    // The premise of the long names: the library takes them, the trash not beside ".trashinfo".
    QCOMPARE(QFile::encodeName(fileName).size() + 10 > nameMax, shortened);

    for (int before = 0; before < sameNameBefore; ++before) {
        QVERIFY(writeFile(path, "earlier"));
        QVERIFY(moveGuarded(Fault::None, root, path).moved);
    }
    if (nameHeld)
        QVERIFY(writeFile(files + u'/' + fileName, "older"));
    const auto entries = QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System;
    const QStringList filesBefore = QDir(files).entryList(entries);
    const QStringList infoBefore = QDir(info).entryList(entries);
    QVERIFY(writeFile(path, "binary"));

    const Outcome outcome = moveGuarded(fault, root, path);
    QVERIFY2(outcome.returned, "the move did not come back");
    QVERIFY2(outcome.premise.isEmpty(), qPrintable(outcome.premise));
    QCOMPARE(QDir(work).entryList(entries), QStringList());
    if (!moves) {
        QVERIFY(!outcome.moved);
        QVERIFY2(outcome.error.contains(reason), qPrintable(outcome.error));
        QVERIFY(outcome.fileKept);
        QCOMPARE(outcome.files, filesBefore);
        QCOMPARE(outcome.info, infoBefore);
        return;
    }
    QVERIFY2(outcome.moved, qPrintable(outcome.error));
    QVERIFY(!QFileInfo::exists(path));
    QStringList added = QDir(files).entryList(entries);
    for (const QString &earlier : filesBefore)
        added.removeOne(earlier);
    QCOMPARE(added.size(), 1);
    const QString trashed = added.first();
    const QByteArray trashedBytes = QFile::encodeName(trashed);
    QCOMPARE(QString::fromUtf8(trashedBytes).toUtf8(), trashedBytes);
    QVERIFY2(trashedBytes.size() + 10 <= nameMax, trashedBytes.constData());
    QCOMPARE(trashed.contains(u'\u2026'), shortened);
    QVERIFY(trashed.endsWith(QStringLiteral(".zlf")));
    if (!shortened && sameNameBefore == 0 && !nameHeld)
        QCOMPARE(trashed, fileName);
    QFile kept(files + u'/' + trashed);
    QVERIFY(kept.open(QIODevice::ReadOnly));
    QCOMPARE(kept.readAll(), QByteArray("binary"));
    if (nameHeld) {
        QFile older(files + u'/' + fileName);
        QVERIFY(older.open(QIODevice::ReadOnly));
        QCOMPARE(older.readAll(), QByteArray("older"));
    }
    QStringList infoAdded = QDir(info).entryList(entries);
    for (const QString &earlier : infoBefore)
        infoAdded.removeOne(earlier);
    QCOMPARE(infoAdded, QStringList{ trashed + QStringLiteral(".trashinfo") });
    const ProcessResult read = runPython(
        QStringLiteral("import configparser, datetime, sys, urllib.parse\n"
                       "ini = configparser.RawConfigParser()\n"
                       "ini.optionxform = str\n"
                       "ini.read(sys.argv[1], encoding='utf-8')\n"
                       "entry = ini['Trash Info']\n"
                       "datetime.datetime.strptime(entry['DeletionDate'], '%Y-%m-%dT%H:%M:%S')\n"
                       "sys.stdout.buffer.write(urllib.parse.unquote_to_bytes(entry['Path']))\n"),
        { info + u'/' + infoAdded.first() });
    QVERIFY2(read.finished && read.exitCode == 0, read.err.constData());
    QCOMPARE(read.out, QFile::encodeName(path));
}

QTEST_GUILESS_MAIN(TestTrash)
#include "tst_trash.moc"
