/*
 * Installs or removes the toolchain in MATLAB releases, fetching the package first if the local
 * one is missing or outdated. Meanwhile requests wait in m_jobs; the downloaded file is checked,
 * decrypted and unpacked on a worker thread, which then hands the waiting jobs to MatlabHelper.
 * m_downloading admits one download at a time, and an attempt number ties each failure report to
 * its download. m_mutex guards the jobs and the latest version, m_relayMutex the shutdown
 * handshake. The version file is written last, so that it marks a fully unpacked package.
 */
#include "ToolchainHandler.h"

#include "Aes256Cbc.h"
#include "ApplicationFolders.h"
#include "ErrorHandler.h"
#include "SafeFileWrite.h"
#include "ScrambledKey.h"
#include "SemanticVersion.h"
#include "Sha256Check.h"
#include "VersionControl.h"
#include "ZipArchive.h"

#include <QDateTime>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>

#include <fstream>

Q_LOGGING_CATEGORY(lcToolchainHandler, "Toolchain.ToolchainHandler")

namespace {

// Jobs are stored as int, and runQueuedJobs treats a value other than UninstallJob as an install.
enum JobKind : int { InstallJob = 0, UninstallJob = 1 };

constexpr std::uint64_t ChunkSize = 524288;

// The words the published packages are encrypted with: key words, then IV words.
constexpr std::array<std::int32_t, 6> DefaultSeeds
    = { 0x2b7e1516, 0x28aed2a6, -0x5409e9f1, 0x3243f6a8, 0x0d3c2c1a, 0x01020304 };

const QString StartingMatlab = QStringLiteral("Starting MATLAB.");
const QString Downloading = QString::fromLatin1(ToolchainHandler::DownloadingMessage);
const QString CouldNotDownload = QStringLiteral("Could not download the toolchain.");
const QString DownloadFailedTitle = QStringLiteral("Toolchain download failed");
const QString DownloadFailedText = QStringLiteral(
    "Could not download the toolchain. Check the internet connection and press Install again.");

// A zip entry name that stays inside the folder it is unpacked into: relative, with no ".."
// component and no backslash (which another system would take as a separator).
bool isSafeEntryName(const std::string &name)
{
    if (name.empty() || name.front() == '/' || name.find('\\') != std::string::npos
        || name.find('\0') != std::string::npos)
        return false;
    // Refuses a drive prefix as in "C:x", which the test for a leading slash does not catch.
    if (name.size() >= 2 && name[1] == ':')
        return false;
    // Checks one component at a time: "a/../b" is refused at its second component, while "a..b"
    // passes because the whole component must equal "..". The min turns a missing slash into the
    // end of the name, which makes the last component part of the check.
    std::size_t start = 0;
    while (start <= name.size()) {
        const std::size_t end = std::min(name.find('/', start), name.size());
        if (name.compare(start, end - start, "..") == 0 && end - start == 2)
            return false;
        start = end + 1;
    }
    return true;
}

} // namespace

ToolchainHandler::ToolchainHandler(QObject *parent, std::unique_ptr<MatlabHelper> matlab)
    : QObject(parent)
    , m_matlab(matlab ? std::move(matlab) : std::make_unique<MatlabHelper>())
{
    const std::optional<QDir> folder = ApplicationFolders::instance().subFolder(
        ApplicationFolders::ProgramData, "MatlabHelper/ToolchainInstall");
    // The canonical form is kept because packageFolderIsSafe compares against it later. It is
    // empty if the folder does not exist; then no version file is read and a download fails before
    // it starts.
    if (folder)
        m_packagePath = QFileInfo(folder->absolutePath()).canonicalFilePath();
    if (m_packagePath.isEmpty())
        qCWarning(lcToolchainHandler) << "No toolchain install folder: the toolchain cannot be "
                                         "downloaded";
    connect(VersionControl::instance(), &VersionControl::VersionControlUpdated, this,
            &ToolchainHandler::queryToolchainVersion, Qt::QueuedConnection);
    // A failed result reaches both slots: handleDownloadError reports it, while
    // handleDownloadsReady starts the worker only after a success.
    connect(&m_watcher, &QFutureWatcher<DownloadResult>::finished, this,
            &ToolchainHandler::handleDownloadsReady);
    connect(&m_watcher, &QFutureWatcher<DownloadResult>::resultReadyAt, this,
            &ToolchainHandler::handleDownloadError);
}

