// The whole program with a Pelto plugged in on USB while the person dials an address where
// nothing answers, then works on the Pelto. The real application object loads the real main
// window; the program's own libusb finds the device on the simulated bus (umockdev), pelto-sim
// answers behind it, and the test clicks the window as a person does.
//
// First, the dial beside the device: the USB Pelto is selected while the dial goes on; the top
// bar names the Pelto with its status beside the dial, and its button ends the dial. Then each
// kind of work on the Pelto (a log download, live monitoring, a firmware update, an application
// upload), started from its screen: while it runs the device factory counts the device as worked
// on, and no longer once it has ended, the device still listed; live monitoring counts only while
// the Workspace shows it.
//
// Oracles: pelto-sim (its counters and state), the link maker's record of every address dialled
// (an address of no simulator goes to a loopback port that refuses), the tools' own progress as
// their screens show it, and the picture of the top bar.
#include "AppBinaryManager.h"
#include "DeviceUpdateEntry.h"
#include "FactoryTestRig.h"
#include "HardwareUpdate.h"
#include "MainApplication.h"
#include "MainWindowDriver.h"
#include "OrvDeviceLogProducer.h"
#include "OrvFactory.h"
#include "Pelto.h"
#include "PeltoSimProcess.h"
#include "StorageFixture.h"
#include "TestSupport.h"
#include "UsbAttachment.h"
#include "UsbTestbed.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QPointer>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickItem>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace nimbrel::test;

namespace {

const QString kSerial = QStringLiteral("PT-USB-DIAL");
// No simulator answers here: the link maker sends its links to a port that refuses.
const QString kSilentAddress = QStringLiteral("10.77.0.9");
const QString kLog = QStringLiteral("bench1");
// The factory's own delay between two attempts of a dial.
constexpr int kRetryMs = 2000;

// The item's rectangle in the window.
QRectF sceneRect(const QQuickItem *item)
{
    return item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
}

} // namespace

class TestUsbPeltoBesideDialEndToEnd : public QObject, public MainWindowDriver
{
    Q_OBJECT

private slots:
    void initTestCase();
    // First: the Pelto is plugged in while the dial runs.
    void dialBesideUsbPeltoEndsWithTheButton();
    void logDownloadKeepsTheDeviceWorkedOn();
    void monitoringKeepsTheDeviceWorkedOnWhileShown();
    void firmwareUpdateKeepsTheDeviceWorkedOn();
    void appUploadKeepsTheDeviceWorkedOn();
    void cleanupTestCase();

private:
    OrvFactory *factory() const
    {
        return qobject_cast<OrvFactory *>(m_app->engine()
                                              .rootContext()
                                              ->contextProperty(QStringLiteral("orvFactory"))
                                              .value<QObject *>());
    }
    template<typename T> T *service(const char *name) const
    {
        return qobject_cast<T *>(m_app->engine()
                                     .rootContext()
                                     ->contextProperty(QString::fromLatin1(name))
                                     .value<QObject *>());
    }
    QString selectedSerial() const
    {
        const OrvDevice *device = factory()->selectedDevice();
        return device ? device->getSerialNumber() : QString();
    }
    // The USB Pelto, once the program has it selected and the top bar names it.
    Pelto *selectedUsbPelto();
    bool setSimState(const QString &name, const QJsonValue &value)
    {
        return simOk(m_sim->command(QStringLiteral("set_state"), { { name, value } }));
    }
    QQuickItem *logRow(const QString &fileName) const;
    QString topBar() const;

    QTemporaryDir m_sockets{ QDir::tempPath() + QStringLiteral("/usb-XXXXXX") };
    StorageFixture m_storage;
    std::unique_ptr<PeltoSimProcess> m_sim;
    std::unique_ptr<UsbTestbed> m_testbed;
    std::unique_ptr<UsbAttachment> m_attachment;
    FactoryTestRig m_rig;
    std::unique_ptr<main_Application> m_app;
};

Pelto *TestUsbPeltoBesideDialEndToEnd::selectedUsbPelto()
{
    if (!m_attachment->isPlugged() && !m_attachment->plug())
        return nullptr;
    Pelto *pelto = nullptr;
    waitFor(
        [&] {
            pelto = qobject_cast<Pelto *>(factory()->selectedDevice());
            return pelto && pelto->getSerialNumber() == kSerial && pelto->getIsConnected()
                && text(visibleItem(menu(), QStringLiteral("serialText")))
                == kSerial + QStringLiteral(" - ");
        },
        30000);
    return pelto && pelto->getSerialNumber() == kSerial ? pelto : nullptr;
}

