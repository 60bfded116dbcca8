#pragma once

#include "DeviceSelection.h"

#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QString>
#include <QStringList>

#include <algorithm>

// The device factory's selection and dial rules as they were before those rules moved into one
// class (DeviceSelection), with that class's interface: kept so that the walk over every order of
// events shows what those rules let happen. Each event runs what OrvFactory ran for it, decision
// by decision, over the same flags (m_connectionAttempt is `m_linkHeld`, m_reconnectTimer running
// is `m_timerActive`, m_connectionAttemptRunning is `m_running`); links, device objects and
// signals are left out.
//
// Read as the factory's events: personDials is insertNetworkOrvDevice from the discovery dialog,
// personAborts cancelConnectionAttempt, personSelects setSelectedDevice, attemptFailed and
// attemptReached the held link's failure and success, deviceAppears the promotion of a link that
// no dial made, deviceIdentified orvDeviceConnectedCallback, deviceGone removeDevice, retryDue
// handleReconnectTimerTimeOut. The factory knew nothing of work nor of a restart wait: workChanged
// is only remembered for isWorking, restartWaitOver does nothing. Events the factory could not
// receive in a state (a link's report while no link is held, a timer's while none runs, a device
// it does not hold) change nothing. Events are not filtered by what the top bar offers: the walk
// asks topBar() whether the person could have made them.
class TodaysSelection
{
public:
    using Key = DeviceSelection::Key;
    using Link = DeviceSelection::Link;
    using Leaving = DeviceSelection::Leaving;
    using Notice = DeviceSelection::Notice;
    using Effects = DeviceSelection::Effects;
    using TopBarFacts = DeviceSelection::TopBarFacts;
    using TopBar = DeviceSelection::TopBar;

    // TopBarRules.js wifiButton and the attempt text of ApplicationMenu.qml.
    static TopBar topBarFor(const TopBarFacts &facts)
    {
        const bool connected = facts.hasDevice && facts.wifiConnected;
        TopBar bar;
        bar.attemptShown = facts.attempt;
        // The serial and status give way to the attempt text.
        bar.deviceShown = facts.hasDevice && !facts.attempt;
        bar.buttonEnabled = !facts.hasDevice || connected;
        bar.buttonText = connected ? QStringLiteral("Disconnect Wi-Fi")
            : facts.attempt        ? QStringLiteral("Abort attempt")
                                   : QStringLiteral("Add Wi-Fi Connection");
        bar.action = connected ? QStringLiteral("disconnect")
            : facts.attempt    ? QStringLiteral("abort")
                               : QStringLiteral("discover");
        return bar;
    }

    explicit TodaysSelection(int failedAttemptsBeforeNotice = 15)
        : m_failuresBeforeNotice(failedAttemptsBeforeNotice)
    { }

    // --- events ---------------------------------------------------------------------------
    Effects personDials(const QString &address)
    {
        Effects fx;
        insertNetworkOrvDevice(address, fx);
        return fx;
    }

    Effects personAborts()
    {
        Effects fx;
        // The person aborts what the top bar shows, a device still telling who it is included.
        dropAttemptDevice(fx);
        endSeries(fx);
        // A device listed while the attempt ran is in reach again.
        selectListedDeviceIfIdle(fx);
        return fx;
    }

    Effects personSelects(Key device)
    {
        Effects fx;
        // The person picks from the device list: listed devices only.
        if (listedIndex(device) >= 0)
            selectDevice(device, SelectedBy::Person, fx);
        return fx;
    }

    Effects attemptFailed()
    {
        Effects fx;
        if (!m_linkHeld)
            return fx; // the factory listens to the held link only
        m_linkHeld = false;
        fx.stopDial = true; // the failed link is deleted
        countFailedAttempt(fx);
        // The series goes on through the retry's wait, shown as running all along.
        retryLater(fx);
        endAttemptIfNothingRuns(fx);
        return fx;
    }

    // The factory always made a link; one that could not connect failed like any other.
    Effects dialCannotStart() { return attemptFailed(); }

