/*
 * Builds main_Application inside the test process on small QML documents written to the test root,
 * and checks what the QML root object sees and how the application's services are wired together.
 * A test reads the root object's properties, or fetches services as direct children or context
 * properties and feeds them devices, files and links. Results are checked straight after a direct
 * call; where delivery is queued, the test polls with a time limit. The application object has to
 * exist before its engine, children or context are used.
 */
#include "AppBinaryManager.h"
#include "FileDialogHandler.h"
#include "HardwareSettings.h"
#include "HardwareUpdate.h"
#include "LogDownloader.h"
#include "LogParser.h"
#include "MainApplication.h"
#include "OrvFactory.h"
#include "Pelto.h"
#include "TestSupport.h"
#include "ToolchainHandlerGUI.h"
#include "UriDistributor.h"
#include "VersionInfo.h"

#include <QAbstractListModel>
#include <QApplication>
#include <QFile>
#include <QQmlComponent>
#include <QQmlContext>
#include <QSignalSpy>
#include <QTest>

#include <memory>

using namespace nimbrel::test;

#ifndef EXPECTED_FILE_VERSION
#error "the test is built once with and once without the version resource"
#endif

namespace {
// Returns the local-file URL of the written document, or an empty URL if the file cannot be
// opened. WriteOnly truncates an existing file, so tests can share the name probe.qml.
QUrl writeQml(const QString &name, const QByteArray &text)
{
    const QString path = testRoot() + QLatin1Char('/') + name;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return {};
    file.write(text);
    // The QFile is closed and flushed as the function returns, so the text is on disk before the
    // caller loads the URL.
    return QUrl::fromLocalFile(path);
}

// Everything the main window can see while it is being created.
const QByteArray probeQml = R"(
import QtQml
import com.orvane 1.0
QtObject {
    property string notifications: typeof Notifications
    property int count: Notifications ? Notifications.notificationCount : -1
    property var releaseMode: typeof RELEASE_MODE === "undefined" ? -1 : RELEASE_MODE
    property var version: typeof APPLICATION_VERSION === "undefined" ? null : APPLICATION_VERSION
    property int error: Nimbrel.Error
    property int release: Nimbrel.Release
    property int rootOutput: SimulinkDataTypes.RootOutput
    property int progressKind: AbstractNotification.Progress_1
    property int running: ControlChannel.Running
    property int wifi: AbstractDataLink.WiFi
    property int pelto: OrvDevice.Pelto
    property int torvik: OrvDevice.Torvik
    property int echo: OrvDevice.EchoTestExtension
    property string factory: typeof orvFactory
    property bool nothingSelected: orvFactory ? orvFactory.selectedDevice === null : false
    property bool attempting: orvFactory ? orvFactory.connectionAttempt : true
    property bool autoConnect: orvFactory ? orvFactory.autoConnectState : false
    property int devices: orvFactory ? orvFactory._deviceList.length : -1
    property bool updatesPublished: typeof HardwareUpdate === "object" && HardwareUpdate !== null
    property int updateRows: updatesPublished ? HardwareUpdate.deviceList.length : -1
    property int availableUpdates: updatesPublished ? HardwareUpdate.availableUpdates : -1
    property int updateFailed: DeviceUpdateEntry.ErrorWhileUpdating
}
)";

// A Pelto as the device factory builds it once the device has told its identity; no link.
std::unique_ptr<Pelto> makePelto(const QString &serial, int extendedType)
{
    // The cast gives the null argument a definite type, which settles the choice of constructor; a
    // bare nullptr would fit any pointer parameter.
    OrvDevice generic(static_cast<QObject *>(nullptr));
    // The method is looked up by name at run time, so the argument types must match its signature.
    // The direct connection runs it before the next statement, which needs the identity to be set.
    QMetaObject::invokeMethod(&generic, "setDeviceInfo", Qt::DirectConnection,
                              Q_ARG(QString, serial), Q_ARG(dlComm::Type, dlComm::Type(1)),
                              Q_ARG(AbstractDataLink::LinkType, AbstractDataLink::LinkType{}),
                              Q_ARG(int32_t, extendedType));
    // The generic device is destroyed when this function returns, so the Pelto can use the pointer
    // only while it is being constructed.
    return std::make_unique<Pelto>(&generic);
}

