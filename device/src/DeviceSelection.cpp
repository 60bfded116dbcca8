#include "DeviceSelection.h"

#include <QStringList>

namespace {
// What a dial tells comes from the Wi-Fi connection.
DeviceSelection::Notice warning(const QString &title, const QString &text)
{
    return { true, title, text, QStringLiteral("Wi-Fi connection"), 0 };
}

DeviceSelection::Notice info(const QString &title, const QString &text)
{
    return { false, title, text, QStringLiteral("Wi-Fi connection"), 0 };
}
} // namespace

DeviceSelection::TopBar DeviceSelection::topBarFor(const TopBarFacts &facts)
{
    TopBar bar;
    const bool connected = facts.hasDevice && facts.wifiConnected;
    bar.attemptShown = facts.attempt;
    // A selected device that restarts stays named, with its status, until it is back.
    bar.deviceShown = facts.hasDevice || facts.awaited;
    // The red says the selected device's Wi-Fi link is connected, also while a dial beside it
    // has the button.
    bar.buttonScheme = connected ? QStringLiteral("red") : QStringLiteral("black");
    // A running dial is what the button ends, whatever is selected: otherwise a dial that
    // started before a USB device was plugged in could be ended by nobody. The wait for a
    // selected device's restart is ended the same way: it keeps every other device aside.
    if (facts.attempt || facts.awaited) {
        bar.buttonText = QStringLiteral("Abort attempt");
        bar.buttonEnabled = true;
        bar.action = QStringLiteral("abort");
    } else if (connected) {
        bar.buttonText = QStringLiteral("Disconnect Wi-Fi");
        bar.buttonEnabled = true;
        bar.action = QStringLiteral("disconnect");
    } else {
        // A second connection beside a USB device is not offered.
        bar.buttonText = QStringLiteral("Add Wi-Fi Connection");
        bar.buttonEnabled = !facts.hasDevice;
        bar.action = QStringLiteral("discover");
    }
    return bar;
}

DeviceSelection::DeviceSelection(int failedAttemptsBeforeNotice)
    : m_failuresBeforeNotice(failedAttemptsBeforeNotice)
{ }

// --- the person -------------------------------------------------------------------------------

DeviceSelection::Effects DeviceSelection::personDials(const QString &address)
{
    Effects fx;
    if (address.isEmpty())
        return fx;
    // One address at a time: while another is dialled, or a device that went is looked for at it,
    // the new one is not taken, and the person, who asked for it, is told how to have it. Between
    // two tries of the person's own dial the new address corrects it.
    const bool correction = (m_phase == Phase::Waiting || m_phase == Phase::Reached)
        && m_personDial.address == m_address && !awayWants(m_address);
    if (m_phase != Phase::Idle && address != m_address && !correction) {
        fx.notices << warning(QStringLiteral("No Wi-Fi connection started"),
                              QStringLiteral("Nimbrel Lab is trying to connect to %1 and "
                                             "makes one attempt at a time, so it did not "
                                             "start one to %2. Click \"Abort attempt\" in "
                                             "the top bar, then connect to %2 again.")
                                  .arg(m_address, address));
        return fx;
    }
    // The same address while its link is dialled: it is being dialled.
    if (m_phase == Phase::Dialling)
        return fx;
    // A new dial, also of an address that waits for its next try: the failures before say
    // nothing about it. A corrected address leaves nothing dialled at the old one. A device the
    // running dial reached and that still tells who it is goes its own way: listed if it
    // answers, its loss nobody's failure.
    m_personDial = Target{ address, 0, false };
    fx.stopDial = m_phase == Phase::Waiting;
    m_reached = 0;
    dial(fx, address);
    return fx;
}

DeviceSelection::Effects DeviceSelection::personAborts()
{
    Effects fx;
    const bool held = !heldSerial().isEmpty();
    if (m_phase == Phase::Idle && !held)
        return fx;
    // Everything the top bar shows as the attempt ends, a device still telling who it is
    // included, and so does the waiting for devices that were being dialled again and for the
    // selected device's restart: the person chose to go on without them.
    fx.stopDial = m_phase != Phase::Idle;
    dropReached(fx);
    m_personDial = Target{};
    for (qsizetype i = m_away.size() - 1; i >= 0; --i) {
        if (!m_away[i].address.isEmpty() || m_away[i].reclaim)
            m_away.removeAt(i);
    }
    m_phase = Phase::Idle;
    settle(fx);
    return fx;
}

