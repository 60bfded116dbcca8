// The whole program with a Pelto on USB that restarts after each upload, as a real controller
// does: it drops off the bus and comes back. The real application object loads the real main
// window; the program's own libusb finds the device on the simulated bus (umockdev), pelto-sim
// answers behind it, and the test clicks the window as a person does. After a flash from the
// Bin list, and through a firmware update of both components (two restarts), the top bar and the
// Device Updates card leave "Restarting" by themselves once the device is back, also when the
// program was too busy to look while the device restarted.
//
// Oracles: pelto-sim (its restarts, installed versions, uploads, USB attachments and the one it
// was told to make active) and the testbed's record of the device leaving and coming back.
#include "FactoryTestRig.h"
#include "MainApplication.h"
#include "MainWindowDriver.h"
#include "PeltoSimProcess.h"
#include "StorageFixture.h"
#include "TestSupport.h"
#include "UsbAttachment.h"
#include "UsbTestbed.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickItem>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <functional>
#include <memory>

using namespace nimbrel::test;

namespace {

const QString kSerial = QStringLiteral("PT-USB-RST");

// Polls without handling any event, as a thread does that is busy with something else; `poll`
// runs on each look (what must go on meanwhile).
bool waitWithoutEvents(const std::function<bool()> &condition, const std::function<void()> &poll)
{
    QDeadlineTimer deadline(scaled(30000));
    for (;;) {
        poll();
        if (condition())
            break;
        if (deadline.hasExpired())
            return false;
        QThread::msleep(20);
    }
    return true;
}

} // namespace

class TestUsbRestartEndToEnd : public QObject, public MainWindowDriver
{
    Q_OBJECT

private slots:
    void initTestCase();
    // First, as a person would look: the card of the device, whose row then follows the flash.
    void deviceUpdatesOffersTheUpdate();
    void binListFlashEndsInConnected_data();
    void binListFlashEndsInConnected();
    void firmwareUpdateEndsUpToDate();
    // Last: a second Pelto beside changes what the cards show.
    void flashWithAWifiPeltoBeside();
    void cleanupTestCase();

private:
    QString topBarStatus() const { return text(visibleItem(menu(), QStringLiteral("statusText"))); }
    int simRestarts()
    {
        return m_sim->command(QStringLiteral("status"))[QStringLiteral("restarts")].toInt();
    }
    // The program talks to the device through the USB attachment made when it came back from
    // restart `restarts`: the device made that attachment its active interface. Only a program
    // that saw the device go and come back can have done that.
    bool activeOnAttachmentAfter(int restarts);
    // Restart `restarts` is over: the device dropped off the bus and was plugged in again, the
    // program took it up again, and the top bar names it again and says "Connected".
    bool backAfterRestart(int restarts);
    // What the device and the program show, for failure messages.
    QString state();
    // The Bin list opened, and its row of the library's binary once shown; null when none shows.
    QQuickItem *binaryRow();

    QTemporaryDir m_sockets{ QDir::tempPath() + QStringLiteral("/usb-XXXXXX") };
    QString m_napbf;
    StorageFixture m_storage;
    std::unique_ptr<PeltoSimProcess> m_sim;
    std::unique_ptr<UsbTestbed> m_testbed;
    std::unique_ptr<UsbAttachment> m_attachment;
    std::unique_ptr<QSignalSpy> m_left;
    FactoryTestRig m_rig;
    std::unique_ptr<main_Application> m_app;
};

bool TestUsbRestartEndToEnd::activeOnAttachmentAfter(int restarts)
{
    const QJsonObject status = m_sim->command(QStringLiteral("status"));
    const QJsonObject counters = m_sim->counters();
    // One attachment at the start and one per return; the newest is the last listed.
    const QJsonArray links = status[QStringLiteral("links")].toArray();
    return counters[QStringLiteral("usb")][QStringLiteral("attached")].toInt() == restarts + 1
        && !links.isEmpty()
        && links.last()[QStringLiteral("kind")].toString() == QStringLiteral("usb")
        && status[QStringLiteral("active_link")].toInt(-1)
        == links.last()[QStringLiteral("id")].toInt(-2)
        && status[QStringLiteral("active_interface")].toString() == QStringLiteral("USB");
}

