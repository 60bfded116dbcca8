#include "OrvDeviceLogProducer.h"

#include "ErrorHandler.h"
#include "Pelto.h"
#include "Trash.h"

#include <QDateTime>
#include <QFileInfo>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QSet>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

Q_LOGGING_CATEGORY(lcOrvDeviceLogProducer, "Staging.OrvDeviceLogProducer")

namespace {

const QString kDeviceLogFolder = QStringLiteral("/log");
const QString kDeviceTypeFile = QStringLiteral(".deviceType.json");
const QString kDeviceTypeKey = QStringLiteral("extended_device_type");
const QString kDownloadFailed = QStringLiteral("Downloading log file failed");
const QString kFailedUnknown
    = QStringLiteral("Downloading log file from device failed with an unknown error.");

void notify(const QString &text, nimbrel::ErrorLevel level = nimbrel::Warning,
            const QString &title = kDownloadFailed)
{
    ErrorHandler::instance()->pushNotification(level, AbstractNotification::NimbrelLab, title, text,
                                               QStringLiteral("Log downloader"),
                                               QDateTime::currentDateTimeUtc());
}

// Notices that logs were not downloaded (cut off, failed, did not run or start), by the hub's key:
// the logs each names, as "serial/name". Once every log a notice names has come whole, it says
// nothing true any more and is taken back; kept here, not by a list, since a device's list goes
// with the device and its next one downloads the log. GUI thread only.
QHash<int, QSet<QString>> &notDownloadedNotices()
{
    static QHash<int, QSet<QString>> notices;
    return notices;
}

void notifyNotDownloaded(const QString &serial, const QStringList &names, const QString &text)
{
    const int key = ErrorHandler::instance()->pushNotification(
        nimbrel::Warning, AbstractNotification::NimbrelLab, kDownloadFailed, text,
        QStringLiteral("Log downloader"), QDateTime::currentDateTimeUtc());
    if (key < 0)
        return;
    QSet<QString> &logs = notDownloadedNotices()[key];
    for (const QString &name : names)
        logs.insert(serial + u'/' + name);
}

void takeBackNotDownloaded(const QString &serial, const QString &name)
{
    QHash<int, QSet<QString>> &notices = notDownloadedNotices();
    for (auto it = notices.begin(); it != notices.end();) {
        it->remove(serial + u'/' + name);
        if (!it->isEmpty()) {
            ++it;
            continue;
        }
        // One the person cleared is simply no longer listed.
        if (AbstractNotification *notice = ErrorHandler::instance()->takeNotification(it.key()))
            notice->deleteLater();
        it = notices.erase(it);
    }
}

// A log file at `path` that cannot serve as the log it was meant to be.
void notifyFileProblem(const QString &path)
{
    notify(QStringLiteral("There is something wrong with the log file. You can find the file at "
                          "%1, but you cannot export it to Matlab.")
               .arg(path));
}

// A download that ended without a file. Each names its log: equal notices merge, and a failed
// listing's unknown error must not stand in for a download's own failure.
void notifyDownloadFailed(const QString &serial, const QString &name,
                          FileControlChannel::ResponseCode response)
{
    if (response == FileControlChannel::HostFailure || response == FileControlChannel::Success) {
        notifyNotDownloaded(serial, { name },
                            QStringLiteral("Downloading the log file %1 from the device failed: it "
                                           "could not be received whole or written to the "
                                           "library. Download it again.")
                                .arg(name));
        return;
    }
    notifyNotDownloaded(serial, { name },
                        QStringLiteral("Downloading the log file %1 from the device failed: the "
                                       "device answered with error code %2.")
                            .arg(name)
                            .arg(int(response)));
}

QString lastPart(const QString &path)
{
    return path.section(u'/', -1);
}

} // namespace

OrvDeviceLogProducer::OrvDeviceLogProducer(QObject *parent, const QString &serialNumber,
                                           const QDir &logRoot, platform::Trash *trash)
    : QObject(parent)
    , m_serialNumber(serialNumber)
    , m_trash(trash ? trash : platform::Trash::system())
    , m_entries(new OrvDeviceLogEntryList(this, {}, QByteArrayLiteral("fileName")))
    , m_proxy(new QSortFilterProxyModel(this))
{
    m_proxy->setSourceModel(m_entries);
    m_proxy->setSortRole(m_entries->roleForName(QByteArrayLiteral("createDate")));
    m_proxy->setFilterCaseSensitivity(Qt::CaseInsensitive);
    m_proxy->sort(0, Qt::DescendingOrder);
    // The serial number comes from the device and names a folder of the library.
    if (!FileControlChannel::isSafeName(serialNumber)) {
        qCDebug(lcOrvDeviceLogProducer) << "Serial number is not a folder name:" << serialNumber;
        return;
    }
    if (!logRoot.exists() || !logRoot.mkpath(serialNumber))
        return;
    m_deviceFolder = QDir(logRoot.filePath(serialNumber));
    initLocalLogs();
    m_valid = true;
}

OrvDeviceLogProducer::~OrvDeviceLogProducer()
{
    disconnect(m_currentDownloadConnection);
    for (const QMetaObject::Connection &connection : std::as_const(m_channelConnections))
        disconnect(connection);
    m_entries->clear();
    if (m_valid) {
        const QStringList left = m_deviceFolder.entryList(QDir::AllEntries | QDir::NoDotAndDotDot
                                                          | QDir::Hidden | QDir::System);
        if (left == QStringList{ QStringLiteral(".deviceType.json") })
            m_deviceFolder.remove(left.first());
        QDir(m_deviceFolder.absolutePath() + QStringLiteral("/..")).rmdir(m_serialNumber);
    }
}

float OrvDeviceLogProducer::usedStorage() const
{
    if (m_totalStorage == 0)
        return std::numeric_limits<float>::quiet_NaN();
    return float(double(m_totalStorage - m_freeStorage) / double(m_totalStorage));
}

