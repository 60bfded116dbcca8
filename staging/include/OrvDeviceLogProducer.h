#pragma once

#include "FileControlChannel.h"
#include "OrvDeviceLogEntry.h"
#include "Pelto.h"
#include "QOlm.h"

#include <QDir>
#include <QItemSelection>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSortFilterProxyModel>
#include <QStringList>

namespace platform {
class Trash;
}

using OrvDeviceLogEntryList = qolm::QOlm<OrvDeviceLogEntry>;

// The log library of one device serial number: the ".zlf" files in its folder of "LogData"
// merged with the files in the device's "/log" folder while the device is attached, one entry per
// file name. Carries out listing, download, removal and the storage query over the device's
// file-control channel.
//
// Names that come from the device (file names, the serial number) become local paths only when
// they are plain names: anything else is skipped. Every download asked for ends on its entry
// (OrvDeviceLogEntry::endDownload), with a file, without one (its progress set back to 0), or
// without starting; that is what ends the download queue's command. The device sends one file at a
// time: a download asked while another is in flight waits for it. A download has one outcome:
// complete, failed, or cut off by the end of the link or of the file access (told once),
// whichever the list learns first.
//
// Threading: GUI thread only; the channel's replies arrive through queued connections, except
// how a download goes and ends, which arrive directly.
class OrvDeviceLogProducer : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QSortFilterProxyModel *orvDeviceLogEntryList READ entryProxy NOTIFY LogListChanged)
    Q_PROPERTY(QString serialNumber READ serialNumber CONSTANT)
    Q_PROPERTY(qulonglong totalStorageSize READ totalStorageSize NOTIFY SizeInfoChanged)
    Q_PROPERTY(float usedStorage READ usedStorage NOTIFY SizeInfoChanged)
    Q_PROPERTY(bool deviceIsConnected READ deviceIsConnected NOTIFY DeviceConnected)
    Q_PROPERTY(QString deviceType READ deviceType NOTIFY DeviceTypeChanged)
    Q_PROPERTY(float currentDownloadProgress READ currentDownloadProgress NOTIFY
                   CurrentDownloadProgressChanged)
    Q_PROPERTY(bool deletingOnDevice READ deletingOnDevice NOTIFY deletingOnDeviceChanged)
    // Why the device answers nothing now and what comes by itself, or empty.
    Q_PROPERTY(QString deviceBusyText READ deviceBusyText NOTIFY DeviceBusyChanged)

public:
    // logRoot: the "LogData" folder; the device folder is made in it. trash: for refused files
    // (the system's when null).
    OrvDeviceLogProducer(QObject *parent, const QString &serialNumber, const QDir &logRoot,
                         platform::Trash *trash = nullptr);
    ~OrvDeviceLogProducer() override;

    bool isValid() const { return m_valid; }
    QString serialNumber() const { return m_serialNumber; }
    QDir deviceFolder() const { return m_deviceFolder; }
    OrvDeviceLogEntryList *entries() const { return m_entries; }
    QSortFilterProxyModel *entryProxy() const { return m_proxy; }
    qulonglong totalStorageSize() const { return m_totalStorage / 1000; }
    float usedStorage() const;
    bool deviceIsConnected() const { return m_device != nullptr; }
    QString deviceType() const;
    float currentDownloadProgress() const;
    bool deletingOnDevice() const { return !m_pendingRemovals.isEmpty(); }
    QString deviceBusyText() const;
    // The last download that ended before the device had sent it (its name, about how many bytes
    // the device still had to send, -1 unknown); the log library keeps it for the device's next
    // list when this one goes with the device.
    QPair<QString, qint64> unfinishedDownload() const { return { m_unfinishedName, m_unfinishedBytes }; }
    void setUnfinishedDownload(const QPair<QString, qint64> &download);
    OrvDeviceLogEntry *findEntryByName(const QString &name) const;
    // The entry whose progress currentDownloadProgress shows, or null; either way
    // CurrentDownloadProgressChanged tells that the shown progress may have changed.
    void setCurrentDownloadEntry(OrvDeviceLogEntry *entry);

    void setDevice(Pelto *device, bool visible);
    void setVisible(bool visible);
    OrvDeviceLogEntry *addOrUpdateLocalFile(const QString &path);

