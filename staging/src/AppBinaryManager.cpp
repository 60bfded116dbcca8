/*
 * Keeps the list of application binaries in the library folder and sends one of them to the
 * attached Pelto. Files enter through addBinary, from a folder rescan or an import, as AppFile
 * rows whose signals lead back here. An upload passes through flashApp, or flashApbBinary for an
 * .apb image: with an update channel open it leaves by FlashAppBinSignal, otherwise it waits on
 * m_queuedFlashLink until setSoftwareUpdateChannel releases it. m_ready separates quiet rescans
 * from announced imports, and setDevice settles an unfinished upload before it takes on another
 * device.
 */
#include "AppBinaryManager.h"

#include "AppFile.h"
#include "ApplicationFolders.h"
#include "DesktopShell.h"
#include "ErrorHandler.h"
#include "ExtendedDeviceType.h"
#include "FolderShowing.h"
#include "Pelto.h"
#include "QOlm.h"
#include "Trash.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QLoggingCategory>

#include <memory>

namespace {
Q_LOGGING_CATEGORY(lcAppBinaryManager, "Staging.AppBinaryManager")

const QString origin = QStringLiteral("Binary list");

void warn(const QString &title, const QString &message)
{
    ErrorHandler::instance()->pushNotification(nimbrel::Warning, AbstractNotification::NimbrelLab,
                                               title, message, origin,
                                               QDateTime::currentDateTimeUtc());
}

// Says why a file was not taken: it is no binary at all, or an app-binary file whose header or
// ELF part cannot be read.
void warnRefusedImport(const QString &path)
{
    QFile file(path);
    // A file that cannot be opened gives an empty start and so gets the second message, the one
    // for files of the wrong kind.
    const QByteArray start = file.open(QIODevice::ReadOnly) ? file.read(8) : QByteArray();
    const QString name = QFileInfo(path).fileName();
    const QString message = start.startsWith(".AppFile")
        ? QStringLiteral("Could not add %1 into the binary list: its app-binary header is "
                         "damaged or the ELF file after it is missing.")
              .arg(name)
        : QStringLiteral("Could not add %1 into the binary list: it is not an app-binary or ELF "
                         "file.")
              .arg(name);
    warn(QStringLiteral("Importing binary failed"), message);
}

QString canonical(const QString &path)
{
    // Qt returns an empty canonical path for a file that does not exist. Falling back to the
    // absolute path keeps two different missing files from comparing as equal.
    const QString c = QFileInfo(path).canonicalFilePath();
    return c.isEmpty() ? QFileInfo(path).absoluteFilePath() : c;
}

} // namespace

AppBinaryManager::AppBinaryManager(QObject *parent, platform::Trash *trash,
                                   platform::DesktopShell *shell)
    : QObject(parent)
    , m_list(new qolm::QOlm<AppFile>(this, {}, QByteArrayLiteral("fileName")))
    , m_proxy(new QSortFilterProxyModel(this))
    , m_trash(trash ? trash : platform::Trash::system())
    , m_shell(shell ? shell : platform::DesktopShell::system())
{
    const std::optional<QDir> library
        = ApplicationFolders::instance().subFolder(ApplicationFolders::Home, "AppBinaries");
    const std::optional<QDir> manager
        = ApplicationFolders::instance().subFolder(ApplicationFolders::AppData, "BinManager");
    if (library)
        m_libraryFolder = *library;
    if (manager)
        m_managerFolder = *manager;

    m_proxy->setSourceModel(m_list);
    // The proxy sorts on the creation date in descending order, so the newest binary comes first
    // until setSortColumn chooses otherwise.
    m_proxy->setSortRole(m_list->roleForName(QByteArrayLiteral("createDate")));
    m_proxy->setFilterCaseSensitivity(Qt::CaseInsensitive);
    m_proxy->setSortCaseSensitivity(Qt::CaseInsensitive);
    m_proxy->sort(0, Qt::DescendingOrder);

    // Without either folder there is nowhere to keep binaries: the library stays empty and never
    // becomes ready, so nothing can be imported into the working directory by accident.
    if (!library || !manager) {
        qCWarning(lcAppBinaryManager) << "The binary library folders are not available";
        return;
    }
    // m_ready is still false during this first scan, so addBinary neither warns, looks for
    // duplicates nor makes offers for files that were in the folder already. The watcher is
    // created only afterwards, which is why watchFolder has to cope with a null one.
    if (rescanBinaryFolder() >= 0) {
        m_ready = true;
        m_watcher = new QFileSystemWatcher(this);
        watchFolder(true);
        connect(m_watcher, &QFileSystemWatcher::directoryChanged, this,
                &AppBinaryManager::handleFolderChanged);
    }
}

