// The whole program with Peltos connected beside the selected one. The window has no device
// list, so the program tells the person how to reach each of them in this window (again, with the
// new way, when the old one is no longer offered); here the person reads such a notice, does what
// it says and nothing else, and must end up with the top bar naming the device the notice was
// about. The real application object loads the real main
// window; a Pelto on USB is found by the program's own libusb on the simulated bus (umockdev), a
// Pelto on Wi-Fi is a pelto-sim on a loopback address of its own, and the test clicks the window
// as a person does.
//
// Each case: the first Pelto selected (in some, restarting after an upload from the Bin list),
// others connected beside it one after the other; the notice naming the last one is read for its
// way (the devices to disconnect in their order, each with how: its USB cable or the top bar's
// "Disconnect Wi-Fi", and "Abort attempt" for one the top bar shows restarting), each step is
// taken as a person takes it (the top bar's button when it shows that text, the USB cable for a
// device on USB) and the top bar then names the device the notice was about. A device is told
// again only with a new way: the restart of the device it leads past is none. The list the person
// reads keeps no notice about a device that left or is selected, and a notice about a device on
// USB comes from the USB connection.
// The person may read it late: the restarting Pelto may be back by then, and the newest word
// about the other one must still lead to it. With two beside, the second one's word must lead to
// the second one, not to the first.
//
// Oracles: the notification list the person reads, the top bar as shown, the simulators' own
// record of uploads and restarts, and the test's own record of which device is on which link.
#include "ErrorHandler.h"
#include "FactoryTestRig.h"
#include "MainApplication.h"
#include "MainWindowDriver.h"
#include "NoticeReading.h"
#include "OrvFactory.h"
#include "PeltoSimProcess.h"
#include "StorageFixture.h"
#include "TestSupport.h"
#include "UsbAttachment.h"
#include "UsbTestbed.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QHash>
#include <QPointer>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickItem>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <memory>

using namespace nimbrel::test;

namespace {

enum class Link { Usb, Wifi };

const QString kNoticeTitle = QStringLiteral("Device connected");

} // namespace

Q_DECLARE_METATYPE(Link)

class TestDeviceNoticesEndToEnd : public QObject, public MainWindowDriver
{
    Q_OBJECT

private slots:
    void initTestCase();
    void noticeLeadsToTheDeviceBeside_data();
    void noticeLeadsToTheDeviceBeside();
    void cleanup();
    void cleanupTestCase();

private:
    // One simulated Pelto and how the test reaches it: its loopback address on Wi-Fi, its
    // attachment to the simulated bus on USB.
    struct Device
    {
        QString serial;
        Link link = Link::Usb;
        QString address;
        std::unique_ptr<PeltoSimProcess> sim;
        std::unique_ptr<UsbAttachment> attachment;
    };

    OrvFactory *factory() const
    {
        return qobject_cast<OrvFactory *>(m_app->engine()
                                              .rootContext()
                                              ->contextProperty(QStringLiteral("orvFactory"))
                                              .value<QObject *>());
    }
    QString shown(const char *name) const
    {
        return text(visibleItem(menu(), QString::fromLatin1(name)));
    }
    bool names(const QString &serial) const
    {
        return shown("serialText") == serial + QStringLiteral(" - ");
    }
    bool listed(const QString &serial) const;
    QString selectedSerial() const;
    // What the top bar and the factory show, and what was told, for failure messages.
    QString state() const;

    // `index`: its place among the case's devices.
    std::unique_ptr<Device> startDevice(const QString &serial, Link link, bool restartsLong,
                                        int index);
    // Connects the device as it is connected: plugged in, or dialled as the IP Discover dialog
    // dials an address.
    bool connectDevice(Device &device);
    // An application uploaded from the Bin list to the selected device, which then restarts and
    // stays away: the top bar keeps naming it, as restarting, with the button that ends the wait.
    bool uploadAndRestart(Device &device);
    // Every "Device connected" notice given so far that names `serial` in quotes first.
    QStringList toldAbout(const QString &serial) const;
    void watchNotices();

