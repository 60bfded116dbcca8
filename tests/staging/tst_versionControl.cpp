#include "VersionControl.h"

#include "DeviceUpdateEntry.h"
#include "ErrorHandler.h"
#include "FirmwareFileManager.h"

#include "StorageFixture.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QSslConfiguration>
#include <QTest>

using namespace nimbrel::test;

namespace {

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A catalogue with two Pelto versions, three components and a block.
const QByteArray FullCatalogue = R"({
  "Version": 1,
  "Devices": {
    "Pelto": {
      "LatestVersion": "2.1.0",
      "Versions": {
        "1.9.0": {"PeltoOS": "1.2.0", "PeltoWireless": "0.9.0"},
        "2.0.0": {"PeltoOS": "1.3.0", "PeltoWireless": "1.0.0", "Bootloader": ""},
        "2.1.0": {"PeltoOS": "1.4.0", "PeltoWireless": "1.1.0"}
      }
    },
    "Halvex": {"LatestVersion": "0.1.0", "Versions": {"0.1.0": {}}}
  },
  "Components": {
    "PeltoOS": {
      "LatestVersion": "1.4.0",
      "Versions": {
        "1.3.0": {"file": "firmware/pelto-os-1.3.0.fwb", "sha256": "aa"},
        "1.4.0": {"file": "firmware/pelto-os-1.4.0.fwb", "sha256": "bb"}
      }
    },
    "PeltoWireless": {"LatestVersion": "1.1.0", "Versions": {"1.1.0": {"file": "firmware/wl.bin"}}},
    "NimbrelStudio": {"LatestVersion": "1.4"}
  },
  "Blocks": {"Gain": {"LatestVersion": "1.0", "Category": "Math"}}
})";

} // namespace

class TestVersionControl : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void lookups();
    void loadingLeavesTheCacheIntact();
    void catalogueWhileTheDownloadRuns_data();
    void catalogueWhileTheDownloadRuns();
    void badDownloadKeepsTheCachedCatalogue_data();
    void badDownloadKeepsTheCachedCatalogue();
    void applicationUpdate_data();
    void applicationUpdate();
    void otherFormatKeepsTheCatalogue();
    void laterCatalogueReplacesTheWholeCatalogue();
    void oneDownloadAtATime();
    void unreachableCatalogueIsNotified();
    void tryOutStorageIsRead_data();
    void tryOutStorageIsRead();

private:
    QByteArray encryptCatalogue(const QByteArray &json) { return m_storage.encryptCatalogue(json); }
    void serve(const QByteArray &body) { QVERIFY(m_storage.serve("versionInfo.data", body)); }
    void serveNothing() { m_storage.withdraw("versionInfo.data"); }
    // Runs one check and waits until its load has happened; returns false on time-out.
    bool checkAndLoad(VersionControl &catalogue);

    StorageFixture m_storage;
    QString m_cachedFile;
};

void TestVersionControl::initTestCase()
{
    QVERIFY(m_storage.start());

    VersionControl probe;
    m_cachedFile = probe.catalogueFilePath();
    QVERIFY(m_cachedFile.startsWith(testRoot()));
    QCOMPARE(VersionControl::catalogueKey().size(), 32);
    QCOMPARE(VersionControl::catalogueIv().size(), 16);
}

void TestVersionControl::init()
{
    ErrorHandler::instance()->clearNotifications();
    QFile::remove(m_cachedFile);
    serveNothing();
}

void TestVersionControl::cleanup()
{
    // A failed row must not leave the next one a storage that never answers.
    m_storage.release("versionInfo.data");
}

bool TestVersionControl::checkAndLoad(VersionControl &catalogue)
{
    QSignalSpy updated(&catalogue, &VersionControl::VersionControlUpdated);
    if (catalogue.checkForUpdates() != 0)
        return false;
    // A copy from before may be loaded at once, before the download is answered; the answer then
    // loads exactly once more.
    const qsizetype early = updated.size();
    return early <= 1 && waitFor([&] { return updated.size() > early; }, 20000)
        && updated.size() == early + 1;
}

