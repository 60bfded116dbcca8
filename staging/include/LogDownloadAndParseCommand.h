#pragma once

#include "LogDownloadCommand.h"

#include <QMetaObject>
#include <QString>
#include <QUrl>

// Downloads a log when it is not local yet, then converts it to the MAT file outputLocation.
// Its turn in the queue ends when the download does; the conversion then runs in the background
// (finishesLater) and the command has done what it was asked once that conversion has written
// the file. A conversion of the same log already under way (an export to another folder) is
// waited for, then this one runs. A damaged local copy is never converted, nor is a missing one:
// a command asked to export a local copy that was deleted while it waited downloads nothing; the
// person is told instead, as of every export that is not written.
class LogDownloadAndParseCommand : public LogDownloadCommand
{
    Q_OBJECT

public:
    LogDownloadAndParseCommand(OrvDeviceLogEntry *entry, const QUrl &outputLocation);

    void execute() override;
    QUrl outputLocation() const { return m_outputLocation; }
    bool finishesLater() const override { return m_finishing; }
    // Until its turn: an export of a local copy the person deleted meanwhile writes nothing and
    // fetches nothing, so it stands for no later request of its log.
    bool fetchesNothing() const;
    // The same export asked again while it waits with its copy deleted: at its turn it fetches
    // the log, as an export asked of a log only on the device does.
    void fetchWhenTurnComes();

protected:
    void completeIfDone() override;
    void onDownloadEnded() override;

private:
    // The download is over, one way or another: convert what came, or say why not.
    void endTurn();
    void startConversion();
    void finish(bool succeeded);
    void notifyGone(OrvDeviceLogEntry *entry);
    // Its turn ended without the log (the device list names the download): this export is
    // named too, since the file the person asked for will not be written.
    void notifyNotFetched(const QString &why);

    QUrl m_outputLocation;
    // For the person, once the entry may be gone.
    QString m_logName;
    // Asked while the entry had its local copy: an export of that copy, not a download.
    bool m_exportsLocalCopy;
    // Its turn in the queue has started and not ended.
    bool m_running = false;
    // Its turn has ended and its conversion waits or runs.
    bool m_finishing = false;
    QMetaObject::Connection m_waitForConversion;
};
