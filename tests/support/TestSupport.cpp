#include "TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTest>

namespace nimbrel::test {

namespace {
// What a process that has not ended is doing: each thread's state and kernel wait, and its
// stacks as gdb sees them, so that a time-out says whether the process hung or the machine held
// it (a thread waiting on the disk, or never scheduled).
QByteArray whereItIs(qint64 pid)
{
    QByteArray report = "\n--- the process had not ended; each thread (state, kernel wait):\n";
    const QString proc = QStringLiteral("/proc/%1").arg(pid);
    for (const QString &task :
         QDir(proc + QStringLiteral("/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const auto read = [&](const char *name) {
            QFile file(QStringLiteral("%1/task/%2/%3").arg(proc, task, QLatin1String(name)));
            return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed() : QByteArray();
        };
        QByteArray state = read("stat");
        // The state follows the command name, which is in parentheses.
        const qsizetype close = state.lastIndexOf(')');
        state = close >= 0 ? state.mid(close + 2, 1) : QByteArray("?");
        report += task.toLatin1() + ' ' + read("comm") + ' ' + state + ' ' + read("wchan") + '\n';
    }
    QProcess gdb;
    gdb.start(QStringLiteral("gdb"),
              { QStringLiteral("-batch"), QStringLiteral("-nx"), QStringLiteral("-p"),
                QString::number(pid), QStringLiteral("-ex"),
                QStringLiteral("thread apply all bt 30") });
    if (gdb.waitForStarted(10000) && gdb.waitForFinished(120000))
        report += "--- stacks:\n" + gdb.readAllStandardOutput();
    else
        gdb.kill();
    return report;
}
} // namespace

int timeFactor()
{
    bool ok = false;
    const int factor = qEnvironmentVariableIntValue("NIMBREL_TEST_TIME_FACTOR", &ok);
    if (ok && factor > 0)
        return factor;
    // A time-out only guards against a hang. The written figures are what a quiet machine needs
    // with some room; a machine running `ctest -j` beside other work needs about three times as
    // long, and a wait that is too long costs nothing when the condition comes true.
    return 3;
}

int scaled(int milliseconds)
{
    return milliseconds * timeFactor();
}

bool waitFor(const std::function<bool()> &condition, int timeoutMs)
{
    return QTest::qWaitFor(condition, scaled(timeoutMs));
}

QString sourceDir()
{
    return qEnvironmentVariable("NIMBREL_SOURCE_DIR");
}

QString binaryDir()
{
    return qEnvironmentVariable("NIMBREL_BINARY_DIR");
}

QString fixturePath(const QString &relative)
{
    return QDir(sourceDir()).filePath(QStringLiteral("tests/fixtures/") + relative);
}

QString testRoot()
{
    const QString root = qEnvironmentVariable("NIMBREL_TEST_ROOT");
    return root.isEmpty() ? QDir::tempPath() : root;
}

QString python()
{
    const QString configured = qEnvironmentVariable("NIMBREL_PYTHON");
    return configured.isEmpty() ? QStringLiteral("/usr/bin/python3") : configured;
}

ProcessResult runProcess(const QString &program, const QStringList &arguments,
                         const QByteArray &input, int timeoutMs)
{
    ProcessResult result;
    QProcess process;
    process.start(program, arguments);
    result.started = process.waitForStarted(scaled(10000));
    if (!result.started)
        return result;
    if (!input.isEmpty())
        process.write(input);
    process.closeWriteChannel();
    result.finished = process.waitForFinished(scaled(timeoutMs));
    QByteArray where;
    if (!result.finished) {
        where = whereItIs(process.processId());
        // Whole in the log: a failure message is cut short.
        qWarning().noquote() << program << "did not end within" << scaled(timeoutMs) << "ms"
                             << where;
        process.kill();
        process.waitForFinished();
    }
    result.exitCode = process.exitCode();
    result.exitStatus = process.exitStatus();
    result.out = process.readAllStandardOutput();
    result.err = process.readAllStandardError() + where;
    return result;
}

ProcessResult runWithFileSizeLimit(qint64 bytes, const QString &program,
                                   const QStringList &arguments, int timeoutMs)
{
    // An ignored signal stays ignored across exec, so the shell's trap reaches the program.
    const QString script = QStringLiteral("trap '' XFSZ; exec prlimit --fsize=\"$0\" -- \"$@\"");
    return runProcess(QStringLiteral("/bin/sh"),
                      QStringList{ QStringLiteral("-c"), script, QString::number(bytes), program }
                          + arguments,
                      {}, timeoutMs);
}

ProcessResult runPython(const QString &code, const QStringList &arguments, const QByteArray &input)
{
    return runProcess(python(), QStringList{ QStringLiteral("-c"), code } + arguments, input);
}

} // namespace nimbrel::test
