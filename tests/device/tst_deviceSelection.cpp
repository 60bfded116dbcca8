#include "DeviceSelection.h"
#include "SelectionWalk.h"
#include "TodaysSelection.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

Q_DECLARE_METATYPE(selectionwalk::Cast)

using namespace selectionwalk;

namespace {
// Deeper than the longest path to a new state of either cast (the walks say when they ran out
// of new states, and fail if they did not within this depth).
constexpr int walkDepth = 80;

// The parts of the world walked at once (all of it together is more than a test can walk).
QList<QPair<QString, Cast>> casts()
{
    Cast wifi;
    wifi.secondUsb = false;
    Cast usb;
    usb.wifiPelto = false;
    usb.w1OverUsb = false;
    usb.addresses = QStringList{ silentAddress, otherFamilyAddress };
    // Ways of more than one step: a third Pelto, and one device that restarts.
    Cast three;
    three.w1OverUsb = false;
    three.addresses = QStringList{ wifiAddress };
    three.updated = QStringList{ u1 };
    // Another device answers where a restarting W1 is dialled again: the network gave its
    // address to a Pelto, or to a device of another family.
    Cast taken;
    taken.secondUsb = false;
    taken.w1OverUsb = false;
    taken.addresses = QStringList{ wifiAddress };
    taken.takers = QStringList{ p9, h2 };
    // No link can be made for a while, also for the dial of a restarting W1.
    Cast noLinks;
    noLinks.secondUsb = false;
    noLinks.w1OverUsb = false;
    noLinks.addresses = QStringList{ wifiAddress };
    noLinks.linksCanFail = true;
    return { { QStringLiteral("U1 beside W1 (also over USB) and every address"), wifi },
             { QStringLiteral("two USB Peltos and a dial beside them"), usb },
             { QStringLiteral("three Peltos, U1 updated"), three },
             { QStringLiteral("U1 beside W1, whose address goes to P9 or H2"), taken },
             { QStringLiteral("U1 beside W1, and no link can be made for a while"), noLinks } };
}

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
    void everyOrderOfEvents_data();
    void everyOrderOfEvents();
    void theOlderRulesFail_data();
    void theOlderRulesFail();
    void cases_data();
    void cases();
    void topBarTable();
    void aDialWhileAnotherRunsIsTold();
    void aDeviceThePersonChoosesStays();
    void aDeviceThatWentIsFoundElsewhere();
    void theWayLeadsPastEveryDeviceBefore();
};

namespace {

// The walks take most of this test's time, and on a loaded machine far more than one test may
// take: CTest runs them in parts beside each other. NIMBREL_WALK_PART "k/n" walks the walks whose
// index i (the worlds in order, then the older rules) has i % n == k; "none" walks none; unset,
// every walk (a person running the program by hand).
bool walkedHere(int index)
{
    const QString part = qEnvironmentVariable("NIMBREL_WALK_PART");
    if (part.isEmpty())
        return true;
    const QStringList kn = part.split(QLatin1Char('/'));
    if (kn.size() != 2)
        return false;
    const int n = kn[1].toInt();
    return n > 0 && index % n == kn[0].toInt();
}

} // namespace

void TestDeviceSelection::everyOrderOfEvents_data()
{
    QTest::addColumn<Cast>("cast");
    for (const auto &[name, cast] : casts())
        QTest::newRow(qPrintable(name)) << cast;
}

