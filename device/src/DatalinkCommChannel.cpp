/*
 * Runs the link-management channel: it sends the host heartbeat, watches for the device's and
 * exchanges interface and key messages. Outgoing messages pass through buildMessage, which adds
 * header and CRC, and leave as Write for the active link or WriteDirect for a named one. Incoming
 * frames are checked, the first intact one fixes the protocol version, and each is then handled by
 * type. An accepted device heartbeat restarts the watchdog that startHeartbeat created; if it
 * expires, missedHeartBeat logs and signals the loss.
 */
#include "DatalinkCommChannel.h"

#include "ErrorHandler.h"
#include "SettledDeadline.h"

#include <QDateTime>

#include "Crc32.h"

#include <QLoggingCategory>
#include <QTimer>
#include <QtEndian>

Q_LOGGING_CATEGORY(lcCommChannel, "Device.DatalinkCommChannel")

namespace {

// Does no bounds check: the caller must know that two bytes exist at the offset.
quint16 readU16(const QByteArray &data, int offset)
{
    return qFromLittleEndian<quint16>(data.constData() + offset);
}

void writeU16(QByteArray &data, int offset, quint16 value)
{
    qToLittleEndian<quint16>(value, data.data() + offset);
}

// The serial number names the device's folders on the host, so only a plain file name is
// accepted: printable ASCII without path separators and without "..". A heartbeat with any other
// serial is treated like a damaged message. An empty serial (an unprogrammed board) is passed on.
bool isAcceptableSerial(const QByteArray &serial)
{
    // A single dot is refused too, as it names the folder itself. Two dots are refused anywhere,
    // so "A..1" fails while "A.1" passes.
    if (serial == "." || serial.contains(".."))
        return false;
    for (const char c : serial) {
        // Unsigned, so that bytes from 0x80 up compare as large values and are refused.
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u > 0x7E || c == '/' || c == '\\')
            return false;
    }
    return true;
}

// The refused serial as a person can read it: unprintable bytes as \xNN.
QString printableSerial(const QByteArray &serial)
{
    QString text;
    for (const char c : serial) {
        const auto u = static_cast<unsigned char>(c);
        if (u >= 0x20 && u <= 0x7E)
            text += QLatin1Char(c);
        else
            text += QStringLiteral("\\x%1").arg(u, 2, 16, QLatin1Char('0'));
    }
    return text;
}

} // namespace

void buildHelloMessage(QByteArray &message)
{
    // Appends to whatever the caller's buffer already holds.
    message.append(DatalinkCommChannel::buildMessage(dlComm::HelloMessage, 0, 1, {}));
}

DatalinkCommChannel::DatalinkCommChannel(const QByteArray &identity, QObject *parent)
    : QObject(parent)
    , m_identity(identity.left(dlComm::IdentityLength))
{
    qRegisterMetaType<dlComm::Type>("dlComm::Type");
    // Shorter identities are padded with spaces and longer ones were cut above, so m_identity has
    // a fixed length plus one zero byte.
    m_identity = m_identity.leftJustified(dlComm::IdentityLength, ' ');
    m_identity.append('\0');

    // The host heartbeat never changes: family 0, "active", interface None, our identity and an
    // extended device type of -1.
    QByteArray body(dlComm::HeartbeatSize - dlComm::HeaderSize, '\0');
    // Offsets are counted from the start of the message, hence the header size is subtracted
    // inside the body.
    body[17 - dlComm::HeaderSize] = 1;
    // SerialFieldSize has to equal the length of m_identity; otherwise the replacement would
    // resize the body and shift the fields behind it.
    body.replace(dlComm::SerialFieldOffset - dlComm::HeaderSize, dlComm::SerialFieldSize,
                 m_identity);
    qToLittleEndian<qint32>(-1, body.data() + 52 - dlComm::HeaderSize);
    m_heartbeat = buildMessage(dlComm::HeartbeatMessage, 0, 1, body);

    // The protocol's timings are promises to the device: a coarse timer may end 5 % early,
    // which for the watchdog is most of a second.
    m_heartbeatTimer = new QTimer(this);
    m_heartbeatTimer->setTimerType(Qt::PreciseTimer);
    connect(m_heartbeatTimer, &QTimer::timeout, this, &DatalinkCommChannel::generateHeartbeat);
}

DatalinkCommChannel::~DatalinkCommChannel() = default;

void DatalinkCommChannel::setTimings(const DatalinkTimings &timings)
{
    // Running timers are not touched: the heartbeat interval applies from the next startHeartbeat,
    // the watchdog time-out also from the next accepted heartbeat.
    m_timings = timings;
}

bool DatalinkCommChannel::isWatchdogRunning() const
{
    return m_watchdog && m_watchdog->isActive();
}

bool DatalinkCommChannel::isHeartbeatRunning() const
{
    return m_heartbeatTimer->isActive();
}

bool dlComm::isIntactMessage(const char *message, qsizetype size)
{
    // The size is tested first, so the reads below stay inside the message. The length field must
    // match exactly, so both a cut-off message and one with extra bytes fail.
    if (size < HeaderSize || qFromLittleEndian<quint16>(message + 6) != size)
        return false;
    return qFromLittleEndian<quint32>(message)
        == crc32Update(0xFFFFFFFFu, message + 4, std::uint64_t(size - 4));
}

