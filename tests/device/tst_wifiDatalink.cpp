// The Wi-Fi link against peers written by others: `openssl s_server` as the device's TLS stream
// and a Python datagram peer (python3-cryptography) as its encrypted UDP side. Timings are
// shortened through the link's settings; one test keeps the real hello interval. Where a test
// shows that something does not happen, it waits many of the injected intervals.
#include "DatalinkManager.h"
#include "WifiDatalink.h"

#include "TestSupport.h"
#include "WifiTestPeers.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPointer>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTest>
#include <QThread>
#include <QUdpSocket>

#include <algorithm>
#include <functional>
#include <memory>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

using namespace nimbrel::test;
using namespace wifitest;

namespace {

const QHostAddress kDevice(QHostAddress::LocalHost);
constexpr int kHelloIntervalMs = 50;
constexpr int kReconnectDelayMs = 20;

WifiDatalinkSettings testSettings(quint16 streamPort, quint16 udpPort)
{
    WifiDatalinkSettings settings;
    settings.streamPort = streamPort;
    settings.deviceUdpPort = udpPort;
    settings.localUdpPort = 0;
    settings.helloIntervalMs = kHelloIntervalMs;
    settings.reconnectDelayMs = kReconnectDelayMs;
    // No host certificate unless a test provides one.
    settings.certificateFile = testRoot() + QStringLiteral("/absent/cert.pem");
    settings.privateKeyFile = testRoot() + QStringLiteral("/absent/prvtkey.pem");
    return settings;
}

QList<AbstractDataLink::DatalinkState> states(const QSignalSpy &spy)
{
    QList<AbstractDataLink::DatalinkState> list;
    for (const QList<QVariant> &arguments : spy)
        list.append(arguments.at(1).value<AbstractDataLink::DatalinkState>());
    return list;
}

// The system's own account of the connection to loopback port `port` in state `state` (from
// /proc/net/tcp: "01" ESTABLISHED, "08" CLOSE_WAIT, the other end having closed): the bytes
// received and not yet read ("rx_queue"); -1 while there is no such connection.
qint64 kernelUnread(quint16 port, const QByteArray &state)
{
    QFile table(QStringLiteral("/proc/net/tcp"));
    if (!table.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray remote = QByteArrayLiteral("0100007F:")
        + QByteArray::number(port, 16).toUpper().rightJustified(4, '0');
    for (const QByteArray &line : table.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        // sl local_address rem_address st tx_queue:rx_queue ...
        if (fields.size() > 4 && fields[2] == remote && fields[3] == state)
            return fields[4].split(':').value(1).toLongLong(nullptr, 16);
    }
    return -1;
}

qint64 kernelReceiveQueue(quint16 port)
{
    return kernelUnread(port, "01");
}

// Whether the other end has closed the connection to `port` with at least `unread` bytes received
// and not yet read.
bool kernelHoldsClose(quint16 port, qint64 unread)
{
    return kernelUnread(port, "08") >= unread;
}

// About 100 000 bytes of whole frames. No payload byte is ASCII, so no read of s_server's input
// can start with one of its command letters (a "Q" would end the connection).
QByteArrayList bulkFrames()
{
    QByteArrayList frames;
    for (int i = 0; i < 98; ++i)
        frames << frame(5, QByteArray(1018, char(0x80 | i)));
    return frames;
}

// The device's end of a link's stream, over TLS (`openssl s_server`) or plain TCP, driven while
// this thread is held: it hands its bytes and its close to the system without the event loop.
class HeldStreamDevice
{
public:
    bool start(bool tls, const QString &certificate, const QString &key)
    {
        m_tls = tls;
        return tls ? m_server.start(certificate, key) : m_plain.listen(QHostAddress::LocalHost, 0);
    }
    quint16 port() const { return m_tls ? m_server.port() : m_plain.serverPort(); }

    // Once the link reads Connected: the handshake is done, or the connection taken.
    bool accept()
    {
        if (m_tls)
            return waitFor([this] { return m_server.output().contains("CIPHER is"); }, 5000);
        if (!waitFor([this] { return m_plain.hasPendingConnections(); }, 5000))
            return false;
        m_device = m_plain.nextPendingConnection();
        return true;
    }

    // Whether all of `bytes` came to wait in the link's receive queue.
    bool send(const QByteArray &bytes)
    {
        if (m_tls) {
            m_server.send(bytes);
            if (!m_server.flushInput(5000))
                return false;
        } else {
            m_device->write(bytes);
            while (m_device->bytesToWrite() > 0)
                if (!m_device->waitForBytesWritten(scaled(5000)))
                    return false;
        }
        const QDeadlineTimer deadline(scaled(10000));
        while (kernelReceiveQueue(port()) < bytes.size() && !deadline.hasExpired())
            QThread::msleep(5);
        return kernelReceiveQueue(port()) >= bytes.size();
    }

    // Whether the close came to wait behind `unread` bytes the link has not read: over TLS a
    // close alert and the end of the stream, over plain TCP the end of the stream.
    bool close(qint64 unread)
    {
        if (m_tls) {
            // s_server reads a "Q" at the start of a read of its input as "close and exit": it
            // goes after send() has seen every frame out, never in the same read as the last.
            m_server.send("Q\n");
            if (!m_server.flushInput(5000))
                return false;
        } else {
            m_device->disconnectFromHost();
        }
        const QDeadlineTimer deadline(scaled(10000));
        while (!kernelHoldsClose(port(), unread) && !deadline.hasExpired())
            QThread::msleep(5);
        return kernelHoldsClose(port(), unread);
    }

private:
    bool m_tls = false;
    OpensslServer m_server;
    QTcpServer m_plain;
    QTcpSocket *m_device = nullptr;
};

// The device's end of a link's stream that ends with a reset (tests/device/stream_reset_peer.py,
// Python's own TLS). Once the connection is taken it is driven without the event loop, so that
// what it sends and its reset come to wait in the system while this thread is held.
class ResettingStreamDevice
{
public:
    ~ResettingStreamDevice()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.write("{\"quit\": true}\n");
            if (!m_process.waitForFinished(3000))
                m_process.kill();
            m_process.waitForFinished(3000);
        }
    }

    bool start(bool tls, const QString &certificate, const QString &key)
    {
        const QString script
            = QDir(sourceDir()).filePath(QStringLiteral("tests/device/stream_reset_peer.py"));
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(python(),
                        tls ? QStringList{ script, QStringLiteral("tls"), certificate, key }
                            : QStringList{ script, QStringLiteral("plain") });
        if (!m_process.waitForStarted(scaled(10000)) || !answered("ready"))
            return false;
        m_port = quint16(m_events.last().value(QStringLiteral("port")).toInt());
        return true;
    }
    quint16 port() const { return m_port; }

    // With the event loop running: over TLS the link's last handshake message goes out through it.
    bool accept()
    {
        return waitFor(
                   [this] {
                       poll();
                       return m_events.size() > 1;
                   },
                   10000)
            && m_events.last().value(QStringLiteral("event")) == QLatin1String("accepted");
    }

