#pragma once

#include "OrvDeviceLogEntry.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QUrl>

class LogCommand;

// Runs log commands (downloads, downloads with conversion) one at a time, oldest first. The log
// screen makes one.
//
// A command ends with its first complete(); later ones, and those of commands that are not
// running, are ignored. The next command starts in a later turn of the event loop, so commands
// that complete inside execute() never nest.
//
// Ownership: commands have no parent; the queue deletes them (later) when they complete, are
// unscheduled or cleared, and with itself. GUI thread only.
class LogCommandQueue : public QObject
{
    Q_OBJECT
    // The entry whose command runs (null when none does): its download is with the device and
    // can no longer be cancelled, so rows offer neither a download nor a cancel for it.
    Q_PROPERTY(OrvDeviceLogEntry *runningEntry READ runningEntry NOTIFY runningEntryChanged)

public:
    explicit LogCommandQueue(QObject *parent = nullptr);
    ~LogCommandQueue() override;

    Q_INVOKABLE void scheduleDownload(OrvDeviceLogEntry *entry);
    // The MAT file goes into folder, named after the log with ".mat" appended.
    Q_INVOKABLE void scheduleDownloadAndParse(OrvDeviceLogEntry *entry, const QUrl &folder);
    Q_INVOKABLE void scheduleCommand(LogCommand *command);
    Q_INVOKABLE bool unschedule(OrvDeviceLogEntry *entry);
    // Not for QML: given an entry, QML would call this overload, which finds no such command,
    // and a row's "Cancel queued download" would cancel nothing.
    bool unschedule(LogCommand *command);
    Q_INVOKABLE void clearSchedule();

    bool isScheduled(OrvDeviceLogEntry *entry) const;
    int pendingCount() const { return int(m_pending.size()); }
    LogCommand *runningCommand() const { return m_running; }
    OrvDeviceLogEntry *runningEntry() const;

public slots:
    // Ends the running command, as its complete() does.
    void commandComplete();

signals:
    void queueComplete();
    void runningEntryChanged();

private:
    void processNext();
    void finishCommand(LogCommand *command);
    void setRunning(LogCommand *command);

    QList<LogCommand *> m_pending;
    LogCommand *m_running = nullptr;
};