float OrvDeviceLogProducer::currentDownloadProgress() const
{
    return m_currentDownload ? m_currentDownload->getDownloadProgress() : 0.0f;
}

OrvDeviceLogEntry *OrvDeviceLogProducer::findEntryByName(const QString &name) const
{
    // A row that asked to leave (it goes from the event loop) gives way to the log's new row.
    OrvDeviceLogEntry *leaving = nullptr;
    for (OrvDeviceLogEntry *entry : m_entries->toList()) {
        if (entry->deviceFileName() != name)
            continue;
        if (!entry->removalRequested())
            return entry;
        if (!leaving)
            leaving = entry;
    }
    return leaving;
}

OrvDeviceLogEntry *OrvDeviceLogProducer::stayingEntry(const QString &name) const
{
    OrvDeviceLogEntry *entry = findEntryByName(name);
    return entry && !entry->removalRequested() ? entry : nullptr;
}

OrvDeviceLogEntry *OrvDeviceLogProducer::entryForPath(const QString &path) const
{
    return findEntryByName(lastPart(path));
}

void OrvDeviceLogProducer::setDevice(Pelto *device, bool visible)
{
    if (device == m_device)
        return;
    disconnect(this, &OrvDeviceLogProducer::QueryPeltoFileControl, nullptr, nullptr);
    disconnect(this, &OrvDeviceLogProducer::QueryPeltoLogList, nullptr, nullptr);
    disconnect(this, &OrvDeviceLogProducer::QueryAvailableStorage, nullptr, nullptr);
    disconnect(this, &OrvDeviceLogProducer::QueryPeltoFileRename, nullptr, nullptr);
    if (m_device)
        disconnect(m_device, nullptr, this, nullptr);
    // A device that goes takes its queued downloads with it, whether or not its files were open.
    dropChannel(m_device && !device);
    m_device = device;
    emit DeviceConnected(device != nullptr);
    if (device) {
        const QString typeName
            = extendedDeviceTypeName(std::int32_t(device->getExtendedDeviceType()));
        if (!m_deviceFolder.exists(kDeviceTypeFile)
            || readDeviceTypeFile(kDeviceTypeKey, QString()) != typeName)
            writeDeviceTypeFile(kDeviceTypeKey, typeName);
    }
    emit DeviceTypeChanged();
    if (device) {
        connect(this, &OrvDeviceLogProducer::QueryPeltoFileControl, device,
                &Pelto::openCloseFileControl, Qt::QueuedConnection);
        connect(device, &Pelto::FileControlOpenedClosed, this,
                &OrvDeviceLogProducer::setFileControlChannel);
        m_visible = visible;
        if (visible)
            emit QueryPeltoFileControl(true);
        return;
    }
    m_removalCounter = 0;
    for (OrvDeviceLogEntry *entry : m_entries->toList()) {
        entry->updateFromDevice(nullptr, OrvDeviceLogEntry::LeaveReason::LinkEnded);
        if (entry->removalRequested())
            ++m_removalCounter;
    }
    m_totalStorage = 0;
    m_freeStorage = 0;
    setCurrentDownloadEntry(nullptr);
    emit SizeInfoChanged();
}

QString OrvDeviceLogProducer::deviceType() const
{
    if (m_device)
        return extendedDeviceTypeName(std::int32_t(m_device->getExtendedDeviceType()));
    return readDeviceTypeFile(kDeviceTypeKey, QStringLiteral("Unknown device"));
}

QString OrvDeviceLogProducer::readDeviceTypeFile(const QString &key,
                                                 const QString &defaultValue) const
{
    QFile file(m_deviceFolder.filePath(kDeviceTypeFile));
    if (!file.open(QIODevice::ReadOnly))
        return defaultValue;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll());
    if (!document.isObject() || !document.object().contains(key))
        return defaultValue;
    return document.object().value(key).toString();
}

bool OrvDeviceLogProducer::writeDeviceTypeFile(const QString &key, const QString &value)
{
    QFile file(m_deviceFolder.filePath(kDeviceTypeFile));
    QJsonObject object;
    if (file.open(QIODevice::ReadOnly)) {
        object = QJsonDocument::fromJson(file.readAll()).object();
        file.close();
    }
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    object.insert(key, value);
    const QByteArray text = QJsonDocument(object).toJson(QJsonDocument::Indented);
    return file.write(text) == text.size();
}

void OrvDeviceLogProducer::setVisible(bool visible)
{
    m_visible = visible;
    if (visible && !m_channel)
        emit QueryPeltoFileControl(true);
}

void OrvDeviceLogProducer::dropChannel(bool deviceGoes)
{
    // The rows of a device that goes leave with it, and the downloads waiting in the queue for
    // them end without a word: the person is told now, in one notice. When only the file access
    // closes, the rows stay and each waiting download says at its turn that it did not start.
    QStringList stranded = deviceGoes ? queuedDownloads() : QStringList();
    const QStringList waiting = std::exchange(m_waitingDownloads, QStringList());
    if (deviceGoes)
        stranded += waiting;
    for (const QMetaObject::Connection &connection : std::as_const(m_channelConnections))
        disconnect(connection);
    m_channelConnections.clear();
    m_channel = nullptr;
    m_listedOnChannel = false;
    // What of the rest came on this link is no longer to come: a next link's band counts from the
    // rest at this cut.
    if (const qint64 came = std::exchange(m_leftoverBytes, 0); came != 0) {
        if (m_unfinishedBytes > 0)
            m_unfinishedBytes = std::max<qint64>(m_unfinishedBytes - came, 0);
        emit DeviceBusyChanged();
    }
    // The reply to a running download will never reach this list now: the link or the file
    // access ended under it.
    if (!m_downloadInFlight.isEmpty())
        endCutOffDownload();
    for (const QString &name : waiting) {
        if (!deviceGoes)
            notifyNotStarted(name);
        resetDownload(name);
    }
    if (!stranded.isEmpty())
        notifyQueuedDownloadsDropped(stranded);
    // Replies to these will never come: a removal queue left behind would hold every later
    // removal for ever and show "deleting" meanwhile.
    if (!m_pendingRemovals.isEmpty()) {
        m_pendingRemovals.clear();
        emit deletingOnDeviceChanged();
    }
}

