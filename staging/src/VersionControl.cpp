/*
 * Keeps a version catalogue on disk and in memory, refreshes it by download and answers lookups
 * from it. A check first loads the cached copy if nothing is in memory yet, then downloads to a
 * separate file. The watcher's signals lead to one answer per check, which adopts the download if
 * it is usable, reloads the cached file and reports what went wrong. Parsing fills three maps, and
 * the getters read only those maps, so they return empty values until a load has succeeded.
 */
#include "VersionControl.h"

#include "Aes256Cbc.h"
#include "ApplicationFolders.h"
#include "ErrorHandler.h"
#include "ScrambledKey.h"
#include "Sha256Check.h"

#include <QDateTime>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>

#include <array>
#include <optional>

Q_LOGGING_CATEGORY(lcVersionControl, "Staging.VersionControl")

namespace {

const QString CatalogueFileName = QStringLiteral("versionInfo.data");
// The download's name while it is unchecked: never read as the catalogue.
const QString DownloadFileName = QStringLiteral("versionInfo.data.download");

constexpr std::array<std::int32_t, 6> DefaultSeeds
    = { 0x3a61c0d5, 0x12f7b9e4, 0x7c0d2a91, 0x5be8413f, 0x29d6c37a, 0x0e9f5b12 };

// A missing key or a value that is not a string gives an empty string, so incomplete entries are
// still listed.
QString text(const QJsonObject &object, const QString &key)
{
    return object.value(key).toString();
}

QMap<QString, CatalogueFile> files(const QJsonObject &versions)
{
    QMap<QString, CatalogueFile> result;
    for (auto it = versions.begin(); it != versions.end(); ++it) {
        const QJsonObject entry = it.value().toObject();
        result.insert(
            it.key(),
            { text(entry, QStringLiteral("file")), text(entry, QStringLiteral("sha256")) });
    }
    return result;
}

// A stored catalogue file as far as it could be read: whether its digest held, and the document
// its payload decrypted to (empty unless that is a JSON object).
struct CatalogueRead
{
    bool verified = false;
    QJsonObject document;
    bool isObject = false;
};

// The digest covers the payload as stored, still encrypted, so it is checked before decryption. An
// empty payload counts as unverified. When decryption or JSON parsing yields no object, verified
// stays true and isObject false, which lets adoptDownload tell a damaged file from an unreadable
// one.
CatalogueRead readCatalogueFile(const QString &path)
{
    CatalogueRead read;
    const ChecksumTrailerSplit split = stripChecksumTrailer(path);
    if (!split.isValid() || verifySha256(split.trailer, split.payload) != 0
        || split.payload.isEmpty())
        return read;
    read.verified = true;
    const QByteArray plain = decryptAes256Cbc(split.payload, VersionControl::catalogueKey(),
                                              VersionControl::catalogueIv());
    const QJsonDocument document = QJsonDocument::fromJson(plain);
    if (!document.isEmpty() && document.isObject()) {
        read.document = document.object();
        read.isObject = true;
    }
    return read;
}

bool isReadableCatalogue(const CatalogueRead &read)
{
    // A Version that is missing or not a number reads as 0 and is refused, just like any format
    // other than 1.
    return read.isObject && read.document.value(QStringLiteral("Version")).toInt(0) == 1;
}

} // namespace

VersionControl::VersionControl(QObject *parent)
    : QObject(parent)
{
    if (const std::optional<QDir> folder
        = ApplicationFolders::instance().subFolder(ApplicationFolders::AppData, "Version")) {
        m_dataFolder = *folder;
        m_dataFolderReady = true;
    }
    // Connected once for the watcher's lifetime, so each download is answered exactly once.
    connect(&m_watcher, &QFutureWatcherBase::resultReadyAt, this,
            &VersionControl::handleDownloadError);
    // A failed result is delivered before the finished signal, so handleDownloadError has already
    // set m_answered when handleDownloadsReady runs.
    connect(&m_watcher, &QFutureWatcherBase::finished, this, &VersionControl::handleDownloadsReady);
}

