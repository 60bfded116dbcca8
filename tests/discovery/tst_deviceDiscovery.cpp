/*
 * Checks a discovery engine mostly without a network: a Python script builds the DNS response,
 * feed() hands it to handleDatagram() on the test's own thread with a made-up sender, and a
 * RecordingListener holds what the engine reported. Such tests need no waiting, because the
 * reports can be read as soon as feed() returns. Only the stop test and some of the diagnostics
 * scenes start the engine's thread. The diagnostics test also redirects the Qt message handler and
 * standard output, which belong to the whole process, and puts both back before it checks its
 * results.
 */
#include "DeviceDiscovery.h"
#include "RecordingListener.h"

#include "TestSupport.h"

#include <QElapsedTimer>
#include <QMutex>
#include <QTemporaryFile>
#include <QTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>

using namespace orvane::infra;
using namespace nimbrel::test;

namespace {

// A response built by dnspython; arguments as mdns_oracle.py's "robot" command takes them.
QByteArray announcement(const QStringList &arguments = {})
{
    // The script prints the message as hex text. A failed run ends the whole test program through
    // qFatal, since an empty datagram would let the tests that expect no report pass for the wrong
    // reason.
    const ProcessResult result = runProcess(
        python(),
        QStringList{ sourceDir() + "/tests/discovery/mdns_oracle.py", "robot" } + arguments);
    if (!result.finished || result.exitCode != 0)
        qFatal("mdns_oracle.py failed: %s", result.err.constData());
    return QByteArray::fromHex(result.out.trimmed());
}

// A socket address with the length that belongs to its family, as handleDatagram() takes them. The
// storage type is large and aligned enough for IPv4 and IPv6, and starts zeroed so that fields not
// set below are 0.
struct Sender
{
    sockaddr_storage address{};
    socklen_t length = 0;
};

Sender sender(const char *text)
{
    Sender s;
    // A colon occurs in IPv6 text but not in dotted IPv4 text, so it decides the family.
    if (std::strchr(text, ':')) {
        auto *in6 = reinterpret_cast<sockaddr_in6 *>(&s.address);
        in6->sin6_family = AF_INET6;
        in6->sin6_port = htons(5353);
        inet_pton(AF_INET6, text, &in6->sin6_addr);
        // A link-local address is ambiguous without an interface, and inet_pton() does not set
        // one. For "fe80::2" the first byte is 0xfe, so the scope becomes 1 and the engine is
        // expected to report "fe80::2%lo".
        if (in6->sin6_addr.s6_addr[0] == 0xfe)
            in6->sin6_scope_id = 1; // "lo" everywhere
        s.length = sizeof(sockaddr_in6);
    } else {
        auto *in = reinterpret_cast<sockaddr_in *>(&s.address);
        in->sin_family = AF_INET;
        in->sin_port = htons(5353);
        inet_pton(AF_INET, text, &in->sin_addr);
        s.length = sizeof(sockaddr_in);
    }
    return s;
}

// The defaults stand for one IPv4 device heard on socket 7; the number is only passed along and
// compared in the report, so no such socket has to be open. Another sender address makes the
// engine keep a separate record, even for the same datagram.
void feed(DeviceDiscovery &engine, const QByteArray &datagram, const char *from = "192.0.2.2",
          int socket = 7)
{
    const Sender s = sender(from);
    engine.handleDatagram(socket, reinterpret_cast<const sockaddr *>(&s.address), s.length,
                          reinterpret_cast<const std::uint8_t *>(datagram.constData()),
                          std::size_t(datagram.size()));
}

// Gives nullopt both for a missing key and for a key stored without a value; a test that must tell
// them apart also looks at txtEntries.count().
std::optional<std::string> txt(const NetworkDeviceInfo &info, const char *key)
{
    const auto found = info.txtEntries.find(key);
    return found == info.txtEntries.end() ? std::nullopt : found->second;
}

// Every logged line of the engine's category, from any thread.
QMutex g_linesMutex;
QStringList g_lines;
// The handler that was active before captureLine; it gets the lines of other categories and is
// installed again at the end of the diagnostics test.
QtMessageHandler g_previousHandler = nullptr;

void captureLine(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    // Lines of the engine's category are kept and not passed on. The lock is needed because the
    // engine's thread logs while the test's thread reads.
    if (QLatin1String(context.category) == QLatin1String("Brastel.DeviceDiscovery")) {
        QMutexLocker lock(&g_linesMutex);
        g_lines << message;
        return;
    }
    g_previousHandler(type, context, message);
}

// Returns a copy, so the caller can search it while the engine's thread appends further lines.
QStringList loggedLines()
{
    QMutexLocker lock(&g_linesMutex);
    return g_lines;
}

// What is written to the process's standard output while it lives.
class StdoutCapture
{
public:
    // Redirects the file descriptor and not just a stream, so output through std::cout, stdio or a
    // direct write is caught alike. Flushing first sends text that was already buffered to the
    // real output instead of into the file.
    StdoutCapture()
    {
        m_file.open();
        std::cout.flush();
        std::fflush(stdout);
        m_saved = ::dup(STDOUT_FILENO);
        ::dup2(m_file.handle(), STDOUT_FILENO);
    }
    ~StdoutCapture() { restore(); }
    // Puts the real output back and returns what was caught. It may be called more than once:
    // later calls, such as the destructor's, find m_saved at -1 and only read the file again.
    QByteArray restore()
    {
        if (m_saved >= 0) {
            // The buffers must be emptied while the descriptor still points to the file; otherwise
            // captured text would come out on the real output later.
            std::cout.flush();
            std::fflush(stdout);
            ::dup2(m_saved, STDOUT_FILENO);
            ::close(m_saved);
            m_saved = -1;
        }
        // The redirected descriptor shares its file position with m_file, so the writes left it at
        // the end.
        m_file.seek(0);
        return m_file.readAll();
    }

private:
    // Removed from disk when the capture is destroyed.
    QTemporaryFile m_file;
    // A duplicate of the real output's descriptor while capturing, -1 otherwise.
    int m_saved = -1;
};

} // namespace

