#include "FileWriteTesting.h"
#include "PathReplacement.h"
#include "TestSupport.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <functional>
#include <string>
#include <utility>

#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace nimbrel::test;
using namespace writetest;

// The rules of a replacement by path where other users, other processes, mount and PID
// namespaces and the kernel's link rules take part: each in a forked child where it must not be
// the test's own process (another user's, a read-only mount's, a PID namespace's).
namespace {

// Runs body in a forked child and returns what it told (its text) and how it ended: exit code
// 0..2 from body, 3 when its set-up failed, -1 when it did not exit. For steps the test process
// must not take itself: another user's, another mount or PID namespace's.
struct ChildRun
{
    int code = -1;
    QString told;
};

ChildRun runChild(const std::function<int(std::string *told)> &body)
{
    ChildRun run;
    int channel[2];
    if (::pipe(channel) != 0)
        return run;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(channel[0]);
        std::string told;
        const int code = body(&told);
        const bool sent = ::write(channel[1], told.data(), told.size()) == ssize_t(told.size());
        ::_exit(sent ? code : 4);
    }
    ::close(channel[1]);
    QByteArray received;
    char buffer[512];
    for (ssize_t count; pid > 0 && (count = ::read(channel[0], buffer, sizeof buffer)) != 0;) {
        if (count > 0)
            received.append(buffer, count);
        else if (errno != EINTR)
            break;
    }
    ::close(channel[0]);
    int status = 0;
    while (pid > 0 && ::waitpid(pid, &status, 0) < 0 && errno == EINTR) { }
    run.code = pid > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.told = QString::fromUtf8(received);
    return run;
}

bool becomeNobody()
{
    return ::setgroups(0, nullptr) == 0 && ::setresgid(65534, 65534, 65534) == 0
        && ::setresuid(65534, 65534, 65534) == 0;
}

// Another writer of a folder, alive while the test looks: a child process in the middle of a
// replacement of its own (as another conversion, or another instance of the program, would be),
// holding its temporary file until released.
struct LiveWriter
{
    pid_t pid = -1;
    int release = -1; // closing it ends the writer
    QString path; // its temporary file; empty when it could not begin
    QString refusal;
};

enum class WriterIs {
    Here,
    Nobody, // dropped to uid 65534
    InPidNamespace, // in a PID namespace of its own, with a pid that no process has here
};

// The pid a process in a new PID namespace is given, chosen so that none has it here.
pid_t pidNotRunningHere()
{
    for (pid_t pid = 32000; pid > 1000; --pid) {
        if (::kill(pid, 0) != 0 && errno == ESRCH)
            return pid;
    }
    return -1;
}