void TestDeviceSelection::everyOrderOfEvents()
{
    QFETCH(Cast, cast);
    const auto worlds = casts();
    int index = 0;
    while (index < worlds.size() && worlds[index].first != QString::fromUtf8(QTest::currentDataTag()))
        ++index;
    if (!walkedHere(index))
        QSKIP("walked in another part of this test");
    Walk<DeviceSelection> walk(cast);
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
    for (const Violation &violation : std::as_const(walk.violations)) {
        found << render(violation);
        // Qt Test cuts a long failure message short: each one whole on its own line.
        qInfo().noquote() << render(violation);
    }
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
        << 'a' << "10.0.0.9 runs, but the top bar button cannot end it";
    QTest::newRow("a dialled device out of reach") << 'f' << "W1 is listed and connected";
    QTest::newRow("a device back from its restart takes the selection from one being updated")
        << 'e' << "from U1 while the person works on it";
    QTest::newRow("a restarting Wi-Fi Pelto no longer dialled") << 'd' << "W1 left to restart";
    QTest::newRow("a dial to a device of another family ends without a word")
        << 'c' << "10.0.0.7 ended without a word";
    QTest::newRow("the device beside a restarting one takes its place")
        << 'h' << "U1 restarts, but the top bar names U2";
    QTest::newRow("a device that restarts selected again by nobody")
        << 'h' << "came back after its restart but is not the selected device";
}

void TestDeviceSelection::theOlderRulesFail()
{
    QFETCH(char, property);
    QFETCH(QString, seen);
    // After every world's own walk.
    if (!walkedHere(int(casts().size())))
        QSKIP("walked in another part of this test");
    static QList<Walk<TodaysSelection>> walks;
    if (walks.isEmpty()) {
        // The faults are named from the first three parts of the world; the others add states
        // but no fault of the older rules to name here.
        for (const auto &[name, cast] : casts().mid(0, 3)) {
            walks.append(Walk<TodaysSelection>(cast));
            const Figures figures = walks.last().run(walkDepth);
            qInfo().noquote() << QStringLiteral("walk of the older rules, %1: %2 states, %3 "
                                                "steps, %4 kinds of fault:")
                                     .arg(name)
                                     .arg(figures.states)
                                     .arg(figures.steps)
                                     .arg(walks.last().violations.size());
            for (const Violation &each : std::as_const(walks.last().violations))
                qInfo().noquote() << render(each);
        }
    }
    const Violation *violation = nullptr;
    for (const Walk<TodaysSelection> &walk : std::as_const(walks))
        if (!violation)
            violation = walk.find(property, seen);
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
    const QString saysU = QStringLiteral("U1's update ends and it says it restarts");
    const QString saysW = QStringLiteral("W1's update ends and it says it restarts");
    const QString unplugU = QStringLiteral("U1 is unplugged");
    const QString lostW = QStringLiteral("W1's link is lost");
    const QString plugU2 = QStringLiteral("U2 is plugged in");
    const QString tellsU2 = QStringLiteral("U2 tells who it is");
    const QString plugWUsb = QStringLiteral("W1 is plugged in over USB");
    const QString wUsbTells = QStringLiteral("W1 tells who it is over USB");
    const QString unplugWUsb = QStringLiteral("W1 is unplugged from USB");

    QTest::newRow("a dial that never answers, a USB Pelto plugged in: the button ends the dial")
        << QStringList{ dialSilent, attemptSilent, plugU, uTells, retry, attemptSilent, abort }
        << "U1" << false;
    QTest::newRow("the dialled device answers after a USB Pelto was plugged in: it is told")
        << QStringList{ dialW, attemptW, plugU, uTells, retry, wOn, attemptW, wTells } << "U1"
        << false;
    QTest::newRow("the dialled device answers while the USB Pelto is updated: U1 stays")
        << QStringList{ dialW, attemptW, plugU, uTells, updateU, retry, wOn, attemptW, wTells }
        << "U1" << false;
    QTest::newRow("W1 restarting keeps the selection though a USB Pelto was plugged in meanwhile")
        << QStringList{ wOn,   dialW,  attemptW, wTells, updateW, saysW,    lostW,
                        plugU, uTells, attemptW, retry,  wOn,     attemptW, wTells }
        << "W1" << false;
    QTest::newRow("U1 told while W1 restarts; aborting the wait selects U1")
        << QStringList{ wOn, dialW, attemptW, wTells, updateW, saysW, lostW, plugU, uTells, abort }
        << "U1" << false;
    QTest::newRow("a restarting U1 keeps the selection; U2 beside it is reached after it is back")
        << QStringList{ plugU,  uTells,  updateU, saysU,  unplugU,
                        plugU2, tellsU2, plugU,   uTells, unplugU }
        << "U2" << false;
    QTest::newRow("W1 updated over Wi-Fi, back over USB: its later unplug is no restart")
        << QStringList{ wOn,   dialW, attemptW, wTells,    updateW,
                        saysW, lostW, plugWUsb, wUsbTells, unplugWUsb }
        << "" << false;
    // W1, updated from its card beside U1, restarts where no link can be made: nothing dials it
    // any more, but its restart wait still does. Aborting the wait for the selected U1 leaves it
    // waited for, and it is given up with a word when its wait runs out.
    QTest::newRow("W1's dial cannot start: the abort of another wait leaves it waited for")
        << QStringList{ dialW,
                        plugU,
                        uTells,
                        updateU,
                        saysU,
                        wOn,
                        QStringLiteral("no link can be made any more"),
                        attemptW,
                        wTells,
                        updateW,
                        saysW,
                        unplugU,
                        lostW,
                        abort,
                        QStringLiteral("the restart wait of W1 runs out") }
        << "" << false;
    // The network gave W1's address to a device of another family while W1 restarts with U1
    // beside: W1 is given up when that device answers, and the notice says the way back to it
    // through U1, which is selected now.
    QTest::newRow("a device of another family answers where the restarting W1 is dialled")
        << QStringList{ dialW,
                        plugU,
                        wOn,
                        attemptW,
                        wTells,
                        updateW,
                        saysW,
                        uTells,
                        lostW,
                        QStringLiteral("the network gives 10.0.0.2 to H2"),
                        attemptW,
                        QStringLiteral("the device at 10.0.0.2 tells it is of another family") }
        << "U1" << false;
    QTest::newRow("P9 answers where the restarting W1 is dialled")
        << QStringList{ dialW,    plugU,
                        wOn,      attemptW,
                        wTells,   updateW,
                        saysW,    uTells,
                        lostW,    QStringLiteral("the network gives 10.0.0.2 to P9"),
                        attemptW, QStringLiteral("P9 tells who it is") }
        << "P9" << false;
}

