/*
 * Owns up to one USB and one Wi-Fi link to the device and decides which of them is active. Packets
 * from a held link go through DataReady to the comm channel, and what the channel wants to send
 * comes back through write() or writeToLink(), is framed and handed to a link. A link becomes
 * active in two steps: setActiveDatalinkConnection() records the request and asks the device, and
 * handleSetActiveDatalinkReceived() switches m_activeLinkType once the device accepts. Two waits
 * watch for missing answers, one for the device information after connecting and one for the
 * requested link.
 */
#include "DatalinkManager.h"

#include "DeviceFrame.h"
#include "ErrorHandler.h"
#include "SettledDeadline.h"

#include <QDateTime>
#include <QLoggingCategory>
#include <QMetaEnum>
#include <QRandomGenerator>
#include <QTimer>

Q_LOGGING_CATEGORY(lcDatalinkManager, "Device.DatalinkManager")

namespace {

// 31 characters in the range 32..125 from a securely seeded generator; it names this host's
// connection to the device, so it must not be predictable.
QByteArray drawIdentity()
{
    // Eight words hold 32 bytes, one more than the 31 characters need; an IdentityLength above 32
    // would read past the array.
    quint32 words[8];
    QRandomGenerator::system()->fillRange(words);
    QByteArray identity;
    identity.reserve(dlComm::IdentityLength);
    for (int i = 0; i < dlComm::IdentityLength; ++i) {
        // Takes the bytes of a word from the lowest up: for i = 5 that is bits 8 to 15 of
        // words[1]. A byte of 200 becomes 200 % 94 + 32 = 44, a comma.
        const auto b = static_cast<quint8>(words[i / 4] >> (8 * (i % 4)));
        identity.append(char(b % 94 + 32));
    }
    return identity;
}

const char *linkTypeKey(AbstractDataLink::LinkType type)
{
    const char *key = QMetaEnum::fromType<AbstractDataLink::LinkType>().valueToKey(type);
    return key ? key : "?";
}

} // namespace

DatalinkManager::DatalinkManager(QObject *parent)
    : QObject(parent)
    , m_commChannel(new DatalinkCommChannel(drawIdentity(), this))
{
    // Queued, so a packet is processed from the event loop after the link's reading code has
    // returned, and a handler that removes the link does not do so in the middle of that read.
    connect(this, &DatalinkManager::DataReady, m_commChannel, &DatalinkCommChannel::dataReady,
            Qt::QueuedConnection);
    connect(m_commChannel, &DatalinkCommChannel::Write, this, &DatalinkManager::write);
    // WriteDirect names its own link type, which lets the channel reach a link that is not active
    // yet; Write goes to the active one. The overload is spelled out because writeToLink() has
    // two.
    connect(m_commChannel, &DatalinkCommChannel::WriteDirect, this,
            qOverload<DatalinkChannelId, bool, QByteArray, AbstractDataLink::LinkType>(
                &DatalinkManager::writeToLink));
    connect(m_commChannel, &DatalinkCommChannel::HeartbeatReceived, this,
            &DatalinkManager::handleHeartbeatReceived);
    connect(m_commChannel, &DatalinkCommChannel::DatalinkVersionReceived, this,
            &DatalinkManager::handleDatalinkVersionReceived);
    connect(m_commChannel, &DatalinkCommChannel::HeartbeatWatchdogTimeout, this,
            &DatalinkManager::handleHeartbeatWatchdogTimeout);
    connect(m_commChannel, &DatalinkCommChannel::SetActiveDatalinkReceived, this,
            &DatalinkManager::handleSetActiveDatalinkReceived);
    connect(m_commChannel, &DatalinkCommChannel::unsupportedDeviceConnected, this,
            &DatalinkManager::onUnsupportedDeviceConnected);
    m_setInterfaceWait = new SettledDeadline(this);
    connect(m_setInterfaceWait, &SettledDeadline::expired, this,
            &DatalinkManager::giveUpUnansweredLink);
    connect(m_setInterfaceWait, &SettledDeadline::heldPastDue, this, [](qint64 lateMs) {
        qCInfo(lcDatalinkManager).noquote()
            << "Set-interface wait ran" << lateMs
            << "ms late, this program was held: what the device sent meanwhile is read first";
    });
}

