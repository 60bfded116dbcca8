/*
 * Drives a DatalinkManager with fake links: a test injects link states and frames as a device
 * would, then reads signal spies and the frames the fake link recorded. State changes and the
 * replies on channel 0 are handled queued, so tests wait for them or flush posted events before
 * judging, while DataReady and written frames are checked at once. Each test builds its own
 * manager, and where it sets timings it does so before adding a link. The ErrorHandler singleton
 * is the one object that outlives a test, so the test that reads it clears it.
 */
#include "ManagerTestRig.h"

#include "ErrorHandler.h"
#include "QueuedArrival.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

using namespace nimbrel::test;
using namespace managertest;

namespace {

// A USB link whose destruction reports Invalid once more, as the USB transport does.
class InvalidOnDestructionLink : public FakeDataLink
{
public:
    InvalidOnDestructionLink()
        : FakeDataLink(USB)
    { }
    // Runs before the base destructors, so the link can still emit. The manager's queued handling
    // of this Invalid can then come after the object itself is gone.
    ~InvalidOnDestructionLink() override { injectState(Invalid); }
};

} // namespace

// The link manager's links: adoption and removal, the connection sequence up to the device's
// identity, the loss of the last link, the fan-out of received frames and the write path. The
// active link (set interface, heartbeats, watchdog) is tst_datalinkManagerActiveLink's.
class TestDatalinkManager : public QObject
{
    Q_OBJECT

private slots:
    void identityIsRandomPrintable();
    void addAndRemoveLinks();
    void connectSequenceReportsDeviceOnce();
    void deviceInfoTimeoutReportsUnavailableOnce();
    void heldThreadReadsDeviceInfoBeforeItJudges_data();
    void heldThreadReadsDeviceInfoBeforeItJudges();
    void lastLinkLossReportedOnce_data();
    void lastLinkLossReportedOnce();
    void staleStateOfReplacedLinkIsIgnored();
    void dataReadyFansOutEveryFrame();
    void writePath_data();
    void writePath();
    void wifiKeyExchangeAndSelfTimeout();
    void unsupportedVersionNotifiesOncePerDevice();
};

void TestDatalinkManager::identityIsRandomPrintable()
{
    DatalinkManager a;
    DatalinkManager b;
    // The identity field starts at byte 20 of the heartbeat message and takes 32 bytes: 31
    // characters and a closing zero at index 31.
    const QByteArray idA = a.commChannel()->heartbeatMessage().mid(20, 32);
    const QByteArray idB = b.commChannel()->heartbeatMessage().mid(20, 32);
    QCOMPARE(idA.at(31), '\0');
    for (char c : idA.left(31))
        QVERIFY(c >= 32 && c <= 125);
    // Two managers in one process must not share an identity, so it cannot be a constant or
    // something derived from the process alone.
    QVERIFY(idA != idB);
}