VersionControl *VersionControl::instance()
{
    static VersionControl *catalogue = new VersionControl();
    return catalogue;
}

// Takes seed words 0 to 2, and catalogueIv takes 3 to 5 of the same list. The 32 bytes are the
// AES-256 key size, the IV's 16 bytes its block size. With other seeds a cached file still passes
// its digest but no longer decrypts to a catalogue.
QByteArray VersionControl::catalogueKey()
{
    return scrambledKeyBlock(32, "NIMBREL_CATALOGUE_SEEDS", 0, DefaultSeeds);
}

QByteArray VersionControl::catalogueIv()
{
    return scrambledKeyBlock(16, "NIMBREL_CATALOGUE_SEEDS", 3, DefaultSeeds);
}

QString VersionControl::catalogueFilePath() const
{
    return m_dataFolder.filePath(CatalogueFileName);
}

// Lies beside the cached file, so the rename in adoptDownload stays within one folder.
QString VersionControl::downloadFilePath() const
{
    return m_dataFolder.filePath(DownloadFileName);
}

int VersionControl::setApplicationVersion(int major, int minor, int patch)
{
    if (!m_dataFolderReady || !m_dataFolder.exists())
        return -1;
    m_applicationVersion = SemanticVersion(major, minor, patch);
    // The version is stored even if this returns -1 because a check is already running; that check
    // compares against the new version when it loads the catalogue.
    return checkForUpdates();
}

int VersionControl::checkForUpdates()
{
    // One check at a time: the watcher follows a single future, and a second setFuture would drop
    // the answer still awaited.
    if (m_pendingDownloads > 0)
        return -1;
    m_pendingDownloads = 1;
    // Reset before setFuture, because both handlers decide by these fields whether an answer is
    // still due.
    m_answered = false;
    m_downloadSucceeded = false;
    emit catalogueCheckingChanged();
    // The copy from an earlier session serves until the storage answers, however long that takes
    // or whether it ever does.
    if (!m_catalogueAvailable && QFile::exists(catalogueFilePath()))
        loadCatalogue();
    const QUrl url = DownloadManager::storageUrl(QStringLiteral("nimbrel/") + CatalogueFileName);
    m_watcher.setFuture(DownloadManager::instance()->downloadToFile(url, downloadFilePath()));
    return 0;
}

void VersionControl::handleDownloadError(int index)
{
    const DownloadResult result = m_watcher.resultAt(index);
    // Success is not answered here but in handleDownloadsReady, once the whole future has
    // finished.
    if (result.success || m_answered)
        return;
    qCDebug(lcVersionControl) << result.text;
    m_downloadError = result.text;
    downloadAnswered(false);
}

void VersionControl::handleDownloadsReady()
{
    // After a failure the finished signal still arrives and must not count as a second answer,
    // which would take m_pendingDownloads below zero.
    if (m_answered || m_pendingDownloads == 0)
        return;
    downloadAnswered(true);
}

void VersionControl::downloadAnswered(bool succeeded)
{
    m_answered = true;
    m_downloadSucceeded = succeeded;
    if (--m_pendingDownloads > 0)
        return;
    // Adoption comes before the load, so that the load already reads the new file. An empty string
    // means adopted, or not tried because the download failed.
    const QString refused = succeeded ? adoptDownload() : QString();
    // Runs after a failed download too, so listeners get VersionControlUpdated for this check
    // either way.
    loadCatalogue();
    // After the load: a catalogue that just arrived is never shown as "not reached" in between.
    emit catalogueCheckingChanged();
    // Notifications come after the load because notify words its second sentence by
    // m_catalogueAvailable, which the load may just have set.
    if (!succeeded)
        notifyNotReached(m_downloadError);
    else if (!refused.isEmpty())
        notifyNotUsed(refused);
}

