/*
 * Feeds a HardwareUpdate list from a running OrvFactory and checks its rows, counter and selected
 * device while a simulated Pelto comes and goes. The suite's setup has to succeed first, because
 * it loads the update catalogue into the VersionControl singleton that both data rows rely on.
 * Each data row then builds its own socket, testbed, simulator, factory and list, and drives them
 * through the event loop with waitFor().
 */
#include "FactoryTestRig.h"
#include "HardwareUpdate.h"
#include "StorageFixture.h"
#include "UsbTestbed.h"
#include "VersionControl.h"

#include <QSignalSpy>
#include <QTemporaryDir>

#include <memory>

using namespace nimbrel::test;

// The update list fed by the device factory as the application wires it, with a simulated Pelto
// on the USB bus (the real libusb back end under umockdev): what Device Updates and its counter
// show follows the device as it is plugged in and pulled out.
class TestHardwareUpdateUsb : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY2(UsbTestbed::underUmockdev(), "run this test under umockdev-wrapper");
        QVERIFY(m_storage.start());
        QVERIFY(m_storage.serve("versionInfo.data",
                                m_storage.encryptCatalogue(StorageFixture::peltoUpdateCatalogue(
                                    QByteArray(64, '0'), QByteArray(64, '0')))));
        // wait() counts only emissions that arrive while it runs, so the answer has to come from
        // the event loop after checkForUpdates() has returned 0.
        QSignalSpy loaded(VersionControl::instance(), &VersionControl::VersionControlUpdated);
        QCOMPARE(VersionControl::instance()->checkForUpdates(), 0);
        QVERIFY(loaded.wait(scaled(20000)));
        QCOMPARE(VersionControl::instance()->getLatestDeviceVersion("Pelto"), "2.0.0");
    }

    void unpluggedDeviceLeavesTheList_data()
    {
        QTest::addColumn<QString>("os");
        QTest::addColumn<int>("offered"); // what the counter shows while the device is plugged in
        QTest::newRow("offered an update") << "1.3.0" << 1;
        // 1.4.0 counts as up to date although the catalogue's Pelto version is 2.0.0, so the two
        // numbers are not compared directly.
        QTest::newRow("up to date") << "1.4.0" << 0;
    }

    // Pulled out, the device takes its card and its offer with it.
    void unpluggedDeviceLeavesTheList()
    {
        QFETCH(QString, os);
        QFETCH(int, offered);
        // Declared before the testbed and the simulator, so it is destroyed after them and the
        // socket's directory outlives both.
        QTemporaryDir sockets(QDir::tempPath() + QStringLiteral("/usb-XXXXXX"));
        const QString socket = sockets.filePath(QStringLiteral("USB-UPD.sock"));
        auto testbed = std::make_unique<UsbTestbed>();
        QVERIFY2(testbed->isValid(), qPrintable(testbed->errorString()));
        PeltoSimProcess sim;
        QVERIFY(sim.start({ "--usb-socket", socket, "--serial", "USB-UPD", "--state",
                            "fw_version=" + os, "--state", "esp_version=1.1.0" }));
        const int id = testbed->addDevice(UsbDeviceSpec::pelto(512), socket);
        QVERIFY2(id > 0, qPrintable(testbed->errorString()));

        FactoryTestRig rig;
        OrvFactorySettings settings = rig.settings();
        settings.useUsb = true;
        settings.usbFirstPassDelayMs = 0;
        OrvFactory &factory = rig.start(settings);
        HardwareUpdate list;
        connect(&factory, &OrvFactory::orvDeviceConnected, &list,
                &HardwareUpdate::orvDeviceConnected);
        connect(&factory, &OrvFactory::ActiveDeviceChanged, &list,
                &HardwareUpdate::setSelectedDevice);

        QVERIFY(waitFor(
            [&] {
                const DeviceUpdateEntryList rows = list.getDeviceList();
                // The size is tested first because first() must not be called on an empty list.
                return rows.size() == 1
                    && rows.first()->getUpdateState()
                    == (offered ? DeviceUpdateEntry::UpdateAvailable
                                : DeviceUpdateEntry::NoUpdateAvailable);
            },
            20000));
        QCOMPARE(list.getAvailableUpdates(), offered);

        QVERIFY(testbed->removeDevice(id));
        QVERIFY(waitFor([&] { return factory.deviceList().isEmpty(); }, 10000));
        QVERIFY(waitFor([&] { return list.getDeviceList().isEmpty(); }, 5000));
        // Carries out pending deleteLater() calls now, so the checks below see the list after
        // those objects are gone.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCOMPARE(list.getAvailableUpdates(), 0);
        QCOMPARE(list.property("selectedDevice").value<QObject *>(), nullptr);

        // Ends the factory while the list, simulator and testbed still exist; the reference
        // `factory` dangles from here on.
        rig.factory.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

private:
    StorageFixture m_storage;
};

QTEST_GUILESS_MAIN(TestHardwareUpdateUsb)
#include "tst_hardwareUpdateUsb.moc"
