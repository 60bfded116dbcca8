#include "QueueObjectJudge.h"

#include "AbstractNotification.h"
#include "ErrorHandler.h"
#include "LogCommand.h"
#include "LogCommandQueue.h"
#include "LogDownloader.h"
#include "OrvDeviceLogEntry.h"
#include "OrvDeviceLogProducer.h"
#include "QueueObjectWorld.h"

#include <QFileInfo>
#include <QSet>

namespace objectwalk {

void WorldJudge::step(World &w)
{
    for (const QString &notice : w.failureNotices()) {
        if (notice.contains(QLatin1String("did not start: the device is still sending"))
            && !w.m_refusals.contains(notice)) {
            w.m_refusals.insert(notice);
            // The download in flight is that of a row still listed (a listing ended its
            // command), or of one gone.
            const qsizetype at = notice.indexOf(QLatin1String("still sending "));
            const int sending = w.m_logs.indexOf(
                notice.mid(at + 14).section(QLatin1String(". Download it again"), 0, 0));
            w.fault(QStringLiteral("refused: a download did not start because another was in "
                                   "flight%1")
                        .arg(sending >= 0 && !w.row(sending)
                                 ? QStringLiteral(", the download of a row gone")
                                 : QString()),
                    notice);
        }
    }
    int waiting = 0;
    for (const Command &c : std::as_const(w.m_commands))
        waiting += c.state == Command::Waiting ? 1 : 0;
    if (w.m_queue->pendingCount() != waiting)
        w.fault(QStringLiteral("hidden: the queue holds %1 waiting commands, the person asked %2")
                    .arg(w.m_queue->pendingCount())
                    .arg(waiting));
    rows(w, false);
}

void WorldJudge::rows(World &w, bool idle)
{
    OrvDeviceLogProducer *producer = w.list();
    if (!producer)
        return;
    for (OrvDeviceLogEntry *entry : producer->entries()->toList()) {
        const int log = w.logOf(entry);
        if (log < 0)
            continue;
        const Command *waits = nullptr;
        bool runs = false;
        for (const Command &c : std::as_const(w.m_commands)) {
            if (c.entry.data() != entry)
                continue;
            if (c.state == Command::Waiting)
                waits = &c;
            runs = runs || c.state == Command::Running;
        }
        // What the window draws once the event loop has time: a command ended or cancelled
        // lets go of its row's flag when it is deleted, a turn later.
        if (idle && entry->getQueuedForDownload() && !waits)
            w.fault(QStringLiteral("row: %1 shows queued, and no command waits for it")
                        .arg(w.name(log)));
        if (idle && !entry->getQueuedForDownload() && waits)
            w.fault(QStringLiteral("row: %1 does not show queued while %2 waits for it")
                        .arg(w.name(log), w.commandName(*waits, w.m_logs)));
        if ((w.m_queue->runningEntry() == entry) != runs)
            w.fault(QStringLiteral("row: %1 shows %2downloading while %3 command of it runs")
                        .arg(w.name(log), runs ? QStringLiteral("not ") : QString(),
                             runs ? QStringLiteral("a") : QStringLiteral("no")));
    }
}

void WorldJudge::idle(World &w)
{
    rows(w, true);
    if (LogCommand *running = w.m_queue->runningCommand()) {
        const int log = w.logOf(running->entry());
        if (log < 0 || !w.m_device.serves(log))
            w.fault(QStringLiteral("stuck: the event loop is idle, and the queue runs %1 which the "
                                   "device is not asked to send")
                        .arg(log < 0 ? QStringLiteral("a command without its row") : w.name(log)));
    } else if (w.m_queue->pendingCount() > 0) {
        w.fault(QStringLiteral("stuck: the event loop is idle, %1 commands wait and none runs")
                    .arg(w.m_queue->pendingCount()));
    }
    // Each command that did not do what it was asked is told, once: a log is named in as many
    // notices as it has such commands. Equal notices fold into one (the bell shows a fact once),
    // so like failures of one log (ended the same way: asked twice for a row that was leaving, a
    // download and an export of it taken off by the lost link) need one notice between them.
    int failing[kLogs] = {};
    QSet<QString> kinds[kLogs];
    for (const Command &c : std::as_const(w.m_commands)) {
        if (w.failed(c)) {
            ++failing[c.log];
            // A download and an export of one log that end the same way are told in one
            // notice ("the queued downloads and exports of ...").
            kinds[c.log].insert(QStringLiteral("%1 %2").arg(c.exportsLocal).arg(int(c.end)));
            const int named = w.noticesNaming(c.log);
            if (named < kinds[c.log].size())
                w.fault(
                    QStringLiteral("untold: %1 ended (%2) without doing it, and no notice "
                                   "tells it")
                        .arg(w.commandName(c, w.m_logs), w.endName(c.end)),
                    QStringLiteral("%1 is named in %2 notices: %3")
                        .arg(w.name(c.log))
                        .arg(named)
                        .arg(w.failureNotices().filter(w.name(c.log)).join(QStringLiteral(" / "))));
        }
        if (c.state == Command::Finishing && c.entry && !c.entry->isConverting()
            && w.failureNotices().filter(QStringLiteral("Log conversion failed")).isEmpty())
            w.fault(QStringLiteral("export: %1 found its log, and its row started no conversion "
                                   "nor told why")
                        .arg(w.commandName(c, w.m_logs)));
    }
    // A failed export of a log not in the library may be named twice: the device list names its
    // download, the export names the MAT file not written. So the notices that name an export
    // are counted against the failed exports, those that name only a download against the
    // failed commands that fetch.
    for (int log = 0; log < kLogs; ++log) {
        int exports = 0;
        int fetches = 0;
        for (const Command &c : std::as_const(w.m_commands)) {
            if (c.log == log && w.failed(c)) {
                exports += c.isExport ? 1 : 0;
                fetches += !c.isExport || !c.exportsLocal ? 1 : 0;
            }
        }
        Request asDownload;
        asDownload.log = log;
        Request asExport = asDownload;
        asExport.isExport = true;
        asExport.exportsLocal = true;
        int namesExport = 0;
        int namesDownloadOnly = 0;
        for (const QString &notice : w.failureNotices()) {
            if (w.names(notice, asExport))
                ++namesExport;
            else if (w.names(notice, asDownload))
                ++namesDownloadOnly;
        }
        const int named = w.noticesNaming(log);
        if (named > failing[log] && (namesExport > exports || namesDownloadOnly > fetches))
            w.fault(QStringLiteral("told twice: %1 is named in more notices than it has commands "
                                   "that did not do what they were asked")
                        .arg(w.name(log)),
                    QStringLiteral("%1 notices, %2 commands: %3")
                        .arg(named)
                        .arg(failing[log])
                        .arg(w.failureNotices().filter(w.name(log)).join(QStringLiteral(" / "))));
    }
}

QByteArray WorldJudge::key(const World &w)
{
    QByteArray k;
    k += char(w.linkUp()) + 2 * char(w.m_selected) + 8 * char(w.m_hostDownloading);
    k += char(w.asks) + 8 * char(w.refreshes);
    k += char(w.linkLosses) + 4 * char(w.selections) + 16 * char(w.deviceDeletions)
        + 64 * char(w.localDeletions);
    k += char(w.m_hostDownload + 1);
    k += w.m_device.key() + '|';
    OrvDeviceLogProducer *producer = w.list();
    k += char(producer != nullptr);
    if (producer)
        k += char(producer->deletingOnDevice()) + 2 * char(producer->deviceIsConnected());
    k += char(w.m_downloader->selectedDevice() == producer)
        + 2 * char(w.m_page.shownList.data() == producer);
    for (int log = 0; log < kLogs; ++log) {
        const OrvDeviceLogEntry *entry = w.row(log);
        k += char(QFileInfo::exists(w.localPath(log))) + 2 * char(w.downloaded(log))
            + 4 * char(w.converting(log)) + 8 * char(w.m_written.contains(log));
        if (!entry) {
            k += '-';
            continue;
        }
        k += char(1 + entry->isOnDevice() + 2 * entry->hasLocalFile()
                  + 4 * entry->isLocalFileValid() + 8 * entry->getQueuedForDownload()
                  + 16 * (w.m_queue->runningEntry() == entry) + 32 * entry->isConverting());
        k += char(int(entry->getDownloadProgress() * 100));
        k += char(w.rowId(entry));
    }
    k += '|';
    for (const Command &c : w.m_commands) {
        k += char(c.isExport + 2 * c.exportsLocal + 4 * c.succeeded + 8 * int(c.state)
                  + 64 * c.folder);
        k += char(c.log) + char(c.end) + char(c.run + 1);
        k += char(c.row) + char(c.entry.isNull());
    }
    // What was asked, and what became of it so far: two states alike but for a request are not
    // one (the request may yet go untold in one of them).
    k += '|';
    for (const Request &r : w.m_requests) {
        k += char(r.isExport + 2 * r.exportsLocal + 4 * r.folder + 8 * int(r.outcome));
        k += char(r.log);
    }
    k += '|';
    k += char(w.m_queue->pendingCount());
    k += char(w.m_page.tray.size()) + char(w.m_runs);
    QStringList notices = w.failureNotices();
    notices.sort();
    k += notices.join(u'\n').toUtf8();
    int infos = 0;
    for (AbstractNotification *notice : ErrorHandler::instance()->getNotificationList())
        infos += w.isFailure(notice) ? 0 : 1;
    k += char(infos);
    return k;
}

} // namespace objectwalk
