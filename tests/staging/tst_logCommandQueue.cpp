// The log download queue: one command at a time, oldest first; each command ends once; the next
// starts from the event loop; download commands end on what their entry reports.

#include "ErrorHandler.h"
#include "LogCommandQueue.h"
#include "LogDownloadAndParseCommand.h"
#include "LogDownloadCommand.h"
#include "OrvDeviceLogEntry.h"
#include "TestSupport.h"
#include "Trash.h"

#include "LogConversionThread.h"

#include <QDir>
#include <QPointer>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

namespace {

// A command the test drives: it records when it runs and how deep inside other commands'
// execute() that happens.
class ScriptedCommand : public LogCommand
{
    Q_OBJECT

public:
    ScriptedCommand(QStringList *log, int *depth, int *maxDepth, const QString &name,
                    int completesInExecute)
        : m_log(log)
        , m_depth(depth)
        , m_maxDepth(maxDepth)
        , m_name(name)
        , m_completes(completesInExecute)
    { }
    void execute() override
    {
        ++*m_depth;
        *m_maxDepth = std::max(*m_maxDepth, *m_depth);
        *m_log << m_name;
        for (int i = 0; i < m_completes; ++i)
            emit complete();
        --*m_depth;
    }
    OrvDeviceLogEntry *entry() override { return nullptr; }
    bool succeeded() const override { return m_ok; }
    void finish(bool ok = true)
    {
        m_ok = ok;
        emit complete();
    }

private:
    bool m_ok = true;
    QStringList *m_log;
    int *m_depth;
    int *m_maxDepth;
    QString m_name;
    int m_completes;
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

class FakeTrash : public platform::Trash
{
public:
    bool moveToTrash(const QString &path, QString *) override { return QFile::remove(path); }
};

QString makeLocalLog(const QDir &root, const QString &name)
{
    const QString path = root.filePath(name + QStringLiteral(".zlf"));
    const auto made = nimbrel::test::runProcess(
        nimbrel::test::python(),
        { nimbrel::test::fixturePath(QStringLiteral("zlf_generator.py")), QStringLiteral("--log"),
          path, QStringLiteral("serial=PT-1"), QStringLiteral("logCount=4"),
          QStringLiteral("Date=2026-12-10"), QStringLiteral("Time=12:30:05"),
          QStringLiteral("fileName=") + name });
    if (!made.finished || made.exitCode != 0)
        qFatal("log generator failed: %s", made.err.constData());
    return path;
}

// The device's file of a copy made by makeLocalLog: the same name and size.
OrvDeviceLogEntry::DeviceFile deviceFileOf(const QString &path)
{
    const QFileInfo info(path);
    return { info.fileName(), info.size() };
}

// The test's output folder, there and empty.
QUrl emptyOutFolder(const QDir &root)
{
    QDir(root.filePath(QStringLiteral("out"))).removeRecursively();
    root.mkpath(QStringLiteral("out"));
    return QUrl::fromLocalFile(root.filePath(QStringLiteral("out")));
}

OrvDeviceLogEntry *deviceEntry(QObject *parent, const QString &name,
                               const QString &serial = QStringLiteral("PT-1"))
{
    return new OrvDeviceLogEntry(parent, serial, OrvDeviceLogEntry::DeviceFile{ name, 4096 });
}

// A row that counts what listens to its leaving: the queue's hold on it, which each command
// takes for its own time and must let go when it ends. A hold left behind fires for a command
// that is gone, whose id a later command may then carry.
class WatchedEntry : public OrvDeviceLogEntry
{
public:
    using OrvDeviceLogEntry::OrvDeviceLogEntry;
    int holds() const
    {
        return receivers(SIGNAL(RequestRemove(OrvDeviceLogEntry *)))
            + receivers(SIGNAL(destroyed(QObject *)));
    }
};

QStringList noticeTexts()
{
    QStringList texts;
    for (AbstractNotification *notice : ErrorHandler::instance()->getNotificationList())
        texts << notice->getMessage();
    return texts;
}

} // namespace

class TestLogCommandQueue : public QObject
{
    Q_OBJECT

private slots:
    void commandsCompletingAtOnceDoNotNest_data();
    void commandsCompletingAtOnceDoNotNest();
    void secondCompleteEndsNothingElse();
    void commandCompleteWhenNoneRuns_data();
    void commandCompleteWhenNoneRuns();
    void downloadEndsOnEntryReports_data();
    void downloadEndsOnEntryReports();
    void schedulingAnEntryTwice();
    void unscheduleAndClear();
    void everyExportAskedIsKept();
    void downloadAndParseOfLocalLog();
    void localCopyChangesWhileExportQueued_data();
    void localCopyChangesWhileExportQueued();
    void askedAgainAfterTheCopyWasDeleted_data();
    void askedAgainAfterTheCopyWasDeleted();
    void exportWhoseDownloadDoesNotComeIsNamed_data();
    void exportWhoseDownloadDoesNotComeIsNamed();
    void waitingLogLeavesTheList_data();
    void waitingLogLeavesTheList();
    void saysDoneOncePerRun();
    void runSummarySaysWhatWasNotDone_data();
    void runSummarySaysWhatWasNotDone();
    void selectedDeviceChangeEndsWhatCannotRun();
    void selectedDeviceChangeNamesEachLogOnce_data();
    void selectedDeviceChangeNamesEachLogOnce();
    void askedForALeavingRow();
    void exportWhileItsConversionRuns_data();
    void exportWhileItsConversionRuns();
};

void TestLogCommandQueue::commandsCompletingAtOnceDoNotNest_data()
{
    QTest::addColumn<int>("count");
    QTest::newRow("3") << 3;
    QTest::newRow("100") << 100;
}

void TestLogCommandQueue::commandsCompletingAtOnceDoNotNest()
{
    QFETCH(int, count);
    LogCommandQueue queue;
    QSignalSpy done(&queue, &LogCommandQueue::queueComplete);
    QStringList log;
    int depth = 0;
    int maxDepth = 0;
    QStringList expected;
    // Queue the commands behind one that holds the queue, then release it.
    auto *first = new ScriptedCommand(&log, &depth, &maxDepth, QStringLiteral("first"), 0);
    queue.scheduleCommand(first);
    for (int i = 0; i < count; ++i) {
        queue.scheduleCommand(new ScriptedCommand(&log, &depth, &maxDepth, QString::number(i), 1));
        expected << QString::number(i);
    }
    QCOMPARE(queue.pendingCount(), count);
    first->finish();

    QVERIFY(nimbrel::test::waitFor([&] { return done.size() > 0; }, 20000));
    QCOMPARE(log, QStringList{ QStringLiteral("first") } + expected);
    QCOMPARE(maxDepth, 1);
    QCOMPARE(done.size(), 1);
    QCOMPARE(queue.runningCommand(), nullptr);
}

void TestLogCommandQueue::secondCompleteEndsNothingElse()
{
    LogCommandQueue queue;
    QStringList log;
    int depth = 0;
    int maxDepth = 0;
    // The first command reports its end twice; a pending command reports one too early.
    auto *a = new ScriptedCommand(&log, &depth, &maxDepth, QStringLiteral("a"), 2);
    auto *b = new ScriptedCommand(&log, &depth, &maxDepth, QStringLiteral("b"), 0);
    QPointer<ScriptedCommand> c
        = new ScriptedCommand(&log, &depth, &maxDepth, QStringLiteral("c"), 0);
    QPointer<ScriptedCommand> guardB = b;
    QSignalSpy done(&queue, &LogCommandQueue::queueComplete);
    queue.scheduleCommand(new ScriptedCommand(&log, &depth, &maxDepth, QStringLiteral("hold"), 0));
    auto *hold = static_cast<ScriptedCommand *>(queue.runningCommand());
    queue.scheduleCommand(a);
    queue.scheduleCommand(b);
    queue.scheduleCommand(c);
    c->finish(); // pending: ignored
    hold->finish();
    hold->finish(); // already ended: ignored

    QVERIFY(nimbrel::test::waitFor([&] { return log.contains(QStringLiteral("b")); }));
    QTest::qWait(nimbrel::test::scaled(50)); // let any wrongly queued start happen
    QCOMPARE(log, (QStringList{ "hold", "a", "b" }));
    QVERIFY(guardB);
    QCOMPARE(queue.runningCommand(), b);
    QCOMPARE(queue.pendingCount(), 1);
    QCOMPARE(done.size(), 0);
    b->finish();
    QVERIFY(nimbrel::test::waitFor([&] { return log.size() == 4; }));
    c->finish();
    QVERIFY(nimbrel::test::waitFor([&] { return done.size() == 1; }));
    QVERIFY(nimbrel::test::waitFor([&] { return !c; })); // deleted after it ended
}

void TestLogCommandQueue::commandCompleteWhenNoneRuns_data()
{
    QTest::addColumn<bool>("afterAnEnd"); // called between a command's end and the next turn
    QTest::addColumn<int>("completions");
    QTest::newRow("an idle queue") << false << 0;
    QTest::newRow("between an end and the next turn") << true << 1;
}

// The slot that ends the running command, called when none runs: nothing changes, and the person
// is not told again that the queue is complete (the window alerts on it).
void TestLogCommandQueue::commandCompleteWhenNoneRuns()
{
    QFETCH(bool, afterAnEnd);
    QFETCH(int, completions);
    LogCommandQueue queue;
    QStringList log;
    int depth = 0;
    int maxDepth = 0;
    QSignalSpy done(&queue, &LogCommandQueue::queueComplete);
    QSignalSpy running(&queue, &LogCommandQueue::runningEntryChanged);
    if (afterAnEnd) {
        auto *a = new ScriptedCommand(&log, &depth, &maxDepth, QStringLiteral("a"), 0);
        queue.scheduleCommand(a);
        a->finish();
        QCOMPARE(queue.runningCommand(), nullptr); // the premise: its end is heard at once
    }
    const qsizetype changes = running.size();
    queue.commandComplete();
    QCoreApplication::sendPostedEvents(); // the event loop's turn after an end
    QCOMPARE(running.size(), changes);
    QCOMPARE(done.size(), completions);
}

void TestLogCommandQueue::downloadEndsOnEntryReports_data()
{
    // Steps the entry reports while its download runs: "p<value>" a progress, "L<0|1>" whether
    // it has a local file now, "E" the device list's word that the download ended.
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<int>("endsAfter"); // step index after which the command has ended, -1 never
    QTest::newRow("finished, then local") << QStringList{ "p0.5", "p1", "L1" } << 2;
    QTest::newRow("local, then finished") << QStringList{ "p0.5", "L1", "p1" } << 2;
    QTest::newRow("failed: the list ends it") << QStringList{ "p0.3", "p0", "E" } << 2;
    // A listing sets every row back to 0 while the device may still be sending the file.
    QTest::newRow("progress back to 0 alone") << QStringList{ "p0.3", "p0", "p0.6" } << -1;
    QTest::newRow("not started: the list ends it") << QStringList{ "E" } << 0;
    QTest::newRow("local report before any progress") << QStringList{ "L0", "p0.5" } << -1;
    QTest::newRow("finished without a local file") << QStringList{ "p1", "L0" } << -1;
}

void TestLogCommandQueue::downloadEndsOnEntryReports()
{
    QFETCH(QStringList, steps);
    QFETCH(int, endsAfter);
    QObject owner;
    OrvDeviceLogEntry *entry
        = deviceEntry(&owner, QStringLiteral("log[1]_M_2024-01-01_00-00-00.zlf"));
    OrvDeviceLogEntry *next
        = deviceEntry(&owner, QStringLiteral("log[2]_M_2024-01-01_00-00-01.zlf"));
    QSignalSpy requests(entry, &OrvDeviceLogEntry::DownloadFromOrvDevice);
    QSignalSpy nextRequests(next, &OrvDeviceLogEntry::DownloadFromOrvDevice);
    LogCommandQueue queue;
    queue.scheduleDownload(entry);
    queue.scheduleDownload(next);
    QCOMPARE(requests.size(), 1);
    QCOMPARE(requests.at(0).at(0).toString(), entry->deviceFileName());
    QVERIFY(!entry->getQueuedForDownload());
    QVERIFY(next->getQueuedForDownload());

    for (int i = 0; i < steps.size(); ++i) {
        const QString step = steps.at(i);
        if (step.startsWith(u'p'))
            entry->setDownloadProgress(step.mid(1).toFloat());
        else if (step == QLatin1String("E"))
            entry->endDownload();
        else
            emit entry->HasLocalFileChanged(step.mid(1) == QLatin1String("1"));
        if (i == endsAfter)
            QVERIFY(nimbrel::test::waitFor([&] { return nextRequests.size() == 1; }));
    }
    if (endsAfter < 0) {
        QTest::qWait(nimbrel::test::scaled(50));
        QCOMPARE(nextRequests.size(), 0);
        QVERIFY(next->getQueuedForDownload());
    }
}

void TestLogCommandQueue::schedulingAnEntryTwice()
{
    QObject owner;
    OrvDeviceLogEntry *a = deviceEntry(&owner, QStringLiteral("log[1]_M_2024-01-01_00-00-00.zlf"));
    OrvDeviceLogEntry *b = deviceEntry(&owner, QStringLiteral("log[2]_M_2024-01-01_00-00-01.zlf"));
    QSignalSpy requestsA(a, &OrvDeviceLogEntry::DownloadFromOrvDevice);
    LogCommandQueue queue;
    QSignalSpy running(&queue, &LogCommandQueue::runningEntryChanged);
    // A row hears that its download is with the device from the queue: by then it no longer
    // shows it waiting (it would offer a Cancel for a download that cannot be cancelled).
    QStringList shownWaitingWhileRunning;
    connect(&queue, &LogCommandQueue::runningEntryChanged, this, [&] {
        if (OrvDeviceLogEntry *now = queue.runningEntry(); now && now->getQueuedForDownload())
            shownWaitingWhileRunning << now->deviceFileName();
    });
    queue.scheduleDownload(b);
    QCOMPARE(queue.runningEntry(), b);
    queue.scheduleDownload(a);
    queue.scheduleDownload(a); // pending already: nothing
    QCOMPARE(queue.pendingCount(), 1);
    b->endDownload();
    QVERIFY(nimbrel::test::waitFor([&] { return requestsA.size() == 1; }));
    // Rows read the running entry to stop offering a cancel for it.
    QCOMPARE(queue.runningEntry(), a);
    QCOMPARE(queue.property("runningEntry").value<OrvDeviceLogEntry *>(), a);
    QCOMPARE(running.size(), 3); // b, none, a
    // Running: its download is with the device, and a second download adds nothing the row
    // could not show.
    queue.scheduleDownload(a);
    QCOMPARE(queue.pendingCount(), 0);
    QVERIFY(!a->getQueuedForDownload());
    // An export waits behind its download, and the row shows it queued.
    const QUrl folder = QUrl::fromLocalFile(QDir::tempPath());
    queue.scheduleDownloadAndParse(a, folder);
    queue.scheduleDownloadAndParse(a, folder); // waiting already: nothing
    QCOMPARE(queue.pendingCount(), 1);
    QVERIFY(a->getQueuedForDownload());
    a->endDownload(); // the download failed: the export's turn, which downloads it again
    QVERIFY(nimbrel::test::waitFor([&] { return requestsA.size() == 2; }));
    QVERIFY(!a->getQueuedForDownload());
    queue.scheduleDownloadAndParse(a, folder); // being exported: nothing
    QCOMPARE(queue.pendingCount(), 0);
    a->endDownload();
    QVERIFY(nimbrel::test::waitFor([&] { return queue.runningEntry() == nullptr; }));
    QCOMPARE(shownWaitingWhileRunning, QStringList{});
}

void TestLogCommandQueue::unscheduleAndClear()
{
    QObject owner;
    OrvDeviceLogEntry *a = deviceEntry(&owner, QStringLiteral("log[1]_M_2024-01-01_00-00-00.zlf"));
    OrvDeviceLogEntry *b = deviceEntry(&owner, QStringLiteral("log[2]_M_2024-01-01_00-00-01.zlf"));
    OrvDeviceLogEntry *c = deviceEntry(&owner, QStringLiteral("log[3]_M_2024-01-01_00-00-02.zlf"));
    LogCommandQueue queue;
    QSignalSpy done(&queue, &LogCommandQueue::queueComplete);
    queue.scheduleDownload(a);
    queue.scheduleDownload(b);
    queue.scheduleDownload(c);
    LogCommand *running = queue.runningCommand();
    QVERIFY(!queue.unschedule(running));
    QVERIFY(!queue.unschedule(a));
    QCOMPARE(queue.runningCommand(), running);
    QVERIFY(queue.unschedule(b));
    QVERIFY(nimbrel::test::waitFor([&] { return !b->getQueuedForDownload(); }));
    QCOMPARE(queue.pendingCount(), 1);

    queue.clearSchedule();
    QCOMPARE(queue.pendingCount(), 0);
    QCOMPARE(done.size(), 0);
    QVERIFY(nimbrel::test::waitFor([&] { return !c->getQueuedForDownload(); }));
    a->endDownload(); // the running command ends normally
    QVERIFY(nimbrel::test::waitFor([&] { return done.size() == 1; }));

    // The page goes (the window closes, another screen) while downloads wait: the rows, which
    // stay with the log library, no longer show them queued.
    {
        LogCommandQueue leaving;
        leaving.scheduleDownload(a);
        leaving.scheduleDownload(b);
        leaving.scheduleDownloadAndParse(c, QUrl::fromLocalFile(QDir::tempPath()));
        QVERIFY(b->getQueuedForDownload() && c->getQueuedForDownload()); // the premise
    }
    QVERIFY(!a->getQueuedForDownload() && !b->getQueuedForDownload()
            && !c->getQueuedForDownload());
}

// Every export asked for a row adds a command unless the same export (same file) waits or runs
// for it: behind a waiting or running download of the row, beside its export to another folder.
// A Download adds nothing to a row that has any command; the row's Cancel ends all that wait.
void TestLogCommandQueue::everyExportAskedIsKept()
{
    QObject owner;
    auto *a = new WatchedEntry(&owner, QStringLiteral("PT-1"),
                               OrvDeviceLogEntry::DeviceFile{
                                   QStringLiteral("log[1]_M_2024-01-01_00-00-00.zlf"), 4096 });
    auto *b = new WatchedEntry(&owner, QStringLiteral("PT-1"),
                               OrvDeviceLogEntry::DeviceFile{
                                   QStringLiteral("log[2]_M_2024-01-01_00-00-01.zlf"), 4096 });
    QCOMPARE(a->holds() + b->holds(), 0);
    const QUrl x = QUrl::fromLocalFile(QDir::temp().filePath(QStringLiteral("x")));
    const QUrl y = QUrl::fromLocalFile(QDir::temp().filePath(QStringLiteral("y")));
    LogCommandQueue queue;
    queue.scheduleDownload(a); // runs
    queue.scheduleDownload(b); // waits
    queue.scheduleDownloadAndParse(b, x); // behind its waiting download
    QCOMPARE(queue.pendingCount(), 2);
    queue.scheduleDownloadAndParse(b, x); // the same: nothing
    queue.scheduleDownload(b); // fetched already by what waits: nothing
    QCOMPARE(queue.pendingCount(), 2);
    queue.scheduleDownloadAndParse(b, y); // another folder
    queue.scheduleDownloadAndParse(a, x); // behind its running download
    QCOMPARE(queue.pendingCount(), 4);
    QVERIFY(a->getQueuedForDownload() && b->getQueuedForDownload());
    // The row's Cancel: everything that waits for b; a's waiting export stays.
    QVERIFY(queue.unschedule(b));
    QCOMPARE(queue.pendingCount(), 1);
    QVERIFY(nimbrel::test::waitFor([&] { return !b->getQueuedForDownload(); }));
    a->endDownload(); // the download failed: the export's turn, which asks for it again
    QVERIFY(nimbrel::test::waitFor([&] { return queue.runningEntry() == a; }));
    QCOMPARE(queue.pendingCount(), 0);
    queue.scheduleDownloadAndParse(a, x); // running: nothing
    QCOMPARE(queue.pendingCount(), 0);
    queue.scheduleDownloadAndParse(a, y); // running to another folder: waits to be written too
    QCOMPARE(queue.pendingCount(), 1);
    queue.clearSchedule();
    a->endDownload();
    QVERIFY(nimbrel::test::waitFor([&] { return queue.runningEntry() == nullptr; }));
    // Seven commands came and went (cancelled, cleared, run): none holds its row any more.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCOMPARE(a->holds(), 0);
    QCOMPARE(b->holds(), 0);
}

void TestLogCommandQueue::downloadAndParseOfLocalLog()
{
    const QDir root(nimbrel::test::testRoot());
    const QString path = root.filePath(QStringLiteral("log[4]_Rig_2026-12-10_12-30-05.zlf"));
    const auto made = nimbrel::test::runProcess(
        nimbrel::test::python(),
        { nimbrel::test::fixturePath(QStringLiteral("zlf_generator.py")), QStringLiteral("--log"),
          path, QStringLiteral("serial=PT-1"), QStringLiteral("logCount=4"),
          QStringLiteral("Date=2026-12-10"), QStringLiteral("Time=12:30:05"),
          QStringLiteral("fileName=log[4]_Rig_2026-12-10_12-30-05") });
    QCOMPARE(made.exitCode, 0);
    QObject owner;
    auto *local = new OrvDeviceLogEntry(&owner, QStringLiteral("PT-1"), path);
    OrvDeviceLogEntry *remote
        = deviceEntry(&owner, QStringLiteral("log[5]_M_2024-01-01_00-00-00.zlf"));
    QSignalSpy remoteRequests(remote, &OrvDeviceLogEntry::DownloadFromOrvDevice);
    QSignalSpy localRequests(local, &OrvDeviceLogEntry::DownloadFromOrvDevice);
    root.mkpath(QStringLiteral("out"));
    LogCommandQueue queue;
    queue.scheduleDownloadAndParse(local,
                                   QUrl::fromLocalFile(root.filePath(QStringLiteral("out"))));
    queue.scheduleDownload(remote);

    // The local log ends its command at once and the next download starts while it converts.
    QVERIFY(nimbrel::test::waitFor([&] { return remoteRequests.size() == 1; }));
    QCOMPARE(localRequests.size(), 0);
    const QString mat = root.filePath(QStringLiteral("out/log[4]_Rig_2026-12-10_12-30-05.zlf.mat"));
    QVERIFY(nimbrel::test::waitFor([&] { return !local->isConverting(); }, 20000));
    QVERIFY(QFile::exists(mat));
}

void TestLogCommandQueue::localCopyChangesWhileExportQueued_data()
{
    // "deleted": the export was asked for the entry's local copy, which the person deletes while
    // the export waits; "arrives": asked for a log only on the device, whose copy comes into the
    // library while the export waits; "downloaded": asked behind the row's own download, which
    // brings the copy whole (the device list then says the download ended).
    QTest::addColumn<QString>("change");
    QTest::addColumn<int>("conversions"); // started once the export's turn has come
    QTest::addColumn<QString>("told"); // "title|message", %1 the log, %2 its copy, %3 the MAT file
    QTest::newRow("copy deleted while queued")
        << QStringLiteral("deleted") << 0
        << QStringLiteral("Log conversion failed|The local copy of %1 at %2 was deleted before it "
                          "could be exported to Matlab, so it was not exported. Download and "
                          "export it again.");
    QTest::newRow("copy arrives while queued")
        << QStringLiteral("arrives") << 1 << QStringLiteral("Log file exported|Written to %3");
    QTest::newRow("copy brought by the row's download ahead of it")
        << QStringLiteral("downloaded") << 1
        << QStringLiteral("Log file exported|Written to %3");
}

// An export waiting behind a running download whose entry's local copy comes or goes meanwhile:
// nothing is converted while it waits. At its turn it exports the copy that is there, once and
// without fetching it again, or, when the copy was deleted, neither converts nor fetches (that
// would bring back what was just thrown away) and tells the person; the queue goes on.
void TestLogCommandQueue::localCopyChangesWhileExportQueued()
{
    QFETCH(QString, change);
    QFETCH(int, conversions);
    QFETCH(QString, told);
    const bool deleted = change == QLatin1String("deleted");
    const bool downloaded = change == QLatin1String("downloaded");
    ErrorHandler::instance()->clearNotifications();
    const QDir root(nimbrel::test::testRoot());
    QDir(root.filePath(QStringLiteral("out"))).removeRecursively();
    const QString name = QStringLiteral("log[4]_Rig_2026-12-10_12-30-05");
    const QString path = makeLocalLog(root, name);
    QObject owner;
    FakeTrash trash;
    // Also on the device, so that the row stays once its copy is gone.
    const OrvDeviceLogEntry::DeviceFile onDevice = deviceFileOf(path);
    OrvDeviceLogEntry *local = deleted
        ? new OrvDeviceLogEntry(&owner, QStringLiteral("PT-1"), path, &trash)
        : new OrvDeviceLogEntry(&owner, QStringLiteral("PT-1"), onDevice, &trash);
    if (deleted)
        local->updateFromDevice(&onDevice);
    QCOMPARE(local->hasLocalFile(), deleted); // the premise
    OrvDeviceLogEntry *running
        = deviceEntry(&owner, QStringLiteral("log[5]_M_2024-01-01_00-00-00.zlf"));
    QSignalSpy requests(local, &OrvDeviceLogEntry::DownloadFromOrvDevice);
    ParserWatch parsers;
    local->installEventFilter(&parsers);
    root.mkpath(QStringLiteral("out"));
    LogCommandQueue queue;
    QSignalSpy done(&queue, &LogCommandQueue::queueComplete);
    // Holds the queue: nobody answers its request (or only the test, for the row's own).
    queue.scheduleDownload(downloaded ? local : running);
    queue.scheduleDownloadAndParse(local,
                                   QUrl::fromLocalFile(root.filePath(QStringLiteral("out"))));
    QVERIFY(local->getQueuedForDownload());

    if (deleted)
        QVERIFY(local->removeLocalFile());
    else
        QVERIFY(local->attachLocalFile(path));
    if (downloaded) {
        // As the device list reports a whole download: the end is heard before the export's
        // turn, which comes from the event loop.
        local->setDownloadProgress(1);
        local->endDownload();
    } else {
        QCoreApplication::sendPostedEvents();
    }
    QCOMPARE(local->hasLocalFile(), !deleted); // the premise
    QCOMPARE(QFileInfo::exists(path), !deleted);
    QCOMPARE(parsers.made, 0); // nothing converted while it waits

    running->endDownload(); // the running download ends: the export's turn
    QVERIFY(nimbrel::test::waitFor([&] { return done.size() == 1; }));
    QCoreApplication::sendPostedEvents();
    QCOMPARE(requests.size(), downloaded ? 1 : 0);
    QCOMPARE(parsers.made, conversions);
    QVERIFY(nimbrel::test::waitFor([&] { return !local->isConverting(); }, 30000));
    QCOMPARE(local->hasLocalFile(), !deleted);
    const QString mat = root.filePath(QStringLiteral("out/") + name + QStringLiteral(".zlf.mat"));
    QCOMPARE(QFileInfo::exists(mat), conversions > 0);
    QStringList notices;
    for (AbstractNotification *notice : ErrorHandler::instance()->getNotificationList())
        notices << QStringLiteral("%1|%2").arg(notice->getTitle(), notice->getMessage());
    told.replace(QStringLiteral("%1"), name + QStringLiteral(".zlf"))
        .replace(QStringLiteral("%2"), path)
        .replace(QStringLiteral("%3"), mat);
    QCOMPARE(notices, QStringList{ told });
    ErrorHandler::instance()->clearNotifications();
}

// An export of a row's local copy waits; the person deletes that copy (the row stays: the device
// holds the log), then asks for the log again: its download, or the same export. The waiting
// export would fetch nothing, so it stands for neither: the log is fetched, and the export asked
// again is written. Only what was not done is told.
void TestLogCommandQueue::askedAgainAfterTheCopyWasDeleted_data()
{
    QTest::addColumn<bool>("exportAgain"); // else a download
    QTest::addColumn<bool>("deselected"); // then another device is selected before its turn
    QTest::addColumn<QStringList>("told"); // "title|message", %1 the log, %2 its copy, %3 the MAT
    QTest::addColumn<QString>("summary");
    QTest::newRow("download")
        << false << false
        << QStringList{ "Log conversion failed|The local copy of %1 at %2 was deleted before it "
                        "could be exported to Matlab, so it was not exported. Download and export "
                        "it again." }
        << QStringLiteral("1 queued log file was not downloaded or exported: the notifications "
                          "say why.");
    QTest::newRow("the same export")
        << true << false << QStringList{ "Log file exported|Written to %3" }
        << QStringLiteral("All queued log files are downloaded");
    // Asked again, it needs the device: it is named as the download it has become.
    QTest::newRow("the same export, then another device selected")
        << true << true
        << QStringList{ "Downloading log file failed|The queued download and export of %1 did not "
                        "run: its device is no longer the selected one. Ask for it again once its "
                        "device is selected." }
        << QString();
}

void TestLogCommandQueue::askedAgainAfterTheCopyWasDeleted()
{
    QFETCH(bool, exportAgain);
    QFETCH(bool, deselected);
    QFETCH(QStringList, told);
    QFETCH(QString, summary);
    ErrorHandler::instance()->clearNotifications();
    const QDir root(nimbrel::test::testRoot());
    const QUrl out = emptyOutFolder(root);
    const QString name = QStringLiteral("log[4]_Rig_2026-12-10_12-30-05");
    const QString path = makeLocalLog(root, name);
    QObject owner;
    FakeTrash trash;
    const OrvDeviceLogEntry::DeviceFile onDevice = deviceFileOf(path);
    auto *local = new OrvDeviceLogEntry(&owner, QStringLiteral("PT-1"), path, &trash);
    local->updateFromDevice(&onDevice);
    QStringList ran;
    int depth = 0;
    int maxDepth = 0;
    auto *running = new ScriptedCommand(&ran, &depth, &maxDepth, QStringLiteral("first"), 0);
    QSignalSpy requests(local, &OrvDeviceLogEntry::DownloadFromOrvDevice);
    LogCommandQueue queue;
    QSignalSpy done(&queue, &LogCommandQueue::queueComplete);
    queue.scheduleCommand(running); // holds the queue
    queue.scheduleDownloadAndParse(local, out);
    QVERIFY(local->removeLocalFile());
    QVERIFY(!local->hasLocalFile() && !local->removalRequested()); // the premise: the row stays
    if (exportAgain)
        queue.scheduleDownloadAndParse(local, out);
    else
        queue.scheduleDownload(local);
    QVERIFY(local->getQueuedForDownload());
    QStringList notices;
    auto readNotices = [&] {
        for (AbstractNotification *notice : ErrorHandler::instance()->getNotificationList())
            notices << QStringLiteral("%1|%2").arg(notice->getTitle(), notice->getMessage());
        for (QString &text : told) {
            text.replace(QStringLiteral("%1"), name + QStringLiteral(".zlf"))
                .replace(QStringLiteral("%2"), path)
                .replace(QStringLiteral("%3"),
                         root.filePath(QStringLiteral("out/") + name + QStringLiteral(".zlf.mat")));
        }
    };
    if (deselected) {
        queue.selectedDeviceChanged(QStringLiteral("PT-2"));
        QCOMPARE(queue.pendingCount(), 0);
        readNotices();
        QCOMPARE(notices, told);
        ErrorHandler::instance()->clearNotifications();
        return;
    }

    running->finish(true);
    QVERIFY2(nimbrel::test::waitFor([&] { return requests.size() == 1; }),
             "nothing fetched the log asked for again");
    // The device list brings the log whole.
    makeLocalLog(root, name);
    QVERIFY(local->attachLocalFile(path));
    local->setDownloadProgress(1);
    local->endDownload();
    QVERIFY(nimbrel::test::waitFor([&] { return done.size() == 1; }, 30000));
    QCOMPARE(requests.size(), 1);
    QVERIFY(local->hasLocalFile());
    const QString mat = root.filePath(QStringLiteral("out/") + name + QStringLiteral(".zlf.mat"));
    QCOMPARE(QFileInfo::exists(mat), exportAgain);
    readNotices();
    QCOMPARE(notices, told);
    QCOMPARE(queue.lastRunSummary(), summary);
    ErrorHandler::instance()->clearNotifications();
}

// An export of a log only on the device whose download does not bring it: the device list names
// the download; the export is named too (the MAT file asked for is not written), once, however
// the download ended.
void TestLogCommandQueue::exportWhoseDownloadDoesNotComeIsNamed_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<QString>("told"); // %1 the log, %2 the export folder
    const QString cut = QStringLiteral("%1 was not exported to %2: its download did not complete. "
                                       "Export it again.");
    const QString left = QStringLiteral("%1 was not exported to %2: it left the log list before "
                                        "its export to Matlab was written. Export it again.");
    QTest::newRow("cut off") << "cut" << cut;
    QTest::newRow("failed before the first chunk") << "failed" << cut;
    QTest::newRow("the row leaves with the link") << "link" << left;
    QTest::newRow("the row goes") << "delete" << left;
}

