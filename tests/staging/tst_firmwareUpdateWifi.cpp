#include "ApplicationFolders.h"
#include "DatalinkTimings.h"
#include "ErrorHandler.h"
#include "FactoryTestRig.h"
#include "FirmwareFileManager.h"
#include "HardwareUpdate.h"
#include "PeltoSimProcess.h"
#include "PeltoUpdateEntry.h"
#include "StorageFixture.h"
#include "TestSupport.h"
#include "VersionControl.h"
#include "WifiPeltoHost.h"

#include <QFile>
#include <QJsonArray>
#include <QMetaEnum>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTest>

#include <list>
#include <memory>

// The firmware update end to end: the catalogue and encrypted firmware served over HTTPS from
// 127.0.0.1, an outdated simulated Pelto over Wi-Fi, the update list made and fed as the
// application does (a row per connection, rows replaced when the device returns).

using namespace nimbrel::test;

namespace {

// A row's states by name, so that a list that differs says which state came or went.
QString named(const QList<int> &states)
{
    const QMetaEnum names = QMetaEnum::fromType<DeviceUpdateEntry::UpdateState>();
    QStringList out;
    for (int state : states)
        out.append(QString::fromLatin1(names.valueToKey(state)));
    return out.join(QStringLiteral(", "));
}

QByteArray randomBytes(qsizetype size, quint32 seed)
{
    QByteArray data(size, Qt::Uninitialized);
    QRandomGenerator generator(seed);
    for (char &c : data)
        c = char(generator.bounded(256));
    return data;
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeFile(const QString &path, const QByteArray &data)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(data) == data.size();
}

bool sameBytes(const QString &a, const QString &b)
{
    const ProcessResult r = runProcess(QStringLiteral("cmp"), { a, b });
    return r.finished && r.exitCode == 0;
}

QList<AbstractNotification *> reports(const QString &message)
{
    QList<AbstractNotification *> found;
    for (AbstractNotification *n : ErrorHandler::instance()->getNotificationList()) {
        if (n->getOrigin() == QStringLiteral("Device updater")
            && n->getTitle() == QStringLiteral("Firmware update failed")
            && n->getMessage() == message)
            found.append(n);
    }
    return found;
}

// The list as the application feeds it, and the Wi-Fi hosts of one simulated Pelto: each
// connection of the device is a new host (a new Pelto), as the device factory makes one.
struct UpdateRig
{
    HardwareUpdate list;
    std::list<std::unique_ptr<WifiPeltoHost>> hosts;
    DatalinkTimings timings;

    UpdateRig()
    {
        timings.heartbeatIntervalMs = 200;
        timings.watchdogTimeoutMs = 1000;
    }

    // Connects a new host and waits for the device's row.
    bool connectAndWait(const PeltoSimProcess &sim)
    {
        WifiPeltoHost *host = connect(sim);
        return waitFor([host] { return host->connected(); }, 20000)
            && waitFor([this] { return row() != nullptr; }, 5000);
    }

    WifiPeltoHost *connect(const PeltoSimProcess &sim)
    {
        auto host
            = std::make_unique<WifiPeltoHost>(sim, timings, 0, QHostAddress::LocalHost, 0, 300);
        WifiPeltoHost *made = host.get();
        made->beforeActivation = [this](Pelto &pelto) {
            QObject::connect(&pelto, &Pelto::IsConnectedSignal, &list,
                             [this](Pelto *device, bool connected) {
                                 list.orvDeviceConnected(device, connected);
                             });
        };
        hosts.push_back(std::move(host));
        return made;
    }

    PeltoUpdateEntry *row() const
    {
        const DeviceUpdateEntryList rows = list.getDeviceList();
        return rows.size() == 1 ? qobject_cast<PeltoUpdateEntry *>(rows.first()) : nullptr;
    }
};

const QStringList OutdatedPelto{ "--state",           "fw_version=1.3.0", "--state",
                                 "esp_version=1.0.0", "--heartbeat-ms",   "200" };

} // namespace