void OrvDeviceLogProducer::setFileControlChannel(FileControlChannel *fileControlChannel)
{
    if (fileControlChannel == m_channel)
        return;
    dropChannel(false);
    m_channel = fileControlChannel;
    if (!fileControlChannel)
        return;
    auto *channel = fileControlChannel;
    m_channelConnections
        << connect(this, &OrvDeviceLogProducer::QueryPeltoLogList, channel,
                   &FileControlChannel::listDir, Qt::QueuedConnection)
        << connect(this, &OrvDeviceLogProducer::QueryPeltoFileRename, channel,
                   &FileControlChannel::renameFile, Qt::QueuedConnection)
        << connect(channel, &FileControlChannel::RenameFileReceived, this,
                   &OrvDeviceLogProducer::handleOrvDeviceRenameLogCompleted, Qt::QueuedConnection)
        << connect(this, &OrvDeviceLogProducer::QueryAvailableStorage, channel,
                   &FileControlChannel::getAvailableStorage, Qt::QueuedConnection)
        << connect(channel, &FileControlChannel::ListDirReceived, this,
                   &OrvDeviceLogProducer::handleOrvDeviceLogDirListCompleted, Qt::QueuedConnection)
        // Direct: the list learns how a download ended the moment the channel knows, so a link
        // lost right afterwards finds it settled. A queued report would still be on its way then,
        // and the loss would tell a second, contrary outcome (queued calls are delivered even
        // after the connection is gone).
        << connect(channel, &FileControlChannel::DownloadFileReceived, this,
                   &OrvDeviceLogProducer::handleOrvDeviceDownloadLogCompleted, Qt::DirectConnection)
        << connect(channel, &FileControlChannel::Progress, this,
                   &OrvDeviceLogProducer::handleDownloadProgressUpdate, Qt::DirectConnection)
        << connect(channel, &FileControlChannel::RemoveFileReceived, this,
                   &OrvDeviceLogProducer::handleOrvDeviceRemoveLogCompleted, Qt::QueuedConnection)
        << connect(channel, &FileControlChannel::GetAvailableStorageReceived, this,
                   &OrvDeviceLogProducer::handleOrvDeviceAvailableStorageCompleted,
                   Qt::QueuedConnection)
        << connect(channel, &FileControlChannel::LeftoverDownload, this,
                   &OrvDeviceLogProducer::handleLeftoverDownload, Qt::QueuedConnection)
        << connect(channel, &QObject::destroyed, this, [this] { dropChannel(false); });
    initOrvDeviceLogs();
}

void OrvDeviceLogProducer::initOrvDeviceLogs()
{
    emit QueryAvailableStorage();
    emit QueryPeltoLogList(kDeviceLogFolder);
}

void OrvDeviceLogProducer::initLocalLogs()
{
    // A copy written over since it was read is another log's now: its row lets go of it first,
    // so it can be read below as what it is.
    recheckLocalCopies();
    QFileInfoList files = m_deviceFolder.entryInfoList(
        { QStringLiteral("*.zlf") }, QDir::Files | QDir::Readable | QDir::Writable);
    // Of two copies naming the same log, the one under the log's own name is the row's, whichever
    // name sorts first; a copy under another name (renamed by the person) serves only alone.
    std::stable_partition(files.begin(), files.end(), [](const QFileInfo &file) {
        const QString log = OrvDeviceLogEntry::readLogMetadataValue(file.absoluteFilePath(),
                                                                    QStringLiteral("fileName"));
        return log.isEmpty() || log + QStringLiteral(".zlf") == file.fileName();
    });
    for (const QFileInfo &file : std::as_const(files))
        addOrUpdateLocalFile(file.absoluteFilePath());
    releaseCopiesUnderOtherNames();
    emit LogListChanged();
}

OrvDeviceLogEntry *OrvDeviceLogProducer::entryWithCopy(const QString &path) const
{
    const QFileInfo file(path);
    for (OrvDeviceLogEntry *entry : m_entries->toList()) {
        if (entry->hasLocalFile() && QFileInfo(entry->localFileUrl().toLocalFile()) == file)
            return entry;
    }
    return nullptr;
}

void OrvDeviceLogProducer::recheckLocalCopies()
{
    for (OrvDeviceLogEntry *entry : m_entries->toList()) {
        if (entry->hasLocalFile() && !entry->removalRequested())
            entry->recheckLocalCopy();
    }
}

void OrvDeviceLogProducer::releaseCopiesUnderOtherNames()
{
    const QList<OrvDeviceLogEntry *> entries = m_entries->toList();
    QSet<QString> logs;
    for (const OrvDeviceLogEntry *entry : entries) {
        if (!entry->removalRequested())
            logs.insert(entry->deviceFileName());
    }
    for (OrvDeviceLogEntry *entry : entries) {
        if (!entry->hasLocalFile() || entry->removalRequested())
            continue;
        const QString file = entry->getLocalFileName();
        if (file == entry->deviceFileName() || !logs.contains(file))
            continue;
        const QString path = entry->localFileUrl().toLocalFile();
        entry->releaseLocalCopy();
        notify(QStringLiteral("The file at %1 holds the log %2 under the name of the log %3, so it "
                              "is taken as the local copy of neither. Rename or move that file.")
                   .arg(path, entry->deviceFileName(), file),
               nimbrel::Warning, QStringLiteral("Log file under another log's name"));
    }
}

