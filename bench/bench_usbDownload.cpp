#include "USBDataLink.h"
#include "UsbDownloadRig.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QSignalSpy>
#include <QTimer>

#include <libusb.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <map>
#include <memory>
#include <vector>

// The download of a log over USB as a person waits for it: from the request until the whole file
// is on disk, through the device factory, the Pelto and its file-control channel, on the test
// suite's USB testbed (umockdev, pelto-sim behind the device). Baselines, in the same run and
// from the same simulator serving the same file:
//  - plain libusb: the same request written and the download's frames read back through the same
//    testbed the way the link reads, one transfer of one packet in flight, submitted again from
//    its callback, until as many download frames came as the link took: what the testbed gives
//    without the program;
//  - Wi-Fi: the same download over the program's Wi-Fi link (TLS on loopback): the same frames
//    through the same channel, file and main thread, carried by something other than the testbed.
// Where the time goes, for the link on the testbed: processor seconds per MiB of the main (GUI)
// thread, which cuts the frames and writes the file; the libusb event thread, which reaps each IN
// transfer and submits the next; the other threads of this process (umockdev's ioctl worker and
// the testbed's pump, which carry every URB; the link's writer and the discovery thread, which
// are idle); and pelto-sim; the IN transfers per second; how much of what the event thread read
// waited for the main thread (the most, sampled); and the longest the program went without a
// device heartbeat during the download, with the testbed paced (as a bus) and unpaced (its old
// intake, which takes the whole download in at once).
//
// Built when the tests are configured as well (it needs NimbrelUsbTestbed):
//   cmake -S . -B build/bench-usb -G Ninja -DCMAKE_BUILD_TYPE=Release -DNIMBREL_BUILD_TESTS=ON
//         -DNIMBREL_BUILD_BENCH=ON
//   cmake --build build/bench-usb --target bench_usbDownload
//   build/bench-usb/bench/bench_usbDownload [MiB (16)] [rounds (3)]
// It restarts itself under umockdev-wrapper when needed; it is not part of `make bench`.

using namespace nimbrel::test;

