#include "ManagerTestRig.h"
#include "OrvFactory.h"
#include "WifiDatalink.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <chrono>
#include <thread>

using namespace nimbrel::test;
using namespace managertest;

// The link manager's active link: the set-interface exchange with the device, the heartbeat that
// keeps the active link alive and the watchdog that ends it; and every protocol timer that must
// never end early, the Wi-Fi link's and the device factory's included.
class TestDatalinkManagerActiveLink : public QObject
{
    Q_OBJECT

private slots:
    void setInterfaceFlow();
    void refusedOrUnknownReplyChangesNothing();
    void setInterfaceReplyNeedsItsRequest_data();
    void setInterfaceReplyNeedsItsRequest();
    void unansweredRequestGivesTheLinkUp_data();
    void unansweredRequestGivesTheLinkUp();
    void heartbeatsKeepActiveLinkAlive();
    void watchdogTimeoutEndsActiveLink();
    void watchdogTimeoutWithoutActiveLink();
    void inactiveHeartbeatOnActiveLinkDisconnects();
    void deactivateStopsWatchdog();
    void protocolTimersNeverEndEarly_data();
    void protocolTimersNeverEndEarly();
};

namespace {

// A coarse timer is moved onto a whole second of the monotonic clock when one lies within 5 % of
// its interval, so one started a little (less than 5 % of its interval) past a whole second ends
// early, by that much, every time; a precise timer is never early wherever it starts. Only the
// start is placed: the checks hold at any start, so a busy machine that misses the place cannot
// make them fail.
void startPastAWholeSecond(int intervalMs)
{
    // The clock Qt's timers run on; a sleep, not the event loop, so that nothing else runs late.
    using namespace std::chrono;
    const milliseconds from(intervalMs / 40); // half of 5 %
    const milliseconds to(intervalMs / 25); // 4 %
    for (int tries = 0; tries < 5; ++tries) {
        const auto phase
            = duration_cast<milliseconds>(steady_clock::now().time_since_epoch()) % seconds(1);
        if (phase >= from && phase < to)
            return;
        std::this_thread::sleep_for((from + (to - from) / 2 - phase + seconds(1)) % seconds(1));
    }
}

// A plain TCP Wi-Fi link to `port` on loopback: its self time-out starts with the first stream
// data the other end sends, and nothing else ends it. No datagram goes out before keys are given.
WifiDatalinkSettings plainLinkTo(quint16 port, int selfTimeoutMs)
{
    WifiDatalinkSettings wifi;
    wifi.streamPort = port;
    wifi.deviceUdpPort = port;
    wifi.localUdpPort = 0;
    wifi.selfTimeoutMs = selfTimeoutMs;
    return wifi;
}

} // namespace

