#include "SettledDeadline.h"

SettledDeadline::SettledDeadline(QObject *parent)
    : QObject(parent)
{
    // The deadlines are promises to the device: a coarse timer may end 5 % early, which for a
    // 15 s watchdog is most of a second.
    m_timer.setTimerType(Qt::PreciseTimer);
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &SettledDeadline::timedOut);
}

void SettledDeadline::start(int milliseconds)
{
    m_deadlineMs = milliseconds;
    m_lookingSince.invalidate();
    const int starts = m_record.starts + 1;
    m_record = Record();
    m_record.deadlineMs = milliseconds;
    m_record.starts = starts;
    arm(milliseconds);
}

void SettledDeadline::stop()
{
    m_timer.stop();
    m_lookingSince.invalidate();
}

bool SettledDeadline::isActive() const
{
    return m_timer.isActive();
}

void SettledDeadline::arm(int milliseconds)
{
    m_armedMs = milliseconds;
    m_turnsLeft = SettleTurns;
    m_armed.start();
    m_timer.start(milliseconds);
}

void SettledDeadline::timedOut()
{
    const qint64 late = m_armed.elapsed() - m_armedMs;
    if (m_record.lateMs < 0)
        m_record.lateMs = late;
    // A look that was itself held a little (a busy machine is late by some milliseconds on every
    // timer) still gave the thread most of its time; only one held longer than it lasted is
    // taken again.
    const qint64 heldLimit = m_lookingSince.isValid() ? LookAgainMs : HeldLateMs;
    const bool withinBound = !m_lookingSince.isValid() || m_lookingSince.elapsed() < m_deadlineMs;
    if (late > heldLimit && withinBound) {
        if (!m_lookingSince.isValid())
            m_lookingSince.start();
        arm(LookAgainMs);
        m_record.looks.append({ m_timer.interval(), late });
        emit heldPastDue(late);
        return;
    }
    if (m_turnsLeft > 0) {
        // What was read in the turn that fired this is queued ahead of the next turn's timers.
        --m_turnsLeft;
        ++m_record.turns;
        m_armedMs = 0;
        m_armed.start();
        m_timer.start(0);
        return;
    }
    m_lookingSince.invalidate();
    m_record.expired = true;
    emit expired();
}
