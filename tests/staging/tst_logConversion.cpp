#include "LogParser.h"
#include "logfile/MatExport.h"

#include "ErrorHandler.h"
#include "LogFixtures.h"

#include <QFileInfo>
#include <QTemporaryDir>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

#include <cmath>
#include <fstream>
#include <iostream>
#include <sstream>

#include <sys/stat.h>
#include <unistd.h>

Q_DECLARE_METATYPE(std::vector<std::string>)
Q_DECLARE_METATYPE(std::vector<std::size_t>)

using namespace logtest;
using namespace nimbrel::test;

namespace {

// Collects what the conversion writes to the standard error stream while it lives.
class CerrCapture
{
public:
    CerrCapture()
        : m_previous(std::cerr.rdbuf(m_buffer.rdbuf()))
    { }
    ~CerrCapture() { std::cerr.rdbuf(m_previous); }
    QString text() const { return QString::fromStdString(m_buffer.str()); }

private:
    std::ostringstream m_buffer;
    std::streambuf *m_previous;
};

struct Outcome
{
    bool finished = false;
    bool ok = false;
    QString message;
    QList<float> progress;
};

// One conversion through a LogParser, as the screens start it; waits for its end.
Outcome convert(LogParser &parser, const QString &log, const QString &mat)
{
    QSignalSpy progress(&parser, &LogParser::progressChanged);
    QSignalSpy finished(&parser, &LogParser::finished);
    parser.parseLog(QUrl::fromLocalFile(log), QUrl::fromLocalFile(mat));
    Outcome outcome;
    outcome.finished = finished.wait(scaled(60000));
    if (outcome.finished) {
        outcome.ok = finished.at(0).at(0).toBool();
        outcome.message = finished.at(0).at(1).toString();
    }
    for (const auto &args : progress)
        outcome.progress << args.at(0).toFloat();
    return outcome;
}

// What a folder holds, by name: a conversion that ends leaves nothing of its own behind.
QStringList folderNames(const QString &folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Stands for a MAT file an earlier export wrote where the next one goes.
const QByteArray EarlierExport
    = QByteArrayLiteral("an earlier export, kept until a new one is whole");

bool placeEarlierExport(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate)
        && file.write(EarlierExport) == EarlierExport.size();
}

// A failed conversion's notice: which log, where it was to go and why, as one export of a batch
// fails among the others.
QString failureNotice(const QString &log, const QString &target, const QString &message)
{
    return QStringLiteral("%1 was not exported to %2: %3")
        .arg(QFileInfo(log).fileName(), target, message);
}

bool notified(const QString &message)
{
    for (AbstractNotification *n : ErrorHandler::instance()->getNotificationList()) {
        if (n->getMessage() == message)
            return true;
    }
    return false;
}

} // namespace

class TestLogConversion : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void matFileHoldsTheLog_data();
    void matFileHoldsTheLog();
    void failuresAreReported_data();
    void failuresAreReported();
    void oneSignalProgress();
    void failedConversionCanRunAgain();
    void queuedFailureNamesItsOwnLog();
    void destroyedWhileConverting_data();
    void destroyedWhileConverting();
    void recordWalksShowProgress_data();
    void recordWalksShowProgress();
    void readErrorWhileConverting();
    void variableNames_data();
    void variableNames();
    void columnMajor();
    void columnMajorRefusesWhatDoesNotFit_data();
    void columnMajorRefusesWhatDoesNotFit();
    void childProcessesDoNotInheritTheFile();
    void generatedLogsReadBack_data();
    void generatedLogsReadBack();
    void writeFailureEndsCleanly_data();
    void writeFailureEndsCleanly();
    void folderClosedToNewFiles();
    void replacementFollowsTheWriteRules_data();
    void replacementFollowsTheWriteRules();

private:
    QString log(const QString &name) const { return QDir(m_dir).filePath(name + ".zlf"); }
    QString outFolder() const { return QDir(testRoot()).filePath(QStringLiteral("out")); }
    QString mat(const QString &name) const
    {
        return QDir(testRoot()).filePath(QStringLiteral("out/") + name + ".mat");
    }
    // The h5py oracle: exit status 0 and no output when the file holds what the generator wrote.
    ProcessResult check(const QString &name) const
    {
        return runProcess(python(),
                          { fixturePath(QStringLiteral("mat_check.py")),
                            QDir(m_dir).filePath(name + ".json"), mat(name) });
    }

    // A log large enough that a conversion runs for a while: 24 MB, 20 signals (`extra`: the
    // generator's variant of it).
    QString bigLog(const QString &name, const QStringList &extra = {}) const
    {
        const QString path = QDir(testRoot()).filePath(name + QStringLiteral(".zlf"));
        const auto generated = runProcess(
            python(),
            QStringList{ fixturePath(QStringLiteral("zlf_generator.py")), QStringLiteral("--bench"),
                         path, QStringLiteral("24"), QStringLiteral("20") }
                + extra);
        if (generated.exitCode != 0)
            qFatal("log generator failed: %s", generated.err.constData());
        return path;
    }

    // A log of the generator's other modes (`mode`: its option and the values after the file
    // name), with its JSON file of what it holds beside it.
    QString generatedLog(const QString &name, const QStringList &mode) const
    {
        const QString path = QDir(testRoot()).filePath(name + QStringLiteral(".zlf"));
        const auto generated = runProcess(
            python(),
            QStringList{ fixturePath(QStringLiteral("zlf_generator.py")), mode.first(), path }
                + mode.mid(1),
            {}, 120000);
        if (!generated.finished || generated.exitCode != 0)
            qFatal("log generator failed: %s", generated.err.constData());
        return path;
    }

    QString m_dir;
};

void TestLogConversion::initTestCase()
{
    m_dir = generate();
    QVERIFY(QDir(testRoot()).mkpath(QStringLiteral("out")));
}

void TestLogConversion::matFileHoldsTheLog_data()
{
    QTest::addColumn<QString>("name");
    for (const QString &name : caseNames(m_dir)) {
        if (errorWhen(expected(m_dir, name)).isEmpty())
            QTest::newRow(qPrintable(name)) << name;
    }
}

