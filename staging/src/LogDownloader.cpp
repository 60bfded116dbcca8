/*
 * Keeps one log producer per device serial number. Subfolders of the log root, connecting devices
 * and added log files all go through findOrCreateProducer, so a serial number gets one producer
 * however it turns up. A producer asks for its own removal; removeDevice then unlinks it, clears
 * the selection if it was selected and keeps an unfinished download for a later producer of the
 * same serial number.
 */
#include "LogDownloader.h"

#include "DesktopShell.h"
#include "FolderShowing.h"
#include "Pelto.h"

#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcLogDownloader, "Staging.LogDownloader")

LogDownloader::LogDownloader(const QDir &logRoot, QObject *parent, platform::DesktopShell *shell,
                             platform::Trash *trash)
    : QObject(parent)
    , m_producers(new OrvDeviceLogProducerList)
    , m_logRoot(logRoot)
    , m_shell(shell ? shell : platform::DesktopShell::system())
    , m_trash(trash)
{
    // Qt can only watch a path that exists, so a missing root gets neither watcher nor first scan.
    if (!m_logRoot.exists())
        return;
    m_watcher = new QFileSystemWatcher({ m_logRoot.absolutePath() }, this);
    connect(m_watcher, &QFileSystemWatcher::directoryChanged, this,
            &LogDownloader::handleFolderChanged);
    connect(m_watcher, &QFileSystemWatcher::fileChanged, this, &LogDownloader::handleFolderChanged);
    scanFolder();
}

LogDownloader::~LogDownloader()
{
    const QList<OrvDeviceLogProducer *> producers = m_producers->toList();
    // Emptied first, so that a lookup made while the producers are being deleted cannot find one
    // that is already gone.
    m_producers->clear();
    qDeleteAll(producers);
    delete m_producers;
}

void LogDownloader::scanFolder()
{
    // Each folder name is taken as a serial number. Known ones just return their producer, so a
    // rescan after a folder change adds no duplicates.
    const QStringList folders
        = m_logRoot.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks);
    for (const QString &folder : folders) {
        if (!findOrCreateProducer(folder)) {
            qCDebug(lcLogDownloader)
                << "Could not add log folder due to not validness or no available logs files";
            return;
        }
    }
    emit LogDeviceListChanged();
}

void LogDownloader::handleFolderChanged()
{
    scanFolder();
    qCDebug(lcLogDownloader) << "folder changed DataGrabber";
}

OrvDeviceLogProducer *LogDownloader::producerFor(const QString &serialNumber) const
{
    for (OrvDeviceLogProducer *producer : m_producers->toList()) {
        if (producer->serialNumber() == serialNumber)
            return producer;
    }
    return nullptr;
}

OrvDeviceLogProducer *LogDownloader::findOrCreateProducer(const QString &serialNumber)
{
    if (OrvDeviceLogProducer *producer = producerFor(serialNumber))
        return producer;
    auto *producer = new OrvDeviceLogProducer(this, serialNumber, m_logRoot, m_trash);
    if (!producer->isValid()) {
        delete producer;
        return nullptr;
    }
    // Taken only after the validity check, so a producer that is thrown away does not use up the
    // saved download.
    if (m_unfinished.contains(serialNumber))
        producer->setUnfinishedDownload(m_unfinished.take(serialNumber));
    m_producers->append(producer);
    // Queued, so the producer's own code has returned before it is unlinked, and a loop over the
    // producers does not have the list change under it.
    connect(producer, &OrvDeviceLogProducer::RequestRemove, this, &LogDownloader::removeDevice,
            Qt::QueuedConnection);
    connect(producer, &OrvDeviceLogProducer::DownloadRunning, this,
            &LogDownloader::DownloadRunning);
    return producer;
}