DatalinkManager::~DatalinkManager() = default;

void DatalinkManager::setTimings(const DatalinkTimings &timings)
{
    m_timings = timings;
    m_commChannel->setTimings(timings);
}

void DatalinkManager::flushLinks(int timeoutMs)
{
    // One deadline covers both links: if USB uses 300 of 500 ms, Wi-Fi has 200 left.
    const QDeadlineTimer deadline(timeoutMs);
    for (AbstractDataLink *link : { m_usbLink, m_wifiLink })
        if (link)
            link->flushPendingWrites(deadline);
}

AbstractDataLink::DatalinkState DatalinkManager::getUsbLinkState() const
{
    return m_usbLink ? m_usbLink->getState() : AbstractDataLink::NotAvailable;
}

AbstractDataLink::DatalinkState DatalinkManager::getWifiLinkState() const
{
    return m_wifiLink ? m_wifiLink->getState() : AbstractDataLink::NotAvailable;
}

AbstractDataLink::DatalinkState DatalinkManager::getBtLinkState() const
{
    return AbstractDataLink::NotAvailable;
}

// Takes ownership of a USB or Wi-Fi link, wires it and starts reading. Returns -1 for null or when
// a link of that type is already held; the old link then stays and the new one remains the
// caller's.
int DatalinkManager::addDatalink(AbstractDataLink *datalink)
{
    if (!datalink) {
        qCWarning(lcDatalinkManager) << "addDatalink called without a link";
        return -1;
    }
    const AbstractDataLink::LinkType type = datalink->getLinkType();
    if (type == AbstractDataLink::USB) {
        if (m_usbLink)
            return -1;
        m_usbLink = datalink;
    } else if (type == AbstractDataLink::WiFi) {
        if (m_wifiLink)
            return -1;
        m_wifiLink = datalink;
    } else {
        return 0;
    }

    datalink->setParent(this);
    connectDatalink(datalink);
    // Arms reportNoLinkLeft() again, so losing this link is announced even if an earlier loss
    // already was.
    m_noLinkReported = false;

    if (type == AbstractDataLink::WiFi) {
        // The key exchange belongs to the Wi-Fi link only; it is wired by name so that the manager
        // needs no knowledge of the concrete class.
        const QMetaObject *meta = datalink->metaObject();
        // The signature must be in Qt's normalised form, without spaces, or the lookup returns -1
        // and the link gets no keys.
        if (meta->indexOfSlot("setAesKeys(QByteArray,QByteArray)") >= 0)
            connect(m_commChannel, SIGNAL(UdpAESKeysReceived(QByteArray, QByteArray)), datalink,
                    SLOT(setAesKeys(QByteArray, QByteArray)));
        if (meta->indexOfSignal("requestAesKeys()") >= 0)
            connect(datalink, SIGNAL(requestAesKeys()), m_commChannel, SLOT(getAesKey()),
                    Qt::DirectConnection);
    }

    // Reading starts after the wiring; a packet emitted earlier would find no receiver.
    datalink->startReading();
    if (type == AbstractDataLink::USB)
        emit usbLinkStateChanged(datalink->getState());
    else
        emit wifiLinkStateChanged(datalink->getState());
    return 0;
}