void TestDatalinkManager::addAndRemoveLinks()
{
    DatalinkManager manager;
    QSignalSpy usbStates(&manager, &DatalinkManager::usbLinkStateChanged);
    QSignalSpy wifiStates(&manager, &DatalinkManager::wifiLinkStateChanged);

    // Created without a parent and never deleted here: a successful addDatalink() makes the
    // manager the parent and starts reading. The checks that follow do not wait, so all of this,
    // the state signal included, happens inside the call.
    auto *usb = new FakeDataLink(AbstractDataLink::USB);
    QCOMPARE(manager.addDatalink(usb), 0);
    QCOMPARE(usb->parent(), &manager);
    QCOMPARE(usb->startReadingCalls, 1);
    QCOMPARE(manager.getDatalink(AbstractDataLink::USB), usb);
    QCOMPARE(manager.getUsbLinkState(), AbstractDataLink::Created);
    QCOMPARE(usbStates.size(), 1);

    // A second link of a held type is refused with -1 and left untouched. It stays the caller's,
    // which is why it can live on the stack here.
    FakeDataLink second(AbstractDataLink::USB);
    QCOMPARE(manager.addDatalink(&second), -1);
    QCOMPARE(manager.getDatalink(AbstractDataLink::USB), usb);
    QCOMPARE(second.parent(), nullptr);
    QCOMPARE(second.startReadingCalls, 0);

    auto *wifi = new FakeWifiLink;
    QCOMPARE(manager.addDatalink(wifi), 0);
    QCOMPARE(manager.getDatalink(AbstractDataLink::WiFi), wifi);
    QCOMPARE(wifiStates.size(), 1);
    // A Bluetooth link also gets 0 but is not adopted: it has no parent afterwards and the state
    // stays NotAvailable. A return of 0 therefore does not prove that the manager owns the link.
    FakeDataLink bt(AbstractDataLink::Bluetooth);
    QCOMPARE(manager.addDatalink(&bt), 0);
    QCOMPARE(bt.parent(), nullptr);
    QCOMPARE(manager.getBtLinkState(), AbstractDataLink::NotAvailable);

    // The manager forgets the link at once but destroys it from the event loop. The guard tells a
    // link that was really deleted from one that was only let go; the raw pointer must not be used
    // after the removal.
    QPointer<FakeDataLink> usbGuard(usb);
    QCOMPARE(manager.removeDatalink(AbstractDataLink::USB), 0);
    QCOMPARE(manager.getDatalink(AbstractDataLink::USB), nullptr);
    QCOMPARE(manager.getUsbLinkState(), AbstractDataLink::NotAvailable);
    QVERIFY(waitFor([&] { return usbGuard.isNull(); }, 2000)); // deleted later
    QCOMPARE(manager.getDatalink(AbstractDataLink::WiFi), wifi);
}

void TestDatalinkManager::connectSequenceReportsDeviceOnce()
{
    DatalinkManager manager;
    manager.setTimings(fast());
    QSignalSpy info(&manager, &DatalinkManager::deviceInfoReceived);
    QSignalSpy unavailable(&manager, &DatalinkManager::deviceNotAvailable);
    auto *usb = new FakeDataLink(AbstractDataLink::USB);
    // Must be set before addDatalink(), because adding the link already starts it.
    usb->connectOnStart = true;
    manager.addDatalink(usb);

    // Connected arrives queued; the device-info request goes directly on that link.
    QVERIFY(waitFor([&] { return !messagesOn(usb).isEmpty(); }, 2000));
    const QList<QByteArray> requests = messagesOn(usb);
    QCOMPARE(requests.size(), 1);
    // The request is a 12-byte start followed by the complete heartbeat message, which makes that
    // message 68 - 12 = 56 bytes long.
    QCOMPARE(requests.first().size(), 68);
    QCOMPARE(requests.first().mid(12), manager.commChannel()->heartbeatMessage());
    QCOMPARE(manager.getLastConnectedLinkType(), AbstractDataLink::USB);

    // The first argument comes back as datalinkVersion(), the name and the type as the signal's
    // first two arguments, and the closing 12 as its fourth.
    usb->injectFrame(0, devmsg::heartbeat(1, "PX0001", 1, false, 1, 12));
    QVERIFY(waitFor([&] { return info.size() == 1; }, 2000));
    QCOMPARE(info.first().at(0).toString(), QString("PX0001"));
    QCOMPARE(int(info.first().at(1).value<dlComm::Type>()), 1);
    QCOMPARE(info.first().at(2).value<AbstractDataLink::LinkType>(), AbstractDataLink::USB);
    QCOMPARE(info.first().at(3).toInt(), 12);
    QCOMPARE(manager.datalinkVersion(), 1);

    // Waiting for this signal proves that the second heartbeat was processed. Without it the count
    // of one below could hold merely because the frame had not arrived yet.
    QSignalSpy heartbeats(manager.commChannel(), &DatalinkCommChannel::HeartbeatReceived);
    usb->injectFrame(0, devmsg::heartbeat(1, "OTHER", 2, false, 1, 3));
    QVERIFY(heartbeats.wait(scaled(2000)));
    // Well past the device-info time-out: the timer was stopped.
    QTest::qWait(quietPeriod(fast().deviceInfoTimeoutMs));
    QCOMPARE(info.size(), 1);
    QCOMPARE(unavailable.size(), 0);
}

