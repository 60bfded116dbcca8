// A device's log list: the library folder and the device's "/log" listing merged by file name,
// downloads that always end (with a file or with progress 0), and removals on the device one at
// a time. The device side is a file-control channel without a link: its requests are read off
// its write() signal and its replies emitted by the test.

#include "ErrorHandler.h"
#include "LogCommandQueue.h"
#include "OrvDeviceLogProducer.h"
#include "PeltoChannel.h"
#include "TestSupport.h"
#include "Trash.h"

#include <QAbstractItemModelTester>
#include <QDir>
#include <QSignalSpy>
#include <QTest>
#include <QtEndian>

namespace {

const QString kSerial = QStringLiteral("PT-0042");
const QString kLocal = QStringLiteral("log[3]_Rig_A_2026-12-10_12-30-05");
const QString kRemote = QStringLiteral("log[4]_Rig_A_2026-12-11_08-00-00.zlf");
const QString kOther = QStringLiteral("log[5]_Rig_A_2026-12-11_09-00-00.zlf");

QString makeLog(const QString &path, const QStringList &pairs)
{
    const auto result = nimbrel::test::runProcess(
        nimbrel::test::python(),
        QStringList{ nimbrel::test::fixturePath(QStringLiteral("zlf_generator.py")),
                     QStringLiteral("--log"), path }
            + pairs);
    if (!result.finished || result.exitCode != 0)
        qFatal("log generator failed: %s", result.err.constData());
    return path;
}

FileControlChannel::DirEntry dirEntry(const QString &name, int16_t type = 8, uint32_t size = 8192)
{
    FileControlChannel::DirEntry entry;
    entry.name = name;
    entry.type = type;
    entry.size = size;
    return entry;
}

// The metadata of a log put where kRemote belongs, by what it is to be: "this log", "another
// log" (kOther), "another device's log", "empty serial", "empty log name", "no log name", "no
// serial, another log".
QStringList header(const QString &content)
{
    QString serial = QStringLiteral("serial=") + kSerial;
    QString name = QStringLiteral("fileName=") + kRemote.chopped(4);
    if (content == QLatin1String("another device's log"))
        serial = QStringLiteral("serial=PT-9999");
    if (content == QLatin1String("empty serial"))
        serial = QStringLiteral("serial=");
    if (content == QLatin1String("empty log name"))
        name = QStringLiteral("fileName=");
    if (content.endsWith(QLatin1String("another log")))
        name = QStringLiteral("fileName=") + kOther.chopped(4);
    QStringList pairs{ QStringLiteral("logCount=4"), QStringLiteral("Date=2026-12-11"),
                       QStringLiteral("Time=08:00:00") };
    if (content != QLatin1String("no log name"))
        pairs << name;
    if (!content.startsWith(QLatin1String("no serial")))
        pairs.prepend(serial);
    return pairs;
}

// A message as the device sends it on the file channel: the rest of a download (code 2), a
// listing's end (6).
QByteArray deviceMessage(int code, const QByteArray &payload)
{
    QByteArray m(7, '\0');
    qToLittleEndian<quint32>(quint32(payload.size() + 7), m.data());
    qToLittleEndian<quint16>(quint16(code), m.data() + 4);
    m[6] = 1;
    return m + payload;
}

// A Pelto whose link ended a quarter into the download of kRemote, a 64 MiB log: 48 MiB of it
// still to come, and no channel attached.
struct CutOffDownload
{
    OrvDevice source{ static_cast<QObject *>(nullptr) };
    Pelto pelto{ &source };
    FileControlChannel first{ nullptr, 9, true, nullptr };

    void cut(OrvDeviceLogProducer &producer, const QDir &root)
    {
        producer.setDevice(&pelto, false);
        producer.setFileControlChannel(&first);
        producer.handleOrvDeviceLogDirListCompleted(FileControlChannel::Success,
                                                    { dirEntry(kRemote, 8, 64 << 20) });
        OrvDeviceLogEntry *entry = producer.findEntryByName(kRemote);
        QVERIFY(entry);
        entry->downloadLog();
        emit first.Progress(0.25f, root.absoluteFilePath(kSerial + u'/' + kRemote));
        producer.setFileControlChannel(nullptr); // the link ended
    }
};

// A conversion makes its parser a child of the entry, at once.
struct ParserWatch : QObject
{
    int made = 0;
    bool eventFilter(QObject *, QEvent *event) override
    {
        made += event->type() == QEvent::ChildAdded ? 1 : 0;
        return false;
    }
};

// The notices of the log downloader and failed conversions, "level|title|message" each, sorted.
QStringList failureNotices()
{
    QStringList notices;
    for (AbstractNotification *notice : ErrorHandler::instance()->getNotificationList()) {
        // A conversion that went well says so too; only failures are compared.
        if (notice->getOrigin() == QLatin1String("Log downloader")
            || notice->getTitle() == QLatin1String("Log conversion failed"))
            notices << QStringLiteral("%1|%2|%3")
                           .arg(int(notice->getLevel()))
                           .arg(notice->getTitle(), notice->getMessage());
    }
    notices.sort();
    return notices;
}

// The command code of each request the channel wrote.
QList<quint16> commands(const QSignalSpy &writes)
{
    QList<quint16> codes;
    for (const QList<QVariant> &call : writes) {
        const QByteArray message = call.at(2).toByteArray();
        codes << quint16(uchar(message.at(4)) | (uchar(message.at(5)) << 8));
    }
    return codes;
}

// A trash that takes nothing, as a read-only one does.
class RefusingTrash : public platform::Trash
{
public:
    bool moveToTrash(const QString &, QString *error) override
    {
        if (error)
            *error = QStringLiteral("Read-only file system");
        return false;
    }
};

} // namespace

class TestLogProducer : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void listingMergesWithLibrary();
    void unsafeSerialMakesNoFolder();
    void failedDownloadsEndWithProgressZero_data();
    void failedDownloadsEndWithProgressZero();
    void downloadsWaitInTheOrderAsked();
    void restAfterRepeatedCutsIsCounted();
    void restOfACutOffDownloadIsTold();
    void linkEndGivesOneOutcome_data();
    void linkEndGivesOneOutcome();
    void deviceGoneWithItsFilesClosedNamesQueuedDownloads();
    void downloadEndNotice_data();
    void downloadEndNotice();
    void downloadedFileGoesToItsRow_data();
    void downloadedFileGoesToItsRow();
    void fileAlreadyInTheFolder_data();
    void fileAlreadyInTheFolder();
    void selectionFilterAndRemovalBySelection();
    void removalsOneAtATimeAndClearedOnClose_data();
    void removalsOneAtATimeAndClearedOnClose();
    void copyOfAnotherDevicesLogLeaves_data();
    void copyOfAnotherDevicesLogLeaves();

private:
    QDir m_root;
};

void TestLogProducer::init()
{
    m_root = QDir(QDir(nimbrel::test::testRoot()).filePath(QStringLiteral("LogData")));
    m_root.removeRecursively();
    QVERIFY(m_root.mkpath(QStringLiteral(".")));
}

