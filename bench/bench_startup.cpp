// Start-up: time from starting the process to the first frame that shows its window's content, for
// the program (home screen) and two baselines measured in the same run: a plain Qt Quick window and
// an empty Material ApplicationWindow. All three open maximized, so their frames have the same size
// (the bench says so, or stops). Runs are interleaved. For each program: min / median / max time,
// the processor time spent until then, the shared objects mapped at the first frame and the
// resident memory once it has been idle.
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

struct Start
{
    double ms = -1; // start to the "first-frame" line
    QByteArray size; // the frame's size, as the program wrote it
    int sharedObjects = 0; // mapped at the first frame
    double cpuMs = 0; // processor time of all its threads up to the first frame
    double idleRssMiB = 0;
};

QByteArray readAll(const QString &path)
{
    QFile file(path);
    // /proc files have no size: read until the end.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QByteArray procFile(qint64 pid, const char *name)
{
    return readAll(QStringLiteral("/proc/%1/%2").arg(pid).arg(QLatin1String(name)));
}

int countSharedObjects(const QByteArray &maps)
{
    static const QRegularExpression sharedObject(QStringLiteral("\\.so(\\.[0-9.]+)?$"));
    QSet<QByteArray> paths;
    for (const QByteArray &line : maps.split('\n')) {
        const int slash = line.indexOf('/');
        if (slash < 0)
            continue;
        const QByteArray path = line.mid(slash);
        if (sharedObject.match(QString::fromLocal8Bit(path)).hasMatch())
            paths.insert(path);
    }
    return int(paths.size());
}

// The processor time of the live threads, from the scheduler's nanosecond counts: steadier than the
// wall-clock time on a loaded machine, where a program that needs more processor time also waits
// longer for it.
double cpuMilliseconds(qint64 pid)
{
    double total = 0;
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QByteArray line = readAll(tasks.filePath(task + QStringLiteral("/schedstat")));
        total += line.split(' ').value(0).toDouble() / 1e6;
    }
    return total;
}

double residentMiB(const QByteArray &status)
{
    for (const QByteArray &line : status.split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    }
    return 0;
}

Start startOnce(const QString &program, const QProcessEnvironment &environment, int idleMs)
{
    Start result;
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::SeparateChannels);
    QElapsedTimer timer;
    timer.start();
    process.start(program, {});
    QByteArray out;
    while (timer.elapsed() < 30000) {
        if (!process.waitForReadyRead(200) && process.state() == QProcess::NotRunning)
            break;
        out += process.readAllStandardOutput();
        const int at = out.indexOf("first-frame");
        if (at >= 0 && out.indexOf('\n', at) > at) {
            result.ms = double(timer.nsecsElapsed()) / 1e6;
            result.cpuMs = cpuMilliseconds(process.processId());
            result.sharedObjects = countSharedObjects(procFile(process.processId(), "maps"));
            const int end = out.indexOf('\n', at);
            result.size = out.mid(at + 11, end - at - 11).trimmed();
            break;
        }
    }
    if (result.ms >= 0 && idleMs > 0) {
        QThread::msleep(idleMs);
        result.idleRssMiB = residentMiB(procFile(process.processId(), "status"));
    }
    process.kill();
    process.waitForFinished(5000);
    return result;
}

template<typename T, typename F> std::vector<double> field(const std::vector<T> &starts, F f)
{
    std::vector<double> values;
    for (const T &start : starts)
        values.push_back(f(start));
    std::sort(values.begin(), values.end());
    return values;
}

// The file name, and for another build given on the command line its folder as well.
QString label(const QStringList &programs, int i)
{
    const QFileInfo file(programs[i]);
    return i < 3 ? file.fileName() : file.dir().dirName() + QLatin1Char('/') + file.fileName();
}

double median(const std::vector<double> &sorted)
{
    return sorted.empty() ? -1 : sorted[sorted.size() / 2];
}

