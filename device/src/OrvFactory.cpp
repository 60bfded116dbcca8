#include "OrvFactory.h"

#include "DatalinkManager.h"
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

// Host names are not looked up: a device is reached by its IP address only.
bool isNetworkAddress(const QString &text)
{
    return !QHostAddress(text.trimmed()).isNull();
}

// `stillTrying`: the address of a series that goes on regardless; empty when none does.
void notifyNotAnAddress(const QString &text, const QString &stillTrying)
{
    QString message = QStringLiteral("\"%1\" is not a network address. Enter the IP address of "
                                     "the device, for example 192.168.192.2.")
                          .arg(text);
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

// A dial that reached a device listed already: the person is told where it is, not left with a
// dial that seemingly did nothing.
void notifyAlreadyConnected(const QString &serialNumber)
{
    ErrorHandler::instance()->pushNotification(
        nimbrel::Info, AbstractNotification::NimbrelLab, QStringLiteral("Device already connected"),
        QStringLiteral("Device \"%1\" is connected already; it is now the selected device.")
            .arg(serialNumber),
        QStringLiteral("Wi-Fi connection"), QDateTime::currentDateTimeUtc());
}

// A device a connection attempt reached, lost before it said who it is after the attempt was left
// for another device: nothing dials it again by itself.
void notifyLeftDeviceLost(const QString &address)
{
    notifyWifiFailure(QStringLiteral("Wi-Fi device not connected"),
                      QStringLiteral("The device at %1 connected but did not tell who it is "
                                     "before another device was selected, and its connection has "
                                     "closed. Click \"Add Wi-Fi Connection\" to connect to it "
                                     "again.")
                          .arg(address));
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
    m_leftDevices.clear();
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
    if (m_connectionAttemptRunning == running)
        return;
    m_connectionAttemptRunning = running;
    emit ConnectionAttemptChanged(running);
}

void OrvFactory::setConnectionAttemptAddress(const QString &address)
{
    if (m_connectionAttemptAddress == address)
        return;
    // Refused here, as the dialog refuses it: a retry would dial nothing and leave the attempt
    // shown as running for good. A series that runs goes on with the address it has.
    if (!isNetworkAddress(address)) {
        const QString stillTrying
            = m_connectionAttemptRunning ? m_connectionAttemptAddress : QString();
        qCWarning(lcOrvFactory).noquote()
            << "Not a network address, attempt address not changed:" << address;
        notifyNotAnAddress(address, stillTrying);
        return;
    }
    // A corrected address is a new series: the failures of the old one say nothing about it.
    m_connectionAttemptAddress = address;
    startSeries();
    emit ConnectionAttemptAddressChanged();
}

void OrvFactory::autoConnectUpdated(bool checked)
{
    m_autoConnect = checked;
}

// --- Wi-Fi connection attempts -------------------------------------------------------------

void OrvFactory::insertNetworkOrvDevice(QString hostAdress)
{
    if (m_connectionAttempt) {
        qCInfo(lcOrvFactory)
            << "could not attempt new connection, connection attempt is still active";
        return;
    }
    const QHostAddress address(hostAdress.trimmed());
    if (address.isNull()) {
        qCWarning(lcOrvFactory) << "Not a network address, no connection attempted:" << hostAdress;
        notifyNotAnAddress(hostAdress,
                           m_connectionAttemptRunning ? m_connectionAttemptAddress : QString());
        endAttemptIfNothingRuns();
        return;
    }
    WifiDatalink *link = m_settings.createWifiLink(this, address);
    if (!link) {
        qCWarning(lcOrvFactory) << "No Wi-Fi link could be made for" << hostAdress;
        endAttemptIfNothingRuns();
        return;
    }
    // A retry that was waiting is overtaken by this attempt. An address given from outside (the
    // person, or the reconnection of a lost device) starts a new series; a retry continues its
    // own. A device of the old series that is still telling who it is goes its own way: it is
    // listed if it stays, and its loss is no failure of the new series.
    m_reconnectTimer.stop();
    if (!m_retrying) {
        startSeries();
        m_attemptDevice = nullptr;
        m_seriesDialledByPerson = !m_lookingAgain;
    }

    m_connectionAttemptAddress = hostAdress;
    emit ConnectionAttemptAddressChanged();
    holdAttempt(link);
    // Already true while a series goes on: the top bar's "Abort attempt" never blinks away.
    setConnectionAttempt(true);
    link->initialise();
}

void OrvFactory::endAttemptIfNothingRuns()
{
    // "Attempting connection" is shown for as long as this says so: while a link is dialled, its
    // device tells who it is or a retry waits.
    if (!m_connectionAttempt && !m_attemptDevice && !m_reconnectTimer.isActive()) {
        setConnectionAttempt(false);
        selectListedDeviceIfIdle();
    }
}

void OrvFactory::dropAttemptDevice()
{
    OrvDevice *device = m_attemptDevice;
    m_attemptDevice = nullptr;
    if (!device)
        return;
    // Cancelled while it tells who it is: it must not turn up in the list afterwards, nor its
    // loss start a retry. Its link closes with it.
    disconnect(device, nullptr, this, nullptr);
    m_pendingDevices.removeOne(device);
    device->deleteLater();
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
    if (m_connectionAttempt) {
        qCInfo(lcOrvFactory) << "promoting to orvdevice from wifi";
        WifiDatalink *link = releaseAttempt();
        // The attempt goes on until the device has said who it is (up to the link manager's
        // device-info wait); one that goes before it does failed this attempt (removeDevice).
        m_attemptDevice = promoteToOrvDevice(link);
        // Reported again now that the link manager listens: it asks for the device's identity.
        link->connected();
    }
    endAttemptIfNothingRuns();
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
    if (link && link->parent() == this)
        link->deleteLater();
    if (link && !m_shuttingDown)
        countFailedAttempt();
    // The series goes on through the retry's wait, shown as running all along: a false in
    // between would turn "Abort attempt" into "Add Wi-Fi Connection" for that moment.
    retryLater();
    endAttemptIfNothingRuns();
}

void OrvFactory::countFailedAttempt()
{
    ++m_failedAttempts;
    if (!m_failuresNoticed && m_settings.failedAttemptsBeforeNotice > 0
        && m_failedAttempts >= m_settings.failedAttemptsBeforeNotice)
        noticeFailures();
}

void OrvFactory::retryLater()
{
    if (!m_retryFailedAttempts || m_reconnectTimer.isActive() || m_shuttingDown)
        return;
    qCInfo(lcOrvFactory).noquote()
        << QStringLiteral("retrying to connect with: %1 (attempt %2 of this series failed; "
                          "trying again in %3 ms)")
               .arg(m_connectionAttemptAddress)
               .arg(m_failedAttempts)
               .arg(m_settings.reconnectDelayMs);
    m_reconnectTimer.start(m_settings.reconnectDelayMs);
    setConnectionAttempt(true);
}

void OrvFactory::handleReconnectTimerTimeOut()
{
    m_reconnectTimer.stop();
    m_retrying = true;
    insertNetworkOrvDevice(m_connectionAttemptAddress);
    m_retrying = false;
}

void OrvFactory::startSeries()
{
    m_failedAttempts = 0;
    m_failuresNoticed = false;
}

void OrvFactory::noticeFailures()
{
    // Once for the whole series, none per retry: the attempts go on, and the top bar keeps
    // showing them with the way to stop them.
    qCWarning(lcOrvFactory).noquote() << "no connection to" << m_connectionAttemptAddress << "after"
                                      << m_failedAttempts << "attempts, still trying";
    m_failuresNoticed = true;
    notifyWifiFailure(QStringLiteral("Wi-Fi device not reachable"),
                      QStringLiteral("The device at %1 did not connect in %2 attempts. Nimbrel "
                                     "Lab keeps trying until it connects or you click \"Abort "
                                     "attempt\" in the top bar.")
                          .arg(m_connectionAttemptAddress)
                          .arg(m_failedAttempts));
}

void OrvFactory::cancelConnectionAttempt()
{
    qCInfo(lcOrvFactory) << "cancel connection command Orvfactory";
    // The person aborts what the top bar shows, a device still telling who it is included.
    dropAttemptDevice();
    endSeries();
    // A device listed while the attempt ran (a USB Pelto beside the lost one being looked for)
    // is in reach again.
    selectListedDeviceIfIdle();
}

void OrvFactory::leaveSeries()
{
    qCInfo(lcOrvFactory) << "the selection changes: the connection attempt ends";
    // Nothing is dialled any more, but a device the series reached is no longer an attempt: it
    // is listed when it answers (a device that answers must not be lost to a selection made
    // meanwhile), and its loss fails no series and is looked for nowhere; the person is told of
    // that loss (removeDevice).
    if (m_attemptDevice)
        m_leftDevices.insert(m_attemptDevice, m_connectionAttemptAddress);
    m_attemptDevice = nullptr;
    endSeries();
}

void OrvFactory::endSeries()
{
    // Whatever ends the series, no retry may start an attempt afterwards.
    m_reconnectTimer.stop();
    if (!m_connectionAttempt) {
        qCInfo(lcOrvFactory) << "stopped reconnect Timer";
        m_connectionAttemptRunning = false;
        emit ConnectionAttemptChanged(false);
        return;
    }
    if (m_connectionAttempt->parent() == this) {
        releaseAttempt()->deleteLater();
        m_connectionAttemptRunning = false;
        emit ConnectionAttemptChanged(false);
        qCInfo(lcOrvFactory) << "cancelling attempt from orvfactory";
        return;
    }
    // Every promotion forgets the attempt at once, so a held attempt is always the factory's;
    // should one ever belong to a device, that device's link manager removes it.
    WifiDatalink *link = m_connectionAttempt;
    for (const QMetaObject::Connection &connection : std::as_const(m_attemptConnections))
        disconnect(connection);
    m_attemptConnections.clear();
    link->invalidate();
    qCInfo(lcOrvFactory) << "cancelling attempt by orvdevice through invalidation";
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
    device->addDatalink(datalink);
    if (datalink->getLinkType() == AbstractDataLink::WiFi)
        device->wifiPending = true;
    m_pendingDevices.append(device);
    return device;
}

void OrvFactory::orvDeviceConnectedCallback(OrvDevice *orvDevice, OrvDevice::DeviceType type,
                                            AbstractDataLink::LinkType linkType)
{
    qCInfo(lcOrvFactory) << "Device found:" << orvDevice->getSerialNumber();
    // The device the attempt reached has said who it is: the series has done its work. Its end
    // is told once the device is listed and selected, so that the top bar goes from the attempt
    // straight to the device; selecting it meanwhile cancels nothing.
    const bool fromAttempt = orvDevice && orvDevice == m_attemptDevice;
    m_leftDevices.remove(orvDevice);
    if (fromAttempt)
        m_attemptDevice = nullptr;
    const bool endsAttempt = fromAttempt && m_connectionAttemptRunning && !m_connectionAttempt
        && !m_reconnectTimer.isActive();
    if (endsAttempt)
        m_connectionAttemptRunning = false;
    if (AbstractDataLink *link = orvDevice->getDatalink(linkType)) {
        if (OrvDevice *known = findDevice(orvDevice->getSerialNumber())) {
            const bool coupled = known->addDatalink(link) == 0;
            if (coupled) {
                qCInfo(lcOrvFactory) << "Coupled";
                if (checkAutoConnect(known->getSerialNumber(), linkType)
                    && known->getActiveDatalink() == AbstractDataLink::None)
                    known->setActiveDatalink(linkType);
            } else {
                qCInfo(lcOrvFactory) << "Device" << known->getSerialNumber() << "has a" << linkType
                                     << "link already; the new one is dropped";
            }
            // The person dialled a device that is listed already: it is the one they want to
            // reach, so it is shown, and a link that brought nothing new is not dropped without
            // a word.
            if (fromAttempt) {
                setSelectedDevice(known);
                if (!coupled)
                    notifyAlreadyConnected(known->getSerialNumber());
            }
        } else if (type == OrvDevice::Pelto) {
            Pelto *pelto = buildPelto(orvDevice);
            // The first one listed becomes the selected one, and so does a device that appears
            // while none is selected: one that comes while a lost device is looked for again
            // (which ends that search: a device in reach now wins over one that may never come
            // back), one found again by that search beside another listed device.
            // A selected device that left to restart, as its update asked it to, takes its place
            // back when it returns, so that the person sees the update through to its end.
            const bool returning = !m_returningSelection.isEmpty()
                && pelto->getSerialNumber() == m_returningSelection;
            if (returning)
                m_returningSelection.clear();
            if (m_deviceList.size() == 1 || !m_selectedDevice || returning)
                selectDevice(pelto, SelectedBy::Program);
            if (checkAutoConnect(pelto->getSerialNumber(), linkType))
                pelto->setActiveDatalink(linkType);
            emit DeviceListChanged(m_deviceList);
        } else {
            qCInfo(lcOrvFactory) << "Ignoring device" << orvDevice->getSerialNumber() << "of family"
                                 << type;
        }
    }
    dropPendingDevice(orvDevice);
    // The attempt ended with a device that was not listed (another family): what is listed is in
    // reach. Selected before the attempt's end is told, so the top bar goes straight to it.
    if (endsAttempt) {
        selectListedDeviceIfIdle();
        emit ConnectionAttemptChanged(false);
    }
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
    connect(pelto, &Pelto::IsConnectedSignal, this, &OrvFactory::orvDeviceConnected);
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
    // The first wish stays: a device restarting twice comes back on the link it left first.
    if (!device || m_autoConnectMemory.contains(device->getSerialNumber()))
        return;
    m_autoConnectMemory.insert(device->getSerialNumber(), linkType);
}

void OrvFactory::setSelectedDevice(OrvDevice *device)
{
    selectDevice(device, SelectedBy::Person);
}

void OrvFactory::selectDevice(OrvDevice *device, SelectedBy by)
{
    if (device == m_selectedDevice)
        return;
    // The person's own choice ends any series. A choice the program makes (a device that
    // appears while none is selected) ends only its own re-dial of a lost device: a device in
    // reach now wins over one that may never come back. It never ends a dial the person made:
    // that device is reached once it answers (retried as long as the series runs), or the
    // series' notice tells the person it was not.
    if (m_connectionAttemptRunning && (by == SelectedBy::Person || !m_seriesDialledByPerson))
        leaveSeries();
    // A selection made since the device left to restart is the person's, or a later device's:
    // it stays.
    if (by == SelectedBy::Person)
        m_returningSelection.clear();
    m_selectedDevice = device;
    emit SelectedDeviceChanged(device);
    emit ActiveDeviceChanged(device && device->getIsConnected() ? device : nullptr);
}

void OrvFactory::deviceConnectionChanged(OrvDevice *dev, bool isConnected)
{
    Q_UNUSED(isConnected);
    if (!dev || dev != m_selectedDevice)
        return;
    emit ActiveDeviceChanged(dev->getIsConnected() ? dev : nullptr);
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

    if (dev == m_selectedDevice) {
        // A re-dial gives way to the device that goes (it is looked for next); a dial the person
        // made goes on, whatever else comes and goes.
        if (m_connectionAttemptRunning && !m_seriesDialledByPerson)
            leaveSeries();
        // It asked to be connected again when it comes back: it leaves to restart (an update
        // finished). Another listed device is selected meanwhile; this one gets its place back.
        // A device that is simply unplugged asked nothing and is not waited for.
        if (m_autoConnectMemory.contains(dev->getSerialNumber()))
            m_returningSelection = dev->getSerialNumber();
        m_selectedDevice = nullptr;
        emit SelectedDeviceChanged(nullptr);
        emit ActiveDeviceChanged(nullptr);
    }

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
    }

    // A device a series reached, left by that series (the selection changed) and now gone before
    // it said who it is: nothing dials it again, so the person hears of it.
    if (const QString address = m_leftDevices.take(dev); !address.isNull() && dev->wifiPending)
        notifyLeftDeviceLost(address);

    if (auto *pelto = qobject_cast<Pelto *>(dev))
        m_deviceList.removeAll(pelto);
    m_devices.removeAll(dev);
    m_pendingDevices.removeAll(dev);
    emit DeviceListChanged(m_deviceList);
    dev->deleteLater();

    if (dev == m_attemptDevice) {
        // The attempt reached the device, which went before it said who it is: that attempt
        // failed, and the series goes on (shown as running all along). Dialled again at once, a
        // device that accepts and drops would be dialled as fast as it answers.
        m_attemptDevice = nullptr;
        countFailedAttempt();
        retryLater();
        endAttemptIfNothingRuns();
        return;
    }
    // Reached by a series that was left for a new address, and lost before it said who it is:
    // that series is over, and what ended the new one (a device, or the person) still holds.
    const bool lookAgain = !reconnectAddress.isEmpty() && !m_connectionAttemptRunning
        && !m_connectionAttempt && !m_selectedDevice && !dev->wifiPending;
    if (lookAgain) {
        m_lookingAgain = true;
        insertNetworkOrvDevice(reconnectAddress);
        m_lookingAgain = false;
        qCInfo(lcOrvFactory) << "Reconnect with" << reconnectAddress;
    }
    // The lost selected device is looked for first; the place stays empty while it is (the top
    // bar shows the attempt and its "Abort attempt"). Otherwise the next listed device is shown.
    selectListedDeviceIfIdle();
}

void OrvFactory::selectListedDeviceIfIdle()
{
    // A listed, connected device must never be out of the person's reach: the top bar, the
    // device pages and a second dial all go through the selected device. So whenever none is
    // selected and no connection attempt runs (nor waits to retry), the device listed longest
    // becomes the selected one: the same device every time for the same list, whatever order
    // the others went in. While an attempt runs the selection stays empty on purpose: the
    // attempt is what the top bar shows and what "Abort attempt" ends, and the re-dial of a lost
    // selected device keeps its place; a device that answers meanwhile takes the place as any
    // device does that appears while none is selected, and ends the re-dial.
    if (m_shuttingDown || m_selectedDevice || m_connectionAttemptRunning || m_deviceList.isEmpty())
        return;
    qCInfo(lcOrvFactory) << "Nothing selected: selecting"
                         << m_deviceList.first()->getSerialNumber();
    selectDevice(m_deviceList.first(), SelectedBy::Program);
}
