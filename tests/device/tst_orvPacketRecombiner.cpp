#include "OrvPacketRecombiner.h"

#include "TestSupport.h"

#include <QLoggingCategory>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QTest>

#include <algorithm>
#include <ctime>

using namespace nimbrel::test;

// Frames are written out byte by byte here rather than with the production frame builder, so the
// tests pin the wire format itself.
static QByteArray frame(quint16 channel, const QByteArray &payload, int lengthField = -1,
                        quint16 magic = 0xABCD)
{
    const int length = lengthField >= 0 ? lengthField : int(payload.size()) + 6;
    QByteArray f;
    f.append(char(magic & 0xFF)).append(char(magic >> 8));
    f.append(char(channel & 0xFF)).append(char(channel >> 8));
    f.append(char(length & 0xFF)).append(char((length >> 8) & 0xFF));
    return f + payload;
}

static QByteArray pattern(int size, int seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        bytes[i] = char((i * 7 + seed) % 251 + 1); // never 0, so no piece starts with a zero byte
    return bytes;
}

// CRC-32/MPEG-2 bit by bit, as the device computes it.
static quint32 crc32Mpeg2(const char *data, qsizetype size)
{
    quint32 crc = 0xFFFFFFFFu;
    for (qsizetype i = 0; i < size; ++i) {
        crc ^= quint32(uchar(data[i])) << 24;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
    }
    return crc;
}

// A link-management (channel-0) message: CRC, type, size, value, reserved, version, body.
static QByteArray linkMessage(quint16 type, const QByteArray &body, bool goodCrc = true)
{
    const int size = 12 + int(body.size());
    QByteArray m(12, '\0');
    m[4] = char(type & 0xFF);
    m[5] = char(type >> 8);
    m[6] = char(size & 0xFF);
    m[7] = char(size >> 8);
    m[10] = 1;
    m += body;
    const quint32 crc = crc32Mpeg2(m.constData() + 4, m.size() - 4) ^ (goodCrc ? 0u : 1u);
    for (int i = 0; i < 4; ++i)
        m[i] = char(crc >> (8 * i));
    return m;
}

// The channels a device speaks on, the oracle's own list.
static const QList<int> deviceChannels{ 0, 1, 2, 3, 4, 5, 6, 9 };

static QList<QByteArray> pieces(const QByteArray &data, int pieceSize)
{
    QList<QByteArray> result;
    for (qsizetype i = 0; i < data.size(); i += pieceSize)
        result.append(data.mid(i, pieceSize));
    return result;
}

using Reads = QList<QByteArray>;
using Results = QList<int>;
using Channels = QList<int>;
using Payloads = QList<QByteArray>;
using Counts = QList<int>;

class TestOrvPacketRecombiner : public QObject
{
    Q_OBJECT

private slots:
    void cutsStream_data();
    void cutsStream();
    void picksUpAtTheNextHeader_data();
    void picksUpAtTheNextHeader();
    void takesNoLookalike_data();
    void takesNoLookalike();
    void picksUpInsideRandomDownloads();
    void picksUpInsideDownloadsWithChainedLookalikes();
    void clearBufferDropsPartialFrame();
    void manySmallFramesInOneReadTakeLinearTime();
};