void TestLogProducer::listingMergesWithLibrary()
{
    QVERIFY(m_root.mkpath(kSerial));
    makeLog(m_root.filePath(kSerial + u'/' + kLocal + QStringLiteral(".zlf")),
            { QStringLiteral("serial=") + kSerial, QStringLiteral("logCount=3"),
              QStringLiteral("Date=2026-12-10"), QStringLiteral("Time=12:30:05"),
              QStringLiteral("fileName=") + kLocal });
    const qint64 localSize = QFileInfo(m_root.filePath(kSerial + u'/' + kLocal + ".zlf")).size();
    // A log whose header does not name it goes by the name of its file.
    const QString unnamed = QStringLiteral("log[2]_Rig_A_2026-12-09_10-00-00.zlf");
    makeLog(m_root.filePath(kSerial + u'/' + unnamed),
            { QStringLiteral("serial=") + kSerial, QStringLiteral("logCount=2"),
              QStringLiteral("Date=2026-12-09"), QStringLiteral("Time=10:00:00") });
    const qint64 unnamedSize = QFileInfo(m_root.filePath(kSerial + u'/' + unnamed)).size();
    OrvDeviceLogProducer producer(nullptr, kSerial, m_root);
    QAbstractItemModelTester entriesTester(producer.entries());
    QAbstractItemModelTester proxyTester(producer.entryProxy());
    QVERIFY(producer.isValid());
    QCOMPARE(producer.entries()->count(), 2);

    const QList<FileControlChannel::DirEntry> listing{
        dirEntry(kLocal + QStringLiteral(".zlf"), 8, uint32_t(localSize)),
        dirEntry(unnamed, 8, uint32_t(unnamedSize)),
        dirEntry(kRemote),
        dirEntry(QStringLiteral("notes.txt")),
        dirEntry(QStringLiteral("old.zlf"), 4), // a folder
        dirEntry(QStringLiteral("../../escape.zlf")),
        dirEntry(QStringLiteral("a\\b.zlf")),
        dirEntry(QStringLiteral("..zlf/..")),
        dirEntry(QStringLiteral("empty.zlf"), 8, 0),
    };
    producer.handleOrvDeviceLogDirListCompleted(FileControlChannel::Success, listing);

    QStringList names;
    for (OrvDeviceLogEntry *entry : producer.entries()->toList())
        names << entry->deviceFileName();
    // Ordered by log counter.
    QCOMPARE(names, (QStringList{ unnamed, kLocal + ".zlf", kRemote }));
    OrvDeviceLogEntry *both = producer.findEntryByName(kLocal + ".zlf");
    OrvDeviceLogEntry *unnamedBoth = producer.findEntryByName(unnamed);
    for (OrvDeviceLogEntry *entry : { both, unnamedBoth }) {
        QVERIFY(entry->isOnDevice());
        QVERIFY(entry->hasLocalFile());
        QVERIFY(entry->isLocalFileValid());
    }
    QCOMPARE(unnamedBoth->logCounter(), 2);
    QVERIFY(!producer.findEntryByName(kRemote)->hasLocalFile());
    // Read again, the folder's files find their rows.
    producer.initLocalLogs();
    QCOMPARE(producer.entries()->count(), 3);
    QVERIFY(unnamedBoth->isLocalFileValid());

    // A later listing without the device-only file drops it; the local ones stay, unlinked.
    producer.handleOrvDeviceLogDirListCompleted(FileControlChannel::Success, {});
    QVERIFY(nimbrel::test::waitFor([&] { return producer.entries()->count() == 2; }));
    QVERIFY(!both->isOnDevice());
    QVERIFY(!unnamedBoth->isOnDevice());
    QCOMPARE(producer.entryProxy()->rowCount(), 2);
}

void TestLogProducer::unsafeSerialMakesNoFolder()
{
    OrvDeviceLogProducer producer(nullptr, QStringLiteral("../outside"), m_root);
    QVERIFY(!producer.isValid());
    QVERIFY(!QFileInfo::exists(m_root.filePath(QStringLiteral("../outside"))));
}

void TestLogProducer::failedDownloadsEndWithProgressZero_data()
{
    QTest::addColumn<QString>("path");
    QTest::newRow("no device attached") << QStringLiteral("detached");
    QTest::newRow("error reply before the first chunk") << QStringLiteral("error reply");
    // Waits for the first, which then fails: the second goes out and fails in its turn.
    QTest::newRow("requested while another is pending") << QStringLiteral("second request");
    // The link ends while the second waits with the device list: the first is cut off, and the
    // second is told once, as a waiting download whose rows stay, or as one the device took away.
    QTest::newRow("requested while another is pending, file access closed")
        << QStringLiteral("second request, closed");
    QTest::newRow("requested while another is pending, device detached")
        << QStringLiteral("second request, detached");
    // Its row left while it waited (a listing without it): nothing is fetched for it.
    QTest::newRow("requested while another is pending, its row left")
        << QStringLiteral("second request, row left");
    QTest::newRow("error reply after a chunk") << QStringLiteral("error after progress");
}

void TestLogProducer::failedDownloadsEndWithProgressZero()
{
    QFETCH(QString, path);
    OrvDevice source(static_cast<QObject *>(nullptr));
    Pelto pelto(&source);
    FileControlChannel channel(nullptr, 9, true, nullptr);
    QSignalSpy writes(&channel, &AbstractService::write);
    OrvDeviceLogProducer producer(nullptr, kSerial, m_root);
    if (path != QLatin1String("detached")) {
        producer.setDevice(&pelto, false);
        producer.setFileControlChannel(&channel);
    }
    producer.handleOrvDeviceLogDirListCompleted(
        FileControlChannel::Success,
        { dirEntry(kRemote), dirEntry(QStringLiteral("log[5]_Rig_A_2026-12-11_09-00-00.zlf")) });
    OrvDeviceLogEntry *entry = producer.findEntryByName(kRemote);
    OrvDeviceLogEntry *other = producer.entries()->toList().last();
    QVERIFY(entry && other != entry);
    QVERIFY(nimbrel::test::waitFor([&] { return writes.size() == 2 || path == "detached"; }));
    writes.clear();

    QSignalSpy progress(entry, &OrvDeviceLogEntry::DownloadProgressChanged);
    QSignalSpy otherProgress(other, &OrvDeviceLogEntry::DownloadProgressChanged);
    entry->downloadLog();
    if (path == QLatin1String("detached")) {
        QCOMPARE(writes.size(), 0);
    } else {
        QVERIFY(writes.wait(nimbrel::test::scaled(2000))); // the premise: the request went out
        QCOMPARE(commands(writes).size(), 1);
    }
    if (path == QLatin1String("error reply")) {
        emit channel.DownloadFileReceived(FileControlChannel::HostFailure, QString());
    } else if (path == QLatin1String("error after progress")) {
        emit channel.Progress(0.25f, QStringLiteral("/log/") + kRemote);
        QVERIFY(nimbrel::test::waitFor([&] { return !progress.isEmpty(); }));
        QCOMPARE(producer.currentDownloadProgress(), 0.25f);
        emit channel.DownloadFileReceived(FileControlChannel::HostFailure, QString());
    } else if (path == QLatin1String("second request, row left")) {
        other->downloadLog();
        QCoreApplication::sendPostedEvents();
        QCOMPARE(commands(writes).size(), 1); // the premise: the second waits
        const QString otherName = other->deviceFileName();
        producer.handleOrvDeviceLogDirListCompleted(FileControlChannel::Success,
                                                    { dirEntry(kRemote) });
        QVERIFY(nimbrel::test::waitFor([&] { return !producer.findEntryByName(otherName); }));
        const QByteArray refused("\x07\x00\x00\x00\x02\x00\x05", 7);
        channel.dataReady(refused);
        QVERIFY(nimbrel::test::waitFor(
            [&] { return !progress.isEmpty() && progress.last().at(0).toFloat() == 0.0f; }));
        // The next waiting download starts from the event loop, and its request a turn later.
        for (int turn = 0; turn < 4; ++turn)
            QCoreApplication::sendPostedEvents();
        QCOMPARE(commands(writes).size(), 1);
        ErrorHandler::instance()->clearNotifications();
    } else if (path.startsWith(QLatin1String("second request, "))) {
        ErrorHandler::instance()->clearNotifications();
        QSignalSpy otherEnded(other, &OrvDeviceLogEntry::DownloadEnded);
        const QString otherName = other->deviceFileName();
        other->downloadLog();
        QCoreApplication::sendPostedEvents();
        QCOMPARE(commands(writes).size(), 1); // the premise: the second waits
        const bool detach = path.endsWith(QLatin1String("detached"));
        if (detach)
            producer.setDevice(nullptr, false);
        else
            producer.setFileControlChannel(nullptr);
        QVERIFY(nimbrel::test::waitFor([&] { return otherEnded.size() == 1; }));
        const QString failed = QStringLiteral("3|Downloading log file failed|");
        QStringList expected{
            failed
                + QStringLiteral("The download of %1 was cut off: the connection to the device "
                                 "was lost. Download it again once the device is connected.")
                      .arg(kRemote),
            failed
                + (detach ? QStringLiteral("The queued download of %1 did not run: the connection "
                                           "to the device was lost. Download it again once the "
                                           "device is connected.")
                          : QStringLiteral("The download of %1 did not start: the device's files "
                                           "are not open now. Download it again once the device "
                                           "is connected."))
                      .arg(otherName)
        };
        expected.sort();
        QCOMPARE(failureNotices(), expected);
        ErrorHandler::instance()->clearNotifications();
    } else if (path == QLatin1String("second request")) {
        ErrorHandler::instance()->clearNotifications();
        QSignalSpy otherEnded(other, &OrvDeviceLogEntry::DownloadEnded);
        QSignalSpy running(&producer, &OrvDeviceLogProducer::DownloadRunning);
        other->downloadLog();
        QCoreApplication::sendPostedEvents();
        // The device sends one file at a time: the second waits, untold and not ended.
        QCOMPARE(commands(writes).size(), 1);
        QCOMPARE(otherEnded.size(), 0);
        QCOMPARE(ErrorHandler::instance()->getNotificationCount(), 0u);
        // The device's error replies, through the channel, so that it takes the next request.
        const QByteArray refused("\x07\x00\x00\x00\x02\x00\x05", 7);
        channel.dataReady(refused);
        QVERIFY(nimbrel::test::waitFor([&] { return commands(writes).size() == 2; }));
        QCOMPARE(commands(writes).last(), quint16(FileControlChannel::DownloadFile));
        // The list says a download runs while the second is with the device.
        QVERIFY(!running.isEmpty());
        QVERIFY(running.last().at(1).toBool());
        channel.dataReady(refused);
        QVERIFY(nimbrel::test::waitFor([&] { return otherEnded.size() == 1; }));
        ErrorHandler::instance()->clearNotifications();
    }
    QVERIFY(nimbrel::test::waitFor(
        [&] { return !progress.isEmpty() && progress.last().at(0).toFloat() == 0.0f; }));
    QCOMPARE(producer.currentDownloadProgress(), 0.0f);
}