void TestVersionControl::lookups()
{
    const QByteArray served = encryptCatalogue(FullCatalogue);
    QVERIFY(served.size() > 32);
    serve(served);

    VersionControl catalogue;
    QVERIFY(checkAndLoad(catalogue));

    QCOMPARE(catalogue.getLatestDeviceVersion("Pelto"), QStringLiteral("2.1.0"));
    QCOMPARE(catalogue.getLatestDeviceVersion("pelto"), QString());
    QCOMPARE(catalogue.getLatestComponentVersion("PeltoOS"), QStringLiteral("1.4.0"));
    QCOMPARE(catalogue.getLatestComponentVersion("Unknown"), QString());

    const CatalogueFile file = catalogue.getComponentFile("PeltoOS", "1.3.0");
    QCOMPARE(file.file, QStringLiteral("firmware/pelto-os-1.3.0.fwb"));
    QCOMPARE(file.sha256, QStringLiteral("aa"));
    // Missing keys read as empty text; an unknown version gives two empty texts.
    QCOMPARE(catalogue.getComponentFile("PeltoWireless", "1.1.0").sha256, QString());
    const CatalogueFile unknown = catalogue.getComponentFile("PeltoOS", "9.9.9");
    QVERIFY(unknown.file.isEmpty() && unknown.sha256.isEmpty());

    const QMap<QString, QString> latest = catalogue.getDeviceComponentVersions("Pelto", "2.1.0");
    QCOMPARE(latest,
             (QMap<QString, QString>{ { "PeltoOS", "1.4.0" }, { "PeltoWireless", "1.1.0" } }));
    QVERIFY(catalogue.getDeviceComponentVersions("Pelto", "2.1").isEmpty());

    using Versions = QMap<QString, QString>;
    QCOMPARE(catalogue.findDeviceVersion(
                 "Pelto", Versions{ { "PeltoOS", "1.2.0" }, { "PeltoWireless", "0.9.0" } }),
             QStringLiteral("1.9.0"));
    // Texts are compared, not versions.
    QVERIFY(catalogue
                .findDeviceVersion("Pelto",
                                   Versions{ { "PeltoOS", "1.2" }, { "PeltoWireless", "0.9.0" } })
                .isNull());
    // A component the device does not report matches only an empty version text.
    QCOMPARE(catalogue.findDeviceVersion(
                 "Pelto", Versions{ { "PeltoOS", "1.3.0" }, { "PeltoWireless", "1.0.0" } }),
             QStringLiteral("2.0.0"));
    QCOMPARE(catalogue.findDeviceVersion("Halvex", Versions{}), QStringLiteral("0.1.0"));
    QVERIFY(catalogue.findDeviceVersion("Sorvyn", Versions{}).isNull());
}

// Loading reads the cached file without changing it: a later load (after a failed download, or in
// the next session while offline) finds the same verified catalogue.
void TestVersionControl::loadingLeavesTheCacheIntact()
{
    const QByteArray served = encryptCatalogue(FullCatalogue);
    serve(served);
    {
        VersionControl catalogue;
        QVERIFY(checkAndLoad(catalogue));
        QCOMPARE(readAll(m_cachedFile), served);

        serveNothing();
        QVERIFY(checkAndLoad(catalogue));
        QCOMPARE(readAll(m_cachedFile), served);
    }
    VersionControl offline;
    QVERIFY(checkAndLoad(offline));
    QCOMPARE(offline.getLatestDeviceVersion("Pelto"), QStringLiteral("2.1.0"));
    QCOMPARE(readAll(m_cachedFile), served);
}

// The catalogue while its download runs, step by step, against a storage that answers only when
// told: a copy from an earlier session is offered at once; without one the catalogue is being
// checked (not "not reached") until the storage has answered; only a failed download is told, and
// the notice says why and what is used meanwhile.
void TestVersionControl::catalogueWhileTheDownloadRuns_data()
{
    QTest::addColumn<bool>("cached");
    QTest::addColumn<bool>("answers"); // with a newer catalogue; else with 404
    QTest::newRow("cache, slow storage") << true << true;
    QTest::newRow("no cache, slow storage") << false << true;
    QTest::newRow("cache, failing storage") << true << false;
    QTest::newRow("no cache, failing storage") << false << false;
}

