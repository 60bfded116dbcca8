#include "LogCommandQueue.h"

#include "ErrorHandler.h"
#include "LogDownloadAndParseCommand.h"
#include "LogDownloadCommand.h"
#include "OrvDeviceLogEntry.h"

#include <QDateTime>
#include <QDir>
#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcLogCommandQueue, "Staging.LogCommandQueue")

namespace {

LogQueueRules::Id idOf(LogCommand *command)
{
    return LogQueueRules::Id(command);
}

LogQueueRules::Gone goneFor(OrvDeviceLogEntry::LeaveReason reason)
{
    switch (reason) {
    case OrvDeviceLogEntry::LeaveReason::DeviceCopyDeleted:
        return LogQueueRules::Gone::DeviceCopyDeleted;
    case OrvDeviceLogEntry::LeaveReason::LocalCopyDeleted:
        return LogQueueRules::Gone::LocalCopyDeleted;
    case OrvDeviceLogEntry::LeaveReason::NotOnDevice:
        return LogQueueRules::Gone::NotOnDevice;
    case OrvDeviceLogEntry::LeaveReason::LinkEnded:
        return LogQueueRules::Gone::LinkEnded;
    case OrvDeviceLogEntry::LeaveReason::None:
        break;
    }
    return LogQueueRules::Gone::Other;
}

} // namespace

LogCommandQueue::LogCommandQueue(QObject *parent)
    : QObject(parent)
{ }

LogCommandQueue::~LogCommandQueue()
{
    // Their rows stop showing them queued while the rows are here.
    const QList<LogCommand *> commands = m_commands.values();
    m_commands.clear();
    for (const QMetaObject::Connection &connection : std::as_const(m_entryConnections))
        disconnect(connection);
    for (LogCommand *command : commands) {
        disconnect(command, nullptr, this, nullptr);
        if (OrvDeviceLogEntry *entry = command->entry())
            entry->setQueued(false);
        delete command;
    }
}

void LogCommandQueue::showQueued(OrvDeviceLogEntry *entry)
{
    if (!entry)
        return;
    int downloads = 0;
    int exports = 0;
    for (const LogQueueRules::Command &pending : m_rules.pending()) {
        LogCommand *command = m_commands.value(pending.id);
        if (!command || command->entry() != entry)
            continue;
        if (pending.kind == LogQueueRules::Kind::Export)
            ++exports;
        else
            ++downloads;
    }
    entry->setQueuedCommands(downloads, exports);
}

bool LogCommandQueue::isScheduled(OrvDeviceLogEntry *entry) const
{
    if (!entry)
        return false;
    for (const LogQueueRules::Command &pending : m_rules.pending()) {
        LogCommand *command = m_commands.value(pending.id);
        if (command && command->entry() == entry)
            return true;
    }
    return false;
}

LogCommand *LogCommandQueue::runningCommand() const
{
    return m_commands.value(m_rules.running());
}

OrvDeviceLogEntry *LogCommandQueue::runningEntry() const
{
    LogCommand *command = runningCommand();
    return command ? command->entry() : nullptr;
}

bool LogCommandQueue::fetchesFor(OrvDeviceLogEntry *entry) const
{
    QList<LogQueueRules::Id> ids{ m_rules.running() };
    for (const LogQueueRules::Command &pending : m_rules.pending())
        ids << pending.id;
    for (LogQueueRules::Id id : std::as_const(ids)) {
        LogCommand *command = m_commands.value(id);
        if (!command || command->entry() != entry)
            continue;
        auto *exporting = qobject_cast<LogDownloadAndParseCommand *>(command);
        if (!exporting || !exporting->fetchesNothing())
            return true;
    }
    return false;
}

void LogCommandQueue::scheduleDownload(OrvDeviceLogEntry *entry)
{
    if (!entry || fetchesFor(entry))
        return;
    take(new LogDownloadCommand(entry), LogQueueRules::Kind::Download, false);
}

