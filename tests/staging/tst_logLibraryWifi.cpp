// The log library against the simulated Pelto over Wi-Fi (loopback).

#include "LogLibraryScenario.h"
#include "Pelto.h"
#include "PeltoSimProcess.h"
#include "TestSupport.h"
#include "WifiPeltoHost.h"

#include <QJsonObject>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>

#include <algorithm>
#include <memory>
#include <utility>

using namespace nimbrel::test;

namespace {

using Host = WifiPeltoHost;

// Lines "Download <name> completed" the file-control channel logs, counted on their way to the
// test's own output.
int g_completedLines = 0;
QtMessageHandler g_testHandler = nullptr;

void countCompleted(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    if (text.startsWith(QLatin1String("Download ")) && text.endsWith(QLatin1String(" completed")))
        ++g_completedLines;
    g_testHandler(type, context, text);
}

// A Pelto on a Wi-Fi link to pelto-sim, serving logs made by the log generator from its "/log",
// and the log library watching it as the device factory wires it (the connection's end detaches
// the device) with the log screen shown. The library starts empty. start() fails the running
// test when any of it does not come; the caller returns then.
class WifiLogRig
{
public:
    // Each log as "<base>.zlf" with its log count, in order; the first padded to `firstLogSize`
    // bytes, as a long recording is. The folders are testRoot()'s device-<label> (the device's
    // files) and LogData-<label> (the library). `simArguments` go to the simulator beside its
    // files, serial, heartbeat interval and a stopped model.
    void start(const QString &label, const QList<std::pair<int, QString>> &logs,
               qint64 firstLogSize, const QStringList &simArguments, const DatalinkTimings &timings)
    {
        device.setPath(testRoot() + QStringLiteral("/device-") + label);
        root.setPath(testRoot() + QStringLiteral("/LogData-") + label);
        QVERIFY(device.mkpath(QStringLiteral("log")) && root.mkpath(loglibrary::kSerial));
        for (const auto &[count, base] : logs) {
            names << base + QStringLiteral(".zlf");
            const auto made = runProcess(
                python(),
                { fixturePath(QStringLiteral("zlf_generator.py")), QStringLiteral("--log"),
                  devicePath(int(names.size()) - 1),
                  QStringLiteral("serial=") + loglibrary::kSerial,
                  QStringLiteral("logCount=%1").arg(count), QStringLiteral("fileName=") + base });
            QCOMPARE(made.exitCode, 0);
        }
        QVERIFY(QFile::resize(devicePath(0), firstLogSize));

        sim = std::make_unique<PeltoSimProcess>();
        QVERIFY(sim->start(simBaseArguments() + simArguments));
        host = std::make_unique<Host>(*sim, timings);
        QVERIFY(waitFor([&] { return host->connected(); }, 15000));

        downloader = std::make_unique<LogDownloader>(root, nullptr, nullptr, &trash);
        QObject::connect(host->pelto.get(), &Pelto::IsConnectedSignal, downloader.get(),
                         &LogDownloader::orvDeviceConnected);
        downloader->orvDeviceConnected(host->pelto.get(), true);
        downloader->setVisibility(true);
        producer = downloader->producerFor(loglibrary::kSerial);
        QVERIFY(producer);
        // Every log listed from the device, and the device ready to hand them out.
        QVERIFY(waitFor(
            [&] {
                entries.clear();
                for (const QString &name : std::as_const(names))
                    entries << producer->findEntryByName(name);
                return std::all_of(entries.begin(), entries.end(),
                                   [](const auto &entry) { return entry && entry->isOnDevice(); })
                    && host->pelto->isAppStateSafeForDownload();
            },
            15000));
    }

    // The simulator's arguments every run of this device starts with.
    QStringList simBaseArguments() const
    {
        return { QStringLiteral("--files"),        device.path(),
                 QStringLiteral("--serial"),       loglibrary::kSerial,
                 QStringLiteral("--heartbeat-ms"), QStringLiteral("200"),
                 QStringLiteral("--state"),        QStringLiteral("app_status=Stopped") };
    }
    QString devicePath(int i) const { return device.filePath(QStringLiteral("log/") + names[i]); }
    QString libraryPath(int i) const
    {
        return root.filePath(loglibrary::kSerial + u'/' + names[i]);
    }