    StorageFixture m_storage;
    QTemporaryDir m_sockets{ QDir::tempPath() + QStringLiteral("/notices-XXXXXX") };
    std::unique_ptr<UsbTestbed> m_testbed;
    FactoryTestRig m_rig;
    std::unique_ptr<main_Application> m_app;
    std::vector<std::unique_ptr<Device>> m_devices; // the current case's
    // Every giving of a notice, a repeat folded into a listed one included: "title: text".
    QStringList m_told;
    QHash<const AbstractNotification *, QMetaObject::Connection> m_watched;
    int m_case = 0;
};

bool TestDeviceNoticesEndToEnd::listed(const QString &serial) const
{
    for (const Pelto *pelto : factory()->deviceList()) {
        if (pelto->getSerialNumber() == serial)
            return true;
    }
    return false;
}

QString TestDeviceNoticesEndToEnd::selectedSerial() const
{
    const OrvDevice *device = factory()->selectedDevice();
    return device ? device->getSerialNumber() : QString();
}

QString TestDeviceNoticesEndToEnd::state() const
{
    QStringList serials;
    for (const Pelto *pelto : factory()->deviceList())
        serials << pelto->getSerialNumber();
    // What each device was asked: a request lost on the way shows apart from one never sent.
    QStringList asked;
    for (const std::unique_ptr<Device> &device : m_devices) {
        const QJsonObject control
            = device->sim->counters().value(QStringLiteral("control")).toObject();
        int requests = 0;
        for (const QJsonValue count : control)
            requests += count.toInt();
        asked << QStringLiteral("%1 had %2 control requests, %3 to disconnect")
                     .arg(device->serial)
                     .arg(requests)
                     .arg(control.value(QStringLiteral("13")).toInt());
    }
    return QStringLiteral("top bar: serial \"%1\", status \"%2\", attempt \"%3\", button \"%4\"; "
                          "listed [%5], selected \"%6\", dial %7; devices: %8; told: %9")
        .arg(shown("serialText"), shown("statusText"), shown("attemptText"), shown("wifiButton"),
             serials.join(QStringLiteral(", ")), selectedSerial(),
             factory()->connectionAttempt() ? QStringLiteral("running") : QStringLiteral("none"),
             asked.join(QStringLiteral("; ")), m_told.join(QStringLiteral(" | ")));
}

void TestDeviceNoticesEndToEnd::watchNotices()
{
    // The list folds a repeated text into the listed notification and only renews its time, so
    // each new time of a listed notification is one more giving.
    const auto look = [this] {
        for (AbstractNotification *note : ErrorHandler::instance()->getNotificationList()) {
            if (m_watched.contains(note))
                continue;
            const QString told = note->getTitle() + QStringLiteral(": ") + note->getMessage();
            m_told << told;
            m_watched.insert(note,
                             connect(note, &AbstractNotification::firedTimeChanged, this,
                                     [this, told] { m_told << told; }));
            connect(note, &QObject::destroyed, this, [this, note] { m_watched.remove(note); });
        }
    };
    connect(ErrorHandler::instance(), &ErrorHandler::NotificationListChanged, this, look);
    look();
}

QStringList TestDeviceNoticesEndToEnd::toldAbout(const QString &serial) const
{
    const QString prefix = kNoticeTitle + QStringLiteral(": Device \"%1\" ").arg(serial);
    QStringList found;
    for (const QString &told : m_told) {
        if (told.startsWith(prefix))
            found << told.mid(kNoticeTitle.size() + 2);
    }
    return found;
}