    // Whether the link's system acknowledged every byte of `bytes`; the last `withhold` bytes
    // on the wire (over TLS, of the records) are kept back until sendRest().
    bool send(const QByteArray &bytes, int withhold = 0)
    {
        return command(QJsonObject{ { QStringLiteral("send"), QString::fromLatin1(bytes.toHex()) },
                                    { QStringLiteral("withhold"), withhold } },
                       "sent");
    }
    bool sendRest() { return command(QJsonObject{ { QStringLiteral("rest"), true } }, "sent"); }
    bool reset() { return command(QJsonObject{ { QStringLiteral("reset"), true } }, "reset"); }
    // Ends the device's side of the stream (FIN, no TLS close alert); it still takes in what the
    // host sends.
    bool end() { return command(QJsonObject{ { QStringLiteral("end"), true } }, "ended"); }
    // What the host sent that waited at the device, taken in (over TLS, decrypted by the
    // device's end); empty also when the device does not answer.
    QByteArray read()
    {
        if (!command(QJsonObject{ { QStringLiteral("read"), true } }, "read"))
            return {};
        return QByteArray::fromHex(
            m_events.last().value(QStringLiteral("hex")).toString().toLatin1());
    }
    // From now on the device takes in everything the host sends, until the host's end of the
    // stream; drained() then tells what came.
    bool drain() { return command(QJsonObject{ { QStringLiteral("drain"), true } }, "draining"); }
    // Once the host's end of the stream came: the count ("bytes") and SHA-256 ("sha256", hex) of
    // what the device took in (over TLS, decrypted by the device's end); empty when it does not
    // answer.
    QJsonObject drained() { return answered("drained") ? m_events.last() : QJsonObject(); }
    // The bytes of the host that wait unread at the device; -1 when it does not answer.
    qint64 received()
    {
        if (!command(QJsonObject{ { QStringLiteral("received"), true } }, "received"))
            return -1;
        return m_events.last().value(QStringLiteral("bytes")).toInteger(-1);
    }

private:
    bool command(const QJsonObject &command, const char *answer)
    {
        m_process.write(QJsonDocument(command).toJson(QJsonDocument::Compact) + '\n');
        while (m_process.bytesToWrite() > 0)
            if (!m_process.waitForBytesWritten(scaled(5000)))
                return false;
        return answered(answer);
    }

    // Waits for the peer's next event without the event loop.
    bool answered(const char *event)
    {
        const qsizetype before = m_events.size();
        const QDeadlineTimer deadline(scaled(30000));
        while (m_events.size() == before && !deadline.hasExpired()) {
            m_process.waitForReadyRead(int(std::max<qint64>(deadline.remainingTime(), 1)));
            poll();
        }
        return m_events.size() > before
            && m_events.last().value(QStringLiteral("event")) == QLatin1String(event);
    }

    void poll()
    {
        m_pending += m_process.readAllStandardOutput();
        qsizetype newline;
        while ((newline = m_pending.indexOf('\n')) >= 0) {
            const QJsonDocument document = QJsonDocument::fromJson(m_pending.left(newline));
            m_pending.remove(0, newline + 1);
            if (document.isObject())
                m_events.append(document.object());
        }
    }

    QProcess m_process;
    QByteArray m_pending;
    QList<QJsonObject> m_events;
    quint16 m_port = 0;
};

// The system's own account of a socket: the bytes received and not yet read (FIONREAD), and
// whether the connection is over for it (TCP_CLOSE, as after a reset).
qint64 unreadOn(qintptr descriptor)
{
    int count = 0;
    return ::ioctl(int(descriptor), FIONREAD, &count) == 0 ? count : -1;
}

int tcpStateOn(qintptr descriptor)
{
    tcp_info info{};
    socklen_t size = sizeof info;
    return ::getsockopt(int(descriptor), IPPROTO_TCP, TCP_INFO, &info, &size) == 0 ? info.tcpi_state
                                                                                   : -1;
}

bool resetSeenOn(qintptr descriptor)
{
    return tcpStateOn(descriptor) == TCP_CLOSE;
}

// Whether the device's end of the stream (FIN) has reached the socket, which may still write.
bool endSeenOn(qintptr descriptor)
{
    return tcpStateOn(descriptor) == TCP_CLOSE_WAIT;
}

// Holds this thread until `seen` holds for the link's socket.
bool waitHeld(const std::function<bool()> &seen)
{
    const QDeadlineTimer deadline(scaled(10000));
    while (!seen() && !deadline.hasExpired())
        QThread::msleep(5);
    return seen();
}

// A link under a manager, as the device factory runs it, to a peer that never answers the
// manager's request for the device's information. The frames on channel 5 are kept apart by
// whether they came before or after the manager let the link go.
struct ManagedLink
{
    DatalinkManager manager;
    QPointer<WifiDatalink> link;
    int added = -1;
    QByteArrayList handedOn;
    QByteArrayList afterTheEnd;
    bool ended = false;

    ManagedLink(bool tls, const WifiDatalinkSettings &settings)
    {
        DatalinkTimings timings = manager.timings();
        timings.deviceInfoTimeoutMs = 3600000; // not what is tested here
        manager.setTimings(timings);
        link = new WifiDatalink(nullptr, kDevice, tls, true, settings);
        added = manager.addDatalink(link);
        QObject::connect(&manager, &DatalinkManager::DataReady, &manager,
                         [this](uint16_t channel, QByteArray packet) {
                             if (channel == 5)
                                 (ended ? afterTheEnd : handedOn) << frame(channel, packet);
                         });
        QObject::connect(&manager, &DatalinkManager::deviceNotAvailable, &manager,
                         [this] { ended = true; });
        link->initialise();
    }

    bool connected() const { return link && link->getState() == AbstractDataLink::Connected; }

    // Once the link is let go: what is wrong with the frames handed on against `sent` (all of
    // them, in order, none after the end), or nothing.
    QString framesAtTheEnd(const QByteArrayList &sent)
    {
        // Frames handed on late, if any, are given time to show.
        waitFor([&] { return handedOn.size() + afterTheEnd.size() >= sent.size(); }, 1000);
        if (!afterTheEnd.isEmpty())
            return QStringLiteral("%1 frames handed on after the link was let go, %2 before")
                .arg(afterTheEnd.size())
                .arg(handedOn.size());
        if (handedOn != sent)
            return QStringLiteral("%1 of %2 frames handed on, %3")
                .arg(handedOn.size())
                .arg(sent.size())
                .arg(handedOn.size() == sent.size() ? "not as sent" : "the rest missing");
        return {};
    }
};

// What the host does once the device's reset or end of stream waits for it.
enum AfterLeaving {
    ReadsOn, // nothing written: the link reads what waits, then meets the reset or the end
    WritesHeartbeat, // a frame written as the heartbeat is (out through the event loop)
    FlushesAtOnce, // a frame written and pushed out at once, as before a device lets its links go
    // Frames written while the device still sends and takes nothing in, until some wait in the
    // link itself; once the reset is there, the link is told to push them out.
    FlushesWaitingWrites,
};

} // namespace

class tst_WifiDatalink : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void tlsCarriesFramesBothWays();
    void hostCertificate_data();
    void hostCertificate();
    void selfTimeout_data();
    void selfTimeout();
    void streamErrors_data();
    void streamErrors();
    void datagramErrorKeepsStreamUp();
    void bytesWaitingWhileTheThreadIsHeld_data();
    void bytesWaitingWhileTheThreadIsHeld();
    void lastFramesBeforeTheDeviceCloses_data();
    void lastFramesBeforeTheDeviceCloses();
    void framesBeforeTheDeviceLeaves_data();
    void framesBeforeTheDeviceLeaves();
    void writeWhileAFrameIsPartlyIn_data();
    void writeWhileAFrameIsPartlyIn();
    void flushWithAFullSendBuffer_data();
    void flushWithAFullSendBuffer();
    void framesReadWhileAFrameIsHandled_data();
    void framesReadWhileAFrameIsHandled();

    void hostDatagrams_data();
    void hostDatagrams();
    void noDatagramBeforeKeys();
    void deviceDatagrams_data();
    void deviceDatagrams();
    void helloUntilDeviceAnswers_data();
    void helloUntilDeviceAnswers();
    void helloAtRealInterval();
    void busyDatagramPortFallsBack();

private:
    // A link over plain TCP to `stream` with encrypted datagrams to `udp`, keys not yet given.
    std::unique_ptr<WifiDatalink> datagramLink(const StreamPeer &stream, const UdpPeer &udp,
                                               WifiDatalinkSettings settings = {});

    QString m_dir;
    QString m_serverCertificate;
    QString m_serverKey;
    QString m_hostCertificate;
    QString m_hostKey;
    QString m_otherKey;
    QByteArray m_key;
    QByteArray m_iv;
};

