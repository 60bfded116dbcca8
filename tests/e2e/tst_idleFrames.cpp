// The frames the real main window draws while nothing happens. A window in which nothing changes
// draws nothing: an endless animation or a repeating timer that runs while what it animates is
// hidden (a page kept loaded behind another one, a hidden busy ring, a cursor hidden by a
// selection) keeps the window drawing, and on a laptop the fan never stops.
//
// Each page is opened from the home screen in turn, and each popup of the top bar; the window is
// left alone until it settles, then its swapped frames are counted over a few seconds, on the page
// and again after going back home, where every page opened so far is still loaded.
#include "FactoryTestRig.h"
#include "FirstFrameProbe.h"
#include "MainApplication.h"
#include "MainWindowDriver.h"
#include "NetworkDeviceManager.h"
#include "StorageFixture.h"
#include "TestSupport.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QQmlContext>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <atomic>
#include <memory>

using namespace nimbrel::test;

namespace {

// Counted over this long once the window has settled.
constexpr int kCountMs = 3000;
// A fresh home screen left alone draws none in that time (measured: 0); a frame finished late on
// a busy machine is allowed for, an animation is not (one turning ring draws 30 and more).
constexpr int kAllowedFrames = 2;
// Settled: no frame for this long while the GUI thread kept turning.
constexpr int kQuietMs = 1000;
// A turn of the event loop later than this means the GUI thread was held (a loaded machine):
// animations could not advance meanwhile, so that time proves no quiet. Turns of a few hundred
// milliseconds are common beside stress-ng and do not count as held.
constexpr int kHeldMs = 1000;
// A window still drawing after this long keeps drawing: it is counted as it is. The notification
// frame's blurred opening has taken more than 15 s beside stress-ng.
constexpr int kSettleMs = 10000;

// The frames one window swaps, read on the GUI thread; the swap may be reported from the render
// thread.
class FrameCounter
{
public:
    explicit FrameCounter(QQuickWindow *window)
        : m_window(window)
    {
        m_clock.start();
        m_connection = QObject::connect(
            window, &QQuickWindow::frameSwapped, window,
            [this] {
                m_lastFrameMs = m_clock.elapsed();
                ++m_frames;
            },
            Qt::DirectConnection);
    }
    ~FrameCounter() { QObject::disconnect(m_connection); }

    int frames() const { return m_frames; }

    // Waits until the window has drawn nothing for a while, nothing in it still loading. False
    // when it keeps drawing.
    bool settle()
    {
        QElapsedTimer waited;
        waited.start();
        qint64 quietSince = m_clock.elapsed();
        qint64 lastTurn = quietSince;
        while (waited.elapsed() < scaled(kSettleMs)) {
            QTest::qWait(20);
            const qint64 now = m_clock.elapsed();
            if (now - lastTurn > kHeldMs
                || !FirstFrameProbe::isContentComplete(m_window->contentItem()))
                quietSince = now;
            lastTurn = now;
            quietSince = std::max<qint64>(quietSince, m_lastFrameMs);
            if (now - quietSince >= kQuietMs)
                return true;
        }
        return false;
    }

    // The frames swapped in the next `ms`, with the GUI thread free to animate whatever runs.
    int count(int ms)
    {
        const int before = m_frames;
        QTest::qWait(ms);
        return m_frames - before;
    }

private:
    QQuickWindow *m_window;
    QMetaObject::Connection m_connection;
    QElapsedTimer m_clock;
    std::atomic<int> m_frames{ 0 };
    std::atomic<qint64> m_lastFrameMs{ 0 };
};

} // namespace

class TestIdleFrames : public QObject, public MainWindowDriver
{
    Q_OBJECT

private slots:
    void initTestCase();
    void freshHomeDrawsNothing();
    void pagesDrawNothingIdle_data();
    void pagesDrawNothingIdle();
    void popupsDrawNothingIdle_data();
    void popupsDrawNothingIdle();
    void dataGrabberRingTurnsOnlyWhileShown();
    void cleanupTestCase();

private:
    QQuickItem *viewStack() const { return m_window->property("viewStack").value<QQuickItem *>(); }
    QQuickItem *currentPage() const
    {
        return viewStack()->property("currentPage").value<QQuickItem *>();
    }
    // Settles and counts; the text names the place for a failure message and the closing table.
    int idleFrames(const QString &where);
    // The mouse rests on the window's frame, where nothing reacts to it: a tool tip under a
    // resting mouse shows late and rightly draws.
    void restMouse()
    {
        QTest::mouseMove(m_window.data(), QPoint(m_window->width() - 2, m_window->height() - 2));
    }

