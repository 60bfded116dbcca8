#include "LogQueueRules.h"

namespace {

QString why(LogQueueRules::Gone gone)
{
    switch (gone) {
    case LogQueueRules::Gone::DeviceCopyDeleted:
        return QStringLiteral("its copy on the device was deleted");
    case LogQueueRules::Gone::LocalCopyDeleted:
        return QStringLiteral("its local copy was deleted");
    case LogQueueRules::Gone::NotOnDevice:
        return QStringLiteral("the device no longer holds it");
    case LogQueueRules::Gone::LinkEnded:
        return QStringLiteral("the connection to the device was lost");
    case LogQueueRules::Gone::Deselected:
        return QStringLiteral("its device is no longer the selected one");
    case LogQueueRules::Gone::Other:
        break;
    }
    return QStringLiteral("it left the log list");
}

LogQueueRules::Notice notDone(const LogQueueRules::Command &command, LogQueueRules::Gone gone)
{
    if (command.exportsLocalCopy) {
        return { QStringLiteral("Log conversion failed"),
                 QStringLiteral("The queued export of %1 to Matlab did not run: %2.")
                     .arg(command.name, why(gone)) };
    }
    const QString what = command.kind == LogQueueRules::Kind::Export
        ? QStringLiteral("download and export")
        : QStringLiteral("download");
    return {
        QStringLiteral("Downloading log file failed"),
        QStringLiteral("The queued %1 of %2 did not run: %3.").arg(what, command.name, why(gone))
    };
}

QString joinNames(const QStringList &names)
{
    if (names.size() < 2)
        return names.join(QString());
    return QStringLiteral("%1 and %2")
        .arg(names.first(names.size() - 1).join(QStringLiteral(", ")), names.last());
}

// One notice for the waiting commands a change of the selected device took off.
LogQueueRules::Notice notDoneDeselected(const QList<LogQueueRules::Command> &commands)
{
    // A log with a download and an export waiting is named once.
    QStringList names;
    bool exports = false;
    const LogQueueRules::Command *mostAsked = &commands.first();
    for (const LogQueueRules::Command &command : commands) {
        if (!names.contains(command.name))
            names << command.name;
        if (command.kind == LogQueueRules::Kind::Export) {
            exports = true;
            mostAsked = &command;
        }
    }
    if (names.size() == 1) {
        LogQueueRules::Notice notice = notDone(*mostAsked, LogQueueRules::Gone::Deselected);
        notice.text += QStringLiteral(" Ask for it again once its device is selected.");
        return notice;
    }
    return { QStringLiteral("Downloading log file failed"),
             QStringLiteral("The queued %1 of %2 did not run: their device is no longer the "
                            "selected one. Ask for them again once their device is selected.")
                 .arg(exports ? QStringLiteral("downloads and exports")
                              : QStringLiteral("downloads"),
                      joinNames(names)) };
}

} // namespace

bool LogQueueRules::isPending(Id id) const
{
    for (const Command &command : m_pending) {
        if (command.id == id)
            return true;
    }
    return false;
}

LogQueueRules::Effects LogQueueRules::schedule(const Command &command)
{
    Effects effects;
    if (command.id == 0 || command.id == m_running || isPending(command.id))
        return effects;
    m_pending.append(command);
    if (!m_running)
        startNext(effects);
    return effects;
}

LogQueueRules::Effects LogQueueRules::refuse(const Command &command, Gone why)
{
    Effects effects;
    effects.ended << command.id;
    effects.notices << notDone(command, why);
    // Part of the run the person's click asked for: when none runs, it is a run of its own, and
    // its end says that a log was not downloaded.
    ++m_notDone;
    m_completeOwed = true;
    if (!m_running && m_pending.isEmpty())
        effects.advanceLater = true;
    return effects;
}

