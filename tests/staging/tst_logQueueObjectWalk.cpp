// Every order of up to three of the events around the log download queue of the Data Grabber
// page, each followed by the device serving all it holds, driving the real queue, log library,
// device log list and log entries, wired as the page wires them, with a scripted device behind a
// real file-control channel; each state checked against the walk's own record (QueueObjectWalk.h,
// QueueObjectWorld.h). The model walk (tst_logQueueWalk) walks the queue's rules with a model of
// the rest; this one finds what lies in the wiring between them.

#include "LogCommandQueue.h"
#include "LogDownloader.h"
#include "OrvDeviceLogEntry.h"
#include "OrvDeviceLogProducer.h"
#include "PageCallScan.h"
#include "QueueObjectWalk.h"
#include "TestSupport.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QMetaMethod>
#include <QRegularExpression>
#include <QSet>
#include <QStorageInfo>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

// Three events, each state then walked on by the device serving all it holds, reach every fault
// this walk was written for; a world costs some milliseconds with the sanitizers (every state is
// replayed from the start), and the walk stays inside half a minute.
constexpr int kDepth = 3;

struct LogShape
{
    const char *name;
    int counter;
    const char *date;
    const char *time;
};
const LogShape kShapes[objectwalk::kLogs] = {
    { "log[1]_Rig_A_2026-12-10_12-30-05", 1, "2026-12-10", "12:30:05" },
    { "log[2]_Rig_A_2026-12-11_08-00-00", 2, "2026-12-11", "08:00:00" },
    { "log[3]_Rig_A_2026-12-12_09-15-00", 3, "2026-12-12", "09:15:00" },
};

} // namespace

class TestLogQueueObjectWalk : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void everyOrderKeepsTheQueueSound();
    void inBrief_data();
    void inBrief();
    void everyPageCallIsWired_data();
    void everyPageCallIsWired();

private:
    objectwalk::LogSet m_logs;
    std::unique_ptr<QTemporaryDir> m_shm;
    QString m_scratch;
};

// The logs, made once: small logs of this device (8 KiB each), named as the device names them.
void TestLogQueueObjectWalk::initTestCase()
{
    // Thousands of worlds: the program's own log lines would bury the walk's findings (and
    // exceed the test's limit of messages).
    QLoggingCategory::setFilterRules(
        QStringLiteral("App.*=false\nStaging.*=false\nDevice.*=false"));
    const QString dir = QDir(nimbrel::test::testRoot()).filePath(QStringLiteral("logs"));
    QVERIFY(QDir().mkpath(dir));
    // Every download is synced to disk when it is committed (platform::commitSaveFile): the
    // worlds live on a tmpfs where there is one, in a folder of this test's own that goes with
    // it; on a disk the walk takes about twice as long.
    if (QStorageInfo(QStringLiteral("/dev/shm")).fileSystemType() == "tmpfs") {
        m_shm
            = std::make_unique<QTemporaryDir>(QStringLiteral("/dev/shm/nimbrel-queue-walk-XXXXXX"));
        if (!m_shm->isValid())
            m_shm.reset();
    }
    m_scratch = m_shm ? m_shm->path()
                      : QDir(nimbrel::test::testRoot()).filePath(QStringLiteral("worlds"));
    QVERIFY(QDir().mkpath(m_scratch));
    for (int i = 0; i < objectwalk::kLogs; ++i) {
        const LogShape &shape = kShapes[i];
        const QString path = QDir(dir).filePath(QLatin1String(shape.name) + QStringLiteral(".zlf"));
        const auto made = nimbrel::test::runProcess(
            nimbrel::test::python(),
            { nimbrel::test::fixturePath(QStringLiteral("zlf_generator.py")),
              QStringLiteral("--log"), path, QStringLiteral("serial=") + objectwalk::kSerial,
              QStringLiteral("logCount=%1").arg(shape.counter),
              QStringLiteral("Date=") + QLatin1String(shape.date),
              QStringLiteral("Time=") + QLatin1String(shape.time),
              QStringLiteral("fileName=") + QLatin1String(shape.name) });
        QVERIFY2(made.finished && made.exitCode == 0, made.err.constData());
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        m_logs.names[i] = QFileInfo(path).fileName();
        m_logs.bytes[i] = file.readAll();
        QVERIFY(m_logs.bytes[i].size() > 1024);
        m_logs.seconds[i]
            = QDateTime::fromString(QLatin1String(shape.date) + u' ' + QLatin1String(shape.time),
                                    QStringLiteral("yyyy-MM-dd hh:mm:ss"))
                  .toSecsSinceEpoch();
    }
}