void TestOrvPacketRecombiner::cutsStream_data()
{
    QTest::addColumn<Reads>("reads");
    QTest::addColumn<Results>("results"); // one per read
    QTest::addColumn<Channels>("channels");
    QTest::addColumn<Payloads>("payloads");
    QTest::addColumn<int>("buffered");
    QTest::addColumn<bool>("corrupt"); // "Corrupt OrvPacket Header" is logged

    const QByteArray f1 = frame(1, pattern(10, 1));
    const QByteArray f2 = frame(9, pattern(3, 2));
    const QByteArray zeroInside = frame(4, QByteArray("\0\0abc", 5));

    for (int size : { 1, 2, 3 }) {
        Reads reads = pieces(f1, size);
        QTest::addRow("%d-byte pieces", size) << reads << Results(reads.size(), 0) << Channels{ 1 }
                                              << Payloads{ pattern(10, 1) } << 0 << false;
    }
    QTest::newRow("two frames in one read")
        << Reads{ f1 + f2 } << Results{ 0 } << Channels{ 1, 9 }
        << Payloads{ pattern(10, 1), pattern(3, 2) } << 0 << false;
    QTest::newRow("second frame completed by the next read")
        << Reads{ f1 + f2.left(4), f2.mid(4) } << Results{ 0, 0 } << Channels{ 1, 9 }
        << Payloads{ pattern(10, 1), pattern(3, 2) } << 0 << false;
    QTest::newRow("length 6 gives an empty payload")
        << Reads{ frame(6, {}) } << Results{ 0 } << Channels{ 6 } << Payloads{ QByteArray() } << 0
        << false;
    QTest::newRow("length 1024 in two reads")
        << Reads{ frame(3, pattern(1018, 3)).left(700), frame(3, pattern(1018, 3)).mid(700) }
        << Results{ 0, 0 } << Channels{ 3 } << Payloads{ pattern(1018, 3) } << 0 << false;
    QTest::newRow("length 5 is corrupt") << Reads{ frame(2, pattern(10, 4), 5) } << Results{ -1 }
                                         << Channels{} << Payloads{} << 0 << true;
    QTest::newRow("length 1025 is corrupt") << Reads{ frame(2, pattern(1019, 4)) } << Results{ -1 }
                                            << Channels{} << Payloads{} << 0 << true;
    QTest::newRow("bad magic is corrupt") << Reads{ frame(2, pattern(10, 4), -1, 0xABCE) }
                                          << Results{ -1 } << Channels{} << Payloads{} << 0 << true;
    QTest::newRow("leading zero drops the whole read, valid frames included")
        << Reads{ QByteArray(1, '\0') + f1 + f2 } << Results{ 0 } << Channels{} << Payloads{} << 0
        << false;
    QTest::newRow("zero bytes inside a partly received frame are kept")
        << Reads{ zeroInside.left(6), zeroInside.mid(6) } << Results{ 0, 0 } << Channels{ 4 }
        << Payloads{ QByteArray("\0\0abc", 5) } << 0 << false;
    QTest::newRow("zero padding behind the last frame is discarded")
        << Reads{ f1 + QByteArray(7, '\0') } << Results{ 0 } << Channels{ 1 }
        << Payloads{ pattern(10, 1) } << 0 << false;
    QTest::newRow("corrupt header after a good frame: frame delivered, -1, rest dropped")
        << Reads{ f1 + frame(2, {}, 1025) + f2 } << Results{ -1 } << Channels{ 1 }
        << Payloads{ pattern(10, 1) } << 0 << true;
    QTest::newRow("stream resynchronises on the next read")
        << Reads{ frame(2, {}, 3) + f2, f1 } << Results{ -1, 0 } << Channels{ 1 }
        << Payloads{ pattern(10, 1) } << 0 << true;
    QTest::newRow("exactly five bytes wait")
        << Reads{ f1.left(5) } << Results{ 0 } << Channels{} << Payloads{} << 5 << false;
    QTest::newRow("header without its payload waits")
        << Reads{ f1.left(12) } << Results{ 0 } << Channels{} << Payloads{} << 12 << false;
}

void TestOrvPacketRecombiner::cutsStream()
{
    QFETCH(Reads, reads);
    QFETCH(Results, results);
    QFETCH(Channels, channels);
    QFETCH(Payloads, payloads);
    QFETCH(int, buffered);
    QFETCH(bool, corrupt);

    OrvPacketRecombiner recombiner;
    Channels gotChannels;
    Payloads gotPayloads;
    connect(&recombiner, &OrvPacketRecombiner::packetReady, this,
            [&](uint16_t channel, const QByteArray &packet) {
                gotChannels.append(channel);
                gotPayloads.append(packet);
            });
    if (corrupt)
        QTest::ignoreMessage(QtDebugMsg, "Corrupt OrvPacket Header");

    Results gotResults;
    QList<int> framesAfterRead;
    for (const QByteArray &read : std::as_const(reads)) {
        gotResults.append(recombiner.rawDataReady(read));
        framesAfterRead.append(int(gotChannels.size()));
    }

    QCOMPARE(gotResults, results);
    QCOMPARE(gotChannels, channels);
    QCOMPARE(gotPayloads, payloads);
    QCOMPARE(recombiner.bufferedBytes(), qsizetype(buffered));
    // A frame is delivered by the read that completes it, not earlier.
    if (reads.size() > 1 && !channels.isEmpty() && !corrupt)
        QCOMPARE(framesAfterRead.at(reads.size() - 2), int(channels.size()) - 1);
}

