// The Data Grabber's download queue in the real main window, against simulated Peltos over Wi-Fi
// on loopback, clicked as a person clicks it: rows are clicked as soon as they show, and the
// person acts while a long log comes in.
//
// Each function has a device of its own (its own pelto-sim, serial, address and log names),
// connected through the IP Discover dialog and disconnected again after it, so that one's device
// and rows cannot make another pass. The download queue is the program's one queue for every
// device: it is shared.
//
// Oracles: the files pelto-sim serves (cmp against the library's copies, and whether the device
// still holds them), the channel-9 requests pelto-sim received (which files were asked for, and
// which deleted), the notices the person was given, and what the window shows (rows, buttons,
// the tip shown under the pointer).
#include "ErrorHandler.h"
#include "FactoryTestRig.h"
#include "MainApplication.h"
#include "MainWindowDriver.h"
#include "PeltoSimProcess.h"
#include "TestSupport.h"

#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QQuickItem>
#include <QTest>

#include <memory>

using namespace nimbrel::test;

namespace {

// The first log of each device is long, so that it is still coming in while the person works on
// the rows below it. The program takes it in on its main thread, so what holds the person holds
// the download as much. Measured with the sanitizers on, from the first click, at 64 MiB: on a
// machine at load 110 on 8 cores it came in after 4-8 s, the person having deleted the third
// after 1-2 s and seen the tip after 1.3 s (its delay is 1 s); eight copies beside stress-ng took
// 36-60 s for it and 3-19 s for the person (1.2-3.5 s for the tip); beside stress-ng with the
// main thread held at random (the test's load copy), 23 s and 11 s. The four clicks and the
// deletion get twice as much: at 128 MiB, eight copies (two of them the load copy) beside
// stress-ng took 29-36 s for the first log and 3.4-6.7 s for the person.
constexpr qint64 kLongLogBytes = 64 * 1024 * 1024;
constexpr qint64 kLongQueueLogBytes = 2 * kLongLogBytes;
// The pelto-sim code for a download request on channel 9, and for a file removal.
const QString kDownloadCode = QStringLiteral("2");
const QString kRemoveCode = QStringLiteral("4");
const QString kRunningTip
    = QStringLiteral("Downloading: delete the Device copy once the download has ended");

// The copy of a device file in the program's log library (below the isolated home folders).
QString libraryCopy(const QString &fileName)
{
    // Not a name filter: log names hold brackets.
    QDirIterator it(testRoot(), QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (it.fileName() == fileName && path.contains(QStringLiteral("/LogData/")))
            return path;
    }
    return {};
}

bool sameFile(const QString &a, const QString &b)
{
    const ProcessResult r = runProcess(QStringLiteral("cmp"), { a, b });
    return r.finished && r.exitCode == 0;
}

// What the program has told the person since the function began (progress it shows is not
// counted).
QStringList notices()
{
    QStringList messages;
    for (const AbstractNotification *note : ErrorHandler::instance()->getNotificationList()) {
        if (note->getType() == AbstractNotification::String)
            messages << note->getMessage();
    }
    return messages;
}

} // namespace