// Skips the first four bytes, where the CRC itself is stored, so the result does not depend on
// what they hold.
uint32_t DatalinkCommChannel::getCRC(const QByteArray &message)
{
    if (message.size() <= 4)
        return crc32Update(0xFFFFFFFFu, nullptr, 0);
    return crc32Update(0xFFFFFFFFu, message.constData() + 4, std::uint64_t(message.size() - 4));
}

QByteArray DatalinkCommChannel::buildMessage(uint16_t type, uint8_t value, uint16_t version,
                                             const QByteArray &payload)
{
    QByteArray message(dlComm::HeaderSize, '\0');
    message.append(payload);
    writeU16(message, 4, type);
    writeU16(message, 6, quint16(message.size()));
    message[8] = char(value);
    writeU16(message, 10, version);
    // Must be the last write, because the CRC covers type, length, value, version and payload.
    qToLittleEndian<quint32>(getCRC(message), message.data());
    return message;
}

void DatalinkCommChannel::sendCommMessage(uint16_t type, uint8_t value, const QByteArray &payload,
                                          AbstractDataLink::LinkType linkType)
{
    const QByteArray message = buildMessage(type, value, 0, payload);
    // None means no particular link: the message then goes out as Write, like the regular
    // heartbeats.
    if (linkType != AbstractDataLink::None)
        emit WriteDirect(dlComm::ChannelId, m_reliable, message, linkType);
    else
        emit Write(dlComm::ChannelId, m_reliable, message);
}

void DatalinkCommChannel::dataReady(uint16_t channel, QByteArray packet)
{
    // Every frame of every channel arrives here.
    m_sinceFrame.start();
    // The time of the last frame is noted before this filter, so missedHeartBeat can tell a silent
    // link from one that only lacks heartbeats.
    if (channel != dlComm::ChannelId)
        return;
    if (!dlComm::isIntactMessage(packet.constData(), packet.size()))
        return;

    // -1 means no version seen yet. The first intact message of any type sets it, and later
    // messages do not change it here. It has to be set before the switch because handleHeartbeat
    // depends on it.
    if (m_datalinkVersion == -1) {
        const quint16 version = readU16(packet, 10);
        m_datalinkVersion = version;
        emit DatalinkVersionReceived(version);
    }

    switch (readU16(packet, 4)) {
    case dlComm::HeartbeatMessage:
        handleHeartbeat(packet);
        break;
    case dlComm::SetInterfaceMessage:
        // The minimum size covers the link type at 44 and the flag at 46; shorter replies are
        // dropped.
        if (packet.size() >= dlComm::SetInterfaceReplyMinSize)
            emit SetActiveDatalinkReceived(AbstractDataLink::LinkType(readU16(packet, 44)),
                                           packet.at(46) != 0);
        break;
    case dlComm::UdpKeyMessage:
        // 32 bytes from offset 12 and 16 bytes from offset 44 are handed on as two separate
        // arrays.
        if (packet.size() >= dlComm::UdpKeyReplyMinSize)
            emit UdpAESKeysReceived(packet.mid(12, 32), packet.mid(44, 16));
        break;
    default:
        break;
    }
}

void DatalinkCommChannel::handleHeartbeat(const QByteArray &packet)
{
    if (m_datalinkVersion != 0 && m_datalinkVersion != 1) {
        // Not fed to the watchdog: a device we cannot talk to ends through it.
        emit unsupportedDeviceConnected(tr("Invalid datalink version."));
        return;
    }
    // The required size depends on the version, and the reads below rely on it. Only version 1 is
    // read at offset 52.
    const int needed = m_datalinkVersion == 0 ? dlComm::HeartbeatSizeV0 : dlComm::HeartbeatSize;
    if (packet.size() < needed)
        return;

    QByteArray serial = packet.mid(dlComm::SerialFieldOffset, dlComm::SerialFieldSize);
    // The serial ends at the first zero byte; without one the whole field is used.
    const qsizetype end = serial.indexOf('\0');
    if (end >= 0)
        serial.truncate(end);
    if (!isAcceptableSerial(serial)) {
        // Heartbeats repeat, so the user is told only about the first refused one. The watchdog is
        // not restarted either, so such a device ends in a time-out.
        if (!m_badSerialWarned) {
            m_badSerialWarned = true;
            qCWarning(lcCommChannel)
                << "Ignoring device heartbeats with an unusable serial number" << serial.toHex(' ');
            ErrorHandler::instance()->pushNotification(
                nimbrel::Error, AbstractNotification::NimbrelLab, tr("Device not shown"),
                tr("A device reported the serial number \"%1\", which cannot name its folders "
                   "(only printable characters without \"/\", \"\\\" or \"..\" are "
                   "accepted). The device is not shown.")
                    .arg(printableSerial(serial)),
                QString(), QDateTime::currentDateTimeUtc());
        }
        return;
    }

    const auto family = dlComm::Type(readU16(packet, 14));
    const bool activeInterface = packet.at(17) != 0;
    const auto interface = AbstractDataLink::LinkType(readU16(packet, 18));
    // A version 0 heartbeat is not read for this field, so -1 is reported, the same value the host
    // puts in its own heartbeat.
    const int32_t extDevType
        = m_datalinkVersion == 1 ? qFromLittleEndian<qint32>(packet.constData() + 52) : -1;
    m_sinceHeartbeat.start();
    emit HeartbeatReceived(QString::fromLatin1(serial), family, activeInterface, interface,
                           extDevType);
    // Tested after the signal, because a directly connected receiver may have called
    // stopHeartbeat, which clears the pointer.
    if (m_watchdog)
        m_watchdog->start(m_timings.watchdogTimeoutMs);
}