void TestLogCommandQueue::exportWhoseDownloadDoesNotComeIsNamed()
{
    QFETCH(QString, how);
    QFETCH(QString, told);
    ErrorHandler::instance()->clearNotifications();
    QObject list;
    const QString name = QStringLiteral("log[2]_Rig_2026-12-10_11-00-00.zlf");
    QPointer<OrvDeviceLogEntry> entry = deviceEntry(&list, name);
    QObject::connect(entry, &OrvDeviceLogEntry::RequestRemove, &list,
                     [](OrvDeviceLogEntry *self) { self->deleteLater(); });
    QSignalSpy asked(entry, &OrvDeviceLogEntry::DownloadFromOrvDevice);
    LogCommandQueue queue;
    QSignalSpy done(&queue, &LogCommandQueue::queueComplete);
    const QString folder = QDir(nimbrel::test::testRoot()).filePath(QStringLiteral("out"));
    queue.scheduleDownloadAndParse(entry, QUrl::fromLocalFile(folder));
    QCOMPARE(asked.size(), 1); // the premise: its download runs
    if (how == QLatin1String("cut")) {
        entry->setDownloadProgress(0.4f);
        entry->setDownloadProgress(0);
        entry->endDownload();
    } else if (how == QLatin1String("failed")) {
        entry->endDownload();
    } else if (how == QLatin1String("link")) {
        entry->setDownloadProgress(0.4f);
        entry->updateFromDevice(nullptr, OrvDeviceLogEntry::LeaveReason::LinkEnded);
    } else {
        delete entry;
    }
    QVERIFY(nimbrel::test::waitFor([&] { return done.size() == 1; }));
    QCoreApplication::sendPostedEvents();
    QCOMPARE(noticeTexts(),
             QStringList{
                 told.arg(name, folder + QStringLiteral("/") + name + QStringLiteral(".mat")) });
    QCOMPARE(queue.lastRunSummary(),
             QStringLiteral("1 queued log file was not downloaded or "
                            "exported: the notifications say why."));
    ErrorHandler::instance()->clearNotifications();
}

