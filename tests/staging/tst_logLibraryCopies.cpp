// Which library file is which row's copy: a walk over library states (empty, one copy, many, a
// copy written over by another log's bytes of the same or another size, two copies naming one
// log, a renamed copy, copies under other logs' names), looked at again by a Refresh or by a
// restart of the list, against a device listing. The rows expected are written out by hand; the
// logs come from tests/fixtures/zlf_generator.py. The device side is a file-control channel
// without a link: its requests are read off its write() signal.

#include "ErrorHandler.h"
#include "LogCommandQueue.h"
#include "OrvDeviceLogProducer.h"
#include "PeltoChannel.h"
#include "TestSupport.h"

#include <QDir>
#include <QSignalSpy>
#include <QTest>

#include <memory>

namespace {

const QString kSerial = QStringLiteral("PT-0042");
// The device's logs; names of one length make logs of one size.
const QStringList kLogs{ QStringLiteral("la"), QStringLiteral("lb"), QStringLiteral("lc"),
                         QStringLiteral("ld") };

FileControlChannel::DirEntry dirEntry(const QString &name, qint64 size)
{
    FileControlChannel::DirEntry entry;
    entry.name = name;
    entry.type = 8;
    entry.size = uint32_t(size);
    return entry;
}

// The notices of the log list, "title|message" each, sorted.
QStringList notices()
{
    QStringList all;
    for (AbstractNotification *notice : ErrorHandler::instance()->getNotificationList()) {
        if (notice->getOrigin() == QLatin1String("Log downloader")
            || notice->getOrigin() == QLatin1String("Log conversion"))
            all << notice->getTitle() + u'|' + notice->getMessage();
    }
    all.sort();
    return all;
}

} // namespace

class TestLogLibraryCopies : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void copiesAndRows_data();
    void copiesAndRows();
    void copyWrittenOverIsNotTaken_data();
    void copyWrittenOverIsNotTaken();
    void downloadedLogShowsItsDate();

private:
    // The device's log `name` ("lc"; "lc+" is lc with 4096 bytes more, "lb-" lb naming no log)
    // as a file.
    QString deviceLog(const QString &name) const;
    qint64 deviceSize(const QString &name) const { return QFileInfo(deviceLog(name)).size(); }
    QString libraryPath(const QString &file) const
    {
        return m_root.absoluteFilePath(kSerial + u'/' + file);
    }
    // "file=log" each: the device's log `log` written to the library as `file`; "file=cut": that
    // file cut short.
    void put(const QStringList &files) const;
    void list(OrvDeviceLogProducer &producer, const QStringList &names) const;

    QDir m_device;
    QDir m_root;
};

void TestLogLibraryCopies::initTestCase()
{
    m_device.setPath(QDir(nimbrel::test::testRoot()).filePath(QStringLiteral("device")));
    QVERIFY(m_device.mkpath(QStringLiteral(".")));
    for (qsizetype i = 0; i < kLogs.size(); ++i) {
        const auto made = nimbrel::test::runProcess(
            nimbrel::test::python(),
            { nimbrel::test::fixturePath(QStringLiteral("zlf_generator.py")),
              QStringLiteral("--log"), m_device.filePath(kLogs[i] + QStringLiteral(".zlf")),
              QStringLiteral("serial=") + kSerial, QStringLiteral("logCount=%1").arg(i + 1),
              QStringLiteral("Date=2026-11-0%1").arg(i + 1),
              QStringLiteral("Time=10:00:0%1").arg(i + 1),
              QStringLiteral("fileName=") + kLogs[i] });
        QCOMPARE(made.exitCode, 0);
    }
    // lb as an older header writes it, naming no log: the log of the file's own name.
    const auto unnamed = nimbrel::test::runProcess(
        nimbrel::test::python(),
        { nimbrel::test::fixturePath(QStringLiteral("zlf_generator.py")), QStringLiteral("--log"),
          m_device.filePath(QStringLiteral("lb-")), QStringLiteral("serial=") + kSerial,
          QStringLiteral("logCount=2"), QStringLiteral("Date=2026-11-02"),
          QStringLiteral("Time=10:00:02") });
    QCOMPARE(unnamed.exitCode, 0);
    QVERIFY(
        QFile::resize(m_device.filePath(QStringLiteral("lb-")), deviceSize(QStringLiteral("lb"))));
    QVERIFY(QFile::copy(deviceLog(QStringLiteral("lc")), m_device.filePath(QStringLiteral("lc+"))));
    QVERIFY(QFile::resize(m_device.filePath(QStringLiteral("lc+")),
                          deviceSize(QStringLiteral("lc")) + 4096));
    // The premise of "the same size": the logs differ in their bytes only.
    for (const QString &name : kLogs)
        QCOMPARE(deviceSize(name), deviceSize(QStringLiteral("la")));
}

