#pragma once

#include <QObject>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

// A person's clicks, through the window system's path, where Qt and the screens tell a double-click
// from the events' own times: `personClicks.click(item, x, y, afterPreviousMs)` in the tests.
class PersonClicks : public QObject
{
    Q_OBJECT

public:
    // A left click on the item's point (x, y). afterPreviousMs >= 0 puts it that long after the
    // previous click, as a person's double-click, however long the test waited between them;
    // -1 leaves it far apart from it.
    Q_INVOKABLE void click(QQuickItem *item, qreal x, qreal y, int afterPreviousMs)
    {
        if (!item || !item->window())
            return;
        const QPoint pos = item->mapToScene(QPointF(x, y)).toPoint();
        if (afterPreviousMs >= 0) {
            // QTest leaves a gap after every click so that clicks never pair up; take it back.
            QTest::lastMouseTimestamp -= QTest::mouseDoubleClickInterval;
        }
        QTest::mouseClick(item->window(), Qt::LeftButton, Qt::NoModifier, pos,
                          afterPreviousMs >= 0 ? afterPreviousMs : -1);
    }
};