void LogCommandQueue::scheduleDownloadAndParse(OrvDeviceLogEntry *entry, const QUrl &folder)
{
    if (!entry)
        return;
    const QUrl output = QUrl::fromLocalFile(folder.toLocalFile() + u'/' + entry->getLocalFileName()
                                            + QStringLiteral(".mat"));
    // Only the same export, waiting, with the device or converting, adds nothing: that file
    // will be written. Any other is a file the person asked for: an export behind a waiting or
    // running download of the row converts what that download brings, one to another folder is
    // written there too.
    // The same export waiting for a local copy the person has deleted since would write nothing:
    // asked again, it fetches the log at its turn.
    for (LogCommand *command : std::as_const(m_commands)) {
        auto *other = qobject_cast<LogDownloadAndParseCommand *>(command);
        if (!other || other->entry() != entry || other->outputLocation() != output)
            continue;
        if (other->fetchesNothing()) {
            other->fetchWhenTurnComes();
            m_rules.fetches(idOf(other));
        }
        return;
    }
    take(new LogDownloadAndParseCommand(entry, output), LogQueueRules::Kind::Export,
         entry->hasLocalFile());
}

void LogCommandQueue::scheduleCommand(LogCommand *command)
{
    if (!command || m_commands.contains(idOf(command)))
        return;
    OrvDeviceLogEntry *entry = command->entry();
    take(command, LogQueueRules::Kind::Download, entry && entry->hasLocalFile());
}

void LogCommandQueue::take(LogCommand *command, LogQueueRules::Kind kind, bool exportsLocalCopy)
{
    const LogQueueRules::Id id = idOf(command);
    m_commands.insert(id, command);
    // From the start, not from its turn: a waiting command whose log leaves the list would
    // otherwise find nothing to run when its turn comes, and hold the queue for ever.
    connect(command, &LogCommand::complete, this, [this, id, command] {
        apply(m_rules.completed(id, command->succeeded(), command->finishesLater()));
    });
    connect(command, &LogCommand::finished, this,
            [this, id, command] { apply(m_rules.finished(id, command->succeeded())); });
    OrvDeviceLogEntry *entry = command->entry();
    LogQueueRules::Command rules{ id, kind, QString(), exportsLocalCopy };
    if (entry) {
        rules.name = entry->deviceFileName().isEmpty() ? entry->getLocalFileName()
                                                       : entry->deviceFileName();
        // Asked in the turn its row asked to leave (Export on a row whose device copy was just
        // deleted, "Download all selected" with it among them): nothing will run it.
        if (entry->removalRequested()) {
            apply(m_rules.refuse(rules, goneFor(entry->leaveReason())));
            return;
        }
        m_entryConnections.insert(
            id,
            connect(entry, &OrvDeviceLogEntry::RequestRemove, this,
                    [this, id](OrvDeviceLogEntry *self) {
                        apply(m_rules.logGone(id, goneFor(self->leaveReason())));
                    }));
        m_entryConnections.insert(id, connect(entry, &QObject::destroyed, this, [this, id] {
                                      apply(m_rules.logGone(id, LogQueueRules::Gone::Other));
                                  }));
    }
    apply(m_rules.schedule(rules));
    showQueued(entry);
}

bool LogCommandQueue::unschedule(OrvDeviceLogEntry *entry)
{
    // The row's one "Cancel" stands for everything that waits for it (a download and the
    // exports asked behind it).
    QList<LogCommand *> waiting;
    for (const LogQueueRules::Command &pending : m_rules.pending()) {
        LogCommand *command = m_commands.value(pending.id);
        if (command && command->entry() == entry)
            waiting << command;
    }
    bool cancelled = false;
    for (LogCommand *command : std::as_const(waiting)) {
        // Its file, asked for in a folder dialog maybe long ago, is named: the cancel stood where
        // the row's Export had been.
        const auto *exporting = qobject_cast<LogDownloadAndParseCommand *>(command);
        const QString told = exporting
            ? QStringLiteral("The queued export of %1 to %2 was cancelled: that MAT file is not "
                             "written.")
                  .arg(entry->deviceFileName().isEmpty() ? entry->getLocalFileName()
                                                         : entry->deviceFileName(),
                       exporting->outputLocation().toLocalFile())
            : QString();
        if (!unschedule(command))
            continue;
        cancelled = true;
        if (!told.isEmpty()) {
            ErrorHandler::instance()->pushNotification(
                nimbrel::Info, AbstractNotification::NimbrelLab,
                QStringLiteral("Log export cancelled"), told, QStringLiteral("Log downloader"),
                QDateTime::currentDateTime());
        }
    }
    return cancelled;
}

