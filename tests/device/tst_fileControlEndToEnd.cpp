#include "DatalinkCommChannel.h"
#include "DatalinkManager.h"
#include "FileControlChannel.h"
#include "FileControlScenario.h"
#include "Pelto.h"
#include "PeltoSimProcess.h"
#include "TestSupport.h"
#include "WifiPeltoHost.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace nimbrel::test;

namespace {

struct Host : WifiPeltoHost
{
    using WifiPeltoHost::WifiPeltoHost;

    // Asks the device to open the service and waits for the Pelto to hand it out.
    FileControlChannel *openFileControl()
    {
        QSignalSpy opened(pelto.get(), &Pelto::FileControlOpenedClosed);
        pelto->openCloseFileControl(true);
        if (!opened.wait(scaled(10000)))
            return nullptr;
        return opened.last().at(0).value<FileControlChannel *>();
    }
};

} // namespace

class TestFileControlEndToEnd : public QObject
{
    Q_OBJECT

private slots:
    void cleanup() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }
    void overWifi();
    void serviceEndsWithTheConnection();
    void bigDownloadKeepsItsHeartbeats();
};

void TestFileControlEndToEnd::overWifi()
{
    DeviceFolder device;
    QTemporaryDir local(testRoot() + QStringLiteral("/local-XXXXXX"));
    PeltoSimProcess sim;
    QVERIFY(sim.start({ QStringLiteral("--files"), device.dir.path() }));
    Host host(sim);
    QVERIFY(waitFor([&] { return host.connected(); }, 15000));
    QPointer<FileControlChannel> channel = host.openFileControl();
    QVERIFY(channel);
    QCOMPARE(host.pelto->fileControlChannel(), channel.data());

    runFileControlScenario(*channel, sim, device, local);
    if (QTest::currentTestFailed())
        return;

    // Closing the service hands out null and deletes the channel.
    QSignalSpy closed(host.pelto.get(), &Pelto::FileControlOpenedClosed);
    host.pelto->openCloseFileControl(false);
    QVERIFY(closed.wait(scaled(10000)));
    QCOMPARE(closed.last().at(0).value<FileControlChannel *>(), nullptr);
    QVERIFY(waitFor([&] { return channel.isNull(); }, 5000));
}

void TestFileControlEndToEnd::serviceEndsWithTheConnection()
{
    DeviceFolder device;
    QTemporaryDir local(testRoot() + QStringLiteral("/local-XXXXXX"));
    PeltoSimProcess sim;
    QVERIFY(sim.start({ QStringLiteral("--files"), device.dir.path(),
                        QStringLiteral("--heartbeat-ms"), QStringLiteral("200") }));
    DatalinkTimings timings;
    timings.heartbeatIntervalMs = 200;
    timings.watchdogTimeoutMs = 1500;
    Host host(sim, timings);
    QVERIFY(waitFor([&] { return host.connected(); }, 15000));
    QPointer<FileControlChannel> channel = host.openFileControl();
    QVERIFY(channel);

    // A download the device stops answering halfway, then the link is lost.
    QVERIFY(
        sim.command(QStringLiteral("set_state"), { { QStringLiteral("fc_stall_at_chunk"), 40 } })
            .value(QStringLiteral("ok"))
            .toBool());
    QSignalSpy downloaded(channel.data(), &FileControlChannel::DownloadFileReceived);
    QSignalSpy progress(channel.data(), &FileControlChannel::Progress);
    QSignalSpy opened(host.pelto.get(), &Pelto::FileControlOpenedClosed);
    const QString out = local.filePath(QStringLiteral("big.bin"));
    QCOMPARE(channel->downloadFile(QStringLiteral("/big.bin"), out), 0);
    QVERIFY(waitFor([&] { return progress.size() == 40; }, 10000));
    QTest::ignoreMessage(QtWarningMsg, "Heartbeat Timeout");
    QVERIFY(sim.command(QStringLiteral("set_fault"),
                        { { QStringLiteral("name"), QStringLiteral("stop_heartbeats") } })
                .value(QStringLiteral("ok"))
                .toBool());
    QVERIFY(waitFor([&] { return !host.connected(); }, 10000));
    QVERIFY(waitFor([&] { return channel.isNull(); }, 5000));
    QCOMPARE(host.pelto->fileControlChannel(), nullptr);
    QCOMPARE(opened.size(), 0); // holders learn of the loss from the connection state
    // The pending download ends with the connection, as cut off, and its 40 chunks stay out of
    // the final name.
    QCOMPARE(downloaded.size(), 1);
    QCOMPARE(downloaded.last().at(0).value<FileControlChannel::ResponseCode>(),
             FileControlChannel::CutOff);
    QCOMPARE(QDir(local.path()).entryList(QDir::Files | QDir::Hidden), QStringList{});
}

