/*
 * Drives one device through its control channel: requests go out by method call, and the answers
 * come back as signals that the constructor wires to slots here. Most of those slots store the
 * value and emit a change signal for listeners. A connect starts the version requests and a poll
 * timer, while a disconnect resets the application status, stops the timer and disposes of the
 * services. Some answers cause further action, such as closing monitoring, switching the external
 * mode server or setting the device clock. The write methods at the end change the same fields
 * without a request to the device.
 */
#include "Pelto.h"

#include "DatalinkManager.h"
#include "ErrorHandler.h"
#include "ExternalMode.h"

#include <QHostAddress>
#include <QLoggingCategory>
#include <QTimeZone>
#include <QTimer>

Q_LOGGING_CATEGORY(lcPelto, "Device.Pelto")

namespace {
const QString bootErrorTitle = QStringLiteral("Pelto boot error");
constexpr int deviceNameSize = 32; // the name field at the start of the Wi-Fi settings record
} // namespace

Pelto::Pelto(OrvDevice *source)
    : OrvDevice(source)
    , m_pollTimer(new QTimer(this))
{
    m_controlChannel = new ControlChannel(this, 1, true, manager());
    m_externalMode = new ExternalMode(this, 5, true, manager());
    m_externalMode->setPort(externalModePort);

    connect(this, &OrvDevice::IsConnectedChanged, this, &Pelto::deviceIsConnected);
    ControlChannel *control = m_controlChannel;
    // The state query and the insert and eject requests share one slot, so the mount flag is
    // updated by the same rule whichever of them was answered. Start/stop and status answers share
    // appStateReceived in the same way.
    connect(control, &ControlChannel::GetMscStateReceived, this, &Pelto::mscStatusReceived);
    connect(control, &ControlChannel::MscInsertReceived, this, &Pelto::mscStatusReceived);
    connect(control, &ControlChannel::MscEjectReceived, this, &Pelto::mscStatusReceived);
    connect(control, &ControlChannel::StartStopAppReceived, this, &Pelto::appStateReceived);
    connect(control, &ControlChannel::GetAppStatusReceived, this, &Pelto::appStateReceived);
    connect(control, &ControlChannel::GetExtModStatusReceived, this, &Pelto::extModStateReceived);
    connect(control, &ControlChannel::GetCurrentBuildIDReceived, this,
            &Pelto::currentBuildIDReceived);
    connect(control, &ControlChannel::GetFwVersionReceived, this, &Pelto::setVersionFW);
    connect(control, &ControlChannel::GetAppVersionReceived, this, &Pelto::setVersionApp);
    connect(control, &ControlChannel::GetExtendedAppVersionReceived, this, &Pelto::setVersionApp);
    connect(control, &ControlChannel::GetAppNameReceived, this, &Pelto::setNameApp);
    connect(control, &ControlChannel::GetESPVersionReceived, this, &Pelto::setVersionESP);
    connect(control, &ControlChannel::GetFwImageDetailsReceived, this, &Pelto::setImageDetails);
    connect(control, &ControlChannel::GetDateReceived, this, &Pelto::dateTimeReceived);
    connect(control, &ControlChannel::GetWifiIPReceived, this, &Pelto::setCurrentIP);
    connect(control, &ControlChannel::GetWifiAPInfoReceived, this, &Pelto::apInfoReceived);
    connect(control, &ControlChannel::GetWifiSettingsReceived, this, &Pelto::wifiSettingsReceived);
    connect(control, &ControlChannel::OpenCloseUpdateServiceReceived, this,
            &Pelto::handleUpdateServiceOpenedClosed);
    connect(control, &ControlChannel::OpenCloseMonitoringServiceReceived, this,
            &Pelto::handleMonitoringServiceOpenedClosed);
    connect(control, &ControlChannel::OpenCloseErrorChannelServiceReceived, this,
            &Pelto::handleErrorChannelServiceOpenedClosed);
    connect(control, &ControlChannel::OpenCloseFileControlServiceReceived, this,
            &Pelto::handleFileControlOpenedClosed);
    connect(m_externalMode, &ExternalMode::extModServerStatusChanged, this,
            &Pelto::extModServerStatusChanged);

    connect(m_pollTimer, &QTimer::timeout, this, &Pelto::pollPeltoState);
}