void TestVersionControl::catalogueWhileTheDownloadRuns()
{
    QFETCH(bool, cached);
    QFETCH(bool, answers);
    const QByteArray copy = encryptCatalogue(FullCatalogue); // Pelto 2.1.0
    const QByteArray newer = encryptCatalogue(QByteArray(FullCatalogue).replace("2.1.0", "3.0.0"));
    QVERIFY(!copy.isEmpty() && !newer.isEmpty());
    if (cached) {
        QFile file(m_cachedFile);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(copy), copy.size());
    }
    QVERIFY(m_storage.hold("versionInfo.data"));

    VersionControl catalogue;
    // As QML reads it.
    auto checking = [&] { return catalogue.property("catalogueChecking").toBool(); };
    QVERIFY(!catalogue.isCatalogueAvailable());
    QVERIFY(!checking());
    QSignalSpy available(&catalogue, &VersionControl::catalogueAvailableChanged);
    QSignalSpy updated(&catalogue, &VersionControl::VersionControlUpdated);
    // The screens re-read the state on each change signal only: what they see at each one
    // (checking, available).
    using Seen = std::pair<bool, bool>;
    QList<Seen> seen;
    connect(&catalogue, &VersionControl::catalogueCheckingChanged, this, [&] {
        seen.append({ checking(), catalogue.isCatalogueAvailable() });
    });
    QCOMPARE(catalogue.checkForUpdates(), 0);
    QCOMPARE(seen, (QList<Seen>{ { true, false } }));

    // Asked and not answered: right after the check, and once the storage holds the request.
    for (const bool requestArrived : { false, true }) {
        if (requestArrived)
            QVERIFY(waitFor([&] { return m_storage.isHeld("versionInfo.data"); }, 20000));
        QCOMPARE(catalogue.isCatalogueAvailable(), cached);
        QCOMPARE(available.size(), cached ? 1 : 0);
        QCOMPARE(catalogue.getLatestDeviceVersion("Pelto"), cached ? "2.1.0" : "");
        QVERIFY(checking());
        QCOMPARE(ErrorHandler::instance()->getNotificationCount(), 0u);
        QCOMPARE(readAll(m_cachedFile), cached ? copy : QByteArray());
    }

    const qsizetype loadsBefore = updated.size();
    if (answers)
        serve(newer);
    m_storage.release("versionInfo.data");
    QVERIFY(waitFor([&] { return !checking(); }, 20000));
    QCOMPARE(updated.size(), loadsBefore + 1);
    // The end of the check is told once, with the answer's catalogue already in place: never
    // "not reached" in between.
    QCOMPARE(seen, (QList<Seen>{ { true, false }, { false, cached || answers } }));
    QCOMPARE(catalogue.isCatalogueAvailable(), cached || answers);
    QCOMPARE(available.size(), cached || answers ? 1 : 0);
    QCOMPARE(catalogue.getLatestDeviceVersion("Pelto"), answers ? "3.0.0" : cached ? "2.1.0" : "");
    QCOMPARE(readAll(m_cachedFile), answers ? newer : cached ? copy : QByteArray());
    const NotificationList told = ErrorHandler::instance()->getNotificationList();
    QCOMPARE(told.size(), answers ? 0 : 1);
    if (!answers) {
        const QString message = told.first()->getMessage();
        QCOMPARE(told.first()->getTitle(), QStringLiteral("Version catalogue not reached"));
        QVERIFY2(message.contains(QStringLiteral("could not be downloaded")), qPrintable(message));
        // Why: the storage's own answer.
        QVERIFY2(message.contains(QStringLiteral("Not Found")), qPrintable(message));
        QVERIFY2(message.contains(cached ? QStringLiteral("The copy downloaded earlier is used")
                                         : QStringLiteral("cannot be checked")),
                 qPrintable(message));
    }
}