// A device whose link ended during a download goes on sending it and answers the next link's
// requests only after it: the list tells why nothing comes and that it comes by itself, naming
// the log and how much of it is left, until the device answers. Only the open channel's reports
// count.
void TestLogProducer::restOfACutOffDownloadIsTold()
{
    ErrorHandler::instance()->clearNotifications();
    CutOffDownload device;
    OrvDeviceLogProducer producer(nullptr, kSerial, m_root);
    QSignalSpy changed(&producer, &OrvDeviceLogProducer::DeviceBusyChanged);
    device.cut(producer, m_root);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(producer.deviceBusyText(), QString());

    // A chunk of the rest of a download, and a listing, as the device sends them.
    const QByteArray rest(13107200, 'x'); // 12.5 MiB
    FileControlChannel second(nullptr, 9, true, nullptr);
    producer.setFileControlChannel(&second);
    second.dataReady(deviceMessage(2, rest));
    QVERIFY(nimbrel::test::waitFor([&] { return !producer.deviceBusyText().isEmpty(); }));
    QCOMPARE(producer.deviceBusyText(),
             QStringLiteral("The device is still sending the rest of %1, whose download ended "
                            "early: 12.5 of about 48.0 MiB. Its logs are listed once it has "
                            "sent it.")
                 .arg(kRemote));
    // The device answers: the rest has ended, and the list comes.
    second.dataReady(deviceMessage(6, QByteArray()));
    QVERIFY(nimbrel::test::waitFor([&] { return producer.deviceBusyText().isEmpty(); }));
    const qsizetype told = changed.size();
    QCOMPARE(told, 2);

    // The rest of a download given up later on this link, which no longer names a log.
    second.dataReady(deviceMessage(2, rest.left(300000)));
    QVERIFY(nimbrel::test::waitFor([&] { return !producer.deviceBusyText().isEmpty(); }));
    QCOMPARE(producer.deviceBusyText(),
             QStringLiteral("The device is still sending the rest of a download that ended "
                            "early: 0.3 MiB so far. Downloads asked meanwhile start once it has "
                            "sent it."));
    // Told by a channel let go before its report arrives: the new link's device owes nothing.
    FileControlChannel third(nullptr, 9, true, nullptr);
    second.dataReady(deviceMessage(2, rest.left(300000)));
    producer.setFileControlChannel(&third);
    QCOMPARE(producer.deviceBusyText(), QString());
    QCoreApplication::sendPostedEvents();
    QCOMPARE(producer.deviceBusyText(), QString());
}

// A device whose links end one after another while it sends the rest of a cut-off download: each
// link's band counts what is still to come from the rest at the latest cut, not the first.
void TestLogProducer::restAfterRepeatedCutsIsCounted()
{
    ErrorHandler::instance()->clearNotifications();
    CutOffDownload device;
    OrvDeviceLogProducer producer(nullptr, kSerial, m_root);
    device.cut(producer, m_root); // 48 MiB still to come
    if (QTest::currentTestFailed())
        return;
    FileControlChannel second(nullptr, 9, true, nullptr);
    producer.setFileControlChannel(&second);
    second.dataReady(deviceMessage(2, QByteArray(13107200, 'x'))); // 12.5 MiB of it
    QVERIFY(nimbrel::test::waitFor([&] { return !producer.deviceBusyText().isEmpty(); }));
    producer.setFileControlChannel(nullptr); // that link ended too
    FileControlChannel third(nullptr, 9, true, nullptr);
    producer.setFileControlChannel(&third);
    third.dataReady(deviceMessage(2, QByteArray(314573, 'x'))); // 0.3 MiB
    QVERIFY(nimbrel::test::waitFor([&] { return !producer.deviceBusyText().isEmpty(); }));
    QCOMPARE(producer.deviceBusyText(),
             QStringLiteral("The device is still sending the rest of %1, whose download ended "
                            "early: 0.3 of about 35.5 MiB. Its logs are listed once it has "
                            "sent it.")
                 .arg(kRemote));
    // Read by the next list when this one goes with its device: the same rest.
    QCOMPARE(producer.unfinishedDownload().second, qint64(35.5 * 1048576));
    ErrorHandler::instance()->clearNotifications();
}