    Effects attemptReached(Key device)
    {
        Effects fx;
        if (!m_linkHeld || device == 0 || known(device))
            return fx;
        m_linkHeld = false;
        // The attempt goes on until the device has said who it is; one that goes before it does
        // failed this attempt (deviceGone).
        m_pending.append(Device{ device, Link::Wifi, QString() });
        m_attemptDevice = device;
        endAttemptIfNothingRuns(fx);
        return fx;
    }

    Effects deviceAppears(Key device, Link link)
    {
        if (device != 0 && !known(device))
            m_pending.append(Device{ device, link, QString() });
        return {};
    }

    Effects deviceIdentified(Key device, const QString &serial, Key listedAs, bool alreadyLinked)
    {
        Effects fx;
        const qsizetype pendingAt = pendingIndex(device);
        if (pendingAt < 0)
            return fx;
        const Device identified = m_pending.at(pendingAt);
        // The device the attempt reached has said who it is: the series has done its work.
        const bool fromAttempt = device == m_attemptDevice;
        m_leftDevices.remove(device);
        if (fromAttempt)
            m_attemptDevice = 0;
        const bool endsAttempt = fromAttempt && m_running && !m_linkHeld && !m_timerActive;
        if (endsAttempt)
            m_running = false;
        // The temporary device goes whatever becomes of it (its link is taken over, or dies
        // with it); the caller deletes it as it always does, so it is no dropped device here.
        m_pending.removeAt(pendingAt);
        if (listedAs != device)
            m_working.removeAll(device);

        if (listedAs != 0 && listedIndex(listedAs) >= 0) {
            // Coupled to the device listed with that serial, or dropped beside its link.
            const QString knownSerial = m_list.at(listedIndex(listedAs)).serial;
            const bool coupled = !alreadyLinked;
            if (coupled)
                checkAutoConnect(knownSerial, identified.link);
            // The person dialled a device that is listed already: it is shown, and a link that
            // brought nothing new is not dropped without a word.
            if (fromAttempt) {
                selectDevice(listedAs, SelectedBy::Person, fx);
                if (!coupled)
                    fx.notices << alreadyConnectedNotice(knownSerial);
            }
        } else if (listedAs != 0 && !known(listedAs)) {
            m_list.append(Device{ listedAs, identified.link, serial });
            // The first one listed and one listed while none is selected become the selected
            // one; a selected device that left to restart takes its place back.
            const bool returning
                = !m_returningSelection.isEmpty() && serial == m_returningSelection;
            if (returning)
                m_returningSelection.clear();
            if (m_list.size() == 1 || m_selected == 0 || returning)
                selectDevice(listedAs, SelectedBy::Program, fx);
            checkAutoConnect(serial, identified.link);
        }
        // else: another family, ignored.

        // The attempt ended with a device that was not listed: what is listed is in reach.
        if (endsAttempt)
            selectListedDeviceIfIdle(fx);
        return fx;
    }