// A log whose download waits leaves the list: its command ends at once and the person is told
// (once; the link's end is named by the device list), and the download behind it still runs.
void TestLogCommandQueue::waitingLogLeavesTheList_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<QString>("told");
    QTest::newRow("device copy deleted")
        << "device"
        << "The queued download of %1 did not run: its copy on the device was deleted.";
    QTest::newRow("a listing without it")
        << "listing"
        << "The queued download of %1 did not run: the device no longer holds it.";
    QTest::newRow("the link ended") << "link"
                                    << "";
    // The device list names the downloads the link took off; it knows nothing of exports.
    QTest::newRow("the link ended, an export waiting")
        << "link-export"
        << "The queued download and export of %1 did not run: the connection to the device was "
           "lost.";
    QTest::newRow("its row deleted")
        << "delete"
        << "The queued download of %1 did not run: it left the log list.";
    // A log only in the library, exported: nothing was to be downloaded, and the notice says so.
    QTest::newRow("the local copy of a waiting export deleted")
        << "local"
        << "The queued export of %1 to Matlab did not run: its local copy was deleted.";
}

void TestLogCommandQueue::waitingLogLeavesTheList()
{
    QFETCH(QString, how);
    QFETCH(QString, told);
    ErrorHandler::instance()->clearNotifications();
    const bool local = how == QLatin1String("local");
    const bool exportIt = local || how == QLatin1String("link-export");
    QObject list;
    FakeTrash trash;
    OrvDeviceLogEntry *running
        = deviceEntry(&list, QStringLiteral("log[1]_Rig_2026-12-10_10-00-00.zlf"));
    const QString leavingName = QStringLiteral("log[2]_Rig_2026-12-10_11-00-00");
    QPointer<OrvDeviceLogEntry> leaving = local
        ? new OrvDeviceLogEntry(&list, QStringLiteral("PT-1"),
                                makeLocalLog(QDir(nimbrel::test::testRoot()), leavingName), &trash)
        : deviceEntry(&list, leavingName + QStringLiteral(".zlf"));
    OrvDeviceLogEntry *after
        = deviceEntry(&list, QStringLiteral("log[3]_Rig_2026-12-10_12-00-00.zlf"));
    // The list removes a row a turn after it asks, as the device log list does.
    QObject::connect(leaving, &OrvDeviceLogEntry::RequestRemove, &list,
                     [](OrvDeviceLogEntry *self) { self->deleteLater(); });
    QSignalSpy asked(after, &OrvDeviceLogEntry::DownloadFromOrvDevice);
    LogCommandQueue queue;
    QSignalSpy done(&queue, &LogCommandQueue::queueComplete);
    queue.scheduleDownload(running);
    if (exportIt)
        queue.scheduleDownloadAndParse(leaving, QUrl::fromLocalFile(QDir::tempPath()));
    else
        queue.scheduleDownload(leaving);
    queue.scheduleDownload(after);
    QCOMPARE(queue.pendingCount(), 2);
    const QString name = leavingName + QStringLiteral(".zlf");
    if (local)
        QVERIFY(leaving->removeLocalFile());
    else if (how == QLatin1String("device"))
        leaving->removeFileOnDevice();
    else if (how == QLatin1String("listing"))
        leaving->updateFromDevice(nullptr);
    else if (how.startsWith(QLatin1String("link")))
        leaving->updateFromDevice(nullptr, OrvDeviceLogEntry::LeaveReason::LinkEnded);
    else
        delete leaving;
    QVERIFY(nimbrel::test::waitFor([&] { return !leaving; }));
    QCOMPARE(queue.pendingCount(), 1);
    running->endDownload(); // the running download ends
    QVERIFY(nimbrel::test::waitFor([&] { return asked.size() == 1; }));
    QCOMPARE(queue.runningEntry(), after);
    after->endDownload();
    QVERIFY(nimbrel::test::waitFor([&] { return done.size() == 1; }));
    QStringList notices;
    for (AbstractNotification *notice : ErrorHandler::instance()->getNotificationList())
        notices << notice->getMessage();
    QCOMPARE(notices, told.isEmpty() ? QStringList() : QStringList{ told.arg(name) });
    ErrorHandler::instance()->clearNotifications();
}

