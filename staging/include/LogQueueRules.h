#pragma once

#include <QList>
#include <QString>
#include <QtGlobal>

// Which log command runs, which wait, which end without running, and what the person is told of
// those: the whole state of the download queue's decisions, each a function of that state and one
// event. The queue (LogCommandQueue) owns the command objects, reports every event here and
// carries out the effects it gets back. No Qt object, no timer, no I/O: every order of events can
// be walked in a test.
//
// The rules:
// - One command runs at a time, oldest first. Scheduling while none runs starts the command at
//   once; after a command ends the next one starts from the event loop (a command that ends
//   inside its own start would otherwise start the next one before it has returned).
// - A command ends exactly once: with its own end while it runs, or, before its turn, when the
//   person cancels it or clears the queue, or when its log leaves the list. The ends a waiting
//   command reports itself mean nothing (a listing sets every row's progress back to 0): it waits
//   on.
// - A command whose log leaves the list before its turn could never run (its turn would find no
//   log to download): it ends at once and the person is told which log did not download and why.
//   Those a lost link takes off are named by the device list in one notice when the link ends, so
//   the queue does not tell them again; an export among them is named by the queue (the device
//   list names the rows a download waits for).
// - The log of the running command leaving ends it: the device list says how its download ended.
// - When the selected device changes, the waiting commands that need a device the page no longer
//   works with end, and the person is told once which did not run; an export of a local copy needs
//   no device and waits on.
// - A run (from the queue's first start until it is empty again and the work its commands left
//   going has ended: an export's conversion) is complete once, and says how many of its commands
//   did not do what they were asked: "all downloaded" only when none failed. Commands the person
//   cancelled or cleared are withdrawn, not failed. Work left going does not hold the queue: the
//   next command starts as soon as the one before has had its turn.
class LogQueueRules
{
public:
    using Id = quintptr;
    enum class Kind {
        Download, // fetch the log from the device
        Export, // fetch it when it is not local, then convert it to a MAT file
    };
    // Why a log left the list.
    enum class Gone {
        DeviceCopyDeleted, // the person deleted the device's copy, and there was no local one
        LocalCopyDeleted, // the person deleted the local copy of a log the device does not hold
        NotOnDevice, // a listing of the device no longer holds it
        LinkEnded, // the link to its device ended
        Other, // the list itself went
        Deselected, // its device is no longer the one the page works with
    };

    struct Command
    {
        Id id = 0;
        Kind kind = Kind::Download;
        QString name; // the log's file name, for the person
        bool exportsLocalCopy = false; // an export asked while the log had its local copy
    };

    struct Notice
    {
        QString title;
        QString text;
    };

    // What the queue carries out after an event, in this order: delete the ended commands
    // (later), start `execute` now, call advance() from the event loop, tell the person.
    struct Effects
    {
        QList<Id> ended;
        Id execute = 0;
        bool advanceLater = false;
        bool queueComplete = false; // notDoneInRun() tells how the run went
        bool runningChanged = false;
        QList<Notice> notices;
    };

    Effects schedule(const Command &command);
    // A command asked for a log that is leaving the list (its row still shows until the event
    // loop turns): it could never run; it ends at once and the person is told why.
    Effects refuse(const Command &command, Gone why);
    // The command reported its end (LogCommand::complete); `succeeded`: it did what it was asked.
    // `finishesLater`: its turn is over but its work goes on; finished() says how that went.
    Effects completed(Id id, bool succeeded = true, bool finishesLater = false);
    // The work a command left going when its turn ended has ended.
    Effects finished(Id id, bool succeeded);
    Effects logGone(Id id, Gone why);
    // The page's device changed: the waiting commands `ids` cannot run, one notice names them.
    Effects deselected(const QList<Id> &ids);
    // The waiting export of a local copy `id` now fetches its log (its copy was deleted, and the
    // person asked for it again): were it not to run, it is named as a download and export.
    void fetches(Id id);
    // The person cancels a waiting command; false when it is not waiting (the running one cannot
    // be cancelled: its download is with the device).
    bool unschedule(Id id, Effects *effects);
    Effects clear();
    // The event loop's turn after a command ended.
    Effects advance();

    const QList<Command> &pending() const { return m_pending; }
    Id running() const { return m_running; }
    bool isPending(Id id) const;
    bool isFinishing(Id id) const { return m_finishing.contains(id); }
    // Of the run that last said it was complete: how many commands did not do what they were
    // asked.
    int notDoneInRun() const { return m_notDoneInRun; }

private:
    void startNext(Effects &effects);
    void endRunning(Effects &effects, bool succeeded);

    QList<Command> m_pending;
    Id m_running = 0;
    // Commands whose turn has ended while their work goes on.
    QList<Id> m_finishing;
    // A command ended since the queue last said it was done.
    bool m_completeOwed = false;
    // Commands of the run so far that did not do what they were asked.
    int m_notDone = 0;
    int m_notDoneInRun = 0;
};