// Every log that converts gives a MAT 7.3 file in which h5py finds every signal (names made
// valid and unique, found again by their "name" field), the nine fields in order, their classes,
// dimensions and values, text as UTF-16 and sorted metadata fields: the generator's contents.
void TestLogConversion::matFileHoldsTheLog()
{
    QFETCH(QString, name);
    LogParser parser;
    if (name == QLatin1String("unknown_type"))
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(QStringLiteral("blob.*unknown type id")));
    const Outcome outcome = convert(parser, log(name), mat(name));
    QVERIFY(outcome.finished);
    QVERIFY2(outcome.ok, qPrintable(outcome.message));
    QCOMPARE(parser.progress(), 1.0f);
    const auto result = check(name);
    QVERIFY2(result.exitCode == 0, result.out + result.err);
}

void TestLogConversion::failuresAreReported_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("output");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("standardError");
    QTest::addColumn<float>("progress");
    QTest::addColumn<bool>("earlier");
    for (const QString &name : caseNames(m_dir)) {
        const QJsonObject want = expected(m_dir, name);
        const QString when = errorWhen(want);
        if (when == QLatin1String("convert")) {
            const QString line = QStringLiteral("Parsing error: ") + errorMessage(want);
            QTest::newRow(qPrintable(name)) << name << QString() << line << line + '\n' << 0.0f
                                            << false;
            // The file of the same log exported before is the person's: a failure keeps it.
            QTest::newRow(qPrintable(name + QStringLiteral(", an earlier export there")))
                << name << QString() << line << line + '\n' << 0.0f << true;
        } else if (!when.isEmpty()) {
            QTest::newRow(qPrintable(name))
                << name << QString() << QStringLiteral("Log file is malformed") << QString()
                << 1.0f << false;
        }
    }
    const QString noFolder
        = QStringLiteral("Parsing error: Could not open file: No such file or directory");
    QTest::newRow("output folder missing")
        << "current_v255"
        << "missing/folder/out.mat" << noFolder << noFolder + '\n'
        << 0.0f << false;
}

// Malformed logs end at progress 1 with "Log file is malformed"; other failures print their line
// and set the progress back to 0. Each ends with finished(false), a notification and no new MAT
// file: the folder holds what it held before.
void TestLogConversion::failuresAreReported()
{
    QFETCH(QString, name);
    QFETCH(QString, output);
    QFETCH(QString, message);
    QFETCH(QString, standardError);
    QFETCH(float, progress);
    QFETCH(bool, earlier);
    const QString target
        = output.isEmpty() ? mat(name) : QDir(testRoot()).filePath(QStringLiteral("out/") + output);
    QFile::remove(target);
    if (earlier)
        QVERIFY(placeEarlierExport(target));
    const QStringList before = folderNames(outFolder());
    LogParser parser;
    Outcome outcome;
    QString printed;
    {
        CerrCapture capture;
        outcome = convert(parser, log(name), target);
        printed = capture.text();
    }
    QVERIFY(outcome.finished);
    QVERIFY(!outcome.ok);
    QCOMPARE(outcome.message, message);
    QCOMPARE(printed, standardError);
    QCOMPARE(parser.progress(), progress);
    if (earlier)
        QCOMPARE(fileBytes(target), EarlierExport);
    else
        QVERIFY(!QFileInfo::exists(target));
    QCOMPARE(folderNames(outFolder()), before);
    QVERIFY2(notified(failureNotice(log(name), target, message)),
             qPrintable(failureNotice(log(name), target, message)));
}

// With one signal the per-signal steps of building and writing are whole: every report is a
// number between 0 and 1, never NaN, and they never go back.
void TestLogConversion::oneSignalProgress()
{
    LogParser parser;
    const Outcome outcome = convert(parser, log("one_signal"), mat("one_signal"));
    QVERIFY(outcome.ok);
    QVERIFY(outcome.progress.size() >= 3);
    float last = 0;
    for (float p : outcome.progress) {
        QVERIFY2(std::isfinite(p) && p >= last && p <= 1.0f, qPrintable(QString::number(p)));
        last = p;
    }
    QCOMPARE(outcome.progress.last(), 1.0f);
}

// A conversion that fails half-way through the records returns the progress to 0, and the same
// parser converts the next file to the end.
void TestLogConversion::failedConversionCanRunAgain()
{
    LogParser parser;
    CerrCapture capture;
    const Outcome failed = convert(parser, log("late_complex_time"), mat("late_complex_time"));
    QVERIFY(failed.finished && !failed.ok);
    QCOMPARE(failed.message, QStringLiteral("Parsing error: Data is complex"));
    // The premise: the failure came after progress had been reported.
    QVERIFY(std::any_of(failed.progress.begin(), failed.progress.end(),
                        [](float p) { return p > 0.1f; }));
    QCOMPARE(parser.progress(), 0.0f);

    const Outcome again = convert(parser, log("current_wrap"), mat("again"));
    QVERIFY(again.ok);
    QCOMPARE(parser.progress(), 1.0f);
}

// Three conversions asked of one parser at once, the first and the last failing, each for its own
// reason: each failure's notice names its own log and file, not another request's.
void TestLogConversion::queuedFailureNamesItsOwnLog()
{
    LogParser parser;
    QSignalSpy finished(&parser, &LogParser::finished);
    const QStringList logs{ log("late_complex_time"), log("current_wrap"), log("current_v255") };
    const QStringList targets{ mat("queued_first"), mat("queued_second"),
                               mat("missing/queued_third") };
    CerrCapture capture;
    for (int i = 0; i < logs.size(); ++i)
        parser.parseLog(QUrl::fromLocalFile(logs[i]), QUrl::fromLocalFile(targets[i]));
    QVERIFY(waitFor([&] { return finished.size() == 3; }, 60000));
    QCOMPARE(finished.at(0).at(0).toBool(), false);
    QCOMPARE(finished.at(1).at(0).toBool(), true);
    QCOMPARE(finished.at(2).at(0).toBool(), false);
    int failureNotices = 0;
    for (AbstractNotification *n : ErrorHandler::instance()->getNotificationList())
        failureNotices += n->getMessage().contains(QLatin1String("queued_")) ? 1 : 0;
    QCOMPARE(failureNotices, 2);
    for (int i : { 0, 2 }) {
        const QString notice = failureNotice(logs[i], targets[i], finished.at(i).at(1).toString());
        QVERIFY2(notified(notice), qPrintable(notice));
    }
}