ToolchainHandler::~ToolchainHandler()
{
    {
        // The worker may be waiting in relayFromThread for a call queued to this object's thread.
        // That thread is about to block in join and could not run the call, so the flag must
        // release the worker first. The join also ends its use of m_matlab before the members are
        // destroyed.
        std::lock_guard lock(m_relayMutex);
        m_shuttingDown = true;
    }
    m_relayCondition.notify_all();
    if (m_worker.joinable())
        m_worker.join();
}

QByteArray ToolchainHandler::packageKey()
{
    return scrambledKeyBlock(32, "NIMBREL_TOOLCHAIN_SEEDS", 0, DefaultSeeds);
}

QByteArray ToolchainHandler::packageIv()
{
    // The IV takes its seeds from index 3 and the key from index 0, so the order of the words in
    // DefaultSeeds matters.
    return scrambledKeyBlock(16, "NIMBREL_TOOLCHAIN_SEEDS", 3, DefaultSeeds);
}

std::string ToolchainHandler::latestVersion() const
{
    std::lock_guard lock(m_mutex);
    return m_latestVersion;
}

void ToolchainHandler::queryToolchainVersion()
{
    const std::string latest = VersionControl::instance()
                                   ->getLatestComponentVersion(QLatin1String(Component))
                                   .toStdString();
    bool availabilityChanged = false;
    {
        std::lock_guard lock(m_mutex);
        // Only a change between no version and some version counts; going from "1.0" to "1.1"
        // updates the value without a signal. The signal is sent after the lock is released, so a
        // slot can call latestVersion.
        availabilityChanged = m_latestVersion.empty() != latest.empty();
        m_latestVersion = latest;
    }
    if (availabilityChanged)
        emit VersionInfoAvailable();
}

bool ToolchainHandler::isLatestToolchainPresent()
{
    // Stays empty if the folder check fails or the file cannot be read, which counts as not
    // present. Since emptyPackageFolder deletes the version file too, the answer is also no while
    // a new package is being fetched.
    QByteArray present;
    if (packageFolderIsSafe()) {
        QFile file(m_packagePath + QLatin1Char('/') + QLatin1String(VersionFileName));
        if (file.open(QIODevice::ReadOnly))
            present = file.readAll();
    }
    if (latestVersion().empty())
        queryToolchainVersion();
    const std::string latest = latestVersion();
    // A local version newer than the catalogue's is accepted as well: 1.3.0 on disk with 1.2.0 as
    // latest needs no download.
    return !latest.empty() && !present.isEmpty()
        && !SemanticVersion(QString::fromUtf8(present))
                .isOlderThan(SemanticVersion(QString::fromStdString(latest)));
}

void ToolchainHandler::installToolchain(const std::string &version)
{
    const QString key = QString::fromStdString(version);
    if (isLatestToolchainPresent()) {
        m_matlab->install(version, m_packagePath, latestVersion());
        emit InstallProgressUpdated(key, StartingMatlab, 0, false);
    } else {
        // The job is queued before the download starts, so that it is in m_jobs whatever the
        // outcome. An immediate failure is still shown after the "Downloading" message, because
        // failDownload queues its report.
        queueJob(version, InstallJob);
        downloadLatestToolchain();
        emit InstallProgressUpdated(key, Downloading, 0, false);
    }
}

void ToolchainHandler::uninstallToolchain(const std::string &version)
{
    const QString key = QString::fromStdString(version);
    if (isLatestToolchainPresent()) {
        // Removal needs the package too: MATLAB is started in the package folder to run the
        // uninstall function, which is why an outdated package is replaced first.
        m_matlab->uninstall(version, m_packagePath);
        emit InstallProgressUpdated(key, StartingMatlab, 0, false);
    } else {
        queueJob(version, UninstallJob);
        downloadLatestToolchain();
        emit InstallProgressUpdated(key, Downloading, 0, false);
    }
}