DeviceSelection::Effects DeviceSelection::personSelects(Key key)
{
    Effects fx;
    // A device still telling who it is cannot be chosen; one that is not the factory's (or none)
    // can, as the selected device is whatever the person set.
    const Device *device = find(key);
    if (device && !device->listed)
        return fx;
    if (key == m_selected) {
        // Nothing changes on the screen, but the person has now chosen it: a device that went
        // does not take its place back.
        for (Away &away : m_away)
            away.reclaim = false;
        // None chosen while the selected device restarts ends its hold on the selection: the
        // device listed longest takes it, as when the person aborts the wait.
        settle(fx);
        return fx;
    }
    // Choosing a device ends the person's own dial; said, since its device was not reached.
    if (!m_personDial.address.isEmpty()) {
        const QString address = m_personDial.address;
        fx.notices << info(QStringLiteral("Wi-Fi connection stopped"),
                           device ? QStringLiteral("Nimbrel Lab stopped trying to connect to %1 "
                                                   "because device \"%2\" was selected.")
                                        .arg(address, device->serial)
                                  : QStringLiteral("Nimbrel Lab stopped trying to connect to %1 "
                                                   "because another device was selected.")
                                        .arg(address));
        m_personDial = Target{};
        stopUnwanted(fx);
    }
    // Devices that went keep being looked for, but no longer take the selection back; a lost
    // Wi-Fi device is not looked for any more: the person has chosen another one.
    for (qsizetype i = m_away.size() - 1; i >= 0; --i) {
        m_away[i].reclaim = false;
        if (m_away[i].why == Why::Lost)
            m_away.removeAt(i);
    }
    stopUnwanted(fx);
    select(fx, key);
    settle(fx);
    return fx;
}

DeviceSelection::Effects DeviceSelection::workChanged(Key key, bool working)
{
    if (Device *device = find(key))
        device->working = working;
    return {};
}

// --- the dial ---------------------------------------------------------------------------------

DeviceSelection::Effects DeviceSelection::attemptFailed()
{
    Effects fx;
    if (m_phase != Phase::Dialling)
        return fx;
    countFailure(fx);
    retryLater(fx);
    return fx;
}

DeviceSelection::Effects DeviceSelection::dialCannotStart()
{
    Effects fx;
    if (m_phase != Phase::Dialling)
        return fx;
    const QString address = m_address;
    m_personDial = Target{};
    // Nothing dials that address any more: a device that went to restart is still waited for
    // (its restart wait gives it up by name), one whose link was lost is not looked for.
    for (qsizetype i = m_away.size() - 1; i >= 0; --i) {
        if (m_away[i].why == Why::Lost)
            m_away.removeAt(i);
        else
            m_away[i].address.clear();
    }
    m_phase = Phase::Idle;
    fx.notices << warning(QStringLiteral("No Wi-Fi connection started"),
                          QStringLiteral("Nimbrel Lab could not start a connection to %1 and "
                                         "stopped trying.")
                              .arg(address));
    settle(fx);
    return fx;
}

DeviceSelection::Effects DeviceSelection::attemptReached(Key key)
{
    if (m_phase != Phase::Dialling)
        return {};
    // The attempt goes on until the device has told who it is.
    m_phase = Phase::Reached;
    m_reached = key;
    Device device;
    device.key = key;
    device.link = Link::Wifi;
    device.links = WifiBit;
    m_devices.append(device);
    return {};
}

DeviceSelection::Effects DeviceSelection::retryDue()
{
    Effects fx;
    if (m_phase == Phase::Waiting)
        dial(fx, m_address);
    return fx;
}

// --- devices ----------------------------------------------------------------------------------

DeviceSelection::Effects DeviceSelection::deviceAppears(Key key, Link link)
{
    if (!find(key)) {
        Device device;
        device.key = key;
        device.link = link;
        device.links = link == Link::Usb ? UsbBit : WifiBit;
        m_devices.append(device);
    }
    return {};
}

