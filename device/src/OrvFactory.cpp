#include "OrvFactory.h"

#include "DatalinkManager.h"
#include "DeviceAddress.h"
#include "DeviceSelection.h"
#include "ErrorHandler.h"
#include "Pelto.h"
#include "UsbDiscovery.h"
#include "WifiDatalink.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QLoggingCategory>
#include <QUrl>

Q_LOGGING_CATEGORY(lcOrvFactory, "Device.OrvFactory")

namespace {
// The address a device has in its own access-point network: where a device that lost its
// Wi-Fi link is looked for again when neither its own report nor its link tells where it was.
const QString directDeviceAddress = QStringLiteral("192.168.192.2");

void notifyWifiFailure(const QString &title, const QString &message)
{
    ErrorHandler::instance()->pushNotification(nimbrel::Warning, AbstractNotification::NimbrelLab,
                                               title, message, QStringLiteral("Wi-Fi connection"),
                                               QDateTime::currentDateTimeUtc());
}

// `stillTrying`: the address of a series that goes on regardless; empty when none does.
void notifyNotAnAddress(const QString &text, const QString &stillTrying)
{
    QString message = DeviceAddress::problem(text);
    if (!stillTrying.isEmpty())
        message += QStringLiteral(" Nimbrel Lab keeps trying %1.").arg(stillTrying);
    notifyWifiFailure(QStringLiteral("No Wi-Fi connection started"), message);
}

// Where the device's Wi-Fi link reached it; empty when it holds none. A device tells its own
// address only in its periodic state report, so one lost within the first report's interval
// (right after it came back from a restart, say) has told none: the address that was just
// used is the one to look for it at again, not the access-point address nobody gave.
QString dialledAddress(const OrvDevice *device)
{
    const auto *link
        = qobject_cast<const WifiDatalink *>(device->getDatalink(AbstractDataLink::WiFi));
    if (!link || link->getHostAddress().isNull())
        return QString();
    return link->getHostAddress().toString();
}

// The file dialog hands over local paths; as URLs they must keep saying "local file".
QUrl firmwareUrl(const QString &text)
{
    return QDir::isAbsolutePath(text) ? QUrl::fromLocalFile(text) : QUrl(text);
}
} // namespace

OrvFactory::OrvFactory(QObject *parent, const OrvFactorySettings &settings)
    : QObject(parent)
    , m_settings(settings)
    , m_rules(settings.failedAttemptsBeforeNotice)
{
    m_reconnectTimer.setSingleShot(true);
    // Never early: the wait between two attempts is a promise to the device (and to whoever
    // counts the attempts), and a coarse timer may end 5 % before its time.
    m_reconnectTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_reconnectTimer, &QTimer::timeout, this, &OrvFactory::handleReconnectTimerTimeOut);
    if (!m_settings.createWifiLink) {
        const WifiDatalinkSettings wifi = m_settings.wifi;
        m_settings.createWifiLink = [wifi](QObject *owner, const QHostAddress &address) {
            return new WifiDatalink(owner, address, true, true, wifi);
        };
    }
    if (m_settings.useUsb)
        startUsb();
}

OrvFactory::~OrvFactory()
{
    m_shuttingDown = true;
    // No new device may appear while the others go; a link handed over just before is still
    // on its way here as a queued call and is dropped by promoteToUSBOrvdevice.
    if (m_usb)
        m_usb->stopDiscovery();
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);

    m_reconnectTimer.stop();
    if (WifiDatalink *attempt = releaseAttempt(); attempt && attempt->parent() == this)
        delete attempt;
    deleteDevicesNow();

    if (m_usb) {
        // Each USB link handed its device back when it was deleted (queued); release them while
        // libusb still runs, then leave it.
        QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
        m_usb->shutdown();
        m_usb.reset();
    }
}

void OrvFactory::deleteDevicesNow()
{
    // Receivers of the active device must not keep a device that is about to go.
    if (m_selectedDevice) {
        m_selectedDevice = nullptr;
        emit SelectedDeviceChanged(nullptr);
        emit ActiveDeviceChanged(nullptr);
    }
    m_devices.clear();
    m_pendingDevices.clear();
    m_deviceList.clear();
    // Listed devices, and devices and links whose deferred deletion is still pending: a USB link
    // must never outlive the libusb context it points to.
    for (OrvDevice *device : findChildren<OrvDevice *>(QString(), Qt::FindDirectChildrenOnly)) {
        // Deleting a device makes its links report their end; nothing of that may come back
        // here as a removal or a reconnection.
        disconnect(device, nullptr, this, nullptr);
        delete device;
    }
    qDeleteAll(findChildren<USBDataLink *>(QString(), Qt::FindDirectChildrenOnly));
}