class TestDeviceDiscovery : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs these slots in the order of declaration. A slot ending in _data is not a test
    // itself but supplies the rows for the slot of the same name.
    void compressedResponseMakesOneDevice();
    void reportedOnceWhenTheLastRecordArrives();
    void incompleteRecordsAreNotReported_data();
    void incompleteRecordsAreNotReported();
    void goodbyes();
    void eachAddressFamilyIsItsOwnRecord();
    void repeatedAnswersChangeNothing();
    void shortSrvData();
    void pendingRecordsAreBounded();
    void stopReturnsAtOnce();
    void diagnosticsGoToTheLog_data();
    void diagnosticsGoToTheLog();
};

void TestDeviceDiscovery::compressedResponseMakesOneDevice()
{
    const QByteArray datagram = announcement();
    // Pins the input: if the script starts to build a different message, this fails before the
    // engine is blamed.
    QCOMPARE(datagram.size(), 141);
    RecordingListener listener;
    // The engine gets a plain pointer to the listener. Declaring the listener first means that it
    // is destroyed last and outlives the engine; the other tests keep the same order.
    DeviceDiscovery engine(&listener, 12, "_ssh._tcp.local");
    feed(engine, datagram);
    const auto reports = listener.reports();
    QCOMPARE(reports.size(), 1);
    QVERIFY(reports[0].added);
    const NetworkDeviceInfo &info = reports[0].info;
    QCOMPARE(info.hostName, "robot-1.local");
    QCOMPARE(info.serviceName, "robot-1");
    QCOMPARE(info.port, 2222);
    QCOMPARE(txt(info, "orvane_device_type"), std::optional<std::string>("sorvyn"));
    QCOMPARE(txt(info, "orvane_device_serial"), std::optional<std::string>("1234"));
    // Address and socket come from feed()'s defaults, showing that the report carries where the
    // datagram was received from.
    QCOMPARE(info.address, "192.0.2.2");
    QCOMPARE(info.addressFamily, 0u);
    QCOMPARE(info.socket, 7);
    // Once complete, the record has moved from the pending ones to the known ones.
    QCOMPARE(engine.pendingCount(), 0u);
    QCOMPARE(engine.knownCount(), 1u);
}

