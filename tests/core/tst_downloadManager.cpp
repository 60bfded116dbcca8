/*
 * Runs downloads through DownloadManager against a local HTTPS server started by the fixture and
 * checks the outcome as callers would see it. The fixture writes the served files, creates and
 * trusts a certificate, starts the server and puts its address in an environment variable that
 * storage URLs are built from, so it has to succeed before the network tests make sense. Each
 * download's future goes through one helper that spins the event loop and records results, finish
 * signals and progress. The tests then compare that record, the target's bytes and the folder
 * listing with expectations from data tables. Further cases use a device that refuses writes, a
 * separate probe process with a file-size limit and a manager deleted in mid-transfer.
 */
#include "DownloadManager.h"

#include "TestSupport.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFutureWatcher>
#include <QPointer>
#include <QProcess>
#include <QRandomGenerator>
#include <QSslConfiguration>
#include <QTcpServer>
#include <QTest>

#include <climits>
#include <csignal>
#include <sys/resource.h>

using namespace nimbrel::test;

namespace {

// What a QFutureWatcher on the GUI thread saw of one download.
struct Observed
{
    // Collected in order of arrival, so a download that reported twice shows up as two entries
    // instead of the later one hiding the first.
    QList<DownloadResult> results;
    int finished = 0;
    // Minimum and maximum as announced, in order; a download of unknown size is expected to start
    // with 0..0 and change its range later.
    QList<QPair<int, int>> ranges;
    QList<int> values;
};

// Spins the event loop until the future finishes or the timeout passes. A timeout is not reported
// here: it leaves finished at 0, which the callers' comparison with 1 turns into a failure.
Observed observe(const QFuture<DownloadResult> &future, int timeoutMs = 20000)
{
    Observed seen;
    // Declared after the record so that it is destroyed first; its slots write into the record by
    // reference.
    QFutureWatcher<DownloadResult> watcher;
    QObject::connect(&watcher, &QFutureWatcherBase::resultReadyAt, &watcher,
                     [&](int index) { seen.results.append(watcher.resultAt(index)); });
    QObject::connect(&watcher, &QFutureWatcherBase::finished, &watcher, [&] { ++seen.finished; });
    QObject::connect(&watcher, &QFutureWatcherBase::progressRangeChanged, &watcher,
                     [&](int minimum, int maximum) {
                         seen.ranges.append({ minimum, maximum });
                     });
    // QFutureWatcher limits how often it emits progress, so this list can lack intermediate
    // values. Tests may rely on its order and its end, not on one entry per network read.
    QObject::connect(&watcher, &QFutureWatcherBase::progressValueChanged, &watcher,
                     [&](int value) { seen.values.append(value); });
    // The future is attached after the connections so that no early signal is lost. A future that
    // had already finished still delivers its result and finish signals through the event loop,
    // which the unusable-target test needs.
    watcher.setFuture(future);
    waitFor([&] { return seen.finished > 0; }, timeoutMs);
    // Anything a late reply event might still add would show up here.
    QTest::qWait(150);
    return seen;
}

// Gives an empty array when the file cannot be opened, so a missing file and an empty one look
// alike. Callers compare with the non-empty previous content or test for existence separately.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Comparing the count with the size turns a short write into a failure; empty data passes because
// 0 bytes written equals size 0.
bool writeFile(const QString &path, const QByteArray &data)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(data) == data.size();
}

// The two digests as sha256sum prints them.
QStringList sha256sums(const QString &a, const QString &b)
{
    // Digests come out in argument order, a before b. A file that cannot be read adds no line to
    // standard output, which is why callers check for two entries before they index.
    const ProcessResult result = runProcess(QStringLiteral("sha256sum"), { a, b });
    QStringList digests;
    for (const QByteArray &line : result.out.split('\n')) {
        // A digest is 64 hexadecimal characters; the length test drops the empty piece that split
        // leaves after the final newline.
        if (line.size() >= 64)
            digests.append(QString::fromLatin1(line.left(64)));
    }
    return digests;
}

QByteArray randomBytes(qsizetype size)
{
    QByteArray data(size, Qt::Uninitialized);
    // A fixed seed gives the same bytes on every run. It also restarts the sequence for every
    // call, so a shorter result is a prefix of a longer one: the 100 bytes of small.bin equal the
    // first 100 of big.bin.
    QRandomGenerator generator(20240611);
    for (char &c : data)
        c = char(generator.bounded(256));
    return data;
}

// Previous content of a target: longer than several of the served bodies, so a body that only
// overwrote its start would leave old bytes behind.
QByteArray previousContent()
{
    // The line has 31 bytes, so this is 31 * 256 = 7936 bytes: longer than small.bin with 100,
    // shorter than medium.bin with 12000.
    return QByteArray("previous content of the target\n").repeated(256);
}

// Accepts writes up to a capacity, then fails, like a full disk.
class FailingDevice : public QIODevice
{
public:
    explicit FailingDevice(qint64 capacity)
        : m_capacity(capacity)
    { }
    // Counts accepted bytes only and does not move when a write is refused.
    qint64 stored = 0;

protected:
    qint64 readData(char *, qint64) override { return -1; }
    qint64 writeData(const char *, qint64 length) override
    {
        // A chunk that does not fit is refused whole, not cut to the free space. With capacity
        // 10000 and chunks of 4096, two are taken, and the third fails because 8192 + 4096 =
        // 12288, leaving stored at 8192.
        if (stored + length > m_capacity)
            return -1;
        stored += length;
        return length;
    }

private:
    qint64 m_capacity;
};