void TestDatalinkManagerActiveLink::setInterfaceFlow()
{
    DatalinkManager manager;
    manager.setTimings(steady());
    QSignalSpy active(&manager, &DatalinkManager::activeLinkTypeChanged);
    QSignalSpy connected(&manager, &DatalinkManager::isConnected);
    QSignalSpy wifiDone(&manager, &DatalinkManager::wifiConnectionCompleted);
    auto *usb = new FakeDataLink(AbstractDataLink::USB);
    auto *wifi = new FakeWifiLink;
    manager.addDatalink(usb);
    manager.addDatalink(wifi);

    // Without an active link: heartbeat starts, the request goes directly on the requested link.
    manager.setActiveDatalinkConnection(AbstractDataLink::USB);
    QCOMPARE(manager.getActiveLinkType(), AbstractDataLink::None);
    QVERIFY(manager.commChannel()->isHeartbeatRunning());
    QVERIFY(manager.commChannel()->isWatchdogRunning());
    QList<QByteArray> sets = messagesOn(usb, 1);
    QCOMPARE(sets.size(), 1);
    QCOMPARE(u16(sets.first(), 44), quint16(AbstractDataLink::USB));
    QCOMPARE(messagesOn(usb, 0).size(), 0); // the first heartbeat had no active link
    QCOMPARE(wifi->selfTimeoutArmed, QList<bool>{ true });

    usb->injectFrame(0, devmsg::setInterfaceReply(1, AbstractDataLink::USB, true));
    QVERIFY(waitFor([&] { return active.size() == 1; }, 2000));
    QCOMPARE(manager.getActiveLinkType(), AbstractDataLink::USB);
    QCOMPARE(connected.size(), 1);
    QVERIFY(connected.first().at(0).toBool());
    QCOMPARE(usb->activeChanges, QList<AbstractDataLink::LinkType>{ AbstractDataLink::USB });
    QCOMPARE(wifi->activeChanges, QList<AbstractDataLink::LinkType>{ AbstractDataLink::USB });
    QVERIFY(waitFor([&] { return messagesOn(usb, 0).size() >= 3; }, 2000)); // heartbeats flow
    QCOMPARE(messagesOn(usb, 0).first(), manager.commChannel()->heartbeatMessage());

    // Switching: the request for Wi-Fi travels on the active USB link.
    manager.setActiveDatalinkConnection(AbstractDataLink::WiFi);
    sets = messagesOn(usb, 1);
    QCOMPARE(sets.size(), 2);
    QCOMPARE(u16(sets.last(), 44), quint16(AbstractDataLink::WiFi));
    QCOMPARE(messagesOn(wifi, 1).size(), 0);
    QCOMPARE(wifi->selfTimeoutArmed.last(), false);
    usb->injectFrame(0, devmsg::setInterfaceReply(1, AbstractDataLink::WiFi, true));
    QVERIFY(waitFor([&] { return active.size() == 2; }, 2000));
    QCOMPARE(wifiDone.size(), 1);
    QCOMPARE(manager.getActiveLinkType(), AbstractDataLink::WiFi);
    const qsizetype wifiHeartbeats = messagesOn(wifi, 0).size();
    QVERIFY(waitFor([&] { return messagesOn(wifi, 0).size() > wifiHeartbeats; }, 2000));

    // Asking for the active link again sends nothing.
    const qsizetype before = messagesOn(wifi, 1).size() + messagesOn(usb, 1).size();
    manager.setActiveDatalinkConnection(AbstractDataLink::WiFi);
    QCOMPARE(messagesOn(wifi, 1).size() + messagesOn(usb, 1).size(), before);
}

void TestDatalinkManagerActiveLink::refusedOrUnknownReplyChangesNothing()
{
    DatalinkManager manager;
    manager.setTimings(steady());
    QSignalSpy active(&manager, &DatalinkManager::activeLinkTypeChanged);
    QSignalSpy replies(manager.commChannel(), &DatalinkCommChannel::SetActiveDatalinkReceived);
    auto *usb = new FakeDataLink(AbstractDataLink::USB);
    manager.addDatalink(usb);
    manager.setActiveDatalinkConnection(AbstractDataLink::USB);
    usb->injectFrame(0, devmsg::setInterfaceReply(1, AbstractDataLink::USB, false));
    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression("Ignoring set-interface reply for unknown datalink"));
    usb->injectFrame(0, devmsg::setInterfaceReply(1, 7, true));
    QVERIFY(waitFor([&] { return replies.size() == 2; }, 2000));
    QCOMPARE(active.size(), 0);
    QCOMPARE(manager.getActiveLinkType(), AbstractDataLink::None);
}