void DatalinkManager::connectDatalink(AbstractDataLink *datalink)
{
    // Cut off whoever listened before (the factory's connection attempt) so that only the
    // manager decides about the link from now on.
    disconnect(datalink, &AbstractDataLink::packetReceived, nullptr, nullptr);
    disconnect(datalink, &AbstractDataLink::datalinkStateSignal, nullptr, nullptr);
    disconnect(datalink, &QObject::destroyed, nullptr, nullptr);

    connect(datalink, &AbstractDataLink::packetReceived, this, &DatalinkManager::DataReady);
    // Queued, because an Invalid state makes the manager remove the link, which should wait until
    // the link's own code has returned.
    connect(datalink, &AbstractDataLink::datalinkStateSignal, this,
            &DatalinkManager::handleDatalinkState, Qt::QueuedConnection);
    connect(this, &DatalinkManager::activeLinkTypeChanged, datalink,
            &AbstractDataLink::activeLinkTypeChanged);
    connect(datalink, &QObject::destroyed, this, &DatalinkManager::datalinkDeleted);
}

AbstractDataLink *DatalinkManager::getDatalink(AbstractDataLink::LinkType type) const
{
    if (type == AbstractDataLink::USB)
        return m_usbLink;
    if (type == AbstractDataLink::WiFi)
        return m_wifiLink;
    return nullptr;
}

// Ends a link in a fixed order: stop the heartbeat and reset the active type while the link is
// still held, then clear its slot, then delete it from the event loop. With USB active and Wi-Fi
// held, removing USB emits isConnected(false) without deviceNotAvailable, and removing Wi-Fi
// instead emits neither. Returns 0 even if no such link is held.
int DatalinkManager::removeDatalink(AbstractDataLink::LinkType type)
{
    const bool wasActive = type != AbstractDataLink::None && type == m_activeLinkType;
    if (wasActive) {
        m_commChannel->stopHeartbeat();
        emit DisconnectDatalinkSignal();
        resetActiveLinkType();
    }

    AbstractDataLink *link = getDatalink(type);
    // A link that goes while its answer is awaited is not given up a second time.
    if (link && m_requestedLinkType == type)
        m_setInterfaceWait->stop();
    if (link) {
        if (type == AbstractDataLink::USB) {
            m_usbLink = nullptr;
        } else {
            m_wifiLink = nullptr;
            qCInfo(lcDatalinkManager) << "removing wifidatalink from DLManager";
        }
        // A link handed on to another manager meanwhile is no longer ours to delete.
        if (link->parent() == this)
            link->deleteLater();
    }

    if (!m_usbLink && !m_wifiLink)
        reportNoLinkLeft();
    else if (wasActive)
        emit isConnected(false);
    return 0;
}

void DatalinkManager::resetActiveLinkType()
{
    // The active link is gone: nothing may be written to a link that no longer exists, and a
    // new link of the same type must be selectable again.
    m_activeLinkType = AbstractDataLink::None;
    emit activeLinkTypeChanged(AbstractDataLink::None);
}

void DatalinkManager::reportNoLinkLeft()
{
    if (m_noLinkReported)
        return;
    // Set before the signals, so a receiver that calls back into removeDatalink() does not cause a
    // second report.
    m_noLinkReported = true;
    emit isConnected(false);
    emit deviceNotAvailable();
}

// Sends the request and returns; m_activeLinkType keeps its old value until the device accepts, so
// writes still go to the previous link. giveUpUnansweredLink() runs if no reply comes in time.
void DatalinkManager::setActiveDatalinkConnection(AbstractDataLink::LinkType linkType)
{
    if (linkType >= AbstractDataLink::NrOfLinkTypes) {
        qCWarning(lcDatalinkManager) << "Ignoring request for unknown datalink" << int(linkType);
        return;
    }
    if (linkType == m_activeLinkType)
        return;

    if (m_wifiLink)
        m_wifiLink->setSelfTimeoutArmed(linkType != AbstractDataLink::WiFi);
    // A newer request replaces the older one: after USB and then Wi-Fi, a late reply for USB no
    // longer matches and is ignored.
    m_requestedLinkType = linkType;
    // A device going away is not waited for; every other request is.
    if (linkType == AbstractDataLink::None)
        m_setInterfaceWait->stop();
    else
        m_setInterfaceWait->start(m_timings.setInterfaceTimeoutMs);

    if (linkType == AbstractDataLink::None) {
        m_commChannel->stopHeartbeat();
        m_commChannel->setInterface(AbstractDataLink::None, false);
        qCInfo(lcDatalinkManager) << "Set datalink to: " << linkTypeKey(linkType);
        return;
    }

    // A first link needs the heartbeat started before the request; when switching, the current
    // heartbeat goes on. The flag passed to setInterface() is true only in this first case.
    if (m_activeLinkType == AbstractDataLink::None) {
        m_commChannel->startHeartbeat();
        m_commChannel->setInterface(linkType, true);
    } else {
        m_commChannel->setInterface(linkType, false);
    }
    qCInfo(lcDatalinkManager) << "Set datalink to: " << linkTypeKey(linkType);
}

