/*
 * Drives the firmware part of a device's update row: asking the shared cache for a file, checking
 * and decrypting it for upload, and deciding whether an update is running. Set-up encrypts images
 * with openssl, serves them from the storage fixture and loads a catalogue with their digests into
 * the shared VersionControl; the download and upload tests rely on that state. Downloads come back
 * through the event loop as calls of firmwareFileReady, while uploads are decided inside the call,
 * so their results are read at once.
 */
#include "DeviceUpdateEntry.h"
#include "ErrorHandler.h"
#include "FirmwareFileManager.h"
#include "StorageFixture.h"
#include "TestSupport.h"
#include "VersionControl.h"

#include <QBuffer>
#include <QFile>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTest>

using namespace nimbrel::test;

namespace {

// A given seed yields the same bytes on each run, so a failing comparison can be reproduced. The
// array may start uninitialized because the loop writes each byte, with values from 0 to 255.
QByteArray randomBytes(qsizetype size, quint32 seed)
{
    QByteArray data(size, Qt::Uninitialized);
    QRandomGenerator generator(seed);
    for (char &c : data)
        c = char(generator.bounded(256));
    return data;
}

using Answer = QStringList;

// The smallest concrete row: records the firmware answers it is handed.
class RecordingEntry : public DeviceUpdateEntry
{
public:
    RecordingEntry()
        : DeviceUpdateEntry(nullptr, nullptr, false, true)
    { }

    void setVisible(bool) override { }
    void refresh() override { }
    void startDeviceUpdate() override { }
    void firmwareFileReady(QString firmware, QString version, QString filePath) override
    {
        answers.append({ firmware, version, filePath });
    }

    QList<Answer> answers;
};

bool hasNotification(const QString &title, const QString &message)
{
    for (const AbstractNotification *n : ErrorHandler::instance()->getNotificationList()) {
        if (n->getTitle() == title && n->getMessage() == message
            && n->getOrigin() == QStringLiteral("Device updater"))
            return true;
    }
    return false;
}

} // namespace

class TestDeviceUpdateEntry : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void rowsTakeOnlyTheirOwnAnswers();
    void uploadDecryptsVerifiedFirmware();
    void uploadRefusesDamagedFirmware_data();
    void uploadRefusesDamagedFirmware();
    void updateRunsUntilVerified_data();
    void updateRunsUntilVerified();

private:
    QString encryptFirmware(const QString &name, const QByteArray &plain);

    StorageFixture m_storage;
    QByteArray m_osImage;
    QString m_osEncrypted;
    QString m_otherKey;
};

// Writes the plain bytes to the test folder and lets openssl put the ciphertext straight into the
// served folder; returns its path, or an empty string when writing or openssl fails. CBC padding
// fills up to the next 16-byte block and adds a whole block when the size already fits: 4000 bytes
// become 4016, and 500 become 512.
QString TestDeviceUpdateEntry::encryptFirmware(const QString &name, const QByteArray &plain)
{
    const QString plainPath = QDir(testRoot()).filePath(name + ".plain");
    QFile file(plainPath);
    if (!file.open(QIODevice::WriteOnly) || file.write(plain) != plain.size())
        return {};
    file.close();
    const ProcessResult done
        = runProcess(QStringLiteral("openssl"),
                     { "enc", "-aes-256-cbc", "-K",
                       QString::fromLatin1(DeviceUpdateEntry::firmwareKey().toHex()), "-iv",
                       QString::fromLatin1(DeviceUpdateEntry::firmwareIv().toHex()), "-in",
                       plainPath, "-out", m_storage.servedPath(name) });
    return done.exitCode == 0 ? m_storage.servedPath(name) : QString();
}

