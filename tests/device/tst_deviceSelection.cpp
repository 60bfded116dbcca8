#include "DeviceSelection.h"
#include "SelectionWalk.h"
#include "TodaysSelection.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

using namespace selectionwalk;

namespace {
// Deep enough for the longest known case (a device restarting beside one that is updated next,
// 13 events); the walk reaches every state within it.
constexpr int walkDepth = 40;

QString render(const Violation &violation)
{
    return QStringLiteral("%1. %2\n    after: %3")
        .arg(QString(QLatin1Char(violation.property)), violation.what,
             violation.events.join(QStringLiteral(" -> ")));
}
} // namespace

// Which device is selected and which dial runs, checked over every order of events of a small
// world (SelectionWalk.h) and over the written cases; the top bar's part of it checked against
// the table its QML twin is checked against too.
class TestDeviceSelection : public QObject
{
    Q_OBJECT

private slots:
    void everyOrderOfEvents();
    void theOlderRulesFail_data();
    void theOlderRulesFail();
    void cases_data();
    void cases();
    void topBarTable();
    void aDialWhileAnotherRunsIsTold();
};

void TestDeviceSelection::everyOrderOfEvents()
{
    Walk<DeviceSelection> walk;
    QElapsedTimer clock;
    clock.start();
    const Figures figures = walk.run(walkDepth);
    qInfo().noquote() << QStringLiteral("walk: depth %1, %2 states, %3 steps checked, no new "
                                        "state after %4 events, %5 ms")
                             .arg(figures.depth)
                             .arg(figures.states)
                             .arg(figures.steps)
                             .arg(figures.exhaustedAt)
                             .arg(clock.elapsed());
    QStringList found;
    for (const Violation &violation : std::as_const(walk.violations))
        found << render(violation);
    QVERIFY2(found.isEmpty(), qPrintable(found.join(QLatin1Char('\n'))));
    // Every state the rules can reach in this world was reached and checked.
    QVERIFY2(figures.exhaustedAt > 0, "the walk ended before it had reached every state");
}

// The rules the factory followed before they were gathered in one class (TodaysSelection.h):
// the walk finds each fault people met with them, and its shortest sequence is shown.
void TestDeviceSelection::theOlderRulesFail_data()
{
    QTest::addColumn<char>("property");
    QTest::addColumn<QString>("seen");
    QTest::newRow("a dial nobody can end (a USB Pelto selected meanwhile)")
        << 'a' << "button cannot end it";
    QTest::newRow("a dialled device out of reach") << 'f' << "W1 is listed and connected";
    QTest::newRow("a device back from its restart takes the selection from one being updated")
        << 'e' << "while the person works on it";
    QTest::newRow("a restarting Wi-Fi Pelto no longer dialled") << 'd' << "not dialled again";
    QTest::newRow("a dial to a device of another family ends without a word")
        << 'c' << "10.0.0.7 ended without a word";
    QTest::newRow("a restarting device remembered after the person aborted its re-dial")
        << 'd' << "still remembered";
}

void TestDeviceSelection::theOlderRulesFail()
{
    QFETCH(char, property);
    QFETCH(QString, seen);
    static Walk<TodaysSelection> walk;
    static const Figures figures = walk.run(walkDepth);
    static bool told = false;
    if (!std::exchange(told, true)) {
        qInfo().noquote() << QStringLiteral("walk of the older rules: %1 states, %2 steps, %3 "
                                            "kinds of fault:")
                                 .arg(figures.states)
                                 .arg(figures.steps)
                                 .arg(walk.violations.size());
        for (const Violation &each : std::as_const(walk.violations))
            qInfo().noquote() << render(each);
    }
    const Violation *violation = walk.find(property, seen);
    QVERIFY2(violation, "the walk no longer finds this fault");
    qInfo().noquote() << render(*violation);
}

// The cases people met, each as the person and the devices played it, with what must hold at its
// end; the walk checks every step of them too.
void TestDeviceSelection::cases_data()
{
    QTest::addColumn<QStringList>("events");
    QTest::addColumn<QString>("selected");
    QTest::addColumn<bool>("dialRunning");

    const QString plugU = QStringLiteral("U1 is plugged in");
    const QString uTells = QStringLiteral("U1 tells who it is");
    const QString wOn = QStringLiteral("W1 is switched on");
    const QString wTells = QStringLiteral("W1 tells who it is");
    const QString dialW = QStringLiteral("person dials 10.0.0.2");
    const QString dialSilent = QStringLiteral("person dials 10.0.0.9");
    const QString attemptW = QStringLiteral("the attempt to 10.0.0.2 ends");
    const QString attemptSilent = QStringLiteral("the attempt to 10.0.0.9 ends");
    const QString retry = QStringLiteral("the retry wait ends");
    const QString abort = QStringLiteral("person clicks \"Abort attempt\"");
    const QString updateU = QStringLiteral("person starts an update of U1");
    const QString updateW = QStringLiteral("person starts an update of W1");
    const QString restartU = QStringLiteral("U1 leaves to restart after its update");
    const QString restartW = QStringLiteral("W1 leaves to restart after its update");
    const QString selectU = QStringLiteral("person selects U1");
    const QString selectW = QStringLiteral("person selects W1");

    QTest::newRow("a dial that never answers, a USB Pelto plugged in: the button ends the dial")
        << QStringList{ dialSilent, attemptSilent, plugU, uTells, retry, attemptSilent, abort }
        << "U1" << false;
    QTest::newRow("the dialled device answers after a USB Pelto was plugged in: it is told")
        << QStringList{ dialW, attemptW, plugU, uTells, retry, wOn, attemptW, wTells } << "U1"
        << false;
    QTest::newRow("the dialled device answers while the USB Pelto is updated: U1 stays")
        << QStringList{ dialW, attemptW, plugU, uTells, updateU, retry, wOn, attemptW, wTells }
        << "U1" << false;
    QTest::newRow("U1 back during W1's update stays aside; W1 restarting is dialled again")
        << QStringList{ wOn,     dialW,    attemptW, wTells, plugU,  uTells,  selectU,
                        updateU, restartU, updateW,  plugU,  uTells, restartW }
        << "U1" << true;
    QTest::newRow("... and W1 back takes its place again")
        << QStringList{ wOn,      dialW,   attemptW, wTells, plugU,    uTells, selectU,  updateU,
                        restartU, updateW, plugU,    uTells, restartW, wOn,    attemptW, wTells }
        << "W1" << false;
    QTest::newRow("a restarting W1 is dialled again though a USB Pelto was plugged in meanwhile")
        << QStringList{ wOn,    dialW,    attemptW, wTells, updateW,  restartW, plugU,
                        uTells, attemptW, retry,    wOn,    attemptW, wTells }
        << "W1" << false;
    QTest::newRow("the person selects the device beside while the restarted one is looked "
                  "for: the choice stays when it is back")
        << QStringList{ wOn,     dialW,    attemptW, wTells, plugU,    uTells,
                        updateW, restartW, selectU,  wOn,    attemptW, wTells }
        << "U1" << false;
    QTest::newRow("the returned device unplugged and plugged in again: the one selected "
                  "meanwhile stays")
        << QStringList{ wOn,      dialW,  attemptW, wTells,
                        plugU,    uTells, selectU,  updateU,
                        restartU, plugU,  uTells,   QStringLiteral("U1 is unplugged"),
                        plugU,    uTells }
        << "W1" << false;
}