// Records, in order, which service heard about a device; each names itself once per event.
class HeardLog : public QObject
{
public:
    QStringList heard;
    // Folds repeats only when they follow each other: logs, logs, updates becomes logs, updates,
    // but logs, updates, logs keeps three entries. A service that hears again after another one
    // therefore still shows up in the order.
    void note(const QString &who)
    {
        if (heard.isEmpty() || heard.last() != who)
            heard << who;
    }

protected:
    // The settings screen's back end shows that it followed the device by making the device's
    // settings object as its child.
    bool eventFilter(QObject *, QEvent *event) override
    {
        // Qt sends ChildAdded at the moment the child gets its parent, not through the event
        // queue, so this note falls into place among those made by directly connected signals.
        if (event->type() == QEvent::ChildAdded)
            note(QStringLiteral("settings"));
        // False passes the event on to the watched object; the filter only listens.
        return false;
    }
};
} // namespace

class TestMainApplication : public QObject
{
    Q_OBJECT

private slots:
    // The probe asks with typeof first because that gives "undefined" for an unknown name, where a
    // plain use would raise a ReferenceError.
    void contextIsReadyBeforeTheMainWindowLoads()
    {
        main_Application app(nullptr, qApp, writeQml(QStringLiteral("probe.qml"), probeQml));
        QVERIFY(app.isMainWindowLoaded());
        QObject *root = app.engine().rootObjects().first();
        QCOMPARE(root->property("notifications").toString(), QStringLiteral("object"));
        // In JavaScript typeof null is "object" too, so the check above cannot tell a null from a
        // real object. The probe gives -1 for null, and 0 comes from a live hub without
        // notifications.
        QCOMPARE(root->property("count").toInt(), 0);
        QCOMPARE(root->property("releaseMode").toInt(), 3);
        QCOMPARE(root->property("version").toString(), QStringLiteral(EXPECTED_FILE_VERSION));
        // The enumerators are read by name in QML and compared as numbers, so a renumbering in C++
        // shows here. None of the expected values is 0, which an int property keeps when its
        // binding fails, so an unregistered name cannot pass.
        QCOMPARE(root->property("error").toInt(), 2);
        QCOMPARE(root->property("release").toInt(), 3);
        QCOMPARE(root->property("rootOutput").toInt(), 6);
        QCOMPARE(root->property("progressKind").toInt(), 5);
        QCOMPARE(root->property("running").toInt(), 3);
        QCOMPARE(root->property("wifi").toInt(), 2);
        QCOMPARE(root->property("pelto").toInt(), 1);
        QCOMPARE(root->property("torvik").toInt(), 13);
        QCOMPARE(root->property("echo").toInt(), 256);
        QCOMPARE(root->property("factory").toString(), QStringLiteral("object"));
        // For a null factory the probe falls back to the opposite of what is expected here: false,
        // true, false and -1 against true, false, true and 0.
        QVERIFY(root->property("nothingSelected").toBool());
        QVERIFY(!root->property("attempting").toBool());
        QVERIFY(root->property("autoConnect").toBool());
        QCOMPARE(root->property("devices").toInt(), 0);
        QVERIFY(root->property("updatesPublished").toBool());
        // 0 means a published, empty list; the probe gives -1 when HardwareUpdate is not there.
        QCOMPARE(root->property("updateRows").toInt(), 0);
        QCOMPARE(root->property("availableUpdates").toInt(), 0);
        QCOMPARE(root->property("updateFailed").toInt(), 6);
    }