// Starts with a UTF-8 byte order mark and has line breaks inside the message, so recognising it
// takes more than comparing the first byte with an opening bracket.
const char AzureErrorDocument[] = "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"utf-8\"?>"
                                  "<Error><Code>BlobNotFound</Code><Message>The specified blob "
                                  "does not exist.\nRequestId:5f1e\nTime:2024-06-11T10:00:00Z"
                                  "</Message></Error>";

// A file below the storage base with the server's switches as the query.
QUrl storageRequest(const QString &request)
{
    // The query has to be split off first because storageUrl treats a question mark as part of the
    // file name and escapes it. For "big.bin?piece=1000" the index is 7, giving the path "big.bin"
    // and the query "piece=1000". Without a question mark the index is -1 and left(-1) returns the
    // whole string.
    const qsizetype question = request.indexOf(QLatin1Char('?'));
    QUrl url = DownloadManager::storageUrl(request.left(question));
    if (question >= 0)
        url.setQuery(request.mid(question + 1));
    return url;
}

// Selects which progress checks downloadToFile applies: a range ending at the body size, a busy
// range that gets its size later, a range scaled down to fit an int, or just the checks common to
// all rows.
enum ProgressKind { KnownLength, UnknownLength, HugeLength, AnyProgress };

} // namespace

// Lets the enum be a test table column; the macro has to stand at global scope, outside the
// unnamed namespace.
Q_DECLARE_METATYPE(ProgressKind)

class TestDownloadManager : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs the private slots as tests in declaration order, with this one first and
    // cleanupTestCase last. A slot ending in _data fills the table for the slot of the same name
    // without that ending.
    void initTestCase();
    void cleanupTestCase();

    void processWideManager();
    void storageUrl_data();
    void storageUrl();
    void progressSteps_data();
    void progressSteps();

    void downloadToFile_data();
    void downloadToFile();
    void unusableTargetFinishesAtOnce_data();
    void unusableTargetFinishesAtOnce();
    void downloadToPlainFile_data();
    void downloadToPlainFile();
    void fileSizeLimitKeepsPreviousFile_data();
    void fileSizeLimitKeepsPreviousFile();
    void failingDeviceGivesOneWriteFailure();
    void destroyedManagerSettlesRunningDownloads();

private:
    QString servedPath(const QString &name) const { return m_served.filePath(name); }
    QString freshFolder();

    QProcess m_server;
    QDir m_served;
    // Kept for the probe process, which does not share the trust settings made in this one.
    QString m_certificate;
    // Kept so that the storageUrl test can put the environment variable back after changing it.
    QString m_baseUrl;
    QString m_refusedUrl;
    // Number of the last folder handed out by freshFolder.
    int m_folders = 0;
};

void TestDownloadManager::initTestCase()
{
    // The write-failure case limits the file size; the signal would otherwise end the test.
    std::signal(SIGXFSZ, SIG_IGN);

    const QDir root(testRoot());
    QVERIFY(root.mkpath(QStringLiteral("served")));
    m_served = QDir(root.filePath(QStringLiteral("served")));
    const QString cert = root.filePath(QStringLiteral("storage-cert.pem"));
    m_certificate = cert;
    const QString key = root.filePath(QStringLiteral("storage-key.pem"));
    // The URLs address the server by IP, so the certificate has to carry the loopback address as a
    // subject alternative name for the host check to pass. The -nodes option leaves the key
    // unencrypted, so no passphrase is asked for.
    const ProcessResult made = runProcess(
        QStringLiteral("openssl"),
        { "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=127.0.0.1", "-addext",
          "subjectAltName=IP:127.0.0.1", "-days", "2", "-keyout", key, "-out", cert });
    QVERIFY2(made.finished && made.exitCode == 0, made.err.constData());

    QVERIFY(writeFile(servedPath("small.bin"), randomBytes(100)));
    // Smaller than Qt's 16 KiB file write buffer: written whole only when the buffer is flushed.
    QVERIFY(writeFile(servedPath("medium.bin"), randomBytes(12000)));
    // Far beyond the file write buffer, and large enough that a reset or a size limit can strike
    // while much of the body is still to come.
    QVERIFY(writeFile(servedPath("big.bin"), randomBytes(1024 * 1024)));
    QVERIFY(writeFile(servedPath("empty.bin"), QByteArray()));
    QVERIFY(writeFile(servedPath("blob-error.xml"), AzureErrorDocument));
    // A catalogue-like document: XML with a "Code" element, but no storage error.
    QVERIFY(writeFile(servedPath("catalogue.xml"),
                      "<?xml version=\"1.0\"?><Catalogue><Code>7</Code></Catalogue>"));
    // Ordinary data whose last read happens to be a complete storage error document.
    QVERIFY(writeFile(servedPath("late-error.bin"), randomBytes(10000) + AzureErrorDocument));

    // Trust the throw-away certificate for every connection made from now on.
    QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
    // Returns false when no certificate could be loaded from the file, which would otherwise
    // surface later as TLS errors in every download.
    QVERIFY(ssl.addCaCertificates(cert));
    QSslConfiguration::setDefaultConfiguration(ssl);

    // The server's error output goes straight to the test's own, while its standard output stays
    // readable for the port line below.
    m_server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_server.start(
        python(),
        { fixturePath(QStringLiteral("https_storage_server.py")), cert, key, m_served.path() });
    QVERIFY(m_server.waitForStarted(scaled(10000)));
    // The port is known only once the server has printed it, so nothing may build a URL before
    // this line arrives.
    QVERIFY(waitFor([&] { return m_server.canReadLine(); }, 10000));
    // toInt gives 0 for text that is not a number, so the check for a positive port also catches
    // unexpected output.
    const int port = m_server.readLine().trimmed().toInt();
    QVERIFY(port > 0);
    m_baseUrl = QStringLiteral("https://127.0.0.1:%1/").arg(port);
    qputenv("NIMBREL_STORAGE_BASE_URL", m_baseUrl.toUtf8());

    // A port that was free a moment ago has no listener: the connection is refused.
    QTcpServer probe;
    // Port 0 asks the system to pick a free port; its number is read while the probe still listens
    // and the port is released afterwards.
    QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
    m_refusedUrl = QStringLiteral("https://127.0.0.1:%1/small.bin").arg(probe.serverPort());
    probe.close();
}

