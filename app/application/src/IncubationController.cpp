#include "IncubationController.h"

#include <QTimerEvent>

IncubationController::IncubationController(int sliceMilliseconds, QObject *parent)
    : QObject(parent)
    , m_sliceMilliseconds(sliceMilliseconds)
{ }

void IncubationController::incubatingObjectCountChanged(int count)
{
    // A zero timer: one slice each time the event loop has handled what was waiting.
    if (count > 0 && !m_timer.isActive())
        m_timer.start(0, this);
    else if (count == 0)
        m_timer.stop();
}

void IncubationController::timerEvent(QTimerEvent *event)
{
    if (event->timerId() != m_timer.timerId()) {
        QObject::timerEvent(event);
        return;
    }
    incubateFor(m_sliceMilliseconds);
    if (incubatingObjectCount() == 0)
        m_timer.stop();
}