QQuickItem *TestUsbPeltoBesideDialEndToEnd::logRow(const QString &fileName) const
{
    for (QQuickItem *row : itemsNamed(scene(), QStringLiteral("logRow"))) {
        const QObject *entry = row->property("entry").value<QObject *>();
        if (row->isVisible() && entry && entry->property("fileName").toString() == fileName)
            return row;
    }
    return nullptr;
}

QString TestUsbPeltoBesideDialEndToEnd::topBar() const
{
    const auto shown = [&](const char *name) {
        QQuickItem *item = visibleItem(menu(), QString::fromLatin1(name));
        return item ? QStringLiteral("\"%1\" (width %2)").arg(text(item)).arg(item->width())
                    : QStringLiteral("hidden");
    };
    return QStringLiteral("attempt %1, serial %2, status %3, button %4")
        .arg(shown("attemptText"), shown("serialText"), shown("statusText"), shown("wifiButton"));
}

void TestUsbPeltoBesideDialEndToEnd::initTestCase()
{
    QVERIFY2(UsbTestbed::underUmockdev(), "run this test under umockdev-wrapper");
    setProgramIdentity();

    // The maker's storage offers Pelto 2.0.0, one release ahead of the device.
    QVERIFY(m_storage.start());
    QVERIFY(servePeltoRelease(m_storage, QByteArray(4075, 'o'), QByteArray(3001, 'w')));

    // An application binary in the library folder, as after an earlier import.
    QVERIFY(!libraryAppBinary(QStringLiteral("dialModel"), QStringLiteral("3.0.0"), 11).isEmpty());
    const QDir root(testRoot());

    // A log on the device, written by the log generator.
    const QString deviceFolder = root.filePath(QStringLiteral("device"));
    QVERIFY(QDir().mkpath(deviceFolder + QStringLiteral("/log")));
    const ProcessResult logs
        = runProcess(python(),
                     { sourceDir() + QStringLiteral("/tests/e2e/device_logs.py"),
                       deviceFolder + QStringLiteral("/log"), kSerial, kLog });
    QVERIFY2(logs.exitCode == 0, logs.err.constData());

    QVERIFY(m_sockets.isValid());
    const QString socket = m_sockets.filePath(QStringLiteral("pelto.sock"));
    m_sim = std::make_unique<PeltoSimProcess>();
    QVERIFY(m_sim->start(
        peltoOneReleaseBehind(kSerial)
        + QStringList{ QStringLiteral("--usb-socket"), socket, QStringLiteral("--files"),
                       deviceFolder, QStringLiteral("--monitor-model"),
                       sourceDir()
                           + QStringLiteral("/tools/pelto-sim/models/monitored_model.json") }));

    // The bus exists before the program's libusb starts; the Pelto is plugged in later.
    m_testbed = std::make_unique<UsbTestbed>();
    QVERIFY2(m_testbed->isValid(), qPrintable(m_testbed->errorString()));
    m_attachment = std::make_unique<UsbAttachment>(*m_testbed, UsbDeviceSpec::pelto(512), socket);

    QCOMPARE(m_rig.settings().reconnectDelayMs, kRetryMs);
    // Eight copies of the program beside stress-ng have taken minutes to load the top bar: the
    // wait only guards a hang.
    QVERIFY(openUsbWindow(m_app, m_rig.settings(), 120000));
    QVERIFY(factory());
}