bool LogCommandQueue::unschedule(LogCommand *command)
{
    qCDebug(lcLogCommandQueue) << "unschedule()" << m_rules.pending().size();
    LogQueueRules::Effects effects;
    if (!m_rules.unschedule(idOf(command), &effects))
        return false;
    apply(effects);
    return true;
}

void LogCommandQueue::clearSchedule()
{
    apply(m_rules.clear());
}

void LogCommandQueue::selectedDeviceChanged(const QString &serialNumber)
{
    QList<LogQueueRules::Id> dropped;
    for (const LogQueueRules::Command &pending : m_rules.pending()) {
        LogCommand *command = m_commands.value(pending.id);
        OrvDeviceLogEntry *entry = command ? command->entry() : nullptr;
        if (!entry || entry->serialNumber() == serialNumber)
            continue;
        // A log in the library needs no device: an export converts the copy, a download of it
        // ("Download all selected" asks for every row) has nothing to fetch.
        if (entry->hasLocalFile())
            continue;
        dropped << pending.id;
    }
    apply(m_rules.deselected(dropped));
}

QString LogCommandQueue::lastRunSummary() const
{
    const int notDone = m_rules.notDoneInRun();
    if (notDone == 0)
        return QStringLiteral("All queued log files are downloaded");
    if (notDone == 1)
        return QStringLiteral("1 queued log file was not downloaded or exported: the "
                              "notifications say why.");
    return QStringLiteral("%1 queued log files were not downloaded or exported: the notifications "
                          "say why.")
        .arg(notDone);
}

void LogCommandQueue::commandComplete()
{
    LogCommand *command = runningCommand();
    apply(m_rules.completed(m_rules.running(), command ? command->succeeded() : true));
}

void LogCommandQueue::apply(const LogQueueRules::Effects &effects)
{
    QList<QPointer<OrvDeviceLogEntry>> touched;
    for (LogQueueRules::Id id : effects.ended) {
        LogCommand *command = m_commands.take(id);
        if (!command)
            continue;
        touched << command->entry();
        disconnect(command, nullptr, this, nullptr);
        for (const QMetaObject::Connection &connection : m_entryConnections.values(id))
            disconnect(connection);
        m_entryConnections.remove(id);
        command->deleteLater();
    }
    if (LogCommand *next = m_commands.value(effects.execute))
        touched << next->entry();
    // Before anything is told: a row that shows "queued" holds a command that waits.
    for (const QPointer<OrvDeviceLogEntry> &entry : std::as_const(touched))
        showQueued(entry);
    if (effects.runningChanged)
        emit runningEntryChanged();
    for (const LogQueueRules::Notice &notice : effects.notices) {
        qCWarning(lcLogCommandQueue).noquote() << notice.text;
        ErrorHandler::instance()->pushNotification(
            nimbrel::Warning, AbstractNotification::NimbrelLab, notice.title, notice.text,
            QStringLiteral("Log downloader"), QDateTime::currentDateTime());
    }
    if (effects.queueComplete)
        emit queueComplete();
    if (effects.advanceLater) {
        // From the event loop: a command that completes inside execute() would otherwise start
        // the next one before its own execute() has returned, and a chain of such commands would
        // recurse.
        QMetaObject::invokeMethod(
            this, [this] { apply(m_rules.advance()); }, Qt::QueuedConnection);
    }
    if (effects.execute) {
        if (LogCommand *command = m_commands.value(effects.execute))
            command->execute();
    }
}
