#include "PathReplacement.h"
#include "SafeFileWrite.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <functional>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace nimbrel::test;

// Writes that must replace a file whole or leave it byte for byte. Tests run as root, where
// permissions cannot make a write fail, so the failures come from a file-size limit set in a
// forked child (with SIGXFSZ ignored, a write beyond the limit fails with EFBIG), from a folder
// standing where the file should go, and from a missing folder.
namespace {

struct ChildOutcome
{
    bool exited = false;
    bool returned = false; // what the helper returned in the child
    QString reason;
};

// Runs body in a forked child whose file-size limit is `limit` bytes. The body returns the
// helper's result and fills in its reason.
ChildOutcome runUnderFileSizeLimit(rlim_t limit, const std::function<bool(QString *)> &body)
{
    ChildOutcome outcome;
    int channel[2];
    if (::pipe(channel) != 0)
        return outcome;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(channel[0]);
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit fileSize{};
        ::getrlimit(RLIMIT_FSIZE, &fileSize);
        fileSize.rlim_cur = limit;
        if (::setrlimit(RLIMIT_FSIZE, &fileSize) != 0)
            ::_exit(3);
        QString reason;
        const bool result = body(&reason);
        const QByteArray bytes = reason.toUtf8();
        const bool sent
            = ::write(channel[1], bytes.constData(), size_t(bytes.size())) == ssize_t(bytes.size());
        // _exit: the child must not run the parent's exit handlers (the test framework's).
        ::_exit(sent ? (result ? 0 : 1) : 4);
    }
    ::close(channel[1]);
    if (pid < 0) {
        ::close(channel[0]);
        return outcome;
    }
    QByteArray received;
    char buffer[512];
    for (;;) {
        const ssize_t count = ::read(channel[0], buffer, sizeof buffer);
        if (count > 0)
            received.append(buffer, count);
        else if (count == 0 || errno != EINTR)
            break;
    }
    ::close(channel[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) { }
    outcome.exited = WIFEXITED(status) && WEXITSTATUS(status) <= 1;
    outcome.returned = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    outcome.reason = QString::fromUtf8(received);
    return outcome;
}

QByteArray pattern(qsizetype size)
{
    QByteArray data(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        data[i] = char('a' + i % 23);
    return data;
}

QByteArray previousContent()
{
    return QByteArray("previous line, kept whole\n").repeated(300); // 7800 bytes
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writePlain(const QString &path, const QByteArray &data)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size() && file.flush();
}

QStringList entries(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden,
                                  QDir::Name);
}

// The permission bits of path (not of what a link at it leads to).
int modeOf(const QString &path)
{
    struct stat status{};
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0 ? int(status.st_mode & 07777)
                                                                      : -1;
}

// Writes content through a replacement of target, as a library writing by path would.
bool replaceByPath(const QString &target, const QByteArray &content, QString *reason)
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

// A process id that is no longer running: a child that has exited and been waited for.
pid_t deadProcess()
{
    const pid_t pid = ::fork();
    if (pid == 0)
        ::_exit(0);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return pid;
}

enum class Way {
    OneStep, // writeFileAtomically
    Chunks, // writeAll in 4 KiB pieces, then commitSaveFile
};

} // namespace

Q_DECLARE_METATYPE(Way)