// A dial to an address that never answers, then a USB Pelto plugged in: the Pelto is selected
// and the dial goes on. The top bar shows both, the dial at the right of the device field and the
// Pelto's name and status at its left, and the Wi-Fi button ends the dial; the Pelto stays named.
void TestUsbPeltoBesideDialEndToEnd::dialBesideUsbPeltoEndsWithTheButton()
{
    QVERIFY(!m_attachment->isPlugged());
    OrvFactory *orv = factory();
    orv->insertNetworkOrvDevice(kSilentAddress);
    // It fails and is tried again.
    QVERIFY(waitFor([&] { return m_rig.dialled.count(kSilentAddress) >= 2; }, 60000));
    QVERIFY(orv->connectionAttempt());

    QVERIFY2(m_attachment->plug(), qPrintable(m_attachment->errorString()));
    // Followed by a guard: a link lost on a loaded machine comes back as another object.
    const QPointer<Pelto> pelto = selectedUsbPelto();
    QVERIFY2(pelto, qPrintable(topBar()));
    // The dial goes on beside the selected Pelto: only the person ends it.
    const int dialsAtSelection = int(m_rig.dialled.size());
    QVERIFY(waitFor([&] { return m_rig.dialled.size() > dialsAtSelection; }, 30000));
    QVERIFY(orv->connectionAttempt());

    QQuickItem *attempt = visibleItem(menu(), QStringLiteral("attemptText"));
    QQuickItem *serial = visibleItem(menu(), QStringLiteral("serialText"));
    QQuickItem *status = visibleItem(menu(), QStringLiteral("statusText"));
    QQuickItem *button = visibleItem(menu(), QStringLiteral("wifiButton"));
    QVERIFY2(attempt && serial && status && button, qPrintable(topBar()));
    QVERIFY2(text(attempt).contains(kSilentAddress), qPrintable(topBar()));
    QVERIFY2(serial->width() > 0 && serial->opacity() > 0, qPrintable(topBar()));
    QVERIFY2(!text(status).isEmpty() && status->width() > 0, qPrintable(topBar()));
    QCOMPARE(text(button), QStringLiteral("Abort attempt"));
    QVERIFY(takesClicks(button));
    // Side by side inside the device field: the name, then the status, then the dial, clear of
    // each other and of the button.
    const QRectF serialAt = sceneRect(serial);
    const QRectF statusAt = sceneRect(status);
    const QRectF attemptAt = sceneRect(attempt);
    const QRectF buttonAt = sceneRect(button);
    const QString layout = QStringLiteral("serial %1..%2, status %3..%4, attempt %5..%6, button %7")
                               .arg(serialAt.left())
                               .arg(serialAt.right())
                               .arg(statusAt.left())
                               .arg(statusAt.right())
                               .arg(attemptAt.left())
                               .arg(attemptAt.right())
                               .arg(buttonAt.left());
    QVERIFY2(serialAt.right() <= statusAt.left() + 0.5 && statusAt.right() < attemptAt.left()
                 && attemptAt.right() < buttonAt.left(),
             qPrintable(layout));

    // The top bar as it looks, for a person to look at: the dial blinks, so it is taken when the
    // dial is bright if a frame shows it so soon (on a loaded machine frames come seldom).
    if (!waitFor([&] { return attempt->opacity() > 0.6; }, 5000))
        qInfo("the dial's text is faint in the picture (opacity %.2f)", attempt->opacity());
    const QString folder = binaryDir() + QStringLiteral("/screens");
    QVERIFY(QDir().mkpath(folder));
    const QImage window = m_window->grabWindow();
    const QRectF bar = sceneRect(menu());
    const qreal ratio = window.width() / qreal(m_window->width());
    QVERIFY(window.copy(QRectF(bar.topLeft() * ratio, bar.size() * ratio).toAlignedRect())
                .save(folder + QStringLiteral("/e2e-dial-beside-usb-pelto.png")));

    QSignalSpy attemptChanges(orv, &OrvFactory::ConnectionAttemptChanged);
    QVERIFY(click(button));
    QVERIFY(waitFor([&] { return !orv->connectionAttempt(); }, 20000));
    QVERIFY(waitFor([&] { return !visibleItem(menu(), QStringLiteral("attemptText")); }, 20000));
    // No attempt after the abort, over several retry delays.
    const int dialsAtAbort = int(m_rig.dialled.size());
    QVERIFY(
        !waitFor([&] { return m_rig.dialled.size() > dialsAtAbort || orv->connectionAttempt(); },
                 3 * kRetryMs));
    QCOMPARE(attemptChanges.size(), 1);
    QCOMPARE(selectedSerial(), kSerial);
    QCOMPARE(text(visibleItem(menu(), QStringLiteral("serialText"))),
             kSerial + QStringLiteral(" - "));
    QVERIFY(visibleItem(menu(), QStringLiteral("serialText"))->width() > 0);
    QCOMPARE(text(visibleItem(menu(), QStringLiteral("wifiButton"))),
             QStringLiteral("Add Wi-Fi Connection"));
}