    Effects deviceGone(Key device, Leaving why, const QString &redialAddress = QString())
    {
        Effects fx;
        const qsizetype listedAt = listedIndex(device);
        const qsizetype pendingAt = pendingIndex(device);
        if (listedAt < 0 && pendingAt < 0)
            return fx; // only the first report of a device's end removes it
        const Device gone = listedAt >= 0 ? m_list.at(listedAt) : m_pending.at(pendingAt);
        const bool wifiPending = pendingAt >= 0 && gone.link == Link::Wifi;
        // The factory took any going of a listed device it remembered a wish for as a restart.
        if (listedAt >= 0 && m_autoConnectMemory.contains(gone.serial))
            why = Leaving::Restarting;

        // Its update asked for it to be connected again on its active link (addToAutoConnect,
        // connected for listed devices only); the first wish stays.
        if (why == Leaving::Restarting && listedAt >= 0
            && !m_autoConnectMemory.contains(gone.serial))
            m_autoConnectMemory.insert(gone.serial, gone.link);

        if (device == m_selected) {
            // A re-dial gives way to the device that goes; a dial the person made goes on.
            if (m_running && !m_seriesDialledByPerson)
                leaveSeries(fx);
            // It asked to be connected again: it gets its place back when it comes back.
            if (m_autoConnectMemory.contains(gone.serial))
                m_returningSelection = gone.serial;
            m_selected = 0;
        }

        // The factory read the leaving from the device: an active Wi-Fi link still to be
        // reconnected on loss (lost, or restarting over Wi-Fi) is looked for again, and so is a
        // Wi-Fi device still telling who it is; an unplugged or closed one is not.
        QString reconnectAddress;
        const bool lostOverWifi
            = why == Leaving::LinkLost || (why == Leaving::Restarting && gone.link == Link::Wifi);
        if (lostOverWifi || wifiPending) {
            reconnectAddress = redialAddress;
            // The factory always found somewhere to look: the device's own access-point address
            // when neither its report nor its link told one.
            if (reconnectAddress.isEmpty() || reconnectAddress.contains(QLatin1String("0.0.0.0")))
                reconnectAddress = QStringLiteral("192.168.192.2");
        }

        // Reached by a series, left by it and gone before it said who it is: nothing dials it
        // again, so the person hears of it.
        if (const QString address = m_leftDevices.take(device); !address.isNull() && wifiPending)
            fx.notices << leftDeviceLostNotice(address);

        if (listedAt >= 0)
            m_list.removeAt(listedAt);
        else
            m_pending.removeAt(pendingAt);
        m_working.removeAll(device);

        if (device == m_attemptDevice) {
            // The attempt failed, and the series goes on after the retry wait.
            m_attemptDevice = 0;
            countFailedAttempt(fx);
            retryLater(fx);
            endAttemptIfNothingRuns(fx);
            return fx;
        }
        const bool lookAgain = !reconnectAddress.isEmpty() && !m_running && !m_linkHeld
            && m_selected == 0 && !wifiPending;
        if (lookAgain) {
            m_lookingAgain = true;
            m_lookingFor = gone.serial;
            insertNetworkOrvDevice(reconnectAddress, fx);
            m_lookingAgain = false;
        }
        // The lost selected device is looked for first; otherwise the next listed one is shown.
        selectListedDeviceIfIdle(fx);
        return fx;
    }

    Effects workChanged(Key device, bool working)
    {
        if (known(device)) {
            if (working && !m_working.contains(device))
                m_working.append(device);
            else if (!working)
                m_working.removeAll(device);
        }
        return {};
    }

    // The device's wish to be connected again after its update (addToAutoConnect): the first
    // wish stays, kept by serial until the device comes back on that same link.
    Effects deviceWillRestart(Key device)
    {
        const qsizetype at = listedIndex(device);
        if (at >= 0 && !m_autoConnectMemory.contains(m_list.at(at).serial))
            m_autoConnectMemory.insert(m_list.at(at).serial, m_list.at(at).link);
        return {};
    }

    Effects retryDue()
    {
        Effects fx;
        if (!m_timerActive)
            return fx;
        m_timerActive = false;
        m_retrying = true;
        insertNetworkOrvDevice(m_connectionAttemptAddress, fx);
        m_retrying = false;
        return fx;
    }

    Effects restartWaitOver(const QString &serial, int token)
    {
        Q_UNUSED(serial);
        Q_UNUSED(token);
        return {};
    }

