#pragma once

#include <QObject>

class OrvDeviceLogEntry;

// One step the log download queue runs: it starts with execute() and ends when it emits
// complete(). A command may emit complete() more than once (its entry reports more than one end)
// and from within execute(); the queue takes the first and ignores the rest, and asks
// succeeded() then: the queue says its run went well only when every command did.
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

signals:
    void complete();
};