// A log downloaded from the Data Grabber: worked on at every progress the page shows, and no
// longer once the log is in the library.
void TestUsbPeltoBesideDialEndToEnd::logDownloadKeepsTheDeviceWorkedOn()
{
    // Followed by a guard: a link lost on a loaded machine comes back as another object.
    const QPointer<Pelto> pelto = selectedUsbPelto();
    QVERIFY(pelto);
    OrvFactory *orv = factory();
    QVERIFY(!orv->isWorkRunning(pelto));
    QVERIFY(openTile(QStringLiteral("Data Grabber")));
    const QString file = kLog + QStringLiteral(".zlf");
    QVERIFY(waitFor([&] { return logRow(file) != nullptr; }, 20000));
    QQuickItem *list = visibleItem(scene(), QStringLiteral("logDeviceList"));
    QVERIFY(list);
    auto *producer
        = qobject_cast<OrvDeviceLogProducer *>(list->property("producer").value<QObject *>());
    QVERIFY(producer);
    QCOMPARE(producer->serialNumber(), kSerial);

    QList<bool> worked;
    const QMetaObject::Connection sampling
        = connect(producer, &OrvDeviceLogProducer::CurrentDownloadProgressChanged, this, [&] {
              const float progress = producer->currentDownloadProgress();
              if (progress > 0 && progress < 1)
                  worked << orv->isWorkRunning(pelto);
          });
    const auto rowProperty = [&](const char *name) {
        QQuickItem *row = logRow(file);
        return row ? row->property(name) : QVariant();
    };
    QVERIFY(click(visibleItem(logRow(file), QStringLiteral("selectionIndicator"))));
    QVERIFY(waitFor([&] { return rowProperty("selected").toBool(); }, 20000));
    QVERIFY(click(visibleItem(scene(), QStringLiteral("downloadSelectionButton"))));
    QVERIFY(
        waitFor([&] { return rowProperty("hasLocal").toBool() && !rowProperty("queued").toBool(); },
                30000));
    disconnect(sampling);
    QVERIFY2(!worked.isEmpty(), "no progress was shown");
    QVERIFY2(!worked.contains(false),
             qPrintable(QStringLiteral("%1 of %2 steps not worked on")
                            .arg(worked.count(false))
                            .arg(worked.size())));
    QVERIFY(waitFor([&] { return !orv->isWorkRunning(pelto); }, 20000));
    QCOMPARE(selectedSerial(), kSerial);
    QVERIFY(goHome());
}

// The application runs and the Workspace opens the monitoring service: worked on while the
// Workspace shows it. Left for the home screen, the service stays open with the same monitor (the
// plots keep what they hold) but the person no longer watches it: not worked on. Back on the
// Workspace it is again, until the application stopped closes the service.
void TestUsbPeltoBesideDialEndToEnd::monitoringKeepsTheDeviceWorkedOnWhileShown()
{
    // Followed by a guard: a link lost on a loaded machine comes back as another object.
    const QPointer<Pelto> pelto = selectedUsbPelto();
    QVERIFY(pelto);
    OrvFactory *orv = factory();
    QVERIFY(!orv->isWorkRunning(pelto));
    QVERIFY(setSimState(QStringLiteral("app_status"), QStringLiteral("Running")));
    // The program learns it from the device's next state report; only a change of the state it
    // knows closes the service again.
    QVERIFY(waitFor([&] { return pelto && pelto->isAppRunning(); }, 10000));
    QVERIFY(openTile(QStringLiteral("Workspace")));
    QVERIFY(waitFor(
        [&] { return pelto && pelto->isMonitoringServiceRunning() && pelto->externalMonitor(); },
        30000));
    QVERIFY(orv->isWorkRunning(pelto));
    const QPointer<PeltoMonitor> monitor = pelto->externalMonitor();

    QVERIFY(goHome());
    QVERIFY(waitFor([&] { return pelto && !orv->isWorkRunning(pelto); }, 10000));
    QVERIFY(pelto->isMonitoringServiceRunning());
    QVERIFY(monitor && pelto->externalMonitor() == monitor);

    QVERIFY(openTile(QStringLiteral("Workspace")));
    QVERIFY(waitFor([&] { return pelto && orv->isWorkRunning(pelto); }, 10000));
    QVERIFY(monitor && pelto->externalMonitor() == monitor);

    QVERIFY(setSimState(QStringLiteral("app_status"), QStringLiteral("Stopped")));
    QVERIFY(waitFor([&] { return pelto && !pelto->isMonitoringServiceRunning(); }, 20000));
    QVERIFY(!orv->isWorkRunning(pelto));
    QCOMPARE(selectedSerial(), kSerial);
    QVERIFY(goHome());
}