// --- USB --------------------------------------------------------------------------------------

void OrvFactory::startUsb()
{
    qRegisterMetaType<USBDataLink *>();
    const UsbDiscovery::Timing timing{ m_settings.usbFirstPassDelayMs,
                                       m_settings.usbPassIntervalMs };
    m_usb = std::make_unique<UsbDiscovery>(
        timing, [this](USBDataLink *link) { emit USBOrvdeviceDiscovered(link); }, thread());
    if (!m_usb->isAvailable()) {
        qCWarning(lcOrvFactory) << "Could not initialise USB driver.";
        m_usb.reset();
        return;
    }
    connect(this, &OrvFactory::USBOrvdeviceDiscovered, this, &OrvFactory::promoteToUSBOrvdevice,
            Qt::QueuedConnection);
    m_usb->start();
}

bool OrvFactory::isUsbAvailable() const
{
    return m_usb != nullptr;
}

int OrvFactory::usbDeviceCount() const
{
    return m_usb ? m_usb->knownDeviceCount() : 0;
}

bool OrvFactory::isUsbEventThreadRunning() const
{
    return m_usb && m_usb->isEventThreadRunning();
}

long OrvFactory::usbDiscoveryPasses() const
{
    return m_usb ? m_usb->passCount() : 0;
}

void OrvFactory::promoteToUSBOrvdevice(USBDataLink *datalink)
{
    if (datalink) {
        datalink->setParent(this);
        connect(datalink, &USBDataLink::DeleteUsb, this, &OrvFactory::deinitUSBDevice,
                Qt::QueuedConnection);
        if (m_shuttingDown) {
            delete datalink;
        } else if (datalink->claimDatalinkInterface()) {
            // Its destruction hands the device back, and discovery tries it again next pass.
            datalink->deleteLater();
        } else {
            promoteToOrvDevice(datalink);
        }
    }
    if (m_usb)
        m_usb->handOverDone();
}

void OrvFactory::deinitUSBDevice(void *devHandle, void *device, int interfaceNumber,
                                 void *transferIn, void *transferOut)
{
    if (!m_usb)
        return;
    m_usb->release(static_cast<libusb_device_handle *>(devHandle),
                   static_cast<libusb_device *>(device), interfaceNumber,
                   static_cast<libusb_transfer *>(transferIn),
                   static_cast<libusb_transfer *>(transferOut));
}

void OrvFactory::setConnectionAttempt(bool running)
{
    // What the top bar shows follows the selection rules; writing false is the person's abort
    // (of a dial, or of the wait for the selected device's restart), and a dial is started only
    // with an address.
    if (!running && (m_attemptShown || !m_shownAwaited.isEmpty()))
        cancelConnectionAttempt();
}

void OrvFactory::setConnectionAttemptAddress(const QString &address)
{
    if (m_rules.dialAddress() == address)
        return;
    // Refused here, as the dialog refuses it: a retry would dial nothing, or an address no
    // device answers from, and leave the attempt shown as running for good. A dial that runs goes
    // on with the address it has.
    const QString dialled = DeviceAddress::normalised(address);
    if (dialled.isEmpty()) {
        qCWarning(lcOrvFactory).noquote()
            << "Not a network address, attempt address not changed:" << address;
        notifyNotAnAddress(address, m_attemptShown ? m_rules.dialAddress() : QString());
        return;
    }
    // A corrected address is a new dial of the person's: the failures of the old one say
    // nothing about it.
    apply(m_rules.personDials(dialled));
}

void OrvFactory::autoConnectUpdated(bool checked)
{
    m_autoConnect = checked;
}

void OrvFactory::setWorkRunning(OrvDevice *device, const QString &work, bool running)
{
    // Work is told by the tools, which may hear of a device later than the factory: a report on a
    // device that is no longer listed would leave a set that nothing drops any more.
    if (!device || !m_devices.contains(device))
        return;
    QSet<QString> &works = m_works[device];
    if (running)
        works.insert(work);
    else
        works.remove(work);
    const bool working = !works.isEmpty();
    if (!working)
        m_works.remove(device);
    apply(m_rules.workChanged(keyOf(device), working));
}