// How a stream picks up after a corrupt header, as the USB link reads it (AtNextHeader) and as the
// written rule has it (AtReadStart: only at the start of a later read).
void TestOrvPacketRecombiner::picksUpAtTheNextHeader_data()
{
    using Resync = OrvPacketRecombiner::Resync;
    QTest::addColumn<int>("resync");
    QTest::addColumn<Reads>("reads");
    QTest::addColumn<Results>("results"); // one per read
    QTest::addColumn<Channels>("channels");
    QTest::addColumn<Counts>("counts"); // frames come by the end of each read
    QTest::addColumn<int>("buffered");

    const QByteArray f1 = frame(1, pattern(10, 1));
    const QByteArray f2 = frame(9, pattern(3, 2));
    const QByteArray garbage("\x11\x22\x33", 3);
    // A magic and a length of 8 inside a payload, two bytes of "payload", and no header behind.
    const QByteArray lookalike = QByteArray("\xCD\xAB\x05\x00\x08\x00\x44\x55", 8);

    QTest::newRow("a read that starts inside a frame: the next frame comes")
        << int(Resync::AtNextHeader) << Reads{ f1.mid(2) + f2 + f1 } << Results{ -1 }
        << Channels{ 9, 1 } << Counts{ 2 } << 0;
    QTest::newRow("a frame found by searching waits for the header behind it")
        << int(Resync::AtNextHeader) << Reads{ f1.mid(2) + f2, f1.left(5), f1.mid(5) }
        << Results{ -1, 0, 0 } << Channels{ 9, 1 } << Counts{ 0, 0, 2 } << 0;
    QTest::newRow("by the written rule, a read inside a frame: nothing comes")
        << int(Resync::AtReadStart) << Reads{ f1.mid(2) + f2 } << Results{ -1 } << Channels{}
        << Counts{ 0 } << 0;
    QTest::newRow("zero bytes where a frame should start are skipped")
        << int(Resync::AtNextHeader) << Reads{ QByteArray(2, '\0') + f1 + f2 } << Results{ -1 }
        << Channels{ 1, 9 } << Counts{ 2 } << 0;
    QTest::newRow("frames behind a corrupt header come")
        << int(Resync::AtNextHeader) << Reads{ f1 + frame(2, {}, 1025) + f2 + f1 } << Results{ -1 }
        << Channels{ 1, 9, 1 } << Counts{ 3 } << 0;
    QTest::newRow("a lookalike with no header behind it is no frame")
        << int(Resync::AtNextHeader) << Reads{ garbage + lookalike + garbage + f1 + f2 }
        << Results{ -1 } << Channels{ 1, 9 } << Counts{ 2 } << 0;
    QTest::newRow("a lookalike shown false only by the next read")
        << int(Resync::AtNextHeader)
        << Reads{ garbage + lookalike.left(7), lookalike.mid(7) + garbage + f1 + f2 }
        << Results{ -1, -1 } << Channels{ 1, 9 } << Counts{ 0, 2 } << 0;
    QTest::newRow("a frame found and cut off by the end of the read waits")
        << int(Resync::AtNextHeader) << Reads{ garbage + f1.left(8), f1.mid(8) + f2 }
        << Results{ -1, 0 } << Channels{ 1, 9 } << Counts{ 0, 2 } << 0;
    QTest::newRow("a magic cut off by the end of the read waits")
        << int(Resync::AtNextHeader) << Reads{ garbage + garbage + f1.left(1), f1.mid(1) + f2 }
        << Results{ -1, 0 } << Channels{ 1, 9 } << Counts{ 0, 2 } << 0;
    QTest::newRow("garbage alone leaves nothing")
        << int(Resync::AtNextHeader) << Reads{ garbage + garbage } << Results{ -1 } << Channels{}
        << Counts{ 0 } << 0;

    // Full frames of a download and a short one among them, picked up 300 bytes into the first
    // and read a packet of 512 bytes at a time: no packet starts where a frame does.
    QByteArray stream;
    Channels behind;
    QList<qsizetype> ends; // where each frame behind the first ends, from the cut on
    for (int i = 0; i < 12; ++i) {
        const bool shortOne = i == 5;
        stream += shortOne ? frame(0, pattern(56, i)) : frame(9, pattern(1018, i));
        if (i > 0) {
            behind << (shortOne ? 0 : 9);
            ends << stream.size() - 300;
        }
    }
    const Reads packets = pieces(stream.mid(300), 512);
    // The first frame behind the cut starts in the second packet (at byte 1024 of the stream).
    Results firstTwo(packets.size(), 0);
    firstTwo[0] = firstTwo[1] = -1;
    // Each frame comes with the packet that completes it: the first one's packet also holds the
    // header behind it, a whole frame's size behind the first bad byte.
    Counts completed;
    for (qsizetype read = 1; read <= packets.size(); ++read)
        completed << int(std::count_if(ends.cbegin(), ends.cend(),
                                       [&](qsizetype end) { return end <= read * 512; }));
    QTest::newRow("a download picked up inside a frame, in packets")
        << int(Resync::AtNextHeader) << packets << firstTwo << behind << completed << 0;
    QTest::newRow("by the written rule, the download in packets: nothing comes")
        << int(Resync::AtReadStart) << packets << Results(packets.size(), -1) << Channels{}
        << Counts(packets.size(), 0) << 0;
}