// Downloads asked while one is with the device (the queue asks one at a time, but a row's own
// downloadLog() does not wait for it) wait at the list in the order asked, each once, and go out
// one at a time, since the device sends one file at a time. Each starts from nothing, whatever
// its row read before.
void TestLogProducer::downloadsWaitInTheOrderAsked()
{
    ErrorHandler::instance()->clearNotifications();
    OrvDevice source(static_cast<QObject *>(nullptr));
    Pelto pelto(&source);
    FileControlChannel channel(nullptr, 9, true, nullptr);
    QSignalSpy writes(&channel, &AbstractService::write);
    OrvDeviceLogProducer producer(nullptr, kSerial, m_root);
    producer.setDevice(&pelto, false);
    producer.setFileControlChannel(&channel);
    const QString third = QStringLiteral("log[6]_Rig_A_2026-12-11_10-00-00.zlf");
    producer.handleOrvDeviceLogDirListCompleted(
        FileControlChannel::Success, { dirEntry(kRemote), dirEntry(kOther), dirEntry(third) });
    QVERIFY(nimbrel::test::waitFor([&] { return writes.size() == 2; }));
    writes.clear();
    OrvDeviceLogEntry *first = producer.findEntryByName(kRemote);
    OrvDeviceLogEntry *second = producer.findEntryByName(kOther);
    OrvDeviceLogEntry *last = producer.findEntryByName(third);
    QVERIFY(first && second && last);
    QSignalSpy secondEnded(second, &OrvDeviceLogEntry::DownloadEnded);
    // The end of an earlier download of it, whose copy the person deleted since.
    last->setDownloadProgress(1.0f);

    const auto asked = [&] {
        QStringList names;
        for (const QList<QVariant> &call : writes) {
            const QByteArray message = call.at(2).toByteArray();
            for (const QString &name : { kRemote, kOther, third })
                if (message.contains(name.toUtf8()))
                    names << name;
        }
        return names;
    };
    first->downloadLog();
    QVERIFY(nimbrel::test::waitFor([&] { return writes.size() == 1; }));
    last->downloadLog();
    second->downloadLog();
    last->downloadLog();
    QCoreApplication::sendPostedEvents();
    QCOMPARE(asked(), QStringList{ kRemote });
    QCOMPARE(last->getDownloadProgress(), 1.0f); // the premise: it has not started

    // The device refuses each in turn, so that it takes the next request.
    const QByteArray refused("\x07\x00\x00\x00\x02\x00\x05", 7);
    for (const QStringList &expected :
         { QStringList{ kRemote, third }, QStringList{ kRemote, third, kOther } }) {
        channel.dataReady(refused);
        QVERIFY(nimbrel::test::waitFor([&] { return asked().size() == expected.size(); }));
        if (expected.size() == 2)
            QCOMPARE(last->getDownloadProgress(), 0.0f);
        // The next waits for this one's end.
        for (int turn = 0; turn < 4; ++turn)
            QCoreApplication::sendPostedEvents();
        QCOMPARE(asked(), expected);
    }
    channel.dataReady(refused);
    QVERIFY(nimbrel::test::waitFor([&] { return secondEnded.size() == 1; }));
    for (int turn = 0; turn < 4; ++turn)
        QCoreApplication::sendPostedEvents();
    QCOMPARE(asked().size(), 3); // the one asked twice is fetched once

    // Two wait, and the first of them leaves the list meanwhile (a listing without it): the
    // next one is asked for all the same.
    writes.clear();
    first->downloadLog();
    QVERIFY(nimbrel::test::waitFor([&] { return asked().size() == 1; }));
    second->downloadLog();
    last->downloadLog();
    producer.handleOrvDeviceLogDirListCompleted(FileControlChannel::Success,
                                                { dirEntry(kRemote), dirEntry(third) });
    QVERIFY(nimbrel::test::waitFor([&] { return !producer.findEntryByName(kOther); }));
    channel.dataReady(refused);
    QVERIFY(nimbrel::test::waitFor([&] { return asked().size() == 2; }));
    QCOMPARE(asked(), (QStringList{ kRemote, third }));
    ErrorHandler::instance()->clearNotifications();
}

void TestLogProducer::linkEndGivesOneOutcome_data()
{
    QTest::addColumn<QString>("cut");
    // How far the download had come: "request" (nothing received yet), "chunk" (a quarter of
    // the file) or "whole" (the channel had reported every byte before the end).
    QTest::addColumn<QString>("reached");
    QTest::addColumn<bool>("exportBehind");
    const QString detach = QStringLiteral("detach");
    const QString close = QStringLiteral("close");
    const QString remove = QStringLiteral("delete");
    QTest::newRow("device detached (link lost, unplugged)")
        << detach << QStringLiteral("chunk") << false;
    QTest::newRow("file access closed") << close << QStringLiteral("chunk") << false;
    QTest::newRow("channel deleted") << remove << QStringLiteral("chunk") << false;
    // No chunk yet: no entry shows the download's progress, the request's own entry must end it.
    QTest::newRow("file access closed before the first chunk")
        << close << QStringLiteral("request") << false;
    QTest::newRow("channel deleted before the first chunk")
        << remove << QStringLiteral("request") << false;
    QTest::newRow("whole file, then the link lost at once")
        << detach << QStringLiteral("whole") << false;
    QTest::newRow("whole file, then file access closed at once")
        << close << QStringLiteral("whole") << false;
    // An export of a local copy waits in the queue too: it needs no device, so it is not among
    // the downloads the link's end strands, and it runs.
    QTest::newRow("device detached, an export of a local copy waits")
        << detach << QStringLiteral("chunk") << true;
    QTest::newRow("file access closed, an export of a local copy waits")
        << close << QStringLiteral("request") << true;
}

// A download the link's end cuts off is a failure the person must see: one notification naming
// the file, besides the progress going back to 0, and nothing the channel says afterwards makes
// it a second outcome. A download whose every byte the channel had reported before the end is
// complete, with no failure told. Either way the download queue's commands end. The downloads
// queued behind it are told once: a device that goes takes their rows with it, and they are named
// in one notification and a log line; when only the file access ends, the rows stay and each says
// at its turn that it did not start.
void TestLogProducer::linkEndGivesOneOutcome()
{
    QFETCH(QString, cut);
    QFETCH(QString, reached);
    QFETCH(bool, exportBehind);
    const bool whole = reached == QLatin1String("whole");
    ErrorHandler::instance()->clearNotifications();
    const QString localLog = kLocal + QStringLiteral(".zlf");
    if (exportBehind) {
        QVERIFY(m_root.mkpath(kSerial));
        makeLog(m_root.filePath(kSerial + u'/' + localLog),
                { QStringLiteral("serial=") + kSerial, QStringLiteral("logCount=3"),
                  QStringLiteral("Date=2026-12-10"), QStringLiteral("Time=12:30:05"),
                  QStringLiteral("fileName=") + kLocal });
    }
    OrvDevice source(static_cast<QObject *>(nullptr));
    Pelto pelto(&source);
    auto *channel = new FileControlChannel(nullptr, 9, true, nullptr);
    QSignalSpy writes(channel, &AbstractService::write);
    OrvDeviceLogProducer producer(nullptr, kSerial, m_root);
    producer.setDevice(&pelto, false);
    producer.setFileControlChannel(channel);
    const QString third = QStringLiteral("log[6]_Rig_A_2026-12-11_10-00-00.zlf");
    producer.handleOrvDeviceLogDirListCompleted(
        FileControlChannel::Success, { dirEntry(third), dirEntry(kRemote), dirEntry(kOther) });
    QPointer<OrvDeviceLogEntry> entry = producer.findEntryByName(kRemote);
    QPointer<OrvDeviceLogEntry> local = producer.findEntryByName(localLog);
    QCOMPARE(local && local->hasLocalFile(), exportBehind);
    QVERIFY(entry);
    QVERIFY(nimbrel::test::waitFor([&] { return writes.size() == 2; }));
    LogCommandQueue queue;
    QSignalSpy done(&queue, &LogCommandQueue::queueComplete);
    queue.scheduleDownload(entry);
    queue.scheduleDownload(producer.findEntryByName(third));
    queue.scheduleDownload(producer.findEntryByName(kOther));
    if (exportBehind) {
        QVERIFY(m_root.mkpath(QStringLiteral("exports")));
        queue.scheduleDownloadAndParse(
            local, QUrl::fromLocalFile(m_root.filePath(QStringLiteral("exports"))));
    }
    QCOMPARE(queue.pendingCount(), exportBehind ? 3 : 2);
    QVERIFY(writes.wait(nimbrel::test::scaled(2000))); // the request went out
    const QString written = m_root.absoluteFilePath(kSerial + u'/' + kRemote);
    if (reached != QLatin1String("request")) {
        emit channel->Progress(0.25f, written);
        QVERIFY(
            nimbrel::test::waitFor([&] { return producer.currentDownloadProgress() == 0.25f; }));
    }
    QCOMPARE(ErrorHandler::instance()->getNotificationCount(), 0u);

    if (whole) {
        // The channel's last words, and the end comes before the event loop runs again.
        makeLog(written,
                { QStringLiteral("serial=") + kSerial, QStringLiteral("logCount=4"),
                  QStringLiteral("fileName=") + kRemote.chopped(4) });
        emit channel->Progress(1.0f, written);
        emit channel->DownloadFileReceived(FileControlChannel::Success, written);
    } else {
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("connection")));
    }
    const bool deviceGoes = cut == QLatin1String("detach");
    if (deviceGoes) {
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(QStringLiteral("queued downloads of")));
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(QStringLiteral("Queued downloads did not run.*")
                                                + QRegularExpression::escape(
                                                    kOther + QStringLiteral(", ") + third)));
    }
    if (cut == QLatin1String("detach"))
        producer.setDevice(nullptr, false);
    else if (cut == QLatin1String("close"))
        producer.setFileControlChannel(nullptr);
    // The channel goes in every case, reporting what it had pending as it goes.
    delete channel;
    QCoreApplication::sendPostedEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    // The queued downloads get their turn, find no device and end.
    QVERIFY(nimbrel::test::waitFor([&] { return done.size() == 1; }));
    QCoreApplication::sendPostedEvents();

    QStringList expected;
    if (deviceGoes) {
        expected << QStringLiteral("3|Downloading log file failed|The queued downloads of %1 and "
                                   "%2 did not run: the connection to the device was lost. "
                                   "Download them again once the device is connected.")
                        .arg(kOther, third);
    } else {
        for (const QString &name : { third, kOther })
            expected << QStringLiteral("3|Downloading log file failed|The download of %1 did not "
                                       "start: the device's files are not open now. Download it "
                                       "again once the device is connected.")
                            .arg(name);
    }
    if (whole) {
        QVERIFY(entry && entry->hasLocalFile());
    } else {
        expected << QStringLiteral("3|Downloading log file failed|The download of %1 was cut off: "
                                   "the connection to the device was lost. Download it again once "
                                   "the device is connected.")
                        .arg(kRemote);
        QVERIFY(!entry || (!entry->hasLocalFile() && entry->getDownloadProgress() == 0.0f));
        QVERIFY(!QFileInfo::exists(written));
    }
    if (exportBehind) {
        // The export ran from the local copy, which stays.
        const auto exported = [] {
            for (AbstractNotification *n : ErrorHandler::instance()->getNotificationList()) {
                if (n->getTitle() == QLatin1String("Log file exported"))
                    return true;
            }
            return false;
        };
        QVERIFY2(nimbrel::test::waitFor(exported, 60000), qPrintable(failureNotices().join(u'\n')));
        QVERIFY(local && local->hasLocalFile());
    }
    expected.sort();
    QCOMPARE(failureNotices(), expected);
    QCOMPARE(producer.currentDownloadProgress(), 0.0f);
    ErrorHandler::instance()->clearNotifications();
}