DeviceSelection::Effects DeviceSelection::deviceIdentified(Key key, const QString &serial,
                                                           Key listedAs, bool alreadyLinked)
{
    Effects fx;
    const Device *identifying = find(key);
    if (!identifying || identifying->listed)
        return fx;
    const Link link = identifying->link;
    const int links = identifying->links;
    const bool fromDial = m_phase == Phase::Reached && key == m_reached;
    removeDevice(key);

    bool isNew = false;
    if (listedAs && !find(listedAs)) {
        Device listed;
        listed.key = listedAs;
        listed.link = link;
        listed.links = links;
        listed.serial = serial;
        listed.listed = true;
        m_devices.append(listed);
        isNew = true;
    } else if (Device *known = find(listedAs); known && !alreadyLinked) {
        // Coupled: disconnecting it now ends both its links.
        known->links |= links;
    }
    Away back;
    const bool returned = listedAs && takeAway(serial, &back);

    if (!fromDial) {
        // Back on another link: its re-dial ends. A listed device that took another link over
        // changes nothing here.
        stopUnwanted(fx);
        if (isNew)
            place(fx, listedAs, returned ? &back : nullptr, false, false);
        settle(fx);
        return fx;
    }

    // Every dial of this address ends here, the person's and a re-dial alike: only one
    // address is ever dialled.
    const QString address = m_address;
    m_reached = 0;
    m_phase = Phase::Idle;
    const bool byPerson = m_personDial.address == address;
    if (byPerson)
        m_personDial = Target{};
    // A device that left to restart and was looked for at this address is not there: another
    // device answered. Nothing looks for it any more, which is said, as when its wait runs out.
    const QList<Away> givenUp = dropAwaysAt(address);
    if (!listedAs) {
        fx.notices << warning(QStringLiteral("Wi-Fi device not added"),
                              QStringLiteral("The device at %1 is not a Pelto, so it was not "
                                             "added. Nimbrel Lab stopped trying to connect to "
                                             "it.")
                                  .arg(address));
    } else {
        if (isNew || byPerson)
            place(fx, listedAs, returned ? &back : nullptr, byPerson, !isNew);
        // The person dialled a device that is listed already, over a link it had: said, so the
        // dial did not seemingly do nothing.
        if (byPerson && !isNew && alreadyLinked && listedAs == m_selected)
            fx.notices << info(QStringLiteral("Device already connected"),
                               QStringLiteral("Device \"%1\" is connected already; it is now the "
                                              "selected device.")
                                   .arg(serial));
    }
    settle(fx);
    for (const Away &away : givenUp)
        tellGivenUp(fx, away);
    return fx;
}

DeviceSelection::Effects DeviceSelection::deviceGone(Key key, Leaving why,
                                                     const QString &redialAddress)
{
    Effects fx;
    const Device *device = find(key);
    if (!device)
        return fx;
    if (!device->listed) {
        const bool fromDial = m_phase == Phase::Reached && key == m_reached;
        removeDevice(key);
        if (fromDial) {
            // The attempt reached a device that went before it told who it is: that attempt
            // failed. Dialled again at once, a device that accepts and drops would be dialled as
            // fast as it answers.
            m_reached = 0;
            m_phase = Phase::Dialling;
            countFailure(fx);
            retryLater(fx);
        }
        return fx;
    }

    const QString serial = device->serial;
    const Link link = device->link;
    const int links = device->links;
    const Restart after = device->after;
    const bool wasSelected = key == m_selected;
    // A device that said it restarts goes to restart, however its links end; only the person's
    // disconnecting is taken at its word. What it said ends with it: the same device back is a
    // new story.
    if (device->restarts && why != Leaving::ClosedByPerson)
        why = Leaving::Restarting;
    // What the person was told about reaching it is moot now.
    if (!device->way.isEmpty())
        fx.withdraw << key;
    removeDevice(key);
    if (wasSelected)
        m_selected = 0;

    // Looked for again only where nothing else is dialled: one address at a time.
    const bool canDial = m_phase == Phase::Idle || m_address == redialAddress;
    if (why == Leaving::Restarting) {
        for (qsizetype i = m_away.size() - 1; i >= 0; --i) {
            if (m_away[i].serial == serial)
                m_away.removeAt(i);
        }
        Away away;
        away.serial = serial;
        away.address = link == Link::Wifi && canDial ? redialAddress : QString();
        away.overWifi = link == Link::Wifi;
        away.links = links;
        away.after = after;
        away.why = Why::Restarting;
        // The device the person works with keeps the selection through its restart.
        away.reclaim = wasSelected;
        away.token = m_nextToken++;
        m_away.append(away);
        fx.restartWaits << qMakePair(serial, away.token);
        if (!away.address.isEmpty() && m_phase == Phase::Idle)
            dial(fx, away.address);
    } else if (why == Leaving::LinkLost && wasSelected && !redialAddress.isEmpty() && canDial) {
        Away away;
        away.serial = serial;
        away.address = redialAddress;
        away.why = Why::Lost;
        away.reclaim = true;
        m_away.append(away);
        if (m_phase == Phase::Idle)
            dial(fx, away.address);
    }
    settle(fx);
    return fx;
}