// A file of tens of megabytes, which takes the simulator's loop a good while to read and send: the
// device sends it as it reads it, so its heartbeats go out all along and reach the host among the
// file's messages, in both halves of it, not behind the whole file.
void TestFileControlEndToEnd::bigDownloadKeepsItsHeartbeats()
{
    QTemporaryDir device(testRoot() + QStringLiteral("/device-XXXXXX"));
    QTemporaryDir local(testRoot() + QStringLiteral("/local-XXXXXX"));
    const QString big = device.filePath(QStringLiteral("huge.zlf"));
    {
        QFile f(big);
        QVERIFY(f.open(QIODevice::WriteOnly));
        QByteArray block(1024 * 1024, Qt::Uninitialized);
        QRandomGenerator rng(17);
        for (int i = 0; i < 32; ++i) {
            rng.fillRange(reinterpret_cast<quint32 *>(block.data()), block.size() / 4);
            QCOMPARE(f.write(block), block.size());
        }
    }
    PeltoSimProcess sim;
    QVERIFY(sim.start({ QStringLiteral("--files"), device.path(), QStringLiteral("--heartbeat-ms"),
                        QStringLiteral("200") }));
    // The protocol's watchdog: how long the host's own buffers hold a heartbeat behind data on
    // loopback depends on the machine, not on the device.
    DatalinkTimings timings;
    timings.heartbeatIntervalMs = 200;
    Host host(sim, timings);
    QVERIFY(waitFor([&] { return host.connected(); }, 15000));
    QPointer<FileControlChannel> channel = host.openFileControl();
    QVERIFY(channel);

    float progress = 0;
    // Heartbeats that came while the first half of the file was arriving, and while the second
    // was: a device that held them behind the file, or stopped them while it read, leaves a half
    // without any.
    int beatsInFirstHalf = 0;
    int beatsInSecondHalf = 0;
    QObject::connect(channel, &FileControlChannel::Progress, channel,
                     [&](float value) { progress = value; });
    QObject::connect(host.manager()->commChannel(), &DatalinkCommChannel::HeartbeatReceived,
                     channel, [&] {
                         if (progress > 0 && progress < 0.5f)
                             ++beatsInFirstHalf;
                         else if (progress >= 0.5f && progress < 1)
                             ++beatsInSecondHalf;
                     });
    QSignalSpy connection(host.manager(), &DatalinkManager::isConnected);
    QSignalSpy downloaded(channel.data(), &FileControlChannel::DownloadFileReceived);
    QVERIFY(sim.command(QStringLiteral("reset_counters")).value(QStringLiteral("ok")).toBool());
    QElapsedTimer clock;
    clock.start();
    const QString out = local.filePath(QStringLiteral("huge.zlf"));
    QCOMPARE(channel->downloadFile(QStringLiteral("/huge.zlf"), out), 0);
    QVERIFY(waitFor([&] { return !downloaded.isEmpty() || !host.connected(); }, 120000));
    // How late pelto-sim's loop sent them depends on the machine's load: told, not judged.
    const int late = sim.counters()[QStringLiteral("heartbeats_late_max_ms")].toInt();
    qInfo("32 MiB in %lld ms; heartbeats among the data: %d in the first half, %d in the second; "
          "latest heartbeat %d ms late",
          clock.elapsed(), beatsInFirstHalf, beatsInSecondHalf, late);
    QCOMPARE(connection.size(), 0);
    QCOMPARE(downloaded.size(), 1);
    QCOMPARE(downloaded.last().at(0).value<FileControlChannel::ResponseCode>(),
             FileControlChannel::Success);
    QVERIFY(sameFile(big, out));
    QVERIFY2(beatsInFirstHalf >= 1 && beatsInSecondHalf >= 1,
             qPrintable(QStringLiteral("%1 %2").arg(beatsInFirstHalf).arg(beatsInSecondHalf)));
}

QTEST_GUILESS_MAIN(TestFileControlEndToEnd)
#include "tst_fileControlEndToEnd.moc"
