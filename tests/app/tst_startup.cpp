/*
 * Starts the program as separate processes and judges it from outside, by its log files, standard
 * error, exit codes and listening sockets. Settings reach the processes through environment
 * variables, which a child takes over when it starts, so they must be set before an Instance is
 * created. The logs are emptied before each test, and the tests then poll them for known lines,
 * since start-up and logging run at their own pace. A recording script can replace the scheme
 * helper to show whether and how it was called.
 */
#include "TestSupport.h"
#include "UnixSocketTable.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTest>

#include <algorithm>
#include <csignal>
#include <memory>
#include <vector>

using namespace nimbrel::test;

namespace {
// Matched word for word on standard error: expected once when the scheme is being registered, and
// not at all when it already is.
const QString installInfo
    = QStringLiteral("There is no handler installed. Installing this application as the handler");

QString app()
{
    return qEnvironmentVariable("NIMBREL_APP");
}

// Built from the same XDG_DATA_HOME that the started processes inherit, so the test and the
// program look at one folder.
QDir logDir()
{
    return QDir(qEnvironmentVariable("XDG_DATA_HOME")
                + QStringLiteral("/Orvane/NimbrelStudio Lab/ApplicationLogs"));
}

// Sorted by name; a folder that does not exist yet gives an empty list, so this can be polled from
// the start.
QStringList logFiles()
{
    return logDir().entryList({QStringLiteral("*.log")}, QDir::Files, QDir::Name);
}

// A file that cannot be opened reads as empty text, which a polling caller treats as not written
// yet.
QString readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(file.readAll()) : QString();
}

QString allLogs()
{
    QString text;
    for (const QString &f : logFiles())
        text += readAll(logDir().filePath(f));
    return text;
}

// A stand-in for the scheme helper that records its arguments and then does not finish until the
// test releases it (or a minute has passed), however slowly the program starts.
QString writeRecorder()
{
    const QString path = testRoot() + QStringLiteral("/recorder.sh");
    // Files left by an earlier test would look like a call, an end or a release in this one.
    for (const char *suffix : {".args", ".done", ".release"})
        QFile::remove(path + QLatin1String(suffix));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return {};
    // $0 is the script's own path, so its files lie beside it. Arguments are written one per line,
    // and 600 rounds of 0.1 seconds make up the one-minute limit.
    file.write("#!/bin/sh\n"
               "printf '%s\\n' \"$@\" >> \"$0.args\"\n"
               "i=0\n"
               "while [ ! -e \"$0.release\" ] && [ $i -lt 600 ]; do sleep 0.1; i=$((i + 1)); done\n"
               "echo done >> \"$0.done\"\n");
    // The text must be flushed and the file no longer open for writing before it can be executed.
    file.close();
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

// A running first instance, stopped at the end of the test.
struct Instance
{
    QProcess process;
    // Only starts the process; callers wait for the log to learn that it is up.
    explicit Instance(const QStringList &arguments = {}) { process.start(app(), arguments); }
    // For running the program through a wrapper such as taskset.
    Instance(const QString &program, const QStringList &arguments)
    {
        process.start(program, arguments);
    }
    // Asks politely first, then kills after the time limit. The last wait collects the process, so
    // that the QProcess is not destroyed while it still runs.
    ~Instance()
    {
        process.terminate();
        if (!process.waitForFinished(scaled(5000)))
            process.kill();
        process.waitForFinished();
    }
};
} // namespace