class TestFirmwareUpdateWifi : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

    void offlineStartWithCachedCatalogue();
    void failuresReachTheUser();
    void outdatedPeltoIsUpdated_data();
    void outdatedPeltoIsUpdated();
    void restartsBeforeTheVerdictThroughTheFactory();
    void thePersonsDisconnectEndsTheUpdate_data();
    void thePersonsDisconnectEndsTheUpdate();

private:
    QString image(const QString &name) const { return QDir(testRoot()).filePath(name); }
    void clearFirmwareCache();
    bool catalogueLoaded();

    StorageFixture m_storage;
    QByteArray m_catalogue;
    QByteArray m_osPlain;
    QByteArray m_wirelessPlain;
};

void TestFirmwareUpdateWifi::initTestCase()
{
    QVERIFY(m_storage.start());
    qputenv("NIMBREL_FIRMWARE_SEEDS", "17,-17,0x1717,1,2,3");
    // 20 full chunks and 3 bytes; the device keeps the image padded to a multiple of 4.
    m_osPlain = randomBytes(1018 * 20 + 3, 21);
    m_wirelessPlain = randomBytes(3001, 22);
    QVERIFY(writeFile(image("os.padded"), m_osPlain + QByteArray(1, '\0')));
    QVERIFY(writeFile(image("wireless.padded"), m_wirelessPlain + QByteArray(3, '\0')));
    const QByteArray osDigest = m_storage.serveFirmware("pelto-os-1.4.0.fwb", m_osPlain);
    const QByteArray wirelessDigest
        = m_storage.serveFirmware("pelto-wireless-1.1.0.feb", m_wirelessPlain);
    QCOMPARE(osDigest.size(), 64);
    QCOMPARE(wirelessDigest.size(), 64);
    m_catalogue = m_storage.encryptCatalogue(
        StorageFixture::peltoUpdateCatalogue(osDigest, wirelessDigest));
    QVERIFY(!m_catalogue.isEmpty());
    QVERIFY(m_storage.serve("versionInfo.data", m_catalogue));
}

// The functions after the first take the catalogue the first one loaded; one run alone (a soak of
// one function) loads it from the served storage first.
bool TestFirmwareUpdateWifi::catalogueLoaded()
{
    VersionControl *versions = VersionControl::instance();
    if (versions->getLatestDeviceVersion("Pelto") == "2.0.0")
        return true;
    versions->checkForUpdates();
    return waitFor([&] { return versions->getLatestDeviceVersion("Pelto") == "2.0.0"; }, 20000);
}

void TestFirmwareUpdateWifi::clearFirmwareCache()
{
    QDir cache = FirmwareFileManager::instance()->cacheFolder();
    for (const QString &name : cache.entryList(QDir::Files))
        QVERIFY(cache.remove(name));
}

// The program starts without the storage (nobody listens at its address) and with the catalogue a
// previous run left: the cached catalogue is loaded and an outdated Pelto is offered its update.
void TestFirmwareUpdateWifi::offlineStartWithCachedCatalogue()
{
    const QByteArray online = qgetenv("NIMBREL_STORAGE_BASE_URL");
    auto restore = qScopeGuard([&] { qputenv("NIMBREL_STORAGE_BASE_URL", online); });
    qputenv("NIMBREL_STORAGE_BASE_URL", "https://127.0.0.1:" + QByteArray::number(freeTcpPort()));
    const std::optional<QDir> folder
        = ApplicationFolders::instance().subFolder(ApplicationFolders::AppData, "Version");
    QVERIFY(folder);
    QVERIFY(writeFile(folder->filePath("versionInfo.data"), m_catalogue));

    QSignalSpy loaded(VersionControl::instance(), &VersionControl::VersionControlUpdated);
    VersionControl::instance()->checkForUpdates();
    QVERIFY(loaded.wait(scaled(20000)));
    QCOMPARE(VersionControl::instance()->getLatestDeviceVersion("Pelto"), "2.0.0");
    // The cached copy survives the failed download and the load.
    QCOMPARE(readFile(folder->filePath("versionInfo.data")), m_catalogue);

    PeltoSimProcess sim;
    QVERIFY(sim.start(OutdatedPelto));
    UpdateRig rig;
    QVERIFY(rig.connectAndWait(sim));
    QVERIFY(waitFor([&] { return rig.row() && rig.row()->getUpdateAvailable(); }, 20000));
    QCOMPARE(rig.row()->getCurrentFwVersion(), QStringLiteral("1.0.0"));
    QCOMPARE(rig.list.getAvailableUpdates(), 1);
}

