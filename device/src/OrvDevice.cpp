/*
 * Represents one device to the rest of the program by turning what its DatalinkManager reports
 * into device state and signals. Links are added to the manager, whose reports come back through
 * the connections made in wireDatalinkManager. A device starts out generic; once it has told its
 * identity, OrvFactory builds a specific device from it, and that one takes over the manager with
 * its links. Nothing here deletes a device: it only asks through RequestDeleteSelf, and the
 * factory removes it.
 */
#include "OrvDevice.h"

#include "DatalinkManager.h"

#include <QQmlEngine>

OrvDevice::OrvDevice(QObject *parent)
    : QObject(parent)
    , m_datalinkManager(new DatalinkManager(this))
{
    wireDatalinkManager();
}

// Moves the source's identity and link manager into a new device under the same parent. The source
// must not be null, and is left without a manager, so its link calls return -1, nullptr or None
// from then on.
OrvDevice::OrvDevice(OrvDevice *source)
    : QObject(source->parent())
    , m_versionFirmware(source->m_versionFirmware)
    , m_isConnected(source->m_isConnected)
    , m_deviceType(source->m_deviceType)
    , m_extendedDeviceType(source->m_extendedDeviceType)
    , m_serialNumber(source->m_serialNumber)
{
    // The generic device is finished: nothing it says any more may reach the factory.
    source->disconnect();
    m_datalinkManager = source->m_datalinkManager;
    source->m_datalinkManager = nullptr;
    if (m_datalinkManager) {
        m_datalinkManager->disconnect(source);
        // Without the new parent, the manager and its links would be destroyed together with the
        // source, which the factory deletes soon after.
        m_datalinkManager->setParent(this);
        wireDatalinkManager();
    }
}

// Family 1 gives Pelto and 2 gives Halvex; any other number, say 3, gives None, which
// setDeviceInfo also reads as not identified yet.
OrvDevice::DeviceType OrvDevice::deviceTypeFromFamily(dlComm::Type family)
{
    switch (family) {
    case 1:
        return Pelto;
    case 2:
        return Halvex;
    default:
        return None;
    }
}

// Needs a manager, and must run once per device and manager: a second run would double the
// connections and so each report.
void OrvDevice::wireDatalinkManager()
{
    connect(m_datalinkManager, &DatalinkManager::deviceNotAvailable, this, &OrvDevice::DeleteSelf);
    connect(m_datalinkManager, &DatalinkManager::DisconnectDatalinkSignal, this,
            &OrvDevice::DeleteSelf);
    connect(m_datalinkManager, &DatalinkManager::deviceInfoReceived, this,
            &OrvDevice::setDeviceInfo);
    connect(m_datalinkManager, &DatalinkManager::isConnected, this, &OrvDevice::setIsConnected);
    connect(m_datalinkManager, &DatalinkManager::activeLinkTypeChanged, this,
            &OrvDevice::handleActiveLinkTypeChanged);
    connect(m_datalinkManager, &DatalinkManager::setInterfaceUnanswered, this,
            [this](AbstractDataLink::LinkType link) { emit SetInterfaceUnanswered(this, link); });
}

int OrvDevice::addDatalink(AbstractDataLink *datalink)
{
    // The factory takes any result other than 0 as a link that was not added, so -1 for a missing
    // manager counts as a refusal.
    return m_datalinkManager ? m_datalinkManager->addDatalink(datalink) : -1;
}

AbstractDataLink *OrvDevice::getDatalink(AbstractDataLink::LinkType type) const
{
    return m_datalinkManager ? m_datalinkManager->getDatalink(type) : nullptr;
}

void OrvDevice::setActiveDatalink(AbstractDataLink::LinkType type)
{
    if (m_datalinkManager)
        m_datalinkManager->setActiveDatalinkConnection(type);
}

void OrvDevice::setSerialNumber(QString serialNumber)
{
    m_serialNumber = serialNumber;
    emit SerialNumberChanged(m_serialNumber);
}

void OrvDevice::addToAutoConnect()
{
    emit AddToAutoConnectSignal(this, getActiveDatalink());
}

AbstractDataLink::LinkType OrvDevice::getActiveDatalink()
{
    return m_datalinkManager ? m_datalinkManager->getActiveLinkType() : AbstractDataLink::None;
}

void OrvDevice::setDeviceFocussed()
{
    emit FocusOnThisDevice(this);
}

void OrvDevice::deleteSelf()
{
    emit RequestDeleteSelf(this);
}

