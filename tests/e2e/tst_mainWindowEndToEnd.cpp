// The whole program against a simulated Pelto, driven like a person drives it: the real
// application object loads the real main window, and the test clicks and types on that window.
// The device factory is the program's own; only its Wi-Fi link maker is given from here, so the
// address typed in the dialog reaches the simulator's free ports on loopback and any other address
// goes to a port that refuses (the "Direct" address is never dialled).
//
// Oracles: pelto-sim (its frame counters, the files it serves and the image it received), cmp, the
// log generator's own record of each log with mat_check.py (h5py) for the MAT files, and the flash
// image oracle (pyelftools, crcmod) for the uploaded image, the storage server with a catalogue
// encrypted by openssl, and the Wi-Fi settings record writer for the record the device stored.
#include "AppFile.h"
#include "AppFileTestRig.h"
#include "ErrorHandler.h"
#include "FactoryTestRig.h"
#include "MainApplication.h"
#include "MainWindowDriver.h"
#include "NetworkDeviceManager.h"
#include "OrvDeviceLogEntry.h"
#include "PeltoSimProcess.h"
#include "StorageFixture.h"
#include "TerminationSignals.h"
#include "TestSupport.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QQmlContext>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QSet>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>

#include <csignal>
#include <memory>

using namespace nimbrel::test;

namespace {

const QString kSerial = QStringLiteral("PT-E2E-1");
// Where the simulator listens, as a person starts it next to the program.
const QString kSimAddress = QStringLiteral("127.0.0.2");
const QString kDirectAddress = QStringLiteral("192.168.192.2");
const QStringList kLogs = { QStringLiteral("log[1]_Rig_A_2026-12-10_11-00-00"),
                            QStringLiteral("log[2]_Rig_A_2026-12-10_12-00-00"),
                            QStringLiteral("log[3]_Rig_A_2026-12-10_13-00-00") };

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

// How many listed notifications name this file.
int notesNaming(const QString &path)
{
    int count = 0;
    for (const AbstractNotification *note : ErrorHandler::instance()->getNotificationList()) {
        if (note->getMessage().contains(QDir::toNativeSeparators(path)))
            ++count;
    }
    return count;
}

bool sameFile(const QString &a, const QString &b)
{
    const ProcessResult r = runProcess(QStringLiteral("cmp"), { a, b });
    return r.finished && r.exitCode == 0;
}

} // namespace

// The Wi-Fi link to the simulated Pelto, connected when it is not up. Without it the function
// cannot run: it is skipped, naming the first function's failure, when the link was never up, and
// fails when connecting again failed.
#define NEED_CONNECTION()                                                                          \
    do {                                                                                           \
        const QString why = connectUnlessConnected();                                              \
        if (!why.isEmpty() && !m_connectedOnce)                                                    \
            QSKIP(qPrintable(QStringLiteral("no Wi-Fi link to the simulated Pelto, never up in "   \
                                            "this run (see connectsThroughTheDiscoveryDialog): ")  \
                             + why));                                                              \
        if (!why.isEmpty())                                                                        \
            QFAIL(qPrintable(QStringLiteral("could not connect again through the IP Discover "     \
                                            "dialog: ")                                            \
                             + why));                                                              \
    } while (false)

// The functions after the first flash: without it there is neither the upload they start from nor
// its row in the Bin list.
#define NEED_FLASHED()                                                                             \
    do {                                                                                           \
        if (!m_flashed)                                                                            \
            QSKIP("needs the binary binListFlashesTheDevice imports and flashes, which it did "    \
                  "not");                                                                          \
    } while (false)

class TestMainWindowEndToEnd : public QObject, public MainWindowDriver
{
    Q_OBJECT

private slots:
    void initTestCase();
    void connectsThroughTheDiscoveryDialog();
    void dataGrabberDownloadsAndConverts();
    // Before the flash: a flashed device is restarting and offers no update meanwhile.
    void deviceUpdatesShowsTheUpdateCard();
    void hardwareSetupEditsTheWifiSettings();
    void binListFlashesTheDevice();
    void appSwitchWorksWhileTheDeviceStaysUp();
    void appSwitchWorksAfterTheDeviceRestarted();
    void longSessionParts();
    void disconnectEndsTheLinkAfterFlashing();
    // Last, so that the program ends with the Bin list open.
    void binListDeletesARow();
    void endsOnTerminationSignal();
    void cleanupTestCase();

private:
    QQuickItem *logRow(const QString &fileName) const;
    QJsonObject simStatus() { return m_sim->command(QStringLiteral("status")); }
    // Opens the output-folder dialog with `button`, double-clicks each folder of `enter` in turn,
    // single-clicks the row `pick` when it is not empty, and presses "Export".
    bool exportThroughDialog(QQuickItem *list, QQuickItem *button, const QStringList &enter,
                             const QString &pick);
    QQuickItem *folderRow(const QString &name) const;
    // Whether the top bar shows the simulated Pelto with its Wi-Fi link up.
    bool connected();
    // Each function after the first gets the link it needs itself, so that a failure of the
    // first reads as one: through the IP Discover dialog, as a person connects, unless the link
    // is up. Empty when connected, else what stood in the way.
    QString connectUnlessConnected();
    // Clears what a function that stopped half-way may have left (a refused link, an attempt
    // still dialling, the dialog open) and connects through the dialog.
    QString connectThroughTheDialog();
    // The application's state on the simulated device, as the device itself holds it.
    int simAppStatus()
    {
        return m_sim
            ->command(
                QStringLiteral("get_state"))[QStringLiteral("state")][QStringLiteral("app_status")]
            .toInt(-1);
    }
    // Holds the top bar's application switch for its 1500 ms (`hold`) or double-clicks it, and
    // waits until the device and the switch both show `wanted` ("Running" or "Stopped").
    bool toggleApplication(const QString &wanted, bool hold);

    QString m_deviceFolder;
    QString m_logRecords;
    QString m_receivedImage;
    QString m_wifiRecord;
    // Restarts of the device the session caused on purpose.
    int m_restarts = 0;
    // The link was up once in this run: failing to connect later is a failure of its own.
    bool m_connectedOnce = false;
    // Why the link could not be had while it was never up: the functions after are skipped at
    // once instead of each trying again.
    QString m_neverConnected;
    // binListFlashesTheDevice imported and flashed its binary: the application switch's
    // functions start from that upload and its row.
    bool m_flashed = false;
    StorageFixture m_storage;
    std::unique_ptr<PeltoSimProcess> m_sim;
    FactoryTestRig m_rig;
    std::unique_ptr<main_Application> m_app;
};

QQuickItem *TestMainWindowEndToEnd::logRow(const QString &fileName) const
{
    for (QQuickItem *row : itemsNamed(scene(), QStringLiteral("logRow"))) {
        const QObject *entry = row->property("entry").value<QObject *>();
        if (row->isVisible() && entry && entry->property("fileName").toString() == fileName)
            return row;
    }
    return nullptr;
}

QQuickItem *TestMainWindowEndToEnd::folderRow(const QString &name) const
{
    QList<QQuickItem *> all;
    collectAll(scene(), all);
    for (QQuickItem *item : all) {
        if (item->isVisible()
            && item->objectName().startsWith(QStringLiteral("folderDialogDelegate"))
            && item->property("fileName").toString() == name)
            return item;
    }
    return nullptr;
}