void TestDatalinkManager::deviceInfoTimeoutReportsUnavailableOnce()
{
    DatalinkManager manager;
    manager.setTimings(fast());
    QSignalSpy unavailable(&manager, &DatalinkManager::deviceNotAvailable);
    auto *usb = new FakeDataLink(AbstractDataLink::USB);
    usb->connectOnStart = true;
    // Started before the link is added, so the measured time contains the whole wait and a slow
    // machine can only lengthen it. For a time-out of 200 ms, say, the bound below is 190 ms, and
    // a reading of 189 still passes.
    QElapsedTimer clock;
    clock.start();
    manager.addDatalink(usb);
    QVERIFY(unavailable.wait(scaled(2000)));
    // Not before its time (a coarse timer may be up to 5 % early, and timers count whole
    // milliseconds, so one more may be lost), and only once.
    QVERIFY2(clock.elapsed() + 1 >= fast().deviceInfoTimeoutMs * 95 / 100,
             qPrintable(QString::number(clock.elapsed())));
    QTest::qWait(quietPeriod(fast().deviceInfoTimeoutMs));
    QCOMPARE(unavailable.size(), 1);
}

// The rows without an answer guard the other half of the rule: a manager that simply dropped an
// overdue time-out would pass the first three rows but never report a silent device.
void TestDatalinkManager::heldThreadReadsDeviceInfoBeforeItJudges_data()
{
    QTest::addColumn<int>("heldPastDueMs");
    QTest::addColumn<bool>("deviceAnswers");
    QTest::newRow("10 ms late, answer queued") << 10 << true;
    QTest::newRow("50 ms late, answer queued") << 50 << true;
    QTest::newRow("seconds late, answer queued") << 2500 << true;
    QTest::newRow("10 ms late, no answer") << 10 << false;
    QTest::newRow("seconds late, no answer") << 2500 << false;
}

// A new link's device answers the device-info request while this thread is held past the wait
// for it: the answer is read on waking and handed on queued, behind the wait's own time-out. A
// device that answered is reported; one that did not is reported unavailable, once.
void TestDatalinkManager::heldThreadReadsDeviceInfoBeforeItJudges()
{
    QFETCH(int, heldPastDueMs);
    QFETCH(bool, deviceAnswers);

    DatalinkManager manager;
    manager.setTimings(fast());
    QSignalSpy info(&manager, &DatalinkManager::deviceInfoReceived);
    QSignalSpy unavailable(&manager, &DatalinkManager::deviceNotAvailable);
    auto *usb = new FakeDataLink(AbstractDataLink::USB);
    // The link's own hand-over; the manager hands the frame on to channel 0 queued again.
    QueuedArrival device(
        1, [&] { usb->injectFrame(0, devmsg::heartbeat(1, "PX0001", 1, false, 1, 12)); });
    manager.addDatalink(usb);
    usb->injectState(AbstractDataLink::Connected);
    // Connected arrives queued; the wait starts with the device-info request.
    QVERIFY(waitFor([&] { return !messagesOn(usb).isEmpty(); }, 2000));
    // The answer has to be sent before the thread is held, so that on waking both it and the
    // expired time-out are pending. In the 50 ms row the thread stays away for the time-out plus
    // 50 ms.
    if (deviceAnswers)
        QVERIFY(device.send());
    device.holdThread(fast().deviceInfoTimeoutMs + heldPastDueMs);

    if (deviceAnswers) {
        QVERIFY(waitFor([&] { return !info.isEmpty(); }, 2000));
        QVERIFY2(unavailable.isEmpty(), "a device that answered was reported unavailable");
    } else {
        QVERIFY(waitFor([&] { return !unavailable.isEmpty(); }, 2000));
    }
    // One more time-out's worth of waiting lets a late or repeated report show up, so that exactly
    // one of the two signals is left with exactly one emission.
    QTest::qWait(quietPeriod(fast().deviceInfoTimeoutMs));
    QCOMPARE(info.size(), deviceAnswers ? 1 : 0);
    QCOMPARE(unavailable.size(), deviceAnswers ? 0 : 1);
}