void TestLogConversion::destroyedWhileConverting_data()
{
    QTest::addColumn<bool>("earlier");
    QTest::newRow("nothing there before") << false;
    QTest::newRow("an earlier export there") << true;
}

// Destroying the parser while its worker converts a large log neither deadlocks nor waits for
// the conversion to end: the conversion is cancelled and leaves the folder as it was. While it
// runs, the file's name holds no half-written file: nothing, or the earlier export whole.
void TestLogConversion::destroyedWhileConverting()
{
    QFETCH(bool, earlier);
    const QString big = bigLog(QStringLiteral("big"));
    const QString target = mat("cancelled");
    QFile::remove(target);
    if (earlier)
        QVERIFY(placeEarlierExport(target));
    const QStringList before = folderNames(outFolder());
    auto *parser = new LogParser;
    QSignalSpy progress(parser, &LogParser::progressChanged);
    QSignalSpy finished(parser, &LogParser::finished);
    parser->parseLog(QUrl::fromLocalFile(big), QUrl::fromLocalFile(target));
    QVERIFY(progress.wait(scaled(30000)));
    QVERIFY(finished.isEmpty());
    // The premise: the conversion has begun its file.
    QTRY_VERIFY_WITH_TIMEOUT(folderNames(outFolder()) != before
                                 || (earlier && fileBytes(target) != EarlierExport),
                             scaled(30000));
    QVERIFY(finished.isEmpty());
    if (earlier)
        QCOMPARE(fileBytes(target), EarlierExport);
    else
        QVERIFY(!QFileInfo::exists(target));
    delete parser;
    QCOMPARE(folderNames(outFolder()), before);
    if (earlier)
        QCOMPARE(fileBytes(target), EarlierExport);
}

void TestLogConversion::recordWalksShowProgress_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("mode"); // the log generator's
    QTest::addColumn<float>("from"); // the walk's share of the bar lies strictly between
    QTest::addColumn<float>("to");
    // This log's time base is complex, which only the second walk finds at its first record:
    // every report the conversion gives came from the first walk. The bar moves by the share of
    // the records walked, whatever the log's size: 2 MB holds enough records, and a larger log
    // only made the row outlast its waits on a loaded machine.
    QTest::newRow("first walk (the second stops at its first record)")
        << QStringLiteral("complex_time_big")
        << QStringList{ QStringLiteral("--bench"), QStringLiteral("2"), QStringLiteral("20"),
                        QStringLiteral("complex-time") }
        << 0.0f << 0.25f;
    QTest::newRow("second walk") << QStringLiteral("two_walks")
                                 << QStringList{ QStringLiteral("--bench"), QStringLiteral("2"),
                                                 QStringLiteral("20") }
                                 << 0.25f << 0.5f;
}

// The records of a log are walked twice, each walk half of the bar's first half; the bar moves in
// both, so that a large log never shows a bar standing still while it is read.
void TestLogConversion::recordWalksShowProgress()
{
    QFETCH(QString, name);
    QFETCH(QStringList, mode);
    QFETCH(float, from);
    QFETCH(float, to);
    const bool firstWalkOnly = to <= 0.25f;
    LogParser parser;
    CerrCapture capture;
    const Outcome outcome = convert(parser, generatedLog(name, mode), mat(name));
    QVERIFY(outcome.finished);
    QCOMPARE(outcome.ok, !firstWalkOnly);
    const auto moving = std::count_if(outcome.progress.begin(), outcome.progress.end(),
                                      [&](float p) { return p > from && p < to; });
    QVERIFY2(
        moving >= 10,
        qPrintable(QStringLiteral("%1 reports between %2 and %3").arg(moving).arg(from).arg(to)));
    if (firstWalkOnly) {
        QCOMPARE(outcome.message, QStringLiteral("Parsing error: Data is complex"));
        QVERIFY(*std::max_element(outcome.progress.begin(), outcome.progress.end()) <= to);
        QCOMPARE(parser.progress(), 0.0f);
        QVERIFY(!QFileInfo::exists(mat(name)));
    } else {
        QCOMPARE(parser.progress(), 1.0f);
    }
}

// A log cut short while its records are read: "Reading error: " and the stream's text on the
// standard error stream, finished(false), progress back to 0 and no MAT file.
void TestLogConversion::readErrorWhileConverting()
{
    const QString big = bigLog(QStringLiteral("shrinking"));
    const QString target = mat("shrinking");
    LogParser parser;
    QSignalSpy progress(&parser, &LogParser::progressChanged);
    QSignalSpy finished(&parser, &LogParser::finished);
    CerrCapture capture;
    parser.parseLog(QUrl::fromLocalFile(big), QUrl::fromLocalFile(target));
    QVERIFY(progress.wait(scaled(30000)));
    // The premise: the records are still being read when the file shrinks.
    QVERIFY(finished.isEmpty());
    QVERIFY(parser.progress() < 0.4f);
    QVERIFY(QFile::resize(big, 8192));
    QVERIFY(finished.wait(scaled(60000)));
    QCOMPARE(finished.at(0).at(0).toBool(), false);
    QVERIFY2(finished.at(0).at(1).toString().startsWith(QStringLiteral("Reading error: ")),
             qPrintable(finished.at(0).at(1).toString()));
    QVERIFY(capture.text().startsWith(QStringLiteral("Reading error: ")));
    QVERIFY(capture.text().endsWith(u'\n'));
    QCOMPARE(parser.progress(), 0.0f);
    QVERIFY(!QFileInfo::exists(target));
}

void TestLogConversion::variableNames_data()
{
    using Names = std::vector<std::string>;
    QTest::addColumn<Names>("names");
    QTest::addColumn<Names>("taken");
    QTest::addColumn<Names>("expected");
    QTest::newRow("valid unique names stay")
        << Names{ "a", "B_1", "x9" } << Names{} << Names{ "a", "B_1", "x9" };
    QTest::newRow("duplicates numbered, existing suffix kept")
        << Names{ "x", "x", "x_2", "x" } << Names{} << Names{ "x", "x_3", "x_2", "x_4" };
    QTest::newRow("taken name") << Names{ "metadata", "metadata" } << Names{ "metadata" }
                                << Names{ "metadata_2", "metadata_3" };
    QTest::newRow("invalid characters")
        << Names{ "a/b", "a b", "Drehzahl µ" } << Names{} << Names{ "a_b", "a_b_2", "Drehzahl__" };
    QTest::newRow("letter in front")
        << Names{ "", "2fast", "_x" } << Names{} << Names{ "x", "x2fast", "x_x" };
    const std::string longName(70, 'y');
    QTest::newRow("63 characters at most")
        << Names{ longName, longName } << Names{}
        << Names{ std::string(63, 'y'), std::string(61, 'y') + "_2" };
}