void tst_WifiDatalink::initTestCase()
{
    m_dir = QDir(testRoot()).filePath(QStringLiteral("wifi"));
    QVERIFY(QDir().mkpath(m_dir));
    m_serverCertificate = m_dir + QStringLiteral("/server-cert.pem");
    m_serverKey = m_dir + QStringLiteral("/server-key.pem");
    m_hostCertificate = m_dir + QStringLiteral("/cert.pem");
    m_hostKey = m_dir + QStringLiteral("/prvtkey.pem");
    m_otherKey = m_dir + QStringLiteral("/other-key.pem");
    QVERIFY(makeCertificate(m_serverCertificate, m_serverKey, QStringLiteral("127.0.0.1")));
    QVERIFY(makeCertificate(m_hostCertificate, m_hostKey, QStringLiteral("nimbrel-host")));
    QVERIFY(makeCertificate(m_dir + QStringLiteral("/other-cert.pem"), m_otherKey,
                            QStringLiteral("other")));
    QVERIFY(QSslSocket::supportsSsl());
    m_key = randomBytes(32);
    m_iv = randomBytes(16);
}

void tst_WifiDatalink::tlsCarriesFramesBothWays()
{
    OpensslServer server;
    QVERIFY(server.start(m_serverCertificate, m_serverKey));

    // Driven by the link manager: once TLS is up it asks for the device information.
    DatalinkManager manager;
    auto *link = new WifiDatalink(nullptr, kDevice, true, true,
                                  testSettings(server.port(), freeUdpPort()));
    QSignalSpy successSpy(link, &WifiDatalink::connectionSuccesful);
    QCOMPARE(manager.addDatalink(link), 0); // cuts every earlier receiver off the link
    QSignalSpy stateSpy(link, &AbstractDataLink::datalinkStateSignal);
    link->initialise();
    QVERIFY(waitFor([&] { return link->getState() == AbstractDataLink::Connected; }, 10000));
    QCOMPARE(states(stateSpy), QList{ AbstractDataLink::Connected });
    QCOMPARE(successSpy.count(), 1);

    // Device-info request: frame header on channel 0 with length 74, then a channel-0 message of
    // type 0 and length 68.
    const QByteArray header = QByteArray::fromHex("cdab00004a00");
    QVERIFY(waitFor([&] { return server.output().contains(header); }, 5000));
    const QByteArray output = server.output();
    const qsizetype at = output.indexOf(header);
    QVERIFY(output.size() >= at + 74);
    QCOMPARE(output.mid(at + 6 + 4, 4).toHex(), QByteArray("00004400"));

    // A reliable frame of the largest size goes out whole.
    const QByteArray big = frame(5, pattern(1018, 'a'));
    link->sendPacket(5, true, big);
    QVERIFY(waitFor([&] { return server.output().contains(big); }, 5000));

    // Frames from the device, two in one write and one cut in two writes.
    QSignalSpy received(link, &AbstractDataLink::packetReceived);
    const QByteArray a = frame(1, "status");
    const QByteArray b = frame(6, pattern(300, 'm'));
    const QByteArray c = frame(9, pattern(40, 'f'));
    server.send(a + b + c.left(10));
    QVERIFY(waitFor([&] { return received.count() >= 2; })); // c's head has been read
    server.send(c.mid(10));
    QVERIFY(waitFor([&] { return received.count() >= 3; }, 5000));
    QCOMPARE(frames(received), (QByteArrayList{ a, b, c }));

    // Going away says nothing more: the owner may be half-destroyed itself.
    const qsizetype before = stateSpy.count();
    delete link;
    QCOMPARE(stateSpy.count(), before);
}

void tst_WifiDatalink::hostCertificate_data()
{
    QTest::addColumn<QString>("certificate");
    QTest::addColumn<QString>("key");
    QTest::addColumn<bool>("presented");

    // The device asks for a client certificate (optional): the host offers one only as a whole
    // pair; a lone or mismatched half must not break the TLS start.
    QTest::newRow("pair") << m_hostCertificate << m_hostKey << true;
    QTest::newRow("certificate without key")
        << m_hostCertificate << QStringLiteral("missing.pem") << false;
    QTest::newRow("key without certificate") << QStringLiteral("missing.pem") << m_hostKey << false;
    QTest::newRow("key of another certificate") << m_hostCertificate << m_otherKey << false;
    QTest::newRow("neither") << QStringLiteral("missing.pem") << QStringLiteral("missing2.pem")
                             << false;
}

void tst_WifiDatalink::hostCertificate()
{
    QFETCH(QString, certificate);
    QFETCH(QString, key);
    QFETCH(bool, presented);

    OpensslServer server;
    QVERIFY(server.start(m_serverCertificate, m_serverKey,
                         { QStringLiteral("-verify"), QStringLiteral("1") }));
    WifiDatalinkSettings settings = testSettings(server.port(), freeUdpPort());
    settings.certificateFile = QDir(m_dir).filePath(certificate);
    settings.privateKeyFile = QDir(m_dir).filePath(key);
    WifiDatalink link(nullptr, kDevice, true, true, settings);
    link.initialise();
    QVERIFY(waitFor([&] { return link.getState() != AbstractDataLink::Created; }, 10000));
    QCOMPARE(link.getState(), AbstractDataLink::Connected);

    // s_server prints the client certificate's subject once the handshake is done.
    QVERIFY(waitFor([&] { return server.output().contains("CIPHER is"); }, 5000));
    QCOMPARE(server.output().contains("nimbrel-host"), presented);
}

void tst_WifiDatalink::selfTimeout_data()
{
    QTest::addColumn<bool>("armed");
    QTest::addColumn<bool>("deviceTalks");
    QTest::addColumn<bool>("invalidAfterwards");

    QTest::newRow("armed, silent device") << true << false << true;
    QTest::newRow("disarmed, silent device") << false << false << false;
    QTest::newRow("armed, device talks, then falls silent") << true << true << true;
}

void tst_WifiDatalink::selfTimeout()
{
    QFETCH(bool, armed);
    QFETCH(bool, deviceTalks);
    QFETCH(bool, invalidAfterwards);

    // Scaled, so that a slow handshake on a busy machine does not pass for a silent device.
    const int handshakeMs = scaled(800);
    const int selfTimeoutMs = scaled(500);
    OpensslServer server;
    QVERIFY(server.start(m_serverCertificate, m_serverKey));
    WifiDatalinkSettings settings = testSettings(server.port(), freeUdpPort());
    settings.handshakeTimeoutMs = handshakeMs;
    settings.selfTimeoutMs = selfTimeoutMs;
    WifiDatalink link(nullptr, kDevice, true, true, settings);
    link.setSelfTimeoutArmed(armed);
    QSignalSpy stateSpy(&link, &AbstractDataLink::datalinkStateSignal);
    QSignalSpy received(&link, &AbstractDataLink::packetReceived);
    link.initialise();
    QVERIFY(waitFor([&] { return link.getState() == AbstractDataLink::Connected; }, 10000));

    QElapsedTimer clock;
    clock.start();
    if (deviceTalks) {
        // Every stream read restarts the time-out: the device talks well past the handshake
        // allowance and several time-outs, each frame read long before the time-out runs out.
        while (clock.elapsed() < handshakeMs + 2 * selfTimeoutMs) {
            const qsizetype before = received.count();
            server.send(frame(1, "alive"));
            QVERIFY(waitFor([&] { return received.count() > before; }));
            QCOMPARE(link.getState(), AbstractDataLink::Connected);
            QTest::qWait(selfTimeoutMs / 10);
        }
        clock.restart();
    }
    if (invalidAfterwards) {
        QVERIFY(waitFor([&] { return link.getState() == AbstractDataLink::Invalid; }, 10000));
        if (deviceTalks)
            QVERIFY2(clock.elapsed() >= selfTimeoutMs / 2,
                     qPrintable(QString::number(clock.elapsed())));
        QTest::qWait(3 * selfTimeoutMs); // the repeating timer must not report again
    } else {
        QTest::qWait(handshakeMs + 3 * selfTimeoutMs);
    }
    using S = AbstractDataLink;
    QCOMPARE(states(stateSpy),
             (invalidAfterwards ? QList{ S::Connected, S::Invalid } : QList{ S::Connected }));
}