void TestLogLibraryCopies::init()
{
    m_root.setPath(QDir(nimbrel::test::testRoot()).filePath(QStringLiteral("LogData")));
    QVERIFY(m_root.removeRecursively());
    QVERIFY(m_root.mkpath(kSerial));
    ErrorHandler::instance()->clearNotifications();
}

QString TestLogLibraryCopies::deviceLog(const QString &name) const
{
    return m_device.filePath(name.size() > 2 ? name : name + QStringLiteral(".zlf"));
}

void TestLogLibraryCopies::put(const QStringList &files) const
{
    for (const QString &pair : files) {
        const QString target = libraryPath(pair.section(u'=', 0, 0));
        if (pair.section(u'=', 1) == QLatin1String("cut")) {
            QVERIFY(QFile::resize(target, QFileInfo(target).size() - 100));
            continue;
        }
        QFile::remove(target);
        QVERIFY(QFile::copy(deviceLog(pair.section(u'=', 1)), target));
    }
}

void TestLogLibraryCopies::list(OrvDeviceLogProducer &producer, const QStringList &names) const
{
    QList<FileControlChannel::DirEntry> entries;
    for (const QString &name : names)
        entries << dirEntry(name + QStringLiteral(".zlf"), deviceSize(name));
    producer.handleOrvDeviceLogDirListCompleted(FileControlChannel::Success, entries);
    QCoreApplication::sendPostedEvents(); // rows that let go of their only copy leave
}