void TestLogConversion::variableNames()
{
    using Names = std::vector<std::string>;
    QFETCH(Names, names);
    QFETCH(Names, taken);
    QFETCH(Names, expected);
    QCOMPARE(logfile::matVariableNames(names, taken), expected);
}

// Three samples of a 2x3 array (first dimension fastest, two bytes left over per sample) become
// one column-major array of dimensions {3, 2, 3}.
void TestLogConversion::columnMajor()
{
    const std::size_t count = 3, d1 = 2, d2 = 3, sampleSize = 8;
    std::vector<std::uint8_t> samples(count * sampleSize, 0xEE);
    for (std::size_t n = 0; n < count; ++n) {
        for (std::size_t e = 0; e < d1 * d2; ++e)
            samples[n * sampleSize + e] = std::uint8_t(n * 16 + e);
    }
    const auto out = logfile::toColumnMajor(samples, { count, d1, d2 }, sampleSize, 1);
    QCOMPARE(out.size(), samples.size());
    for (std::size_t n = 0; n < count; ++n) {
        for (std::size_t j1 = 0; j1 < d1; ++j1) {
            for (std::size_t j2 = 0; j2 < d2; ++j2)
                QCOMPARE(out[n + count * (j1 + d1 * j2)], std::uint8_t(n * 16 + j1 + d1 * j2));
        }
    }
}

void TestLogConversion::columnMajorRefusesWhatDoesNotFit_data()
{
    using Dims = std::vector<std::size_t>;
    QTest::addColumn<Dims>("dims");
    QTest::addColumn<std::size_t>("sampleSize");
    QTest::addColumn<std::size_t>("elementBytes");
    QTest::addColumn<std::size_t>("bufferBytes");
    const std::size_t big = 32768;
    // 2^61 elements of 8 bytes: 2^64, which wraps to 0.
    QTest::newRow("bytes wrap to 0")
        << Dims{ 2, big, big, big, big, 2 } << std::size_t(8) << std::size_t(8) << std::size_t(16);
    QTest::newRow("elements wrap to 0") << Dims{ 2, big, big, big, big, big } << std::size_t(8)
                                        << std::size_t(1) << std::size_t(16);
    QTest::newRow("elements wrap") << Dims{ 2, std::size_t(1) << 32, (std::size_t(1) << 32) + 1 }
                                   << std::size_t(1) << std::size_t(1) << std::size_t(2);
    QTest::newRow("sample too small")
        << Dims{ 2, 3 } << std::size_t(5) << std::size_t(2) << std::size_t(10);
    QTest::newRow("fewer samples than N")
        << Dims{ 3, 2 } << std::size_t(2) << std::size_t(1) << std::size_t(4);
}

// Sizes that do not fit are refused before anything is copied.
void TestLogConversion::columnMajorRefusesWhatDoesNotFit()
{
    using Dims = std::vector<std::size_t>;
    QFETCH(Dims, dims);
    QFETCH(std::size_t, sampleSize);
    QFETCH(std::size_t, elementBytes);
    QFETCH(std::size_t, bufferBytes);
    const std::vector<std::uint8_t> samples(bufferBytes, 0x5A);
    QVERIFY_THROWS_EXCEPTION(std::range_error,
                             logfile::toColumnMajor(samples, dims, sampleSize, elementBytes));
}

// A program started while a conversion runs must not inherit the MAT file: `ls` run from the
// conversion's progress report lists its own open descriptors, which include every inherited one.
void TestLogConversion::childProcessesDoNotInheritTheFile()
{
    std::ifstream stream(log(QStringLiteral("one_signal")).toStdString(), std::ios::binary);
    QVERIFY(stream);
    logfile::LogFile file(stream);
    const QString target = mat(QStringLiteral("inherited"));
    QString childView;
    logfile::exportToMat(target.toStdString(), file, [&](ConversionStage stage, float) {
        if (stage == ConversionSetUp || !childView.isEmpty())
            return;
        const auto listing = runProcess(QStringLiteral("/bin/ls"),
                                        { QStringLiteral("-l"), QStringLiteral("/proc/self/fd/") });
        childView = QString::fromLocal8Bit(listing.out);
    });
    QVERIFY(QFileInfo::exists(target));
    QVERIFY2(childView.contains(QStringLiteral("/proc/")), qPrintable(childView));
    QVERIFY2(!childView.contains(QDir(outFolder()).canonicalPath() + u'/'), qPrintable(childView));
}

void TestLogConversion::generatedLogsReadBack_data()
{
    QTest::addColumn<QStringList>("log");
    QTest::addColumn<QStringList>("withoutVectors");
    QTest::addColumn<qint64>("vectorBytes");
    // Signals whose vector sits in one record: every column of their "data" is one element long.
    // The size of their MAT file is that of the same log with one element a signal (the
    // structures) plus the vectors' bytes (random, they do not compress), whatever their shape.
    QTest::newRow("one-record vector signals")
        << QStringList{ QStringLiteral("--vectors"), QStringLiteral("spread"), QStringLiteral("60"),
                        QStringLiteral("2000") }
        << QStringList{ QStringLiteral("--vectors"), QStringLiteral("scalar"), QStringLiteral("60"),
                        QStringLiteral("2000") }
        << qint64(60 * 2000);
    // 1 MiB of doubles is 131,072 rows: "t" and both columns of "data" take three row chunks
    // each, the last one partial.
    QTest::newRow("more than two row chunks")
        << QStringList{ QStringLiteral("--long"), QStringLiteral("270000") } << QStringList{}
        << qint64(0);
    // A signal with a size 0 among its dimensions has no element but bytes in its records: its
    // "data" is the empty array of its size {N, ...} beside a signal with values; the 0 in each
    // place of the signal's dimensions, next to the largest size a log holds.
    for (const char *dims : { "0", "0,65535", "3,0", "2,0,4", "2,4,0" }) {
        QTest::newRow(qPrintable(QStringLiteral("size 0 in %1").arg(QLatin1String(dims))))
            << QStringList{ QStringLiteral("--zero-dims"), QString::fromLatin1(dims) }
            << QStringList{} << qint64(0);
    }
}