void TestLogQueueObjectWalk::everyOrderKeepsTheQueueSound()
{
    // A deeper walk by hand: NIMBREL_QUEUE_WALK_DEPTH=4 (some minutes).
    const int depth = qEnvironmentVariableIsSet("NIMBREL_QUEUE_WALK_DEPTH")
        ? qEnvironmentVariableIntValue("NIMBREL_QUEUE_WALK_DEPTH")
        : kDepth;
    objectwalk::World::requestsJudged() = 0;
    const objectwalk::Result result = objectwalk::walk(m_logs, m_scratch, depth);
    qInfo("%d events, %d rows, up to %d clicks asking the queue (\"Download all selected "
          "files\" asks for every row); %d states, %d worlds, %d steps, depth %d, %lld ms; "
          "%d requests judged by the world at the ends of runs",
          result.events, objectwalk::kLogs, objectwalk::kAsks, result.states, result.worlds,
          result.steps, result.depth, result.milliseconds, objectwalk::World::requestsJudged());
    // The requests were judged: a walk whose runs never end would judge none.
    QVERIFY(objectwalk::World::requestsJudged() > result.states);
    QStringList found;
    for (const auto &[fault, path] : result.faults) {
        found << fault + QStringLiteral("\n    after: ") + path.join(QStringLiteral(" -> "));
        qWarning().noquote() << found.last();
    }
    for (const QString &path : result.unstable)
        qWarning().noquote() << "replayed differently:" << path;
    QVERIFY2(result.unstable.isEmpty(), "the walk's replay is not deterministic");
    QVERIFY2(
        result.faults.isEmpty(),
        qPrintable(QString::number(result.faults.size()) + QStringLiteral(" shapes of fault")));
    // The walk went somewhere: a broken start would be "sound" too.
    QVERIFY2(result.states > 300, qPrintable(QString::number(result.states)));
    QCOMPARE(result.depth, depth);
}

