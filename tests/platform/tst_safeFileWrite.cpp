#include "FileWriteTesting.h"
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

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace nimbrel::test;
using namespace writetest;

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

    // Failures without a limit: the target cannot be replaced or its folder is missing. A
    // replacement by path refuses before anything is written (a conversion would otherwise run
    // to its end for nothing).
    void unusableTarget_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("byPath");
        QTest::addColumn<QString>("reason"); // of the replacement by path
        QTest::newRow("a folder at the target") << "folder" << false << QString();
        QTest::newRow("missing folder") << "missing" << false << QString();
        QTest::newRow("a file in place of the folder") << "file" << false << QString();
        QTest::newRow("a folder at the target, by path")
            << "folder" << true << QStringLiteral("Is a directory");
        QTest::newRow("missing folder, by path")
            << "missing" << true << QStringLiteral("No such file or directory");
        QTest::newRow("a file in place of the folder, by path")
            << "file" << true << QStringLiteral("Not a directory");
    }

    void unusableTarget()
    {
        QFETCH(QString, kind);
        QFETCH(bool, byPath);
        QFETCH(QString, reason);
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

        if (byPath) {
            platform::PathReplacement replacement(QFile::encodeName(path).toStdString());
            std::string error;
            QVERIFY(!replacement.begin(&error));
            QCOMPARE(QString::fromStdString(error), reason);
        } else {
            QString error;
            QVERIFY(!platform::writeFileAtomically(path, "content", &error));
            QVERIFY(!error.isEmpty());
        }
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
        QTest::newRow("a chain of 40 links, as many as the kernel follows") << "chain40" << 0600;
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
        } else if (setup == QLatin1String("chain40")) {
            written = other + QStringLiteral("/real.mat");
            QVERIFY(makeChain(target, 40, QStringLiteral("../other/real.mat")));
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
            : setup == QLatin1String("chain40") ? QStringList{ "hops", "other", "target.mat" }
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

    // A replacement that is not committed, or whose rename fails (a folder took the target's
    // place meanwhile), leaves the folder as it was: no temporary file, the target untouched; the
    // temporary file's space comes back at once, even while another descriptor (the library's,
    // which could not close it) holds it.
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
        int held = -1;
        {
            platform::PathReplacement replacement(QFile::encodeName(target).toStdString());
            QVERIFY(replacement.begin(&error));
            held = ::open(replacement.writePath().c_str(), O_WRONLY | O_CLOEXEC);
            QVERIFY(held >= 0);
            const QByteArray content = pattern(1 << 20);
            QCOMPARE(::write(held, content.constData(), size_t(content.size())),
                     ssize_t(content.size()));
            // The temporary name is short whatever the target's.
            QVERIFY(QFileInfo(QString::fromStdString(replacement.writePath())).fileName().size()
                    <= 48);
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
        struct stat status{};
        QVERIFY(::fstat(held, &status) == 0);
        ::close(held);
        QCOMPARE(qint64(status.st_size), qint64(0));
        QCOMPARE(qint64(status.st_blocks), qint64(0));
        QCOMPARE(entries(target), QStringList{ "inside" });
    }

private:
    QString m_folder;
    int m_cases = 0;
};

QTEST_GUILESS_MAIN(TestSafeFileWrite)
#include "tst_safeFileWrite.moc"