void TestLogLibraryCopies::copiesAndRows_data()
{
    QTest::addColumn<QStringList>("library"); // "file=log" each, at the start
    QTest::addColumn<QStringList>("device"); // the logs the device lists
    QTest::addColumn<QStringList>("change"); // "file=log" each, written over while it runs
    // Looked at again by "listing" (the device lists its logs again: a model stopped, say),
    // "Refresh" (the folder and the listing read again) or "restart" (a new list, as at start-up)
    QTest::addColumn<QString>("look");
    // "shown log copy" each, sorted: the name the row shows, the log it acts on, its local copy
    // ("-": none, a trailing "!": damaged)
    QTest::addColumn<QStringList>("rows");

    const QStringList device{ "la", "lb", "lc" };
    const QStringList all{ "la.zlf la.zlf la.zlf", "lb.zlf lb.zlf lb.zlf", "lc.zlf lc.zlf lc.zlf" };
    const QStringList none{ "la.zlf la.zlf -", "lb.zlf lb.zlf -", "lc.zlf lc.zlf -" };
    const QStringList lbLeft{ "la.zlf la.zlf la.zlf", "lb.zlf lb.zlf -", "lc.zlf lc.zlf lc.zlf" };
    const QStringList library{ "la.zlf=la", "lb.zlf=lb", "lc.zlf=lc" };
    for (const QString look : { "listing", "Refresh", "restart" }) {
        const QString how = QStringLiteral(", ") + look;
        auto row = [&](const char *name) {
            return &QTest::newRow(qPrintable(QLatin1String(name) + how));
        };
        *row("empty library") << QStringList() << device << QStringList() << look << none;
        *row("one copy") << QStringList{ "lb.zlf=lb" } << device << QStringList() << look
                         << QStringList{ "la.zlf la.zlf -", "lb.zlf lb.zlf lb.zlf",
                                         "lc.zlf lc.zlf -" };
        *row("many copies") << library << device << QStringList() << look << all;
        *row("written over by another log, same size")
            << library << device << QStringList{ "lb.zlf=lc" } << look << lbLeft;
        *row("written over by another log, another size")
            << library << device << QStringList{ "lb.zlf=lc+" } << look << lbLeft;
        *row("written over, its log's own copy gone")
            << QStringList{ "la.zlf=la", "lb.zlf=lb" } << device << QStringList{ "lb.zlf=lc" }
            << look << QStringList{ "la.zlf la.zlf la.zlf", "lb.zlf lb.zlf -", "lc.zlf lc.zlf -" };
        *row("written over by a log the device no longer holds")
            << library << device << QStringList{ "lb.zlf=ld" } << look << lbLeft;
        *row("cut short") << library << device << QStringList{ "lb.zlf=cut" } << look
                          << QStringList{ "la.zlf la.zlf la.zlf", "lb.zlf lb.zlf lb.zlf!",
                                          "lc.zlf lc.zlf lc.zlf" };
        // Of two copies of one log, the one under the log's name is the row's, whichever sorts
        // first; the other belongs to no row.
        *row("two copies of one log, the other sorts first")
            << QStringList{ "lb.zlf=lb", "aa.zlf=lb" } << device << QStringList() << look
            << QStringList{ "la.zlf la.zlf -", "lb.zlf lb.zlf lb.zlf", "lc.zlf lc.zlf -" };
        *row("two copies of one log, the other sorts last")
            << QStringList{ "lb.zlf=lb", "zz.zlf=lb" } << device << QStringList() << look
            << QStringList{ "la.zlf la.zlf -", "lb.zlf lb.zlf lb.zlf", "lc.zlf lc.zlf -" };
        // A copy renamed by the person is its log's copy while its name is no other log's.
        *row("a renamed copy") << QStringList{ "my.zlf=lc" } << device << QStringList() << look
                               << QStringList{ "la.zlf la.zlf -", "lb.zlf lb.zlf -",
                                               "my.zlf lc.zlf my.zlf" };
        *row("a copy under the name of another listed log")
            << QStringList{ "lb.zlf=lc" } << device << QStringList() << look << none;
        // lb holds lc, lc holds ld: no row shows one name and acts on another log.
        *row("copies under each other's names")
            << QStringList{ "lb.zlf=lc", "lc.zlf=ld" } << QStringList{ "la", "lb", "lc", "ld" }
            << QStringList() << look
            << QStringList{ "la.zlf la.zlf -", "lb.zlf lb.zlf -", "lc.zlf lc.zlf -",
                            "ld.zlf ld.zlf -" };
        *row("the copies swapped")
            << library << device << QStringList{ "lb.zlf=lc", "lc.zlf=lb" } << look
            << QStringList{ "la.zlf la.zlf la.zlf", "lb.zlf lb.zlf -", "lc.zlf lc.zlf -" };
        // Renamed by the person, a copy whose header names no log stays its row's when read
        // again (read at a restart, it is the log of its new name).
        if (look != QLatin1String("restart")) {
            *row("a copy naming no log, renamed")
                << QStringList{ "lb.zlf=lb-" } << device << QStringList{ "lb.zlf>my.zlf" } << look
                << QStringList{ "la.zlf la.zlf -", "lc.zlf lc.zlf -", "my.zlf lb.zlf my.zlf" };
        }
    }
}

