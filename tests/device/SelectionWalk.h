#pragma once

#include "NoticeReading.h"
#include "SelectionWorld.h"

#include <QMap>
#include <QSet>
#include <QStringList>

#include <algorithm>
#include <functional>

// Walks every order of events over a small world (SelectionWorld.h) breadth first, from every
// state the rules reach, and checks after each step what the person must always see and be able
// to do.
//
// The person makes only what the window offers: the top bar's Wi-Fi button as it is shown (dial,
// "Abort attempt", "Disconnect Wi-Fi") and the "Update" of a device's card on the Device Updates
// page, which every card offers while a device is selected; the window has no list to choose a
// device from.
//
// The world keeps its own record: which devices are on the bus and the network and which are
// listed, what the top bar names, what the person started and aborted, which device said it
// restarts and is therefore waited for, which dial the person made, how often the running dial
// failed, every notice shown. Each check is made against that record; of the rules the walk
// reads only what the window shows (the selected device, the held one, whether a dial runs and
// where) and the notices.
//
// `Rules` is any class with the event and query interface of DeviceSelection.
namespace selectionwalk {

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

    explicit Walk(const Cast &cast = Cast(), int failedAttemptsBeforeNotice = 2)
        : m_cast(cast)
        , m_notice(failedAttemptsBeforeNotice)
    { }