// Two commands that end before the event loop turns (the second scheduled and ended at once):
// the queue says it is done once, not once per end (the page shows a tray message each time).
void TestLogCommandQueue::saysDoneOncePerRun()
{
    LogCommandQueue queue;
    QSignalSpy done(&queue, &LogCommandQueue::queueComplete);
    QStringList log;
    int depth = 0;
    int maxDepth = 0;
    auto *first = new ScriptedCommand(&log, &depth, &maxDepth, QStringLiteral("first"), 0);
    queue.scheduleCommand(first);
    first->finish();
    queue.scheduleCommand(
        new ScriptedCommand(&log, &depth, &maxDepth, QStringLiteral("second"), 1));
    QCOMPARE(log, (QStringList{ "first", "second" }));
    QVERIFY(nimbrel::test::waitFor([&] { return done.size() > 0; }));
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    QCOMPARE(done.size(), 1);
    QCOMPARE(queue.runningCommand(), nullptr);
}

void TestLogCommandQueue::runSummarySaysWhatWasNotDone_data()
{
    // How each of three commands ends: "ok", "failed" (it ran and did not do it), "cancelled" by
    // the person while it waited, "gone" (its log left the list while it waited).
    QTest::addColumn<QStringList>("ends");
    QTest::addColumn<QString>("summary");
    const QString all = QStringLiteral("All queued log files are downloaded");
    QTest::newRow("all done") << QStringList{ "ok", "ok", "ok" } << all;
    QTest::newRow("one failed") << QStringList{ "ok", "failed", "ok" }
                                << "1 queued log file was not downloaded or exported: the "
                                   "notifications say why.";
    QTest::newRow("the first failed, one gone")
        << QStringList{ "failed", "ok", "gone" }
        << "2 queued log files were not downloaded or exported: the notifications say why.";
    // Withdrawn, not failed: the person knows.
    QTest::newRow("one cancelled") << QStringList{ "ok", "cancelled", "ok" } << all;
    // The row of the download with the device leaves ("Delete Device copy"): the log did not come.
    QTest::newRow("the running one's row leaves")
        << QStringList{ "leaves", "ok", "ok" }
        << "1 queued log file was not downloaded or exported: the notifications say why.";
}