// --- the selection rules' effects --------------------------------------------------------------

DeviceSelection::Key OrvFactory::keyOf(const OrvDevice *device)
{
    return reinterpret_cast<DeviceSelection::Key>(device);
}

OrvDevice *OrvFactory::deviceOf(DeviceSelection::Key key) const
{
    for (OrvDevice *device : m_devices) {
        if (keyOf(device) == key)
            return device;
    }
    for (OrvDevice *device : m_pendingDevices) {
        if (keyOf(device) == key)
            return device;
    }
    return nullptr;
}

void OrvFactory::apply(const DeviceSelection::Effects &fx)
{
    if (m_shuttingDown)
        return;
    if (fx.stopDial) {
        m_reconnectTimer.stop();
        if (WifiDatalink *link = releaseAttempt(); link && link->parent() == this)
            link->deleteLater();
    }
    for (DeviceSelection::Key key : fx.dropDevices) {
        // Cancelled while it told who it is: it must not turn up in the list afterwards, nor its
        // loss count anywhere. Its link closes with it.
        if (OrvDevice *device = deviceOf(key); device && m_pendingDevices.removeOne(device)) {
            disconnect(device, nullptr, this, nullptr);
            device->deleteLater();
        }
    }
    for (const auto &[serial, token] : fx.restartWaits) {
        if (!m_restartsWaitedFor.contains(serial))
            m_restartsWaitedFor << serial;
        QTimer::singleShot(m_settings.restartWaitMs, this, [this, serial = serial, token = token] {
            apply(m_rules.restartWaitOver(serial, token));
        });
    }
    if (fx.retryLater) {
        qCInfo(lcOrvFactory).noquote()
            << QStringLiteral("retrying to connect with: %1 (trying again in %2 ms)")
                   .arg(m_rules.dialAddress())
                   .arg(m_settings.reconnectDelayMs);
        m_reconnectTimer.start(m_settings.reconnectDelayMs);
    }
    WifiDatalink *dialled = fx.dial.isEmpty() ? nullptr : makeAttempt(fx.dial);
    const bool cannotStart = !fx.dial.isEmpty() && !dialled;
    for (const DeviceSelection::Key about : fx.withdraw)
        withdrawNotice(about);
    for (const DeviceSelection::Notice &notice : fx.notices) {
        qCInfo(lcOrvFactory).noquote() << notice.title << "-" << notice.text;
        // A newer way to a device replaces the older one in the person's list.
        if (notice.about)
            withdrawNotice(notice.about);
        const int listed = ErrorHandler::instance()->pushNotification(
            notice.warning ? nimbrel::Warning : nimbrel::Info, AbstractNotification::NimbrelLab,
            notice.title, notice.text, notice.origin, QDateTime::currentDateTimeUtc());
        if (notice.about && listed >= 0)
            m_wayNotices.insert(notice.about, listed);
    }
    showState();
    // Started last: a link that fails at once reports it while nothing else is left to do here.
    if (dialled)
        dialled->initialise();
    else if (cannotStart)
        apply(m_rules.dialCannotStart());
}

void OrvFactory::withdrawNotice(DeviceSelection::Key about)
{
    // Only that notice: the hub's keys are never reused, and one the person has cleared is
    // simply no longer there.
    const int listed = m_wayNotices.take(about);
    if (AbstractNotification *notice
        = listed > 0 ? ErrorHandler::instance()->takeNotification(listed) : nullptr)
        notice->deleteLater();
}