bool TestMainWindowEndToEnd::exportThroughDialog(QQuickItem *list, QQuickItem *button,
                                                 const QStringList &enter, const QString &pick)
{
    if (!click(button))
        return false;
    QObject *dialog = nullptr;
    if (!waitFor([&] {
            dialog = list->findChild<QObject *>(QStringLiteral("folderDialog"));
            return dialog && dialog->property("visible").toBool();
        }))
        return false;
    if (dialog->property("title").toString() != QStringLiteral("Choose output location"))
        return false;
    for (const QString &folder : enter) {
        QQuickItem *row = nullptr;
        if (!waitFor([&] { return (row = folderRow(folder)) != nullptr; }, 10000))
            return false;
        const QPoint at = row->mapToScene(QPointF(row->width() / 2, row->height() / 2)).toPoint();
        QTest::mouseDClick(m_window.data(), Qt::LeftButton, {}, at);
        if (!waitFor([&] {
                return dialog->property("currentFolder")
                    .toUrl()
                    .toLocalFile()
                    .endsWith(u'/' + folder);
            }))
            return false;
    }
    if (!pick.isEmpty()) {
        QQuickItem *row = nullptr;
        if (!waitFor([&] { return (row = folderRow(pick)) != nullptr; }, 10000) || !click(row))
            return false;
    }
    QQuickItem *accept = nullptr;
    QList<QQuickItem *> all;
    collectAll(scene(), all);
    for (QQuickItem *item : all) {
        if (item->isVisible() && item->inherits("QQuickAbstractButton")
            && item->property("text").toString() == QStringLiteral("Export"))
            accept = item;
    }
    shoot(QStringLiteral("export-dialog") + (pick.isEmpty() ? QString() : u'-' + pick));
    if (!click(accept))
        return false;
    return waitFor([&] { return !dialog->property("visible").toBool(); });
}

void TestMainWindowEndToEnd::initTestCase()
{
    // The dialog's remembered address lives under the program's identity.
    setProgramIdentity();

    // The device's log folder, made by the log generator with a record of each log's content.
    const QDir root(testRoot());
    m_deviceFolder = root.filePath(QStringLiteral("device"));
    m_logRecords = root.filePath(QStringLiteral("records"));
    m_receivedImage = root.filePath(QStringLiteral("received.img"));
    QVERIFY(QDir().mkpath(m_deviceFolder + QStringLiteral("/log")));
    const ProcessResult made
        = runProcess(python(),
                     QStringList{ sourceDir() + QStringLiteral("/tests/e2e/device_logs.py"),
                                  m_logRecords, kSerial }
                         + kLogs);
    QVERIFY2(made.exitCode == 0, made.err.constData());
    for (const QString &log : kLogs)
        QVERIFY(
            QFile::copy(m_logRecords + u'/' + log + QStringLiteral(".zlf"),
                        m_deviceFolder + QStringLiteral("/log/") + log + QStringLiteral(".zlf")));

    // The maker's storage on loopback, whose catalogue offers a newer Pelto firmware.
    QVERIFY(m_storage.start());
    QVERIFY(servePeltoRelease(m_storage, QByteArray(4075, 'o'), QByteArray(3001, 'w')));

    // The device's Wi-Fi settings record, written from the record's layout.
    m_wifiRecord = root.filePath(QStringLiteral("wifi-settings.bin"));
    const ProcessResult record = runProcess(
        python(),
        { fixturePath(QStringLiteral("wifi_settings_record.py")), QStringLiteral("write"),
          m_wifiRecord, QStringLiteral("--seed"), QStringLiteral("14"),
          QStringLiteral("name=Bench Pelto"), QStringLiteral("sta_ssid=Nimbrel-Lab"),
          QStringLiteral("sta_password=s3cret-pass"), QStringLiteral("ap_ssid=Pelto-AP"),
          QStringLiteral("ap_password=pelto-ap-pass"), QStringLiteral("hidden=0"),
          QStringLiteral("static_ip=192.168.10.50"), QStringLiteral("static_mask=255.255.255.0"),
          QStringLiteral("gateway=192.168.10.1") });
    QVERIFY2(record.exitCode == 0, record.err.constData());
    QVERIFY(QFile::copy(m_wifiRecord, m_wifiRecord + QStringLiteral(".before")));

    // Stopped application: logs may be downloaded and binaries flashed. The firmware is the
    // catalogue's Pelto 1.0.0, one release behind.
    m_sim = std::make_unique<PeltoSimProcess>();
    // It serves a monitored model for the Workspace once its application runs.
    QVERIFY(m_sim->start(
        peltoOneReleaseBehind(kSerial)
        + QStringList{
            QStringLiteral("--address"), kSimAddress, QStringLiteral("--files"), m_deviceFolder,
            QStringLiteral("--update-image"), m_receivedImage, QStringLiteral("--wifi-settings"),
            m_wifiRecord, QStringLiteral("--monitor-model"),
            sourceDir() + QStringLiteral("/tools/pelto-sim/models/monitored_model.json") }));
    m_rig.addSimulator(kSimAddress, *m_sim);

    // Started from the home folder, as a desktop launcher starts it: the output-folder dialog
    // opens there.
    QVERIFY(QDir::setCurrent(QDir::homePath()));
    QVERIFY(openMainWindow(m_app, m_rig.settings()));
    m_window->requestActivate();
    QVERIFY(QTest::qWaitForWindowActive(m_window.data()));
    QVERIFY(waitForTopBar());
}