AppBinaryManager::~AppBinaryManager()
{
    // The offer's notification belongs to the hub and may outlive the library: it must not call
    // back into a library that is gone.
    if (m_offerKey) {
        // The notification is looked up by its key instead of through a kept pointer, because the
        // hub may have removed it already; a key of 0 means there is no offer.
        if (AbstractNotification *offer = ErrorHandler::instance()->getNotification(m_offerKey))
            disconnect(offer, nullptr, this, nullptr);
    }
}

// Maps the extended device type to the board type an AppFile is compared with. Types 0 to 9 share
// one board and 13 and 18 to 23 another, so 19 gives Torvik; 14, 17, negative numbers and anything
// above 23 give Unknown.
qint32 AppBinaryManager::boardTypeFor(qint32 extendedDeviceType)
{
    if (extendedDeviceType >= 0 && extendedDeviceType <= 9)
        return AppFile::Pelto_Exploration;
    switch (extendedDeviceType) {
    case 10:
        return AppFile::Pelto_Industrial;
    case 11:
        return AppFile::Pelto_Generic;
    case 12:
        return AppFile::Pelto_Development_Board;
    case 13:
    case 18:
    case 19:
    case 20:
    case 21:
    case 22:
    case 23:
        return AppFile::Torvik;
    case 15:
        return AppFile::Pelto_Rugged;
    case 16:
        return AppFile::Sorvyn;
    default:
        return AppFile::Unknown;
    }
}

void AppBinaryManager::setAutoUpload(bool enabled)
{
    m_autoUpload = enabled;
    emit AutoUploadStateChanged(enabled);
}

// Callers switch watching off around their own changes to the folder and on again afterwards. Each
// of them has to restore it on its way out, or later changes made from outside go unnoticed.
void AppBinaryManager::watchFolder(bool watch)
{
    if (!m_watcher)
        return;
    const QString path = m_libraryFolder.absolutePath();
    if (watch)
        m_watcher->addPath(path);
    else
        m_watcher->removePath(path);
}

// Creates the AppFile for a path and appends it to the list, returning 0, or -1 when it was
// refused. Behaviour depends on m_ready: while it is false, as during a rescan, the file is only
// checked for validity and listed. While it is true, refusals are announced, duplicates turned
// away and the device offers made.
int AppBinaryManager::addBinary(const QString &path, bool autoFlash, const QString &versionText,
                                const QString &buildId, const QString &boardTypeName, uint flags,
                                bool selected)
{
    auto *file = new AppFile(this, QFile(path), versionText, buildId, boardTypeName, flags,
                             m_libraryFolder.absolutePath(), m_deviceNumber, m_deviceBoardType,
                             m_deviceBuildId, selected, m_trash);
    if (!file->isValid()) {
        qCDebug(lcAppBinaryManager) << "File is not a valid app elf file";
        // Has to be read before the delete; it tells whether the AppFile already reported the
        // refusal itself, so that the person does not get two messages.
        const bool told = file->refusalTold();
        delete file;
        // Files the person hands over are refused aloud, once; a rescan of the folder stays quiet.
        if (m_ready && !told)
            warnRefusedImport(path);
        return -1;
    }

    // Binaries without a build ID cannot be told apart by it, so they are never duplicates.
    if (m_ready && !file->buildId().isEmpty()) {
        // The new file is not in the list yet, so it cannot match itself.
        for (const AppFile *listed : m_list->toList()) {
            if (listed->buildId() != file->buildId())
                continue;
            warn(QStringLiteral("Importing binary failed"),
                 QStringLiteral("Could not add the binary into the binary list. This binary is "
                                "already added to the binary list"));
            // Only the copy this import made goes; the file the user gave stays where it was.
            if (canonical(file->filePath()) != canonical(path))
                QFile::remove(file->filePath());
            delete file;
            return -1;
        }
    }

    // These links are the way back from a row: a flash request ends in flashApp with the finished
    // image, a delete request in popAppBinInstance. They end with the AppFile, since Qt drops the
    // connections of a destroyed object.
    connect(file, &AppFile::FlashAppBinSignal, this, &AppBinaryManager::flashApp);
    connect(file, &AppFile::RequestDelete, this, &AppBinaryManager::popAppBinInstance);
    connect(this, &AppBinaryManager::ConnectedDeviceUpdated, file,
            &AppFile::connectedDeviceUpdated);
    m_list->append(file);

    // The cases go from the most basic obstacle to the least: no device, then firmware not
    // verified, then an application still running. The first two lead to an offer even without
    // autoFlash; with a verified device and autoFlash off the binary is just listed.
    if (m_ready) {
        if (!m_device)
            offerConnectDevice(file);
        else if (!m_deviceVerified)
            offerWaitVerification(file);
        else if (autoFlash) {
            if (deviceAppStatus() == ControlChannel::Running)
                offerStopApp(file);
            else
                file->flashAppFile();
        }
    }
    return 0;
}

