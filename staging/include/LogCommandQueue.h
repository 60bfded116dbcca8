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
// What a row shows comes from here, one truth: its "queued" flag is set exactly while a command
// for it waits, and runningEntry names the row whose command runs. A download asked for a row
// that has a command waiting or running adds nothing (that one fetches the log), unless that
// command is an export of a local copy deleted since, which fetches nothing; an export adds a
// command unless the same export (same file) waits, runs or converts (the same export waiting
// for a deleted copy then fetches the log), so every MAT file asked for is written or its
// command says why not. The queue's run is complete once the conversions its
// exports started have ended too.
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
    // Cancels every command that waits for the row; each export it withdraws is named in a
    // notice.
    Q_INVOKABLE bool unschedule(OrvDeviceLogEntry *entry);
    // Not for QML: given an entry, QML would call this overload, which finds no such command,
    // and a row's "Cancel queued download" would cancel nothing.
    bool unschedule(LogCommand *command);
    Q_INVOKABLE void clearSchedule();
    // The page now works with the device `serialNumber` (empty: none). Waiting commands for
    // another device's logs cannot run and end, and the person is told once which; a command for
    // a log in the library needs no device and waits on.
    Q_INVOKABLE void selectedDeviceChanged(const QString &serialNumber);
    // What the page tells the person when the queue says it is complete.
    Q_INVOKABLE QString lastRunSummary() const;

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
    // The row's "queued" flag follows the waiting commands.
    void showQueued(OrvDeviceLogEntry *entry);
    // A command for the row waits or runs that will fetch its log (or finds it in the library):
    // a download asked now adds nothing.
    bool fetchesFor(OrvDeviceLogEntry *entry) const;

    LogQueueRules m_rules;
    // Every command not ended yet, waiting or running, by its id in the rules.
    QHash<LogQueueRules::Id, LogCommand *> m_commands;
    QMultiHash<LogQueueRules::Id, QMetaObject::Connection> m_entryConnections;
};