void TestDatalinkManager::lastLinkLossReportedOnce_data()
{
    QTest::addColumn<int>("how");
    QTest::newRow("Wi-Fi link fails") << 0;
    QTest::newRow("Wi-Fi link reports Invalid twice") << 1;
    QTest::newRow("USB link reports Invalid again while destroyed") << 2;
    QTest::newRow("held link deleted by someone else") << 3;
}

void TestDatalinkManager::lastLinkLossReportedOnce()
{
    QFETCH(int, how);
    DatalinkManager manager;
    manager.setTimings(steady());
    QSignalSpy connected(&manager, &DatalinkManager::isConnected);
    QSignalSpy unavailable(&manager, &DatalinkManager::deviceNotAvailable);
    QSignalSpy wifiStates(&manager, &DatalinkManager::wifiLinkStateChanged);

    FakeDataLink *link = nullptr;
    // Rows 0 and 2 inject the same single Invalid and differ only in the link: row 2 takes the one
    // that reports again from its destructor.
    if (how == 2) {
        link = new InvalidOnDestructionLink;
    } else {
        link = new FakeWifiLink;
    }
    // The guard and the type are taken while the link is alive; once the loss is handled the raw
    // pointer dangles.
    QPointer<FakeDataLink> guard(link);
    const AbstractDataLink::LinkType type = link->getLinkType();
    manager.addDatalink(link);
    switch (how) {
    case 0:
    case 2:
        link->injectState(AbstractDataLink::Invalid);
        break;
    case 1:
        link->injectState(AbstractDataLink::Invalid);
        // Both reports are made before the event loop runs, so the second one is already queued
        // when the first is handled.
        link->injectState(AbstractDataLink::Invalid);
        break;
    case 3:
        // No state is injected here, so the manager has to learn of the loss from the destruction
        // itself.
        delete link;
        break;
    }
    QVERIFY(waitFor([&] { return unavailable.size() == 1; }, 2000));
    QVERIFY(waitFor([&] { return guard.isNull(); }, 2000));
    // State changes the link reported last (while it was destroyed, too) are handled now.
    QCoreApplication::sendPostedEvents();
    QCOMPARE(unavailable.size(), 1);
    // The loss is announced as isConnected(false) although no link was ever made the active one.
    QCOMPARE(connected.size(), 1);
    QVERIFY(!connected.first().at(0).toBool());
    QCOMPARE(manager.getDatalink(type), nullptr);
    if (how == 0)
        QCOMPARE(wifiStates.last().at(0).value<AbstractDataLink::DatalinkState>(),
                 AbstractDataLink::Invalid);

    // A new link makes the next loss reportable again.
    auto *again = new FakeDataLink(AbstractDataLink::USB);
    manager.addDatalink(again);
    again->injectState(AbstractDataLink::Invalid);
    QVERIFY(waitFor([&] { return unavailable.size() == 2; }, 2000));
}

void TestDatalinkManager::staleStateOfReplacedLinkIsIgnored()
{
    // Both links are of type USB, so a handler that went by type alone would take the old link's
    // Invalid for the new one's and drop a working link.
    DatalinkManager manager;
    manager.setTimings(steady());
    QSignalSpy unavailable(&manager, &DatalinkManager::deviceNotAvailable);
    auto *old = new FakeDataLink(AbstractDataLink::USB);
    manager.addDatalink(old);
    old->injectState(AbstractDataLink::Invalid); // queued, not handled yet
    manager.removeDatalink(AbstractDataLink::USB);
    // Removing the last link reports the device unavailable within the call. The Invalid still
    // queued must not add a second report.
    QCOMPARE(unavailable.size(), 1);
    auto *fresh = new FakeDataLink(AbstractDataLink::USB);
    QCOMPARE(manager.addDatalink(fresh), 0);
    QCoreApplication::sendPostedEvents(); // the old link's Invalid arrives now
    QCOMPARE(manager.getDatalink(AbstractDataLink::USB), fresh);
    QCOMPARE(unavailable.size(), 1);
}

