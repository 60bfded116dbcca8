#include "OrvPacketRecombiner.h"

#include "DatalinkCommChannel.h"
#include "DeviceFrame.h"

#include <QLoggingCategory>
#include <QtEndian>

#include <algorithm>
#include <cstring>

#include <utility>

Q_LOGGING_CATEGORY(lcRecombiner, "Device.OrvPacketRecombiner")

namespace {

bool validLength(quint16 length)
{
    return length >= deviceframe::HeaderSize && length <= deviceframe::MaxFrameSize;
}

quint16 lengthAt(const uchar *header)
{
    return qFromLittleEndian<quint16>(header + 4);
}

// All a header can tell of itself while the stream is out of step: the magic, a channel the device
// speaks on and a length a frame may have. Four bytes in a payload pass the first two checks about
// once in 2^29, so the chain behind a header decides.
bool plausibleHeader(const uchar *header)
{
    return qFromLittleEndian<quint16>(header) == deviceframe::Magic
        && deviceframe::isDeviceChannel(qFromLittleEndian<quint16>(header + 2))
        && validLength(lengthAt(header));
}

// Link-management frames carry a size field and a CRC of their own; the others carry nothing the
// link could check.
bool plausibleFrame(const uchar *frame)
{
    if (qFromLittleEndian<quint16>(frame + 2) != dlComm::ChannelId)
        return true;
    return dlComm::isIntactMessage(reinterpret_cast<const char *>(frame) + deviceframe::HeaderSize,
                                   lengthAt(frame) - deviceframe::HeaderSize);
}

enum class Chain {
    InStep, // the frames behind reach the place where the stream must be in step again
    ToTheEnd, // the frames behind end exactly where a transfer does, every header plausible
    Broken, // a frame behind, or the frame itself, is no frame
    Incomplete, // the data ends before the chain tells
};

// Follows the lengths from the frame at `at` (its header plausible) to the headers behind it.
// `followed`: the frame at `at` is itself the header behind an earlier frame of the chain.
// `endsTransfer`: the data ends where the sender stopped, not where a packet was full.
Chain followChain(const uchar *bytes, qsizetype total, qsizetype at, qsizetype inStepAt,
                  bool followed, bool endsTransfer)
{
    for (;;) {
        const qsizetype next = at + lengthAt(bytes + at);
        if (next > total)
            return Chain::Incomplete;
        if (!plausibleFrame(bytes + at))
            return Chain::Broken;
        if (next == total)
            return followed && endsTransfer ? Chain::ToTheEnd : Chain::Incomplete;
        if (total - next < deviceframe::HeaderSize)
            return Chain::Incomplete;
        if (!plausibleHeader(bytes + next))
            return Chain::Broken;
        if (next >= inStepAt)
            return Chain::InStep;
        followed = true;
        at = next;
    }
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
        if (plausibleHeader(bytes + p))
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
    const bool endsTransfer = m_fullRead <= 0 || rawData.size() < m_fullRead;
    QByteArray work;
    if (m_buffer.isEmpty()) {
        work = std::move(rawData);
    } else {
        m_buffer.append(rawData);
        work = std::move(m_buffer);
    }
    m_buffer = QByteArray();

    const qsizetype total = work.size();
    const auto *bytes = reinterpret_cast<const uchar *>(work.constData());
    const bool searching = m_resync == Resync::AtNextHeader;
    // Out of step (AtNextHeader only): a frame is taken only when the chain of headers its length
    // leads to holds up. Frames before `chainEnd` are part of a chain that did; the frame at
    // `chainEnd` is the header behind the last of them. The stream is in step again once a chain
    // reaches `inStepAt`, a whole frame's size behind the place where it was lost: a real frame
    // starts before that, so a chain of plausible headers that far either runs through it or
    // makes its way through real payloads too.
    bool outOfStep = m_outOfStep;
    qsizetype chainEnd = m_chained ? 0 : -1;
    qsizetype inStepAt = m_inStepAt;
    m_outOfStep = m_chained = false;
    int result = 0;
    qsizetype pos = 0;
    const auto skipFrom = [&](qsizetype bad) {
        qCDebug(lcRecombiner) << "Corrupt OrvPacket Header";
        result = -1;
        // Where a frame was due (not a candidate of the search) the stream is lost from here on.
        if (!outOfStep || bad == chainEnd)
            inStepAt = std::max(outOfStep ? inStepAt : 0, bad + deviceframe::MaxFrameSize);
        outOfStep = true;
        pos = nextFrameStart(work, bad + 1);
    };
    for (;;) {
        const qsizetype available = total - pos;
        // No frame starts with a zero byte: what follows is padding or garbage.
        if (available > 0 && bytes[pos] == 0) {
            if (!searching)
                return 0;
            skipFrom(pos);
            continue;
        }
        if (available < deviceframe::HeaderSize)
            break;

        const uchar *header = bytes + pos;
        const quint16 magic = qFromLittleEndian<quint16>(header);
        const quint16 channel = qFromLittleEndian<quint16>(header + 2);
        const quint16 length = lengthAt(header);
        if (magic != deviceframe::Magic || !validLength(length)
            || (outOfStep && !deviceframe::isDeviceChannel(channel))) {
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
        if (outOfStep && pos >= chainEnd) {
            // A magic and a length inside a payload look like a frame too, and so do a few of
            // them in a row; a real frame is followed by real frames.
            const Chain chain
                = followChain(bytes, total, pos, inStepAt, pos == chainEnd, endsTransfer);
            if (chain == Chain::Incomplete)
                break;
            if (chain == Chain::Broken) {
                skipFrom(pos);
                continue;
            }
            if (chain == Chain::InStep)
                outOfStep = false;
            else
                chainEnd = total;
        }

        QByteArray payload
            = work.mid(pos + deviceframe::HeaderSize, length - deviceframe::HeaderSize);
        pos += length;
        emit packetReady(channel, payload);
    }

    // Keep the unfinished frame. Whatever a receiver of packetReady fed in meanwhile stays in
    // front of it, in arrival order of the calls.
    if (m_buffer.isEmpty() && outOfStep) {
        m_outOfStep = true;
        m_chained = pos == chainEnd;
        m_inStepAt = inStepAt - pos;
    }
    if (pos == 0 && m_buffer.isEmpty())
        m_buffer = std::move(work);
    else if (pos < total)
        m_buffer.append(work.constData() + pos, total - pos);
    return result;
}

void OrvPacketRecombiner::clearBuffer()
{
    m_buffer.clear();
    m_outOfStep = m_chained = false;
}