void TestDeviceDiscovery::reportedOnceWhenTheLastRecordArrives()
{
    RecordingListener listener;
    DeviceDiscovery engine(&listener, 12, "_ssh._tcp.local");
    // The records arrive in three datagrams, TXT first and SRV last, so the engine has to gather
    // them in whatever order they come. Nothing may be reported until the third.
    feed(engine, announcement({ "records=txt" }));
    feed(engine, announcement({ "records=a,ptr" }));
    QCOMPARE(listener.reports().size(), 0);
    feed(engine, announcement({ "records=srv" }));
    QCOMPARE(listener.reports().size(), 1);
    // An empty value counts the key as present.
    feed(engine,
         announcement({ "name=robot-2", "txt=orvane_device_type=|orvane_device_serial=9" }));
    QCOMPARE(listener.reports().size(), 2);
    QCOMPARE(txt(listener.reports()[1].info, "orvane_device_type"), std::nullopt);
    QVERIFY(listener.reports()[1].info.txtEntries.count("orvane_device_type"));
}

void TestDeviceDiscovery::incompleteRecordsAreNotReported_data()
{
    QTest::addColumn<QStringList>("arguments");
    // A record needs a PTR, an SRV and a TXT with both the type and the serial key; each row
    // leaves something out. The bar separates TXT strings, so the third row sends "=x", which has
    // no key, and "novalue", which has no equals sign.
    QTest::newRow("no serial") << QStringList{ "txt=orvane_device_type=sorvyn" };
    QTest::newRow("no type") << QStringList{ "txt=orvane_device_serial=1" };
    QTest::newRow("no acceptable string") << QStringList{ "txt==x|novalue" };
    QTest::newRow("no PTR") << QStringList{ "records=srv,txt" };
    QTest::newRow("no SRV") << QStringList{ "records=ptr,txt" };
    QTest::newRow("no TXT") << QStringList{ "records=ptr,srv,a" };
}

void TestDeviceDiscovery::incompleteRecordsAreNotReported()
{
    QFETCH(QStringList, arguments);
    RecordingListener listener;
    DeviceDiscovery engine(&listener, 12, "_ssh._tcp.local");
    feed(engine, announcement(arguments));
    QCOMPARE(listener.reports().size(), 0);
    // The record is kept, not dropped, so that a later datagram can still complete it.
    QCOMPARE(engine.pendingCount(), 1u);
}

void TestDeviceDiscovery::goodbyes()
{
    RecordingListener listener;
    DeviceDiscovery engine(&listener, 12, "_ssh._tcp.local");
    // A PTR with a time to live of 0 is how mDNS withdraws a service.
    const QByteArray goodbye = announcement({ "ttl=0", "records=ptr" });
    feed(engine, goodbye); // never reported: nothing
    feed(engine, announcement({ "records=ptr,srv" }));
    feed(engine, goodbye); // never complete: nothing, its pending record stays
    QCOMPARE(listener.reports().size(), 0);
    QCOMPARE(engine.pendingCount(), 1u);
    // This completes the pending record and gives the first report. Of the two goodbyes that
    // follow, the first gives the removal and the second finds nothing known, so the total is 2.
    feed(engine, announcement());
    feed(engine, goodbye);
    feed(engine, goodbye);
    const auto reports = listener.reports();
    QCOMPARE(reports.size(), 2);
    QVERIFY(reports[0].added);
    QVERIFY(!reports[1].added);
    QCOMPARE(reports[1].info.serviceName, "robot-1");
    QCOMPARE(engine.knownCount(), 0u);
    // A goodbye from another sender is another record.
    feed(engine, announcement());
    feed(engine, goodbye, "192.0.2.3");
    QCOMPARE(listener.reports().size(), 3);
}