DeviceSelection::Effects DeviceSelection::deviceWillRestart(Key key, Restart after)
{
    if (Device *device = find(key); device && device->listed) {
        device->restarts = true;
        device->after = after;
    }
    return {};
}

DeviceSelection::Effects DeviceSelection::restartWaitOver(const QString &serial, int token)
{
    Effects fx;
    for (qsizetype i = 0; i < m_away.size(); ++i) {
        if (m_away[i].serial != serial || m_away[i].token != token)
            continue;
        const Away away = m_away.takeAt(i);
        stopUnwanted(fx);
        settle(fx);
        tellGivenUp(fx, away);
        return fx;
    }
    settle(fx);
    return fx;
}

// --- state ------------------------------------------------------------------------------------

QString DeviceSelection::heldSerial() const
{
    const Away *held = heldAway();
    return held ? held->serial : QString();
}

bool DeviceSelection::awaiting(const QString &serial) const
{
    for (const Away &away : m_away) {
        if (away.serial == serial)
            return true;
    }
    return false;
}

QList<DeviceSelection::Key> DeviceSelection::listed() const
{
    QList<Key> keys;
    for (const Device &device : m_devices) {
        if (device.listed)
            keys << device.key;
    }
    return keys;
}

bool DeviceSelection::isWorking(Key key) const
{
    const Device *device = find(key);
    return device && device->working;
}

QString DeviceSelection::serialOf(Key key) const
{
    const Device *device = find(key);
    return device ? device->serial : QString();
}

DeviceSelection::TopBar DeviceSelection::topBar(bool selectedWifiConnected) const
{
    return topBarFor(
        { m_selected != 0, selectedWifiConnected, dialRunning(), !heldSerial().isEmpty() });
}

QString DeviceSelection::describe() const
{
    static const char *const phases[] = { "idle", "dialling", "reached", "waiting" };
    QStringList parts;
    for (const Device &device : m_devices) {
        QStringList way;
        for (const WayStep &step : device.way)
            way << step.serial + QString::number(step.links);
        parts << QStringLiteral("%1:%2%3:%4:%5%6[%7]%8")
                     .arg(device.key)
                     .arg(device.link == Link::Usb ? "usb" : "wifi")
                     .arg(device.links)
                     .arg(device.serial)
                     .arg(device.listed ? "L" : "-")
                     .arg(device.working ? "W" : "-")
                     .arg(way.join(u'>'))
                     .arg(!device.restarts                           ? "-"
                              : device.after == Restart::AfterUpdate ? "R"
                                                                     : "A");
    }
    const auto failures = [this](const Target &target) {
        // Past the notice the count changes nothing.
        return QStringLiteral("%1%2")
            .arg(qMin(target.failures, qMax(1, m_failuresBeforeNotice)))
            .arg(target.noticed ? "!" : "");
    };
    parts << QStringLiteral("sel=%1").arg(m_selected);
    parts << QStringLiteral("person=%1/%2").arg(m_personDial.address, failures(m_personDial));
    for (const Away &away : m_away) {
        parts << QStringLiteral("away=%1@%2:%3%4%5/%6")
                     .arg(away.serial, away.address)
                     .arg(away.why == Why::Lost
                              ? QStringLiteral("lost")
                              : QStringLiteral("restart%1%2")
                                    .arg(away.links)
                                    .arg(away.after == Restart::AfterUpdate ? "u" : "a"))
                     .arg(away.reclaim ? "R" : "-")
                     .arg(away.token ? "T" : "-")
                     .arg(failures(away.dial));
    }
    parts << QStringLiteral("%1:%2:%3")
                 .arg(phases[int(m_phase)])
                 .arg(m_phase == Phase::Idle ? QString() : m_address)
                 .arg(m_reached);
    return parts.join(QLatin1Char(' '));
}