void tst_WifiDatalink::streamErrors_data()
{
    QTest::addColumn<bool>("useSsl");
    QTest::addColumn<int>("peer"); // -1: nobody listens; else StreamPeer::Behaviour
    QTest::addColumn<int>("attempts");
    QTest::addColumn<bool>("connectedFirst");

    // Refused connections and failed handshakes are retried five times; the sixth failure ends
    // the link, and nothing is retried after that.
    QTest::newRow("refused, TLS") << true << -1 << 6 << false;
    QTest::newRow("refused, TCP") << false << -1 << 6 << false;
    QTest::newRow("handshake fails") << true << int(StreamPeer::NotTls) << 6 << false;
    // A closed stream ends the link at once.
    QTest::newRow("device closes, TCP") << false << int(StreamPeer::Close) << 1 << true;
    QTest::newRow("device closes during handshake") << true << int(StreamPeer::Close) << 1 << false;
}

void tst_WifiDatalink::streamErrors()
{
    QFETCH(bool, useSsl);
    QFETCH(int, peer);
    QFETCH(int, attempts);
    QFETCH(bool, connectedFirst);

    std::unique_ptr<StreamPeer> stream;
    quint16 port = freeTcpPort();
    if (peer >= 0) {
        stream = std::make_unique<StreamPeer>(StreamPeer::Behaviour(peer));
        port = stream->port();
    }
    WifiDatalink link(nullptr, kDevice, useSsl, true, testSettings(port, freeUdpPort()));
    QSignalSpy stateSpy(&link, &AbstractDataLink::datalinkStateSignal);
    link.initialise();
    auto *socket = link.findChild<QTcpSocket *>();
    QVERIFY(socket);
    QSignalSpy errorSpy(socket, &QAbstractSocket::errorOccurred);
    const auto tries = [&] { return stream ? stream->accepted() : int(errorSpy.count()); };

    QVERIFY(waitFor([&] { return link.getState() == AbstractDataLink::Invalid; }, 10000));
    QVERIFY(waitFor([&] { return tries() >= attempts; }));
    QTest::qWait(15 * kReconnectDelayMs); // fifteen retry delays: nothing may follow
    QCOMPARE(tries(), attempts);
    QList<AbstractDataLink::DatalinkState> expected;
    if (connectedFirst)
        expected.append(AbstractDataLink::Connected);
    expected.append(AbstractDataLink::Invalid);
    QCOMPARE(states(stateSpy), expected);
}

void tst_WifiDatalink::datagramErrorKeepsStreamUp()
{
    OpensslServer server;
    QVERIFY(server.start(m_serverCertificate, m_serverKey));
    const quint16 closedUdpPort = freeUdpPort();
    WifiDatalink link(nullptr, kDevice, true, true, testSettings(server.port(), closedUdpPort));
    // The device's stream stays silent throughout, and on a loaded machine this test outlasts
    // the link's own watchdog for a silent stream, which is not what is tested here.
    link.setSelfTimeoutArmed(false);
    QSignalSpy stateSpy(&link, &AbstractDataLink::datalinkStateSignal);
    QSignalSpy received(&link, &AbstractDataLink::packetReceived);
    link.initialise();
    auto *datagramSocket = link.findChild<QUdpSocket *>();
    QVERIFY(datagramSocket);
    QSignalSpy datagramErrors(datagramSocket, &QAbstractSocket::errorOccurred);
    QVERIFY(waitFor([&] { return link.getState() == AbstractDataLink::Connected; }, 10000));

    // Nobody listens on the device's datagram port: each hello comes back as an ICMP "port
    // unreachable", which the datagram socket reports as a refused connection.
    link.setAesKeys(m_key, m_iv);
    const auto refusals = [&] {
        return std::count_if(datagramErrors.cbegin(), datagramErrors.cend(), [](const auto &args) {
            return args.at(0).template value<QAbstractSocket::SocketError>()
                == QAbstractSocket::ConnectionRefusedError;
        });
    };
    QVERIFY(waitFor([&] { return refusals() >= 1; }));
    QCOMPARE(link.getState(), AbstractDataLink::Connected);
    QVERIFY(waitFor([&] { return refusals() >= 3; })); // and the hello carries on
    const QByteArray reliable = frame(1, "still here");
    link.sendPacket(1, true, reliable);
    QVERIFY(waitFor([&] { return server.output().contains(reliable); }, 5000));

    // Once the device listens, the datagram path works both ways again: the device hears the
    // hello, and its answer reaches the link and ends the hello.
    UdpPeer device;
    QVERIFY(device.start(m_key, m_iv, closedUdpPort));
    QVERIFY(waitFor([&] { return !device.datagrams().isEmpty(); }));
    const QByteArray answer = frame(1, "heard you");
    QVERIFY(device.command(sendCommand({ answer }, QStringLiteral("pkcs7"))));
    QVERIFY(waitFor([&] { return !received.isEmpty(); }));
    QCOMPARE(frames(received), QByteArrayList{ answer });
    QVERIFY(waitFor([&] { return !link.isHelloRunning(); }));
    QCOMPARE(states(stateSpy), QList{ AbstractDataLink::Connected });
}

std::unique_ptr<WifiDatalink> tst_WifiDatalink::datagramLink(const StreamPeer &stream,
                                                             const UdpPeer &udp,
                                                             WifiDatalinkSettings settings)
{
    settings.streamPort = stream.port();
    settings.deviceUdpPort = udp.port();
    auto link = std::make_unique<WifiDatalink>(nullptr, kDevice, false, true, settings);
    link->initialise();
    return link;
}

void tst_WifiDatalink::bytesWaitingWhileTheThreadIsHeld_data()
{
    QTest::addColumn<bool>("tls");
    QTest::newRow("TLS") << true;
    QTest::newRow("plain TCP") << false;
}

// When the heartbeat watchdog ends a link, the log says how much of the stream waits unread. The
// watchdog fires late when the thread was held up, and then nothing the device sent meanwhile
// has reached Qt's buffers: it waits in the system's queue and must be counted there (over TLS
// as the encrypted bytes they are). The oracle is the system's own account in /proc/net/tcp.
void tst_WifiDatalink::bytesWaitingWhileTheThreadIsHeld()
{
    QFETCH(bool, tls);
    const QByteArrayList sent = bulkFrames();
    const QByteArray bytes = sent.join();
    HeldStreamDevice device;
    QVERIFY(device.start(tls, m_serverCertificate, m_serverKey));
    const quint16 port = device.port();
    WifiDatalink link(nullptr, kDevice, tls, true, testSettings(port, freeUdpPort()));
    QSignalSpy received(&link, &AbstractDataLink::packetReceived);
    link.initialise();
    QVERIFY(waitFor([&] { return link.getState() == AbstractDataLink::Connected; }, 10000));
    QVERIFY(device.accept());

    // Held from here on: no event is handled until the count has been taken.
    QVERIFY2(device.send(bytes), qPrintable(QString::number(kernelReceiveQueue(port))));
    const qint64 queuedBefore = kernelReceiveQueue(port);
    QCOMPARE(received.count(), 0);
    const QString summary = link.receiveSummary();
    const qint64 queuedAfter = kernelReceiveQueue(port);
    qInfo().noquote() << "held:" << summary;

    const QRegularExpressionMatch waiting
        = QRegularExpression(QStringLiteral("\\((\\d+) (raw )?bytes waiting unread"))
              .match(summary);
    QVERIFY2(waiting.hasMatch(), qPrintable(summary));
    const qint64 reported = waiting.captured(1).toLongLong();
    QVERIFY2(reported >= queuedBefore && reported <= queuedAfter,
             qPrintable(QStringLiteral("%1 (the system held %2, then %3)")
                            .arg(summary)
                            .arg(queuedBefore)
                            .arg(queuedAfter)));
    const QString zero = tls ? QStringLiteral("(0 raw bytes waiting unread, still encrypted, and 0 "
                                              "decrypted)")
                             : QStringLiteral("(0 bytes waiting unread)");
    if (tls)
        QVERIFY2(
            summary.contains(QStringLiteral(" raw bytes waiting unread, still encrypted, and 0 "
                                            "decrypted)")),
            qPrintable(summary));
    else
        QCOMPARE(reported, qint64(bytes.size()));

    // Released: the link reads it all, and nothing waits any more.
    QVERIFY(waitFor([&] { return received.count() >= sent.size(); }, 10000));
    QCOMPARE(frames(received), sent);
    QVERIFY2(link.receiveSummary().contains(zero), qPrintable(link.receiveSummary()));
}

