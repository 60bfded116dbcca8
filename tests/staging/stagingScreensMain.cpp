// The Qt Quick Test runner of the staging screens against their real back ends: device log lists
// over log folders the tests fill, and a stand-in for the device factory's selected Pelto. URLs
// handed to the desktop are recorded, never opened.
#include "AppBinaryManager.h"
#include "AppFileTestRig.h"
#include "ErrorHandler.h"
#include "FileControlChannel.h"
#include "GuiThreadRendering.h"
#include "LogCommandQueue.h"
#include "LogDownloader.h"
#include "MainApplication.h"
#include "OrvDeviceLogProducer.h"
#include "Pelto.h"
#include "QmlTimeFactor.h"
#include "TestSupport.h"

#include <QApplication>
#include <QDateTime>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QJsonObject>
#include <QPointer>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QStandardPaths>
#include <QStyleHints>
#include <QTest>
#include <QtEndian>
#include <QtQml/qqmlextensionplugin.h>
#include <QtQuickTest/quicktest.h>
#include <qpa/qwindowsysteminterface.h>

#include <memory>
#include <vector>

Q_IMPORT_QML_PLUGIN(orvane_BrandingPlugin)
// Every text field's cursor.
Q_IMPORT_QML_PLUGIN(orvane_ControlsPlugin)

using namespace nimbrel::test;

// What the screens read of the selected Pelto.
class TestDevice : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString serialNumber MEMBER serialNumber NOTIFY AppStatusChanged)
    Q_PROPERTY(bool appRunning MEMBER appRunning NOTIFY AppStatusChanged)
    Q_PROPERTY(bool appStateSafeForDownload MEMBER safe NOTIFY AppStatusChanged)
    Q_PROPERTY(bool firmwareVerified MEMBER verified CONSTANT)
    Q_PROPERTY(bool isInFallback MEMBER fallback CONSTANT)

public:
    Q_INVOKABLE void setApp(bool running)
    {
        appRunning = running;
        safe = !running;
        emit AppStatusChanged();
    }

    QString serialNumber;
    bool appRunning = false;
    bool safe = true;
    bool verified = true;
    bool fallback = false;

signals:
    void AppStatusChanged();
};

class TestSelection : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QObject *selectedDevice READ selectedDevice NOTIFY SelectedDeviceChanged)

public:
    QObject *selectedDevice() const { return m_device; }
    Q_INVOKABLE void select(QObject *device)
    {
        m_device = device;
        emit SelectedDeviceChanged();
    }

signals:
    void SelectedDeviceChanged();

private:
    QPointer<QObject> m_device;
};

class TestLogs : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QStringList openedUrls MEMBER m_openedUrls NOTIFY changed)