void TestDeviceDiscovery::eachAddressFamilyIsItsOwnRecord()
{
    RecordingListener listener;
    DeviceDiscovery engine(&listener, 12, "_ssh._tcp.local");
    feed(engine, announcement(), "192.0.2.2");
    feed(engine, announcement(), "fe80::2");
    const auto reports = listener.reports();
    QCOMPARE(reports.size(), 2);
    // The engine numbers the families itself, 0 for IPv4 and 1 for IPv6; these are not the AF_
    // constants.
    QCOMPARE(reports[0].info.addressFamily, 0u);
    QCOMPARE(reports[1].info.addressFamily, 1u);
    QCOMPARE(reports[1].info.address, "fe80::2%lo");
    QCOMPARE(reports[1].info.hostName, reports[0].info.hostName);
}

void TestDeviceDiscovery::repeatedAnswersChangeNothing()
{
    RecordingListener listener;
    DeviceDiscovery engine(&listener, 12, "_ssh._tcp.local");
    feed(engine, announcement());
    // The device is already known, so the changed port and serial neither cause a report nor alter
    // the first one, which keeps 2222.
    feed(engine, announcement({ "port=22", "serial=5" }));
    QCOMPARE(listener.reports().size(), 1);
    QCOMPARE(listener.reports()[0].info.port, 2222);
    // Another service's PTR is not ours.
    feed(engine,
         QByteArray::fromHex(
             announcement({ "records=ptr" }).toHex().replace("045f737368", "045f667470")));
    // The replaced pattern and its substitute are both 5 bytes long, so the lengths and name
    // pointers elsewhere in the message stay valid.
    QCOMPARE(listener.reports().size(), 1);
}

void TestDeviceDiscovery::shortSrvData()
{
    // SRV data of 7 bytes: seen, port 0, empty host name.
    QByteArray datagram = announcement({ "records=srv" });
    // Index of the first data byte, counted from the end because the SRV data closes the datagram.
    // The two-byte length stands just before it, with its low byte at data - 1.
    const int data = int(datagram.size()) - 16; // 6 + label "robot-1" + pointer to "local"
    QCOMPARE(quint8(datagram[data - 1]), quint8(16)); // data length 16: 6 + "robot-1" + pointer
    // Length and datagram are cut together, so the message stays well formed: 7 bytes hold the 6
    // fixed ones and a single byte of the name.
    datagram[data - 1] = 7;
    datagram.truncate(data + 7);
    RecordingListener listener;
    DeviceDiscovery engine(&listener, 12, "_ssh._tcp.local");
    feed(engine, datagram);
    // The short SRV still counts as received, so PTR and TXT are enough to complete the record.
    feed(engine, announcement({ "records=ptr,txt" }));
    const auto reports = listener.reports();
    QCOMPARE(reports.size(), 1);
    QCOMPARE(reports[0].info.port, 0);
    QCOMPARE(reports[0].info.hostName, "");
}

// A network full of instances that never complete (or a hostile sender) must not grow the map
// of incomplete records without limit, and a real device still gets through.
void TestDeviceDiscovery::pendingRecordsAreBounded()
{
    RecordingListener listener;
    DeviceDiscovery engine(&listener, 12, "_ssh._tcp.local");
    const QByteArray ptr = announcement({ "records=ptr" });
    for (int i = 0; i < 5000; ++i)
        feed(engine, ptr, qPrintable(QStringLiteral("10.%1.%2.1").arg(i / 256).arg(i % 256)));
    // The limit is read from default settings, so the test follows a change of the default.
    QVERIFY2(engine.pendingCount() <= DeviceDiscoverySettings{}.maxPendingRecords,
             qPrintable(QString::number(engine.pendingCount())));
    // All records come in one datagram from a new sender, and this must work even after the flood.
    feed(engine, announcement());
    QCOMPARE(listener.reports().size(), 1);
}

// stop() wakes the thread out of its wait instead of waiting for it to time out.
void TestDeviceDiscovery::stopReturnsAtOnce()
{
    DeviceDiscoverySettings settings;
    // An empty list means that the addresses were read and there are none, so the thread has no
    // interface to work on.
    settings.localAddresses = [] { return std::vector<LocalAddress>{}; };
    // Both waits are long, so whichever one the thread is in, only being woken lets stop() finish
    // within the 5000 ms bound.
    settings.waitMs = 10000;
    settings.idleWaitMs = 10000;
    RecordingListener listener;
    DeviceDiscovery engine(&listener, 12, "_ssh._tcp.local", settings);
    engine.start();
    QTest::qWait(50); // let the thread reach its wait; stop() must not depend on it
    QElapsedTimer timer;
    timer.start();
    engine.stop();
    // A stop that waited for the time-out takes all of its 10 s: the bound lies half-way, as far
    // from a prompt stop on a busy machine as from that wait.
    QVERIFY2(timer.elapsed() < settings.idleWaitMs / 2,
             qPrintable(QString::number(timer.elapsed())));
}

