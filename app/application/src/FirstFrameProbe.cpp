#include "FirstFrameProbe.h"

#include <QQuickItem>
#include <QQuickWindow>

#include <cstdio>

namespace {

// Loader.Loading and Image.Loading share this value.
constexpr int loadingStatus = 2;

bool isLoading(const QQuickItem *item)
{
    const QMetaObject *meta = item->metaObject();
    // Loaders and images both have "status" and "progress"; other items with a "status" of
    // their own mean something else by it.
    const int status = meta->indexOfProperty("status");
    if (status < 0 || meta->indexOfProperty("progress") < 0)
        return false;
    return meta->property(status).read(item).toInt() == loadingStatus;
}

} // namespace

FirstFrameProbe::FirstFrameProbe(QQuickWindow *window)
    : QObject(window)
    , m_window(window)
{
    // Direct: the GUI thread is blocked during the synchronisation, so the tree can be read then
    // even from a render thread, and the report comes right after the swap of that frame.
    connect(window, &QQuickWindow::afterSynchronizing, this, &FirstFrameProbe::afterSynchronizing,
            Qt::DirectConnection);
    connect(window, &QQuickWindow::frameSwapped, this, &FirstFrameProbe::frameSwapped,
            Qt::DirectConnection);
}

bool FirstFrameProbe::isContentComplete(const QQuickItem *root)
{
    if (!root || !root->isVisible())
        return true;
    if (isLoading(root))
        return false;
    const QList<QQuickItem *> children = root->childItems();
    for (const QQuickItem *child : children) {
        if (!isContentComplete(child))
            return false;
    }
    return true;
}

void FirstFrameProbe::afterSynchronizing()
{
    if (m_reported)
        return;
    m_frameComplete = isContentComplete(m_window->contentItem());
    m_frameSize = m_window->size();
}

void FirstFrameProbe::frameSwapped()
{
    if (m_reported || !m_frameComplete)
        return;
    m_reported = true;
    std::printf("first-frame %dx%d\n", m_frameSize.width(), m_frameSize.height());
    std::fflush(stdout);
    emit reported();
}