void OrvFactory::showState()
{
    // The selection first, so that the top bar goes from an attempt straight to its device.
    OrvDevice *selected = nullptr;
    if (const DeviceSelection::Key key = m_rules.selected())
        selected = key == keyOf(m_selectedDevice) ? m_selectedDevice.data() : deviceOf(key);
    if (!selected && m_rules.selected() && m_foreignSelection
        && keyOf(m_foreignSelection) == m_rules.selected())
        selected = m_foreignSelection;
    if (selected != m_selectedDevice) {
        m_selectedDevice = selected;
        emit SelectedDeviceChanged(selected);
        emit ActiveDeviceChanged(selected && selected->getIsConnected() ? selected : nullptr);
    }
    // A device waited for that is neither awaited nor back any more is left for good.
    for (qsizetype i = m_restartsWaitedFor.size() - 1; i >= 0; --i) {
        const QString serial = m_restartsWaitedFor[i];
        if (m_rules.awaiting(serial))
            continue;
        m_restartsWaitedFor.removeAt(i);
        bool back = false;
        for (const DeviceSelection::Key key : m_rules.listed())
            back = back || m_rules.serialOf(key) == serial;
        if (!back)
            emit RestartWaitEnded(serial);
    }
    if (m_shownAwaited != m_rules.heldSerial()) {
        m_shownAwaited = m_rules.heldSerial();
        emit AwaitedDeviceChanged();
    }
    QVariantMap ways;
    for (const DeviceSelection::Key key : m_rules.listed()) {
        const QString serial = m_rules.serialOf(key);
        if (const QString way = m_rules.wayTo(serial); !way.isEmpty())
            ways.insert(serial, way);
    }
    if (ways != m_shownWays) {
        m_shownWays = ways;
        emit WaysChanged();
    }
    if (m_shownAddress != m_rules.dialAddress()) {
        m_shownAddress = m_rules.dialAddress();
        emit ConnectionAttemptAddressChanged();
    }
    if (m_attemptShown != m_rules.dialRunning()) {
        m_attemptShown = m_rules.dialRunning();
        emit ConnectionAttemptChanged(m_attemptShown);
    }
}

// --- Wi-Fi connection attempts -------------------------------------------------------------

void OrvFactory::insertNetworkOrvDevice(QString hostAdress)
{
    // An address no single device answers from would be dialled again every retry delay for
    // good: refused as text that is no address is.
    const QString address = DeviceAddress::normalised(hostAdress);
    if (address.isEmpty()) {
        qCWarning(lcOrvFactory) << "Not a network address, no connection attempted:" << hostAdress;
        notifyNotAnAddress(hostAdress, m_attemptShown ? m_rules.dialAddress() : QString());
        return;
    }
    apply(m_rules.personDials(address));
}

WifiDatalink *OrvFactory::makeAttempt(const QString &text)
{
    WifiDatalink *link = m_settings.createWifiLink(this, QHostAddress(text));
    if (!link)
        qCWarning(lcOrvFactory) << "No Wi-Fi link could be made for" << text;
    else
        holdAttempt(link);
    return link;
}

void OrvFactory::holdAttempt(WifiDatalink *link)
{
    m_connectionAttempt = link;
    m_attemptConnections = {
        connect(link, &WifiDatalink::aboutToBeDeleted, this, &OrvFactory::connectionAttemptFailed),
        connect(link, &WifiDatalink::connectionSuccesful, this,
                &OrvFactory::connectionAttemptCompleted),
        connect(link, &AbstractDataLink::datalinkStateSignal, this,
                &OrvFactory::connectionAttemptStateChanged),
    };
}

WifiDatalink *OrvFactory::releaseAttempt()
{
    for (const QMetaObject::Connection &connection : std::as_const(m_attemptConnections))
        disconnect(connection);
    m_attemptConnections.clear();
    WifiDatalink *link = m_connectionAttempt;
    m_connectionAttempt = nullptr;
    return link;
}

void OrvFactory::connectionAttemptCompleted()
{
    qCInfo(lcOrvFactory) << "connection succeeded";
    if (!m_connectionAttempt)
        return;
    qCInfo(lcOrvFactory) << "promoting to orvdevice from wifi";
    WifiDatalink *link = releaseAttempt();
    // The attempt goes on until the device has said who it is (up to the link manager's
    // device-info wait); one that goes before it does failed this attempt.
    OrvDevice *device = promoteToOrvDevice(link);
    apply(m_rules.attemptReached(keyOf(device)));
    // Reported again now that the link manager listens: it asks for the device's identity.
    link->connected();
}

void OrvFactory::connectionAttemptStateChanged(AbstractDataLink::LinkType type,
                                               AbstractDataLink::DatalinkState state)
{
    Q_UNUSED(type);
    qCDebug(lcOrvFactory) << "connection state changed" << state;
    if (state == AbstractDataLink::Invalid) {
        qCInfo(lcOrvFactory) << "state invalid";
        connectionAttemptFailed();
    }
}

void OrvFactory::connectionAttemptFailed()
{
    qCInfo(lcOrvFactory) << "connection attempt failed";
    WifiDatalink *link = releaseAttempt();
    if (!link)
        return;
    if (link->parent() == this)
        link->deleteLater();
    if (!m_shuttingDown)
        apply(m_rules.attemptFailed());
}

