#pragma once

#include <QDateTime>
#include <QFile>
#include <QObject>
#include <QString>
#include <QUrl>

class LogParser;

namespace platform {
class Trash;
}

// One log of a device: a file in the device's "/log" folder, a downloaded copy in the local
// library, or both. The device log list makes the entries and forwards their requests (download,
// removal on the device) to the device; the log screen shows them.
//
// Threading: GUI thread only. A conversion runs on the shared conversion thread (see
// LogConversionThread) and reports back through queued signals.
class OrvDeviceLogEntry : public QObject
{
    Q_OBJECT
    Q_PROPERTY(int logCounter READ logCounter CONSTANT)
    Q_PROPERTY(QString fileName READ getLocalFileName NOTIFY FileNameChanged)
    Q_PROPERTY(QString modelName READ getModelName NOTIFY FileNameChanged)
    Q_PROPERTY(bool hasOnOrvDeviceLink READ isOnDevice NOTIFY IsOnOrvDeviceChanged)
    Q_PROPERTY(bool hasLocalFile READ hasLocalFile NOTIFY HasLocalFileChanged)
    Q_PROPERTY(bool isLocalFileValid READ isLocalFileValid NOTIFY validLocalFileChanged)
    Q_PROPERTY(QString fileSize READ getFileSize NOTIFY fileSizeChanged)
    Q_PROPERTY(int fileSizeBytes READ getFileSizeBytes NOTIFY fileSizeChanged)
    Q_PROPERTY(QDateTime createDate READ createDate NOTIFY createDateChanged)
    Q_PROPERTY(QString serialNumber READ serialNumber CONSTANT)
    Q_PROPERTY(bool selected READ selected WRITE setSelected NOTIFY selectedChanged)
    Q_PROPERTY(bool queuedForDownload READ getQueuedForDownload NOTIFY queuedForDownloadChanged)
    // What waits for it in the queue, so that its one cancel says what it withdraws: downloads
    // alone, and exports (each to its own MAT file).
    Q_PROPERTY(int queuedDownloads READ queuedDownloads NOTIFY queuedCommandsChanged)
    Q_PROPERTY(int queuedExports READ queuedExports NOTIFY queuedCommandsChanged)
    // Read when it asks to leave (RequestRemove), by whoever holds on to it past that.
    Q_PROPERTY(QString leftBecause READ leftBecause)
    Q_PROPERTY(float downloadProgress READ getDownloadProgress NOTIFY DownloadProgressChanged)
    Q_PROPERTY(float parseProgress READ getParseProgress NOTIFY parseProgressChanged)
    // From the request on: a conversion may wait its turn on the shared thread, progress 0.
    Q_PROPERTY(bool converting READ isConverting NOTIFY convertingChanged)
    Q_PROPERTY(QString tag1 READ tag1 WRITE setTag1 NOTIFY Tag1Changed)
    Q_PROPERTY(QString tag2 READ tag2 WRITE setTag2 NOTIFY Tag2Changed)
    Q_PROPERTY(QString tag3 READ tag3 WRITE setTag3 NOTIFY Tag3Changed)
    Q_PROPERTY(QString tag4 READ tag4 WRITE setTag4 NOTIFY Tag4Changed)

public:
    // A device's directory entry: what a listing of its "/log" folder gives.
    struct DeviceFile
    {
        QString name;
        qint64 size = 0;
    };
    // Why the entry asked its list to remove it (a queued command for it tells the person).
    enum class LeaveReason {
        None,
        DeviceCopyDeleted,
        LocalCopyDeleted,
        NotOnDevice, // a listing of the device no longer holds the file
        LinkEnded, // its device went
    };

    // trash: where removeLocalFile moves the file (the system's when null).
    OrvDeviceLogEntry(QObject *parent, const QString &serialNumber, const QString &localFilePath,
                      platform::Trash *trash = nullptr);
    OrvDeviceLogEntry(QObject *parent, const QString &serialNumber, const DeviceFile &deviceFile,
                      platform::Trash *trash = nullptr);
    ~OrvDeviceLogEntry() override;

    bool accepted() const { return m_accepted; }
    int logCounter() const { return m_logCounter; }
    QString deviceFileName() const { return m_deviceFileName; }
    bool isOnDevice() const { return m_onDevice; }
    bool hasLocalFile() const;
    bool isLocalFileValid() const { return m_localFileValid; }
    // Whether the local copy is still sound, looked at again now as it was read first: a copy
    // whose header now names another log or another device is this log's no longer (let go of,
    // localCopyReleased), one that cannot be read or whose size is not the one it was judged with
    // (the device's listed size, or its own when it was attached) is marked damaged.
    bool recheckLocalCopy();
    // Lets go of the local copy: the file stays where it lies, and the entry shows the device's
    // file. An entry the device does not hold leaves the list.
    void releaseLocalCopy();
    QUrl localFileUrl() const { return m_localFileUrl; }
    qint64 size() const { return m_size; }
    QDateTime createDate() const { return m_createDate; }
    QString serialNumber() const { return m_serialNumber; }
    bool selected() const { return m_selected; }
    void setSelected(bool selected);
    bool removalRequested() const { return m_removalRequested; }
    LeaveReason leaveReason() const { return m_leaveReason; }
    LogParser *parser() const { return m_parser; }
    // A conversion was started and has not ended yet.
    bool isConverting() const { return m_converting; }
    QString tag1() const { return m_tags[0]; }
    QString tag2() const { return m_tags[1]; }
    QString tag3() const { return m_tags[2]; }
    QString tag4() const { return m_tags[3]; }