void tst_WifiDatalink::lastFramesBeforeTheDeviceCloses_data()
{
    QTest::addColumn<bool>("tls");
    QTest::newRow("TLS: close alert and end of stream") << true;
    QTest::newRow("plain TCP: end of stream") << false;
}

// A device that sends its last frames and then closes the stream (as at the end of a download)
// has said everything: what it sent reaches the manager's listeners before the manager lets the
// link go. Here it all arrives while this thread is held, so the link reads the frames and the
// end of the stream (over TLS, the close alert within the same read) in one go.
void tst_WifiDatalink::lastFramesBeforeTheDeviceCloses()
{
    QFETCH(bool, tls);
    const QByteArrayList sent = bulkFrames();
    const QByteArray bytes = sent.join();
    HeldStreamDevice device;
    QVERIFY(device.start(tls, m_serverCertificate, m_serverKey));
    const quint16 port = device.port();
    ManagedLink managed(tls, testSettings(port, freeUdpPort()));
    QCOMPARE(managed.added, 0);
    QVERIFY(waitFor([&] { return managed.connected(); }, 10000));
    QVERIFY(device.accept());

    // Held from here on: the device sends, then closes, and the system holds it all.
    QVERIFY2(device.send(bytes), qPrintable(QString::number(kernelReceiveQueue(port))));
    QVERIFY2(device.close(bytes.size()), qPrintable(QString::number(kernelReceiveQueue(port))));
    QVERIFY(managed.handedOn.isEmpty());

    QVERIFY(waitFor([&] { return managed.ended; }, 10000));
    const QString fault = managed.framesAtTheEnd(sent);
    QVERIFY2(fault.isEmpty(), qPrintable(fault));
}

void tst_WifiDatalink::framesBeforeTheDeviceLeaves_data()
{
    QTest::addColumn<bool>("tls");
    QTest::addColumn<bool>("reset"); // a reset, else the end of the device's stream
    QTest::addColumn<int>("afterLeaving");
    QTest::addColumn<bool>("pending");

    QTest::newRow("TLS: frames, reset, read") << true << true << int(ReadsOn) << true;
    QTest::newRow("TLS: frames, reset, heartbeat written")
        << true << true << int(WritesHeartbeat) << true;
    QTest::newRow("TLS: frames, reset, written out at once")
        << true << true << int(FlushesAtOnce) << true;
    QTest::newRow("TLS: reset alone, heartbeat written")
        << true << true << int(WritesHeartbeat) << false;
    QTest::newRow("plain TCP: frames, reset, read") << false << true << int(ReadsOn) << true;
    QTest::newRow("plain TCP: frames, reset, heartbeat written")
        << false << true << int(WritesHeartbeat) << true;
    QTest::newRow("plain TCP: frames, reset, written out at once")
        << false << true << int(FlushesAtOnce) << true;
    QTest::newRow("plain TCP: reset alone, written out at once")
        << false << true << int(FlushesAtOnce) << false;
    QTest::newRow("TLS: writes waiting, frames, reset, pushed out")
        << true << true << int(FlushesWaitingWrites) << true;
    QTest::newRow("plain TCP: writes waiting, frames, reset, pushed out")
        << false << true << int(FlushesWaitingWrites) << true;

    QTest::newRow("TLS: frames, end of stream, read") << true << false << int(ReadsOn) << true;
    QTest::newRow("TLS: frames, end of stream, heartbeat written")
        << true << false << int(WritesHeartbeat) << true;
    QTest::newRow("TLS: frames, end of stream, written out at once")
        << true << false << int(FlushesAtOnce) << true;
    QTest::newRow("TLS: end of stream alone, heartbeat written")
        << true << false << int(WritesHeartbeat) << false;
    QTest::newRow("plain TCP: frames, end of stream, read")
        << false << false << int(ReadsOn) << true;
    QTest::newRow("plain TCP: frames, end of stream, heartbeat written")
        << false << false << int(WritesHeartbeat) << true;
    QTest::newRow("plain TCP: frames, end of stream, written out at once")
        << false << false << int(FlushesAtOnce) << true;
    QTest::newRow("plain TCP: end of stream alone, heartbeat written")
        << false << false << int(WritesHeartbeat) << false;
}

// A device that sends its last frames and then leaves has still said them: every frame the system
// received before the device left reaches the manager's listeners, whole and in order, before the
// manager lets the link go, also when the host writes first.
// - A reset (a device that closes its end while the host's heartbeat waits unread there sends
//   one): also when the host's write fails, and when the link is told to push out writes the
//   device never took in (the flush's write fails).
// - The end of the device's stream (FIN, no TLS close alert): the device still takes in what the
//   host sends, so a frame the host writes after the end came, whether or not anything waited
//   unread before it, reaches the device, and nothing else does.
// Here the frames and the reset or end arrive while this thread is held; the system's own account
// (FIONREAD, TCP_INFO) shows both waiting before the host acts.
void tst_WifiDatalink::framesBeforeTheDeviceLeaves()
{
    QFETCH(bool, tls);
    QFETCH(bool, reset);
    QFETCH(int, afterLeaving);
    QFETCH(bool, pending);
    const QByteArrayList sent = pending ? bulkFrames() : QByteArrayList{};
    const QByteArray bytes = sent.join();
    ResettingStreamDevice device;
    QVERIFY(device.start(tls, m_serverCertificate, m_serverKey));

    ManagedLink managed(tls, testSettings(device.port(), freeUdpPort()));
    QCOMPARE(managed.added, 0);
    QVERIFY(waitFor([&] { return managed.connected(); }, 10000));
    QVERIFY(device.accept());
    // The manager's request for the device's information is out (and, where the device reads on,
    // taken in): from here on the host writes only what a row writes.
    QVERIFY(
        waitFor([&] { return reset ? device.received() > 0 : !device.read().isEmpty(); }, 10000));
    auto *socket = managed.link->findChild<QTcpSocket *>();
    QVERIFY(socket);
    const qintptr descriptor = socket->socketDescriptor();
    if (afterLeaving == FlushesWaitingWrites) {
        // Over TLS the socket keeps plain bytes and, below them, encrypted ones.
        const auto waiting = [&] {
            const auto *secure = qobject_cast<QSslSocket *>(socket);
            return socket->bytesToWrite() + (secure ? secure->encryptedBytesToWrite() : 0);
        };
        for (int i = 0; i < 65536 && waiting() == 0; ++i)
            managed.link->sendPacket(1, true, frame(1, pattern(1018, 'w')));
        QVERIFY2(waiting() > 0, "the device's system took in every byte the host wrote");
    }
    const QByteArray heartbeat = frame(1, "still there?");

    // Held from here on: the device sends, then leaves, and the system holds it all.
    if (pending) {
        QVERIFY(device.send(bytes));
        QVERIFY2(unreadOn(descriptor) >= bytes.size(),
                 qPrintable(QString::number(unreadOn(descriptor))));
    }
    if (reset) {
        QVERIFY(device.reset());
        QVERIFY2(waitHeld([&] { return resetSeenOn(descriptor); }),
                 "the reset never reached the link's socket");
    } else {
        QVERIFY(device.end());
        QVERIFY2(waitHeld([&] { return endSeenOn(descriptor); }),
                 "the end of the stream never reached the link's socket");
    }
    QVERIFY(unreadOn(descriptor) >= bytes.size());
    QVERIFY(managed.handedOn.isEmpty());
    if (afterLeaving == WritesHeartbeat || afterLeaving == FlushesAtOnce)
        managed.link->sendPacket(1, true, heartbeat);
    if (afterLeaving == FlushesAtOnce || afterLeaving == FlushesWaitingWrites)
        managed.link->flushPendingWrites(QDeadlineTimer(scaled(5000)));

    QVERIFY(waitFor([&] { return managed.ended; }, 10000));
    const QString fault = managed.framesAtTheEnd(sent);
    QVERIFY2(fault.isEmpty(), qPrintable(fault));
    // Let go by the manager (deleted) or at least ended.
    QVERIFY(!managed.link || managed.link->getState() == AbstractDataLink::Invalid);
    if (!reset) // the device's side is open for reading
        QCOMPARE(device.read(), afterLeaving == ReadsOn ? QByteArray() : heartbeat);
}