std::unique_ptr<TestDeviceNoticesEndToEnd::Device>
TestDeviceNoticesEndToEnd::startDevice(const QString &serial, Link link, bool restartsLong,
                                       int index)
{
    auto device = std::make_unique<Device>();
    device->serial = serial;
    device->link = link;
    device->sim = std::make_unique<PeltoSimProcess>();
    QStringList arguments = peltoOneReleaseBehind(serial);
    if (restartsLong) {
        // Away far longer than any case runs: nothing but the person ends the wait.
        arguments << QStringLiteral("--update-restart-ms") << QStringLiteral("600000");
    }
    if (link == Link::Wifi) {
        // An address of its own in each case, which it also reports as its own: a device of an
        // earlier case can never answer a dial of this one.
        device->address = QStringLiteral("127.0.%1.%2").arg(m_case).arg(index + 1);
        arguments << QStringLiteral("--address") << device->address;
    } else {
        arguments << QStringLiteral("--usb-socket")
                  << m_sockets.filePath(QStringLiteral("%1.sock").arg(serial));
    }
    if (!device->sim->start(arguments))
        return nullptr;
    if (link == Link::Wifi) {
        m_rig.addSimulator(device->address, *device->sim);
    } else {
        device->attachment = std::make_unique<UsbAttachment>(
            *m_testbed, UsbDeviceSpec::pelto(512),
            m_sockets.filePath(QStringLiteral("%1.sock").arg(serial)));
    }
    return device;
}

bool TestDeviceNoticesEndToEnd::connectDevice(Device &device)
{
    if (device.link == Link::Usb) {
        if (!device.attachment->plug()) {
            qWarning("not plugged in: %s", qPrintable(device.attachment->errorString()));
            return false;
        }
        return true;
    }
    return QMetaObject::invokeMethod(factory(), "insertNetworkOrvDevice",
                                     Q_ARG(QString, device.address));
}

bool TestDeviceNoticesEndToEnd::uploadAndRestart(Device &device)
{
    if (!openTile(QStringLiteral("Bin list")))
        return false;
    QQuickItem *row = nullptr;
    if (!waitFor([&] { return (row = visibleItem(scene(), QStringLiteral("binaryRow"))); }, 20000))
        return false;
    QQuickItem *upload = visibleItem(row, QStringLiteral("uploadButton"));
    // Connected, verified and stopped: the row offers the upload itself.
    if (!upload
        || !waitFor(
            [&] {
                return upload->isEnabled()
                    && row->property("uploadTooltip").toString()
                    == QStringLiteral("Upload binary to device");
            },
            30000)) {
        qWarning("no upload offered: %s", qPrintable(row->property("uploadTooltip").toString()));
        return false;
    }
    const int finishedBefore = uploadsFinished(*device.sim);
    if (!click(upload)
        || !waitFor([&] { return uploadsFinished(*device.sim) == finishedBefore + 1; }, 60000)
        || !waitFor(
            [&] {
                return device.sim->command(QStringLiteral("status"))[QStringLiteral("restarts")]
                           .toInt()
                    == 1;
            },
            20000)) {
        qWarning("the upload did not end in a restart: %s", qPrintable(state()));
        return false;
    }
    // Gone from the list, still named: the program waits for it.
    if (!waitFor(
            [&] {
                return !listed(device.serial) && names(device.serial)
                    && shown("statusText") == QStringLiteral("Restarting")
                    && shown("wifiButton") == QStringLiteral("Abort attempt");
            },
            60000)) {
        qWarning("not waited for: %s", qPrintable(state()));
        return false;
    }
    return goHome();
}

void TestDeviceNoticesEndToEnd::initTestCase()
{
    QVERIFY2(UsbTestbed::underUmockdev(), "run this test under umockdev-wrapper");
    setProgramIdentity();

    // The maker's storage on loopback, so the program's catalogue check stays here.
    QVERIFY(m_storage.start());
    QVERIFY(servePeltoRelease(m_storage, QByteArray(4075, 'o'), QByteArray(3001, 'w')));
    // An application binary in the library folder, as after an earlier import.
    QVERIFY(
        !libraryAppBinary(QStringLiteral("noticeModel"), QStringLiteral("3.0.0"), 13).isEmpty());
    QVERIFY(m_sockets.isValid());

    // The bus before the program's libusb starts; the devices are plugged in later.
    m_testbed = std::make_unique<UsbTestbed>();
    QVERIFY2(m_testbed->isValid(), qPrintable(m_testbed->errorString()));

    // Eight copies of the program beside stress-ng take minutes to load the top bar: the wait
    // only guards a hang.
    QVERIFY(openUsbWindow(m_app, m_rig.settings(), 120000));
    QVERIFY(factory());
    watchNotices();
}

