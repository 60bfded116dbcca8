#include "DatalinkManager.h"
#include "ErrorHandler.h"
#include "FactoryTestRig.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <functional>
#include <memory>
#include <vector>

using namespace nimbrel::test;

namespace {

const OrvDevice *deviceArgument(const QList<QVariant> &arguments)
{
    return arguments.at(0).value<const OrvDevice *>();
}

QJsonObject simStatus(PeltoSimProcess &sim)
{
    return sim.command(QStringLiteral("status"));
}

int setInterfaceRequests(PeltoSimProcess &sim)
{
    return sim.counters()[QStringLiteral("channel0")][QStringLiteral("set_interface")].toInt();
}

void flushDeferredDeletes()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// The notifications pushed from now on, each with the number of addresses dialled by then.
class NoticeLog
{
public:
    explicit NoticeLog(const FactoryTestRig &rig)
    {
        QObject::connect(ErrorHandler::instance(), &ErrorHandler::NotificationListChanged,
                         &m_watcher, [this, &rig] {
                             const NotificationList list
                                 = ErrorHandler::instance()->getNotificationList();
                             for (AbstractNotification *n : list) {
                                 if (m_seen.contains(n))
                                     continue;
                                 m_seen << n;
                                 titles << n->getTitle();
                                 messages << n->getMessage();
                                 dialledWhenTold << int(rig.dialled.size());
                             }
                         });
    }
    QStringList titles;
    QStringList messages;
    QList<int> dialledWhenTold;

private:
    QObject m_watcher;
    QList<QPointer<AbstractNotification>> m_seen;
};

// The lines the device classes log meanwhile (and passes them on to Qt Test's handler).
class DeviceLog
{
public:
    struct Line
    {
        QString category;
        QtMsgType type;
        QString text;
    };

    DeviceLog()
    {
        s_lines.clear();
        s_previous = qInstallMessageHandler(&DeviceLog::handle);
    }
    ~DeviceLog() { qInstallMessageHandler(s_previous); }
    DeviceLog(const DeviceLog &) = delete;
    DeviceLog &operator=(const DeviceLog &) = delete;

    QStringList lines(const char *category, QtMsgType type) const
    {
        QStringList texts;
        for (const Line &line : std::as_const(s_lines))
            if (line.category == QLatin1String(category) && line.type == type)
                texts << line.text;
        return texts;
    }

private:
    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &text)
    {
        if (context.category && qstrncmp(context.category, "Device.", 7) == 0)
            s_lines.append({ QString::fromLatin1(context.category), type, text });
        if (s_previous)
            s_previous(type, context, text);
    }

    inline static QtMessageHandler s_previous = nullptr;
    inline static QList<Line> s_lines;
};

// Every value the attempt property takes, caught from its notify signal (so that a false lasting
// no event-loop turn shows), with the number of addresses dialled and the devices listed at that
// moment. A sampler reads the property every few milliseconds as well: a value that changes
// without its signal is counted.
class AttemptLog
{
public:
    AttemptLog(const OrvFactory &factory, const FactoryTestRig &rig)
        : m_last(factory.connectionAttempt())
    {
        QObject::connect(&factory, &OrvFactory::ConnectionAttemptChanged, &m_watcher,
                         [this, &factory, &rig](bool running) {
                             m_last = running;
                             values << running;
                             readBack << factory.connectionAttempt();
                             dialled << int(rig.dialled.size());
                             listed << int(factory.deviceList().size());
                             selected << (factory.selectedDevice() != nullptr);
                         });
        QObject::connect(&m_sampler, &QTimer::timeout, &m_watcher, [this, &factory] {
            ++samples;
            if (factory.connectionAttempt() != m_last)
                ++unnotified;
        });
        m_sampler.start(5);
    }
    // "true@1 false@6" : each value with the addresses dialled by then.
    QString text() const
    {
        QStringList parts;
        for (qsizetype i = 0; i < values.size(); ++i)
            parts << QStringLiteral("%1@%2").arg(values[i] ? "true" : "false").arg(dialled[i]);
        return parts.join(u' ');
    }

    QList<bool> values;
    QList<bool> readBack;
    QList<int> dialled;
    QList<int> listed;
    QList<bool> selected;
    int samples = 0;
    int unnotified = 0;

private:
    QObject m_watcher;
    QTimer m_sampler;
    bool m_last;
};

// Steps the factory logs (each wait before a retry, each device an attempt reached), counted as
// the factory takes them; a callback given for a step runs from the event loop once the factory
// has taken that step, with the step's count.
class FactorySteps
{
public:
    inline static const QString retryWait = QStringLiteral("trying again in");
    inline static const QString deviceReached = QStringLiteral("promoting to orvdevice from wifi");

    FactorySteps()
    {
        s_self = this;
        m_previous = qInstallMessageHandler(&FactorySteps::handle);
    }
    ~FactorySteps()
    {
        qInstallMessageHandler(m_previous);
        s_self = nullptr;
    }
    FactorySteps(const FactorySteps &) = delete;
    FactorySteps &operator=(const FactorySteps &) = delete;

    void on(const QString &step, std::function<void(int)> then) { m_then.insert(step, then); }
    int count(const QString &step) const { return m_counts.value(step); }

private:
    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &text)
    {
        FactorySteps *self = s_self;
        if (!self)
            return;
        if (type == QtInfoMsg && context.category
            && qstrcmp(context.category, "Device.OrvFactory") == 0
            && QThread::currentThread() == self->m_watcher.thread()) {
            for (const QString &step : { retryWait, deviceReached }) {
                if (!text.contains(step))
                    continue;
                const int n = ++self->m_counts[step];
                if (const std::function<void(int)> then = self->m_then.value(step))
                    QMetaObject::invokeMethod(
                        &self->m_watcher, [then, n] { then(n); }, Qt::QueuedConnection);
            }
        }
        if (self->m_previous)
            self->m_previous(type, context, text);
    }

    inline static FactorySteps *s_self = nullptr;
    QHash<QString, int> m_counts;
    QHash<QString, std::function<void(int)>> m_then;
    QtMessageHandler m_previous = nullptr;
    QObject m_watcher;
};

} // namespace