void TestDownloadManager::cleanupTestCase()
{
    // The server may never have started if the setup failed early. Waiting after the kill keeps
    // the QProcess member from being destroyed with its child still running.
    if (m_server.state() != QProcess::NotRunning) {
        m_server.kill();
        m_server.waitForFinished();
    }
}

QString TestDownloadManager::freshFolder()
{
    // The counter is raised before use, giving target-1, target-2 and so on. A folder of its own
    // per call lets a test compare the complete listing without leftovers from an earlier row.
    const QString path = QDir(testRoot()).filePath(QStringLiteral("target-%1").arg(++m_folders));
    QDir().mkpath(path);
    return path;
}

void TestDownloadManager::processWideManager()
{
    DownloadManager *manager = DownloadManager::instance();
    QVERIFY(manager);
    // Without a parent, no other QObject deletes the shared manager along with itself.
    QCOMPARE(manager->parent(), nullptr);
    QCOMPARE(DownloadManager::instance(), manager);
}

void TestDownloadManager::storageUrl_data()
{
    // An empty value means that the variable is unset for the row, not that it is set to nothing.
    QTest::addColumn<QByteArray>("base");
    QTest::addColumn<QString>("relative");
    QTest::addColumn<QString>("expected");

    const QString fallback = QStringLiteral("https://storage.orvane.example/nimbrel/");
    QTest::newRow("built-in base")
        << QByteArray() << "versionInfo.data" << fallback + "versionInfo.data";
    QTest::newRow("configured base with slash")
        << QByteArray("https://127.0.0.1:8443/nimbrel/") << "firmware/pelto-1.2.fwb"
        << "https://127.0.0.1:8443/nimbrel/firmware/pelto-1.2.fwb";
    QTest::newRow("configured base without slash")
        << QByteArray("https://127.0.0.1:8443/base") << "versionInfo.data"
        << "https://127.0.0.1:8443/base/versionInfo.data";
    // The base has no path here, so a slash has to be put between the port and the file name.
    QTest::newRow("configured host only")
        << QByteArray("https://127.0.0.1:8443") << "versionInfo.data"
        << "https://127.0.0.1:8443/versionInfo.data";
    // Under the usual URL resolution rules a leading slash would replace the base's whole path and
    // lose its nimbrel part.
    QTest::newRow("leading slash stays below the base")
        << QByteArray() << "/firmware/a.fwb" << fallback + "firmware/a.fwb";
    // Left unescaped, the question mark would start a query and the hash a fragment, and the
    // request would ask for a file named "odd".
    QTest::newRow("question mark and hash are part of the name")
        << QByteArray() << "odd?name#1.bin" << fallback + "odd%3Fname%231.bin";
    QTest::newRow("invalid configured base falls back")
        << QByteArray("no url at all") << "versionInfo.data" << fallback + "versionInfo.data";
}

void TestDownloadManager::storageUrl()
{
    QFETCH(QByteArray, base);
    QFETCH(QString, relative);
    QFETCH(QString, expected);

    if (base.isEmpty())
        qunsetenv("NIMBREL_STORAGE_BASE_URL");
    else
        qputenv("NIMBREL_STORAGE_BASE_URL", base);
    // The row is picked by its tag, so renaming it would drop this expectation. ignoreMessage also
    // fails the test if no warning naming the variable appears.
    if (QByteArray(QTest::currentDataTag()).startsWith("invalid"))
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("NIMBREL_STORAGE_BASE_URL"));
    const QUrl url = DownloadManager::storageUrl(relative);
    // Restored before the comparisons because a failing QCOMPARE returns at once and would leave
    // the later download tests with the wrong base.
    qputenv("NIMBREL_STORAGE_BASE_URL", m_baseUrl.toUtf8());

    QCOMPARE(url.toString(QUrl::FullyEncoded), expected);
    QVERIFY(url.isValid());
}