void OrvDeviceLogProducer::notifyReleased(const QString &path, const QString &name,
                                          const QString &other, bool otherDevice)
{
    const QString title = QStringLiteral("Local copy of log file written over");
    if (otherDevice) {
        notify(QStringLiteral("The file at %1 is a log of the device %2, not of %3, so it is no "
                              "longer the local copy of %4. Move that file out of the folder, then "
                              "download %4 again.")
                   .arg(path, other, m_serialNumber, name),
               nimbrel::Warning, title);
        return;
    }
    notify(QStringLiteral("The file at %1 holds the log %2 of this device, not %3, so it is no "
                          "longer the local copy of %3. Rename or move that file, then download %3 "
                          "again.")
               .arg(path, other, name),
           nimbrel::Warning, title);
}

OrvDeviceLogEntry *OrvDeviceLogProducer::addOrUpdateLocalFile(const QString &path)
{
    const QFileInfo info(path);
    QString key = OrvDeviceLogEntry::readLogMetadataValue(path, QStringLiteral("fileName"))
        + QStringLiteral(".zlf");
    if (key == QLatin1String(".zlf")) {
        if (!info.fileName().endsWith(QLatin1String(".zlf")))
            return nullptr;
        key = info.fileName();
    }
    OrvDeviceLogEntry *entry = stayingEntry(key);
    QString localPath = info.absoluteFilePath();
    bool copied = false;
    if (info.absoluteDir() != QDir(m_deviceFolder.absolutePath())) {
        localPath = m_deviceFolder.absoluteFilePath(info.fileName());
        if (!QFile::copy(path, localPath))
            return nullptr;
        copied = true;
    }
    // Read again, a row's copy stays with its row (a renamed copy's header may name no log).
    if (OrvDeviceLogEntry *holder = entryWithCopy(localPath))
        return holder;
    if (!entry)
        return addEntry(new OrvDeviceLogEntry(nullptr, m_serialNumber, localPath, m_trash));
    // A second copy of a log whose row has a sound one belongs to no row: taking it would leave
    // the first in the library under no row, or make it the row of two.
    if (entry->hasLocalFile() && entry->isLocalFileValid()) {
        if (copied)
            m_trash->moveToTrash(localPath, nullptr);
        return nullptr;
    }
    if (!entry->attachLocalFile(localPath)) {
        QString error;
        // A copy left in the library folder belongs to no row: the person is told where it is.
        if (copied && !m_trash->moveToTrash(localPath, &error))
            notify(QStringLiteral("%1 was not added to the library, and its copy at %2 could not "
                                  "be moved to the trash: %3. Delete the copy yourself.")
                       .arg(path, localPath, error),
                   nimbrel::Warning, QStringLiteral("Removing log file failed"));
        return nullptr;
    }
    return entry;
}

OrvDeviceLogEntry *OrvDeviceLogProducer::addEntry(OrvDeviceLogEntry *entry)
{
    if (!entry->accepted()) {
        delete entry;
        return nullptr;
    }
    int row = 0;
    const QList<OrvDeviceLogEntry *> &list = m_entries->toList();
    while (row < list.size() && list.at(row)->logCounter() <= entry->logCounter())
        ++row;
    m_entries->insert(row, entry);
    connect(entry, &OrvDeviceLogEntry::RequestRemove, this, &OrvDeviceLogProducer::removeLog,
            Qt::QueuedConnection);
    connect(entry, &OrvDeviceLogEntry::DownloadFromOrvDevice, this,
            &OrvDeviceLogProducer::startOrvDeviceDownloadLog);
    connect(entry, &OrvDeviceLogEntry::RemoveOnOrvDevice, this,
            &OrvDeviceLogProducer::QueryPeltoFileRemove);
    connect(entry, &OrvDeviceLogEntry::RenameOnOrvDevice, this,
            &OrvDeviceLogProducer::QueryPeltoFileRename);
    connect(entry, &OrvDeviceLogEntry::localCopyReleased, this,
            [this, entry](const QString &path, const QString &other, bool otherDevice) {
                notifyReleased(path, entry->deviceFileName(), other, otherDevice);
            });
    return entry;
}

void OrvDeviceLogProducer::handleOrvDeviceLogDirListCompleted(
    FileControlChannel::ResponseCode response, QList<FileControlChannel::DirEntry> dirEntries)
{
    if (response != FileControlChannel::Success) {
        notify(kFailedUnknown);
        return;
    }
    // Answered after whatever the device was still sending.
    m_listedOnChannel = true;
    m_unfinishedName.clear();
    QList<OrvDeviceLogEntry *> seen;
    for (const FileControlChannel::DirEntry &dirEntry : std::as_const(dirEntries)) {
        if (dirEntry.type != FileControlChannel::FileType
            || dirEntry.name.section(u'.', -1) != QLatin1String("zlf"))
            continue;
        // The name becomes part of a local path when the file is downloaded.
        if (!FileControlChannel::isSafeName(dirEntry.name)) {
            qCDebug(lcOrvDeviceLogProducer) << "Skipped a device log named" << dirEntry.name;
            continue;
        }
        const OrvDeviceLogEntry::DeviceFile file{ dirEntry.name, qint64(dirEntry.size) };
        // A row that let go of its only copy just now leaves: a listed log gets a row of its own.
        OrvDeviceLogEntry *entry = stayingEntry(dirEntry.name);
        if (entry) {
            // The device is still sending it: the listing does not set its download back.
            const bool sending = isBeingDownloaded(entry);
            const float progress = entry->getDownloadProgress();
            entry->updateFromDevice(&file);
            if (sending)
                entry->setDownloadProgress(progress);
        } else
            entry = addEntry(new OrvDeviceLogEntry(nullptr, m_serialNumber, file, m_trash));
        if (entry)
            seen << entry;
    }
    for (OrvDeviceLogEntry *entry : m_entries->toList()) {
        if (entry->isOnDevice() && !seen.contains(entry))
            entry->updateFromDevice(nullptr);
    }
    // Judged at each listing as when they were read: the header's name, not the size alone.
    recheckLocalCopies();
    releaseCopiesUnderOtherNames();
    emit LogListChanged();
}