// The device goes while its files are not open (closed earlier, or never opened on this page):
// the downloads waiting for its rows are named all the same, once.
void TestLogProducer::deviceGoneWithItsFilesClosedNamesQueuedDownloads()
{
    ErrorHandler::instance()->clearNotifications();
    PeltoChannel device;
    OrvDeviceLogProducer producer(nullptr, kSerial, m_root);
    device.attach(producer);
    producer.handleOrvDeviceLogDirListCompleted(FileControlChannel::Success,
                                                { dirEntry(kRemote), dirEntry(kOther) });
    producer.setFileControlChannel(nullptr);
    // A download of another device's log holds the queue: nobody answers it.
    QObject elsewhere;
    auto *holding
        = new OrvDeviceLogEntry(&elsewhere, QStringLiteral("PT-0001"),
                                OrvDeviceLogEntry::DeviceFile{
                                    QStringLiteral("log[1]_Rig_A_2026-12-01_08-00-00.zlf"), 64 });
    LogCommandQueue queue;
    queue.scheduleDownload(holding);
    queue.scheduleDownload(producer.findEntryByName(kRemote));
    queue.scheduleDownload(producer.findEntryByName(kOther));
    QCOMPARE(queue.pendingCount(), 2);
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("Queued downloads")));
    producer.setDevice(nullptr, false);
    QCoreApplication::sendPostedEvents();
    QCOMPARE(queue.pendingCount(), 0);
    QCOMPARE(failureNotices(),
             QStringList{ QStringLiteral("3|Downloading log file failed|The queued downloads of %1 "
                                         "and %2 did not run: the connection to the device was "
                                         "lost. Download them again once the device is connected.")
                              .arg(kRemote, kOther) });
    ErrorHandler::instance()->clearNotifications();
}

void TestLogProducer::downloadEndNotice_data()
{
    QTest::addColumn<QString>("kept"); // what the device sent, where a file is kept
    QTest::addColumn<int>("response"); // how the channel ended the download
    QTest::addColumn<QString>("message"); // %1: the file's path
    const QString failed = QStringLiteral("Downloading the log file %1 from the device failed: ");
    QTest::newRow("given up by the host: nothing kept")
        << QString() << int(FileControlChannel::HostFailure)
        << failed.arg(kRemote)
            + QStringLiteral("it could not be received whole or written to the library. Download "
                             "it again.");
    // The device's own error codes, whatever their value: a failure, not a lost connection, and
    // one that names the file and the code.
    QTest::newRow("device error 0xFE: nothing kept")
        << QString() << 0xFE
        << failed.arg(kRemote) + QStringLiteral("the device answered with error code 254.");
    QTest::newRow("device error 0xFF: nothing kept")
        << QString() << 0xFF
        << failed.arg(kRemote) + QStringLiteral("the device answered with error code 255.");
    // The device sent a whole file, but one of another device under this name: its entry refuses
    // it, the file stays where it was written, and the notice says what it is.
    QTest::newRow("another device's log: the file stays")
        << QStringLiteral("another device's log") << int(FileControlChannel::Success)
        << QStringLiteral("The file at %1 is a log of the device PT-9999, not of %2, so %3 was not "
                          "downloaded. Move that file out of the folder, then download %3 again.")
               .arg(QStringLiteral("%1"), kSerial, kRemote);
    // One of this device's other logs under this name: that log's row does not take it either.
    QTest::newRow("another log of this device: the file stays")
        << QStringLiteral("another log") << int(FileControlChannel::Success)
        << QStringLiteral("The file at %1 holds the log %2 of this device, not %3, so %3 was not "
                          "downloaded. Rename or move that file, then download %3 again.")
               .arg(QStringLiteral("%1"), kOther, kRemote);
}

// A download that ends without an entry is told; the notice points at the file only when a file
// is there to be found, and otherwise names the log and why, so that it stays apart from a failed
// listing's notice that follows.
void TestLogProducer::downloadEndNotice()
{
    QFETCH(QString, kept);
    QFETCH(int, response);
    QFETCH(QString, message);
    ErrorHandler::instance()->clearNotifications();
    PeltoChannel at;
    OrvDeviceLogProducer producer(nullptr, kSerial, m_root);
    at.attach(producer);
    producer.handleOrvDeviceLogDirListCompleted(FileControlChannel::Success,
                                                { dirEntry(kRemote), dirEntry(kOther) });
    OrvDeviceLogEntry *entry = producer.findEntryByName(kRemote);
    OrvDeviceLogEntry *other = producer.findEntryByName(kOther);
    QVERIFY(entry && other);
    QVERIFY(nimbrel::test::waitFor([&] { return at.writes.size() == 2; }));
    entry->downloadLog();
    QVERIFY(at.writes.wait(nimbrel::test::scaled(2000))); // the request went out

    const QString written = m_root.absoluteFilePath(kSerial + u'/' + kRemote);
    if (!kept.isEmpty()) {
        const QString serial
            = kept == QLatin1String("another log") ? kSerial : QStringLiteral("PT-9999");
        const QString name = kept == QLatin1String("another log") ? kOther : kRemote;
        makeLog(written,
                { QStringLiteral("serial=") + serial, QStringLiteral("logCount=4"),
                  QStringLiteral("fileName=") + name.chopped(4) });
    }
    emit at.channel.DownloadFileReceived(FileControlChannel::ResponseCode(response),
                                         kept.isEmpty() ? QString() : written);
    QVERIFY(nimbrel::test::waitFor(
        [&] { return ErrorHandler::instance()->getNotificationCount() > 0; }));
    QVERIFY(!entry->hasLocalFile());
    QVERIFY(!other->hasLocalFile());
    QCOMPARE(QFileInfo::exists(written), !kept.isEmpty());
    NotificationList told = ErrorHandler::instance()->getNotificationList();
    QCOMPARE(told.size(), 1);
    QCOMPARE(told.first()->getTitle(), QStringLiteral("Downloading log file failed"));
    QCOMPARE(told.first()->getMessage(), message.arg(written));

    // A failed listing afterwards is a notice of its own.
    producer.handleOrvDeviceLogDirListCompleted(FileControlChannel::ResponseCode(0xFE), {});
    told = ErrorHandler::instance()->getNotificationList();
    QCOMPARE(told.size(), 2);
    QCOMPARE(told.first()->getMessage(), message.arg(written));
    QCOMPARE(told.last()->getMessage(),
             QStringLiteral("Downloading log file from device failed with an unknown error."));
    ErrorHandler::instance()->clearNotifications();
}