void TestVersionControl::badDownloadKeepsTheCachedCatalogue_data()
{
    QTest::addColumn<QString>("kind");
    // What the notice gives as the reason.
    QTest::addColumn<QString>("reason");
    QTest::newRow("digest mismatch") << "digest"
                                     << "damaged";
    QTest::newRow("shorter than a digest") << "short"
                                           << "damaged";
    QTest::newRow("not served") << "missing"
                                << "Not Found";
    // The digest is right, but what it covers is not a catalogue this program reads.
    QTest::newRow("wrong key") << "key"
                               << "could not be read";
    QTest::newRow("wrong IV") << "iv"
                              << "could not be read";
    QTest::newRow("last block cut, digest recomputed") << "cut"
                                                       << "could not be read";
    QTest::newRow("padding bytes that disagree") << "padding"
                                                 << "could not be read";
    QTest::newRow("plain JSON") << "plain"
                                << "could not be read";
    QTest::newRow("JSON array") << "array"
                                << "could not be read";
    QTest::newRow("format 2") << "format"
                              << "format 2";
}

void TestVersionControl::badDownloadKeepsTheCachedCatalogue()
{
    QFETCH(QString, kind);
    QFETCH(QString, reason);
    const QByteArray good = encryptCatalogue(FullCatalogue);
    serve(good);
    VersionControl catalogue;
    QVERIFY(checkAndLoad(catalogue));
    QCOMPARE(readAll(m_cachedFile), good);

    // Every variant would offer Pelto 3.0.0 if it were taken for a catalogue.
    const QByteArray newerJson = QByteArray(FullCatalogue).replace("2.1.0", "3.0.0");
    const QByteArray key = VersionControl::catalogueKey();
    const QByteArray iv = VersionControl::catalogueIv();
    auto flipped = [](QByteArray bytes) {
        for (char &c : bytes)
            c = char(c ^ 0x01);
        return bytes;
    };
    QByteArray bad;
    if (kind == "digest") {
        bad = encryptCatalogue(newerJson);
        bad[bad.size() - 40] = char(bad.at(bad.size() - 40) ^ 0x01);
    } else if (kind == "short") {
        bad = QByteArray(20, 'x');
    } else if (kind == "key") {
        bad = StorageFixture::withDigest(StorageFixture::encrypt(newerJson, flipped(key), iv));
    } else if (kind == "iv") {
        bad = StorageFixture::withDigest(StorageFixture::encrypt(newerJson, key, flipped(iv)));
    } else if (kind == "cut") {
        const QByteArray cipher = StorageFixture::encrypt(newerJson, key, iv);
        QVERIFY(cipher.size() > 32);
        bad = StorageFixture::withDigest(cipher.chopped(16));
    } else if (kind == "padding") {
        // Only the last byte looks like a full block of padding: whoever trusts it alone reads
        // the newer catalogue followed by blanks.
        QByteArray plain = newerJson;
        plain.append(QByteArray((16 - plain.size() % 16) % 16, ' '));
        plain.append(QByteArray(15, ' ') + char(16));
        bad = StorageFixture::withDigest(StorageFixture::encrypt(plain, key, iv, false));
        // Premise: openssl itself refuses the padding.
        const ProcessResult check
            = runProcess("openssl",
                         { "enc", "-d", "-aes-256-cbc", "-K", QString::fromLatin1(key.toHex()),
                           "-iv", QString::fromLatin1(iv.toHex()) },
                         bad.chopped(32));
        QVERIFY(check.finished && check.exitCode != 0);
    } else if (kind == "plain") {
        bad = StorageFixture::withDigest(newerJson);
    } else if (kind == "array") {
        bad = encryptCatalogue("[" + newerJson + "]");
    } else {
        bad = encryptCatalogue(QByteArray(newerJson).replace("\"Version\": 1", "\"Version\": 2"));
    }
    if (kind == "missing") {
        serveNothing();
    } else {
        QVERIFY(!bad.isEmpty());
        serve(bad);
    }
    QVERIFY(checkAndLoad(catalogue));
    QCOMPARE(readAll(m_cachedFile), good);
    QVERIFY(!QFile::exists(catalogue.downloadFilePath()));
    QCOMPARE(catalogue.getLatestDeviceVersion("Pelto"), QStringLiteral("2.1.0"));
    // Told once, with the reason and what is used instead.
    const NotificationList told = ErrorHandler::instance()->getNotificationList();
    QCOMPARE(told.size(), 1);
    QCOMPARE(told.first()->getTitle(), QStringLiteral("Version catalogue not reached"));
    const QString message = told.first()->getMessage();
    QVERIFY2(message.contains(reason), qPrintable(message));
    QVERIFY2(message.contains(QStringLiteral("The copy downloaded earlier is used")),
             qPrintable(message));

    // The next session, offline, still has the good catalogue.
    VersionControl offline;
    serveNothing();
    QVERIFY(checkAndLoad(offline));
    QCOMPARE(offline.getLatestDeviceVersion("Pelto"), QStringLiteral("2.1.0"));
    QCOMPARE(offline.getComponentFile("PeltoOS", "1.4.0").sha256, QStringLiteral("bb"));
}