    // The update list sits between the log library and the toolchain list, hears of devices
    // from the factory and follows the active one; a change of the active device reaches the
    // log library, the update list, the settings and the binary library in that order.
    void updateListFollowsTheFactory()
    {
        main_Application app(nullptr, qApp, writeQml(QStringLiteral("probe.qml"), probeQml));
        QStringList order;
        // children() lists objects in the order they were given their parent. The outer loop walks
        // that list, so the order of the names in the inner loop has no influence, and a second
        // instance of a class would lengthen the result and fail the comparison.
        for (QObject *child : app.children()) {
            for (const char *name : { "LogDownloader", "HardwareUpdate", "ToolchainHandlerGUI",
                                      "HardwareSettings" }) {
                if (child->inherits(name))
                    order << QString::fromLatin1(name);
            }
        }
        QCOMPARE(order, QStringList({ "LogDownloader", "HardwareUpdate", "ToolchainHandlerGUI",
                                      "HardwareSettings" }));
        // The cast gives null if the property holds another type, and the check below then ends
        // the test before the pointer is used.
        auto *updates = qobject_cast<HardwareUpdate *>(
            app.engine().rootContext()->contextProperty(QStringLiteral("HardwareUpdate"))
                .value<QObject *>());
        QVERIFY(updates);
        QCOMPARE(updates->parent(), &app);
        // Restricting the search to direct children keeps an object of the same class deeper
        // inside a service from being taken for the application's own.
        auto *factory = app.findChild<OrvFactory *>(QString(), Qt::FindDirectChildrenOnly);
        auto *logs = app.findChild<LogDownloader *>(QString(), Qt::FindDirectChildrenOnly);
        auto *settings = app.findChild<HardwareSettings *>(QString(), Qt::FindDirectChildrenOnly);
        auto *binaries = app.findChild<AppBinaryManager *>(QString(), Qt::FindDirectChildrenOnly);
        QVERIFY(factory && logs && settings && binaries);

        // The lambdas below capture this object by reference. It is also the context of their
        // connections, so Qt drops them when it is destroyed, which happens before the application
        // goes.
        HeardLog log;
        connect(logs, &LogDownloader::SelectedLogDeviceChanged, &log,
                [&] { log.note(QStringLiteral("logs")); });
        connect(updates, &HardwareUpdate::SelectedDeviceChanged, &log,
                [&] { log.note(QStringLiteral("updates")); });
        connect(binaries, &AppBinaryManager::DeviceSelected, &log,
                [&] { log.note(QStringLiteral("binaries")); });
        // Installed after the application is complete, so children made during construction are
        // not recorded.
        settings->installEventFilter(&log);

        const std::unique_ptr<Pelto> pelto = makePelto(QStringLiteral("SN-UPD-1"), 0);
        const OrvDevice *device = pelto.get();
        // invokeMethod returns false if no method of that name and signature exists. No event loop
        // runs before the checks that follow, so the update list has to hear of the device within
        // this call.
        QVERIFY(QMetaObject::invokeMethod(factory, "orvDeviceConnected", Qt::DirectConnection,
                                          Q_ARG(const OrvDevice *, device), Q_ARG(bool, true)));
        QCOMPARE(updates->getDeviceList().size(), 1);
        DeviceUpdateEntry *row = updates->getDeviceList().first();
        QCOMPARE(row->serialNumber(), QStringLiteral("SN-UPD-1"));
        QObject *root = app.engine().rootObjects().first();
        // The property is a QML binding, so a 1 also shows that the change of the list was
        // announced to QML and not merely stored.
        QCOMPARE(root->property("updateRows").toInt(), 1);
        // The home tile's counter reads the list's offers.
        updates->addAvailableUpdates(1);
        QCOMPARE(root->property("availableUpdates").toInt(), 1);
        // The argument is a difference, not a total: +1 took the counter from 0 to 1, and -1 takes
        // that offer back.
        updates->addAvailableUpdates(-1);

        QVERIFY(QMetaObject::invokeMethod(factory, "ActiveDeviceChanged", Qt::DirectConnection,
                                          Q_ARG(const OrvDevice *, device)));
        // Compares pointers: the selection has to be the very row object in the list, not another
        // entry with the same serial number.
        QCOMPARE(updates->getSelectedDevice(), row);
        QCOMPARE(log.heard, QStringList({ "logs", "updates", "settings", "binaries" }));
        settings->removeEventFilter(&log);

        // A device that leaves takes its row along, and the selection with it.
        QVERIFY(QMetaObject::invokeMethod(factory, "orvDeviceConnected", Qt::DirectConnection,
                                          Q_ARG(const OrvDevice *, device), Q_ARG(bool, false)));
        // From here on the row pointer must not be used, since its entry has left the list.
        QVERIFY(updates->getDeviceList().isEmpty());
        QCOMPARE(updates->getSelectedDevice(), nullptr);
        QCOMPARE(root->property("updateRows").toInt(), 0);
        // The Pelto is declared after the application and so is destroyed first. Announcing a null
        // device lets the followers of the active device drop their pointer while it is still
        // valid.
        QVERIFY(QMetaObject::invokeMethod(factory, "ActiveDeviceChanged", Qt::DirectConnection,
                                          Q_ARG(const OrvDevice *, nullptr)));
        // No event loop is running that would carry out deleteLater() calls, so pending ones are
        // carried out here, while the device and the application still exist.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    void versionRecord()
    {
        const VersionInfo &info = versionInfo();
        QCOMPARE(QString::fromUtf8(info.fileVersion), QStringLiteral(EXPECTED_FILE_VERSION));
        // Equal addresses show that repeated calls return the same record, so a reference to it
        // can be kept.
        QCOMPARE(&versionInfo(), &info);
        // The expected numbers depend on the build: with a version text they are 1, 10 and 0,
        // without one they are all 0.
        const bool present = !QByteArray(EXPECTED_FILE_VERSION).isEmpty();
        QCOMPARE(info.major, present ? 1 : 0);
        QCOMPARE(info.minor, present ? 10 : 0);
        QCOMPARE(info.patch, 0);
    }

    void uncreatableTypes_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("reason");
        QTest::newRow("namespace") << "SimulinkDataTypes" << "Error: Namespace";
        QTest::newRow("hub") << "ErrorHandler" << "";
        QTest::newRow("notification") << "AbstractNotification" << "";
        QTest::newRow("pelto") << "Pelto" << "This is an internal object";
        QTest::newRow("device") << "OrvDevice" << "";
        QTest::newRow("control channel") << "ControlChannel" << "";
        QTest::newRow("link manager") << "DatalinkManager" << "";
        QTest::newRow("link") << "AbstractDataLink" << "";
        QTest::newRow("log producer") << "OrvDeviceLogProducer" << "type is private";
        QTest::newRow("log entry") << "OrvDeviceLogEntry" << "type is private";
        QTest::newRow("update row") << "DeviceUpdateEntry" << "";
    }