LiveWriter startWriter(const QString &target, WriterIs who, pid_t namespacePid = -1)
{
    LiveWriter writer;
    int report[2], release[2];
    if (::pipe(report) != 0)
        return writer;
    if (::pipe(release) != 0) {
        ::close(report[0]);
        ::close(report[1]);
        return writer;
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(report[0]);
        ::close(release[1]);
        if (who == WriterIs::Nobody && !becomeNobody())
            ::_exit(3);
        if (who == WriterIs::InPidNamespace) {
            // This process stays outside; the namespace's first process (its pid 1) mounts its
            // own /proc, sets the next pid and starts the writer.
            if (::unshare(CLONE_NEWPID | CLONE_NEWNS) != 0
                || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
                ::_exit(3);
            for (int level = 0; level < 2; ++level) {
                if (level == 1) {
                    const std::string last = std::to_string(namespacePid - 1);
                    const int fd = ::open("/proc/sys/kernel/ns_last_pid", O_WRONLY | O_CLOEXEC);
                    if (::mount("proc", "/proc", "proc", 0, nullptr) != 0 || fd < 0
                        || ::write(fd, last.data(), last.size()) != ssize_t(last.size()))
                        ::_exit(3);
                    ::close(fd);
                }
                const pid_t child = ::fork();
                if (child != 0) {
                    int status = 0;
                    while (child > 0 && ::waitpid(child, &status, 0) < 0 && errno == EINTR) { }
                    ::_exit(child > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : 3);
                }
            }
        }
        platform::PathReplacement replacement(QFile::encodeName(target).toStdString());
        std::string error;
        const std::string told = replacement.begin(&error)
            ? "writing " + replacement.writePath() + '\n'
            : "refused " + error + '\n';
        if (::write(report[1], told.data(), told.size()) != ssize_t(told.size()))
            ::_exit(4);
        char byte;
        while (::read(release[0], &byte, 1) != 0 && errno == EINTR) { }
        replacement.abandon();
        ::_exit(0);
    }
    ::close(report[1]);
    ::close(release[0]);
    QByteArray received;
    char byte;
    while (pid > 0 && !received.endsWith('\n')) {
        const ssize_t count = ::read(report[0], &byte, 1);
        if (count == 1)
            received.append(byte);
        else if (count == 0 || errno != EINTR)
            break;
    }
    ::close(report[0]);
    writer.pid = pid;
    writer.release = release[1];
    const QString told = QString::fromUtf8(received).trimmed();
    if (told.startsWith(QLatin1String("writing ")))
        writer.path = told.mid(8);
    else
        writer.refusal = told;
    return writer;
}

// Ends the writer; true when it ended as it should.
bool stopWriter(LiveWriter &writer)
{
    if (writer.pid <= 0)
        return false;
    ::close(std::exchange(writer.release, -1));
    int status = 0;
    while (::waitpid(writer.pid, &status, 0) < 0 && errno == EINTR) { }
    writer.pid = -1;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace

class TestPathReplacement : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        m_folder = QDir(testRoot()).filePath(QStringLiteral("case-%1").arg(++m_cases));
        QVERIFY(QDir().mkpath(m_folder));
    }

    // Refusals as the person's own user, whom permissions stop (root writes anything), and as
    // root in a folder on a read-only mount: a read-only earlier file is refused and kept, and so
    // is a writable one in a folder closed to new files, which a write in place would cost to any
    // failure or kill on the way.
    void refusals_data()
    {
        QTest::addColumn<int>("fileMode"); // -1: no file there
        QTest::addColumn<int>("folderMode"); // -1: 0755 on a read-only mount, written by root
        QTest::addColumn<QString>("reason"); // empty: replaced
        const QString protectedFile
            = QStringLiteral("Permission denied (the existing file is write-protected)");
        const QString closedFolder
            = QStringLiteral("Permission denied (the folder takes no new files)");
        QTest::newRow("a read-only earlier file (0444)") << 0444 << 0755 << protectedFile;
        QTest::newRow("a read-only earlier file in a closed folder")
            << 0444 << 0555 << protectedFile;
        QTest::newRow("a closed folder holding a writable file") << 0644 << 0555 << closedFolder;
        QTest::newRow("a closed folder holding a file anyone may write")
            << 0666 << 0555 << closedFolder;
        QTest::newRow("a closed folder without the file") << -1 << 0555 << closedFolder;
        QTest::newRow("a folder on a read-only mount, as root")
            << 0644 << -1 << QStringLiteral("Read-only file system");
        QTest::newRow("a writable file (the premise)") << 0644 << 0755 << QString();
    }

    void refusals()
    {
        QFETCH(int, fileMode);
        QFETCH(int, folderMode);
        QFETCH(QString, reason);
        const bool readOnlyMount = folderMode < 0;
        if (readOnlyMount && ::geteuid() != 0)
            QSKIP("a mount namespace needs root");
        // Not under the test's own folder, which only its owner may enter.
        QTemporaryDir root(QStringLiteral("/tmp/nimbrel-replace-XXXXXX"));
        QVERIFY(root.isValid());
        const QString folder = root.filePath(QStringLiteral("folder"));
        QVERIFY(QDir().mkdir(folder));
        const QString target = folder + QStringLiteral("/target.mat");
        const bool asNobody = ::geteuid() == 0 && !readOnlyMount;
        const uid_t user = asNobody ? 65534 : ::geteuid();
        const gid_t group = asNobody ? 65534 : ::getegid();
        QVERIFY(::chmod(QFile::encodeName(root.path()).constData(), 0755) == 0);
        if (fileMode >= 0) {
            QVERIFY(writePlain(target, previousContent()));
            QVERIFY(::chmod(QFile::encodeName(target).constData(), mode_t(fileMode)) == 0);
            QVERIFY(::chown(QFile::encodeName(target).constData(), user, group) == 0);
        }
        QVERIFY(::chown(QFile::encodeName(folder).constData(), user, group) == 0);
        QVERIFY(::chmod(QFile::encodeName(folder).constData(),
                        mode_t(readOnlyMount ? 0755 : folderMode))
                == 0);
        const QStringList before = entries(folder);
        const QByteArray path = QFile::encodeName(target);
        const ChildRun run = runChild([&](std::string *told) {
            if (asNobody && !becomeNobody())
                return 3;
            if (readOnlyMount) {
                const QByteArray at = QFile::encodeName(folder);
                if (::unshare(CLONE_NEWNS) != 0
                    || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0
                    || ::mount(at.constData(), at.constData(), nullptr, MS_BIND, nullptr) != 0
                    || ::mount(nullptr, at.constData(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY,
                               nullptr)
                        != 0)
                    return 3;
            }
            // The premise: the folder really takes no new file (where it should not).
            const int probe = ::open((path + ".premise").constData(),
                                     O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            if (probe >= 0) {
                ::close(probe);
                ::unlink((path + ".premise").constData());
            }
            *told = probe >= 0 ? "open:" : "closed:";
            platform::PathReplacement replacement(path.toStdString());
            std::string error;
            const bool ok = replacement.begin(&error)
                && writePlain(QFile::decodeName(replacement.writePath().c_str()), pattern(100))
                && replacement.commit(&error);
            *told += error;
            return ok ? 0 : 1;
        });
        ::chmod(QFile::encodeName(folder).constData(), 0755);
        QVERIFY2(run.code == 0 || run.code == 1, qPrintable(run.told));
        const bool closed = folderMode != 0755;
        QCOMPARE(run.told, (closed ? QStringLiteral("closed:") : QStringLiteral("open:")) + reason);
        QCOMPARE(run.code, reason.isEmpty() ? 0 : 1);
        if (reason.isEmpty())
            QCOMPARE(readAll(target), pattern(100));
        else if (fileMode >= 0)
            QCOMPARE(readAll(target), previousContent());
        if (fileMode >= 0)
            QCOMPARE(modeOf(target), fileMode);
        QCOMPARE(entries(folder),
                 before.isEmpty() && reason.isEmpty() ? QStringList{ "target.mat" } : before);
    }

    // The temporary file has the earlier file's permissions from its creation on, whatever the
    // umask (a writer killed half-way leaves no file more open than the earlier one), and the
    // earlier file's exact permissions once it takes its place. Without an earlier file: the
    // umask's, as for any new file.
    void modeFromCreation_data()
    {
        QTest::addColumn<int>("earlier"); // -1: none
        QTest::addColumn<int>("umask");
        QTest::addColumn<int>("whileWritten");
        QTest::newRow("a private file (0600), no umask") << 0600 << 0 << 0600;
        QTest::newRow("a private file (0600), umask 022") << 0600 << 022 << 0600;
        QTest::newRow("a group-readable file (0640), umask 077") << 0640 << 077 << 0640;
        QTest::newRow("a group-writable file (0664), umask 077") << 0664 << 077 << 0664;
        // The owner reads and writes it while it is written (the library opens it by path).
        QTest::newRow("a read-only file, as root") << 0444 << 022 << 0644;
        QTest::newRow("no earlier file, umask 027") << -1 << 027 << 0640;
    }

    void modeFromCreation()
    {
        QFETCH(int, earlier);
        QFETCH(int, umask);
        QFETCH(int, whileWritten);
        if (earlier == 0444 && ::geteuid() != 0)
            QSKIP("only root may replace a read-only file");
        const QString target = m_folder + QStringLiteral("/target.mat");
        if (earlier >= 0) {
            QVERIFY(writePlain(target, previousContent()));
            QVERIFY(::chmod(QFile::encodeName(target).constData(), mode_t(earlier)) == 0);
        }
        const mode_t mask = ::umask(mode_t(umask));
        platform::PathReplacement replacement(QFile::encodeName(target).toStdString());
        std::string error;
        const bool begun = replacement.begin(&error);
        ::umask(mask);
        QVERIFY2(begun, error.c_str());
        QCOMPARE(modeOf(QFile::decodeName(replacement.writePath().c_str())), whileWritten);
        QVERIFY(writePlain(QFile::decodeName(replacement.writePath().c_str()), pattern(10)));
        QVERIFY2(replacement.commit(&error), error.c_str());
        QCOMPARE(modeOf(target), earlier >= 0 ? earlier : whileWritten);
    }

    // A chain of links the kernel would not follow to its end (a loop, more than 40 links, a
    // loop among the folders on the way) is refused with the kernel's reason: the links stay as
    // they are, nothing is written.
    void linksTheKernelRefuses_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::newRow("a link to itself") << "self";
        QTest::newRow("two links leading to each other") << "loop";
        QTest::newRow("a chain of 41 links") << "chain";
        QTest::newRow("a loop among the folders on the way") << "folders";
    }

    void linksTheKernelRefuses()
    {
        QFETCH(QString, setup);
        QString target = m_folder + QStringLiteral("/target.mat");
        const QString real = m_folder + QStringLiteral("/real.mat");
        QVERIFY(writePlain(real, previousContent()));
        if (setup == QLatin1String("self")) {
            QVERIFY(QFile::link(QStringLiteral("target.mat"), target));
        } else if (setup == QLatin1String("loop")) {
            QVERIFY(QFile::link(QStringLiteral("hop.mat"), target));
            QVERIFY(
                QFile::link(QStringLiteral("target.mat"), m_folder + QStringLiteral("/hop.mat")));
        } else if (setup == QLatin1String("chain")) {
            QVERIFY(makeChain(target, 41, QStringLiteral("../real.mat")));
        } else {
            QVERIFY(QFile::link(QStringLiteral("loop"), m_folder + QStringLiteral("/loop")));
            target = m_folder + QStringLiteral("/loop/target.mat");
        }
        // The premise: the kernel itself refuses the name.
        QVERIFY(::open(QFile::encodeName(target).constData(), O_RDONLY | O_CLOEXEC) < 0);
        QCOMPARE(errno, ELOOP);
        QMap<QString, QString> links;
        for (QDirIterator it(m_folder,
                             QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot,
                             QDirIterator::Subdirectories);
             it.hasNext();) {
            const QString path = it.next();
            links.insert(path, linkTarget(path));
        }

        QString reason;
        QVERIFY(!replaceByPath(target, pattern(100), &reason));
        QCOMPARE(reason, QStringLiteral("Too many levels of symbolic links"));
        QMap<QString, QString> after;
        for (QDirIterator it(m_folder,
                             QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot,
                             QDirIterator::Subdirectories);
             it.hasNext();) {
            const QString path = it.next();
            after.insert(path, linkTarget(path));
        }
        QCOMPARE(after, links);
        QCOMPARE(readAll(real), previousContent());
    }

    // A temporary file another writer still writes stays, whoever and wherever that writer is
    // (its lock tells it lives, not the pid in the name); one whose writer is gone (its lock
    // free) goes with the next replacement in the folder; a link, a folder, a FIFO or a file not
    // exactly of the temporary name's form stays, and so does a file the judging user cannot
    // open to try its lock.
    void temporaryFilesOfOthers_data()
    {
        QTest::addColumn<QString>("writer"); // a live writer: here, nobody, pid namespace, root
        QTest::addColumn<QString>("entry"); // else: <kind>:<name>, %1 a pid not running here
        QTest::addColumn<bool>("judgedByNobody"); // the next replacement is uid 65534's
        QTest::addColumn<bool>("kept");
        QTest::newRow("a live writer") << "here" << QString() << false << true;
        QTest::newRow("a live writer whose name holds a pid not running here")
            << "renamed" << QString() << false << true;
        QTest::newRow("a live writer in another PID namespace")
            << "namespace" << QString() << false << true;
        QTest::newRow("a live writer that dropped to uid 65534")
            << "nobody" << QString() << false << true;
        QTest::newRow("a live writer of root, judged by uid 65534")
            << "here" << QString() << true << true;
        const QString form = QStringLiteral(".nimbrel-part-%1-0123456789abcdef");
        QTest::newRow("a file no writer holds") << QString() << "file:" + form << false << false;
        QTest::newRow("a file no writer holds, its pid running here")
            << QString() << QStringLiteral("file:.nimbrel-part-1-0123456789abcdef") << false
            << false;
        QTest::newRow("a file no writer holds, root's private one judged by uid 65534")
            << QString() << "private:" + form << true << true;
        QTest::newRow("a link with the name, to a file no writer holds")
            << QString() << "link:" + form << false << true;
        QTest::newRow("a folder with the name") << QString() << "folder:" + form << false << true;
        QTest::newRow("a FIFO with the name") << QString() << "fifo:" + form << false << true;
        const QStringList otherForms{
            QStringLiteral(".nimbrel-part-%1-0123456789abcdef0"), // 17 hex digits
            QStringLiteral(".nimbrel-part-%1-0123456789abcde"), // 15
            QStringLiteral(".nimbrel-part-%1-0123456789abcdeg"),
            QStringLiteral(".nimbrel-part-%1-0123456789ABCDEF"),
            QStringLiteral(".nimbrel-part-%1x-0123456789abcdef"),
            QStringLiteral(".nimbrel-part-12345678901-0123456789abcdef"), // an 11-digit pid
            QStringLiteral(".nimbrel-part--0123456789abcdef"),
            QStringLiteral("nimbrel-part-%1-0123456789abcdef"),
        };
        for (const QString &name : otherForms)
            QTest::newRow(qPrintable(QStringLiteral("a file named ")
                                     + QString(name).replace(QLatin1String("%1"), "<pid>")))
                << QString() << "file:" + name << false << true;
    }

    void temporaryFilesOfOthers()
    {
        QFETCH(QString, writer);
        QFETCH(QString, entry);
        QFETCH(bool, judgedByNobody);
        QFETCH(bool, kept);
        const bool root = ::geteuid() == 0;
        if ((judgedByNobody || writer == QLatin1String("nobody")) && !root)
            QSKIP("another user's process needs root");
        // A folder every user may write, outside the test's own folder.
        QTemporaryDir dir(QStringLiteral("/tmp/nimbrel-others-XXXXXX"));
        QVERIFY(dir.isValid());
        const QString folder = dir.path();
        QVERIFY(::chmod(QFile::encodeName(folder).constData(), 0777) == 0);
        const pid_t notRunning = pidNotRunningHere();
        QVERIFY(notRunning > 0);
        QString name; // of the temporary file, or the entry in question
        LiveWriter live;
        if (!writer.isEmpty()) {
            // The writer's own target, private (0600), so that its temporary file is too.
            const QString own = folder + QStringLiteral("/writer.mat");
            QVERIFY(writePlain(own, previousContent()));
            QVERIFY(::chmod(QFile::encodeName(own).constData(), 0600) == 0);
            if (writer == QLatin1String("nobody"))
                QVERIFY(::chown(QFile::encodeName(own).constData(), 65534, 65534) == 0);
            if (writer == QLatin1String("namespace") && !root)
                QSKIP("a PID namespace needs root");
            const WriterIs who = writer == QLatin1String("nobody") ? WriterIs::Nobody
                : writer == QLatin1String("namespace")             ? WriterIs::InPidNamespace
                                                                   : WriterIs::Here;
            live = startWriter(own, who, notRunning);
            QVERIFY2(!live.path.isEmpty(), qPrintable(live.refusal));
            name = QFileInfo(live.path).fileName();
            if (writer == QLatin1String("renamed")) {
                // As a writer in another PID namespace names it: its lock goes with the file.
                name = QStringLiteral(".nimbrel-part-%1-0123456789abcdef").arg(notRunning);
                QVERIFY(QFile::rename(live.path, folder + u'/' + name));
            }
            // The premise: the name holds the writer's pid as it knows it, running here or not.
            const QString expectedPid
                = writer == QLatin1String("namespace") || writer == QLatin1String("renamed")
                ? QString::number(notRunning)
                : QString::number(live.pid);
            QVERIFY2(name.startsWith(QStringLiteral(".nimbrel-part-") + expectedPid + u'-'),
                     qPrintable(name));
        } else {
            const QString kind = entry.section(u':', 0, 0);
            name = entry.section(u':', 1);
            if (name.contains(QLatin1String("%1")))
                name = name.arg(notRunning);
            const QString path = folder + u'/' + name;
            const QByteArray at = QFile::encodeName(path);
            if (kind == QLatin1String("file") || kind == QLatin1String("private")) {
                QVERIFY(writePlain(path, previousContent()));
                QVERIFY(::chmod(at.constData(), kind == QLatin1String("private") ? 0600 : 0644)
                        == 0);
            } else if (kind == QLatin1String("link")) {
                const QString other = folder + QStringLiteral("/elsewhere/") + name;
                QVERIFY(QDir().mkpath(QFileInfo(other).path()));
                QVERIFY(writePlain(other, previousContent()));
                QVERIFY(QFile::link(other, path));
            } else if (kind == QLatin1String("folder")) {
                QVERIFY(QDir().mkdir(path));
            } else {
                QVERIFY(::mkfifo(at.constData(), 0666) == 0);
            }
        }
        const QString path = folder + u'/' + name;
        struct stat before{};
        QVERIFY(::lstat(QFile::encodeName(path).constData(), &before) == 0);

        const QString target = folder + QStringLiteral("/target.mat");
        const ChildRun judged = runChild([&](std::string *told) {
            if (judgedByNobody && !becomeNobody())
                return 3;
            QString reason;
            const bool ok = replaceByPath(target, pattern(10), &reason);
            *told = reason.toStdString();
            return ok ? 0 : 1;
        });
        QVERIFY2(judged.code == 0, qPrintable(judged.told));
        QCOMPARE(readAll(target), pattern(10));
        struct stat after{};
        const bool there = ::lstat(QFile::encodeName(path).constData(), &after) == 0;
        QCOMPARE(there, kept);
        if (kept) {
            QCOMPARE(after.st_ino, before.st_ino);
            QCOMPARE(after.st_mode, before.st_mode);
            if (S_ISREG(after.st_mode))
                QCOMPARE(readAll(path), live.pid > 0 ? QByteArray() : previousContent());
            if (S_ISLNK(after.st_mode))
                QCOMPARE(readAll(path), previousContent());
        }
        if (live.pid > 0) {
            // The writer, still holding its file, ends as it should.
            QVERIFY(stopWriter(live));
        }
    }

private:
    QString m_folder;
    int m_cases = 0;
};

QTEST_GUILESS_MAIN(TestPathReplacement)
#include "tst_pathReplacement.moc"