class TestLogQueueEndToEnd : public QObject, public MainWindowDriver
{
    Q_OBJECT

private slots:
    void initTestCase();
    // First: the queue outlives the page and its device, so a queue the other function left
    // stopped would hold this one's download, and it would fail for the other's fault.
    void runningDownloadKeepsItsDeviceCopy();
    void waitingDownloadOfADeletedLogEnds();
    // The next function starts without a device, on the home page, whatever this one left.
    void cleanup();
    void cleanupTestCase();

private:
    // A simulated Pelto at `address` whose log folder holds `logs` (names without ".zlf"), the
    // first one `firstBytes` long, its application stopped. Call through QVERIFY.
    bool startDevice(const QString &serial, const QString &address, const QStringList &logs,
                     qint64 firstBytes);
    // Through the IP Discover dialog, as a person connects: empty when the top bar shows the
    // device with its Wi-Fi link up, else what stood in the way.
    QString connectThroughTheDialog(const QString &address, const QString &serial);
    QQuickItem *logRow(const QString &fileName) const;
    QVariant rowProperty(const QString &fileName, const char *name) const
    {
        QQuickItem *row = logRow(fileName);
        return row ? row->property(name) : QVariant();
    }
    // The row's button once a person can see it and click it.
    QQuickItem *rowButton(const QString &fileName, const QString &button, int timeoutMs = 30000);
    // What the window shows about a row, for failure messages.
    QString rowState(const QString &fileName) const;
    // The texts of the tips the window shows now (tips are popups in the window's overlay).
    QStringList shownTips() const;
    QString deviceFile(const QString &fileName) const
    {
        return m_deviceFolder + QStringLiteral("/log/") + fileName;
    }
    // Channel-9 requests of this code the device received that name this file.
    int requestsNaming(const QString &code, const QString &fileName);
    int requestCount(const QString &code)
    {
        return m_sim->counters()[QStringLiteral("channel9")][QStringLiteral("requests")]
            .toObject()
            .value(code)
            .toInt();
    }
    // The log has come in whole: the row says so and the library's copy is the device's file.
    bool downloaded(const QString &fileName)
    {
        return rowProperty(fileName, "hasLocal").toBool()
            && !rowProperty(fileName, "queued").toBool()
            && !rowProperty(fileName, "downloading").toBool()
            && sameFile(deviceFile(fileName), libraryCopy(fileName));
    }

    QString m_deviceFolder;
    std::unique_ptr<PeltoSimProcess> m_sim;
    FactoryTestRig m_rig;
    std::unique_ptr<main_Application> m_app;
};

bool TestLogQueueEndToEnd::startDevice(const QString &serial, const QString &address,
                                       const QStringList &logs, qint64 firstBytes)
{
    const QDir root(testRoot());
    m_deviceFolder = root.filePath(QStringLiteral("device-") + serial);
    const QString records = root.filePath(QStringLiteral("records-") + serial);
    if (!QDir().mkpath(m_deviceFolder + QStringLiteral("/log")))
        return false;
    // The generator writes what each log holds beside it; the device serves only the logs.
    const ProcessResult made = runProcess(
        python(),
        QStringList{ sourceDir() + QStringLiteral("/tests/e2e/device_logs.py"), records, serial }
            + logs);
    if (made.exitCode != 0) {
        qWarning() << "device_logs.py:" << made.err;
        return false;
    }
    for (const QString &log : logs) {
        const QString name = log + QStringLiteral(".zlf");
        if (!QFile::copy(records + u'/' + name, deviceFile(name)))
            return false;
    }
    if (!QFile::resize(deviceFile(logs.first() + QStringLiteral(".zlf")), firstBytes))
        return false;
    m_sim = std::make_unique<PeltoSimProcess>();
    if (!m_sim->start({ QStringLiteral("--serial"), serial, QStringLiteral("--address"), address,
                        QStringLiteral("--files"), m_deviceFolder, QStringLiteral("--state"),
                        QStringLiteral("app_status=Stopped") }))
        return false;
    m_rig.addSimulator(address, *m_sim);
    return true;
}