Pelto::~Pelto()
{
    // Listeners hear of the loss before the channels are released, so a directly connected slot
    // still finds them in place.
    emit IsConnectedSignal(this, false);
    if (m_controlChannel) {
        m_controlChannel->disconnectDevice();
        // The request waits in the link's write buffer, and the links close with this object:
        // it is pushed out now, for a bounded time so that a stalled device cannot hold up the
        // program.
        if (DatalinkManager *links = manager())
            links->flushLinks(disconnectFlushMs);
        m_controlChannel->deleteLater();
    }
    if (m_externalMode)
        m_externalMode->deleteLater();
    if (m_errorChannel)
        m_errorChannel->deleteLater();
    if (m_fileControl) {
        m_fileControl->close();
        m_fileControl->deleteLater();
    }
    if (m_updateService)
        m_updateService->deleteLater();
}

void Pelto::setExternalModePort(int port)
{
    m_externalMode->setPort(port);
}

// Running and Stopping alone block a download. Unknown, the status set on a disconnect, passes as
// well, so a true result says nothing about the device being connected.
bool Pelto::isAppStateSafeForDownload() const
{
    return m_appStatus != ControlChannel::Running && m_appStatus != ControlChannel::Stopping;
}

void Pelto::queryVersions()
{
    m_controlChannel->getFirmwareVersion();
    m_controlChannel->getESPVersion();
    m_controlChannel->getAppVersion();
    m_controlChannel->getExtendedAppVersion();
    m_controlChannel->getAppName();
    m_controlChannel->getCurrentBuildID();
}

void Pelto::deviceIsConnected(bool isConnected)
{
    if (isConnected) {
        // Called directly, so this request is issued ahead of the versions and the queued
        // requests. Those in the loop are looked up by name at run time: renaming one of these
        // methods in ControlChannel breaks the call without a compile error.
        m_controlChannel->openCloseErrorChannelService(true);
        // These go out once control returns to the event loop, after the version requests.
        for (const char *request :
             { "getFwImageDetails", "getExtModStatus", "getMscState", "getAppStatus", "getDate",
               "getWifiSettings", "getCurrentBuildID" })
            QMetaObject::invokeMethod(m_controlChannel, request, Qt::QueuedConnection);
        queryVersions();
        m_pollTimer->start(m_pollIntervalMs);
        emit IsConnectedSignal(this, true);
        return;
    }
    // Without this reset, an application still Running after a reconnect would equal the stored
    // status, and appStateReceived would drop the answer as unchanged.
    m_appStatus = ControlChannel::Unknown;
    emit AppStatusChanged(m_appStatus);
    m_pollTimer->stop();
    emit IsConnectedSignal(this, false);
    disposeOfServices();
    if (m_externalMonitor) {
        // deleteLater keeps the object alive until the event loop gets to it. Clearing the pointer
        // at once stops appStateReceived from resetting a monitor that is about to go.
        m_externalMonitor->reset();
        m_externalMonitor->deleteLater();
        m_externalMonitor = nullptr;
    }
}

void Pelto::pollPeltoState()
{
    m_controlChannel->getMscState();
    m_controlChannel->getAppStatus();
    m_controlChannel->getWifiIP();
    m_controlChannel->getWifiAPInfo();
    // Versions are asked again until the device vouches for them (or reports none).
    const bool firmwareOpen = !isFirmwareVerified() && !getFirmwareVersion().isEmpty();
    // An empty version text does not keep the queries going. With an unverified firmware "2.1" and
    // no ESP version, firmwareOpen alone is true, yet queryVersions then asks for the whole set
    // again.
    const bool wirelessOpen = !m_wirelessVerified && !m_versionESP.isEmpty();
    if (firmwareOpen || wirelessOpen)
        queryVersions();
    if (m_buildId.isEmpty())
        m_controlChannel->getCurrentBuildID();
}

// Sends the request and nothing more. The service is dealt with when the answer reaches
// handleUpdateServiceOpenedClosed; the three methods below work the same way with their own
// handlers.
void Pelto::openCloseUpdateService(bool open)
{
    m_controlChannel->openCloseUpdateService(open);
}

void Pelto::openCloseMonitoring(bool open)
{
    m_controlChannel->openCloseMonitoringService(open);
}