    // --- state ----------------------------------------------------------------------------
    Key selected() const { return m_selected; }
    bool dialRunning() const { return m_running; }
    QString dialAddress() const { return m_connectionAttemptAddress; }
    QString personDial() const
    {
        return m_running && m_seriesDialledByPerson ? m_connectionAttemptAddress : QString();
    }
    // The selected device that left to restart, or the device a running re-dial looks for
    // again: the only two the factory waited for.
    bool awaiting(const QString &serial) const
    {
        return !serial.isEmpty() && (serial == m_returningSelection || serial == lookingFor());
    }
    QList<Key> listed() const
    {
        QList<Key> keys;
        for (const Device &device : m_list)
            keys << device.key;
        return keys;
    }
    bool isWorking(Key device) const { return m_working.contains(device); }
    // The factory gave the selection away while its device restarted.
    QString heldSerial() const { return QString(); }
    QString serialOf(Key device) const
    {
        const qsizetype at = listedIndex(device);
        return at >= 0 ? m_list.at(at).serial : QString();
    }
    // The tip of a row of the log list whose device is not the selected one (LogEntryRow.qml):
    // the selected device to disconnect, whatever lay between.
    QString wayTo(const QString &serial) const
    {
        const QString selected = serialOf(m_selected);
        if (selected.isEmpty() || selected == serial)
            return QString();
        return QStringLiteral("disconnect \"%1\" to work with it").arg(selected);
    }
    TopBar topBar(bool selectedWifiConnected) const
    {
        TopBarFacts facts;
        facts.hasDevice = m_selected != 0;
        facts.wifiConnected = selectedWifiConnected;
        facts.attempt = m_running;
        return topBarFor(facts);
    }
    // Only what a later event or a query can tell apart: the series' failure count once it was
    // told of (or when nothing is ever told) and its flags once it ended, the look-again serial
    // outside a re-dial and the one-call flags are left out, so the walk's states stay few.
    QString describe() const
    {
        QStringList parts;
        QStringList pending;
        for (const Device &device : m_pending)
            pending << QStringLiteral("%1:%2").arg(device.key).arg(linkName(device.link));
        parts << QStringLiteral("identifying[%1]").arg(pending.join(u' '));
        QStringList list;
        for (const Device &device : m_list)
            list << QStringLiteral("%1:%2:%3")
                        .arg(device.key)
                        .arg(device.serial, linkName(device.link));
        parts << QStringLiteral("listed[%1]").arg(list.join(u' '));
        QList<Key> working = m_working;
        std::sort(working.begin(), working.end());
        QStringList work;
        for (Key key : working)
            work << QString::number(key);
        parts << QStringLiteral("working[%1]").arg(work.join(u' '));
        parts << QStringLiteral("selected=%1").arg(m_selected);
        // Whenever a link is held, a retry waits or the attempt's device tells who it is, the
        // series runs; the series' own flags are read only while it does.
        parts << QStringLiteral("running=%1 link=%2 timer=%3 address=%4 byPerson=%5")
                     .arg(int(m_running))
                     .arg(int(m_linkHeld))
                     .arg(int(m_timerActive))
                     .arg(m_connectionAttemptAddress)
                     .arg(m_running ? QString::number(int(m_seriesDialledByPerson))
                                    : QStringLiteral("-"));
        parts << QStringLiteral("attemptDevice=%1").arg(m_attemptDevice);
        QList<Key> leftKeys = m_leftDevices.keys();
        std::sort(leftKeys.begin(), leftKeys.end());
        QStringList left;
        for (Key key : leftKeys)
            left << QStringLiteral("%1@%2").arg(key).arg(m_leftDevices.value(key));
        parts << QStringLiteral("left[%1]").arg(left.join(u' '));
        const bool countMatters = m_running && m_failuresBeforeNotice > 0 && !m_failuresNoticed;
        parts << QStringLiteral("failures=%1 noticed=%2")
                     .arg(countMatters ? QString::number(m_failedAttempts) : QStringLiteral("-"))
                     .arg(m_running ? QString::number(int(m_failuresNoticed))
                                    : QStringLiteral("-"));
        parts
            << QStringLiteral("returning=%1 lookingFor=%2").arg(m_returningSelection, lookingFor());
        QStringList memorySerials = m_autoConnectMemory.keys();
        memorySerials.sort();
        QStringList memory;
        for (const QString &serial : memorySerials)
            memory << serial + u':' + linkName(m_autoConnectMemory.value(serial));
        parts << QStringLiteral("reconnectOn[%1]").arg(memory.join(u' '));
        return parts.join(u'\n');
    }

private:
    enum class SelectedBy { Person, Program };
    struct Device
    {
        Key key = 0;
        Link link = Link::Usb; // the link it came on, and the active one once listed
        QString serial; // listed devices only
    };