// The page's tray message after a run says "all downloaded" only when every command did what it
// was asked; otherwise how many did not. The next run is counted afresh.
void TestLogCommandQueue::runSummarySaysWhatWasNotDone()
{
    QFETCH(QStringList, ends);
    QFETCH(QString, summary);
    ErrorHandler::instance()->clearNotifications();
    LogCommandQueue queue;
    QSignalSpy done(&queue, &LogCommandQueue::queueComplete);
    QStringList log;
    int depth = 0;
    int maxDepth = 0;
    // A command whose log leaves the list is a real download; the others are scripted.
    QObject list;
    QPointer<OrvDeviceLogEntry> entry
        = deviceEntry(&list, QStringLiteral("log[1]_Rig_2026-12-10_10-00-00.zlf"));
    QList<ScriptedCommand *> scripted;
    for (int i = 0; i < ends.size(); ++i) {
        scripted << nullptr;
        if (ends[i] == QLatin1String("leaves")) {
            queue.scheduleDownload(entry);
            QCOMPARE(queue.runningEntry(), entry.data()); // the premise: it runs
            entry->removeFileOnDevice();
            continue;
        }
        if (ends[i] == QLatin1String("gone")) {
            queue.scheduleDownload(entry);
            continue;
        }
        scripted[i] = new ScriptedCommand(&log, &depth, &maxDepth, QString::number(i), 0);
        queue.scheduleCommand(scripted[i]);
    }
    for (int i = 0; i < ends.size(); ++i) {
        if (ends[i] == QLatin1String("cancelled")) {
            QVERIFY(queue.unschedule(static_cast<LogCommand *>(scripted[i])));
        } else if (ends[i] == QLatin1String("gone")) {
            QVERIFY(queue.isScheduled(entry)); // the premise: it waits
            delete entry;
        }
    }
    int ran = 0;
    for (int i = 0; i < ends.size(); ++i) {
        if (!scripted[i] || ends[i] == QLatin1String("cancelled"))
            continue;
        ++ran;
        QVERIFY(nimbrel::test::waitFor([&] { return log.size() == ran; }));
        scripted[i]->finish(ends[i] == QLatin1String("ok"));
    }
    QVERIFY(nimbrel::test::waitFor([&] { return done.size() == 1; }));
    QCOMPARE(queue.lastRunSummary(), summary);

    // A later run that goes well says so.
    auto *next = new ScriptedCommand(&log, &depth, &maxDepth, QStringLiteral("next"), 1);
    queue.scheduleCommand(next);
    QVERIFY(nimbrel::test::waitFor([&] { return done.size() == 2; }));
    QCOMPARE(queue.lastRunSummary(), QStringLiteral("All queued log files are downloaded"));
    ErrorHandler::instance()->clearNotifications();
}