void AppBinaryManager::pushElfBinaryFromFile(const QString &binPath)
{
    addBinary(binPath, m_autoUpload, QString(), QString(), QString(), 0, false);
    emit AppBinaryListChanged();
}

void AppBinaryManager::pushElfBinaryFromUri(const QString &binPath, const QString &version,
                                            const QString &buildID, const QString &boardType,
                                            uint flags)
{
    addBinary(binPath, m_autoUpload, version, buildID, boardType, flags, false);
    emit AppBinaryListChanged();
}

void AppBinaryManager::pushElfBinaryFromUri(const QString &binPath, const QString &version,
                                            const QString &buildID, const QString &boardType)
{
    pushElfBinaryFromUri(binPath, version, buildID, boardType, 0);
}

void AppBinaryManager::importAppBinary(const QUrl &path)
{
    // The import announces its own row; the folder change it causes must not rebuild the list.
    watchFolder(false);
    addBinary(path.toLocalFile(), false, QString(), QString(), QString(), 0, true);
    watchFolder(true);
}

// Rebuilds the list from the files on disk. Its callers hold m_ready false meanwhile, or each file
// would be treated as a new import with its warnings and offers. Files that cannot be both read
// and written are passed over. Rows from before are released by dropUnusedFiles at the end, once
// the new list shows which of them are gone.
int AppBinaryManager::rescanBinaryFolder()
{
    m_list->clear();
    const QFileInfoList entries = m_libraryFolder.entryInfoList(m_nameFilters, QDir::Files);
    for (const QFileInfo &entry : entries) {
        if (entry.isFile() && entry.isReadable() && entry.isWritable())
            addBinary(entry.absoluteFilePath(), false, QString(), QString(), QString(), 0, false);
    }
    dropUnusedFiles();
    emit AppBinaryListChanged();
    return 0;
}

// Releases the AppFile children that nothing refers to any more. A file that is being uploaded,
// waits for a channel or belongs to the open offer is spared even when its row is gone, because
// the upload or offer still uses it; a later call collects it.
void AppBinaryManager::dropUnusedFiles()
{
    const QList<AppFile *> files = findChildren<AppFile *>(Qt::FindDirectChildrenOnly);
    for (AppFile *file : files) {
        if (file == m_offerFile || file == m_uploadingFile || file == m_queuedFile
            || m_list->toList().contains(file))
            continue;
        // Its links to the library go with it; a pending queued call to it is dropped by Qt.
        file->deleteLater();
        // Deletion waits for the event loop, so the file is detached at once; otherwise the next
        // sweep could find it among the children again.
        file->setParent(nullptr);
    }
}

void AppBinaryManager::handleFolderChanged()
{
    qCDebug(lcAppBinaryManager) << "folder changed binaries";
    // Silences addBinary for the length of the rescan. The signals after it make the new rows,
    // which were linked while they were added, take in the state of the device.
    m_ready = false;
    rescanBinaryFolder();
    m_ready = true;
    emit AppBinaryListChanged();
    emit ConnectedDeviceUpdated();
}

