#pragma once

#include "DeviceSelection.h"

#include <QHash>
#include <QMap>
#include <QSet>
#include <QStringList>

#include <functional>

// Walks every order of events over a small world (a USB Pelto "U1", a Wi-Fi Pelto "W1" at
// 10.0.0.2, a device of another family at 10.0.0.7 and an address where nothing answers,
// 10.0.0.9) breadth first, from every state the rules reach, and checks after each step what
// the person must always see and be able to do. The world plays the links and the person: it
// keeps its own record of what it was promised (the person's open dial, the devices that left to
// restart and whether they may take their place back, what the person has been told), so each
// check is made against that record, not against the rules' own state.
//
// `Rules` is any class with the event and query interface of DeviceSelection.
namespace selectionwalk {

using Key = DeviceSelection::Key;
using Link = DeviceSelection::Link;
using Leaving = DeviceSelection::Leaving;
using Effects = DeviceSelection::Effects;

inline const QString wifiAddress = QStringLiteral("10.0.0.2");
inline const QString otherFamilyAddress = QStringLiteral("10.0.0.7");
inline const QString silentAddress = QStringLiteral("10.0.0.9");
// Listed keys; the identifying device of each has its key plus 10.
constexpr Key usbKey = 1;
constexpr Key wifiKey = 2;
constexpr Key otherKey = 3;

struct World
{
    bool usbOnBus = false, usbIdentifying = false, usbListed = false;
    bool wifiOn = false, wifiIdentifying = false, wifiListed = false;
    bool otherIdentifying = false;
    bool dialInFlight = false, retryWaits = false;
    QString dialled;
    QString personDial; // the person's dial that has not ended yet
    QMap<QString, bool> awaited; // left to restart -> may take the selection back
    QMap<QString, bool> lost; // selected when its link was lost -> may take the selection back
    QMap<QString, int> restartWaits; // serial -> token of its give-up wait
    QSet<QString> seen; // selected once, or named to the person as connected