void tst_WifiDatalink::framesReadWhileAFrameIsHandled_data()
{
    QTest::addColumn<bool>("tls");
    // Whether the device ends its stream (FIN, no TLS close alert) right after the rest: the
    // answer's write then reads what the system holds.
    QTest::addColumn<bool>("endsStream");
    QTest::newRow("TLS") << true << false;
    QTest::newRow("plain TCP") << false << false;
    QTest::newRow("TLS, the device ends its stream after the rest") << true << true;
    QTest::newRow("plain TCP, the device ends its stream after the rest") << false << true;
}

// A receiver that answers a frame at once writes while the link is still handing on what it
// read. What comes in meanwhile (the rest of a frame cut in two, and the frame after it) is
// handed on too, whole and in order, although the device sends nothing more after it; also when
// the device has ended its stream by then, so that the answer's write first reads the rest.
void tst_WifiDatalink::framesReadWhileAFrameIsHandled()
{
    QFETCH(bool, tls);
    QFETCH(bool, endsStream);
    HeldStreamDevice held;
    ResettingStreamDevice ending;
    QVERIFY(endsStream ? ending.start(tls, m_serverCertificate, m_serverKey)
                       : held.start(tls, m_serverCertificate, m_serverKey));
    const quint16 port = endsStream ? ending.port() : held.port();

    ManagedLink managed(tls, testSettings(port, freeUdpPort()));
    QCOMPARE(managed.added, 0);
    QVERIFY(waitFor([&] { return managed.connected(); }, 10000));
    QVERIFY(endsStream ? ending.accept() : held.accept());
    const qintptr descriptor = managed.link->findChild<QTcpSocket *>()->socketDescriptor();
    if (endsStream) // the manager's request for the device's information, taken in
        QVERIFY(waitFor([&] { return !ending.read().isEmpty(); }, 10000));

    const QByteArray first = frame(5, pattern(200, 'a'));
    const QByteArray second = frame(5, pattern(300, 'b'));
    const QByteArray third = frame(5, pattern(40, 'c'));
    const QByteArrayList sent{ first, second, third };
    bool sentTheRest = false;
    bool restWaited = false;
    // After the fixture's own account of the frame.
    connect(&managed.manager, &DatalinkManager::DataReady, this, [&](uint16_t channel, QByteArray) {
        if (channel != 5 || sentTheRest)
            return;
        // The answer to the first frame goes out while the rest of the second frame and the
        // third (and the end of the stream) wait in the system.
        sentTheRest = true;
        const QByteArray rest = second.mid(10) + third;
        restWaited = endsStream
            ? ending.send(rest) && ending.end() && waitHeld([&] { return endSeenOn(descriptor); })
            : held.send(rest);
        managed.link->sendPacket(7, true, frame(7, "answer"));
    });

    QVERIFY(endsStream ? ending.send(first + second.left(10)) : held.send(first + second.left(10)));
    if (endsStream) {
        QVERIFY(waitFor([&] { return managed.ended; }, 10000));
        QVERIFY(restWaited);
        const QString fault = managed.framesAtTheEnd(sent);
        QVERIFY2(fault.isEmpty(), qPrintable(fault));
        // The device still reads: the answer reached it, and nothing else did.
        QCOMPARE(ending.read(), frame(7, "answer"));
        return;
    }
    const bool allHandedOn = waitFor([&] { return managed.handedOn.size() >= 3; }, 5000);
    QVERIFY(restWaited);
    QVERIFY2(allHandedOn,
             qPrintable(QStringLiteral("%1 of 3 frames handed on").arg(managed.handedOn.size())));
    QCOMPARE(managed.handedOn, sent);
    QCOMPARE(managed.link->getState(), AbstractDataLink::Connected);
}

void tst_WifiDatalink::writeWhileAFrameIsPartlyIn_data()
{
    QTest::addColumn<bool>("tls");
    QTest::newRow("TLS: a record partly in") << true;
    QTest::newRow("plain TCP: a frame partly in") << false;
}

// A device that is still sending is never cut off by the host's own writes: a frame (over TLS,
// the record that carries it) whose start alone waits in the system while its end is still on
// the way when the host writes leaves the link up, and the frame is handed on once its end comes.
void tst_WifiDatalink::writeWhileAFrameIsPartlyIn()
{
    QFETCH(bool, tls);
    const QByteArrayList sent{ frame(5, pattern(300, 'a')), frame(5, pattern(200, 'b')) };
    ResettingStreamDevice device;
    QVERIFY(device.start(tls, m_serverCertificate, m_serverKey));

    ManagedLink managed(tls, testSettings(device.port(), freeUdpPort()));
    QCOMPARE(managed.added, 0);
    QVERIFY(waitFor([&] { return managed.connected(); }, 10000));
    QVERIFY(device.accept());
    QVERIFY(waitFor([&] { return device.received() > 0; }, 10000));
    const qintptr descriptor = managed.link->findChild<QTcpSocket *>()->socketDescriptor();

    QVERIFY(device.send(sent.first()));
    QVERIFY(waitFor([&] { return !managed.handedOn.isEmpty(); }, 10000));

    // Held: only the start of the second frame waits in the system as the host writes.
    QVERIFY(device.send(sent.last(), 40));
    const qint64 waiting = unreadOn(descriptor);
    QVERIFY(waiting > 0);
    managed.link->sendPacket(1, true, frame(1, "heartbeat"));
    managed.link->flushPendingWrites(QDeadlineTimer(scaled(5000)));
    QCOMPARE(managed.link->getState(), AbstractDataLink::Connected);
    // Nothing was read ahead of the socket's own reads: the system still holds it all.
    QCOMPARE(unreadOn(descriptor), waiting);

    QVERIFY(device.sendRest());
    QVERIFY(waitFor([&] { return managed.handedOn.size() >= sent.size(); }, 10000));
    QCOMPARE(managed.handedOn, sent);
    QVERIFY(!managed.ended);
    QCOMPARE(managed.link->getState(), AbstractDataLink::Connected);
}

void tst_WifiDatalink::flushWithAFullSendBuffer_data()
{
    QTest::addColumn<bool>("tls");
    QTest::newRow("TLS") << true;
    QTest::newRow("plain TCP") << false;
}