    // The log lists reach QML under their list-type names and as meta-types by name.
    void logListTypes()
    {
        main_Application app(nullptr, qApp, writeQml(QStringLiteral("probe.qml"), probeQml));
        for (const char *name : { "OrvDeviceLogProducerList", "OrvDeviceLogProducerListTemplate",
                                  "QtObjectList", "OrvDeviceLogEntryList" }) {
            // The component is tied to this application's engine and declared before the object,
            // so the object is destroyed first.
            QQmlComponent component(&app.engine());
            component.setData(QByteArray("import com.orvane 1.0\n") + name + " {}\n", QUrl());
            // create() hands ownership to the caller and returns null on failure; the component's
            // error text then explains why.
            std::unique_ptr<QObject> object(component.create());
            QVERIFY2(object, qPrintable(component.errorString()));
            QVERIFY(qobject_cast<QAbstractListModel *>(object.get()));
        }
        // The star belongs to the name: it is the pointer type that is looked up, and an unknown
        // name gives an invalid QMetaType.
        QVERIFY(QMetaType::fromName("OrvDeviceLogProducerList*").isValid());
        QVERIFY(QMetaType::fromName("OrvDeviceLogEntryList*").isValid());
    }

    // The device helper type is known to the meta-type system by name and can be made from it.
    void deviceHelpersMetaType()
    {
        main_Application app(nullptr, qApp, writeQml(QStringLiteral("probe.qml"), probeQml));
        const QMetaType type = QMetaType::fromName("OrvDeviceHelpers");
        QVERIFY(type.isValid());
        // Default-constructs a value on the heap and returns it as an untyped pointer. The cast
        // below relies on QObject being the first base class, as moc requires.
        void *made = type.create();
        QVERIFY(made);
        // The value made by name is the helper object itself, not something of the same size.
        QCOMPARE(static_cast<QObject *>(made)->metaObject()->className(), "OrvDeviceHelpers");
        // Memory from create() has to go back through destroy() of the same meta-type, which also
        // runs the destructor.
        type.destroy(made);
    }

    void uncreatableTypes()
    {
        QFETCH(QString, type);
        QFETCH(QString, reason);
        main_Application app(nullptr, qApp, writeQml(QStringLiteral("probe.qml"), probeQml));
        QQmlComponent component(&app.engine());
        // setData compiles the text at once, so the error can be read without trying to create an
        // object.
        component.setData(("import com.orvane 1.0\n" + type + " {}\n").toUtf8(), QUrl());
        QVERIFY(component.isError());
        const QString text = component.errors().first().description();
        // A row with an empty reason asks only that the type be refused; otherwise the reason must
        // occur somewhere in the first error.
        QVERIFY2(reason.isEmpty() || text.contains(reason), qPrintable(text));
    }