void DatalinkManager::write(DatalinkChannelId channel, bool isReliable, QByteArray buffer)
{
    writeToLink(channel, isReliable, buffer, m_activeLinkType);
}

void DatalinkManager::writeToLink(DatalinkChannelId channel, bool isReliable, QByteArray buffer,
                                  AbstractDataLink::LinkType linkType)
{
    if (buffer.size() > deviceframe::MaxPayloadSize) {
        // The length field and every receiver stop at 1024-byte frames; a longer frame would be
        // cut or misread by the device, so nothing is sent.
        qCWarning(lcDatalinkManager)
            << "Refusing to send" << buffer.size() << "bytes on channel" << channel << "- at most"
            << deviceframe::MaxPayloadSize << "fit in one frame";
        return;
    }
    AbstractDataLink *link = nullptr;
    if (linkType == AbstractDataLink::USB || linkType == AbstractDataLink::WiFi)
        link = getDatalink(linkType);
    if (!link)
        return;
    link->sendPacket(channel, isReliable, deviceframe::buildFrame(channel, buffer));
}

void DatalinkManager::writeToLink(DatalinkChannelId channel, bool isReliable, QByteArray buffer)
{
    writeToLink(channel, isReliable, buffer, AbstractDataLink::None);
}

// Runs from QObject's destructor, when the link's own class is already gone; the pointer is
// compared but no link method may be called. A link that removeDatalink() released matches neither
// slot and returns early, so its loss is not announced twice.
void DatalinkManager::datalinkDeleted(QObject *obj)
{
    AbstractDataLink::LinkType type = AbstractDataLink::None;
    if (obj && obj == m_usbLink) {
        m_usbLink = nullptr;
        type = AbstractDataLink::USB;
    } else if (obj && obj == m_wifiLink) {
        m_wifiLink = nullptr;
        type = AbstractDataLink::WiFi;
    } else {
        return;
    }
    // Only its QObject part is left: what the manager announces below must not reach it.
    disconnect(this, nullptr, obj, nullptr);
    if (m_requestedLinkType == type)
        m_setInterfaceWait->stop();

    // A held link destroyed by someone else ends the same way as a removed one.
    const bool wasActive = type == m_activeLinkType;
    if (wasActive) {
        m_commChannel->stopHeartbeat();
        emit DisconnectDatalinkSignal();
        resetActiveLinkType();
    }
    if (!m_usbLink && !m_wifiLink)
        reportNoLinkLeft();
    else if (wasActive)
        emit isConnected(false);
}