void OrvFactory::handleReconnectTimerTimeOut()
{
    m_reconnectTimer.stop();
    apply(m_rules.retryDue());
}

void OrvFactory::cancelConnectionAttempt()
{
    qCInfo(lcOrvFactory) << "cancel connection command Orvfactory";
    apply(m_rules.personAborts());
}

void OrvFactory::promoteToWIFIOrvDevice(WifiDatalink *datalink)
{
    promoteToOrvDevice(datalink);
}

// --- devices --------------------------------------------------------------------------------

OrvDevice *OrvFactory::promoteToOrvDevice(AbstractDataLink *datalink)
{
    auto *device = new OrvDevice(this);
    if (auto *manager = device->property("datalinkManager").value<DatalinkManager *>())
        manager->setTimings(m_settings.timings);
    connect(device, &OrvDevice::DeviceInfoUpdated, this, &OrvFactory::orvDeviceConnectedCallback,
            Qt::ConnectionType(Qt::DirectConnection | Qt::UniqueConnection));
    connect(device, &OrvDevice::RequestDeleteSelf, this, &OrvFactory::removeDevice,
            Qt::ConnectionType(Qt::DirectConnection | Qt::UniqueConnection));
    const bool wifi = datalink->getLinkType() == AbstractDataLink::WiFi;
    m_pendingDevices.append(device);
    // Known to the rules before its link can say anything; a dial's device is reported by the
    // dial itself, with what it reached.
    if (!wifi)
        apply(m_rules.deviceAppears(keyOf(device), DeviceSelection::Link::Usb));
    device->addDatalink(datalink);
    if (wifi)
        device->wifiPending = true;
    return device;
}

void OrvFactory::orvDeviceConnectedCallback(OrvDevice *orvDevice, OrvDevice::DeviceType type,
                                            AbstractDataLink::LinkType linkType)
{
    qCInfo(lcOrvFactory) << "Device found:" << orvDevice->getSerialNumber();
    OrvDevice *listedAs = nullptr;
    bool alreadyLinked = false;
    bool listChanged = false;
    if (AbstractDataLink *link = orvDevice->getDatalink(linkType)) {
        if (OrvDevice *known = findDevice(orvDevice->getSerialNumber())) {
            listedAs = known;
            alreadyLinked = known->addDatalink(link) != 0;
            if (!alreadyLinked) {
                qCInfo(lcOrvFactory) << "Coupled";
                if (checkAutoConnect(known->getSerialNumber(), linkType)
                    && known->getActiveDatalink() == AbstractDataLink::None)
                    known->setActiveDatalink(linkType);
            } else {
                qCInfo(lcOrvFactory) << "Device" << known->getSerialNumber() << "has a" << linkType
                                     << "link already; the new one is dropped";
            }
        } else if (type == OrvDevice::Pelto) {
            Pelto *pelto = buildPelto(orvDevice);
            listedAs = pelto;
            listChanged = true;
            if (checkAutoConnect(pelto->getSerialNumber(), linkType))
                pelto->setActiveDatalink(linkType);
            // Back on any link, its restart is over: a wish for another link must not outlive
            // it and choose a link for a later, unrelated return.
            m_autoConnectMemory.remove(pelto->getSerialNumber());
        } else {
            qCInfo(lcOrvFactory) << "Ignoring device" << orvDevice->getSerialNumber() << "of family"
                                 << type;
        }
    }
    const DeviceSelection::Effects fx = m_rules.deviceIdentified(
        keyOf(orvDevice), orvDevice->getSerialNumber(), keyOf(listedAs), alreadyLinked);
    dropPendingDevice(orvDevice);
    apply(fx);
    if (listChanged)
        emit DeviceListChanged(m_deviceList);
    if (linkType == AbstractDataLink::WiFi)
        emit wifiConnectionEstablished();
}

