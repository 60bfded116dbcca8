#pragma once

#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QTimer>

// A single-shot deadline that judges a peer's silence only after this thread has handed on what
// the peer sent before it.
//
// A link reads the device's bytes when its socket (or the USB event thread) reports them, but
// hands the frames on queued: a heartbeat reaches the one who waits for it one or two turns of
// the event loop after it was read. A thread held past the deadline (a long layout, a machine
// under heavy load) wakes with that heartbeat read in the same turn in which the overdue timer
// fires, and a plain timer would judge first. This one, when its time is up, lets the event loop
// turn a few times before it expires; and when it fired late (the thread was held, and the USB
// thread or the socket may still be catching up) it first looks again a little later. Every
// start() forgets an earlier look. A thread held on every turn still expires, within one more
// deadline of the first late look. On time, the wait adds only those turns.
//
// Lives and fires on the thread of its parent. Not thread-safe.
class SettledDeadline : public QObject
{
    Q_OBJECT

public:
    explicit SettledDeadline(QObject *parent = nullptr);

    // (Re)arms the deadline, `milliseconds` from now.
    void start(int milliseconds);
    void stop();
    // Armed, looking again or letting the event loop turn: not yet expired nor stopped.
    bool isActive() const;
    // The time of the last start().
    int deadline() const { return m_deadlineMs; }

    // One look again: how long it gave the threads, and how late the time-out was that took it.
    struct Look
    {
        int waitedMs = 0;
        qint64 lateMs = 0;
    };
    // How the deadline came to its last expiry: what it was last started with and how often it
    // was started in its life, how late its own time-out came (-1: it has not come since the
    // last start), the looks again taken after that and the turns let go at the end. Kept until
    // the next start(); the report of a silent peer says with it whether the wait was stretched
    // by this thread being held, and one reading it needs no clock of its own to tell.
    struct Record
    {
        int deadlineMs = 0;
        int starts = 0;
        qint64 lateMs = -1;
        QList<Look> looks;
        int turns = 0;
        bool expired = false;
    };
    const Record &record() const { return m_record; }

    // A time-out this much after its due time means this thread was held.
    static constexpr qint64 HeldLateMs = 5;
    // How long a late deadline gives this thread and the links' threads to hand on what waits.
    static constexpr int LookAgainMs = 250;
    // Turns of the event loop before expiry: a frame read off a link reaches the judge through
    // two queued hand-overs (the link's own, then the manager's); one turn more for room.
    static constexpr int SettleTurns = 3;

signals:
    // The deadline came `lateMs` after its time and looks again before it judges.
    void heldPastDue(qint64 lateMs);
    void expired();

private:
    void arm(int milliseconds);
    void timedOut();

    QTimer m_timer;
    Record m_record;
    int m_deadlineMs = 0;
    int m_armedMs = 0;
    int m_turnsLeft = 0;
    QElapsedTimer m_armed;
    // Since the first late time-out after the last start(), while it looks again.
    QElapsedTimer m_lookingSince;
};