    // Set by the download queue: whether a command of it waits for this log.
    void setQueued(bool queued);
    // Set by the download queue: how many of its commands wait for this log, by kind; queued
    // while any does.
    void setQueuedCommands(int downloads, int exports);
    int queuedDownloads() const { return m_queuedDownloads; }
    int queuedExports() const { return m_queuedExports; }
    // Why it asked its list to remove it, in words for the person ("the connection to the
    // device was lost"); empty while it stays.
    QString leftBecause() const;
    // The device list says a download asked for this log has ended, whatever came of it (a file,
    // a failure, or none started): DownloadEnded. The queue's command waits for exactly this; a
    // progress of 0 may come from a listing while the device still sends the file.
    void endDownload();

    // Makes the file at `path` this log's local copy: false, and nothing attached, when its
    // header names another log or another device. A header that names no log stands for the log
    // of the file's own name. A header that cannot be read, or names no device, attaches the file
    // as a damaged copy.
    bool attachLocalFile(const QString &path);
    // Without a file: the device does not hold it (`absent` says why: not listed, or the device
    // went).
    void updateFromDevice(const DeviceFile *deviceFile,
                          LeaveReason absent = LeaveReason::NotOnDevice);

    // The value of one metadata key of a log file; empty when absent, for a legacy file, or when
    // the file cannot be read.
    static QString readLogMetadataValue(const QString &path, const QString &key);

public slots:
    QString getLocalFileName() const;
    QString getModelName() const;
    QString getFileSize() const;
    int getFileSizeBytes() const { return int(m_size); }
    bool getQueuedForDownload() const { return m_queued; }
    // Whether one of the commands waiting for it is a download (an export that does not run is
    // named by the queue itself).
    bool downloadWaits() const { return m_queued && m_queuedDownloads > 0; }
    float getDownloadProgress() const { return m_downloadProgress; }
    float getParseProgress() const { return m_parseProgress; }

    void downloadLog();
    // False, with a notification, when the file could not be moved to the trash: it stays.
    bool removeLocalFile();
    void removeFileOnDevice();
    // Renames the local copy in its own folder; a name holding a path is refused.
    bool renameFile(const QString &newName);
    // False when no conversion started: one of this log is under way, or it has no copy.
    bool parseLog(const QString &outputFilePath);
    void setParseProgress(float progress);
    void setDownloadProgress(float progress);
    void setTag1(const QString &tag);
    void setTag2(const QString &tag);
    void setTag3(const QString &tag);
    void setTag4(const QString &tag);

signals:
    void RequestRemove(OrvDeviceLogEntry *self);
    void DownloadFromOrvDevice(const QString &filePath);
    void RemoveOnOrvDevice(const QString &filePath);
    void RenameOnOrvDevice(const QString &filePath, const QString &newFileName);
    void FileNameChanged(const QString &fileName);
    void IsOnOrvDeviceChanged(bool onDevice);
    void HasLocalFileChanged(bool hasLocalFile);
    void validLocalFileChanged(bool valid);
    // recheckLocalCopy let go of the file at `path`: its header names the log `other` of this
    // device, or (`otherDevice`) a log of the device whose serial number is `other`.
    void localCopyReleased(const QString &path, const QString &other, bool otherDevice);
    void createDateChanged();
    void queuedForDownloadChanged(bool queued);
    void queuedCommandsChanged();
    void DownloadProgressChanged(float progress);
    void DownloadEnded();
    void parseProgressChanged(float progress);
    void convertingChanged(bool converting);
    // A conversion this entry started has ended (`ok`: its file is written); comes before
    // convertingChanged(false), so whoever starts the next conversion then does not hear this
    // one's end as its own.
    void conversionEnded(bool ok);
    void Tag1Changed(const QString &tag);
    void Tag2Changed(const QString &tag);
    void Tag3Changed(const QString &tag);
    void Tag4Changed(const QString &tag);
    void selectedChanged(bool selected);
    void fileSizeChanged();

private:
    void readLocalFile();
    void markDamaged();
    void takeNameFields(const QString &name);
    void requestRemove(LeaveReason reason);
    void conversionFinished(bool ok);

    platform::Trash *m_trash;
    bool m_accepted = false;
    QString m_serialNumber;
    int m_logCounter = 0;
    QString m_deviceFileName;
    bool m_onDevice = false;
    QFile m_localFile;
    QString m_localFileName;
    QUrl m_localFileUrl;
    bool m_localFileValid = true;
    qint64 m_size = 0;
    QDateTime m_createDate;
    bool m_queued = false;
    int m_queuedDownloads = 0;
    int m_queuedExports = 0;
    float m_downloadProgress = 0;
    float m_parseProgress = 0;
    LogParser *m_parser = nullptr;
    // The MAT file the running conversion writes.
    QString m_outputPath;
    bool m_converting = false;
    bool m_selected = false;
    bool m_removalRequested = false;
    LeaveReason m_leaveReason = LeaveReason::None;
    QString m_tags[4];
};