void TestLogProducer::downloadedFileGoesToItsRow_data()
{
    QTest::addColumn<QString>("sent"); // what the device sent under kRemote's name
    QTest::addColumn<bool>("rowLeft"); // a listing without kRemote came during the download
    QTest::addColumn<bool>("taken"); // kRemote's row (come back, when it left) holds the file
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QStringList>("told"); // "level|title|message" each, %1: the file's path
    const QString damaged
        = QStringLiteral("3|Downloading log file failed|The log file %1 was downloaded to %2, but "
                         "it is damaged: you cannot export it to Matlab. Delete the local copy of "
                         "%1, then download it again.")
              .arg(kRemote, QStringLiteral("%1"));
    // A damaged download is the row's copy, shown as damaged, and said to be so.
    QTest::newRow("damaged") << QStringLiteral("damaged") << false << true << false
                             << QStringList{ damaged };
    // A header that does not say whose log this is makes a damaged copy of it too.
    QTest::newRow("a header with an empty serial")
        << QStringLiteral("empty serial") << false << true << false << QStringList{ damaged };
    // One that does not say which log it is: the log it was written as, sound.
    QTest::newRow("a header with an empty log name")
        << QStringLiteral("empty log name") << false << true << true << QStringList{};
    QTest::newRow("a header without a log name")
        << QStringLiteral("no log name") << false << true << true << QStringList{};
    const QString otherLog
        = QStringLiteral("3|Downloading log file failed|The file at %1 holds the log %2 of this "
                         "device, not %3, so %3 was not downloaded. Rename or move that file, "
                         "then download %3 again.")
              .arg(QStringLiteral("%1"), kOther, kRemote);
    // Neither the row asked for nor the row the header names takes it: the download failed.
    QTest::newRow("a header naming another listed log")
        << QStringLiteral("another log") << false << false << false << QStringList{ otherLog };
    // The row left (the device listed the log no more) while its file came: the file comes
    // back as that log's row, and only as that log's.
    QTest::newRow("the row left, this log")
        << QStringLiteral("this log") << true << true << true << QStringList{};
    QTest::newRow("the row left, damaged")
        << QStringLiteral("damaged") << true << true << false << QStringList{ damaged };
    QTest::newRow("the row left, a header naming another listed log")
        << QStringLiteral("another log") << true << false << false << QStringList{ otherLog };
}

// A download the device completed puts its file where it belongs: on the row it was asked for,
// or on that log's row come back when the row left meanwhile; never on the row its header names.
// Whatever became of it, the file stays where it was written, the person is told when it is not
// the sound log, and the download queue goes on.
void TestLogProducer::downloadedFileGoesToItsRow()
{
    QFETCH(QString, sent);
    QFETCH(bool, rowLeft);
    QFETCH(bool, taken);
    QFETCH(bool, valid);
    QFETCH(QStringList, told);
    ErrorHandler::instance()->clearNotifications();
    PeltoChannel at;
    OrvDeviceLogProducer producer(nullptr, kSerial, m_root);
    at.attach(producer);
    const QString written = m_root.absoluteFilePath(kSerial + u'/' + kRemote);
    // The device's size of the log is the size of what it sends.
    const QString probe = m_root.absoluteFilePath(QStringLiteral("probe.zlf"));
    if (sent == QLatin1String("damaged")) {
        QFile file(probe);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QVERIFY(file.write(QByteArray(4096, 'x')) == 4096);
    } else {
        makeLog(probe, header(sent));
    }
    const uint32_t size = uint32_t(QFileInfo(probe).size());
    producer.handleOrvDeviceLogDirListCompleted(
        FileControlChannel::Success, { dirEntry(kRemote, 8, size), dirEntry(kOther, 8, size) });
    QPointer<OrvDeviceLogEntry> entry = producer.findEntryByName(kRemote);
    OrvDeviceLogEntry *other = producer.findEntryByName(kOther);
    QVERIFY(entry && other);
    QVERIFY(nimbrel::test::waitFor([&] { return at.writes.size() == 2; }));
    LogCommandQueue queue;
    QSignalSpy done(&queue, &LogCommandQueue::queueComplete);
    queue.scheduleDownload(entry);
    QVERIFY(at.writes.wait(nimbrel::test::scaled(2000))); // the request went out
    emit at.channel.Progress(0.5f, written);
    if (rowLeft) {
        producer.handleOrvDeviceLogDirListCompleted(FileControlChannel::Success,
                                                    { dirEntry(kOther, 8, size) });
        QVERIFY(nimbrel::test::waitFor([&] { return !producer.findEntryByName(kRemote); }));
    } else {
        // A listing while the device sends it leaves the row's progress as it was.
        producer.handleOrvDeviceLogDirListCompleted(
            FileControlChannel::Success, { dirEntry(kRemote, 8, size), dirEntry(kOther, 8, size) });
        QCOMPARE(entry->getDownloadProgress(), 0.5f);
    }
    QSignalSpy listChanged(&producer, &OrvDeviceLogProducer::LogListChanged);

    QVERIFY(QFile::rename(probe, written));
    emit at.channel.Progress(1.0f, written);
    emit at.channel.DownloadFileReceived(FileControlChannel::Success, written);
    QVERIFY(nimbrel::test::waitFor([&] { return done.size() == 1; }));
    QCoreApplication::sendPostedEvents();

    OrvDeviceLogEntry *holder = producer.findEntryByName(kRemote);
    QCOMPARE(holder && holder->hasLocalFile(), taken);
    if (taken) {
        QCOMPARE(holder->localFileUrl(), QUrl::fromLocalFile(written));
        QCOMPARE(holder->isLocalFileValid(), valid);
        QCOMPARE(holder->isOnDevice(), !rowLeft);
        QCOMPARE(holder == entry, !rowLeft);
    }
    // A row that comes back is announced, or the screen would not show it.
    QCOMPARE(listChanged.size(), rowLeft && taken ? 1 : 0);
    QVERIFY(!other->hasLocalFile()); // nothing goes to a row it does not belong to
    QVERIFY(QFileInfo::exists(written));
    QCOMPARE(producer.currentDownloadProgress(), 0.0f);
    // The tray says all was downloaded only when the row asked for holds a sound copy.
    if (!rowLeft)
        QCOMPARE(queue.lastRunSummary() == QLatin1String("All queued log files are downloaded"),
                 taken && valid);
    QStringList expected;
    for (const QString &notice : std::as_const(told))
        expected << notice.arg(written);
    QCOMPARE(failureNotices(), expected);
    ErrorHandler::instance()->clearNotifications();
}