void OrvDeviceLogProducer::resetDownload(const QString &filePath)
{
    if (OrvDeviceLogEntry *entry = entryForPath(filePath)) {
        entry->setDownloadProgress(0);
        entry->endDownload();
    }
}

void OrvDeviceLogProducer::notifyNotStarted(const QString &name)
{
    const QString text = m_device
        ? QStringLiteral("The download of %1 did not start: the device's files are not open now. "
                         "Download it again once the device is connected.")
        : QStringLiteral("The download of %1 did not start: the device is not connected. "
                         "Download it again once it is connected.");
    notifyNotDownloaded(m_serialNumber, { name }, text.arg(name));
}

void OrvDeviceLogProducer::startNextWaitingDownload()
{
    while (m_downloadInFlight.isEmpty() && !m_waitingDownloads.isEmpty()) {
        const QString name = m_waitingDownloads.takeFirst();
        // Its row left meanwhile, and the queue told why: nothing waits for the file.
        if (findEntryByName(name))
            startOrvDeviceDownloadLog(name);
    }
}

void OrvDeviceLogProducer::startOrvDeviceDownloadLog(const QString &filePath)
{
    // Every way out without a download ends it on the entry (endDownload): the download queue
    // waits for that, or for the file.
    const QString name = lastPart(filePath);
    // Nothing to fetch: its copy is in the library ("Download all selected" asks for every row).
    // A damaged copy stays too (the device's file would be written over the person's), and the
    // person is told what to do.
    if (OrvDeviceLogEntry *entry = findEntryByName(name); entry && entry->hasLocalFile()) {
        const QFileInfo copy(entry->localFileUrl().toLocalFile());
        const bool sound = entry->recheckLocalCopy();
        // Let go of as another log's (and told so): under this log's name it still blocks the
        // download; a renamed copy does not.
        if (entry->hasLocalFile() || copy == QFileInfo(m_deviceFolder.absoluteFilePath(name))) {
            if (!sound && entry->hasLocalFile()) {
                notify(QStringLiteral("%1 was not downloaded: its copy in the library at %2 is "
                                      "damaged. Delete the local copy, then download it again.")
                           .arg(name, entry->localFileUrl().toLocalFile()));
            }
            resetDownload(filePath);
            return;
        }
    }
    if (!m_device || !m_channel) {
        notifyNotStarted(name);
        resetDownload(filePath);
        return;
    }
    if (!m_device->isAppStateSafeForDownload()) {
        notify(QStringLiteral("Can't download log file while a model is running on the device. "
                              "Please stop the model before retrying."));
        resetDownload(filePath);
        return;
    }
    const QString localPath = m_deviceFolder.absoluteFilePath(name);
    if (!FileControlChannel::isSafeName(name)) {
        resetDownload(filePath);
        return;
    }
    // The device sends one file at a time: a download asked while another is still with it (the
    // row of that one left the list meanwhile) waits for its end, then starts.
    if (!m_downloadInFlight.isEmpty()) {
        if (!m_waitingDownloads.contains(name))
            m_waitingDownloads << name;
        return;
    }
    // A file in the library is not fetched again, and the channel would refuse to overwrite it.
    if (QFileInfo::exists(localPath) && takeUpLocalFile(name, localPath)) {
        resetDownload(filePath);
        return;
    }
    // A row downloaded before (its copy deleted since) still reads that download's end: the new
    // one starts from nothing, or the row would show it done while the device has sent nothing.
    if (OrvDeviceLogEntry *entry = findEntryByName(name))
        entry->setDownloadProgress(0);
    setDownloadInFlight(name);
    QPointer<FileControlChannel> channel = m_channel;
    const QString devicePath = kDeviceLogFolder + u'/' + name;
    // Queued like the other requests; the channel's refusal is the reply it will never send.
    QMetaObject::invokeMethod(
        this,
        [this, channel, devicePath, localPath, name] {
            if (channel && channel == m_channel
                && channel->downloadFile(devicePath, localPath) == 0)
                return;
            if (m_downloadInFlight == name)
                setDownloadInFlight(QString());
            resetDownload(name);
        },
        Qt::QueuedConnection);
}

OrvDeviceLogProducer::FoundFile
OrvDeviceLogProducer::judgeHeader(const QString &path, const QString &name, QString *other) const
{
    const QFileInfo info(path);
    if (!info.isFile())
        return info.exists() ? FoundFile::NotAFile : FoundFile::Missing;
    // Judged against the log asked for, not looked up by the header: a file whose header names
    // another log lies under this log's name, and taking it up as that other log's copy would
    // hide that log's own copy.
    const QString serial = OrvDeviceLogEntry::readLogMetadataValue(path, QStringLiteral("serial"));
    const QString logName
        = OrvDeviceLogEntry::readLogMetadataValue(path, QStringLiteral("fileName"));
    if (!serial.isEmpty() && serial != m_serialNumber) {
        *other = serial;
        return FoundFile::OtherDevice;
    }
    if (!serial.isEmpty() && !logName.isEmpty() && logName + QStringLiteral(".zlf") != name) {
        *other = logName + QStringLiteral(".zlf");
        return FoundFile::OtherLog;
    }
    // This log (a header naming no log stands for the log of the file's own name, which is this
    // one's), or one whose header cannot tell (unreadable, or naming no device): the entry
    // attaches the latter as damaged.
    return FoundFile::ThisLog;
}

OrvDeviceLogProducer::FoundFile
OrvDeviceLogProducer::takeAsLocalCopy(OrvDeviceLogEntry *entry, const QString &path, QString *other)
{
    const FoundFile found = judgeHeader(path, entry->deviceFileName(), other);
    if (found != FoundFile::ThisLog)
        return found;
    // Refused only when the file changed or went since it was judged.
    if (!entry->attachLocalFile(path) || !entry->hasLocalFile())
        return FoundFile::Missing;
    return entry->isLocalFileValid() ? FoundFile::ThisLog : FoundFile::Damaged;
}

