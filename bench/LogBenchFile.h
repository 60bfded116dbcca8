#pragma once

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <cstdio>
#include <cstdlib>

// A log of the fixture generator (`mode`: its option, then the values after the file name),
// written once into NIMBREL_BENCH_DIR (else the cache folder) and reused by later runs.
inline QString generatedBenchLog(const QString &fileName, const QStringList &mode)
{
    QString dir = qEnvironmentVariable("NIMBREL_BENCH_DIR");
    if (dir.isEmpty())
        dir = QDir(QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation))
                  .filePath(QStringLiteral("nimbrel-bench"));
    QDir().mkpath(dir);
    const QString path = QDir(dir).filePath(fileName);
    if (QFileInfo::exists(path))
        return path;
    const QString generator = QStringLiteral(NIMBREL_SOURCE_DIR "/tests/fixtures/zlf_generator.py");
    std::printf("generating %s ...\n", qPrintable(path));
    std::fflush(stdout);
    const int status
        = QProcess::execute(QStringLiteral("/usr/bin/python3"),
                            QStringList{ generator, mode.first(), path } + mode.mid(1));
    if (status != 0) {
        std::fprintf(stderr, "the log generator failed (%d)\n", status);
        std::exit(1);
    }
    return path;
}

// The benchmarks' log: 200 MB, 50 signals of mixed types and shapes.
inline QString benchLogPath()
{
    return generatedBenchLog(
        QStringLiteral("bench-200MB-50.zlf"),
        { QStringLiteral("--bench"), QStringLiteral("200"), QStringLiteral("50") });
}