void TestMainWindowEndToEnd::connectsThroughTheDiscoveryDialog()
{
    QQuickItem *wifiButton = visibleItem(menu(), QStringLiteral("wifiButton"));
    QCOMPARE(text(wifiButton), QStringLiteral("Add Wi-Fi Connection"));
    // No device: nothing is named.
    QVERIFY(!visibleItem(menu(), QStringLiteral("serialText")));

    QVERIFY(click(wifiButton));
    QObject *dialog = menu()->property("discoveryDialog").value<QObject *>();
    QVERIFY(dialog);
    // Shown and ready for its address: its opening animation may still run (on a busy machine
    // with software rendering it has taken more than 15 s), and a person types meanwhile.
    QVERIFY2(waitFor([&] { return dialog->property("visible").toBool(); }),
             qPrintable(QStringLiteral("dialog visible %1, button \"%2\" pressed %3, focus %4")
                            .arg(dialog->property("visible").toBool())
                            .arg(text(wifiButton))
                            .arg(wifiButton->property("pressed").toBool())
                            .arg(m_window->activeFocusItem()
                                     ? QString::fromLatin1(
                                         m_window->activeFocusItem()->metaObject()->className())
                                     : QStringLiteral("none"))));

    // A first start offers the device's own access-point address; the person types the
    // simulator's instead and presses Enter.
    QQuickItem *field = visibleItem(scene(), QStringLiteral("addressField"));
    QVERIFY(field);
    QCOMPARE(text(field), kDirectAddress);
    QVERIFY(click(field));
    QVERIFY(waitFor([&] { return field->hasActiveFocus(); }));
    QTest::keyClick(m_window.data(), Qt::Key_A, Qt::ControlModifier);
    for (const QChar c : kSimAddress)
        QTest::keyClick(m_window.data(), c.toLatin1());
    QCOMPARE(text(field), kSimAddress);
    // The device does not answer at first, so the top bar shows the attempt before the device,
    // whatever the machine's speed.
    const auto refuseLink = [&](bool on) {
        return m_sim
            ->command(QStringLiteral("set_fault"),
                      { { QStringLiteral("name"), QStringLiteral("refuse_link") },
                        { QStringLiteral("on"), on } })[QStringLiteral("ok")]
            .toBool();
    };
    QVERIFY(refuseLink(true));
    QTest::keyClick(m_window.data(), Qt::Key_Return);
    QVERIFY(waitFor([&] { return !dialog->property("visible").toBool(); }));
    QVERIFY(waitFor([&] {
        return text(visibleItem(menu(), QStringLiteral("attemptText"))).endsWith(kSimAddress)
            && !visibleItem(menu(), QStringLiteral("serialText"));
    }));
    // Refused once and dialled again: the retry goes on while the attempt is shown. The link
    // itself tries six times before the factory's 2 s wait; on a busy machine, with the window
    // still building its pages, that has taken more than 15 s.
    QVERIFY(waitFor([&] { return m_rig.dialled.size() >= 2; }, 20000));
    QVERIFY(refuseLink(false));

    // The top bar shows the device with its Wi-Fi link up. The serial text is another item than
    // the attempt's and is shown only once the device is there: looked up afresh each time.
    QVERIFY(waitFor(
        [&] {
            return text(visibleItem(menu(), QStringLiteral("serialText")))
                == kSerial + QStringLiteral(" - ");
        },
        20000));
    QVERIFY(waitFor([&] { return text(wifiButton) == QStringLiteral("Disconnect Wi-Fi"); }, 10000));
    QVERIFY(connected());
    QCOMPARE(wifiButton->property("originalState").toString(), QStringLiteral("red"));
    QCOMPARE(visibleItem(menu(), QStringLiteral("wifiLight"))->property("source").toUrl(),
             QUrl(QStringLiteral("qrc:/Images/GUI/HomeScreen/Connection_indicator_green.png")));
    QVERIFY(!visibleItem(menu(), QStringLiteral("attemptText")));

    // Only the typed address was dialled, and the simulator sees the program on its TLS link
    // asking for Wi-Fi as the active link.
    QVERIFY(m_rig.dialled.size() >= 2);
    QCOMPARE(QSet<QString>(m_rig.dialled.cbegin(), m_rig.dialled.cend()),
             QSet<QString>{ kSimAddress });
    QCOMPARE(m_rig.redirected, 0);
    QVERIFY(waitFor(
        [&] {
            return simStatus().value(QStringLiteral("active_interface")).toString()
                == QStringLiteral("WiFi");
        },
        10000));
    // The encrypted datagram path is up too: the device has learnt the program's endpoint.
    QVERIFY(
        waitFor([&] { return !simStatus().value(QStringLiteral("udp_peer")).isNull(); }, 10000));
    const QJsonObject channel0 = m_sim->counters()[QStringLiteral("channel0")].toObject();
    QVERIFY(channel0[QStringLiteral("set_interface")].toInt() >= 1);
    QCOMPARE(channel0[QStringLiteral("invalid")].toInt(), 0);

    // The log library follows the selected device (the top bar shows its downloads).
    QObject *logs = m_app->engine()
                        .rootContext()
                        ->contextProperty(QStringLiteral("LogDownloader"))
                        .value<QObject *>();
    QVERIFY(logs);
    QVERIFY(waitFor(
        [&] {
            const QObject *producer = logs->property("selectedDevice").value<QObject *>();
            return producer && producer->property("serialNumber").toString() == kSerial;
        },
        10000));

    // The address comes back next time, as after a restart.
    QSettings settings;
    settings.beginGroup(QStringLiteral("OrvDeviceConnections/Wifi"));
    QVERIFY(waitFor([&] {
        settings.sync();
        return settings.value(QStringLiteral("lastConnectedIP")).toString() == kSimAddress;
    }));
}

void TestMainWindowEndToEnd::dataGrabberDownloadsAndConverts()
{
    NEED_CONNECTION();
    QVERIFY(openTile(QStringLiteral("Data Grabber")));

    // The page lists the device's logs in the device's own tab.
    QQuickItem *list = nullptr;
    QVERIFY(waitFor(
        [&] {
            list = visibleItem(scene(), QStringLiteral("logDeviceList"));
            return list && logRow(kLogs[0] + QStringLiteral(".zlf"))
                && logRow(kLogs[1] + QStringLiteral(".zlf"));
        },
        20000));
    QObject *producer = list->property("producer").value<QObject *>();
    QCOMPARE(producer->property("serialNumber").toString(), kSerial);
    QVERIFY(waitFor([&] {
        return text(visibleItem(scene(), QStringLiteral("storageText")))
            .startsWith(QStringLiteral("Storage usage: "));
    }));
    QVERIFY(
        m_sim->counters()[QStringLiteral("channel9")][QStringLiteral("requests")].toObject().size()
        > 0);

    // The status text of the top bar follows the download.
    QQuickItem *status = visibleItem(menu(), QStringLiteral("statusText"));
    QVERIFY(status);
    // Every text it shows, however briefly: a small log comes in within a few event-loop turns.
    QSignalSpy statusChanges(status, SIGNAL(textChanged(QString)));
    QVERIFY(statusChanges.isValid());

    // Log 1: selected with a click on its row's indicator, downloaded with the tool bar.
    // Rows are looked up afresh after every wait: a list that changes (a lost link lists the
    // device's files again) makes its rows anew.
    const QString log1 = kLogs[0] + QStringLiteral(".zlf");
    const auto rowProperty = [&](const QString &log, const char *name) {
        QQuickItem *row = logRow(log);
        return row ? row->property(name) : QVariant();
    };
    QVERIFY(click(visibleItem(logRow(log1), QStringLiteral("selectionIndicator"))));
    QVERIFY(waitFor([&] { return rowProperty(log1, "selected").toBool(); }));
    QVERIFY(click(visibleItem(scene(), QStringLiteral("downloadSelectionButton"))));
    // The file appears when the download starts; it is whole when the queue is done with it.
    const QString served1
        = m_deviceFolder + QStringLiteral("/log/") + kLogs[0] + QStringLiteral(".zlf");
    QVERIFY(waitFor(
        [&] {
            return rowProperty(log1, "hasLocal").toBool() && !rowProperty(log1, "queued").toBool()
                && sameFile(served1, libraryCopy(kLogs[0] + QStringLiteral(".zlf")));
        },
        30000));
    QVERIFY(rowProperty(log1, "localValid").toBool());

    // Log 2, on the device only: its row's export button downloads it and converts it into the
    // folder the person opens in the dialog. That folder holds a subfolder, which the dialog
    // highlights on entering; the export still goes to the folder the breadcrumb shows.
    const QString out = QDir::home().filePath(QStringLiteral("mat-out"));
    const QString sub = out + QStringLiteral("/sub");
    QVERIFY(QDir().mkpath(sub));
    QQuickItem *row2 = logRow(kLogs[1] + QStringLiteral(".zlf"));
    QVERIFY(row2 && !row2->property("hasLocal").toBool());
    auto *entry2 = qobject_cast<OrvDeviceLogEntry *>(row2->property("entry").value<QObject *>());
    QVERIFY(entry2);
    const int notesBefore = int(ErrorHandler::instance()->getNotificationList().size());
    QVERIFY(exportThroughDialog(list, visibleItem(row2, QStringLiteral("exportButton")),
                                { QStringLiteral("mat-out") }, QString()));

    // Nothing else is started while the conversion writes: a child would inherit the file.
    QVERIFY(waitFor(
        [&] {
            return !QDir(out).entryList({ QStringLiteral("*.mat") }, QDir::Files).isEmpty()
                && !entry2->isConverting() && !entry2->property("queuedForDownload").toBool();
        },
        60000));
    QCOMPARE(QDir(sub).entryList({ QStringLiteral("*.mat") }, QDir::Files), QStringList());
    const QStringList mats = QDir(out).entryList({ QStringLiteral("*.mat") }, QDir::Files);
    // The output is named after the log file, its extension included.
    QCOMPARE(mats, QStringList{ kLogs[1] + QStringLiteral(".zlf.mat") });
    QVERIFY(sameFile(m_deviceFolder + QStringLiteral("/log/") + kLogs[1] + QStringLiteral(".zlf"),
                     libraryCopy(kLogs[1] + QStringLiteral(".zlf"))));
    const ProcessResult check
        = runProcess(python(),
                     { fixturePath(QStringLiteral("mat_check.py")),
                       m_logRecords + u'/' + kLogs[1] + QStringLiteral(".json"),
                       QDir(out).filePath(mats.first()) });
    QVERIFY2(check.exitCode == 0, check.out.constData());
    // One notification says where the file went.
    const QString written1 = QDir(out).filePath(mats.first());
    QVERIFY(waitFor([&] { return notesNaming(written1) == 1; }));

    // Log 1, local already: the person clicks the highlighted subfolder before "Export", so the
    // file goes there.
    QVERIFY(exportThroughDialog(list, visibleItem(logRow(log1), QStringLiteral("exportButton")), {},
                                QStringLiteral("sub")));
    const QString written2 = sub + u'/' + kLogs[0] + QStringLiteral(".zlf.mat");
    QVERIFY(
        waitFor([&] { return QFileInfo::exists(written2) && notesNaming(written2) == 1; }, 60000));
    QCOMPARE(QDir(out).entryList({ QStringLiteral("*.mat") }, QDir::Files), mats);
    QCOMPARE(int(ErrorHandler::instance()->getNotificationList().size()), notesBefore + 2);
    shoot(QStringLiteral("exported"));

    // The top bar said what ran: "Downloading: n%" while a log came in.
    QStringList statusTexts;
    for (const QList<QVariant> &change : statusChanges)
        statusTexts << change.at(0).toString();
    QVERIFY2(
        !statusTexts.filter(QRegularExpression(QStringLiteral("^Downloading: \\d+%$"))).isEmpty(),
        qPrintable(statusTexts.join(u'|')));
}