QString TestLogQueueEndToEnd::connectThroughTheDialog(const QString &address,
                                                      const QString &serial)
{
    QQuickItem *wifiButton = visibleItem(menu(), QStringLiteral("wifiButton"));
    if (text(wifiButton) != QStringLiteral("Add Wi-Fi Connection") || !click(wifiButton))
        return QStringLiteral("the Wi-Fi button shows \"%1\", not one that opens the dialog")
            .arg(text(wifiButton));
    QObject *dialog = menu()->property("discoveryDialog").value<QObject *>();
    QQuickItem *field = nullptr;
    // Its opening animation may still run on a busy machine; a person types meanwhile.
    if (!dialog || !waitFor([&] {
            return dialog->property("visible").toBool()
                && (field = visibleItem(scene(), QStringLiteral("addressField")));
        }, 30000))
        return QStringLiteral("the IP Discover dialog with its address field did not show");
    if (!click(field) || !waitFor([&] { return field->hasActiveFocus(); }))
        return QStringLiteral("the address field did not take the keys");
    QTest::keyClick(m_window.data(), Qt::Key_A, Qt::ControlModifier);
    for (const QChar c : address)
        QTest::keyClick(m_window.data(), c.toLatin1());
    if (text(field) != address)
        return QStringLiteral("the address field shows \"%1\"").arg(text(field));
    QTest::keyClick(m_window.data(), Qt::Key_Return);
    if (!waitFor([&] { return !dialog->property("visible").toBool(); }, 10000))
        return QStringLiteral("Enter left the dialog open");
    if (!waitFor(
            [&] {
                return text(visibleItem(menu(), QStringLiteral("wifiButton")))
                    == QStringLiteral("Disconnect Wi-Fi")
                    && text(visibleItem(menu(), QStringLiteral("serialText")))
                    == serial + QStringLiteral(" - ");
            },
            60000))
        return QStringLiteral("the top bar shows \"%1\" on the Wi-Fi button and \"%2\" as the device")
            .arg(text(visibleItem(menu(), QStringLiteral("wifiButton"))),
                 text(visibleItem(menu(), QStringLiteral("serialText"))));
    return {};
}

QQuickItem *TestLogQueueEndToEnd::logRow(const QString &fileName) const
{
    for (QQuickItem *row : itemsNamed(scene(), QStringLiteral("logRow"))) {
        const QObject *entry = row->property("entry").value<QObject *>();
        if (row->isVisible() && entry && entry->property("fileName").toString() == fileName)
            return row;
    }
    return nullptr;
}

QQuickItem *TestLogQueueEndToEnd::rowButton(const QString &fileName, const QString &button,
                                            int timeoutMs)
{
    QQuickItem *found = nullptr;
    waitFor(
        [&] {
            found = visibleItem(logRow(fileName), button);
            return found && takesClicks(found);
        },
        timeoutMs);
    return found && takesClicks(found) ? found : nullptr;
}

QString TestLogQueueEndToEnd::rowState(const QString &fileName) const
{
    QQuickItem *row = logRow(fileName);
    const QObject *entry = row ? row->property("entry").value<QObject *>() : nullptr;
    if (!entry)
        return fileName + QStringLiteral(": no row");
    return QStringLiteral("%1: queued %2, downloading %3, local %4, on device %5, progress %6")
        .arg(fileName)
        .arg(row->property("queued").toBool())
        .arg(row->property("downloading").toBool())
        .arg(row->property("hasLocal").toBool())
        .arg(row->property("listedOnDevice").toBool())
        .arg(entry->property("downloadProgress").toDouble());
}

QStringList TestLogQueueEndToEnd::shownTips() const
{
    QStringList tips;
    QList<QQuickItem *> all;
    collectAll(scene(), all);
    for (QQuickItem *item : std::as_const(all)) {
        if (!item->inherits("QQuickOverlay"))
            continue;
        QList<QQuickItem *> shown;
        collectAll(item, shown);
        for (QQuickItem *part : std::as_const(shown)) {
            const QString tip = part->property("text").toString();
            if (part->isVisible() && part->inherits("QQuickText") && !tip.isEmpty())
                tips << tip;
        }
    }
    return tips;
}

