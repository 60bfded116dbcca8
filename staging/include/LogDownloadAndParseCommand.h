#pragma once

#include "LogDownloadCommand.h"

#include <QUrl>

// Downloads a log when it is not local yet, then converts it to the MAT file outputLocation.
// The conversion runs in the background: the command ends when the download does, and has done
// what it was asked once the conversion of a sound copy has started. A damaged local
// copy is never converted, nor is a missing one: a command asked to export a local copy that was
// deleted while it waited downloads nothing; the person is told instead.
class LogDownloadAndParseCommand : public LogDownloadCommand
{
    Q_OBJECT

public:
    LogDownloadAndParseCommand(OrvDeviceLogEntry *entry, const QUrl &outputLocation);

    void execute() override;
    QUrl outputLocation() const { return m_outputLocation; }
    // A download whose conversion could not start (one of the same log is under way) did not do
    // what it was asked.
    bool succeeded() const override;

public slots:
    void onHasLocalFileChanged(bool has_local_file) override;

private:
    void convertIfSound(OrvDeviceLogEntry *entry, const QString &output);
    void notifyGone(OrvDeviceLogEntry *entry);

    QUrl m_outputLocation;
    // Asked while the entry had its local copy: an export of that copy, not a download.
    bool m_exportsLocalCopy;
    bool m_running = false;
    bool m_conversionBusy = false;
};
