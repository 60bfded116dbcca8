// The selection rules' part that says where a device is in this window and how to reach it:
// which device is selected once the others have settled, the way to each device beside it, and
// what the person is told about either.
#include "DeviceSelection.h"

namespace {
// How this window disconnects a device with these links: a USB device by its cable (the window
// has no button for it), a Wi-Fi device by the top bar's button while the top bar names it.
QString howToDisconnect(int links, int usbBit, int wifiBit)
{
    const bool usb = links & usbBit;
    const bool wifi = links & wifiBit;
    if (usb && wifi)
        return QStringLiteral("unplug its USB cable and click \"Disconnect Wi-Fi\" in the top bar");
    if (usb)
        return QStringLiteral("unplug its USB cable");
    return QStringLiteral("click \"Disconnect Wi-Fi\" in the top bar");
}

QString origin(bool overWifi)
{
    return overWifi ? QStringLiteral("Wi-Fi connection") : QStringLiteral("USB connection");
}
} // namespace

QString DeviceSelection::wayTo(const QString &serial) const
{
    const Device *device = listedSerial(serial);
    if (!device || device->key == m_selected || (!m_selected && heldSerial().isEmpty()))
        return QString();
    return wayText(wayFor(device->key));
}

QString DeviceSelection::wayText(const QList<WayStep> &way)
{
    // Every device to disconnect is named with how, so the words hold whichever of them the top
    // bar names when the person reads them; "Abort attempt" covers one the top bar shows
    // restarting, so its restart and return change nothing of the way.
    QStringList steps;
    for (const WayStep &step : way)
        steps << QStringLiteral("\"%1\" (%2)")
                     .arg(step.serial, howToDisconnect(step.links, UsbBit, WifiBit));
    if (steps.isEmpty())
        return QString();
    return QStringLiteral("disconnect %1. If the top bar shows %2 as \"Restarting\", click "
                          "\"Abort attempt\" instead.")
        .arg(steps.join(QStringLiteral(", then ")),
             steps.size() == 1 ? QStringLiteral("it") : QStringLiteral("one of them"));
}

QList<DeviceSelection::WayStep> DeviceSelection::wayFor(Key key) const
{
    // The window has no list to choose a device from: the selection moves to the device listed
    // longest when the selected one goes, so the way to this one leads past the selected device
    // (or the one the top bar shows restarting) and then every device listed before it.
    QList<WayStep> way;
    if (const Away *held = heldAway())
        way << WayStep{ held->serial, held->links };
    else if (const Device *selected = find(m_selected); selected && selected->listed)
        way << WayStep{ selected->serial, selected->links };
    for (const Device &other : m_devices) {
        if (key && other.key == key)
            break;
        if (other.listed && other.key != m_selected)
            way << WayStep{ other.serial, other.links };
    }
    return way;
}

void DeviceSelection::place(Effects &fx, Key key, const Away *back, bool dialledByPerson,
                            bool alreadyListed)
{
    if (key == m_selected)
        return;
    // Taking the selection from a device is the program's to do only for a device given its
    // place back, or a listed device the person dialled again (they look for it), and never from
    // a device the person works on. A new device beside the selected one is told.
    // While the selected device restarts, nothing takes its place.
    bool take = !m_selected && heldSerial().isEmpty();
    if (m_selected && !isWorking(m_selected)) {
        if (back)
            take = back->reclaim;
        else if (dialledByPerson && alreadyListed)
            take = true;
    }
    // One not taken is told by settle(), with every other device whose way changed.
    if (take)
        select(fx, key);
}

void DeviceSelection::tell(Effects &fx, Key key)
{
    Device *device = find(key);
    if (!device)
        return;
    device->way = wayFor(key);
    fx.notices << Notice{ false, QStringLiteral("Device connected"),
                          QStringLiteral("Device \"%1\" is connected. Nimbrel Lab works with one "
                                         "device at a time: to work with \"%1\", %2")
                              .arg(device->serial, wayText(device->way)),
                          origin(device->link == Link::Wifi), key };
}

void DeviceSelection::tellGivenUp(Effects &fx, const Away &away)
{
    const QString where
        = away.address.isEmpty() ? QString() : QStringLiteral(" at %1").arg(away.address);
    // A Wi-Fi connection is offered only while no device is selected: the way back to a Wi-Fi
    // device leads past every device listed now. A USB device is plugged in whatever is selected.
    const QList<WayStep> past = away.overWifi ? wayFor(0) : QList<WayStep>();
    const QString again = past.isEmpty()
        ? QStringLiteral("connect it again to go on.")
        : QStringLiteral("to connect it again, first ") + wayText(past);
    // Not "after its restart": a device that went before its update's verdict was read may as
    // well have been unplugged.
    const QString done = away.after == Restart::AfterApplication
        ? QStringLiteral("after an application was uploaded to it")
        : QStringLiteral("after its update");
    fx.notices << Notice{ true, QStringLiteral("Device did not come back"),
                          QStringLiteral("Device \"%1\"%2 went away %3 and did not come back. "
                                         "Nimbrel Lab stopped waiting for it; %4")
                              .arg(away.serial, where, done, again),
                          origin(away.overWifi), 0 };
}

void DeviceSelection::select(Effects &fx, Key key)
{
    m_selected = key;
    // Shown in the top bar: what the person was told about reaching it is moot, and if it loses
    // that place, it is told the way back.
    if (Device *device = find(key); device && !device->way.isEmpty()) {
        device->way.clear();
        fx.withdraw << key;
    }
}

void DeviceSelection::settle(Effects &fx)
{
    // Nothing selected while a device is listed would leave that device out of reach; but the
    // device the person works with keeps its place while it restarts.
    if (!m_selected && heldSerial().isEmpty()) {
        for (const Device &device : std::as_const(m_devices)) {
            if (device.listed) {
                select(fx, device.key);
                break;
            }
        }
    }
    // Every other listed device has been told a way to it that the window still offers: a new
    // device beside, one the selection was taken from, and one whose way went with a device
    // that left or is on other links now are told (again).
    for (const Device &device : std::as_const(m_devices)) {
        if (device.listed && device.key != m_selected && !followable(device.way))
            tell(fx, device.key);
    }
}

bool DeviceSelection::followable(const QList<WayStep> &way) const
{
    // The steps still to do: those of devices that are neither listed nor shown restarting are
    // done. Each one left must still be disconnected as it was told, and the first must be the
    // device the top bar names, connected or restarting.
    const Away *held = heldAway();
    bool first = true;
    for (const WayStep &step : way) {
        const Device *device = listedSerial(step.serial);
        const bool restarting = !device && held && held->serial == step.serial;
        if (!device && !restarting)
            continue;
        if ((device ? device->links : held->links) != step.links)
            return false;
        if (first && !(restarting || (!held && device->key == m_selected)))
            return false;
        first = false;
    }
    return !first;
}

const DeviceSelection::Device *DeviceSelection::listedSerial(const QString &serial) const
{
    for (const Device &device : m_devices) {
        if (device.listed && device.serial == serial)
            return &device;
    }
    return nullptr;
}

const DeviceSelection::Away *DeviceSelection::heldAway() const
{
    if (m_selected)
        return nullptr;
    for (const Away &away : m_away) {
        if (away.why == Why::Restarting && away.reclaim)
            return &away;
    }
    return nullptr;
}

bool DeviceSelection::restartDialOnly(const QString &address) const
{
    bool any = false;
    for (const Away &away : m_away) {
        if (away.address != address)
            continue;
        if (away.why != Why::Restarting)
            return false;
        any = true;
    }
    return any;
}