void TestDatalinkManager::dataReadyFansOutEveryFrame()
{
    DatalinkManager manager;
    auto *usb = new FakeDataLink(AbstractDataLink::USB);
    auto *wifi = new FakeWifiLink;
    manager.addDatalink(usb);
    manager.addDatalink(wifi);
    // Two spies stand for two independent receivers of the same signal; each has to see the frames
    // of both links in the order they came in.
    QSignalSpy first(&manager, &DatalinkManager::DataReady);
    QSignalSpy second(&manager, &DatalinkManager::DataReady);
    usb->injectFrame(1, "control");
    wifi->injectFrame(9, "files");
    // Channel 0 carries the manager's own protocol, yet its frames are passed on like the others.
    // The spies are read without waiting, so DataReady must be emitted while the frame is being
    // injected.
    usb->injectFrame(0, devmsg::setInterfaceReply(1, 1, false));
    for (QSignalSpy *spy : { &first, &second }) {
        QCOMPARE(spy->size(), 3);
        QCOMPARE(spy->at(0).at(0).toUInt(), 1u);
        QCOMPARE(spy->at(0).at(1).toByteArray(), QByteArray("control"));
        QCOMPARE(spy->at(1).at(0).toUInt(), 9u);
        QCOMPARE(spy->at(1).at(1).toByteArray(), QByteArray("files"));
        QCOMPARE(spy->at(2).at(0).toUInt(), 0u);
    }
}

void TestDatalinkManager::writePath_data()
{
    QTest::addColumn<int>("target"); // -1: write() on the active link
    QTest::addColumn<int>("payloadSize");
    QTest::addColumn<bool>("activate");
    QTest::addColumn<bool>("sent");

    QTest::newRow("write on the active link") << -1 << 10 << true << true;
    QTest::newRow("write without active link is dropped") << -1 << 10 << false << false;
    QTest::newRow("empty payload") << int(AbstractDataLink::USB) << 0 << false << true;
    QTest::newRow("1018 bytes fill one frame")
        << int(AbstractDataLink::USB) << 1018 << false << true;
    // The frame header takes 6 bytes: 1018 + 6 = 1024 is the largest frame, and 1019 would make
    // 1025.
    QTest::newRow("1019 bytes are refused") << int(AbstractDataLink::USB) << 1019 << false << false;
    QTest::newRow("write on active link refuses 4096 bytes") << -1 << 4096 << true << false;
    // The manager holds only a USB link in these two rows, and the check is on that link: a frame
    // for an absent target must not be diverted to it.
    QTest::newRow("absent Wi-Fi link drops") << int(AbstractDataLink::WiFi) << 10 << false << false;
    QTest::newRow("type None drops") << int(AbstractDataLink::None) << 10 << false << false;
}

void TestDatalinkManager::writePath()
{
    QFETCH(int, target);
    QFETCH(int, payloadSize);
    QFETCH(bool, activate);
    QFETCH(bool, sent);

    DatalinkManager manager;
    // Long intervals keep heartbeats and time-outs from adding frames to the count or ending the
    // link during the test.
    manager.setTimings({ scaled(10000), scaled(20000), scaled(10000), scaled(20000) });
    FakeDataLink *usb = nullptr;
    if (activate) {
        usb = activateUsb(manager);
        QVERIFY(usb);
    } else {
        usb = new FakeDataLink(AbstractDataLink::USB);
        manager.addDatalink(usb);
    }
    // Activating the link has already sent frames on it; only what the write below produces may be
    // counted.
    usb->sent.clear();

    QByteArray payload(payloadSize, Qt::Uninitialized);
    // The array starts uninitialised, so every byte is set. As 13 is odd, the values repeat only
    // after 256 bytes (1, 14, 27 and so on), which makes shifted or lost bytes visible.
    for (int i = 0; i < payloadSize; ++i)
        payload[i] = char(i * 13 + 1);
    // Has to be registered before the write. Qt Test also fails the row if the message never
    // comes, so this checks that an oversized payload is refused with a warning.
    if (payloadSize > 1018)
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Refusing to send"));
    if (target < 0)
        manager.write(5, false, payload);
    else
        manager.writeToLink(5, false, payload, AbstractDataLink::LinkType(target));

    QCOMPARE(usb->sent.size(), sent ? 1 : 0);
    if (!sent)
        return;
    const FakeDataLink::SentFrame &f = usb->sent.first();
    QCOMPARE(f.channel, uint16_t(5));
    QVERIFY(!f.isReliable);
    // The length field counts the header too and is stored low byte first: 10 bytes of payload
    // give 16, written 10 00, and 1018 give 1024, written 00 04. An empty payload still gives 06
    // 00.
    const int length = payloadSize + 6;
    QCOMPARE(f.frame.left(6).toHex(' '),
             QByteArray("cd ab 05 00 ")
                 + QByteArray::number(length & 0xFF, 16).rightJustified(2, '0') + ' '
                 + QByteArray::number(length >> 8, 16).rightJustified(2, '0'));
    QCOMPARE(f.frame.mid(6), payload);
}