// Moves every listed binary to the trash. Watching is off meanwhile, so the moves do not each set
// off a rescan; the single one at the end lists what is still in the folder, and that is how
// binaries that could not be moved keep their rows.
void AppBinaryManager::removeAll()
{
    watchFolder(false);
    const QList<AppFile *> files = m_list->toList();
    QStringList kept;
    for (const AppFile *file : files) {
        QString error;
        if (!m_trash->moveToTrash(file->filePath(), &error)) {
            qCWarning(lcAppBinaryManager)
                << "Cannot move" << file->filePath() << "to the trash:" << error;
            kept << QStringLiteral("%1 (%2)").arg(QFileInfo(file->filePath()).fileName(), error);
        }
    }
    if (!kept.isEmpty()) {
        kept.sort();
        warn(QStringLiteral("Deleting binary failed"),
             QStringLiteral("These binaries could not be moved to the trash and stay in the binary "
                            "list: %1.")
                 .arg(kept.join(QStringLiteral(", "))));
    }
    handleFolderChanged();
    watchFolder(true);
}

// Takes the row out of the list and leaves the file on disk alone. It runs on the RequestDelete
// signal of self, so the object must outlive this call; dropUnusedFiles therefore leaves its
// deletion to the event loop.
void AppBinaryManager::popAppBinInstance(AppFile *self)
{
    if (!self) {
        qCWarning(lcAppBinaryManager) << "Fail to remove nullptr object from QOlm<"
                                      << "AppFile"
                                      << ">";
    } else {
        const int index = int(m_list->toList().indexOf(self));
        if (index >= 0)
            m_list->remove(index, 1);
        dropUnusedFiles();
    }
    emit AppBinaryListChanged();
}

void AppBinaryManager::setSortColumn(const QByteArray &column_name, Qt::SortOrder order)
{
    const int role = m_list->roleForName(column_name);
    // A column name the list does not know gives a negative role; sorting then uses role 0, Qt's
    // display role.
    m_proxy->setSortRole(role < 0 ? 0 : role);
    m_proxy->sort(0, order);
}

void AppBinaryManager::setFilterQuery(const QString &filter_query)
{
    // The text is a wildcard pattern, in which * and ? stand for other characters; an empty one
    // lets every row through.
    m_proxy->setFilterWildcard(filter_query);
}

QString AppBinaryManager::getBinaryNameByBuildID(const QByteArray &buildID) const
{
    // The first row with this build ID wins. While m_ready is set, addBinary turns away a second
    // one, but a rescan lists files with equal IDs side by side.
    for (const AppFile *file : m_list->toList()) {
        if (file->buildId() == buildID)
            return file->getApplicationName();
    }
    return QString();
}

int AppBinaryManager::openExplorerWindowBinaries()
{
    // Keeps the shell's convention the screen checks: above 32 means the folder was opened.
    return showFolder(*m_shell, m_libraryFolder.absolutePath(), origin) ? 33 : 0;
}

void AppBinaryManager::handleDownloadError(int index)
{
    qCDebug(lcAppBinaryManager) << "Download" << index << "failed";
    ++m_downloadErrorCount;
}

void AppBinaryManager::uploadApbBinary(const QString &binPath)
{
    QFile file(binPath);
    QSharedPointer<QBuffer> image;
    if (loadApbFile(file, image) == 0)
        flashApbBinary(image);
}

void AppBinaryManager::uploadApbBinaryUrl(const QUrl &binPath)
{
    uploadApbBinary(binPath.toLocalFile());
}

// Reads the file into a new buffer and returns 0, or -1 when it is missing or cannot be opened.
// The buffer is replaced and opened even on failure, so the caller has to go by the return value
// and not by whether image is set.
int AppBinaryManager::loadApbFile(QFile &file, QSharedPointer<QBuffer> &image)
{
    image = QSharedPointer<QBuffer>::create();
    image->open(QIODevice::ReadWrite);
    if (!file.exists()) {
        qCCritical(lcAppBinaryManager) << "Error: " << file.fileName() << " > No such file";
        return -1;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        qCCritical(lcAppBinaryManager) << "Error: Could not open" << file.fileName();
        return -1;
    }
    image->write(file.readAll());
    file.close();
    return 0;
}