// Orders spelled out with what the sound program does with them, so that a fault shows by name
// here and not only in the walk. "(idle)": the event loop turns until nothing is posted; "(the
// device serves all)": the device answers every request in turn, each download whole.
void TestLogQueueObjectWalk::inBrief_data()
{
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QString>("expect"); // a pattern of the outcome
    QTest::newRow("two downloads, served")
        << QStringList{ "Download a", "Download b", "(the device serves all)" }
        << "downloaded:abc exported: told: tray:all";
    // The run is complete once its conversion has written the file, not before.
    QTest::newRow("export of the local copy")
        << QStringList{ "Export c", "(idle)" } << "downloaded:c exported:c told: tray:none";
    QTest::newRow("export of the local copy, written")
        << QStringList{ "Export c", "(idle)", "the conversion of c is written", "(idle)" }
        << "downloaded:c exported:c told: tray:all";
    QTest::newRow("a refresh during a download keeps the one waiting")
        << QStringList{ "Download b",
                        "Download a",
                        "(idle)",
                        "the device sends part of b",
                        "Refresh",
                        "(idle)",
                        "the device sends the rest of b",
                        "(idle)",
                        "the device answers the storage query",
                        "the device answers the listing",
                        "(the device serves all)" }
        << "downloaded:abc exported: told: tray:all";
    QTest::newRow("a listing answered while the next download is asked")
        << QStringList{ "Refresh",
                        "Download a",
                        "Download b",
                        "(idle)",
                        "the device answers the storage query",
                        "the device answers the listing",
                        "(the device serves all)" }
        << "downloaded:abc exported: told: tray:all";
    QTest::newRow("a failed download is not called downloaded")
        << QStringList{ "Download a", "(idle)", "the device fails the download of a", "(idle)" }
        << "downloaded:c exported: told:a tray:none";
    QTest::newRow("the link ends with one running and one waiting")
        << QStringList{ "Download a", "Download b", "the link goes", "(idle)" }
        << "downloaded:c exported: told:ab tray:none";
    QTest::newRow("download all selected while one runs, next in line")
        << QStringList{ "Download a", "Download all selected files", "(idle)", "the device sends a",
                        "(the device serves all)" }
        << "downloaded:abc exported: told: tray:all";
    QTest::newRow("download all selected while one runs and another waits")
        << QStringList{ "Download a", "Download b",         "Download all selected files",
                        "(idle)",     "the device sends a", "(the device serves all)" }
        << "downloaded:abc exported: told: tray:all";
    QTest::newRow("export asked on the running row, then its download fails and the link ends")
        << QStringList{ "Download a",
                        "Download b",
                        "Export a",
                        "(idle)",
                        "the device fails the download of a",
                        "(idle)",
                        "the link goes",
                        "(idle)" }
        << "downloaded:c exported: told:ab tray:none";
    // The export of a local copy needs no device: it runs, or the person is told it did not.
    QTest::newRow("another device selected while an export of a local copy waits")
        << QStringList{ "Download a", "Export c", "another device selected",
                        "(the device serves all)" }
        << "downloaded:ac exported:c told: tray:all|downloaded:ac exported: told:c tray:none";
    // Every row selected and "Export all selected files" while downloads wait: every log is
    // downloaded and exported, and the tray speaks once the conversions have ended.
    QTest::newRow("export all selected while downloads wait")
        << QStringList{ "Download a", "Download b", "(idle)", "Export all selected files",
                        "(the device serves all)" }
        << "downloaded:abc exported:abc told: tray:all";
    QTest::newRow("an export to a second folder while the first downloads")
        << QStringList{ "Export a", "Export a to a second folder", "(the device serves all)" }
        << "downloaded:ac exported:a told: tray:all";
    // An export of c's local copy waits; the copy is deleted (c stays on the device); the log is
    // asked for again. The waiting export would fetch nothing: it stands for neither request.
    QTest::newRow("a local copy deleted under its waiting export, then download all selected")
        << QStringList{ "Export all selected files", "Delete local copy c",
                        "Download all selected files", "(the device serves all)" }
        << "downloaded:abc exported:ab told:c tray:none";
    QTest::newRow("a local copy deleted under its waiting export, then export all selected")
        << QStringList{ "Export all selected files", "Delete local copy c",
                        "Export all selected files", "(the device serves all)" }
        << "downloaded:abc exported:abc told: tray:all";
    // The export's download is cut off: the device list names the download, the export is named.
    QTest::newRow("an export whose download is cut off")
        << QStringList{ "Export a", "the link goes", "(idle)" }
        << "downloaded:c exported: told:a tray:none";
    QTest::newRow("another device selected while a download waits")
        << QStringList{ "Download a", "Download b", "another device selected",
                        "(the device serves all)" }
        << "downloaded:abc exported: told: tray:all|downloaded:ac exported: told:b tray:none";
}

void TestLogQueueObjectWalk::inBrief()
{
    QFETCH(QStringList, steps);
    QFETCH(QString, expect);
    objectwalk::World world(m_logs, QDir(m_scratch).filePath(QStringLiteral("brief")));
    world.start();
    QStringList faults;
    const QString at = objectwalk::replay(world, steps, &faults);
    QVERIFY2(faults.isEmpty(),
             qPrintable(
                 (at.isEmpty() ? QStringLiteral("at the end") : QStringLiteral("at \"") + at + u'"')
                 + QStringLiteral(": ") + faults.join(u'\n')));
    const QString outcome = objectwalk::outcome(world);
    QVERIFY2(QRegularExpression(QStringLiteral("^(") + expect + QStringLiteral(")$"))
                 .match(outcome)
                 .hasMatch(),
             qPrintable(outcome + QStringLiteral(" is not ") + expect));
}