    // The children exist in their fixed order, a URI reaches the router at once and a firmware
    // file reaches the device factory.
    void childrenAndRouting()
    {
        main_Application app(nullptr, qApp, writeQml(QStringLiteral("probe.qml"), probeQml));
        QList<QObject *> services;
        // Other children are skipped, so a new kind of service does not disturb the indexes below;
        // a second object of a listed kind does.
        for (QObject *child : app.children()) {
            if (qobject_cast<UriDistributor *>(child) || qobject_cast<FileDialogHandler *>(child)
                || qobject_cast<AppBinaryManager *>(child) || qobject_cast<LogParser *>(child)
                || child->inherits("OrvFactory"))
                services.append(child);
        }
        QCOMPARE(services.size(), 5);
        QVERIFY(services[0]->inherits("OrvFactory"));
        QCOMPARE(app.engine().rootContext()->contextProperty(QStringLiteral("orvFactory"))
                     .value<QObject *>(),
                 services[0]);
        QVERIFY(qobject_cast<UriDistributor *>(services[1]));
        // The program-wide log converter, whose progress the device panel shows.
        auto *parser = qobject_cast<LogParser *>(services[2]);
        QVERIFY(parser);
        QCOMPARE(app.engine().rootContext()->contextProperty(QStringLiteral("logParser"))
                     .value<QObject *>(),
                 parser);
        QCOMPARE(parser->progress(), 0.0f);
        // Taking the parser out moves the later services up by one: the library goes from index 3
        // to 2 and the file handler from 4 to 3.
        services.removeAt(2);
        auto *library = qobject_cast<AppBinaryManager *>(services[2]);
        QVERIFY(library);
        QCOMPARE(app.engine().rootContext()->contextProperty(QStringLiteral("binManager"))
                     .value<QObject *>(),
                 library);
        QVERIFY(qobject_cast<FileDialogHandler *>(services[3]));
        // Binaries reach the library by file and by link; each road ends in a list update.
        QSignalSpy listed(library, &AppBinaryManager::AppBinaryListChanged);

        // The factory is held as a plain QObject pointer here, so the signal is named by its text
        // signature.
        QSignalSpy firmware(services[0], SIGNAL(TempUploadFirmware(QString)));
        auto *files = qobject_cast<FileDialogHandler *>(services[3]);
        files->fileDialogUrlReceived(QUrl::fromLocalFile(QStringLiteral("/data/pelto-1.5.0.fwb")));
        files->fileDialogUrlReceived(QUrl::fromLocalFile(QStringLiteral("/data/esp-2.2.0.feb")));
        files->fileDialogUrlReceived(QUrl::fromLocalFile(QStringLiteral("/data/app.elf")));
        files->fileDialogUrlReceived(QUrl::fromLocalFile(QStringLiteral("/data/app.napbf")));
        // The suffix decides the road: .fwb and .feb go to the factory as firmware, .elf and
        // .napbf go to the library. Four files thus give two signals on each side.
        QCOMPARE(firmware.size(), 2);
        QCOMPARE(listed.size(), 2);
        QCOMPARE(firmware[0].first().toString(), QStringLiteral("/data/pelto-1.5.0.fwb"));
        QCOMPARE(firmware[1].first().toString(), QStringLiteral("/data/esp-2.2.0.feb"));

        QSignalSpy routed(services[1], SIGNAL(AppBinManagerUriReceived(QString, QString, QString,
                                                                       QString, int32_t)));
        app.uriReceived(QUrl(QStringLiteral("nimbrel:upload_app?file=/x.elf")));
        QCOMPARE(routed.size(), 1);
        // Two updates came from the files above and the third from the link, which the router
        // passed on within the call.
        QCOMPARE(listed.size(), 3);
    }