Pelto *OrvFactory::buildPelto(OrvDevice *source)
{
    auto *pelto = new Pelto(source);
    pelto->setWifiLinkSettings(m_settings.wifi);
    pelto->setExternalModePort(m_settings.externalModePort);
    m_devices.append(pelto);
    m_deviceList.append(pelto);

    connect(pelto, &OrvDevice::FocusOnThisDevice, this, &OrvFactory::setSelectedDevice);
    connect(pelto, &OrvDevice::DeviceConnectStateUpdated, this,
            &OrvFactory::deviceConnectionChanged);
    connect(pelto, &OrvDevice::RequestDeleteSelf, this, &OrvFactory::removeDevice,
            Qt::UniqueConnection);
    connect(pelto, &Pelto::IsConnectedSignal, this, [this](Pelto *self, bool isConnected) {
        if (isConnected) {
            m_announced.insert(self);
            m_toldUsbNotTaken.remove(self->getSerialNumber());
            withdrawLinkNotTaken(self->getSerialNumber(), self->getActiveDatalink());
        } else {
            m_announced.remove(self);
        }
        emit orvDeviceConnected(self, isConnected);
    });
    connect(pelto, &OrvDevice::SetInterfaceUnanswered, this, &OrvFactory::tellLinkNotTaken);
    connect(this, &OrvFactory::TempUploadFirmware, pelto,
            [pelto](const QString &fw) { pelto->tempUploadFirmware(firmwareUrl(fw)); });
    connect(pelto, &OrvDevice::AddToAutoConnectSignal, this, &OrvFactory::addToAutoConnect,
            Qt::DirectConnection);
    return pelto;
}

OrvDevice *OrvFactory::findDevice(const QString &serialNumber) const
{
    for (OrvDevice *device : m_devices) {
        if (device->getSerialNumber() == serialNumber)
            return device;
    }
    return nullptr;
}

void OrvFactory::tellLinkNotTaken(OrvDevice *device, AbstractDataLink::LinkType link)
{
    const QString serial = device->getSerialNumber();
    const bool usb = link == AbstractDataLink::USB;
    if (usb && m_toldUsbNotTaken.contains(serial))
        return;
    if (usb)
        m_toldUsbNotTaken.insert(serial);
    const QString seconds = QString::number(m_settings.timings.setInterfaceTimeoutMs / 1000.0);
    const QString text = usb
        ? QStringLiteral("Device \"%1\" did not answer the request to use its USB connection "
                         "within %2 s, so Nimbrel Lab let it go. It is tried again while it "
                         "stays plugged in; unplug it and plug it in again if this goes on.")
              .arg(serial, seconds)
        : QStringLiteral("Device \"%1\" did not answer the request to use its Wi-Fi "
                         "connection within %2 s, so Nimbrel Lab ended the connection. Connect "
                         "it again to try once more.")
              .arg(serial, seconds);
    const QString title = usb ? QStringLiteral("USB connection ended")
                              : QStringLiteral("Wi-Fi connection ended");
    qCWarning(lcOrvFactory).noquote() << title << "-" << text;
    const int listed = ErrorHandler::instance()->pushNotification(
        nimbrel::Warning, AbstractNotification::NimbrelLab, title, text,
        usb ? QStringLiteral("USB connection") : QStringLiteral("Wi-Fi connection"),
        QDateTime::currentDateTimeUtc());
    if (listed > 0)
        m_linkNotTakenNotices.insert({ serial, int(link) }, listed);
}

void OrvFactory::withdrawLinkNotTaken(const QString &serial, AbstractDataLink::LinkType link)
{
    // The device has since taken that link: the notice that it did not is old news. Only that
    // notice goes; one the person cleared is simply no longer there.
    const int listed = m_linkNotTakenNotices.take({ serial, int(link) });
    if (AbstractNotification *notice
        = listed > 0 ? ErrorHandler::instance()->takeNotification(listed) : nullptr)
        notice->deleteLater();
}

void OrvFactory::dropPendingDevice(OrvDevice *device)
{
    if (!m_pendingDevices.isEmpty()) {
        QStringList serials;
        for (const OrvDevice *pending : std::as_const(m_pendingDevices))
            serials << pending->getSerialNumber();
        qCDebug(lcOrvFactory) << "Pending devices:" << serials;
    }
    if (!m_pendingDevices.removeOne(device))
        return;
    // A link that was not taken over dies with its temporary device.
    device->deleteLater();
    qCDebug(lcOrvFactory) << "removed from pending";
}

bool OrvFactory::checkAutoConnect(const QString &serialNumber, AbstractDataLink::LinkType linkType)
{
    const auto remembered = m_autoConnectMemory.constFind(serialNumber);
    if (remembered != m_autoConnectMemory.constEnd() && remembered.value() == linkType) {
        m_autoConnectMemory.erase(remembered);
        return true;
    }
    return m_autoConnect;
}