void TestDatalinkManagerActiveLink::setInterfaceReplyNeedsItsRequest_data()
{
    QTest::addColumn<bool>("withUsb"); // a USB link is held besides the active Wi-Fi link
    QTest::addColumn<int>("request"); // the link the host asks for next; -1: it asks nothing
    QTest::addColumn<bool>("usbGoesFirst"); // the USB link is removed before the answer arrives
    QTest::addColumn<int>("replyLink");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<int>("activeAfter");
    QTest::addColumn<bool>("ignored");

    const int none = AbstractDataLink::None;
    const int usb = AbstractDataLink::USB;
    const int wifi = AbstractDataLink::WiFi;
    QTest::newRow("USB accepted while no USB link is held")
        << false << -1 << false << usb << true << wifi << true;
    QTest::newRow("USB accepted, never asked")
        << true << -1 << false << usb << true << wifi << true;
    QTest::newRow("None accepted, never asked")
        << false << -1 << false << none << true << wifi << true;
    QTest::newRow("None refused, never asked")
        << false << -1 << false << none << false << wifi << true;
    QTest::newRow("Wi-Fi accepted while USB was asked for")
        << true << usb << false << wifi << true << wifi << true;
    QTest::newRow("USB accepted after the USB link went")
        << true << usb << true << usb << true << wifi << true;
    QTest::newRow("USB accepted as asked") << true << usb << false << usb << true << usb << false;
    QTest::newRow("USB refused as asked") << true << usb << false << usb << false << wifi << false;
    QTest::newRow("None accepted as asked")
        << false << none << false << none << true << none << false;
}

// The device's set-interface reply names a link. Taken without a request for that link, or for a
// link the host does not hold, it would point the active link at nothing: heartbeats and every
// service's writes would go nowhere while the device still read as connected.
void TestDatalinkManagerActiveLink::setInterfaceReplyNeedsItsRequest()
{
    QFETCH(bool, withUsb);
    QFETCH(int, request);
    QFETCH(bool, usbGoesFirst);
    QFETCH(int, replyLink);
    QFETCH(bool, accepted);
    QFETCH(int, activeAfter);
    QFETCH(bool, ignored);

    DatalinkManager manager;
    manager.setTimings(steady());
    auto *wifi = new FakeWifiLink;
    wifi->connectOnStart = true;
    manager.addDatalink(wifi);
    wifi->injectFrame(0, devmsg::heartbeat(1, "PX1", 1, false, AbstractDataLink::WiFi, 0));
    QVERIFY(waitFor([&] { return manager.isDeviceInfoReported(); }, 2000));
    manager.setActiveDatalinkConnection(AbstractDataLink::WiFi);
    wifi->injectFrame(0, devmsg::setInterfaceReply(1, AbstractDataLink::WiFi, true));
    QVERIFY(waitFor([&] { return manager.getActiveLinkType() == AbstractDataLink::WiFi; }, 2000));
    if (withUsb)
        manager.addDatalink(new FakeDataLink(AbstractDataLink::USB));
    if (request >= 0)
        manager.setActiveDatalinkConnection(AbstractDataLink::LinkType(request));
    if (usbGoesFirst)
        manager.removeDatalink(AbstractDataLink::USB);

    QSignalSpy active(&manager, &DatalinkManager::activeLinkTypeChanged);
    QSignalSpy connected(&manager, &DatalinkManager::isConnected);
    QSignalSpy replies(manager.commChannel(), &DatalinkCommChannel::SetActiveDatalinkReceived);
    const QRegularExpression warning("Ignoring set-interface reply");
    if (ignored)
        QTest::ignoreMessage(QtWarningMsg, warning);
    else
        QTest::failOnWarning(warning);
    wifi->injectFrame(0, devmsg::setInterfaceReply(1, quint16(replyLink), accepted));
    QVERIFY(replies.wait(scaled(2000)));

    QCOMPARE(int(manager.getActiveLinkType()), activeAfter);
    const bool switched = !ignored && accepted;
    QCOMPARE(active.size(), switched ? 1 : 0);
    QCOMPARE(connected.size(), switched ? 1 : 0);
    if (switched)
        QCOMPARE(connected.first().at(0).toBool(), activeAfter != AbstractDataLink::None);
    if (activeAfter == AbstractDataLink::WiFi) {
        // Heartbeats still reach the device on the link it really uses.
        const qsizetype sent = messagesOn(wifi, 0).size();
        QVERIFY(waitFor([&] { return messagesOn(wifi, 0).size() > sent + 1; }, 2000));
    }

    if (!ignored) {
        // The request has had its answer: a second copy is not another one.
        QTest::ignoreMessage(QtWarningMsg, warning);
        wifi->injectFrame(0, devmsg::setInterfaceReply(1, quint16(replyLink), accepted));
        QVERIFY(replies.wait(scaled(2000)));
        QCOMPARE(int(manager.getActiveLinkType()), activeAfter);
        QCOMPARE(active.size(), switched ? 1 : 0);
    }
}

