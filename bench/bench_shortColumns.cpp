// MAT export of a log whose signals are short vectors: 1600 uint8 signals of dims {3800}, each in
// one record of its own (6.6 MB of log), against two baselines converted in the same run: the same
// bytes as one signal in 1600 records, and the same log with one element a signal (what the 1600
// signal structures cost alone). Every vector byte is random, so the data do not compress.
// Goal: the vectors' file is at most the one-element file plus the vectors' raw bytes (plus 2%),
// and its conversion takes a time of the order of the one-signal log's.
#include "LogBenchFile.h"

#include "logfile/LogFile.h"
#include "logfile/MatExport.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <fstream>

namespace {

constexpr int Signals = 1600;
constexpr int Length = 3800;

struct Case
{
    const char *title;
    const char *layout;
    double seconds = 0;
    double logMb = 0;
    double matMb = 0;
};

double convertOnce(const QString &log, const QString &mat)
{
    QElapsedTimer timer;
    timer.start();
    std::ifstream stream(log.toStdString(), std::ios::binary);
    const logfile::LogFile file(stream);
    logfile::exportToMat(mat.toStdString(), file, [](ConversionStage, float) {});
    return double(timer.nsecsElapsed()) / 1e9;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    Case cases[] = { { "1600 signals x {3800}, one record each", "spread" },
                     { "1 signal x {3800} in 1600 records", "one" },
                     { "1600 signals x {1}, one record each", "scalar" } };
    QStringList logs;
    for (const Case &c : cases) {
        const QString layout = QString::fromLatin1(c.layout);
        logs << generatedBenchLog(
            QStringLiteral("vectors-%1-%2x%3.zlf").arg(layout).arg(Signals).arg(Length),
            { QStringLiteral("--vectors"), layout, QString::number(Signals),
              QString::number(Length), QStringLiteral("--no-json") });
    }
    QTemporaryDir dir;
    const int rounds = qEnvironmentVariableIntValue("NIMBREL_BENCH_ROUNDS") > 0
        ? qEnvironmentVariableIntValue("NIMBREL_BENCH_ROUNDS")
        : 3;
    // The machine is shared: the best of a few rounds, the cases taken in turns.
    for (int r = 0; r < rounds; ++r) {
        for (std::size_t i = 0; i < std::size(cases); ++i) {
            const QString mat = dir.filePath(QStringLiteral("case%1.mat").arg(i));
            QFile::remove(mat);
            const double seconds = convertOnce(logs.at(int(i)), mat);
            Case &c = cases[i];
            c.seconds = r == 0 ? seconds : std::min(c.seconds, seconds);
            c.logMb = double(QFileInfo(logs.at(int(i))).size()) / 1e6;
            c.matMb = double(QFileInfo(mat).size()) / 1e6;
        }
    }
    std::printf("best of %d rounds\n%-42s %8s %9s %12s\n", rounds, "log", "log MB", "MAT MB",
                "conversion");
    for (const Case &c : cases)
        std::printf("%-42s %8.2f %9.2f %10.2f s\n", c.title, c.logMb, c.matMb, c.seconds);
    const double rawMb = double(Signals) * Length / 1e6;
    const double limitMb = cases[2].matMb + rawMb * 1.02;
    std::printf("vectors' raw bytes %.2f MB; size rule: %.2f MB <= %.2f MB (one-element file + "
                "raw + 2%%): %s\n",
                rawMb, cases[0].matMb, limitMb, cases[0].matMb <= limitMb ? "holds" : "FAILS");
    std::printf("time: %.2fx the one-signal log's, %.2fx the one-element log's\n",
                cases[0].seconds / cases[1].seconds, cases[0].seconds / cases[2].seconds);
    QFile load(QStringLiteral("/proc/loadavg"));
    if (load.open(QIODevice::ReadOnly))
        std::printf("load average: %s", load.readAll().constData());
    return 0;
}