void TestOrvPacketRecombiner::picksUpAtTheNextHeader()
{
    QFETCH(int, resync);
    QFETCH(Reads, reads);
    QFETCH(Results, results);
    QFETCH(Channels, channels);
    QFETCH(Counts, counts);
    QFETCH(int, buffered);

    OrvPacketRecombiner recombiner(nullptr, OrvPacketRecombiner::Resync(resync));
    Channels gotChannels;
    connect(&recombiner, &OrvPacketRecombiner::packetReady, this,
            [&](uint16_t channel, const QByteArray &) { gotChannels.append(channel); });
    Results gotResults;
    Counts gotCounts;
    for (const QByteArray &read : std::as_const(reads)) {
        gotResults.append(recombiner.rawDataReady(read));
        gotCounts.append(int(gotChannels.size()));
    }
    QCOMPARE(gotChannels, channels);
    QCOMPARE(gotCounts, counts);
    QCOMPARE(gotResults, results);
    QCOMPARE(recombiner.bufferedBytes(), qsizetype(buffered));
}

// A stream picked up inside a frame whose payload looks like frames in places: what comes are the
// real frames behind it, each whole, and nothing else (USB link, AtNextHeader).
void TestOrvPacketRecombiner::takesNoLookalike_data()
{
    QTest::addColumn<Reads>("reads");
    QTest::addColumn<int>("fullRead"); // the size of a full packet, 0 for none
    QTest::addColumn<Channels>("channels");
    QTest::addColumn<Payloads>("payloads");
    QTest::addColumn<Counts>("counts"); // frames come by the end of each read

    const QByteArray f1 = frame(1, pattern(10, 1));
    const QByteArray f2 = frame(9, pattern(3, 2));
    const QByteArray garbage("\x11\x22\x33", 3);

    // A full download frame holding a header of length 50 at 300 of its payload and another where
    // that one's length ends, picked up 100 bytes in and read a packet of 512 bytes at a time.
    for (int second : { 20, 1000 }) {
        QByteArray payload = pattern(1018, 7);
        payload.replace(300, 6, QByteArray("\xCD\xAB\x09\x00\x32\x00", 6));
        const char lookalike[]
            = { char(0xCD), char(0xAB), 9, 0, char(second & 0xFF), char(second >> 8) };
        payload.replace(350, 6, lookalike, 6);
        const QByteArray stream = frame(9, payload) + frame(3, pattern(40, 8))
            + frame(9, pattern(1018, 9)) + frame(1, pattern(20, 10));
        QTest::addRow("two lookalikes in a row, the second %d long", second)
            << pieces(stream.mid(100), 512) << 512 << Channels{ 3, 9, 1 }
            << Payloads{ pattern(40, 8), pattern(1018, 9), pattern(20, 10) }
            << Counts{ 0, 0, 0, 3 };
    }
    for (int cut = 2; cut <= 5; ++cut) {
        QTest::addRow("a header cut %d bytes before the end of a read", cut)
            << Reads{ garbage + garbage + f1.left(cut), f1.mid(cut) + f2 + f1 } << 0
            << Channels{ 1, 9, 1 } << Payloads{ pattern(10, 1), pattern(3, 2), pattern(10, 1) }
            << Counts{ 0, 3 };
    }
    QTest::newRow("a frame found followed by an empty frame and nothing more")
        << Reads{ garbage + f1 + frame(9, {}) } << 0 << Channels{ 1, 9 }
        << Payloads{ pattern(10, 1), QByteArray() } << Counts{ 2 };
    // The magic behind the lookalike is a whole frame's size behind the pick-up, where a header
    // that held up would put the stream in step.
    const QByteArray lookalike("\xCD\xAB\x05\x00\x08\x00\x44\x55", 8);
    for (int badLength : { 5, 1025 }) {
        const char magic[]
            = { char(0xCD), char(0xAB), 1, 0, char(badLength & 0xFF), char(badLength >> 8) };
        QTest::addRow("a lookalike followed by a magic of length %d", badLength)
            << Reads{ pattern(1016, 3) + lookalike + QByteArray(magic, 6) + f1 + f2 } << 0
            << Channels{ 1, 9 } << Payloads{ pattern(10, 1), pattern(3, 2) } << Counts{ 2 };
    }
    QTest::newRow("a lookalike on a channel the device does not have, ending on a frame")
        << Reads{ garbage + frame(12, pattern(2, 4)) + f1 + f2 } << 0 << Channels{ 1, 9 }
        << Payloads{ pattern(10, 1), pattern(3, 2) } << Counts{ 2 };
    QTest::newRow("a lookalike followed by one on a channel the device does not have")
        << Reads{ garbage + frame(5, pattern(2, 4)) + frame(12, pattern(2, 5)) + f1 + f2 } << 0
        << Channels{ 1, 9 } << Payloads{ pattern(10, 1), pattern(3, 2) } << Counts{ 2 };
    QTest::newRow("a channel the device does not have where a chain taken with a read goes on")
        << Reads{ garbage + f1 + f2, frame(12, pattern(2, 4)) + f1 + f2 } << 0
        << Channels{ 1, 9, 1, 9 }
        << Payloads{ pattern(10, 1), pattern(3, 2), pattern(10, 1), pattern(3, 2) }
        << Counts{ 2, 4 };
    const QByteArray badCrc = frame(0, linkMessage(0, pattern(8, 5), false));
    QTest::newRow("a link-management lookalike whose CRC fails, ending on a frame")
        << Reads{ garbage + badCrc + f1 + f2 } << 0 << Channels{ 1, 9 }
        << Payloads{ pattern(10, 1), pattern(3, 2) } << Counts{ 2 };
    // A chain of two lookalikes ending exactly where a full packet does.
    {
        QByteArray payload = pattern(1018, 7);
        payload.replace(200, 6, QByteArray("\xCD\xAB\x09\x00\x2C\x01", 6)); // 300 long
        payload.replace(500, 6, QByteArray("\xCD\xAB\x05\x00\x6A\x02", 6)); // 618 long
        const QByteArray stream = frame(9, payload) + frame(9, pattern(1018, 9))
            + frame(1, pattern(20, 10)) + frame(3, pattern(40, 8));
        QTest::newRow("two lookalikes ending where a full packet ends")
            << pieces(stream.mid(100), 512) << 512 << Channels{ 9, 1, 3 }
            << Payloads{ pattern(1018, 9), pattern(20, 10), pattern(40, 8) }
            << Counts{ 0, 0, 0, 3 };
    }
    // Heartbeats one read at a time after the pick-up: each comes with its own read.
    const QByteArray heartbeat = linkMessage(0, pattern(56, 6));
    QTest::newRow("link-management frames found and then one a read")
        << Reads{ garbage + frame(0, heartbeat) + frame(0, heartbeat), frame(0, heartbeat) } << 0
        << Channels{ 0, 0, 0 } << Payloads(3, heartbeat) << Counts{ 2, 3 };

    // The next read after frames taken on a chain that ended with the data starts with the header
    // that chain ended on: it is checked like any other while the stream is out of step.
    QTest::newRow("the next read starts with a link-management lookalike whose CRC fails")
        << Reads{ garbage + f1 + f2, badCrc + f1 + f2 } << 0 << Channels{ 1, 9, 1, 9 }
        << Payloads{ pattern(10, 1), pattern(3, 2), pattern(10, 1), pattern(3, 2) }
        << Counts{ 2, 4 };
    // The header the chain ended on is where the stream is lost once more: the 1024 bytes count
    // from there (1000 from the start of that read is not enough), not from the first loss.
    const QByteArray reaching1000 = frame(9, pattern(1000 - int(badCrc.size()) - 6, 14));
    QTest::newRow("the next read starts with a lookalike, a chain behind it reaching 1000")
        << Reads{ garbage + f1 + f2, badCrc + reaching1000 + f1.left(10), f1.mid(10) + f2 } << 0
        << Channels{ 1, 9, 9, 1, 9 }
        << Payloads{ pattern(10, 1), pattern(3, 2), pattern(1000 - int(badCrc.size()) - 6, 14),
                     pattern(10, 1), pattern(3, 2) }
        << Counts{ 2, 2, 5 };
    QTest::newRow("the next read starts with a frame a foreign channel follows")
        << Reads{ garbage + f1 + f2, f1 + frame(12, pattern(2, 4)) + f1 + f2 } << 0
        << Channels{ 1, 9, 1, 9 }
        << Payloads{ pattern(10, 1), pattern(3, 2), pattern(10, 1), pattern(3, 2) }
        << Counts{ 2, 4 };

    // Lost on the first byte: a chain that reaches a header 1024 bytes on or further (a whole
    // frame's size) puts the stream in step, and its frames come with that read, before the frame
    // behind is whole; one that reaches only 1023 waits for that frame and the header behind it.
    // The 1024 bytes count from where the stream was lost, across the reads between.
    const QByteArray f3 = frame(9, pattern(20, 11));
    for (int reach : { 1023, 1024, 1025 }) {
        const QByteArray found = frame(1, pattern(reach - 3 - 6, 12)); // ends `reach` in
        const int inStep = reach >= 1024 ? 1 : 0;
        QTest::addRow("a chain reaching %d behind the loss", reach)
            << Reads{ garbage + found + f3.left(10), f3.mid(10) + f2 } << 0 << Channels{ 1, 9, 9 }
            << Payloads{ pattern(reach - 9, 12), pattern(20, 11), pattern(3, 2) }
            << Counts{ inStep, 3 };
        QTest::addRow("a frame found at the end of a read, its chain reaching %d", reach)
            << Reads{ garbage + found.left(10), found.mid(10) + f3.left(10), f3.mid(10) + f2 } << 0
            << Channels{ 1, 9, 9 }
            << Payloads{ pattern(reach - 9, 12), pattern(20, 11), pattern(3, 2) }
            << Counts{ 0, inStep, 3 };
        // Taken with the first read on a chain that ended with it: 28 bytes of the 1024.
        const QByteArray taken = garbage + f1 + f2;
        const QByteArray next = frame(9, pattern(reach - int(taken.size()) - 6, 13));
        QTest::addRow("frames taken with a read, the next read's chain reaching %d", reach)
            << Reads{ taken, next + f1.left(10), f1.mid(10) + f2 } << 0 << Channels{ 1, 9, 9, 1, 9 }
            << Payloads{ pattern(10, 1), pattern(3, 2), pattern(reach - 34, 13), pattern(10, 1),
                         pattern(3, 2) }
            << Counts{ 2, 2 + inStep, 5 };
    }
}

