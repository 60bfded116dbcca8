/*
 * Finds items in the loaded QML scene by object name, clicks them with synthetic mouse events, and
 * prepares what surrounds the window: served firmware, simulator arguments and app-binary files.
 * openMainWindow sets m_window, which the other window methods use, so it has to succeed first;
 * openUsbWindow chains it with the full screen and the wait for the top bar. Navigation looks
 * items up through visibleItem and hands them to click, which waits until they can be used.
 * Failures come back as false, null or an empty string for the test to check.
 */
#include "MainWindowDriver.h"

#include "AppFileTestRig.h"
#include "ApplicationFolders.h"
#include "MainApplication.h"
#include "OrvFactorySettings.h"
#include "PeltoSimProcess.h"
#include "StorageFixture.h"
#include "TestSupport.h"

// The window needs the QML modules the program's entry imports: every end-to-end test opens it
// through this file, so they are imported here, once for each test program.
#include "ProgramQmlModules.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QScreen>
#include <QTest>

namespace nimbrel::test {

namespace {

// Parents come before their children in the result, and root itself is included when its name
// matches. A null root adds nothing, so lookups may run before the scene exists.
void collect(QQuickItem *root, const QString &name, QList<QQuickItem *> &found)
{
    if (!root)
        return;
    if (root->objectName() == name)
        found << root;
    for (QQuickItem *child : root->childItems())
        collect(child, name, found);
}

} // namespace

void collectAll(QQuickItem *root, QList<QQuickItem *> &found)
{
    if (!root)
        return;
    found << root;
    for (QQuickItem *child : root->childItems())
        collectAll(child, found);
}

QList<QQuickItem *> itemsNamed(QQuickItem *root, const QString &name)
{
    QList<QQuickItem *> found;
    collect(root, name, found);
    return found;
}

QQuickItem *visibleItem(QQuickItem *root, const QString &name)
{
    QQuickItem *result = nullptr;
    for (QQuickItem *item : itemsNamed(root, name)) {
        // Hidden items do not count, so a hidden copy of the name does not make the visible one
        // ambiguous.
        if (!item->isVisible())
            continue;
        if (result)
            return nullptr;
        result = item;
    }
    return result;
}

QString text(QQuickItem *item)
{
    return item ? item->property("text").toString() : QStringLiteral("<no item>");
}

void setProgramIdentity()
{
    // Qt derives the places for settings and standard folders from these names, so set them before
    // anything looks those up.
    QCoreApplication::setOrganizationName(QStringLiteral("Orvane"));
    QCoreApplication::setApplicationName(QStringLiteral("Nimbrel Lab"));
}

bool servePeltoRelease(StorageFixture &storage, const QByteArray &osPlain,
                       const QByteArray &wirelessPlain)
{
    qputenv("NIMBREL_FIRMWARE_SEEDS", "17,-17,0x1717,1,2,3");
    const QByteArray osDigest
        = storage.serveFirmware(QStringLiteral("pelto-os-1.4.0.fwb"), osPlain);
    const QByteArray wirelessDigest
        = storage.serveFirmware(QStringLiteral("pelto-wireless-1.1.0.feb"), wirelessPlain);
    // The digests go into the catalogue below, so both files are served first, and a digest of
    // another length stops here.
    if (osDigest.size() != 64 || wirelessDigest.size() != 64) {
        qWarning() << "firmware not served:" << osDigest << wirelessDigest;
        return false;
    }
    const QByteArray catalogue
        = storage.encryptCatalogue(StorageFixture::peltoUpdateCatalogue(osDigest, wirelessDigest));
    if (catalogue.isEmpty()) {
        qWarning() << "the catalogue could not be encrypted";
        return false;
    }
    return storage.serve(QStringLiteral("versionInfo.data"), catalogue);
}

QStringList peltoOneReleaseBehind(const QString &serial)
{
    return { QStringLiteral("--serial"), serial,
             QStringLiteral("--state"),  QStringLiteral("app_status=Stopped"),
             QStringLiteral("--state"),  QStringLiteral("fw_version=1.3.0"),
             QStringLiteral("--state"),  QStringLiteral("esp_version=1.0.0") };
}

bool writePeltoAppBinary(const QString &out, const QString &elf, const QString &application,
                         const QString &version, int buildId)
{
    // The version fills both version entries. The build id is written in hexadecimal and padded to
    // 64 digits: 13 becomes 63 zeros followed by "d".
    return rig::writeNapbf(
        out, elf,
        { { "version_number", version },
          { "version_text", version },
          { "board", 1 },
          { "app_name", application },
          { "build_id_hex", QStringLiteral("%1").arg(buildId, 64, 16, QLatin1Char('0')) },
          { "time", QDateTime::currentDateTimeUtc().toString(Qt::TextDate) } });
}

QString libraryAppBinary(const QString &application, const QString &version, int buildId)
{
    const std::optional<QDir> library
        = ApplicationFolders::instance().subFolder(ApplicationFolders::Home, "AppBinaries");
    const QString made = QDir(testRoot()).filePath(QStringLiteral("made"));
    if (!library || !QDir().mkpath(made))
        return {};
    // The ELF is made outside the library folder, so this function adds only the finished app
    // binary to the library.
    const QString elf = rig::makeModelElf(made);
    // The two-argument arg() replaces both places in one pass, so a percent sign in the name is
    // not expanded again. "noticeModel" and "3.0.0" give "noticeModel[3.0.0].napbf".
    const QString out = library->filePath(QStringLiteral("%1[%2].napbf").arg(application, version));
    if (elf.isEmpty() || !writePeltoAppBinary(out, elf, application, version, buildId))
        return {};
    return out;
}

int uploadsFinished(PeltoSimProcess &sim)
{
    // An absent counter reads as 0. The count is cumulative, so compare it with a value taken
    // before the upload.
    return sim.counters()[QStringLiteral("channel4")][QStringLiteral("finished")].toInt();
}

bool MainWindowDriver::openMainWindow(std::unique_ptr<main_Application> &app,
                                      const OrvFactorySettings &settings)
{
    // The caller owns the application, also when a later step returns false.
    app = std::make_unique<main_Application>(nullptr, qApp,
                                             QUrl(QStringLiteral("qrc:/Qml/Main.qml")), settings);
    if (!app->isMainWindowLoaded() || app->engine().rootObjects().isEmpty()) {
        qWarning() << "the main window was not loaded";
        return false;
    }
    // m_window does not own the window and becomes null when the window is destroyed.
    m_window = qobject_cast<QQuickWindow *>(app->engine().rootObjects().first());
    if (!m_window) {
        qWarning() << "the main window is no window";
        return false;
    }
    return QTest::qWaitForWindowExposed(m_window.data());
}

bool MainWindowDriver::fillScreen()
{
    const QRect screen = m_window->screen()->geometry();
    m_window->setGeometry(screen);
    // The window system applies a new geometry later, so the size is polled.
    return waitFor([&] { return m_window->size() == screen.size(); });
}

bool MainWindowDriver::waitForTopBar(int timeoutMs)
{
    // menu() is asked again on each poll, as it may still be null; visibleItem then finds nothing
    // and the wait goes on.
    return waitFor([&] { return visibleItem(menu(), QStringLiteral("wifiButton")) != nullptr; },
                   timeoutMs);
}

bool MainWindowDriver::openUsbWindow(std::unique_ptr<main_Application> &app,
                                     OrvFactorySettings settings, int topBarTimeoutMs)
{
    // settings is a copy, so the caller's object keeps its values. The steps below run in order
    // and stop at the first that fails.
    settings.useUsb = true;
    settings.usbFirstPassDelayMs = 0;
    return QDir::setCurrent(QDir::homePath()) && openMainWindow(app, settings) && fillScreen()
        && waitForTopBar(topBarTimeoutMs);
}

bool MainWindowDriver::takesClicks(const QQuickItem *item)
{
    return item->isVisible() && item->isEnabled() && item->property("enabled").toBool();
}

bool MainWindowDriver::click(QQuickItem *target, Qt::KeyboardModifiers modifiers)
{
    // A button may wait for the device (its application state, a listing) before it is enabled.
    const QPointer<QQuickItem> item(target);
    // Events run during the wait and may delete the item, so the pointer is checked on each poll.
    if (!item || !m_window || !waitFor([&] { return item && takesClicks(item); }, 10000))
        return false;
    // Computed after the wait, because the item may have moved meanwhile.
    const QPoint at = item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
    if (!QRect(QPoint(0, 0), m_window->size()).contains(at))
        return false;
    QTest::mouseMove(m_window.data(), at);
    QTest::mouseClick(m_window.data(), Qt::LeftButton, modifiers, at);
    return true;
}

bool MainWindowDriver::goHome()
{
    QQuickItem *viewStack = m_window->property("viewStack").value<QQuickItem *>();
    const auto home = [&] {
        return viewStack->property("source").toString()
            == QStringLiteral("qrc:/Qml/Forms/ModuleView.qml");
    };
    // On the home page already, nothing is clicked.
    if (home())
        return true;
    // The back banner slides in; click it once it is inside the bar.
    QQuickItem *banner = visibleItem(menu(), QStringLiteral("backBanner"));
    if (!banner || !waitFor([&] { return banner->x() > -20; }, 3000) || !click(banner))
        return false;
    return waitFor(home);
}

bool MainWindowDriver::openTile(const QString &name)
{
    if (!goHome())
        return false;
    // The tile's object name is the prefix plus the given name, so "Bin list" looks for "tile_Bin
    // list".
    QQuickItem *tile = visibleItem(scene(), QStringLiteral("tile_") + name);
    return tile && click(tile);
}

void MainWindowDriver::shoot(const QString &name)
{
    QTest::qWait(500); // fades and the dialog's opening settle
    const QString folder = binaryDir() + QStringLiteral("/screens");
    QDir().mkpath(folder);
    m_window->grabWindow().save(folder + QStringLiteral("/e2e-") + name + QStringLiteral(".png"));
}

} // namespace nimbrel::test