LogQueueRules::Effects LogQueueRules::completed(Id id, bool succeeded, bool finishesLater)
{
    Effects effects;
    if (id == 0 || id != m_running)
        return effects;
    if (!finishesLater) {
        endRunning(effects, succeeded);
        return effects;
    }
    // Its turn is over; how it went is known once its work ends.
    m_finishing << m_running;
    m_running = 0;
    m_completeOwed = true;
    effects.runningChanged = true;
    effects.advanceLater = true;
    return effects;
}

LogQueueRules::Effects LogQueueRules::finished(Id id, bool succeeded)
{
    Effects effects;
    if (id == 0 || !m_finishing.removeOne(id))
        return effects;
    effects.ended << id;
    m_completeOwed = true;
    if (!succeeded)
        ++m_notDone;
    // The last work of a run ending says the run is complete, from the event loop as always.
    if (!m_running && m_pending.isEmpty())
        effects.advanceLater = true;
    return effects;
}

void LogQueueRules::endRunning(Effects &effects, bool succeeded)
{
    effects.ended << m_running;
    m_running = 0;
    m_completeOwed = true;
    if (!succeeded)
        ++m_notDone;
    effects.runningChanged = true;
    effects.advanceLater = true;
}

LogQueueRules::Effects LogQueueRules::logGone(Id id, Gone gone)
{
    Effects effects;
    // The device list says how the running download ended; the log did not come.
    if (id != 0 && id == m_running) {
        endRunning(effects, false);
        return effects;
    }
    for (qsizetype i = 0; i < m_pending.size(); ++i) {
        if (m_pending.at(i).id != id)
            continue;
        const Command command = m_pending.takeAt(i);
        effects.ended << id;
        ++m_notDone;
        // The device list names the downloads the link took off; an export (and the download
        // it stood for) is this queue's to name.
        if (gone != Gone::LinkEnded || command.kind == Kind::Export)
            effects.notices << notDone(command, gone);
        break;
    }
    return effects;
}

LogQueueRules::Effects LogQueueRules::deselected(const QList<Id> &ids)
{
    Effects effects;
    QList<Command> dropped;
    for (qsizetype i = 0; i < m_pending.size();) {
        if (!ids.contains(m_pending.at(i).id)) {
            ++i;
            continue;
        }
        dropped << m_pending.takeAt(i);
        effects.ended << dropped.last().id;
        ++m_notDone;
    }
    if (!dropped.isEmpty())
        effects.notices << notDoneDeselected(dropped);
    return effects;
}

void LogQueueRules::fetches(Id id)
{
    for (Command &command : m_pending) {
        if (command.id == id)
            command.exportsLocalCopy = false;
    }
}

bool LogQueueRules::unschedule(Id id, Effects *effects)
{
    for (qsizetype i = 0; i < m_pending.size(); ++i) {
        if (m_pending.at(i).id != id)
            continue;
        m_pending.removeAt(i);
        if (effects)
            effects->ended << id;
        return true;
    }
    return false;
}

LogQueueRules::Effects LogQueueRules::clear()
{
    Effects effects;
    for (const Command &command : std::as_const(m_pending))
        effects.ended << command.id;
    m_pending.clear();
    return effects;
}

LogQueueRules::Effects LogQueueRules::advance()
{
    Effects effects;
    if (!m_running)
        startNext(effects);
    return effects;
}

void LogQueueRules::startNext(Effects &effects)
{
    if (m_pending.isEmpty()) {
        // Not before the work its commands left going has ended (the last one says so).
        if (!m_finishing.isEmpty())
            return;
        // Once per run: two commands that end before the event loop turns each ask for the next,
        // and the second finds the queue as empty as the first did.
        effects.queueComplete = m_completeOwed;
        if (m_completeOwed) {
            m_notDoneInRun = m_notDone;
            m_notDone = 0;
        }
        m_completeOwed = false;
        return;
    }
    m_running = m_pending.takeFirst().id;
    effects.execute = m_running;
    effects.runningChanged = true;
}