void TestDatalinkManagerActiveLink::unansweredRequestGivesTheLinkUp_data()
{
    QTest::addColumn<bool>("switching"); // USB active, Wi-Fi asked for; else nothing active, USB
    QTest::addColumn<QString>("answer"); // "in time", "late" (after the wait) or "never"
    QTest::newRow("USB asked, never answered") << false << "never";
    QTest::newRow("USB asked, answered in time") << false << "in time";
    QTest::newRow("Wi-Fi asked beside the active USB, never answered") << true << "never";
    QTest::newRow("Wi-Fi asked beside the active USB, answered late") << true << "late";
    QTest::newRow("Wi-Fi asked beside the active USB, answered in time") << true << "in time";
}

// A device that does not answer the request for a link would stay with the manager, listed and
// selected, with its heartbeats keeping the watchdog content and nothing going anywhere. Once the
// wait for the answer is over the link asked for is given up: the device ends when that was its
// only link, and keeps the active link it had otherwise; an answer that comes after the wait is
// not taken. Answered in time, nothing is given up.
void TestDatalinkManagerActiveLink::unansweredRequestGivesTheLinkUp()
{
    QFETCH(bool, switching);
    QFETCH(QString, answer);
    const int wait = scaled(300);
    DatalinkTimings timings = steady();
    timings.setInterfaceTimeoutMs = wait;
    DatalinkManager manager;
    manager.setTimings(timings);
    QPointer<FakeDataLink> usb;
    AbstractDataLink::LinkType asked = AbstractDataLink::USB;
    if (switching) {
        usb = activateUsb(manager);
        QVERIFY(usb);
        manager.addDatalink(new FakeWifiLink);
        asked = AbstractDataLink::WiFi;
    } else {
        usb = new FakeDataLink(AbstractDataLink::USB);
        manager.addDatalink(usb);
    }
    const QPointer<AbstractDataLink> askedLink = manager.getDatalink(asked);
    QSignalSpy unanswered(&manager, &DatalinkManager::setInterfaceUnanswered);
    QSignalSpy gone(&manager, &DatalinkManager::deviceNotAvailable);
    QSignalSpy connected(&manager, &DatalinkManager::isConnected);
    QSignalSpy replies(manager.commChannel(), &DatalinkCommChannel::SetActiveDatalinkReceived);
    const QRegularExpression givenUp("did not answer the request for its (USB|WiFi) link");
    if (answer == QLatin1String("in time"))
        QTest::failOnWarning(givenUp);
    else
        QTest::ignoreMessage(QtWarningMsg, givenUp);
    manager.setActiveDatalinkConnection(asked);
    // The request travels on the active link, or on the link asked for when none is active.
    QCOMPARE(u16(messagesOn(usb, 1).last(), 44), quint16(asked));

    if (answer == QLatin1String("in time")) {
        usb->injectFrame(0, devmsg::setInterfaceReply(1, asked, true));
        QVERIFY(waitFor([&] { return manager.getActiveLinkType() == asked; }, 2000));
        QVERIFY(!waitFor([&] { return !unanswered.isEmpty(); }, quietPeriod(wait)));
        QCOMPARE(manager.getDatalink(asked), askedLink.data());
        QCOMPARE(gone.size(), 0);
        return;
    }
    QVERIFY(waitFor([&] { return !unanswered.isEmpty(); }, 20 * wait));
    QCOMPARE(unanswered.size(), 1);
    QCOMPARE(unanswered.first().at(0).value<AbstractDataLink::LinkType>(), asked);
    QCOMPARE(manager.getDatalink(asked), nullptr);
    QVERIFY(waitFor([&] { return askedLink.isNull(); }, 2000)); // deleted, not only let go
    if (switching) {
        // The device goes on over the link it uses; it was never told otherwise.
        QCOMPARE(manager.getActiveLinkType(), AbstractDataLink::USB);
        QVERIFY(manager.commChannel()->isWatchdogRunning());
        QCOMPARE(gone.size(), 0);
        QCOMPARE(connected.size(), 0);
    } else {
        // Its only link: the device ends, and no watchdog waits for a link that is not there.
        QCOMPARE(gone.size(), 1);
        QVERIFY(!manager.commChannel()->isWatchdogRunning());
    }

    if (answer == QLatin1String("late")) {
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Ignoring set-interface reply"));
        usb->injectFrame(0, devmsg::setInterfaceReply(1, asked, true));
        QVERIFY(waitFor([&] { return !replies.isEmpty(); }, 2000));
        QCOMPARE(manager.getActiveLinkType(), AbstractDataLink::USB);
        QCOMPARE(unanswered.size(), 1);
    }
}

