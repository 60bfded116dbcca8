#include "LogDownloadCommand.h"

#include "OrvDeviceLogEntry.h"

LogDownloadCommand::LogDownloadCommand(OrvDeviceLogEntry *entry)
    : m_entry(entry)
{
    if (!entry)
        return;
    connect(entry, &OrvDeviceLogEntry::HasLocalFileChanged, this,
            &LogDownloadCommand::onHasLocalFileChanged);
    connect(entry, &OrvDeviceLogEntry::DownloadProgressChanged, this,
            [this](float progress) { onProgressChanged(progress); });
    connect(entry, &OrvDeviceLogEntry::DownloadEnded, this, &LogDownloadCommand::onDownloadEnded);
    // Otherwise a running command whose entry vanished would hold the queue for ever.
    connect(entry, &QObject::destroyed, this, &LogCommand::complete);
}

void LogDownloadCommand::execute()
{
    // Its log is gone: nothing to download, and a command that never ends holds the queue.
    if (!m_entry) {
        emit complete();
        return;
    }
    emit m_entry->DownloadFromOrvDevice(m_entry->deviceFileName());
}

OrvDeviceLogEntry *LogDownloadCommand::entry()
{
    return m_entry;
}

bool LogDownloadCommand::succeeded() const
{
    return m_succeeded;
}

void LogDownloadCommand::onProgressChanged(double progress)
{
    m_progress = progress;
    completeIfDone();
}

void LogDownloadCommand::onHasLocalFileChanged(bool has_local_file)
{
    m_hasLocalFile = has_local_file;
    completeIfDone();
}

void LogDownloadCommand::completeIfDone()
{
    if (m_progress >= 1 && m_hasLocalFile) {
        m_succeeded = m_entry && m_entry->hasLocalFile() && m_entry->isLocalFileValid();
        emit complete();
    }
}

void LogDownloadCommand::onDownloadEnded()
{
    // A log already in the library counts as downloaded: the list took it up instead.
    m_succeeded = m_entry && m_entry->hasLocalFile() && m_entry->isLocalFileValid();
    emit complete();
}