    std::unique_ptr<main_Application> m_app;
    std::unique_ptr<FrameCounter> m_counter;
    FactoryTestRig m_rig;
    StorageFixture m_storage;
    QPointer<QQuickItem> m_home;
};

int TestIdleFrames::idleFrames(const QString &where)
{
    restMouse();
    const bool settled = m_counter->settle();
    const int frames = m_counter->count(kCountMs);
    qInfo().noquote() << QStringLiteral("idle frames: %1: %2 in %3 ms%4")
                             .arg(where)
                             .arg(frames)
                             .arg(kCountMs)
                             .arg(settled ? QString() : QStringLiteral(" (never settled)"));
    return frames;
}

void TestIdleFrames::initTestCase()
{
    setProgramIdentity();
    // The Robot discovery page never looks for robots on the machine's own network.
    NetworkDeviceManager::setDefaultSettingsFactory([] {
        orvane::infra::DeviceDiscoverySettings settings;
        settings.localAddresses = [] { return std::vector<orvane::infra::LocalAddress>{}; };
        return settings;
    });
    // The maker's storage on loopback: the catalogue comes, and nothing is asked of the world.
    QVERIFY(m_storage.start());
    QVERIFY(servePeltoRelease(m_storage, QByteArray(4075, 'o'), QByteArray(3001, 'w')));

    QVERIFY(openMainWindow(m_app, m_rig.settings()));
    QVERIFY(fillScreen());
    // Eight copies of the program beside stress-ng (load 107) took more than a minute for it.
    QVERIFY(waitForTopBar(60000));
    m_counter = std::make_unique<FrameCounter>(m_window.data());
    m_home = currentPage();
    QVERIFY(m_home);
    // The catalogue's arrival changes the home screen (its update count): it comes first.
    QObject *versionControl
        = m_app->engine().rootContext()->contextProperty("versionControl").value<QObject *>();
    QVERIFY(versionControl);
    QVERIFY(
        waitFor([&] { return !versionControl->property("catalogueChecking").toBool(); }, 20000));
}

void TestIdleFrames::freshHomeDrawsNothing()
{
    const int frames = idleFrames(QStringLiteral("home, fresh"));
    QVERIFY2(frames <= kAllowedFrames,
             qPrintable(QStringLiteral("the fresh home screen drew %1 frames in %2 ms idle")
                            .arg(frames)
                            .arg(kCountMs)));
}

void TestIdleFrames::pagesDrawNothingIdle_data()
{
    QTest::addColumn<QString>("tile");
    // In the home screen's order: every page opened stays loaded behind the next ones.
    for (const char *tile : { "Global Settings", "Device Updates", "Hardware Setup", "Bin list",
                              "Data Grabber", "Workspace", "Robot discovery" })
        QTest::newRow(tile) << QString::fromLatin1(tile);
}

void TestIdleFrames::pagesDrawNothingIdle()
{
    QFETCH(QString, tile);
    QVERIFY(openTile(tile));
    QVERIFY(waitFor([&] {
        QQuickItem *page = currentPage();
        return page && page != m_home && page->isVisible();
    }));

    const int onPage = idleFrames(tile);
    QVERIFY(goHome());
    QVERIFY(waitFor([&] { return currentPage() == m_home && m_home->isVisible(); }));
    const int afterBack = idleFrames(QStringLiteral("home after ") + tile);

    QVERIFY2(onPage <= kAllowedFrames,
             qPrintable(QStringLiteral("%1 drew %2 frames in %3 ms idle on the page")
                            .arg(tile)
                            .arg(onPage)
                            .arg(kCountMs)));
    QVERIFY2(afterBack <= kAllowedFrames,
             qPrintable(QStringLiteral("the home screen drew %1 frames in %2 ms idle after %3")
                            .arg(afterBack)
                            .arg(kCountMs)
                            .arg(tile)));
}