// Every log the device lists has one row, every row acts on the log whose name it shows (its
// copy's own name only when that is no other log's), and a library file whose header names
// another log is no copy of the log whose name it has. The same after a listing, a Refresh or a
// restart.
void TestLogLibraryCopies::copiesAndRows()
{
    QFETCH(QStringList, library);
    QFETCH(QStringList, device);
    QFETCH(QStringList, change);
    QFETCH(QString, look);
    QFETCH(QStringList, rows);
    put(library);
    PeltoChannel at;
    auto producer = std::make_unique<OrvDeviceLogProducer>(nullptr, kSerial, m_root);
    at.attach(*producer);
    list(*producer, device);
    const QStringList changes = change;
    for (const QString &rename : changes) {
        if (!rename.contains(u'>'))
            continue;
        for (OrvDeviceLogEntry *entry : producer->entries()->toList()) {
            if (entry->hasLocalFile() && entry->getLocalFileName() == rename.section(u'>', 0, 0))
                QVERIFY(entry->renameFile(rename.section(u'>', 1)));
        }
        QVERIFY(QFileInfo::exists(libraryPath(rename.section(u'>', 1)))); // the premise
        change.removeOne(rename);
    }
    put(change);
    if (look == QLatin1String("restart")) {
        producer.reset();
        producer = std::make_unique<OrvDeviceLogProducer>(nullptr, kSerial, m_root);
        at.attach(*producer);
    } else if (look == QLatin1String("Refresh")) {
        producer->initLocalLogs();
    }
    list(*producer, device);

    QStringList found;
    QSet<QString> copies;
    for (OrvDeviceLogEntry *entry : producer->entries()->toList()) {
        QString copy = QStringLiteral("-");
        if (entry->hasLocalFile()) {
            copy = QFileInfo(entry->localFileUrl().toLocalFile()).fileName();
            QVERIFY2(!copies.contains(copy), qPrintable(copy + " is the copy of two rows"));
            copies.insert(copy);
            copy += entry->isLocalFileValid() ? QString() : QStringLiteral("!");
        }
        found << entry->getLocalFileName() + u' ' + entry->deviceFileName() + u' ' + copy;
    }
    found.sort();
    QCOMPARE(found, rows);

    // What "Delete from device" asks of the device, row by row: the log the row shows.
    QList<QPointer<OrvDeviceLogEntry>> listed;
    for (OrvDeviceLogEntry *entry : producer->entries()->toList())
        listed << entry;
    for (const QPointer<OrvDeviceLogEntry> &entry : std::as_const(listed)) {
        if (!entry || !entry->isOnDevice()
            || !device.contains(entry->getLocalFileName().chopped(4)))
            continue;
        at.writes.clear();
        entry->removeFileOnDevice();
        QCOMPARE(at.writes.size(), 1);
        const QByteArray request = at.writes.first().at(2).toByteArray();
        const QByteArray asked = QStringLiteral("/log/%1").arg(entry->getLocalFileName()).toUtf8();
        QVERIFY2(request.contains(asked), request.constData());
        emit at.channel.RemoveFileReceived(FileControlChannel::Success, QString::fromUtf8(asked));
        QCoreApplication::sendPostedEvents();
    }
    producer.reset();
    ErrorHandler::instance()->clearNotifications();
}

void TestLogLibraryCopies::copyWrittenOverIsNotTaken_data()
{
    QTest::addColumn<QString>("over"); // the log written over lb's copy
    QTest::addColumn<bool>("convert"); // an export, else a download
    for (const bool convert : { false, true }) {
        const char *what = convert ? "export" : "download";
        QTest::addRow("%s, same size", what) << QStringLiteral("lc") << convert;
        QTest::addRow("%s, another size", what) << QStringLiteral("lc+") << convert;
    }
}