    QString describe() const
    {
        QStringList parts;
        parts << QStringLiteral("u%1%2%3w%4%5%6o%7d%8%9%10")
                     .arg(usbOnBus)
                     .arg(usbIdentifying)
                     .arg(usbListed)
                     .arg(wifiOn)
                     .arg(wifiIdentifying)
                     .arg(wifiListed)
                     .arg(otherIdentifying)
                     .arg(dialInFlight)
                     .arg(retryWaits)
                     .arg(dialled);
        parts << QStringLiteral("p=") + personDial;
        for (auto it = awaited.begin(); it != awaited.end(); ++it)
            parts << QStringLiteral("a=%1%2").arg(it.key()).arg(it.value());
        for (auto it = lost.begin(); it != lost.end(); ++it)
            parts << QStringLiteral("l=%1%2").arg(it.key()).arg(it.value());
        for (auto it = restartWaits.begin(); it != restartWaits.end(); ++it)
            parts << QStringLiteral("t=%1").arg(it.key());
        QStringList seenList(seen.begin(), seen.end());
        seenList.sort();
        parts << QStringLiteral("s=") + seenList.join(QLatin1Char(','));
        return parts.join(QLatin1Char(' '));
    }
};

struct Violation
{
    char property = '?';
    QString what;
    QStringList events;
};

struct Figures
{
    int depth = 0;
    qint64 states = 0;
    qint64 steps = 0; // event applications checked
    int exhaustedAt = -1; // the level after which no new state was found; -1: not within depth
};

template<class Rules> class Walk
{
public:
    struct Node
    {
        Rules rules;
        World world;
        QStringList events;
    };

    explicit Walk(int failedAttemptsBeforeNotice = 2)
        : m_notice(failedAttemptsBeforeNotice)
    { }

    // Walks to `depth` events; stops a property's search at its first (shortest) violation.
    Figures run(int depth)
    {
        Figures figures;
        figures.depth = depth;
        QList<Node> frontier{ Node{ Rules(m_notice), World{}, {} } };
        QSet<QString> visited{ key(frontier.first()) };
        for (int level = 0; level < depth && !frontier.isEmpty(); ++level) {
            QList<Node> next;
            for (const Node &node : std::as_const(frontier)) {
                for (const Step &step : steps(node)) {
                    Node after = node;
                    after.events << step.name;
                    const Outcome outcome = step.apply(after);
                    ++figures.steps;
                    check(node, after, step, outcome);
                    const QString id = key(after);
                    if (!visited.contains(id)) {
                        visited.insert(id);
                        next << after;
                    }
                }
            }
            frontier = next;
            if (frontier.isEmpty())
                figures.exhaustedAt = level + 1;
        }
        figures.states = visited.size();
        return figures;
    }

    // Plays the named events in order from the start, checking after each; false (and
    // `missing`) when an event is not one the person or the world can make at that point.
    bool replay(const QStringList &events, Node *end = nullptr, QString *missing = nullptr)
    {
        Node node{ Rules(m_notice), World{}, {} };
        for (const QString &name : events) {
            bool found = false;
            for (const Step &step : steps(node)) {
                if (step.name != name)
                    continue;
                Node after = node;
                after.events << name;
                const Outcome outcome = step.apply(after);
                check(node, after, step, outcome);
                node = after;
                found = true;
                break;
            }
            if (!found) {
                if (missing)
                    *missing = name;
                return false;
            }
        }
        if (end)
            *end = node;
        return true;
    }

    // The first (shortest) violation of each kind, by what was seen.
    QMap<QString, Violation> violations;

    const Violation *find(char property, const QString &part) const
    {
        for (const Violation &violation : violations) {
            if (violation.property == property && violation.what.contains(part))
                return &violation;
        }
        return nullptr;
    }

private:
    struct Outcome
    {
        Effects fx;
        bool personAborted = false;
        bool personSelected = false;
    };
    struct Step
    {
        QString name;
        std::function<Outcome(Node &)> apply;
    };

    static QString key(const Node &node)
    {
        return node.rules.describe() + QLatin1Char('|') + node.world.describe();
    }

    static bool wifiConnectedSelected(const Node &node)
    {
        return node.rules.selected() == wifiKey && node.world.wifiListed;
    }

    // The world's answer to what the rules asked of it.
    static void carryOut(Node &node, const Effects &fx)
    {
        World &w = node.world;
        if (fx.stopDial) {
            w.dialInFlight = false;
            w.retryWaits = false;
        }
        for (Key dropped : fx.dropDevices) {
            if (dropped == wifiKey + 10)
                w.wifiIdentifying = false;
            if (dropped == otherKey + 10)
                w.otherIdentifying = false;
        }
        if (!fx.dial.isEmpty()) {
            w.dialInFlight = true;
            w.dialled = fx.dial;
        }
        if (fx.retryLater)
            w.retryWaits = true;
        for (const auto &wait : fx.restartWaits)
            w.restartWaits.insert(wait.first, wait.second);
        for (const DeviceSelection::Notice &notice : fx.notices) {
            for (const QString &serial : { QStringLiteral("U1"), QStringLiteral("W1") }) {
                if (notice.text.contains(QLatin1Char('"') + serial + QLatin1Char('"'))
                    && notice.title.contains(QLatin1String("connected"), Qt::CaseInsensitive))
                    w.seen.insert(serial);
            }
        }
        const Key selected = node.rules.selected();
        if (selected)
            w.seen.insert(node.rules.serialOf(selected));
    }

    // Two answers in a row as one: what the second stops, the first no longer does.
    static Effects then(Effects first, const Effects &second)
    {
        if (second.stopDial) {
            first.stopDial = true;
            first.dial.clear();
            first.retryLater = false;
        }
        first.dropDevices += second.dropDevices;
        if (!second.dial.isEmpty())
            first.dial = second.dial;
        first.retryLater = first.retryLater || second.retryLater;
        first.restartWaits += second.restartWaits;
        first.notices += second.notices;
        return first;
    }

    static Step event(const QString &name, std::function<Effects(Node &)> body,
                      bool aborted = false, bool selected = false)
    {
        return Step{ name, [body, aborted, selected](Node &node) {
                        Outcome outcome;
                        outcome.fx = body(node);
                        outcome.personAborted = aborted;
                        outcome.personSelected = selected;
                        carryOut(node, outcome.fx);
                        return outcome;
                    } };
    }

    QList<Step> steps(const Node &node) const
    {
        QList<Step> list;
        const World &w = node.world;
        const Rules &r = node.rules;

        // The person: the Wi-Fi button as the top bar offers it, the device list, work.
        const DeviceSelection::TopBar bar = r.topBar(wifiConnectedSelected(node));
        if (bar.buttonEnabled && bar.action == QLatin1String("discover")) {
            for (const QString &address : { wifiAddress, silentAddress, otherFamilyAddress }) {
                list << event(QStringLiteral("person dials %1").arg(address), [address](Node &n) {
                    n.world.personDial = address;
                    return n.rules.personDials(address);
                });
            }
        }
        if (bar.buttonEnabled && bar.action == QLatin1String("abort")) {
            list << event(
                QStringLiteral("person clicks \"Abort attempt\""),
                [](Node &n) { return n.rules.personAborts(); }, true);
        }
        if (bar.buttonEnabled && bar.action == QLatin1String("disconnect")) {
            list << event(QStringLiteral("person clicks \"Disconnect Wi-Fi\""), [](Node &n) {
                n.world.wifiListed = false;
                return n.rules.deviceGone(wifiKey, Leaving::ClosedByPerson);
            });
        }
        // The selected device too: clicked in the list, it is the person's choice from then on.
        for (Key listed : r.listed()) {
            list << event(
                QStringLiteral("person selects %1").arg(r.serialOf(listed)),
                [listed](Node &n) {
                    for (auto it = n.world.awaited.begin(); it != n.world.awaited.end(); ++it)
                        it.value() = false;
                    for (auto it = n.world.lost.begin(); it != n.world.lost.end(); ++it)
                        it.value() = false;
                    return n.rules.personSelects(listed);
                },
                false, true);
        }
        if (r.selected() && !r.isWorking(r.selected())) {
            const Key selected = r.selected();
            list << event(QStringLiteral("person starts an update of %1").arg(r.serialOf(selected)),
                          [selected](Node &n) { return n.rules.workChanged(selected, true); });
        }
        for (Key listed : r.listed()) {
            if (!r.isWorking(listed))
                continue;
            list << event(QStringLiteral("%1's work ends").arg(r.serialOf(listed)),
                          [listed](Node &n) { return n.rules.workChanged(listed, false); });
            list << event(
                QStringLiteral("%1 leaves to restart after its update").arg(r.serialOf(listed)),
                [listed](Node &n) {
                    World &world = n.world;
                    world.awaited.insert(n.rules.serialOf(listed), n.rules.selected() == listed);
                    if (listed == usbKey) {
                        world.usbListed = world.usbOnBus = false;
                        return n.rules.deviceGone(listed, Leaving::Restarting);
                    }
                    world.wifiListed = world.wifiOn = false;
                    return n.rules.deviceGone(listed, Leaving::Restarting, wifiAddress);
                });
        }

        // The USB Pelto.
        if (!w.usbOnBus) {
            list << event(QStringLiteral("U1 is plugged in"), [](Node &n) {
                n.world.usbOnBus = n.world.usbIdentifying = true;
                return n.rules.deviceAppears(usbKey + 10, Link::Usb);
            });
        } else {
            list << event(QStringLiteral("U1 is unplugged"), [](Node &n) {
                World &world = n.world;
                world.usbOnBus = false;
                if (world.usbIdentifying) {
                    world.usbIdentifying = false;
                    return n.rules.deviceGone(usbKey + 10, Leaving::Unplugged);
                }
                world.usbListed = false;
                return n.rules.deviceGone(usbKey, Leaving::Unplugged);
            });
        }
        if (w.usbIdentifying) {
            list << event(QStringLiteral("U1 tells who it is"), [](Node &n) {
                n.world.usbIdentifying = false;
                n.world.usbListed = true;
                return n.rules.deviceIdentified(usbKey + 10, QStringLiteral("U1"), usbKey, false);
            });
        }

        // The Wi-Fi Pelto and the other family's device.
        if (!w.wifiOn) {
            list << event(QStringLiteral("W1 is switched on"), [](Node &n) {
                n.world.wifiOn = true;
                return Effects{};
            });
        } else {
            list << event(QStringLiteral("W1's link is lost"), [](Node &n) {
                World &world = n.world;
                world.wifiOn = false;
                Effects fx;
                if (world.wifiIdentifying) {
                    world.wifiIdentifying = false;
                    fx = n.rules.deviceGone(wifiKey + 10, Leaving::LinkLost, wifiAddress);
                }
                if (world.wifiListed) {
                    world.wifiListed = false;
                    if (n.rules.selected() == wifiKey)
                        world.lost.insert(QStringLiteral("W1"), true);
                    fx = then(fx, n.rules.deviceGone(wifiKey, Leaving::LinkLost, wifiAddress));
                }
                return fx;
            });
        }
        if (w.wifiIdentifying) {
            list << event(QStringLiteral("W1 tells who it is"), [](Node &n) {
                const bool already = n.world.wifiListed;
                n.world.wifiIdentifying = false;
                n.world.wifiListed = true;
                return n.rules.deviceIdentified(wifiKey + 10, QStringLiteral("W1"), wifiKey,
                                                already);
            });
        }
        if (w.otherIdentifying) {
            list << event(QStringLiteral("the device at 10.0.0.7 tells it is of another family"),
                          [](Node &n) {
                              n.world.otherIdentifying = false;
                              return n.rules.deviceIdentified(otherKey + 10, QStringLiteral("H1"),
                                                              0, false);
                          });
        }

        // The dial's outcome and the timers.
        if (w.dialInFlight) {
            list << event(QStringLiteral("the attempt to %1 ends").arg(w.dialled), [](Node &n) {
                World &world = n.world;
                world.dialInFlight = false;
                if (world.dialled == wifiAddress && world.wifiOn && !world.wifiIdentifying) {
                    world.wifiIdentifying = true;
                    return n.rules.attemptReached(wifiKey + 10);
                }
                if (world.dialled == otherFamilyAddress && !world.otherIdentifying) {
                    world.otherIdentifying = true;
                    return n.rules.attemptReached(otherKey + 10);
                }
                return n.rules.attemptFailed();
            });
        }
        if (w.retryWaits) {
            list << event(QStringLiteral("the retry wait ends"), [](Node &n) {
                n.world.retryWaits = false;
                return n.rules.retryDue();
            });
        }
        for (auto it = w.restartWaits.begin(); it != w.restartWaits.end(); ++it) {
            const QString serial = it.key();
            const int token = it.value();
            list << event(QStringLiteral("the restart wait of %1 runs out").arg(serial),
                          [serial, token](Node &n) {
                              n.world.restartWaits.remove(serial);
                              return n.rules.restartWaitOver(serial, token);
                          });
        }
        return list;
    }

    static bool listedInWorld(const World &w, const QString &serial)
    {
        return serial == QLatin1String("U1") ? w.usbListed : w.wifiListed;
    }
    static Key keyOf(const QString &serial)
    {
        return serial == QLatin1String("U1") ? usbKey : wifiKey;
    }
    static bool named(const Effects &fx, const QString &text)
    {
        for (const DeviceSelection::Notice &notice : fx.notices) {
            if (notice.text.contains(text))
                return true;
        }
        return false;
    }

    void fail(char property, const Node &after, const QString &what)
    {
        if (violations.contains(what))
            return;
        violations.insert(what, Violation{ property, what, after.events });
    }

    void check(const Node &before, Node &after, const Step &step, const Outcome &outcome)
    {
        Q_UNUSED(step);
        const Rules &r = after.rules;
        World &w = after.world;
        const DeviceSelection::TopBar bar = r.topBar(wifiConnectedSelected(after));

        // a. A dial that runs is shown, and the button ends it.
        if (r.dialRunning() && !(bar.attemptShown && bar.buttonEnabled && bar.action == "abort"))
            fail('a', after,
                 QStringLiteral("a dial to %1 runs, but the top bar %2")
                     .arg(r.dialAddress(),
                          bar.attemptShown ? QStringLiteral("button cannot end it")
                                           : QStringLiteral("does not show it")));
        if ((w.dialInFlight || w.retryWaits) && !r.dialRunning())
            fail('a', after,
                 QStringLiteral("%1 is dialled while the top bar shows no dial").arg(w.dialled));

        // b. The selected device is named with its status.
        if (r.selected() && !bar.deviceShown)
            fail('b', after,
                 QStringLiteral("%1 is selected, but the top bar does not name it")
                     .arg(r.serialOf(r.selected())));

        // c. The person's dial ends in exactly one way the person can see.
        if (!w.personDial.isEmpty() && r.personDial() != w.personDial) {
            const QString address = w.personDial;
            const bool reached = address == wifiAddress && w.wifiListed
                && (r.selected() == wifiKey || w.seen.contains(QStringLiteral("W1")));
            const bool told = named(outcome.fx, address);
            if (!reached && !outcome.personAborted && !told)
                fail('c', after,
                     QStringLiteral("the person's dial to %1 ended without a word").arg(address));
            if (reached && told)
                fail('c', after,
                     QStringLiteral("the person's dial to %1 reached its device and was also "
                                    "said to have failed")
                         .arg(address));
            w.personDial = r.personDial();
        }

        // d. A device that left to restart is waited for until it is back, the person aborts
        //    its re-dial, or they are told it was given up; back, it takes its place again
        //    unless the person chose another device or works on the one selected meanwhile.
        for (const QString &serial : w.awaited.keys()) {
            const bool mayReclaim = w.awaited.value(serial);
            if (listedInWorld(w, serial)) {
                const Key selectedBefore = before.rules.selected();
                const bool expected
                    = mayReclaim && (!selectedBefore || !before.rules.isWorking(selectedBefore));
                if (expected && r.selected() != keyOf(serial))
                    fail('d', after,
                         QStringLiteral("%1 came back after its restart but was not selected "
                                        "again")
                             .arg(serial));
                if (r.awaiting(serial))
                    fail('d', after,
                         QStringLiteral("%1 is back but still remembered as away").arg(serial));
                w.awaited.remove(serial);
                w.restartWaits.remove(serial);
                continue;
            }
            if (r.awaiting(serial)) {
                if (serial == QLatin1String("W1") && !r.dialRunning())
                    fail('d', after,
                         outcome.personAborted
                             ? QStringLiteral("the person aborted W1's re-dial, but it is still "
                                              "remembered to take its place back")
                             : QStringLiteral("W1 left to restart and is not dialled again"));
                continue;
            }
            if (!(outcome.personAborted && serial == QLatin1String("W1"))
                && !named(outcome.fx, QLatin1Char('"') + serial + QLatin1Char('"')))
                fail('d', after,
                     QStringLiteral("%1 left to restart and was given up without a word")
                         .arg(serial));
            w.awaited.remove(serial);
            w.restartWaits.remove(serial);
        }

        // A lost device back, or no longer looked for, is no longer the world's concern.
        for (const QString &serial : w.lost.keys()) {
            if (listedInWorld(w, serial) || !r.awaiting(serial))
                w.lost.remove(serial);
        }

        // e, g. The program takes the selection from a selected device only for a device that
        //    takes its place back or that the person dialled, and never from a device the
        //    person works on.
        const Key was = before.rules.selected();
        const Key now = r.selected();
        const bool wasStillListed = was && r.listed().contains(was);
        if (wasStillListed && now != was && !outcome.personSelected) {
            if (before.rules.isWorking(was))
                fail('e', after,
                     QStringLiteral("the program took the selection from %1 while the person "
                                    "works on it")
                         .arg(before.rules.serialOf(was)));
            const QString serial = r.serialOf(now);
            const bool returned = before.world.awaited.value(serial, false)
                || before.world.lost.value(serial, false);
            const bool dialled = !before.world.personDial.isEmpty()
                && before.world.personDial == wifiAddress && now == wifiKey;
            if (!returned && !dialled)
                fail('g', after,
                     QStringLiteral("the program took the selection from %1 for %2")
                         .arg(before.rules.serialOf(was), serial));
        }

        // f. Every listed device is the selected one, or the person knows it is there.
        for (Key listed : r.listed()) {
            const QString serial = r.serialOf(listed);
            if (listed != now && !w.seen.contains(serial))
                fail('f', after,
                     QStringLiteral("%1 is listed and connected, but not selected and nobody "
                                    "said so")
                         .arg(serial));
        }
    }

    int m_notice;
};

} // namespace selectionwalk