void TestMainWindowEndToEnd::binListFlashesTheDevice()
{
    NEED_CONNECTION();
    // An app-binary file as the toolchain writes it, made by the independent ELF and header
    // writers: the version text (shown as the row's Version) and the board it was built for.
    // It lies in the home folder, where the import dialog opens.
    const QString made = QDir(testRoot()).filePath(QStringLiteral("made"));
    QVERIFY(QDir().mkpath(made));
    const QString elf = rig::makeModelElf(made);
    QVERIFY(!elf.isEmpty());
    const QString napbfName = QStringLiteral("e2eModel[2.1.0].napbf");
    const QString napbf = QDir::home().filePath(napbfName);
    QVERIFY(
        writePeltoAppBinary(napbf, elf, QStringLiteral("e2eModel"), QStringLiteral("2.1.0"), 7));

    QVERIFY(openTile(QStringLiteral("Bin list")));
    QQuickItem *importButton = visibleItem(scene(), QStringLiteral("importButton"));
    QVERIFY(click(importButton));

    // The import dialog lists the file; the person picks it and accepts with "Import".
    QQuickItem *fileRow = nullptr;
    QVERIFY(waitFor(
        [&] {
            fileRow = nullptr;
            QList<QQuickItem *> all;
            collectAll(scene(), all);
            for (QQuickItem *item : all) {
                if (item->isVisible()
                    && item->objectName().startsWith(QStringLiteral("fileDialogDelegate"))
                    && item->property("fileName").toString() == napbfName)
                    fileRow = item;
            }
            return fileRow != nullptr;
        },
        10000));
    QVERIFY(click(fileRow));
    QQuickItem *accept = nullptr;
    {
        QList<QQuickItem *> all;
        collectAll(scene(), all);
        for (QQuickItem *item : all) {
            if (item != importButton && item->isVisible() && item->inherits("QQuickAbstractButton")
                && item->property("text").toString() == QStringLiteral("Import"))
                accept = item;
        }
    }
    if (accept && accept->isVisible())
        QVERIFY(click(accept));

    QQuickItem *row = nullptr;
    QVERIFY(waitFor(
        [&] {
            row = visibleItem(scene(), QStringLiteral("binaryRow"));
            return row != nullptr;
        },
        10000));
    const QObject *file = row->property("file").value<QObject *>();
    QVERIFY(file);
    QCOMPARE(file->property("applicationName").toString(), QStringLiteral("e2eModel"));
    // The row shows what the header says: the version text and the target board.
    QQuickItem *versionText = visibleItem(row, QStringLiteral("versionText"));
    QQuickItem *targetText = visibleItem(row, QStringLiteral("targetDeviceText"));
    QVERIFY(versionText && targetText);
    QCOMPARE(versionText->property("text").toString(), QStringLiteral("2.1.0"));
    QCOMPARE(targetText->property("text").toString(), QStringLiteral("Pelto Generic"));

    // The device is connected, verified and stopped: the row offers the upload.
    QQuickItem *upload = visibleItem(row, QStringLiteral("uploadButton"));
    QVERIFY(upload);
    QVERIFY(waitFor([&] { return upload->isEnabled(); }, 10000));
    QCOMPARE(row->property("uploadTooltip").toString(), QStringLiteral("Upload binary to device"));
    const int finishedBefore = uploadsFinished(*m_sim);
    QVERIFY(click(upload));

    // The simulator received the image the flash-image oracle builds from the same file.
    QVERIFY(waitFor([&] { return uploadsFinished(*m_sim) == finishedBefore + 1; }, 60000));
    const QJsonObject last = simStatus().value(QStringLiteral("update")).toObject();
    QCOMPARE(last.value(QStringLiteral("kind")).toString(), QStringLiteral("apb"));
    QVERIFY(last.value(QStringLiteral("crc_ok")).toBool());
    const QString expected = m_receivedImage + QStringLiteral(".expected");
    const ProcessResult oracle = runProcess(python(),
                                            { fixturePath(QStringLiteral("flash_image_oracle.py")),
                                              napbf, QStringLiteral("2.1.0"), QStringLiteral("0"),
                                              QStringLiteral("660"), expected });
    QCOMPARE(oracle.out.trimmed(), QByteArray("image"));
    QByteArray image = rig::readAll(expected);
    image.append(QByteArray((4 - image.size() % 4) % 4, '\0'));
    QCOMPARE(rig::readAll(m_receivedImage).toHex(), image.toHex());
    m_flashed = true;
}

