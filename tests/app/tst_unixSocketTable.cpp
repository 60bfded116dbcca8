#include "TestSupport.h"
#include "UnixSocketTable.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <cstring>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace nimbrel::test;

namespace {

// An AF_UNIX stream socket bound to `path` (an abstract name when it starts with '@'), listening
// when asked. Closed with the object.
struct Socket
{
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    Socket(const QByteArray &path, bool listening)
    {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
        if (path.startsWith('@'))
            address.sun_path[0] = '\0';
        const auto length = socklen_t(offsetof(sockaddr_un, sun_path) + size_t(path.size()));
        ok = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr *>(&address), length) == 0
            && (!listening || ::listen(fd, 4) == 0);
    }
    ~Socket() { ::close(fd); }
    Socket(const Socket &) = delete;
    Socket &operator=(const Socket &) = delete;
    bool ok = false;
};

QByteArray local(const QString &path)
{
    return QFile::encodeName(path);
}

} // namespace

// The listener count the single-instance tests rely on: what counts and what does not.
class TestUnixSocketTable : public QObject
{
    Q_OBJECT

private:
    QString m_runtime;

private slots:
    void init()
    {
        m_runtime = testRoot() + QStringLiteral("/table-runtime");
        QDir(m_runtime).removeRecursively();
        QVERIFY(QDir().mkpath(m_runtime + QStringLiteral("/bound")));
        QVERIFY(QDir().mkpath(testRoot() + QStringLiteral("/elsewhere")));
        QCOMPARE(listeningSocketsBelow(m_runtime), 0);
    }

    void countsListenersBelowTheFolderOnly()
    {
        Socket listener(local(m_runtime + QStringLiteral("/bound/s")), true);
        Socket bound(local(m_runtime + QStringLiteral("/quiet")), false);
        Socket outside(local(testRoot() + QStringLiteral("/elsewhere/s")), true);
        Socket abstract(QByteArray("@") + local(m_runtime + QStringLiteral("/abstract")), true);
        Socket sibling(local(m_runtime + QStringLiteral("-sibling")), true);
        for (const Socket *s : { &listener, &bound, &outside, &abstract, &sibling })
            QVERIFY(s->ok);
        QCOMPARE(listeningSocketsBelow(m_runtime), 1);
    }

    // Qt binds in a temporary folder and renames the file to the name: the kernel keeps the path
    // bound, and a listener whose name was taken over by another is still counted.
    void countsEveryListenerByTheFolderItWasBoundIn()
    {
        const QString name = m_runtime + QStringLiteral("/name");
        Socket first(local(m_runtime + QStringLiteral("/bound/s")), true);
        QVERIFY(first.ok);
        QVERIFY(::rename(qPrintable(m_runtime + QStringLiteral("/bound/s")), qPrintable(name))
                == 0);
        QVERIFY(QDir().mkpath(m_runtime + QStringLiteral("/other")));
        Socket second(local(m_runtime + QStringLiteral("/other/s")), true);
        QVERIFY(second.ok);
        QVERIFY(::rename(qPrintable(m_runtime + QStringLiteral("/other/s")), qPrintable(name))
                == 0);
        QCOMPARE(listeningSocketsBelow(m_runtime), 2);
    }

    void closedListenerIsNotCounted()
    {
        {
            Socket listener(local(m_runtime + QStringLiteral("/bound/s")), true);
            QVERIFY(listener.ok);
            QCOMPARE(listeningSocketsBelow(m_runtime), 1);
        }
        QCOMPARE(listeningSocketsBelow(m_runtime), 0);
    }
};

QTEST_GUILESS_MAIN(TestUnixSocketTable)
#include "tst_unixSocketTable.moc"