void ToolchainHandler::updateAllMatlabs()
{
    const std::map<std::string, std::string> releases = m_matlab->installations();
    if (isLatestToolchainPresent()) {
        const std::string latest = latestVersion();
        for (const auto &[key, launcher] : releases) {
            m_matlab->install(key, m_packagePath, latest);
            emit InstallProgressUpdated(QString::fromStdString(key), StartingMatlab, 0, false);
        }
        return;
    }
    for (const auto &[key, launcher] : releases) {
        queueJob(key, InstallJob);
        emit InstallProgressUpdated(QString::fromStdString(key), Downloading, 0, false);
    }
    // Called once after the loop, so a single download serves all the queued releases.
    downloadLatestToolchain();
}

void ToolchainHandler::handleInstallProgress(const std::string &version, const std::string &message,
                                             int progress, int flags, bool isUninstall)
{
    // The maps are updated before the signals go out, so a slot that reads installedToolchains
    // sees the new state.
    m_matlab->onProgress(version, progress, flags, isUninstall);
    emit InstallProgressUpdated(QString::fromStdString(version), QString::fromStdString(message),
                                progress, flags > 0);
    emit InstalledToolchainsChanged();
}

std::map<std::string, std::string> ToolchainHandler::installedMatlabs() const
{
    return m_matlab->installations();
}

std::map<std::string, std::string> ToolchainHandler::installedToolchains() const
{
    return m_matlab->installedToolchains();
}

void ToolchainHandler::queueJob(const std::string &version, int kind)
{
    std::lock_guard lock(m_mutex);
    // A release has at most one job, and the last request wins: an install followed by an
    // uninstall before the download ends leaves only the uninstall.
    m_jobs[version] = kind;
}

bool ToolchainHandler::packageFolderIsSafe() const
{
    if (m_packagePath.isEmpty())
        return false;
    // canonicalFilePath also resolves links in the parent folders, so the comparison fails as well
    // when a folder higher up has become a link to another place.
    const QFileInfo info(m_packagePath);
    // Replaced by a link or a file since it was set up: not ours any more.
    return info.isDir() && !info.isSymLink() && info.canonicalFilePath() == m_packagePath;
}

bool ToolchainHandler::emptyPackageFolder()
{
    if (!packageFolderIsSafe())
        return false;
    QDir folder(m_packagePath);
    bool removed = true;
    // Hidden and system entries are not listed by default and would otherwise be left behind.
    const QFileInfoList entries = folder.entryInfoList(QDir::AllEntries | QDir::Hidden
                                                       | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo &entry : entries) {
        // A link is removed as a link; its target is not emptied. The removal stands before "&&
        // removed", so that one failure does not stop the attempts on the remaining entries.
        if (entry.isDir() && !entry.isSymLink())
            removed = QDir(entry.absoluteFilePath()).removeRecursively() && removed;
        else
            removed = folder.remove(entry.fileName()) && removed;
    }
    return removed;
}

void ToolchainHandler::downloadLatestToolchain()
{
    if (m_downloading)
        return;
    // Counted before anything can fail, so that an early failure carries its own number and a
    // report still queued from an older attempt is recognised as outdated.
    ++m_downloadAttempt;
    if (!emptyPackageFolder()) {
        qCWarning(lcToolchainHandler) << "The toolchain install folder is missing or cannot be "
                                         "emptied; nothing is downloaded";
        failDownload(m_downloadAttempt);
        return;
    }
    m_downloading = true;
    // The previous worker has ended: it clears downloading last.
    if (m_worker.joinable())
        m_worker.join();
    VersionControl *catalogue = VersionControl::instance();
    const QString latest = catalogue->getLatestComponentVersion(QLatin1String(Component));
    const CatalogueFile entry = catalogue->getComponentFile(QLatin1String(Component), latest);
    // Digest, version and address come from the same catalogue entry and are kept for the worker.
    // A catalogue update during the download thus cannot pair this file with another version's
    // digest.
    m_downloadDigest = entry.sha256;
    m_downloadVersion = latest.toUtf8();
    const QUrl url = DownloadManager::storageUrl(entry.file);
    m_watcher.setFuture(DownloadManager::instance()->downloadToFile(
        url, m_packagePath + QLatin1Char('/') + QLatin1String(PackageFileName)));
}

void ToolchainHandler::handleDownloadError(int index)
{
    const DownloadResult result = m_watcher.resultAt(index);
    if (result.success)
        return;
    qCDebug(lcToolchainHandler) << "Download new toolchain failed" << result.text;
    // Cleared before the failure is announced, so that a slot reacting to DownloadFailed can start
    // a new download.
    m_downloading = false;
    failDownload(m_downloadAttempt);
}