    QDir device;
    QDir root;
    QStringList names;
    // In this order, so that they go in the reverse one: the library before the device's link,
    // the link before the simulator.
    std::unique_ptr<PeltoSimProcess> sim;
    std::unique_ptr<Host> host;
    loglibrary::RemovingTrash trash;
    std::unique_ptr<LogDownloader> downloader;
    OrvDeviceLogProducer *producer = nullptr;
    QList<QPointer<OrvDeviceLogEntry>> entries; // one per name
};

} // namespace

class TestLogLibraryWifi : public QObject
{
    Q_OBJECT

private slots:
    void cleanup() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }
    void overWifi();
    void downloadEndsOnce_data();
    void downloadEndsOnce();
    void queueWhileLogsLeave_data();
    void queueWhileLogsLeave();
};

void TestLogLibraryWifi::overWifi()
{
    loglibrary::Folders folders;
    PeltoSimProcess sim;
    QVERIFY(sim.start({ QStringLiteral("--files"), folders.device.path(),
                        QStringLiteral("--serial"), loglibrary::kSerial }));
    Host host(sim);
    QVERIFY(waitFor([&] { return host.connected(); }, 15000));
    QCOMPARE(host.pelto->getSerialNumber(), loglibrary::kSerial);
    loglibrary::run(*host.pelto, sim, folders);
}

void TestLogLibraryWifi::downloadEndsOnce_data()
{
    QTest::addColumn<QString>("end");
    QTest::addColumn<int>("mebibytes");
    // How the device closes the link after the last message (pelto-sim's drop_close).
    QTest::addColumn<QString>("close");
    // Large enough that the link is lost while the file still streams in.
    QTest::newRow("heartbeats stop during the download")
        << QStringLiteral("heartbeats") << 48 << QString();
    // The device ends its stream once every byte is out and reads until the host closes.
    QTest::newRow("link closed right after the last message")
        << QStringLiteral("drop") << 16 << QStringLiteral("graceful");
    // The device closes at once: the host's next heartbeat meets a reset while the end of the
    // file may still wait unread in the host's system.
    QTest::newRow("link closed right after the last message, plain close")
        << QStringLiteral("drop") << 16 << QStringLiteral("plain");
    // The same plain close, once the host's system has acknowledged every byte: all of the file
    // waits on the host's side when its next heartbeat meets the reset, and every run must keep
    // it all.
    QTest::newRow("link closed plainly once the host's system has every byte")
        << QStringLiteral("drop") << 16 << QStringLiteral("plain_after_ack");
}