void TestDatalinkManager::wifiKeyExchangeAndSelfTimeout()
{
    DatalinkManager manager;
    manager.setTimings(steady());
    auto *wifi = new FakeWifiLink;
    manager.addDatalink(wifi);

    // The key request goes out within the emit, with no active link needed, so it can be read
    // straight away. Its 12 bytes are as many as precede the heartbeat in the device-info request.
    emit wifi->requestAesKeys();
    const QList<QByteArray> requests = messagesOn(wifi, 3);
    QCOMPARE(requests.size(), 1);
    QCOMPARE(requests.first().size(), 12);

    // Key and vector differ in length and fill, so swapping them or cutting them at the wrong
    // place would be noticed.
    wifi->injectFrame(0, devmsg::keyReply(1, QByteArray(32, 'k'), QByteArray(16, 'v')));
    QVERIFY(waitFor([&] { return !wifi->key.isEmpty(); }, 2000));
    QCOMPARE(wifi->key, QByteArray(32, 'k'));
    QCOMPARE(wifi->iv, QByteArray(16, 'v'));

    // A link without the key exchange is wired without complaint.
    auto *usb = new FakeDataLink(AbstractDataLink::USB);
    QCOMPARE(manager.addDatalink(usb), 0);
}

void TestDatalinkManager::unsupportedVersionNotifiesOncePerDevice()
{
    ErrorHandler *hub = ErrorHandler::instance();
    // The hub is shared by the whole process; a notification left from earlier would spoil the
    // count of one.
    hub->clearNotifications();
    // Each round builds a new manager, which shows that the notification is limited per device and
    // not once for the whole process.
    for (int device = 0; device < 2; ++device) {
        DatalinkManager manager;
        manager.setTimings(steady());
        auto *usb = new FakeDataLink(AbstractDataLink::USB);
        manager.addDatalink(usb);
        QSignalSpy info(&manager, &DatalinkManager::deviceInfoReceived);
        QSignalSpy unsupported(manager.commChannel(),
                               &DatalinkCommChannel::unsupportedDeviceConnected);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Unsupported device connected"));
        // The hub logs the notification itself.
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("Unsupported device"));
        for (int i = 0; i < 4; ++i)
            usb->injectFrame(0, devmsg::heartbeat(2, "PX9", 1, true, 1, 0));
        // The signal fires for all four heartbeats while the hub gets one notification. Waiting
        // for the fourth gives the repeats their chance to raise another.
        QVERIFY(waitFor([&] { return unsupported.size() == 4; }, 2000));
        QCOMPARE(info.size(), 0);
        // The version is recorded even though it is unsupported and no device information is
        // reported.
        QCOMPARE(manager.datalinkVersion(), 2);
        const NotificationList list = hub->getNotificationList();
        QCOMPARE(list.size(), 1);
        QCOMPARE(list.first()->getTitle(), QString("Unsupported device"));
        QCOMPARE(list.first()->getMessage(),
                 QString("Unsupported device connected: Invalid datalink version.\n\nPlease "
                         "update your Nimbrel Lab to the latest version."));
        QCOMPARE(list.first()->getLevel(), nimbrel::Error);
        QCOMPARE(list.first()->getSource(), AbstractNotification::NimbrelLab);
        QVERIFY(list.first()->getOrigin().isEmpty());
        hub->clearNotifications(); // the user dismissed it; the next device raises its own
    }
}

// Supplies a QCoreApplication, which the queued calls and timers depend on. The moc output is
// included because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestDatalinkManager)
#include "tst_datalinkManager.moc"