void TestDownloadManager::progressSteps_data()
{
    QTest::addColumn<qint64>("received");
    QTest::addColumn<qint64>("total");
    QTest::addColumn<int>("maximum");
    QTest::addColumn<int>("value");

    // Rows with a known total follow one rule: a total up to INT_MAX is kept, a larger one is
    // halved until it fits, and the received count is scaled by the same factor.
    const qint64 gib = qint64(1) << 30;
    QTest::newRow("small known total") << qint64(1000) << qint64(4000) << 4000 << 1000;
    QTest::newRow("empty body") << qint64(0) << qint64(0) << 0 << 0;
    // The largest total that still passes unscaled. One byte more, 2^31, is halved once to 2^30,
    // as the next row expects.
    QTest::newRow("total at INT_MAX") << qint64(INT_MAX) << qint64(INT_MAX) << INT_MAX << INT_MAX;
    QTest::newRow("total just above INT_MAX")
        << qint64(INT_MAX) + 1 << qint64(INT_MAX) + 1 << int(gib) << int(gib);
    // 3 GiB taken as 32 bits is negative; 5 GiB wraps to 1 GiB.
    QTest::newRow("3 GiB half way")
        << qint64(3) * gib / 2 << qint64(3) * gib << int(3 * gib / 2) << int(3 * gib / 4);
    // Halving 5 GiB once gives 2.5 GiB, still above INT_MAX, so both numbers are divided by 4: the
    // maximum becomes 1342177280 and the value, 8 bytes short of the end, 1342177278.
    QTest::newRow("5 GiB nearly done")
        << qint64(5) * gib - 8 << qint64(5) * gib << int(5 * gib / 4) << int((5 * gib - 8) / 4);
    // Shifting 2^62 by 31 gives 2^31, one too many for an int, so the shift is 32: maximum 2^30,
    // value 2^29.
    QTest::newRow("2^62 total") << (qint64(1) << 61) << (qint64(1) << 62) << (1 << 30) << (1 << 29);
    // The value is capped at the maximum, 5000 becoming 4000, so progress cannot leave its range.
    QTest::newRow("more received than announced") << qint64(5000) << qint64(4000) << 4000 << 4000;
    // A total of -1 stands for an unknown size: the range stays 0..0 while the value still carries
    // the byte count.
    QTest::newRow("unknown total") << qint64(12345) << qint64(-1) << 0 << 12345;
    QTest::newRow("unknown total above INT_MAX saturates")
        << qint64(3) * gib << qint64(-1) << 0 << INT_MAX;
}

void TestDownloadManager::progressSteps()
{
    QFETCH(qint64, received);
    QFETCH(qint64, total);
    QFETCH(int, maximum);
    QFETCH(int, value);

    const DownloadManager::ProgressSteps steps = DownloadManager::progressSteps(received, total);
    QCOMPARE(steps.minimum, 0);
    QCOMPARE(steps.maximum, maximum);
    QCOMPARE(steps.value, value);
    // Empty and unknown totals are left out. For the others received + 1 is computed in 64 bits,
    // so it cannot overflow even in the INT_MAX row.
    if (total > 0) {
        // One byte more never maps to a smaller value.
        const auto next = DownloadManager::progressSteps(received + 1, total);
        QVERIFY(next.value >= steps.value);
        // The scale depends on the total alone; if it moved with the received count, the range
        // would change during a download.
        QCOMPARE(next.maximum, steps.maximum);
    }
}