// Changes the time allowed for a watchdog that is already running and never starts a stopped one.
// The next accepted heartbeat goes back to the regular time-out.
void DatalinkCommChannel::restartWatchdog(int milliseconds)
{
    if (m_watchdog && m_watchdog->isActive())
        m_watchdog->start(milliseconds);
}

void DatalinkCommChannel::startHeartbeat()
{
    // Sent at once, as the timer's first heartbeat comes only after a full interval.
    emit Write(dlComm::ChannelId, m_reliable, m_heartbeat);
    m_heartbeatTimer->start(m_timings.heartbeatIntervalMs);
    if (m_watchdog) {
        // The old watchdog is stopped right away because deleteLater lets it live on until the
        // event loop runs, and it could still expire until then.
        m_watchdog->stop();
        m_watchdog->deleteLater();
    }
    // Judged only once what the device sent before its time is handled: a held thread wakes
    // with its heartbeats read but queued behind the time-out.
    m_watchdog = new SettledDeadline(this);
    connect(m_watchdog, &SettledDeadline::expired, this, &DatalinkCommChannel::missedHeartBeat);
    connect(m_watchdog, &SettledDeadline::heldPastDue, this, [](qint64 lateMs) {
        qCInfo(lcCommChannel).noquote()
            << "Heartbeat watchdog ran" << lateMs
            << "ms late, this program was held: what the device sent meanwhile is read first";
    });
    m_watchdog->start(m_timings.watchdogTimeoutMs);
}

void DatalinkCommChannel::stopHeartbeat()
{
    // The heartbeat timer keeps running; its heartbeats go to whatever link is active and are
    // dropped while none is.
    if (m_watchdog) {
        m_watchdog->stop();
        // Deferred: this may run inside the watchdog's own time-out.
        m_watchdog->deleteLater();
        // A cleared pointer marks the watchdog as off, so handleHeartbeat and restartWatchdog
        // leave it alone until startHeartbeat creates another.
        m_watchdog = nullptr;
    }
}

void DatalinkCommChannel::generateHeartbeat()
{
    emit Write(dlComm::ChannelId, m_reliable, m_heartbeat);
}

void DatalinkCommChannel::missedHeartBeat()
{
    const auto ago = [](const QElapsedTimer &timer) {
        return timer.isValid() ? QStringLiteral("%1 ms ago").arg(timer.elapsed())
                               : QStringLiteral("never");
    };
    // Recorded before the signal, since a receiver may stop the heartbeat and so drop the watchdog
    // with its data.
    if (m_watchdog)
        m_lastWatchdogTimeout = m_watchdog->record();
    qCWarning(lcCommChannel).noquote()
        << QStringLiteral("No heartbeat from the device in %1 ms; last heartbeat %2, last frame "
                          "of any channel %3")
               .arg(m_watchdog ? m_watchdog->deadline() : m_timings.watchdogTimeoutMs)
               .arg(ago(m_sinceHeartbeat), ago(m_sinceFrame));
    emit HeartbeatWatchdogTimeout();
}

void DatalinkCommChannel::requestDeviceInfo(AbstractDataLink::LinkType linkType)
{
    sendCommMessage(dlComm::HeartbeatMessage, 0, m_heartbeat, linkType);
}

void DatalinkCommChannel::setInterface(AbstractDataLink::LinkType newLinkType,
                                       bool noActiveConnection)
{
    // The payload is the identity, a zero byte, the link type as 16 bits and two bytes left at
    // zero.
    QByteArray payload = m_identity.left(dlComm::IdentityLength);
    payload.append('\0');
    payload.append(4, '\0');
    writeU16(payload, dlComm::IdentityLength + 1, newLinkType);
    // Without an active link the request goes directly on the requested link.
    sendCommMessage(dlComm::SetInterfaceMessage, 0, payload,
                    noActiveConnection ? newLinkType : AbstractDataLink::None);
}

void DatalinkCommChannel::setInterface(AbstractDataLink::LinkType newLinkType)
{
    setInterface(newLinkType, false);
}

void DatalinkCommChannel::getAesKey()
{
    // Goes directly over WiFi, whichever link is active. The answer comes back to dataReady as a
    // UdpKeyMessage.
    sendCommMessage(dlComm::UdpKeyMessage, 0, {}, AbstractDataLink::WiFi);
}
