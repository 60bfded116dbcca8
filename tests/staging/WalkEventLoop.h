#pragma once

#include "LogConversionThread.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QSemaphore>

// The event loop as the object walk turns it: one turn delivers the events posted in the main
// thread (deferred deletions included) and says how many, and which receivers, there were; no
// timer and no socket is ever served, so nothing happens that the walk did not make happen.
//
// Conversions run on the shared conversion thread and report back by posted events, at times no
// replay could repeat. A world holds that thread from its start to its end: the conversions it
// starts wait there, and when the world ends they are dropped unrun (their parsers are gone by
// then). The walk judges an export by the conversion it starts; converting is
// tst_logConversion's.
//
// GUI thread only; one world at a time.
namespace objectwalk {

class WalkEventLoop : public QObject
{
public:
    // Delivered events; `receivers` gets each one's receiver class and event type.
    static int turn(QByteArray *receivers = nullptr)
    {
        WalkEventLoop &loop = instance();
        loop.m_delivered = 0;
        loop.m_receivers = receivers;
        QCoreApplication::sendPostedEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        loop.m_receivers = nullptr;
        return loop.m_delivered;
    }
    static void holdConversions()
    {
        WalkEventLoop &loop = instance();
        QMetaObject::invokeMethod(
            &loop.m_onConversionThread,
            [&loop] {
                loop.m_release.acquire();
                // In the conversion thread: its queued calls are the held conversions.
                QCoreApplication::removePostedEvents(nullptr, QEvent::MetaCall);
                loop.m_released.release();
            },
            Qt::QueuedConnection);
    }
    static void dropHeldConversions()
    {
        WalkEventLoop &loop = instance();
        loop.m_release.release();
        loop.m_released.acquire();
    }

    // An application event filter sees every event sent in the main thread.
    bool eventFilter(QObject *receiver, QEvent *event) override
    {
        if (event->type() == QEvent::MetaCall || event->type() == QEvent::DeferredDelete) {
            ++m_delivered;
            if (m_receivers)
                *m_receivers
                    += receiver->metaObject()->className() + QByteArray(1, char(event->type()));
        }
        return false;
    }

private:
    WalkEventLoop() { m_onConversionThread.moveToThread(LogConversionThread::shared()); }
    // Lives as long as the application.
    static WalkEventLoop &instance()
    {
        static WalkEventLoop *loop = [] {
            auto *made = new WalkEventLoop;
            QCoreApplication::instance()->installEventFilter(made);
            return made;
        }();
        return *loop;
    }

    int m_delivered = 0;
    QByteArray *m_receivers = nullptr;
    QObject m_onConversionThread;
    QSemaphore m_release;
    QSemaphore m_released;
};

} // namespace objectwalk