// One download, one outcome, however the link ends around it. A download the lost link cuts off
// is told once as cut off, writes no "completed" and leaves no file under its name (nor a
// temporary one); a download whose every byte arrived is complete and tells no failure. The log
// is a generated one padded to tens of MiB, as a long recording is.
void TestLogLibraryWifi::downloadEndsOnce()
{
    QFETCH(QString, end);
    QFETCH(int, mebibytes);
    QFETCH(QString, close);
    const bool heartbeats = end == QLatin1String("heartbeats");
    const QString base = QStringLiteral("log[7]_Rig_A_2026-12-10_17-00-00");
    const QString name = base + QStringLiteral(".zlf");
    const qint64 size = qint64(mebibytes) * 1024 * 1024;
    QStringList arguments;
    DatalinkTimings timings;
    timings.heartbeatIntervalMs = 200;
    if (heartbeats) {
        // The last message is held back: however fast the machine, the download cannot finish
        // before the watchdog ends the link.
        const qint64 first = 1018 - 7 - 14 - name.toUtf8().size();
        const qint64 last = (size - first + 1010) / 1011;
        arguments << QStringLiteral("--state") << QStringLiteral("fc_stall_at_chunk=%1").arg(last);
        timings.watchdogTimeoutMs = 2000;
    } else {
        arguments << QStringLiteral("--fault") << QStringLiteral("fc_drop_after_download")
                  << QStringLiteral("--state") << QStringLiteral("drop_close=") + close;
    }
    WifiLogRig rig;
    rig.start(end + close, { { 7, base } }, size, arguments, timings);
    if (QTest::currentTestFailed())
        return;
    PeltoSimProcess &sim = *rig.sim;
    const Host &host = *rig.host;
    const QDir &root = rig.root;
    const QString onDevice = rig.devicePath(0);
    QPointer<OrvDeviceLogEntry> entry = rig.entries[0];
    QPointer<FileControlChannel> channel = host.pelto->fileControlChannel();
    QVERIFY(channel);

    ErrorHandler::instance()->clearNotifications();
    g_completedLines = 0;
    g_testHandler = qInstallMessageHandler(countCompleted);
    const auto restore = qScopeGuard([] { qInstallMessageHandler(g_testHandler); });
    LogCommandQueue queue;
    QSignalSpy done(&queue, &LogCommandQueue::queueComplete);
    if (heartbeats)
        QTest::ignoreMessage(QtWarningMsg, "Heartbeat Timeout");
    queue.scheduleDownload(entry);
    if (heartbeats) {
        QVERIFY(waitFor([&] { return entry && entry->getDownloadProgress() > 0; }, 30000));
        QVERIFY(sim.command(QStringLiteral("set_fault"),
                            { { QStringLiteral("name"), QStringLiteral("stop_heartbeats") } })
                    .value(QStringLiteral("ok"))
                    .toBool());
    }
    // Whatever the outcome, the link ends, the channel goes and the command ends; nothing of this
    // download can be told after that.
    QVERIFY(
        waitFor([&] { return !host.connected() && channel.isNull() && done.size() == 1; }, 60000));
    QCoreApplication::sendPostedEvents();
    const QJsonObject files = sim.counters()[QStringLiteral("channel9")].toObject();
    if (!heartbeats) // the premise: the device closed the link after the whole file
        QCOMPARE(files[QStringLiteral("dropped_after_download")].toInt(), 1);
    // A plain close while the host's system had not yet acknowledged the file's end: those bytes
    // die with the device's end when the host's next heartbeat meets it, and the download was
    // truly cut off. Every other run had every byte with the host.
    const int unacknowledged = files[QStringLiteral("unacknowledged_at_drop")].toInt();

    const QString local = root.filePath(loglibrary::kSerial + u'/' + name);
    const NotificationList told = ErrorHandler::instance()->getNotificationList();
    const QStringList left
        = QDir(root.filePath(loglibrary::kSerial)).entryList(QDir::Files | QDir::Hidden);
    qInfo("told %lld, \"completed\" %d, library folder %s; unacknowledged at the close %d",
          qint64(told.size()), g_completedLines, qPrintable(left.join(u' ')), unacknowledged);
    const bool complete = told.isEmpty() && g_completedLines == 1 && entry && entry->hasLocalFile()
        && loglibrary::sameFile(onDevice, local);
    const bool cutOff = told.size() == 1
        && told.first()->getMessage()
            == QStringLiteral("The download of %1 was cut off: the connection to the device was "
                              "lost. Download it again once the device is connected.")
                   .arg(name)
        && g_completedLines == 0 && !QFileInfo::exists(local)
        && left == QStringList{ QStringLiteral(".deviceType.json") }
        && (!entry || (!entry->hasLocalFile() && entry->getDownloadProgress() == 0.0f));
    QVERIFY(complete != cutOff);
    if (close == QLatin1String("plain_after_ack")) {
        // The premise: the device closed only once the host's system had every byte.
        QCOMPARE(unacknowledged, 0);
        QVERIFY2(complete, "the host lost what its system held when the device closed");
    }
    // Every byte was received before the device closed the link: nothing was cut off.
    if (unacknowledged == 0)
        QVERIFY(heartbeats ? cutOff : complete);
}

void TestLogLibraryWifi::queueWhileLogsLeave_data()
{
    QTest::addColumn<QString>("event");
    // "Delete Device copy" on a log whose download waits behind a running one.
    QTest::newRow("a waiting log's device copy deleted") << QStringLiteral("delete");
    // The link ends while one download runs and three wait; the device comes back.
    QTest::newRow("the device goes with three waiting") << QStringLiteral("gone");
    // The person's own "Disconnect Wi-Fi" while one download runs and three wait: told as theirs.
    QTest::newRow("the person disconnects with three waiting") << QStringLiteral("disconnect");
    // "Refresh" while the first comes in: the listing sets every row back to 0 as the device
    // still sends the first file.
    QTest::newRow("a Refresh while three wait") << QStringLiteral("refresh");
    // All four selected and "Export all selected files" while the first comes in (the others
    // wait as downloads), and one of them to a second folder too: every MAT file is written.
    QTest::newRow("export all selected while three wait") << QStringLiteral("export");
}