void Pelto::openCloseErrorChannel(bool open)
{
    m_controlChannel->openCloseErrorChannelService(open);
}

void Pelto::openCloseFileControl(bool open)
{
    m_controlChannel->openCloseFileControlService(open);
}

void Pelto::startMonitoring()
{
    openCloseMonitoring(true);
}

// The mount flag is left alone here and changes once the answer arrives in mscStatusReceived.
void Pelto::setPeltoMscState(bool state)
{
    if (state)
        m_controlChannel->mscInsert();
    else
        m_controlChannel->mscEject();
}

void Pelto::toggleAppState()
{
    // The choice rests on the last status received, not on a fresh query. Any status but Running,
    // Unknown and Stopping included, asks for a start.
    const bool start = m_appStatus != ControlChannel::Running;
    qCInfo(lcPelto) << "Application" << (start ? "start" : "stop") << "requested on"
                    << getSerialNumber() << (getIsConnected() ? "(connected)" : "(not connected)");
    m_controlChannel->startStopApp(start);
}

void Pelto::restartToSerialDownloaderMode()
{
    m_controlChannel->goToSerialDownloaderMode();
}

void Pelto::deletePelto()
{
    qCInfo(lcPelto) << "Disconnect requested on" << getSerialNumber()
                    << (getIsConnected() ? "(connected)" : "(not connected)");
    // Both flags are set before the link is ended by either route, so code that reacts to the loss
    // finds them in place even if removeDatalink closes the link within the call.
    reconnectOnLoss = false;
    m_disconnectRequested = true;
    // Requests go out on the link the device has taken as its active one. The top bar offers
    // the disconnect as soon as the Wi-Fi link is up, before the device has answered that it
    // takes the link (or after it refused it): a request then would reach nobody and the
    // person's click would do nothing. The host ends the link itself instead; the device sees
    // the connection close.
    DatalinkManager *links = manager();
    if (links && links->getActiveLinkType() == AbstractDataLink::None) {
        if (links->getDatalink(AbstractDataLink::WiFi)) {
            qCInfo(lcPelto) << "No active link yet: the Wi-Fi link to" << getSerialNumber()
                            << "is closed here";
            links->removeDatalink(AbstractDataLink::WiFi);
        }
        // With neither an active link nor a Wi-Fi link there is nothing to end, and the method
        // returns without sending a request. The two flags stay set all the same.
        return;
    }
    m_controlChannel->disconnectDevice();
}

void Pelto::setActiveDatalinkUsb()
{
    setActiveDatalink(AbstractDataLink::USB);
}

void Pelto::setActiveDatalinkWifi()
{
    setActiveDatalink(AbstractDataLink::WiFi);
}

void Pelto::setActiveDatalinkBt()
{
    setActiveDatalink(AbstractDataLink::Bluetooth);
}

// Unlike the three methods above, this one also gives up the device object. deleteSelf has to stay
// the last step, so that no member is used after it.
void Pelto::setActiveDatalinkNone()
{
    setActiveDatalink(AbstractDataLink::None);
    deleteSelf();
}

// The text must be a literal address: QHostAddress looks up no names, and a host name gives a null
// address. True means that the link was accepted and initialise was called, not that the device
// has taken it as its active link.
bool Pelto::wifiConnect(QString hostAddress)
{
    auto *link = new WifiDatalink(this, QHostAddress(hostAddress), true, true, m_wifiLinkSettings);
    // A non-zero result means that the link was refused. It then still belongs to this method,
    // which has to delete it, and initialise is not run on it.
    if (addDatalink(link) != 0) {
        qCWarning(lcPelto) << "Device" << getSerialNumber() << "already has a Wi-Fi link";
        delete link;
        return false;
    }
    link->initialise();
    return true;
}

void Pelto::setVersionFW(bool verified, QString versionNumber, int timeoutBootTime,
                         int remainingTime)
{
    // Stored before the signals go out, so a slot that reads the firmware version back gets the
    // new one. The two boot times are not kept here, just passed on.
    setFirmware(verified, versionNumber);
    emit VersionFirmwareChanged(versionNumber);
    emit FirmwareStateReceived(verified, versionNumber, timeoutBootTime, remainingTime);
}

