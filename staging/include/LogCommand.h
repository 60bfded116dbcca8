#pragma once

#include <QObject>

class OrvDeviceLogEntry;

// One step the log download queue runs: it starts with execute() and ends when it emits
// complete(). A command may emit complete() more than once (its entry reports more than one end)
// and from within execute(); the queue takes the first and ignores the rest, and asks
// succeeded() then: the queue says its run went well only when every command did.
//
// A command whose work goes on after its turn (an export converts in the background while the
// next download runs) says so by finishesLater() when it completes; it then emits finished() once
// that work has ended, and the queue reads succeeded() again.
class LogCommand : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

public slots:
    virtual void execute() = 0;
    virtual OrvDeviceLogEntry *entry() = 0;

public:
    // Whether the command did what it was asked, read when it completes.
    virtual bool succeeded() const { return true; }
    // Read when the command completes: true while work of it still goes on.
    virtual bool finishesLater() const { return false; }

signals:
    void complete();
    // After complete() with finishesLater(): that work has ended.
    void finished();
};