OrvDeviceLogProducer::FoundFile
OrvDeviceLogProducer::takeAsLeftLogsCopy(const QString &name, const QString &path, QString *other)
{
    const FoundFile found = judgeHeader(path, name, other);
    if (found != FoundFile::ThisLog)
        return found;
    // A row as the listing made it, then gone from the device: the same judgement of the file
    // as any listed log's, and the row named by the download, whatever the header says.
    auto *entry = new OrvDeviceLogEntry(
        nullptr, m_serialNumber, OrvDeviceLogEntry::DeviceFile{ name, QFileInfo(path).size() },
        m_trash);
    if (!entry->accepted() || !entry->attachLocalFile(path) || !entry->hasLocalFile()) {
        delete entry; // an empty file, or one gone since it was judged
        return FoundFile::Missing;
    }
    entry->updateFromDevice(nullptr);
    const bool valid = entry->isLocalFileValid();
    if (!addEntry(entry))
        return FoundFile::Missing;
    emit LogListChanged();
    return valid ? FoundFile::ThisLog : FoundFile::Damaged;
}

void OrvDeviceLogProducer::notifyFound(FoundFile found, const QString &path, const QString &name,
                                       const QString &other, bool downloaded)
{
    switch (found) {
    case FoundFile::ThisLog:
        if (!downloaded) {
            notify(QStringLiteral("The log file at %1 was already in the library. It is now the "
                                  "local copy of this log and was not downloaded again.")
                       .arg(path),
                   nimbrel::Info, QStringLiteral("Log file already in the library"));
        }
        return;
    case FoundFile::Damaged:
        if (downloaded) {
            notify(QStringLiteral("The log file %1 was downloaded to %2, but it is damaged: you "
                                  "cannot export it to Matlab. Delete the local copy of %1, then "
                                  "download it again.")
                       .arg(name, path));
            return;
        }
        notify(QStringLiteral("The log file at %1 is damaged: you cannot export it to Matlab, and "
                              "%2 was not downloaded again. Delete the local copy of %2, then "
                              "download it again.")
                   .arg(path, name));
        return;
    case FoundFile::OtherLog:
        notify(QStringLiteral("The file at %1 holds the log %2 of this device, not %3, so %3 was "
                              "not downloaded. Rename or move that file, then download %3 again.")
                   .arg(path, other, name));
        return;
    case FoundFile::OtherDevice:
        notify(QStringLiteral("The file at %1 is a log of the device %2, not of %3, so %4 was not "
                              "downloaded. Move that file out of the folder, then download %4 "
                              "again.")
                   .arg(path, other, m_serialNumber, name));
        return;
    case FoundFile::NotAFile:
        notify(QStringLiteral("A folder lies at %1, where %2 would be downloaded to, so it was not "
                              "downloaded. Rename or move that folder, then download %2 again.")
                   .arg(path, name));
        return;
    case FoundFile::Missing:
        notifyDownloadFailed(m_serialNumber, name, FileControlChannel::HostFailure);
        return;
    }
}

bool OrvDeviceLogProducer::takeUpLocalFile(const QString &name, const QString &localPath)
{
    OrvDeviceLogEntry *requested = findEntryByName(name);
    if (!requested
        || (requested->hasLocalFile()
            && QFileInfo(requested->localFileUrl().toLocalFile()) == QFileInfo(localPath)))
        return true; // already the row's local copy: nothing new to tell
    // Put into the folder by hand since the folder was read: a download that silently did nothing
    // would leave the person guessing, and the file may well be the very log asked for. Whatever
    // else it is, the download cannot go on while it takes the log's name.
    QString other;
    const FoundFile found = takeAsLocalCopy(requested, localPath, &other);
    if (found == FoundFile::Missing)
        return false;
    notifyFound(found, localPath, name, other, false);
    return true;
}

void OrvDeviceLogProducer::handleDownloadProgressUpdate(float progress, const QString &fileName)
{
    OrvDeviceLogEntry *entry = entryForPath(fileName);
    if (!entry)
        return;
    entry->setDownloadProgress(progress);
    setCurrentDownloadEntry(entry);
}

void OrvDeviceLogProducer::setCurrentDownloadEntry(OrvDeviceLogEntry *entry)
{
    if (entry == m_currentDownload)
        return;
    disconnect(m_currentDownloadConnection);
    m_currentDownload = entry;
    if (entry)
        m_currentDownloadConnection
            = connect(entry, &OrvDeviceLogEntry::DownloadProgressChanged, this,
                      &OrvDeviceLogProducer::CurrentDownloadProgressChanged);
    emit CurrentDownloadProgressChanged();
}

void OrvDeviceLogProducer::setDownloadInFlight(const QString &name)
{
    const bool wasRunning = !m_downloadInFlight.isEmpty();
    m_downloadInFlight = name;
    if (wasRunning == !name.isEmpty())
        return;
    // From the event loop: the download that ended is settled first.
    if (name.isEmpty() && !m_waitingDownloads.isEmpty())
        QMetaObject::invokeMethod(this, &OrvDeviceLogProducer::startNextWaitingDownload,
                                  Qt::QueuedConnection);
    if (!name.isEmpty())
        m_downloadingOn = m_device;
    const QPointer<Pelto> device = m_downloadingOn;
    if (name.isEmpty())
        m_downloadingOn = nullptr;
    emit DownloadRunning(device.data(), !name.isEmpty());
}

void OrvDeviceLogProducer::rememberUnfinished(const QString &name)
{
    m_unfinishedName = name;
    m_unfinishedBytes = -1;
    if (const OrvDeviceLogEntry *entry = findEntryByName(name); entry && entry->size() > 0)
        m_unfinishedBytes
            = entry->size() - qint64(double(entry->getDownloadProgress()) * double(entry->size()));
}

void OrvDeviceLogProducer::setUnfinishedDownload(const QPair<QString, qint64> &download)
{
    m_unfinishedName = download.first;
    m_unfinishedBytes = download.second;
    emit DeviceBusyChanged();
}