// A flush returns once everything the host wrote is out, also when the device took nothing in for
// a while: the system's send buffer is full and megabytes wait in the socket itself (over TLS,
// encrypted or not yet). The link is closed right after the flush, as a Pelto that says goodbye
// closes its links; the device, reading from the flush on, must then have every byte, in order.
// The oracle is the device's own count and digest of what came (over TLS, decrypted by Python's
// own TLS).
void tst_WifiDatalink::flushWithAFullSendBuffer()
{
    QFETCH(bool, tls);
    ResettingStreamDevice device;
    QVERIFY(device.start(tls, m_serverCertificate, m_serverKey));
    auto link = std::make_unique<WifiDatalink>(nullptr, kDevice, tls, true,
                                               testSettings(device.port(), freeUdpPort()));
    link->initialise();
    QVERIFY(waitFor([&] { return link->getState() == AbstractDataLink::Connected; }, 10000));
    QVERIFY(device.accept());
    auto *socket = link->findChild<QTcpSocket *>();
    QVERIFY(socket);
    const qintptr descriptor = socket->socketDescriptor();
    // The handshake's last messages read: a socket closed with bytes unread ends in a reset,
    // which would throw away what is still on its way to the device.
    QVERIFY(waitFor([&] { return unreadOn(descriptor) == 0; }, 5000));

    const auto waiting = [&] {
        const auto *secure = qobject_cast<QSslSocket *>(socket);
        return socket->bytesToWrite() + (secure ? secure->encryptedBytesToWrite() : 0);
    };
    constexpr qint64 heldInTheSocket = 4 << 20;
    QCryptographicHash written(QCryptographicHash::Sha256);
    qint64 count = 0;
    for (int i = 0; i < 65536 && waiting() < heldInTheSocket; ++i) {
        QByteArray payload = pattern(1018, char(i));
        qToLittleEndian<quint32>(quint32(i), payload.data());
        const QByteArray bytes = frame(5, payload);
        link->sendPacket(5, true, bytes);
        written.addData(bytes);
        count += bytes.size();
    }
    QVERIFY2(waiting() >= heldInTheSocket,
             qPrintable(QStringLiteral("%1 bytes wait in the socket").arg(waiting())));
    QCOMPARE(link->getState(), AbstractDataLink::Connected);

    QVERIFY(device.drain());
    link->flushPendingWrites(QDeadlineTimer(scaled(30000)));
    QCOMPARE(unreadOn(descriptor), 0);
    link.reset();

    const QJsonObject drained = device.drained();
    QVERIFY2(!drained.isEmpty(), "the device never saw the end of the host's stream");
    QCOMPARE(drained.value(QStringLiteral("bytes")).toInteger(-1), count);
    QCOMPARE(drained.value(QStringLiteral("sha256")).toString().toLatin1(),
             written.result().toHex());
}

void tst_WifiDatalink::hostDatagrams_data()
{
    QTest::addColumn<int>("frameSize");
    QTest::addColumn<int>("datagramSize");

    QTest::newRow("empty payload") << 6 << 16;
    QTest::newRow("one block exactly: a whole padding block") << 16 << 32;
    QTest::newRow("hello-sized") << 18 << 32;
    QTest::newRow("largest frame") << 1024 << 1040;
}

void tst_WifiDatalink::hostDatagrams()
{
    QFETCH(int, frameSize);
    QFETCH(int, datagramSize);

    StreamPeer stream(StreamPeer::Keep);
    UdpPeer udp;
    QVERIFY(udp.start(m_key, m_iv));
    auto link = datagramLink(stream, udp, testSettings(0, 0));
    QVERIFY(waitFor([&] { return link->getState() == AbstractDataLink::Connected; }));
    link->setAesKeys(m_key, m_iv);

    // The hello: one frame on channel 0 carrying the 12-byte channel-0 hello (type 2, length
    // 12, datalink version 1), encrypted and PKCS#7-padded to 32 bytes.
    QVERIFY(waitFor([&] { return !udp.datagrams().isEmpty(); }));
    const QJsonObject hello = udp.datagrams().first();
    QCOMPARE(hello.value(QStringLiteral("len")).toInt(), 32);
    QVERIFY(hello.value(QStringLiteral("pkcs7")).toBool());
    const QByteArray helloFrame
        = QByteArray::fromHex(hello.value(QStringLiteral("frame")).toString().toLatin1());
    QCOMPARE(helloFrame.size(), 18);
    QCOMPARE(helloFrame.left(6).toHex(), QByteArray("cdab00001200"));
    QCOMPARE(helloFrame.mid(10, 4).toHex(), QByteArray("02000c00"));
    QCOMPARE(helloFrame.mid(16, 2).toHex(), QByteArray("0100"));

    const QByteArray sent = frame(3, pattern(frameSize - 6, 's'));
    link->sendPacket(3, false, sent);
    const QString hex = QString::fromLatin1(sent.toHex());
    QJsonObject match;
    QVERIFY(waitFor([&] {
        for (const QJsonObject &d : udp.datagrams()) {
            if (d.value(QStringLiteral("frame")).toString() == hex)
                match = d;
        }
        return !match.isEmpty();
    }));
    QCOMPARE(match.value(QStringLiteral("len")).toInt(), datagramSize);
    QVERIFY(match.value(QStringLiteral("pkcs7")).toBool());
}

void tst_WifiDatalink::noDatagramBeforeKeys()
{
    StreamPeer stream(StreamPeer::Keep);
    UdpPeer udp;
    QVERIFY(udp.start(m_key, m_iv));
    auto link = datagramLink(stream, udp, testSettings(0, 0));
    QVERIFY(waitFor([&] { return link->getState() == AbstractDataLink::Connected; }));

    // Neither an unreliable frame nor keys of the wrong size may put anything on the wire.
    link->sendPacket(3, false, frame(3, "early"));
    link->setAesKeys(m_key.left(31), m_iv);
    link->setAesKeys(m_key, m_iv.left(15));
    link->sendPacket(3, false, frame(3, "still early"));
    QTest::qWait(8 * kHelloIntervalMs);
    QVERIFY(udp.sync());
    QVERIFY(udp.datagrams().isEmpty());

    link->setAesKeys(m_key, m_iv);
    QVERIFY(waitFor([&] { return udp.datagrams().size() >= 3; }));
    for (const QJsonObject &d : udp.datagrams()) {
        QVERIFY(d.value(QStringLiteral("len")).toInt() > 0);
        QVERIFY(d.value(QStringLiteral("pkcs7")).toBool());
    }
}

void tst_WifiDatalink::deviceDatagrams_data()
{
    QTest::addColumn<QList<QJsonObject>>("commands");
    QTest::addColumn<QByteArrayList>("expected");

    const QByteArray a = frame(1, "ack");
    const QByteArray b = frame(3, pattern(100, 'b'));
    const QByteArray c = frame(6, pattern(9, 'c')); // 15 bytes: one PKCS#7 byte
    const QByteArray d = frame(2, pattern(14, 'd')); // 20 bytes: twelve PKCS#7 bytes
    const QByteArray e = frame(9, pattern(10, 'e')); // 16 bytes: a whole PKCS#7 block
    const QByteArray big = frame(3, pattern(994, 'g')); // 1000 bytes: a 1008-byte datagram
    QByteArray looksPadded = frame(5, pattern(10, 'p')); // block-aligned, ends like PKCS#7
    looksPadded[14] = 2;
    looksPadded[15] = 2;
    QByteArray cut = frame(4, pattern(200, 'x'));
    cut.truncate(40);

    QTest::newRow("zero padding, two frames in one datagram")
        << QList{ sendCommand({ a, b }, QStringLiteral("zero")) } << QByteArrayList{ a, b };
    QTest::newRow("PKCS#7, several in a row") << QList{
        sendCommand({ c }, QStringLiteral("pkcs7")), sendCommand({ d }, QStringLiteral("pkcs7")),
        sendCommand({ e }, QStringLiteral("pkcs7")), sendCommand({ a, b }, QStringLiteral("pkcs7")),
        sendCommand({ c }, QStringLiteral("zero"))
    } << QByteArrayList{ c, d, e, a, b, c };
    QTest::newRow("block-aligned frame ending in padding-like bytes")
        << QList{ sendCommand({ looksPadded }, QStringLiteral("zero")),
                  sendCommand({ a }, QStringLiteral("pkcs7")) }
        << QByteArrayList{ looksPadded, a };
    QTest::newRow("1000-byte datagram dropped, 1008-byte one read")
        << QList{ rawCommand(randomBytes(1000)), sendCommand({ big }, QStringLiteral("zero")) }
        << QByteArrayList{ big };
    QTest::newRow("foreign source, wrong key, empty and garbage datagrams ignored") << QList{
        sendCommand({ a }, QStringLiteral("pkcs7"), QStringLiteral("foreign")),
        [&] {
            QJsonObject other = sendCommand({ a }, QStringLiteral("pkcs7"));
            other.insert(QStringLiteral("key"), QString::fromLatin1(randomBytes(32).toHex()));
            return other;
        }(),
        rawCommand({}), rawCommand(randomBytes(48)), sendCommand({ b }, QStringLiteral("pkcs7"))
    } << QByteArrayList{ b };
    // The cut frame's header promises more than the datagram holds: were it kept, the next
    // datagram's frame would be taken for its missing bytes.
    QTest::newRow("a cut-off frame does not swallow the next datagram")
        << QList{ sendCommand({ a, cut }, QStringLiteral("pkcs7")),
                  sendCommand({ c }, QStringLiteral("pkcs7")) }
        << QByteArrayList{ a, c };
    QTest::newRow("frames before a damaged header are kept")
        << QList{ sendCommand({ a, QByteArray(10, '\x11') }, QStringLiteral("zero")),
                  sendCommand({ e }, QStringLiteral("zero")) }
        << QByteArrayList{ a, e };
}