    // Progress links of MATLAB's toolchain functions reach the release's row of the list.
    void toolchainLinks()
    {
        const QString roots = QDir(qEnvironmentVariable("NIMBREL_TEST_ROOT")).filePath("matlab");
        QVERIFY(QDir().mkpath(roots + "/R2021a/bin"));
        // An empty file at bin/matlab is enough for the release to be listed; nothing in this test
        // starts it.
        QFile launcher(roots + "/R2021a/bin/matlab");
        QVERIFY(launcher.open(QIODevice::WriteOnly));
        launcher.close();
        // The variable has to be set before the application is built. It is removed straight
        // afterwards so that later tests do not pick up this folder.
        qputenv("NIMBREL_MATLAB_ROOTS", roots.toUtf8());
        main_Application app(nullptr, qApp, writeQml(QStringLiteral("probe.qml"), probeQml));
        qunsetenv("NIMBREL_MATLAB_ROOTS");
        auto *list = qobject_cast<ToolchainHandlerGUI *>(
            app.engine().rootContext()->contextProperty(QStringLiteral("toolchainInstall"))
                .value<QObject *>());
        QVERIFY(list);
        QCOMPARE(list->parent(), &app);
        QCOMPARE(list->installedMatlabs().size(), 1);
        InstalledMatlabEntry *row = list->installedMatlabs().first();
        // The link names the release by number, and 9.10 is the one that finds the R2021a row. The
        // %20 in the message must arrive as a space.
        app.uriReceived(QUrl(QStringLiteral(
            "nimbrel:install_tc?version=9.10&progress=40&flags=0&msg=Copying%20files")));
        // Queued: nothing has arrived yet.
        QCOMPARE(row->readableMsg(), QString());
        QTRY_COMPARE_WITH_TIMEOUT(row->readableMsg(), QStringLiteral("Copying files"),
                                  scaled(5000));
        app.uriReceived(
            QUrl(QStringLiteral("nimbrel:uninstall_tc?version=9.10&progress=100&flags=1")));
        // The flags value 1 marks the row as failed although progress is 100. This link has no
        // message, so the text of the previous link must be gone as well.
        QTRY_VERIFY_WITH_TIMEOUT(row->errorHappened(), scaled(5000));
        QCOMPARE(row->readableMsg(), QString());
    }

    // The device factory looks for USB devices from the start; the program still shuts down at
    // once, whether discovery is waiting for its first pass or has walked the bus already. Its
    // waits here last a day: a teardown that let one run out would not end within the test's
    // time-out, so the teardown ending at all says discovery was stopped in the middle of its
    // wait, whatever the load.
    void shutsDownAtOnceWithTheDeviceFactory_data()
    {
        QTest::addColumn<int>("passes");
        QTest::newRow("before the first pass") << 0;
        QTest::newRow("after a pass, waiting for the next") << 1;
    }
    void shutsDownAtOnceWithTheDeviceFactory()
    {
        QFETCH(int, passes);
        // 86,400,000 ms, which fits a 32-bit int.
        constexpr int aDayMs = 24 * 60 * 60 * 1000;
        OrvFactorySettings settings;
        // For the row with one pass the delay is 0 and the pass starts at once; for the row with
        // none it cannot begin during the test.
        settings.usbFirstPassDelayMs = passes == 0 ? aDayMs : 0;
        settings.usbPassIntervalMs = aDayMs;
        // Held by pointer so that the teardown happens at a chosen line and can be checked
        // afterwards.
        auto app = std::make_unique<main_Application>(
            nullptr, qApp, writeQml(QStringLiteral("probe.qml"), probeQml), settings);
        auto *factory = app->findChild<OrvFactory *>(QString(), Qt::FindDirectChildrenOnly);
        QVERIFY(factory);
        QVERIFY2(factory->isUsbAvailable(), "libusb could not be initialised");
        // With passes at 0 the condition already holds on the first look. The exact comparison
        // below then rules out an extra pass.
        QVERIFY(waitFor([&] { return factory->usbDiscoveryPasses() >= passes; }, 5000));
        QCOMPARE(factory->usbDiscoveryPasses(), passes);
        QCOMPARE(factory->usbDeviceCount(), 0);
        QVERIFY(!factory->isUsbEventThreadRunning());
        // A QPointer turns null when its object is destroyed, so it shows that the factory went
        // with the application; the raw pointer would dangle.
        QPointer<OrvFactory> watched(factory);
        app.reset();
        QVERIFY(!watched);
    }

    void brokenMainWindowIsReported()
    {
        // Has to be announced before the warning appears. Qt Test also fails the test if no
        // matching message comes, so the report itself is checked.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral(".*broken.qml.*")));
        main_Application app(nullptr, qApp,
                             writeQml(QStringLiteral("broken.qml"), "import QtQml\nNoSuchType {}\n"));
        // The constructor returns normally even though loading failed; callers learn of it only by
        // asking.
        QVERIFY(!app.isMainWindowLoaded());
    }
};

// Supplies the application object that the tests pass on as qApp. The moc output is included below
// because a class with Q_OBJECT is defined in this source file.
QTEST_MAIN(TestMainApplication)
#include "tst_mainApplication.moc"