public:
    // A log library with `files` valid local logs for each serial (file k of a device dated day
    // k of January 2026, model "M<k mod 3>"), written by the log generator with the metadata a
    // device puts in.
    Q_INVOKABLE QObject *make(const QStringList &serials, int files)
    {
        const QString root = QDir(testRoot()).filePath(QStringLiteral("LogData%1").arg(++m_made));
        QDir(root).removeRecursively();
        for (const QString &serial : serials) {
            QDir folder(QDir(root).filePath(serial));
            folder.mkpath(QStringLiteral("."));
            for (int k = 1; k <= files; ++k) {
                const QString day = QStringLiteral("%1").arg(k, 2, 10, QLatin1Char('0'));
                const QString name = QStringLiteral("log[%1]_M%2_App_2026-01-%3_10-00-00")
                                         .arg(k)
                                         .arg(k % 3)
                                         .arg(day);
                runProcess(python(),
                           { fixturePath(QStringLiteral("zlf_generator.py")),
                             QStringLiteral("--log"),
                             folder.filePath(name + QStringLiteral(".zlf")),
                             QStringLiteral("logCount=%1").arg(k),
                             QStringLiteral("Date=2026-01-") + day, QStringLiteral("Time=10:00:00"),
                             QStringLiteral("fileName=") + name, QStringLiteral("serial=") + serial,
                             QStringLiteral("modelName=M%1").arg(k % 3) });
            }
        }
        m_downloaders.push_back(std::make_unique<LogDownloader>(QDir(root)));
        // Handed to QML without a parent: the engine would otherwise collect it.
        QQmlEngine::setObjectOwnership(m_downloaders.back().get(), QQmlEngine::CppOwnership);
        return m_downloaders.back().get();
    }

    // Files the producer's device lists, as its file-control service would report them.
    Q_INVOKABLE void listOnDevice(QObject *producer, const QStringList &names)
    {
        QList<FileControlChannel::DirEntry> entries;
        for (const QString &name : names) {
            FileControlChannel::DirEntry entry;
            entry.name = name;
            entry.type = 8;
            entry.size = 4096;
            entries << entry;
        }
        qobject_cast<OrvDeviceLogProducer *>(producer)->handleOrvDeviceLogDirListCompleted(
            FileControlChannel::Success, entries);
    }

    // The same with the sizes the device gives its files.
    Q_INVOKABLE void listOnDeviceSized(QObject *producer, const QStringList &names, int size)
    {
        QList<FileControlChannel::DirEntry> entries;
        for (const QString &name : names) {
            FileControlChannel::DirEntry entry;
            entry.name = name;
            entry.type = 8;
            entry.size = uint32_t(size);
            entries << entry;
        }
        qobject_cast<OrvDeviceLogProducer *>(producer)->handleOrvDeviceLogDirListCompleted(
            FileControlChannel::Success, entries);
    }

    // A Pelto attached to the producer with its file-control service open;
    // the service has no link: its requests are counted, never answered.
    Q_INVOKABLE void attachDevice(QObject *producerObject)
    {
        auto *producer = qobject_cast<OrvDeviceLogProducer *>(producerObject);
        auto *source = new OrvDevice(static_cast<QObject *>(this));
        auto *pelto = new Pelto(source);
        pelto->setParent(this);
        auto *channel = new FileControlChannel(this, 9, true, nullptr);
        connect(channel, &AbstractService::write, this,
                [this](DatalinkChannelId, bool, const QByteArray &message) {
                    const quint16 code
                        = quint16(uchar(message.at(4)) | (uchar(message.at(5)) << 8));
                    if (code == FileControlChannel::DownloadFile)
                        ++m_downloadRequests;
                });
        m_attached << channel << pelto << source;
        m_channels[producerObject] = channel;
        producer->setDevice(pelto, false);
        producer->setFileControlChannel(channel);
    }
    // The attached device's link ends: the producer loses its device, as on a cut cable.
    Q_INVOKABLE void detachDevice(QObject *producerObject)
    {
        qobject_cast<OrvDeviceLogProducer *>(producerObject)->setDevice(nullptr, false);
        m_channels.remove(producerObject);
    }
    Q_INVOKABLE int downloadRequests() const { return m_downloadRequests; }
    // The attached device's file channel receives `bytes` of a download nobody asked for (the
    // rest of one cut off with an earlier link), or its answer to a listing (no files).
    Q_INVOKABLE void sendRest(QObject *producer, int bytes)
    {
        deviceSends(producer, FileControlChannel::DownloadFile, QByteArray(bytes, 'x'));
    }
    Q_INVOKABLE void answerListing(QObject *producer)
    {
        deviceSends(producer, FileControlChannel::ListDir, QByteArray());
    }
    // Whether the entry waits in the queue, as the queue itself knows it at once (the entry's
    // own flag follows when the queue deletes the command, later).
    Q_INVOKABLE bool isScheduled(QObject *queue, QObject *entry) const
    {
        return qobject_cast<LogCommandQueue *>(queue)->isScheduled(
            qobject_cast<OrvDeviceLogEntry *>(entry));
    }

    // A log of the producer's device put into its folder by hand under `name`; its size.
    Q_INVOKABLE int putLog(QObject *producerObject, const QString &name)
    {
        auto *producer = qobject_cast<OrvDeviceLogProducer *>(producerObject);
        const QString path = producer->deviceFolder().absoluteFilePath(name);
        runProcess(python(),
                   { fixturePath(QStringLiteral("zlf_generator.py")), QStringLiteral("--log"), path,
                     QStringLiteral("logCount=2"), QStringLiteral("Date=2026-01-02"),
                     QStringLiteral("Time=10:00:00"), QStringLiteral("fileName=") + name.chopped(4),
                     QStringLiteral("serial=") + producer->serialNumber(),
                     QStringLiteral("modelName=M2") });
        return int(QFileInfo(path).size());
    }

    // A folder of the test's own holding two subfolders; its path.
    Q_INVOKABLE QString folderWithSubfolders(const QString &name) const
    {
        const QDir folder(QDir(testRoot()).filePath(name));
        for (const char *sub : { "first", "second" })
            folder.mkpath(QString::fromLatin1(sub));
        return folder.absolutePath();
    }

    // A plain file at `path` (a path of the test's own), with its parent folders; whether it
    // was written.
    Q_INVOKABLE bool writeFile(const QString &path) const
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        return file.open(QIODevice::WriteOnly) && file.write("not a folder") == 12;
    }

    // Every notification so far, as "title|message".
    Q_INVOKABLE QStringList notices() const
    {
        QStringList all;
        for (AbstractNotification *n : ErrorHandler::instance()->getNotificationList())
            all << n->getTitle() + u'|' + n->getMessage();
        return all;
    }

    // The plain files a folder holds, by name.
    Q_INVOKABLE QStringList filesIn(const QString &path) const
    {
        return QDir(path).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    }

    Q_INVOKABLE int localSize(QObject *producerObject, const QString &name) const
    {
        auto *producer = qobject_cast<OrvDeviceLogProducer *>(producerObject);
        const QFileInfo file(producer->deviceFolder().absoluteFilePath(name));
        return file.isFile() ? int(file.size()) : -1;
    }

    // A left click on the item's point (x, y) through the window system's path, where Qt tells
    // a double-click from the events' own times: afterPreviousMs >= 0 puts it that long after
    // the previous click, as a person's double-click, however long the test waited between them.
    Q_INVOKABLE void click(QQuickItem *item, qreal x, qreal y, int afterPreviousMs)
    {
        const QPoint pos = item->mapToScene(QPointF(x, y)).toPoint();
        if (afterPreviousMs >= 0) {
            // QTest leaves a gap after every click so that clicks never pair up; take it back.
            QTest::lastMouseTimestamp -= QTest::mouseDoubleClickInterval;
        }
        QTest::mouseClick(item->window(), Qt::LeftButton, Qt::NoModifier, pos,
                          afterPreviousMs >= 0 ? afterPreviousMs : -1);
    }

    // A tap of one finger on the item's point (x, y) through the window system's path, the
    // events' times set as for click(): afterPreviousMs >= 0 puts the press that long after the
    // previous tap's release, -1 far apart from it. The touch screen's double-tap distance, not
    // the mouse's, is what tells its taps apart.
    Q_INVOKABLE void tap(QQuickItem *item, qreal x, qreal y, int afterPreviousMs)
    {
        if (!m_touchScreen)
            m_touchScreen = QTest::createTouchDevice();
        QWindow *window = item->window();
        const QPointF global = window->mapToGlobal(item->mapToScene(QPointF(x, y)));
        m_touchTimestamp += afterPreviousMs >= 0
            ? ulong(afterPreviousMs)
            : ulong(10 * QGuiApplication::styleHints()->mouseDoubleClickInterval());
        for (const QEventPoint::State state :
             { QEventPoint::State::Pressed, QEventPoint::State::Released }) {
            QWindowSystemInterface::TouchPoint point;
            point.id = 1;
            point.state = state;
            point.pressure = state == QEventPoint::State::Pressed ? 1 : 0;
            point.area = QRectF(global - QPointF(0.5, 0.5), QSizeF(1, 1));
            QWindowSystemInterface::handleTouchEvent<QWindowSystemInterface::SynchronousDelivery>(
                window, m_touchTimestamp, m_touchScreen, { point });
            ++m_touchTimestamp;
        }
    }

    Q_INVOKABLE QObject *makeDevice(const QString &serial)
    {
        auto *device = new TestDevice;
        device->serialNumber = serial;
        device->setParent(this);
        QQmlEngine::setObjectOwnership(device, QQmlEngine::CppOwnership);
        return device;
    }

    // A desktop with no program to show a folder with: local files are no longer recorded here
    // but go to the desktop's own services, and the search path holds nothing they could start
    // (xdg-open, a browser). False when the premise fails: something is still there to start.
    Q_INVOKABLE bool takeAwayFileManager()
    {
        QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
        m_path = qgetenv("PATH");
        const QString empty = QDir(testRoot()).filePath(QStringLiteral("empty-path"));
        QDir().mkpath(empty);
        qputenv("PATH", empty.toLocal8Bit());
        for (const char *program : { "xdg-open", "gnome-open", "kfmclient", "firefox" }) {
            if (!QStandardPaths::findExecutable(QString::fromLatin1(program)).isEmpty())
                return false;
        }
        return true;
    }
    Q_INVOKABLE void giveBackFileManager()
    {
        if (!m_path.isNull())
            qputenv("PATH", m_path);
        m_path = QByteArray();
        QDesktopServices::setUrlHandler(QStringLiteral("file"), this, "openUrl");
    }

    // The program's log lines from now on (every category and level), as "type: text"; they
    // still reach the test's own log.
    Q_INVOKABLE void recordLog()
    {
        recorded().clear();
        previousHandler() = qInstallMessageHandler(&recordLine);
    }
    Q_INVOKABLE QStringList stopRecordingLog()
    {
        qInstallMessageHandler(previousHandler());
        return recorded();
    }

