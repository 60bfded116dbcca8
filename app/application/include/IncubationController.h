#pragma once

#include <QBasicTimer>
#include <QObject>
#include <QQmlIncubationController>

// Incubates the asynchronous QML objects (the main window's background and top bar, the loaders
// of the pages) in slices on the GUI thread's event loop from the moment they are started. The
// window's own controller incubates only in what is left of each frame; under a software renderer
// a frame takes tens of milliseconds, and the top bar then came in over several frames. The objects
// stay asynchronous: nothing is made inside the call that starts them, and input and frames are
// handled between the slices.
class IncubationController : public QObject, public QQmlIncubationController
{
public:
    explicit IncubationController(int sliceMilliseconds, QObject *parent = nullptr);

protected:
    void incubatingObjectCountChanged(int count) override;
    void timerEvent(QTimerEvent *event) override;

private:
    QBasicTimer m_timer;
    int m_sliceMilliseconds;
};