void TestVersionControl::applicationUpdate_data()
{
    QTest::addColumn<QByteArray>("published");
    QTest::addColumn<bool>("newer");
    QTest::newRow("same, patch left out") << QByteArray("\"1.4\"") << false;
    QTest::newRow("patch newer") << QByteArray("\"1.4.1\"") << true;
    QTest::newRow("minor newer") << QByteArray("\"1.10.0\"") << true;
    QTest::newRow("older") << QByteArray("\"1.3.9\"") << false;
    QTest::newRow("no component") << QByteArray() << false;
}

void TestVersionControl::applicationUpdate()
{
    QFETCH(QByteArray, published);
    QFETCH(bool, newer);
    QByteArray json = R"({"Version": 1, "Components": {)";
    if (!published.isEmpty())
        json += R"("NimbrelStudio": {"LatestVersion": )" + published + "}";
    json += "}}";
    serve(encryptCatalogue(json));

    VersionControl catalogue;
    QSignalSpy flagged(&catalogue, &VersionControl::nimbrelUpdateAvailable);
    QSignalSpy updated(&catalogue, &VersionControl::VersionControlUpdated);
    QCOMPARE(catalogue.setApplicationVersion(1, 4, 0), 0);
    QVERIFY(updated.wait(scaled(20000)));
    QCOMPARE(catalogue.getNimbrelUpdateStatus(), newer);
    QCOMPARE(catalogue.property("nimbrelUpdateAvailable").toBool(), newer);
    QCOMPARE(flagged.size(), newer ? 1 : 0);
}

void TestVersionControl::otherFormatKeepsTheCatalogue()
{
    serve(encryptCatalogue(FullCatalogue));
    VersionControl catalogue;
    QVERIFY(checkAndLoad(catalogue));
    serve(encryptCatalogue(R"({"Version": 2, "Devices": {"Pelto": {"LatestVersion": "9.0.0"}}})"));
    QVERIFY(checkAndLoad(catalogue));
    QCOMPARE(catalogue.getLatestDeviceVersion("Pelto"), QStringLiteral("2.1.0"));
    // Encrypted with another key: decryption fails, nothing changes either.
    qputenv("NIMBREL_CATALOGUE_SEEDS", "1,2,3,4,5,6");
    const QByteArray otherKey = encryptCatalogue(FullCatalogue);
    qputenv("NIMBREL_CATALOGUE_SEEDS", StorageFixture::Seeds);
    serve(otherKey);
    QVERIFY(checkAndLoad(catalogue));
    QCOMPARE(catalogue.getLatestDeviceVersion("Pelto"), QStringLiteral("2.1.0"));
}

// A load empties the catalogue before it fills it: whatever the maker withdrew is no longer
// offered, in this session or the next.
void TestVersionControl::laterCatalogueReplacesTheWholeCatalogue()
{
    serve(encryptCatalogue(FullCatalogue));
    VersionControl catalogue;
    QVERIFY(checkAndLoad(catalogue));
    QCOMPARE(catalogue.getLatestDeviceVersion("Halvex"), QStringLiteral("0.1.0"));

    // Halvex, Pelto 1.9.0 and 2.0.0, PeltoWireless and the block are gone.
    serve(encryptCatalogue(R"({"Version": 1,
      "Devices": {"Pelto": {"LatestVersion": "2.1.0", "Versions": {
          "2.1.0": {"PeltoOS": "1.4.0"}}}},
      "Components": {"PeltoOS": {"LatestVersion": "1.4.0", "Versions": {
          "1.4.0": {"file": "firmware/pelto-os-1.4.0.fwb", "sha256": "bb"}}}}})"));
    QVERIFY(checkAndLoad(catalogue));
    VersionControl nextSession;
    serveNothing();
    QVERIFY(checkAndLoad(nextSession));

    using Versions = QMap<QString, QString>;
    for (const VersionControl *loaded : { &catalogue, &nextSession }) {
        QCOMPARE(loaded->getLatestDeviceVersion("Halvex"), QString());
        QVERIFY(loaded->findDeviceVersion("Halvex", Versions{}).isNull());
        QVERIFY(loaded->getDeviceComponentVersions("Pelto", "1.9.0").isEmpty());
        QVERIFY(loaded
                    ->findDeviceVersion(
                        "Pelto", Versions{ { "PeltoOS", "1.2.0" }, { "PeltoWireless", "0.9.0" } })
                    .isNull());
        QCOMPARE(loaded->getLatestComponentVersion("PeltoWireless"), QString());
        QCOMPARE(loaded->getComponentFile("PeltoOS", "1.3.0").file, QString());
        QCOMPARE(loaded->findDeviceVersion("Pelto", Versions{ { "PeltoOS", "1.4.0" } }),
                 QStringLiteral("2.1.0"));
    }
}