void DatalinkManager::handleDatalinkState(AbstractDataLink::LinkType type,
                                          AbstractDataLink::DatalinkState state)
{
    // State changes arrive queued. One from a link that is no longer held (removed, deleted or
    // replaced by a new link of the same type) must not act on the link held now.
    if (QObject *from = sender(); from && from != getDatalink(type)) {
        qCDebug(lcDatalinkManager)
            << "Ignoring state" << state << "of a released" << type << "link";
        return;
    }

    if (state == AbstractDataLink::Connected) {
        if (m_deviceInfoTimer) {
            m_deviceInfoTimer->stop();
            m_deviceInfoTimer->deleteLater();
        }
        m_lastConnectedLinkType = type;
        // The device is given its whole time to answer, and an answer read while this thread
        // was held past that time is handled before the device is judged.
        m_deviceInfoTimer = new SettledDeadline(this);
        connect(m_deviceInfoTimer, &SettledDeadline::expired, this,
                &DatalinkManager::initDeviceTimeout);
        connect(m_deviceInfoTimer, &SettledDeadline::heldPastDue, this, [](qint64 lateMs) {
            qCInfo(lcDatalinkManager).noquote()
                << "Device-info wait ran" << lateMs
                << "ms late, this program was held: what the device sent meanwhile is read first";
        });
        m_deviceInfoTimer->start(m_timings.deviceInfoTimeoutMs);
        m_commChannel->requestDeviceInfo(type);
    } else if (state == AbstractDataLink::Invalid) {
        removeDatalink(type);
    }

    // For Invalid the link has already left its slot: getUsbLinkState() returns NotAvailable while
    // the signal still carries Invalid.
    switch (type) {
    case AbstractDataLink::USB:
        emit usbLinkStateChanged(state);
        break;
    case AbstractDataLink::WiFi:
        emit wifiLinkStateChanged(state);
        break;
    case AbstractDataLink::Bluetooth:
        emit btLinkStateChanged(state);
        break;
    default:
        break;
    }
}

void DatalinkManager::handleDatalinkVersionReceived(uint16_t dlVersion)
{
    m_datalinkVersion = dlVersion;
}

// Treats a heartbeat as the device's answer unless it contradicts the active link. With USB
// active, one for Wi-Fi or one that calls USB active ends the device-info wait; one for USB that
// calls it inactive emits DisconnectDatalinkSignal and leaves the links in place.
void DatalinkManager::handleHeartbeatReceived(QString serialNumber, dlComm::Type type,
                                              bool activeInterface,
                                              AbstractDataLink::LinkType interface,
                                              int32_t extDevType)
{
    if (interface != m_activeLinkType || activeInterface) {
        if (m_deviceInfoTimer) {
            m_deviceInfoTimer->stop();
            m_deviceInfoTimer->deleteLater();
            m_deviceInfoTimer = nullptr;
        }
        // Heartbeats repeat, so the information goes out once; handleHeartbeatWatchdogTimeout()
        // clears the flag for the next connection.
        if (!m_deviceInfoReported) {
            m_deviceInfoReported = true;
            // Before the first link is accepted there is no active type, so the link that
            // connected last is reported.
            const AbstractDataLink::LinkType link = m_activeLinkType != AbstractDataLink::None
                ? m_activeLinkType
                : m_lastConnectedLinkType;
            emit deviceInfoReceived(serialNumber, type, link, extDevType);
        }
    } else {
        // The device heartbeats on the link we hold as active but calls it inactive.
        emit DisconnectDatalinkSignal();
    }
}