void TestDeviceNoticesEndToEnd::noticeLeadsToTheDeviceBeside_data()
{
    QTest::addColumn<Link>("firstLink");
    QTest::addColumn<bool>("firstRestarts");
    // Connected beside it in this order; the notice about the last one is followed.
    QTest::addColumn<QList<Link>>("beside");
    // The restarting one is back before the person reads the notice.
    QTest::addColumn<bool>("backBeforeActing");
    // What the person does first as the notice says: "disconnect", "click" ("Abort attempt"
    // for the device the top bar shows restarting), or empty: whatever it says then.
    QTest::addColumn<QString>("way");
    QTest::newRow("USB Pelto plugged in beside a Wi-Fi Pelto")
        << Link::Wifi << false << QList<Link>{ Link::Usb } << false << QStringLiteral("disconnect");
    QTest::newRow("Wi-Fi Pelto dialled beside a USB Pelto")
        << Link::Usb << false << QList<Link>{ Link::Wifi } << false << QStringLiteral("disconnect");
    QTest::newRow("USB Pelto plugged in while a Wi-Fi Pelto restarts")
        << Link::Wifi << true << QList<Link>{ Link::Usb } << false << QStringLiteral("click");
    QTest::newRow("USB Pelto plugged in while a Wi-Fi Pelto restarts, read once it is back")
        << Link::Wifi << true << QList<Link>{ Link::Usb } << true << QString();
    QTest::newRow("second USB Pelto plugged in beside a Wi-Fi Pelto")
        << Link::Wifi << false << QList<Link>{ Link::Usb, Link::Usb } << false
        << QStringLiteral("disconnect");
    QTest::newRow("two USB Peltos plugged in while a Wi-Fi Pelto restarts")
        << Link::Wifi << true << QList<Link>{ Link::Usb, Link::Usb } << false
        << QStringLiteral("click");
}