QByteArray loadAverage()
{
    return readAll(QStringLiteral("/proc/loadavg")).split(' ').mid(0, 3).join(' ');
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QTemporaryDir root;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // A home of its own: the program's folders, settings and scheme registration stay there.
    for (const char *name :
         { "HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR" }) {
        const QString folder = root.path() + "/" + QString::fromLatin1(name);
        QDir().mkpath(folder);
        environment.insert(QString::fromLatin1(name), folder);
    }
    if (!environment.contains(QStringLiteral("DISPLAY"))
        && !environment.contains(QStringLiteral("WAYLAND_DISPLAY")))
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("NIMBREL_REPORT_FIRST_FRAME"), QStringLiteral("1"));

    // Usage: bench_startup [rounds] [idle ms] [other build of the program...]; another build (say,
    // one made before a change) runs interleaved with the rest, so both see the same load.
    QStringList programs{ QStringLiteral(NIMBREL_STARTUP_PLAIN),
                          QStringLiteral(NIMBREL_STARTUP_MATERIAL),
                          QStringLiteral(NIMBREL_STARTUP_APP) };
    for (int i = 3; i < argc; ++i)
        programs << QString::fromLocal8Bit(argv[i]);
    const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 9;
    const int idleMs = argc > 2 ? std::max(0, atoi(argv[2])) : 2000;
    std::vector<std::vector<Start>> starts(programs.size());
    const QByteArray loadBefore = loadAverage();
    // One start each first: the file cache and the program's first-start work.
    for (const QString &program : programs)
        startOnce(program, environment, 0);
    for (int round = 0; round < rounds; ++round) {
        for (int i = 0; i < programs.size(); ++i) {
            const Start start = startOnce(programs[i], environment, idleMs);
            if (start.ms < 0) {
                std::fprintf(stderr, "no first frame from %s\n", qPrintable(programs[i]));
                return 1;
            }
            starts[i].push_back(start);
        }
    }
    const QByteArray loadAfter = loadAverage();

    std::printf("start to the first frame with content, %d rounds, idle RSS after %d ms; "
                "load average %s before, %s after\n",
                rounds, idleMs, loadBefore.constData(), loadAfter.constData());
    std::printf("  %-28s %9s %9s %9s %9s %7s %9s %11s\n", "", "min ms", "median", "max", "CPU ms",
                "objects", "RSS MiB", "frame");
    bool sameSize = true;
    const QByteArray size = starts[0].front().size;
    for (int i = 0; i < programs.size(); ++i) {
        const auto ms = field(starts[i], [](const Start &s) { return s.ms; });
        const auto objects = field(starts[i], [](const Start &s) { return s.sharedObjects; });
        const auto cpu = field(starts[i], [](const Start &s) { return s.cpuMs; });
        const auto rss = field(starts[i], [](const Start &s) { return s.idleRssMiB; });
        for (const Start &start : starts[i])
            sameSize = sameSize && start.size == size;
        std::printf("  %-28s %9.1f %9.1f %9.1f %9.1f %7.0f %9.1f %11s\n",
                    qPrintable(label(programs, i).right(28)), ms.front(), median(ms), ms.back(),
                    median(cpu), median(objects), median(rss), starts[i].front().size.constData());
    }
    const auto medianMs
        = [&](int i) { return median(field(starts[i], [](const Start &s) { return s.ms; })); };
    const auto medianCpu
        = [&](int i) { return median(field(starts[i], [](const Start &s) { return s.cpuMs; })); };
    const auto medianRss = [&](int i) {
        return median(field(starts[i], [](const Start &s) { return s.idleRssMiB; }));
    };
    std::printf("  Material window / plain      %8.2fx\n", medianMs(1) / medianMs(0));
    for (int i = 2; i < programs.size(); ++i) {
        std::printf("  %s / Material: time %.2fx (goal: at most 1.3x), CPU %.2fx, idle RSS %.2fx "
                    "(goal: at most 1.3x)\n",
                    qPrintable(label(programs, i)), medianMs(i) / medianMs(1),
                    medianCpu(i) / medianCpu(1), medianRss(i) / medianRss(1));
    }
    if (!sameSize) {
        std::fprintf(stderr, "the windows' first frames differ in size: not comparable\n");
        return 1;
    }
    return 0;
}