bool TestUsbRestartEndToEnd::backAfterRestart(int restarts)
{
    // The top bar alone cannot tell: until the program has noticed the restart it still shows
    // the device as it was before, "Connected".
    return waitFor([&] { return simRestarts() == restarts; }, 30000)
        && waitFor(
               [&] { return m_left->size() == restarts && m_attachment->returns() == restarts; },
               60000)
        && waitFor([&] { return activeOnAttachmentAfter(restarts); }, 60000)
        && waitFor(
               [&] {
                   return text(visibleItem(menu(), QStringLiteral("serialText")))
                       == kSerial + QStringLiteral(" - ")
                       && topBarStatus() == QStringLiteral("Connected");
               },
               60000);
}

QQuickItem *TestUsbRestartEndToEnd::binaryRow()
{
    if (!openTile(QStringLiteral("Bin list")))
        return nullptr;
    QQuickItem *row = nullptr;
    waitFor([&] { return (row = visibleItem(scene(), QStringLiteral("binaryRow"))); }, 20000);
    return row;
}

QString TestUsbRestartEndToEnd::state()
{
    QQuickItem *card = visibleItem(scene(), QStringLiteral("card_Pelto"));
    const QJsonObject status = m_sim->command(QStringLiteral("status"));
    return QStringLiteral("restarts %1, left the bus %2, came back %3; device: %4 active on link "
                          "%5 of %6; top bar \"%7\"; card \"%8\"")
        .arg(simRestarts())
        .arg(m_left->size())
        .arg(m_attachment->returns())
        .arg(status[QStringLiteral("active_interface")].toString())
        .arg(status[QStringLiteral("active_link")].toInt(-1))
        .arg(QString::fromUtf8(QJsonDocument(status[QStringLiteral("links")].toArray())
                                   .toJson(QJsonDocument::Compact)))
        .arg(topBarStatus(),
             card ? text(visibleItem(card, QStringLiteral("progressText"))) : QString());
}

void TestUsbRestartEndToEnd::initTestCase()
{
    QVERIFY2(UsbTestbed::underUmockdev(), "run this test under umockdev-wrapper");
    setProgramIdentity();

    // The maker's storage offers Pelto 2.0.0 (operating system 1.4.0, wireless 1.1.0).
    QVERIFY(m_storage.start());
    QVERIFY(servePeltoRelease(m_storage, QByteArray(4075, 'o'), QByteArray(3001, 'w')));

    // An application binary already in the library folder, as after an earlier import.
    m_napbf = libraryAppBinary(QStringLiteral("usbModel"), QStringLiteral("3.0.0"), 9);
    QVERIFY(!m_napbf.isEmpty());

    // One release behind, its application stopped; it restarts for 1.5 s after every upload.
    QVERIFY(m_sockets.isValid());
    const QString socket = m_sockets.filePath(QStringLiteral("pelto.sock"));
    m_sim = std::make_unique<PeltoSimProcess>();
    QVERIFY(m_sim->start(
        peltoOneReleaseBehind(kSerial)
        + QStringList{ QStringLiteral("--usb-socket"), socket, QStringLiteral("--next-os-version"),
                       QStringLiteral("1.4.0"), QStringLiteral("--next-wireless-version"),
                       QStringLiteral("1.1.0"), QStringLiteral("--state"),
                       QStringLiteral("update_restart_ms=1500") }));

    // The bus before the program's libusb starts; the device is plugged in and stays plugged in.
    m_testbed = std::make_unique<UsbTestbed>();
    QVERIFY2(m_testbed->isValid(), qPrintable(m_testbed->errorString()));
    m_attachment = std::make_unique<UsbAttachment>(*m_testbed, UsbDeviceSpec::pelto(512), socket);
    m_left = std::make_unique<QSignalSpy>(m_attachment.get(), &UsbAttachment::left);
    QVERIFY2(m_attachment->plug(), qPrintable(m_attachment->errorString()));

    QVERIFY(openUsbWindow(m_app, m_rig.settings()));
}

// The program found the device on USB, made USB its link and offers the catalogue's release.
void TestUsbRestartEndToEnd::deviceUpdatesOffersTheUpdate()
{
    QVERIFY(waitFor(
        [&] {
            return text(visibleItem(menu(), QStringLiteral("serialText")))
                == kSerial + QStringLiteral(" - ");
        },
        30000));
    QVERIFY(waitFor(
        [&] {
            return m_sim->command(QStringLiteral("status"))[QStringLiteral("active_interface")]
                       .toString()
                == QStringLiteral("USB");
        },
        20000));
    QVERIFY(openTile(QStringLiteral("Device Updates")));
    QVERIFY2(waitFor(
                 [&] {
                     QQuickItem *card = visibleItem(scene(), QStringLiteral("card_Pelto"));
                     QQuickItem *update = visibleItem(card, QStringLiteral("updateButton"));
                     return text(visibleItem(card, QStringLiteral("currentFirmware")))
                         == QStringLiteral("CURRENT FIRMWARE:  1.0.0")
                         && text(update) == QStringLiteral("Update") && update->isEnabled();
                 },
                 30000),
             qPrintable(state()));
    QVERIFY(waitFor([&] { return topBarStatus() == QStringLiteral("Connected"); }));
}