QString AppBinaryManager::deviceName() const
{
    return m_device ? extendedDeviceTypeName(m_device->getExtendedDeviceType()) : QString();
}

ControlChannel::AppStatus AppBinaryManager::deviceAppStatus() const
{
    return m_device ? m_device->getAppRunningState() : ControlChannel::Unknown;
}

// Switches to another device, or to none when device is null. The order matters: the person is
// told about a cut-off upload first, because that message needs the old serial number and asks the
// old channel whether a verdict was pending. Only then are the channel and the attached device
// replaced.
void AppBinaryManager::setDevice(const OrvDevice *device)
{
    // Dropping the old links first also covers the same device being set again, which would
    // otherwise be connected twice and deliver each signal twice.
    if (m_attached)
        disconnect(m_attached, nullptr, this, nullptr);
    // This link runs from the manager to the Pelto, so the disconnect above, which covers signals
    // of the device, does not reach it.
    if (m_queryLink)
        disconnect(m_queryLink);
    // A flash that has not finished ends with the device it was for, and is told as such: its
    // waiting request is not carried over to the next device.
    if (!m_attachedSerial.isEmpty() && (!device || device != m_attached.data())) {
        tellFlashCutOff();
        cutQueuedFlash();
    }
    // A channel belongs to the device it came from: a new device reports its own, and until then
    // nothing may be sent into the old one.
    if (device != m_attached.data()) {
        forgetUpdateChannel();
        setUploadingOn(nullptr);
    }
    m_attached = device;
    m_attachedSerial = device ? device->getSerialNumber() : QString();

    if (!device) {
        m_device = nullptr;
        m_deviceNumber = -1;
        m_deviceVerified = false;
        m_deviceBoardType = 0;
        m_deviceBuildId.clear();
        // Sent while the uploading AppFile is still linked, so it hears that its upload ended.
        // After cutUploadLinks below, neither signal would reach it.
        emit UploadStateUpdated(SoftwareUpdate::UpdateError);
        emit UploadProgressUpdated(0.0f);
        cutUploadLinks();
        emit DeviceSelected(false);
    } else if (device->getDeviceType() == OrvDevice::Pelto) {
        auto *pelto = qobject_cast<Pelto *>(const_cast<OrvDevice *>(device));
        if (pelto) {
            m_device = pelto;
            m_deviceBuildId = pelto->buildId();
            m_deviceVerified = pelto->isFirmwareVerified();
            m_deviceBoardType = boardTypeFor(pelto->getExtendedDeviceType());
            m_deviceNumber = 0;
            connect(pelto, &OrvDevice::FirmwareStateReceived, this,
                    qOverload<bool, const QString &, int, int>(
                        &AppBinaryManager::peltoFirmwareVersionUpdated),
                    Qt::QueuedConnection);
            connect(pelto, &Pelto::BuildIDChanged, this, &AppBinaryManager::buildIDUpdated,
                    Qt::QueuedConnection);
            m_queryLink = connect(this, &AppBinaryManager::QueryPeltoSoftwareUpdate, pelto,
                                  &Pelto::openCloseUpdateService, Qt::QueuedConnection);
            connect(pelto, &Pelto::UpdateServiceOpenedClosed, this,
                    &AppBinaryManager::setSoftwareUpdateChannel);
            // A visible screen wants the channel right away. With a hidden one it is requested
            // later, by setVisibility or by the first flash.
            if (m_visible)
                emit QueryPeltoSoftwareUpdate(true);
            // An undefined version is asked for again, and the answer arrives through
            // FirmwareStateReceived. A known one goes through the same slot by hand; its two zero
            // times count as a finished check, so a verified device reports full progress at once
            // even though the verified flag has not changed.
            const QString version = pelto->getFirmwareVersion();
            if (!version.isEmpty() && version.contains(QLatin1String("Undefined")))
                pelto->queryVersions();
            else
                peltoFirmwareVersionUpdated(m_deviceVerified, version, 0, 0);
            emit DeviceSelected(true);
            if (m_offerState == 2)
                offerUpload(m_offerFile);
        }
    }
    emit ConnectedDeviceUpdated();
}