bool TestMainWindowEndToEnd::toggleApplication(const QString &wanted, bool hold)
{
    // The device's own numbers for the two states (pelto-sim's state table).
    const int wantedStatus = wanted == QStringLiteral("Running") ? 3 : 2;
    const auto reached = [&] {
        return simAppStatus() == wantedStatus
            && text(visibleItem(menu(), QStringLiteral("appStatusText"))) == wanted;
    };
    QQuickItem *area = visibleItem(menu(), QStringLiteral("appSwitchArea"));
    // The switch takes no clicks until the device's link is taken over after a restart.
    if (!area || !waitFor([&] { return takesClicks(area); }, 20000))
        return false;
    const QPoint at = area->mapToScene(QPointF(area->width() / 2, area->height() / 2)).toPoint();
    QTest::mouseMove(m_window.data(), at);
    const auto requests = [&] {
        return m_sim->counters()[QStringLiteral("control")][QStringLiteral("128")].toInt();
    };
    const int requestsBefore = requests();
    bool done = false;
    if (!hold) {
        QTest::mouseDClick(m_window.data(), Qt::LeftButton, {}, at);
        done = waitFor(reached, 10000);
    } else {
        QTest::mousePress(m_window.data(), Qt::LeftButton, {}, at);
        done = waitFor(reached, 10000);
        QTest::mouseRelease(m_window.data(), Qt::LeftButton, {}, at);
    }
    if (!done) {
        // What lay under the pointer: an item above the switch takes the clicks meant for it.
        QQuickItem *top = m_window->contentItem()->childAt(at.x(), at.y());
        while (top && top->childAt(top->mapFromScene(at).x(), top->mapFromScene(at).y()))
            top = top->childAt(top->mapFromScene(at).x(), top->mapFromScene(at).y());
        // Whether the switch's device is the one the factory lists (a device left from before
        // the restart would take the request and send it nowhere).
        QObject *factory = m_app->engine()
                               .rootContext()
                               ->contextProperty(QStringLiteral("orvFactory"))
                               .value<QObject *>();
        QObject *selected
            = factory ? factory->property("selectedDevice").value<QObject *>() : nullptr;
        const auto *devices = qobject_cast<OrvFactory *>(factory);
        const QList<Pelto *> listed = devices ? devices->deviceList() : QList<Pelto *>();
        qWarning("switch to %s: %d start/stop requests reached the device, its state %d; under "
                 "the pointer: %s \"%s\", active popup focus %s; selected device %p connected "
                 "%d, listed %lld, first listed %p",
                 qPrintable(wanted), requests() - requestsBefore, simAppStatus(),
                 top ? top->metaObject()->className() : "nothing",
                 top ? qPrintable(top->objectName()) : "",
                 m_window->activeFocusItem() ? m_window->activeFocusItem()->metaObject()->className()
                                             : "none",
                 static_cast<void *>(selected),
                 selected ? int(selected->property("isConnected").toBool()) : -1,
                 static_cast<long long>(listed.size()),
                 listed.isEmpty() ? nullptr : static_cast<void *>(listed.first()));
        shoot(QStringLiteral("app-switch-not-taken"));
    }
    return done;
}

// The device stays up after the upload above: the top bar keeps saying "Restarting", and the
// person can still start and stop the new application with the top bar's switch.
void TestMainWindowEndToEnd::appSwitchWorksWhileTheDeviceStaysUp()
{
    NEED_FLASHED();
    NEED_CONNECTION();
    QVERIFY(waitFor([&] {
        return text(visibleItem(menu(), QStringLiteral("statusText")))
            == QStringLiteral("Restarting");
    }));
    QCOMPARE(simStatus().value(QStringLiteral("restarts")).toInt(), m_restarts);
    QCOMPARE(simAppStatus(), 2);
    const int requestsBefore
        = m_sim->counters()[QStringLiteral("control")][QStringLiteral("128")].toInt();
    QVERIFY(toggleApplication(QStringLiteral("Running"), true));
    QCOMPARE(m_sim->counters()[QStringLiteral("control")][QStringLiteral("128")].toInt(),
             requestsBefore + 1);
    QVERIFY(toggleApplication(QStringLiteral("Stopped"), false));
}

// The same upload again, and this time the device restarts as a device does: once it is back,
// the top bar no longer says "Restarting" and the switch starts the application.
void TestMainWindowEndToEnd::appSwitchWorksAfterTheDeviceRestarted()
{
    NEED_FLASHED();
    NEED_CONNECTION();
    QVERIFY(m_sim
                ->command(QStringLiteral("set_state"),
                          { { QStringLiteral("update_restart_ms"), 3000 } })
                .value(QStringLiteral("ok"))
                .toBool());
    QVERIFY(openTile(QStringLiteral("Bin list")));
    QQuickItem *row = nullptr;
    QVERIFY(waitFor([&] { return (row = visibleItem(scene(), QStringLiteral("binaryRow"))); }));
    QQuickItem *upload = visibleItem(row, QStringLiteral("uploadButton"));
    const int finishedBefore = uploadsFinished(*m_sim);
    QVERIFY(click(upload));
    QVERIFY(waitFor([&] { return uploadsFinished(*m_sim) == finishedBefore + 1; }, 60000));
    QVERIFY(waitFor(
        [&] { return simStatus().value(QStringLiteral("restarts")).toInt() == m_restarts + 1; },
        10000));
    ++m_restarts;
    // Later uploads leave the device up again.
    QVERIFY(
        m_sim->command(QStringLiteral("set_state"), { { QStringLiteral("update_restart_ms"), 0 } })
            .value(QStringLiteral("ok"))
            .toBool());

    // Back with its Wi-Fi link.
    QQuickItem *wifiButton = visibleItem(menu(), QStringLiteral("wifiButton"));
    QVERIFY(waitFor(
        [&] {
            return !m_sim
                        ->command(QStringLiteral(
                            "get_faults"))[QStringLiteral("faults")][QStringLiteral("refuse_link")]
                        .toBool()
                && text(wifiButton) == QStringLiteral("Disconnect Wi-Fi")
                && text(visibleItem(menu(), QStringLiteral("serialText")))
                == kSerial + QStringLiteral(" - ");
        },
        30000));
    shoot(QStringLiteral("back-after-restart"));
    const QString status = text(visibleItem(menu(), QStringLiteral("statusText")));
    QVERIFY(waitFor(
        [&] {
            return text(visibleItem(menu(), QStringLiteral("statusText")))
                != QStringLiteral("Restarting");
        },
        20000));
    QVERIFY2(toggleApplication(QStringLiteral("Running"), false),
             qPrintable(status + QStringLiteral(" / ")
                        + text(visibleItem(menu(), QStringLiteral("appStatusText")))));
    QVERIFY(toggleApplication(QStringLiteral("Stopped"), true));
}

bool TestMainWindowEndToEnd::connected()
{
    const bool up = text(visibleItem(menu(), QStringLiteral("wifiButton")))
            == QStringLiteral("Disconnect Wi-Fi")
        && text(visibleItem(menu(), QStringLiteral("serialText")))
            == kSerial + QStringLiteral(" - ");
    m_connectedOnce = m_connectedOnce || up;
    return up;
}

QString TestMainWindowEndToEnd::connectUnlessConnected()
{
    if (connected())
        return {};
    if (!m_connectedOnce && !m_neverConnected.isEmpty())
        return m_neverConnected;
    const QString why = connectThroughTheDialog();
    if (!m_connectedOnce)
        m_neverConnected = why;
    return why;
}

