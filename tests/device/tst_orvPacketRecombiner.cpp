#include "OrvPacketRecombiner.h"

#include "TestSupport.h"

#include <QRandomGenerator>
#include <QTest>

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

class TestOrvPacketRecombiner : public QObject
{
    Q_OBJECT

private slots:
    void cutsStream_data();
    void cutsStream();
    void picksUpAtTheNextHeader_data();
    void picksUpAtTheNextHeader();
    void picksUpInsideRandomDownloads();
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
    QTest::addColumn<int>("buffered");

    const QByteArray f1 = frame(1, pattern(10, 1));
    const QByteArray f2 = frame(9, pattern(3, 2));
    const QByteArray garbage("\x11\x22\x33", 3);
    // A magic and a length of 8 inside a payload, two bytes of "payload", and no header behind.
    const QByteArray lookalike = QByteArray("\xCD\xAB\x05\x00\x08\x00\x44\x55", 8);

    QTest::newRow("a read that starts inside a frame: the next frame comes")
        << int(Resync::AtNextHeader) << Reads{ f1.mid(2) + f2 + f1 } << Results{ -1 }
        << Channels{ 9, 1 } << 0;
    QTest::newRow("a frame found by searching waits for the header behind it")
        << int(Resync::AtNextHeader) << Reads{ f1.mid(2) + f2, f1.left(5), f1.mid(5) }
        << Results{ -1, 0, 0 } << Channels{ 9, 1 } << 0;
    QTest::newRow("by the written rule, a read inside a frame: nothing comes")
        << int(Resync::AtReadStart) << Reads{ f1.mid(2) + f2 } << Results{ -1 } << Channels{} << 0;
    QTest::newRow("zero bytes where a frame should start are skipped")
        << int(Resync::AtNextHeader) << Reads{ QByteArray(2, '\0') + f1 + f2 } << Results{ -1 }
        << Channels{ 1, 9 } << 0;
    QTest::newRow("frames behind a corrupt header come")
        << int(Resync::AtNextHeader) << Reads{ f1 + frame(2, {}, 1025) + f2 + f1 } << Results{ -1 }
        << Channels{ 1, 9, 1 } << 0;
    QTest::newRow("a lookalike with no header behind it is no frame")
        << int(Resync::AtNextHeader) << Reads{ garbage + lookalike + garbage + f1 + f2 }
        << Results{ -1 } << Channels{ 1, 9 } << 0;
    QTest::newRow("a lookalike shown false only by the next read")
        << int(Resync::AtNextHeader)
        << Reads{ garbage + lookalike.left(7), lookalike.mid(7) + garbage + f1 + f2 }
        << Results{ -1, -1 } << Channels{ 1, 9 } << 0;
    QTest::newRow("a frame found and cut off by the end of the read waits")
        << int(Resync::AtNextHeader) << Reads{ garbage + f1.left(8), f1.mid(8) + f2 }
        << Results{ -1, 0 } << Channels{ 1, 9 } << 0;
    QTest::newRow("a magic cut off by the end of the read waits")
        << int(Resync::AtNextHeader) << Reads{ garbage + garbage + f1.left(1), f1.mid(1) + f2 }
        << Results{ -1, 0 } << Channels{ 1, 9 } << 0;
    QTest::newRow("garbage alone leaves nothing")
        << int(Resync::AtNextHeader) << Reads{ garbage + garbage } << Results{ -1 } << Channels{}
        << 0;

    // Full frames of a download and a short one among them, picked up 300 bytes into the first
    // and read a packet of 512 bytes at a time: no packet starts where a frame does.
    QByteArray stream;
    Channels behind;
    for (int i = 0; i < 12; ++i) {
        const bool shortOne = i == 5;
        stream += shortOne ? frame(0, pattern(56, i)) : frame(9, pattern(1018, i));
        if (i > 0)
            behind << (shortOne ? 0 : 9);
    }
    const Reads packets = pieces(stream.mid(300), 512);
    // The first frame behind the cut starts in the second packet (at byte 1024 of the stream).
    Results firstTwo(packets.size(), 0);
    firstTwo[0] = firstTwo[1] = -1;
    QTest::newRow("a download picked up inside a frame, in packets")
        << int(Resync::AtNextHeader) << packets << firstTwo << behind << 0;
    QTest::newRow("by the written rule, the download in packets: nothing comes")
        << int(Resync::AtReadStart) << packets << Results(packets.size(), -1) << Channels{} << 0;
}

void TestOrvPacketRecombiner::picksUpAtTheNextHeader()
{
    QFETCH(int, resync);
    QFETCH(Reads, reads);
    QFETCH(Results, results);
    QFETCH(Channels, channels);
    QFETCH(int, buffered);

    OrvPacketRecombiner recombiner(nullptr, OrvPacketRecombiner::Resync(resync));
    Channels gotChannels;
    connect(&recombiner, &OrvPacketRecombiner::packetReady, this,
            [&](uint16_t channel, const QByteArray &) { gotChannels.append(channel); });
    Results gotResults;
    for (const QByteArray &read : std::as_const(reads))
        gotResults.append(recombiner.rawDataReady(read));
    QCOMPARE(gotChannels, channels);
    QCOMPARE(gotResults, results);
    QCOMPARE(recombiner.bufferedBytes(), qsizetype(buffered));
}

// Streams of frames with random payloads, picked up at a random place inside the first frame and
// read in random pieces, as the USB link meets them when it begins while a device sends; the rest
// of the first frame carries lookalike headers (a magic and a length of 6..1024). Every frame from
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
                const char header[] = { char(0xCD), char(0xAB),          char(random.bounded(256)),
                                        0,          char(length & 0xFF), char(length >> 8) };
                payload.replace(at, 6, header, 6);
            }
            const int channel = random.bounded(1, 16);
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