void TestDownloadManager::downloadToFile_data()
{
    QTest::addColumn<QString>("request"); // below the storage base, or a full URL
    // True puts the 7936 bytes of previous content at the target first; a failed download must
    // then leave exactly those bytes.
    QTest::addColumn<bool>("existing");
    QTest::addColumn<QString>("served"); // the file the target must equal on success
    QTest::addColumn<bool>("success");
    QTest::addColumn<QString>("text"); // failure text, or a fragment of the reply's error text
    QTest::addColumn<QString>("contentType");
    // Not empty when the download is also expected to log this code as a debug message.
    QTest::addColumn<QString>("azureCode");
    // In bytes; 0 leaves the process limit alone.
    QTest::addColumn<qint64>("fileSizeLimit");
    QTest::addColumn<ProgressKind>("progress");

    const QString octets = QStringLiteral("application/octet-stream");
    const QString writeError = QStringLiteral("Could not write to file");

    QTest::newRow("stored over an existing file")
        << "big.bin" << true << "big.bin" << true << "" << octets << "" << qint64(0) << KnownLength;
    QTest::newRow("no Content-Type") << "small.bin?type=none" << false << "small.bin" << true << ""
                                     << ""
                                     << "" << qint64(0) << KnownLength;
    QTest::newRow("shorter body replaces a longer file")
        << "small.bin" << true << "small.bin" << true << "" << octets << "" << qint64(0)
        << KnownLength;
    // The KnownLength checks read the last progress value, which requires at least one; a body of
    // 0 bytes is not held to that.
    QTest::newRow("empty body") << "empty.bin" << true << "empty.bin" << true << "" << octets << ""
                                << qint64(0) << AnyProgress;
    QTest::newRow("1 MiB in many small reads") << "big.bin?piece=1000" << false << "big.bin" << true
                                               << "" << octets << "" << qint64(0) << KnownLength;
    // The 1 MiB body makes 64 pieces of 16384 bytes. Spreading them out gives the watcher a chance
    // to see a count below the full size, which the UnknownLength checks demand.
    QTest::newRow("unknown length, end by close")
        << "big.bin?length=no&piece=16384&delay=5" << true << "big.bin" << true << "" << octets
        << "" << qint64(0) << UnknownLength;
    QTest::newRow("chunked") << "big.bin?length=chunked&piece=16384&delay=5" << true << "big.bin"
                             << true << "" << octets << "" << qint64(0) << UnknownLength;
    QTest::newRow("XML that is no storage error")
        << "catalogue.xml?type=application/xml" << true << "catalogue.xml" << true << ""
        << "application/xml"
        << "" << qint64(0) << KnownLength;
    // The pause falls at byte 10000, exactly where the random bytes end and the error document
    // begins. A check applied to each read, not just to the start of the body, would wrongly
    // reject this file.
    QTest::newRow("storage error document later in the body")
        << "late-error.bin?pauseat=10000" << true << "late-error.bin" << true << "" << octets << ""
        << qint64(0) << KnownLength;

    QTest::newRow("storage error with 404") << "blob-error.xml?status=404&type=application/xml"
                                            << true << "" << false << writeError << ""
                                            << "BlobNotFound" << qint64(0) << AnyProgress;
    // At 16 bytes a piece the error code is spread over later reads, so a decision made on the
    // first read alone would miss it and let the document reach the target.
    QTest::newRow("storage error arriving in small pieces")
        << "blob-error.xml?status=404&piece=16&delay=20" << true << "" << false << writeError << ""
        << "BlobNotFound" << qint64(0) << AnyProgress;
    // The status says success, so only the body reveals the error; with no previous file, nothing
    // may appear at the target.
    QTest::newRow("storage error with 200")
        << "blob-error.xml" << false << "" << false << writeError << ""
        << "BlobNotFound" << qint64(0) << AnyProgress;
    QTest::newRow("404 without body") << "missing.bin" << true << "" << false << "Not Found"
                                      << ""
                                      << "" << qint64(0) << AnyProgress;
    QTest::newRow("500 with a body")
        << "small.bin?status=500&type=text/plain" << true << "" << false << "Internal Server Error"
        << ""
        << "" << qint64(0) << AnyProgress;
    // The connection breaks after 300000 of 1048576 bytes. The empty text column matches any
    // reason, so the row asks only that some reason is given.
    QTest::newRow("reset mid-body")
        << "big.bin?piece=8192&resetafter=300000" << true << "" << false << ""
        << ""
        << "" << qint64(0) << AnyProgress;
    QTest::newRow("reset mid-body, chunked")
        << "big.bin?length=chunked&piece=8192&resetafter=300000" << false << "" << false << ""
        << ""
        << "" << qint64(0) << AnyProgress;
    // The announced 3221225472 bytes are 3 GiB, which do not fit an int, while 262144 bytes are
    // enough to trigger progress without transferring gigabytes.
    QTest::newRow("3 GiB announced, reset after 256 KiB")
        << "big.bin?claim=3221225472&piece=8192&delay=10&resetafter=262144" << true << "" << false
        << ""
        << ""
        << "" << qint64(0) << HugeLength;
    // The request is a keyword for the URL without a listener, not a file name; the text column
    // happens to hold the same word as a fragment of the connection error.
    QTest::newRow("connection refused") << "refused" << true << "" << false << "refused"
                                        << ""
                                        << "" << qint64(0) << AnyProgress;
    QTest::newRow("disk full while writing")
        << "big.bin?piece=4096" << true << "" << false << writeError << ""
        << "" << qint64(64 * 1024) << AnyProgress;
}