QString TestMainWindowEndToEnd::connectThroughTheDialog()
{
    const QJsonObject cleared
        = m_sim->command(QStringLiteral("set_fault"),
                         { { QStringLiteral("name"), QStringLiteral("refuse_link") },
                           { QStringLiteral("on"), false } });
    if (!cleared.value(QStringLiteral("ok")).toBool())
        return QStringLiteral("the simulator did not take its refuse_link switch off");
    if (visibleItem(menu(), QStringLiteral("attemptText"))) {
        if (!waitFor(
                [&] { return connected() || !visibleItem(menu(), QStringLiteral("attemptText")); },
                30000))
            return QStringLiteral(
                       "the attempt to connect to %1 ran on without the device answering")
                .arg(kSimAddress);
        if (connected())
            return {};
    }
    QObject *dialog = menu()->property("discoveryDialog").value<QObject *>();
    if (!dialog)
        return QStringLiteral("the top bar has no IP Discover dialog");
    if (!dialog->property("visible").toBool()) {
        QQuickItem *wifiButton = visibleItem(menu(), QStringLiteral("wifiButton"));
        if (text(wifiButton) != QStringLiteral("Add Wi-Fi Connection") || !click(wifiButton))
            return QStringLiteral("the Wi-Fi button shows \"%1\", not one that opens the dialog")
                .arg(text(wifiButton));
    }
    QQuickItem *field = nullptr;
    if (!waitFor([&] {
            return dialog->property("visible").toBool()
                && (field = visibleItem(scene(), QStringLiteral("addressField")));
        }))
        return QStringLiteral("the dialog with its address field did not show");
    if (!click(field) || !waitFor([&] { return field->hasActiveFocus(); }))
        return QStringLiteral("the address field did not take the keys");
    // The field remembers the address last connected to; another one is replaced through the
    // field's own editing calls, which no key can get wrong.
    if (text(field) != kSimAddress
        && (!QMetaObject::invokeMethod(field, "remove", Q_ARG(int, 0),
                                       Q_ARG(int, text(field).size()))
            || !QMetaObject::invokeMethod(field, "insert", Q_ARG(int, 0),
                                          Q_ARG(QString, kSimAddress))
            || text(field) != kSimAddress))
        return QStringLiteral("the address field shows \"%1\"").arg(text(field));
    QTest::keyClick(m_window.data(), Qt::Key_Return);
    if (!waitFor([&] { return !dialog->property("visible").toBool(); }))
        return QStringLiteral("Enter left the dialog open");
    if (!waitFor([&] { return connected(); }, 30000))
        return QStringLiteral(
                   "the top bar shows \"%1\" on the Wi-Fi button and \"%2\" as the device")
            .arg(text(visibleItem(menu(), QStringLiteral("wifiButton"))),
                 text(visibleItem(menu(), QStringLiteral("serialText"))));
    return {};
}

// The row's trash control, pressed while the file's upload shows its progress ring (the device
// has gone silent in the middle of it): the library's copy goes to the desktop's trash and the
// row goes with it, leaving nothing of it behind in the window.
void TestMainWindowEndToEnd::binListDeletesARow()
{
    // A second binary, large enough to take several chunks to upload, so that the ring shows
    // while the device is silent after the first.
    const QString made = QDir(testRoot()).filePath(QStringLiteral("made"));
    QVERIFY(QDir().mkpath(made));
    const QString elf = QDir(made).filePath(QStringLiteral("large.elf"));
    QByteArray code;
    for (int i = 0; i < 4096; ++i)
        code.append(char(i * 7));
    const ProcessResult elfMade = runProcess(
        python(),
        { fixturePath(QStringLiteral("make_elf.py")), elf,
          QStringLiteral(R"({"class":32,"endian":"<","segments":[{"vaddr":536870912,"hex":"%1"}]})")
              .arg(QString::fromLatin1(code.toHex())) });
    QVERIFY2(elfMade.exitCode == 0, elfMade.err.constData());
    const QString napbf = QDir(made).filePath(QStringLiteral("e2eLarge[2.2.0].napbf"));
    QVERIFY(
        writePeltoAppBinary(napbf, elf, QStringLiteral("e2eLarge"), QStringLiteral("2.2.0"), 8));

    // The application the long session ran is stopped, so that uploads are allowed.
    QVERIFY(m_sim
                ->command(QStringLiteral("set_state"),
                          { { QStringLiteral("app_status"), QStringLiteral("Stopped") } })
                .value(QStringLiteral("ok"))
                .toBool());
    NEED_CONNECTION();
    QVERIFY(waitFor([&] {
        return text(visibleItem(menu(), QStringLiteral("appStatusText")))
            == QStringLiteral("Stopped");
    }));
    QVERIFY(openTile(QStringLiteral("Bin list")));
    QObject *manager = m_app->engine()
                           .rootContext()
                           ->contextProperty(QStringLiteral("binManager"))
                           .value<QObject *>();
    QVERIFY(manager);
    const auto *files = manager->property("appBinaryList").value<QAbstractItemModel *>();
    QVERIFY(files);
    const int rowsBefore = files->rowCount();
    QVERIFY(QMetaObject::invokeMethod(manager, "importAppBinary",
                                      Q_ARG(QUrl, QUrl::fromLocalFile(napbf))));
    const auto rowOf = [&](const QString &application) -> QQuickItem * {
        for (QQuickItem *item : itemsNamed(scene(), QStringLiteral("binaryRow"))) {
            const QObject *file = item->property("file").value<QObject *>();
            if (item->isVisible() && file
                && file->property("applicationName").toString() == application)
                return item;
        }
        return nullptr;
    };
    QQuickItem *row = nullptr;
    QVERIFY(waitFor([&] { return (row = rowOf(QStringLiteral("e2eLarge"))) != nullptr; }));
    QCOMPARE(files->rowCount(), rowsBefore + 1);
    const auto *file = qobject_cast<const AppFile *>(row->property("file").value<QObject *>());
    QVERIFY(file);
    const QString libraryFile = file->filePath();
    QVERIFY2(QFileInfo::exists(libraryFile), qPrintable(libraryFile));
    const QString fileName = QFileInfo(libraryFile).fileName();

    QVERIFY(m_sim
                ->command(QStringLiteral("set_state"),
                          { { QStringLiteral("update_stall_at_chunk"), 1 } })
                .value(QStringLiteral("ok"))
                .toBool());
    QVERIFY(click(visibleItem(row, QStringLiteral("uploadButton"))));
    QVERIFY(waitFor(
        [&] {
            return m_sim->counters()[QStringLiteral("channel4")][QStringLiteral("stalled")].toInt()
                > 0;
        },
        20000));
    QVERIFY(waitFor([&] { return visibleItem(row, QStringLiteral("ring")) != nullptr; }));
    shoot(QStringLiteral("bin-list-uploading"));

    const int notesBefore = int(ErrorHandler::instance()->getNotificationList().size());
    QVERIFY(click(visibleItem(row, QStringLiteral("deleteButton"))));
    QVERIFY(waitFor([&] { return files->rowCount() == rowsBefore; }));
    QVERIFY(!QFileInfo::exists(libraryFile));
    // The freedesktop.org trash below the data folder holds the file and where it came from.
    const QDir trash(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
                     + QStringLiteral("/Trash"));
    QVERIFY2(QFileInfo::exists(trash.filePath(QStringLiteral("files/") + fileName)),
             qPrintable(trash.path()));
    QSettings info(
        trash.filePath(QStringLiteral("info/") + fileName + QStringLiteral(".trashinfo")),
        QSettings::IniFormat);
    // Escaped as in URLs, as the standard has it ("[", "]" and blanks are escaped).
    QCOMPARE(QFile::decodeName(QByteArray::fromPercentEncoding(
                 info.value(QStringLiteral("Trash Info/Path")).toString().toLatin1())),
             libraryFile);
    QCOMPARE(int(ErrorHandler::instance()->getNotificationList().size()), notesBefore);
    // The row is gone from the window, not only from the model: a row kept for reuse outlives
    // the list and, with its ring drawn, the window.
    QVERIFY(waitFor(
        [&] { return itemsNamed(scene(), QStringLiteral("binaryRow")).size() == rowsBefore; }));
    shoot(QStringLiteral("bin-list-deleted"));

    QVERIFY(m_sim
                ->command(QStringLiteral("set_state"),
                          { { QStringLiteral("update_stall_at_chunk"), -1 } })
                .value(QStringLiteral("ok"))
                .toBool());
}

