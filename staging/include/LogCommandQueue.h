#pragma once

#include "LogQueueRules.h"
#include "OrvDeviceLogEntry.h"

#include <QHash>
#include <QMultiHash>

#include <QList>
#include <QObject>
#include <QPointer>
#include <QUrl>

class LogCommand;

// Runs log commands (downloads, downloads with conversion) one at a time, oldest first. The log
// screen makes one. Which command runs, and which end without running, is decided by
// LogQueueRules; this object carries the events there and its answers out.
//
// A command ends with its first complete() while it runs; those of commands still waiting are
// ignored. A waiting command whose log leaves the list ends at once, and the person is told. The
// next command starts in a later turn of the event loop, so commands that complete inside
// execute() never nest.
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
    int pendingCount() const { return int(m_rules.pending().size()); }
    LogCommand *runningCommand() const;
    OrvDeviceLogEntry *runningEntry() const;

public slots:
    // Ends the running command, as its complete() does.
    void commandComplete();

signals:
    void queueComplete();
    void runningEntryChanged();

private:
    void take(LogCommand *command, LogQueueRules::Kind kind, bool exportsLocalCopy);
    void apply(const LogQueueRules::Effects &effects);

    LogQueueRules m_rules;
    // Every command not ended yet, waiting or running, by its id in the rules.
    QHash<LogQueueRules::Id, LogCommand *> m_commands;
    QMultiHash<LogQueueRules::Id, QMetaObject::Connection> m_entryConnections;
};