public slots:
    void openUrl(const QUrl &url)
    {
        m_openedUrls << url.toString();
        emit changed();
    }

signals:
    void changed();

    // The libraries go while the screens' engine and window still exist: views over their
    // models must see them go, not find them at program exit after the window.
public:
    void clear()
    {
        m_downloaders.clear();
        qDeleteAll(m_attached);
        m_attached.clear();
        m_channels.clear();
    }

private:
    static QStringList &recorded()
    {
        static QStringList lines;
        return lines;
    }
    static QtMessageHandler &previousHandler()
    {
        static QtMessageHandler handler = nullptr;
        return handler;
    }
    static void recordLine(QtMsgType type, const QMessageLogContext &context, const QString &text)
    {
        static const char *const names[] = { "debug", "warning", "critical", "fatal", "info" };
        recorded() << QString::fromLatin1(names[type]) + QStringLiteral(": ") + text;
        if (previousHandler())
            previousHandler()(type, context, text);
    }

    QByteArray m_path;
    int m_made = 0;
    int m_downloadRequests = 0;
    QPointingDevice *m_touchScreen = nullptr; // registered with the window system for good
    ulong m_touchTimestamp = 1'000'000;
    QList<QObject *> m_attached; // the attached devices' parts, in the order they must go
    QHash<QObject *, QPointer<FileControlChannel>> m_channels; // by producer

    void deviceSends(QObject *producer, quint16 code, const QByteArray &payload)
    {
        QByteArray message(FileControlChannel::HeaderSize, '\0');
        qToLittleEndian<quint32>(quint32(payload.size() + message.size()), message.data());
        qToLittleEndian<quint16>(code, message.data() + 4);
        message[6] = char(FileControlChannel::Success);
        if (FileControlChannel *channel = m_channels.value(producer))
            channel->dataReady(message + payload);
    }
    std::vector<std::unique_ptr<LogDownloader>> m_downloaders;
    QStringList m_openedUrls;
};