void OrvDeviceLogProducer::handleLeftoverDownload(qint64 bytes, bool running)
{
    // Told by a channel let go since: its rest no longer holds this list's device.
    if (!m_channel || sender() != m_channel)
        return;
    m_leftoverBytes = running ? bytes : 0;
    if (!running)
        m_unfinishedName.clear();
    emit DeviceBusyChanged();
}

QString OrvDeviceLogProducer::deviceBusyText() const
{
    if (m_leftoverBytes == 0)
        return QString();
    const auto mib
        = [](qint64 bytes) { return QString::number(double(bytes) / 1048576.0, 'f', 1); };
    const QString then = m_listedOnChannel
        ? QStringLiteral("Downloads asked meanwhile start once it has sent it.")
        : QStringLiteral("Its logs are listed once it has sent it.");
    if (m_unfinishedName.isEmpty())
        return QStringLiteral("The device is still sending the rest of a download that ended "
                              "early: %1 MiB so far. %2")
            .arg(mib(m_leftoverBytes), then);
    if (m_unfinishedBytes > m_leftoverBytes)
        return QStringLiteral("The device is still sending the rest of %1, whose download ended "
                              "early: %2 of about %3 MiB. %4")
            .arg(m_unfinishedName, mib(m_leftoverBytes), mib(m_unfinishedBytes), then);
    return QStringLiteral("The device is still sending the rest of %1, whose download ended "
                          "early: %2 MiB so far. %3")
        .arg(m_unfinishedName, mib(m_leftoverBytes), then);
}

QString OrvDeviceLogProducer::linkEndText() const
{
    // The person's own "Disconnect Wi-Fi" is no lost connection.
    return m_device && m_device->disconnectRequested()
        ? QStringLiteral("the device was disconnected")
        : QStringLiteral("the connection to the device was lost");
}

void OrvDeviceLogProducer::endCutOffDownload()
{
    const QString name = m_downloadInFlight;
    rememberUnfinished(name);
    setDownloadInFlight(QString());
    notifyNotDownloaded(m_serialNumber, { name },
                        QStringLiteral("The download of %1 was cut off: %2. Download it again "
                                       "once the device is connected.")
                            .arg(name, linkEndText()));
    // The entry goes back to 0 (or leaves with the device), which ends the queue's command.
    if (m_currentDownload)
        m_currentDownload->setDownloadProgress(0);
    resetDownload(name);
    setCurrentDownloadEntry(nullptr);
}

QStringList OrvDeviceLogProducer::queuedDownloads() const
{
    QStringList names;
    for (OrvDeviceLogEntry *entry : m_entries->toList()) {
        // A queued export of a local copy needs no device. The flag is the queue's: set exactly
        // while a command for the row waits. A waiting export the queue names itself.
        if (entry->downloadWaits() && !entry->hasLocalFile())
            names << entry->deviceFileName();
    }
    return names;
}

void OrvDeviceLogProducer::notifyQueuedDownloadsDropped(const QStringList &names)
{
    qCWarning(lcOrvDeviceLogProducer).noquote()
        << "Queued downloads did not run, the link to the device ended:"
        << names.join(QStringLiteral(", "));
    if (names.size() == 1) {
        notifyNotDownloaded(m_serialNumber, names,
                            QStringLiteral("The queued download of %1 did not run: %2. Download "
                                           "it again once the device is connected.")
                                .arg(names.first(), linkEndText()));
        return;
    }
    notifyNotDownloaded(
        m_serialNumber, names,
        QStringLiteral("The queued downloads of %1 and %2 did not run: %3. Download them again "
                       "once the device is connected.")
            .arg(names.first(names.size() - 1).join(QStringLiteral(", ")), names.last(),
                 linkEndText()));
}

void OrvDeviceLogProducer::handleOrvDeviceDownloadLogCompleted(
    FileControlChannel::ResponseCode response, const QString &outputFilePath)
{
    // One download, one outcome: a report for none in flight is of one already settled (or one
    // this list did not ask for).
    if (m_downloadInFlight.isEmpty())
        return;
    if (response == FileControlChannel::CutOff) {
        endCutOffDownload();
        return;
    }
    const QString name = m_downloadInFlight;
    setDownloadInFlight(QString());
    if (response == FileControlChannel::Success && !outputFilePath.isEmpty()) {
        // Written under this log's name, so judged as this log's file: it goes to the row the
        // download was asked for, or, when that row left meanwhile (a listing without it), to
        // that log's row come back; never to a row its header names.
        QString other;
        OrvDeviceLogEntry *requested = findEntryByName(name);
        const FoundFile found = requested ? takeAsLocalCopy(requested, outputFilePath, &other)
                                          : takeAsLeftLogsCopy(name, outputFilePath, &other);
        if (found == FoundFile::ThisLog || found == FoundFile::Damaged) {
            notifyFound(found, outputFilePath, name, other, true);
            // Earlier words that it was not downloaded are no longer true.
            if (found == FoundFile::ThisLog)
                takeBackNotDownloaded(m_serialNumber, name);
            setCurrentDownloadEntry(nullptr);
            if (OrvDeviceLogEntry *entry = findEntryByName(name))
                entry->endDownload();
            return;
        }
        if (found != FoundFile::Missing) {
            notifyFound(found, outputFilePath, name, other, true);
            endFailedDownload(name);
            return;
        }
    }
    if (response != FileControlChannel::Success)
        qCDebug(lcOrvDeviceLogProducer) << "Could not download log file from device";
    // Only a file that is there can be pointed at: a refused or cut-off download keeps none (the
    // channel drops what had arrived).
    if (!outputFilePath.isEmpty() && QFileInfo::exists(outputFilePath))
        notifyFileProblem(outputFilePath);
    else
        notifyDownloadFailed(m_serialNumber, name, response);
    if (response == FileControlChannel::HostFailure)
        rememberUnfinished(name);
    endFailedDownload(name);
}