void AppBinaryManager::peltoFirmwareVersionUpdated(bool verified, const QString &version,
                                                   int timeoutBootTime, int remainingTime)
{
    // App-binary files carry firmware number 0 and must carry at least the device number to be
    // flashed; no rule for a higher requirement exists, so every attached Pelto asks for 0
    // whatever its version text says, and -1 (nothing can be flashed) stays for no Pelto.
    Q_UNUSED(version);
    m_deviceNumber = m_device ? 0 : -1;
    emit ConnectedDeviceUpdated();
    emit DeviceFirmwareVerified(verified);
    if (verified) {
        // Full progress is announced when the device has just become verified or when no countdown
        // is running. A repeated report with both times set is no news and is passed over.
        if (verified != m_deviceVerified || timeoutBootTime == 0 || remainingTime == 0) {
            emit DeviceVerifiedProgressUpdated(1.0f);
            if (m_offerState == 3)
                offerUpload(m_offerFile);
        }
    } else {
        float progress = 1.0f;
        // The share of the waiting time that has passed: with a timeout of 60 and 45 remaining,
        // (60 - 45) / 60 gives 0.25. If either time is 0 the progress stays at 1, which also
        // avoids a division by zero.
        if (timeoutBootTime != 0 && remainingTime != 0)
            progress = float(timeoutBootTime - remainingTime) / float(timeoutBootTime);
        emit DeviceVerifiedProgressUpdated(progress);
        qCDebug(lcAppBinaryManager) << "Firmware verification" << progress;
    }
    // Stored last, because the test for a change above compares the new value with the previous
    // one.
    m_deviceVerified = verified;
}

void AppBinaryManager::peltoFirmwareVersionUpdated(bool verified, const QString &version,
                                                   int timeoutBootTime)
{
    peltoFirmwareVersionUpdated(verified, version, timeoutBootTime, 0);
}

void AppBinaryManager::peltoFirmwareVersionUpdated(bool verified, const QString &version)
{
    peltoFirmwareVersionUpdated(verified, version, 0, 0);
}

void AppBinaryManager::buildIDUpdated(const QByteArray &buildID)
{
    m_deviceBuildId = buildID;
    emit ConnectedDeviceUpdated();
}

void AppBinaryManager::setVisibility(bool isVisible)
{
    m_visible = isVisible;
    // Hiding the screen does not close the channel, so showing it again requests one only if none
    // is held.
    if (m_visible && !m_updateChannel)
        emit QueryPeltoSoftwareUpdate(true);
}

// Two links run in opposite directions: images go from the manager to the channel, state and
// progress come back. Both have to be cut, or a later flash would still go into the old channel.
void AppBinaryManager::forgetUpdateChannel()
{
    if (m_channelFlashLink)
        disconnect(m_channelFlashLink);
    if (m_updateChannel)
        disconnect(m_updateChannel, nullptr, this, nullptr);
    m_updateChannel = nullptr;
}

// Takes the channel the Pelto reports, or null when there is none. The old links are removed first
// even when the same channel is reported again; connecting twice would start every upload twice.
void AppBinaryManager::setSoftwareUpdateChannel(const SoftwareUpdate *softwareUpdateChannel)
{
    forgetUpdateChannel();
    auto *channel = const_cast<SoftwareUpdate *>(softwareUpdateChannel);
    m_updateChannel = channel;
    if (channel) {
        // The channel holds images in its own shared pointer type; the buffer lives as long as
        // either side still holds it.
        m_channelFlashLink = connect(
            this, &AppBinaryManager::FlashAppBinSignal, channel,
            [channel](QSharedPointer<QBuffer> image) {
                if (!image)
                    return;
                QBuffer *buffer = image.data();
                // The deleter does not delete the buffer itself. It only lets go of the captured
                // QSharedPointer, which remains the sole owner; an ordinary deleter would free the
                // same buffer a second time.
                channel->startSimBuild(
                    SharedBinaryPtr(buffer, [image](QBuffer *) mutable { image.reset(); }));
            },
            Qt::QueuedConnection);
        connect(channel, &SoftwareUpdate::UpdateStateChanged, this,
                &AppBinaryManager::updateChannelStateReceived);
        connect(channel, &SoftwareUpdate::UpdateProgressChanged, this,
                &AppBinaryManager::UploadProgressUpdated);
    }
    // Wakes whichever request waits on m_queuedFlashLink: an AppFile has its flashAppFile called,
    // an .apb image goes back into flashApbBinary. Both links are queued, so the request runs
    // after this function has returned and finds m_updateChannel set. Calls already queued are
    // still delivered after the disconnect below.
    emit FlashQueuedAppFile();
    emit FlashQueuedApbFile(m_queuedImage);
    // The waiting request is on its way; the Pelto reports the same channel again for every open
    // request, and a second delivery would restart the upload in its middle.
    if (channel && m_queuedFlashLink)
        disconnect(m_queuedFlashLink);
}