void OrvDevice::setDeviceInfo(QString serialNumber, dlComm::Type type,
                              AbstractDataLink::LinkType linkType, int32_t extDevType)
{
    // The identity is learnt once; later answers cannot rename a known device.
    if (m_deviceType != None)
        return;
    m_serialNumber = serialNumber;
    m_extendedDeviceType = orvdevice::ExtendedDeviceType(extDevType);
    m_deviceType = deviceTypeFromFamily(type);
    emit DeviceTypeUpdated(m_deviceType);
    emit ExtendedDeviceTypeUpdated(m_extendedDeviceType);
    emit SerialNumberChanged(m_serialNumber);
    // Emitted last, because the factory handles it directly and may build a Pelto from this device
    // meanwhile, copying the fields set above and taking the manager.
    emit DeviceInfoUpdated(this, m_deviceType, linkType);
}

void OrvDevice::deviceNotAvailable()
{
    emit RequestDeleteSelf(this);
}

void OrvDevice::setIsConnected(bool isConnected)
{
    if (m_isConnected == isConnected)
        return;
    m_isConnected = isConnected;
    emit IsConnectedChanged(isConnected);
    emit DeviceConnectStateUpdated(this, isConnected);
}

// Unlike setIsConnected, this leaves out DeviceConnectStateUpdated, the signal on which the
// factory announces a change of the active device.
void OrvDevice::writeIsConnected(bool isConnected)
{
    if (m_isConnected == isConnected)
        return;
    m_isConnected = isConnected;
    emit IsConnectedChanged(isConnected);
}

// Can run more than once for one loss, as two manager signals lead here; the factory ignores a
// device it has already removed.
void OrvDevice::DeleteSelf()
{
    // A device may reset before its last reply is read (a restart right after "finished" takes
    // it off the bus while the reply still waits in it); the wish to be connected again must
    // reach the factory before the factory hears the device go.
    if (reconnectOnLoss && getActiveDatalink() != AbstractDataLink::None && leavesToRestart())
        addToAutoConnect();
    emit RequestDeleteSelf(this);
}

// The factory sets wifiPending when it adds a Wi-Fi link. Until it is cleared here, removal of the
// device counts as a lost link and not as a disconnection by the person.
void OrvDevice::handleActiveLinkTypeChanged(AbstractDataLink::LinkType type)
{
    if (type == AbstractDataLink::WiFi)
        wifiPending = false;
}

void OrvDevice::setFirmware(bool verified, const QString &version)
{
    m_firmwareVerified = verified;
    m_versionFirmware = version;
}

void OrvDevice::setName(const QString &name)
{
    if (m_name == name)
        return;
    m_name = name;
    emit NameChanged(m_name);
}

// Call this before QML that imports the uri is loaded. The initialiser is positional, so its
// entries must match the member order of RegisterType in the Qt version built against.
void registerOrvDeviceQmlType(const char *uri, int versionMajor, int versionMinor)
{
    // qmlRegisterUncreatableType, with the namespace as the type's extension: the same
    // registration that QML_EXTENDED_NAMESPACE makes for declaratively registered types.
    QQmlPrivate::RegisterType type = {
        1,
        QQmlPrivate::QmlMetaType<OrvDevice>::self(),
        QQmlPrivate::QmlMetaType<OrvDevice>::list(),
        0,
        nullptr,
        nullptr,
        QString(),
        QQmlPrivate::ValueType<OrvDevice, void>::create,
        uri,
        QTypeRevision::fromVersion(versionMajor, versionMinor),
        "OrvDevice",
        &OrvDevice::staticMetaObject,
        QQmlPrivate::attachedPropertiesFunc<OrvDevice>(),
        QQmlPrivate::attachedPropertiesMetaObject<OrvDevice>(),
        QQmlPrivate::StaticCastSelector<OrvDevice, QQmlParserStatus>::cast(),
        QQmlPrivate::StaticCastSelector<OrvDevice, QQmlPropertyValueSource>::cast(),
        QQmlPrivate::StaticCastSelector<OrvDevice, QQmlPropertyValueInterceptor>::cast(),
        nullptr,
        &orvdevice::staticMetaObject,
        nullptr,
        QTypeRevision::zero(),
        QQmlPrivate::StaticCastSelector<OrvDevice, QQmlFinalizerHook>::cast()};
    QQmlPrivate::qmlregister(QQmlPrivate::TypeRegistration, &type);
}