// A text of equal length also replaces the stored one: "1.2.4" follows "1.2.3", while a later
// "1.2" leaves it in place. "Undefined" needs its own test because its nine characters would
// otherwise outlast a version of five. The signal is emitted even when the stored text stays.
void Pelto::setVersionApp(bool verified, QString version)
{
    Q_UNUSED(verified);
    // The short and the extended version both arrive here; the longer text wins.
    if (version.size() >= m_versionApp.size() || m_versionApp == QLatin1String("Undefined"))
        m_versionApp = version;
    emit VersionAppChanged(m_versionApp);
}

void Pelto::setNameApp(QString appName)
{
    m_nameApp = appName;
    emit NameAppChanged(m_nameApp);
}

void Pelto::setVersionESP(bool verified, QString versionNumber)
{
    // pollPeltoState reads this flag: while it is false and the version text is not empty, each
    // poll asks for the versions again.
    m_wirelessVerified = verified;
    m_versionESP = versionNumber;
    emit VersionESPChanged(m_versionESP);
    emit FirmwareWirelessReceived(verified, m_versionESP);
}

void Pelto::mscStatusReceived(ControlChannel::ResponseCode response,
                              ControlChannel::MSCStatus status)
{
    // A failed query says nothing about the state, so the last known flag is kept.
    if (response == ControlChannel::Failure) {
        qCDebug(lcPelto) << "Error receiving msc state";
        return;
    }
    // AlreadyMounted alone counts as mounted; any other status clears the flag. Since the poll
    // brings the same answer again and again, the comparison below limits MscStatusChanged to real
    // changes.
    const bool mounted = status == ControlChannel::AlreadyMounted;
    if (mounted == m_mscMounted)
        return;
    m_mscMounted = mounted;
    emit MscStatusChanged(mounted);
}

void Pelto::appStateReceived(ControlChannel::ResponseCode response,
                             ControlChannel::AppStatus status)
{
    if (response == ControlChannel::Failure) {
        qCDebug(lcPelto) << "Error receiving app state";
        return;
    }
    // Besides sparing listeners, this return keeps a stopped application from causing a new close
    // request at each poll.
    if (status == m_appStatus)
        return;
    switch (status) {
    case ControlChannel::Stopped:
    case ControlChannel::Crashed:
    case ControlChannel::Killed:
    case ControlChannel::Stopping:
        // Runs once for each change into one of these four states, so going from Running over
        // Stopping to Stopped sends the close request twice.
        m_controlChannel->openCloseMonitoringService(false);
        if (m_externalMonitor)
            m_externalMonitor->reset();
        break;
    default:
        break;
    }
    // Set before the signal, so a slot that calls isAppStateSafeForDownload is answered for the
    // new status.
    m_appStatus = status;
    emit AppStatusChanged(status);
}

void Pelto::extModStateReceived(ControlChannel::ResponseCode response, bool isOpen)
{
    if (response == ControlChannel::Failure) {
        qCDebug(lcPelto) << "Error receiving external mode status";
        return;
    }
    // The server on this side follows what the device reports. The current server state is not
    // looked at, so startServer and stopServer must both bear being called twice in a row.
    if (isOpen)
        m_externalMode->startServer();
    else
        m_externalMode->stopServer();
}

void Pelto::extModServerStatusChanged(int port, bool started, bool client_connected)
{
    qCDebug(lcPelto) << "External mode server state: port =" << port << ", started =" << started
                     << ", client_connected =" << client_connected;
}

void Pelto::currentBuildIDReceived(ControlChannel::ResponseCode response, QByteArray buildID)
{
    // Any other response leaves the stored ID as it was, and pollPeltoState goes on asking for as
    // long as it is empty.
    if (response != ControlChannel::Answer)
        return;
    m_buildId = buildID;
    emit BuildIDChanged(m_buildId);
}