namespace {

constexpr double MiB = 1024.0 * 1024.0;
constexpr quint16 VendorId = 0x1FC9;
constexpr quint16 ProductId = 0x828A;

pid_t threadId()
{
    return pid_t(syscall(SYS_gettid));
}

// Processor seconds (user + system) from a /proc stat line.
double statSeconds(const QByteArray &stat)
{
    const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return 0;
    return double(fields[11].toLongLong() + fields[12].toLongLong()) / double(sysconf(_SC_CLK_TCK));
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// This process's threads: processor seconds by thread id.
std::map<pid_t, double> threadSeconds()
{
    std::map<pid_t, double> seconds;
    for (const QString &tid :
         QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        seconds[pid_t(tid.toInt())]
            = statSeconds(readAll(QStringLiteral("/proc/self/task/%1/stat").arg(tid)));
    return seconds;
}

double processSeconds(qint64 pid)
{
    return statSeconds(readAll(QStringLiteral("/proc/%1/stat").arg(pid)));
}

struct Run
{
    bool ok = false;
    QString note;
    double seconds = 0;
    int downloadFrames = 0; // channel-9 frames the program took
    double guiCpu = 0;
    double eventCpu = 0;
    double otherCpu = 0;
    double simCpu = 0;
    double urbsPerSecond = 0;
    qint64 mostWaitingForGui = 0; // bytes read by the event thread, not yet cut by the GUI thread
    qint64 heartbeatGapMs = 0;
};

// The download through the program on `rig` (connected, channel open), timed from the request
// to DownloadFileReceived; the file is compared with the device's.
Run programDownload(UsbDownloadRig &rig, bool usb)
{
    Run run;
    Pelto *pelto = rig.pelto();
    AbstractDataLink *link
        = pelto->getDatalink(usb ? AbstractDataLink::USB : AbstractDataLink::WiFi);
    QFile::remove(rig.localPath());
    std::atomic<pid_t> eventThread{ 0 };
    std::atomic<qint64> readBytes{ 0 };
    std::atomic<qint64> cutBytes{ 0 };
    std::atomic<qint64> urbs{ 0 };
    QObject watcher;
    if (auto *usbLink = qobject_cast<USBDataLink *>(link)) {
        QObject::connect(
            usbLink, &USBDataLink::usbIn, &watcher,
            [&](const QByteArray &data) {
                if (!eventThread)
                    eventThread = threadId();
                readBytes += data.size();
                ++urbs;
            },
            Qt::DirectConnection);
    }
    QObject::connect(link, &AbstractDataLink::packetReceived, &watcher,
                     [&](uint16_t channel, const QByteArray &payload) {
                         cutBytes += payload.size() + 6;
                         if (channel == 9)
                             ++run.downloadFrames;
                     });
    QElapsedTimer sinceHeartbeat;
    QObject::connect(
        UsbDownloadRig::commChannel(pelto), &DatalinkCommChannel::HeartbeatReceived, &watcher, [&] {
            if (sinceHeartbeat.isValid())
                run.heartbeatGapMs = std::max(run.heartbeatGapMs, sinceHeartbeat.elapsed());
            sinceHeartbeat.start();
        });
    QTimer sampler;
    QObject::connect(&sampler, &QTimer::timeout, &watcher, [&] {
        run.mostWaitingForGui = std::max(run.mostWaitingForGui, readBytes - cutBytes);
    });
    sampler.start(50);

    QSignalSpy received(rig.channel.data(), &FileControlChannel::DownloadFileReceived);
    const std::map<pid_t, double> before = threadSeconds();
    const double simBefore = processSeconds(rig.sim.processId());
    QElapsedTimer clock;
    clock.start();
    sinceHeartbeat.start();
    if (!rig.startDownload()) {
        run.note = QStringLiteral("the download did not start");
        return run;
    }
    if (!waitFor([&] { return !received.isEmpty(); }, 600000)) {
        run.note = QStringLiteral("the download did not end");
        return run;
    }
    run.seconds = double(clock.nsecsElapsed()) / 1e9;
    run.heartbeatGapMs = std::max(run.heartbeatGapMs, sinceHeartbeat.elapsed());
    const std::map<pid_t, double> after = threadSeconds();
    run.simCpu = processSeconds(rig.sim.processId()) - simBefore;
    for (const auto &[tid, seconds] : after) {
        const auto was = before.find(tid);
        const double used = seconds - (was == before.end() ? 0 : was->second);
        if (tid == getpid())
            run.guiCpu += used;
        else if (tid == eventThread)
            run.eventCpu += used;
        else
            run.otherCpu += used;
    }
    run.urbsPerSecond = double(urbs) / run.seconds;
    if (received.first().at(0).value<FileControlChannel::ResponseCode>()
        != FileControlChannel::Success) {
        run.note = QStringLiteral("the download failed (%1)").arg(received.first().at(0).toInt());
        return run;
    }
    if (runProcess(QStringLiteral("cmp"), { rig.devicePath(), rig.localPath() }).exitCode != 0) {
        run.note = QStringLiteral("the file differs from the device's");
        return run;
    }
    run.ok = true;
    return run;
}

// The download frames (channel 9) of a byte stream picked up anywhere: a frame starts at a magic
// with a sane length.
class FrameCounter
{
public:
    int channelFrames() const { return m_counted; }
    void feed(const unsigned char *data, int size)
    {
        m_buffer.append(reinterpret_cast<const char *>(data), size);
        qsizetype pos = 0;
        const auto *bytes = reinterpret_cast<const uchar *>(m_buffer.constData());
        while (m_buffer.size() - pos >= 6) {
            const quint16 length = quint16(bytes[pos + 4] | bytes[pos + 5] << 8);
            if (bytes[pos] != 0xCD || bytes[pos + 1] != 0xAB || length < 6 || length > 1024) {
                ++pos;
                continue;
            }
            if (m_buffer.size() - pos < length)
                break;
            if (quint16(bytes[pos + 2] | bytes[pos + 3] << 8) == 9)
                ++m_counted;
            pos += length;
        }
        m_buffer.remove(0, pos);
    }

private:
    QByteArray m_buffer;
    int m_counted = 0;
};

// The same download read with plain libusb on the rig's testbed (the factory gone): the request
// the program sent, as pelto-sim logged it, then the link's own way of reading, one transfer of
// one packet in flight and submitted again from its callback, until `frames` download frames came.
struct PlainReader
{
    FrameCounter counter;
    int wanted = 0;
    long transfers = 0;
    int status = LIBUSB_TRANSFER_COMPLETED;
    bool done = false;
    unsigned char buffer[512];

    static void LIBUSB_CALL readDone(libusb_transfer *transfer)
    {
        auto *reader = static_cast<PlainReader *>(transfer->user_data);
        if (transfer->status != LIBUSB_TRANSFER_COMPLETED) {
            reader->status = transfer->status;
            reader->done = true;
            return;
        }
        ++reader->transfers;
        reader->counter.feed(transfer->buffer, transfer->actual_length);
        reader->done = reader->counter.channelFrames() >= reader->wanted
            || libusb_submit_transfer(transfer) < 0;
    }
};

Run plainLibusbDownload(UsbDownloadRig &rig, int frames)
{
    Run run;
    const QJsonArray requests = rig.sim.frames(9);
    if (requests.isEmpty()) {
        run.note = QStringLiteral("no download request logged");
        return run;
    }
    const QByteArray payload = QByteArray::fromHex(
        requests.last().toObject().value(QStringLiteral("payload")).toString().toLatin1());
    QByteArray request;
    const int length = int(payload.size()) + 6;
    request.append(char(0xCD)).append(char(0xAB)).append(char(9)).append(char(0));
    request.append(char(length & 0xFF)).append(char(length >> 8));
    request.append(payload);

    libusb_context *context = nullptr;
    if (libusb_init(&context) < 0) {
        run.note = QStringLiteral("libusb_init failed");
        return run;
    }
    libusb_device_handle *handle = libusb_open_device_with_vid_pid(context, VendorId, ProductId);
    libusb_transfer *transfer = libusb_alloc_transfer(0);
    if (!handle || !transfer || libusb_claim_interface(handle, 0) < 0) {
        run.note = QStringLiteral("cannot open and claim the device");
        libusb_free_transfer(transfer);
        if (handle)
            libusb_close(handle);
        libusb_exit(context);
        return run;
    }
    // What the device sent while nobody read (its heartbeats) goes first.
    PlainReader reader;
    reader.wanted = frames;
    int got = 0;
    while (libusb_bulk_transfer(handle, 0x81, reader.buffer, sizeof reader.buffer, &got, 200)
           == 0) { }

    const std::map<pid_t, double> before = threadSeconds();
    const double simBefore = processSeconds(rig.sim.processId());
    QElapsedTimer clock;
    clock.start();
    int sent = 0;
    libusb_bulk_transfer(handle, 0x01, reinterpret_cast<unsigned char *>(request.data()),
                         int(request.size()), &sent, 2000);
    libusb_fill_bulk_transfer(transfer, handle, 0x81, reader.buffer, sizeof reader.buffer,
                              &PlainReader::readDone, &reader, 0);
    if (libusb_submit_transfer(transfer) < 0)
        reader.done = true;
    while (!reader.done && clock.elapsed() < 600000) {
        timeval tick{ 1, 0 };
        libusb_handle_events_timeout_completed(context, &tick, nullptr);
    }
    run.seconds = double(clock.nsecsElapsed()) / 1e9;
    run.simCpu = processSeconds(rig.sim.processId()) - simBefore;
    for (const auto &[tid, seconds] : threadSeconds()) {
        const auto was = before.find(tid);
        const double used = seconds - (was == before.end() ? 0 : was->second);
        // This thread runs libusb's events here, as the factory's event thread does for the link.
        (tid == getpid() ? run.eventCpu : run.otherCpu) += used;
    }
    run.urbsPerSecond = double(reader.transfers) / run.seconds;
    run.downloadFrames = reader.counter.channelFrames();
    if (reader.counter.channelFrames() < frames)
        run.note = QStringLiteral("read %1 of %2 frames (transfer status %3)")
                       .arg(reader.counter.channelFrames())
                       .arg(frames)
                       .arg(reader.status);
    libusb_free_transfer(transfer);
    libusb_release_interface(handle, 0);
    libusb_close(handle);
    libusb_exit(context);
    run.ok = run.note.isEmpty();
    return run;
}

struct Figures
{
    std::vector<Run> runs;
    Run median() const
    {
        std::vector<Run> sorted = runs;
        std::sort(sorted.begin(), sorted.end(),
                  [](const Run &a, const Run &b) { return a.seconds < b.seconds; });
        return sorted[sorted.size() / 2];
    }
};

bool usbRounds(qint64 bytes, int rounds, bool unpaced, Figures &link, Figures *plain)
{
    for (int round = 0; round < rounds; ++round) {
        UsbDownloadRig rig;
        if (!rig.setUp(bytes, [](OrvFactorySettings &s) {
                // The gaps between heartbeats are measured, not judged.
                s.timings.watchdogTimeoutMs = 3600000;
            })) {
            std::fprintf(stderr, "USB: %s\n", qPrintable(rig.why()));
            return false;
        }
        rig.testbed->setUnpacedIntake(rig.id, unpaced);
        const Run run = programDownload(rig, true);
        if (!run.ok) {
            std::fprintf(stderr, "USB link: %s\n", qPrintable(run.note));
            return false;
        }
        link.runs.push_back(run);
        if (plain) {
            rig.rig.factory.reset();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            const Run base = plainLibusbDownload(rig, run.downloadFrames);
            if (!base.ok) {
                std::fprintf(stderr, "plain libusb: %s\n", qPrintable(base.note));
                return false;
            }
            plain->runs.push_back(base);
        }
    }
    return true;
}

bool wifiRounds(qint64 bytes, int rounds, Figures &wifi)
{
    for (int round = 0; round < rounds; ++round) {
        UsbDownloadRig rig;
        if (!rig.setUp(bytes)) {
            std::fprintf(stderr, "Wi-Fi: %s\n", qPrintable(rig.why()));
            return false;
        }
        // The same simulator over Wi-Fi, the USB side unplugged from the program.
        rig.rig.factory.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        rig.rig.addSimulator(QStringLiteral("127.0.0.1"), rig.sim);
        OrvFactory &factory = rig.rig.start();
        factory.insertNetworkOrvDevice(QStringLiteral("127.0.0.1"));
        if (!waitFor([&] { return rig.rig.connected(0); }, 15000) || !rig.openFileControl()) {
            std::fprintf(stderr, "Wi-Fi: not connected (%s)\n", qPrintable(rig.why()));
            return false;
        }
        const Run run = programDownload(rig, false);
        if (!run.ok) {
            std::fprintf(stderr, "Wi-Fi link: %s\n", qPrintable(run.note));
            return false;
        }
        wifi.runs.push_back(run);
    }
    return true;
}

void printRow(const char *name, const Run &run, double mebibytes, double baseline)
{
    std::printf("%-34s %8.2f %8.2f %7.2f %10lld\n", name, run.seconds, mebibytes / run.seconds,
                baseline / run.seconds, run.heartbeatGapMs);
}

void printWhere(const char *name, const Run &run, double mebibytes)
{
    std::printf("%-34s %6.3f %6.3f %6.3f %6.3f %8.0f %9lld\n", name, run.guiCpu / mebibytes,
                run.eventCpu / mebibytes, run.otherCpu / mebibytes, run.simCpu / mebibytes,
                run.urbsPerSecond, run.mostWaitingForGui);
}

} // namespace

int main(int argc, char **argv)
{
    if (!UsbTestbed::underUmockdev()) {
        std::vector<char *> arguments{ const_cast<char *>("umockdev-wrapper") };
        for (int i = 0; i < argc; ++i)
            arguments.push_back(argv[i]);
        arguments.push_back(nullptr);
        execvp("umockdev-wrapper", arguments.data());
        std::perror("umockdev-wrapper");
        return 1;
    }
    if (qEnvironmentVariableIsEmpty("NIMBREL_SOURCE_DIR"))
        qputenv("NIMBREL_SOURCE_DIR", NIMBREL_SOURCE_DIR);
    qputenv("QT_LOGGING_RULES", "*.debug=false;*.info=false;*.warning=false");
    QCoreApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    const int mebibytes = argc > 1 ? std::max(1, atoi(argv[1])) : 16;
    const int rounds = argc > 2 ? std::max(1, atoi(argv[2])) : 3;
    const qint64 bytes = qint64(mebibytes) << 20;

    Figures paced, unpaced, plain, wifi;
    if (!usbRounds(bytes, rounds, false, paced, &plain)
        || !usbRounds(bytes, rounds, true, unpaced, nullptr) || !wifiRounds(bytes, rounds, wifi))
        return 1;

    const double size = double(bytes) / MiB;
    const Run base = plain.median();
    std::printf("== A %d MiB log as a person waits for it (request to the file on disk), median of "
                "%d; pelto-sim serves it\n",
                mebibytes, rounds);
    std::printf("%-34s %8s %8s %7s %10s\n", "path", "seconds", "MiB/s", "vs base", "hb gap ms");
    printRow("USB link, testbed paced", paced.median(), size, base.seconds);
    printRow("USB link, testbed unpaced", unpaced.median(), size, base.seconds);
    printRow("plain libusb, same testbed (base)", base, size, base.seconds);
    printRow("Wi-Fi link, TLS on loopback", wifi.median(), size, base.seconds);
    std::printf("== Where the time goes: processor seconds per MiB; IN transfers per second; most "
                "bytes read but not yet cut by the main thread\n");
    std::printf("%-34s %6s %6s %6s %6s %8s %9s\n", "path", "main", "usb ev", "other", "sim",
                "URBs/s", "waiting");
    printWhere("USB link, testbed paced", paced.median(), size);
    printWhere("USB link, testbed unpaced", unpaced.median(), size);
    printWhere("plain libusb, same testbed (base)", base, size);
    printWhere("Wi-Fi link, TLS on loopback", wifi.median(), size);
    std::printf("A 200 MiB log at these rates: %.0f s over the testbed, %.0f s over Wi-Fi\n",
                200 * paced.median().seconds / size, 200 * wifi.median().seconds / size);
    return 0;
}
