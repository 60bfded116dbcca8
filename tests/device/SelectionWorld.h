#pragma once

#include "DeviceSelection.h"

#include <QMap>
#include <QSet>
#include <QStringList>

// The world the selection walk (SelectionWalk.h) plays in, and the walk's own record of it.
//
// Two USB Peltos "U1" and "U2"; a Pelto "W1" reached over Wi-Fi at 10.0.0.2 that can also be
// plugged in over USB while it is off the network (updated over Wi-Fi, back over USB); a device of
// another family at 10.0.0.7; an address where nothing answers (10.0.0.9) and one to which no link
// can be made (10.0.0.255). While W1 is off the network, the network may give its address to
// another device: the Pelto "P9" or the device "H2" of another family, which then answer a dial
// of 10.0.0.2 in its place. The host may lose the means to make any link (a dial then cannot
// start, whatever its address) and get it back.
namespace selectionwalk {

using Key = DeviceSelection::Key;
using Link = DeviceSelection::Link;
using Leaving = DeviceSelection::Leaving;
using Effects = DeviceSelection::Effects;
using Notice = DeviceSelection::Notice;

inline const QString wifiAddress = QStringLiteral("10.0.0.2");
inline const QString otherFamilyAddress = QStringLiteral("10.0.0.7");
inline const QString silentAddress = QStringLiteral("10.0.0.9");
inline const QString noLinkAddress = QStringLiteral("10.0.0.255");
inline const QString u1 = QStringLiteral("U1");
inline const QString u2 = QStringLiteral("U2");
inline const QString w1 = QStringLiteral("W1");
inline const QString p9 = QStringLiteral("P9");
inline const QString h2 = QStringLiteral("H2");
// Listed keys; an identifying device has its listed key plus 10 (W1 over USB: plus 30).
constexpr Key u1Key = 1;
constexpr Key w1Key = 2;
constexpr Key otherKey = 3;
constexpr Key u2Key = 4;
constexpr Key p9Key = 5;
constexpr Key h2Key = 6;
constexpr Key w1UsbIdentifying = w1Key + 30;

inline const QStringList &peltos()
{
    static const QStringList all{ u1, u2, w1, p9 };
    return all;
}

enum class Where : char { Off, Identifying, Listed };

struct World
{
    Where u1 = Where::Off, u2 = Where::Off;
    bool w1On = false; // switched on and on the network, answering a dial
    Where w1Net = Where::Off, w1Usb = Where::Off;
    bool otherIdentifying = false;
    // Who has 10.0.0.2 while W1 is off the network: empty (nobody but W1), P9 or H2.
    QString atW1Address;
    Where p9 = Where::Off; // over Wi-Fi only
    bool h2Identifying = false;
    bool noLinks = false; // the host can make no link: every dial cannot start
    bool dialInFlight = false, retryWaits = false;
    QString dialled;

    // What the person did and what they were promised.
    QString personDial; // the person's dial that has not ended yet
    QSet<QString> working; // the person started an update on it
    QSet<QString> saysRestart; // said it restarts, in this story
    struct Away
    {
        bool held = false; // the top bar named it when it left
        bool overWifi = false;
        bool redialled = false; // looked for again at 10.0.0.2 (a dial could be made there)
    };
    QMap<QString, Away> awaited; // left to restart
    QString lost; // the Wi-Fi Pelto named by the top bar when its link was lost: looked for again
    // Give-up waits that have not run out, oldest first: one whose device came back or was given
    // up still runs out (nothing cancels it) and must change nothing.
    QList<QPair<QString, int>> restartWaits;
    QString shown; // what the top bar names
    QSet<QString> told; // named to the person as connected, or named by the top bar, in its story
    QMap<QString, QString> noticed; // the last "connected" notice naming it, in its story
    QMap<QString, QString> bell; // the "connected" notice about each device the bell keeps
    int failures = 0; // of the running dial since it started, up to failureCap
    int failureCap = 3; // one past the count at which the person is told
    bool unreachableTold = false;