    static QString linkName(Link link)
    {
        return link == Link::Usb ? QStringLiteral("usb") : QStringLiteral("wifi");
    }

    static Notice wifiFailure(const QString &title, const QString &text)
    {
        // The factory gave every notice the same origin.
        return Notice{ true, title, text, QStringLiteral("Wi-Fi connection"), 0 };
    }

    // `stillTrying`: the address of a series that goes on regardless; empty when none does.
    static Notice notAnAddressNotice(const QString &text, const QString &stillTrying)
    {
        QString message = QStringLiteral("\"%1\" is not a network address. Enter the IP address "
                                         "of the device, for example 192.168.192.2.")
                              .arg(text);
        if (!stillTrying.isEmpty())
            message += QStringLiteral(" Nimbrel Lab keeps trying %1.").arg(stillTrying);
        return wifiFailure(QStringLiteral("No Wi-Fi connection started"), message);
    }

    static Notice alreadyConnectedNotice(const QString &serialNumber)
    {
        return Notice{ false, QStringLiteral("Device already connected"),
                       QStringLiteral("Device \"%1\" is connected already; it is now the selected "
                                      "device.")
                           .arg(serialNumber),
                       QStringLiteral("Wi-Fi connection"), 0 };
    }

    static Notice leftDeviceLostNotice(const QString &address)
    {
        return wifiFailure(QStringLiteral("Wi-Fi device not connected"),
                           QStringLiteral("The device at %1 connected but did not tell who it is "
                                          "before another device was selected, and its "
                                          "connection has closed. Click \"Add Wi-Fi "
                                          "Connection\" to connect to it again.")
                               .arg(address));
    }

    qsizetype listedIndex(Key key) const
    {
        for (qsizetype i = 0; i < m_list.size(); ++i) {
            if (m_list.at(i).key == key)
                return i;
        }
        return -1;
    }
    qsizetype pendingIndex(Key key) const
    {
        for (qsizetype i = 0; i < m_pending.size(); ++i) {
            if (m_pending.at(i).key == key)
                return i;
        }
        return -1;
    }
    bool known(Key key) const { return listedIndex(key) >= 0 || pendingIndex(key) >= 0; }

    QString lookingFor() const
    {
        return m_running && !m_seriesDialledByPerson ? m_lookingFor : QString();
    }

    void insertNetworkOrvDevice(const QString &hostAddress, Effects &fx)
    {
        // Refused, with nothing said, while an attempt link is held.
        if (m_linkHeld)
            return;
        if (QHostAddress(hostAddress.trimmed()).isNull()) {
            fx.notices << notAnAddressNotice(hostAddress,
                                             m_running ? m_connectionAttemptAddress : QString());
            endAttemptIfNothingRuns(fx);
            return;
        }
        // A retry that was waiting is overtaken. An address given from outside starts a new
        // series; a device of the old one still telling who it is goes its own way.
        if (m_timerActive) {
            m_timerActive = false;
            fx.stopDial = true;
        }
        if (!m_retrying) {
            startSeries();
            m_attemptDevice = 0;
            m_seriesDialledByPerson = !m_lookingAgain;
        }
        m_connectionAttemptAddress = hostAddress;
        m_linkHeld = true;
        m_running = true;
        fx.dial = hostAddress;
    }

    void endAttemptIfNothingRuns(Effects &fx)
    {
        // The attempt shows while a link is dialled, its device tells who it is or a retry waits.
        if (!m_linkHeld && m_attemptDevice == 0 && !m_timerActive) {
            m_running = false;
            selectListedDeviceIfIdle(fx);
        }
    }

    void dropAttemptDevice(Effects &fx)
    {
        const Key device = m_attemptDevice;
        m_attemptDevice = 0;
        if (device == 0)
            return;
        // It must not turn up in the list afterwards, nor its loss start a retry.
        if (const qsizetype at = pendingIndex(device); at >= 0)
            m_pending.removeAt(at);
        m_working.removeAll(device);
        fx.dropDevices << device;
    }

