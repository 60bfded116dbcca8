#include "ErrorHandler.h"
#include "FactoryTestRig.h"
#include "USBDataLink.h"
#include "UpdateScenario.h"
#include "UsbAttachment.h"
#include "UsbTestbed.h"
#include "WaitRecord.h"

#include <QBuffer>
#include <QJsonArray>
#include <QScopeGuard>
#include <QSet>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

using namespace nimbrel::test;

namespace {

const OrvDevice *deviceArgument(const QList<QVariant> &arguments)
{
    return arguments.at(0).value<const OrvDevice *>();
}

// The messages of the notices under this title, oldest first.
QStringList notices(const QString &title)
{
    QStringList found;
    for (AbstractNotification *n : ErrorHandler::instance()->getNotificationList()) {
        if (n->getTitle() == title)
            found << n->getMessage();
    }
    return found;
}

QStringList linkKinds(PeltoSimProcess &sim)
{
    QStringList kinds;
    for (const QJsonValue &link :
         sim.command(QStringLiteral("status"))[QStringLiteral("links")].toArray())
        kinds << link.toObject()[QStringLiteral("kind")].toString();
    kinds.sort();
    return kinds;
}

// An image as the program hands one to an upload: a buffer open for writing as well, since the
// upload pads it to whole words in place.
SharedBinaryPtr uploadImage(const QString &path)
{
    auto image = std::make_shared<QBuffer>();
    image->open(QIODevice::ReadWrite);
    image->write(UpdateImages::read(path));
    image->seek(0);
    return image;
}

// Times of USBOrvdeviceDiscovered as the discovery thread emits it.
class DiscoveryClock
{
public:
    explicit DiscoveryClock(OrvFactory &factory)
    {
        m_clock.start();
        QObject::connect(
            &factory, &OrvFactory::USBOrvdeviceDiscovered, &factory,
            [this](USBDataLink *) {
                std::lock_guard lock(m_mutex);
                m_times << m_clock.elapsed();
                m_count = int(m_times.size());
            },
            Qt::DirectConnection);
    }
    int count() const { return m_count; }
    QList<qint64> times() const
    {
        std::lock_guard lock(m_mutex);
        return m_times;
    }

private:
    QElapsedTimer m_clock;
    mutable std::mutex m_mutex;
    QList<qint64> m_times;
    std::atomic<int> m_count{ 0 };
};

} // namespace

