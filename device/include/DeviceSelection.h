#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QtGlobal>

// Which device is selected, which Wi-Fi dial runs and when it ends, and what the person is told
// about either: the whole state of those decisions, each decision a function of that state and
// one event. The device factory owns the links and the device objects, reports every event here
// and carries out the effects it gets back; it decides nothing about the selection itself. No Qt
// object, no timer, no I/O: every order of events can be walked in a test.
//
// Devices are named by keys the caller picks (the factory: the object's address): an identifying
// device has the key of its temporary object, a listed one the key of its Pelto.
//
// The rules, and where they depart from the older ones:
// - The selection. The first device listed, and any device listed while none is selected, becomes
//   the selected one; when the selected device goes, the device listed longest takes its place.
//   The program takes the selection from a selected device only for a device that takes its place
//   back (below) or for the device the person dialled, and never from a device the person is
//   working on (an update, upload, download or monitoring running on it). A listed device that is
//   not selected is told to the person, with what to do in this window to work with it, so no
//   connected device is out of reach without a word: each device to disconnect first, with how
//   this window disconnects it (its USB cable, the top bar's "Disconnect Wi-Fi"), and "Abort
//   attempt" for one the top bar shows restarting. The way is kept as steps, and a device whose
//   way the window no longer offers (a device to disconnect is now on another link, the selected
//   one is another) is told again with the new way, and only then: a device to disconnect that
//   restarts and comes back changes nothing of it. A notice about a device that left or is
//   selected now is withdrawn, as is the older one when a device is told again.
// - Dials. The person's dial and the re-dials of devices that went (below) share one Wi-Fi attempt
//   and one address at a time: each failure waits the retry delay and dials that address again; a
//   dial of another address is refused (and said) until that one ends, but for a correction of
//   the person's own address between two tries. The window never has two
//   addresses to dial (the person dials only while no device is selected and no dial runs), so
//   there is no turn between addresses to keep. While
//   any dial runs the top bar shows it and its button ends every one of them ("Abort attempt"),
//   whatever is selected: the older rule that kept the Wi-Fi button disabled while a USB device
//   was selected left a dial nobody could end. A dial the person started ends when its device is
//   listed and in reach, when the person aborts, or with a notice naming the address and why:
//   another device chosen by the person (selecting still ends the person's dial), a device of
//   another family, a link that cannot be made.
//   The device the dial reaches is selected when none is, or when it was listed already (the
//   person looks for it); a new device beside the selected one is told.
//   A device that appears meanwhile ends no dial, and the selected device's going does not end
//   the person's dial (the older rule did): the dial is the person's, shown with its way to end it.
//   A device listed beside the selected one is told how to reach it in this window: the window has
//   no device list, and the selection goes to the device listed longest, so the way is to
//   disconnect the selected device, then every device listed before it ("Abort attempt" for the
//   selected device while it restarts).
// - Devices that go and come back. A device that leaves to restart after an update (it said so
//   before it went: what it said is kept with the device and ends with it, so a later unplug of
//   the same device back on another link is not taken for a restart) is remembered until it is
//   listed again, the person aborts, or the restart wait runs out (the person is told it was given
//   up): over Wi-Fi it is dialled again meanwhile, over USB it is waited for. Its dial failing is
//   its restart, told by the give-up, not as an unreachable device. The selected device
//   keeps the selection through its restart: the top bar names it as restarting and no other
//   device is selected meanwhile (the older rule handed the pages to the device beside it for
//   the seconds of the restart); "Abort attempt" ends the wait. A selected Wi-Fi device whose link
//   was lost is dialled again until it answers or the person aborts. On its return such a device
//   takes the selection back if it was selected when it went, the person chose no other device
//   since, and the person is not working on the one selected meanwhile; otherwise they are told it
//   is connected. Nothing of it is remembered after that, so a later plug-in is a new device.
class DeviceSelection
{
public:
    using Key = quintptr;
    enum class Link { Usb, Wifi };
    // What a device that says it restarts had done: after either it goes to restart.
    enum class Restart { AfterUpdate, AfterApplication };
    enum class Leaving {
        Unplugged, // gone from the bus, or its link ended by the device
        LinkLost, // a Wi-Fi link lost that the device did not end on purpose
        Restarting, // leaving to restart after an update, asking to be connected again
        ClosedByPerson, // the person disconnected it
    };

    struct Notice
    {
        bool warning = true;
        QString title;
        QString text;
        QString origin; // the connection it comes from: "USB connection" or "Wi-Fi connection"
        // The device a "Device connected" notice gives the way to: a newer notice about it
        // replaces this one. 0: none.
        Key about = 0;
    };

    // What the caller carries out after an event, in this order: end the running dial (its link
    // and its retry wait), delete identifying devices nobody waits for any more, dial an address
    // now or start the retry wait, start the give-up wait of a restarting device, tell the person.
    struct Effects
    {
        bool stopDial = false;
        QList<Key> dropDevices;
        QString dial;
        bool retryLater = false;
        QList<QPair<QString, int>> restartWaits; // serial, token for restartWaitOver
        // The notices about these devices no longer apply (the device left, or is selected now):
        // taken from the person's list before the notices below are given.
        QList<Key> withdraw;
        QList<Notice> notices;
    };

    // The top bar's dial and device parts and its Wi-Fi button, from three facts; the QML top bar
    // computes the same from the same facts (one table of cases checks both).
    struct TopBarFacts
    {
        bool hasDevice = false;
        bool wifiConnected = false; // the selected device's Wi-Fi link is connected
        bool attempt = false; // a dial runs
        bool awaited = false; // the selected device restarts and is waited for
    };
    struct TopBar
    {
        bool attemptShown = false;
        bool deviceShown = false; // its name and status
        QString buttonText;
        bool buttonEnabled = false;
        QString buttonScheme; // its colours: "red" or "black"
        QString action; // "abort", "disconnect" or "discover"
    };
    static TopBar topBarFor(const TopBarFacts &facts);

