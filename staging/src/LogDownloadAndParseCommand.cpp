#include "LogDownloadAndParseCommand.h"

#include "ErrorHandler.h"
#include "OrvDeviceLogEntry.h"

#include <QDateTime>

LogDownloadAndParseCommand::LogDownloadAndParseCommand(OrvDeviceLogEntry *entry,
                                                       const QUrl &outputLocation)
    : LogDownloadCommand(entry)
    , m_outputLocation(outputLocation)
{ }

void LogDownloadAndParseCommand::execute()
{
    if (!m_entry)
        return;
    m_entry->setQueued(false);
    if (m_entry->hasLocalFile()) {
        // Keep the entry: completing may let the queue delete this command.
        OrvDeviceLogEntry *entry = m_entry;
        const QString output = m_outputLocation.toString();
        emit complete();
        convertIfSound(entry, output);
        return;
    }
    emit m_entry->DownloadFromOrvDevice(m_entry->deviceFileName());
}

void LogDownloadAndParseCommand::onHasLocalFileChanged(bool has_local_file)
{
    m_hasLocalFile = has_local_file;
    // Keep what is needed: completing may let the queue delete this command.
    const QPointer<OrvDeviceLogEntry> entry = m_entry;
    const QString output = m_outputLocation.toString();
    completeIfDone();
    if (has_local_file && entry)
        convertIfSound(entry, output);
}

void LogDownloadAndParseCommand::convertIfSound(OrvDeviceLogEntry *entry, const QString &output)
{
    // A damaged copy would be read as far as it goes and written out as if it were the log.
    if (entry->isLocalFileValid()) {
        entry->parseLog(output);
        return;
    }
    ErrorHandler::instance()->pushNotification(
        nimbrel::Warning, AbstractNotification::NimbrelLab, QStringLiteral("Log conversion failed"),
        QStringLiteral("The log file at %1 is damaged and was not exported to Matlab. Delete its "
                       "local copy, then download and export it again.")
            .arg(entry->localFileUrl().toLocalFile()),
        QStringLiteral("Log conversion"), QDateTime::currentDateTime());
}
