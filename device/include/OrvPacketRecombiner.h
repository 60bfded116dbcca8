#pragma once

#include <QByteArray>
#include <QObject>

#include <cstdint>

// Cuts a received byte stream (or a series of datagrams) back into device frames.
//
// Bytes that do not yet form a whole frame are kept between calls, so a frame may span any number
// of reads and one read may carry any number of frames. A read that starts (on an empty buffer)
// with a zero byte is dropped: no frame begins with 0x00, and the Wi-Fi link relies on this to
// discard the zero padding behind the last frame of a decrypted datagram.
//
// Where the frames pick up again after a corrupt header (Resync):
//  - AtReadStart: everything behind the bad header is dropped, and the stream resynchronises when
//    a later read starts with a frame. A stream that always starts a read on a frame (a datagram,
//    a new TLS connection) never stays out of step for long.
//  - AtNextHeader: the read is searched for the next place a frame can start, and the frames go
//    on from there; a zero byte where a frame should start is skipped the same way. A payload may
//    hold the magic and a length, even a few of them in a row, each length leading to the next, so
//    while the stream is out of step a header is taken only with a channel the device speaks on
//    and a length of 6..1024, and only once the chain of headers its length leads to holds up
//    (each plausible the same way, a link-management frame's own size field and CRC too): until a
//    header a whole frame's size behind the place where the stream was lost (a real frame starts
//    before that, so the chain runs through it), or to exactly where a read that ends a transfer
//    ends. A chain that
//    needs more bytes to tell waits for them (a frame found at the end of a read waits for the
//    header behind it). Frames taken on a chain that ended with the data are checked the same way
//    until the stream is in step. For the USB link: it reads a packet at a time, and a device
//    packs its frames into packets without regard to where they start, so a link that begins in
//    the middle of a frame (a device found again while it still sends what it sent the link
//    before) would otherwise meet one bad header per packet for as long as the device sends full
//    frames, and drop its answers with them.
//
// Threading: not thread-safe; every call on one instance must come from one thread.
// Ownership: each link owns its recombiner(s) as QObject children.
class OrvPacketRecombiner : public QObject
{
    Q_OBJECT

public:
    enum class Resync { AtReadStart, AtNextHeader };

    explicit OrvPacketRecombiner(QObject *parent = nullptr, Resync resync = Resync::AtReadStart);

    // Bytes held back waiting for the rest of a frame.
    qsizetype bufferedBytes() const;

    // AtNextHeader: a read of `size` bytes (a full USB packet) may end anywhere inside a frame,
    // only a shorter one where the device stopped sending. Without it every read ends there.
    void setFullReadSize(qsizetype size) { m_fullRead = size; }

public slots:
    // Appends rawData and emits packetReady once per complete frame, in order. Returns 0, or -1 if
    // a corrupt header (bad magic, or length outside 6..1024; out of step also a channel the
    // device does not have, or a header whose chain does not hold up) was met while cutting this
    // read; AtReadStart then empties the buffer, including any frames behind the bad header, and
    // AtNextHeader goes on with the next frame it finds.
    int rawDataReady(QByteArray rawData);
    void clearBuffer();

signals:
    void packetReady(uint16_t channel, QByteArray packet);

private:
    // AtNextHeader: the first position from `from` on where a frame may start in `data`, or its
    // size when there is none. A magic cut off by the end of the data counts: the next read tells.
    static qsizetype nextFrameStart(const QByteArray &data, qsizetype from);

    const Resync m_resync;
    QByteArray m_buffer;
    // AtNextHeader: the stream is out of step, so the frame at the start of m_buffer is taken only
    // on a chain that holds up; m_chained: it is the header behind frames already taken on one.
    // m_inStepAt: where, from the start of m_buffer, a chain puts the stream in step again.
    qsizetype m_fullRead = 0;
    bool m_outOfStep = false;
    bool m_chained = false;
    qsizetype m_inStepAt = 0;
};