// Device heartbeats every fifth of the watchdog time carry the link through two and a half
// watchdog times; only a pause of a whole watchdog time between two of them could end it.
void TestDatalinkManagerActiveLink::heartbeatsKeepActiveLinkAlive()
{
    const int watchdog = scaled(1500);
    DatalinkManager manager;
    manager.setTimings({ 40, watchdog, scaled(60000) });
    FakeDataLink *usb = activateUsb(manager);
    QVERIFY(usb);
    QSignalSpy disconnect(&manager, &DatalinkManager::DisconnectDatalinkSignal);
    QSignalSpy heartbeats(manager.commChannel(), &DatalinkCommChannel::HeartbeatReceived);
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < watchdog * 5 / 2) {
        usb->injectFrame(0, devmsg::heartbeat(1, "PX1", 1, true, 1, 0));
        QVERIFY(heartbeats.wait(scaled(2000)));
        QTest::qWait(watchdog / 5);
    }
    QCOMPARE(disconnect.size(), 0);
    QCOMPARE(manager.getDatalink(AbstractDataLink::USB), usb);
}

void TestDatalinkManagerActiveLink::watchdogTimeoutEndsActiveLink()
{
    DatalinkManager manager;
    manager.setTimings(fast());
    FakeDataLink *usb = activateUsb(manager);
    QVERIFY(usb);
    QPointer<FakeDataLink> guard(usb);
    QSignalSpy disconnect(&manager, &DatalinkManager::DisconnectDatalinkSignal);
    QSignalSpy connected(&manager, &DatalinkManager::isConnected);
    QSignalSpy unavailable(&manager, &DatalinkManager::deviceNotAvailable);
    QSignalSpy active(&manager, &DatalinkManager::activeLinkTypeChanged);

    QTest::ignoreMessage(QtWarningMsg, "Heartbeat Timeout");
    QVERIFY(waitFor([&] { return disconnect.size() == 1; }, 3000));
    QVERIFY(waitFor([&] { return guard.isNull(); }, 2000));
    QCOMPARE(manager.getDatalink(AbstractDataLink::USB), nullptr);
    QCOMPARE(manager.getActiveLinkType(), AbstractDataLink::None);
    QCOMPARE(active.size(), 1);
    QCOMPARE(connected.size(), 1);
    QVERIFY(!connected.first().at(0).toBool());
    QCOMPARE(unavailable.size(), 1);
    QVERIFY(!manager.isDeviceInfoReported());
    QVERIFY(!manager.commChannel()->isWatchdogRunning());
    QTest::qWait(quietPeriod(fast().watchdogTimeoutMs));
    QCOMPARE(disconnect.size(), 1);
    QCOMPARE(unavailable.size(), 1);
}