void TestDeviceNoticesEndToEnd::noticeLeadsToTheDeviceBeside()
{
    QFETCH(Link, firstLink);
    QFETCH(bool, firstRestarts);
    QFETCH(QList<Link>, beside);
    QFETCH(bool, backBeforeActing);
    QFETCH(QString, way);
    ++m_case;

    // Nothing connected from an earlier case.
    QVERIFY2(factory()->deviceList().isEmpty() && !factory()->connectionAttempt(),
             qPrintable(state()));
    const QList<Link> links = QList<Link>{ firstLink } + beside;
    for (qsizetype i = 0; i < links.size(); ++i) {
        const QString serial
            = QStringLiteral("PT-%1-%2%3")
                  .arg(links[i] == Link::Wifi ? QStringLiteral("WIFI") : QStringLiteral("USB"))
                  .arg(m_case)
                  .arg(QChar(char16_t(u'A' + i)));
        m_devices.push_back(startDevice(serial, links[i], i == 0 && firstRestarts, int(i)));
        QVERIFY(m_devices.back());
    }
    Device &first = *m_devices.front();
    Device &followed = *m_devices.back();

    // The first Pelto, alone, is selected and named.
    QVERIFY(connectDevice(first));
    QVERIFY2(waitFor(
                 [&] {
                     return selectedSerial() == first.serial && names(first.serial)
                         && !factory()->connectionAttempt()
                         && (first.link == Link::Usb
                             || shown("wifiButton") == QStringLiteral("Disconnect Wi-Fi"));
                 },
                 60000),
             qPrintable(state()));
    if (firstRestarts)
        QVERIFY2(uploadAndRestart(first), qPrintable(state()));

    // The others beside it, one after the other: each listed and told, and the first stays
    // named.
    for (std::size_t i = 1; i < m_devices.size(); ++i) {
        Device &device = *m_devices[i];
        QVERIFY(connectDevice(device));
        QVERIFY2(waitFor([&] { return !toldAbout(device.serial).isEmpty(); }, 60000),
                 qPrintable(state()));
        QVERIFY2(listed(device.serial) && selectedSerial() != device.serial && names(first.serial),
                 qPrintable(state()));
    }
    if (firstRestarts)
        QCOMPARE(shown("statusText"), QStringLiteral("Restarting"));
    if (backBeforeActing) {
        // Back, it takes its place in the top bar again: it was selected when it went and the
        // person chose no other.
        QVERIFY(simOk(first.sim->command(QStringLiteral("end_restart"))));
        QVERIFY2(waitFor(
                     [&] {
                         return selectedSerial() == first.serial && names(first.serial)
                             && !factory()->connectionAttempt()
                             && shown("wifiButton") == QStringLiteral("Disconnect Wi-Fi");
                     },
                     60000),
                 qPrintable(state()));
        QVERIFY2(listed(followed.serial), qPrintable(state()));
    }
    shoot(QStringLiteral("notice-case%1").arg(m_case));

    // Read: what it says to do, step by step; the newest word counts, also when a step done
    // changes the way and the device is told again. The newest notice is in the list the person
    // reads, from the connection of the device it is about.
    QString notice = toldAbout(followed.serial).last();
    QVERIFY2(!noticereading::stepsOf(notice).isEmpty(), qPrintable(notice));
    QVERIFY2(notice.contains(QStringLiteral("\"%1\"").arg(first.serial)), qPrintable(notice));
    QString origin;
    for (AbstractNotification *n : ErrorHandler::instance()->getNotificationList()) {
        if (n->getTitle() == kNoticeTitle && n->getMessage() == notice)
            origin = n->getOrigin();
    }
    QCOMPARE(origin,
             followed.link == Link::Usb ? QStringLiteral("USB connection")
                                        : QStringLiteral("Wi-Fi connection"));

    // Done as a person does it, the first step not done yet each time (its device still
    // connected, or named by the top bar as restarting): "Abort attempt" while the top bar shows
    // the device restarting, if the notice says so; otherwise the way it names, which must be
    // the window's for that device: the top bar's "Disconnect Wi-Fi" while the top bar names a
    // device on Wi-Fi, the cable of a device on USB.
    const auto restarting = [&](const QString &serial) {
        return names(serial) && shown("statusText") == QStringLiteral("Restarting");
    };
    QString firstAction;
    int done = 0;
    forever {
        const QList<noticereading::Step> steps = noticereading::stepsOf(notice);
        const auto next = std::find_if(steps.begin(), steps.end(), [&](const auto &step) {
            return listed(step.serial) || restarting(step.serial);
        });
        if (next == steps.end())
            break;
        QVERIFY2(++done <= 6, qPrintable(state()));
        Device *told = nullptr;
        for (const std::unique_ptr<Device> &device : m_devices) {
            if (device->serial == next->serial)
                told = device.get();
        }
        QVERIFY2(told && told != &followed, qPrintable(notice));
        // The step before has settled: the device to disconnect now is the one named.
        QVERIFY2(waitFor([&] { return names(told->serial); }, 60000),
                 qPrintable(notice + QStringLiteral(" / ") + state()));
        QQuickItem *button = visibleItem(menu(), QStringLiteral("wifiButton"));
        QVERIFY(button);
        if (restarting(told->serial)) {
            QVERIFY2(noticereading::abortsWhileRestarting(notice), qPrintable(notice));
            QVERIFY2(text(button) == QStringLiteral("Abort attempt"),
                     qPrintable(notice + QStringLiteral(" / ") + state()));
            QVERIFY(click(button));
            QVERIFY2(
                waitFor([&] { return shown("statusText") != QStringLiteral("Restarting"); }, 60000),
                qPrintable(state()));
            if (firstAction.isEmpty())
                firstAction = QStringLiteral("click");
        } else {
            if (told->link == Link::Wifi) {
                QVERIFY2(next->disconnectWifi && !next->unplug, qPrintable(notice));
                QCOMPARE(text(button), QStringLiteral("Disconnect Wi-Fi"));
                QVERIFY(click(button));
            } else {
                QVERIFY2(next->unplug && !next->disconnectWifi, qPrintable(notice));
                told->attachment->unplug();
            }
            QVERIFY2(waitFor([&] { return !listed(told->serial); }, 60000), qPrintable(state()));
            if (firstAction.isEmpty())
                firstAction = QStringLiteral("disconnect");
        }
        // Told anew on the way: the new word replaces the old.
        notice = toldAbout(followed.serial).last();
    }
    if (!way.isEmpty())
        QCOMPARE(firstAction, way);

    // The window settles on a device once the first has gone (or is no longer waited for):
    // the one the notice was about.
    QVERIFY2(waitFor(
                 [&] {
                     const OrvDevice *selected = factory()->selectedDevice();
                     return selected && selected->getIsConnected()
                         && names(selected->getSerialNumber()) && !listed(first.serial)
                         && !factory()->connectionAttempt();
                 },
                 60000),
             qPrintable(state()));
    QCOMPARE(selectedSerial(), followed.serial);
    QCOMPARE(shown("wifiButton"),
             followed.link == Link::Wifi ? QStringLiteral("Disconnect Wi-Fi")
                                         : QStringLiteral("Add Wi-Fi Connection"));
    QVERIFY2(visibleItem(menu(), QStringLiteral("attemptText")) == nullptr, qPrintable(state()));
    // Each device beside told, again only with a new way, and nothing about the first, which
    // was the selected one all along. Here no way changes: the first one's restart and return
    // leave the way past it as it was said, so each is told once.
    for (std::size_t i = 1; i < m_devices.size(); ++i) {
        const QStringList told = toldAbout(m_devices[i]->serial);
        QVERIFY2(!told.isEmpty(), qPrintable(state()));
        for (qsizetype k = 1; k < told.size(); ++k)
            QVERIFY2(told[k] != told[k - 1], qPrintable(state()));
        QVERIFY2(told.size() == 1, qPrintable(state()));
    }
    QCOMPARE(toldAbout(first.serial), QStringList());
    // The list the person reads keeps no way to a device that left or that the top bar names.
    for (AbstractNotification *n : ErrorHandler::instance()->getNotificationList()) {
        if (n->getTitle() != kNoticeTitle)
            continue;
        const QString serial = n->getMessage().section(u'"', 1, 1);
        QVERIFY2(listed(serial) && serial != selectedSerial(),
                 qPrintable(n->getMessage() + QStringLiteral(" / ") + state()));
    }
}