int TestLogQueueEndToEnd::requestsNaming(const QString &code, const QString &fileName)
{
    const QJsonObject reply
        = m_sim->command(QStringLiteral("frames"), { { QStringLiteral("channel"), 9 } });
    // A request: u32 length, u16 code, u8 response, then the path it is about.
    const QByteArray name = fileName.toUtf8();
    int count = 0;
    for (const QJsonValue &frame : reply.value(QStringLiteral("frames")).toArray()) {
        const QByteArray payload = QByteArray::fromHex(
            frame.toObject().value(QStringLiteral("payload")).toString().toLatin1());
        if (payload.size() < 7)
            continue;
        const int requestCode = quint8(payload[4]) | quint8(payload[5]) << 8;
        if (QString::number(requestCode) == code && payload.mid(7).contains(name))
            ++count;
    }
    return count;
}

void TestLogQueueEndToEnd::initTestCase()
{
    setProgramIdentity();
    QVERIFY(QDir::setCurrent(QDir::homePath()));
    QVERIFY(openMainWindow(m_app, m_rig.settings()));
    QVERIFY(fillScreen());
    // Eight copies of the program beside stress-ng have taken minutes to load the top bar: the
    // wait only guards a hang.
    QVERIFY(waitForTopBar(120000));
}

// Four logs, the first long. The person clicks Download on each row as soon as it shows, then,
// while the first comes in, deletes the device copy of the third, whose download waits. The
// third's download ends there and the person is told; the others come in, and the queue takes a
// download asked for afterwards.
void TestLogQueueEndToEnd::waitingDownloadOfADeletedLogEnds()
{
    const QString serial = QStringLiteral("PT-QUEUE-1");
    QStringList logs;
    for (int i = 1; i <= 4; ++i)
        logs << QStringLiteral("log[%1]_Rig_Q_2026-12-10_1%1-00-00").arg(i);
    QVERIFY(startDevice(serial, QStringLiteral("127.0.0.3"), logs, kLongQueueLogBytes));
    QStringList files;
    for (const QString &log : std::as_const(logs))
        files << log + QStringLiteral(".zlf");
    const QString first = files[0];
    const QString third = files[2];

    const QString why = connectThroughTheDialog(QStringLiteral("127.0.0.3"), serial);
    QVERIFY2(why.isEmpty(), qPrintable(why));
    QVERIFY(openTile(QStringLiteral("Data Grabber")));
    ErrorHandler::instance()->clearNotifications();

    // From the first click: how long the person took beside how long the first log took.
    QElapsedTimer clock;
    for (const QString &file : std::as_const(files)) {
        QQuickItem *download = rowButton(file, QStringLiteral("downloadButton"));
        QVERIFY2(download, qPrintable(rowState(file)));
        QVERIFY(click(download));
        if (!clock.isValid())
            clock.start();
        // It took: the row shows the download waiting or coming in.
        QVERIFY2(waitFor(
                     [&] {
                         return rowProperty(file, "queued").toBool()
                             || rowProperty(file, "downloading").toBool();
                     },
                     20000),
                 qPrintable(rowState(file)));
    }
    // The premise: the first is still coming in, the third waits behind it.
    QVERIFY2(rowProperty(first, "downloading").toBool(), qPrintable(rowState(first)));
    QVERIFY2(rowProperty(third, "queued").toBool() && !rowProperty(third, "downloading").toBool(),
             qPrintable(rowState(third)));
    QQuickItem *remove = rowButton(third, QStringLiteral("deleteOnDeviceButton"));
    QVERIFY2(remove, qPrintable(rowState(third)));
    QVERIFY(click(remove));
    qInfo("the third was deleted %lld ms after the first click", clock.elapsed());
    // The program's part, done at the click: the device is asked to delete the third (the
    // device's frame log counts a request as it reads it, not as it answers it), the row leaves
    // the list and the person is told.
    QVERIFY2(waitFor([&] { return requestsNaming(kRemoveCode, third) == 1; }, 30000),
             qPrintable(rowState(third)));
    QVERIFY(waitFor([&] { return !logRow(third); }, 20000));
    const QStringList toldOnce{ QStringLiteral("The queued download of %1 did not run: its copy "
                                               "on the device was deleted.")
                                    .arg(third) };
    QVERIFY2(waitFor([&] { return notices() == toldOnce; }, 20000),
             qPrintable(notices().join(u'|')));
    // Still the first: otherwise the third may have gone while nothing waited before it.
    QVERIFY2(rowProperty(first, "downloading").toBool(),
             qPrintable(QStringLiteral("the first download ended before the third was deleted; "
                                       "make the first log longer: ")
                        + rowState(first)));

    // The first, second and fourth come in whole. The first takes its time; the others follow
    // within seconds of it unless the queue has stopped.
    QVERIFY2(waitFor([&] { return downloaded(first); }, 300000), qPrintable(rowState(first)));
    qInfo("the first log came in %lld ms after the first click", clock.elapsed());
    // The device's part: like a device, the simulator answers a request that comes during a
    // download once the file in hand has gone out, so the third leaves the device with the
    // first download's end, however long the machine took to send it.
    QVERIFY2(waitFor([&] { return !QFileInfo::exists(deviceFile(third)); }, 30000),
             qPrintable(QStringLiteral("the device still holds the third after the first "
                                       "download's end; its channel-9 removals answered: %1")
                            .arg(requestCount(kRemoveCode))));
    for (const QString &file : { files[1], files[3] })
        QVERIFY2(waitFor([&] { return downloaded(file); }, 60000),
                 qPrintable(QStringLiteral("the queue did not go on after the first download: ")
                            + rowState(file)));
    // The third was never asked of the device, only deleted, and nothing of it is in the library.
    QCOMPARE(requestsNaming(kDownloadCode, third), 0);
    QCOMPARE(requestsNaming(kRemoveCode, third), 1);
    QVERIFY(libraryCopy(third).isEmpty());

    // Afterwards the queue takes a new download: the person deletes the second's local copy and
    // downloads it again.
    const QString second = files[1];
    const int downloadsBefore = requestsNaming(kDownloadCode, second);
    QQuickItem *deleteLocal = rowButton(second, QStringLiteral("deleteLocalButton"));
    QVERIFY2(deleteLocal, qPrintable(rowState(second)));
    QVERIFY(click(deleteLocal));
    QVERIFY2(waitFor([&] { return libraryCopy(second).isEmpty(); }, 20000),
             qPrintable(rowState(second)));
    QQuickItem *download = rowButton(second, QStringLiteral("downloadButton"));
    QVERIFY2(download, qPrintable(rowState(second)));
    QVERIFY(click(download));
    QVERIFY2(waitFor([&] { return downloaded(second); }, 60000), qPrintable(rowState(second)));
    QCOMPARE(requestsNaming(kDownloadCode, second), downloadsBefore + 1);

    // One notice, and only one, names the third as not downloaded; none names another log.
    QCOMPARE(notices(), toldOnce);
}