void TestVersionControl::oneDownloadAtATime()
{
    serve(encryptCatalogue(FullCatalogue));
    VersionControl catalogue;
    QSignalSpy updated(&catalogue, &VersionControl::VersionControlUpdated);
    QCOMPARE(catalogue.checkForUpdates(), 0);
    QCOMPARE(catalogue.checkForUpdates(), -1);
    QVERIFY(updated.wait(scaled(20000)));
    QTest::qWait(200);
    QCOMPARE(updated.size(), 1);
    // Answered: the next check starts a new download.
    QCOMPARE(catalogue.checkForUpdates(), 0);
    QVERIFY(updated.wait(scaled(20000)));
}

// A catalogue that cannot be downloaded is a failure the person sees, and the catalogue says
// whether it has any content at all, so that no screen calls a device up-to-date without one.
void TestVersionControl::unreachableCatalogueIsNotified()
{
    VersionControl catalogue;
    QVERIFY(!catalogue.isCatalogueAvailable());
    QSignalSpy available(&catalogue, &VersionControl::catalogueAvailableChanged);
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("could not be downloaded"));
    QVERIFY(checkAndLoad(catalogue)); // nothing served, nothing cached
    QVERIFY(!catalogue.isCatalogueAvailable());
    NotificationList told = ErrorHandler::instance()->getNotificationList();
    QCOMPARE(told.size(), 1);
    QCOMPARE(told.first()->getTitle(), QStringLiteral("Version catalogue not reached"));
    QVERIFY2(told.first()->getMessage().contains(QStringLiteral("could not be downloaded")),
             qPrintable(told.first()->getMessage()));
    QVERIFY(told.first()->getMessage().contains(QStringLiteral("cannot be checked")));

    serve(encryptCatalogue(FullCatalogue));
    QVERIFY(checkAndLoad(catalogue));
    QVERIFY(catalogue.isCatalogueAvailable());
    QCOMPARE(available.size(), 1);
    QCOMPARE(ErrorHandler::instance()->getNotificationCount(), 1u); // a success tells nothing

    // Offline with a copy from before: told, and the copy is used.
    ErrorHandler::instance()->clearNotifications();
    serveNothing();
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("could not be downloaded"));
    QVERIFY(checkAndLoad(catalogue));
    QVERIFY(catalogue.isCatalogueAvailable());
    told = ErrorHandler::instance()->getNotificationList();
    QCOMPARE(told.size(), 1);
    QVERIFY2(told.first()->getMessage().contains(QStringLiteral("copy")),
             qPrintable(told.first()->getMessage()));
}

void TestVersionControl::tryOutStorageIsRead_data()
{
    QTest::addColumn<QByteArray>("catalogueSeeds");
    QTest::addColumn<QByteArray>("firmwareSeeds");
    // What a person gets without setting anything: the program's built-in keys.
    QTest::newRow("built-in seeds") << QByteArray() << QByteArray();
    QTest::newRow("seeds from the environment")
        << QByteArray(StorageFixture::Seeds) << QByteArray("17,-17,0x1717,1,2,3");
}