void TestDeviceSelection::cases()
{
    QFETCH(QStringList, events);
    QFETCH(QString, selected);
    QFETCH(bool, dialRunning);

    // The whole world: a case plays only the events it names.
    Cast cast;
    cast.takers = QStringList{ p9, h2 };
    cast.linksCanFail = true;
    Walk<DeviceSelection> walk(cast);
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
                                           facts.value(QLatin1String("attempt")).toBool(),
                                           facts.value(QLatin1String("awaited")).toBool() });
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
    // W1 dialled by the person and listed (key 2), the selected device.
    const auto listW1 = [](DeviceSelection &rules) {
        rules.personDials(QStringLiteral("10.0.0.2"));
        rules.attemptReached(12);
        rules.deviceIdentified(12, QStringLiteral("W1"), 2, false);
    };
    DeviceSelection rules;
    // No address, no dial.
    QCOMPARE(rules.personDials(QString()).dial, QString());
    QVERIFY(!rules.dialRunning());
    QCOMPARE(rules.personDials(QStringLiteral("10.0.0.2")).dial, QStringLiteral("10.0.0.2"));
    const DeviceSelection::Effects other = rules.personDials(QStringLiteral("10.0.0.9"));
    QCOMPARE(other.dial, QString());
    QCOMPARE(other.notices.size(), 1);
    QCOMPARE(other.notices.first().title, QStringLiteral("No Wi-Fi connection started"));
    QVERIFY(other.notices.first().text.contains(QStringLiteral("connect to 10.0.0.2")));
    QVERIFY(other.notices.first().text.contains(QStringLiteral("connect to 10.0.0.9 again")));
    QCOMPARE(rules.dialAddress(), QStringLiteral("10.0.0.2"));
    // The same address while its link is dialled: nothing new, nothing said.
    const DeviceSelection::Effects same = rules.personDials(QStringLiteral("10.0.0.2"));
    QVERIFY(same.notices.isEmpty());
    QCOMPARE(same.dial, QString());
    // Between two tries the new address corrects the person's dial: the waiting retry of the
    // old one ends.
    rules.attemptFailed();
    const DeviceSelection::Effects corrected = rules.personDials(QStringLiteral("10.0.0.9"));
    QCOMPARE(corrected.dial, QStringLiteral("10.0.0.9"));
    QVERIFY(corrected.stopDial);
    QCOMPARE(rules.personDial(), QStringLiteral("10.0.0.9"));
    // Aborted, nothing of the person's dial is left.
    rules.personAborts();
    QCOMPARE(rules.personDial(), QString());
    QVERIFY(!rules.dialRunning());

    // A device that went is looked for at its address: between two tries another address is
    // not taken (one address at a time), and said.
    DeviceSelection redial;
    listW1(redial);
    redial.deviceGone(2, DeviceSelection::Leaving::LinkLost, QStringLiteral("10.0.0.2"));
    redial.attemptFailed();
    const DeviceSelection::Effects refused = redial.personDials(QStringLiteral("10.0.0.9"));
    QCOMPARE(refused.dial, QString());
    QCOMPARE(refused.notices.size(), 1);
    QCOMPARE(redial.dialAddress(), QStringLiteral("10.0.0.2"));

    // The person's dial joined by a lost device's re-dial of the same address: another address
    // between two tries is not taken either, as the device that went is still looked for there.
    DeviceSelection joined;
    listW1(joined);
    joined.deviceGone(2, DeviceSelection::Leaving::LinkLost, QStringLiteral("10.0.0.2"));
    joined.attemptFailed();
    joined.personDials(QStringLiteral("10.0.0.2"));
    joined.attemptFailed();
    QCOMPARE(joined.personDials(QStringLiteral("10.0.0.9")).notices.size(), 1);
    QCOMPARE(joined.dialAddress(), QStringLiteral("10.0.0.2"));
    QVERIFY(joined.awaiting(QStringLiteral("W1")));

    // A device the dial reached still tells who it is: a new address corrects the dial, and the
    // device goes its own way (listed if it answers), also when the same address is given again
    // (a second Enter) and the dial then aborted.
    DeviceSelection reached;
    reached.personDials(QStringLiteral("10.0.0.2"));
    reached.attemptReached(12);
    const DeviceSelection::Effects moved = reached.personDials(QStringLiteral("10.0.0.9"));
    QVERIFY(moved.notices.isEmpty());
    QCOMPARE(moved.dial, QStringLiteral("10.0.0.9"));
    DeviceSelection again;
    again.personDials(QStringLiteral("10.0.0.2"));
    again.attemptReached(12);
    QCOMPARE(again.personDials(QStringLiteral("10.0.0.2")).dial, QStringLiteral("10.0.0.2"));
    QVERIFY(again.personAborts().dropDevices.isEmpty());
    again.deviceIdentified(12, QStringLiteral("W1"), 2, false);
    QCOMPARE(again.listed(), QList<Key>{ 2 });

    // The person dials the address of the listed W1 again (the factory's interface allows it)
    // and W1 then goes: the dial running at its address looks for it, no second dial starts,
    // and W1 answering takes its place back.
    for (const bool restarts : { false, true }) {
        DeviceSelection both;
        listW1(both);
        QCOMPARE(both.personDials(QStringLiteral("10.0.0.2")).dial, QStringLiteral("10.0.0.2"));
        if (restarts)
            both.deviceWillRestart(2);
        const DeviceSelection::Effects left
            = both.deviceGone(2, DeviceSelection::Leaving::LinkLost, QStringLiteral("10.0.0.2"));
        QCOMPARE(left.dial, QString());
        QVERIFY(both.awaiting(QStringLiteral("W1")));
        QCOMPARE(both.dialAddress(), QStringLiteral("10.0.0.2"));
        both.attemptReached(13);
        both.deviceIdentified(13, QStringLiteral("W1"), 3, false);
        QCOMPARE(both.selected(), Key(3));
        QVERIFY(!both.awaiting(QStringLiteral("W1")));
    }

    // A device listed over USB that restarts is waited for where it was listed, whatever Wi-Fi
    // address it also had: nothing is dialled for it.
    DeviceSelection usb;
    usb.deviceAppears(11, DeviceSelection::Link::Usb);
    usb.deviceIdentified(11, QStringLiteral("U1"), 1, false);
    usb.deviceWillRestart(1);
    QCOMPARE(usb.deviceGone(1, DeviceSelection::Leaving::LinkLost, QStringLiteral("10.0.0.2")).dial,
             QString());
    QVERIFY(usb.awaiting(QStringLiteral("U1")));
    QVERIFY(!usb.dialRunning());

    // A dial that cannot start leaves nothing of the person's dial behind.
    DeviceSelection cannot;
    cannot.personDials(QStringLiteral("10.0.0.255"));
    QCOMPARE(cannot.dialCannotStart().notices.size(), 1);
    QCOMPARE(cannot.personDial(), QString());

    // A selected Wi-Fi device lost while another address is dialled is not looked for: only one
    // address is dialled at a time.
    DeviceSelection busy;
    listW1(busy);
    busy.personDials(QStringLiteral("10.0.0.9"));
    busy.deviceGone(2, DeviceSelection::Leaving::LinkLost, QStringLiteral("10.0.0.2"));
    QVERIFY(!busy.awaiting(QStringLiteral("W1")));
    QCOMPARE(busy.dialAddress(), QStringLiteral("10.0.0.9"));
}