// Completes the request recorded by setActiveDatalinkConnection(). A refusal leaves the active
// link alone: with USB active and Wi-Fi refused, USB stays active.
void DatalinkManager::handleSetActiveDatalinkReceived(AbstractDataLink::LinkType interface,
                                                      bool accepted)
{
    if (interface >= AbstractDataLink::NrOfLinkTypes) {
        qCWarning(lcDatalinkManager)
            << "Ignoring set-interface reply for unknown datalink" << int(interface);
        return;
    }
    // The stored request is empty once answered or given up, so a duplicate or late reply ends
    // here.
    if (m_requestedLinkType != interface) {
        qCWarning(lcDatalinkManager)
            << "Ignoring set-interface reply for" << linkTypeKey(interface)
            << "(accepted:" << accepted << "): no such request is outstanding";
        return;
    }
    m_setInterfaceWait->stop();
    // removeDatalink() and datalinkDeleted() stop the wait but leave the request recorded, so a
    // reply can arrive for a link that is gone.
    if (interface != AbstractDataLink::None && !getDatalink(interface)) {
        qCWarning(lcDatalinkManager) << "Ignoring set-interface reply for" << linkTypeKey(interface)
                                     << "(accepted:" << accepted << "): no such link is held";
        m_requestedLinkType.reset();
        return;
    }
    m_requestedLinkType.reset();
    if (!accepted) {
        qCInfo(lcDatalinkManager) << "Could not set active Datalink";
        return;
    }
    if (interface == AbstractDataLink::WiFi)
        emit wifiConnectionCompleted();
    // Changed before the signals below, so receivers that write or query already get the new link.
    m_activeLinkType = interface;
    emit activeLinkTypeChanged(interface);
    emit isConnected(m_activeLinkType != AbstractDataLink::None);
}

// Runs when heartbeats stay away: an active link is removed entirely; without one, held links stay
// and the loss is signalled here.
void DatalinkManager::handleHeartbeatWatchdogTimeout()
{
    qCWarning(lcDatalinkManager) << "Heartbeat Timeout";
    // Read before the removal below, which takes the link out of its slot.
    if (const AbstractDataLink *link = getDatalink(m_activeLinkType)) {
        if (const QString summary = link->receiveSummary(); !summary.isEmpty())
            qCWarning(lcDatalinkManager).noquote() << "From the device:" << summary;
    }
    m_deviceInfoReported = false;
    if (m_activeLinkType != AbstractDataLink::None) {
        // Also reports the loss of connection.
        removeDatalink(m_activeLinkType);
        return;
    }
    m_commChannel->stopHeartbeat();
    emit DisconnectDatalinkSignal();
    emit isConnected(false);
}

// Ends a request the device left unanswered by removing the requested link. With USB active and
// Wi-Fi unanswered, Wi-Fi is removed and USB stays active with its heartbeat running.
void DatalinkManager::giveUpUnansweredLink()
{
    if (!m_requestedLinkType || *m_requestedLinkType == AbstractDataLink::None)
        return;
    const AbstractDataLink::LinkType type = *m_requestedLinkType;
    // Its answer, should it still come, is not taken.
    m_requestedLinkType.reset();
    if (!getDatalink(type))
        return;
    qCWarning(lcDatalinkManager).noquote()
        << "The device did not answer the request for its" << linkTypeKey(type) << "link within"
        << m_timings.setInterfaceTimeoutMs << "ms: the link is given up";
    // Emitted before the removal, so a receiver can still ask for the link's state.
    emit setInterfaceUnanswered(type);
    // Nothing is active to watch: the watchdog started with this request stops with it.
    if (m_activeLinkType == AbstractDataLink::None)
        m_commChannel->stopHeartbeat();
    removeDatalink(type);
}

void DatalinkManager::initDeviceTimeout()
{
    if (m_deviceInfoTimer) {
        // Deleted later, because this runs inside the timer's own expired signal.
        m_deviceInfoTimer->deleteLater();
        m_deviceInfoTimer = nullptr;
    }
    emit deviceNotAvailable();
}

void DatalinkManager::onUnsupportedDeviceConnected(QString msg)
{
    // Every heartbeat of such a device reports it; the user is told once.
    if (m_unsupportedReported)
        return;
    // Not cleared on disconnect, so a second unsupported device brings no new notification from
    // this manager.
    m_unsupportedReported = true;
    qCWarning(lcDatalinkManager) << "Unsupported device connected:" << msg;
    ErrorHandler::instance()->pushNotification(
        nimbrel::Error, AbstractNotification::NimbrelLab, tr("Unsupported device"),
        tr("Unsupported device connected: %1\n\nPlease update your Nimbrel Lab to the latest "
           "version.")
            .arg(msg),
        QString(), QDateTime::currentDateTimeUtc());
}
