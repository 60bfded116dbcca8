// The frames the real main window draws while nothing happens. A window in which nothing changes
// draws nothing: an endless animation or a repeating timer that runs while what it animates is
// hidden (a page kept loaded behind another one, a hidden busy ring, a cursor hidden by a
// selection) keeps the window drawing, and on a laptop the fan never stops.
//
// Each page is opened from the home screen in turn, and each popup of the top bar; the window is
// left alone until it settles, then its swapped frames are counted over several seconds, on the
// page and again after going back home, where every page opened so far is still loaded. Last, the
// window meets a device: a dial that is never answered, and the Workspace with the live monitor
// of a simulated Pelto, where only a running plot with samples coming draws.
#include "FactoryTestRig.h"
#include "FirstFrameProbe.h"
#include "MainApplication.h"
#include "MainWindowDriver.h"
#include "NetworkDeviceManager.h"
#include "PeltoSimProcess.h"
#include "StorageFixture.h"
#include "TestSupport.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQmlIncubationController>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSet>
#include <QTcpServer>
#include <QTest>

#include <atomic>
#include <memory>

using namespace nimbrel::test;

namespace {

// Counted over this long once the window has settled: long enough that a redraw repeating every
// two seconds or faster draws more than the frames allowed.
constexpr int kCountMs = 8000;
// A fresh home screen left alone draws none in that time (measured: 0); a frame finished late on
// a busy machine is allowed for, an animation is not (one turning ring draws 30 and more a second).
constexpr int kAllowedFrames = 2;
// The dialled address of the simulated Pelto, and one whose dial is never answered: the test's
// link maker sends both to loopback.
const QString kSimAddress = QStringLiteral("10.77.0.2");
const QString kSilentAddress = QStringLiteral("10.77.0.3");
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
                || !FirstFrameProbe::isContentComplete(m_window->contentItem())
                || incubating() > 0)
                quietSince = now;
            lastTurn = now;
            quietSince = std::max<qint64>(quietSince, m_lastFrameMs);
            if (now - quietSince >= kQuietMs)
                return true;
        }
        return false;
    }

    // Objects the window's engine is still creating piece by piece between frames: the
    // delegates a view builds ahead of its visible area (a Workspace's plot panels below the
    // first ones) appear one by one as they complete, each drawing a frame. On a loaded machine
    // a second and more can pass between two of them.
    int incubating() const
    {
        const QQmlEngine *engine = qmlEngine(m_window);
        const QQmlIncubationController *controller
            = engine ? engine->incubationController() : nullptr;
        return controller ? controller->incubatingObjectCount() : 0;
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
    void repeatingRedrawIsCounted_data();
    void repeatingRedrawIsCounted();
    void viewStillBuildingIsNotSettled();
    void dataGrabberRingTurnsOnlyWhileShownAndBusy_data();
    void dataGrabberRingTurnsOnlyWhileShownAndBusy();
    void attemptTextFadesAtAFewStepsASecond();
    void workspaceLiveMonitor_data();
    void workspaceLiveMonitor();
    void cleanupTestCase();

private:
    QQuickItem *viewStack() const { return m_window->property("viewStack").value<QQuickItem *>(); }
    QQuickItem *currentPage() const
    {
        return viewStack()->property("currentPage").value<QQuickItem *>();
    }
    // Settles and counts; the text names the place for a failure message and the closing table.
    int idleFrames(const QString &where);
    QObject *factory() const
    {
        return m_app->engine().rootContext()->contextProperty("orvFactory").value<QObject *>();
    }
    // The Workspace shows the live monitor of the simulated Pelto with its application running:
    // connected, opened, its plot panels and its list of all signals there. Call through QVERIFY.
    bool openLiveWorkspace();
    // The simulated Pelto's row of that name in the Workspace's signal list, looked up afresh.
    QQuickItem *signalRow(const QString &name);
    // The first plot panel of the Workspace.
    QQuickItem *firstPlotPanel();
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
    std::unique_ptr<PeltoSimProcess> m_sim;
    // Takes the connection of the dial that is never answered, and never says a word.
    QTcpServer m_silentDevice;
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
    // Not dialled before the last functions.
    m_sim = std::make_unique<PeltoSimProcess>();
    QVERIFY(m_sim->start(
        { QStringLiteral("--monitor-model"),
          sourceDir() + QStringLiteral("/tools/pelto-sim/models/monitored_model.json") }));
    m_rig.addEndpoint(kSimAddress, { QHostAddress::LocalHost, m_sim->tlsPort, m_sim->udpPort });
    QVERIFY(m_silentDevice.listen(QHostAddress::LocalHost));
    m_rig.addEndpoint(
        kSilentAddress,
        { QHostAddress::LocalHost, m_silentDevice.serverPort(), m_silentDevice.serverPort() });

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

// A redraw that repeats, however slowly within the count, draws more than the frames allowed: a
// small square in the window's corner changes its colour on a timer.
void TestIdleFrames::repeatingRedrawIsCounted_data()
{
    QTest::addColumn<int>("periodMs");
    QTest::newRow("every 1 s") << 1000;
    QTest::newRow("every 1.5 s") << 1500;
    QTest::newRow("every 2 s") << 2000;
}

void TestIdleFrames::repeatingRedrawIsCounted()
{
    QFETCH(int, periodMs);
    QVERIFY(goHome());
    QQmlComponent component(&m_app->engine());
    component.setData(QByteArrayLiteral("import QtQuick\n"
                                        "Rectangle {\n"
                                        "    width: 4; height: 4\n"
                                        "    color: blink.on ? \"red\" : \"blue\"\n"
                                        "    property int periodMs: 1000\n"
                                        "    Timer {\n"
                                        "        id: blink\n"
                                        "        property bool on: false\n"
                                        "        interval: parent.periodMs; repeat: true\n"
                                        "        running: true\n"
                                        "        onTriggered: on = !on\n"
                                        "    }\n"
                                        "}\n"),
                      QUrl());
    std::unique_ptr<QObject> object(
        component.createWithInitialProperties({ { QStringLiteral("periodMs"), periodMs } }));
    QVERIFY2(object, qPrintable(component.errorString()));
    auto *square = qobject_cast<QQuickItem *>(object.get());
    QVERIFY(square);
    square->setParentItem(scene());
    square->setZ(1000);

    const int frames = idleFrames(QStringLiteral("home, a redraw every %1 ms").arg(periodMs));
    object.reset();
    QVERIFY2(frames > kAllowedFrames,
             qPrintable(QStringLiteral("a redraw every %1 ms drew only %2 frames in %3 ms")
                            .arg(periodMs)
                            .arg(frames)
                            .arg(kCountMs)));
}

// A view builds the delegates ahead of its visible area between frames, and each draws a frame
// as it completes: the window has not settled while one is pending, however long it has been
// quiet. The window's own creation of them is paused here, so the row does not depend on how
// fast the machine builds.
void TestIdleFrames::viewStillBuildingIsNotSettled()
{
    QVERIFY(goHome());
    QQmlEngine &engine = m_app->engine();
    QQmlIncubationController *windowsOwn = engine.incubationController();
    QVERIFY(windowsOwn);
    QQmlIncubationController paused;
    engine.setIncubationController(&paused);
    auto restore = qScopeGuard([&] { engine.setIncubationController(windowsOwn); });

    QQmlComponent component(&engine);
    component.setData(QByteArrayLiteral("import QtQuick\n"
                                        "GridView {\n"
                                        "    width: 40; height: 40\n"
                                        "    cellWidth: 40; cellHeight: 40\n"
                                        "    cacheBuffer: 400\n"
                                        "    model: 6\n"
                                        "    delegate: Rectangle {\n"
                                        "        width: 40; height: 40; color: \"steelblue\"\n"
                                        "    }\n"
                                        "}\n"),
                      QUrl());
    std::unique_ptr<QObject> object(component.create());
    QVERIFY2(object, qPrintable(component.errorString()));
    auto *view = qobject_cast<QQuickItem *>(object.get());
    QVERIFY(view);
    view->setParentItem(scene());
    view->setZ(1000);
    QVERIFY(waitFor([&] { return paused.incubatingObjectCount() > 0; }));

    QVERIFY2(!m_counter->settle(),
             "the window was taken as settled while a view still built its delegates");
    QVERIFY(paused.incubatingObjectCount() > 0);

    while (paused.incubatingObjectCount() > 0)
        paused.incubateFor(100);
    restore.dismiss();
    engine.setIncubationController(windowsOwn);
    QVERIFY2(m_counter->settle(), "the window did not settle once the view was built");
}

// The busy ring of "Delete from device" turns while it is shown and busy, which is what the
// counting sees (else a count of nothing would prove nothing), and stands still when it is hidden
// or shown without being busy.
void TestIdleFrames::dataGrabberRingTurnsOnlyWhileShownAndBusy_data()
{
    QTest::addColumn<bool>("shown");
    QTest::addColumn<bool>("busy");
    QTest::newRow("shown, busy") << true << true;
    QTest::newRow("hidden, busy") << false << true;
    QTest::newRow("shown, not busy") << true << false;
}

void TestIdleFrames::dataGrabberRingTurnsOnlyWhileShownAndBusy()
{
    QFETCH(bool, shown);
    QFETCH(bool, busy);
    QVERIFY(openTile(QStringLiteral("Data Grabber")));
    QQuickItem *ring = nullptr;
    QVERIFY(waitFor([&] {
        ring = visibleItem(scene(), QStringLiteral("deleteFromDeviceButton"))
            ? itemsNamed(scene(), QStringLiteral("deleteProgress")).value(0)
            : nullptr;
        return ring != nullptr;
    }));
    // As while the device deletes, or as a ring shown before its work begins; the page's own
    // state needs a device.
    QVERIFY(!ring->isVisible());
    QVERIFY(ring->property("busy").toBool());
    QVERIFY(ring->setProperty("busy", busy));
    ring->setVisible(shown);
    const QString tag = QString::fromLatin1(QTest::currentDataTag());
    const QString shot = QStringLiteral("idle-dataGrabber-")
        + tag.simplified().replace(QRegularExpression(QStringLiteral("[^a-z]+")),
                                   QStringLiteral("-"));
    int frames = 0;
    if (shown && busy) {
        // A loaded machine draws fewer frames a second, but a turning ring never lets the window
        // rest.
        const int shownAt = m_counter->frames();
        const bool turning
            = waitFor([&] { return m_counter->frames() - shownAt > 3 * kAllowedFrames; }, kCountMs);
        frames = m_counter->frames() - shownAt;
        shoot(shot);
        QVERIFY2(turning,
                 qPrintable(QStringLiteral("the shown ring drew only %1 frames").arg(frames)));
    } else {
        frames = idleFrames(QStringLiteral("Data Grabber, ring ") + tag);
        shoot(shot);
    }
    ring->setVisible(false);
    QVERIFY(ring->setProperty("busy", true));
    QVERIFY(goHome());
    if (!(shown && busy))
        QVERIFY2(frames <= kAllowedFrames,
                 qPrintable(QStringLiteral("the ring %1 drew %2 frames in %3 ms")
                                .arg(tag)
                                .arg(frames)
                                .arg(kCountMs)));
}

// The top bar's "Attempting connection" text fades while a dial runs, and a dial to an address
// that never answers runs until the person aborts it: the fade draws a few frames a second, not
// one on every frame.
void TestIdleFrames::attemptTextFadesAtAFewStepsASecond()
{
    // A small part of the 80 a second a fade on every frame drew under Xvfb.
    constexpr int kAllowedPerSecond = 8;
    QVERIFY(goHome());
    QObject *orv = factory();
    QVERIFY(orv);
    QVERIFY(
        QMetaObject::invokeMethod(orv, "insertNetworkOrvDevice", Q_ARG(QString, kSilentAddress)));
    QQuickItem *attempt = nullptr;
    QVERIFY(waitFor([&] {
        attempt = visibleItem(menu(), QStringLiteral("attemptText"));
        return attempt && text(attempt).endsWith(kSilentAddress);
    }));
    // The dial itself reached the device: it is the answer that never comes.
    QVERIFY(waitFor([&] { return m_silentDevice.hasPendingConnections(); }, 20000));

    QSet<int> opacities;
    const QMetaObject::Connection fading = connect(attempt, &QQuickItem::opacityChanged, this, [&] {
        opacities << qRound(attempt->opacity() * 100);
    });
    restMouse();
    // Counted for as long as the fade takes to step through a few opacities, and no less than
    // the usual count: a loaded machine has held the fade's timer for more than ten seconds
    // (steps came again at once after), and frames a second over that span still tell a fade
    // on every frame from one in steps.
    QElapsedTimer counting;
    counting.start();
    const int framesBefore = m_counter->frames();
    waitFor([&] { return counting.elapsed() >= kCountMs && opacities.size() >= 4; }, 30000);
    const int frames = m_counter->frames() - framesBefore;
    const qint64 countedMs = counting.elapsed();
    disconnect(fading);
    const bool stillTrying = attempt->isVisible() && orv->property("connectionAttempt").toBool();
    qInfo().noquote() << QStringLiteral(
                             "idle frames: attempt text fading: %1 in %2 ms, %3 opacities")
                             .arg(frames)
                             .arg(countedMs)
                             .arg(opacities.size());
    shoot(QStringLiteral("idle-attempt"));
    QVERIFY(QMetaObject::invokeMethod(orv, "cancelConnectionAttempt"));
    QVERIFY(waitFor([&] { return !visibleItem(menu(), QStringLiteral("attemptText")); }));

    QVERIFY2(stillTrying, "the dial ended by itself");
    // Still a fade: it goes through several steps between shown and gone.
    QVERIFY2(opacities.size() >= 4,
             qPrintable(QStringLiteral("the text took only %1 opacities").arg(opacities.size())));
    QVERIFY2(
        frames <= kAllowedPerSecond * countedMs / 1000,
        qPrintable(
            QStringLiteral("the fading text drew %1 frames in %2 ms").arg(frames).arg(countedMs)));
}

QQuickItem *TestIdleFrames::signalRow(const QString &name)
{
    for (QQuickItem *button : itemsNamed(scene(), QStringLiteral("expandButton"))) {
        QQuickItem *row = button->parentItem();
        const auto *variable = row ? row->property("simulinkVariable").value<QObject *>() : nullptr;
        if (variable && variable->property("name").toString() == name && row->isVisible())
            return row;
    }
    return nullptr;
}

QQuickItem *TestIdleFrames::firstPlotPanel()
{
    QQuickItem *grid = visibleItem(scene(), QStringLiteral("plotGrid"));
    QQuickItem *panel = nullptr;
    if (grid)
        QMetaObject::invokeMethod(grid, "itemAtIndex", Q_RETURN_ARG(QQuickItem *, panel),
                                  Q_ARG(int, 0));
    return panel;
}

bool TestIdleFrames::openLiveWorkspace()
{
    QObject *orv = factory();
    const auto device = [&] { return orv->property("selectedDevice").value<QObject *>(); };
    if (!device()) {
        if (!QMetaObject::invokeMethod(orv, "insertNetworkOrvDevice", Q_ARG(QString, kSimAddress)))
            return false;
        if (!waitFor([&] { return device() && device()->property("isConnected").toBool(); },
                     30000)) {
            qWarning("the simulated Pelto did not connect");
            return false;
        }
        if (!simOk(m_sim->command(QStringLiteral("set_state"),
                                  { { QStringLiteral("app_status"), QStringLiteral("Running") } })))
            return false;
    }
    if (!visibleItem(scene(), QStringLiteral("plotGrid")) && !openTile(QStringLiteral("Workspace")))
        return false;
    if (!waitFor(
            [&] {
                QObject *monitor = device()->property("externalMonitor").value<QObject *>();
                QQuickItem *grid = visibleItem(scene(), QStringLiteral("plotGrid"));
                return monitor && monitor->property("initialized").toBool() && grid
                    && grid->property("count").toInt() > 0;
            },
            30000)) {
        qWarning("the live monitor did not start");
        return false;
    }
    // Every signal listed, not only the highlighted ones.
    QQuickItem *all = visibleItem(scene(), QStringLiteral("allButton"));
    if (!all)
        return false;
    if (!all->property("checked").toBool() && !click(all))
        return false;
    return waitFor([&] { return signalRow(QStringLiteral("vec")) != nullptr; }, 10000);
}

// The Workspace with the live monitor of the simulated Pelto, its application running and samples
// coming: a frame is drawn when a shown plot that runs has new samples, and none while nothing is
// plotted or the only plot is paused. The signal list shows an element grid opened to drag from.
void TestIdleFrames::workspaceLiveMonitor_data()
{
    QTest::addColumn<bool>("plotted");
    QTest::addColumn<bool>("paused");
    QTest::newRow("nothing plotted") << false << false;
    QTest::newRow("one plot running") << true << false;
    QTest::newRow("one plot paused") << true << true;
}

void TestIdleFrames::workspaceLiveMonitor()
{
    QFETCH(bool, plotted);
    QFETCH(bool, paused);
    QVERIFY(openLiveWorkspace());

    QQuickItem *row = signalRow(QStringLiteral("vec"));
    QVERIFY(row);
    if (row->state() != QStringLiteral("expanded"))
        QVERIFY(click(visibleItem(row, QStringLiteral("expandButton"))));
    QVERIFY(waitFor([&] {
        QQuickItem *r = signalRow(QStringLiteral("vec"));
        return r && itemsNamed(r, QStringLiteral("elementCell")).size() == 4;
    }));

    QQuickItem *panel = firstPlotPanel();
    QVERIFY(panel);
    QObject *plot = panel->property("plt").value<QObject *>();
    QVERIFY(plot);
    QQuickItem *slotColumn = itemsNamed(panel, QStringLiteral("slotColumn")).value(0);
    QVERIFY(slotColumn);
    QQuickItem *slot = nullptr;
    for (QQuickItem *child : slotColumn->childItems()) {
        if (child->inherits("QQuickDropArea") && child->property("slotNumber").toInt() == 0)
            slot = child;
    }
    QVERIFY(slot);
    const QString plottedName = QStringLiteral("vec[1\u20223]");
    if (plotted && slot->property("name").toString() != plottedName) {
        // Dragged from the grid to the first slot, as a person plots it.
        QQuickItem *cell
            = itemsNamed(signalRow(QStringLiteral("vec")), QStringLiteral("elementCell")).value(2);
        QVERIFY(cell);
        const QPoint from
            = cell->mapToScene(QPointF(cell->width() / 2, cell->height() / 2)).toPoint();
        const QPoint to
            = slot->mapToScene(QPointF(slot->width() / 2, slot->height() / 2)).toPoint();
        QTest::mousePress(m_window.data(), Qt::LeftButton, {}, from);
        for (int step = 1; step <= 10; ++step)
            QTest::mouseMove(m_window.data(), from + (to - from) * step / 10);
        QTest::mouseRelease(m_window.data(), Qt::LeftButton, {}, to);
        QVERIFY2(waitFor([&] { return slot->property("name").toString() == plottedName; }),
                 qPrintable(slot->property("name").toString()));
    }
    QCOMPARE(slot->property("name").toString(), plotted ? plottedName : QString());
    if (plot->property("pause").toBool() != paused)
        QVERIFY(click(itemsNamed(panel, QStringLiteral("playButton")).value(0)));
    QCOMPARE(plot->property("pause").toBool(), paused);

    const QString where = QStringLiteral("Workspace, live monitor, ")
        + QString::fromLatin1(QTest::currentDataTag());
    int frames = 0;
    if (plotted && !paused) {
        // The slots fade out after the drop; then only the samples draw.
        QVERIFY(waitFor([&] { return !slotColumn->isVisible(); }));
        restMouse();
        // Counted until the plot is seen drawing its samples, for at most a minute: a loaded
        // machine may hold the samples back for longer than the idle count lasts.
        const int before = m_counter->frames();
        QElapsedTimer counting;
        counting.start();
        waitFor([&] { return m_counter->frames() - before > 3 * kAllowedFrames; }, 60000);
        frames = m_counter->frames() - before;
        qInfo().noquote() << QStringLiteral("idle frames: %1: %2 in %3 ms")
                                 .arg(where)
                                 .arg(frames)
                                 .arg(counting.elapsed());
    } else {
        frames = idleFrames(where);
    }
    shoot(QStringLiteral("idle-workspace-")
          + QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'-'));

    if (plotted && !paused)
        QVERIFY2(frames > 3 * kAllowedFrames,
                 qPrintable(QStringLiteral("the running plot drew only %1 frames in a minute")
                                .arg(frames)));
    else
        QVERIFY2(frames <= kAllowedFrames,
                 qPrintable(QStringLiteral("%1 drew %2 frames in %3 ms idle")
                                .arg(where)
                                .arg(frames)
                                .arg(kCountMs)));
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