// An application flashed from the Bin list: the device restarts, and the program shows it
// connected again once it is back. Also when the program was too busy to notice anything until
// the device had restarted and was back on the bus: it still sees it go and come back.
void TestUsbRestartEndToEnd::binListFlashEndsInConnected_data()
{
    QTest::addColumn<bool>("busyThroughRestart");
    QTest::newRow("program running") << false;
    QTest::newRow("program busy through the restart") << true;
}

void TestUsbRestartEndToEnd::binListFlashEndsInConnected()
{
    QFETCH(bool, busyThroughRestart);
    const int restarts = simRestarts() + 1;
    QQuickItem *row = binaryRow();
    QVERIFY(row);
    QQuickItem *upload = visibleItem(row, QStringLiteral("uploadButton"));
    QVERIFY(upload);
    // Connected, verified and stopped: the row offers the upload itself.
    QVERIFY2(waitFor(
                 [&] {
                     return upload->isEnabled()
                         && row->property("uploadTooltip").toString()
                         == QStringLiteral("Upload binary to device");
                 },
                 20000),
             qPrintable(row->property("uploadTooltip").toString()));
    // Every text the top bar shows from here, however briefly.
    QQuickItem *status = visibleItem(menu(), QStringLiteral("statusText"));
    QVERIFY(status);
    QSignalSpy statusChanges(status, SIGNAL(textChanged(QString)));
    QVERIFY(statusChanges.isValid());
    const int finishedBefore = uploadsFinished(*m_sim);
    QVERIFY(click(upload));
    QVERIFY(waitFor([&] { return uploadsFinished(*m_sim) == finishedBefore + 1; }, 60000));
    QCOMPARE(m_sim->command(QStringLiteral("status"))[QStringLiteral("update")]
                 .toObject()[QStringLiteral("kind")]
                 .toString(),
             QStringLiteral("apb"));
    if (busyThroughRestart) {
        // Nothing of the program's GUI thread runs (it shares this thread) until the device has
        // left the bus and is back on it: the attachment is followed from the poll, since its
        // own timer would wait for this thread's event loop too.
        QVERIFY2(waitWithoutEvents(
                     [&] {
                         return simRestarts() == restarts && m_attachment->returns() == restarts
                             && m_left->size() == restarts;
                     },
                     [&] { m_attachment->follow(); }),
                 qPrintable(state()));
    }

    // The program knows the device restarts, and leaves that state once the device is back.
    QVERIFY2(backAfterRestart(restarts), qPrintable(state()));
    QStringList shown;
    for (const QList<QVariant> &change : std::as_const(statusChanges))
        shown << change.at(0).toString();
    QVERIFY2(shown.contains(QStringLiteral("Restarting")), qPrintable(shown.join(u'|')));
}

// Both components outdated: the operating system goes up, the device restarts, the row made
// when it came back uploads the wireless firmware, the device restarts again, and the card and
// the top bar end up to date.
void TestUsbRestartEndToEnd::firmwareUpdateEndsUpToDate()
{
    const int restarts = simRestarts() + 2;
    QVERIFY(openTile(QStringLiteral("Device Updates")));
    // The card is looked up afresh each time: the program replaces it when the device returns.
    QQuickItem *update = nullptr;
    QVERIFY2(waitFor(
                 [&] {
                     QQuickItem *card = visibleItem(scene(), QStringLiteral("card_Pelto"));
                     update = visibleItem(card, QStringLiteral("updateButton"));
                     return text(update) == QStringLiteral("Update") && update->isEnabled();
                 },
                 30000),
             qPrintable(state()));
    QVERIFY(click(update));

    // Both uploads and restarts take about 10 s here, up to a minute on a loaded machine; the
    // guard ends before the test function's own watchdog, so that a stall is described.
    QVERIFY2(waitFor([&] { return simRestarts() == restarts; }, 60000), qPrintable(state()));
    QVERIFY2(backAfterRestart(restarts), qPrintable(state()));
    QVERIFY2(waitFor(
                 [&] {
                     QQuickItem *card = visibleItem(scene(), QStringLiteral("card_Pelto"));
                     return text(visibleItem(card, QStringLiteral("progressText")))
                         == QStringLiteral("DEVICE UP-TO-DATE")
                         && text(visibleItem(card, QStringLiteral("currentFirmware")))
                         == QStringLiteral("CURRENT FIRMWARE:  2.0.0");
                 },
                 30000),
             qPrintable(state()));
    QCOMPARE(topBarStatus(), QStringLiteral("Connected"));
    shoot(QStringLiteral("usb-up-to-date"));
    const QJsonObject firmware
        = m_sim->command(QStringLiteral("status"))[QStringLiteral("firmware")].toObject();
    QCOMPARE(firmware[QStringLiteral("installs")].toObject(),
             (QJsonObject{ { QStringLiteral("fwb"), 1 }, { QStringLiteral("feb"), 1 } }));
}