void TestLogProducer::fileAlreadyInTheFolder_data()
{
    QTest::addColumn<QString>("content"); // of what is put into the library folder by hand
    QTest::addColumn<bool>("convert"); // "Download and export" rather than "Download Log file"
    QTest::addColumn<bool>("taken"); // it becomes the row's local copy
    QTest::addColumn<bool>("valid");
    QTest::addColumn<bool>("converted"); // a conversion of it was started
    QTest::addColumn<QStringList>("told"); // "level|title|message" each, %1: the file's path
    const QString failed = QStringLiteral("3|Downloading log file failed|");
    const QString damaged = failed
        + QStringLiteral(
              "The log file at %1 is damaged: you cannot export it to Matlab, and %2 was "
              "not downloaded again. Delete the local copy of %2, then download it "
              "again.")
              .arg(QStringLiteral("%1"), kRemote);
    const QString notExported = QStringLiteral(
        "3|Log conversion failed|The log file at %1 is damaged and was not exported to Matlab. "
        "Delete its local copy, then download and export it again.");
    const QString taken = QStringLiteral(
        "4|Log file already in the library|The log file at %1 was already in the library. It is "
        "now the local copy of this log and was not downloaded again.");
    QTest::newRow("this log") << QStringLiteral("this log") << false << true << true << false
                              << QStringList{ taken };
    QTest::newRow("this log, download and export")
        << QStringLiteral("this log") << true << true << true << true << QStringList{ taken };
    // Read with the folder, so already the row's copy: nothing new to tell.
    QTest::newRow("this log, already in the list")
        << QStringLiteral("this log, listed") << false << true << true << false << QStringList{};
    // The person renamed the row's copy in the library: the row still has it, by its new name.
    QTest::newRow("this log, already in the list, renamed")
        << QStringLiteral("renamed, listed") << false << true << true << false << QStringList{};
    QTest::newRow("another device's log under its name")
        << QStringLiteral("another device's log") << false << false << false << false
        << QStringList{ failed
                        + QStringLiteral("The file at %1 is a log of the device PT-9999, not of "
                                         "%2, so %3 was not downloaded. Move that file out of the "
                                         "folder, then download %3 again.")
                              .arg(QStringLiteral("%1"), kSerial, kRemote) };
    // Its header names a log of this device that is listed too: neither row takes it.
    QTest::newRow("another log of this device under its name")
        << QStringLiteral("another log") << false << false << false << false
        << QStringList{ failed
                        + QStringLiteral("The file at %1 holds the log %2 of this device, not %3, "
                                         "so %3 was not downloaded. Rename or move that file, "
                                         "then download %3 again.")
                              .arg(QStringLiteral("%1"), kOther, kRemote) };
    QTest::newRow("a folder under its name")
        << QStringLiteral("folder") << false << false << false << false
        << QStringList{ failed
                        + QStringLiteral("A folder lies at %1, where %2 would be downloaded to, so "
                                         "it was not downloaded. Rename or move that folder, then "
                                         "download %2 again.")
                              .arg(QStringLiteral("%1"), kRemote) };
    // The row's sound copy cut short in the library after the list read it (no Refresh): it is
    // damaged when it is used, and named, not taken as downloaded or converted.
    QTest::newRow("this log, cut short after the list read it")
        << QStringLiteral("this log, cut, listed") << false << true << false << false
        << QStringList{};
    QTest::newRow("this log, cut short after the list read it, export")
        << QStringLiteral("this log, cut, listed") << true << true << false << false
        << QStringList{ notExported };
    // Taken up as a damaged copy, so the row offers to delete it.
    QTest::newRow("a damaged file under its name")
        << QStringLiteral("damaged") << false << true << false << false << QStringList{ damaged };
    QTest::newRow("a damaged file under its name, download and export")
        << QStringLiteral("damaged") << true << true << false << false
        << QStringList{ damaged, notExported };
    QTest::newRow("a damaged copy already in the list, export")
        << QStringLiteral("damaged, listed") << true << true << false << false
        << QStringList{ notExported };
    // Headers that do not say whose log this is: damaged copies under its name, taken up so that
    // the row offers the deletion the notice asks for (and a second Download finds the row's own
    // copy instead of telling it all again).
    QTest::newRow("a header with an empty serial under its name")
        << QStringLiteral("empty serial") << false << true << false << false
        << QStringList{ damaged };
    // Headers that do not say which log this is: the log whose name the file has, and sound.
    QTest::newRow("a header with an empty log name under its name")
        << QStringLiteral("empty log name") << false << true << true << false
        << QStringList{ taken };
    QTest::newRow("a header without a log name under its name, download and export")
        << QStringLiteral("no log name") << true << true << true << true << QStringList{ taken };
    QTest::newRow("a header without a serial naming another log, under its name")
        << QStringLiteral("no serial, another log") << false << true << false << false
        << QStringList{ damaged };
}

// "Download Log file" (or "Download and export") on a row whose file name is taken in the library
// folder: nothing is fetched, the file is taken up as the row's local copy where it is this log
// (damaged or not) and never as another row's, a damaged copy is never converted, and the person
// is told what lies there and what to do; the queue goes on.
void TestLogProducer::fileAlreadyInTheFolder()
{
    QFETCH(QString, content);
    QFETCH(bool, convert);
    QFETCH(bool, taken);
    QFETCH(bool, valid);
    QFETCH(bool, converted);
    QFETCH(QStringList, told);
    ErrorHandler::instance()->clearNotifications();
    PeltoChannel at;
    const QString path = m_root.absoluteFilePath(kSerial + u'/' + kRemote);
    const bool listed = content.endsWith(QLatin1String("listed"));
    const auto put = [&] {
        if (content.startsWith(QLatin1String("damaged"))) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            QVERIFY(file.write(QByteArray(4096, 'x')) == 4096);
            return;
        }
        if (content == QLatin1String("folder")) {
            QVERIFY(QDir().mkpath(path));
            return;
        }
        makeLog(path, header(content));
    };
    if (listed) {
        QVERIFY(m_root.mkpath(kSerial));
        put();
    }
    OrvDeviceLogProducer producer(nullptr, kSerial, m_root);
    at.attach(producer);
    if (!listed)
        put();
    const uint32_t size = uint32_t(QFileInfo(path).size());
    producer.handleOrvDeviceLogDirListCompleted(
        FileControlChannel::Success, { dirEntry(kRemote, 8, size), dirEntry(kOther, 8, size) });
    OrvDeviceLogEntry *entry = producer.findEntryByName(kRemote);
    OrvDeviceLogEntry *other = producer.findEntryByName(kOther);
    QVERIFY(entry && other);
    QCOMPARE(entry->hasLocalFile(), listed); // the premise
    if (content.startsWith(QLatin1String("this log, cut"))) {
        QVERIFY(entry->isLocalFileValid()); // read as sound
        QVERIFY(QFile::resize(path, size - 100));
    }
    QVERIFY(nimbrel::test::waitFor([&] { return at.writes.size() == 2; }));
    at.writes.clear();
    QString kept = path;
    if (content.startsWith(QLatin1String("renamed"))) {
        QVERIFY(entry->renameFile(QStringLiteral("renamed.zlf")));
        kept = m_root.absoluteFilePath(kSerial + QStringLiteral("/renamed.zlf"));
    }

    ParserWatch parsers;
    entry->installEventFilter(&parsers);
    LogCommandQueue queue;
    QSignalSpy done(&queue, &LogCommandQueue::queueComplete);
    if (convert)
        queue.scheduleDownloadAndParse(entry, QUrl::fromLocalFile(nimbrel::test::testRoot()));
    else
        queue.scheduleDownload(entry);
    QVERIFY(nimbrel::test::waitFor([&] { return done.size() == 1; }));
    if (taken) {
        // Asked again, the row's own copy is found: nothing is fetched; a damaged one is named
        // again (the run's summary sends the person to the notifications).
        queue.scheduleDownload(entry);
        QVERIFY(nimbrel::test::waitFor([&] { return done.size() == 2; }));
    }
    QCoreApplication::sendPostedEvents();
    entry->removeEventFilter(&parsers);
    QCOMPARE(commands(at.writes), QList<quint16>{}); // nothing asked of the device
    QCOMPARE(entry->getDownloadProgress(), 0.0f);
    QCOMPARE(entry->hasLocalFile(), taken);
    if (taken)
        QCOMPARE(entry->isLocalFileValid(), valid);
    QVERIFY(!other->hasLocalFile()); // nothing goes to a row it does not belong to
    QCOMPARE(parsers.made > 0, converted);
    QVERIFY(QFileInfo::exists(kept)); // the person's file stays where it was put
    // A damaged copy, or a file that is not this log, is no download done.
    QCOMPARE(queue.lastRunSummary() == QLatin1String("All queued log files are downloaded"),
             taken && valid);
    QVERIFY(nimbrel::test::waitFor([&] { return !entry->isConverting(); }, 30000));
    // The download and the export each get their answer; which comes first is not the point.
    QStringList expected;
    for (const QString &notice : std::as_const(told))
        expected << notice.arg(path);
    if (taken && !valid) {
        expected << QStringLiteral("3|Downloading log file failed|%1 was not downloaded: its copy in "
                                   "the library at %2 is damaged. Delete the local copy, then "
                                   "download it again.")
                        .arg(kRemote, kept);
    }
    expected.sort();
    QCOMPARE(failureNotices(), expected);
    ErrorHandler::instance()->clearNotifications();
}