// An app-binary library in the per-user folder, emptied for each test, and app-binary files
// written outside it by the struct-only header writer.
class TestBinaries : public QObject
{
    Q_OBJECT

public:
    Q_INVOKABLE QObject *make()
    {
        m_manager.reset();
        auto manager = std::make_unique<AppBinaryManager>();
        QDir library(manager->libraryFolder());
        for (const QString &name : library.entryList(QDir::Files))
            library.remove(name);
        manager->handleFolderChanged();
        m_manager = std::move(manager);
        QQmlEngine::setObjectOwnership(m_manager.get(), QQmlEngine::CppOwnership);
        return m_manager.get();
    }

    // File k: its own build ID, created k hours before now.
    Q_INVOKABLE QUrl writeApp(const QString &name, const QString &version, const QString &appName,
                              int k)
    {
        const QString dir = QDir(testRoot()).filePath(QStringLiteral("outside"));
        QDir().mkpath(dir);
        if (m_elf.isEmpty())
            m_elf = rig::makeModelElf(dir);
        const QString path = QDir(dir).filePath(name + QStringLiteral(".napbf"));
        rig::writeNapbf(
            path, m_elf,
            { { "version_number", version },
              { "version_text", version },
              { "app_name", appName },
              { "build_id_hex", QStringLiteral("%1").arg(k, 64, 16, QLatin1Char('0')) },
              { "time",
                QDateTime::currentDateTimeUtc().addSecs(-3600 * k).toString(Qt::TextDate) } });
        return QUrl::fromLocalFile(path);
    }

    void clear() { m_manager.reset(); }

private:
    std::unique_ptr<AppBinaryManager> m_manager;
    QString m_elf;
};

class Setup : public QObject
{
    Q_OBJECT

public slots:
    void applicationAvailable()
    {
        main_Application::registerQmlTypes();
        for (const char *scheme : { "http", "https", "file" })
            QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), &m_logs, "openUrl");
    }

    void qmlEngineAvailable(QQmlEngine *engine)
    {
        nimbrel::test::exposeTimeFactor(engine->rootContext());
        engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
        const QString screens = qEnvironmentVariable("NIMBREL_BINARY_DIR") + "/screens";
        QDir().mkpath(screens);
        QQmlContext *context = engine->rootContext();
        context->setContextProperty(QStringLiteral("screensFolder"), screens);
        context->setContextProperty(QStringLiteral("testLogs"), &m_logs);
        context->setContextProperty(QStringLiteral("testSelection"), &m_selection);
        context->setContextProperty(QStringLiteral("testBinaries"), &m_binaries);
        context->setContextProperty(QStringLiteral("Notifications"), ErrorHandler::instance());
    }

    void cleanupTestCase()
    {
        m_logs.clear();
        m_binaries.clear();
        for (const char *scheme : { "http", "https", "file" })
            QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
    }

private:
    TestLogs m_logs;
    TestSelection m_selection;
    TestBinaries m_binaries;
};

int main(int argc, char **argv)
{
    nimbrel::test::renderOnGuiThread();
    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Orvane"));
    QCoreApplication::setApplicationName(QStringLiteral("Nimbrel Lab"));
    Setup setup;
    return quick_test_main_with_setup(argc, argv, "staging", nullptr, &setup);
}

#include "stagingScreensMain.moc"