// The engine's diagnostics are log lines of its own category with the engine's texts; nothing of
// it reaches standard output, where it would stand outside the log's format.
void TestDeviceDiscovery::diagnosticsGoToTheLog_data()
{
    QTest::addColumn<QString>("scene");
    QTest::addColumn<QString>("expected"); // the start of one logged line

    QTest::newRow("start") << "none"
                           << "Starting network device discovery thread";
    QTest::newRow("no adapters") << "unreadable"
                                 << "Failed to get network adapter addresses";
    // The expected texts end before the socket number or query id, which differ from run to run.
    QTest::newRow("loopback address") << "loopback"
                                      << "Local IPv4 address: 127.0.0.5 (socket: ";
    QTest::newRow("service query") << "loopback"
                                   << "service query on interface 127.0.0.5 (id: ";
    QTest::newRow("foreign sender") << "datagram"
                                    << "Invalid origin address type";
}

void TestDeviceDiscovery::diagnosticsGoToTheLog()
{
    QFETCH(QString, scene);
    QFETCH(QString, expected);
    {
        // The list is shared by the rows; without clearing it, a line from an earlier row could
        // satisfy this one.
        QMutexLocker lock(&g_linesMutex);
        g_lines.clear();
    }
    g_previousHandler = qInstallMessageHandler(captureLine);
    StdoutCapture out;

    DeviceDiscoverySettings settings;
    settings.waitMs = 100;
    settings.idleWaitMs = 100;
    // No value at all means that reading the addresses failed, unlike the empty list of the last
    // branch.
    if (scene == QLatin1String("unreadable"))
        settings.localAddresses = [] { return std::optional<std::vector<LocalAddress>>{}; };
    else if (scene == QLatin1String("loopback"))
        settings.localAddresses = [] {
            return std::vector<LocalAddress>{ { "127.0.0.5", AF_INET, 1, true } };
        };
    else
        settings.localAddresses = [] { return std::vector<LocalAddress>{}; };
    RecordingListener listener;
    DeviceDiscovery engine(&listener, 12, "_ssh._tcp.local", settings);
    // Serves both as the condition to poll while the thread runs and as the final check.
    const auto found = [&] {
        const QStringList lines = loggedLines();
        // A service query line says whether sending succeeded; either is a logged line.
        return std::any_of(lines.begin(), lines.end(),
                           [&](const QString &line) { return line.contains(expected); });
    };
    if (scene == QLatin1String("datagram")) {
        // A Unix socket address is neither IPv4 nor IPv6. The call runs on this thread, so its log
        // line is there on return and the engine is not started.
        sockaddr_un local{};
        local.sun_family = AF_UNIX;
        const QByteArray datagram = announcement();
        engine.handleDatagram(7, reinterpret_cast<const sockaddr *>(&local), sizeof(local),
                              reinterpret_cast<const std::uint8_t *>(datagram.constData()),
                              std::size_t(datagram.size()));
    } else {
        engine.start();
        // The result is not needed here, since the check below decides; stopping first ends the
        // thread before the output and the handler are put back.
        waitFor(found, 5000);
        engine.stop();
    }
    // Must come before the checks, because Qt Test may print its own results to standard output
    // and they would end up in the file.
    const QByteArray written = out.restore();
    qInstallMessageHandler(g_previousHandler);

    QVERIFY2(found(), qPrintable(loggedLines().join(u'|')));
    QCOMPARE(written, QByteArray());
}

// Needs no display, as only a core application is created. The moc include that follows is
// required because the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(TestDeviceDiscovery)
#include "tst_deviceDiscovery.moc"