// The device factory's Wi-Fi half against the simulated Pelto (tools/pelto-sim) on loopback.
class TestOrvFactoryWifi : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        qRegisterMetaType<const OrvDevice *>();
        qRegisterMetaType<QList<Pelto *>>();
    }

    void cleanup()
    {
        ErrorHandler::instance()->clearNotifications();
        flushDeferredDeletes();
    }

    // A typed address becomes a Pelto that is listed, selected and made active, and the Pelto's
    // connect sequence reaches the device.
    void insertedAddressBecomesTheActiveDevice()
    {
        PeltoSimProcess sim;
        QVERIFY(sim.start({ QStringLiteral("--serial"), QStringLiteral("FAC-0001"),
                            QStringLiteral("--ext-type"), QStringLiteral("13") }));
        FactoryTestRig rig;
        rig.addSimulator(QStringLiteral("127.0.0.1"), sim);
        OrvFactory &factory = rig.start();
        QSignalSpy listed(&factory, &OrvFactory::DeviceListChanged);
        QSignalSpy selected(&factory, &OrvFactory::SelectedDeviceChanged);
        QSignalSpy active(&factory, &OrvFactory::ActiveDeviceChanged);
        QSignalSpy attempt(&factory, &OrvFactory::ConnectionAttemptChanged);
        QSignalSpy address(&factory, &OrvFactory::ConnectionAttemptAddressChanged);
        QSignalSpy established(&factory, &OrvFactory::wifiConnectionEstablished);
        QSignalSpy connectedSpy(&factory, &OrvFactory::orvDeviceConnected);

        factory.insertNetworkOrvDevice(QStringLiteral("127.0.0.1"));
        QCOMPARE(rig.dialled, QStringList{ QStringLiteral("127.0.0.1") });
        QVERIFY(factory.connectionAttempt());
        QCOMPARE(attempt.size(), 1);
        QCOMPARE(attempt.first().first().toBool(), true);
        QCOMPARE(address.size(), 1);
        QCOMPARE(factory.connectionAttemptAddress(), QStringLiteral("127.0.0.1"));

        QVERIFY(waitFor([&] { return rig.connected(0); }, 15000));
        Pelto *pelto = rig.device(0);
        QCOMPARE(factory.deviceList().size(), 1);
        QCOMPARE(listed.size(), 1);
        QCOMPARE(pelto->getSerialNumber(), QStringLiteral("FAC-0001"));
        QCOMPARE(pelto->getExtendedDeviceType(), orvdevice::Torvik);
        QCOMPARE(pelto->parent(), &factory);
        // The first Pelto is selected at once and becomes active when the device accepts the link.
        QCOMPARE(factory.selectedDevice(), pelto);
        QCOMPARE(selected.size(), 1);
        QCOMPARE(deviceArgument(selected.first()), pelto);
        QVERIFY(waitFor([&] { return active.size() >= 2; }, 2000));
        QCOMPARE(deviceArgument(active.first()), nullptr);
        QCOMPARE(deviceArgument(active.last()), pelto);
        QCOMPARE(pelto->getActiveDatalink(), AbstractDataLink::WiFi);
        QCOMPARE(established.size(), 1);
        QVERIFY(waitFor([&] { return !connectedSpy.isEmpty(); }, 2000));
        QCOMPARE(deviceArgument(connectedSpy.first()), pelto);
        QCOMPARE(connectedSpy.first().at(1).toBool(), true);
        // The attempt is over and its temporary device is gone.
        QVERIFY(!factory.connectionAttempt());
        QCOMPARE(attempt.last().first().toBool(), false);
        flushDeferredDeletes();
        QCOMPARE(factory.pendingDeviceCount(), 0);
        QCOMPARE(factory.findChildren<OrvDevice *>(QString(), Qt::FindDirectChildrenOnly).size(),
                 1);

        // What the device saw: Wi-Fi is its active interface and the connect sequence arrived.
        QCOMPARE(simStatus(sim)[QStringLiteral("active_interface")].toString(),
                 QStringLiteral("WiFi"));
        QVERIFY(waitFor([&] { return sim.controlCodes().size() >= 7; }, 5000));
        QCOMPARE(sim.controlCodes().mid(0, 7), (QList<int>{ 11, 32, 34, 33, 38, 132, 131 }));
        QCOMPARE(rig.dialled.size(), 1);
    }

    // With auto connect off a device is listed and selected but no link is made active, except
    // once for a device that asked to come back on its link (after a software update).
    void autoConnectOffListsWithoutActivating()
    {
        PeltoSimProcess sim;
        QVERIFY(sim.start({ QStringLiteral("--serial"), QStringLiteral("FAC-AUTO") }));
        FactoryTestRig rig;
        rig.addSimulator(QStringLiteral("127.0.0.1"), sim);
        OrvFactory &factory = rig.start();
        factory.autoConnectUpdated(false);
        QVERIFY(!factory.getAutoConnectState());

        const auto appearAndDrop = [&](bool expectActive) {
            QSignalSpy listed(&factory, &OrvFactory::DeviceListChanged);
            factory.insertNetworkOrvDevice(QStringLiteral("127.0.0.1"));
            QVERIFY(waitFor([&] { return rig.device(0) != nullptr; }, 15000));
            Pelto *pelto = rig.device(0);
            QCOMPARE(factory.selectedDevice(), pelto);
            if (expectActive) {
                QVERIFY(waitFor([&] { return pelto->getIsConnected(); }, 5000));
                QCOMPARE(pelto->getActiveDatalink(), AbstractDataLink::WiFi);
            } else {
                // The choice is made when the device is identified; a request would have gone
                // out by now.
                QTest::qWait(1000);
                QCOMPARE(setInterfaceRequests(sim), 0);
                QVERIFY(!pelto->getIsConnected());
                QCOMPARE(pelto->getActiveDatalink(), AbstractDataLink::None);
            }
            factory.addToAutoConnect(pelto, AbstractDataLink::WiFi);
            pelto->reconnectOnLoss = false; // this test is not about reconnecting
            listed.clear();
            QVERIFY(simOk(sim.command(QStringLiteral("drop_links"))));
            QVERIFY(waitFor([&] { return factory.deviceList().isEmpty(); }, 10000));
            QCOMPARE(listed.size(), 1);
            QVERIFY(waitFor(
                [&] { return simStatus(sim)[QStringLiteral("links")].toArray().isEmpty(); }, 5000));
            QVERIFY(simOk(sim.command(QStringLiteral("reset_counters"))));
        };

        appearAndDrop(false); // remembers Wi-Fi for this serial
        appearAndDrop(true); // made active once by the memory; the device asks again
        appearAndDrop(true); // the second wish was kept until used
        // After leaving, nothing started a connection of its own.
        QCOMPARE(rig.dialled.size(), 3);
        QVERIFY(!factory.connectionAttempt());
    }

    // A port nobody listens on is tried again every retry delay (one row keeps the product's
    // 2000 ms) until the attempt is ended: by the top bar's "Abort attempt", or by writing false
    // to the attempt property, as QML may. Ended, nothing is dialled any more, and the address
    // shown stays the one that was tried.
    void closedPortIsRetriedUntilCancelled_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<int>("retryMs"); // 0: the product's
        QTest::newRow("aborted, the product's wait") << "abort" << 0;
        QTest::newRow("the property written false") << "property" << 200;
    }
    void closedPortIsRetriedUntilCancelled()
    {
        QFETCH(QString, how);
        QFETCH(int, retryMs);
        FactoryTestRig rig; // no simulator: the address goes to a refusing loopback port
        OrvFactorySettings settings = rig.settings();
        if (retryMs > 0)
            settings.reconnectDelayMs = retryMs;
        OrvFactory &factory = rig.start(settings);
        const int delay = factory.settings().reconnectDelayMs;
        if (retryMs == 0)
            QCOMPARE(delay, 2000);
        QSignalSpy attempt(&factory, &OrvFactory::ConnectionAttemptChanged);

        factory.insertNetworkOrvDevice(QStringLiteral("127.0.0.1"));
        QVERIFY(waitFor([&] { return rig.dialled.size() >= 3; }, 10000));
        QCOMPARE(rig.redirected, 3);
        for (int i = 1; i < 3; ++i) {
            const qint64 gap = rig.dialTimes[i] - rig.dialTimes[i - 1];
            QVERIFY2(gap >= delay * 9 / 10, qPrintable(QString::number(gap)));
        }
        // The retry wait counts as a running attempt.
        QVERIFY(factory.connectionAttempt());
        QCOMPARE(attempt.first().first().toBool(), true);
        QCOMPARE(factory.connectionAttemptAddress(), QStringLiteral("127.0.0.1"));

        attempt.clear();
        QSignalSpy address(&factory, &OrvFactory::ConnectionAttemptAddressChanged);
        if (how == QLatin1String("property"))
            QVERIFY(factory.setProperty("connectionAttempt", false));
        else
            factory.cancelConnectionAttempt();
        QVERIFY(!factory.connectionAttempt());
        QCOMPARE(attempt.size(), 1);
        QCOMPARE(attempt.first().first().toBool(), false);
        const qsizetype tried = rig.dialled.size();
        QTest::qWait(delay + 500); // more than one retry delay: none is dialled
        QCOMPARE(rig.dialled.size(), tried);
        QVERIFY(!factory.connectionAttempt());
        QCOMPARE(attempt.size(), 1);
        QCOMPARE(factory.connectionAttemptAddress(), QStringLiteral("127.0.0.1"));
        QVERIFY(address.isEmpty());
    }

    // An address that keeps refusing is tried again until the person cancels. After a series of
    // failed attempts the person is told once, naming the address and that the factory keeps
    // trying; the attempt goes on (the top bar keeps "Attempting connection" and its abort
    // button). An address the person gives while a retry waits starts a new series with its own
    // count, whether typed in the dialog or written to the address property from QML.
    void refusedAddressSeries_data()
    {
        // Failures of 127.0.0.9 before the correction (-1: none), how the correction comes, the
        // address it gives, and each notification as "address@attempts dialled when it came".
        QTest::addColumn<int>("correctAfter");
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("corrected");
        QTest::addColumn<QStringList>("told");
        QTest::newRow("refused: told once, tried on") << -1 << ""
                                                      << "" << QStringList{ "127.0.0.9@3" };
        QTest::newRow("dialog, before the notice") << 2 << "dialog"
                                                   << "127.0.0.7" << QStringList{ "127.0.0.7@5" };
        QTest::newRow("property, before the notice") << 2 << "property"
                                                     << "127.0.0.7" << QStringList{ "127.0.0.7@5" };
        QTest::newRow("dialog, after the notice")
            << 3 << "dialog"
            << "127.0.0.7" << QStringList{ "127.0.0.9@3", "127.0.0.7@6" };
        QTest::newRow("dialog, same address after the notice")
            << 3 << "dialog"
            << "127.0.0.9" << QStringList{ "127.0.0.9@3", "127.0.0.9@6" };
    }
    void refusedAddressSeries()
    {
        QFETCH(int, correctAfter);
        QFETCH(QString, how);
        QFETCH(QString, corrected);
        QFETCH(QStringList, told);
        const QString first = QStringLiteral("127.0.0.9");
        FactoryTestRig rig; // no simulator: every address goes to a refusing loopback port
        OrvFactorySettings settings = rig.settings();
        // Long enough for the correction, posted when a retry starts waiting, to come first.
        settings.reconnectDelayMs = 300;
        settings.failedAttemptsBeforeNotice = 3;
        OrvFactory &factory = rig.start(settings);

        // Each notification as it comes, with the attempts dialled by then. A repeat of a listed
        // text is folded into it and only renews its time.
        QStringList notices;
        QStringList texts;
        QList<QPointer<AbstractNotification>> seen;
        QObject watcher; // goes first, and the watching with it
        const auto note = [&](const AbstractNotification *n) {
            texts << n->getTitle() + QStringLiteral(": ") + n->getMessage();
            notices << (n->getMessage().contains(first) ? first : corrected) + u'@'
                    + QString::number(rig.dialled.size());
        };
        connect(ErrorHandler::instance(), &ErrorHandler::NotificationListChanged, &watcher, [&] {
            for (AbstractNotification *n : ErrorHandler::instance()->getNotificationList()) {
                if (seen.contains(n))
                    continue;
                seen << n;
                note(n);
                connect(n, &AbstractNotification::firedTimeChanged, &watcher, [&, n] { note(n); });
            }
        });
        // The correction comes while the retry after that many failures waits.
        FactorySteps steps;
        steps.on(FactorySteps::retryWait, [&](int failures) {
            if (failures != correctAfter)
                return;
            if (how == QLatin1String("property"))
                factory.setConnectionAttemptAddress(corrected);
            else
                factory.insertNetworkOrvDevice(corrected);
        });
        AttemptLog attempt(factory, rig);

        factory.insertNetworkOrvDevice(first);
        const int lastNotice = told.last().section(u'@', 1).toInt();
        // Tried on well past the last notification, shown as running all along.
        QVERIFY2(waitFor([&] { return rig.dialled.size() >= lastNotice + 4; }, 20000),
                 qPrintable(rig.dialled.join(u' ')));
        QCOMPARE(attempt.text(), QStringLiteral("true@1"));
        QCOMPARE(attempt.unnotified, 0);
        QVERIFY(factory.connectionAttempt());
        QCOMPARE(notices, told);
        for (const QString &text : std::as_const(texts)) {
            QVERIFY2(text.startsWith(QStringLiteral("Wi-Fi device not reachable: "))
                         && text.contains(QStringLiteral("keeps trying until"))
                         && text.contains(QStringLiteral("\"Abort attempt\"")),
                     qPrintable(text));
        }
        const QString now = correctAfter < 0 ? first : corrected;
        QCOMPARE(rig.dialled.last(), now);
        QCOMPARE(factory.connectionAttemptAddress(), now);
        QCOMPARE(rig.dialled.count(first),
                 correctAfter < 0 || now == first ? rig.dialled.size() : correctAfter);

        // Cancelling ends the series: nothing is dialled afterwards.
        factory.cancelConnectionAttempt();
        QVERIFY(!factory.connectionAttempt());
        const qsizetype tried = rig.dialled.size();
        QTest::qWait(scaled(900));
        QCOMPARE(rig.dialled.size(), tried);
        QCOMPARE(notices, told);
        QCOMPARE(attempt.values, (QList<bool>{ true, false }));
    }

    // A device that completes the TLS handshake and goes away before it has said who it is
    // fails the attempt like a refused connection: the retry waits its interval and belongs to
    // the same series, so the person is told once when the series gets long; once the device
    // stays, it is connected. One row keeps the product's 2000 ms wait. The attempt is shown as
    // running from the first dial, through every drop and wait, with no false in between (caught
    // from the property's notify signal); it ends when the device that stayed is listed and
    // selected, or when the person cancels: while a retry waits, or while the device that was
    // reached is still to say who it is (the simulator holds the connection silently before it
    // drops it), when that device is dropped with its link and nothing is dialled again.
    void droppedAfterHandshakeIsAFailedAttempt_data()
    {
        QTest::addColumn<int>("retryMs");
        QTest::addColumn<int>("failuresBeforeNotice");
        QTest::addColumn<int>("holdMs"); // the device holds each connection before it drops it
        QTest::addColumn<QString>("ending");
        QTest::newRow("the product's wait") << 2000 << 3 << 0 << "connected";
        QTest::newRow("the product's notice after 15") << 200 << 15 << 0 << "connected";
        QTest::newRow("held before each drop") << 200 << 3 << 1000 << "connected";
        QTest::newRow("cancelled while a retry waits") << 2000 << 2 << 0 << "cancelled waiting";
        QTest::newRow("cancelled while the device says who it is")
            << 200 << 2 << 1500 << "cancelled identifying";
    }
    void droppedAfterHandshakeIsAFailedAttempt()
    {
        QFETCH(int, retryMs);
        QFETCH(int, failuresBeforeNotice);
        QFETCH(int, holdMs);
        QFETCH(QString, ending);
        PeltoSimProcess sim;
        QVERIFY(sim.start({ QStringLiteral("--serial"), QStringLiteral("FAC-DROP"),
                            QStringLiteral("--fault"), QStringLiteral("tls_drop_after_handshake"),
                            QStringLiteral("--state"),
                            QStringLiteral("tls_drop_after_ms=%1").arg(holdMs) }));
        FactoryTestRig rig;
        rig.addSimulator(QStringLiteral("127.0.0.1"), sim);
        OrvFactorySettings settings = rig.settings();
        settings.reconnectDelayMs = retryMs;
        settings.failedAttemptsBeforeNotice = failuresBeforeNotice;
        OrvFactory &factory = rig.start(settings);
        const NoticeLog notices(rig);
        AttemptLog attempt(factory, rig);

        // The cancelling rows cancel at the first wait, or the first device reached, once the
        // series has reached its length; what the factory held then is kept for the checks.
        bool armed = false;
        qsizetype dialledAtCancel = -1;
        int waitsAtCancel = -1;
        int pendingAtCancel = -1;
        bool attemptAtCancel = false;
        FactorySteps steps;
        const QString cancelAt = ending == QLatin1String("cancelled waiting")
            ? FactorySteps::retryWait
            : FactorySteps::deviceReached;
        steps.on(cancelAt, [&](int) {
            if (!armed || dialledAtCancel >= 0)
                return;
            dialledAtCancel = rig.dialled.size();
            waitsAtCancel = steps.count(FactorySteps::retryWait);
            pendingAtCancel = factory.pendingDeviceCount();
            attemptAtCancel = factory.connectionAttempt();
            factory.cancelConnectionAttempt();
        });

        factory.insertNetworkOrvDevice(QStringLiteral("127.0.0.1"));
        const int dials = failuresBeforeNotice + 2;
        QVERIFY2(
            waitFor([&] { return rig.dialled.size() >= dials; }, 10 * dials * (retryMs + holdMs)),
            qPrintable(rig.dialled.join(u' ')));
        // Every dial reached the device and was dropped after the handshake.
        const QJsonObject tls = sim.counters()[QStringLiteral("tls")].toObject();
        QVERIFY2(tls[QStringLiteral("dropped_after_handshake")].toInt() >= dials - 1,
                 qPrintable(QString::fromUtf8(QJsonDocument(tls).toJson(QJsonDocument::Compact))));
        QStringList gaps;
        for (qsizetype i = 1; i < rig.dialTimes.size(); ++i)
            gaps << QString::number(rig.dialTimes[i] - rig.dialTimes[i - 1]);
        for (qsizetype i = 1; i < rig.dialTimes.size(); ++i)
            QVERIFY2(rig.dialTimes[i] - rig.dialTimes[i - 1] >= retryMs + holdMs,
                     qPrintable(QStringLiteral("gaps: ") + gaps.join(u' ')));
        qInfo().noquote() << "ms between dials:" << gaps.join(u' ');
        // One notice, when the series reached its length; the attempt is shown as running from
        // the first dial on, through every drop and wait.
        QCOMPARE(notices.titles, QStringList{ QStringLiteral("Wi-Fi device not reachable") });
        QCOMPARE(notices.dialledWhenTold, QList<int>{ failuresBeforeNotice });
        QVERIFY(factory.connectionAttempt());
        QCOMPARE(attempt.text(), QStringLiteral("true@1"));
        QCOMPARE(factory.connectionAttemptAddress(), QStringLiteral("127.0.0.1"));
        QCOMPARE(factory.deviceList().size(), 0);

        if (ending != QLatin1String("connected")) {
            armed = true;
            QVERIFY(waitFor([&] { return dialledAtCancel >= 0; }, 10 * (retryMs + holdMs)));
            // Cancelled where the row says: no link was being dialled then.
            QVERIFY(attemptAtCancel);
            if (ending == QLatin1String("cancelled waiting")) {
                QCOMPARE(pendingAtCancel, 0);
                QCOMPARE(dialledAtCancel, qsizetype(waitsAtCancel));
            } else {
                QCOMPARE(pendingAtCancel, 1);
                QCOMPARE(dialledAtCancel, qsizetype(waitsAtCancel + 1));
                // The device was dropped with its link: the device saw the host close first.
                QVERIFY(waitFor(
                    [&] {
                        return sim.counters()[QStringLiteral("tls")]
                                   .toObject()[QStringLiteral("host_closed_before_drop")]
                                   .toInt()
                            == 1;
                    },
                    holdMs / 2));
            }
            QVERIFY(!factory.connectionAttempt());
            flushDeferredDeletes();
            QCOMPARE(factory.pendingDeviceCount(), 0);
            // Nothing more is tried, nothing shows up: well past the hold and the retry wait.
            QTest::qWait(holdMs + retryMs + 500);
            QCOMPARE(rig.dialled.size(), dialledAtCancel);
            QCOMPARE(factory.deviceList().size(), 0);
            QVERIFY(!factory.connectionAttempt());
            QCOMPARE(attempt.text(), QStringLiteral("true@1 false@%1").arg(dialledAtCancel));
        } else {
            QVERIFY(simOk(sim.command(
                QStringLiteral("set_fault"),
                { { QStringLiteral("name"), QStringLiteral("tls_drop_after_handshake") },
                  { QStringLiteral("on"), false } })));
            QVERIFY(waitFor([&] { return rig.connected(0); }, 15000 + 2 * (retryMs + holdMs)));
            QCOMPARE(rig.device(0)->getSerialNumber(), QStringLiteral("FAC-DROP"));
            QVERIFY(!factory.connectionAttempt());
            // The one false came when the device was listed and selected, after the last dial.
            QCOMPARE(attempt.text(), QStringLiteral("true@1 false@%1").arg(rig.dialled.size()));
            QCOMPARE(attempt.listed.last(), 1);
            QVERIFY(attempt.selected.last());
        }
        QCOMPARE(attempt.readBack, attempt.values);
        QVERIFY(attempt.samples > 0);
        QCOMPARE(attempt.unnotified, 0);
        QCOMPARE(notices.titles.size(), 1);
    }

    // Something happens while the device a series reached is still telling who it is (the
    // simulator sends its link-management messages with a wrong CRC, so nothing it says counts,
    // until the test lets it answer or drops its link). Another device selected by the person
    // ends the dial with the device it reached, and the person is told. A device that answers is
    // listed whatever else came meanwhile: the selected device gone, a new address (even one the
    // person then cancels) or text that is not an address; beside a selected device it is told.
    // Its loss starts a retry only while it still belongs to the dial it was reached by (the dial
    // the person made goes on when the selected device goes); a device of a dial that was left
    // for a new address is looked for nowhere. Only the addresses given are dialled.
    void reachedDeviceStillIdentifying_data()
    {
        QTest::addColumn<QString>("meanwhile");
        QTest::addColumn<bool>("answers"); // else its link is dropped
        QTest::addColumn<QStringList>("listed"); // serials, in list order
        QTest::addColumn<QString>("selected"); // a serial, "elsewhere" or empty
        QTest::addColumn<QStringList>("dialled");
        QTest::addColumn<QString>("attempt"); // AttemptLog's text
        const QString slow = QStringLiteral("FAC-SLOW");
        const QString other = QStringLiteral("FAC-OTHER");
        const QString slowAt = QStringLiteral("127.0.0.1");
        const QString otherAt = QStringLiteral("127.0.0.2");
        const QString refusing = QStringLiteral("127.0.0.5");
        QTest::newRow("another device selected, it would answer")
            << "select" << true << QStringList{} << "elsewhere" << QStringList{ slowAt }
            << "true@1 false@1";
        QTest::newRow("another device selected, it would be lost")
            << "select" << false << QStringList{} << "elsewhere" << QStringList{ slowAt }
            << "true@1 false@1";
        QTest::newRow("the selected device goes, it answers")
            << "selected goes" << true << QStringList{ slow } << slow
            << QStringList{ otherAt, slowAt } << "true@2 false@2";
        // Still the series' device: its loss fails the attempt, which is tried again.
        QTest::newRow("the selected device goes, it is lost")
            << "selected goes" << false << QStringList{} << ""
            << QStringList{ otherAt, slowAt, slowAt } << "true@2";
        QTest::newRow("a new address, it answers")
            << "new address" << true << QStringList{ other, slow } << other
            << QStringList{ slowAt, otherAt } << "true@1 false@2";
        QTest::newRow("a new address cancelled, it answers")
            << "new address cancelled" << true << QStringList{ slow } << slow
            << QStringList{ slowAt, refusing } << "true@1 false@2";
        QTest::newRow("a new address cancelled, it is lost")
            << "new address cancelled" << false << QStringList{} << ""
            << QStringList{ slowAt, refusing } << "true@1 false@2";
        QTest::newRow("not an address, it answers")
            << "not an address" << true << QStringList{ slow } << slow << QStringList{ slowAt }
            << "true@1 false@1";
        // Still the series' device: its loss fails the attempt, which is tried again.
        QTest::newRow("not an address, it is lost")
            << "not an address" << false << QStringList{} << "" << QStringList{ slowAt, slowAt }
            << "true@1";
    }
    void reachedDeviceStillIdentifying()
    {
        QFETCH(QString, meanwhile);
        QFETCH(bool, answers);
        QFETCH(QStringList, listed);
        QFETCH(QString, selected);
        QFETCH(QStringList, dialled);
        QFETCH(QString, attempt);
        const QString slowAt = QStringLiteral("127.0.0.1");
        const QString otherAt = QStringLiteral("127.0.0.2");
        const int retryMs = 300;
        PeltoSimProcess slow;
        QVERIFY(slow.start({ QStringLiteral("--serial"), QStringLiteral("FAC-SLOW"),
                             QStringLiteral("--fault"), QStringLiteral("bad_crc"),
                             QStringLiteral("--heartbeat-ms"), QStringLiteral("100") }));
        PeltoSimProcess other;
        const bool withOther = dialled.contains(otherAt);
        if (withOther)
            QVERIFY(other.start({ QStringLiteral("--serial"), QStringLiteral("FAC-OTHER"),
                                  QStringLiteral("--address"), otherAt }));
        FactoryTestRig rig;
        rig.addSimulator(slowAt, slow);
        if (withOther)
            rig.addSimulator(otherAt, other);
        OrvFactorySettings settings = rig.settings();
        settings.reconnectDelayMs = retryMs;
        // However long the test takes to let it answer: the device-info wait is not under test.
        settings.timings.deviceInfoTimeoutMs = scaled(30000);
        OrvFactory &factory = rig.start(settings);
        OrvDevice elsewhere(static_cast<QObject *>(nullptr)); // what the person selects
        if (meanwhile == QLatin1String("selected goes")) {
            factory.insertNetworkOrvDevice(otherAt);
            QVERIFY(waitFor([&] { return rig.connected(0); }, 15000));
            rig.device(0)->reconnectOnLoss = false; // its own reconnection is not under test
        }
        if (meanwhile == QLatin1String("not an address"))
            QTest::ignoreMessage(QtWarningMsg,
                                 QRegularExpression(QStringLiteral("^Not a network address")));
        const NoticeLog notices(rig);
        AttemptLog attemptLog(factory, rig);
        const auto serials = [&] {
            QStringList list;
            for (const Pelto *pelto : factory.deviceList())
                list << pelto->getSerialNumber();
            return list;
        };

        // Reached, asked who it is, and nothing it said counted: it is still telling.
        factory.insertNetworkOrvDevice(slowAt);
        const auto deviceInfoRequests = [&] {
            return slow
                .counters()[QStringLiteral("channel0")][QStringLiteral("device_info_request")]
                .toInt();
        };
        QVERIFY(waitFor(
            [&] { return factory.pendingDeviceCount() == 1 && deviceInfoRequests() >= 1; }, 15000));
        QPointer<OrvDevice> reached; // the temporary device
        for (OrvDevice *device : factory.findChildren<OrvDevice *>())
            if (!qobject_cast<Pelto *>(device))
                reached = device;
        QVERIFY(reached);
        QVERIFY(!serials().contains(QStringLiteral("FAC-SLOW")));
        QVERIFY(factory.connectionAttempt());

        if (meanwhile == QLatin1String("select")) {
            factory.setSelectedDevice(&elsewhere);
        } else if (meanwhile == QLatin1String("selected goes")) {
            QCOMPARE(other.command(QStringLiteral("drop_links"))[QStringLiteral("dropped")].toInt(),
                     1);
        } else if (meanwhile == QLatin1String("new address")) {
            factory.insertNetworkOrvDevice(otherAt);
        } else if (meanwhile == QLatin1String("new address cancelled")) {
            factory.insertNetworkOrvDevice(QStringLiteral("127.0.0.5"));
            factory.cancelConnectionAttempt();
        } else {
            factory.insertNetworkOrvDevice(QStringLiteral("pelto.local"));
        }
        if (meanwhile == QLatin1String("selected goes"))
            QVERIFY(waitFor([&] { return factory.deviceList().isEmpty(); }, 10000));
        if (meanwhile == QLatin1String("new address"))
            QVERIFY(waitFor([&] { return rig.connected(0); }, 15000));

        if (meanwhile == QLatin1String("select")) {
            // Dropped with the dial: whatever it would do now reaches nothing.
            QVERIFY(waitFor([&] { return !reached; }, 5000));
            if (answers)
                QVERIFY(simOk(slow.command(QStringLiteral("set_fault"),
                                           { { QStringLiteral("name"), QStringLiteral("bad_crc") },
                                             { QStringLiteral("on"), false } })));
        } else if (answers) {
            QVERIFY(simOk(slow.command(QStringLiteral("set_fault"),
                                       { { QStringLiteral("name"), QStringLiteral("bad_crc") },
                                         { QStringLiteral("on"), false } })));
            QVERIFY(waitFor([&] { return serials().contains(QStringLiteral("FAC-SLOW")); }, 10000));
            // Made active on the link it came by, like any device listed.
            Pelto *pelto = factory.deviceList().last();
            QVERIFY(waitFor([&] { return pelto->getIsConnected(); }, 5000));
            QCOMPARE(pelto->getActiveDatalink(), AbstractDataLink::WiFi);
        } else {
            QCOMPARE(slow.command(QStringLiteral("drop_links"))[QStringLiteral("dropped")].toInt(),
                     1);
            QVERIFY(waitFor([&] { return !reached; }, 5000));
        }
        // Whatever is still to be dialled is dialled; then several retry waits without more.
        QVERIFY2(waitFor([&] { return rig.dialled.size() >= dialled.size(); }, 5000),
                 qPrintable(rig.dialled.join(u' ')));
        QTest::qWait(scaled(4 * retryMs));
        flushDeferredDeletes();
        QCOMPARE(rig.dialled, dialled);
        QCOMPARE(serials(), listed);
        if (selected == QLatin1String("elsewhere"))
            QCOMPARE(factory.selectedDevice(), &elsewhere);
        else
            QCOMPARE(factory.selectedDevice() ? factory.selectedDevice()->getSerialNumber()
                                              : QString(),
                     selected);
        QCOMPARE(attemptLog.text(), attempt);
        QCOMPARE(attemptLog.unnotified, 0);
        if (meanwhile == QLatin1String("not an address")) {
            // Refused, and the person is told that the series goes on.
            QCOMPARE(notices.titles, QStringList{ QStringLiteral("No Wi-Fi connection started") });
            QVERIFY2(notices.messages.first().contains(QStringLiteral("keeps trying 127.0.0.1")),
                     qPrintable(notices.messages.first()));
            // The series went on until the device it reached was listed.
            if (answers)
                QCOMPARE(attemptLog.listed.last(), 1);
        } else if (meanwhile == QLatin1String("select")) {
            // Nothing dials it again: the person hears where it was.
            QCOMPARE(notices.titles, QStringList{ QStringLiteral("Wi-Fi connection stopped") });
            QVERIFY2(notices.messages.first().contains(QStringLiteral("connect to 127.0.0.1 ")),
                     qPrintable(notices.messages.first()));
        } else if (meanwhile == QLatin1String("new address") && answers) {
            // Listed beside the device of the new address, which was selected first.
            QCOMPARE(notices.titles, QStringList{ QStringLiteral("Device connected") });
            QVERIFY2(notices.messages.first().contains(QStringLiteral("\"FAC-SLOW\"")),
                     qPrintable(notices.messages.first()));
        } else {
            QCOMPARE(notices.titles, QStringList{});
        }
        if (factory.connectionAttempt())
            factory.cancelConnectionAttempt();
    }

    // An address written to the attempt's address is taken only when it is a network address,
    // as the dialog takes one. Written while a retry waits, a refused one leaves the series
    // going on with the address it had, and the person is told why nothing changed; the top bar
    // goes on telling the truth. The same holds for an address given in the dialog while a retry
    // waits: a network address is dialled at once as a new series, anything else is refused, the
    // attempt stays shown and the waiting retry dials when its time comes.
    void addressWrittenWhileARetryWaits_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("written");
        QTest::addColumn<bool>("taken");
        QTest::newRow("words") << "property"
                               << "not an address" << false;
        QTest::newRow("host name") << "property"
                                   << "pelto.local" << false;
        QTest::newRow("empty") << "property"
                               << "" << false;
        QTest::newRow("network address") << "property"
                                         << "127.0.0.7" << true;
        QTest::newRow("broadcast address") << "property"
                                           << "255.255.255.255" << false;
        QTest::newRow("dialog, words") << "dialog"
                                       << "not an address" << false;
        QTest::newRow("dialog, empty") << "dialog"
                                       << "" << false;
        QTest::newRow("dialog, network address") << "dialog"
                                                 << "127.0.0.7" << true;
        QTest::newRow("dialog, unspecified address") << "dialog"
                                                     << "0.0.0.0" << false;
    }
    void addressWrittenWhileARetryWaits()
    {
        QFETCH(QString, how);
        QFETCH(QString, written);
        QFETCH(bool, taken);
        const QString first = QStringLiteral("127.0.0.9");
        FactoryTestRig rig; // no simulator: every address goes to a refusing loopback port
        OrvFactorySettings settings = rig.settings();
        settings.reconnectDelayMs = 200;
        OrvFactory &factory = rig.start(settings);
        const NoticeLog notices(rig);
        AttemptLog attempt(factory, rig);
        QSignalSpy addressChanged(&factory, &OrvFactory::ConnectionAttemptAddressChanged);
        if (!taken)
            QTest::ignoreMessage(QtWarningMsg,
                                 QRegularExpression(QStringLiteral("^Not a network address")));

        // Written while the first failure's retry waits.
        QString addressAfterWrite;
        qsizetype changesAfterWrite = -1;
        qsizetype dialledAtWrite = -1;
        FactorySteps steps;
        steps.on(FactorySteps::retryWait, [&](int wait) {
            if (wait != 1)
                return;
            dialledAtWrite = rig.dialled.size();
            const qsizetype before = addressChanged.size();
            if (how == QLatin1String("dialog"))
                factory.insertNetworkOrvDevice(written);
            else
                factory.setConnectionAttemptAddress(written);
            addressAfterWrite = factory.connectionAttemptAddress();
            changesAfterWrite = addressChanged.size() - before;
        });
        factory.insertNetworkOrvDevice(first);
        QVERIFY(waitFor([&] { return rig.dialled.size() >= 4; }, 10000));
        QCOMPARE(dialledAtWrite, 1); // the retry was still waiting
        QVERIFY(factory.connectionAttempt());
        const QString now = taken ? written : first;
        QCOMPARE(addressAfterWrite, now);
        QCOMPARE(changesAfterWrite, taken ? 1 : 0);
        QCOMPARE(factory.connectionAttemptAddress(), now);
        QCOMPARE(rig.dialled.mid(0, 4), (QStringList{ first, now, now, now }));
        if (taken) {
            QVERIFY(notices.titles.isEmpty());
        } else {
            QCOMPARE(notices.titles, QStringList{ QStringLiteral("No Wi-Fi connection started") });
            QVERIFY2(notices.messages.first().contains(u'"' + written + u'"')
                         && notices.messages.first().contains(first),
                     qPrintable(notices.messages.first()));
        }
        // Shown as running from the first dial on, the write included.
        QCOMPARE(attempt.text(), QStringLiteral("true@1"));
        factory.cancelConnectionAttempt();
        QVERIFY(!factory.connectionAttempt());
        QCOMPARE(attempt.values, (QList<bool>{ true, false }));
        QCOMPARE(attempt.unnotified, 0);
    }

    // A retry that cannot start (no link could be made for the address) ends the series: the
    // attempt is no longer shown as running, where it would otherwise stay "Attempting
    // connection" with nothing being tried.
    void retryThatCannotStartEndsTheAttempt()
    {
        FactoryTestRig rig; // no simulator: the first link goes to a refusing loopback port
        OrvFactorySettings settings = rig.settings();
        settings.reconnectDelayMs = 100;
        const OrvFactorySettings::WifiLinkCreator dial = settings.createWifiLink;
        int made = 0;
        settings.createWifiLink = [&](QObject *parent, const QHostAddress &address) {
            return made++ == 0 ? dial(parent, address) : nullptr;
        };
        OrvFactory &factory = rig.start(settings);
        QSignalSpy attempt(&factory, &OrvFactory::ConnectionAttemptChanged);
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(QStringLiteral("^No Wi-Fi link could be made")));

        factory.insertNetworkOrvDevice(QStringLiteral("127.0.0.9"));
        QVERIFY(waitFor([&] { return made >= 2; }, 5000));
        QVERIFY(!factory.connectionAttempt());
        QCOMPARE(attempt.last().first().toBool(), false);
        QCOMPARE(rig.dialled, QStringList{ QStringLiteral("127.0.0.9") });
        QTest::qWait(scaled(500)); // five retry intervals: nothing is tried any more
        QCOMPARE(made, 2);
    }

    // A refused address is logged once per attempt, with what happens: the attempt's link ends,
    // and the factory's line says that it tries again. The socket's own retries inside an
    // attempt stay out of the warnings.
    void refusedAttemptIsLoggedOnce()
    {
        FactoryTestRig rig; // no simulator: every address goes to a refusing loopback port
        OrvFactorySettings settings = rig.settings();
        settings.reconnectDelayMs = 100;
        OrvFactory &factory = rig.start(settings);
        QCOMPARE(factory.settings().wifi.maxReconnects, 5); // six refusals end a link
        const DeviceLog log;
        // Cancelled while the fourth retry waits: four attempts failed, one per address dialled.
        qsizetype failures = -1;
        FactorySteps steps;
        steps.on(FactorySteps::retryWait, [&](int wait) {
            if (wait != 4)
                return;
            failures = rig.dialled.size();
            factory.cancelConnectionAttempt();
        });

        factory.insertNetworkOrvDevice(QStringLiteral("127.0.0.9"));
        QVERIFY(waitFor([&] { return failures >= 0; }, 10000));
        QCOMPARE(failures, 4);
        flushDeferredDeletes();

        const QStringList linkWarnings = log.lines("Device.WifiDatalink", QtWarningMsg);
        QCOMPARE(linkWarnings.size(), failures);
        for (const QString &line : linkWarnings)
            QVERIFY2(line.contains(QStringLiteral("127.0.0.1")) // where the rig sent the link
                         && line.contains(QStringLiteral("refused"))
                         && line.contains(QStringLiteral(" ends")),
                     qPrintable(line));
        QStringList retries;
        for (const QString &line : log.lines("Device.OrvFactory", QtInfoMsg))
            if (line.contains(QStringLiteral("trying again")))
                retries << line;
        QCOMPARE(retries.size(), failures);
        QVERIFY2(retries.first().contains(QStringLiteral("127.0.0.9")),
                 qPrintable(retries.first()));
        for (const auto &line : log.lines("Device.WifiDatalink", QtWarningMsg)
                 + log.lines("Device.OrvFactory", QtWarningMsg))
            QVERIFY2(!line.contains(QStringLiteral("Giving up")), qPrintable(line));
    }

    // While an attempt link exists a second address is only logged; while a failed attempt
    // waits for its retry, a new address starts at once.
    void secondAddressWhileAttempting()
    {
        QTcpServer silent; // accepts, never answers the TLS handshake
        QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
        FactoryTestRig rig;
        rig.addEndpoint(QStringLiteral("127.0.0.1"),
                        { QHostAddress::LocalHost, silent.serverPort(), silent.serverPort() });
        WifiDatalinkSettings wifi;
        wifi.handshakeTimeoutMs = 1500;
        rig.setLinkSettings(wifi);
        OrvFactorySettings settings = rig.settings();
        settings.reconnectDelayMs = 60000;
        OrvFactory &factory = rig.start(settings);
        AttemptLog attempt(factory, rig);
        FactorySteps steps;
        const NoticeLog notices(rig);

        factory.insertNetworkOrvDevice(QStringLiteral("127.0.0.1"));
        QVERIFY(waitFor([&] { return silent.hasPendingConnections(); }, 5000));
        factory.insertNetworkOrvDevice(QStringLiteral("127.0.0.5"));
        QCOMPARE(rig.dialled, QStringList{ QStringLiteral("127.0.0.1") });
        QCOMPARE(factory.connectionAttemptAddress(), QStringLiteral("127.0.0.1"));
        // Not taken while the first link is dialled, and the person is told how to have it.
        QVERIFY(waitFor([&] { return !notices.titles.isEmpty(); }, 2000));
        QCOMPARE(notices.titles, QStringList{ QStringLiteral("No Wi-Fi connection started") });
        QVERIFY2(notices.messages.first().contains(QStringLiteral("connect to 127.0.0.5 again")),
                 qPrintable(notices.messages.first()));

        // The stalled handshake times out: the attempt fails and waits for its retry, shown as
        // running all along.
        QVERIFY(waitFor([&] { return steps.count(FactorySteps::retryWait) == 1; }, 10000));
        QCOMPARE(rig.dialled.size(), 1);
        QVERIFY(factory.connectionAttempt());

        factory.insertNetworkOrvDevice(QStringLiteral("127.0.0.5"));
        QCOMPARE(rig.dialled,
                 (QStringList{ QStringLiteral("127.0.0.1"), QStringLiteral("127.0.0.5") }));
        QCOMPARE(factory.connectionAttemptAddress(), QStringLiteral("127.0.0.5"));
        QCOMPARE(attempt.text(), QStringLiteral("true@1"));
        factory.cancelConnectionAttempt();
    }

    // Selecting a device stops a failing address from being tried again.
    void selectingADeviceCancelsTheRetry()
    {
        FactoryTestRig rig;
        OrvFactorySettings settings = rig.settings();
        settings.reconnectDelayMs = 200;
        OrvFactory &factory = rig.start(settings);
        factory.insertNetworkOrvDevice(QStringLiteral("127.0.0.1"));
        QVERIFY(waitFor([&] { return rig.dialled.size() >= 2; }, 5000));
        QVERIFY(factory.connectionAttempt());

        OrvDevice other(static_cast<QObject *>(nullptr));
        QSignalSpy active(&factory, &OrvFactory::ActiveDeviceChanged);
        factory.setSelectedDevice(&other);
        QVERIFY(!factory.connectionAttempt());
        QCOMPARE(active.size(), 1);
        QCOMPARE(deviceArgument(active.first()), nullptr); // selected, but not connected
        const qsizetype tried = rig.dialled.size();
        QTest::qWait(1000);
        QCOMPARE(rig.dialled.size(), tried);
        factory.setSelectedDevice(nullptr);
    }

    // Only a Pelto becomes a device; other families are dropped with their link.
    void familyDecidesWhetherADeviceIsMade_data()
    {
        QTest::addColumn<int>("family");
        QTest::addColumn<int>("devices");
        QTest::newRow("Pelto") << 1 << 1;
        QTest::newRow("Halvex") << 2 << 0;
        QTest::newRow("unknown family") << 7 << 0;
    }
    void familyDecidesWhetherADeviceIsMade()
    {
        QFETCH(int, family);
        QFETCH(int, devices);
        PeltoSimProcess sim;
        QVERIFY(sim.start({ QStringLiteral("--family"), QString::number(family) }));
        FactoryTestRig rig;
        rig.addSimulator(QStringLiteral("127.0.0.1"), sim);
        OrvFactory &factory = rig.start();
        QSignalSpy established(&factory, &OrvFactory::wifiConnectionEstablished);
        QSignalSpy listed(&factory, &OrvFactory::DeviceListChanged);
        factory.insertNetworkOrvDevice(QStringLiteral("127.0.0.1"));
        // The identity reached the factory in every case.
        QVERIFY(waitFor([&] { return !established.isEmpty(); }, 15000));
        flushDeferredDeletes();
        QCOMPARE(factory.deviceList().size(), devices);
        QCOMPARE(listed.size(), devices);
        QCOMPARE(factory.pendingDeviceCount(), 0);
        QCOMPARE(factory.findChildren<OrvDevice *>().size(), devices);
        if (devices == 0) {
            QCOMPARE(factory.selectedDevice(), nullptr);
            // The dropped device's link went with it.
            QVERIFY(waitFor(
                [&] { return simStatus(sim)[QStringLiteral("links")].toArray().isEmpty(); }, 5000));
        }
    }

    // Two Peltos: the first stays selected and is the only one announced as the active device
    // (the pages follow that announcement); a firmware file reaches both.
    void twoDevicesFirstStaysSelected()
    {
        PeltoSimProcess first;
        QVERIFY(first.start({ QStringLiteral("--serial"), QStringLiteral("FAC-FIRST") }));
        PeltoSimProcess second;
        QVERIFY(second.start({ QStringLiteral("--serial"), QStringLiteral("FAC-SECOND"),
                               QStringLiteral("--address"), QStringLiteral("127.0.0.2") }));
        FactoryTestRig rig;
        rig.addSimulator(QStringLiteral("127.0.0.1"), first);
        rig.addSimulator(QStringLiteral("127.0.0.2"), second);
        OrvFactory &factory = rig.start();
        QSignalSpy selected(&factory, &OrvFactory::SelectedDeviceChanged);
        QSignalSpy listed(&factory, &OrvFactory::DeviceListChanged);
        QSignalSpy active(&factory, &OrvFactory::ActiveDeviceChanged);

        factory.insertNetworkOrvDevice(QStringLiteral("127.0.0.1"));
        QVERIFY(waitFor([&] { return rig.connected(0); }, 15000));
        QVERIFY(!active.isEmpty());
        QCOMPARE(deviceArgument(active.last()), rig.device(0));
        const qsizetype activeBefore = active.size();
        factory.insertNetworkOrvDevice(QStringLiteral("127.0.0.2"));
        QVERIFY(waitFor([&] { return rig.connected(1); }, 15000));
        QCOMPARE(rig.device(0)->getSerialNumber(), QStringLiteral("FAC-FIRST"));
        QCOMPARE(rig.device(1)->getSerialNumber(), QStringLiteral("FAC-SECOND"));
        QCOMPARE(factory.selectedDevice(), rig.device(0));
        QCOMPARE(selected.size(), 1);
        // The second one connecting is no news about the active device.
        QCOMPARE(active.size(), activeBefore);
        QCOMPARE(listed.size(), 2);
        QCOMPARE(listed.last().first().value<QList<Pelto *>>(), factory.deviceList());

        // The file dialog hands over a local path; it stays a local file as a URL.
        emit factory.TempUploadFirmware(QStringLiteral("/tmp/firmware/pelto-1.5.0.fwb"));
        for (int i = 0; i < 2; ++i)
            QCOMPARE(rig.device(i)->pendingFirmwareUrl(),
                     QStringLiteral("file:///tmp/firmware/pelto-1.5.0.fwb"));
        for (PeltoSimProcess *sim : { &first, &second }) {
            QVERIFY(waitFor(
                [&] {
                    return sim->command(QStringLiteral("get_state"))[QStringLiteral("state")]
                        .toObject()[QStringLiteral("services")]
                        .toObject()[QStringLiteral("update")]
                        .toBool();
                },
                5000));
            QVERIFY(sim->controlCodes().contains(9));
        }
    }

    // A device lost over Wi-Fi is looked for again at the address it reported; one that has not
    // reported an address (yet, or that it has none) at the address its link was dialled at; and
    // only when neither is known at the device's own access-point address, which the tests never
    // dial. The simulator listens on 127.0.0.2 so that its default report (127.0.0.1) is told
    // apart from the dialled address.
    void deviceLostOverWifiIsReconnected_data()
    {
        QTest::addColumn<QStringList>("simArguments");
        QTest::addColumn<bool>("reportsAddress"); // the address request is answered
        QTest::addColumn<bool>("linkDestroyed"); // the link goes without the device dropping it
        QTest::addColumn<bool>("reconnectOnLoss");
        QTest::addColumn<QString>("expected");
        const QStringList reported = { QStringLiteral("--state"), QStringLiteral("ip=127.0.0.2") };
        const QStringList silent = { QStringLiteral("--reply"), QStringLiteral("100:silent=1") };
        QTest::newRow("own address") << reported << true << false << true << "127.0.0.2";
        QTest::newRow("reported address wins over the dialled one")
            << QStringList{ QStringLiteral("--state"), QStringLiteral("ip=127.0.0.3") } << true
            << false << true << "127.0.0.3";
        QTest::newRow("reported no address: dialled address")
            << QStringList{ QStringLiteral("--state"), QStringLiteral("ip=0.0.0.0") } << true
            << false << true << "127.0.0.2";
        QTest::newRow("lost before reporting: dialled address")
            << silent << false << false << true << "127.0.0.2";
        QTest::newRow("no address known") << silent << false << true << true << "192.168.192.2";
        QTest::newRow("asked not to") << reported << true << false << false << "";
    }
    void deviceLostOverWifiIsReconnected()
    {
        QFETCH(QStringList, simArguments);
        QFETCH(bool, reportsAddress);
        QFETCH(bool, linkDestroyed);
        QFETCH(bool, reconnectOnLoss);
        QFETCH(QString, expected);
        const QString dialledAt = QStringLiteral("127.0.0.2");
        PeltoSimProcess sim;
        QVERIFY(sim.start(QStringList{ QStringLiteral("--serial"), QStringLiteral("FAC-LOST"),
                                       QStringLiteral("--address"), dialledAt }
                          + simArguments));
        FactoryTestRig rig;
        rig.addSimulator(dialledAt, sim);
        OrvFactory &factory = rig.start();
        factory.insertNetworkOrvDevice(dialledAt);
        QVERIFY(waitFor([&] { return rig.connected(0); }, 15000));
        Pelto *pelto = rig.device(0);
        // The device was asked for its address at least once, and answered or not.
        QVERIFY(waitFor([&] { return sim.controlCodes().contains(100); }, 5000));
        const QString deviceIp = sim.command(QStringLiteral("get_state"))[QStringLiteral("state")]
                                     .toObject()[QStringLiteral("ip")]
                                     .toString();
        if (reportsAddress && deviceIp != QLatin1String("0.0.0.0"))
            QVERIFY(waitFor([&] { return pelto->getIpAddress() == deviceIp; }, 5000));
        else
            QCOMPARE(pelto->getIpAddress(), QString());
        QCOMPARE(pelto->getActiveDatalink(), AbstractDataLink::WiFi);
        pelto->reconnectOnLoss = reconnectOnLoss;
        rig.dialled.clear();
        rig.redirected = 0;
        QSignalSpy active(&factory, &OrvFactory::ActiveDeviceChanged);
        QSignalSpy connection(&factory, &OrvFactory::orvDeviceConnected);

        if (linkDestroyed) {
            QPointer<AbstractDataLink> link = pelto->getDatalink(AbstractDataLink::WiFi);
            QVERIFY(link);
            delete link;
        } else {
            QVERIFY(simOk(sim.command(QStringLiteral("drop_links"))));
        }
        QVERIFY(waitFor([&] { return factory.deviceList().isEmpty(); }, 10000));
        QVERIFY(!active.isEmpty());
        QCOMPARE(deviceArgument(active.last()), nullptr);
        // The log and update lists, which heard it connected, hear it go: once.
        const auto toldGone = [&] {
            return std::count_if(connection.begin(), connection.end(), [&](const QVariantList &a) {
                return deviceArgument(a) == pelto && !a.at(1).toBool();
            });
        };
        QVERIFY(waitFor([&] { return toldGone() > 0; }, 5000));
        flushDeferredDeletes();
        QCOMPARE(toldGone(), 1);
        if (expected.isEmpty()) {
            QTest::qWait(500);
            QVERIFY(rig.dialled.isEmpty());
            QVERIFY(!factory.connectionAttempt());
            return;
        }
        QVERIFY(waitFor([&] { return !rig.dialled.isEmpty(); }, 5000));
        QCOMPARE(rig.dialled.first(), expected);
        QCOMPARE(factory.connectionAttemptAddress(), expected);
        if (expected != dialledAt) {
            QCOMPARE(rig.redirected, 1); // went to a refusing loopback port instead
            factory.cancelConnectionAttempt();
            return;
        }
        // The device is back as a new device object with the same identity.
        QVERIFY(waitFor([&] { return rig.connected(0); }, 15000));
        QCOMPARE(rig.device(0)->getSerialNumber(), QStringLiteral("FAC-LOST"));
        QCOMPARE(factory.selectedDevice(), rig.device(0));
        QCOMPARE(rig.redirected, 0);
    }

    // Removing the selected device clears the selection and the active device; a second report
    // of the same device changes nothing.
    void removingTheSelectedDevice()
    {
        PeltoSimProcess sim;
        QVERIFY(sim.start());
        FactoryTestRig rig;
        rig.addSimulator(QStringLiteral("127.0.0.1"), sim);
        OrvFactory &factory = rig.start();
        factory.insertNetworkOrvDevice(QStringLiteral("127.0.0.1"));
        QVERIFY(waitFor([&] { return rig.connected(0); }, 15000));
        QPointer<Pelto> pelto = rig.device(0);
        pelto->reconnectOnLoss = false;
        QSignalSpy selected(&factory, &OrvFactory::SelectedDeviceChanged);
        QSignalSpy active(&factory, &OrvFactory::ActiveDeviceChanged);
        QSignalSpy listed(&factory, &OrvFactory::DeviceListChanged);

        factory.removeDevice(pelto);
        factory.removeDevice(pelto);
        QCOMPARE(factory.selectedDevice(), nullptr);
        QCOMPARE(selected.size(), 1);
        QCOMPARE(deviceArgument(selected.first()), nullptr);
        QCOMPARE(active.size(), 1);
        QCOMPARE(deviceArgument(active.first()), nullptr);
        QCOMPARE(listed.size(), 1);
        QVERIFY(listed.first().first().value<QList<Pelto *>>().isEmpty());
        QVERIFY(pelto);
        flushDeferredDeletes();
        QVERIFY(!pelto);
        QVERIFY(waitFor([&] { return simStatus(sim)[QStringLiteral("links")].toArray().isEmpty(); },
                        5000));
        QVERIFY(rig.dialled.size() == 1 && !factory.connectionAttempt());
    }

    // The top bar offers "Disconnect Wi-Fi" for the selected Pelto as soon as its Wi-Fi link is
    // up, which is before the device has answered that it takes the link as its active one.
    // The person's disconnect ends the connection either way: the device is no longer listed,
    // the device holds no link, and the device is not dialled again.
    void thePersonsDisconnectEndsTheConnection_data()
    {
        QTest::addColumn<int>("answerAfterMs");
        QTest::newRow("the device took the link") << 0;
        // Answered long after the row has ended: the disconnect comes first whatever the load.
        QTest::newRow("the device has not answered for the link yet") << 600000;
    }
    void thePersonsDisconnectEndsTheConnection()
    {
        QFETCH(int, answerAfterMs);
        PeltoSimProcess sim;
        QVERIFY(sim.start());
        QVERIFY(
            simOk(sim.command(QStringLiteral("set_state"),
                              { { QStringLiteral("set_interface_reply_ms"), answerAfterMs } })));
        FactoryTestRig rig;
        rig.addSimulator(QStringLiteral("127.0.0.1"), sim);
        OrvFactorySettings settings = rig.settings();
        // The person acts before the factory would give up waiting for the device's answer.
        settings.timings.setInterfaceTimeoutMs
            = std::max(settings.timings.setInterfaceTimeoutMs, 2 * answerAfterMs);
        OrvFactory &factory = rig.start(settings);
        factory.insertNetworkOrvDevice(QStringLiteral("127.0.0.1"));
        // What the window's button needs: the device selected, its Wi-Fi link up.
        QVERIFY(waitFor(
            [&] {
                const Pelto *pelto = rig.device(0);
                return pelto && factory.selectedDevice() == pelto
                    && pelto->property("datalinkManager")
                           .value<DatalinkManager *>()
                           ->getWifiLinkState()
                    == AbstractDataLink::Connected
                    && (answerAfterMs > 0 || pelto->getIsConnected());
            },
            15000));
        QPointer<Pelto> pelto = rig.device(0);
        QCOMPARE(pelto->getIsConnected(), answerAfterMs == 0);

        pelto->deletePelto();
        QVERIFY(waitFor([&] { return factory.deviceList().isEmpty(); }, 20000));
        QCOMPARE(factory.selectedDevice(), nullptr);
        QVERIFY(waitFor([&] { return simStatus(sim)[QStringLiteral("links")].toArray().isEmpty(); },
                        5000));
        flushDeferredDeletes();
        QVERIFY(!pelto);
        QVERIFY2(rig.dialled.size() == 1 && !factory.connectionAttempt(),
                 qPrintable(rig.dialled.join(QLatin1Char(' '))));
        // Ended by the person: nothing to tell.
        QVERIFY(ErrorHandler::instance()->getNotificationList().isEmpty());
    }

    // A device that does not answer the request to take its Wi-Fi link was listed and selected
    // with no active link and nothing working, for as long as it lived. Once the factory's wait
    // for the answer is over the connection ends: the device leaves, is not dialled again, and
    // the person is told once. Answered within the wait, the device stays. One row of each waits
    // the product's own time.
    void unansweredLinkRequestEndsTheConnection_data()
    {
        QTest::addColumn<int>("answerAfterMs"); // the device's answer to the request
        QTest::addColumn<int>("waitMs"); // the factory's wait for it; 0: the product's own
        QTest::newRow("answered after 1 s, the product's wait") << 1000 << 0;
        QTest::newRow("never answered, a short wait") << 600000 << 500;
        QTest::newRow("never answered, the product's wait") << 600000 << 0;
    }
    void unansweredLinkRequestEndsTheConnection()
    {
        QFETCH(int, answerAfterMs);
        QFETCH(int, waitMs);
        PeltoSimProcess sim;
        QVERIFY(sim.start());
        QVERIFY(
            simOk(sim.command(QStringLiteral("set_state"),
                              { { QStringLiteral("set_interface_reply_ms"), answerAfterMs } })));
        FactoryTestRig rig;
        rig.addSimulator(QStringLiteral("127.0.0.1"), sim);
        OrvFactorySettings settings = rig.settings();
        if (waitMs > 0)
            settings.timings.setInterfaceTimeoutMs = waitMs;
        const int wait = settings.timings.setInterfaceTimeoutMs;
        QCOMPARE(wait, waitMs > 0 ? waitMs : 5000);
        const bool answered = answerAfterMs < wait;
        NoticeLog told(rig);
        OrvFactory &factory = rig.start(settings);
        QElapsedTimer clock;
        clock.start();
        factory.insertNetworkOrvDevice(QStringLiteral("127.0.0.1"));
        // The premise: listed and selected, its Wi-Fi link up, the request asked of the device.
        QVERIFY(waitFor([&] { return rig.device(0) && factory.selectedDevice() == rig.device(0); },
                        15000));
        QVERIFY(waitFor([&] { return setInterfaceRequests(sim) == 1; }, 5000));
        const QString serial = rig.device(0)->getSerialNumber();
        if (answered) {
            QVERIFY(waitFor([&] { return rig.connected(0); }, 15000));
            // Watched for three times the wait: the device stays, and nothing is said.
            QVERIFY(!waitFor([&] { return rig.device(0) == nullptr || !told.titles.isEmpty(); },
                             3 * wait));
            QVERIFY(rig.connected(0));
            QCOMPARE(factory.selectedDevice(), rig.device(0));
            return;
        }
        QVERIFY2(waitFor([&] { return factory.deviceList().isEmpty(); }, 4 * wait),
                 qPrintable(QStringLiteral("still listed after %1 ms").arg(clock.elapsed())));
        // Given up no sooner than the wait, counted from before the dial.
        QVERIFY2(clock.elapsed() >= wait, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(factory.selectedDevice(), nullptr);
        QVERIFY(waitFor([&] { return simStatus(sim)[QStringLiteral("links")].toArray().isEmpty(); },
                        5000));
        QVERIFY(waitFor([&] { return !told.titles.isEmpty(); }, 5000));
        QCOMPARE(told.titles, QStringList{ QStringLiteral("Wi-Fi connection ended") });
        QCOMPARE(told.messages,
                 QStringList{ QStringLiteral("Device \"%1\" did not answer the request to use its "
                                             "Wi-Fi connection within %2 s, so Nimbrel Lab ended "
                                             "the connection. Connect it again to try once more.")
                                  .arg(serial, QString::number(wait / 1000.0)) });
        // Not dialled again, and nothing more to say.
        QVERIFY(!waitFor([&] { return rig.dialled.size() > 1 || told.titles.size() > 1; }, wait));
        QVERIFY(!factory.connectionAttempt());
    }

    // The notice that a device did not take its Wi-Fi link tells the person to connect it again.
    // Once that device has taken the link after all, the notice is old news and leaves the list;
    // another device connecting says nothing of the first one, whose notice stays.
    void linkNotTakenNoticeGoesOnceTheDeviceTakesIt_data()
    {
        QTest::addColumn<bool>("sameDevice");
        QTest::newRow("the same device connects") << true;
        QTest::newRow("another device connects") << false;
    }
    void linkNotTakenNoticeGoesOnceTheDeviceTakesIt()
    {
        QFETCH(bool, sameDevice);
        ErrorHandler::instance()->clearNotifications();
        const auto listedEndings = [] {
            int n = 0;
            for (const AbstractNotification *notice :
                 ErrorHandler::instance()->getNotificationList())
                n += notice->getTitle() == QStringLiteral("Wi-Fi connection ended") ? 1 : 0;
            return n;
        };
        PeltoSimProcess sim;
        PeltoSimProcess other;
        QVERIFY(sim.start({ QStringLiteral("--serial"), QStringLiteral("PLT-SIM-0001") }));
        QVERIFY(other.start({ QStringLiteral("--serial"), QStringLiteral("PLT-SIM-0002"),
                              QStringLiteral("--address"), QStringLiteral("127.0.0.2") }));
        QVERIFY(simOk(sim.command(QStringLiteral("set_state"),
                                  { { QStringLiteral("set_interface_reply_ms"), 600000 } })));
        FactoryTestRig rig;
        rig.addSimulator(QStringLiteral("127.0.0.1"), sim);
        rig.addSimulator(QStringLiteral("127.0.0.2"), other);
        OrvFactorySettings settings = rig.settings();
        settings.timings.setInterfaceTimeoutMs = 500;
        OrvFactory &factory = rig.start(settings);
        factory.insertNetworkOrvDevice(QStringLiteral("127.0.0.1"));
        // The premise: given up, and told.
        QVERIFY(waitFor([&] { return listedEndings() == 1; }, 20000));
        QVERIFY(waitFor([&] { return factory.deviceList().isEmpty(); }, 10000));
        QVERIFY(waitFor([&] { return simStatus(sim)[QStringLiteral("links")].toArray().isEmpty(); },
                        5000));

        QVERIFY(simOk(sim.command(QStringLiteral("set_state"),
                                  { { QStringLiteral("set_interface_reply_ms"), 0 } })));
        factory.insertNetworkOrvDevice(sameDevice ? QStringLiteral("127.0.0.1")
                                                  : QStringLiteral("127.0.0.2"));
        QVERIFY(waitFor([&] { return rig.connected(0); }, 20000));
        QCOMPARE(rig.device(0)->getSerialNumber(),
                 sameDevice ? QStringLiteral("PLT-SIM-0001") : QStringLiteral("PLT-SIM-0002"));
        flushDeferredDeletes();
        QCOMPARE(listedEndings(), sameDevice ? 0 : 1);
    }

    // One simulated Pelto per serial, each on its own loopback address (127.0.0.1, .2, ...),
    // dialled in that order: true once each is connected and listed in that order.
    static bool listPeltos(FactoryTestRig &rig, const QStringList &serials,
                           std::vector<std::unique_ptr<PeltoSimProcess>> &sims)
    {
        for (int i = 0; i < serials.size(); ++i) {
            const QString address = QStringLiteral("127.0.0.%1").arg(i + 1);
            sims.push_back(std::make_unique<PeltoSimProcess>());
            if (!sims.back()->start({ QStringLiteral("--serial"), serials[i],
                                      QStringLiteral("--address"), address }))
                return false;
            rig.addSimulator(address, *sims.back());
        }
        OrvFactory &factory = rig.start();
        for (int i = 0; i < serials.size(); ++i) {
            factory.insertNetworkOrvDevice(QStringLiteral("127.0.0.%1").arg(i + 1));
            if (!waitFor([&] { return rig.connected(i); }, 15000)
                || rig.device(i)->getSerialNumber() != serials[i])
                return false;
        }
        return true;
    }

    // Whatever leaves the selection empty while devices are listed and no attempt runs, the
    // device listed longest becomes the selected (and active) one: a connected device is never
    // out of reach. The person's own choice is kept while another device goes. Three Peltos,
    // listed in the order FAC-A, FAC-B, FAC-C; FAC-A is selected as the first one listed.
    void selectionWhenADeviceGoes_data()
    {
        QTest::addColumn<QString>("chosen"); // selected by the person first; empty: none
        QTest::addColumn<QString>("goes");
        QTest::addColumn<QString>("selected");
        QTest::newRow("the first of three goes") << ""
                                                 << "FAC-A"
                                                 << "FAC-B";
        QTest::newRow("the person's choice goes") << "FAC-C"
                                                  << "FAC-C"
                                                  << "FAC-A";
        QTest::newRow("the middle one chosen goes") << "FAC-B"
                                                    << "FAC-B"
                                                    << "FAC-A";
        QTest::newRow("another goes, the person's choice stays") << "FAC-C"
                                                                 << "FAC-B"
                                                                 << "FAC-C";
        QTest::newRow("one not selected goes") << ""
                                               << "FAC-C"
                                               << "FAC-A";
    }
    void selectionWhenADeviceGoes()
    {
        QFETCH(QString, chosen);
        QFETCH(QString, goes);
        QFETCH(QString, selected);
        const QStringList serials{ QStringLiteral("FAC-A"), QStringLiteral("FAC-B"),
                                   QStringLiteral("FAC-C") };
        std::vector<std::unique_ptr<PeltoSimProcess>> sims;
        FactoryTestRig rig;
        QVERIFY(listPeltos(rig, serials, sims));
        OrvFactory &factory = *rig.factory;
        for (int i = 0; i < 3; ++i)
            rig.device(i)->reconnectOnLoss = false; // looking for it again is not under test
        QCOMPARE(factory.selectedDevice(), rig.device(0));
        if (!chosen.isEmpty())
            factory.setSelectedDevice(rig.device(int(serials.indexOf(chosen))));
        const QPointer<Pelto> expected = rig.device(int(serials.indexOf(selected)));
        QSignalSpy active(&factory, &OrvFactory::ActiveDeviceChanged);

        QVERIFY(simOk(sims[serials.indexOf(goes)]->command(QStringLiteral("drop_links"))));
        QVERIFY(waitFor([&] { return factory.deviceList().size() == 2; }, 10000));
        QCOMPARE(factory.selectedDevice() ? factory.selectedDevice()->getSerialNumber() : QString(),
                 selected);
        QCOMPARE(factory.selectedDevice(), expected.data());
        if (goes == chosen || (chosen.isEmpty() && goes == serials.first())) {
            // The pages follow: the device in reach now is the active one.
            QVERIFY(!active.isEmpty());
            QCOMPARE(deviceArgument(active.last()), expected.data());
        } else {
            QVERIFY(active.isEmpty());
        }
        QCOMPARE(rig.dialled.size(), 3);
        QVERIFY(!factory.connectionAttempt());
    }

    // Dialling the address of a device that is listed already reaches the same device again:
    // the person is shown that device (it becomes the selected one) and told that it is there;
    // the link it already had stays its active one, and the device it took the selection from is
    // told the way back. FAC-A is selected as the first one listed.
    void dialledDeviceListedAlready_data()
    {
        QTest::addColumn<QString>("dialled");
        QTest::newRow("the selected device") << "FAC-A";
        QTest::newRow("another listed device") << "FAC-B";
    }
    void dialledDeviceListedAlready()
    {
        QFETCH(QString, dialled);
        const QStringList serials{ QStringLiteral("FAC-A"), QStringLiteral("FAC-B") };
        std::vector<std::unique_ptr<PeltoSimProcess>> sims;
        FactoryTestRig rig;
        QVERIFY(listPeltos(rig, serials, sims));
        OrvFactory &factory = *rig.factory;
        QCOMPARE(factory.selectedDevice(), rig.device(0));
        const int index = int(serials.indexOf(dialled));
        Pelto *target = rig.device(index);
        PeltoSimProcess &sim = *sims[index];
        QPointer<AbstractDataLink> link = target->getDatalink(AbstractDataLink::WiFi);
        QVERIFY(link);
        const NoticeLog notices(rig);
        AttemptLog attempt(factory, rig);
        QSignalSpy established(&factory, &OrvFactory::wifiConnectionEstablished);

        factory.insertNetworkOrvDevice(QStringLiteral("127.0.0.%1").arg(index + 1));
        QVERIFY(waitFor([&] { return !established.isEmpty(); }, 15000));
        QCOMPARE(factory.selectedDevice(), target);
        QCOMPARE(factory.deviceList(), (QList<Pelto *>{ rig.device(0), rig.device(1) }));
        // FAC-B was told when it was listed beside the selected FAC-A, and that notice stays in
        // the list while FAC-B is beside it (the log sees it at the first change); dialled and
        // selected, FAC-B's notice leaves the list, and FAC-A, which the dial took the selection
        // from, is told the way back to it.
        QStringList titles;
        if (index == 0)
            titles << QStringLiteral("Device connected");
        titles << QStringLiteral("Device already connected");
        if (index != 0)
            titles << QStringLiteral("Device connected");
        QCOMPARE(notices.titles, titles);
        const int already = int(titles.indexOf(QStringLiteral("Device already connected")));
        QVERIFY2(notices.messages[already].contains(u'"' + dialled + u'"'),
                 qPrintable(notices.messages[already]));
        if (index != 0) {
            QCOMPARE(notices.messages.last(),
                     QStringLiteral("Device \"FAC-A\" is connected. Nimbrel Lab works with one "
                                    "device at a time: to work with \"FAC-A\", disconnect "
                                    "\"FAC-B\" (click \"Disconnect Wi-Fi\" in the top bar). If "
                                    "the top bar shows it as \"Restarting\", click \"Abort "
                                    "attempt\" instead."));
        }
        // The list the person reads holds the way to the device beside the selected one, and
        // nothing about the selected one.
        QStringList listed;
        for (AbstractNotification *n : ErrorHandler::instance()->getNotificationList()) {
            if (n->getTitle() == QLatin1String("Device connected"))
                listed << n->getMessage();
        }
        const QString beside = serials.at(1 - index);
        QVERIFY2(listed.size() == 1
                     && listed.first().startsWith(QStringLiteral("Device \"%1\" ").arg(beside)),
                 qPrintable(listed.join(QLatin1String(" | "))));
        // The attempt ended with the device shown.
        QVERIFY(!factory.connectionAttempt());
        QCOMPARE(attempt.text(), QStringLiteral("true@3 false@3"));
        QVERIFY(attempt.selected.last());
        // The second link closed; the first is still the device's, active and connected.
        QVERIFY(waitFor(
            [&] { return simStatus(sim)[QStringLiteral("links")].toArray().size() == 1; }, 5000));
        QCOMPARE(target->getDatalink(AbstractDataLink::WiFi), link.data());
        QCOMPARE(target->getActiveDatalink(), AbstractDataLink::WiFi);
        QVERIFY(target->getIsConnected());
        QCOMPARE(simStatus(sim)[QStringLiteral("active_interface")].toString(),
                 QStringLiteral("WiFi"));
    }

    // The person works on the selected device with two works at once (an update, and monitoring
    // beside it) and dials another listed device again, which would take the selection from a
    // device nobody works on (see dialledDeviceListedAlready). One work ending leaves the device
    // worked on: the selection stays, whichever ends first; once both have ended, the dialled
    // device takes it. FAC-A is selected as the first one listed.
    void dialledDeviceBesideWorkThatGoesOn_data()
    {
        QTest::addColumn<QStringList>("ended"); // in this order, after both started
        QTest::addColumn<QString>("selected");
        QTest::newRow("the update ends, monitoring goes on") << QStringList{ "update" } << "FAC-A";
        QTest::newRow("monitoring ends, the update goes on")
            << QStringList{ "monitoring" } << "FAC-A";
        QTest::newRow("both end") << QStringList{ "monitoring", "update" } << "FAC-B";
    }
    void dialledDeviceBesideWorkThatGoesOn()
    {
        QFETCH(QStringList, ended);
        QFETCH(QString, selected);
        const QStringList serials{ QStringLiteral("FAC-A"), QStringLiteral("FAC-B") };
        std::vector<std::unique_ptr<PeltoSimProcess>> sims;
        FactoryTestRig rig;
        QVERIFY(listPeltos(rig, serials, sims));
        OrvFactory &factory = *rig.factory;
        Pelto *worked = rig.device(0);
        QCOMPARE(factory.selectedDevice(), worked);
        for (const QString &work : { QStringLiteral("update"), QStringLiteral("monitoring") })
            factory.setWorkRunning(worked, work, true);
        for (const QString &work : std::as_const(ended))
            factory.setWorkRunning(worked, work, false);
        QSignalSpy established(&factory, &OrvFactory::wifiConnectionEstablished);

        factory.insertNetworkOrvDevice(QStringLiteral("127.0.0.2"));
        // The dial ends once the device it reached has told who it is: it is FAC-B again.
        QVERIFY(
            waitFor([&] { return !established.isEmpty() && !factory.connectionAttempt(); }, 15000));
        QCOMPARE(factory.deviceList().size(), 2);
        QCOMPARE(factory.selectedDevice() ? factory.selectedDevice()->getSerialNumber() : QString(),
                 selected);
        QCOMPARE(rig.dialled.size(), 3);
    }

    void addressIsValidated_data()
    {
        QTest::addColumn<QString>("address");
        QTest::newRow("empty") << "";
        QTest::newRow("words") << "not an address";
        QTest::newRow("octet too large") << "192.168.1.300";
        QTest::newRow("host name") << "pelto.local";
        // Read by the C library as 1.2.0.3, and so by QHostAddress: an address nobody typed.
        QTest::newRow("three numbers") << "1.2.3";
        // Addresses of no single device: dialled, they were retried for good.
        QTest::newRow("unspecified") << "0.0.0.0";
        QTest::newRow("this network") << "0.7.7.7";
        QTest::newRow("broadcast") << "255.255.255.255";
        QTest::newRow("multicast") << "224.0.0.1";
        QTest::newRow("reserved") << "240.0.0.1";
        // A Pelto has an IPv4 address only.
        QTest::newRow("IPv6") << "::1";
    }
    void addressIsValidated()
    {
        QFETCH(QString, address);
        FactoryTestRig rig;
        OrvFactory &factory = rig.start();
        QSignalSpy attempt(&factory, &OrvFactory::ConnectionAttemptChanged);
        QSignalSpy addressChanged(&factory, &OrvFactory::ConnectionAttemptAddressChanged);
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(QStringLiteral("^Not a network address")));
        // The hub logs the notice: its title, then the reason, which names the address.
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(QStringLiteral("No Wi-Fi connection started\\] ")
                                                + QRegularExpression::escape(
                                                    QStringLiteral("\\\"%1\\\"").arg(address))));
        factory.insertNetworkOrvDevice(address);
        // The person who typed it is told, once.
        const NotificationList told = ErrorHandler::instance()->getNotificationList();
        QCOMPARE(told.size(), 1);
        QCOMPARE(told.first()->getTitle(), QStringLiteral("No Wi-Fi connection started"));
        QVERIFY2(told.first()->getMessage().contains(u'"' + address + u'"'),
                 qPrintable(told.first()->getMessage()));
        QVERIFY(rig.dialled.isEmpty());
        QVERIFY(!factory.connectionAttempt());
        QVERIFY(attempt.isEmpty());
        QVERIFY(addressChanged.isEmpty());
        QVERIFY(factory.connectionAttemptAddress().isEmpty());
        // A usable address is dialled, as the decimal numbers it is written with make it (the
        // C library and QHostAddress read "010" as octal 8).
        factory.insertNetworkOrvDevice(QStringLiteral(" 127.000.0.010 "));
        QCOMPARE(rig.dialled, QStringList{ QStringLiteral("127.0.0.10") });
        factory.cancelConnectionAttempt();
    }

    // QML writes the selected device through the property; bindings and the attempt follow.
    void selectedDevicePropertyWrite()
    {
        FactoryTestRig rig;
        OrvFactorySettings settings = rig.settings();
        settings.reconnectDelayMs = 60000;
        OrvFactory &factory = rig.start(settings);
        QQmlEngine engine;
        engine.rootContext()->setContextProperty(QStringLiteral("orvFactory"), &factory);
        QQmlComponent component(&engine);
        component.setData("import QtQml\n"
                          "QtObject {\n"
                          "    property var shown: orvFactory.selectedDevice\n"
                          "    function select(device) { orvFactory.selectedDevice = device }\n"
                          "}\n",
                          QUrl());
        std::unique_ptr<QObject> root(component.create());
        QVERIFY2(root, qPrintable(component.errorString()));
        QCOMPARE(root->property("shown").value<QObject *>(), nullptr);

        factory.insertNetworkOrvDevice(QStringLiteral("127.0.0.1")); // fails, then waits to retry
        QCOMPARE(rig.redirected, 1);
        QVERIFY(factory.connectionAttempt());
        OrvDevice device(static_cast<QObject *>(nullptr));
        QSignalSpy selected(&factory, &OrvFactory::SelectedDeviceChanged);
        QVERIFY(QMetaObject::invokeMethod(
            root.get(), "select", Q_ARG(QVariant, QVariant::fromValue<QObject *>(&device))));
        QCOMPARE(factory.selectedDevice(), &device);
        QCOMPARE(selected.size(), 1);
        QCOMPARE(root->property("shown").value<QObject *>(), &device);
        QVERIFY(!factory.connectionAttempt());
        factory.setSelectedDevice(nullptr);
        QCOMPARE(root->property("shown").value<QObject *>(), nullptr);
    }

    // Destroying the factory with a connected device and a pending retry ends everything at once.
    void destructionWithADevice()
    {
        PeltoSimProcess sim;
        QVERIFY(sim.start());
        FactoryTestRig rig;
        rig.addSimulator(QStringLiteral("127.0.0.1"), sim);
        OrvFactorySettings settings = rig.settings();
        settings.reconnectDelayMs = 100;
        OrvFactory &factory = rig.start(settings);
        factory.insertNetworkOrvDevice(QStringLiteral("127.0.0.1"));
        QVERIFY(waitFor([&] { return rig.connected(0); }, 15000));
        QPointer<Pelto> pelto = rig.device(0);
        factory.insertNetworkOrvDevice(QStringLiteral("127.0.0.9")); // refused, retried
        QVERIFY(waitFor([&] { return rig.redirected >= 1; }));
        QSignalSpy active(&factory, &OrvFactory::ActiveDeviceChanged);

        rig.factory.reset();
        QVERIFY(!pelto);
        QCOMPARE(active.size(), 1);
        QCOMPARE(deviceArgument(active.first()), nullptr);
        const qsizetype tried = rig.dialled.size();
        QTest::qWait(300);
        QCOMPARE(rig.dialled.size(), tried);
        QVERIFY(waitFor([&] { return simStatus(sim)[QStringLiteral("links")].toArray().isEmpty(); },
                        5000));
    }
};

QTEST_MAIN(TestOrvFactoryWifi)
#include "tst_orvFactoryWifi.moc"