void OrvFactory::addToAutoConnect(OrvDevice *device, AbstractDataLink::LinkType linkType)
{
    if (!device)
        return;
    // Said in the notice if it does not come back: after an update, or after an application was
    // uploaded to it.
    const auto *pelto = qobject_cast<const Pelto *>(device);
    const bool application = pelto && pelto->updateService()
        && pelto->updateService()->command() == SoftwareUpdate::AppBinary;
    apply(m_rules.deviceWillRestart(keyOf(device),
                                    application ? DeviceSelection::Restart::AfterApplication
                                                : DeviceSelection::Restart::AfterUpdate));
    // The first wish stays: a device restarting twice comes back on the link it left first.
    if (m_autoConnectMemory.contains(device->getSerialNumber()))
        return;
    m_autoConnectMemory.insert(device->getSerialNumber(), linkType);
}
void OrvFactory::setSelectedDevice(OrvDevice *device)
{
    // Whatever the person set is the selected device, a device of no factory included.
    if (device && !m_devices.contains(device) && !m_pendingDevices.contains(device))
        m_foreignSelection = device;
    apply(m_rules.personSelects(keyOf(device)));
}

void OrvFactory::removeDevice(OrvDevice *dev)
{
    // A device reports its end more than once (its active link went, then no link is left); only
    // the first report removes it.
    if (!dev || m_shuttingDown || (!m_devices.contains(dev) && !m_pendingDevices.contains(dev))) {
        qCDebug(lcOrvFactory) << "Ignoring removal of a device that is not listed";
        return;
    }
    if (m_deviceList.size() > 1)
        qCDebug(lcOrvFactory) << " More than 1 dev";

    // Why it goes decides whether it is looked for: it asked to be connected again when it comes
    // back (an update finished), or its Wi-Fi link was lost; unplugged, or disconnected by the
    // person, it is not.
    using Leaving = DeviceSelection::Leaving;
    Leaving why = dev->reconnectOnLoss ? Leaving::Unplugged : Leaving::ClosedByPerson;
    QString reconnectAddress;
    const bool lostOverWifi
        = dev->getActiveDatalink() == AbstractDataLink::WiFi && dev->reconnectOnLoss;
    if (lostOverWifi || dev->wifiPending) {
        if (const auto *pelto = qobject_cast<const Pelto *>(dev))
            reconnectAddress = pelto->getIpAddress();
        if (dev->wifiPending)
            qCInfo(lcOrvFactory)
                << "device lost wifi connection before protocol connection was completed";
        if (reconnectAddress.isEmpty() || reconnectAddress.contains(QLatin1String("0.0.0.0")))
            reconnectAddress = dialledAddress(dev);
        if (reconnectAddress.isEmpty())
            reconnectAddress = directDeviceAddress;
        why = Leaving::LinkLost;
    }
    // Whether it goes to restart is the rules' to say: they kept what it said before it went.

    const QString serial = dev->getSerialNumber();
    const DeviceSelection::Effects fx = m_rules.deviceGone(keyOf(dev), why, reconnectAddress);
    if (auto *pelto = qobject_cast<Pelto *>(dev))
        m_deviceList.removeAll(pelto);
    const bool listed = m_devices.removeAll(dev) > 0;
    m_pendingDevices.removeAll(dev);
    m_works.remove(dev);
    // Those that heard it connected hear it go: a device that loses its links is removed here
    // before it tells its own end, which this factory would no longer pass on (the log and update
    // lists would go on showing a device that went).
    const bool announced = m_announced.remove(dev);
    disconnect(dev, nullptr, this, nullptr);
    if (announced)
        emit orvDeviceConnected(dev, false);
    dev->deleteLater();
    apply(fx);
    // The person's word is taken whatever the device was about to do: one the person
    // disconnected is not waited for, even when its going was taken for an update's restart
    // (its upload's last byte out, or its verdict read), and nothing else would end that wait.
    if (listed && why == Leaving::ClosedByPerson && !m_rules.awaiting(serial))
        emit RestartWaitEnded(serial);
    if (listed)
        emit DeviceListChanged(m_deviceList);
    if (!reconnectAddress.isEmpty() && m_rules.awaiting(serial))
        qCInfo(lcOrvFactory) << "Reconnect with" << reconnectAddress;
}
void OrvFactory::deviceConnectionChanged(OrvDevice *dev, bool isConnected)
{
    Q_UNUSED(isConnected);
    if (!dev || dev != m_selectedDevice)
        return;
    emit ActiveDeviceChanged(dev->getIsConnected() ? dev : nullptr);
}