// Generated logs whose arrays are cut into chunks in the awkward ways, or hold no element, h5py
// reads back equal; where the log's signals hold short vectors, the file grows by the vectors'
// bytes, not by a chunk per element.
void TestLogConversion::generatedLogsReadBack()
{
    QFETCH(QStringList, log);
    QFETCH(QStringList, withoutVectors);
    QFETCH(qint64, vectorBytes);
    const QString name = QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'_');
    const QString path = generatedLog(name, log);
    const QString target = mat(name);
    LogParser parser;
    const Outcome outcome = convert(parser, path, target);
    QVERIFY(outcome.finished);
    QVERIFY2(outcome.ok, qPrintable(outcome.message));
    const auto result
        = runProcess(python(),
                     { fixturePath(QStringLiteral("mat_check.py")),
                       QDir(testRoot()).filePath(name + QStringLiteral(".json")), target },
                     {}, 120000);
    QVERIFY2(result.finished && result.exitCode == 0, result.out + result.err);
    if (withoutVectors.isEmpty())
        return;

    const QString baseName = name + QStringLiteral("_one_element");
    const QString baseTarget = mat(baseName);
    const Outcome base = convert(parser, generatedLog(baseName, withoutVectors), baseTarget);
    QVERIFY2(base.ok, qPrintable(base.message));
    const qint64 size = QFileInfo(target).size();
    const qint64 baseSize = QFileInfo(baseTarget).size();
    // The margin: a few bytes a signal for deflate's block headers and HDF5's chunk index.
    const qint64 limit = baseSize + vectorBytes + vectorBytes / 50 + 16384;
    qInfo("MAT file %lld bytes; with one element a signal %lld; vectors %lld bytes", size, baseSize,
          vectorBytes);
    QVERIFY2(size <= limit,
             qPrintable(QStringLiteral("%1 bytes, more than %2").arg(size).arg(limit)));
}

void TestLogConversion::writeFailureEndsCleanly_data()
{
    QTest::addColumn<double>("share");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<bool>("again");
    QTest::addColumn<bool>("earlier");
    // Shares of the size the file has when nothing stops it; "again": the program then converts
    // a small log, whose file fits under the limit; "earlier": the log's file of an earlier
    // export is there.
    QTest::newRow("no room for the first structures") << 0.002 << false << false << false;
    QTest::newRow("full while the arrays are written") << 0.5 << false << true << false;
    QTest::newRow("one byte short of the file") << -1.0 << false << true << false;
    QTest::newRow("room for the whole file") << 1.0 << true << false << false;
    QTest::newRow("no room for the file's header, an earlier export there")
        << 0.00001 << false << false << true;
    QTest::newRow("full while the arrays are written, an earlier export there")
        << 0.5 << false << false << true;
    QTest::newRow("room for the whole file, an earlier export there")
        << 1.0 << true << false << true;
}

// A disk that fills up during a conversion (a file-size limit with SIGXFSZ ignored: writes fail
// with EFBIG) ends the conversion with "Parsing error: ..." and leaves the folder as it was (an
// earlier export of the log whole); the program converts the next log and ends on its own, with
// no sanitizer report. The conversions run in a child, which alone is limited.
void TestLogConversion::writeFailureEndsCleanly()
{
    QFETCH(double, share);
    QFETCH(bool, ok);
    QFETCH(bool, again);
    QFETCH(bool, earlier);
    const QString probe
        = QDir(binaryDir()).filePath(QStringLiteral("tests/staging/logConvertProbe"));
    static QString log;
    static qint64 fullSize = 0;
    if (log.isEmpty()) {
        log = generatedLog(
            QStringLiteral("limited"),
            { QStringLiteral("--bench"), QStringLiteral("1"), QStringLiteral("20") });
        const QString full = mat(QStringLiteral("unlimited"));
        const auto unlimited = runProcess(probe, { log, full }, {}, 120000);
        QVERIFY2(unlimited.exitCode == 0 && unlimited.out.startsWith("finished 1 "),
                 unlimited.out + unlimited.err);
        fullSize = QFileInfo(full).size();
        QVERIFY(fullSize > 1000000);
    }
    const qint64 limit = share < 0 ? fullSize - 1 : qint64(double(fullSize) * share);
    const QString target = mat(QStringLiteral("limited"));
    const QString next = mat(QStringLiteral("after_the_failure"));
    QFile::remove(target);
    QFile::remove(next);
    if (earlier)
        QVERIFY(placeEarlierExport(target));
    const QStringList before = folderNames(outFolder());
    QStringList arguments{ log, target };
    if (again)
        arguments << this->log(QStringLiteral("current_v255")) << next;
    // HDF5 keeps the memory of a file it could not even create, until the program ends (as it
    // does for one it could not close): that child's leak check would report HDF5's, not ours.
    const QByteArray asanOptions = qgetenv("ASAN_OPTIONS");
    const bool noHeader = limit < 512;
    if (noHeader)
        qputenv("ASAN_OPTIONS", asanOptions + ":detect_leaks=0");
    const auto run = runWithFileSizeLimit(limit, probe, arguments, 120000);
    if (noHeader)
        qputenv("ASAN_OPTIONS", asanOptions);
    QVERIFY2(run.finished, "the program did not end");
    QCOMPARE(run.exitStatus, QProcess::NormalExit);
    if (run.exitCode != 0) {
        // A failure message is cut short: its end (a sanitizer's report) goes to the log whole.
        qWarning().noquote() << "exit code" << run.exitCode << "\n" << run.out << run.err;
    }
    QVERIFY2(run.exitCode == 0, run.out + run.err);
    QVERIFY2(!run.err.contains("Sanitizer") && !run.err.contains("runtime error"), run.err);
    const QList<QByteArray> lines = run.out.split('\n');
    if (ok) {
        QCOMPARE(lines.value(0), QByteArray("finished 1 "));
        QCOMPARE(QFileInfo(target).size(), fullSize);
        QStringList written = before;
        if (!written.contains(QFileInfo(target).fileName())) {
            written << QFileInfo(target).fileName();
            written.sort();
        }
        QCOMPARE(folderNames(outFolder()), written);
        return;
    }
    QVERIFY2(lines.value(0).startsWith("finished 0 Parsing error: Could not "), run.out);
    // The system's reason, which the person can act on.
    QVERIFY2(lines.value(0).endsWith(": File too large"), run.out);
    const QByteArray message = lines.value(0).mid(int(qstrlen("finished 0 ")));
    QVERIFY2(lines.contains("notification " + failureNotice(log, target, message).toLocal8Bit()),
             run.out);
    QVERIFY2(run.err.contains(message + '\n'), run.err);
    if (earlier)
        QCOMPARE(fileBytes(target), EarlierExport);
    else
        QVERIFY(!QFileInfo::exists(target));
    if (again) {
        QCOMPARE(lines.value(1), QByteArray("finished 1 "));
        const auto result = runProcess(python(),
                                       { fixturePath(QStringLiteral("mat_check.py")),
                                         QDir(m_dir).filePath("current_v255.json"), next });
        QVERIFY2(result.exitCode == 0, result.out + result.err);
        QFile::remove(next);
    }
    QCOMPARE(folderNames(outFolder()), before);
}