// The page works with another device (or none): the waiting downloads of the device it left end
// and the person is told once, naming them; an export of a local copy needs no device and runs;
// the running download goes on; the new device's own waiting downloads stay.
void TestLogCommandQueue::selectedDeviceChangeEndsWhatCannotRun()
{
    ErrorHandler::instance()->clearNotifications();
    const QDir root(nimbrel::test::testRoot());
    emptyOutFolder(root);
    const QString localName = QStringLiteral("log[4]_Rig_2026-12-10_12-30-05");
    QObject owner;
    auto *local
        = new OrvDeviceLogEntry(&owner, QStringLiteral("PT-1"), makeLocalLog(root, localName));
    OrvDeviceLogEntry *running
        = deviceEntry(&owner, QStringLiteral("log[1]_Rig_2026-12-10_10-00-00.zlf"));
    OrvDeviceLogEntry *b
        = deviceEntry(&owner, QStringLiteral("log[2]_Rig_2026-12-10_11-00-00.zlf"));
    OrvDeviceLogEntry *c
        = deviceEntry(&owner, QStringLiteral("log[3]_Rig_2026-12-10_11-30-00.zlf"));
    OrvDeviceLogEntry *other = deviceEntry(
        &owner, QStringLiteral("log[9]_Rig_2026-12-10_13-00-00.zlf"), QStringLiteral("PT-2"));
    QSignalSpy localRequests(local, &OrvDeviceLogEntry::DownloadFromOrvDevice);
    ParserWatch parsers;
    local->installEventFilter(&parsers);
    LogCommandQueue queue;
    QSignalSpy done(&queue, &LogCommandQueue::queueComplete);
    queue.scheduleDownload(running);
    queue.scheduleDownload(b);
    queue.scheduleDownloadAndParse(local,
                                   QUrl::fromLocalFile(root.filePath(QStringLiteral("out"))));
    queue.scheduleDownloadAndParse(c, QUrl::fromLocalFile(root.filePath(QStringLiteral("out"))));
    queue.scheduleDownload(other);
    QCOMPARE(queue.pendingCount(), 4);

    queue.selectedDeviceChanged(QStringLiteral("PT-2"));
    QCOMPARE(queue.pendingCount(), 2);
    QCOMPARE(noticeTexts(),
             QStringList{ "The queued downloads and exports of log[2]_Rig_2026-12-10_11-00-00.zlf "
                          "and log[3]_Rig_2026-12-10_11-30-00.zlf did not run: their device is no "
                          "longer the selected one. Ask for them again once their device is "
                          "selected." });
    QVERIFY(!b->getQueuedForDownload() && !c->getQueuedForDownload());
    QVERIFY(local->getQueuedForDownload() && other->getQueuedForDownload());
    QCOMPARE(queue.runningEntry(), running);
    ErrorHandler::instance()->clearNotifications();

    queue.selectedDeviceChanged(QString()); // none: the other device's download cannot run
    QCOMPARE(noticeTexts(),
             QStringList{ "The queued download of log[9]_Rig_2026-12-10_13-00-00.zlf did not run: "
                          "its device is no longer the selected one. Ask for it again once its "
                          "device is selected." });
    QCOMPARE(queue.pendingCount(), 1);

    running->endDownload();
    QVERIFY(nimbrel::test::waitFor([&] { return done.size() == 1; }));
    QCOMPARE(localRequests.size(), 0);
    QCOMPARE(parsers.made, 1); // the local copy was exported
    QVERIFY(nimbrel::test::waitFor([&] { return !local->isConverting(); }, 30000));
    QCOMPARE(queue.lastRunSummary(),
             QStringLiteral("4 queued log files were not downloaded or exported: the "
                            "notifications say why."));
    ErrorHandler::instance()->clearNotifications();
}