// The selection set through the factory's own interface (the window has no device list, but the
// property can be written): the chosen device stays when a device that went comes back, and a
// device whose link was lost is not looked for any more.
void TestDeviceSelection::aDeviceThePersonChoosesStays()
{
    using Leaving = DeviceSelection::Leaving;
    const auto listUsb = [](DeviceSelection &rules, Key key, const QString &serial) {
        rules.deviceAppears(key + 10, DeviceSelection::Link::Usb);
        rules.deviceIdentified(key + 10, serial, key, false);
    };
    const auto listW1 = [](DeviceSelection &rules) {
        rules.personDials(wifiAddress);
        rules.attemptReached(w1Key + 10);
        rules.deviceIdentified(w1Key + 10, w1, w1Key, false);
    };

    // W1 restarts and holds the selection; the person chooses U1; W1 back is only told.
    DeviceSelection restarting;
    listW1(restarting);
    listUsb(restarting, u1Key, u1);
    QCOMPARE(restarting.selected(), w1Key);
    restarting.deviceWillRestart(w1Key);
    restarting.deviceGone(w1Key, Leaving::LinkLost, wifiAddress);
    QCOMPARE(restarting.heldSerial(), w1);
    restarting.personSelects(u1Key);
    QCOMPARE(restarting.selected(), u1Key);
    QCOMPARE(restarting.heldSerial(), QString());
    restarting.attemptReached(w1Key + 10);
    const DeviceSelection::Effects back = restarting.deviceIdentified(w1Key + 10, w1, w1Key, false);
    QCOMPARE(restarting.selected(), u1Key);
    QCOMPARE(back.notices.size(), 1);
    QVERIFY(back.notices.first().text.contains(QStringLiteral("disconnect \"U1\"")));

    // No device chosen while W1 restarts (the factory's property written with none): the wait
    // for W1 no longer holds the selection, and the device beside it takes its place.
    DeviceSelection none;
    listW1(none);
    listUsb(none, u1Key, u1);
    none.deviceWillRestart(w1Key);
    none.deviceGone(w1Key, Leaving::LinkLost, wifiAddress);
    QCOMPARE(none.heldSerial(), w1);
    none.personSelects(0);
    QCOMPARE(none.heldSerial(), QString());
    QCOMPARE(none.selected(), u1Key);
    QVERIFY(none.awaiting(w1));

    // W1's link lost: looked for again while U1 stands in; the person chooses U2 and W1 is not
    // dialled any more.
    DeviceSelection lost;
    listW1(lost);
    listUsb(lost, u1Key, u1);
    listUsb(lost, u2Key, u2);
    lost.deviceGone(w1Key, Leaving::LinkLost, wifiAddress);
    QCOMPARE(lost.selected(), u1Key);
    QVERIFY(lost.dialRunning());
    const DeviceSelection::Effects chosen = lost.personSelects(u2Key);
    QVERIFY(chosen.stopDial);
    QVERIFY(!lost.dialRunning());
    QCOMPARE(lost.selected(), u2Key);
    QVERIFY(!lost.awaiting(w1));

    // Choosing the device that is selected already makes it the person's: the lost device it
    // stands in for no longer takes its place back.
    DeviceSelection chosen2;
    listW1(chosen2);
    listUsb(chosen2, u1Key, u1);
    chosen2.deviceGone(w1Key, Leaving::LinkLost, wifiAddress);
    QCOMPARE(chosen2.selected(), u1Key);
    chosen2.personSelects(u1Key);
    chosen2.attemptReached(w1Key + 10);
    chosen2.deviceIdentified(w1Key + 10, w1, w1Key, false);
    QCOMPARE(chosen2.selected(), u1Key);

    // A second link of a listed device lists nothing new; a listed device dialled again while
    // the selected one is worked on is told once only.
    DeviceSelection twice;
    listUsb(twice, u1Key, u1);
    twice.workChanged(u1Key, true);
    twice.personDials(wifiAddress);
    twice.attemptReached(w1Key + 10);
    QCOMPARE(twice.deviceIdentified(w1Key + 10, w1, w1Key, false).notices.size(), 1);
    twice.personDials(wifiAddress);
    twice.attemptReached(w1Key + 10);
    QCOMPARE(twice.deviceIdentified(w1Key + 10, w1, w1Key, true).notices.size(), 0);
    QCOMPARE(twice.listed(), (QList<Key>{ u1Key, w1Key }));
    QCOMPARE(twice.selected(), u1Key);

    // Another Pelto answers at the address a lost W1 is looked for at (the network gave the
    // address to it): W1 is not there, and is looked for no more.
    DeviceSelection taken;
    listW1(taken);
    listUsb(taken, u1Key, u1);
    taken.deviceGone(w1Key, Leaving::LinkLost, wifiAddress);
    QVERIFY(taken.dialRunning());
    taken.attemptReached(210);
    taken.deviceIdentified(210, QStringLiteral("P9"), 200, false);
    QVERIFY(!taken.awaiting(w1));
    QVERIFY(!taken.dialRunning());
    QCOMPARE(taken.listed(), (QList<Key>{ u1Key, 200 }));
}