// The device factory's USB half: the real libusb Linux back end under umockdev, each simulated
// USB device answered by its own pelto-sim through the USB testbed (tests/support/usb).
class TestOrvFactoryUsb : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        qRegisterMetaType<const OrvDevice *>();
        qRegisterMetaType<QList<Pelto *>>();
    }

    void init()
    {
        QVERIFY2(UsbTestbed::underUmockdev(), "run this test under umockdev-wrapper");
        m_folder
            = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/usb-XXXXXX"));
        QVERIFY(m_folder->isValid());
        // Before the factory initialises libusb: libusb looks where the testbed says.
        m_testbed = std::make_unique<UsbTestbed>();
        QVERIFY2(m_testbed->isValid(), qPrintable(m_testbed->errorString()));
    }

    void cleanup()
    {
        m_rig.factory.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        const QStringList unhandled = m_testbed ? m_testbed->unhandledRequests() : QStringList();
        m_testbed.reset();
        m_sims.clear();
        m_rig = FactoryTestRig();
        ErrorHandler::instance()->clearNotifications();
        QVERIFY2(unhandled.isEmpty(), qPrintable(unhandled.join(QLatin1String(", "))));
    }

    // Plugged in before the program starts: found by the first pass, claimed, identified and
    // made active; the Pelto's connect sequence reaches the device. Unplugged: it goes, and with
    // it the active device. The product's timings.
    void pluggedPeltoIsFoundAndUnpluggedGoes()
    {
        PeltoSimProcess &sim = startSim(QStringLiteral("USB-0001"),
                                        { QStringLiteral("--ext-type"), QStringLiteral("18") });
        const int id
            = m_testbed->addDevice(UsbDeviceSpec::pelto(512), socketOf(QStringLiteral("USB-0001")));
        QVERIFY2(id > 0, qPrintable(m_testbed->errorString()));
        OrvFactorySettings settings = m_rig.settings();
        settings.useUsb = true;
        QElapsedTimer clock;
        clock.start();
        OrvFactory &factory = m_rig.start(settings);
        QVERIFY(factory.isUsbAvailable());
        QSignalSpy listed(&factory, &OrvFactory::DeviceListChanged);
        QSignalSpy active(&factory, &OrvFactory::ActiveDeviceChanged);
        // The pass that listed it: discovery waits for the hand-over to be done before it walks
        // the bus again, so the count read as the list changes is that pass's own.
        long listedByPass = -1;
        QObject watcher;
        connect(&factory, &OrvFactory::DeviceListChanged, &watcher, [&] {
            if (listedByPass < 0)
                listedByPass = factory.usbDiscoveryPasses();
        });

        QVERIFY(waitFor([&] { return !listed.isEmpty(); }, 15000));
        // Not before the first pass's delay has run out: a wait never ends early, however the
        // machine is loaded (some room for the two clocks' ticks).
        const qint64 found = clock.elapsed();
        QVERIFY2(found >= 1900, qPrintable(QString::number(found)));
        // Taken by the first pass that walked the bus: no pass went by without opening it.
        QCOMPARE(listedByPass, 1L);
        Pelto *pelto = m_rig.device(0);
        QCOMPARE(pelto->getSerialNumber(), QStringLiteral("USB-0001"));
        QCOMPARE(pelto->getExtendedDeviceType(), orvdevice::Torvik_v1_3);
        QCOMPARE(m_testbed->claimedInterfaces(id), QList<int>{ 0 });
        QCOMPARE(m_testbed->configuration(id), 1);
        QCOMPARE(factory.selectedDevice(), pelto);
        QVERIFY(waitFor([&] { return pelto->getIsConnected(); }, 5000));
        QCOMPARE(pelto->getActiveDatalink(), AbstractDataLink::USB);
        QCOMPARE(deviceArgument(active.last()), pelto);
        QCOMPARE(
            sim.command(QStringLiteral("status"))[QStringLiteral("active_interface")].toString(),
            QStringLiteral("USB"));
        QVERIFY(waitFor([&] { return sim.controlCodes().size() >= 14; }, 5000));
        QList<int> codes = sim.controlCodes();
        codes.removeAll(7); // the clock correction comes whenever the date reply is handled
        QCOMPARE(codes.mid(0, 14),
                 (QList<int>{ 11, 32, 34, 33, 38, 132, 131, 37, 130, 64, 129, 6, 99, 131 }));
        QCOMPARE(factory.usbDeviceCount(), 1);
        QVERIFY(factory.isUsbEventThreadRunning());

        listed.clear();
        active.clear();
        QVERIFY(m_testbed->removeDevice(id));
        QVERIFY(waitFor([&] { return factory.deviceList().isEmpty(); }, 5000));
        QCOMPARE(listed.size(), 1);
        QCOMPARE(active.size(), 1);
        QCOMPARE(deviceArgument(active.first()), nullptr);
        QCOMPARE(factory.selectedDevice(), nullptr);
        // The device is released and, with none left, the event thread ends.
        QVERIFY(waitFor([&] { return factory.usbDeviceCount() == 0; }, 5000));
        QVERIFY(!factory.isUsbEventThreadRunning());
        QVERIFY(!factory.connectionAttempt()); // a USB device is not looked for over Wi-Fi
    }

    // Two Peltos at once are taken in two passes; the first stays selected until it is
    // unplugged, then the other one is.
    void twoDevicesInTwoPasses()
    {
        startSim(QStringLiteral("USB-A"));
        startSim(QStringLiteral("USB-B"));
        const int a
            = m_testbed->addDevice(UsbDeviceSpec::pelto(512), socketOf(QStringLiteral("USB-A")));
        const int b
            = m_testbed->addDevice(UsbDeviceSpec::pelto(64), socketOf(QStringLiteral("USB-B")));
        QVERIFY(a > 0 && b > 0);
        OrvFactory &factory = m_rig.start(usbSettings(100, 700));
        DiscoveryClock discovered(factory);
        QSignalSpy selected(&factory, &OrvFactory::SelectedDeviceChanged);

        QVERIFY(waitFor([&] { return m_rig.connected(0) && m_rig.connected(1); }, 10000));
        const QList<qint64> times = discovered.times();
        QCOMPARE(times.size(), 2);
        QVERIFY2(times[1] - times[0] >= 600, qPrintable(QString::number(times[1] - times[0])));
        QStringList serials{ m_rig.device(0)->getSerialNumber(),
                             m_rig.device(1)->getSerialNumber() };
        serials.sort();
        QCOMPARE(serials, (QStringList{ QStringLiteral("USB-A"), QStringLiteral("USB-B") }));
        QCOMPARE(selected.size(), 1);
        QCOMPARE(factory.selectedDevice(), m_rig.device(0));
        QCOMPARE(factory.usbDeviceCount(), 2);
        QCOMPARE(m_testbed->claimedInterfaces(a), QList<int>{ 0 });
        QCOMPARE(m_testbed->claimedInterfaces(b), QList<int>{ 0 });

        // The selected one unplugged: the other one is selected and active.
        Pelto *other = m_rig.device(1);
        const bool firstIsA = m_rig.device(0)->getSerialNumber() == QStringLiteral("USB-A");
        QSignalSpy active(&factory, &OrvFactory::ActiveDeviceChanged);
        QVERIFY(m_testbed->removeDevice(firstIsA ? a : b));
        QVERIFY(waitFor([&] { return factory.deviceList().size() == 1; }, 5000));
        QCOMPARE(factory.selectedDevice(), other);
        QVERIFY(!active.isEmpty());
        QCOMPARE(deviceArgument(active.last()), other);
    }

    // With auto connect off a USB device is listed, but no link is made active.
    void autoConnectOffListsWithoutActivating()
    {
        PeltoSimProcess &sim = startSim(QStringLiteral("USB-OFF"));
        QVERIFY(m_testbed->addDevice(UsbDeviceSpec::pelto(512), socketOf(QStringLiteral("USB-OFF")))
                > 0);
        OrvFactory &factory = m_rig.start(usbSettings(300, 300));
        factory.autoConnectUpdated(false);
        QVERIFY(waitFor([&] { return m_rig.device(0) != nullptr; }, 5000));
        QTest::qWait(1000); // the choice is made when the device is identified
        QCOMPARE(
            sim.counters()[QStringLiteral("channel0")][QStringLiteral("set_interface")].toInt(), 0);
        QCOMPARE(m_rig.device(0)->getActiveDatalink(), AbstractDataLink::None);
        QVERIFY(!m_rig.device(0)->getIsConnected());
        QCOMPARE(factory.selectedDevice(), m_rig.device(0));
    }

    // A Halvex is identified and dropped; its USB device is released.
    void halvexIsDropped()
    {
        PeltoSimProcess &sim = startSim(QStringLiteral("HLX-0001"),
                                        { QStringLiteral("--family"), QStringLiteral("2") });
        QVERIFY(
            m_testbed->addDevice(UsbDeviceSpec::pelto(512), socketOf(QStringLiteral("HLX-0001")))
            > 0);
        OrvFactory &factory = m_rig.start(usbSettings(100, 60000));
        DiscoveryClock discovered(factory);
        QSignalSpy listed(&factory, &OrvFactory::DeviceListChanged);
        QVERIFY(waitFor([&] { return discovered.count() == 1; }, 5000));
        QVERIFY(waitFor(
            [&] {
                return sim.counters()[QStringLiteral("channel0")]
                                     [QStringLiteral("device_info_request")]
                                         .toInt()
                    > 0;
            },
            5000));
        QVERIFY(waitFor([&] { return factory.usbDeviceCount() == 0; }, 5000));
        QCOMPARE(factory.pendingDeviceCount(), 0);
        QVERIFY(listed.isEmpty());
        QVERIFY(factory.deviceList().isEmpty());
        QCOMPARE(factory.selectedDevice(), nullptr);
    }

    // Seen over USB and then over Wi-Fi, the same serial is one device with two links.
    void usbThenWifiIsOneDevice()
    {
        UsbAndWifiPelto both;
        startUsbPeltoAlsoOnWifi(QStringLiteral("BOTH-0001"), both);
        if (QTest::currentTestFailed())
            return;
        PeltoSimProcess &sim = *both.sim;
        OrvFactory &factory = *both.factory;
        Pelto *pelto = m_rig.device(0);
        QCOMPARE(pelto->getActiveDatalink(), AbstractDataLink::USB);
        QSignalSpy listed(&factory, &OrvFactory::DeviceListChanged);
        QSignalSpy established(&factory, &OrvFactory::wifiConnectionEstablished);

        QTest::ignoreMessage(QtInfoMsg, "Coupled");
        factory.insertNetworkOrvDevice(QStringLiteral("127.0.0.1"));
        QVERIFY(waitFor([&] { return !established.isEmpty(); }, 15000));
        QCOMPARE(factory.deviceList(), QList<Pelto *>{ pelto });
        QVERIFY(listed.isEmpty());
        QVERIFY(pelto->getDatalink(AbstractDataLink::USB));
        QVERIFY(pelto->getDatalink(AbstractDataLink::WiFi));
        QCOMPARE(pelto->getActiveDatalink(), AbstractDataLink::USB);
        QCOMPARE(linkKinds(sim), (QStringList{ QStringLiteral("tcp"), QStringLiteral("usb") }));
        QTest::qWait(500);
        QVERIFY(pelto->getIsConnected());
        QCOMPARE(factory.pendingDeviceCount(), 0);
    }

    // The way to a device beside the selected one, which its log rows show, follows the links of
    // the selected one: once it gains Wi-Fi beside its USB cable, unplugging no longer reaches
    // the other device. Read through the property the window binds to, with its change told.
    void wayBesideFollowsALinkGainedByTheSelectedOne()
    {
        startSim(QStringLiteral("USB-BESIDE"));
        UsbAndWifiPelto both;
        startUsbPeltoAlsoOnWifi(QStringLiteral("BOTH-SEL"), both);
        if (QTest::currentTestFailed())
            return;
        OrvFactory &factory = *both.factory;
        Pelto *selected = m_rig.device(0);
        QCOMPARE(factory.selectedDevice(), selected);
        QVERIFY(m_testbed->addDevice(UsbDeviceSpec::pelto(512),
                                     socketOf(QStringLiteral("USB-BESIDE")))
                > 0);
        QVERIFY(waitFor([&] { return m_rig.connected(1); }, 5000));
        const auto ways = [&] { return factory.property("ways").toMap(); };
        const QString restartTail = QStringLiteral(
            " If the top bar shows it as \"Restarting\", click \"Abort attempt\" instead.");
        QCOMPARE(ways(),
                 (QVariantMap{ { QStringLiteral("USB-BESIDE"),
                                 QStringLiteral("disconnect \"BOTH-SEL\" (unplug its USB "
                                                "cable).")
                                     + restartTail } }));

        QSignalSpy changed(&factory, &OrvFactory::WaysChanged);
        QSignalSpy established(&factory, &OrvFactory::wifiConnectionEstablished);
        QTest::ignoreMessage(QtInfoMsg, "Coupled");
        factory.insertNetworkOrvDevice(QStringLiteral("127.0.0.1"));
        QVERIFY(waitFor([&] { return !established.isEmpty(); }, 15000));
        QCOMPARE(factory.selectedDevice(), selected);
        QVERIFY(selected->getDatalink(AbstractDataLink::WiFi));
        QCOMPARE(ways(),
                 (QVariantMap{ { QStringLiteral("USB-BESIDE"),
                                 QStringLiteral("disconnect \"BOTH-SEL\" (unplug its USB cable "
                                                "and click \"Disconnect Wi-Fi\" in the top "
                                                "bar).")
                                     + restartTail } }));
        QVERIFY(!changed.isEmpty());
    }

    // A device plugged in while a Wi-Fi device the person dialled is still telling who it is: a
    // Pelto is listed and, none being selected, becomes the selected device, but the dial goes on
    // (the top bar keeps showing it) until the dialled device answers. One that does not answer
    // within the device-info wait is dialled again, and listed once it answers. Until the test
    // lets it answer, its link-management messages carry a wrong CRC. When the plugged Pelto is
    // unplugged, the Wi-Fi device becomes the selected one.
    void deviceAppearsWhileADialledDeviceTellsWhoItIs_data()
    {
        QTest::addColumn<bool>("pluggedIsPelto"); // else a Halvex, dropped for its family
        QTest::addColumn<bool>("answersLate"); // after its device-info wait has run out
        QTest::addColumn<bool>("unpluggedFirst"); // the Pelto goes again before the answer
        QTest::newRow("a Pelto plugged in, answers within the wait") << true << false << false;
        QTest::newRow("a Pelto plugged in, answers after the wait") << true << true << false;
        QTest::newRow("a Pelto plugged in and out, answers after the wait") << true << true << true;
        QTest::newRow("a Halvex plugged in, answers after the wait") << false << true << false;
    }
    void deviceAppearsWhileADialledDeviceTellsWhoItIs()
    {
        QFETCH(bool, pluggedIsPelto);
        QFETCH(bool, answersLate);
        QFETCH(bool, unpluggedFirst);
        PeltoSimProcess &slow
            = startSim(QStringLiteral("WIFI-SLOW"),
                       { QStringLiteral("--fault"), QStringLiteral("bad_crc"),
                         QStringLiteral("--heartbeat-ms"), QStringLiteral("100") });
        const QString pluggedSerial
            = pluggedIsPelto ? QStringLiteral("USB-PLUG") : QStringLiteral("HLX-PLUG");
        PeltoSimProcess &pluggedSim = startSim(
            pluggedSerial,
            pluggedIsPelto ? QStringList{} : QStringList{ QStringLiteral("--family"), "2" });
        m_rig.addSimulator(QStringLiteral("127.0.0.1"), slow);
        OrvFactorySettings settings = usbSettings(100, 200);
        settings.reconnectDelayMs = 200;
        // Either however long the test takes to let it answer, or a wait that runs out while
        // the device still sends nothing readable.
        settings.timings.deviceInfoTimeoutMs = answersLate ? 1000 : scaled(30000);
        OrvFactory &factory = m_rig.start(settings);
        const auto infoRequests = [&] {
            return slow
                .counters()[QStringLiteral("channel0")][QStringLiteral("device_info_request")]
                .toInt();
        };
        const auto selectedSerial = [&] {
            return factory.selectedDevice() ? factory.selectedDevice()->getSerialNumber()
                                            : QString();
        };

        factory.insertNetworkOrvDevice(QStringLiteral("127.0.0.1"));
        QVERIFY(waitFor([&] { return factory.pendingDeviceCount() == 1 && infoRequests() >= 1; },
                        15000));
        QVERIFY(factory.connectionAttempt());
        QVERIFY(factory.deviceList().isEmpty());

        const int plugId = m_testbed->addDevice(UsbDeviceSpec::pelto(512), socketOf(pluggedSerial));
        QVERIFY(plugId > 0);
        Pelto *plugged = nullptr;
        if (pluggedIsPelto) {
            QVERIFY(waitFor([&] { return m_rig.connected(0); }, 10000));
            plugged = m_rig.device(0);
            QCOMPARE(plugged->getSerialNumber(), pluggedSerial);
            QCOMPARE(factory.selectedDevice(), plugged);
        } else {
            // Identified, dropped and released: it took no place.
            QVERIFY(waitFor(
                [&] {
                    return pluggedSim
                               .counters()[QStringLiteral("channel0")]
                                          [QStringLiteral("device_info_request")]
                               .toInt()
                        > 0
                        && factory.usbDeviceCount() == 0;
                },
                10000));
            QVERIFY(factory.deviceList().isEmpty());
        }
        QCOMPARE(factory.connectionAttempt(), true);

        if (answersLate) {
            // The wait ran out and the dial went on: the device is dialled again.
            QVERIFY2(waitFor([&] { return m_rig.dialled.size() >= 2; }, 15000),
                     qPrintable(QStringLiteral("dialled %1, attempt %2, selected \"%3\"")
                                    .arg(m_rig.dialled.join(QLatin1Char(' ')))
                                    .arg(factory.connectionAttempt())
                                    .arg(selectedSerial())));
            QVERIFY(factory.connectionAttempt());
        }
        if (unpluggedFirst) {
            // The selected Pelto goes while the dial runs: the dial goes on.
            QVERIFY(m_testbed->removeDevice(plugId));
            QVERIFY(waitFor([&] { return factory.deviceList().isEmpty(); }, 5000));
            QVERIFY(factory.connectionAttempt());
        }
        // A Pelto still listed beside the dialled device when it answers.
        const bool besideListed = pluggedIsPelto && !unpluggedFirst;
        QVERIFY(simOk(slow.command(QStringLiteral("set_fault"),
                                   { { QStringLiteral("name"), QStringLiteral("bad_crc") },
                                     { QStringLiteral("on"), false } })));
        const int wifiIndex = besideListed ? 1 : 0;
        QVERIFY(waitFor([&] { return m_rig.connected(wifiIndex); }, 15000));
        Pelto *wifi = m_rig.device(wifiIndex);
        QCOMPARE(wifi->getSerialNumber(), QStringLiteral("WIFI-SLOW"));
        QCOMPARE(wifi->getActiveDatalink(), AbstractDataLink::WiFi);
        QVERIFY(!factory.connectionAttempt());
        QVERIFY(notices(QStringLiteral("Wi-Fi device not connected")).isEmpty());
        for (const QString &address : std::as_const(m_rig.dialled))
            QCOMPARE(address, QStringLiteral("127.0.0.1"));
        if (!besideListed) {
            QCOMPARE(factory.selectedDevice(), wifi);
            return;
        }
        // Beside the Pelto selected meanwhile, the dialled device is told: the person knows it is
        // there and where to reach it.
        QCOMPARE(factory.selectedDevice(), plugged);
        const QStringList told = notices(QStringLiteral("Device connected"));
        QCOMPARE(told.size(), 1);
        QVERIFY2(told.first().contains(QStringLiteral("\"WIFI-SLOW\"")), qPrintable(told.first()));

        // Unplugged: the Wi-Fi device, listed and connected, is the one in reach and is shown.
        QSignalSpy active(&factory, &OrvFactory::ActiveDeviceChanged);
        const qsizetype dials = m_rig.dialled.size();
        QVERIFY(m_testbed->removeDevice(plugId));
        QVERIFY(waitFor([&] { return factory.deviceList().size() == 1; }, 5000));
        QCOMPARE(factory.selectedDevice(), wifi);
        QVERIFY(!active.isEmpty());
        QCOMPARE(deviceArgument(active.last()), wifi);
        QCOMPARE(wifi->getActiveDatalink(), AbstractDataLink::WiFi);
        QVERIFY(!factory.connectionAttempt());
        QCOMPARE(m_rig.dialled.size(), dials);
    }

    // The selected Pelto lost over Wi-Fi is looked for again at once, shown as an attempt beside
    // the Pelto listed next to it, which is selected meanwhile. The device found again takes its
    // place back, also when it tells who it is only after a dial's device-info wait ran out;
    // "Abort attempt" ends the search; a Pelto that appears during the search is selected and
    // the search goes on; a search that ends by itself (no link can be made, or a device of
    // another family answers) is told.
    void selectedWifiDeviceLost_data()
    {
        QTest::addColumn<bool>("usbBeside"); // a USB Pelto listed before the loss
        // "abort", "found again", "answers late", "plugged", "no link" or "a Halvex answers"
        QTest::addColumn<QString>("then");
        QTest::addColumn<QString>("selected");
        QTest::newRow("a USB Pelto beside, no link for the search") << true << "no link"
                                                                    << "USB-SIDE";
        QTest::newRow("a USB Pelto beside, a Halvex answers") << true << "a Halvex answers"
                                                              << "USB-SIDE";
        QTest::newRow("nothing beside, answers late") << false << "answers late"
                                                      << "WIFI-LOST";
        QTest::newRow("a USB Pelto beside, aborted") << true << "abort"
                                                     << "USB-SIDE";
        QTest::newRow("a USB Pelto beside, found again") << true << "found again"
                                                         << "WIFI-LOST";
        QTest::newRow("nothing beside, aborted") << false << "abort"
                                                 << "";
        QTest::newRow("nothing beside, found again") << false << "found again"
                                                     << "WIFI-LOST";
        QTest::newRow("a USB Pelto plugged in meanwhile, then aborted") << false << "plugged"
                                                                        << "USB-SIDE";
    }
    void selectedWifiDeviceLost()
    {
        QFETCH(bool, usbBeside);
        QFETCH(QString, then);
        QFETCH(QString, selected);
        PeltoSimProcess &wifiSim
            = startSim(QStringLiteral("WIFI-LOST"), { QStringLiteral("--heartbeat-ms"), "100" });
        startSim(QStringLiteral("USB-SIDE"));
        m_rig.addSimulator(QStringLiteral("127.0.0.1"), wifiSim);
        OrvFactorySettings settings = usbSettings(100, 200);
        settings.reconnectDelayMs = 200;
        if (then == QLatin1String("answers late"))
            settings.timings.deviceInfoTimeoutMs = 1000;
        if (then == QLatin1String("no link")) {
            // The search's first dial is refused; its retry finds no link to make.
            settings.createWifiLink
                = [this, make = settings.createWifiLink](
                      QObject *owner, const QHostAddress &address) -> WifiDatalink * {
                if (m_rig.dialled.size() < 2)
                    return make(owner, address);
                m_rig.dialled << address.toString();
                return nullptr;
            };
        }
        OrvFactory &factory = m_rig.start(settings);
        const auto serials = [&] {
            QStringList list;
            for (const Pelto *pelto : factory.deviceList())
                list << pelto->getSerialNumber();
            return list;
        };
        const auto selectedSerial = [&] {
            return factory.selectedDevice() ? factory.selectedDevice()->getSerialNumber()
                                            : QString();
        };
        const auto plug = [&] {
            return m_testbed->addDevice(UsbDeviceSpec::pelto(512),
                                        socketOf(QStringLiteral("USB-SIDE")))
                > 0;
        };

        factory.insertNetworkOrvDevice(QStringLiteral("127.0.0.1"));
        QVERIFY(waitFor([&] { return m_rig.connected(0); }, 15000));
        QCOMPARE(selectedSerial(), QStringLiteral("WIFI-LOST"));
        if (usbBeside) {
            QVERIFY(plug());
            QVERIFY(waitFor([&] { return m_rig.connected(1); }, 10000));
            // Another device appearing leaves the selection as it is.
            QCOMPARE(selectedSerial(), QStringLiteral("WIFI-LOST"));
        }

        // Lost: its links close. Found again, it answers at the same address; otherwise it
        // refuses every dial until the end.
        QSignalSpy active(&factory, &OrvFactory::ActiveDeviceChanged);
        const auto badCrc = [&](bool on) {
            return simOk(wifiSim.command(QStringLiteral("set_fault"),
                                         { { QStringLiteral("name"), QStringLiteral("bad_crc") },
                                           { QStringLiteral("on"), on } }));
        };
        if (then == QLatin1String("a Halvex answers")) {
            // Another family's device now answers at the lost device's address.
            PeltoSimProcess &halvex
                = startSim(QStringLiteral("HLX-SAME"), { QStringLiteral("--family"), "2" });
            m_rig.addSimulator(QStringLiteral("127.0.0.1"), halvex);
        }
        if (then == QLatin1String("answers late"))
            QVERIFY(badCrc(true));
        if (then == QLatin1String("found again") || then == QLatin1String("answers late")
            || then == QLatin1String("a Halvex answers"))
            QVERIFY(simOk(wifiSim.command(QStringLiteral("drop_links"))));
        else
            QVERIFY(simOk(
                wifiSim.command(QStringLiteral("set_fault"),
                                { { QStringLiteral("name"), QStringLiteral("refuse_link") } })));
        QVERIFY(waitFor([&] { return m_rig.dialled.size() >= 2; }, 10000));
        QCOMPARE(m_rig.dialled.at(1), QStringLiteral("127.0.0.1"));
        if (then == QLatin1String("answers late")) {
            // The search reached it, its device-info wait ran out, and it was dialled again.
            QVERIFY(waitFor([&] { return m_rig.dialled.size() >= 3; }, 15000));
            QVERIFY(factory.connectionAttempt());
            QCOMPARE(selectedSerial(), usbBeside ? QStringLiteral("USB-SIDE") : QString());
            QVERIFY(badCrc(false));
        }
        if (then == QLatin1String("found again") || then == QLatin1String("answers late")) {
            QVERIFY(
                waitFor([&] { return serials().contains(QStringLiteral("WIFI-LOST")); }, 15000));
        } else if (then == QLatin1String("no link") || then == QLatin1String("a Halvex answers")) {
            QVERIFY(waitFor([&] { return !factory.connectionAttempt(); }, 15000));
            if (then == QLatin1String("no link"))
                QCOMPARE(m_rig.dialled.size(), 3);
            QCOMPARE(serials(), QStringList{ QStringLiteral("USB-SIDE") });
        } else {
            // The search runs through failed dials, the Pelto beside selected meanwhile.
            QVERIFY(waitFor([&] { return m_rig.dialled.size() >= 3; }, 10000));
            QVERIFY(factory.connectionAttempt());
            QCOMPARE(selectedSerial(), usbBeside ? QStringLiteral("USB-SIDE") : QString());
            QCOMPARE(serials(),
                     usbBeside ? QStringList{ QStringLiteral("USB-SIDE") } : QStringList{});
            if (then == QLatin1String("plugged")) {
                // Selected, and the search goes on beside it until the person ends it.
                QVERIFY(plug());
                QVERIFY(
                    waitFor([&] { return selectedSerial() == QStringLiteral("USB-SIDE"); }, 10000));
                const qsizetype dials = m_rig.dialled.size();
                QVERIFY(waitFor([&] { return m_rig.dialled.size() > dials; }, 10000));
                QVERIFY(factory.connectionAttempt());
            }
            factory.cancelConnectionAttempt();
        }
        QVERIFY(!factory.connectionAttempt());
        QCOMPARE(selectedSerial(), selected);
        QVERIFY(!active.isEmpty());
        if (selected.isEmpty()) {
            QCOMPARE(deviceArgument(active.last()), nullptr);
        } else {
            QVERIFY(waitFor([&] { return deviceArgument(active.last()) != nullptr; }, 5000));
            QCOMPARE(deviceArgument(active.last()), factory.selectedDevice());
        }
        // Nothing is dialled any more: several retry waits pass without a dial.
        const qsizetype tried = m_rig.dialled.size();
        QTest::qWait(scaled(1000));
        QCOMPARE(m_rig.dialled.size(), tried);
        QCOMPARE(selectedSerial(), selected);
    }

    // A Pelto listed beside the selected one: its USB link, plugged in later, couples to it and
    // leaves the selection as it is; lost over Wi-Fi, it is not looked for (only the selected
    // device is) and the selection stays.
    void deviceBesideTheSelectedOne_data()
    {
        QTest::addColumn<bool>("lost"); // else its USB link is plugged in
        QTest::newRow("its USB link plugged in") << false;
        QTest::newRow("lost over Wi-Fi") << true;
    }
    void deviceBesideTheSelectedOne()
    {
        QFETCH(bool, lost);
        startSim(QStringLiteral("USB-FIRST"));
        PeltoSimProcess &both
            = startSim(QStringLiteral("BOTH-0002"), { QStringLiteral("--heartbeat-ms"), "100" });
        QVERIFY(
            m_testbed->addDevice(UsbDeviceSpec::pelto(512), socketOf(QStringLiteral("USB-FIRST")))
            > 0);
        m_rig.addSimulator(QStringLiteral("127.0.0.1"), both);
        OrvFactorySettings settings = usbSettings(100, 200);
        settings.reconnectDelayMs = 200;
        OrvFactory &factory = m_rig.start(settings);
        QVERIFY(waitFor([&] { return m_rig.connected(0); }, 10000));
        Pelto *first = m_rig.device(0);
        QCOMPARE(factory.selectedDevice(), first);

        factory.insertNetworkOrvDevice(QStringLiteral("127.0.0.1"));
        QVERIFY(waitFor([&] { return m_rig.connected(1) && !factory.connectionAttempt(); }, 15000));
        Pelto *beside = m_rig.device(1);
        QCOMPARE(beside->getSerialNumber(), QStringLiteral("BOTH-0002"));
        QCOMPARE(factory.selectedDevice(), first);

        QSignalSpy selected(&factory, &OrvFactory::SelectedDeviceChanged);
        if (lost) {
            QVERIFY(simOk(both.command(QStringLiteral("drop_links"))));
            QVERIFY(waitFor([&] { return factory.deviceList().size() == 1; }, 10000));
            QTest::qWait(scaled(1000)); // several retry waits
            QCOMPARE(m_rig.dialled, QStringList{ QStringLiteral("127.0.0.1") });
            QVERIFY(!factory.connectionAttempt());
        } else {
            QVERIFY(m_testbed->addDevice(UsbDeviceSpec::pelto(512),
                                         socketOf(QStringLiteral("BOTH-0002")))
                    > 0);
            QVERIFY(waitFor([&] { return beside->getDatalink(AbstractDataLink::USB) != nullptr; },
                            10000));
            QCOMPARE(factory.deviceList(), (QList<Pelto *>{ first, beside }));
        }
        QCOMPARE(factory.selectedDevice(), first);
        QVERIFY(selected.isEmpty());
    }

    // The selected Pelto restarts after an upload, as a real controller does, while another
    // Pelto is listed: the other one is selected meanwhile (a Wi-Fi one is looked for again
    // beside it), and the restarted one
    // takes its place back when it returns, so that its update is seen to its end. A Pelto that
    // is simply unplugged asked for nothing and is not waited for: when it is plugged in again
    // the other one stays selected.
    void selectedDeviceRestartsAfterAnUpload_data()
    {
        QTest::addColumn<bool>("overUsb"); // the selected Pelto's link, else Wi-Fi
        QTest::addColumn<bool>("unplugged"); // unplugged and plugged in again, no upload
        // The device resets before its "finished" reaches the host: only "ready" for the last
        // chunk is read before the device goes.
        QTest::addColumn<bool>("unanswered");
        // The person clicks "Abort attempt" while it is away: nothing waits for it any more.
        QTest::addColumn<bool>("aborted");
        QTest::newRow("on USB, a Wi-Fi Pelto beside") << true << false << false << false;
        QTest::newRow("on Wi-Fi, a USB Pelto beside") << false << false << false << false;
        QTest::newRow("on USB unplugged, a Wi-Fi Pelto beside") << true << true << false << false;
        QTest::newRow("on USB, gone before its verdict is read") << true << false << true << false;
        QTest::newRow("on Wi-Fi, gone before its verdict is read")
            << false << false << true << false;
        QTest::newRow("on USB, the wait aborted") << true << false << false << true;
        QTest::newRow("on Wi-Fi, the wait aborted") << false << false << false << true;
    }
    void selectedDeviceRestartsAfterAnUpload()
    {
        QFETCH(bool, overUsb);
        QFETCH(bool, unplugged);
        QFETCH(bool, unanswered);
        QFETCH(bool, aborted);
        UpdateImages images;
        const QString restartingSerial = QStringLiteral("UPD-A");
        const QString besideSerial = QStringLiteral("BESIDE-B");
        // Away until the test has seen what happens meanwhile.
        QStringList restartingArgs = { QStringLiteral("--update-image"),      images.received,
                                       QStringLiteral("--update-restart-ms"), "120000",
                                       QStringLiteral("--heartbeat-ms"),      "100" };
        if (unanswered)
            restartingArgs << QStringLiteral("--state")
                           << QStringLiteral("update_restart_unanswered=1");
        PeltoSimProcess &restarting = startSim(restartingSerial, restartingArgs);
        PeltoSimProcess &beside
            = startSim(besideSerial, { QStringLiteral("--heartbeat-ms"), "100" });
        UsbAttachment attachment(*m_testbed, UsbDeviceSpec::pelto(512),
                                 socketOf(overUsb ? restartingSerial : besideSerial));
        m_rig.addSimulator(QStringLiteral("127.0.0.1"), overUsb ? beside : restarting);
        OrvFactorySettings settings = usbSettings(100, 200);
        settings.reconnectDelayMs = 200;
        OrvFactory &factory = m_rig.start(settings);
        const auto listed = [&](const QString &serial) -> Pelto * {
            for (Pelto *pelto : factory.deviceList()) {
                if (pelto->getSerialNumber() == serial && pelto->getIsConnected())
                    return pelto;
            }
            return nullptr;
        };
        const auto selectedSerial = [&] {
            return factory.selectedDevice() ? factory.selectedDevice()->getSerialNumber()
                                            : QString();
        };

        // The device to be updated first, so that it is the selected one.
        if (overUsb)
            QVERIFY2(attachment.plug(), qPrintable(attachment.errorString()));
        else
            factory.insertNetworkOrvDevice(QStringLiteral("127.0.0.1"));
        QVERIFY(waitFor([&] { return listed(restartingSerial) != nullptr; }, 15000));
        if (overUsb)
            factory.insertNetworkOrvDevice(QStringLiteral("127.0.0.1"));
        else
            QVERIFY2(attachment.plug(), qPrintable(attachment.errorString()));
        QVERIFY(
            waitFor([&] { return listed(besideSerial) && !factory.connectionAttempt(); }, 15000));
        QCOMPARE(selectedSerial(), restartingSerial);
        Pelto *updated = listed(restartingSerial);
        QCOMPARE(updated->getActiveDatalink(),
                 overUsb ? AbstractDataLink::USB : AbstractDataLink::WiFi);

        if (unplugged) {
            attachment.unplug();
        } else {
            QPointer<SoftwareUpdate> service = openUpdateService(*updated);
            QVERIFY(service);
            const SharedBinaryPtr image = uploadImage(images.application);
            QSignalSpy states(service.data(), &SoftwareUpdate::UpdateStateChanged);
            QCOMPARE(service->startSimBuild(image), 0);
            if (unanswered) {
                QVERIFY(
                    waitFor([&] { return service.isNull() || service->awaitsVerdict(); }, 60000));
            } else {
                QVERIFY(waitFor(
                    [&] {
                        return updateStates(states).contains(int(SoftwareUpdate::UpdateFinished));
                    },
                    60000));
            }
        }

        // Away: an unplugged Pelto hands the selection to the one beside; a restarting one keeps
        // it, named as awaited, and no other is selected meanwhile (the pages keep it); a Wi-Fi
        // one is looked for.
        QVERIFY(waitFor([&] { return !listed(restartingSerial); }, 15000));
        if (unplugged) {
            QVERIFY(waitFor([&] { return selectedSerial() == besideSerial; }, 5000));
            QCOMPARE(factory.awaitedDevice(), QString());
        } else {
            QVERIFY2(waitFor([&] { return factory.awaitedDevice() == restartingSerial; }, 5000),
                     qPrintable(factory.awaitedDevice()));
            QCOMPARE(factory.selectedDevice(), nullptr);
        }
        if (!overUsb) {
            QVERIFY(waitFor([&] { return m_rig.dialled.size() >= 2; }, 10000));
            QVERIFY(factory.connectionAttempt());
        }

        // Given up by the person: the device beside is selected, and the device is left for
        // good (the pages drop what they kept of it), once.
        QSignalSpy ended(&factory, &OrvFactory::RestartWaitEnded);
        if (aborted) {
            QVERIFY(factory.connectionAttempt() || !factory.awaitedDevice().isEmpty());
            factory.cancelConnectionAttempt(); // what the top bar's "Abort attempt" calls
            QVERIFY(waitFor([&] { return selectedSerial() == besideSerial; }, 5000));
            QCOMPARE(factory.awaitedDevice(), QString());
            QVERIFY(!factory.connectionAttempt());
            QCOMPARE(ended.size(), 1);
            QCOMPARE(ended.first().first().toString(), restartingSerial);
            // Over Wi-Fi nobody dials it any more: it stays away.
            if (!overUsb)
                return;
        }

        // Back.
        QSignalSpy active(&factory, &OrvFactory::ActiveDeviceChanged);
        if (unplugged)
            QVERIFY2(attachment.plug(), qPrintable(attachment.errorString()));
        else
            QVERIFY(simOk(restarting.command(QStringLiteral("end_restart"))));
        QVERIFY(waitFor([&] { return listed(restartingSerial) != nullptr; }, 15000));
        // Back, it was left already: nothing more to say of its wait.
        QCOMPARE(ended.size(), aborted ? 1 : 0);
        const QString expected = unplugged || aborted ? besideSerial : restartingSerial;
        QVERIFY2(waitFor([&] { return selectedSerial() == expected; }, 5000),
                 qPrintable(selectedSerial()));
        QVERIFY(!factory.connectionAttempt());
        QCOMPARE(factory.awaitedDevice(), QString());
        if (unplugged || aborted) {
            QVERIFY(active.isEmpty());
        } else {
            QVERIFY(waitFor(
                [&] {
                    return !active.isEmpty()
                        && deviceArgument(active.last()) == factory.selectedDevice();
                },
                5000));
            const QJsonObject upload = lastUpload(restarting);
            QCOMPARE(upload.value(QStringLiteral("kind")).toString(), QStringLiteral("apb"));
            QVERIFY(upload.value(QStringLiteral("crc_ok")).toBool());
            QVERIFY(sameBytes(images.received, images.application + QStringLiteral(".padded")));
            QCOMPARE(
                restarting.command(QStringLiteral("status"))[QStringLiteral("restarts")].toInt(),
                1);
            // Back on the link it left.
            QCOMPARE(listed(restartingSerial)->getActiveDatalink(),
                     overUsb ? AbstractDataLink::USB : AbstractDataLink::WiFi);
        }
    }

    // Hard orders of events of the selection rules, replayed on the rig: USB Pelto A on the
    // testbed's bus, Wi-Fi Pelto B on loopback, and an address where nothing answers. Both Peltos
    // restart after a finished upload, as real controllers do, and stay away until a row brings
    // them back. Each step waits for its event to have happened; what a row expects is written
    // as steps too:
    //   plug A, dial B, dial nobody, work B (the person watches an update on it), update A (an
    //   upload to its end: the device restarts and goes), back A (its restart ends), abort (the
    //   top bar's "Abort attempt", which also ends the wait for a restarting selected device);
    //   selected A; awaited A (restarting, named by the top bar, nothing selected meanwhile);
    //   told A ("Device connected" names it); dialling B (the dial goes on: the address
    //   is dialled twice more); redialled B (dialled more than once so far); given-up A ("Device
    //   did not come back" names it, and says that an application was uploaded to it, as every
    //   update here is); quiet (no dial runs, and none starts over several retry delays); bell A
    //   (the list the person reads holds one "Device connected" notice about A, from A's own
    //   connection); no-bell A (it holds none); told-once A (one "Device connected" notice about
    //   A given in the whole row); unreachable-untold B (B's address dialled again and again
    //   past the count at which an unreachable address is told, and nothing told of it).
    void selectionCasesOnTheRig_data()
    {
        QTest::addColumn<int>("restartWaitMs"); // 0: the product's
        QTest::addColumn<QString>("steps");
        QTest::newRow("a dial nobody answers, a USB Pelto plugged in meanwhile")
            << 0 << "dial nobody, plug A, selected A, dialling nobody, abort, quiet, selected A";
        QTest::newRow("a restarting USB Pelto keeps its place beside a Wi-Fi one")
            << 0
            << "plug A, dial B, selected A, told B, update A, awaited A, back A, selected A, quiet";
        QTest::newRow("the wait aborted: the USB Pelto back while the person updates the Wi-Fi one")
            << 0
            << "plug A, dial B, selected A, told B, update A, awaited A, abort, selected B, "
               "work B, back A, selected B, told A, update B, awaited B, dialling B, back B, "
               "selected B, quiet";
        QTest::newRow("a restarting Wi-Fi Pelto, a USB Pelto plugged in meanwhile")
            << 0
            << "dial B, update B, dialling B, plug A, awaited B, told A, dialling B, "
               "unreachable-untold B, back B, selected B, quiet";
        QTest::newRow("a restarting Wi-Fi Pelto, the USB Pelto beside reached by aborting")
            << 0
            << "dial B, plug A, selected B, told A, update B, awaited B, dialling B, abort, "
               "selected A, quiet";
        QTest::newRow("a restarting Wi-Fi Pelto that does not come back")
            << 3000 << "dial B, update B, awaited B, given-up B, redialled B, quiet";
        QTest::newRow("a restarting USB Pelto that comes back after the wait")
            << 3000
            << "plug A, dial B, told B, update A, awaited A, given-up A, selected B, back A, "
               "selected B, told A";
        // The Pelto beside a restarting one is told once: its way leads through the restarting
        // one, which the top bar keeps naming. Selected, its notice leaves the list.
        QTest::newRow("a Wi-Fi Pelto restarts twice: the USB Pelto beside it told once")
            << 0
            << "dial B, plug A, selected B, told A, bell A, update B, awaited B, back B, "
               "selected B, update B, awaited B, told-once A, bell A, abort, selected A, "
               "no-bell A, told-once A, quiet";
        QTest::newRow("the USB Pelto restarts: the Wi-Fi Pelto beside it told once")
            << 0
            << "plug A, dial B, selected A, told B, bell B, update A, awaited A, back A, "
               "selected A, told-once B, bell B, quiet";
    }
    void selectionCasesOnTheRig()
    {
        QFETCH(int, restartWaitMs);
        QFETCH(QString, steps);
        UpdateImages images;
        const QString silentAddress = QStringLiteral("127.0.0.66"); // no simulator behind it
        const QString wifiAddress = QStringLiteral("127.0.0.1");
        const auto serialOf
            = [](const QString &name) { return QStringLiteral("SEL-%1").arg(name); };
        const auto startPelto = [&](const QString &name) -> PeltoSimProcess & {
            // Away after an upload until the row ends the restart, or for good.
            return startSim(serialOf(name),
                            { QStringLiteral("--update-image"),
                              images.dir.filePath(name + QStringLiteral(".received")),
                              QStringLiteral("--update-restart-ms"), QStringLiteral("600000"),
                              QStringLiteral("--heartbeat-ms"), QStringLiteral("100") });
        };
        PeltoSimProcess &simA = startPelto(QStringLiteral("A"));
        PeltoSimProcess &simB = startPelto(QStringLiteral("B"));
        UsbAttachment attachment(*m_testbed, UsbDeviceSpec::pelto(512),
                                 socketOf(serialOf(QStringLiteral("A"))));
        m_rig.addSimulator(wifiAddress, simB);
        OrvFactorySettings settings = usbSettings(100, 200);
        settings.reconnectDelayMs = 200;
        if (restartWaitMs > 0)
            settings.restartWaitMs = scaled(restartWaitMs);
        // An unreachable address is told after a few failures, well within a restart.
        settings.failedAttemptsBeforeNotice = 3;
        OrvFactory &factory = m_rig.start(settings);

        const auto present = [&](const QString &serial) -> Pelto * {
            for (Pelto *pelto : factory.deviceList()) {
                if (pelto->getSerialNumber() == serial)
                    return pelto;
            }
            return nullptr;
        };
        const auto listed = [&](const QString &serial) -> Pelto * {
            Pelto *pelto = present(serial);
            return pelto && pelto->getIsConnected() ? pelto : nullptr;
        };
        const auto selectedSerial = [&] {
            return factory.selectedDevice() ? factory.selectedDevice()->getSerialNumber()
                                            : QStringLiteral("none");
        };
        const auto named = [](const QString &title, const QString &serial) {
            const QStringList told = notices(title);
            return std::any_of(told.begin(), told.end(), [&](const QString &message) {
                return message.contains(QLatin1Char('"') + serial + QLatin1Char('"'));
            });
        };
        const auto restarts = [](PeltoSimProcess &sim) {
            return sim.command(QStringLiteral("status"))[QStringLiteral("restarts")].toInt();
        };
        // Every giving of a "Device connected" notice: a new listed notice, or a listed one
        // given again (the list folds a repeat into it and renews its time).
        QStringList given;
        QObject watcher;
        QSet<const AbstractNotification *> seen;
        const auto look = [&] {
            for (AbstractNotification *n : ErrorHandler::instance()->getNotificationList()) {
                if (seen.contains(n) || n->getTitle() != QLatin1String("Device connected"))
                    continue;
                seen.insert(n);
                const QString message = n->getMessage();
                given << message;
                connect(n, &AbstractNotification::firedTimeChanged, &watcher,
                        [&given, message] { given << message; });
            }
        };
        connect(ErrorHandler::instance(), &ErrorHandler::NotificationListChanged, &watcher, look);
        const auto about = [](const QString &message, const QString &serial) {
            return message.startsWith(QStringLiteral("Device \"%1\" ").arg(serial));
        };

        QString step;
        const auto state = [&] {
            QStringList serials;
            for (const Pelto *pelto : factory.deviceList())
                serials << pelto->getSerialNumber();
            return QStringLiteral("at \"%1\": selected %2, listed [%3], attempt %4, dialled [%5]")
                .arg(step, selectedSerial(), serials.join(QLatin1Char(' ')))
                .arg(factory.connectionAttempt())
                .arg(m_rig.dialled.join(QLatin1Char(' ')));
        };
        const auto run = [&](const QString &verb, const QString &name) {
            const QString serial = serialOf(name);
            PeltoSimProcess &sim = name == QLatin1String("A") ? simA : simB;
            const QString address = name == QLatin1String("B") ? wifiAddress : silentAddress;
            if (verb == QLatin1String("plug")) {
                QVERIFY2(attachment.plug(), qPrintable(attachment.errorString()));
                QVERIFY2(waitFor([&] { return listed(serial) != nullptr; }, 15000),
                         qPrintable(state()));
            } else if (verb == QLatin1String("dial")) {
                factory.insertNetworkOrvDevice(address);
                QVERIFY2(waitFor(
                             [&] {
                                 return name == QLatin1String("nobody")
                                     ? m_rig.dialled.count(address) >= 2
                                     : listed(serial) != nullptr;
                             },
                             15000),
                         qPrintable(state()));
            } else if (verb == QLatin1String("work")) {
                QVERIFY2(listed(serial), qPrintable(state()));
                factory.setWorkRunning(listed(serial), QStringLiteral("update"), true);
            } else if (verb == QLatin1String("update")) {
                Pelto *pelto = listed(serial);
                QVERIFY2(pelto, qPrintable(state()));
                const int before = restarts(sim);
                QPointer<SoftwareUpdate> service = openUpdateService(*pelto);
                QVERIFY2(service, qPrintable(state()));
                const SharedBinaryPtr image = uploadImage(images.application);
                QSignalSpy states(service.data(), &SoftwareUpdate::UpdateStateChanged);
                QCOMPARE(service->startSimBuild(image), 0);
                // On a loaded machine the device may be gone before its "finished" is read: the
                // service then ends with the device, and the device's own word says how the
                // upload ended.
                QVERIFY2(waitFor(
                             [&] {
                                 return service.isNull()
                                     || updateStates(states).contains(
                                         int(SoftwareUpdate::UpdateFinished));
                             },
                             60000),
                         qPrintable(state()));
                QVERIFY2(lastUpload(sim).value(QStringLiteral("crc_ok")).toBool(),
                         qPrintable(state()));
                QVERIFY2(sameBytes(images.dir.filePath(name + QStringLiteral(".received")),
                                   images.application + QStringLiteral(".padded")),
                         qPrintable(state()));
                // The device's own word that it restarted, and the program saw it go.
                QVERIFY2(
                    waitFor([&] { return restarts(sim) == before + 1 && !present(serial); }, 15000),
                    qPrintable(state()));
            } else if (verb == QLatin1String("back")) {
                QVERIFY(simOk(sim.command(QStringLiteral("end_restart"))));
                QVERIFY2(waitFor([&] { return listed(serial) != nullptr; }, 15000),
                         qPrintable(state()));
            } else if (verb == QLatin1String("abort")) {
                // What the top bar offers with the factory's facts: the person can only abort a
                // dial whose button is there and enabled.
                const OrvDevice *selected = factory.selectedDevice();
                const AbstractDataLink *wifi
                    = selected ? selected->getDatalink(AbstractDataLink::WiFi) : nullptr;
                DeviceSelection::TopBarFacts facts;
                facts.hasDevice = selected != nullptr;
                facts.wifiConnected = wifi && wifi->getState() == AbstractDataLink::Connected;
                facts.attempt = factory.connectionAttempt();
                facts.awaited = !factory.awaitedDevice().isEmpty();
                const DeviceSelection::TopBar bar = DeviceSelection::topBarFor(facts);
                QVERIFY2(bar.buttonEnabled && bar.action == QLatin1String("abort"),
                         qPrintable(state()
                                    + QStringLiteral("; button \"%1\" %2 (%3)")
                                          .arg(bar.buttonText,
                                               bar.buttonEnabled ? QStringLiteral("enabled")
                                                                 : QStringLiteral("disabled"),
                                               bar.action)));
                factory.cancelConnectionAttempt();
            } else if (verb == QLatin1String("selected")) {
                QVERIFY2(waitFor([&] { return selectedSerial() == serial; }, 5000),
                         qPrintable(state()));
            } else if (verb == QLatin1String("awaited")) {
                QVERIFY2(
                    waitFor(
                        [&] {
                            return factory.awaitedDevice() == serial && !factory.selectedDevice();
                        },
                        5000),
                    qPrintable(state() + QStringLiteral("; awaited ") + factory.awaitedDevice()));
            } else if (verb == QLatin1String("told")) {
                QVERIFY2(
                    named(QStringLiteral("Device connected"), serial),
                    qPrintable(
                        state() + QStringLiteral("; told: ")
                        + notices(QStringLiteral("Device connected")).join(QLatin1String(" | "))));
            } else if (verb == QLatin1String("dialling")) {
                // Dialled again after a failed attempt, and again: it goes on.
                const qsizetype dials = m_rig.dialled.count(address);
                QVERIFY2(waitFor([&] { return m_rig.dialled.count(address) >= dials + 2; }, 10000),
                         qPrintable(state()));
                QVERIFY2(factory.connectionAttempt(), qPrintable(state()));
            } else if (verb == QLatin1String("redialled")) {
                QVERIFY2(m_rig.dialled.count(address) >= 2, qPrintable(state()));
            } else if (verb == QLatin1String("given-up")) {
                QVERIFY2(
                    waitFor(
                        [&] { return named(QStringLiteral("Device did not come back"), serial); },
                        restartWaitMs + 10000),
                    qPrintable(state()));
                for (const QString &message : notices(QStringLiteral("Device did not come back")))
                    QVERIFY2(!about(message, serial)
                                 || message.contains(
                                     QStringLiteral("after an application was uploaded to it")),
                             qPrintable(message));
            } else if (verb == QLatin1String("bell") || verb == QLatin1String("no-bell")) {
                QStringList found;
                for (AbstractNotification *n : ErrorHandler::instance()->getNotificationList()) {
                    if (n->getTitle() == QLatin1String("Device connected")
                        && about(n->getMessage(), serial))
                        found << n->getOrigin() + QStringLiteral(": ") + n->getMessage();
                }
                const QString origin = name == QLatin1String("A")
                    ? QStringLiteral("USB connection")
                    : QStringLiteral("Wi-Fi connection");
                const bool shown = verb == QLatin1String("bell")
                    ? found.size() == 1 && found.first().startsWith(origin + u':')
                    : found.isEmpty();
                QVERIFY2(shown,
                         qPrintable(state() + QStringLiteral("; in the list: ")
                                    + found.join(QLatin1String(" | "))));
            } else if (verb == QLatin1String("unreachable-untold")) {
                QVERIFY2(waitFor(
                             [&] {
                                 return m_rig.dialled.count(address)
                                     > settings.failedAttemptsBeforeNotice + 1;
                             },
                             15000),
                         qPrintable(state()));
                QVERIFY2(notices(QStringLiteral("Wi-Fi device not reachable")).isEmpty(),
                         qPrintable(state() + QStringLiteral("; told: ")
                                    + notices(QStringLiteral("Wi-Fi device not reachable"))
                                          .join(QLatin1String(" | "))));
            } else if (verb == QLatin1String("told-once")) {
                QStringList told;
                for (const QString &message : std::as_const(given))
                    if (about(message, serial))
                        told << message;
                QVERIFY2(told.size() == 1,
                         qPrintable(state() + QStringLiteral("; told: ")
                                    + told.join(QLatin1String(" | "))));
            } else if (verb == QLatin1String("quiet")) {
                QVERIFY2(!factory.connectionAttempt(), qPrintable(state()));
                const qsizetype dials = m_rig.dialled.size();
                QTest::qWait(scaled(1000)); // several retry delays
                QVERIFY2(m_rig.dialled.size() == dials, qPrintable(state()));
                QVERIFY2(!factory.connectionAttempt(), qPrintable(state()));
            } else {
                QFAIL(qPrintable(QStringLiteral("unknown step \"%1\"").arg(step)));
            }
        };
        for (const QString &s : steps.split(QStringLiteral(", "))) {
            step = s;
            const QStringList words = step.split(QLatin1Char(' '));
            run(words.first(), words.value(1));
            if (QTest::currentTestFailed())
                return;
        }
    }

    // A device whose configuration has no data link interface is not claimed; discovery tries it
    // again in later passes.
    void deviceWithoutDatalinkInterface()
    {
        const int id = m_testbed->addDevice(UsbDeviceSpec::peltoWithoutVendorInterface());
        QVERIFY(id > 0);
        OrvFactory &factory = m_rig.start(usbSettings(100, 300));
        DiscoveryClock discovered(factory);
        QSignalSpy listed(&factory, &OrvFactory::DeviceListChanged);
        QVERIFY(waitFor([&] { return discovered.count() >= 2; }, 5000));
        QVERIFY(m_testbed->claimedInterfaces(id).isEmpty());
        QVERIFY(listed.isEmpty());
        QCOMPARE(factory.pendingDeviceCount(), 0);
    }

    // A controller that resets right after its last reply (the end of an upload) is off the bus
    // before a busy GUI thread has handled that reply. What it said before it left is handled
    // before its leaving, and is not lost with its link: here the frame and the link's end are
    // both waiting when the GUI thread next runs.
    void lastFrameBeforeLeavingTheBus()
    {
        PeltoSimProcess &sim = startSim(QStringLiteral("USB-LAST"));
        const int id
            = m_testbed->addDevice(UsbDeviceSpec::pelto(512), socketOf(QStringLiteral("USB-LAST")));
        QVERIFY(id > 0);
        OrvFactory &factory = m_rig.start(usbSettings(0, 300));
        QVERIFY(waitFor([&] { return m_rig.connected(0); }, 5000));
        Pelto *pelto = m_rig.device(0);
        // The device's messages are taken once its error channel is open.
        QVERIFY(waitFor(
            [&] {
                return sim.command(QStringLiteral("status"))[QStringLiteral("log_level")].toInt()
                    == 2;
            },
            5000));
        auto *link = qobject_cast<USBDataLink *>(pelto->getDatalink(AbstractDataLink::USB));
        QVERIFY(link);

        // Set on the event thread after the link's own connections have passed the news on.
        // One read carries at most a packet, and the message may start near the end of one:
        // what came is looked at as one stream (touched by the event thread alone).
        std::atomic<bool> spoke{ false };
        std::atomic<bool> ended{ false };
        QByteArray heard;
        QObject watcher;
        connect(
            link, &USBDataLink::usbIn, &watcher,
            [&](const QByteArray &data) {
                heard += data;
                if (heard.contains("last words"))
                    spoke = true;
            },
            Qt::DirectConnection);
        connect(
            link, &AbstractDataLink::datalinkStateSignal, &watcher,
            [&](AbstractDataLink::LinkType, AbstractDataLink::DatalinkState state) {
                if (state == AbstractDataLink::Invalid)
                    ended = true;
            },
            Qt::DirectConnection);
        QStringList seen;
        connect(ErrorHandler::instance(), &ErrorHandler::NotificationListChanged, &watcher, [&] {
            for (const AbstractNotification *n : ErrorHandler::instance()->getNotificationList())
                if (n->getMessage().contains(QLatin1String("last words"))
                    && !seen.contains(QStringLiteral("message")))
                    seen << QStringLiteral("message");
        });
        connect(pelto, &Pelto::IsConnectedSignal, &watcher, [&](Pelto *, bool on) {
            // Said again when the Pelto is deleted.
            if (!on && !seen.contains(QStringLiteral("gone")))
                seen << QStringLiteral("gone");
        });
        const auto withoutEvents = [](const std::atomic<bool> &flag) {
            for (int i = 0; i < scaled(5000) / 10 && !flag; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            return flag.load();
        };

        // From here the GUI thread handles nothing until both are on its queue.
        QCOMPARE(sim.command(QStringLiteral("send_message"),
                             { { QStringLiteral("level"), 4 },
                               { QStringLiteral("text"),
                                 QStringLiteral("last words") } })[QStringLiteral("sent")]
                     .toInt(),
                 1);
        QVERIFY(withoutEvents(spoke));
        QVERIFY(m_testbed->removeDevice(id));
        QVERIFY(withoutEvents(ended));

        QVERIFY(waitFor([&] { return factory.deviceList().isEmpty(); }, 5000));
        QCOMPARE(seen, (QStringList{ QStringLiteral("message"), QStringLiteral("gone") }));
    }

    // Shutting down with a USB device attached ends at once and leaves nothing open; a device
    // that was still being handed to the GUI thread is released as well. A host controller slow
    // to answer the link's cancellation (past the link's own wait): the handle is closed only
    // once the IN transfer is back, so libusb hands back everything it holds for it.
    void shutdownWithADeviceAttached_data()
    {
        QTest::addColumn<bool>("connected");
        QTest::addColumn<bool>("lateCancel");
        QTest::newRow("active device") << true << false;
        QTest::newRow("hand-over in progress") << false << false;
        QTest::newRow("active device, its cancellation answered late") << true << true;
    }
    void shutdownWithADeviceAttached()
    {
        QFETCH(bool, connected);
        QFETCH(bool, lateCancel);
        PeltoSimProcess &sim = startSim(QStringLiteral("USB-END"));
        const int id
            = m_testbed->addDevice(UsbDeviceSpec::pelto(512), socketOf(QStringLiteral("USB-END")));
        QVERIFY(id > 0);
        OrvFactory &factory = m_rig.start(usbSettings(100, 300));
        DiscoveryClock discovered(factory);
        if (connected) {
            QVERIFY(waitFor([&] { return m_rig.connected(0); }, 5000));
            QCOMPARE(m_testbed->openHandles(id), 1);
        } else {
            // Without running the event loop: the link is on its way to the GUI thread and the
            // discovery thread waits for it to be taken.
            for (int i = 0; i < scaled(5000) / 10 && discovered.count() == 0; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            QCOMPARE(discovered.count(), 1);
            QCOMPARE(factory.usbDeviceCount(), 1);
        }

        // The device has nothing to send, so the IN transfer ends only by its cancellation; the
        // controller answers that once the link has given up waiting for it.
        WaitRecord waits;
        std::atomic<bool> stopController = false;
        std::thread controller;
        if (lateCancel) {
            m_testbed->setInPaused(id, true);
            QVERIFY(waitFor([&] { return lastInPending(id); }, 3000));
            m_testbed->setDiscardsLate(id, true);
            controller = std::thread([&] {
                const QDeadlineTimer deadline(scaled(20000));
                while (!waits.seen(WaitRecord::CancelGaveUp) && !stopController
                       && !deadline.hasExpired())
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                m_testbed->setDiscardsLate(id, false);
            });
        }
        const auto answered = qScopeGuard([&] {
            stopController = true;
            if (controller.joinable())
                controller.join();
        });

        m_rig.factory.reset();
        const QByteArray told = waits.told().toUtf8();
        if (lateCancel) {
            QVERIFY2(waits.seen(WaitRecord::CancelGaveUp),
                     "the premise: the link gave up waiting for its IN transfer");
            // It gave up only after waiting in vain, and told each wait that ran out.
            QVERIFY2(waits.count(WaitRecord::CancelWaitRanOut) > 0, told.constData());
        } else {
            // A cancellation the device answers at once ends the link's wait for it: no wait for
            // a cancelled transfer runs out, whatever the shutdown took.
            QVERIFY2(!waits.seen(WaitRecord::CancelWaitRanOut), told.constData());
        }
        // Shutting down waits out none of its bounds: the goodbye went out, and every transfer
        // was back while the event thread still ran (a link may give up on a cancellation
        // answered late; the handle is then closed once the transfer is back, as below).
        QVERIFY2(!waits.seen(WaitRecord::FlushRanOut), told.constData());
        QVERIFY2(!waits.seen(WaitRecord::NeverCameBack), told.constData());
        if (connected)
            QVERIFY2(waits.seen(WaitRecord::FlushedOut), told.constData());
        // The testbed hears of a closed handle on its own thread.
        QVERIFY(waitFor([&] { return m_testbed->openHandles(id) == 0; }, 3000));
        QVERIFY(m_testbed->claimedInterfaces(id).isEmpty());
        // Nothing the host submitted was left behind when it closed the handle.
        for (const UsbUrbRecord &urb : m_testbed->urbs(id))
            QVERIFY2(urb.reaped, qPrintable(QStringLiteral("URB %1 on 0x%2 not reaped")
                                                 .arg(urb.sequence)
                                                 .arg(urb.endpoint, 0, 16)));
        if (connected) {
            // Links went while the event thread still ran: the Pelto's goodbye reached the device.
            QVERIFY(waitFor([&] { return sim.controlCodes().contains(13); }, 3000));
        }
    }

    // A link that fails while its device stays attached, the host controller slow to answer the
    // cancellation of its OUT transfer: the device is not opened again while that transfer is
    // still libusb's, and once it is back the old handle is closed and the device is listed
    // again.
    void linkEndedWhileItsCancellationIsLate()
    {
        startSim(QStringLiteral("USB-LATE"));
        const int id = m_testbed->addDevice(UsbDeviceSpec::pelto(512),
                                            socketOf(QStringLiteral("USB-LATE")));
        QVERIFY(id > 0);
        OrvFactory &factory = m_rig.start(usbSettings(100, 300));
        DiscoveryClock discovered(factory);
        QVERIFY(waitFor([&] { return m_rig.connected(0); }, 5000));

        // The device takes nothing more and sends nothing more; the OUT transfers the Pelto's
        // requests start time out, and their cancellation is not answered.
        m_testbed->setInPaused(id, true);
        m_testbed->setDiscardsLate(id, true);
        m_testbed->setHoldOut(id, true);
        QVERIFY(waitFor([&] { return m_testbed->lateDiscards(id) > 0 && lastInPending(id); },
                        10000));
        WaitRecord waits;
        m_testbed->failNextIn(id, EPIPE); // the link ends on a stalled read
        QVERIFY(waitFor([&] { return factory.deviceList().isEmpty(); }, 5000));
        QVERIFY(waitFor([&] { return waits.seen(WaitRecord::CancelGaveUp); }, 5000));

        // Discovery goes on passing; the device stays open once, and is not taken again.
        const long passes = factory.usbDiscoveryPasses();
        QVERIFY(waitFor([&] { return factory.usbDiscoveryPasses() >= passes + 3; }, 10000));
        QCOMPARE(discovered.count(), 1);
        QCOMPARE(m_testbed->openHandles(id), 1);
        QCOMPARE(factory.usbDeviceCount(), 1);

        const QList<UsbUrbRecord> before = m_testbed->urbs(id);
        m_testbed->setHoldOut(id, false);
        m_testbed->setDiscardsLate(id, false);
        m_testbed->setInPaused(id, false);
        QVERIFY(waitFor([&] { return m_rig.connected(0); }, 10000));
        QCOMPARE(discovered.count(), 2);
        QCOMPARE(m_testbed->openHandles(id), 1);
        // Everything the first handle had submitted came back to it before it was closed.
        const QList<UsbUrbRecord> after = m_testbed->urbs(id);
        for (const UsbUrbRecord &urb : before)
            QVERIFY2(after.value(urb.sequence - before.first().sequence).reaped,
                     qPrintable(QStringLiteral("URB %1 on 0x%2 not reaped")
                                    .arg(urb.sequence)
                                    .arg(urb.endpoint, 0, 16)));
    }

    // On quit the Pelto's last request, the disconnect (control code 13), reaches a device that
    // takes it, however long the device or a busy machine takes, up to the Pelto's bound; quitting
    // waits that bound at most, and only for a device that does not take it. One bound serves
    // all the links of a device.
    void goodbyeAtQuit_data()
    {
        QTest::addColumn<bool>("usb");
        QTest::addColumn<bool>("wifi");
        QTest::addColumn<int>("device"); // what the USB side does with the goodbye
        QTest::newRow("USB, taken at once") << true << false << int(TakesAtOnce);
        QTest::newRow("USB, busy 600 ms") << true << false << int(Busy600ms);
        QTest::newRow("USB, never taken") << true << false << int(NeverTakes);
        QTest::newRow("USB, device already gone") << true << false << int(Gone);
        QTest::newRow("Wi-Fi") << false << true << int(TakesAtOnce);
        QTest::newRow("USB and Wi-Fi, taken at once") << true << true << int(TakesAtOnce);
        QTest::newRow("USB and Wi-Fi, USB busy 600 ms") << true << true << int(Busy600ms);
        QTest::newRow("USB and Wi-Fi, USB never takes it") << true << true << int(NeverTakes);
    }
    void goodbyeAtQuit()
    {
        QFETCH(bool, usb);
        QFETCH(bool, wifi);
        QFETCH(int, device);
        PeltoSimProcess &sim = startSim(QStringLiteral("BYE-0001"));
        int id = 0;
        if (usb) {
            id = m_testbed->addDevice(UsbDeviceSpec::pelto(512),
                                      socketOf(QStringLiteral("BYE-0001")));
            QVERIFY(id > 0);
        }
        m_rig.addSimulator(QStringLiteral("127.0.0.1"), sim);
        OrvFactory &factory = m_rig.start(usbSettings(100, 300));
        if (usb)
            QVERIFY(waitFor([&] { return m_rig.connected(0); }, 5000));
        if (wifi) {
            QSignalSpy established(&factory, &OrvFactory::wifiConnectionEstablished);
            if (usb)
                QTest::ignoreMessage(QtInfoMsg, "Coupled");
            factory.insertNetworkOrvDevice(QStringLiteral("127.0.0.1"));
            QVERIFY(waitFor([&] { return !established.isEmpty() && m_rig.connected(0); }, 15000));
        }
        Pelto *pelto = m_rig.device(0);
        QVERIFY(pelto);
        QCOMPARE(factory.deviceList().size(), 1);
        QCOMPARE(pelto->getActiveDatalink(), usb ? AbstractDataLink::USB : AbstractDataLink::WiFi);
        QCOMPARE(bool(pelto->getDatalink(AbstractDataLink::WiFi)), wifi);
        QVERIFY(!sim.controlCodes().contains(13));

        // From here the event loop does not run until the device is gone: nothing new is sent
        // but the shutdown's own frames. A wait here ends on the look that saw its condition
        // true; a second look may see what changed in between.
        const auto withoutEvents = [](const std::function<bool()> &condition) {
            const QDeadlineTimer deadline(scaled(5000));
            for (;;) {
                if (condition())
                    return true;
                if (deadline.hasExpired())
                    return false;
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        };
        if (usb) {
            auto *link = qobject_cast<USBDataLink *>(pelto->getDatalink(AbstractDataLink::USB));
            QVERIFY(link);
            // What the Pelto handed the link before the event loop stopped goes out first, so
            // that the device's behaviour below starts with the shutdown. The queue and the
            // device's record cannot tell it: the writer may hold a frame it has taken from the
            // queue and not yet offered, and both then look settled. The link's flush waits for
            // that frame too, and for the device to take it; with the event loop standing nothing
            // new is accepted, so once out, out it stays, and one look confirms it.
            QElapsedTimer settling;
            settling.start();
            link->flushPendingWrites(QDeadlineTimer(scaled(5000)));
            QStringList unsettled;
            if (link->queuedFrames() != 0)
                unsettled << QStringLiteral("%1 frames queued").arg(link->queuedFrames());
            for (const UsbUrbRecord &urb : m_testbed->urbs(id))
                if (!urb.isIn() && !urb.reaped)
                    unsettled << QStringLiteral("OUT URB %1 (%2 bytes) %3")
                                     .arg(urb.sequence)
                                     .arg(urb.length)
                                     .arg(urb.held            ? QStringLiteral("held")
                                              : urb.completed ? QStringLiteral("not reaped")
                                                              : QStringLiteral("pending"));
            QVERIFY2(unsettled.isEmpty(),
                     qPrintable(QStringLiteral("after %1 ms: ").arg(settling.elapsed())
                                + unsettled.join(QStringLiteral(", "))));
            m_testbed->clearUrbs(id);
            switch (device) {
            case Busy600ms:
                m_testbed->setOutBusy(id, 600);
                break;
            case NeverTakes:
                m_testbed->setHoldOut(id, true);
                break;
            case Gone: {
                std::atomic<bool> ended = false;
                QObject watcher;
                connect(
                    link, &AbstractDataLink::datalinkStateSignal, &watcher,
                    [&](AbstractDataLink::LinkType, AbstractDataLink::DatalinkState state) {
                        if (state == AbstractDataLink::Invalid)
                            ended = true;
                    },
                    Qt::DirectConnection);
                QVERIFY(m_testbed->removeDevice(id));
                QVERIFY(withoutEvents([&] { return ended.load(); }));
                break;
            }
            }
        }

        // Whether quitting waited out its bound is what the links tell of their flushes; the
        // time it took is only a floor where the bound did run out (a busy machine stretches
        // every wait, none shortens one).
        WaitRecord waits;
        QElapsedTimer clock;
        clock.start();
        m_rig.factory.reset();
        const qint64 quitMs = clock.elapsed();
        qInfo("quit took %lld ms", quitMs);
        const QByteArray told = waits.told().toUtf8();
        const qint64 bound = Pelto::disconnectFlushMs;
        QVERIFY2(!waits.seen(WaitRecord::WifiFlushRanOut), told.constData());
        switch (device) {
        case TakesAtOnce:
        case Busy600ms:
            QVERIFY(waitFor([&] { return sim.controlCodes().contains(13); }, 3000));
            // Not a moment longer than the device took: the frames were out within the bound.
            QVERIFY2(!waits.seen(WaitRecord::FlushRanOut), told.constData());
            QCOMPARE(waits.seen(WaitRecord::FlushedOut), usb);
            break;
        case NeverTakes: {
            // The bound ran out once, for all the device's links.
            QVERIFY2(quitMs >= bound - 1, qPrintable(QString::number(quitMs)));
            QVERIFY2(waits.count(WaitRecord::FlushRanOut) == 1, told.constData());
            QVERIFY2(!waits.seen(WaitRecord::FlushedOut), told.constData());
            QVERIFY(!sim.controlCodes().contains(13));
            // The premise: the host offered the goodbye and the device held it back.
            const QList<UsbUrbRecord> urbs = m_testbed->urbs(id);
            QVERIFY(std::any_of(urbs.begin(), urbs.end(),
                                [](const UsbUrbRecord &urb) { return urb.held; }));
            break;
        }
        case Gone:
            // Nothing is offered to a device that went: no flush to wait out.
            QVERIFY2(!waits.seen(WaitRecord::FlushRanOut) && !waits.seen(WaitRecord::FlushedOut),
                     told.constData());
            break;
        }
        if (device == Busy600ms) {
            // The premise: the device really held the goodbye back before taking it.
            const QList<UsbUrbRecord> urbs = m_testbed->urbs(id);
            QVERIFY(std::any_of(urbs.begin(), urbs.end(),
                                [](const UsbUrbRecord &urb) { return urb.discarded; }));
        }
    }

private:
    enum GoodbyeTaker { TakesAtOnce, Busy600ms, NeverTakes, Gone };

    // The host's latest IN URB on the device is still waiting for data.
    bool lastInPending(int id) const
    {
        const QList<UsbUrbRecord> urbs = m_testbed->urbs(id);
        const auto lastIn = std::find_if(urbs.rbegin(), urbs.rend(),
                                         [](const UsbUrbRecord &urb) { return urb.isIn(); });
        return lastIn != urbs.rend() && !lastIn->completed;
    }

    PeltoSimProcess &startSim(const QString &serial, const QStringList &extra = {})
    {
        auto sim = std::make_unique<PeltoSimProcess>();
        const bool started
            = sim->start(QStringList{ QStringLiteral("--usb-socket"), socketOf(serial),
                                      QStringLiteral("--serial"), serial }
                         + extra);
        if (!started)
            qWarning("pelto-sim did not start");
        m_sims.push_back(std::move(sim));
        return *m_sims.back();
    }

    QString socketOf(const QString &serial) const
    {
        return m_folder->filePath(serial + QStringLiteral(".sock"));
    }

    // A Pelto plugged in whose simulator also answers over Wi-Fi at 127.0.0.1, and a factory that
    // has found it on the bus and connected it over USB (device 0). The caller returns when the
    // test has failed here.
    struct UsbAndWifiPelto
    {
        PeltoSimProcess *sim = nullptr;
        OrvFactory *factory = nullptr;
    };
    void startUsbPeltoAlsoOnWifi(const QString &serial, UsbAndWifiPelto &started)
    {
        started.sim = &startSim(serial);
        const int id = m_testbed->addDevice(UsbDeviceSpec::pelto(512), socketOf(serial));
        QVERIFY2(id > 0, qPrintable(m_testbed->errorString()));
        m_rig.addSimulator(QStringLiteral("127.0.0.1"), *started.sim);
        started.factory = &m_rig.start(usbSettings(100, 1000));
        QVERIFY(waitFor([&] { return m_rig.connected(0); }, 5000));
    }

    OrvFactorySettings usbSettings(int firstPassDelayMs, int passIntervalMs)
    {
        OrvFactorySettings settings = m_rig.settings();
        settings.useUsb = true;
        settings.usbFirstPassDelayMs = firstPassDelayMs;
        settings.usbPassIntervalMs = passIntervalMs;
        return settings;
    }

    std::unique_ptr<QTemporaryDir> m_folder;
    std::unique_ptr<UsbTestbed> m_testbed;
    std::vector<std::unique_ptr<PeltoSimProcess>> m_sims;
    FactoryTestRig m_rig;
};

QTEST_MAIN(TestOrvFactoryUsb)
#include "tst_orvFactoryUsb.moc"