// The storage a person serves with tools/pelto-sim/serve_catalogue.py, reached over its own HTTPS
// server and certificate: the program reads its catalogue under the same seed words, is offered
// Pelto 2.0.0 over the simulator's outdated 1.0.0, fetches both firmware files through its firmware
// cache from where the catalogue names them, and they decrypt (openssl) under the program's
// firmware key to the sizes the script wrote.
void TestVersionControl::tryOutStorageIsRead()
{
    QFETCH(QByteArray, catalogueSeeds);
    QFETCH(QByteArray, firmwareSeeds);
    const QByteArray testSeeds = qgetenv("NIMBREL_CATALOGUE_SEEDS");
    const QByteArray testStorage = qgetenv("NIMBREL_STORAGE_BASE_URL");
    QProcess server;
    auto restore = qScopeGuard([&] {
        qputenv("NIMBREL_CATALOGUE_SEEDS", testSeeds);
        qputenv("NIMBREL_STORAGE_BASE_URL", testStorage);
        qunsetenv("NIMBREL_FIRMWARE_SEEDS");
        server.kill();
        server.waitForFinished();
    });
    for (const auto &[name, value] : { std::pair{ "NIMBREL_CATALOGUE_SEEDS", catalogueSeeds },
                                       std::pair{ "NIMBREL_FIRMWARE_SEEDS", firmwareSeeds } }) {
        if (value.isEmpty())
            qunsetenv(name);
        else
            qputenv(name, value);
    }

    const QString folder
        = QDir(testRoot())
              .filePath(QStringLiteral("try-out-storage-%1").arg(QTest::currentDataTag()));
    server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    server.start(python(),
                 { sourceDir() + QStringLiteral("/tools/pelto-sim/serve_catalogue.py"),
                   QStringLiteral("--folder"), folder, QStringLiteral("--port"),
                   QStringLiteral("0") });
    QVERIFY(server.waitForStarted(scaled(10000)));
    QVERIFY(waitFor([&] { return server.canReadLine(); }, 30000));
    const QByteArray address = server.readLine().trimmed();
    QVERIFY2(address.startsWith("https://127.0.0.1:"), address.constData());
    QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
    QVERIFY(ssl.addCaCertificates(folder + QStringLiteral("/cert.pem")));
    QSslConfiguration::setDefaultConfiguration(ssl);
    qputenv("NIMBREL_STORAGE_BASE_URL", address);

    VersionControl catalogue;
    QVERIFY(checkAndLoad(catalogue));
    QCOMPARE(catalogue.getLatestDeviceVersion("Pelto"), QStringLiteral("2.0.0"));
    using Versions = QMap<QString, QString>;
    QCOMPARE(catalogue.findDeviceVersion(
                 "Pelto", Versions{ { "PeltoOS", "1.3.0" }, { "PeltoWireless", "1.0.0" } }),
             QStringLiteral("1.0.0"));
    QCOMPARE(catalogue.getDeviceComponentVersions("Pelto", "2.0.0"),
             (Versions{ { "PeltoOS", "1.4.0" }, { "PeltoWireless", "1.1.0" } }));

    FirmwareFileManager cache(&catalogue);
    const struct
    {
        const char *component;
        const char *version;
        int size;
    } files[] = { { "PeltoOS", "1.4.0", 200003 }, { "PeltoWireless", "1.1.0", 100001 } };
    for (const auto &expected : files) {
        QSignalSpy available(&cache, &FirmwareFileManager::FirmwareAvailable);
        QCOMPARE(cache.requestFirmware(expected.component, expected.version), QString());
        QVERIFY(available.wait(scaled(20000)));
        const QString path = available.first().at(2).toString();
        const ProcessResult plain = runProcess(
            QStringLiteral("openssl"),
            { "enc", "-d", "-aes-256-cbc", "-K",
              QString::fromLatin1(DeviceUpdateEntry::firmwareKey().toHex()), "-iv",
              QString::fromLatin1(DeviceUpdateEntry::firmwareIv().toHex()), "-in", path });
        QVERIFY2(plain.finished && plain.exitCode == 0, plain.err.constData());
        QCOMPARE(plain.out.size(), expected.size);
    }
}

QTEST_GUILESS_MAIN(TestVersionControl)
#include "tst_versionControl.moc"
