#include "SettledDeadline.h"

#include "TestSupport.h"

#include <QAbstractEventDispatcher>
#include <QMetaObject>
#include <QScopeGuard>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <memory>

using namespace nimbrel::test;

namespace {

enum Outcome { Pending, Arrived, Expired };

// A deadline that comes to judge in the very turn of the event loop in which the peer's frame is
// read, on a thread of its own (so the test can choose its event loop). The thread is held past
// the deadline, then held again while the deadline looks again, as a busy machine holds it; on
// waking, the socket's report (a timer due first) and the look's time-out fire in one turn, and
// the look is no longer within its bound, so the deadline goes on to expire. The frame is handed
// on `hops` times, queued, before it reaches the one who judges.
class Scene : public QObject
{
public:
    explicit Scene(int hops)
        : m_hops(hops)
        , m_reader(new QTimer(this))
    { }

    void play()
    {
        m_deadline = new SettledDeadline(this);
        m_reader->setTimerType(Qt::PreciseTimer);
        m_reader->setSingleShot(true);
        connect(m_reader, &QTimer::timeout, this, [this] {
            turnsAtRead = m_deadline->record().turns;
            handOn(m_hops);
        });
        connect(m_deadline, &SettledDeadline::heldPastDue, this, [this] {
            if (m_readerStarted)
                return;
            m_readerStarted = true;
            m_reader->start(1);
            QThread::msleep(SettledDeadline::LookAgainMs + 100);
        });
        connect(m_deadline, &SettledDeadline::expired, this, [this] { finish(Expired); });
        m_deadline->start(DeadlineMs);
        QThread::msleep(DeadlineMs + 50);
    }

    static constexpr int DeadlineMs = 20;
    std::atomic<int> outcome = Pending;
    // The premise: the look came to its turns in the turn that read the frame, after the read.
    std::atomic<int> turnsAtRead = -1;
    std::atomic<int> turnsAtFirstHop = -1;

private:
    void handOn(int hopsLeft)
    {
        if (hopsLeft < m_hops && turnsAtFirstHop < 0)
            turnsAtFirstHop = m_deadline->record().turns;
        if (hopsLeft == 0) {
            finish(Arrived);
            return;
        }
        QMetaObject::invokeMethod(
            this, [this, hopsLeft] { handOn(hopsLeft - 1); }, Qt::QueuedConnection);
    }

    void finish(Outcome reached)
    {
        if (outcome != Pending)
            return;
        // What arrived restarts the real deadline; this one has judged enough.
        m_deadline->stop();
        outcome = reached;
    }

    const int m_hops;
    QTimer *m_reader;
    SettledDeadline *m_deadline = nullptr;
    bool m_readerStarted = false;
};

} // namespace

class TestSettledDeadline : public QObject
{
    Q_OBJECT

private slots:
    void judgesAfterTheHandOvers_data();
    void judgesAfterTheHandOvers();
};

// A link reads the peer's frame and hands it on queued twice (the Wi-Fi link's recombiner, or the
// USB link's read from its event thread, then the manager's hand-over to the judge): a frame read
// in the turn the deadline comes to judge reaches the judge first, and so does one a hand-over
// behind (one still catching up). A frame still being handed on after many turns is not waited
// for: a loop that never goes quiet still gets its verdict. Both event loops a Qt thread may run:
// GLib's (the program's) and the plain poll loop (QT_NO_GLIB), which runs posted events and timers
// in passes of its own.
void TestSettledDeadline::judgesAfterTheHandOvers_data()
{
    QTest::addColumn<bool>("glib");
    QTest::addColumn<int>("hops");
    QTest::addColumn<int>("outcome");
    for (const bool glib : { true, false }) {
        const char *loop = glib ? "GLib" : "poll";
        QTest::addRow("%s loop, handed on once", loop) << glib << 1 << int(Arrived);
        QTest::addRow("%s loop, handed on twice, as the links do", loop)
            << glib << 2 << int(Arrived);
        QTest::addRow("%s loop, a hand-over still catching up", loop) << glib << 3 << int(Arrived);
        QTest::addRow("%s loop, still being handed on after eight", loop)
            << glib << 8 << int(Expired);
    }
}

void TestSettledDeadline::judgesAfterTheHandOvers()
{
    QFETCH(bool, glib);
    QFETCH(int, hops);
    QFETCH(int, outcome);

    // A thread chooses its event loop as it starts.
    QThread thread;
    std::unique_ptr<Scene> scene; // goes once its thread has ended
    if (!glib)
        qputenv("QT_NO_THREADED_GLIB", "1");
    thread.start();
    const bool made = waitFor([&] { return thread.eventDispatcher() != nullptr; }, 5000);
    qunsetenv("QT_NO_THREADED_GLIB");
    const auto stop = qScopeGuard([&] {
        thread.quit();
        thread.wait();
    });
    QVERIFY(made);
    const QByteArray loop = thread.eventDispatcher()->metaObject()->className();
    if (glib && loop != "QEventDispatcherGlib")
        QSKIP("this Qt runs no GLib event loop");
    QCOMPARE(loop, glib ? QByteArray("QEventDispatcherGlib") : QByteArray("QEventDispatcherUNIX"));

    scene = std::make_unique<Scene>(hops);
    scene->moveToThread(&thread);
    QMetaObject::invokeMethod(
        scene.get(), [&] { scene->play(); }, Qt::QueuedConnection);
    QVERIFY(waitFor([&] { return scene->outcome != Pending; }, 10000));
    thread.quit();
    QVERIFY(thread.wait(scaled(10000)));

    QCOMPARE(scene->turnsAtRead.load(), 0);
    QCOMPARE(scene->turnsAtFirstHop.load(), 1);
    QCOMPARE(scene->outcome.load(), outcome);
}

QTEST_GUILESS_MAIN(TestSettledDeadline)
#include "tst_settledDeadline.moc"