// Stops passing upload state and progress to the AppFile that was being uploaded. Both flash
// functions begin with it, so the progress of a new upload is never shown on the row of an earlier
// one.
void AppBinaryManager::cutUploadLinks()
{
    if (m_stateLink)
        disconnect(m_stateLink);
    if (m_progressLink)
        disconnect(m_progressLink);
    // No longer heard of, it waits for nothing.
    if (m_uploadingFile)
        m_uploadingFile->setWaitsForDevice(false);
    m_uploadingFile = nullptr;
}

void AppBinaryManager::cutQueuedFlash()
{
    if (m_queuedFlashLink)
        disconnect(m_queuedFlashLink);
    // If the waiting file is also the one now being uploaded, its waiting mark belongs to that
    // upload and is left alone.
    if (m_queuedFile && m_queuedFile != m_uploadingFile)
        m_queuedFile->setWaitsForDevice(false);
    m_queuedFile = nullptr;
}

// Tells the person how far an upload got when its device went away. A file being uploaded takes
// precedence over one still waiting for a channel. An .apb upload sets neither pointer, so it ends
// here without a message.
void AppBinaryManager::tellFlashCutOff()
{
    AppFile *file = m_uploadingFile ? m_uploadingFile.data() : m_queuedFile.data();
    if (!file)
        return;
    const QString name = file->getApplicationName().isEmpty() ? file->baseName()
                                                               : file->getApplicationName();
    QString message;
    // The order of the cases follows the upload backwards from its least progress: nothing was
    // sent, everything was sent but not confirmed, and otherwise a part was sent. In the last case
    // a progress of 0.426 is shown as 43%.
    if (file->waitsForDevice()) {
        message = QStringLiteral("%1 was not uploaded: device \"%2\" was disconnected before it "
                                 "answered the request to upload it. Connect the device and "
                                 "upload the binary again.")
                      .arg(name, m_attachedSerial);
    } else if (m_updateChannel && m_updateChannel->awaitsVerdict()) {
        message = QStringLiteral("All of %1 was sent to device \"%2\", but the device was "
                                 "disconnected before it confirmed the upload. Check the "
                                 "application once the device is connected again.")
                      .arg(name, m_attachedSerial);
    } else {
        message = QStringLiteral("The upload of %1 to device \"%2\" did not finish: the device "
                                 "was disconnected at %3%. Connect the device and upload the "
                                 "binary again.")
                      .arg(name, m_attachedSerial)
                      .arg(qRound(file->getUpdateProgress() * 100));
    }
    qCWarning(lcAppBinaryManager).noquote() << message;
    warn(QStringLiteral("Binary flashing failed"), message);
}

void AppBinaryManager::updateChannelStateReceived(SoftwareUpdate::UpdateState value)
{
    // Has to be noted before the links are cut below, since cutUploadLinks clears m_uploadingFile
    // and the comparison with the offer's file would fail.
    if (value == SoftwareUpdate::UpdateFinished && m_uploadingFile
        && m_uploadingFile == m_offerFile)
        m_offerUploadFinished = true;
    // Goes out before the cleanup, so the AppFile still receives the state that ends its upload.
    emit UploadStateUpdated(value);
    if (value == SoftwareUpdate::UpdateFinished) {
        emit UploadProgressUpdated(1.0f);
    }
    if (value == SoftwareUpdate::UpdateFinished || value == SoftwareUpdate::TimedOut
        || value == SoftwareUpdate::UpdateError) {
        // dropUnusedFiles comes after both cuts because it spares the uploading and the waiting
        // file; only with those pointers cleared can a file whose row has vanished be released.
        cutUploadLinks();
        cutQueuedFlash();
        dropUnusedFiles();
        setUploadingOn(nullptr);
    }
}