void VersionControl::notifyNotReached(const QString &reason)
{
    notify(reason.isEmpty()
               ? QStringLiteral("The version catalogue could not be downloaded.")
               : QStringLiteral("The version catalogue could not be downloaded: %1.").arg(reason));
}

void VersionControl::notifyNotUsed(const QString &reason)
{
    notify(QStringLiteral("The downloaded version catalogue cannot be used: %1.").arg(reason));
}

void VersionControl::notify(const QString &what)
{
    // One notification per check; a check that fails the same way again refreshes it.
    const QString consequence = m_catalogueAvailable
        ? QStringLiteral(" The copy downloaded earlier is used.")
        : QStringLiteral(" Firmware updates cannot be checked until it can be reached.");
    ErrorHandler::instance()->pushNotification(
        nimbrel::Warning, AbstractNotification::NimbrelLab,
        QStringLiteral("Version catalogue not reached"), what + consequence,
        QStringLiteral("Version catalogue"), QDateTime::currentDateTimeUtc());
}

// Returns an empty string on success, otherwise a clause without a full stop that notifyNotUsed
// puts into its sentence.
QString VersionControl::adoptDownload()
{
    // A file whose digest holds can still be no catalogue (another key, a cut or plain payload,
    // another format): only one this program can load may take the cached copy's place, or an
    // offline start would find nothing. What is wrong with it goes to the person, who may have
    // to update the program (a newer format) or tell the maker (a damaged file).
    const QString downloaded = downloadFilePath();
    const CatalogueRead read = readCatalogueFile(downloaded);
    if (!isReadableCatalogue(read)) {
        QFile::remove(downloaded);
        // The tests go from the outside in, as each relies on the one before: digest, then JSON
        // object, then format. A file with Version 2 passes the first two and is reported as
        // format 2; one without a Version is reported as format 0.
        if (!read.verified) {
            qCDebug(lcVersionControl)
                << "Downloaded catalogue failed its digest; keeping the cached one";
            return QStringLiteral("it is damaged (its checksum does not match)");
        }
        qCDebug(lcVersionControl) << "Downloaded catalogue is not readable; keeping the cached one";
        if (!read.isObject)
            return QStringLiteral("it could not be read");
        return QStringLiteral("it has format %1, which this version of the program cannot read")
            .arg(read.document.value(QStringLiteral("Version")).toInt(0));
    }
    // rename() does not replace: the old file goes first. Between the two steps a crash leaves the
    // verified download, which the next download replaces.
    const QString cached = catalogueFilePath();
    QFile::remove(cached);
    if (!QFile::rename(downloaded, cached)) {
        qCWarning(lcVersionControl) << "Could not replace" << cached;
        return QStringLiteral("it could not be stored");
    }
    return QString();
}

// Returns 0 only if the catalogue was parsed. On failure the maps are left alone, so a catalogue
// loaded earlier keeps serving. Each way out emits VersionControlUpdated, so listeners need not
// know the result.
int VersionControl::loadCatalogue()
{
    const CatalogueRead read = readCatalogueFile(catalogueFilePath());
    if (!read.verified) {
        qCDebug(lcVersionControl) << "Could not load block info";
        emit VersionControlUpdated();
        return -1;
    }
    if (!read.isObject) {
        emit VersionControlUpdated();
        return -1;
    }
    int result = -1;
    if (isReadableCatalogue(read)) {
        parse(read.document);
        result = 0;
    }

    // Looked up in the maps as they now stand: for a file of another format, parse was skipped and
    // this is the version from an earlier load, if there was one.
    const SemanticVersion published(getLatestComponentVersion(QStringLiteral("NimbrelStudio")));
    if (m_applicationVersion.isOlderThan(published)) {
        m_nimbrelUpdateAvailable = true;
        // Emitted at each load that finds the program older, not just at the first.
        emit nimbrelUpdateAvailable();
    }
    emit VersionControlUpdated();
    return result;
}