void ToolchainHandler::failDownload(std::uint64_t attempt)
{
    // Runs on the calling thread, which is the worker when decrypting or unpacking failed; the
    // report below runs on this object's thread.
    emit DownloadFailed();
    // Queued even on the GUI thread: the rows have still to hear "Downloading" when the
    // download fails before it starts, and the error must come after it.
    QMetaObject::invokeMethod(
        this, [this, attempt] { reportFailedDownload(attempt); }, Qt::QueuedConnection);
}

void ToolchainHandler::reportFailedDownload(std::uint64_t attempt)
{
    // Reported already, or a later download has taken the jobs over: its outcome will tell.
    if (attempt == m_reportedFailure || attempt != m_downloadAttempt)
        return;
    m_reportedFailure = attempt;
    // Works on a copy so that the lock is not held during the signals; a slot may then queue
    // another job without blocking on m_mutex.
    std::map<std::string, int> waiting;
    {
        std::lock_guard lock(m_mutex);
        waiting = m_jobs;
    }
    // The jobs stay queued for the next download; their rows stop waiting for this one.
    for (const auto &[key, kind] : waiting)
        emit InstallProgressUpdated(QString::fromStdString(key), CouldNotDownload, 100, true);
    ErrorHandler::instance()->pushNotification(nimbrel::Warning, AbstractNotification::NimbrelLab,
                                               DownloadFailedTitle, DownloadFailedText,
                                               QStringLiteral("MATLAB toolchain"),
                                               QDateTime::currentDateTimeUtc());
}

void ToolchainHandler::handleDownloadsReady()
{
    const QFuture<DownloadResult> future = m_watcher.future();
    // A failed result has been reported by handleDownloadError, so only the flag is cleared here.
    // After a success it stays set until the worker is done.
    if (future.resultCount() == 0 || !future.resultAt(0).success) {
        m_downloading = false;
        return;
    }
    // Assigning to a std::thread that is still joinable ends the program, so the old one is joined
    // first.
    if (m_worker.joinable())
        m_worker.join();
    // std::thread copies its arguments, so the references in installDownloadedToolchain point to
    // the thread's own copies and not to members that a later download overwrites.
    m_worker = std::thread(&ToolchainHandler::installDownloadedToolchain, this, m_downloadDigest,
                           m_downloadVersion, m_downloadAttempt);
}

void ToolchainHandler::installDownloadedToolchain(const QString &digest, const QByteArray &version,
                                                  std::uint64_t attempt)
{
    const QByteArray data = decryptPackage(digest);
    if (data.isEmpty()) {
        qCDebug(lcToolchainHandler) << "Could not decrypt toolchain installation file.";
        m_downloading = false;
        failDownload(attempt);
        return;
    }
    QString error;
    // The version is written only after a complete unpack. A failure at either step leaves no new
    // version file, so isLatestToolchainPresent stays false and the next request downloads again.
    if (unzipInstaller(data) < 0
        || !platform::writeFileAtomically(
            m_packagePath + QLatin1Char('/') + QLatin1String(VersionFileName), version, &error)) {
        if (!error.isEmpty())
            qCWarning(lcToolchainHandler) << "Could not write the toolchain version:" << error;
        m_downloading = false;
        failDownload(attempt);
        return;
    }
    emit DownloadCompleted();
    runQueuedJobs(version);
    // Last, because downloadLatestToolchain joins this thread once the flag is clear; until then
    // it returns without touching the thread or the folder.
    m_downloading = false;
}

QByteArray ToolchainHandler::decryptPackage(const QString &digest)
{
    if (!packageFolderIsSafe())
        return {};
    const QString path = m_packagePath + QLatin1Char('/') + QLatin1String(PackageFileName);
    QFile file(path);
    if (!file.exists())
        return {};
    QByteArray data;
    if (file.open(QIODevice::ReadOnly))
        data = file.readAll();
    file.close();
    QByteArray result;
    // The digest is compared before decryption, and 0 means a match. An unreadable file, a
    // mismatch or a failed decryption leaves the result empty, which the caller treats as one
    // failure.
    if (!data.isEmpty() && verifySha256String(digest, data) == 0)
        result = decryptAes256Cbc(data, packageKey(), packageIv());
    // The encrypted file is deleted whether or not it was accepted. It was closed above because
    // Windows does not delete an open file.
    QFile::remove(path);
    return result;
}

