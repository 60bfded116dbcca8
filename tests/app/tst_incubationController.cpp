#include "IncubationController.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQmlIncubator>
#include <QQmlListReference>
#include <QTest>
#include <QTimer>

#include <memory>

// The program's incubation controller: asynchronous objects stay asynchronous (nothing is made
// inside the call that starts them) and are finished by the event loop alone, with no window and
// no frames, in slices that leave the loop free in between.
class TestIncubationController : public QObject
{
    Q_OBJECT

private slots:
    void finishesWithoutFrames_data();
    void finishesWithoutFrames();
    void leavesTheLoopFreeBetweenSlices();
};

namespace {

// A root with `count` children; each child's binding makes it cost a little to incubate.
QByteArray manyItems(int count)
{
    return QByteArrayLiteral("import QtQml\nQtObject {\n"
                             "    property list<QtObject> children: [\n")
        + QByteArray(
              "        QtObject { property real v: Math.sqrt(index) ; property int index: 1 },\n")
              .repeated(count)
        + QByteArrayLiteral("        QtObject {}\n    ]\n}\n");
}

} // namespace

void TestIncubationController::finishesWithoutFrames_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("slice");
    QTest::newRow("one object") << 0 << 10;
    QTest::newRow("many objects, short slices") << 2000 << 1;
    QTest::newRow("many objects, long slices") << 2000 << 50;
}

void TestIncubationController::finishesWithoutFrames()
{
    QFETCH(int, count);
    QFETCH(int, slice);
    QQmlEngine engine;
    IncubationController controller(slice);
    engine.setIncubationController(&controller);
    QQmlComponent component(&engine);
    component.setData(manyItems(count), QUrl(QStringLiteral("file:///many.qml")));
    QVERIFY2(component.isReady(), qPrintable(component.errorString()));

    QQmlIncubator incubator(QQmlIncubator::Asynchronous);
    component.create(incubator);
    // Asynchronous still: the call that starts it makes nothing complete.
    QCOMPARE(incubator.status(), QQmlIncubator::Loading);
    QCOMPARE(controller.incubatingObjectCount(), 1);
    QTRY_COMPARE_WITH_TIMEOUT(incubator.status(), QQmlIncubator::Ready, 20000);
    QCOMPARE(controller.incubatingObjectCount(), 0);
    std::unique_ptr<QObject> object(incubator.object());
    QCOMPARE(QQmlListReference(object.get(), "children").count(), count + 1);
}

void TestIncubationController::leavesTheLoopFreeBetweenSlices()
{
    QQmlEngine engine;
    IncubationController controller(1);
    engine.setIncubationController(&controller);
    QQmlComponent component(&engine);
    // 2000 objects take many 1 ms slices to make; compiling the component grows faster than its
    // size (5000 objects took 27 s of a core, past the test's time on a loaded machine).
    component.setData(manyItems(2000), QUrl(QStringLiteral("file:///many.qml")));
    QVERIFY2(component.isReady(), qPrintable(component.errorString()));
    QQmlIncubator incubator(QQmlIncubator::Asynchronous);
    component.create(incubator);

    // A timer of the loop fires while the incubation still runs: the slices do not hold the
    // loop until everything is made.
    bool firedWhileIncubating = false;
    QTimer tick;
    tick.setInterval(0);
    connect(&tick, &QTimer::timeout, this, [&] {
        if (incubator.status() == QQmlIncubator::Loading)
            firedWhileIncubating = true;
    });
    tick.start();
    QTRY_COMPARE_WITH_TIMEOUT(incubator.status(), QQmlIncubator::Ready, 20000);
    QVERIFY(firedWhileIncubating);
    delete incubator.object();
}

QTEST_MAIN(TestIncubationController)
#include "tst_incubationController.moc"