void LogDownloader::orvDeviceConnected(const OrvDevice *device, bool isConnected)
{
    if (!device)
        return;
    // A device that is not a Pelto casts to nullptr; its producer is still looked up or made, but
    // gets no device.
    auto *pelto = qobject_cast<Pelto *>(const_cast<OrvDevice *>(device));
    if (isConnected) {
        OrvDeviceLogProducer *producer = findOrCreateProducer(device->getSerialNumber());
        if (!producer) {
            qCDebug(lcLogDownloader) << "Could not create new OrvDevice log folder";
            return;
        }
        producer->setDevice(pelto, m_visible);
        emit LogDeviceListChanged();
        return;
    }
    if (OrvDeviceLogProducer *producer = producerFor(device->getSerialNumber()))
        producer->setDevice(nullptr, m_visible);
}

void LogDownloader::addLogFile(const QString &filePath)
{
    QFile file(filePath);
    // Opened only to see that it can be read; the metadata reader takes the path.
    if (!file.open(QIODevice::ReadOnly))
        return;
    file.close();
    const QString serial
        = OrvDeviceLogEntry::readLogMetadataValue(filePath, QStringLiteral("serial"));
    if (OrvDeviceLogProducer *producer = findOrCreateProducer(serial))
        producer->addOrUpdateLocalFile(filePath);
}

void LogDownloader::setSelectedProducer(OrvDeviceLogProducer *producer)
{
    if (producer == m_selected)
        return;
    m_selected = producer;
    emit SelectedLogDeviceChanged();
}

void LogDownloader::setSelectedDevice(const OrvDevice *device)
{
    if (!device) {
        // The device panel stops showing a download of a device that is no longer selected.
        if (m_selected)
            m_selected->setCurrentDownloadEntry(nullptr);
        m_selected = nullptr;
        emit SelectedLogDeviceChanged();
        refresh();
        return;
    }
    OrvDeviceLogProducer *producer = producerFor(device->getSerialNumber());
    if (!producer)
        return;
    m_selected = producer;
    // Selecting a device again must not connect it twice, or one unmount would refresh several
    // times. Qt::UniqueConnection does not work with lambdas, hence the list.
    if (auto *pelto = qobject_cast<const Pelto *>(device); pelto && !m_mscWatched.contains(pelto)) {
        m_mscWatched << pelto;
        connect(pelto, &Pelto::MscStatusChanged, this, [this](bool mounted) {
            if (!mounted)
                refresh();
        });
        // A later device at the same address must not pass for one already watched.
        connect(pelto, &QObject::destroyed, this, [this, pelto] { m_mscWatched.removeAll(pelto); });
    }
    emit SelectedLogDeviceChanged();
}

void LogDownloader::setVisibility(bool isVisible)
{
    // Kept for devices that connect later: setDevice receives it.
    m_visible = isVisible;
    for (OrvDeviceLogProducer *producer : m_producers->toList())
        producer->setVisible(isVisible);
}

void LogDownloader::refresh()
{
    for (OrvDeviceLogProducer *producer : m_producers->toList()) {
        producer->initOrvDeviceLogs();
        producer->initLocalLogs();
    }
}

void LogDownloader::setFilterQuery(const QString &filter_query)
{
    for (OrvDeviceLogProducer *producer : m_producers->toList())
        producer->setFilterQuery(filter_query);
}

void LogDownloader::removeDevice(OrvDeviceLogProducer *self)
{
    // A second request for the same producer may already be queued; it stops here, before it can
    // touch the counter.
    if (m_producers->indexOf(self) < 0)
        return;
    if (self == m_selected) {
        m_selected = nullptr;
        emit SelectedLogDeviceChanged();
    }
    if (!self->unfinishedDownload().first.isEmpty())
        m_unfinished.insert(self->serialNumber(), self->unfinishedDownload());
    m_producers->remove(self);
    self->deleteLater();
    // Removals in a batch tell listeners once: with a counter of 3, the first two return here and
    // the third sends the signal. With a counter of 0, a removal sends it at once.
    if (m_removalCounter > 0 && --m_removalCounter > 0)
        return;
    emit LogDeviceListChanged();
}

// The result is 1 when showFolder succeeds, otherwise 0.
int LogDownloader::openExplorerWindowLogs()
{
    return showFolder(*m_shell, m_logRoot.absolutePath(), QStringLiteral("Log downloader")) ? 1 : 0;
}