// While its log comes in, a row's "Delete Device copy of log file" is off and its tip says why
// when the pointer rests on it; a click on it deletes nothing, and the download ends whole.
void TestLogQueueEndToEnd::runningDownloadKeepsItsDeviceCopy()
{
    const QString serial = QStringLiteral("PT-QUEUE-2");
    const QString log = QStringLiteral("log[1]_Rig_H_2026-12-10_11-00-00");
    QVERIFY(startDevice(serial, QStringLiteral("127.0.0.4"), { log }, kLongLogBytes));
    const QString file = log + QStringLiteral(".zlf");

    const QString why = connectThroughTheDialog(QStringLiteral("127.0.0.4"), serial);
    QVERIFY2(why.isEmpty(), qPrintable(why));
    QVERIFY(openTile(QStringLiteral("Data Grabber")));
    QQuickItem *download = rowButton(file, QStringLiteral("downloadButton"));
    QVERIFY2(download, qPrintable(rowState(file)));
    ErrorHandler::instance()->clearNotifications();
    QVERIFY(click(download));
    QElapsedTimer clock;
    clock.start();
    QVERIFY2(waitFor([&] { return rowProperty(file, "downloading").toBool(); }, 20000),
             qPrintable(rowState(file)));

    // Shown, but it takes no click.
    QQuickItem *remove = visibleItem(logRow(file), QStringLiteral("deleteOnDeviceButton"));
    QVERIFY2(remove, qPrintable(rowState(file)));
    QVERIFY2(!takesClicks(remove), qPrintable(rowState(file)));
    // The pointer rests on it: the window says why.
    const QPoint at
        = remove->mapToScene(QPointF(remove->width() / 2, remove->height() / 2)).toPoint();
    QTest::mouseMove(m_window.data(), at);
    QVERIFY2(waitFor([&] { return shownTips().contains(kRunningTip); }, 30000),
             qPrintable(shownTips().join(u'|') + QStringLiteral("; ") + rowState(file)));
    // Clicked all the same, where a person sees it, while the download still runs.
    QVERIFY2(rowProperty(file, "downloading").toBool(),
             qPrintable(QStringLiteral("the download ended before the click; make the log "
                                       "longer: ")
                        + rowState(file)));
    QTest::mouseClick(m_window.data(), Qt::LeftButton, {}, at);
    qInfo("the tip showed and the person clicked %lld ms after Download", clock.elapsed());

    // The download ends whole, the device still holds its file and was never asked to delete it.
    QVERIFY2(waitFor([&] { return downloaded(file); }, 300000), qPrintable(rowState(file)));
    qInfo("the log came in %lld ms after Download", clock.elapsed());
    // A removal asked meanwhile would reach the device behind the download: the person lists the
    // device's files again, and the listing's answer comes after it.
    const int listingsBefore = requestCount(QStringLiteral("6"));
    QVERIFY(click(visibleItem(scene(), QStringLiteral("refreshButton"))));
    QVERIFY(waitFor([&] { return requestCount(QStringLiteral("6")) > listingsBefore; }, 30000));
    QVERIFY(waitFor([&] { return logRow(file) && rowProperty(file, "listedOnDevice").toBool(); },
                    30000));
    QCOMPARE(requestCount(kRemoveCode), 0);
    QVERIFY(QFileInfo::exists(deviceFile(file)));
    QVERIFY(sameFile(deviceFile(file), libraryCopy(file)));
    QCOMPARE(notices(), QStringList());
}