// --- helpers ----------------------------------------------------------------------------------

DeviceSelection::Device *DeviceSelection::find(Key key)
{
    for (Device &device : m_devices) {
        if (device.key == key)
            return &device;
    }
    return nullptr;
}

const DeviceSelection::Device *DeviceSelection::find(Key key) const
{
    return const_cast<DeviceSelection *>(this)->find(key);
}

void DeviceSelection::removeDevice(Key key)
{
    for (qsizetype i = 0; i < m_devices.size(); ++i) {
        if (m_devices[i].key == key) {
            m_devices.removeAt(i);
            return;
        }
    }
}

DeviceSelection::Target *DeviceSelection::targetFor(const QString &address)
{
    if (!m_personDial.address.isEmpty() && m_personDial.address == address)
        return &m_personDial;
    for (Away &away : m_away) {
        if (away.address == address)
            return &away.dial;
    }
    return nullptr;
}

bool DeviceSelection::awayWants(const QString &address) const
{
    for (const Away &away : m_away) {
        if (!address.isEmpty() && away.address == address)
            return true;
    }
    return false;
}

bool DeviceSelection::wanted() const
{
    return !m_address.isEmpty() && (m_personDial.address == m_address || awayWants(m_address));
}

void DeviceSelection::dial(Effects &fx, const QString &address)
{
    m_address = address;
    m_phase = Phase::Dialling;
    fx.dial = address;
}

void DeviceSelection::retryLater(Effects &fx)
{
    // The same address again after the retry delay, while anybody still wants it.
    if (!wanted()) {
        m_phase = Phase::Idle;
        return;
    }
    m_phase = Phase::Waiting;
    fx.retryLater = true;
}

void DeviceSelection::stopUnwanted(Effects &fx)
{
    if (m_phase == Phase::Idle || wanted())
        return;
    fx.stopDial = true;
    dropReached(fx);
    m_phase = Phase::Idle;
}

void DeviceSelection::dropReached(Effects &fx)
{
    if (!m_reached)
        return;
    fx.dropDevices << m_reached;
    removeDevice(m_reached);
    m_reached = 0;
}

void DeviceSelection::countFailure(Effects &fx)
{
    Target *target = targetFor(m_address);
    if (!target)
        return;
    ++target->failures;
    if (target->noticed || m_failuresBeforeNotice <= 0 || target->failures < m_failuresBeforeNotice)
        return;
    // A device that restarts is dialled again until its restart wait gives it up, and that is
    // told then: the top bar shows it as restarting, not as a device out of reach.
    if (target != &m_personDial && restartDialOnly(m_address))
        return;
    // Once per dial, none per retry: the attempts go on, and the top bar keeps showing them with
    // the way to stop them.
    target->noticed = true;
    fx.notices << warning(QStringLiteral("Wi-Fi device not reachable"),
                          QStringLiteral("The device at %1 did not connect in %2 attempts. "
                                         "Nimbrel Lab keeps trying until it connects or you "
                                         "click \"Abort attempt\" in the top bar.")
                              .arg(m_address)
                              .arg(target->failures));
}

bool DeviceSelection::takeAway(const QString &serial, Away *away)
{
    for (qsizetype i = 0; i < m_away.size(); ++i) {
        if (m_away[i].serial == serial) {
            *away = m_away.takeAt(i);
            return true;
        }
    }
    return false;
}

QList<DeviceSelection::Away> DeviceSelection::dropAwaysAt(const QString &address)
{
    QList<Away> restarts;
    for (qsizetype i = m_away.size() - 1; i >= 0; --i) {
        if (m_away[i].address != address)
            continue;
        if (m_away[i].why == Why::Restarting)
            restarts.prepend(m_away[i]);
        m_away.removeAt(i);
    }
    return restarts;
}