// Keeps the UploadRunning signals in pairs: the old device gets its false before the new one gets
// true, and setting the same device again sends nothing.
void AppBinaryManager::setUploadingOn(const OrvDevice *device)
{
    if (device == m_uploadingOn.data())
        return;
    if (m_uploadingOn)
        emit UploadRunning(m_uploadingOn.data(), false);
    m_uploadingOn = device;
    if (device)
        emit UploadRunning(device, true);
}

// Receives the image an AppFile has made and sends it if the device can take it now. Without a
// device, a verified firmware or a stopped application, the request becomes an offer to the person
// and the image is let go. Without a channel it is let go too, and flashAppFile is called again
// once one is open.
void AppBinaryManager::flashApp(AppFile *self, QSharedPointer<QBuffer> binData)
{
    cutUploadLinks();
    // Discards a waiting .apb image. If its link is still in place, the next channel report
    // carries a null image, which flashApbBinary ignores.
    m_queuedImage.reset();
    if (!self)
        return;
    if (!m_device) {
        offerConnectDevice(self);
        return;
    }
    if (!m_deviceVerified) {
        offerWaitVerification(self);
        return;
    }
    if (deviceAppStatus() == ControlChannel::Running) {
        offerStopApp(self);
        return;
    }
    if (m_updateChannel) {
        m_uploadingFile = self;
        // The row is linked before the image is sent, so that it hears state and progress from the
        // start.
        m_stateLink = connect(this, &AppBinaryManager::UploadStateUpdated, self,
                              &AppFile::uploadStateUpdated);
        m_progressLink = connect(this, &AppBinaryManager::UploadProgressUpdated, self,
                                 &AppFile::uploadProgressUpdated);
        // A waiting request is served now; a later report of the same open channel must not
        // start the upload a second time in the middle of this one.
        cutQueuedFlash();
        setUploadingOn(m_attached.data());
        // Nothing goes out until the device has answered the seed request.
        self->setWaitsForDevice(true);
        emit FlashAppBinSignal(binData);
        return;
    }
    // The request reaches the Pelto through a queued connection, so its answer cannot arrive
    // before the link below is made.
    emit QueryPeltoSoftwareUpdate(true);
    cutQueuedFlash();
    m_queuedFile = self;
    self->setWaitsForDevice(true);
    m_queuedFlashLink = connect(this, &AppBinaryManager::FlashQueuedAppFile, self,
                                &AppFile::flashAppFile, Qt::QueuedConnection);
}

// Sends an .apb image, either straight from uploadApbBinary or as the receiver of its own queued
// request. An .apb has no row in the list, so obstacles are reported as warnings instead of
// offers. A null or empty image ends quietly.
void AppBinaryManager::flashApbBinary(QSharedPointer<QBuffer> binData)
{
    cutUploadLinks();
    if (!binData || binData->size() == 0)
        return;
    const QString title = QStringLiteral("Could not upload .apb binary file");
    if (!m_device) {
        m_offerKey = 0;
        m_offerState = 0;
        return;
    }
    if (!m_deviceVerified) {
        warn(title,
             QStringLiteral("Can't upload a model to the ") + deviceName()
                 + QStringLiteral(" while the current model is still running. Stop model before "
                                  "uploading the new model."));
        return;
    }
    if (deviceAppStatus() == ControlChannel::Running) {
        warn(title,
             QStringLiteral("The application is still running. Stop the application and retry "
                            "again"));
        return;
    }
    if (m_updateChannel) {
        cutQueuedFlash();
        setUploadingOn(m_attached.data());
        emit FlashAppBinSignal(binData);
        // Once sent, the image must not be kept, or the next report of a channel would hand it out
        // again.
        m_queuedImage.reset();
        return;
    }
    m_queuedImage = binData;
    emit QueryPeltoSoftwareUpdate(true);
    // Drops an earlier waiting request of either kind, so only the newest is served when the
    // channel opens. m_queuedImage is not affected and still holds the image set above.
    cutQueuedFlash();
    m_queuedFlashLink = connect(this, &AppBinaryManager::FlashQueuedApbFile, this,
                                &AppBinaryManager::flashApbBinary, Qt::QueuedConnection);
}