// A device that went turns up where nobody looked for it, or another device turns up where it
// was looked for (more than the walks' world has).
void TestDeviceSelection::aDeviceThatWentIsFoundElsewhere()
{
    using Leaving = DeviceSelection::Leaving;
    const auto listW1AndU1 = [](DeviceSelection &rules) {
        rules.personDials(wifiAddress);
        rules.attemptReached(w1Key + 10);
        rules.deviceIdentified(w1Key + 10, w1, w1Key, false);
        rules.deviceAppears(u1Key + 10, DeviceSelection::Link::Usb);
        rules.deviceIdentified(u1Key + 10, u1, u1Key, false);
    };

    // W1's link lost while U1 stands in; W1 plugged in over USB takes its place back, as it would
    // back over Wi-Fi, and U1 is told the way to it.
    DeviceSelection lost;
    listW1AndU1(lost);
    lost.deviceGone(w1Key, Leaving::LinkLost, wifiAddress);
    QCOMPARE(lost.selected(), u1Key);
    QVERIFY(lost.dialRunning());
    const Key w1OverUsb = 300;
    lost.deviceAppears(w1OverUsb + 10, DeviceSelection::Link::Usb);
    const DeviceSelection::Effects back
        = lost.deviceIdentified(w1OverUsb + 10, w1, w1OverUsb, false);
    QCOMPARE(lost.selected(), w1OverUsb);
    QVERIFY(!lost.dialRunning());
    QVERIFY(!lost.awaiting(w1));
    QCOMPARE(back.notices.size(), 1);
    QVERIFY(back.notices.first().text.startsWith(QStringLiteral("Device \"U1\" is connected")));
    QVERIFY(back.notices.first().text.contains(QStringLiteral("disconnect \"W1\"")));

    // W1 restarts while selected and is dialled again at its address, where another Pelto
    // answers (the network gave the address to it): W1 is not there and nothing looks for it any
    // more, which is said once, as when its wait runs out; the wait running out later says
    // nothing more.
    DeviceSelection taken;
    listW1AndU1(taken);
    taken.deviceGone(u1Key, Leaving::Unplugged, QString());
    taken.deviceWillRestart(w1Key);
    const DeviceSelection::Effects gone = taken.deviceGone(w1Key, Leaving::LinkLost, wifiAddress);
    QCOMPARE(gone.restartWaits.size(), 1);
    QCOMPARE(taken.heldSerial(), w1);
    QVERIFY(taken.dialRunning());
    taken.attemptReached(210);
    const DeviceSelection::Effects other
        = taken.deviceIdentified(210, QStringLiteral("P9"), 200, false);
    QCOMPARE(taken.selected(), Key(200));
    QCOMPARE(taken.heldSerial(), QString());
    QVERIFY(!taken.awaiting(w1));
    QVERIFY(!taken.dialRunning());
    QCOMPARE(other.notices.size(), 1);
    QCOMPARE(other.notices.first().title, QStringLiteral("Device did not come back"));
    QCOMPARE(other.notices.first().text,
             QStringLiteral("Device \"W1\" at 10.0.0.2 went away after its update and did not "
                            "come back. Nimbrel Lab stopped waiting for it; to connect it again, "
                            "first disconnect \"P9\" (click \"Disconnect Wi-Fi\" in the top "
                            "bar). If the top bar shows it as \"Restarting\", click \"Abort "
                            "attempt\" instead."));
    QCOMPARE(other.notices.first().origin, QStringLiteral("Wi-Fi connection"));
    const auto &[serial, token] = gone.restartWaits.first();
    QVERIFY(taken.restartWaitOver(serial, token).notices.isEmpty());
}