// A folder the person cannot add files to, holding an earlier export they may write: the export
// is refused with the reason, and the earlier export stays byte for byte (written in place, any
// failure or kill on the way would cost it). Run as an unprivileged user when the tests run as
// root, whom file modes do not stop.
void TestLogConversion::folderClosedToNewFiles()
{
    // Not under the test's own folder, which only its owner may enter.
    QTemporaryDir root(QStringLiteral("/tmp/nimbrel-closed-XXXXXX"));
    QVERIFY(root.isValid());
    QFile::setPermissions(root.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                           | QFile::ReadOther | QFile::ExeOther);
    const QString log = root.filePath(QStringLiteral("current_v255.zlf"));
    QVERIFY(QFile::copy(this->log(QStringLiteral("current_v255")), log));
    QFile::setPermissions(log, QFile::ReadOwner | QFile::ReadOther);
    const QString folder = root.filePath(QStringLiteral("closed"));
    QVERIFY(QDir().mkdir(folder));
    const QString target = QDir(folder).filePath(QStringLiteral("current_v255.mat"));
    QVERIFY(placeEarlierExport(target));
    QVERIFY(QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther
                                              | QFile::WriteOther));
    QVERIFY(QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner | QFile::ReadOther
                                              | QFile::ExeOther));
    const QString probe
        = QDir(binaryDir()).filePath(QStringLiteral("tests/staging/logConvertProbe"));
    const QStringList asThePerson{ QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                                   QStringLiteral("--clear-groups") };
    // The premise: the person's user can write the file but add nothing to its folder.
    const auto premise = runProcess(
        QStringLiteral("setpriv"),
        asThePerson
            + QStringList{ QStringLiteral("/bin/sh"), QStringLiteral("-c"),
                           QStringLiteral("test -w \"$1\" && ! touch \"$2\" 2>/dev/null"),
                           QStringLiteral("sh"), target, folder + QStringLiteral("/new") });
    if (::geteuid() == 0)
        QVERIFY2(premise.exitCode == 0, premise.err);
    const auto run = ::geteuid() == 0
        ? runProcess(QStringLiteral("setpriv"), asThePerson + QStringList{ probe, log, target }, {},
                     120000)
        : runProcess(probe, { log, target }, {}, 120000);
    QVERIFY2(run.finished && run.exitCode == 0, run.out + run.err);
    const QByteArray message = "Parsing error: Could not open file: Permission denied (the folder "
                               "takes no new files)";
    QCOMPARE(run.out.split('\n').value(0), "finished 0 " + message);
    QVERIFY2(run.out.contains("notification "
                              + failureNotice(log, target, QString::fromUtf8(message)).toUtf8()),
             run.out);
    QCOMPARE(fileBytes(target), EarlierExport);
    QCOMPARE(folderNames(folder), QStringList{ QStringLiteral("current_v255.mat") });
    QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

void TestLogConversion::replacementFollowsTheWriteRules_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QByteArray>("fault"); // for tests/staging/matWriterFaults.cpp
    QTest::addColumn<QString>("message"); // a pattern of the whole message; empty: converted
    QTest::newRow("a 245-byte name") << "long" << QByteArray() << QString();
    QTest::newRow("a link at the name, written through") << "link" << QByteArray() << QString();
    QTest::newRow("an earlier export kept private (0600)") << "private" << QByteArray()
                                                           << QString();
    QTest::newRow("a read-only earlier export, as its owner")
        << "read-only" << QByteArray()
        << "Parsing error: Could not open file: Permission denied \\(the existing file is "
           "write-protected\\)";
    QTest::newRow("the writer cannot create its file")
        << "earlier" << QByteArray("open:3:EIO")
        << "Parsing error: Could not open file: Input/output error";
    QTest::newRow("the writer's close after the header fails")
        << "earlier" << QByteArray("close:2:EIO")
        << "Parsing error: Could not open file: Input/output error";
    QTest::newRow("the final close fails")
        << "earlier" << QByteArray("close:4:EIO")
        << "Parsing error: Could not write file: Input/output error";
    // The file reaches the disk before its rename (the first sync, of the temporary file), the
    // rename with its folder after (the second): a power cut leaves either export whole.
    QTest::newRow("the sync of the file fails")
        << "earlier" << QByteArray("fsync:1:EIO")
        << "Parsing error: Could not write file: Input/output error";
    QTest::newRow("the folder is synced after the rename")
        << "earlier" << QByteArray("fsync:2:EIO") << QString();
    QTest::newRow("a link loop at the name")
        << "loop" << QByteArray()
        << "Parsing error: Could not open file: Too many levels of symbolic links";
    QTest::newRow("a folder at the name, refused before converting")
        << "folder" << QByteArray() << "Parsing error: Could not open file: Is a directory";
    // Two exports on the one conversion thread: the second tells its own cause, not the first's.
    QTest::newRow("a file-size limit, then a full disk")
        << "too large, then full" << QByteArray()
        << "Parsing error: Could not write [^:]*: File too large";
    QTest::newRow("the rename fails")
        << "earlier" << QByteArray("rename:1:EXDEV")
        << "Parsing error: Could not write file: Invalid cross-device link";
    // A disk that fails otherwise once full: the first cause is told, not a later one.
    QTest::newRow("writes fail for one reason, then for another")
        << "large log" << QByteArray("write:20:EFBIG:EIO")
        << "Parsing error: Could not write [^:]*: File too large";
    QTest::newRow("a full disk") << "full" << QByteArray()
                                 << "Parsing error: Could not write [^:]*: No space left on device";
    QTest::newRow("an export killed, then the next one")
        << "killed" << QByteArray("write:2:KILL") << QString();
}