void tst_WifiDatalink::deviceDatagrams()
{
    QFETCH(QList<QJsonObject>, commands);
    QFETCH(QByteArrayList, expected);

    StreamPeer stream(StreamPeer::Keep);
    UdpPeer udp;
    QVERIFY(udp.start(m_key, m_iv));
    auto link = datagramLink(stream, udp, testSettings(0, 0));
    QSignalSpy received(link.get(), &AbstractDataLink::packetReceived);
    link->setAesKeys(m_key, m_iv);
    QVERIFY(waitFor([&] { return !udp.datagrams().isEmpty(); })); // the peer knows our endpoint

    for (const QJsonObject &command : std::as_const(commands))
        QVERIFY(udp.command(command));
    QVERIFY(deliverLastWord(udp, received));
    QCOMPARE(frames(received), expected + QByteArrayList{ lastWord() });
}

void tst_WifiDatalink::helloUntilDeviceAnswers_data()
{
    QTest::addColumn<QByteArrayList>("answer"); // the device's first datagram with frames
    QTest::addColumn<QString>("padding");
    QTest::addColumn<int>("paddingBytes"); // what the peer added

    const QString pkcs7 = QStringLiteral("pkcs7");
    QTest::newRow("PKCS#7, frame ends inside a block")
        << QByteArrayList{ frame(1, "x") } << pkcs7 << 9;
    // A frame that ends on a block boundary gets a whole block of sixteen 0x10 bytes.
    QTest::newRow("PKCS#7, frame ends on a block boundary")
        << QByteArrayList{ frame(1, pattern(10, 'w')) } << pkcs7 << 16;
    QTest::newRow("PKCS#7, two frames ending on a block boundary")
        << QByteArrayList{ frame(1, pattern(4, 'u')), frame(6, pattern(16, 'v')) } << pkcs7 << 16;
    QTest::newRow("PKCS#7, largest frame")
        << QByteArrayList{ frame(3, pattern(1018, 'l')) } << pkcs7 << 16;
    QTest::newRow("zeros, frame ends on a block boundary")
        << QByteArrayList{ frame(1, pattern(10, 'z')) } << QStringLiteral("zero") << 0;
}

void tst_WifiDatalink::helloUntilDeviceAnswers()
{
    QFETCH(QByteArrayList, answer);
    QFETCH(QString, padding);
    QFETCH(int, paddingBytes);

    StreamPeer stream(StreamPeer::Keep);
    UdpPeer udp;
    QVERIFY(udp.start(m_key, m_iv));
    auto link = datagramLink(stream, udp, testSettings(0, 0));
    QSignalSpy received(link.get(), &AbstractDataLink::packetReceived);
    QVERIFY(!link->isHelloRunning()); // encrypted: the hello waits for the keys
    link->setAesKeys(m_key, m_iv);
    QVERIFY(waitFor([&] { return udp.datagrams().size() >= 2; }));

    // Datagrams that carry no frame do not prove that the device heard us.
    QVERIFY(udp.command(rawCommand({})));
    QVERIFY(udp.command(rawCommand(QByteArray(32, '\0'))));
    QVERIFY(udp.command(
        sendCommand({ frame(1, "x") }, QStringLiteral("pkcs7"), QStringLiteral("foreign"))));
    qsizetype count = udp.datagrams().size();
    QVERIFY(waitFor([&] { return udp.datagrams().size() >= count + 3; }));
    QVERIFY(link->isHelloRunning());

    // The first frames from the device stop the hello, whatever padding follows them; the
    // padding is no frame, and later frames do not restart the hello.
    QVERIFY(udp.command(sendCommand(answer, padding)));
    QCOMPARE(udp.lastSent().value(QStringLiteral("padding")).toInt(), paddingBytes);
    QVERIFY(waitFor([&] { return !link->isHelloRunning(); }));
    QVERIFY(deliverLastWord(udp, received));
    QCOMPARE(frames(received), answer + QByteArrayList{ lastWord() });
    QVERIFY(udp.sync()); // every hello sent before the stop is counted
    count = udp.datagrams().size();
    QTest::qWait(10 * kHelloIntervalMs);
    QVERIFY(udp.sync());
    QCOMPARE(udp.datagrams().size(), count);

    // New keys (the device handed out others) start it again.
    link->setAesKeys(m_key, m_iv);
    QVERIFY(waitFor([&] { return udp.datagrams().size() > count; }));
}

void tst_WifiDatalink::helloAtRealInterval()
{
    StreamPeer stream(StreamPeer::Keep);
    UdpPeer udp;
    QVERIFY(udp.start(m_key, m_iv));
    WifiDatalinkSettings settings = testSettings(0, 0);
    settings.helloIntervalMs = WifiDatalinkSettings().helloIntervalMs;
    auto link = datagramLink(stream, udp, settings);
    link->setAesKeys(m_key, m_iv);
    QVERIFY(waitFor([&] { return udp.datagrams().size() >= 3; }, 6000));
    const QList<QJsonObject> hellos = udp.datagrams();
    const double span = hellos.at(2).value(QStringLiteral("t")).toDouble()
        - hellos.at(0).value(QStringLiteral("t")).toDouble();
    QVERIFY2(span > 1.7 && span < 2.3 * timeFactor(), qPrintable(QString::number(span)));
}

void tst_WifiDatalink::busyDatagramPortFallsBack()
{
    // Another program holds the datagram port exclusively: the link takes any free port and
    // the device learns it from the hello.
    QUdpSocket holder;
    QVERIFY(holder.bind(QHostAddress::Any, 0, QAbstractSocket::DontShareAddress));
    StreamPeer stream(StreamPeer::Keep);
    UdpPeer udp;
    QVERIFY(udp.start(m_key, m_iv));
    WifiDatalinkSettings settings = testSettings(stream.port(), udp.port());
    settings.localUdpPort = holder.localPort();
    WifiDatalink link(nullptr, kDevice, false, false, settings);
    QSignalSpy received(&link, &AbstractDataLink::packetReceived);
    QSignalSpy stateSpy(&link, &AbstractDataLink::datalinkStateSignal);
    link.initialise();
    QVERIFY(link.localUdpPort() != 0);
    QVERIFY(link.localUdpPort() != holder.localPort());

    // Plain datagrams: the hello starts at once and is the bare 18-byte frame.
    QVERIFY(waitFor([&] { return !udp.datagrams().isEmpty(); }));
    const QJsonObject hello = udp.datagrams().first();
    QCOMPARE(hello.value(QStringLiteral("from")).toInt(), int(link.localUdpPort()));
    QCOMPARE(hello.value(QStringLiteral("data")).toString().left(12),
             QStringLiteral("cdab00001200"));
    const QByteArray answer = frame(1, "plain");
    QVERIFY(udp.command(rawCommand(answer)));
    QVERIFY(waitFor([&] { return received.count() == 1; }));
    QCOMPARE(frames(received), QByteArrayList{ answer });
    // The failed bind was the datagram socket's business only.
    QCOMPARE(states(stateSpy), QList{ AbstractDataLink::Connected });
}

QTEST_GUILESS_MAIN(tst_WifiDatalink)
#include "tst_wifiDatalink.moc"