void TestOrvPacketRecombiner::takesNoLookalike()
{
    QFETCH(Reads, reads);
    QFETCH(int, fullRead);
    QFETCH(Channels, channels);
    QFETCH(Payloads, payloads);
    QFETCH(Counts, counts);

    OrvPacketRecombiner recombiner(nullptr, OrvPacketRecombiner::Resync::AtNextHeader);
    if (fullRead > 0)
        recombiner.setFullReadSize(fullRead);
    Channels gotChannels;
    Payloads gotPayloads;
    connect(&recombiner, &OrvPacketRecombiner::packetReady, this,
            [&](uint16_t channel, const QByteArray &payload) {
                gotChannels.append(channel);
                gotPayloads.append(payload);
            });
    Counts gotCounts;
    for (const QByteArray &read : std::as_const(reads)) {
        recombiner.rawDataReady(read);
        gotCounts.append(int(gotChannels.size()));
    }
    QCOMPARE(gotChannels, channels);
    QCOMPARE(gotPayloads, payloads);
    QCOMPARE(gotCounts, counts);
    QCOMPARE(recombiner.bufferedBytes(), qsizetype(0));
}

// Streams of frames with random payloads, picked up at a random place inside the first frame and
// read in random pieces, as the USB link meets them when it begins while a device sends; the rest
// of the first frame carries lookalike headers (a magic, a device channel and a length of 6..1024;
// link-management frames are whole messages). Every frame from
// the second on comes, whole and in order; before them at most one lookalike may pass, one whose
// length happens to end where the second frame starts (no check of the frames can tell it). The
// frames built here are the oracle.
void TestOrvPacketRecombiner::picksUpInsideRandomDownloads()
{
    int lookalikes = 0;
    int passed = 0;
    for (quint32 seed = 1; seed <= 300; ++seed) {
        QRandomGenerator random(seed);
        QList<QPair<int, QByteArray>> sent;
        QByteArray stream;
        for (int i = 0; i < 30; ++i) {
            // Mostly full download messages, some short ones between them.
            const int size = random.bounded(4) == 0 ? random.bounded(0, 60) : 1011;
            QByteArray payload(size, Qt::Uninitialized);
            for (char &byte : payload)
                byte = char(random.bounded(256));
            for (int k = 0; i == 0 && k < 4 && size >= 6; ++k) {
                const int at = random.bounded(size - 5);
                const int length = random.bounded(6, 1025);
                const char header[]
                    = { char(0xCD), char(0xAB),          char(deviceChannels.at(random.bounded(8))),
                        0,          char(length & 0xFF), char(length >> 8) };
                payload.replace(at, 6, header, 6);
            }
            const int channel = deviceChannels.at(random.bounded(8));
            if (channel == 0 && i > 0)
                payload = linkMessage(quint16(random.bounded(4)), payload.left(qMax(0, size - 12)));
            sent.append({ channel, payload });
            stream += frame(quint16(channel), payload);
        }
        const qsizetype first = sent.first().second.size() + 6;
        qsizetype start = random.bounded(1, int(first));
        // A stream that starts on a lookalike is taken to start with a frame, by either rule:
        // nothing is there yet to tell it. Searching is what is checked here.
        if (stream.mid(start, 2) == QByteArray("\xCD\xAB", 2))
            ++start;
        // What the search passes over: the rest of the first frame.
        lookalikes += int(stream.mid(start, first - start).count(QByteArray("\xCD\xAB", 2)));
        OrvPacketRecombiner recombiner(nullptr, OrvPacketRecombiner::Resync::AtNextHeader);
        QList<QPair<int, QByteArray>> got;
        connect(&recombiner, &OrvPacketRecombiner::packetReady, this,
                [&](uint16_t channel, const QByteArray &payload) {
                    got.append({ channel, payload });
                });
        for (qsizetype at = start; at < stream.size();) {
            const qsizetype piece = random.bounded(1, 700);
            recombiner.rawDataReady(stream.mid(at, piece));
            at += piece;
        }
        const qsizetype extra = got.size() - (sent.size() - 1);
        QVERIFY2(extra >= 0 && extra <= 1 && got.mid(extra) == sent.mid(1),
                 qPrintable(QStringLiteral("seed %1, picked up at %2: %3 frames came, of %4 behind "
                                           "the first")
                                .arg(seed)
                                .arg(start)
                                .arg(got.size())
                                .arg(sent.size() - 1)));
        passed += int(extra);
        QCOMPARE(recombiner.bufferedBytes(), qsizetype(0));
    }
    qInfo("%d lookalike magics passed over, %d lookalikes taken for a frame", lookalikes, passed);
    // The premise: the search had magics to pass over.
    QVERIFY2(lookalikes > 300, qPrintable(QString::number(lookalikes)));
}