public slots:
    void removeAllLocalLogs();
    void removeAllPeltoLogs();
    void removeSelectedPeltoLogs(const QModelIndexList &selection);
    void initOrvDeviceLogs();
    void initLocalLogs();
    void setSortColumn(const QByteArray &column_name, Qt::SortOrder order);
    void setFilterQuery(const QString &filter_query);
    QItemSelection getAllLogsSelection();
    QItemSelection getRangeLogsSelection(int A, int B);
    void QueryPeltoFileRemove(const QString &filePath);
    void removeLog(OrvDeviceLogEntry *self);
    void setFileControlChannel(FileControlChannel *fileControlChannel);
    void startOrvDeviceDownloadLog(const QString &filePath);
    void handleDownloadProgressUpdate(float progress, const QString &fileName);
    void handleOrvDeviceLogDirListCompleted(FileControlChannel::ResponseCode response,
                                            QList<FileControlChannel::DirEntry> dirEntries);
    void handleOrvDeviceDownloadLogCompleted(FileControlChannel::ResponseCode response,
                                             const QString &outputFilePath);
    void handleOrvDeviceRemoveLogCompleted(FileControlChannel::ResponseCode response,
                                           const QString &removedLogPath);
    void handleOrvDeviceRenameLogCompleted(FileControlChannel::ResponseCode response,
                                           const QString &renamedLogPath);
    // The device sends the rest of a download nobody waits for any more, or has ended it.
    void handleLeftoverDownload(qint64 bytes, bool running);
    void
    handleOrvDeviceAvailableStorageCompleted(FileControlChannel::ResponseCode response,
                                             uint64_t totalSize, uint64_t freeSize,
                                             filectrlpayload::AvailableStorage::FSStatus status);

signals:
    void RequestRemove(OrvDeviceLogProducer *self);
    void LogListChanged();
    void SizeInfoChanged();
    void DeviceConnected(bool connected);
    void DeviceTypeChanged();
    void deletingOnDeviceChanged();
    void DeviceBusyChanged();
    void QueryPeltoFileControl(bool openService);
    void QueryPeltoLogList(const QString &filePath);
    void QueryPeltoFileRename(const QString &filePath, const QString &newFileName);
    void QueryAvailableStorage();
    void CurrentDownloadProgressChanged();
    // A download goes to the device's channel, or has its outcome.
    void DownloadRunning(const OrvDevice *device, bool running);