// A firmware file that cannot be fetched, then one that fails its digest: the written reports,
// and nothing reaches the device.
void TestFirmwareUpdateWifi::failuresReachTheUser()
{
    QVERIFY(catalogueLoaded());
    clearFirmwareCache();
    ErrorHandler::instance()->clearNotifications();
    const QByteArray good = readFile(m_storage.servedPath("pelto-os-1.4.0.fwb"));
    auto restore = qScopeGuard([&] { m_storage.serve("pelto-os-1.4.0.fwb", good); });
    PeltoSimProcess sim;
    QVERIFY(sim.start(OutdatedPelto));
    UpdateRig rig;
    rig.list.setVisibility(true);
    QVERIFY(rig.connectAndWait(sim));
    QVERIFY(waitFor([&] { return rig.row() && rig.row()->getUpdateAvailable(); }, 20000));
    PeltoUpdateEntry *row = rig.row();
    QSignalSpy states(row, &DeviceUpdateEntry::UpdateStateChanged);

    m_storage.withdraw("pelto-os-1.4.0.fwb");
    row->startUpdate();
    QVERIFY(
        waitFor([&] { return !reports("Firmware file could not be download").isEmpty(); }, 20000));
    QVERIFY(!states.isEmpty());
    QCOMPARE(row->getUpdateState(), DeviceUpdateEntry::UpdateAvailable);

    QByteArray bad = good;
    bad[bad.size() / 2] = char(bad.at(bad.size() / 2) ^ 0x01);
    QVERIFY(m_storage.serve("pelto-os-1.4.0.fwb", bad));
    row->startUpdate();
    QVERIFY(waitFor([&] { return !reports("Could not load firmware").isEmpty(); }, 20000));
    QCOMPARE(row->getUpdateState(), DeviceUpdateEntry::ErrorWhileUpdating);
    QCOMPARE(sim.counters()[QStringLiteral("channel4")][QStringLiteral("starts")].toInt(), 0);
}

// The whole update, each part followed by the device's restart and a new row made when the device
// returns: the operating system first, then (when it is outdated too) the wireless firmware from
// the row made on the device's return, and the device up to date. A device may restart before its
// "finished" reply is read: an upload that went out whole is followed through the restart all the
// same. A damaged firmware file left in the cache is fetched again.
void TestFirmwareUpdateWifi::outdatedPeltoIsUpdated_data()
{
    QTest::addColumn<QString>("wireless"); // the wireless firmware on the device at the start
    QTest::addColumn<bool>("verdictRead"); // the device's "finished" reaches the host
    QTest::addColumn<QStringList>("parts"); // the kinds of image uploaded, one per restart
    const QStringList both{ "fwb", "feb" };
    QTest::newRow("two parts, verdicts read") << "1.0.0" << true << both;
    QTest::newRow("two parts, restarts before the verdict") << "1.0.0" << false << both;
    QTest::newRow("one part, restart before the verdict")
        << "1.1.0" << false << QStringList{ "fwb" };
}

