#pragma once

#include "LogCommand.h"

#include <QPointer>

// Downloads one log: asks the entry's device list for the file and ends when the list reports
// that download's end (DownloadEnded: a file, a failure, or no download at all), or when the entry
// reports a finished download with its local file. A listing that sets the row's progress back to
// 0 does not end it: the device may still be sending the file. An entry that goes away ends it
// too. Which rows are queued is the queue's to say, not the command's.
class LogDownloadCommand : public LogCommand
{
    Q_OBJECT

public:
    explicit LogDownloadCommand(OrvDeviceLogEntry *entry);

    void execute() override;
    OrvDeviceLogEntry *entry() override;
    bool succeeded() const override;

public slots:
    virtual void onHasLocalFileChanged(bool has_local_file);
    void onProgressChanged(double progress);

protected:
    virtual void completeIfDone();
    // The device list says the download asked for has ended.
    virtual void onDownloadEnded();

    // Below 0 until the entry's first progress report: a local-file report that comes first
    // says nothing about this download.
    double m_progress = -1;
    bool m_hasLocalFile = false;
    QPointer<OrvDeviceLogEntry> m_entry;
    // The log is where it was asked to be (a sound local copy, or its conversion started).
    bool m_succeeded = false;
};