void TestDatalinkManagerActiveLink::watchdogTimeoutWithoutActiveLink()
{
    DatalinkManager manager;
    manager.setTimings(fast());
    auto *usb = new FakeDataLink(AbstractDataLink::USB);
    manager.addDatalink(usb);
    QSignalSpy disconnect(&manager, &DatalinkManager::DisconnectDatalinkSignal);
    QSignalSpy connected(&manager, &DatalinkManager::isConnected);
    manager.setActiveDatalinkConnection(AbstractDataLink::USB); // the device never answers
    QTest::ignoreMessage(QtWarningMsg, "Heartbeat Timeout");
    QVERIFY(waitFor([&] { return disconnect.size() == 1; }, 3000));
    QCOMPARE(connected.size(), 1);
    QVERIFY(!connected.first().at(0).toBool());
    QCOMPARE(manager.getDatalink(AbstractDataLink::USB), usb); // nothing active to remove
}

void TestDatalinkManagerActiveLink::inactiveHeartbeatOnActiveLinkDisconnects()
{
    DatalinkManager manager;
    manager.setTimings(steady());
    FakeDataLink *usb = activateUsb(manager);
    QVERIFY(usb);
    QSignalSpy disconnect(&manager, &DatalinkManager::DisconnectDatalinkSignal);
    usb->injectFrame(0, devmsg::heartbeat(1, "PX1", 1, false, AbstractDataLink::USB, 0));
    QVERIFY(waitFor([&] { return disconnect.size() == 1; }, 2000));
    // Heartbeats that call another interface inactive, or this one active, are no such reason.
    QSignalSpy heartbeats(manager.commChannel(), &DatalinkCommChannel::HeartbeatReceived);
    usb->injectFrame(0, devmsg::heartbeat(1, "PX1", 1, false, AbstractDataLink::WiFi, 0));
    usb->injectFrame(0, devmsg::heartbeat(1, "PX1", 1, true, AbstractDataLink::USB, 0));
    QVERIFY(waitFor([&] { return heartbeats.size() == 2; }, 2000));
    QCOMPARE(disconnect.size(), 1);
}

void TestDatalinkManagerActiveLink::deactivateStopsWatchdog()
{
    DatalinkManager manager;
    manager.setTimings(fast());
    FakeDataLink *usb = activateUsb(manager);
    QVERIFY(usb);
    QSignalSpy disconnect(&manager, &DatalinkManager::DisconnectDatalinkSignal);
    usb->sent.clear();
    manager.setActiveDatalinkConnection(AbstractDataLink::None);
    QVERIFY(!manager.commChannel()->isWatchdogRunning());
    const QList<QByteArray> sets = messagesOn(usb, 1);
    QCOMPARE(sets.size(), 1); // on the still active link
    QCOMPARE(u16(sets.first(), 44), quint16(AbstractDataLink::None));
    QCOMPARE(manager.getActiveLinkType(), AbstractDataLink::USB); // until the device answers
    QTest::qWait(quietPeriod(fast().watchdogTimeoutMs));
    QCOMPARE(disconnect.size(), 0);

    QSignalSpy connected(&manager, &DatalinkManager::isConnected);
    usb->injectFrame(0, devmsg::setInterfaceReply(1, AbstractDataLink::None, true));
    QVERIFY(waitFor([&] { return connected.size() == 1; }, 2000));
    QVERIFY(!connected.first().at(0).toBool());
    QCOMPARE(manager.getActiveLinkType(), AbstractDataLink::None);
}