void TestDownloadManager::downloadToFile()
{
    QFETCH(QString, request);
    QFETCH(bool, existing);
    QFETCH(QString, served);
    QFETCH(bool, success);
    QFETCH(QString, text);
    QFETCH(QString, contentType);
    QFETCH(QString, azureCode);
    QFETCH(qint64, fileSizeLimit);
    QFETCH(ProgressKind, progress);

    const QDir folder(freshFolder());
    const QString target = folder.filePath(QStringLiteral("download.data"));
    if (existing)
        QVERIFY(writeFile(target, previousContent()));
    if (!azureCode.isEmpty()) {
        // Has to be registered before the download starts; a message that never comes fails the
        // test.
        QTest::ignoreMessage(
            QtDebugMsg, qPrintable("Error occured while downloading from Azure: " + azureCode));
    }
    const QUrl url
        = request == QLatin1String("refused") ? QUrl(m_refusedUrl) : storageRequest(request);

    rlimit previousLimit{};
    // Only the soft limit is lowered, so the process may raise it again without special rights. It
    // applies to every file this process writes, not just to the target.
    if (fileSizeLimit > 0) {
        QCOMPARE(getrlimit(RLIMIT_FSIZE, &previousLimit), 0);
        rlimit limit = previousLimit;
        limit.rlim_cur = rlim_t(fileSizeLimit);
        QCOMPARE(setrlimit(RLIMIT_FSIZE, &limit), 0);
    }
    // observe returns after the download has finished, so the limit covers the entire transfer.
    const Observed seen = observe(DownloadManager::instance()->downloadToFile(url, target));
    // Lifted before any result is checked, since a failed check leaves the function and would pass
    // the limit on to the following tests.
    if (fileSizeLimit > 0)
        QCOMPARE(setrlimit(RLIMIT_FSIZE, &previousLimit), 0);

    // Exactly one result, then finished once.
    QCOMPARE(seen.finished, 1);
    QCOMPARE(seen.results.size(), 1);
    const DownloadResult &result = seen.results.first();
    QCOMPARE(result.success, success);
    if (success) {
        // On success the text field carries the target path; on failure it carries the reason.
        QCOMPARE(result.text, target);
        QCOMPARE(result.contentType, contentType);
        const QStringList digests = sha256sums(servedPath(served), target);
        QCOMPARE(digests.size(), 2);
        QCOMPARE(digests.at(1), digests.at(0));
    } else {
        QVERIFY2(!result.text.isEmpty(), "a failure carries its reason");
        QVERIFY2(result.text.contains(text), qPrintable(result.text));
        QVERIFY(result.contentType.isEmpty());
        if (existing)
            QCOMPARE(readAll(target), previousContent());
        else
            QVERIFY(!QFile::exists(target));
    }
    // Neither temporary nor partial files are left beside the target.
    const QStringList expectedEntries
        = success || existing ? QStringList{ "download.data" } : QStringList{};
    // Hidden entries are included so that a temporary file with a leading dot is noticed as well.
    QCOMPARE(folder.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             expectedEntries);

    // Progress as the watcher saw it: a sane range and values that never go backwards.
    for (const auto &range : seen.ranges) {
        QCOMPARE(range.first, 0);
        QVERIFY2(range.second >= 0, "a negative maximum means a 64-bit size taken as 32 bits");
    }
    for (qsizetype i = 1; i < seen.values.size(); ++i)
        QVERIFY(seen.values.at(i) >= seen.values.at(i - 1));
    for (int value : seen.values)
        QVERIFY(value >= 0);
    // Stays 0 for a failed download; the two cases that use it belong to rows that succeed. The
    // largest served file is about 1 MiB, so the casts to int below lose nothing.
    const qint64 size = success ? QFileInfo(target).size() : 0;
    switch (progress) {
    case KnownLength:
        QVERIFY(!seen.ranges.isEmpty());
        // The last range counts, not the first, so a provisional range before the size is known is
        // allowed.
        QCOMPARE(seen.ranges.last().second, int(size));
        QCOMPARE(seen.values.last(), int(size));
        break;
    case UnknownLength:
        // Busy (0..0) with byte counts while the size is unknown; the network layer announces
        // the size once the body is complete.
        QVERIFY(seen.ranges.size() >= 2);
        QCOMPARE(seen.ranges.first().second, 0);
        QCOMPARE(seen.ranges.last().second, int(size));
        QVERIFY(seen.values.size() >= 2);
        // A first value below the full size shows that progress was reported during the transfer
        // and not just once at its end.
        QVERIFY(seen.values.first() < int(size));
        QCOMPARE(seen.values.last(), int(size));
        break;
    case HugeLength:
        QVERIFY(!seen.ranges.isEmpty());
        // 3 GiB halved once is 1610612736, the same scaling that progressSteps is tested for.
        QCOMPARE(seen.ranges.last().second, int((qint64(3) << 30) >> 1));
        QVERIFY(!seen.values.isEmpty());
        for (int value : seen.values)
            QVERIFY(value <= seen.ranges.last().second);
        break;
    case AnyProgress:
        break;
    }
}

void TestDownloadManager::unusableTargetFinishesAtOnce_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("folder does not exist") << "missing folder";
    // Tests run as root, which writes into read-only folders: a file in the folder's place makes
    // the folder unusable for anyone.
    QTest::newRow("folder not writable: a file in its place") << "file in place of folder";
    QTest::newRow("device opened read-only") << "read-only device";
}