// The commands a change of the selected device ends are told in one notice that names each log
// once, and names the export of a log whose download and export both waited.
void TestLogCommandQueue::selectedDeviceChangeNamesEachLogOnce_data()
{
    QTest::addColumn<QStringList>("asked"); // "d<log>" a download, "e<log>" an export
    QTest::addColumn<QString>("told");
    QTest::newRow("one log, its download and export")
        << QStringList{ "d2", "e2" }
        << "The queued download and export of log[2]_Rig_2026-12-10_11-00-00.zlf did not run: its "
           "device is no longer the selected one. Ask for it again once its device is selected.";
    QTest::newRow("two logs, one with a download and an export")
        << QStringList{ "d2", "e2", "d3" }
        << "The queued downloads and exports of log[2]_Rig_2026-12-10_11-00-00.zlf and "
           "log[3]_Rig_2026-12-10_11-30-00.zlf did not run: their device is no longer the "
           "selected one. Ask for them again once their device is selected.";
}

void TestLogCommandQueue::selectedDeviceChangeNamesEachLogOnce()
{
    QFETCH(QStringList, asked);
    QFETCH(QString, told);
    ErrorHandler::instance()->clearNotifications();
    QObject owner;
    OrvDeviceLogEntry *running
        = deviceEntry(&owner, QStringLiteral("log[1]_Rig_2026-12-10_10-00-00.zlf"));
    OrvDeviceLogEntry *logs[] = {
        deviceEntry(&owner, QStringLiteral("log[2]_Rig_2026-12-10_11-00-00.zlf")),
        deviceEntry(&owner, QStringLiteral("log[3]_Rig_2026-12-10_11-30-00.zlf")),
    };
    LogCommandQueue queue;
    queue.scheduleDownload(running);
    for (const QString &ask : std::as_const(asked)) {
        OrvDeviceLogEntry *entry = logs[ask.mid(1).toInt() - 2];
        if (ask.startsWith(u'd'))
            queue.scheduleDownload(entry);
        else
            queue.scheduleDownloadAndParse(entry, QUrl::fromLocalFile(QDir::tempPath()));
    }
    QCOMPARE(queue.pendingCount(), asked.size()); // the premise: each waits
    queue.selectedDeviceChanged(QStringLiteral("PT-2"));
    QCOMPARE(queue.pendingCount(), 0);
    QCOMPARE(noticeTexts(), QStringList{ told });
    ErrorHandler::instance()->clearNotifications();
}

// Export on a row whose device copy was just deleted (it leaves when the event loop turns), or
// "Download all selected" with it among them: nothing is asked of the device, the person is told
// once why, and the queue goes on with the others.
void TestLogCommandQueue::askedForALeavingRow()
{
    ErrorHandler::instance()->clearNotifications();
    QObject list;
    QPointer<OrvDeviceLogEntry> leaving
        = deviceEntry(&list, QStringLiteral("log[2]_Rig_2026-12-10_11-00-00.zlf"));
    OrvDeviceLogEntry *other
        = deviceEntry(&list, QStringLiteral("log[3]_Rig_2026-12-10_12-00-00.zlf"));
    QObject::connect(leaving, &OrvDeviceLogEntry::RequestRemove, &list,
                     [](OrvDeviceLogEntry *self) { self->deleteLater(); });
    QSignalSpy asked(leaving, &OrvDeviceLogEntry::DownloadFromOrvDevice);
    QSignalSpy otherAsked(other, &OrvDeviceLogEntry::DownloadFromOrvDevice);
    LogCommandQueue queue;
    QSignalSpy done(&queue, &LogCommandQueue::queueComplete);
    leaving->removeFileOnDevice();
    queue.scheduleDownloadAndParse(leaving, QUrl::fromLocalFile(QDir::tempPath()));
    queue.scheduleDownload(other);
    QCOMPARE(asked.size(), 0);
    QCOMPARE(otherAsked.size(), 1);
    QVERIFY(nimbrel::test::waitFor([&] { return !leaving; }));
    QCOMPARE(
        noticeTexts(),
        QStringList{ "The queued download and export of log[2]_Rig_2026-12-10_11-00-00.zlf did "
                     "not run: its copy on the device was deleted." });
    other->endDownload();
    QVERIFY(nimbrel::test::waitFor([&] { return done.size() == 1; }));

    // Asked alone, with nothing else in the queue: a run of its own, which says so once.
    QPointer<OrvDeviceLogEntry> alone
        = deviceEntry(&list, QStringLiteral("log[4]_Rig_2026-12-10_13-00-00.zlf"));
    alone->removeFileOnDevice();
    queue.scheduleDownload(alone);
    QVERIFY(nimbrel::test::waitFor([&] { return done.size() == 2; }));
    QCOMPARE(queue.lastRunSummary(), QStringLiteral("1 queued log file was not downloaded or "
                                                    "exported: the notifications say why."));
    QCOMPARE(queue.pendingCount(), 0);
    QCOMPARE(queue.runningEntry(), nullptr);
    ErrorHandler::instance()->clearNotifications();
}