// lb's copy written over by lc's bytes while the list runs, no Refresh: asked for lb, neither a
// download nor an export takes lc's file for lb (an export wrote lc's signals as lb's and said
// "Log file exported"), nothing is asked of the device (the file lies where lb would go), and the
// person is told what lies there, and of an export that its MAT file was not written (it ended
// without a word on the export the person asked for).
void TestLogLibraryCopies::copyWrittenOverIsNotTaken()
{
    QFETCH(QString, over);
    QFETCH(bool, convert);
    put({ "la.zlf=la", "lb.zlf=lb", "lc.zlf=lc" });
    PeltoChannel at;
    OrvDeviceLogProducer producer(nullptr, kSerial, m_root);
    at.attach(producer);
    list(producer, { "la", "lb", "lc" });
    QPointer<OrvDeviceLogEntry> lb = producer.findEntryByName(QStringLiteral("lb.zlf"));
    QVERIFY(lb && lb->hasLocalFile() && lb->isLocalFileValid());
    QVERIFY(nimbrel::test::waitFor([&] { return at.writes.size() == 2; })); // storage, listing
    at.writes.clear();
    put({ QStringLiteral("lb.zlf=") + over });

    const QDir out(QDir(nimbrel::test::testRoot()).filePath(QStringLiteral("out")));
    QVERIFY(QDir(out).removeRecursively() && out.mkpath(QStringLiteral(".")));
    LogCommandQueue queue;
    QSignalSpy done(&queue, &LogCommandQueue::queueComplete);
    if (convert)
        queue.scheduleDownloadAndParse(lb, QUrl::fromLocalFile(out.absolutePath()));
    else
        queue.scheduleDownload(lb);
    QVERIFY(nimbrel::test::waitFor([&] { return done.size() == 1; }, 30000));
    QCoreApplication::sendPostedEvents();

    QVERIFY(lb && !lb->hasLocalFile()); // the row lets go of it and stays, on the device
    QVERIFY(lb->isOnDevice());
    QCOMPARE(producer.findEntryByName(QStringLiteral("lc.zlf"))->localFileUrl(),
             QUrl::fromLocalFile(libraryPath(QStringLiteral("lc.zlf"))));
    QVERIFY(QFileInfo::exists(libraryPath(QStringLiteral("lb.zlf")))); // the person's file stays
    QCOMPARE(out.entryList(QDir::Files), QStringList());
    QCOMPARE(at.writes.size(), 0);
    QVERIFY(queue.lastRunSummary() != QLatin1String("All queued log files are downloaded"));
    QStringList told{ QStringLiteral(
                          "Local copy of log file written over|The file at %1 holds the log "
                          "lc.zlf of this device, not lb.zlf, so it is no longer the local copy "
                          "of lb.zlf. Rename or move that file, then download lb.zlf again.")
                          .arg(libraryPath(QStringLiteral("lb.zlf"))) };
    if (convert)
        told << QStringLiteral("Log conversion failed|lb.zlf was not exported to %1: the file at "
                               "%2 no longer holds it. Rename or move that file, then export "
                               "lb.zlf again.")
                    .arg(out.absoluteFilePath(QStringLiteral("lb.zlf.mat")),
                         libraryPath(QStringLiteral("lb.zlf")));
    told.sort();
    QCOMPARE(notices(), told);
    ErrorHandler::instance()->clearNotifications();
}

// A row the device's listing made has only what the name tells, no date for these names; its
// download's header tells it, as the start-up reading does for a copy already there.
void TestLogLibraryCopies::downloadedLogShowsItsDate()
{
    PeltoChannel at;
    OrvDeviceLogProducer producer(nullptr, kSerial, m_root);
    at.attach(producer);
    list(producer, { "lb" });
    OrvDeviceLogEntry *lb = producer.findEntryByName(QStringLiteral("lb.zlf"));
    QVERIFY(lb);
    QCOMPARE(lb->createDate(), QDateTime()); // the premise: the name tells no date
    const int role = producer.entries()->roleForName(QByteArrayLiteral("createDate"));
    QSignalSpy shown(producer.entries(), &QAbstractItemModel::dataChanged);
    QVERIFY(nimbrel::test::waitFor([&] { return at.writes.size() == 2; }));
    lb->downloadLog();
    QVERIFY(at.writes.wait(nimbrel::test::scaled(2000))); // the request went out
    const QString written = libraryPath(QStringLiteral("lb.zlf"));
    QVERIFY(QFile::copy(deviceLog(QStringLiteral("lb")), written));
    emit at.channel.Progress(1.0f, written);
    emit at.channel.DownloadFileReceived(FileControlChannel::Success, written);

    QVERIFY(lb->hasLocalFile() && lb->isLocalFileValid());
    QCOMPARE(lb->createDate(), QDateTime(QDate(2026, 11, 2), QTime(10, 0, 2)));
    // The list tells the screen, which shows the date from the model's role.
    bool told = false;
    for (const QList<QVariant> &change : std::as_const(shown)) {
        const auto roles = change.at(2).value<QList<int>>();
        told = told || roles.isEmpty() || roles.contains(role);
    }
    QVERIFY(told);
    QCOMPARE(producer.entries()->data(producer.entries()->index(0), role).toDateTime(),
             lb->createDate());
}

QTEST_GUILESS_MAIN(TestLogLibraryCopies)
#include "tst_logLibraryCopies.moc"