// An export keeps the rules of the program's other whole-file writes: a name the folder takes is
// exported to, a link is written through, the earlier export's permissions stay, a read-only one
// is refused and kept; a failure at any step after the temporary file was made (its creation by
// the writer, the final close, the rename, a full disk) says why and leaves the earlier export
// byte for byte and no file of its own; the file of an export that was killed goes with the next
// export to its folder. Each runs in a child converting as the screens do.
void TestLogConversion::replacementFollowsTheWriteRules()
{
    QFETCH(QString, setup);
    QFETCH(QByteArray, fault);
    QFETCH(QString, message);
    const QString probe
        = QDir(binaryDir()).filePath(QStringLiteral("tests/staging/logConvertProbe"));
    // A folder of its own, outside the test's folder where another user must reach it. A full
    // disk needs a log whose file does not fit in the little room there is; a fault of the later
    // writes, one of 20 signals, whose structures meet it.
    QTemporaryDir root(QStringLiteral("/tmp/nimbrel-rules-XXXXXX"));
    QVERIFY(root.isValid());
    QVERIFY(::chmod(QFile::encodeName(root.path()).constData(), 0755) == 0);
    const QString log = root.filePath(QStringLiteral("current_v255.zlf"));
    if (setup.contains(QLatin1String("full")) || setup == QLatin1String("large log"))
        QVERIFY(QFile::rename(generatedLog(QStringLiteral("full_disk"),
                                           { QStringLiteral("--bench"), QStringLiteral("1"),
                                             QStringLiteral("20") }),
                              log));
    else
        QVERIFY(QFile::copy(this->log(QStringLiteral("current_v255")), log));
    const QString folder = root.filePath(QStringLiteral("out"));
    QVERIFY(QDir().mkdir(folder));
    QString target = QDir(folder).filePath(QStringLiteral("current_v255.mat"));
    QString written = target; // the file the export goes to
    if (setup == QLatin1String("long")) {
        target = QDir(folder).filePath(QString(241, u'L') + QStringLiteral(".mat"));
        written = target;
        QCOMPARE(QFile::encodeName(QFileInfo(target).fileName()).size(), 245);
    } else if (setup == QLatin1String("link")) {
        written = root.filePath(QStringLiteral("kept/current_v255.mat"));
        QVERIFY(QDir().mkdir(root.filePath(QStringLiteral("kept"))));
        QVERIFY(QFile::link(written, target));
    } else if (setup == QLatin1String("loop")) {
        QVERIFY(QFile::link(QFileInfo(target).fileName(), target));
    } else if (setup == QLatin1String("folder")) {
        QVERIFY(QDir().mkpath(target + QStringLiteral("/inside")));
    }
    const bool earlierThere = setup != QLatin1String("long") && setup != QLatin1String("loop")
        && setup != QLatin1String("folder") && setup != QLatin1String("too large, then full");
    if (earlierThere)
        QVERIFY(placeEarlierExport(written));
    const mode_t mode = setup == QLatin1String("private") ? 0600
        : setup == QLatin1String("read-only")             ? 0444
                                                          : 0644;
    if (earlierThere)
        QVERIFY(::chmod(QFile::encodeName(written).constData(), mode) == 0);
    const QStringList before = folderNames(folder);

    QString program = probe;
    QStringList arguments{ log, target };
    if (setup == QLatin1String("read-only") && ::geteuid() == 0) {
        // As the person: root writes any file whatever its mode.
        QVERIFY(::chown(QFile::encodeName(folder).constData(), 65534, 65534) == 0);
        QVERIFY(::chown(QFile::encodeName(written).constData(), 65534, 65534) == 0);
        program = QStringLiteral("setpriv");
        arguments = QStringList{ QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                                 QStringLiteral("--clear-groups"), probe }
            + arguments;
    } else if (setup == QLatin1String("full")) {
        // A real full disk: a small tmpfs over the folder, in a mount namespace of the child's
        // own, holding the earlier export; what the folder holds afterwards is told from inside.
        const QString script = QStringLiteral(
            "cp -p \"$2\" \"$1.earlier\" && mount -t tmpfs -o size=256k tmpfs \"$1\" || exit 90\n"
            "cp -p \"$1.earlier\" \"$2\" || exit 91\n"
            "\"$3\" \"$4\" \"$2\"; code=$?\n"
            "echo folder: $(ls -A \"$1\")\n"
            "cmp -s \"$1.earlier\" \"$2\" && echo kept\n"
            "exit $code\n");
        program = QStringLiteral("unshare");
        arguments = QStringList{ QStringLiteral("-m"), QStringLiteral("/bin/sh"),
                                 QStringLiteral("-c"), script, QStringLiteral("sh"), folder, target,
                                 probe, log };
    } else if (setup == QLatin1String("too large, then full")) {
        // The first export goes beside the folder, where a file-size limit stops it; the second
        // into the folder, a small tmpfs that fills up first.
        const QString script = QStringLiteral(
            "mount -t tmpfs -o size=256k tmpfs \"$1\" || exit 90\n"
            "trap '' XFSZ\n"
            "prlimit --fsize=600000 -- \"$2\" \"$3\" \"$4\" \"$3\" \"$5\"; code=$?\n"
            "echo folder: $(ls -A \"$1\")\n"
            "exit $code\n");
        program = QStringLiteral("unshare");
        arguments = QStringList{ QStringLiteral("-m"), QStringLiteral("/bin/sh"),
                                 QStringLiteral("-c"),
                                 script,
                                 QStringLiteral("sh"),
                                 folder,
                                 probe,
                                 log,
                                 root.filePath(QStringLiteral("first.mat")),
                                 target };
    }
    const QByteArray preload = qgetenv("LD_PRELOAD");
    const QByteArray asanOptions = qgetenv("ASAN_OPTIONS");
    if (!fault.isEmpty()) {
        // The fault library comes before the sanitizer's runtime.
        qputenv("NIMBREL_WRITE_FAULT", fault);
        qputenv("LD_PRELOAD",
                QFile::encodeName(QDir(binaryDir()).filePath(
                    QStringLiteral("tests/staging/libmatWriterFaults.so"))));
        // HDF5 keeps its memory of a file it could not close until the program ends (see
        // writeFailureEndsCleanly): that child's leak check would report HDF5's, not ours.
        qputenv("ASAN_OPTIONS",
                asanOptions + ":verify_asan_link_order=0"
                    + (fault.startsWith("close:") ? ":detect_leaks=0" : ""));
    }
    const auto run = runProcess(program, arguments, {}, 120000);
    if (!fault.isEmpty()) {
        qunsetenv("NIMBREL_WRITE_FAULT");
        preload.isNull() ? qunsetenv("LD_PRELOAD") : qputenv("LD_PRELOAD", preload);
        qputenv("ASAN_OPTIONS", asanOptions);
    }
    QVERIFY2(run.finished, "the program did not end");
    if (setup.contains(QLatin1String("full")) && (run.exitCode == 90 || run.exitCode == 91))
        QSKIP("no tmpfs can be mounted here (a mount namespace needs CAP_SYS_ADMIN)");
    // The premise of a fault: it happened.
    if (!fault.isEmpty())
        QVERIFY2(run.err.contains("fault: " + fault.left(fault.indexOf(':')) + " #"), run.err);
    // What each sync was of: the file under its temporary name, then the folder.
    const QByteArray syncedFolder = "fault: fsync #2 EIO " + QFile::encodeName(folder) + '\n';
    if (fault.startsWith("fsync:1:"))
        QVERIFY2(run.err.contains("fault: fsync #1 EIO " + QFile::encodeName(folder)
                                  + "/.nimbrel-part-"),
                 run.err);
    else if (fault.startsWith("fsync:2:"))
        QVERIFY2(run.err.contains(syncedFolder), run.err);
    const QString faultWrittenName = QStringLiteral(".nimbrel-part-");

    if (setup == QLatin1String("killed")) {
        QCOMPARE(run.exitStatus, QProcess::CrashExit);
        // The premise: the killed export left its file.
        const QStringList left = folderNames(folder);
        QCOMPARE(left.size(), 2);
        QVERIFY2(left.first().startsWith(faultWrittenName), qPrintable(left.join(u' ')));
        QCOMPARE(fileBytes(target), EarlierExport);
        const auto next = runProcess(probe, { log, target }, {}, 120000);
        QVERIFY2(next.exitCode == 0 && next.out.startsWith("finished 1 "), next.out + next.err);
    } else {
        QVERIFY2(run.exitStatus == QProcess::NormalExit && run.exitCode == 0, run.out + run.err);
        const QString line = QString::fromLocal8Bit(run.out.split('\n').value(0));
        if (message.isEmpty()) {
            QCOMPARE(line, QStringLiteral("finished 1 "));
        } else {
            QVERIFY2(QRegularExpression(QRegularExpression::anchoredPattern(
                                            QStringLiteral("finished 0 ") + message))
                         .match(line)
                         .hasMatch(),
                     qPrintable(line));
            const QString noticed = setup == QLatin1String("too large, then full")
                ? root.filePath(QStringLiteral("first.mat"))
                : target;
            QVERIFY2(run.out.contains("notification "
                                      + failureNotice(log, noticed, line.mid(11)).toLocal8Bit()),
                     run.out);
        }
    }
    if (setup == QLatin1String("full")) {
        QVERIFY2(run.out.contains("\nfolder: current_v255.mat\n"), run.out);
        QVERIFY2(run.out.contains("\nkept\n"), run.out);
        return;
    }
    if (setup == QLatin1String("too large, then full")) {
        const QString second = QString::fromLocal8Bit(run.out.split('\n').value(1));
        QVERIFY2(QRegularExpression(QStringLiteral("^finished 0 Parsing error: Could not write "
                                                   "[^:]*: No space left on device$"))
                     .match(second)
                     .hasMatch(),
                 qPrintable(run.out));
        QVERIFY2(run.out.contains("\nfolder:\n"), run.out);
        QVERIFY(!QFileInfo::exists(root.filePath(QStringLiteral("first.mat"))));
        return;
    }
    if (setup == QLatin1String("loop")) {
        QVERIFY(QFileInfo(target).isSymLink());
        QCOMPARE(QFileInfo(target).symLinkTarget(), target);
        QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::System | QDir::Hidden
                                        | QDir::NoDotAndDotDot),
                 QStringList{ QFileInfo(target).fileName() });
        return;
    }
    if (setup == QLatin1String("folder")) {
        QCOMPARE(folderNames(folder), before);
        QCOMPARE(folderNames(target), QStringList());
        QCOMPARE(QDir(target).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                 QStringList{ QStringLiteral("inside") });
        return;
    }
    if (!message.isEmpty()) {
        QCOMPARE(fileBytes(written), EarlierExport);
        QCOMPARE(folderNames(folder), before);
        struct stat status{};
        QVERIFY(::stat(QFile::encodeName(written).constData(), &status) == 0);
        QCOMPARE(int(status.st_mode & 07777), int(mode));
        return;
    }
    const auto result = runProcess(python(),
                                   { fixturePath(QStringLiteral("mat_check.py")),
                                     QDir(m_dir).filePath("current_v255.json"), written });
    QVERIFY2(result.exitCode == 0, result.out + result.err);
    QCOMPARE(folderNames(folder), QStringList{ QFileInfo(target).fileName() });
    if (setup == QLatin1String("link")) {
        QVERIFY(QFileInfo(target).isSymLink());
        QCOMPARE(folderNames(QFileInfo(written).path()), QStringList{ "current_v255.mat" });
    }
    struct stat status{};
    QVERIFY(::stat(QFile::encodeName(written).constData(), &status) == 0);
    if (setup != QLatin1String("long"))
        QCOMPARE(int(status.st_mode & 07777), int(mode));
}

QTEST_GUILESS_MAIN(TestLogConversion)
#include "tst_logConversion.moc"