class TestSafeFileWrite : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // The premise of every limited case: prlimit's kernel limit really stops a write.
        const ChildOutcome plain = runUnderFileSizeLimit(4096, [](QString *reason) {
            QFile file(testRoot() + QStringLiteral("/premise"));
            const bool ok = file.open(QIODevice::WriteOnly) && file.write(pattern(8192)) == 8192
                && file.flush();
            *reason = file.errorString();
            return ok;
        });
        QVERIFY(plain.exited);
        QVERIFY(!plain.returned);
        QCOMPARE(QFileInfo(testRoot() + QStringLiteral("/premise")).size(), 4096);
    }

    void init()
    {
        m_folder = QDir(testRoot()).filePath(QStringLiteral("case-%1").arg(++m_cases));
        QVERIFY(QDir().mkpath(m_folder));
    }

    void underFileSizeLimit_data()
    {
        QTest::addColumn<Way>("way");
        QTest::addColumn<int>("size");
        QTest::addColumn<bool>("existing");
        QTest::addColumn<bool>("stored");

        // Qt buffers up to 16 KiB: the smaller writes fail only when the buffer is flushed.
        QTest::newRow("within the limit") << Way::OneStep << 3000 << true << true;
        QTest::newRow("within the write buffer") << Way::OneStep << 7403 << true << false;
        QTest::newRow("within the write buffer, no previous file")
            << Way::OneStep << 7403 << false << false;
        QTest::newRow("beyond the write buffer") << Way::OneStep << 40000 << true << false;
        QTest::newRow("chunks within the limit") << Way::Chunks << 4000 << true << true;
        QTest::newRow("chunks within the write buffer") << Way::Chunks << 12000 << true << false;
        QTest::newRow("chunks beyond the write buffer") << Way::Chunks << 100000 << true << false;
    }

    void underFileSizeLimit()
    {
        QFETCH(Way, way);
        QFETCH(int, size);
        QFETCH(bool, existing);
        QFETCH(bool, stored);

        const QString path = m_folder + QStringLiteral("/target.list");
        if (existing)
            QVERIFY(writePlain(path, previousContent()));
        const QByteArray content = pattern(size);

        const ChildOutcome outcome = runUnderFileSizeLimit(4096, [&](QString *reason) {
            if (way == Way::OneStep)
                return platform::writeFileAtomically(path, content, reason);
            QSaveFile file(path);
            if (!file.open(QIODevice::WriteOnly))
                return false;
            for (qsizetype at = 0; at < content.size(); at += 4096) {
                if (!platform::writeAll(file,
                                        QByteArrayView(content).sliced(at).first(
                                            qMin<qsizetype>(4096, content.size() - at)),
                                        reason)) {
                    platform::discardSaveFile(file);
                    return false;
                }
            }
            return platform::commitSaveFile(file, reason);
        });

        QVERIFY(outcome.exited);
        QCOMPARE(outcome.returned, stored);
        if (stored) {
            QCOMPARE(readAll(path), content);
        } else {
            QCOMPARE(outcome.reason, QStringLiteral("File too large"));
            if (existing)
                QCOMPARE(readAll(path), previousContent());
            else
                QVERIFY(!QFileInfo::exists(path));
        }
        // No temporary file is left beside the target.
        QCOMPARE(entries(m_folder),
                 stored || existing ? QStringList{ "target.list" } : QStringList{});
    }

    // Failures without a limit: the target cannot be replaced or its folder is missing.
    void unusableTarget_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("a folder at the target") << "folder";
        QTest::newRow("missing folder") << "missing";
        QTest::newRow("a file in place of the folder") << "file";
    }

    void unusableTarget()
    {
        QFETCH(QString, kind);
        QString path = m_folder + QStringLiteral("/target");
        if (kind == QLatin1String("folder")) {
            QVERIFY(QDir().mkpath(path + QStringLiteral("/inside")));
        } else if (kind == QLatin1String("missing")) {
            path = m_folder + QStringLiteral("/no/such/folder/target");
        } else {
            QVERIFY(writePlain(m_folder + QStringLiteral("/blocker"), previousContent()));
            path = m_folder + QStringLiteral("/blocker/target");
        }
        const QStringList before = entries(m_folder);

        QString reason;
        QVERIFY(!platform::writeFileAtomically(path, "content", &reason));
        QVERIFY(!reason.isEmpty());
        QCOMPARE(entries(m_folder), before);
        if (kind == QLatin1String("folder"))
            QCOMPARE(entries(path), QStringList{ "inside" });
        else if (kind == QLatin1String("file"))
            QCOMPARE(readAll(m_folder + QStringLiteral("/blocker")), previousContent());
    }

    // Replacing keeps nothing of a longer old file, and an empty content makes an empty file.
    void replacesWholeFile_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("shorter") << QByteArray("short\n");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("longer than the write buffer") << pattern(70000);
    }

    void replacesWholeFile()
    {
        QFETCH(QByteArray, content);
        const QString path = m_folder + QStringLiteral("/target");
        QVERIFY(writePlain(path, previousContent()));
        QString reason;
        QVERIFY2(platform::writeFileAtomically(path, content, &reason), qPrintable(reason));
        QCOMPARE(readAll(path), content);
        QCOMPARE(QFileInfo(path).size(), content.size());
        QCOMPARE(entries(m_folder), QStringList{ "target" });
    }

    // The rules of a replacement by path: a link is written through (its target replaced, the link
    // kept), the earlier file's permissions stay, a name as long as the folder takes is replaced,
    // and nothing but the target is left in the folder.
    void replacementByPath_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<int>("mode"); // of the earlier file; -1: none there
        QTest::newRow("a file the person keeps private (0600)") << "plain" << 0600;
        QTest::newRow("a group-writable file (0664)") << "plain" << 0664;
        QTest::newRow("no earlier file") << "plain" << -1;
        QTest::newRow("a link to a file in another folder") << "link" << 0640;
        QTest::newRow("a chain of relative links") << "chain" << 0600;
        QTest::newRow("a link to a file not there yet") << "link" << -1;
        QTest::newRow("a 245-byte name") << "long" << 0644;
    }

    void replacementByPath()
    {
        QFETCH(QString, setup);
        QFETCH(int, mode);
        const QString other = m_folder + QStringLiteral("/other");
        QVERIFY(QDir().mkpath(other));
        QString target = m_folder + QStringLiteral("/target.mat");
        QString written = target; // the file that holds the content afterwards
        if (setup == QLatin1String("link")) {
            written = other + QStringLiteral("/real.mat");
            QVERIFY(QFile::link(written, target));
        } else if (setup == QLatin1String("chain")) {
            written = other + QStringLiteral("/real.mat");
            QVERIFY(QFile::link(QStringLiteral("hop.mat"), target));
            QVERIFY(QFile::link(QStringLiteral("other/real.mat"),
                                m_folder + QStringLiteral("/hop.mat")));
        } else if (setup == QLatin1String("long")) {
            target = m_folder + u'/' + QString(241, u'n') + QStringLiteral(".mat");
            written = target;
        }
        if (mode >= 0) {
            QVERIFY(writePlain(written, previousContent()));
            QVERIFY(::chmod(QFile::encodeName(written).constData(), mode_t(mode)) == 0);
        }
        const QStringList links = setup == QLatin1String("chain")
            ? QStringList{ "hop.mat", "other", "target.mat" }
            : QStringList{ "other", "target.mat" };

        QString reason;
        QVERIFY2(replaceByPath(target, pattern(5000), &reason), qPrintable(reason));
        QCOMPARE(readAll(written), pattern(5000));
        const mode_t mask = ::umask(0);
        ::umask(mask);
        QCOMPARE(modeOf(written), mode >= 0 ? mode : int(0666 & ~mask));
        if (setup == QLatin1String("plain") || setup == QLatin1String("long")) {
            QStringList left{ QFileInfo(target).fileName(), "other" };
            left.sort();
            QCOMPARE(entries(m_folder), left);
        } else {
            // The links stay links, and the folders hold no temporary file.
            QVERIFY(QFileInfo(target).isSymLink());
            QCOMPARE(entries(m_folder), links);
            QCOMPARE(entries(other), QStringList{ "real.mat" });
        }
    }

    // Refusals and the in-place fallback as the person's own user, whom permissions stop (root
    // writes anything): a read-only earlier file is refused and kept, a folder closed to new files
    // is written in place where the target exists and may be written, refused where not.
    void permissions_data()
    {
        QTest::addColumn<int>("fileMode"); // -1: no file there
        QTest::addColumn<int>("folderMode");
        QTest::addColumn<QString>("reason"); // empty: replaced
        QTest::addColumn<bool>("inPlace");
        const QString protectedFile
            = QStringLiteral("Permission denied (the existing file is write-protected)");
        QTest::newRow("a read-only earlier file (0444)") << 0444 << 0755 << protectedFile << false;
        QTest::newRow("a read-only earlier file in a closed folder")
            << 0444 << 0555 << protectedFile << false;
        QTest::newRow("a closed folder holding a writable file") << 0644 << 0555 << QString() << true;
        QTest::newRow("a closed folder without the file")
            << -1 << 0555 << QStringLiteral("Permission denied") << false;
        QTest::newRow("a writable file (the premise)") << 0644 << 0755 << QString() << false;
    }

    void permissions()
    {
        QFETCH(int, fileMode);
        QFETCH(int, folderMode);
        QFETCH(QString, reason);
        QFETCH(bool, inPlace);
        // Not under the test's own folder, which only its owner may enter.
        QTemporaryDir root(QStringLiteral("/tmp/nimbrel-replace-XXXXXX"));
        QVERIFY(root.isValid());
        const QString folder = root.filePath(QStringLiteral("folder"));
        QVERIFY(QDir().mkdir(folder));
        const QString target = folder + QStringLiteral("/target.mat");
        const uid_t user = ::geteuid() == 0 ? 65534 : ::geteuid();
        const gid_t group = ::geteuid() == 0 ? 65534 : ::getegid();
        QVERIFY(::chmod(QFile::encodeName(root.path()).constData(), 0755) == 0);
        if (fileMode >= 0) {
            QVERIFY(writePlain(target, previousContent()));
            QVERIFY(::chmod(QFile::encodeName(target).constData(), mode_t(fileMode)) == 0);
            QVERIFY(::chown(QFile::encodeName(target).constData(), user, group) == 0);
        }
        QVERIFY(::chown(QFile::encodeName(folder).constData(), user, group) == 0);
        QVERIFY(::chmod(QFile::encodeName(folder).constData(), mode_t(folderMode)) == 0);

        const QStringList before = entries(folder);
        int channel[2];
        QVERIFY(::pipe(channel) == 0);
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::close(channel[0]);
            if (::setresgid(group, group, group) != 0 || ::setresuid(user, user, user) != 0)
                ::_exit(3);
            platform::PathReplacement replacement(QFile::encodeName(target).toStdString());
            std::string error;
            bool ok = replacement.begin(&error);
            const bool wroteInPlace = ok && replacement.inPlace()
                && replacement.writePath() == replacement.target();
            ok = ok && writePlain(QFile::decodeName(replacement.writePath().c_str()), pattern(100))
                && replacement.commit(&error);
            const std::string told = (wroteInPlace ? "in place:" : "replaced:") + error;
            const bool sent = ::write(channel[1], told.data(), told.size()) == ssize_t(told.size());
            ::_exit(sent ? (ok ? 0 : 1) : 4);
        }
        ::close(channel[1]);
        QByteArray received;
        char buffer[512];
        for (ssize_t count; (count = ::read(channel[0], buffer, sizeof buffer)) != 0;) {
            if (count > 0)
                received.append(buffer, count);
            else if (errno != EINTR)
                break;
        }
        ::close(channel[0]);
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) { }
        ::chmod(QFile::encodeName(folder).constData(), 0755);
        QVERIFY2(WIFEXITED(status) && WEXITSTATUS(status) <= 1, received.constData());
        const QString told = QString::fromUtf8(received);
        if (reason.isEmpty()) {
            QCOMPARE(WEXITSTATUS(status), 0);
            QCOMPARE(told, inPlace ? QStringLiteral("in place:") : QStringLiteral("replaced:"));
            QCOMPARE(readAll(target), pattern(100));
            QCOMPARE(modeOf(target), fileMode);
        } else {
            QCOMPARE(WEXITSTATUS(status), 1);
            QCOMPARE(told, QStringLiteral("replaced:") + reason);
            if (fileMode >= 0) {
                QCOMPARE(readAll(target), previousContent());
                QCOMPARE(modeOf(target), fileMode);
            }
        }
        QCOMPARE(entries(folder), before.isEmpty() && reason.isEmpty() ? QStringList{ "target.mat" } : before);
    }

    // A temporary file left by a writer that died is removed by the next replacement in its
    // folder; one of a writer still running, and whatever only looks like one, stay.
    void filesOfDeadWritersAreRemoved()
    {
        const QString dead = QString::number(deadProcess());
        const QString running = QString::number(::getppid());
        const QString prefix = QString::fromLatin1(platform::PathReplacement::temporaryPrefix());
        QCOMPARE(prefix, QStringLiteral(".nimbrel-part-"));
        const QStringList stay{
            prefix + running + QStringLiteral("-0123456789abcdef"),
            prefix + dead + QStringLiteral("-0123456789abcdeg"),
            prefix + dead + QStringLiteral("-0123456789abcde"),
            prefix + dead + QStringLiteral("x-0123456789abcdef"),
            QStringLiteral("nimbrel-part-") + dead + QStringLiteral("-0123456789abcdef"),
        };
        const QString removed = prefix + dead + QStringLiteral("-0123456789abcdef");
        const QString deadFolder = prefix + dead + QStringLiteral("-fedcba9876543210");
        for (const QString &name : stay + QStringList{ removed })
            QVERIFY(writePlain(m_folder + u'/' + name, previousContent()));
        QVERIFY(QDir().mkpath(m_folder + u'/' + deadFolder));

        QString reason;
        QVERIFY2(replaceByPath(m_folder + QStringLiteral("/target.mat"), pattern(10), &reason),
                 qPrintable(reason));
        QStringList left = stay + QStringList{ deadFolder, QStringLiteral("target.mat") };
        left.sort();
        QCOMPARE(entries(m_folder), left);
    }

    // A replacement that is not committed, or whose rename fails (a folder took the target's
    // place meanwhile), leaves the folder as it was: no temporary file, the target untouched.
    void uncommittedLeavesTheFolder_data()
    {
        QTest::addColumn<bool>("commit");
        QTest::newRow("abandoned") << false;
        QTest::newRow("the rename fails") << true;
    }

    void uncommittedLeavesTheFolder()
    {
        QFETCH(bool, commit);
        const QString target = m_folder + QStringLiteral("/target.mat");
        std::string error;
        {
            platform::PathReplacement replacement(QFile::encodeName(target).toStdString());
            QVERIFY(replacement.begin(&error));
            QVERIFY(writePlain(QFile::decodeName(replacement.writePath().c_str()), pattern(100)));
            QVERIFY(!replacement.inPlace());
            // The temporary name is short whatever the target's.
            QVERIFY(QFileInfo(QString::fromStdString(replacement.writePath())).fileName().size() <= 48);
            QCOMPARE(entries(m_folder).size(), 1);
            QVERIFY(QDir().mkpath(target + QStringLiteral("/inside")));
            if (commit) {
                QVERIFY(!replacement.commit(&error));
                QCOMPARE(QString::fromStdString(error), QStringLiteral("Is a directory"));
            } else {
                replacement.abandon();
            }
            QCOMPARE(entries(m_folder), QStringList{ "target.mat" });
        }
        QCOMPARE(entries(target), QStringList{ "inside" });
    }

private:
    QString m_folder;
    int m_cases = 0;
};

QTEST_GUILESS_MAIN(TestSafeFileWrite)
#include "tst_safeFileWrite.moc"
