#include "AnimationClock.h"

#include "TestSupport.h"

#include <QCoreApplication>
#include <QVariantAnimation>

namespace nimbrel::test {

AnimationClock::AnimationClock(QObject *parent)
    : QAnimationDriver(parent)
{ }

bool AnimationClock::hold()
{
    if (m_held)
        return true;
    install();
    m_held = true;
    // The animation system starts its clock when an animation runs: this clock starts only if it
    // is the one installed.
    QVariantAnimation probe;
    probe.setStartValue(0);
    probe.setEndValue(1);
    probe.setDuration(1000);
    probe.start();
    const bool taken = waitFor([this] { return isRunning(); }, 1000);
    probe.stop();
    if (!taken)
        release();
    return taken;
}

void AnimationClock::advanceBy(int milliseconds)
{
    // An animation started since the event loop last turned has its clock started on the next
    // turn; it is to be moved on too.
    QCoreApplication::processEvents();
    m_now += milliseconds;
    if (isRunning())
        advance();
}

void AnimationClock::release()
{
    if (!m_held)
        return;
    m_held = false;
    uninstall();
}

void AnimationClock::start()
{
    // The animation system adds this clock's time to where its own stood when it started.
    m_now = 0;
    QAnimationDriver::start();
}

} // namespace nimbrel::test