void TestDownloadManager::unusableTargetFinishesAtOnce()
{
    QFETCH(QString, kind);
    const QString folder = freshFolder();
    const QUrl url = DownloadManager::storageUrl(QStringLiteral("small.bin"));
    QFuture<DownloadResult> future;
    // Lives on the stack, so the manager must not delete it, although the call below passes true
    // for all its flags.
    QBuffer buffer;
    QString target;

    if (kind == QLatin1String("missing folder")) {
        target = QDir(folder).filePath(QStringLiteral("no/such/folder/file.bin"));
        future = DownloadManager::instance()->downloadToFile(url, target);
    } else if (kind == QLatin1String("file in place of folder")) {
        const QString blocker = QDir(folder).filePath(QStringLiteral("sub"));
        QVERIFY(writeFile(blocker, previousContent()));
        target = blocker + QStringLiteral("/file.bin");
        // The premise: nobody, root included, can create a file there.
        QFile probe(target);
        // Opening fails because "sub" is a plain file and cannot act as a folder in the path.
        QVERIFY(!probe.open(QIODevice::WriteOnly));
        future = DownloadManager::instance()->downloadToFile(url, target);
    } else {
        buffer.setData("kept");
        QVERIFY(buffer.open(QIODevice::ReadOnly));
        future = DownloadManager::instance()->downloadToDevice(url, QStringLiteral("buffer"),
                                                               &buffer, true, true, true);
    }

    // Settled before any event is processed.
    QVERIFY(future.isFinished());
    QCOMPARE(future.resultCount(), 1);
    // result() would block on a future that is still running, so the check for a finished future
    // has to come first.
    QCOMPARE(future.result().text, QStringLiteral("Could not open output file"));
    QVERIFY(!future.result().success);
    // Watching only now still yields one result and one finish signal, so a caller that attaches a
    // watcher after the call returns misses nothing.
    const Observed seen = observe(future);
    QCOMPARE(seen.finished, 1);
    QCOMPARE(seen.results.size(), 1);

    if (kind == QLatin1String("missing folder")) {
        // The missing folders must not be created as a side effect of the failed attempt.
        QVERIFY(!QFileInfo::exists(QFileInfo(target).path()));
    } else if (kind == QLatin1String("file in place of folder")) {
        QCOMPARE(readAll(QDir(folder).filePath(QStringLiteral("sub"))), previousContent());
        QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 { "sub" });
    } else {
        // The caller's device is left as it was: open, unchanged, not deleted.
        QVERIFY(buffer.isOpen());
        QCOMPARE(buffer.data(), QByteArray("kept"));
    }
}

void TestDownloadManager::downloadToPlainFile_data()
{
    QTest::addColumn<QString>("request");
    QTest::addColumn<bool>("success");
    QTest::addColumn<QString>("azureCode");
    QTest::addColumn<QString>("expectedFile"); // served file name, "previous" or "removed"

    // Without truncation the target would keep 7936 - 100 = 7836 old bytes after the new body.
    QTest::newRow("shorter body truncates the old content") << "small.bin" << true << ""
                                                            << "small.bin";
    // Once body data has overwritten the old content it cannot be brought back, so the damaged
    // file is expected to go away altogether.
    QTest::newRow("failure after data removes the file")
        << "big.bin?piece=8192&resetafter=300000" << false << ""
        << "removed";
    QTest::newRow("failure before data keeps the file") << "refused" << false << ""
                                                        << "previous";
    // The file counts as untouched because the error document is recognised before any of it is
    // written.
    QTest::newRow("storage error keeps the untouched file")
        << "blob-error.xml?status=404" << false << "BlobNotFound"
        << "previous";
}

void TestDownloadManager::downloadToPlainFile()
{
    QFETCH(QString, request);
    QFETCH(bool, success);
    QFETCH(QString, azureCode);
    QFETCH(QString, expectedFile);

    const QString target = QDir(freshFolder()).filePath(QStringLiteral("plain.data"));
    QVERIFY(writeFile(target, previousContent()));
    if (!azureCode.isEmpty()) {
        QTest::ignoreMessage(
            QtDebugMsg, qPrintable("Error occured while downloading from Azure: " + azureCode));
    }
    // The device form callers may use: a file opened for reading and writing, not truncated.
    QPointer<QFile> file = new QFile(target);
    // ReadWrite does not truncate, so the old content is still there when the download starts and
    // cutting it falls to the manager.
    QVERIFY(file->open(QIODevice::ReadWrite));
    const QUrl url
        = request == QLatin1String("refused") ? QUrl(m_refusedUrl) : storageRequest(request);
    const Observed seen = observe(
        DownloadManager::instance()->downloadToDevice(url, target, file, true, true, true));

    QCOMPARE(seen.finished, 1);
    QCOMPARE(seen.results.size(), 1);
    QCOMPARE(seen.results.first().success, success);
    // The deferred deletion needs a turn of the event loop, which the extra wait in observe
    // provides.
    QVERIFY2(file.isNull(), "closeDevice schedules the device for deletion");
    // The two keywords are tested first; whatever remains is taken as the name of a served file.
    if (expectedFile == QLatin1String("removed")) {
        QVERIFY(!QFile::exists(target));
    } else if (expectedFile == QLatin1String("previous")) {
        QCOMPARE(readAll(target), previousContent());
    } else {
        const QStringList digests = sha256sums(servedPath(expectedFile), target);
        QCOMPARE(digests.size(), 2);
        QCOMPARE(digests.at(1), digests.at(0));
    }
}