// Downloads queued behind a long one, and a log that leaves the list meanwhile: the queue never
// stops for good. What the device sent, what the library holds and what the person was told are
// read from the device's files, the simulator's counters and the notices.
void TestLogLibraryWifi::queueWhileLogsLeave()
{
    QFETCH(QString, event);
    const bool gone = event == QLatin1String("gone");
    const bool disconnect = event == QLatin1String("disconnect");
    QList<std::pair<int, QString>> logsToMake;
    for (int i = 1; i <= 4; ++i)
        logsToMake << std::pair{ i, QStringLiteral("log[%1]_Rig_Q_2026-12-10_1%1-00-00").arg(i) };
    DatalinkTimings timings;
    timings.heartbeatIntervalMs = 200;
    timings.watchdogTimeoutMs = 2000;
    WifiLogRig rig;
    // The first one long enough to be running while the person acts. Going, the device holds
    // the first download after its third message, as a device about to drop off does.
    rig.start(event, logsToMake, 24 * 1024 * 1024,
              gone || disconnect
                  ? QStringList{ QStringLiteral("--state"), QStringLiteral("fc_stall_at_chunk=2") }
                  : QStringList(),
              timings);
    if (QTest::currentTestFailed())
        return;
    std::unique_ptr<PeltoSimProcess> &sim = rig.sim;
    const Host &host = *rig.host;
    LogDownloader &downloader = *rig.downloader;
    const QStringList &names = rig.names;
    const QList<QPointer<OrvDeviceLogEntry>> &logs = rig.entries;

    ErrorHandler::instance()->clearNotifications();
    LogCommandQueue queue;
    QSignalSpy done(&queue, &LogCommandQueue::queueComplete);
    for (const QPointer<OrvDeviceLogEntry> &log : std::as_const(logs))
        queue.scheduleDownload(log);
    QVERIFY(waitFor([&] { return logs[0] && logs[0]->getDownloadProgress() > 0; }, 30000));
    // The premise: the others still wait.
    QCOMPARE(queue.pendingCount(), 3);
    QStringList expected;
    // The link's end, told as why: the first download cut off, the three behind it not run.
    const auto linkEnded = [&](const QString &why) {
        return QStringList{
            QStringLiteral("The download of %1 was cut off: %2. Download it again once the device "
                           "is connected.")
                .arg(names[0], why),
            QStringLiteral("The queued downloads of %1, %2 and %3 did not run: %4. Download them "
                           "again once the device is connected.")
                .arg(names[1], names[2], names[3], why)
        };
    };
    if (event == QLatin1String("refresh")) {
        downloader.refresh();
        QVERIFY(waitFor([&] { return done.size() == 1; }, 120000));
        for (int i = 0; i < names.size(); ++i)
            QVERIFY2(loglibrary::sameFile(rig.devicePath(i), rig.libraryPath(i)),
                     qPrintable(names[i]));
        QCOMPARE(queue.lastRunSummary(), QStringLiteral("All queued log files are downloaded"));
    } else if (event == QLatin1String("export")) {
        const QDir first(testRoot() + QStringLiteral("/mat-first"));
        const QDir second(testRoot() + QStringLiteral("/mat-second"));
        QVERIFY(first.mkpath(QStringLiteral(".")) && second.mkpath(QStringLiteral(".")));
        for (const QPointer<OrvDeviceLogEntry> &log : std::as_const(logs))
            queue.scheduleDownloadAndParse(log, QUrl::fromLocalFile(first.path()));
        queue.scheduleDownloadAndParse(logs[2], QUrl::fromLocalFile(second.path()));
        // The run is complete once the conversions it started have written their files.
        QVERIFY(waitFor([&] { return done.size() == 1; }, 180000));
        QStringList mats;
        for (int i = 0; i < names.size(); ++i) {
            QVERIFY2(loglibrary::sameFile(rig.devicePath(i), rig.libraryPath(i)),
                     qPrintable(names[i]));
            QVERIFY(logs[i] && !logs[i]->isConverting());
            mats << first.filePath(names[i] + QStringLiteral(".mat"));
        }
        mats << second.filePath(names[2] + QStringLiteral(".mat"));
        const auto check = runProcess(
            python(),
            QStringList{ QStringLiteral("-c"),
                         QStringLiteral("import h5py,sys\nfor p in sys.argv[1:]:\n"
                                        "    f=h5py.File(p,'r')\n"
                                        "    print(' '.join(sorted(k for k in f.keys() "
                                        "if k[0]!='#')))") }
                + mats);
        QCOMPARE(check.exitCode, 0);
        QCOMPARE(check.out.trimmed().split('\n').size(), mats.size());
        QCOMPARE(queue.lastRunSummary(), QStringLiteral("All queued log files are downloaded"));
        for (AbstractNotification *notice : ErrorHandler::instance()->getNotificationList()) {
            if (notice->getLevel() == nimbrel::Info)
                continue;
            QFAIL(qPrintable(notice->getTitle() + u'|' + notice->getMessage()));
        }
        return;
    } else if (disconnect) {
        rig.host->pelto->deletePelto();
        QVERIFY(waitFor([&] { return !host.connected() && done.size() == 1; }, 60000));
        QCOMPARE(queue.pendingCount(), 0);
        expected = linkEnded(QStringLiteral("the device was disconnected"));
    } else if (!gone) {
        logs[2]->removeFileOnDevice();
        QVERIFY(waitFor([&] { return done.size() == 1; }, 120000));
        for (int i : { 0, 1, 3 })
            QVERIFY2(loglibrary::sameFile(rig.devicePath(i), rig.libraryPath(i)),
                     qPrintable(names[i]));
        QVERIFY(!QFileInfo::exists(rig.libraryPath(2)));
        QVERIFY(waitFor([&] { return !QFileInfo::exists(rig.devicePath(2)); }));
        expected << QStringLiteral("The queued download of %1 did not run: its copy on the "
                                   "device was deleted.")
                        .arg(names[2]);
    } else {
        QTest::ignoreMessage(QtWarningMsg, "Heartbeat Timeout");
        QVERIFY(sim->command(QStringLiteral("set_fault"),
                             { { QStringLiteral("name"), QStringLiteral("stop_heartbeats") } })
                    .value(QStringLiteral("ok"))
                    .toBool());
        QVERIFY(waitFor([&] { return !host.connected() && done.size() == 1; }, 60000));
        QCOMPARE(queue.pendingCount(), 0);
        QCOMPARE(queue.runningEntry(), nullptr);
        expected = linkEnded(QStringLiteral("the connection to the device was lost"));
    }
    QStringList told;
    for (AbstractNotification *notice : ErrorHandler::instance()->getNotificationList())
        told << notice->getMessage();
    told.sort();
    expected.sort();
    QCOMPARE(told, expected);
    if (!gone)
        return;

    // The device back: a download asked now runs and completes.
    sim.reset();
    PeltoSimProcess again;
    QVERIFY(again.start(rig.simBaseArguments()));
    Host back(again, timings);
    QVERIFY(waitFor([&] { return back.connected(); }, 15000));
    downloader.orvDeviceConnected(back.pelto.get(), true);
    QPointer<OrvDeviceLogEntry> log;
    QVERIFY(waitFor(
        [&] {
            // The device's list went with it (it held no local log): a new one is made.
            OrvDeviceLogProducer *list = downloader.producerFor(loglibrary::kSerial);
            log = list ? list->findEntryByName(names[1]) : nullptr;
            return log && log->isOnDevice() && back.pelto->isAppStateSafeForDownload();
        },
        15000));
    queue.scheduleDownload(log);
    QVERIFY(waitFor([&] { return done.size() == 2; }, 60000));
    QVERIFY(loglibrary::sameFile(rig.devicePath(1), rig.libraryPath(1)));
    QCOMPARE(loglibrary::downloadRequests(again), 1);
    // The notice of the three that did not run still holds for two of them.
    const auto failures = [] {
        QStringList texts;
        for (AbstractNotification *notice : ErrorHandler::instance()->getNotificationList()) {
            if (notice->getTitle() == QLatin1String("Downloading log file failed"))
                texts << notice->getMessage();
        }
        return texts;
    };
    QCOMPARE(failures().size(), 2);
    // The others downloaded whole: neither notice says anything true any more, and both go.
    for (const QString &name : { names[0], names[2], names[3] })
        queue.scheduleDownload(downloader.producerFor(loglibrary::kSerial)->findEntryByName(name));
    QVERIFY(waitFor([&] { return done.size() == 3; }, 60000));
    for (int i = 0; i < names.size(); ++i)
        QVERIFY2(loglibrary::sameFile(rig.devicePath(i), rig.libraryPath(i)),
                 qPrintable(names[i]));
    QCOMPARE(failures(), QStringList());
}

QTEST_GUILESS_MAIN(TestLogLibraryWifi)
#include "tst_logLibraryWifi.moc"