void TestLogQueueEndToEnd::cleanup()
{
    // A download still coming in is let end (a function that failed half-way leaves one), so
    // that the link's end cuts nothing off and no notice of it reaches the next function.
    const auto downloading = [&] {
        QStringList rows;
        for (QQuickItem *row : itemsNamed(scene(), QStringLiteral("logRow"))) {
            const QObject *entry = row->property("entry").value<QObject *>();
            if (row->isVisible() && entry && row->property("downloading").toBool())
                rows << entry->property("fileName").toString();
        }
        return rows;
    };
    QVERIFY2(waitFor([&] { return downloading().isEmpty(); }, 300000),
             qPrintable(downloading().join(u' ')));
    // Then the link ends, or the attempt to make one when the device went away.
    QQuickItem *wifiButton = visibleItem(menu(), QStringLiteral("wifiButton"));
    if (text(wifiButton) == QStringLiteral("Disconnect Wi-Fi")
        || text(wifiButton) == QStringLiteral("Abort attempt"))
        QVERIFY(click(wifiButton));
    QVERIFY2(waitFor(
                 [&] {
                     return text(visibleItem(menu(), QStringLiteral("wifiButton")))
                         == QStringLiteral("Add Wi-Fi Connection");
                 },
                 30000),
             qPrintable(text(visibleItem(menu(), QStringLiteral("wifiButton")))));
    QVERIFY(goHome());
    m_sim.reset();
}

void TestLogQueueEndToEnd::cleanupTestCase()
{
    m_app.reset();
    m_sim.reset();
}

QTEST_MAIN(TestLogQueueEndToEnd)
#include "tst_logQueueEndToEnd.moc"
