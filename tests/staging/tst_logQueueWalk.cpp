// Every order of up to eight of the events the log page can make around the download queue, for
// three logs and three commands, checked against the walk's own record of the world (QueueWalk.h). The queue as
// first written is walked too: the walk must go on finding its faults.

#include "QueueWalk.h"

#include <QTest>

// Eight events reach every fault the first queue had (the longest shortest sequence is seven) and
// every shape of three commands; the whole space is some millions of states.
constexpr int kDepth = 8;

class TestLogQueueWalk : public QObject
{
    Q_OBJECT

private slots:
    void everyOrderKeepsTheQueueSound();
    void theFirstQueueFails_data();
    void theFirstQueueFails();
    void rulesInBrief_data();
    void rulesInBrief();
};

void TestLogQueueWalk::everyOrderKeepsTheQueueSound()
{
    const queuewalk::Result result
        = queuewalk::walk(true, std::make_shared<queuewalk::RulesQueue>(), kDepth);
    qInfo("%d states, %d steps checked, depth %d", result.states, result.steps, result.depth);
    for (const auto &[fault, path] : result.faults)
        qWarning().noquote() << fault << "after:" << path.join(QStringLiteral(" -> "));
    QVERIFY(result.faults.isEmpty());
    QVERIFY2(result.states > 10000, qPrintable(QString::number(result.states)));
}

// The queue as first written, with the commands and device list as first written or as now; each
// row a fault the walk must find (the shortest sequences are printed).
void TestLogQueueWalk::theFirstQueueFails_data()
{
    QTest::addColumn<bool>("fixedCommands");
    QTest::addColumn<QString>("fault");
    // A row deleted while its command waits: at its turn the command finds no log and returns
    // without ending; the queue stops for good.
    QTest::newRow("stops for good") << false << "stops: command";
    // A second download asked while the device still sends one: refused without a word.
    QTest::newRow("refused untold") << false << "ended without running, untold";
    // With commands that end when they find no log, the waiting command whose log left still
    // ends without a word.
    QTest::newRow("gone untold") << true << "ended without running, untold";
    // A waiting export of a deleted local copy, when the link ends: named as a download the link
    // took off, then told again at its turn.
    QTest::newRow("told twice") << true << "told 2 times";
}

void TestLogQueueWalk::theFirstQueueFails()
{
    QFETCH(bool, fixedCommands);
    QFETCH(QString, fault);
    // One walk for each kind of commands, shared by the rows.
    static QHash<bool, queuewalk::Result> walked;
    if (!walked.contains(fixedCommands))
        walked.insert(fixedCommands,
                      queuewalk::walk(fixedCommands, std::make_shared<queuewalk::FirstQueue>(),
                                      kDepth));
    const queuewalk::Result &result = walked[fixedCommands];
    qInfo("%d states, %d steps", result.states, result.steps);
    QStringList found;
    for (const auto &[text, path] : result.faults) {
        found << text + QStringLiteral(" after: ") + path.join(QStringLiteral(" -> "));
        qInfo().noquote() << found.last();
    }
    QVERIFY2(!found.filter(fault).isEmpty(), qPrintable(found.join(u'\n')));
}

// A few orders spelled out, so that a fault of the rules shows by name here and not only as a
// count of the walk.
void TestLogQueueWalk::rulesInBrief_data()
{
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QString>("expect");
    QTest::newRow("a waiting row's device copy deleted: the next one runs")
        << QStringList{ "Download 0", "Download 1", "Export 2", "Delete device copy 1",
                        "the device sends the whole file", "the event loop turns",
                        "the event loop turns" }
        << "ran:0,2 told:1";
    QTest::newRow("oldest first: the download asked before the export runs next")
        << QStringList{ "Download 0", "Download 1", "Export 2", "the device sends the whole file",
                        "the event loop turns" }
        << "ran:0,1 told:";
    QTest::newRow("three waiting when the device goes, then back and one more")
        << QStringList{ "Download 0", "Download 1", "Export 2", "the device goes",
                        "the event loop turns", "the event loop turns", "the event loop turns",
                        "the event loop turns", "the device comes back" }
        << "ran:0,2 told:0,1";
}

void TestLogQueueWalk::rulesInBrief()
{
    QFETCH(QStringList, steps);
    QFETCH(QString, expect);
    const QList<queuewalk::Event> all = queuewalk::events();
    queuewalk::World world;
    world.queue = std::make_shared<queuewalk::RulesQueue>();
    for (const QString &step : std::as_const(steps)) {
        auto it = std::find_if(all.begin(), all.end(),
                               [&](const queuewalk::Event &e) { return e.name == step; });
        QVERIFY2(it != all.end(), qPrintable(step));
        QVERIFY2(it->offered(world), qPrintable(step + QStringLiteral(" is not offered")));
        it->run(world);
        world.check();
        QVERIFY2(world.faults.isEmpty(), qPrintable(world.faults.join(u'\n')));
    }
    QStringList ran, told;
    for (const queuewalk::Command &c : std::as_const(world.commands)) {
        if (c.reachedDevice || c.converted)
            ran << QString::number(c.log);
        if (c.told)
            told << QString::number(c.log);
    }
    QCOMPARE(QStringLiteral("ran:%1 told:%2").arg(ran.join(u','), told.join(u',')), expect);
}

QTEST_GUILESS_MAIN(TestLogQueueWalk)
#include "tst_logQueueWalk.moc"