// Exports of one log whose conversion has not ended (it waits its turn behind another log's on
// the shared thread, progress 0): the second, to another folder, waits for the first and is
// written too; the run's summary comes once both conversions have ended, and counts one that
// failed (its folder removed meanwhile). The next download does not wait for them. A copy deleted
// while they wait is written by neither: the second, whose conversion had not started, says the
// copy was deleted rather than start one on a file that is gone.
void TestLogCommandQueue::exportWhileItsConversionRuns_data()
{
    QTest::addColumn<bool>("secondFolderGoes");
    QTest::addColumn<bool>("copyGoes");
    QTest::addColumn<bool>("rowGoes");
    QTest::addColumn<QString>("summary");
    QTest::newRow("both written") << false << false << false
                                  << QStringLiteral("All queued log files are downloaded");
    QTest::newRow("the second folder removed")
        << true << false << false
        << QStringLiteral("1 queued log file was not downloaded or exported: the notifications "
                          "say why.");
    QTest::newRow("the copy deleted")
        << false << true << false
        << QStringLiteral("2 queued log files were not downloaded or exported: the "
                          "notifications say why.");
    // Its conversions go with it: the run still ends, and says so.
    QTest::newRow("the row goes") << false << false << true
                                  << QStringLiteral(
                                         "2 queued log files were not downloaded or exported: the "
                                         "notifications say why.");
}

void TestLogCommandQueue::exportWhileItsConversionRuns()
{
    QFETCH(bool, secondFolderGoes);
    QFETCH(bool, copyGoes);
    QFETCH(bool, rowGoes);
    QFETCH(QString, summary);
    ErrorHandler::instance()->clearNotifications();
    const QDir root(nimbrel::test::testRoot());
    for (const QString &folder : { QStringLiteral("first"), QStringLiteral("second") }) {
        QDir(root.filePath(folder)).removeRecursively();
        root.mkpath(folder);
    }
    const QString name = QStringLiteral("log[4]_Rig_2026-12-10_12-30-05");
    QObject owner;
    QPointer<OrvDeviceLogEntry> local
        = new OrvDeviceLogEntry(&owner, QStringLiteral("PT-1"), makeLocalLog(root, name));
    QStringList ran;
    int depth = 0;
    int maxDepth = 0;
    auto *next = new ScriptedCommand(&ran, &depth, &maxDepth, QStringLiteral("next"), 0);
    QSignalSpy converting(local, &OrvDeviceLogEntry::convertingChanged);
    // Another log's conversion holds the shared thread.
    QSemaphore held;
    QObject onConversionThread;
    onConversionThread.moveToThread(LogConversionThread::shared());
    QMetaObject::invokeMethod(&onConversionThread, [&held] { held.acquire(); });
    const auto release = qScopeGuard([&] {
        held.release();
        QMetaObject::invokeMethod(
            &onConversionThread,
            [&] { onConversionThread.moveToThread(QCoreApplication::instance()->thread()); },
            Qt::BlockingQueuedConnection);
    });

    LogCommandQueue queue;
    QSignalSpy done(&queue, &LogCommandQueue::queueComplete);
    queue.scheduleDownloadAndParse(local,
                                   QUrl::fromLocalFile(root.filePath(QStringLiteral("first"))));
    QVERIFY(nimbrel::test::waitFor([&] { return local->isConverting(); }));
    queue.scheduleDownloadAndParse(local,
                                   QUrl::fromLocalFile(root.filePath(QStringLiteral("second"))));
    queue.scheduleCommand(next);
    // The conversions do not hold the queue.
    QVERIFY(nimbrel::test::waitFor([&] { return ran.size() == 1; }));
    next->finish(true);
    QVERIFY(nimbrel::test::waitFor(
        [&] { return queue.runningEntry() == nullptr && queue.pendingCount() == 0; }));
    QCoreApplication::sendPostedEvents();
    QCOMPARE(done.size(), 0); // two conversions still to end
    QCOMPARE(converting.size(), 1);
    if (secondFolderGoes)
        QVERIFY(QDir(root.filePath(QStringLiteral("second"))).removeRecursively());
    if (copyGoes) {
        QVERIFY(QFile::remove(local->localFileUrl().toLocalFile()));
        QVERIFY(!local->hasLocalFile()); // the premise
    }

    if (rowGoes)
        delete local;

    held.release();
    QVERIFY(nimbrel::test::waitFor([&] { return done.size() == 1; }, 30000));
    QCOMPARE(queue.lastRunSummary(), summary);
    const QString file = name + QStringLiteral(".zlf.mat");
    if (rowGoes) {
        QCOMPARE(noticeTexts().filter(QStringLiteral("it left the log list")).size(), 2);
        QVERIFY(!QFileInfo::exists(root.filePath(QStringLiteral("first/")) + file));
        // The next run is told too.
        auto *later = new ScriptedCommand(&ran, &depth, &maxDepth, QStringLiteral("later"), 1);
        queue.scheduleCommand(later);
        QVERIFY(nimbrel::test::waitFor([&] { return done.size() == 2; }));
        QCOMPARE(queue.lastRunSummary(), QStringLiteral("All queued log files are downloaded"));
        ErrorHandler::instance()->clearNotifications();
        return;
    }
    QVERIFY(!local->isConverting());
    QCOMPARE(converting.size(), copyGoes ? 2 : 4); // one after the other
    QCOMPARE(QFileInfo::exists(root.filePath(QStringLiteral("first/")) + file), !copyGoes);
    QCOMPARE(QFileInfo::exists(root.filePath(QStringLiteral("second/")) + file),
             !secondFolderGoes && !copyGoes);
    // "The notifications say why": the conversion's own notice, before the summary.
    int failures = 0;
    for (AbstractNotification *notice : ErrorHandler::instance()->getNotificationList())
        failures += notice->getLevel() != nimbrel::Info;
    QCOMPARE(failures, secondFolderGoes ? 1 : copyGoes ? 2 : 0);
    if (copyGoes) {
        QVERIFY2(noticeTexts().contains(QStringLiteral(
                     "The local copy of %1 at %2 was deleted before it could be exported to "
                     "Matlab, so it was not exported. Download and export it again.")
                                            .arg(local->deviceFileName(),
                                                 local->localFileUrl().toLocalFile())),
                 qPrintable(noticeTexts().join(u'\n')));
    }
    QCoreApplication::sendPostedEvents();
    QCOMPARE(done.size(), 1);
    ErrorHandler::instance()->clearNotifications();
}

QTEST_GUILESS_MAIN(TestLogCommandQueue)
#include "tst_logCommandQueue.moc"