void Pelto::setImageDetails(ControlChannel::ResponseCode response,
                            ControlChannel::ImageDetails details)
{
    if (response != ControlChannel::Answer)
        return;
    const uint8_t flags = details.bootFlags();
    // Bit n lands in entry n: flags of 0x05 set entries 0 and 2 and clear the other six, so
    // nothing remains from an earlier answer.
    for (int bit = 0; bit < 8; ++bit)
        m_bootFlags[size_t(bit)] = (flags >> bit) & 1;
    emit RunModeChanged();

    // At most one message results, and the order of the tests decides which: fallback goes before
    // a crash loop, and that before a rollback. If none applies, the text stays empty and no
    // notification is pushed.
    QString message;
    if (isInFallback())
        message = QStringLiteral(
            "Pelto has started in fallback mode. This mode is only activated when an "
            "unrecoverable crash has occurred. The fallback mode can be used to recover the "
            "latest firmware. All other functionalities are disabled.");
    else if (isInCrashLoop())
        message = QStringLiteral("Pelto has disabled the running of the model due to a crash "
                                 "loop. Try uploading a new model.");
    else if (isInRollback() || hasRolledBack())
        message = QStringLiteral(
            "The Pelto has been rolled back to the previously installed firmware due to "
            "malfunctioning firmware. Retry updating the firmware again.");
    // Earlier notifications are not remembered, so another answer with the same condition, for
    // instance after a reconnect, pushes the message again.
    if (!message.isEmpty())
        ErrorHandler::instance()->pushNotification(nimbrel::Error, AbstractNotification::Device,
                                                   bootErrorTitle, message, getSerialNumber(),
                                                   QDateTime::currentDateTimeUtc());
}

void Pelto::dateTimeReceived(ControlChannel::ResponseCode response,
                             ControlChannel::TimeDate dateTime)
{
    Q_UNUSED(response);
    // The fields are read as local time in the computer's own zone, which is also the zone of the
    // time they are compared with and of the time sent back.
    m_deviceTime = QDateTime(QDate(dateTime.year, dateTime.month, dateTime.dayOfMonth),
                             QTime(dateTime.hour, dateTime.minute, dateTime.second),
                             QTimeZone::systemTimeZone());
    // The device keeps whole seconds; so does the comparison.
    QDateTime now = QDateTime::currentDateTime();
    now.setTime(QTime(now.time().hour(), now.time().minute(), now.time().second()));
    // Positive when the device runs ahead: 10:00:07 against 10:00:00 here gives 7. The test below
    // takes the absolute value, so both directions are treated alike. An impossible date, such as
    // month 0, counts as offset 0 and leaves the device clock alone.
    const qint64 offset = m_deviceTime.isValid() ? now.secsTo(m_deviceTime) : 0;
    if (qAbs(offset) <= clockToleranceSeconds)
        return;
    ControlChannel::TimeDate pcTime;
    pcTime.second = now.time().second();
    pcTime.minute = now.time().minute();
    pcTime.hour = now.time().hour();
    pcTime.dayOfMonth = now.date().day();
    pcTime.month = now.date().month();
    pcTime.year = now.date().year();
    // Passed on as Qt counts them: Monday is 1 and Sunday 7, and the first of January is day 1.
    // Months likewise start at 1.
    pcTime.dayOfWeek = now.date().dayOfWeek();
    pcTime.dayOfYear = now.date().dayOfYear();
    m_controlChannel->setDate(pcTime);
    qCDebug(lcPelto) << "Time updated on device side.";
}

void Pelto::setCurrentIP(ControlChannel::ResponseCode response, ControlChannel::WifiIP ip)
{
    if (response == ControlChannel::NothingToReport)
        return;
    const std::array<uint8_t, 16> address = ip.address();
    // Unless the full address is to be compared, the first four bytes decide alone, and a
    // difference in the remaining twelve does not count as a change.
    const size_t compared = ip.compareFullAddress() ? 16 : 4;
    if (std::equal(address.begin(), address.begin() + compared, m_lastAddress.begin()))
        return;
    m_lastAddress = address;
    // Four leading zero bytes stand for no address. The text is cleared along with the flag, and
    // IpChanged is still emitted so that listeners drop the old address.
    if (address[0] == 0 && address[1] == 0 && address[2] == 0 && address[3] == 0) {
        m_ipAvailable = false;
        m_ipAddress.clear();
    } else {
        m_ipAvailable = true;
        if (ip.isIPv6()) {
            Q_IPV6ADDR raw;
            std::copy(address.begin(), address.end(), raw.c);
            m_ipAddress = QHostAddress(raw).toString();
        } else {
            // The first byte becomes the highest: 1, 2, 3, 4 give 0x01020304. The casts come
            // before the shifts because a uint8_t is promoted to a signed int, where 128 or more
            // shifted by 24 would not fit.
            m_ipAddress = QHostAddress((quint32(address[0]) << 24) | (quint32(address[1]) << 16)
                                       | (quint32(address[2]) << 8) | quint32(address[3]))
                              .toString();
        }
    }
    emit IpChanged();
}