// Downloads picked up inside their first frame, whose payload holds a chain of two to four
// lookalike headers on device channels (each length leading to the next, the last one's anywhere,
// past the frame's end too), read a packet of 512 bytes at a time. Counted: frames that came and
// were not sent (lookalikes taken), frames behind the first that did not come (lost), and
// downloads whose data frames behind the first did not come exactly, none lost, none added
// (wrong). A lookalike chain that leads exactly to where a real frame starts is indistinguishable
// from frames; only in such a download may a frame be taken or lost.
void TestOrvPacketRecombiner::picksUpInsideDownloadsWithChainedLookalikes()
{
    constexpr int Downloads = 4000;
    constexpr int Packet = 512;
    int taken = 0;
    int lost = 0;
    int wrong = 0;
    int chains = 0;
    int untellable = 0;
    QString firstFault;
    // Thousands of corrupt headers: their log lines would drown the figures.
    QLoggingCategory::setFilterRules(QStringLiteral("Device.OrvPacketRecombiner.debug=false"));
    const auto logAgain = qScopeGuard([] { QLoggingCategory::setFilterRules(QString()); });
    for (quint32 seed = 1; seed <= Downloads; ++seed) {
        QRandomGenerator random(seed);
        QList<QPair<int, QByteArray>> sent;
        QByteArray stream;
        QList<qsizetype> planted; // where the first frame's lookalikes start in the stream
        for (int i = 0; i < 24; ++i) {
            const bool full = i == 0 || random.bounded(4) != 0;
            const int size = full ? 1018 : random.bounded(0, 60);
            QByteArray payload((size + 3) / 4 * 4, Qt::Uninitialized);
            random.fillRange(reinterpret_cast<quint32 *>(payload.data()), payload.size() / 4);
            payload.truncate(size);
            int channel = full ? 9 : deviceChannels.at(random.bounded(8));
            if (channel == 0)
                payload = linkMessage(quint16(random.bounded(4)), payload.left(20));
            if (i == 0) {
                int at = random.bounded(0, 600);
                const int count = random.bounded(2, 5);
                for (int k = 0; k < count; ++k) {
                    const bool last = k == count - 1;
                    const int room = 1018 - 6 - at; // the next one must fit in the payload
                    if (!last && room < 6)
                        break;
                    const int length
                        = last ? random.bounded(6, 1025) : random.bounded(6, qMin(1024, room) + 1);
                    const int lookalikeChannel = deviceChannels.at(random.bounded(1, 8));
                    const char header[] = { char(0xCD), char(0xAB),          char(lookalikeChannel),
                                            0,          char(length & 0xFF), char(length >> 8) };
                    payload.replace(at, 6, header, 6);
                    planted.append(6 + at);
                    at += length;
                }
            }
            sent.append({ channel, payload });
            stream += frame(quint16(channel), payload);
        }
        ++chains;
        const qsizetype second = sent.first().second.size() + 6;
        // A stream that starts on a lookalike is taken to start with a frame: picked up before.
        const qsizetype start = random.bounded(1, int(planted.first()));

        // The oracle's own walk: which planted lookalikes lead, header by plausible header, to
        // where the second frame starts or to where a packet ends.
        const auto plausible = [&](qsizetype at) {
            const auto *h = reinterpret_cast<const uchar *>(stream.constData() + at);
            const int length = h[4] | h[5] << 8;
            return h[0] == 0xCD && h[1] == 0xAB && h[3] == 0 && deviceChannels.contains(h[2])
                && length >= 6 && length <= 1024;
        };
        QList<qsizetype> frameStarts;
        for (qsizetype at = 0; at < stream.size();
             at += uchar(stream[at + 4]) | uchar(stream[at + 5]) << 8)
            frameStarts.append(at);
        bool canTell = true;
        for (qsizetype at : std::as_const(planted)) {
            for (qsizetype walk = at; walk < second && plausible(walk);) {
                walk += uchar(stream[walk + 4]) | uchar(stream[walk + 5]) << 8;
                if (frameStarts.contains(walk))
                    canTell = false;
            }
        }
        untellable += canTell ? 0 : 1;

        OrvPacketRecombiner recombiner(nullptr, OrvPacketRecombiner::Resync::AtNextHeader);
        recombiner.setFullReadSize(Packet);
        QList<QPair<int, QByteArray>> got;
        connect(&recombiner, &OrvPacketRecombiner::packetReady, this,
                [&](uint16_t channel, const QByteArray &payload) {
                    got.append({ channel, payload });
                });
        for (qsizetype at = start; at < stream.size(); at += Packet)
            recombiner.rawDataReady(stream.mid(at, Packet));

        // Each frame that came is matched to the next sent frame equal to it, if any.
        int matched = 0;
        int takenHere = 0;
        qsizetype next = 1;
        for (const auto &frameGot : std::as_const(got)) {
            const qsizetype found = sent.indexOf(frameGot, next);
            if (found < 0) {
                ++takenHere;
                continue;
            }
            ++matched;
            next = found + 1;
        }
        const int lostHere = int(sent.size()) - 1 - matched;
        taken += takenHere;
        lost += lostHere;
        // The download itself: its data frames (channel 9) behind the first, as the file control
        // channel would take them.
        const auto data = [](const QList<QPair<int, QByteArray>> &frames) {
            QList<QByteArray> payloads;
            for (const auto &f : frames) {
                if (f.first == 9)
                    payloads.append(f.second);
            }
            return payloads;
        };
        wrong += data(got) != data(sent.mid(1)) ? 1 : 0;
        if (firstFault.isEmpty() && canTell && (lostHere > 0 || takenHere > 0))
            firstFault = QStringLiteral("seed %1, picked up at %2: %3 taken, %4 lost")
                             .arg(seed)
                             .arg(start)
                             .arg(takenHere)
                             .arg(lostHere);
    }
    qInfo("%d downloads with chained lookalikes: %d taken, %d frames lost, %d downloads wrong; %d "
          "downloads with a chain that leads onto a real frame (no check can tell)",
          chains, taken, lost, wrong, untellable);
    QVERIFY2(firstFault.isEmpty(), qPrintable(firstFault));
}

