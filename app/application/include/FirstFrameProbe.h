#pragma once

#include <QObject>
#include <QSize>

class QQuickItem;
class QQuickWindow;

// Writes "first-frame WIDTHxHEIGHT" to standard output once the window has swapped the first frame
// that shows its content: a frame drawn while a loader or an image in sight is still loading shows
// an unfinished screen and does not count. The start-up benchmark reads that line.
class FirstFrameProbe : public QObject
{
    Q_OBJECT

public:
    explicit FirstFrameProbe(QQuickWindow *window);

    // True when no visible item under `root` is still loading (a Loader or an Image whose
    // "status" is Loading).
    static bool isContentComplete(const QQuickItem *root);

signals:
    void reported();

private:
    void afterSynchronizing();
    void frameSwapped();

    QQuickWindow *m_window;
    // Both slots run on the render thread where there is one; the item tree is read while the
    // GUI thread waits for the synchronisation, and only these go from one slot to the other.
    bool m_frameComplete = false;
    QSize m_frameSize;
    bool m_reported = false;
};
