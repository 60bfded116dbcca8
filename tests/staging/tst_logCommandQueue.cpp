// The log download queue: one command at a time, oldest first; each command ends once; the next
// starts from the event loop; download commands end on what their entry reports.

#include "ErrorHandler.h"
#include "LogCommandQueue.h"
#include "LogDownloadAndParseCommand.h"
#include "LogDownloadCommand.h"
#include "OrvDeviceLogEntry.h"
#include "TestSupport.h"
#include "Trash.h"

#include <QDir>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>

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
    void finish() { emit complete(); }

private:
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

OrvDeviceLogEntry *deviceEntry(QObject *parent, const QString &name)
{
    return new OrvDeviceLogEntry(parent, QStringLiteral("PT-1"),
                                 OrvDeviceLogEntry::DeviceFile{ name, 4096 });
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
    void downloadAndParseOfLocalLog();
    void localCopyChangesWhileExportQueued_data();
    void localCopyChangesWhileExportQueued();
    void waitingLogLeavesTheList_data();
    void waitingLogLeavesTheList();
    void saysDoneOncePerRun();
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
    // it has a local file now.
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<int>("endsAfter"); // step index after which the command has ended, -1 never
    QTest::newRow("finished, then local") << QStringList{ "p0.5", "p1", "L1" } << 2;
    QTest::newRow("local, then finished") << QStringList{ "p0.5", "L1", "p1" } << 2;
    QTest::newRow("failed: progress back to 0") << QStringList{ "p0.3", "p0" } << 1;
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
    queue.scheduleDownload(b);
    QCOMPARE(queue.runningEntry(), b);
    queue.scheduleDownload(a);
    queue.scheduleDownload(a); // pending already: nothing
    QCOMPARE(queue.pendingCount(), 1);
    b->setDownloadProgress(0);
    QVERIFY(nimbrel::test::waitFor([&] { return requestsA.size() == 1; }));
    // Rows read the running entry to stop offering a cancel for it.
    QCOMPARE(queue.runningEntry(), a);
    QCOMPARE(queue.property("runningEntry").value<OrvDeviceLogEntry *>(), a);
    QCOMPARE(running.size(), 3); // b, none, a
    queue.scheduleDownload(a); // running: a second command
    QCOMPARE(queue.pendingCount(), 1);
    QVERIFY(a->getQueuedForDownload());
    a->setDownloadProgress(0);
    QVERIFY(nimbrel::test::waitFor([&] { return requestsA.size() == 2; }));
    a->setDownloadProgress(0);
    QVERIFY(nimbrel::test::waitFor([&] { return queue.runningEntry() == nullptr; }));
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
    a->setDownloadProgress(0); // the running command ends normally
    QVERIFY(nimbrel::test::waitFor([&] { return done.size() == 1; }));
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
    // library while the export waits.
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
    ErrorHandler::instance()->clearNotifications();
    const QDir root(nimbrel::test::testRoot());
    QDir(root.filePath(QStringLiteral("out"))).removeRecursively();
    const QString name = QStringLiteral("log[4]_Rig_2026-12-10_12-30-05");
    const QString path = makeLocalLog(root, name);
    QObject owner;
    FakeTrash trash;
    // Also on the device, so that the row stays once its copy is gone.
    const OrvDeviceLogEntry::DeviceFile onDevice{ name + QStringLiteral(".zlf"),
                                                  QFileInfo(path).size() };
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
    queue.scheduleDownload(running); // holds the queue: nobody answers its request
    queue.scheduleDownloadAndParse(local,
                                   QUrl::fromLocalFile(root.filePath(QStringLiteral("out"))));
    QVERIFY(local->getQueuedForDownload());

    if (deleted)
        QVERIFY(local->removeLocalFile());
    else
        QVERIFY(local->attachLocalFile(path));
    QCOMPARE(local->hasLocalFile(), !deleted); // the premise
    QCOMPARE(QFileInfo::exists(path), !deleted);
    QCoreApplication::sendPostedEvents();
    QCOMPARE(parsers.made, 0); // nothing converted while it waits

    running->setDownloadProgress(0); // the running download ends: the export's turn
    QVERIFY(nimbrel::test::waitFor([&] { return done.size() == 1; }));
    QCoreApplication::sendPostedEvents();
    QCOMPARE(requests.size(), 0);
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

// A log whose download waits leaves the list: its command ends at once and the person is told
// (once; the link's end is named by the device list), and the download behind it still runs.
void TestLogCommandQueue::waitingLogLeavesTheList_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<QString>("told");
    QTest::newRow("device copy deleted")
        << "device" << "The queued download of %1 did not run: its copy on the device was deleted.";
    QTest::newRow("a listing without it")
        << "listing" << "The queued download of %1 did not run: the device no longer holds it.";
    QTest::newRow("the link ended") << "link" << "";
    QTest::newRow("its row deleted") << "delete"
                                     << "The queued download of %1 did not run: it left the log list.";
}

void TestLogCommandQueue::waitingLogLeavesTheList()
{
    QFETCH(QString, how);
    QFETCH(QString, told);
    ErrorHandler::instance()->clearNotifications();
    QObject list;
    OrvDeviceLogEntry *running = deviceEntry(&list, QStringLiteral("log[1]_Rig_2026-12-10_10-00-00.zlf"));
    QPointer<OrvDeviceLogEntry> leaving
        = deviceEntry(&list, QStringLiteral("log[2]_Rig_2026-12-10_11-00-00.zlf"));
    OrvDeviceLogEntry *after = deviceEntry(&list, QStringLiteral("log[3]_Rig_2026-12-10_12-00-00.zlf"));
    // The list removes a row a turn after it asks, as the device log list does.
    QObject::connect(leaving, &OrvDeviceLogEntry::RequestRemove, &list,
                     [](OrvDeviceLogEntry *self) { self->deleteLater(); });
    QSignalSpy asked(after, &OrvDeviceLogEntry::DownloadFromOrvDevice);
    LogCommandQueue queue;
    QSignalSpy done(&queue, &LogCommandQueue::queueComplete);
    queue.scheduleDownload(running);
    queue.scheduleDownload(leaving);
    queue.scheduleDownload(after);
    QCOMPARE(queue.pendingCount(), 2);
    const QString name = leaving->deviceFileName();
    if (how == QLatin1String("device"))
        leaving->removeFileOnDevice();
    else if (how == QLatin1String("listing"))
        leaving->updateFromDevice(nullptr);
    else if (how == QLatin1String("link"))
        leaving->updateFromDevice(nullptr, OrvDeviceLogEntry::LeaveReason::LinkEnded);
    else
        delete leaving;
    QVERIFY(nimbrel::test::waitFor([&] { return !leaving; }));
    QCOMPARE(queue.pendingCount(), 1);
    running->setDownloadProgress(0); // the running download ends
    QVERIFY(nimbrel::test::waitFor([&] { return asked.size() == 1; }));
    QCOMPARE(queue.runningEntry(), after);
    after->setDownloadProgress(0);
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
    queue.scheduleCommand(new ScriptedCommand(&log, &depth, &maxDepth, QStringLiteral("second"), 1));
    QCOMPARE(log, (QStringList{ "first", "second" }));
    QVERIFY(nimbrel::test::waitFor([&] { return done.size() > 0; }));
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    QCOMPARE(done.size(), 1);
    QCOMPARE(queue.runningCommand(), nullptr);
}

QTEST_GUILESS_MAIN(TestLogCommandQueue)
#include "tst_logCommandQueue.moc"