// A long session's other parts: a download cut by a lost link, live monitoring, robot discovery
// and refused SSH names.
void TestMainWindowEndToEnd::longSessionParts()
{
    NEED_CONNECTION();
    // The link drops while a log comes in.
    QVERIFY(openTile(QStringLiteral("Data Grabber")));
    QQuickItem *row3 = nullptr;
    QVERIFY(waitFor([&] { return (row3 = logRow(kLogs[2] + QStringLiteral(".zlf"))) != nullptr; },
                    20000));
    QVERIFY(
        m_sim->command(QStringLiteral("set_state"), { { QStringLiteral("fc_stall_at_chunk"), 0 } })
            .value(QStringLiteral("ok"))
            .toBool());
    QVERIFY(click(visibleItem(row3, QStringLiteral("selectionIndicator"))));
    QVERIFY(waitFor([&] {
        QQuickItem *row = logRow(kLogs[2] + QStringLiteral(".zlf"));
        return row && row->property("selected").toBool();
    }));
    const auto downloadRequests = [&] {
        return m_sim->counters()[QStringLiteral("channel9")][QStringLiteral("requests")]
            .toObject()
            .value(QStringLiteral("2"))
            .toInt();
    };
    const int requestsBefore = downloadRequests();
    QVERIFY(click(visibleItem(scene(), QStringLiteral("downloadSelectionButton"))));
    QVERIFY(waitFor([&] { return downloadRequests() > requestsBefore; }, 10000));
    shoot(QStringLiteral("long-stalled-download"));
    const auto notesSaying = [](const QString &part) {
        int count = 0;
        for (const AbstractNotification *note : ErrorHandler::instance()->getNotificationList())
            count += note->getMessage().contains(part) ? 1 : 0;
        return count;
    };
    QVERIFY(m_sim->command(QStringLiteral("drop_links")).value(QStringLiteral("ok")).toBool());
    QVERIFY(waitFor([&] { return notesSaying(QStringLiteral("was cut off")) == 1; }, 10000));
    QVERIFY(
        m_sim->command(QStringLiteral("set_state"), { { QStringLiteral("fc_stall_at_chunk"), -1 } })
            .value(QStringLiteral("ok"))
            .toBool());
    QQuickItem *wifiButton = visibleItem(menu(), QStringLiteral("wifiButton"));
    QVERIFY(waitFor([&] { return text(wifiButton) == QStringLiteral("Disconnect Wi-Fi"); }, 30000));

    // Live monitoring: the application runs and the Workspace opens its monitoring service.
    QVERIFY(m_sim->command(QStringLiteral("set_state"),
                           { { QStringLiteral("app_status"), QStringLiteral("Running") } })
                .value(QStringLiteral("ok"))
                .toBool());
    QVERIFY(openTile(QStringLiteral("Workspace")));
    QObject *factory = m_app->engine()
                           .rootContext()
                           ->contextProperty(QStringLiteral("orvFactory"))
                           .value<QObject *>();
    QVERIFY(factory);
    QVERIFY(waitFor(
        [&] {
            QObject *device = factory->property("selectedDevice").value<QObject *>();
            QObject *monitor
                = device ? device->property("externalMonitor").value<QObject *>() : nullptr;
            return monitor && monitor->property("initialized").toBool();
        },
        30000));
    shoot(QStringLiteral("long-workspace"));

    // Robot discovery with a robot heard, and user names the SSH dialog refuses.
    QVERIFY(openTile(QStringLiteral("Robot discovery")));
    NetworkDeviceManager *robots = nullptr;
    QVERIFY(waitFor([&] {
        QList<QQuickItem *> all;
        collectAll(scene(), all);
        for (QQuickItem *item : all) {
            const QVariant v = item->property("networkDeviceManager");
            if (v.isValid() && (robots = v.value<NetworkDeviceManager *>()))
                return true;
        }
        return false;
    }));
    orvane::infra::NetworkDeviceInfo info;
    info.hostName = "robot-1.local";
    info.serviceName = "robot-1";
    info.address = "127.0.0.7";
    info.port = 22;
    info.txtEntries["orvane_device_type"] = std::string("rover");
    info.txtEntries["orvane_device_serial"] = std::string("RB-0001");
    robots->deviceAdded(info);
    QQuickItem *ssh = nullptr;
    QVERIFY(waitFor([&] { return (ssh = visibleItem(scene(), QStringLiteral("sshButton"))); }));
    for (const QString &name : { QStringLiteral("-oProxyCommand=x"), QStringLiteral("bad name") }) {
        QVERIFY(click(ssh));
        QQuickItem *field = nullptr;
        QVERIFY(waitFor(
            [&] { return (field = visibleItem(scene(), QStringLiteral("deviceUsername"))); }));
        QVERIFY(QMetaObject::invokeMethod(field, "selectAll"));
        QVERIFY(QMetaObject::invokeMethod(field, "remove", Q_ARG(int, 0), Q_ARG(int, 1000)));
        QVERIFY(QMetaObject::invokeMethod(field, "insert", Q_ARG(int, 0), Q_ARG(QString, name)));
        QTest::keyClick(m_window.data(), Qt::Key_Return);
        QObject *dialog = nullptr;
        {
            QList<QQuickItem *> all;
            collectAll(scene(), all);
            for (QQuickItem *item : all)
                if (!dialog)
                    dialog = item->findChild<QObject *>(QStringLiteral("sshConnectDialog"));
        }
        if (dialog && dialog->property("visible").toBool())
            QVERIFY(QMetaObject::invokeMethod(dialog, "accept"));
        // Each refused name is said once.
        QVERIFY(waitFor(
            [&] { return notesSaying(u'"' + name + QStringLiteral("\" was refused")) == 1; }));
    }
    shoot(QStringLiteral("long-robots"));
    // Back to the Data Grabber and the Workspace, as a person wanders.
    QVERIFY(openTile(QStringLiteral("Workspace")));
}

// After the upload above the device stays up (the simulator is told not to restart): the person
// can still end the Wi-Fi link with the top bar's button, whatever the update state shows.
void TestMainWindowEndToEnd::disconnectEndsTheLinkAfterFlashing()
{
    NEED_CONNECTION();
    QVERIFY(goHome());
    QCOMPARE(simStatus().value(QStringLiteral("restarts")).toInt(), m_restarts);
    QQuickItem *wifiButton = visibleItem(menu(), QStringLiteral("wifiButton"));
    QVERIFY(wifiButton);
    QVERIFY(waitFor([&] { return text(wifiButton) == QStringLiteral("Disconnect Wi-Fi"); }, 10000));
    const int closedBefore
        = m_sim->counters()[QStringLiteral("tls")][QStringLiteral("closed")].toInt();
    const int disconnectsBefore = m_sim->counters()[QStringLiteral("disconnects")].toInt();
    QVERIFY(click(wifiButton));

    // The device was asked to end the link and did; the program lets it go and does not dial
    // again.
    QVERIFY(waitFor(
        [&] {
            return m_sim->counters()[QStringLiteral("disconnects")].toInt()
                == disconnectsBefore + 1;
        },
        10000));
    QVERIFY(waitFor(
        [&] {
            return m_sim->counters()[QStringLiteral("tls")][QStringLiteral("closed")].toInt()
                > closedBefore;
        },
        10000));
    QVERIFY(waitFor(
        [&] { return text(wifiButton) == QStringLiteral("Add Wi-Fi Connection"); }, 20000));
    QVERIFY(!visibleItem(menu(), QStringLiteral("statusText"))
            || text(visibleItem(menu(), QStringLiteral("statusText"))).isEmpty());
    // No new link: the program does not reconnect to a device the person disconnected.
    const int acceptedAfter
        = m_sim->counters()[QStringLiteral("tls")][QStringLiteral("accepted")].toInt();
    QTest::qWait(scaled(2000));
    QCOMPARE(m_sim->counters()[QStringLiteral("tls")][QStringLiteral("accepted")].toInt(),
             acceptedAfter);
    QCOMPARE(simStatus().value(QStringLiteral("active_interface")).toString(),
             QStringLiteral("None"));
}

