#include "LogDownloadAndParseCommand.h"

#include "ErrorHandler.h"
#include "OrvDeviceLogEntry.h"

#include <QDateTime>

namespace {

void notifyNotExported(const QString &text)
{
    ErrorHandler::instance()->pushNotification(
        nimbrel::Warning, AbstractNotification::NimbrelLab, QStringLiteral("Log conversion failed"),
        text, QStringLiteral("Log conversion"), QDateTime::currentDateTime());
}

} // namespace

LogDownloadAndParseCommand::LogDownloadAndParseCommand(OrvDeviceLogEntry *entry,
                                                       const QUrl &outputLocation)
    : LogDownloadCommand(entry)
    , m_outputLocation(outputLocation)
    , m_exportsLocalCopy(entry && entry->hasLocalFile())
{
    // Before the queue's own connection: once ended, a copy that comes again (the folder read
    // anew) is no export the person asked for.
    connect(this, &LogCommand::complete, this, [this] { m_running = false; });
}

void LogDownloadAndParseCommand::execute()
{
    if (!m_entry) {
        emit complete();
        return;
    }
    m_running = true;
    if (m_entry->hasLocalFile()) {
        // Keep the entry: completing may let the queue delete this command.
        OrvDeviceLogEntry *entry = m_entry;
        const QString output = m_outputLocation.toString();
        // convertIfSound converts exactly a sound copy, and not while one of its conversions
        // runs (that one writes where the person chose before).
        m_succeeded = entry->isLocalFileValid() && !entry->isConverting();
        emit complete();
        convertIfSound(entry, output);
        return;
    }
    if (m_exportsLocalCopy) {
        // The copy it was to export was deleted while it waited: downloading it again would
        // bring back what the person had just thrown away.
        notifyGone(m_entry);
        m_succeeded = false;
        emit complete();
        return;
    }
    emit m_entry->DownloadFromOrvDevice(m_entry->deviceFileName());
}

bool LogDownloadAndParseCommand::succeeded() const
{
    return LogDownloadCommand::succeeded() && !m_conversionBusy;
}

void LogDownloadAndParseCommand::onHasLocalFileChanged(bool has_local_file)
{
    m_hasLocalFile = has_local_file;
    // Until the command runs, its entry's copy may come and go (deleted by the person, say);
    // execute() finds out what there is to export.
    if (!m_running)
        return;
    // Keep what is needed: completing may let the queue delete this command.
    const QPointer<OrvDeviceLogEntry> entry = m_entry;
    const QString output = m_outputLocation.toString();
    // Known before the command ends, which may delete it: the queue reads the outcome then.
    m_conversionBusy = has_local_file && entry && entry->isConverting();
    completeIfDone();
    if (has_local_file && entry)
        convertIfSound(entry, output);
}

void LogDownloadAndParseCommand::convertIfSound(OrvDeviceLogEntry *entry, const QString &output)
{
    // A conversion reads the file on another thread: one that is gone would be reported as a
    // broken log.
    if (!entry->hasLocalFile()) {
        notifyGone(entry);
        return;
    }
    // A damaged copy would be read as far as it goes and written out as if it were the log.
    if (entry->isLocalFileValid()) {
        if (!entry->parseLog(output)) {
            notifyNotExported(
                QStringLiteral("%1 was not exported to %2: its export to Matlab is still under "
                               "way. Export it again once that export has ended.")
                    .arg(entry->deviceFileName(), QUrl(output).toLocalFile()));
        }
        return;
    }
    notifyNotExported(
        QStringLiteral("The log file at %1 is damaged and was not exported to Matlab. Delete its "
                       "local copy, then download and export it again.")
            .arg(entry->localFileUrl().toLocalFile()));
}

void LogDownloadAndParseCommand::notifyGone(OrvDeviceLogEntry *entry)
{
    notifyNotExported(
        QStringLiteral("The local copy of %1 at %2 was deleted before it could be exported to "
                       "Matlab, so it was not exported. Download and export it again.")
            .arg(entry->deviceFileName(), entry->localFileUrl().toLocalFile()));
}