// The real program and the real scheme helper, each run as a process.
class TestStartup : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this before each test function and each data row. Without it, log lines and
    // the helper setting of the previous test would count for the next.
    void init()
    {
        for (const QString &f : logFiles())
            logDir().remove(f);
        qunsetenv("NIMBREL_SCHEME_HELPER");
    }

    void firstStartRegistersTheSchemeWithoutWaiting()
    {
        const QString recorder = writeRecorder();
        qputenv("NIMBREL_SCHEME_HELPER", recorder.toLocal8Bit());
        Instance first;
        QVERIFY(waitFor([] { return allLogs().contains(QStringLiteral("Initializing application")); },
                        20000));
        // The program is up while the helper still sleeps.
        QVERIFY(!QFile::exists(recorder + QStringLiteral(".done")));
        // The helper runs beside the program, so its record may appear later than the log line.
        QVERIFY(waitFor([&] { return QFile::exists(recorder + QStringLiteral(".args")); }, 5000));
        const QStringList args = readAll(recorder + QStringLiteral(".args"))
                                     .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QCOMPARE(args, (QStringList{QStringLiteral("--command"), QStringLiteral("installscheme"),
                                    QStringLiteral("--scheme"), QStringLiteral("nimbrel"),
                                    QStringLiteral("--application"),
                                    QFileInfo(app()).absoluteFilePath()}));
        // Ended explicitly, so that standard error is complete when it is counted.
        first.process.terminate();
        first.process.waitForFinished(scaled(5000));
        QCOMPARE(QString::fromLocal8Bit(first.process.readAllStandardError()).count(installInfo), 1);
        QFile release(recorder + QStringLiteral(".release"));
        QVERIFY(release.open(QIODevice::WriteOnly));
        // The script is released only after the program was told to end, so its last line also
        // shows that the helper outlives the program that started it.
        QVERIFY(waitFor([&] { return QFile::exists(recorder + QStringLiteral(".done")); }, 10000));
    }

    void registeredSchemeIsNotRegisteredAgain()
    {
        // Registers the scheme with the real helper first, with the same arguments the program
        // would use.
        const ProcessResult dravix = runProcess(
            qEnvironmentVariable("NIMBREL_DRAVIX"),
            {QStringLiteral("--command"), QStringLiteral("installscheme"), QStringLiteral("--scheme"),
             QStringLiteral("nimbrel"), QStringLiteral("--application"),
             QFileInfo(app()).absoluteFilePath()});
        QCOMPARE(dravix.exitCode, 0);
        const QString recorder = writeRecorder();
        qputenv("NIMBREL_SCHEME_HELPER", recorder.toLocal8Bit());
        Instance first;
        QVERIFY(waitFor([] { return allLogs().contains(QStringLiteral("Initializing application")); },
                        20000));
        first.process.terminate();
        first.process.waitForFinished(scaled(5000));
        // Looked at after the program has ended, when a late call can no longer be mistaken for
        // none.
        QVERIFY(!QFile::exists(recorder + QStringLiteral(".args")));
        const QString err = QString::fromLocal8Bit(first.process.readAllStandardError());
        QVERIFY(!err.contains(installInfo));
        QVERIFY(!err.contains(QStringLiteral("Another program is installed as the handler")));
    }

    void secondStartHandsItsUriOver()
    {
        Instance first;
        QVERIFY(waitFor([] { return allLogs().contains(QStringLiteral("Initializing application")); },
                        20000));
        const QString uri = QStringLiteral("nimbrel:install_tc?version=1.2.0&progress=50&flags=1");
        // No shell is involved, so the ampersands in the link need no quoting. runProcess returns
        // the finished result, so the exit code can be checked at once.
        const ProcessResult second = runProcess(app(), {QStringLiteral("--uri"), uri});
        QCOMPARE(second.exitCode, 0);
        QVERIFY(waitFor([] { return allLogs().contains(QStringLiteral("uri received by distributor")); },
                        5000));
        QCOMPARE(logFiles().size(), 1); // the second start wrote no log of its own
        const QString log = allLogs();
        QVERIFY(log.contains(QStringLiteral("[DBG] Handled Uri call ") + uri));
        QVERIFY(log.contains(QStringLiteral("uri Succesfully passed to mainApplication")));
    }

    void unknownOptionEndsWithTheParsersMessage()
    {
        const ProcessResult result = runProcess(app(), {QStringLiteral("--bogus")});
        // Separates an orderly exit with status 1 from a crash.
        QCOMPARE(result.exitStatus, QProcess::NormalExit);
        QCOMPARE(result.exitCode, 1);
        QVERIFY2(result.err.contains("Unknown option 'bogus'."), result.err.constData());
        // No log file means that the option was refused before logging began.
        QVERIFY(logFiles().isEmpty());
    }

    void uriWithoutRunningInstanceIsRoutedOnce_data()
    {
        QTest::addColumn<bool>("killedBefore");
        QTest::newRow("nothing ran before") << false;
        QTest::newRow("socket left by kill -9") << true;
    }

    void uriWithoutRunningInstanceIsRoutedOnce()
    {
        QFETCH(bool, killedBefore);
        if (killedBefore) {
            // SIGKILL cannot be caught, so the process has no chance to remove its socket. The
            // block also ends this Instance before the next one starts.
            Instance crashed;
            QVERIFY(waitFor([] { return !logFiles().isEmpty(); }, 20000));
            ::kill(pid_t(crashed.process.processId()), SIGKILL);
            crashed.process.waitForFinished(scaled(5000));
            // Removes the killed instance's log, so the counts below start from zero.
            for (const QString &f : logFiles())
                logDir().remove(f);
        }
        Instance first({QStringLiteral("--uri"),
                        QStringLiteral("nimbrel:upload_app?file=/bins/a.elf")});
        QVERIFY(waitFor([] { return allLogs().contains(QStringLiteral("uri received by distributor")); },
                        20000));
        // Still running means that it became the first instance itself instead of handing its link
        // to the dead socket.
        QVERIFY(first.process.state() == QProcess::Running);
        // A later link handed over is routed after anything the replay could still cause: once
        // it shows, the stored link must have been routed exactly once.
        const QString later = QStringLiteral("nimbrel:upload_app?file=/bins/later.elf");
        const ProcessResult second = runProcess(app(), {QStringLiteral("--uri"), later});
        QCOMPARE(second.exitCode, 0);
        QVERIFY(waitFor([&] { return allLogs().contains(later); }, 10000));
        const QString log = allLogs();
        // One line for the stored link and one for the later link; a replay would make it three.
        QCOMPARE(log.count(QStringLiteral("uri received by distributor")), 2);
        QVERIFY(log.indexOf(QStringLiteral("Initializing application"))
                < log.indexOf(QStringLiteral("uri received by distributor")));
    }

    // Eight starts of the program at the same moment, each with a link: one stays and listens,
    // the seven others hand their links over to it and end with status 0, and all eight links
    // are routed there. All eight share one CPU, as on a single-core machine, so their start-ups
    // interleave and they reach the election together. A terminated instance's socket and lock
    // stay behind for the next round.
    void simultaneousStartsLeaveOneInstance()
    {
        // A helper that ends at once keeps scheme registration out of the race.
        qputenv("NIMBREL_SCHEME_HELPER", "/bin/true");
        constexpr int rounds = 5;
        constexpr int starts = 8;
        const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
        for (int round = 0; round < rounds; ++round) {
            for (const QString &f : logFiles())
                logDir().remove(f);
            // Lives inside the round, so the survivor is stopped before the next round clears the
            // logs. Pointers are needed because a QProcess can be neither copied nor moved.
            std::vector<std::unique_ptr<Instance>> instances;
            QStringList links;
            for (int i = 0; i < starts; ++i) {
                // The round and start numbers make each link unique, for example round1/start7, so
                // a lost one can be told from the others.
                links << QStringLiteral("nimbrel:upload_app?file=/round%1/start%2.elf")
                             .arg(round)
                             .arg(i);
                instances.push_back(std::make_unique<Instance>(
                    QStringLiteral("taskset"),
                    QStringList{QStringLiteral("-c"), QStringLiteral("0"), app(),
                                QStringLiteral("--uri"), links.last()}));
            }
            auto running = [&] {
                return std::count_if(instances.begin(), instances.end(), [](const auto &p) {
                    return p->process.state() != QProcess::NotRunning;
                });
            };
            // The handler logs each link before it hands it to the distributor, and the log is
            // written on its own thread: wait for the distributor's lines too.
            auto allRouted = [&] {
                // Both conditions are tested on one reading of the logs.
                const QString log = allLogs();
                return log.count(QStringLiteral("uri received by distributor")) >= starts
                    && std::all_of(links.begin(), links.end(),
                                   [&](const QString &link) { return log.contains(link); });
            };
            // Accepts zero running as well, so that a round in which nobody stayed ends early and
            // is reported by the exact check below.
            const bool settled = waitFor([&] { return running() <= 1 && allRouted(); }, 60000);
            QVERIFY2(settled, qPrintable(QStringLiteral("round %1: %2 running, %3 logs")
                                             .arg(round)
                                             .arg(running())
                                             .arg(logFiles().size())));
            QCOMPARE(running(), 1);
            // Counts listening sockets only, so a socket file left over from an earlier round does
            // not add to it.
            QCOMPARE(listeningSocketsBelow(runtime), 1);
            QCOMPARE(logFiles().size(), 1);
            // The wait was content with eight or more; the exact count catches a link that was
            // routed twice.
            QCOMPARE(allLogs().count(QStringLiteral("uri received by distributor")), starts);
            for (const auto &p : instances) {
                // The survivor has no exit code yet and is passed over.
                if (p->process.state() == QProcess::NotRunning) {
                    QCOMPARE(p->process.exitStatus(), QProcess::NormalExit);
                    QCOMPARE(p->process.exitCode(), 0);
                }
            }
        }
    }
};

// A QCoreApplication is enough here, as the windows belong to the started processes.
QTEST_GUILESS_MAIN(TestStartup)
#include "tst_startup.moc"
