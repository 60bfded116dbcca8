#include "OrvPacketRecombiner.h"

#include "DeviceFrame.h"

#include <QLoggingCategory>
#include <QtEndian>

#include <cstring>

#include <utility>

Q_LOGGING_CATEGORY(lcRecombiner, "Device.OrvPacketRecombiner")

namespace {

bool validLength(quint16 length)
{
    return length >= deviceframe::HeaderSize && length <= deviceframe::MaxFrameSize;
}

} // namespace

OrvPacketRecombiner::OrvPacketRecombiner(QObject *parent, Resync resync)
    : QObject(parent)
    , m_resync(resync)
{ }

qsizetype OrvPacketRecombiner::nextFrameStart(const QByteArray &data, qsizetype from)
{
    const auto *bytes = reinterpret_cast<const uchar *>(data.constData());
    const qsizetype total = data.size();
    const uchar first = deviceframe::Magic & 0xFF;
    const uchar second = deviceframe::Magic >> 8;
    for (qsizetype p = from; p < total; ++p) {
        const void *found = std::memchr(bytes + p, first, size_t(total - p));
        if (!found)
            return total;
        p = static_cast<const uchar *>(found) - bytes;
        if (p + 1 >= total)
            return p;
        if (bytes[p + 1] != second)
            continue;
        if (p + deviceframe::HeaderSize > total)
            return p;
        if (validLength(qFromLittleEndian<quint16>(bytes + p + 4)))
            return p;
    }
    return total;
}

qsizetype OrvPacketRecombiner::bufferedBytes() const
{
    return m_buffer.size();
}

int OrvPacketRecombiner::rawDataReady(QByteArray rawData)
{
    // The frames are cut out of a local array with a running offset, so one large read of many
    // small frames costs one pass and constant stack. The member buffer stays empty while frames
    // are emitted, as if each frame had been taken out of it before the next is looked at.
    QByteArray work;
    if (m_buffer.isEmpty()) {
        work = std::move(rawData);
    } else {
        m_buffer.append(rawData);
        work = std::move(m_buffer);
    }
    m_buffer = QByteArray();

    const qsizetype total = work.size();
    const bool searching = m_resync == Resync::AtNextHeader;
    // The frame at `pos` was found by searching and is confirmed only by a header behind it.
    bool searched = m_searched;
    m_searched = false;
    int result = 0;
    qsizetype pos = 0;
    const auto skipFrom = [&](qsizetype bad) {
        qCDebug(lcRecombiner) << "Corrupt OrvPacket Header";
        result = -1;
        pos = nextFrameStart(work, bad + 1);
        searched = true;
    };
    for (;;) {
        const qsizetype available = total - pos;
        // No frame starts with a zero byte: what follows is padding or garbage.
        if (available > 0 && work.at(pos) == '\0') {
            if (!searching)
                return 0;
            skipFrom(pos);
            continue;
        }
        if (available < deviceframe::HeaderSize)
            break;

        const auto *header = reinterpret_cast<const uchar *>(work.constData() + pos);
        const quint16 magic = qFromLittleEndian<quint16>(header);
        const quint16 channel = qFromLittleEndian<quint16>(header + 2);
        const quint16 length = qFromLittleEndian<quint16>(header + 4);
        if (magic != deviceframe::Magic || !validLength(length)) {
            if (!searching) {
                // Everything behind a bad header is dropped too; the stream resynchronises when a
                // later read starts with a frame.
                qCDebug(lcRecombiner) << "Corrupt OrvPacket Header";
                return -1;
            }
            skipFrom(pos);
            continue;
        }
        if (available < length)
            break;
        if (searched) {
            // A magic and a length inside a payload look like a frame too; a real one is
            // followed by the next frame's header (its magic and a sane length), so a frame found
            // by searching waits for the header behind it.
            const auto *next = header + length;
            if (available - length < deviceframe::HeaderSize)
                break;
            if (qFromLittleEndian<quint16>(next) != deviceframe::Magic
                || !validLength(qFromLittleEndian<quint16>(next + 4))) {
                skipFrom(pos);
                continue;
            }
            searched = false;
        }

        QByteArray payload
            = work.mid(pos + deviceframe::HeaderSize, length - deviceframe::HeaderSize);
        pos += length;
        emit packetReady(channel, payload);
    }

    // Keep the unfinished frame. Whatever a receiver of packetReady fed in meanwhile stays in
    // front of it, in arrival order of the calls.
    if (m_buffer.isEmpty())
        m_searched = searched && pos < total;
    if (pos == 0 && m_buffer.isEmpty())
        m_buffer = std::move(work);
    else if (pos < total)
        m_buffer.append(work.constData() + pos, total - pos);
    return result;
}

void OrvPacketRecombiner::clearBuffer()
{
    m_buffer.clear();
    m_searched = false;
}