void VersionControl::parse(const QJsonObject &document)
{
    // Emptied first, so that entries the new catalogue no longer lists disappear. A section that
    // is missing or not an object reads as an empty object and leaves its map empty.
    m_devices.clear();
    m_components.clear();
    m_blocks.clear();

    const QJsonObject devices = document.value(QStringLiteral("Devices")).toObject();
    for (auto it = devices.begin(); it != devices.end(); ++it) {
        const QJsonObject member = it.value().toObject();
        CatalogueDevice device{ it.key(), text(member, QStringLiteral("LatestVersion")), {} };
        const QJsonObject versions = member.value(QStringLiteral("Versions")).toObject();
        for (auto v = versions.begin(); v != versions.end(); ++v) {
            // Maps each component's name to the version it has in this device version;
            // findDeviceVersion searches these maps in reverse.
            QMap<QString, QString> parts;
            const QJsonObject components = v.value().toObject();
            for (auto c = components.begin(); c != components.end(); ++c)
                parts.insert(c.key(), c.value().toString());
            device.versions.insert(v.key(), parts);
        }
        m_devices.insert(device.name, device);
    }

    const QJsonObject components = document.value(QStringLiteral("Components")).toObject();
    for (auto it = components.begin(); it != components.end(); ++it) {
        const QJsonObject member = it.value().toObject();
        m_components.insert(it.key(),
                            { it.key(), text(member, QStringLiteral("LatestVersion")),
                              files(member.value(QStringLiteral("Versions")).toObject()) });
    }

    const QJsonObject blocks = document.value(QStringLiteral("Blocks")).toObject();
    for (auto it = blocks.begin(); it != blocks.end(); ++it) {
        const QJsonObject member = it.value().toObject();
        m_blocks.insert(it.key(),
                        { it.key(), text(member, QStringLiteral("LatestVersion")),
                          text(member, QStringLiteral("Category")),
                          text(member, QStringLiteral("Functionality")),
                          text(member, QStringLiteral("Description")),
                          text(member, QStringLiteral("BlockIcon")),
                          files(member.value(QStringLiteral("Versions")).toObject()) });
    }
    // Announced once, at the first successful parse, and only after the maps are filled, so a
    // listener can query them at once. Later loads show through VersionControlUpdated.
    if (!m_catalogueAvailable) {
        m_catalogueAvailable = true;
        emit catalogueAvailableChanged();
    }
}

// An unknown component or version gives a default-constructed CatalogueFile rather than an error;
// the other getters likewise return empty values.
CatalogueFile VersionControl::getComponentFile(const QString &component,
                                               const QString &version) const
{
    return m_components.value(component).versions.value(version);
}

QString VersionControl::getLatestComponentVersion(const QString &component) const
{
    return m_components.value(component).latestVersion;
}

QMap<QString, QString> VersionControl::getDeviceComponentVersions(const QString &device,
                                                                  const QString &version) const
{
    return m_devices.value(device).versions.value(version);
}

QString VersionControl::getLatestDeviceVersion(const QString &device) const
{
    return m_devices.value(device).latestVersion;
}

// Finds the device version whose listed components all have the given versions. Components the
// catalogue does not list are ignored: a version listing A 1 and B 2 matches A 1, B 2, C 3, but
// not A 1 alone. A version that lists no components matches anything. If several match, the first
// in the map's string order wins, where 1.10.0 comes before 1.9.0.
QString VersionControl::findDeviceVersion(const QString &device,
                                          const QMap<QString, QString> &componentVersions) const
{
    const auto family = m_devices.constFind(device);
    if (family == m_devices.constEnd())
        return QString();
    for (auto it = family->versions.constBegin(); it != family->versions.constEnd(); ++it) {
        bool matches = true;
        for (auto c = it->constBegin(); c != it->constEnd() && matches; ++c)
            matches = componentVersions.value(c.key()) == c.value();
        if (matches)
            return it.key();
    }
    return QString();
}
