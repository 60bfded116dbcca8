#include "LoadOnDemand.h"

#include <QCoreApplication>
#include <QRandomGenerator>
#include <QThread>
#include <QTimer>

#include <QtCore/private/qabstractanimation_p.h>

#include <cstdio>

namespace nimbrel::test {

namespace {

// Mostly tens of milliseconds, now and then hundreds, rarely seconds: about a third of the time
// is spent held, as on a machine running twice as many busy processes as it has cores.
int drawHoldMs(QRandomGenerator &random)
{
    const int kind = random.bounded(100);
    if (kind < 80)
        return 10 + random.bounded(90);
    if (kind < 97)
        return 100 + random.bounded(700);
    return 800 + random.bounded(2700);
}

int drawPauseMs(QRandomGenerator &random)
{
    return 20 + random.bounded(480);
}

class ThreadHolder : public QObject
{
public:
    ThreadHolder(quint32 seed, QObject *parent)
        : QObject(parent)
        , m_random(seed)
    {
        m_timer.setSingleShot(true);
        m_timer.setTimerType(Qt::PreciseTimer);
        connect(&m_timer, &QTimer::timeout, this, [this] {
            QThread::msleep(drawHoldMs(m_random));
            m_timer.start(drawPauseMs(m_random));
        });
        m_timer.start(drawPauseMs(m_random));
    }

private:
    QRandomGenerator m_random;
    QTimer m_timer;
};

} // namespace

void startLoadOnDemand()
{
    bool ok = false;
    const quint32 seed = qEnvironmentVariable("NIMBREL_TEST_LOAD").toUInt(&ok);
    // One holder per program, however many times the start-up runs.
    static bool started = false;
    if (!ok || started)
        return;
    started = true;
    double slowdown = qEnvironmentVariable("NIMBREL_TEST_LOAD_SLOWDOWN").toDouble(&ok);
    if (!ok || slowdown < 1)
        slowdown = 5;
    std::fprintf(
        stderr, "Load on demand: seed %u, main thread held at random, animations %g times slower\n",
        seed, slowdown);
    // Animations, the transitions of popups and pages among them, take their time from this
    // thread's animation timer; slow mode stretches every step it hands them.
    QUnifiedTimer *animationTimer = QUnifiedTimer::instance();
    animationTimer->setSlowModeEnabled(true);
    animationTimer->setSlowdownFactor(slowdown);
    new ThreadHolder(seed, QCoreApplication::instance());
}

} // namespace nimbrel::test