void TestDeviceNoticesEndToEnd::cleanup()
{
    if (!m_app)
        return;
    // Back to no device at all, whatever a failed case left: USB devices unplugged, then the
    // top bar's button until it offers a new Wi-Fi connection.
    for (const std::unique_ptr<Device> &device : m_devices) {
        if (device && device->attachment)
            device->attachment->unplug();
    }
    QDeadlineTimer deadline(scaled(60000));
    while (!deadline.hasExpired()) {
        if (factory()->deviceList().isEmpty() && !factory()->connectionAttempt()
            && shown("wifiButton") == QStringLiteral("Add Wi-Fi Connection"))
            break;
        QQuickItem *button = visibleItem(menu(), QStringLiteral("wifiButton"));
        const QString offered = text(button);
        if (offered == QStringLiteral("Disconnect Wi-Fi")
            || offered == QStringLiteral("Abort attempt"))
            click(button);
        waitFor([&] { return text(visibleItem(menu(), QStringLiteral("wifiButton"))) != offered; },
                2000);
    }
    if (!factory()->deviceList().isEmpty() || factory()->connectionAttempt())
        qWarning("devices left for the next case: %s", qPrintable(state()));
    goHome();
    m_devices.clear();
}

void TestDeviceNoticesEndToEnd::cleanupTestCase()
{
    m_app.reset();
    m_devices.clear();
    m_testbed.reset();
}

QTEST_MAIN(TestDeviceNoticesEndToEnd)
#include "tst_deviceNoticesEndToEnd.moc"