int ToolchainHandler::unzipInstaller(const QByteArray &data)
{
    const std::unique_ptr<ZipArchive> archive = ZipArchive::fromBuffer(
        data.constData(), std::uint64_t(data.size()), ZipArchive::ReadOnly);
    if (!archive) {
        qCDebug(lcToolchainHandler) << "Could not unzip the toolchain installer";
        return -1;
    }
    const std::vector<ZipEntry> entries = archive->getEntries(ZipArchive::Current);
    // Every name is checked before anything is written, so a refused archive leaves no files.
    for (const ZipEntry &entry : entries) {
        if (!isSafeEntryName(entry.name)) {
            qCWarning(lcToolchainHandler).noquote()
                << "Refused toolchain package entry" << QString::fromStdString(entry.name);
            return -1;
        }
    }
    // Checked again directly before writing, since the folder may have been replaced while the
    // package was decrypted and opened.
    if (!packageFolderIsSafe())
        return -1;
    const QDir folder(m_packagePath);
    for (const ZipEntry &entry : entries) {
        const QString name = QString::fromStdString(entry.name);
        if (entry.isDirectory()) {
            if (!folder.mkpath(name))
                return -1;
            continue;
        }
        const QString target = folder.filePath(name);
        // An archive may list a file without listing its folder, so the parent is created for each
        // file: "a/b.m" needs "a". A top-level name gives ".", which already exists.
        if (!folder.mkpath(QFileInfo(name).path())) {
            qCWarning(lcToolchainHandler).noquote() << "Could not create the folder of" << name;
            return -1;
        }
        std::ofstream output(target.toStdString(), std::ios::binary | std::ios::trunc);
        const int read = archive->readEntry(entry, output, ZipArchive::Current, ChunkSize);
        // Closing flushes the last buffered bytes, so the test comes after it; a full disk might
        // otherwise go unnoticed. Files unpacked before a failure stay until the next download
        // empties the folder.
        output.close();
        if (read < 0 || output.fail()) {
            qCWarning(lcToolchainHandler).noquote()
                << "Could not unpack toolchain package entry" << name << read;
            return -1;
        }
    }
    return 0;
}

void ToolchainHandler::runQueuedJobs(const QByteArray &version)
{
    std::map<std::string, int> jobs;
    {
        std::lock_guard lock(m_mutex);
        // The swap empties m_jobs in one step and keeps the lock short, so the GUI thread can
        // queue jobs while these are handed over.
        jobs.swap(m_jobs);
    }
    for (const auto &[key, kind] : jobs) {
        if (kind == UninstallJob)
            m_matlab->uninstall(key, m_packagePath);
        else
            m_matlab->install(key, m_packagePath, version.toStdString());
    }
    // A separate loop because relayFromThread can block or stop at shutdown. By now every command
    // has been handed to MatlabHelper, so only messages are lost.
    for (const auto &[key, kind] : jobs) {
        if (!relayFromThread(QString::fromStdString(key), StartingMatlab))
            return;
    }
}

bool ToolchainHandler::relayFromThread(const QString &version, const QString &message)
{
    // Shared with the queued call, which may still be pending when a shutdown makes this function
    // return; a local variable would be gone by then.
    auto handled = std::make_shared<bool>(false);
    std::unique_lock lock(m_relayMutex);
    if (m_shuttingDown)
        return false;
    // Posted while the mutex is held. The call needs the same mutex to set the result, so it
    // cannot finish before the wait below has released it, and the wakeup is not missed. The
    // signal itself is sent unlocked, on this object's thread.
    QMetaObject::invokeMethod(
        this,
        [this, handled, version, message] {
            emit InstallProgressUpdatedFromThread(version, message, 0, false);
            {
                std::lock_guard relayLock(m_relayMutex);
                *handled = true;
            }
            m_relayCondition.notify_all();
        },
        Qt::QueuedConnection);
    // The predicate covers spurious wakeups and shutdown. False means the message was not
    // delivered, and runQueuedJobs then stops sending.
    m_relayCondition.wait(lock, [&] { return *handled || m_shuttingDown; });
    return *handled;
}
