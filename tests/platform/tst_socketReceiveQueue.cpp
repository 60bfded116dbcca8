// The system's account of a connected stream socket, taken without reading from it. The
// connections are plain loopback sockets made here with the system's own calls (no Qt
// networking); each row waits until poll() tells that the peer's bytes, its end of the stream
// or its reset have come before it asks.
#include "SocketReceiveQueue.h"

#include "TestSupport.h"

#include <QDeadlineTimer>
#include <QTest>

#include <algorithm>
#include <cerrno>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace nimbrel::test;

namespace {

// What happens to the connection before the account is taken.
enum Ending {
    OpenBothWays,
    PeerEndsStream, // FIN from the peer; this side may still write
    PeerResets, // SO_LINGER 0: a reset from the peer
    ThisSideEndsStream, // FIN from this side; the peer may still send
    BothEnd, // this side's FIN, then the peer's
};

class Descriptor
{
public:
    explicit Descriptor(int fd = -1)
        : m_fd(fd)
    { }
    ~Descriptor() { reset(); }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    int get() const { return m_fd; }
    void reset(int fd = -1)
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = fd;
    }

private:
    int m_fd;
};

// A listening socket on loopback, any free port; -1 on failure.
int listenOnLoopback(sockaddr_in &address)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0
        || ::listen(fd, 1) != 0
        || ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &size) != 0) {
        if (fd >= 0)
            ::close(fd);
        return -1;
    }
    return fd;
}

// Whether `events` came on `fd` within a bounded time.
bool polled(int fd, short events)
{
    const QDeadlineTimer deadline(scaled(10000));
    pollfd entry{ fd, events, 0 };
    while (!deadline.hasExpired()) {
        entry.revents = 0;
        const int ready = ::poll(&entry, 1, int(std::max<qint64>(deadline.remainingTime(), 1)));
        if (ready > 0 && (entry.revents & events))
            return true;
        if (ready < 0 && errno != EINTR)
            return false;
    }
    return false;
}

// The bytes `fd` has sent that its peer's system has not acknowledged yet (SIOCOUTQ).
bool allAcknowledged(int fd)
{
    const QDeadlineTimer deadline(scaled(10000));
    int queued = 0;
    while (::ioctl(fd, TIOCOUTQ, &queued) == 0 && queued > 0 && !deadline.hasExpired())
        ::usleep(2000);
    return ::ioctl(fd, TIOCOUTQ, &queued) == 0 && queued == 0;
}

} // namespace

class TestSocketReceiveQueue : public QObject
{
    Q_OBJECT

private slots:
    void connectedStream_data();
    void connectedStream();
    void noConnection();
};

void TestSocketReceiveQueue::connectedStream_data()
{
    QTest::addColumn<int>("ending");
    QTest::addColumn<int>("bytes"); // sent by the peer before the ending
    QTest::addColumn<bool>("stopped");

    QTest::newRow("open both ways, nothing sent") << int(OpenBothWays) << 0 << false;
    QTest::newRow("open both ways, bytes waiting") << int(OpenBothWays) << 1000 << false;
    QTest::newRow("the peer's end of the stream, bytes waiting")
        << int(PeerEndsStream) << 1000 << true;
    QTest::newRow("the peer's end of the stream, nothing waiting")
        << int(PeerEndsStream) << 0 << true;
    QTest::newRow("the peer's reset, bytes waiting") << int(PeerResets) << 1000 << true;
    QTest::newRow("this side's end of the stream, the peer still sends")
        << int(ThisSideEndsStream) << 1000 << false;
    QTest::newRow("both ends of the stream") << int(BothEnd) << 0 << true;
}

// What waits unread is counted as it is, and the peer counts as stopped once its end of the
// stream or its reset has come, never for this side's own end.
void TestSocketReceiveQueue::connectedStream()
{
    QFETCH(int, ending);
    QFETCH(int, bytes);
    QFETCH(bool, stopped);

    sockaddr_in address{};
    Descriptor listener(listenOnLoopback(address));
    QVERIFY(listener.get() >= 0);
    Descriptor local(::socket(AF_INET, SOCK_STREAM, 0));
    QVERIFY(local.get() >= 0);
    QCOMPARE(::connect(local.get(), reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    Descriptor peer(::accept(listener.get(), nullptr, nullptr));
    QVERIFY(peer.get() >= 0);

    if (ending == ThisSideEndsStream || ending == BothEnd) {
        QCOMPARE(::shutdown(local.get(), SHUT_WR), 0);
        QVERIFY(polled(peer.get(), POLLRDHUP)); // the peer has our end
    }
    if (bytes > 0) {
        const QByteArray data(bytes, 'x');
        QCOMPARE(::send(peer.get(), data.constData(), size_t(data.size()), 0), ssize_t(bytes));
        QVERIFY(allAcknowledged(peer.get()));
    }
    switch (ending) {
    case PeerEndsStream:
    case BothEnd:
        QCOMPARE(::shutdown(peer.get(), SHUT_WR), 0);
        QVERIFY(polled(local.get(), POLLRDHUP));
        break;
    case PeerResets: {
        const linger abrupt{ 1, 0 };
        QCOMPARE(::setsockopt(peer.get(), SOL_SOCKET, SO_LINGER, &abrupt, sizeof abrupt), 0);
        peer.reset();
        QVERIFY(polled(local.get(), POLLERR | POLLHUP));
        break;
    }
    default:
        if (bytes > 0)
            QVERIFY(polled(local.get(), POLLIN));
        break;
    }

    QCOMPARE(platform::unreadSocketBytes(local.get()), qint64(bytes));
    QCOMPARE(platform::peerHasStoppedSending(local.get()), stopped);
}

// Without a connected stream there is nothing to count and no peer to have stopped.
void TestSocketReceiveQueue::noConnection()
{
    QCOMPARE(platform::unreadSocketBytes(-1), qint64(-1));
    QCOMPARE(platform::peerHasStoppedSending(-1), false);

    sockaddr_in address{};
    Descriptor listener(listenOnLoopback(address));
    QVERIFY(listener.get() >= 0);
    QCOMPARE(platform::unreadSocketBytes(listener.get()), qint64(-1));
    QCOMPARE(platform::peerHasStoppedSending(listener.get()), false);
}

QTEST_GUILESS_MAIN(TestSocketReceiveQueue)
#include "tst_socketReceiveQueue.moc"