void OrvDeviceLogProducer::endFailedDownload(const QString &name)
{
    // An error before the first chunk leaves no current entry: the request's own entry is reset.
    if (m_currentDownload)
        m_currentDownload->setDownloadProgress(0);
    resetDownload(name);
    setCurrentDownloadEntry(nullptr);
}

void OrvDeviceLogProducer::QueryPeltoFileRemove(const QString &filePath)
{
    if (!m_channel)
        return;
    m_pendingRemovals << filePath;
    if (m_pendingRemovals.size() == 1) {
        emit deletingOnDeviceChanged();
        m_channel->removeFile(filePath);
    }
}

void OrvDeviceLogProducer::handleOrvDeviceRemoveLogCompleted(
    FileControlChannel::ResponseCode response, const QString &removedLogPath)
{
    if (m_pendingRemovals.isEmpty())
        return;
    if (response == FileControlChannel::Success) {
        if (OrvDeviceLogEntry *entry = entryForPath(removedLogPath))
            entry->updateFromDevice(nullptr);
        m_pendingRemovals.removeFirst();
        if (!m_pendingRemovals.isEmpty()) {
            if (m_channel)
                m_channel->removeFile(m_pendingRemovals.first());
            return;
        }
    } else {
        qCDebug(lcOrvDeviceLogProducer) << "Could not remove log file on device";
        m_pendingRemovals.clear();
    }
    emit deletingOnDeviceChanged();
}

void OrvDeviceLogProducer::handleOrvDeviceRenameLogCompleted(
    FileControlChannel::ResponseCode response, const QString &renamedLogPath)
{
    if (response != FileControlChannel::Success)
        qCDebug(lcOrvDeviceLogProducer) << "Could not rename log file on device";
    else if (entryForPath(renamedLogPath))
        qCDebug(lcOrvDeviceLogProducer) << "File on device renamed";
}

void OrvDeviceLogProducer::handleOrvDeviceAvailableStorageCompleted(
    FileControlChannel::ResponseCode response, uint64_t totalSize, uint64_t freeSize,
    filectrlpayload::AvailableStorage::FSStatus status)
{
    if (response != FileControlChannel::Success || int(status) != 2) {
        qCDebug(lcOrvDeviceLogProducer) << "Could not initialise device storage info";
        return;
    }
    m_totalStorage = totalSize;
    m_freeStorage = freeSize;
    emit SizeInfoChanged();
}

void OrvDeviceLogProducer::removeAllLocalLogs()
{
    for (OrvDeviceLogEntry *entry : m_entries->toList())
        entry->removeLocalFile();
}

void OrvDeviceLogProducer::removeAllPeltoLogs()
{
    QStringList kept;
    for (OrvDeviceLogEntry *entry : m_entries->toList()) {
        if (!entry->isOnDevice())
            continue;
        if (isBeingDownloaded(entry))
            kept << entry->deviceFileName();
        else
            entry->removeFileOnDevice();
    }
    notifyKeptWhileDownloading(kept);
}

bool OrvDeviceLogProducer::isBeingDownloaded(const OrvDeviceLogEntry *entry) const
{
    return !m_downloadInFlight.isEmpty() && entry->deviceFileName() == m_downloadInFlight;
}

void OrvDeviceLogProducer::notifyKeptWhileDownloading(const QStringList &names)
{
    // Deleting the file the device is sending would cut its download off half-way.
    for (const QString &name : names) {
        notify(QStringLiteral("The device copy of %1 was not deleted: it is being downloaded. "
                              "Delete it once the download has ended.")
                   .arg(name),
               nimbrel::Warning, QStringLiteral("Deleting log file failed"));
    }
}

void OrvDeviceLogProducer::removeSelectedPeltoLogs(const QModelIndexList &selection)
{
    QList<QPointer<OrvDeviceLogEntry>> chosen;
    for (const QModelIndex &index : selection)
        chosen << qobject_cast<OrvDeviceLogEntry *>(index.data(Qt::UserRole).value<QObject *>());
    QStringList kept;
    for (const QPointer<OrvDeviceLogEntry> &entry : std::as_const(chosen)) {
        if (!entry || !entry->isOnDevice())
            continue;
        if (isBeingDownloaded(entry))
            kept << entry->deviceFileName();
        else
            entry->removeFileOnDevice();
    }
    notifyKeptWhileDownloading(kept);
}

void OrvDeviceLogProducer::removeLog(OrvDeviceLogEntry *self)
{
    if (m_entries->indexOf(self) < 0)
        return;
    if (self == m_currentDownload)
        setCurrentDownloadEntry(nullptr);
    m_entries->remove(self);
    if (m_removalCounter > 0 && --m_removalCounter > 0)
        return;
    emit LogListChanged();
    if (!m_device && m_entries->count() == 0)
        emit RequestRemove(this);
}

void OrvDeviceLogProducer::setSortColumn(const QByteArray &column_name, Qt::SortOrder order)
{
    const int role = m_entries->roleForName(column_name);
    m_proxy->setSortRole(role < 0 ? 0 : role);
    m_proxy->sort(0, order);
}

void OrvDeviceLogProducer::setFilterQuery(const QString &filter_query)
{
    m_proxy->setFilterRegularExpression(
        QRegularExpression(QRegularExpression::wildcardToRegularExpression(
                               filter_query, QRegularExpression::UnanchoredWildcardConversion),
                           QRegularExpression::CaseInsensitiveOption));
}

QItemSelection OrvDeviceLogProducer::getAllLogsSelection()
{
    return getRangeLogsSelection(0, m_proxy->rowCount() - 1);
}

QItemSelection OrvDeviceLogProducer::getRangeLogsSelection(int A, int B)
{
    const int first = std::max(0, std::min(A, B));
    const int last = std::min(m_proxy->rowCount() - 1, std::max(A, B));
    if (last < first)
        return {};
    return QItemSelection(m_proxy->index(first, 0), m_proxy->index(last, 0));
}