void Pelto::apInfoReceived(ControlChannel::ResponseCode response, ControlChannel::WifiAPInfo info)
{
    if (response != ControlChannel::Answer)
        return;
    m_rssi = info.rssi();
    emit RssiChanged(m_rssi);
}

void Pelto::wifiSettingsReceived(ControlChannel::ResponseCode response,
                                 ControlChannel::WifiSettings settings)
{
    if (response != ControlChannel::Answer)
        return;
    // The field need not hold a zero byte: never read past its 32 bytes.
    const auto *name = reinterpret_cast<const char *>(settings.bytes.data());
    // The length is found first and handed over with the pointer: a zero at index 5 gives five
    // bytes of name, a field without a zero gives all 32.
    setName(QString::fromUtf8(name, qstrnlen(name, deviceNameSize)));
}

void Pelto::appMessageReceived(ErrorChannel::LogLevel level, QString msg)
{
    // Levels 3, 4 and 5 become a warning, an error and a critical error; a message of any other
    // level ends here without a notification.
    switch (int(level)) {
    case 3:
        pushMessageToNotifications(nimbrel::Warning, msg);
        break;
    case 4:
        pushMessageToNotifications(nimbrel::Error, msg);
        break;
    case 5:
        pushMessageToNotifications(nimbrel::CriticalError, msg);
        break;
    default:
        break;
    }
}

void Pelto::kernelMessageReceived(ErrorChannel::LogLevel level, QString msg)
{
    // Level 3 is missing on purpose of the mapping: unlike an application message, a kernel
    // message of that level raises no notification.
    switch (int(level)) {
    case 4:
        pushMessageToNotifications(nimbrel::Error, msg);
        break;
    case 5:
        pushMessageToNotifications(nimbrel::CriticalError, msg);
        break;
    default:
        break;
    }
}

void Pelto::pushMessageToNotifications(nimbrel::ErrorLevel level, QString msg)
{
    const QString text = ErrorChannel::notificationText(msg);
    QString title;
    switch (level) {
    case nimbrel::CriticalError:
        title = QStringLiteral("Critical error received from Pelto");
        break;
    case nimbrel::Error:
        title = QStringLiteral("Error received from Pelto");
        break;
    case nimbrel::Warning:
        title = QStringLiteral("Warning received from Pelto");
        break;
    case nimbrel::Info:
        title = QStringLiteral("Message received from Pelto");
        break;
    // Any further level leaves the title empty, but the notification is pushed all the same.
    default:
        break;
    }
    ErrorHandler::instance()->pushNotification(level, AbstractNotification::Device, title, text,
                                               getSerialNumber(), QDateTime::currentDateTimeUtc());
}

// Takes the text as given, so a shorter version can replace a longer one here, which setVersionApp
// would not allow. Like the other write methods, it emits just when the value differs, so writing
// a value back from a slot of its own signal ends there.
void Pelto::writeVersionApp(const QString &version)
{
    if (version == m_versionApp)
        return;
    m_versionApp = version;
    emit VersionAppChanged(m_versionApp);
}

void Pelto::writeNameApp(const QString &name)
{
    if (name == m_nameApp)
        return;
    m_nameApp = name;
    emit NameAppChanged(m_nameApp);
}

// The verified flag is not touched, so a text written here can still keep pollPeltoState asking
// for versions.
void Pelto::writeVersionESP(const QString &version)
{
    if (version == m_versionESP)
        return;
    m_versionESP = version;
    emit VersionESPChanged(m_versionESP);
}

void Pelto::writeIpAvailable(bool available)
{
    if (available == m_ipAvailable)
        return;
    // Changes the flag alone: the address text and the bytes setCurrentIP compares with stay. A
    // device report of an unchanged address therefore returns early and does not undo this value.
    m_ipAvailable = available;
    emit IpChanged();
}

void Pelto::writeRssi(int rssi)
{
    // apInfoReceived emits on each answer, even for an equal value; this path does so just on a
    // change.
    if (rssi == m_rssi)
        return;
    m_rssi = rssi;
    emit RssiChanged(m_rssi);
}