void TestMainWindowEndToEnd::deviceUpdatesShowsTheUpdateCard()
{
    NEED_CONNECTION();
    QVERIFY(openTile(QStringLiteral("Device Updates")));
    QQuickItem *card = nullptr;
    QVERIFY(waitFor(
        [&] {
            card = visibleItem(scene(), QStringLiteral("card_Pelto"));
            return card != nullptr;
        },
        10000));
    // The device runs the catalogue's 1.0.0 components; 2.0.0 is offered.
    const bool current = waitFor(
        [&] {
            return text(visibleItem(card, QStringLiteral("currentFirmware")))
                == QStringLiteral("CURRENT FIRMWARE:  1.0.0");
        },
        20000);
    QVERIFY2(current, qPrintable(text(visibleItem(card, QStringLiteral("currentFirmware")))));
    QQuickItem *update = nullptr;
    const bool offered = waitFor(
        [&] {
            update = visibleItem(card, QStringLiteral("updateButton"));
            return text(update) == QStringLiteral("Update");
        },
        20000);
    QVERIFY2(
        offered,
        qPrintable(text(update) + u' ' + text(visibleItem(card, QStringLiteral("progressText")))));
    QVERIFY(update->isEnabled());
    // The top bar says the same.
    QVERIFY(waitFor([&] {
        return text(visibleItem(menu(), QStringLiteral("statusText")))
            == QStringLiteral("Connected");
    }));
    QCOMPARE(
        visibleItem(menu(), QStringLiteral("deviceToolTip"))->property("buttonToolTip").toString(),
        QStringLiteral("A firmware update is available for this device"));
}

void TestMainWindowEndToEnd::hardwareSetupEditsTheWifiSettings()
{
    NEED_CONNECTION();
    QVERIFY(openTile(QStringLiteral("Hardware Setup")));
    // Row 6 is the station SSID; it shows what the device holds.
    QQuickItem *ssidRow = nullptr;
    QVERIFY(waitFor(
        [&] {
            ssidRow = visibleItem(scene(), QStringLiteral("hwRow_6"));
            return ssidRow
                && text(visibleItem(ssidRow, QStringLiteral("valueField")))
                == QStringLiteral("Nimbrel-Lab");
        },
        20000));
    // Rows are rebuilt when the device answers again: look the field up each time.
    const auto ssidField = [&] {
        return visibleItem(visibleItem(scene(), QStringLiteral("hwRow_6")),
                           QStringLiteral("valueField"));
    };
    // The field is a thin line (12 px): the click lands on the row, so the keyboard focus is
    // given as a Tab would give it.
    QVERIFY(click(ssidField()));
    if (!ssidField()->hasActiveFocus())
        ssidField()->forceActiveFocus(Qt::TabFocusReason);
    QVERIFY(waitFor([&] { return ssidField() && ssidField()->hasActiveFocus(); }));
    // Keys go to the focus window; the dialogs shown before may have taken it.
    m_window->requestActivate();
    QVERIFY(QTest::qWaitForWindowActive(m_window.data()));
    QVERIFY2(
        ssidField()->hasActiveFocus(),
        qPrintable(QStringLiteral("focus on %1")
                       .arg(m_window->activeFocusItem() ? m_window->activeFocusItem()->objectName()
                                                        : QStringLiteral("nothing"))));
    QVERIFY(QMetaObject::invokeMethod(ssidField(), "selectAll"));
    QTest::keyClick(m_window.data(), Qt::Key_Delete);
    if (!text(ssidField()).isEmpty()) {
        // Key events do not reach this field under Xvfb (see the closing note); the edit goes
        // through the field's own editing calls instead, which report it as the user's.
        const int length = text(ssidField()).size();
        QVERIFY(
            QMetaObject::invokeMethod(ssidField(), "remove", Q_ARG(int, 0), Q_ARG(int, length)));
        QVERIFY(QMetaObject::invokeMethod(ssidField(), "insert", Q_ARG(int, 0),
                                          Q_ARG(QString, QStringLiteral("E2E-Net"))));
    } else {
        for (const QChar c : QStringLiteral("E2E-Net"))
            QTest::keyClick(m_window.data(), c.toLatin1());
    }
    QCOMPARE(text(ssidField()), QStringLiteral("E2E-Net"));
    const int setsBefore
        = m_sim->counters()[QStringLiteral("control")][QStringLiteral("98")].toInt();
    QVERIFY(click(visibleItem(scene(), QStringLiteral("applyButton"))));

    // The device stored the record with only the SSID changed, byte for byte as the record
    // writer edits it.
    QVERIFY(waitFor(
        [&] {
            return m_sim->counters()[QStringLiteral("control")][QStringLiteral("98")].toInt()
                > setsBefore;
        },
        10000));
    const QString expected = m_wifiRecord + QStringLiteral(".expected");
    const ProcessResult edited = runProcess(
        python(),
        { fixturePath(QStringLiteral("wifi_settings_record.py")), QStringLiteral("edit"),
          m_wifiRecord + QStringLiteral(".before"), expected, QStringLiteral("sta_ssid=E2E-Net") });
    QVERIFY2(edited.exitCode == 0, edited.err.constData());
    QVERIFY(waitFor([&] { return sameFile(expected, m_wifiRecord); }, 10000));
}

// A session's log-out ends the program with SIGTERM, which the program takes as a request to quit;
// the back end is then destroyed (cleanupTestCase) as the program destroys it after its loop.
void TestMainWindowEndToEnd::endsOnTerminationSignal()
{
    platform::TerminationSignals termination;
    QEventLoop loop;
    int received = 0;
    connect(&termination, &platform::TerminationSignals::terminationRequested, &loop,
            [&](int signalNumber) {
                received = signalNumber;
                loop.quit();
            });
    QTimer::singleShot(0, &loop, [] { ::raise(SIGTERM); });
    QTimer::singleShot(scaled(10000), &loop, &QEventLoop::quit);
    loop.exec();
    QCOMPARE(received, SIGTERM);
}

void TestMainWindowEndToEnd::cleanupTestCase()
{
    m_app.reset();
    m_sim.reset();
    // Whatever the back end leaves behind is deleted by QApplication after the window is gone:
    // an item left there must not point at that window any more.
    QStringList holdingTheWindow;
    for (QObject *child : qApp->children()) {
        QList<QQuickItem *> items;
        collectAll(qobject_cast<QQuickItem *>(child), items);
        for (QQuickItem *item : items) {
            if (item->window())
                holdingTheWindow << QString::fromLatin1(item->metaObject()->className()) + u'/'
                        + QString::fromLatin1(child->metaObject()->className());
        }
    }
    QVERIFY2(holdingTheWindow.isEmpty(), qPrintable(holdingTheWindow.join(u' ')));
}

QTEST_MAIN(TestMainWindowEndToEnd)
#include "tst_mainWindowEndToEnd.moc"