// The update started on the Device Updates card: worked on from fetching the firmware through
// the upload; the device times the upload out, and the update is over.
void TestUsbPeltoBesideDialEndToEnd::firmwareUpdateKeepsTheDeviceWorkedOn()
{
    // Followed by a guard: a link lost on a loaded machine comes back as another object.
    const QPointer<Pelto> pelto = selectedUsbPelto();
    QVERIFY(pelto);
    OrvFactory *orv = factory();
    QVERIFY(!orv->isWorkRunning(pelto));
    QVERIFY(setSimState(QStringLiteral("update_timeout_at_chunk"), 2));
    const int timedOutBefore
        = m_sim->counters()[QStringLiteral("channel4")][QStringLiteral("timed_out")].toInt();

    QVERIFY(openTile(QStringLiteral("Device Updates")));
    QQuickItem *update = nullptr;
    QVERIFY(waitFor(
        [&] {
            QQuickItem *card = visibleItem(scene(), QStringLiteral("card_Pelto"));
            update = visibleItem(card, QStringLiteral("updateButton"));
            return text(update) == QStringLiteral("Update") && update->isEnabled();
        },
        30000));
    auto *updates = service<HardwareUpdate>("HardwareUpdate");
    QVERIFY(updates);
    DeviceUpdateEntry *row = updates->getSelectedDevice();
    QVERIFY(row);
    QCOMPARE(row->serialNumber(), kSerial);
    // The states the card shows while the update runs, each with what the factory holds then.
    QList<QPair<int, bool>> worked;
    connect(row, &DeviceUpdateEntry::UpdateStateChanged, this, [&] {
        const int state = row->getUpdateState();
        if (state == DeviceUpdateEntry::DownloadingFirmware
            || state == DeviceUpdateEntry::UploadingFirmware)
            worked << qMakePair(state, orv->isWorkRunning(pelto));
    });
    QVERIFY(click(update));
    QVERIFY(waitFor(
        [&] {
            return m_sim->counters()[QStringLiteral("channel4")][QStringLiteral("timed_out")]
                       .toInt()
                == timedOutBefore + 1;
        },
        30000));
    QVERIFY(waitFor([&] { return !row->isUpdateRunning(); }, 10000));
    disconnect(row, &DeviceUpdateEntry::UpdateStateChanged, this, nullptr);
    QCOMPARE(worked,
             (QList<QPair<int, bool>>{ { DeviceUpdateEntry::DownloadingFirmware, true },
                                       { DeviceUpdateEntry::UploadingFirmware, true } }));
    QVERIFY(!orv->isWorkRunning(pelto));
    QCOMPARE(selectedSerial(), kSerial);
    QVERIFY(setSimState(QStringLiteral("update_timeout_at_chunk"), -1));
    QVERIFY(goHome());
}

// The library's binary uploaded from the Bin list: worked on at every step of the upload, and no
// longer once the device has taken it (it stays up).
void TestUsbPeltoBesideDialEndToEnd::appUploadKeepsTheDeviceWorkedOn()
{
    // Followed by a guard: a link lost on a loaded machine comes back as another object.
    const QPointer<Pelto> pelto = selectedUsbPelto();
    QVERIFY(pelto);
    OrvFactory *orv = factory();
    QVERIFY(!orv->isWorkRunning(pelto));
    QVERIFY(openTile(QStringLiteral("Bin list")));
    QQuickItem *row = nullptr;
    QVERIFY(
        waitFor([&] { return (row = visibleItem(scene(), QStringLiteral("binaryRow"))); }, 20000));
    QQuickItem *upload = visibleItem(row, QStringLiteral("uploadButton"));
    QVERIFY(upload);
    QVERIFY2(waitFor([&] { return upload->isEnabled(); }, 20000),
             qPrintable(row->property("uploadTooltip").toString()));

    auto *binaries = service<AppBinaryManager>("binManager");
    QVERIFY(binaries);
    // Each step of the upload the row shows, with what the factory holds then.
    QList<bool> worked;
    const QMetaObject::Connection sampling
        = connect(binaries, &AppBinaryManager::UploadStateUpdated, this,
                  [&](SoftwareUpdate::UpdateState state) {
                      if (state < SoftwareUpdate::UpdateFinished)
                          worked << orv->isWorkRunning(pelto);
                  });
    const int finishedBefore = uploadsFinished(*m_sim);
    QVERIFY(click(upload));
    QVERIFY(waitFor([&] { return uploadsFinished(*m_sim) == finishedBefore + 1; }, 60000));
    QVERIFY(waitFor([&] { return !orv->isWorkRunning(pelto); }, 20000));
    disconnect(sampling);
    QVERIFY2(!worked.isEmpty(), "no step of the upload was reported");
    QVERIFY2(!worked.contains(false),
             qPrintable(QStringLiteral("%1 of %2 steps not worked on")
                            .arg(worked.count(false))
                            .arg(worked.size())));
    QVERIFY(pelto && orv->deviceList().contains(pelto));
    QCOMPARE(selectedSerial(), kSerial);
    QVERIFY(goHome());
}

void TestUsbPeltoBesideDialEndToEnd::cleanupTestCase()
{
    m_app.reset();
    m_attachment.reset();
    m_testbed.reset();
    m_sim.reset();
}

QTEST_MAIN(TestUsbPeltoBesideDialEndToEnd)
#include "tst_usbPeltoBesideDialEndToEnd.moc"