    explicit DeviceSelection(int failedAttemptsBeforeNotice = 15);

    // --- events ---------------------------------------------------------------------------
    Effects personDials(const QString &address);
    Effects personAborts();
    Effects personSelects(Key device);
    Effects attemptFailed();
    // The running dial's link could not even be made: that address is not dialled any more.
    Effects dialCannotStart();
    // The running dial reached a device, which now tells who it is under `device`.
    Effects attemptReached(Key device);
    // A device appeared on another way than a dial (USB), and tells who it is under `device`.
    Effects deviceAppears(Key device, Link link);
    // An identifying device told who it is: listed under `listedAs` (a new listing, or the
    // device already listed with that serial, which took the link over), or not listed at all
    // (0: another family). `alreadyLinked`: the listed device had that kind of link already.
    Effects deviceIdentified(Key device, const QString &serial, Key listedAs, bool alreadyLinked);
    // An identifying or listed device went. `redialAddress`: where a lost Wi-Fi device is looked
    // for again (empty: nowhere).
    Effects deviceGone(Key device, Leaving why, const QString &redialAddress = QString());
    Effects workChanged(Key device, bool working);
    // The listed device said it restarts (an update finished) and asked to be connected again
    // when it is back: when it goes, it goes to restart.
    Effects deviceWillRestart(Key device, Restart after = Restart::AfterUpdate);
    Effects retryDue();
    Effects restartWaitOver(const QString &serial, int token);

    // --- state ----------------------------------------------------------------------------
    Key selected() const { return m_selected; }
    bool dialRunning() const { return m_phase != Phase::Idle; }
    // The address dialled now or next; the last one when no dial runs.
    QString dialAddress() const { return m_address; }
    // The person's own dial, while it runs; empty otherwise.
    QString personDial() const { return m_personDial.address; }
    // A device that went and is waited for or dialled again.
    bool awaiting(const QString &serial) const;
    // The selected device while it restarts: no device is selected meanwhile, and the top bar
    // names this one. Empty otherwise.
    QString heldSerial() const;
    QList<Key> listed() const;
    bool isWorking(Key device) const;
    QString serialOf(Key device) const;
    TopBar topBar(bool selectedWifiConnected) const;
    // The way to the listed device with that serial in this window, as its notice says it
    // ("disconnect ..."); empty for the selected device and a device not listed.
    QString wayTo(const QString &serial) const;
    // The whole state as text, the same for the same state (the walk's state identity).
    QString describe() const;

private:
    enum class Phase { Idle, Dialling, Reached, Waiting };
    enum class Why { Person, Lost, Restarting };
    // The links a device is listed with: how this window disconnects it.
    enum LinkBit { UsbBit = 1, WifiBit = 2 };
    // A device to disconnect on the way to another, as the person was told.
    struct WayStep
    {
        QString serial;
        int links = 0;
    };
    struct Device
    {
        Key key = 0;
        Link link = Link::Usb; // the one it came on first
        int links = 0;
        QString serial; // empty while it tells who it is
        bool listed = false;
        bool working = false;
        QList<WayStep> way; // the steps the person was told to reach it; empty: not told
        bool restarts = false; // said it restarts; its going is a restart
        Restart after = Restart::AfterUpdate;
    };
    struct Target
    {
        QString address;
        int failures = 0;
        bool noticed = false;
    };
    struct Away
    {
        QString serial;
        QString address; // dialled again; empty: waited for (USB)
        bool overWifi = false; // went over Wi-Fi: reached again by a dial only
        int links = 0; // as it was listed when it went
        Restart after = Restart::AfterUpdate;
        Why why = Why::Restarting;
        bool reclaim = false; // it was selected when it went, and no other was chosen since
        int token = 0; // of its give-up wait; 0: none
        Target dial;
    };

    Device *find(Key key);
    const Device *find(Key key) const;
    void removeDevice(Key key);
    Target *targetFor(const QString &address);
    bool awayWants(const QString &address) const;
    bool wanted() const;
    void dial(Effects &fx, const QString &address);
    void retryLater(Effects &fx);
    void stopUnwanted(Effects &fx);
    void dropReached(Effects &fx);
    void countFailure(Effects &fx);
    bool takeAway(const QString &serial, Away *away);
    // Ends the looking for devices at the address; those that had left to restart are given up,
    // returned so that they can be told once the selection has settled.
    QList<Away> dropAwaysAt(const QString &address);
    void tellGivenUp(Effects &fx, const Away &away);
    void place(Effects &fx, Key key, const Away *back, bool dialledByPerson, bool alreadyListed);
    void tell(Effects &fx, Key key);
    // The devices to disconnect, in their order, to reach `key` (0: to have none selected).
    QList<WayStep> wayFor(Key key) const;
    static QString wayText(const QList<WayStep> &way);
    bool followable(const QList<WayStep> &way) const;
    const Device *listedSerial(const QString &serial) const;
    const Away *heldAway() const;
    bool restartDialOnly(const QString &address) const;
    void select(Effects &fx, Key key);
    void settle(Effects &fx);

    int m_failuresBeforeNotice;
    QList<Device> m_devices; // identifying ones, and listed ones in the order they were listed
    Key m_selected = 0;
    Target m_personDial;
    QList<Away> m_away;
    Phase m_phase = Phase::Idle;
    QString m_address;
    Key m_reached = 0;
    int m_nextToken = 1;
};