void TestIdleFrames::popupsDrawNothingIdle_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("popup");
    // The address dialog opens with its address selected, the field focused: the cursor is
    // hidden by the selection.
    QTest::newRow("IP Discover") << QStringLiteral("wifiButton")
                                 << QStringLiteral("discoveryDialog");
    QTest::newRow("notifications") << QStringLiteral("bell") << QStringLiteral("notificationFrame");
}

void TestIdleFrames::popupsDrawNothingIdle()
{
    QFETCH(QString, button);
    QFETCH(QString, popup);
    QVERIFY(goHome());
    QObject *dialog = nullptr;
    for (QObject *child : menu()->findChildren<QObject *>()) {
        if (child->inherits("QQuickPopup") && child->objectName() == popup)
            dialog = child;
    }
    QVERIFY2(dialog, qPrintable(popup));
    QVERIFY(!dialog->property("visible").toBool());

    QVERIFY(click(visibleItem(menu(), button)));
    // Shown; its opening animation is what the settling waits out (a loaded machine draws the
    // blurred notification frame slowly).
    QVERIFY2(waitFor([&] { return dialog->property("visible").toBool(); }, 20000),
             qPrintable(QStringLiteral("%1 not shown; opened %2")
                            .arg(popup)
                            .arg(dialog->property("opened").toBool())));
    const QString tag = QString::fromLatin1(QTest::currentDataTag());
    const int open = idleFrames(tag + QStringLiteral(" open"));

    QVERIFY(QMetaObject::invokeMethod(dialog, "close"));
    QVERIFY(waitFor([&] { return !dialog->property("visible").toBool(); }, 20000));
    const int closed = idleFrames(tag + QStringLiteral(" closed"));

    QVERIFY2(open <= kAllowedFrames,
             qPrintable(QStringLiteral("%1 open drew %2 frames in %3 ms idle")
                            .arg(tag)
                            .arg(open)
                            .arg(kCountMs)));
    QVERIFY2(closed <= kAllowedFrames,
             qPrintable(QStringLiteral("%1 closed, the window drew %2 frames in %3 ms idle")
                            .arg(tag)
                            .arg(closed)
                            .arg(kCountMs)));
}

// The busy ring of "Delete from device" turns while it is shown, which is what the counting sees
// (else a count of nothing would prove nothing), and stops when it goes.
void TestIdleFrames::dataGrabberRingTurnsOnlyWhileShown()
{
    QVERIFY(openTile(QStringLiteral("Data Grabber")));
    QQuickItem *ring = nullptr;
    QVERIFY(waitFor([&] {
        ring = visibleItem(scene(), QStringLiteral("deleteFromDeviceButton"))
            ? itemsNamed(scene(), QStringLiteral("deleteProgress")).value(0)
            : nullptr;
        return ring != nullptr;
    }));
    QVERIFY(!ring->isVisible());
    QVERIFY(ring->property("busy").toBool());

    // As while the device deletes; the page's own state needs a device. A loaded machine draws
    // fewer frames a second, but a turning ring never lets the window rest.
    ring->setVisible(true);
    const int shownAt = m_counter->frames();
    const bool turning
        = waitFor([&] { return m_counter->frames() - shownAt > 3 * kAllowedFrames; }, kCountMs);
    shoot(QStringLiteral("idle-dataGrabber-busy"));
    QVERIFY2(turning,
             qPrintable(QStringLiteral("the shown ring drew only %1 frames")
                            .arg(m_counter->frames() - shownAt)));

    ring->setVisible(false);
    const int hidden = idleFrames(QStringLiteral("Data Grabber, ring hidden"));
    shoot(QStringLiteral("idle-dataGrabber"));
    QVERIFY2(
        hidden <= kAllowedFrames,
        qPrintable(
            QStringLiteral("the hidden ring drew %1 frames in %2 ms").arg(hidden).arg(kCountMs)));
    QVERIFY(goHome());
}

void TestIdleFrames::cleanupTestCase()
{
    m_counter.reset();
    m_app.reset();
}

int main(int argc, char **argv)
{
    // As the program's start-up sets them: its animations and its window's updates run on the
    // same driver as a person's program.
    qputenv("QT_QPA_UPDATE_IDLE_TIME", "0");
    qputenv("QSG_USE_SIMPLE_ANIMATION_DRIVER", "1");
    QApplication app(argc, argv);
    TestIdleFrames test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_idleFrames.moc"