    void countFailedAttempt(Effects &fx)
    {
        ++m_failedAttempts;
        if (!m_failuresNoticed && m_failuresBeforeNotice > 0
            && m_failedAttempts >= m_failuresBeforeNotice) {
            // Once for the whole series: the attempts go on, and the top bar shows them.
            m_failuresNoticed = true;
            fx.notices << wifiFailure(
                QStringLiteral("Wi-Fi device not reachable"),
                QStringLiteral("The device at %1 did not connect in %2 attempts. Nimbrel Lab "
                               "keeps trying until it connects or you click \"Abort attempt\" "
                               "in the top bar.")
                    .arg(m_connectionAttemptAddress)
                    .arg(m_failedAttempts));
        }
    }

    void retryLater(Effects &fx)
    {
        if (m_timerActive)
            return;
        m_timerActive = true;
        fx.retryLater = true;
        m_running = true;
    }

    void startSeries()
    {
        m_failedAttempts = 0;
        m_failuresNoticed = false;
    }

    void leaveSeries(Effects &fx)
    {
        // A device the series reached is no longer an attempt: it is listed when it answers, and
        // its loss fails no series; the person is told of that loss.
        if (m_attemptDevice != 0)
            m_leftDevices.insert(m_attemptDevice, m_connectionAttemptAddress);
        m_attemptDevice = 0;
        endSeries(fx);
    }

    void endSeries(Effects &fx)
    {
        // No retry may start an attempt afterwards. A held link is always the factory's, so the
        // factory's third way (invalidating a link a device owns) never happens.
        if (m_timerActive) {
            m_timerActive = false;
            fx.stopDial = true;
        }
        if (m_linkHeld) {
            m_linkHeld = false;
            fx.stopDial = true;
        }
        m_running = false;
    }

    // What is left of checkAutoConnect here: a wish to come back on a link is used up when the
    // device comes back on that link (and stays for a later removal otherwise).
    void checkAutoConnect(const QString &serial, Link link)
    {
        const auto remembered = m_autoConnectMemory.constFind(serial);
        if (remembered != m_autoConnectMemory.constEnd() && remembered.value() == link)
            m_autoConnectMemory.erase(remembered);
    }

    void selectDevice(Key device, SelectedBy by, Effects &fx)
    {
        if (device == m_selected)
            return;
        // The person's choice ends any series; the program's ends only its own re-dial.
        if (m_running && (by == SelectedBy::Person || !m_seriesDialledByPerson))
            leaveSeries(fx);
        // A selection made since the device left to restart stays.
        if (by == SelectedBy::Person)
            m_returningSelection.clear();
        m_selected = device;
    }

    void selectListedDeviceIfIdle(Effects &fx)
    {
        // No listed device out of reach: with none selected and no attempt, the one listed
        // longest is selected. While an attempt runs the place stays empty on purpose.
        if (m_selected != 0 || m_running || m_list.isEmpty())
            return;
        selectDevice(m_list.first().key, SelectedBy::Program, fx);
    }

    int m_failuresBeforeNotice;
    QList<Device> m_pending; // m_pendingDevices: still telling who they are
    QList<Device> m_list; // m_deviceList, in the order listed
    QList<Key> m_working;
    Key m_selected = 0;
    bool m_linkHeld = false; // m_connectionAttempt
    Key m_attemptDevice = 0;
    QHash<Key, QString> m_leftDevices;
    bool m_timerActive = false; // m_reconnectTimer
    bool m_retrying = false;
    bool m_lookingAgain = false;
    bool m_seriesDialledByPerson = false;
    QString m_returningSelection;
    int m_failedAttempts = 0;
    bool m_failuresNoticed = false;
    bool m_running = false; // m_connectionAttemptRunning
    QString m_connectionAttemptAddress;
    QHash<QString, Link> m_autoConnectMemory;
    // Not the factory's: which device a re-dial looks for, so that awaiting() can name it.
    QString m_lookingFor;
};