void TestFirmwareUpdateWifi::outdatedPeltoIsUpdated()
{
    QVERIFY(catalogueLoaded());
    QFETCH(QString, wireless);
    QFETCH(bool, verdictRead);
    QFETCH(QStringList, parts);
    clearFirmwareCache();
    ErrorHandler::instance()->clearNotifications();
    const QDir cache = FirmwareFileManager::instance()->cacheFolder();
    QByteArray damaged = readFile(m_storage.servedPath("pelto-os-1.4.0.fwb"));
    damaged[7] = char(damaged.at(7) ^ 0x80);
    QVERIFY(writeFile(cache.filePath("pelto-os-1.4.0.fwb"), damaged));

    PeltoSimProcess sim;
    QVERIFY(sim.start(QStringList{
        "--state", "fw_version=1.3.0", "--state", "esp_version=" + wireless, "--heartbeat-ms",
        "200", "--next-os-version", "1.4.0", "--next-wireless-version", "1.1.0",
        "--boot-timeout-ms", "4000", "--state", "update_restart_ms=800", "--state",
        QStringLiteral("update_restart_unanswered=%1").arg(verdictRead ? 0 : 1), "--update-image",
        image("received.bin") }));
    UpdateRig rig;
    rig.list.setVisibility(true);
    QVERIFY(rig.connectAndWait(sim));
    QVERIFY(waitFor([&] { return rig.row() && rig.row()->getUpdateAvailable(); }, 20000));
    QPointer<PeltoUpdateEntry> row = rig.row();
    QCOMPARE(row->getCurrentFwVersion(), wireless == "1.0.0" ? "1.0.0" : "Unknown version");
    QCOMPARE(rig.list.getAvailableUpdates(), 1);
    auto deviceBack = [&](int restarts) {
        return waitFor(
            [&] {
                const QJsonObject status = sim.command(QStringLiteral("status"));
                return status[QStringLiteral("restarts")].toInt() == restarts
                    && !sim.command(QStringLiteral(
                        "get_faults"))[QStringLiteral("faults")][QStringLiteral("refuse_link")]
                            .toBool();
            },
            15000);
    };
    using E = DeviceUpdateEntry;
    QList<int> states;
    QList<float> verifying;
    auto watch = [&] {
        states = { row->getUpdateState() };
        verifying.clear();
        connect(row, &DeviceUpdateEntry::UpdateStateChanged, this,
                [&] { states.append(row->getUpdateState()); });
        connect(row, &DeviceUpdateEntry::UpdateProgressChanged, this, [&](float progress) {
            if (row->getUpdateState() == DeviceUpdateEntry::VerifyingUpdate)
                verifying.append(progress);
        });
    };
    // The boot time-out counts down as the row's progress; the report that the system is
    // verified ends it (-1) before the row moves on.
    auto countedDown = [&] {
        QVERIFY2(verifying.size() >= 2, qPrintable(QDebug::toString(verifying)));
        QCOMPARE(verifying.last(), -1.0f);
        for (qsizetype i = 0; i + 1 < verifying.size(); ++i) {
            QVERIFY2(verifying[i] > 0.0f && verifying[i] < 1.0f,
                     qPrintable(QDebug::toString(verifying)));
            QVERIFY(i == 0 || verifying[i] >= verifying[i - 1]);
        }
    };
    watch();
    // The device's versions come again while the row fetches the firmware (the poll asks until the
    // device vouches for them, a refreshed catalogue asks anew): the update goes on.
    bool readAgain = false;
    connect(
        row, &DeviceUpdateEntry::UpdateStateChanged, this,
        [&, first = row] {
            if (readAgain || !first || first->getUpdateState() != E::DownloadingFirmware)
                return;
            readAgain = true;
            first->peltoOSFwReceived(true, QStringLiteral("1.3.0"), 0, 0);
            first->peltoWirelessFwReceived(true, wireless);
        },
        Qt::QueuedConnection);
    // The first part is started by the person; every later one by the row made on the device's
    // return, once the new system has verified itself.
    row->startUpdate();
    for (qsizetype part = 0; part < parts.size(); ++part) {
        // Uploaded, and the device restarts: without its verdict the row learns of the restart
        // only when the device goes.
        QVERIFY(waitFor([&] { return row && row->getUpdateState() == E::Restarting; }, 60000));
        const QList<int> uploaded{ E::DownloadingFirmware, E::UploadingFirmware, E::Restarting };
        if (part == 0) {
            QVERIFY(readAgain);
            QCOMPARE(named(states), named(QList<int>{ E::UpdateAvailable } + uploaded));
        } else {
            QCOMPARE(named(states),
                     named(QList<int>{ E::RestartAfterUpload, E::VerifyingUpdate } + uploaded));
            countedDown();
            if (QTest::currentTestFailed())
                return;
        }
        const QJsonObject upload
            = sim.command(QStringLiteral("status"))[QStringLiteral("update")].toObject();
        QCOMPARE(upload[QStringLiteral("kind")].toString(), parts[part]);
        QVERIFY(upload[QStringLiteral("crc_ok")].toBool());
        QVERIFY(sameBytes(image("received.bin"),
                          image(parts[part] == "fwb" ? "os.padded" : "wireless.padded")));
        if (part == 0) {
            // The damaged copy was replaced by the served file; both files are in the cache
            // when both parts are due.
            QCOMPARE(readFile(cache.filePath("pelto-os-1.4.0.fwb")),
                     readFile(m_storage.servedPath("pelto-os-1.4.0.fwb")));
            QCOMPARE(cache.exists("pelto-wireless-1.1.0.feb"), parts.size() > 1);
        }
        // The links drop; the restarting row stays, shown, until the device is back.
        QVERIFY(waitFor([&] { return !rig.hosts.back()->connected(); }, 15000));
        QCOMPARE(rig.list.restartingSerials(), QStringList{ "PLT-SIM-0001" });
        QVERIFY(row);
        QCOMPARE(rig.list.getDeviceList(), DeviceUpdateEntryList{ row.data() });
        QCOMPARE(row->getUpdateState(), E::Restarting);
        QVERIFY(deviceBack(int(part) + 1));
        rig.connect(sim);
        // The row made on the device's return carries the update on.
        QPointer<PeltoUpdateEntry> before = row;
        QVERIFY(waitFor([&] { return before.isNull() && rig.row(); }, 20000));
        row = rig.row();
        QVERIFY(rig.list.restartingSerials().isEmpty());
        watch();
        QCOMPARE(states, QList<int>{ E::RestartAfterUpload });
    }

    // Back after the last part: nothing left to update, once a new system has verified itself.
    QVERIFY(waitFor([&] { return row->getUpdateState() == E::NoUpdateAvailable; }, 20000));
    if (parts.last() == "fwb") {
        QCOMPARE(states,
                 (QList<int>{ E::RestartAfterUpload, E::VerifyingUpdate, E::NoUpdateAvailable }));
        countedDown();
    } else {
        QCOMPARE(states, (QList<int>{ E::RestartAfterUpload, E::NoUpdateAvailable }));
    }
    QCOMPARE(row->getCurrentFwVersion(), QStringLiteral("2.0.0"));
    QCOMPARE(row->getComponentVersions().value("PeltoOS").toString(), QStringLiteral("1.4.0"));
    QCOMPARE(row->getComponentVersions().value("PeltoWireless").toString(),
             QStringLiteral("1.1.0"));
    QCOMPARE(rig.list.getAvailableUpdates(), 0);
    QCOMPARE(sim.counters()[QStringLiteral("channel4")][QStringLiteral("finished")].toInt(),
             int(parts.size()));
    QVERIFY(reports("Could not load firmware").isEmpty());
    QVERIFY(reports("Could not upload firmware to Pelto").isEmpty());
}