void TestDeviceSelection::cases()
{
    QFETCH(QStringList, events);
    QFETCH(QString, selected);
    QFETCH(bool, dialRunning);

    Walk<DeviceSelection> walk;
    Walk<DeviceSelection>::Node end;
    QString missing;
    QVERIFY2(walk.replay(events, &end, &missing),
             qPrintable(QStringLiteral("cannot happen here: %1").arg(missing)));
    QStringList found;
    for (const Violation &violation : std::as_const(walk.violations))
        found << render(violation);
    QVERIFY2(found.isEmpty(), qPrintable(found.join(QLatin1Char('\n'))));
    QCOMPARE(end.rules.serialOf(end.rules.selected()), selected);
    QCOMPARE(end.rules.dialRunning(), dialRunning);
}

// The top bar's table: the same file drives the QML top bar's own test.
void TestDeviceSelection::topBarTable()
{
    QFile file(QStringLiteral(NIMBREL_TOP_BAR_CASES));
    QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(file.fileName()));
    const QJsonArray cases = QJsonDocument::fromJson(file.readAll()).array();
    QVERIFY(cases.size() >= 6);
    for (const QJsonValue &value : cases) {
        const QJsonObject row = value.toObject();
        const QJsonObject facts = row.value(QLatin1String("facts")).toObject();
        const QJsonObject want = row.value(QLatin1String("shows")).toObject();
        const DeviceSelection::TopBar bar
            = DeviceSelection::topBarFor({ facts.value(QLatin1String("hasDevice")).toBool(),
                                           facts.value(QLatin1String("wifiConnected")).toBool(),
                                           facts.value(QLatin1String("attempt")).toBool() });
        const QString name = row.value(QLatin1String("name")).toString();
        QVERIFY2(bar.attemptShown == want.value(QLatin1String("attemptShown")).toBool(),
                 qPrintable(name));
        QVERIFY2(bar.deviceShown == want.value(QLatin1String("deviceShown")).toBool(),
                 qPrintable(name));
        QVERIFY2(bar.buttonText == want.value(QLatin1String("buttonText")).toString(),
                 qPrintable(name));
        QVERIFY2(bar.buttonEnabled == want.value(QLatin1String("buttonEnabled")).toBool(),
                 qPrintable(name));
        QVERIFY2(bar.buttonScheme == want.value(QLatin1String("buttonScheme")).toString(),
                 qPrintable(name + QStringLiteral(": scheme ") + bar.buttonScheme));
        QVERIFY2(bar.action == want.value(QLatin1String("action")).toString(), qPrintable(name));
    }
}

// The person's dial while another link is dialled: not taken (one attempt at a time), and said,
// with the way to have it; the same address again says nothing (it is being dialled).
void TestDeviceSelection::aDialWhileAnotherRunsIsTold()
{
    DeviceSelection rules;
    QCOMPARE(rules.personDials(QStringLiteral("10.0.0.2")).dial, QStringLiteral("10.0.0.2"));
    const DeviceSelection::Effects other = rules.personDials(QStringLiteral("10.0.0.9"));
    QCOMPARE(other.dial, QString());
    QCOMPARE(other.notices.size(), 1);
    QCOMPARE(other.notices.first().title, QStringLiteral("No Wi-Fi connection started"));
    QVERIFY(other.notices.first().text.contains(QStringLiteral("connect to 10.0.0.2")));
    QVERIFY(other.notices.first().text.contains(QStringLiteral("connect to 10.0.0.9 again")));
    QCOMPARE(rules.dialAddress(), QStringLiteral("10.0.0.2"));
    QVERIFY(rules.personDials(QStringLiteral("10.0.0.2")).notices.isEmpty());
    // Between two tries the new address is taken.
    rules.attemptFailed();
    QCOMPARE(rules.personDials(QStringLiteral("10.0.0.9")).dial, QStringLiteral("10.0.0.9"));
}

QTEST_GUILESS_MAIN(TestDeviceSelection)
#include "tst_deviceSelection.moc"
