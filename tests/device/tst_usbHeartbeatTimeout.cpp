#include "UsbDownloadRig.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>

#include <atomic>

using namespace nimbrel::test;

// A USB Pelto and the heartbeat watchdog, on the USB testbed with pelto-sim behind the device.
//
// The testbed's intake: on a bus a device sends only what the host reads, so its heartbeats
// follow its download at most a buffer behind; the testbed paces the simulator so, and taken in
// unpaced (as it first did) the same download ends the link although the device sent every
// heartbeat on time. Then a device whose link ended on the watchdog while it stayed plugged in:
// found on the bus again, it is listed again, also while it still sends what it sent the link
// before (the rest of a download nobody reads any more).
class TestUsbHeartbeatTimeout : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        QVERIFY2(UsbTestbed::underUmockdev(), "run this test under umockdev-wrapper");
        m_rig = std::make_unique<UsbDownloadRig>();
    }
    void cleanup() { m_rig.reset(); }

    // The same download of a large log, longer than the watchdog, with the testbed's intake paced
    // and unpaced. Paced, the heartbeats keep coming and the link keeps its device for twice the
    // watchdog's time, whatever the pace; unpaced, the heartbeats wait behind megabytes in the
    // testbed and the watchdog ends the link, although pelto-sim sent every one of them on time.
    // pelto-sim's own buffers, as it first kept them (usb_deep_buffers), hold a heartbeat a few
    // hundred KiB behind the download: at the testbed's pace on a loaded machine (30 KiB/s) more
    // than the watchdog, so that row checks the depth and leaves the verdict to the load.
    void heartbeatsBehindADownload_data()
    {
        QTest::addColumn<bool>("unpaced");
        QTest::addColumn<bool>("deepBuffers");
        QTest::newRow("paced, as on a bus: the link keeps its device") << false << false;
        QTest::newRow("unpaced intake (testbed fault): the watchdog ends the link")
            << true << false;
        QTest::newRow("paced, pelto-sim's deep buffers (simulator fault): heartbeats far behind")
            << false << true;
    }
    void heartbeatsBehindADownload()
    {
        QFETCH(bool, unpaced);
        QFETCH(bool, deepBuffers);
        const int watchdogMs = scaled(4000);
        QStringList simArguments;
        if (deepBuffers)
            simArguments << QStringLiteral("--fault") << QStringLiteral("usb_deep_buffers");
        QVERIFY2(m_rig->setUp(
                     qint64(64) << 20,
                     [&](OrvFactorySettings &s) { s.timings.watchdogTimeoutMs = watchdogMs; },
                     simArguments),
                 qPrintable(m_rig->why()));
        m_rig->testbed->setUnpacedIntake(m_rig->id, unpaced);
        UsbTestbed &testbed = *m_rig->testbed;
        const int id = m_rig->id;
        OrvFactory &factory = m_rig->factory();
        DatalinkCommChannel *comm = UsbDownloadRig::commChannel(m_rig->pelto());
        // What waited in the testbed when the watchdog ended the link, read at that moment.
        std::atomic<qint64> waitingAtTimeOut{ -1 };
        QObject watcher;
        connect(
            comm, &DatalinkCommChannel::HeartbeatWatchdogTimeout, &watcher,
            [&] { waitingAtTimeOut = testbed.inWaiting(id); }, Qt::DirectConnection);
        QSignalSpy heartbeats(comm, &DatalinkCommChannel::HeartbeatReceived);
        QSignalSpy progress(m_rig->channel.data(), &FileControlChannel::Progress);
        QSignalSpy received(m_rig->channel.data(), &FileControlChannel::DownloadFileReceived);
        QElapsedTimer clock;
        clock.start();
        QVERIFY(m_rig->startDownload());
        heartbeats.clear();
        const int sentBefore = m_rig->sim.counters()[QStringLiteral("heartbeats_sent")].toInt();
        const bool ended = waitFor(
            [&] { return factory.deviceList().isEmpty() || clock.elapsed() > 2 * watchdogMs; },
            60000);
        QVERIFY(ended);
        // What the device sent during the download, and how far behind it it held its heartbeats.
        // How late pelto-sim's loop sent them is the machine's load: told, not judged.
        const QJsonObject counters = m_rig->sim.counters();
        const int sent = counters[QStringLiteral("heartbeats_sent")].toInt() - sentBefore;
        const int lateMs = counters[QStringLiteral("heartbeats_late_max_ms")].toInt();
        const int backlog = counters[QStringLiteral("usb_heartbeat_backlog_max")].toInt();
        qInfo("after %lld ms: %d heartbeats sent, %lld received, %lld progress steps; heartbeats "
              "at most %d ms late, at most %d bytes behind in pelto-sim; %lld bytes waited in the "
              "testbed at the time-out",
              qint64(clock.elapsed()), sent, qint64(heartbeats.size()), qint64(progress.size()),
              lateMs, backlog, waitingAtTimeOut.load());
        // The download's frames came all along.
        QVERIFY(!progress.isEmpty());
        QVERIFY(progress.last().at(0).toFloat() < 1.0f);
        if (deepBuffers) {
            // The system's socket and asyncio hold some 280 KiB of a download (measured here).
            QVERIFY2(backlog > 128 * 1024, qPrintable(QString::number(backlog)));
            return;
        }
        // An endpoint-sized buffer: 16 KiB of socket (which the system doubles and counts with
        // each write's own overhead) and 16 KiB in asyncio, some 51 KiB in all (measured here).
        QVERIFY2(backlog <= 64 * 1024, qPrintable(QString::number(backlog)));
        if (!unpaced) {
            QCOMPARE(factory.deviceList().size(), 1);
            QCOMPARE(waitingAtTimeOut.load(), -1);
            QVERIFY(received.isEmpty());
            QVERIFY2(heartbeats.size() >= 2, qPrintable(QString::number(heartbeats.size())));
            return;
        }
        QVERIFY(waitFor([&] { return !received.isEmpty(); }, 5000));
        QCOMPARE(received.first().at(0).value<FileControlChannel::ResponseCode>(),
                 FileControlChannel::CutOff);
        // Not a device that went quiet: it had sent heartbeats the host never got, and they
        // waited behind a megabyte of the download when the watchdog ended the link.
        QVERIFY2(sent > heartbeats.size(), qPrintable(QString::number(sent)));
        QVERIFY2(waitingAtTimeOut >= 1 << 20, qPrintable(QString::number(waitingAtTimeOut)));
    }

    // The device stays plugged in; its heartbeats stop until the watchdog has ended its link,
    // while it is idle or while it sends a download. Found on the bus again, it is listed and
    // connected again, a pass or two later: the download it goes on sending to nobody does not
    // keep it out of the list.
    void foundAgainAfterAHeartbeatTimeOut_data()
    {
        QTest::addColumn<bool>("downloading");
        QTest::newRow("idle") << false;
        QTest::newRow("sending a download") << true;
    }
    void foundAgainAfterAHeartbeatTimeOut()
    {
        QFETCH(bool, downloading);
        // The download outlasts the wait for the device to be listed again by far.
        QVERIFY2(
            m_rig->setUp(downloading ? qint64(64) << 20 : 1024,
                         [](OrvFactorySettings &s) { s.timings.watchdogTimeoutMs = scaled(2000); }),
            qPrintable(m_rig->why()));
        OrvFactory &factory = m_rig->factory();
        QSignalSpy timedOut(UsbDownloadRig::commChannel(m_rig->pelto()),
                            &DatalinkCommChannel::HeartbeatWatchdogTimeout);
        if (downloading) {
            QVERIFY(m_rig->startDownload());
            QVERIFY(waitFor([&] { return m_rig->messagesSent() > 100; }, 10000));
        }
        QVERIFY(heartbeatsStopUntilTheLinkEnds());
        QCOMPARE(timedOut.size(), 1);

        QElapsedTimer clock;
        clock.start();
        const bool listed = waitFor(
            [&] { return factory.deviceList().size() == 1 && m_rig->rig.connected(0); }, 8000);
        const int sent = m_rig->messagesSent();
        QVERIFY2(listed,
                 qPrintable(QStringLiteral("not listed again within %1 ms; the device has sent "
                                           "%2 download messages, %3 in all")
                                .arg(clock.elapsed())
                                .arg(sent)
                                .arg(m_rig->fewestMessagesOfTheFile())));
        QCOMPARE(m_rig->pelto()->getSerialNumber(), UsbDownloadRig::kSerial);
        QCOMPARE(m_rig->pelto()->getActiveDatalink(), AbstractDataLink::USB);
        // The premise of the second row: the device still sent the download when it was back.
        if (downloading)
            QVERIFY2(sent < m_rig->fewestMessagesOfTheFile(), qPrintable(QString::number(sent)));
        // One device, one handle on it (the testbed hears of a closed one on its own thread).
        QCOMPARE(factory.usbDeviceCount(), 1);
        QVERIFY(waitFor([&] { return m_rig->testbed->openHandles(m_rig->id) == 1; }, 3000));
    }

    // Back on the bus, the device sends the rest of the download its old link asked for before
    // it answers anything the new link asks: the new link is told of that rest as it comes, and
    // a download asked meanwhile gets its own file whole, once the rest has gone by.
    void downloadAskedWhileTheRestComes()
    {
        // The new link lives while the rest comes, and each heartbeat comes behind what the
        // device sent before it (up to about 100 KiB in pelto-sim and the testbed), at the pace
        // a loaded machine reads: at load 136-140 one came 6.3 s after the last, past a 6 s
        // watchdog that ended the new link. The first link's end waits out this watchdog once.
        QVERIFY2(m_rig->setUp(qint64(1) << 20,
                              [](OrvFactorySettings &s) {
                                  s.timings.watchdogTimeoutMs = scaled(4000);
                              }),
                 qPrintable(m_rig->why()));
        const QDir deviceFolder = QFileInfo(m_rig->devicePath()).dir();
        const QDir localFolder = QFileInfo(m_rig->localPath()).dir();
        QByteArray small(4096, Qt::Uninitialized);
        QRandomGenerator(11).fillRange(reinterpret_cast<quint32 *>(small.data()),
                                       small.size() / 4);
        {
            QFile f(deviceFolder.filePath(QStringLiteral("small.zlf")));
            QVERIFY(f.open(QIODevice::WriteOnly));
            QCOMPARE(f.write(small), small.size());
        }
        OrvFactory &factory = m_rig->factory();
        // The device holds the rest until the new link has asked, however fast this machine
        // reads: a rest that went by before the new link's file channel opened tells nothing.
        const auto holdDownloads = [&](bool hold) {
            return simOk(m_rig->sim.command(QStringLiteral("set_state"),
                                            { { QStringLiteral("fc_hold_downloads"), hold } }));
        };
        QVERIFY(m_rig->startDownload());
        QVERIFY(waitFor([&] { return m_rig->messagesSent() > 100; }, 10000));
        QVERIFY(holdDownloads(true));
        QVERIFY(heartbeatsStopUntilTheLinkEnds());
        QVERIFY(waitFor([&] { return factory.deviceList().size() == 1 && m_rig->rig.connected(0); },
                        8000));
        QVERIFY2(m_rig->openFileControl(), qPrintable(m_rig->why()));
        FileControlChannel *channel = m_rig->channel.data();

        // What the new link hears, in order.
        QStringList heard;
        qint64 rest = 0;
        connect(channel, &FileControlChannel::LeftoverDownload, this,
                [&](qint64 bytes, bool running) {
                    if (heard.isEmpty() || heard.last() != QLatin1String("rest"))
                        heard << QStringLiteral("rest");
                    if (!running) {
                        rest = bytes;
                        heard << QStringLiteral("rest ended");
                    }
                });
        connect(channel, &FileControlChannel::ListDirReceived, this,
                [&] { heard << QStringLiteral("listing"); });
        QString outcome;
        connect(channel, &FileControlChannel::DownloadFileReceived, this,
                [&](FileControlChannel::ResponseCode response, const QString &path) {
                    heard << QStringLiteral("download");
                    outcome = QStringLiteral("%1 %2").arg(int(response)).arg(path);
                });
        const int sentBefore = m_rig->messagesSent();
        const QString out = localFolder.filePath(QStringLiteral("small.zlf"));
        channel->listDir(QStringLiteral("/"));
        QCOMPARE(channel->downloadFile(QStringLiteral("/small.zlf"), out), 0);
        QVERIFY(holdDownloads(false));
        QVERIFY2(waitFor([&] { return heard.contains(QStringLiteral("download")); },
                         scaled(120000)),
                 qPrintable(heard.join(QStringLiteral(", "))));
        qInfo("the rest: %lld bytes; pelto-sim had sent %d of at least %d messages when asked",
              rest, sentBefore, m_rig->fewestMessagesOfTheFile());
        // The premise: the old link's download was still on its way (in the device or in the
        // bus's buffers) when the new link asked.
        QVERIFY2(rest > 256 << 10, qPrintable(QString::number(rest)));
        QCOMPARE(heard, (QStringList{ QStringLiteral("rest"), QStringLiteral("rest ended"),
                                      QStringLiteral("listing"), QStringLiteral("download") }));
        QCOMPARE(outcome, QStringLiteral("1 ") + out);
        QFile got(out);
        QVERIFY(got.open(QIODevice::ReadOnly));
        QVERIFY(got.readAll() == small);
    }

private:
    // The device's heartbeats stop until the watchdog has ended its link, then go on.
    bool heartbeatsStopUntilTheLinkEnds()
    {
        const auto heartbeats = [&](bool on) {
            return simOk(m_rig->sim.command(
                QStringLiteral("set_fault"),
                { { QStringLiteral("name"), QStringLiteral("stop_heartbeats") },
                  { QStringLiteral("on"), !on } }));
        };
        return heartbeats(false)
            && waitFor([&] { return m_rig->factory().deviceList().isEmpty(); }, 15000)
            && heartbeats(true);
    }

    std::unique_ptr<UsbDownloadRig> m_rig;
};

QTEST_MAIN(TestUsbHeartbeatTimeout)
#include "tst_usbHeartbeatTimeout.moc"