// The protocol's time-outs end nothing before their time: the watchdog no link before a whole
// watchdog time has passed since the device's last heartbeat, the device-info wait no device
// before its time, and the host heartbeat goes out no sooner than its interval; the Wi-Fi link
// ends itself no sooner than its self time-out after the last stream data, and the device
// factory dials again no sooner than its retry wait after an attempt's link ended. Each is
// measured from the start of its own wait (from one dial to the next, the time a link takes to
// end would hide an early retry, and the other way round). The rows at the protocol's own timings
// run their full time (15 s for the watchdog).
void TestDatalinkManagerActiveLink::protocolTimersNeverEndEarly_data()
{
    QTest::addColumn<QString>("timer");
    QTest::addColumn<int>("ms");
    QTest::newRow("watchdog, 2000 ms") << "watchdog" << 2000;
    QTest::newRow("watchdog, the protocol's 15000 ms") << "watchdog" << 15000;
    QTest::newRow("device info, the protocol's 3000 ms") << "device info" << 3000;
    QTest::newRow("set-interface wait, the product's 5000 ms") << "set-interface wait" << 5000;
    QTest::newRow("host heartbeat, the protocol's 1000 ms") << "heartbeat" << 1000;
    QTest::newRow("Wi-Fi self time-out, the link's 5000 ms") << "self time-out" << 5000;
    QTest::newRow("retry wait, the factory's 2000 ms") << "retry wait" << 2000;
}