void TestDeviceUpdateEntry::initTestCase()
{
    QVERIFY(m_storage.start());
    qputenv("NIMBREL_FIRMWARE_SEEDS", "7,8,9,0x10,0x20,-30");
    m_osImage = randomBytes(4000, 3);
    m_osEncrypted = encryptFirmware("pelto-os-1.4.0.fwb", m_osImage);
    QVERIFY(!m_osEncrypted.isEmpty());
    QVERIFY(!encryptFirmware("wireless-1.1.0.bin", randomBytes(500, 4)).isEmpty());
    // Whole blocks under another key: the digest matches, the padding does not.
    m_otherKey = QDir(testRoot()).filePath("other-key.fwb");
    // 64 and 32 hex digits give the 32-byte key and 16-byte IV that AES-256-CBC needs. Random
    // bytes end in valid padding about once in 256 tries, which is why the next check confirms
    // that this file really fails under the firmware key.
    QCOMPARE(runProcess(QStringLiteral("openssl"),
                        { "enc", "-aes-256-cbc", "-K", QString(64, QLatin1Char('5')), "-iv",
                          QString(32, QLatin1Char('6')), "-in", m_osEncrypted, "-out", m_otherKey })
                 .exitCode,
             0);
    // openssl agrees that it does not decrypt under the firmware key.
    QVERIFY(runProcess(QStringLiteral("openssl"),
                       { "enc", "-d", "-aes-256-cbc", "-K",
                         QString::fromLatin1(DeviceUpdateEntry::firmwareKey().toHex()), "-iv",
                         QString::fromLatin1(DeviceUpdateEntry::firmwareIv().toHex()), "-in",
                         m_otherKey, "-out", m_otherKey + ".out" })
                .exitCode
            != 0);
    // sha256sum prints one line per argument in the order given: index 0 is the OS image, 1 the
    // wireless image, 2 the file under the other key. Each line starts with the 64 hex digits that
    // left(64) takes.
    const ProcessResult sums
        = runProcess(QStringLiteral("sha256sum"),
                     { m_osEncrypted, m_storage.servedPath("wireless-1.1.0.bin"), m_otherKey });
    QCOMPARE(sums.exitCode, 0);
    const QList<QByteArray> lines = sums.out.split('\n');
    // Version 1.4.9 points to the file under the other key with its true digest, while
    // LatestVersion stays at 1.4.0. Version 1.4.1 must stay absent, because the upload test uses
    // it as the version the catalogue does not know.
    const QByteArray json = R"({"Version": 1, "Components": {
        "PeltoOS": {"LatestVersion": "1.4.0", "Versions": {
            "1.4.0": {"file": "firmware/pelto-os-1.4.0.fwb", "sha256": ")"
        + lines.at(0).left(64) + R"("},
            "1.4.9": {"file": "firmware/other-key.fwb", "sha256": ")"
        + lines.at(2).left(64) + R"("}}},
        "PeltoWireless": {"LatestVersion": "1.1.0", "Versions": {
            "1.1.0": {"file": "firmware/wireless-1.1.0.bin", "sha256": ")"
        + lines.at(1).left(64) + R"("}}}}})";
    QVERIFY(m_storage.serve("versionInfo.data", m_storage.encryptCatalogue(json)));
    // The spy must exist before the check starts, or the signal could be missed.
    QSignalSpy loaded(VersionControl::instance(), &VersionControl::VersionControlUpdated);
    QCOMPARE(VersionControl::instance()->checkForUpdates(), 0);
    QVERIFY(loaded.wait(scaled(20000)));
    QCOMPARE(VersionControl::instance()->getLatestComponentVersion("PeltoOS"), "1.4.0");
}

// Two devices updating at once: the cache broadcasts every answer, and each row must take only
// the file it asked for.
void TestDeviceUpdateEntry::rowsTakeOnlyTheirOwnAnswers()
{
    RecordingEntry first;
    RecordingEntry second;
    first.requestFirmwareDownload("PeltoOS", "1.4.0");
    second.requestFirmwareDownload("PeltoWireless", "1.1.0");
    QCOMPARE(first.getUpdateState(), DeviceUpdateEntry::DownloadingFirmware);
    // Both requests are out before this wait runs the event loop, so each row is alive when the
    // other's answer is broadcast.
    QVERIFY(waitFor([&] { return !first.answers.isEmpty() && !second.answers.isEmpty(); }, 20000));
    // Leaves time for a surplus or foreign answer to arrive; the whole-list comparisons below
    // would then fail.
    QTest::qWait(200);
    const QDir cache = FirmwareFileManager::instance()->cacheFolder();
    // The cache drops the catalogue's firmware/ folder and keeps the bare file name.
    const QList<Answer> firstExpected{ Answer{ "PeltoOS", "1.4.0",
                                               cache.absoluteFilePath("pelto-os-1.4.0.fwb") } };
    const QList<Answer> secondExpected{ Answer{ "PeltoWireless", "1.1.0",
                                                cache.absoluteFilePath("wireless-1.1.0.bin") } };
    QCOMPARE(first.answers, firstExpected);
    QCOMPARE(second.answers, secondExpected);

    // Asked again, the cached file is answered after the request returned.
    first.requestFirmwareDownload("PeltoOS", "1.4.0");
    // Still one answer here: a cached file must not call back from inside the request, where the
    // caller may not be ready for it.
    QCOMPARE(first.answers.size(), 1);
    QVERIFY(waitFor([&] { return first.answers.size() == 2; }, 5000));
    QCOMPARE(second.answers.size(), 1);
}

void TestDeviceUpdateEntry::uploadDecryptsVerifiedFirmware()
{
    RecordingEntry row;
    QSignalSpy uploads(&row, &DeviceUpdateEntry::UploadFw);
    row.uploadFirmwareFile("PeltoOS", "1.4.0", m_osEncrypted, SoftwareUpdate::Firmware);
    // The signal is out when the call returns, so no waiting is needed.
    QCOMPARE(uploads.size(), 1);
    const auto buffer = uploads.at(0).at(0).value<SharedBinaryPtr>();
    QVERIFY(buffer);
    // Equal to all 4000 plain bytes, so the 16 bytes of padding are gone from the buffer.
    QCOMPARE(buffer->data(), m_osImage);
    QCOMPARE(uploads.at(0).at(1).value<SoftwareUpdate::UpdateCommand>(), SoftwareUpdate::Firmware);
    QCOMPARE(row.getUpdateState(), DeviceUpdateEntry::UploadingFirmware);
    QCOMPARE(row.getProgressText(), QStringLiteral("Uploading firmware"));
}