void TestLogProducer::selectionFilterAndRemovalBySelection()
{
    OrvDevice source(static_cast<QObject *>(nullptr));
    Pelto pelto(&source);
    FileControlChannel channel(nullptr, 9, true, nullptr);
    OrvDeviceLogProducer producer(nullptr, kSerial, m_root);
    QAbstractItemModelTester proxyTester(producer.entryProxy());
    producer.setDevice(&pelto, false);
    producer.setFileControlChannel(&channel);
    QList<FileControlChannel::DirEntry> listing;
    for (int i = 1; i <= 4; ++i)
        listing << dirEntry(QStringLiteral("log[%1]_Rig_A_2026-12-0%1_10-00-00.zlf").arg(i));
    producer.handleOrvDeviceLogDirListCompleted(FileControlChannel::Success, listing);
    QCOMPARE(producer.entryProxy()->rowCount(), 4);

    // Newest first by default.
    const auto nameAt = [&](int row) {
        return producer.entryProxy()->index(row, 0).data(Qt::DisplayRole).toString();
    };
    QVERIFY(nameAt(0).startsWith(QLatin1String("log[4]")));
    const QItemSelection range = producer.getRangeLogsSelection(5, 2);
    QCOMPARE(range.indexes().size(), 2);
    QCOMPARE(range.indexes().first().row(), 2);
    QCOMPARE(range.indexes().last().row(), 3);

    producer.setFilterQuery(QStringLiteral("LOG?2?")); // case-insensitive
    QCOMPARE(producer.entryProxy()->rowCount(), 1);
    QVERIFY(nameAt(0).startsWith(QLatin1String("log[2]")));
    producer.setFilterQuery(QString());

    QSignalSpy writes(&channel, &AbstractService::write);
    producer.removeSelectedPeltoLogs(producer.getRangeLogsSelection(0, 1).indexes());
    QCOMPARE(writes.size(), 1); // one removal on the wire, the other waits
    QVERIFY(producer.deletingOnDevice());
    int onDevice = 0;
    for (OrvDeviceLogEntry *entry : producer.entries()->toList())
        onDevice += entry->isOnDevice() ? 1 : 0;
    QCOMPARE(onDevice, 2);
}

void TestLogProducer::removalsOneAtATimeAndClearedOnClose_data()
{
    QTest::addColumn<bool>("detach"); // else the channel closes
    QTest::newRow("channel closes") << false;
    QTest::newRow("device detaches") << true;
}

void TestLogProducer::removalsOneAtATimeAndClearedOnClose()
{
    QFETCH(bool, detach);
    PeltoChannel at;
    OrvDeviceLogProducer producer(nullptr, kSerial, m_root);
    at.attach(producer);
    QVERIFY(nimbrel::test::waitFor([&] { return at.writes.size() == 2; })); // storage and listing
    at.writes.clear();
    QSignalSpy deleting(&producer, &OrvDeviceLogProducer::deletingOnDeviceChanged);

    producer.QueryPeltoFileRemove(QStringLiteral("/log/a.zlf"));
    producer.QueryPeltoFileRemove(QStringLiteral("/log/b.zlf"));
    producer.QueryPeltoFileRemove(QStringLiteral("/log/c.zlf"));
    QCOMPARE(at.writes.size(), 1); // one at a time on the wire
    QVERIFY(producer.deletingOnDevice());
    emit at.channel.RemoveFileReceived(FileControlChannel::Success, QStringLiteral("/log/a.zlf"));
    QVERIFY(nimbrel::test::waitFor([&] { return at.writes.size() == 2; }));
    QVERIFY(producer.deletingOnDevice());

    // The link goes before the reply to b comes.
    if (detach)
        producer.setDevice(nullptr, false);
    else
        producer.setFileControlChannel(nullptr);
    QVERIFY(!producer.deletingOnDevice());
    QCOMPARE(deleting.size(), 2);

    // Back again: a new removal goes out at once.
    if (detach)
        producer.setDevice(&at.pelto, false);
    producer.setFileControlChannel(&at.channel);
    QVERIFY(nimbrel::test::waitFor([&] { return at.writes.size() == 4; }));
    producer.QueryPeltoFileRemove(QStringLiteral("/log/d.zlf"));
    QCOMPARE(at.writes.size(), 5);
    QVERIFY(producer.deletingOnDevice());
}

void TestLogProducer::copyOfAnotherDevicesLogLeaves_data()
{
    QTest::addColumn<bool>("trashRefuses");

    QTest::newRow("into the trash") << false;
    QTest::newRow("trash refuses") << true;
}

// A log added from elsewhere is copied into the library before its row looks at it; a copy the row
// refuses (another device's log) leaves the library again, or the person is told where it stays.
void TestLogProducer::copyOfAnotherDevicesLogLeaves()
{
    QFETCH(bool, trashRefuses);
    ErrorHandler::instance()->clearNotifications();
    RefusingTrash refusing;
    OrvDeviceLogProducer producer(nullptr, kSerial, m_root, trashRefuses ? &refusing : nullptr);
    producer.handleOrvDeviceLogDirListCompleted(FileControlChannel::Success, { dirEntry(kRemote) });
    QVERIFY(producer.findEntryByName(kRemote));
    const QString outside
        = makeLog(QDir(nimbrel::test::testRoot()).filePath(QStringLiteral("elsewhere.zlf")),
                  header(QStringLiteral("another device's log")));
    const QString copy = m_root.absoluteFilePath(kSerial + QStringLiteral("/elsewhere.zlf"));

    QVERIFY(!producer.addOrUpdateLocalFile(outside));
    QVERIFY(QFileInfo::exists(outside));
    QVERIFY(!producer.findEntryByName(kRemote)->hasLocalFile());
    QCOMPARE(QFileInfo::exists(copy), trashRefuses);
    QStringList told;
    if (trashRefuses)
        told << QStringLiteral("%1|Removing log file failed|%2 was not added to the library, and "
                               "its copy at %3 could not be moved to the trash: Read-only file "
                               "system. Delete the copy yourself.")
                    .arg(int(nimbrel::Warning))
                    .arg(outside, copy);
    QCOMPARE(failureNotices(), told);
}

QTEST_GUILESS_MAIN(TestLogProducer)
#include "tst_logProducer.moc"