private:
    bool isBeingDownloaded(const OrvDeviceLogEntry *entry) const;
    void notifyKeptWhileDownloading(const QStringList &names);
    OrvDeviceLogEntry *addEntry(OrvDeviceLogEntry *entry);
    OrvDeviceLogEntry *entryForPath(const QString &path) const;
    // The row of the log `name` that does not leave, or null.
    OrvDeviceLogEntry *stayingEntry(const QString &name) const;
    // The entry whose local copy is the file at `path`, or null.
    OrvDeviceLogEntry *entryWithCopy(const QString &path) const;
    // Each local copy looked at again as it was read first (recheckLocalCopy).
    void recheckLocalCopies();
    // A copy that lies under the name of another log of the list (its header names the row's log)
    // is the copy of neither: the row lets go of it, so every row acts on the log it shows.
    void releaseCopiesUnderOtherNames();
    void notifyReleased(const QString &path, const QString &name, const QString &other,
                        bool otherDevice);
    void resetDownload(const QString &filePath);
    // What a file lying where a log's local copy belongs is to that log. Missing: nothing usable
    // lies there (gone, or empty).
    enum class FoundFile { ThisLog, Damaged, OtherLog, OtherDevice, NotAFile, Missing };
    // What the header of the file at `path` says it is to the log `name` of this device: ThisLog
    // stands for that log or a damaged copy of it, which only attaching tells apart.
    FoundFile judgeHeader(const QString &path, const QString &name, QString *other) const;
    // The file at `path` becomes the local copy of `entry` when it is that log, a damaged one
    // included (shown as damaged, so the person can delete it); it is never attached to another
    // entry, whatever its header names. `other` receives the other log's name or the other
    // device's serial number. ThisLog and Damaged mean the file is now the entry's copy.
    FoundFile takeAsLocalCopy(OrvDeviceLogEntry *entry, const QString &path, QString *other);
    // The same for the downloaded file of the log `name` whose row left during the download
    // (the device listed it no more): it comes back as that log's row, off the device.
    FoundFile takeAsLeftLogsCopy(const QString &name, const QString &path, QString *other);
    // Tells the person what lies at `path`, where the log `name` was to be, and what to do;
    // `downloaded` when the device has just sent it.
    void notifyFound(FoundFile found, const QString &path, const QString &name,
                     const QString &other, bool downloaded);
    // The file `localPath` lies where the download of the device file `name` would go: it becomes
    // that entry's local copy when it is that log, and the person is told what became of it.
    // False when nothing lies there after all, so the download can go ahead.
    bool takeUpLocalFile(const QString &name, const QString &localPath);
    void endCutOffDownload();
    // A download that ended here while the device goes on sending it: what the device still has
    // to send of it, for when the rest comes.
    void rememberUnfinished(const QString &name);
    // The device file name of the download the channel runs; empty: none runs.
    void setDownloadInFlight(const QString &name);
    // A download that ended without a local copy: its entry's progress goes back to 0.
    void endFailedDownload(const QString &name);
    // The link or the file access ended: its running download is cut off, downloads waiting for
    // it and pending removals are dropped, and, when the device goes (`deviceGoes`), the person is
    // told in one notice which queued downloads will not run.
    void dropChannel(bool deviceGoes);
    void notifyNotStarted(const QString &name);
    // Why the link ended, for the person: lost, or disconnected by them.
    QString linkEndText() const;
    // The device sends one file at a time: the next download asked meanwhile starts.
    void startNextWaitingDownload();
    // The device files of the entries whose download waits in a queue.
    QStringList queuedDownloads() const;
    void notifyQueuedDownloadsDropped(const QStringList &names);
    QString readDeviceTypeFile(const QString &key, const QString &defaultValue) const;
    bool writeDeviceTypeFile(const QString &key, const QString &value);

    bool m_valid = false;
    QString m_serialNumber;
    QDir m_deviceFolder;
    platform::Trash *m_trash;
    OrvDeviceLogEntryList *m_entries;
    QSortFilterProxyModel *m_proxy;
    QPointer<Pelto> m_device;
    QPointer<FileControlChannel> m_channel;
    QList<QMetaObject::Connection> m_channelConnections;
    QPointer<OrvDeviceLogEntry> m_currentDownload;
    QMetaObject::Connection m_currentDownloadConnection;
    QString m_downloadInFlight; // device file name of the download the channel runs
    QStringList m_waitingDownloads; // asked while another was in flight, oldest first
    QPointer<Pelto> m_downloadingOn;
    bool m_visible = false;
    int m_removalCounter = 0;
    quint64 m_totalStorage = 0;
    quint64 m_freeStorage = 0;
    QStringList m_pendingRemovals;
    // The last download that ended before the device had sent it, and about how much was left.
    QString m_unfinishedName;
    qint64 m_unfinishedBytes = -1;
    qint64 m_leftoverBytes = 0; // of the rest the channel receives now; 0 while none comes
    bool m_listedOnChannel = false; // the device's listing came on the open channel
};