// A second Pelto, on Wi-Fi, listed beside the USB one, which the person flashes from the Bin list:
// while the flashed Pelto restarts the other one is the selected device, in reach, and the
// flashed one takes its place back when it returns, so that the top bar follows it to
// "Connected" and names it again.
void TestUsbRestartEndToEnd::flashWithAWifiPeltoBeside()
{
    const QString besideSerial = QStringLiteral("PT-WIFI-SIDE");
    PeltoSimProcess beside;
    QVERIFY(beside.start({ QStringLiteral("--serial"), besideSerial }));
    m_rig.addSimulator(QStringLiteral("127.0.0.1"), beside);
    QObject *factory = m_app->engine()
                           .rootContext()
                           ->contextProperty(QStringLiteral("orvFactory"))
                           .value<QObject *>();
    QVERIFY(factory);
    QVERIFY(QMetaObject::invokeMethod(factory, "insertNetworkOrvDevice",
                                      Q_ARG(QString, QStringLiteral("127.0.0.1"))));
    QVERIFY(waitFor(
        [&] {
            return beside.command(QStringLiteral("status"))[QStringLiteral("active_interface")]
                       .toString()
                == QStringLiteral("WiFi")
                && !factory->property("connectionAttempt").toBool();
        },
        30000));
    // Listed beside: the selection stays with the USB Pelto.
    QQuickItem *serial = visibleItem(menu(), QStringLiteral("serialText"));
    QVERIFY(serial);
    QCOMPARE(text(serial), kSerial + QStringLiteral(" - "));
    // Every device the top bar names from here, however briefly.
    QSignalSpy named(serial, SIGNAL(textChanged(QString)));
    QVERIFY(named.isValid());
    QQuickItem *status = visibleItem(menu(), QStringLiteral("statusText"));
    QVERIFY(status);
    QSignalSpy statuses(status, SIGNAL(textChanged(QString)));

    const int restarts = simRestarts() + 1;
    QQuickItem *row = binaryRow();
    QVERIFY(row);
    QQuickItem *upload = visibleItem(row, QStringLiteral("uploadButton"));
    QVERIFY(upload);
    QVERIFY2(waitFor([&] { return upload->isEnabled(); }, 20000),
             qPrintable(row->property("uploadTooltip").toString()));
    const int finishedBefore = uploadsFinished(*m_sim);
    QVERIFY(click(upload));
    QVERIFY(waitFor([&] { return uploadsFinished(*m_sim) == finishedBefore + 1; }, 60000));

    // Restarting, it keeps its place in the top bar, named as restarting; the Pelto beside is
    // never named meanwhile (the pages would follow it).
    QVERIFY2(backAfterRestart(restarts), qPrintable(state()));
    QStringList shown;
    for (const QList<QVariant> &change : std::as_const(named))
        shown << change.at(0).toString();
    QVERIFY2(!shown.contains(besideSerial + QStringLiteral(" - ")), qPrintable(shown.join(u'|')));
    QStringList said;
    for (const QList<QVariant> &change : std::as_const(statuses))
        said << change.at(0).toString();
    QVERIFY2(said.contains(QStringLiteral("Restarting")), qPrintable(said.join(u'|')));
    QCOMPARE(beside.command(QStringLiteral("status"))[QStringLiteral("restarts")].toInt(), 0);
}

void TestUsbRestartEndToEnd::cleanupTestCase()
{
    m_app.reset();
    m_attachment.reset();
    m_testbed.reset();
    m_sim.reset();
}

QTEST_MAIN(TestUsbRestartEndToEnd)
#include "tst_usbRestartEndToEnd.moc"