// The same update with the list fed by the device factory as the application wires it: the
// factory takes the device back after each restart and the list hears of it only through the
// factory, or from the device itself. The device restarts before each verdict is read; the second
// part still goes on, and the device ends up to date.
void TestFirmwareUpdateWifi::restartsBeforeTheVerdictThroughTheFactory()
{
    QVERIFY(catalogueLoaded());
    clearFirmwareCache();
    ErrorHandler::instance()->clearNotifications();
    PeltoSimProcess sim;
    QVERIFY(
        sim.start(OutdatedPelto
                  + QStringList{ "--next-os-version", "1.4.0", "--next-wireless-version", "1.1.0",
                                 "--boot-timeout-ms", "1000", "--state", "update_restart_ms=800",
                                 "--state", "update_restart_unanswered=1" }));
    FactoryTestRig rig;
    rig.addSimulator(QStringLiteral("127.0.0.1"), sim);
    OrvFactory &factory = rig.start();
    HardwareUpdate list;
    list.setVisibility(true);
    connect(&factory, &OrvFactory::orvDeviceConnected, &list, &HardwareUpdate::orvDeviceConnected);
    connect(&factory, &OrvFactory::ActiveDeviceChanged, &list, &HardwareUpdate::setSelectedDevice);
    // What each row of the device is made as.
    QList<int> madeAs;
    QPointer<DeviceUpdateEntry> last;
    connect(&list, &HardwareUpdate::DeviceListChanged, this, [&] {
        const DeviceUpdateEntryList rows = list.getDeviceList();
        if (rows.size() == 1 && rows.first() != last) {
            last = rows.first();
            madeAs << last->getUpdateState();
        }
    });
    auto row = [&]() -> DeviceUpdateEntry * {
        const DeviceUpdateEntryList rows = list.getDeviceList();
        return rows.size() == 1 ? rows.first() : nullptr;
    };
    factory.insertNetworkOrvDevice(QStringLiteral("127.0.0.1"));
    QVERIFY(waitFor([&] { return row() && row()->getUpdateAvailable(); }, 20000));
    row()->startUpdate();

    QVERIFY(waitFor(
        [&] {
            return sim.counters()[QStringLiteral("channel4")][QStringLiteral("finished")].toInt()
                == 2
                && row() && row()->getUpdateState() == DeviceUpdateEntry::NoUpdateAvailable;
        },
        90000));
    using E = DeviceUpdateEntry;
    QCOMPARE(madeAs,
             (QList<int>{ E::NoUpdateAvailable, E::RestartAfterUpload, E::RestartAfterUpload }));
    QCOMPARE(row()->getCurrentFwVersion(), QStringLiteral("2.0.0"));
    QCOMPARE(list.getAvailableUpdates(), 0);
    QVERIFY(list.restartingSerials().isEmpty());
    QCOMPARE(sim.command(QStringLiteral("status"))[QStringLiteral("restarts")].toInt(), 2);
    QVERIFY(reports("Could not upload firmware to Pelto").isEmpty());
    rig.factory.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// The person clicks "Disconnect Wi-Fi" while the device's row waits for the upload's verdict, or
// after the verdict while the device is still there: the person's word is taken, whatever the
// device was about to do. The device goes and is not dialled again, and the row goes with it
// rather than stay "Restarting" for a device nobody waits for; a later connection of the device
// is not taken for the update's return.
void TestFirmwareUpdateWifi::thePersonsDisconnectEndsTheUpdate_data()
{
    QTest::addColumn<QStringList>("device");
    QTest::addColumn<int>("rowBefore"); // the row's state when the person disconnects
    // The operating system's image goes in 1018-byte chunks; the device takes the last one and
    // says nothing more, however long the person waits.
    const int lastChunk = int((m_osPlain.size() + 3) / 4 * 4 + 1017) / 1018 - 1;
    QTest::newRow("every byte out, the verdict not yet read")
        << QStringList{ "--state", QStringLiteral("update_stall_at_chunk=%1").arg(lastChunk) }
        << int(DeviceUpdateEntry::UploadingFirmware);
    QTest::newRow("the verdict read, the device not yet gone")
        << QStringList{ "--stay-up-after-update" } << int(DeviceUpdateEntry::Restarting);
}

void TestFirmwareUpdateWifi::thePersonsDisconnectEndsTheUpdate()
{
    QVERIFY(catalogueLoaded());
    QFETCH(QStringList, device);
    QFETCH(int, rowBefore);
    clearFirmwareCache();
    ErrorHandler::instance()->clearNotifications();
    PeltoSimProcess sim;
    QVERIFY(sim.start(OutdatedPelto
                      + QStringList{ "--next-os-version", "1.4.0", "--next-wireless-version",
                                     "1.1.0" }
                      + device));
    FactoryTestRig rig;
    rig.addSimulator(QStringLiteral("127.0.0.1"), sim);
    OrvFactory &factory = rig.start();
    // Wired as the application wires them.
    HardwareUpdate list;
    list.setVisibility(true);
    connect(&factory, &OrvFactory::orvDeviceConnected, &list, &HardwareUpdate::orvDeviceConnected);
    connect(&factory, &OrvFactory::RestartWaitEnded, &list, &HardwareUpdate::restartWaitEnded);
    connect(&factory, &OrvFactory::ActiveDeviceChanged, &list, &HardwareUpdate::setSelectedDevice);
    auto row = [&]() -> DeviceUpdateEntry * {
        const DeviceUpdateEntryList rows = list.getDeviceList();
        return rows.size() == 1 ? rows.first() : nullptr;
    };
    auto shown = [&] {
        QStringList rows;
        for (const DeviceUpdateEntry *entry : list.getDeviceList())
            rows << QStringLiteral("%1 \"%2\"").arg(entry->serialNumber(), entry->getProgressText());
        return QStringLiteral("rows [%1], restarting [%2], listed %3")
            .arg(rows.join(QStringLiteral(", ")), list.restartingSerials().join(u' '))
            .arg(factory.deviceList().size());
    };
    factory.insertNetworkOrvDevice(QStringLiteral("127.0.0.1"));
    QVERIFY(waitFor([&] { return row() && row()->getUpdateAvailable(); }, 20000));
    row()->startUpdate();
    // The premise: the image went out whole and the row stands where the row names.
    QVERIFY2(waitFor(
                 [&] {
                     const QJsonObject update = sim.counters()[QStringLiteral("channel4")].toObject();
                     const bool whole = rowBefore == DeviceUpdateEntry::Restarting
                         ? update[QStringLiteral("finished")].toInt() == 1
                         : update[QStringLiteral("stalled")].toInt() == 1;
                     return whole && row() && row()->getUpdateState() == rowBefore;
                 },
                 60000),
             qPrintable(shown()));
    QPointer<Pelto> pelto = rig.device(0);
    QVERIFY(pelto && pelto->getIsConnected());

    // What the top bar's "Disconnect Wi-Fi" does.
    pelto->deletePelto();
    QVERIFY(waitFor([&] { return factory.deviceList().isEmpty(); }, 20000));
    QVERIFY2(waitFor([&] { return list.getDeviceList().isEmpty(); }, 5000), qPrintable(shown()));
    QVERIFY2(list.restartingSerials().isEmpty(), qPrintable(shown()));
    QVERIFY(factory.awaitedDevice().isEmpty());
    QCOMPARE(rig.dialled, QStringList{ QStringLiteral("127.0.0.1") });
    QCOMPARE(sim.counters()[QStringLiteral("disconnects")].toInt(), 1);

    // Connected again by the person, the device gets a row of its own, not an update's return.
    factory.insertNetworkOrvDevice(QStringLiteral("127.0.0.1"));
    QVERIFY2(waitFor([&] { return row() && row()->getUpdateAvailable(); }, 20000),
             qPrintable(shown()));
    QVERIFY(!row()->isUpdateRunning());
    QCOMPARE(sim.counters()[QStringLiteral("channel4")][QStringLiteral("starts")].toInt(), 1);
    rig.factory.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

QTEST_GUILESS_MAIN(TestFirmwareUpdateWifi)
#include "tst_firmwareUpdateWifi.moc"