    bool listed(const QString &serial) const
    {
        if (serial == selectionwalk::u1)
            return u1 == Where::Listed;
        if (serial == selectionwalk::u2)
            return u2 == Where::Listed;
        if (serial == selectionwalk::p9)
            return p9 == Where::Listed;
        if (serial == selectionwalk::w1)
            return w1Net == Where::Listed || w1Usb == Where::Listed;
        return false;
    }
    // Listed over Wi-Fi: "Disconnect Wi-Fi" ends its link while the top bar names it.
    bool onWifi(const QString &serial) const
    {
        return (serial == selectionwalk::w1 && w1Net == Where::Listed)
            || (serial == selectionwalk::p9 && p9 == Where::Listed);
    }
    QStringList listedSerials() const
    {
        QStringList serials;
        for (const QString &serial : peltos())
            if (listed(serial))
                serials << serial;
        return serials;
    }
    bool waitsFor(const QString &serial) const
    {
        for (const auto &wait : restartWaits)
            if (wait.first == serial)
                return true;
        return false;
    }
    // Somebody wants 10.0.0.2 dialled: the person, a lost device, a restarting one.
    bool wifiWanted() const
    {
        if (personDial == wifiAddress || !lost.isEmpty())
            return true;
        for (const Away &away : awaited)
            if (away.redialled)
                return true;
        return false;
    }
    // A dial of another address than 10.0.0.2 runs: a device that goes is not looked for then.
    bool dialBusyElsewhere() const
    {
        return (dialInFlight || retryWaits || otherIdentifying) && dialled != wifiAddress;
    }

    QString describe() const
    {
        QStringList parts;
        parts << QStringLiteral("u%1%2w%3%4%5o%6d%7%8%9")
                     .arg(int(u1))
                     .arg(int(u2))
                     .arg(w1On)
                     .arg(int(w1Net))
                     .arg(int(w1Usb))
                     .arg(otherIdentifying)
                     .arg(dialInFlight)
                     .arg(retryWaits)
                     .arg(dialled);
        parts << QStringLiteral("at=%1:%2%3 nl=%4")
                     .arg(atW1Address)
                     .arg(int(p9))
                     .arg(h2Identifying)
                     .arg(noLinks);
        parts << QStringLiteral("p=") + personDial;
        const auto sorted = [](const QSet<QString> &set) {
            QStringList list(set.begin(), set.end());
            list.sort();
            return list.join(QLatin1Char(','));
        };
        parts << QStringLiteral("wk=") + sorted(working);
        parts << QStringLiteral("sr=") + sorted(saysRestart);
        for (auto it = awaited.begin(); it != awaited.end(); ++it)
            parts << QStringLiteral("a=%1%2%3%4")
                         .arg(it.key())
                         .arg(it->held)
                         .arg(it->overWifi)
                         .arg(it->redialled);
        // A wait is told apart by its device and whether it is the newest for it: the tokens'
        // values are the rules' own.
        QStringList waits;
        for (qsizetype i = 0; i < restartWaits.size(); ++i) {
            bool newest = true;
            for (qsizetype j = i + 1; j < restartWaits.size(); ++j)
                newest = newest && restartWaits[j].first != restartWaits[i].first;
            waits << QStringLiteral("t=%1%2").arg(restartWaits[i].first).arg(newest);
        }
        // Waits of different devices run out in any order: their order here tells nothing.
        waits.sort();
        parts += waits;
        QStringList notes;
        for (auto it = noticed.begin(); it != noticed.end(); ++it)
            notes << it.key() + QLatin1Char(':') + it.value();
        for (auto it = bell.begin(); it != bell.end(); ++it)
            notes << QStringLiteral("bell ") + it.key() + QLatin1Char(':') + it.value();
        parts << QStringLiteral("l=%1 sh=%2 told=%3 n=%4 f=%5%6")
                     .arg(lost, shown, sorted(told), notes.join(u'|'))
                     .arg(failures)
                     .arg(unreachableTold);
        return parts.join(QLatin1Char(' '));
    }
};

// Which of the world's devices and addresses take part: all of them at once make more states
// than a test can walk, so each walk takes a part, and the parts together cover the world.
struct Cast
{
    Cast()
        : addresses{ wifiAddress, silentAddress, otherFamilyAddress, noLinkAddress }
    { }
    bool secondUsb = true; // U2
    bool w1OverUsb = true; // W1 plugged in over USB during its restart
    bool wifiPelto = true; // W1 at all
    QStringList addresses;
    // The devices the person may update, and which then restart.
    QStringList updated{ u1, u2, w1 };
    // The devices the network may give W1's address to while W1 is off it (P9, H2).
    QStringList takers;
    bool linksCanFail = false; // the host may lose the means to make a link
    QString describe() const
    {
        return QStringLiteral("%1%2%3 %4 %5 %6 %7")
            .arg(secondUsb)
            .arg(w1OverUsb)
            .arg(wifiPelto)
            .arg(addresses.join(u','), updated.join(u','), takers.join(u','))
            .arg(linksCanFail);
    }
};

} // namespace selectionwalk