void TestDatalinkManagerActiveLink::protocolTimersNeverEndEarly()
{
    QFETCH(QString, timer);
    QFETCH(int, ms);
    const int away = scaled(120000); // the timers this row does not look at
    DatalinkManager manager;
    manager.setTimings({ timer == QLatin1String("heartbeat") ? ms : 1000,
                         timer == QLatin1String("watchdog") ? ms : away,
                         timer == QLatin1String("device info") ? ms : away,
                         timer == QLatin1String("set-interface wait") ? ms : away });
    QElapsedTimer clock;
    clock.start();
    qint64 startedNs = -1; // taken before the timer is (re)started
    QList<qint64> endedNs; // taken when it has ended
    const auto ended = [&] { endedNs << clock.nsecsElapsed(); };

    if (timer == QLatin1String("watchdog")) {
        FakeDataLink *usb = activateUsb(manager);
        QVERIFY(usb);
        QSignalSpy heartbeats(manager.commChannel(), &DatalinkCommChannel::HeartbeatReceived);
        connect(&manager, &DatalinkManager::DisconnectDatalinkSignal, this, ended);
        QTest::ignoreMessage(QtWarningMsg, "Heartbeat Timeout");
        startPastAWholeSecond(ms);
        startedNs = clock.nsecsElapsed();
        usb->injectFrame(0, devmsg::heartbeat(1, "PX1", 1, true, AbstractDataLink::USB, 0));
        QVERIFY(heartbeats.wait(scaled(2000))); // it met the running watchdog
        QVERIFY(waitFor([&] { return !endedNs.isEmpty(); }, 2 * ms));
        QCOMPARE(manager.getDatalink(AbstractDataLink::USB), nullptr); // the link was ended
    } else if (timer == QLatin1String("device info")) {
        connect(&manager, &DatalinkManager::deviceNotAvailable, this, ended);
        auto *usb = new FakeDataLink(AbstractDataLink::USB);
        usb->connectOnStart = true; // connected, and the device never answers
        startPastAWholeSecond(ms);
        startedNs = clock.nsecsElapsed();
        manager.addDatalink(usb);
        QVERIFY(waitFor([&] { return !endedNs.isEmpty(); }, 2 * ms));
    } else if (timer == QLatin1String("set-interface wait")) {
        // The product's own wait: the default, not one written here.
        QCOMPARE(DatalinkTimings().setInterfaceTimeoutMs, ms);
        connect(&manager, &DatalinkManager::setInterfaceUnanswered, this, ended);
        manager.addDatalink(new FakeDataLink(AbstractDataLink::USB)); // the device never answers
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression("did not answer the request for its USB link"));
        startPastAWholeSecond(ms);
        startedNs = clock.nsecsElapsed();
        manager.setActiveDatalinkConnection(AbstractDataLink::USB);
        QVERIFY(waitFor([&] { return !endedNs.isEmpty(); }, 2 * ms));
    } else if (timer == QLatin1String("self time-out")) {
        QTcpServer device; // takes the connection; speaks only when told
        QVERIFY(device.listen(QHostAddress::LocalHost, 0));
        WifiDatalink link(nullptr, QHostAddress::LocalHost, false, true,
                          plainLinkTo(device.serverPort(), ms));
        connect(&link, &AbstractDataLink::datalinkStateSignal, this,
                [&](AbstractDataLink::LinkType, AbstractDataLink::DatalinkState state) {
                    if (state == AbstractDataLink::Invalid)
                        ended();
                });
        link.initialise();
        QVERIFY(waitFor([&] { return device.hasPendingConnections(); }));
        QTcpSocket *peer = device.nextPendingConnection();
        QVERIFY(waitFor([&] { return link.getState() == AbstractDataLink::Connected; }));
        QTest::ignoreMessage(QtWarningMsg,
                             "[WifiDatalink] self timeOut for wifi, connection is set to Invalid");
        startPastAWholeSecond(ms);
        startedNs = clock.nsecsElapsed();
        peer->write(QByteArray(1, '\x01')); // the link reads it at once: its time-out starts
        QVERIFY(peer->flush());
        QVERIFY(waitFor([&] { return !endedNs.isEmpty(); }, 2 * ms));
    } else if (timer == QLatin1String("retry wait")) {
        // The attempt's link ends when this says so; the next dial ends the wait.
        QTcpServer device; // takes the connection and never answers
        QVERIFY(device.listen(QHostAddress::LocalHost, 0));
        OrvFactorySettings settings;
        settings.useUsb = false;
        settings.reconnectDelayMs = ms;
        QPointer<WifiDatalink> attemptLink;
        int dials = 0;
        settings.createWifiLink = [&](QObject *parent, const QHostAddress &) -> WifiDatalink * {
            if (dials++ > 0) {
                ended();
                return nullptr; // nothing more is dialled
            }
            attemptLink = new WifiDatalink(parent, QHostAddress::LocalHost, false, true,
                                           plainLinkTo(device.serverPort(), away));
            return attemptLink;
        };
        OrvFactory factory(nullptr, settings);
        factory.insertNetworkOrvDevice(QStringLiteral("127.0.0.1"));
        QVERIFY(waitFor(
            [&] { return attemptLink && attemptLink->getState() == AbstractDataLink::Connected; }));
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(QStringLiteral("^No Wi-Fi link could be made")));
        startPastAWholeSecond(ms);
        startedNs = clock.nsecsElapsed();
        attemptLink->invalidate();
        QVERIFY(factory.connectionAttempt()); // the retry waits
        QVERIFY(waitFor([&] { return !endedNs.isEmpty(); }, 2 * ms));
        QCOMPARE(dials, 2);
    } else {
        // Every heartbeat goes out through Write, the first one at once.
        connect(manager.commChannel(), &DatalinkCommChannel::Write, this, ended);
        manager.addDatalink(new FakeDataLink(AbstractDataLink::USB));
        startPastAWholeSecond(ms);
        manager.setActiveDatalinkConnection(AbstractDataLink::USB);
        QCOMPARE(endedNs.size(), 1);
        startedNs = endedNs.takeFirst();
        QVERIFY(waitFor([&] { return !endedNs.isEmpty(); }, 2 * ms));
    }
    const double after = double(endedNs.first() - startedNs) / 1e6;
    qInfo().noquote() << timer << "ended" << QString::number(after, 'f', 2) << "ms after its start";
    QVERIFY2(endedNs.first() - startedNs >= qint64(ms) * 1000000,
             qPrintable(QStringLiteral("%1 ms of %2").arg(after, 0, 'f', 2).arg(ms)));
}

QTEST_GUILESS_MAIN(TestDatalinkManagerActiveLink)
#include "tst_datalinkManagerActiveLink.moc"