// A download in a process of its own whose file-size limit stops the body from being stored: the
// previous target stays byte for byte, no temporary file is left and the download fails.
void TestDownloadManager::fileSizeLimitKeepsPreviousFile_data()
{
    QTest::addColumn<QString>("request");
    QTest::addColumn<int>("limit"); // 0: none
    QTest::addColumn<bool>("existing");

    // The control row: it shows that the probe works when nothing limits it, so the failures below
    // can be put down to the limit.
    QTest::newRow("no limit: the probe stores the body") << "medium.bin" << 0 << true;
    // The 12000 bytes fit the 16384-byte buffer, so the limit of 4096 is met only when the buffer
    // is flushed. An implementation that ignored a failed flush would report success here.
    QTest::newRow("body within the write buffer") << "medium.bin" << 4096 << true;
    QTest::newRow("body within the write buffer, no previous file")
        << "medium.bin" << 4096 << false;
    // The body overflows the buffer during the transfer, so the error turns up in an ordinary
    // write long before the end.
    QTest::newRow("body beyond the write buffer") << "big.bin?piece=4096" << 4096 << true;
}

void TestDownloadManager::fileSizeLimitKeepsPreviousFile()
{
    QFETCH(QString, request);
    QFETCH(int, limit);
    QFETCH(bool, existing);

    const QDir folder(freshFolder());
    const QString target = folder.filePath(QStringLiteral("download.data"));
    // Written by this process, which has no limit, so its 7936 bytes may exceed the 4096 allowed
    // to the probe.
    if (existing)
        QVERIFY(writeFile(target, previousContent()));
    const QString probe = qEnvironmentVariable("NIMBREL_DOWNLOAD_PROBE");
    // The certificate is passed along because the trusted default TLS configuration exists only in
    // this process.
    const QStringList arguments{ m_certificate, storageRequest(request).toString(), target };
    const ProcessResult result
        = limit > 0 ? runWithFileSizeLimit(limit, probe, arguments) : runProcess(probe, arguments);

    QVERIFY2(result.finished, result.out + result.err);
    QCOMPARE(result.exitStatus, QProcess::NormalExit);
    if (limit == 0) {
        QVERIFY2(result.exitCode == 0, result.out + result.err);
        QCOMPARE(result.out, "stored " + target.toUtf8() + '\n');
        // The request can serve as a file name here because the row without a limit has no query.
        const QStringList digests = sha256sums(servedPath(request), target);
        QCOMPARE(digests.size(), 2);
        QCOMPARE(digests.at(1), digests.at(0));
        return;
    }
    QVERIFY2(result.exitCode == 1, result.out + result.err);
    QCOMPARE(result.out, QByteArray("failed Could not write to file\n"));
    // The premise: the limit was what made the write fail.
    QVERIFY2(result.err.contains("File too large"), result.err.constData());
    if (existing)
        QCOMPARE(readAll(target), previousContent());
    else
        QVERIFY(!QFile::exists(target));
    QCOMPARE(folder.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             existing ? QStringList{ "download.data" } : QStringList{});
}

void TestDownloadManager::failingDeviceGivesOneWriteFailure()
{
    // The body is 1 MiB, so the device is certain to refuse a chunk long before the end.
    FailingDevice device(10000);
    QVERIFY(device.open(QIODevice::WriteOnly));
    const Observed seen = observe(DownloadManager::instance()->downloadToDevice(
        storageRequest(QStringLiteral("big.bin?piece=4096")), QStringLiteral("device"), &device,
        false, false, true));

    QCOMPARE(seen.finished, 1);
    QCOMPARE(seen.results.size(), 1);
    QCOMPARE(seen.results.first().text, QStringLiteral("Could not write to file"));
    QVERIFY(!seen.results.first().success);
    // The first failure is final: nothing is written once the device has refused a chunk.
    QVERIFY(device.stored <= 10000);
    // The device belongs to this function and has to be handed back open, even after a failure.
    QVERIFY(device.isOpen());
}

void TestDownloadManager::destroyedManagerSettlesRunningDownloads()
{
    // A manager of its own, because deleting the shared instance would break its other users.
    auto *manager = new DownloadManager();
    const QString target = QDir(freshFolder()).filePath(QStringLiteral("slow.data"));
    QVERIFY(writeFile(target, previousContent()));
    QFutureWatcher<DownloadResult> watcher;
    QFuture<DownloadResult> future = manager->downloadToFile(
        storageRequest(QStringLiteral("big.bin?piece=4096&delay=50")), target);
    watcher.setFuture(future);
    // Waits until bytes have arrived, so the deletion hits a transfer in progress. The body makes
    // 256 pieces of 4096 bytes, which leaves nearly all of it outstanding at the first progress.
    QVERIFY(waitFor([&] { return future.progressValue() > 0; }, 10000));
    delete manager;

    // No events run between the deletion and this check, so the destructor itself has to settle
    // the future; otherwise a caller waiting on it could hang.
    QVERIFY(future.isFinished());
    QCOMPARE(future.resultCount(), 1);
    QVERIFY(!future.result().success);
    QVERIFY(!future.result().text.isEmpty());
    // Gives events still queued from the aborted transfer a chance to touch the target before it
    // is inspected.
    QTest::qWait(100);
    QCOMPARE(readAll(target), previousContent());
    QCOMPARE(QDir(QFileInfo(target).path()).entryList(QDir::Files | QDir::Hidden), { "slow.data" });
}

// Creates a QCoreApplication without a GUI, which supplies the event loop. The moc output is
// included afterwards because the Q_OBJECT class is defined in this source file and not in a
// header.
QTEST_GUILESS_MAIN(TestDownloadManager)
#include "tst_downloadManager.moc"