void TestDeviceUpdateEntry::uploadRefusesDamagedFirmware_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("one bit flipped") << "damaged";
    QTest::newRow("missing") << "missing";
    QTest::newRow("version unknown to the catalogue") << "unknown";
    // The digest matches, but the file does not decrypt under the firmware key.
    QTest::newRow("another key") << "other key";
}

void TestDeviceUpdateEntry::uploadRefusesDamagedFirmware()
{
    QFETCH(QString, kind);
    QFile source(m_osEncrypted);
    QVERIFY(source.open(QIODevice::ReadOnly));
    QByteArray bytes = source.readAll();
    QString path = QDir(testRoot()).filePath("damaged.fwb");
    QString version = QStringLiteral("1.4.0");
    // Flips one bit in the second 16-byte block; the size stays the same, so the digest has to
    // reveal the change.
    if (kind == "damaged")
        bytes[17] = char(bytes.at(17) ^ 0x04);
    if (kind == "missing")
        path += ".absent";
    else {
        // With kind unknown the copy is intact, so the version alone is the reason for the
        // refusal.
        QFile target(path);
        QVERIFY(target.open(QIODevice::WriteOnly | QIODevice::Truncate));
        target.write(bytes);
    }
    if (kind == "unknown")
        version = QStringLiteral("1.4.1");
    if (kind == "other key") {
        // 1.4.9 carries this file's own digest, so the refusal has to come from the decryption.
        path = m_otherKey;
        version = QStringLiteral("1.4.9");
    }

    RecordingEntry row;
    QSignalSpy uploads(&row, &DeviceUpdateEntry::UploadFw);
    QSignalSpy busy(&row, &DeviceUpdateEntry::SetUpdateStateSignal);
    row.uploadFirmwareFile("PeltoOS", version, path, SoftwareUpdate::Firmware);
    QCOMPARE(uploads.size(), 0);
    QCOMPARE(row.getUpdateState(), DeviceUpdateEntry::ErrorWhileUpdating);
    QCOMPARE(row.getUpdateProgress(), -1.0f);
    QCOMPARE(busy.size(), 1);
    QVERIFY(hasNotification("Firmware update failed", "Could not load firmware"));
}

// Whether an update runs on the row's device (the list tells the device factory of it as work on
// the device): from fetching the firmware until the device, back from the restart, has verified
// it. A restart that follows an upload the row did not make (an application's) is none.
void TestDeviceUpdateEntry::updateRunsUntilVerified_data()
{
    using E = DeviceUpdateEntry;
    QTest::addColumn<bool>("uploaded"); // the row handed an image to the device first
    QTest::addColumn<int>("state");
    QTest::addColumn<bool>("running");
    QTest::newRow("up to date") << false << int(E::NoUpdateAvailable) << false;
    QTest::newRow("update offered") << false << int(E::UpdateAvailable) << false;
    QTest::newRow("fetching the firmware") << false << int(E::DownloadingFirmware) << true;
    QTest::newRow("uploading") << false << int(E::UploadingFirmware) << true;
    QTest::newRow("restarting after its upload") << true << int(E::Restarting) << true;
    // Same state as the row above, yet not running: the sole difference is the missing upload, so
    // isUpdateRunning has to take into account what the row itself sent.
    QTest::newRow("restart after someone else's upload") << false << int(E::Restarting) << false;
    QTest::newRow("back, restarting into the update") << true << int(E::RestartAfterUpload) << true;
    QTest::newRow("verifying") << true << int(E::VerifyingUpdate) << true;
    // Unlike Restarting, this state counts as running with or without an upload by the row.
    QTest::newRow("verifying, the upload not seen") << false << int(E::VerifyingUpdate) << true;
    QTest::newRow("failed") << true << int(E::ErrorWhileUpdating) << false;
}

void TestDeviceUpdateEntry::updateRunsUntilVerified()
{
    QFETCH(bool, uploaded);
    QFETCH(int, state);
    QFETCH(bool, running);
    RecordingEntry row;
    // A real upload comes first because that is how the row learns that a later restart belongs to
    // it; setting the state alone would not tell it.
    if (uploaded) {
        row.uploadFirmwareFile("PeltoOS", "1.4.0", m_osEncrypted, SoftwareUpdate::Firmware);
        QCOMPARE(row.getUpdateState(), DeviceUpdateEntry::UploadingFirmware);
    }
    row.setUpdateState(DeviceUpdateEntry::UpdateState(state), true);
    QCOMPARE(row.getUpdateState(), DeviceUpdateEntry::UpdateState(state));
    QCOMPARE(row.isUpdateRunning(), running);
}

QTEST_GUILESS_MAIN(TestDeviceUpdateEntry)
#include "tst_deviceUpdateEntry.moc"