void TestOrvPacketRecombiner::clearBufferDropsPartialFrame()
{
    OrvPacketRecombiner recombiner;
    int delivered = 0;
    connect(&recombiner, &OrvPacketRecombiner::packetReady, this, [&] { ++delivered; });
    const QByteArray f = frame(1, pattern(20, 5));
    QCOMPARE(recombiner.rawDataReady(f.left(10)), 0);
    recombiner.clearBuffer();
    QCOMPARE(recombiner.bufferedBytes(), 0);
    // The tail alone is not a frame: its first byte is no magic.
    QTest::ignoreMessage(QtDebugMsg, "Corrupt OrvPacket Header");
    QCOMPARE(recombiner.rawDataReady(f.mid(10)), -1);
    QCOMPARE(recombiner.rawDataReady(f), 0);
    QCOMPARE(delivered, 1);
}

// One large stream read of many empty frames: a pass that re-copies the rest of the read per
// frame, or recurses per frame, needs quadratic time or overflows the stack (ASan would report the
// overflow). Best of three, compared with a read a sixteenth the size. The time is the thread's
// own CPU time: time spent preempted by other work on a loaded machine does not count.
void TestOrvPacketRecombiner::manySmallFramesInOneReadTakeLinearTime()
{
    auto threadCpuNs = [] {
        timespec now{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
    };
    auto timeRead = [&](int bytes, qint64 *frames) {
        QByteArray read;
        const QByteArray f = frame(5, {});
        read.reserve(bytes);
        while (read.size() + f.size() <= bytes)
            read.append(f);
        qint64 best = std::numeric_limits<qint64>::max();
        for (int round = 0; round < 3; ++round) {
            OrvPacketRecombiner recombiner;
            qint64 count = 0;
            QObject::connect(&recombiner, &OrvPacketRecombiner::packetReady, &recombiner,
                             [&count] { ++count; });
            const qint64 start = threadCpuNs();
            const int result = recombiner.rawDataReady(read);
            best = std::min(best, threadCpuNs() - start);
            if (result != 0 || recombiner.bufferedBytes() != 0)
                return qint64(-1);
            *frames = count;
        }
        return best;
    };

    qint64 smallFrames = 0;
    qint64 largeFrames = 0;
    const qint64 small = timeRead(64 * 1024, &smallFrames);
    const qint64 large = timeRead(1024 * 1024, &largeFrames);
    QVERIFY(small > 0);
    QVERIFY(large > 0);
    QCOMPARE(largeFrames, qint64(1024 * 1024 / 6));
    QCOMPARE(smallFrames, qint64(64 * 1024 / 6));
    qInfo("64 KiB: %lld us, 1 MiB: %lld us of CPU time", small / 1000, large / 1000);
    // Linear: about 16x. Quadratic: towards 256x.
    QVERIFY2(large < 64 * small, qPrintable(QStringLiteral("ratio %1").arg(double(large) / small)));
    QVERIFY(large < qint64(scaled(5000)) * 1000000);
}

QTEST_GUILESS_MAIN(TestOrvPacketRecombiner)
#include "tst_orvPacketRecombiner.moc"