// The walk drives the page through DataGrabberWiring, a copy kept by hand: each place where the
// Data Grabber's QML reaches the queue, the log library, a device list or a log entry must be one
// the wiring stands for (or says why it need not), so that a new button is not missed by the walk.
// A place is found however it reaches the method: called, handed on uncalled (Qt.callLater), or
// named in brackets; and each place counts, so a second one of a call already listed is new too.
// The rows other than the first add such a place to the real pages; each must be caught.
void TestLogQueueObjectWalk::everyPageCallIsWired_data()
{
    QTest::addColumn<QString>("file"); // the page file that gets `added`
    QTest::addColumn<QString>("added");
    QTest::addColumn<QStringList>("expect");
    QTest::newRow("the real pages") << QString() << QString() << QStringList();
    QTest::newRow("a handler looping a listed call over every row")
        << "LogDeviceList.qml"
        << "    function exportEvery(folder) {\n"
           "        for (let row = 0; row < count; ++row)\n"
           "            deviceList.queue.scheduleDownloadAndParse(entryAt(row), folder)\n"
           "    }\n"
        << QStringList{ "the walk's wiring lacks: LogDeviceList.qml: "
                        "deviceList.queue.scheduleDownloadAndParse (2 in the page, 1 in the "
                        "wiring)" };
    QTest::newRow("a method handed on uncalled")
        << "DataGrabber.qml"
        << "    onVisibleChanged: Qt.callLater(downloadQueue.clearSchedule)\n"
        << QStringList{ "the walk's wiring lacks: DataGrabber.qml: downloadQueue.clearSchedule "
                        "(2 in the page, 1 in the wiring)" };
    QTest::newRow("a method handed on uncalled, a receiver not listed")
        << "DataGrabber.qml"
        << "    onVisibleChanged: Qt.callLater(page.downloadQueue.clearSchedule)\n"
        << QStringList{ "the walk's wiring lacks: DataGrabber.qml: "
                        "page.downloadQueue.clearSchedule (1 in the page, 0 in the wiring)" };
    QTest::newRow("a bracket access")
        << "DataGrabber.qml"
        << "    function withdraw(e) { downloadQueue[\"unschedule\"](e) }\n"
        << QStringList{ "the walk's wiring lacks: DataGrabber.qml: downloadQueue.unschedule "
                        "(1 in the page, 0 in the wiring)" };
    QTest::newRow("an optional call on an entry got by a call")
        << "LogEntryRow.qml"
        << "    function drop() { list.entryAt(row)?.removeLocalFile() }\n"
        << QStringList{ "the walk's wiring lacks: LogEntryRow.qml: "
                        "list.entryAt().removeLocalFile (1 in the page, 0 in the wiring)" };
    // What a comment says is not a call; a text is no receiver either.
    QTest::newRow("a comment and a text")
        << "DataGrabber.qml"
        << "    // downloadQueue.clearSchedule() here would run twice\n"
           "    /* downloadQueue.unschedule(e) */\n"
           "    readonly property string tip: \"no queue.unschedule here // nor here\"\n"
        << QStringList();
}

void TestLogQueueObjectWalk::everyPageCallIsWired()
{
    QFETCH(QString, file);
    QFETCH(QString, added);
    QFETCH(QStringList, expect);
    QSet<QString> methods;
    for (const QMetaObject *meta :
         { &LogCommandQueue::staticMetaObject, &LogDownloader::staticMetaObject,
           &OrvDeviceLogProducer::staticMetaObject, &OrvDeviceLogEntry::staticMetaObject }) {
        for (int i = meta->methodOffset(); i < meta->methodCount(); ++i)
            methods.insert(QString::fromLatin1(meta->method(i).name()));
    }
    QVERIFY(methods.contains(QStringLiteral("scheduleDownloadAndParse"))); // the premise
    const QDir gui(QStringLiteral(QT_TESTCASE_SOURCEDIR)
                   + QStringLiteral("/../../app/qml/StagingTools/LogDownloader/GUI"));
    const QStringList files = gui.entryList({ QStringLiteral("*.qml"), QStringLiteral("*.js") });
    QVERIFY2(files.contains(QStringLiteral("DataGrabber.qml")), qPrintable(gui.path()));
    QVERIFY(file.isEmpty() || files.contains(file));
    QStringList found;
    for (const QString &name : files) {
        QFile source(gui.filePath(name));
        QVERIFY(source.open(QIODevice::ReadOnly));
        QString text = QString::fromUtf8(source.readAll());
        if (name == file)
            text += added;
        found << pagecalls::placesIn(name, text, methods);
    }
    QStringList wired;
    for (const objectwalk::DataGrabberWiring::PageCall &call :
         objectwalk::DataGrabberWiring::pageCalls())
        wired << QString::fromLatin1(call.qml);
    const QStringList differences = pagecalls::differences(found, wired);
    QVERIFY2(differences == expect, qPrintable(differences.join(u'\n')));
}

QTEST_GUILESS_MAIN(TestLogQueueObjectWalk)
#include "tst_logQueueObjectWalk.moc"