// The window hands the selection to the device listed longest, so the way to a device names the
// selected one and then every device listed before it, in their order; with four Peltos (more
// than the walks have) the words are checked as the person reads them. Choosing a device tells
// the one it was taken from.
void TestDeviceSelection::theWayLeadsPastEveryDeviceBefore()
{
    using Leaving = DeviceSelection::Leaving;
    DeviceSelection rules;
    QList<DeviceSelection::Notice> told;
    const QStringList serials{ QStringLiteral("PA"), QStringLiteral("PB"), QStringLiteral("PC"),
                               QStringLiteral("PD") };
    for (qsizetype i = 0; i < serials.size(); ++i) {
        const Key key = Key(100 + i);
        rules.deviceAppears(key + 10, DeviceSelection::Link::Usb);
        told += rules.deviceIdentified(key + 10, serials[i], key, false).notices;
    }
    // Each device to disconnect with how (all on USB here: their cables).
    const auto text = [](const QString &serial, const QStringList &past) {
        QStringList steps;
        for (const QString &each : past)
            steps << QStringLiteral("\"%1\" (unplug its USB cable)").arg(each);
        return QStringLiteral("Device \"%1\" is connected. Nimbrel Lab works with one device at "
                              "a time: to work with \"%1\", disconnect %2. If the top bar shows "
                              "%3 as \"Restarting\", click \"Abort attempt\" instead.")
            .arg(serial, steps.join(QStringLiteral(", then ")),
                 past.size() == 1 ? QStringLiteral("it") : QStringLiteral("one of them"));
    };
    QStringList texts;
    for (const DeviceSelection::Notice &notice : std::as_const(told))
        texts << notice.text;
    QCOMPARE(texts,
             (QStringList{ text("PB", { "PA" }), text("PC", { "PA", "PB" }),
                           text("PD", { "PA", "PB", "PC" }) }));

    // Done as told, step by step: nobody is told anything new, and the last one is reached.
    for (qsizetype i = 0; i < 3; ++i) {
        QCOMPARE(rules.selected(), Key(100 + i));
        QCOMPARE(rules.deviceGone(Key(100 + i), Leaving::Unplugged, QString()).notices.size(), 0);
    }
    QCOMPARE(rules.selected(), Key(103));

    // The selected device gets a Wi-Fi link beside its USB one (the factory's interface dials
    // while a device is selected): it goes only once both have ended, and the device beside it
    // is told so, once.
    DeviceSelection coupled;
    for (qsizetype i = 0; i < 2; ++i) {
        coupled.deviceAppears(Key(110 + i), DeviceSelection::Link::Usb);
        coupled.deviceIdentified(Key(110 + i), serials[i], Key(100 + i), false);
    }
    coupled.personDials(wifiAddress);
    coupled.attemptReached(120);
    const DeviceSelection::Effects both = coupled.deviceIdentified(120, serials[0], 100, false);
    QCOMPARE(coupled.selected(), Key(100));
    QCOMPARE(both.notices.size(), 1);
    QCOMPARE(both.notices.first().text,
             QStringLiteral("Device \"PB\" is connected. Nimbrel Lab works with one device at a "
                            "time: to work with \"PB\", disconnect \"PA\" (unplug its USB cable "
                            "and click \"Disconnect Wi-Fi\" in the top bar). If the top bar shows "
                            "it as \"Restarting\", click \"Abort attempt\" instead."));
    QCOMPARE(both.notices.first().about, Key(101));
    QCOMPARE(coupled.wayTo(serials[1]),
             both.notices.first().text.section(QStringLiteral("to work with \"PB\", "), 1));
    // The same link again changes no way (the person is told the device is connected already).
    coupled.personDials(wifiAddress);
    coupled.attemptReached(121);
    for (const DeviceSelection::Notice &notice :
         coupled.deviceIdentified(121, serials[0], 100, true).notices)
        QCOMPARE(notice.title, QStringLiteral("Device already connected"));

    // The person chooses another device: the one it was taken from is told the way back, and
    // so is the one whose way went through the device chosen.
    DeviceSelection chosen;
    for (qsizetype i = 0; i < 3; ++i) {
        chosen.deviceAppears(Key(110 + i), DeviceSelection::Link::Usb);
        chosen.deviceIdentified(Key(110 + i), serials[i], Key(100 + i), false);
    }
    const DeviceSelection::Effects fx = chosen.personSelects(Key(102));
    QCOMPARE(chosen.selected(), Key(102));
    texts.clear();
    for (const DeviceSelection::Notice &notice : fx.notices)
        texts << notice.text;
    QCOMPARE(texts, (QStringList{ text("PA", { "PC" }), text("PB", { "PC", "PA" }) }));
}

QTEST_GUILESS_MAIN(TestDeviceSelection)
#include "tst_deviceSelection.moc"