    // Walks to `depth` events; keeps each kind of violation's first (shortest) sequence.
    Figures run(int depth)
    {
        Figures figures;
        figures.depth = depth;
        QList<Node> frontier{ start() };
        QSet<QString> visited{ key(frontier.first()) };
        for (int level = 0; level < depth && !frontier.isEmpty(); ++level) {
            QList<Node> next;
            for (const Node &node : std::as_const(frontier)) {
                for (const Step &step : steps(node)) {
                    Node after = node;
                    after.events << step.name;
                    const Outcome outcome = step.apply(after);
                    ++figures.steps;
                    check(node, after, outcome);
                    const QString id = key(after);
                    if (!visited.contains(id)) {
                        visited.insert(id);
                        checkState(after);
                        followEveryInstruction(after);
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
        Node node = start();
        for (const QString &name : events) {
            bool found = false;
            for (const Step &step : steps(node)) {
                if (step.name != name)
                    continue;
                Node after = node;
                after.events << name;
                const Outcome outcome = step.apply(after);
                check(node, after, outcome);
                checkState(after);
                followEveryInstruction(after);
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
        QString restartWaitOver; // the serial whose newest give-up wait ran out in this step
        // The device that told who it is in this step after a dial of 10.0.0.2 reached it: a
        // device that was looked for there and is not this one is not there.
        QString answered;
    };
    struct Step
    {
        QString name;
        std::function<Outcome(Node &)> apply;
    };

    Node start() const
    {
        Node node{ Rules(m_notice), World{}, {} };
        node.world.failureCap = m_notice + 1;
        return node;
    }

    static QString key(const Node &node)
    {
        return node.rules.describe() + QLatin1Char('|') + node.world.describe();
    }

    static Key keyOf(const QString &serial)
    {
        return serial == u1 ? u1Key : serial == u2 ? u2Key : serial == p9 ? p9Key : w1Key;
    }
    static QString serialOfKey(Key key)
    {
        return key == u1Key ? u1
            : key == u2Key  ? u2
            : key == w1Key  ? w1
            : key == p9Key  ? p9
                            : QString();
    }

    // The top bar as the window draws it, from what the window is given.
    static DeviceSelection::TopBar bar(const Node &node)
    {
        const World &w = node.world;
        DeviceSelection::TopBarFacts facts;
        facts.hasDevice = node.rules.selected() != 0;
        facts.wifiConnected = w.onWifi(w.shown);
        facts.attempt = node.rules.dialRunning();
        facts.awaited = !node.rules.heldSerial().isEmpty();
        return Rules::topBarFor(facts);
    }

    static bool isConnectedNotice(const Notice &notice)
    {
        return notice.title.contains(QLatin1String("connected"), Qt::CaseInsensitive);
    }

    // The world's answer to what the rules asked of it; a link that cannot be made is reported
    // back at once, as the factory does.
    static Effects carryOut(Node &node, Effects fx)
    {
        World &w = node.world;
        if (fx.stopDial) {
            w.dialInFlight = false;
            w.retryWaits = false;
        }
        for (Key dropped : fx.dropDevices) {
            if (dropped == w1Key + 10)
                w.w1Net = Where::Off;
            if (dropped == otherKey + 10)
                w.otherIdentifying = false;
            if (dropped == p9Key + 10)
                w.p9 = Where::Off;
            if (dropped == h2Key + 10)
                w.h2Identifying = false;
        }
        if (fx.retryLater)
            w.retryWaits = true;
        w.restartWaits += fx.restartWaits;
        if (!fx.dial.isEmpty()) {
            w.dialled = fx.dial;
            w.retryWaits = false;
            if (fx.dial == noLinkAddress || w.noLinks) {
                w.dialInFlight = false;
                // Told that no link could be made, the rules dial that address no more: whoever
                // was looked for there is not any more (a device that restarts is still waited
                // for, by its restart wait).
                if (fx.dial == wifiAddress) {
                    w.lost.clear();
                    for (World::Away &away : w.awaited)
                        away.redialled = false;
                }
                const Effects more = node.rules.dialCannotStart();
                fx.dial.clear();
                fx = then(fx, carryOut(node, more));
            } else {
                w.dialInFlight = true;
            }
        }
        return fx;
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
        // A notice the second withdraws is not given.
        for (const Key key : second.withdraw) {
            first.notices.removeIf([key](const Notice &notice) { return notice.about == key; });
            first.withdraw << key;
        }
        if (!second.dial.isEmpty())
            first.dial = second.dial;
        first.retryLater = first.retryLater || second.retryLater;
        first.restartWaits += second.restartWaits;
        first.notices += second.notices;
        return first;
    }

    static Step event(const QString &name, std::function<Effects(Node &)> body,
                      bool aborted = false, const QString &answered = QString())
    {
        return Step{ name, [body, aborted, answered](Node &node) {
                        Outcome outcome;
                        outcome.personAborted = aborted;
                        outcome.answered = answered;
                        outcome.fx = carryOut(node, body(node));
                        return outcome;
                    } };
    }

    // A listed device leaves the world's list: what it said and was told ends with its story;
    // one that said it restarts is waited for.
    static void leaves(World &w, const QString &serial, bool overWifi)
    {
        // Looked for again at its address only where no other address is dialled.
        const bool redial = overWifi && !w.dialBusyElsewhere();
        if (w.saysRestart.contains(serial))
            w.awaited.insert(serial, World::Away{ w.shown == serial, overWifi, redial });
        else if (redial && w.shown == serial)
            w.lost = serial;
        w.working.remove(serial);
        w.saysRestart.remove(serial);
        w.told.remove(serial);
        w.noticed.remove(serial);
    }

    static Effects gone(Node &n, Key key, Leaving why, const QString &address = QString())
    {
        return n.rules.deviceGone(key, why, address);
    }

    QList<Step> steps(const Node &node) const
    {
        QList<Step> list;
        const World &w = node.world;

        // The person: the Wi-Fi button as the top bar offers it, and the "Update" of a device's
        // card.
        const DeviceSelection::TopBar shownBar = bar(node);
        if (shownBar.buttonEnabled && shownBar.action == QLatin1String("discover")) {
            for (const QString &address : m_cast.addresses) {
                list << event(QStringLiteral("person dials %1").arg(address), [address](Node &n) {
                    n.world.personDial = address;
                    n.world.failures = 0;
                    n.world.unreachableTold = false;
                    return n.rules.personDials(address);
                });
            }
        }
        if (shownBar.buttonEnabled && shownBar.action == QLatin1String("abort")) {
            list << event(
                QStringLiteral("person clicks \"Abort attempt\""),
                [](Node &n) {
                    World &world = n.world;
                    world.personDial.clear();
                    world.lost.clear();
                    // The dial ends, and with it the looking for every device that was dialled
                    // again, and the wait for the one the top bar names.
                    for (auto it = world.awaited.begin(); it != world.awaited.end();) {
                        if (it->held || it->redialled) {
                            it = world.awaited.erase(it);
                        } else {
                            ++it;
                        }
                    }
                    return n.rules.personAborts();
                },
                true);
        }
        if (shownBar.buttonEnabled && shownBar.action == QLatin1String("disconnect")) {
            const QString serial = w.shown;
            list << event(QStringLiteral("person clicks \"Disconnect Wi-Fi\""), [serial](Node &n) {
                (serial == p9 ? n.world.p9 : n.world.w1Net) = Where::Off;
                // Taken at the person's word: not looked for, not waited for.
                n.world.saysRestart.remove(serial);
                leaves(n.world, serial, false);
                return gone(n, keyOf(serial), Leaving::ClosedByPerson);
            });
        }
        // Every card of the Device Updates page offers "Update" while a device is selected, the
        // card of a device beside the selected one too.
        if (node.rules.selected() != 0) {
            for (const QString &serial : w.listedSerials()) {
                if (w.working.contains(serial) || w.saysRestart.contains(serial)
                    || !m_cast.updated.contains(serial))
                    continue;
                list << event(QStringLiteral("person starts an update of %1").arg(serial),
                              [serial](Node &n) {
                                  n.world.working.insert(serial);
                                  return n.rules.workChanged(keyOf(serial), true);
                              });
            }
        }
        for (const QString &serial : w.listedSerials()) {
            if (!w.working.contains(serial))
                continue;
            list << event(QStringLiteral("%1's update ends").arg(serial), [serial](Node &n) {
                n.world.working.remove(serial);
                return n.rules.workChanged(keyOf(serial), false);
            });
            // Two give-up waits at a time are enough to tell an older wait from the newest;
            // more would make the world endless.
            if (w.restartWaits.size() < 2)
                list << event(
                    QStringLiteral("%1's update ends and it says it restarts").arg(serial),
                    [serial](Node &n) {
                        n.world.working.remove(serial);
                        n.world.saysRestart.insert(serial);
                        const Effects fx = n.rules.deviceWillRestart(keyOf(serial));
                        return then(fx, n.rules.workChanged(keyOf(serial), false));
                    });
        }

        // The USB Peltos.
        for (const QString &serial : { u1, u2 }) {
            if (serial == u2 && !m_cast.secondUsb)
                continue;
            const Where where = serial == u1 ? w.u1 : w.u2;
            const Key key = keyOf(serial);
            const auto set
                = [serial](World &world, Where to) { (serial == u1 ? world.u1 : world.u2) = to; };
            if (where == Where::Off) {
                list << event(QStringLiteral("%1 is plugged in").arg(serial), [=](Node &n) {
                    set(n.world, Where::Identifying);
                    return n.rules.deviceAppears(key + 10, Link::Usb);
                });
                continue;
            }
            list << event(QStringLiteral("%1 is unplugged").arg(serial), [=](Node &n) {
                set(n.world, Where::Off);
                if (where == Where::Identifying)
                    return gone(n, key + 10, Leaving::Unplugged);
                leaves(n.world, serial, false);
                return gone(n, key, Leaving::Unplugged);
            });
            if (where == Where::Identifying)
                list << event(QStringLiteral("%1 tells who it is").arg(serial), [=](Node &n) {
                    set(n.world, Where::Listed);
                    return n.rules.deviceIdentified(key + 10, serial, key, false);
                });
        }

        // W1 on the network, or over USB while it is off the network.
        if (m_cast.wifiPelto && !w.w1On && w.w1Usb == Where::Off) {
            // Its address is its own again only once the device given it has left.
            if (w.atW1Address.isEmpty())
                list << event(QStringLiteral("W1 is switched on"), [](Node &n) {
                    n.world.w1On = true;
                    return Effects{};
                });
            // Updated over Wi-Fi, it comes back over USB during its restart.
            if (m_cast.w1OverUsb && w.w1Net == Where::Off && w.awaited.contains(w1)
                && w.awaited.value(w1).overWifi)
                list << event(QStringLiteral("W1 is plugged in over USB"), [](Node &n) {
                    n.world.w1Usb = Where::Identifying;
                    return n.rules.deviceAppears(w1UsbIdentifying, Link::Usb);
                });
        }
        if (w.w1On) {
            list << event(QStringLiteral("W1's link is lost"), [](Node &n) {
                World &world = n.world;
                world.w1On = false;
                const Where was = world.w1Net;
                world.w1Net = Where::Off;
                if (was == Where::Identifying) {
                    // Reached by the dial, gone before it told who it is.
                    world.failures = qMin(world.failures + 1, world.failureCap);
                    return gone(n, w1Key + 10, Leaving::LinkLost, wifiAddress);
                }
                if (was == Where::Listed) {
                    leaves(world, w1, true);
                    return gone(n, w1Key, Leaving::LinkLost, wifiAddress);
                }
                return Effects{};
            });
        }
        if (w.w1Net == Where::Identifying)
            list << event(
                QStringLiteral("W1 tells who it is"),
                [](Node &n) {
                    n.world.w1Net = Where::Listed;
                    return n.rules.deviceIdentified(w1Key + 10, w1, w1Key, false);
                },
                false, w1);
        if (w.w1Usb != Where::Off) {
            list << event(QStringLiteral("W1 is unplugged from USB"), [](Node &n) {
                const Where was = n.world.w1Usb;
                n.world.w1Usb = Where::Off;
                if (was == Where::Identifying)
                    return gone(n, w1UsbIdentifying, Leaving::Unplugged);
                leaves(n.world, w1, false);
                return gone(n, w1Key, Leaving::Unplugged);
            });
            if (w.w1Usb == Where::Identifying)
                list << event(QStringLiteral("W1 tells who it is over USB"), [](Node &n) {
                    n.world.w1Usb = Where::Listed;
                    return n.rules.deviceIdentified(w1UsbIdentifying, w1, w1Key, false);
                });
        }
        if (w.otherIdentifying)
            list << event(QStringLiteral("the device at 10.0.0.7 tells it is of another family"),
                          [](Node &n) {
                              n.world.otherIdentifying = false;
                              return n.rules.deviceIdentified(otherKey + 10, QStringLiteral("H1"),
                                                              0, false);
                          });

        // Another device given W1's address while W1 is off the network, and leaving it again.
        for (const QString &taker : m_cast.takers) {
            if (w.atW1Address.isEmpty() && !w.w1On)
                list << event(QStringLiteral("the network gives 10.0.0.2 to %1").arg(taker),
                              [taker](Node &n) {
                                  n.world.atW1Address = taker;
                                  return Effects{};
                              });
            if (w.atW1Address != taker)
                continue;
            list << event(QStringLiteral("%1 leaves the network").arg(taker), [taker](Node &n) {
                World &world = n.world;
                world.atW1Address.clear();
                const bool identifying
                    = taker == p9 ? world.p9 == Where::Identifying : world.h2Identifying;
                const bool wasListed = taker == p9 && world.p9 == Where::Listed;
                world.p9 = Where::Off;
                world.h2Identifying = false;
                const Key key = taker == p9 ? p9Key : h2Key;
                if (identifying) {
                    // Reached by the dial, gone before it told who it is.
                    world.failures = qMin(world.failures + 1, world.failureCap);
                    return gone(n, key + 10, Leaving::LinkLost, wifiAddress);
                }
                if (wasListed) {
                    leaves(world, p9, true);
                    return gone(n, p9Key, Leaving::LinkLost, wifiAddress);
                }
                return Effects{};
            });
        }
        if (w.p9 == Where::Identifying)
            list << event(
                QStringLiteral("P9 tells who it is"),
                [](Node &n) {
                    n.world.p9 = Where::Listed;
                    return n.rules.deviceIdentified(p9Key + 10, p9, p9Key, false);
                },
                false, p9);
        if (w.h2Identifying)
            list << event(
                QStringLiteral("the device at 10.0.0.2 tells it is of another family"),
                [](Node &n) {
                    n.world.h2Identifying = false;
                    return n.rules.deviceIdentified(h2Key + 10, h2, 0, false);
                },
                false, h2);

        // The host loses the means to make a link, and gets it back.
        if (m_cast.linksCanFail)
            list << event(w.noLinks ? QStringLiteral("links can be made again")
                                    : QStringLiteral("no link can be made any more"),
                          [](Node &n) {
                              n.world.noLinks = !n.world.noLinks;
                              return Effects{};
                          });

        // The dial's outcome and the timers.
        if (w.dialInFlight) {
            list << event(QStringLiteral("the attempt to %1 ends").arg(w.dialled), [](Node &n) {
                World &world = n.world;
                world.dialInFlight = false;
                if (world.dialled == wifiAddress && world.w1On && world.w1Net == Where::Off) {
                    world.w1Net = Where::Identifying;
                    return n.rules.attemptReached(w1Key + 10);
                }
                if (world.dialled == wifiAddress && world.atW1Address == p9
                    && world.p9 == Where::Off) {
                    world.p9 = Where::Identifying;
                    return n.rules.attemptReached(p9Key + 10);
                }
                if (world.dialled == wifiAddress && world.atW1Address == h2
                    && !world.h2Identifying) {
                    world.h2Identifying = true;
                    return n.rules.attemptReached(h2Key + 10);
                }
                if (world.dialled == otherFamilyAddress && !world.otherIdentifying) {
                    world.otherIdentifying = true;
                    return n.rules.attemptReached(otherKey + 10);
                }
                world.failures = qMin(world.failures + 1, world.failureCap);
                return n.rules.attemptFailed();
            });
        }
        if (w.retryWaits)
            list << event(QStringLiteral("the retry wait ends"), [](Node &n) {
                n.world.retryWaits = false;
                return n.rules.retryDue();
            });
        for (qsizetype i = 0; i < w.restartWaits.size(); ++i) {
            const QString serial = w.restartWaits[i].first;
            const int token = w.restartWaits[i].second;
            bool newest = true;
            for (qsizetype j = i + 1; j < w.restartWaits.size(); ++j)
                newest = newest && w.restartWaits[j].first != serial;
            list << Step{ QStringLiteral("the %1restart wait of %2 runs out")
                              .arg(newest ? QString() : QStringLiteral("older "), serial),
                          [i, serial, token, newest](Node &n) {
                              n.world.restartWaits.removeAt(i);
                              Outcome outcome;
                              if (newest)
                                  outcome.restartWaitOver = serial;
                              outcome.fx = carryOut(n, n.rules.restartWaitOver(serial, token));
                              return outcome;
                          } };
        }
        return list;
    }

    void fail(char property, const Node &after, const QString &what)
    {
        if (violations.contains(what))
            return;
        violations.insert(what, Violation{ property, what, after.events });
    }

    void check(const Node &before, Node &after, const Outcome &outcome)
    {
        const Rules &r = after.rules;
        World &w = after.world;
        const World &was = before.world;
        const QList<Notice> &notices = outcome.fx.notices;

        // What the top bar names now: the selected device, which must be one the world lists, or
        // the held one, which must be one the world waits for.
        const QString held = r.heldSerial();
        QString shown;
        if (r.selected()) {
            shown = serialOfKey(r.selected());
            if (!w.listed(shown))
                fail('b', after,
                     QStringLiteral("the top bar names %1, which is not connected")
                         .arg(shown.isEmpty() ? QStringLiteral("a device") : shown));
        } else if (!held.isEmpty()) {
            shown = held;
            if (!w.awaited.contains(held) || w.listed(held))
                fail('b', after,
                     QStringLiteral("the top bar names %1 as restarting, which it is not")
                         .arg(held));
        } else if (!w.listedSerials().isEmpty()) {
            fail('b', after,
                 QStringLiteral("%1 is connected, but the top bar names no device")
                     .arg(w.listedSerials().first()));
        }
        const QString shownBefore = was.shown;
        w.shown = shown;
        const DeviceSelection::TopBar shownBar = bar(after);

        // f, and each notice once per cause. A connected device not named by the top bar is
        // told, once in its story, with what the person can do in this window to reach it.
        for (const Notice &notice : notices) {
            if (!isConnectedNotice(notice))
                continue;
            for (const QString &serial : peltos()) {
                if (!notice.text.startsWith(QStringLiteral("Device \"%1\"").arg(serial)))
                    continue;
                // Again only with another way to it, once the one said before no longer leads
                // there; never of the device the top bar names.
                if (w.noticed.value(serial) == notice.text)
                    fail('n', after,
                         QStringLiteral("%1 was told connected twice in one story").arg(serial));
                else if (w.noticed.contains(serial) && wayHolds(w, w.noticed.value(serial)))
                    fail('n', after,
                         QStringLiteral("%1 was told again, but what it was told still leads "
                                        "there")
                             .arg(serial));
                if (serial == shown)
                    fail('n', after,
                         QStringLiteral("%1 was told the way to it, but the top bar names it")
                             .arg(serial));
                w.noticed.insert(serial, notice.text);
                w.told.insert(serial);
                if (serial == shown)
                    continue;
                if (!wayHolds(w, notice.text))
                    fail('f', after,
                         QStringLiteral("%1 was told connected without the way to it (%2)")
                             .arg(serial, notice.text));
            }
        }
        if (w.listed(shown)) {
            w.told.insert(shown); // seen in the top bar: the person knows it is there
            w.noticed.remove(shown); // what was said of it before is moot; out again, it is told
        }
        // Out of the top bar, a connected device is reached only by what a notice says.
        for (const QString &serial : w.listedSerials()) {
            if (serial != shown && !w.noticed.contains(serial))
                fail('f', after,
                     QStringLiteral("%1 is listed and connected, but not selected and nobody "
                                    "said so")
                         .arg(serial));
        }
        checkBell(after, outcome);
        checkOrigins(after, was, notices);

        // d, h. A device that left to restart is waited for until it is back, the person
        //    aborts, its restart wait runs out, or another device answers where it is looked for
        //    (each said, once); meanwhile the one the top bar named keeps its place there and no
        //    other device takes it; back, it is named again.
        // The newest wait of a device is the one that gives it up; an older one, and one whose
        // device came back or was given up, changes nothing.
        QStringList mayGiveUp;
        if (!outcome.restartWaitOver.isEmpty() && w.awaited.contains(outcome.restartWaitOver))
            mayGiveUp << outcome.restartWaitOver;
        if (!outcome.answered.isEmpty()) {
            for (auto it = w.awaited.cbegin(); it != w.awaited.cend(); ++it) {
                if (it->redialled && it.key() != outcome.answered)
                    mayGiveUp << it.key();
            }
        }
        const auto givesUp = [](const Notice &notice, const QString &serial) {
            return notice.title == QLatin1String("Device did not come back")
                && notice.text.startsWith(QStringLiteral("Device \"%1\"").arg(serial));
        };
        for (const Notice &notice : notices) {
            for (const QString &serial : peltos()) {
                if (givesUp(notice, serial) && !mayGiveUp.contains(serial))
                    fail('d', after,
                         QStringLiteral("told %1 did not come back, but %2")
                             .arg(serial,
                                  was.awaited.contains(serial)
                                      ? QStringLiteral("its wait has not run out")
                                      : QStringLiteral("nobody waits for it")));
            }
        }
        for (const QString &givenUp : std::as_const(mayGiveUp)) {
            int named = 0;
            for (const Notice &notice : notices)
                named += givesUp(notice, givenUp);
            if (named != 1)
                fail('d', after,
                     QStringLiteral("%1 left to restart and was given up %2")
                         .arg(givenUp,
                              named ? QStringLiteral("with %1 notices").arg(named)
                                    : QStringLiteral("without a word")));
            for (const Notice &notice : notices) {
                if (!givesUp(notice, givenUp))
                    continue;
                // Dialled again only while no device is selected: the notice says how, past
                // every device listed.
                if (w.awaited.value(givenUp).overWifi && !shown.isEmpty()
                    && (!wayHolds(w, notice.text) || !namesAll(w, notice.text)))
                    fail('f', after,
                         QStringLiteral("%1 was given up without the way back to it while %2 "
                                        "is selected")
                             .arg(givenUp, shown));
                // Plugging a USB device in is offered whatever is selected.
                if (!w.awaited.value(givenUp).overWifi
                    && notice.text.contains(QStringLiteral("disconnect")))
                    fail('f', after,
                         QStringLiteral("%1 left over USB and was given up with a way back "
                                        "through disconnecting another device")
                             .arg(givenUp));
            }
            w.awaited.remove(givenUp);
        }
        for (const QString &serial : w.awaited.keys()) {
            const World::Away away = w.awaited.value(serial);
            if (w.listed(serial)) {
                if (away.held && shown != serial)
                    fail('h', after,
                         QStringLiteral("%1 came back after its restart but is not the selected "
                                        "device")
                             .arg(serial));
                w.awaited.remove(serial);
                continue;
            }
            if (!w.waitsFor(serial))
                fail('d', after,
                     QStringLiteral("%1 is waited for after its restart, but no wait ends it")
                         .arg(serial));
            if (away.held && shown != serial)
                fail('h', after,
                     QStringLiteral("%1 restarts, but the top bar names %2")
                         .arg(serial, shown.isEmpty() ? QStringLiteral("no device") : shown));
        }
        // A selected Wi-Fi device whose link was lost takes its place back when it returns,
        // unless the person works on the device named meanwhile or that one restarts (it keeps
        // its place then).
        if (!w.lost.isEmpty() && w.listed(w.lost)) {
            const bool mayTake = shownBefore.isEmpty()
                || (!was.working.contains(shownBefore) && !was.awaited.contains(shownBefore));
            if (mayTake && shown != w.lost)
                fail('d', after,
                     QStringLiteral("%1 is back after its link was lost but did not take its "
                                    "place back from %2")
                         .arg(w.lost,
                              shownBefore.isEmpty() ? QStringLiteral("nothing") : shownBefore));
            w.lost.clear();
        }
        // Another device answered where it was looked for: it is not there.
        if (!outcome.answered.isEmpty() && w.lost != outcome.answered)
            w.lost.clear();

        // a. A dial that runs is shown, the button ends it, time moves it, and somebody wants
        //    it; an address somebody wants is dialled.
        if (r.dialRunning()
            && !(shownBar.attemptShown && shownBar.buttonEnabled && shownBar.action == "abort"))
            fail('a', after,
                 QStringLiteral("a dial to %1 runs, but the top bar %2")
                     .arg(r.dialAddress(),
                          shownBar.attemptShown ? QStringLiteral("button cannot end it")
                                                : QStringLiteral("does not show it")));
        if ((w.dialInFlight || w.retryWaits) && !r.dialRunning())
            fail('a', after,
                 QStringLiteral("%1 is dialled while the top bar shows no dial").arg(w.dialled));
        if (r.dialRunning()) {
            const bool moves = w.dialInFlight || w.retryWaits
                || (w.dialled == wifiAddress
                    && (w.w1Net == Where::Identifying || w.p9 == Where::Identifying
                        || w.h2Identifying))
                || (w.dialled == otherFamilyAddress && w.otherIdentifying);
            if (!moves)
                fail('a', after,
                     QStringLiteral("a dial to %1 is shown, but nothing is dialled nor waited "
                                    "for: time does not end it")
                         .arg(r.dialAddress()));
            const QString address = r.dialAddress();
            const bool wanted
                = address == w.personDial || (address == wifiAddress && w.wifiWanted());
            if (!wanted)
                fail('a', after,
                     QStringLiteral("%1 is dialled, but nobody asked for it").arg(address));
        }

        if (w.wifiWanted() && w.personDial != wifiAddress
            && !(r.dialRunning() && r.dialAddress() == wifiAddress)) {
            QString who = w.lost;
            for (auto it = w.awaited.cbegin(); it != w.awaited.cend() && who.isEmpty(); ++it)
                if (it->redialled)
                    who = it.key();
            fail('d', after,
                 QStringLiteral("%1 %2 and is not dialled again")
                     .arg(who,
                          who == w.lost ? QStringLiteral("lost its link")
                                        : QStringLiteral("left to restart")));
        }

        // c. The person's dial ends in exactly one way the person can see.
        if (!w.personDial.isEmpty() && (!r.dialRunning() || r.dialAddress() != w.personDial)) {
            const QString address = w.personDial;
            bool reached = false;
            for (const QString &serial : { w1, p9 })
                reached = reached
                    || (address == wifiAddress && w.listed(serial)
                        && (shown == serial || w.told.contains(serial)));
            bool toldFailure = false;
            for (const Notice &notice : notices)
                toldFailure = toldFailure || notice.text.contains(address);
            if (!reached && !outcome.personAborted && !toldFailure)
                fail('c', after,
                     QStringLiteral("the person's dial to %1 ended without a word").arg(address));
            if (reached && toldFailure)
                fail('c', after,
                     QStringLiteral("the person's dial to %1 reached its device and was also "
                                    "said to have failed")
                         .arg(address));
            w.personDial.clear();
        }

        // e, g. The top bar's device changes while that device is still connected only for a
        //    device that takes its place back, and never while the person works on it.
        if (!shownBefore.isEmpty() && w.listed(shownBefore) && shown != shownBefore) {
            if (was.working.contains(shownBefore))
                fail('e', after,
                     QStringLiteral("the program took the selection from %1 while the person "
                                    "works on it")
                         .arg(shownBefore));
            const bool returned = !was.lost.isEmpty() && shown == was.lost;
            if (!returned)
                fail('g', after,
                     QStringLiteral("the program took the selection from %1 for %2")
                         .arg(shownBefore, shown.isEmpty() ? QStringLiteral("nothing") : shown));
        }

        // n. The count of failed attempts is told once per dial, at its count. A re-dial that
        //    starts counts from none; the person's dial counts from its click.
        if (!r.dialRunning()
            || (!before.rules.dialRunning() && w.personDial.isEmpty()
                && was.personDial.isEmpty())) {
            w.failures = 0;
            w.unreachableTold = false;
        }
        int unreachable = 0;
        for (const Notice &notice : notices)
            unreachable += notice.title == QLatin1String("Wi-Fi device not reachable");
        // A device that restarts is dialled again until its restart wait gives it up, which is
        // told then: its dial failing meanwhile is its restart, not an unreachable device.
        bool forRestart = false;
        for (const World::Away &away : was.awaited)
            forRestart = forRestart || away.redialled;
        forRestart = forRestart && w.dialled == wifiAddress && was.personDial != wifiAddress
            && was.lost.isEmpty();
        if (unreachable && forRestart)
            fail('n', after,
                 QStringLiteral("the dial of a restarting device was told unreachable"));
        if (unreachable > (w.unreachableTold ? 0 : 1))
            fail('n', after, QStringLiteral("the unreachable dial was told more than once"));
        if (unreachable && w.failures != m_notice)
            fail('n', after,
                 QStringLiteral("the unreachable dial was told after %1 failures, not %2")
                     .arg(w.failures)
                     .arg(m_notice));
        if (!unreachable && !w.unreachableTold && w.failures == m_notice
            && was.failures == m_notice - 1 && r.dialRunning() && !forRestart)
            fail('n', after,
                 QStringLiteral("the dial failed %1 times and nobody was told").arg(m_notice));
        w.unreachableTold = w.unreachableTold || unreachable > 0;
        QSet<QString> texts;
        for (const Notice &notice : notices) {
            if (texts.contains(notice.text))
                fail('n', after, QStringLiteral("told twice at once: %1").arg(notice.title));
            texts.insert(notice.text);
        }
    }

    // What holds in a state whatever led there, checked once per state.
    void checkState(const Node &node)
    {
        const World &w = node.world;
        // f. The rows of a device's logs say the way to it, as its notice does.
        for (const QString &serial : w.listedSerials()) {
            const QString tip = node.rules.wayTo(serial);
            if (serial == w.shown && !tip.isEmpty())
                fail('f', node,
                     QStringLiteral("the rows of %1 say a way to it, but the top bar names it")
                         .arg(serial));
            if (serial != w.shown && !wayHolds(w, tip))
                fail('f', node,
                     QStringLiteral("the rows of %1 say a way that does not lead to it (%2)")
                         .arg(serial, tip));
        }
    }

    // n. The bell keeps the newest notice about each device beside the selected one, and none
    //    about a device that left or that the top bar names: the program withdraws those.
    void checkBell(Node &after, const Outcome &outcome)
    {
        World &w = after.world;
        for (const Key key : outcome.fx.withdraw)
            w.bell.remove(serialOfKey(key));
        for (const Notice &notice : outcome.fx.notices) {
            if (notice.title != QLatin1String("Device connected"))
                continue;
            const QString about = serialOfKey(notice.about);
            if (!notice.text.startsWith(QStringLiteral("Device \"%1\" ").arg(about)))
                fail('n', after,
                     QStringLiteral("a notice is filed under %1, but it says: %2")
                         .arg(about.isEmpty() ? QStringLiteral("no device") : about,
                              notice.text.section(u'.', 0, 0)));
            w.bell.insert(about, notice.text);
        }
        for (const QString &serial : w.bell.keys()) {
            if (!w.listed(serial) || serial == w.shown) {
                fail('n', after,
                     QStringLiteral("the bell keeps the notice about %1, %2")
                         .arg(serial,
                              w.listed(serial) ? QStringLiteral("which the top bar names")
                                               : QStringLiteral("which left")));
                w.bell.remove(serial); // said once
            }
        }
        for (const QString &serial : w.listedSerials()) {
            if (serial != w.shown && w.bell.value(serial) != w.noticed.value(serial))
                fail('f', after,
                     QStringLiteral("the newest notice about %1 is not in the bell").arg(serial));
        }
    }

    // o. A notice names where it comes from: the USB connection for a device on USB, the Wi-Fi
    //    connection for a device on Wi-Fi and for every dial.
    void checkOrigins(const Node &after, const World &was, const QList<Notice> &notices)
    {
        const World &w = after.world;
        for (const Notice &notice : notices) {
            const QString serial = notice.text.section(u'"', 1, 1);
            bool overWifi = true;
            if (notice.title == QLatin1String("Device connected"))
                overWifi = w.onWifi(serial);
            else if (notice.title == QLatin1String("Device did not come back"))
                overWifi = was.awaited.value(serial).overWifi;
            const QString origin
                = overWifi ? QStringLiteral("Wi-Fi connection") : QStringLiteral("USB connection");
            if (notice.origin != origin)
                fail('o', after,
                     QStringLiteral("\"%1\" comes from \"%2\", not \"%3\"")
                         .arg(notice.title, notice.origin, origin));
        }
    }

    // A step of a way is done once its device is no longer connected and not shown restarting.
    static bool isDone(const World &w, const noticereading::Step &step)
    {
        return !w.listed(step.serial) && !restartingShown(w, step.serial);
    }
    static bool restartingShown(const World &w, const QString &serial)
    {
        return w.shown == serial && w.awaited.contains(serial) && !w.listed(serial);
    }
    // How the window disconnects the device the top bar names: its cable on USB, the top bar's
    // button on Wi-Fi.
    static bool offeredAs(const World &w, const noticereading::Step &step)
    {
        return w.onWifi(step.serial) ? step.disconnectWifi && !step.unplug
                                     : step.unplug && !step.disconnectWifi;
    }
    // What is left of a notice starts with a step the window offers now, said as the window
    // offers it.
    static bool wayHolds(const World &w, const QString &text)
    {
        for (const noticereading::Step &step : noticereading::stepsOf(text)) {
            if (isDone(w, step))
                continue;
            if (step.serial != w.shown)
                return false;
            return restartingShown(w, step.serial) ? noticereading::abortsWhileRestarting(text)
                                                   : offeredAs(w, step);
        }
        return false;
    }

    // Every listed device is named, as the window disconnects it.
    static bool namesAll(const World &w, const QString &text)
    {
        const QList<noticereading::Step> said = noticereading::stepsOf(text);
        for (const QString &serial : w.listedSerials()) {
            const bool named
                = std::any_of(said.begin(), said.end(), [&](const noticereading::Step &step) {
                      return step.serial == serial && offeredAs(w, step);
                  });
            if (!named)
                return false;
        }
        return true;
    }

    // From a state, each connected device the top bar does not name is reached by doing what
    // the person was told: disconnect the named device as the notice says (unplug it, or
    // "Disconnect Wi-Fi"), or, while the top bar shows it restarting, abort the wait for it, as
    // often as needed. The person may read the notice long after it came: a step whose device
    // is no longer connected nor shown restarting is done already; a notice done to its end
    // without reaching the device is read again from its start.
    void followEveryInstruction(const Node &from)
    {
        for (const QString &target : from.world.listedSerials()) {
            if (target == from.world.shown || from.world.noticed.value(target).isEmpty())
                continue;
            Node node = from;
            QString stuck;
            // A person reads the newest notice about the device and does what it says; a way
            // that changes on the way is told anew, and followed in turn.
            for (int notice = 0; notice < 4 && stuck.isEmpty() && node.world.shown != target
                 && !node.world.noticed.value(target).isEmpty();
                 ++notice) {
                const QString text = node.world.noticed.value(target);
                int acted = 0;
                // The first step not done yet, again and again: a device disconnected as told
                // may be shown restarting next, which the notice says what to do about.
                while (acted < 8) {
                    if (node.world.noticed.value(target) != text)
                        break; // told anew: the person reads that one
                    if (node.world.shown == target)
                        break;
                    const QString shown = node.world.shown;
                    const QList<noticereading::Step> said = noticereading::stepsOf(text);
                    const auto next = std::find_if(
                        said.begin(), said.end(),
                        [&](const noticereading::Step &step) { return !isDone(node.world, step); });
                    if (next == said.end())
                        break;
                    const noticereading::Step what = *next;
                    ++acted;
                    QString name;
                    if (what.serial != shown) {
                        stuck = QStringLiteral("says to disconnect %1, but the top bar names %2")
                                    .arg(what.serial,
                                         shown.isEmpty() ? QStringLiteral("none") : shown);
                        break;
                    } else if (restartingShown(node.world, shown)) {
                        if (!noticereading::abortsWhileRestarting(text)) {
                            stuck = QStringLiteral("says to disconnect %1, which restarts, and "
                                                   "not how to go past it")
                                        .arg(shown);
                            break;
                        }
                        if (bar(node).action == QLatin1String("abort") && bar(node).buttonEnabled)
                            name = QStringLiteral("person clicks \"Abort attempt\"");
                    } else if (!offeredAs(node.world, what)) {
                        stuck = QStringLiteral("says to %1 %2, which is on %3")
                                    .arg(what.unplug ? QStringLiteral("unplug")
                                                     : QStringLiteral("disconnect"),
                                         shown,
                                         node.world.onWifi(shown) ? QStringLiteral("Wi-Fi")
                                                                  : QStringLiteral("USB"));
                        break;
                    } else if (node.world.onWifi(shown)) {
                        if (bar(node).action == QLatin1String("disconnect"))
                            name = QStringLiteral("person clicks \"Disconnect Wi-Fi\"");
                    } else {
                        name = shown == w1 ? QStringLiteral("W1 is unplugged from USB")
                                           : QStringLiteral("%1 is unplugged").arg(shown);
                    }
                    bool done = false;
                    for (const Step &step : steps(node)) {
                        if (name.isEmpty() || step.name != name)
                            continue;
                        Node after = node;
                        after.events << QStringLiteral("(following the notice) ") + name;
                        const Outcome outcome = step.apply(after);
                        check(node, after, outcome);
                        node = after;
                        done = true;
                        break;
                    }
                    if (!done) {
                        stuck = QStringLiteral("says to disconnect %1, which the window does not "
                                               "offer now")
                                    .arg(what.serial);
                        break;
                    }
                }
                if (node.world.noticed.value(target) == text && acted == 0)
                    break; // nothing left to do of all it said
            }
            if (!stuck.isEmpty() || node.world.shown != target)
                fail('f', node,
                     QStringLiteral("the notice to %1 %2")
                         .arg(target,
                              stuck.isEmpty() ? QStringLiteral("does not reach it") : stuck));
        }
    }

    Cast m_cast;
    int m_notice;
};

} // namespace selectionwalk
