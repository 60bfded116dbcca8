#pragma once

#include <QByteArray>
#include <QList>
#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QString>
#include <QStringList>

#include <memory>

class main_Application;
class PeltoSimProcess;
class StorageFixture;
struct OrvFactorySettings;

// The program as a whole, driven through its real main window as a person drives it: the end-to-end
// tests find what a person sees by object name and click it where a person would.
namespace nimbrel::test {

// Every item below `root` in the scene (visual children, popups in the overlay included).
void collectAll(QQuickItem *root, QList<QQuickItem *> &found);
// Those of them with this object name.
QList<QQuickItem *> itemsNamed(QQuickItem *root, const QString &name);
// The one item of that name a person can see: null when none or several are visible, for the
// test would not know what it clicks.
QQuickItem *visibleItem(QQuickItem *root, const QString &name);
// The item's "text", or "<no item>" for none, so that a failure message says which.
QString text(QQuickItem *item);

// The identity the program gives itself at start-up: its settings and folders live under it.
void setProgramIdentity();

// The maker's storage offers Pelto 2.0.0 (operating system 1.4.0, wireless 1.1.0) over 1.0.0 with
// these two firmware files, under the firmware key of the test's own seed words. Call through
// QVERIFY after storage.start().
bool servePeltoRelease(StorageFixture &storage, const QByteArray &osPlain,
                       const QByteArray &wirelessPlain);

// pelto-sim's arguments for a Pelto one release behind that catalogue (operating system 1.3.0,
// wireless 1.0.0) with its application stopped.
QStringList peltoOneReleaseBehind(const QString &serial);

// An app-binary file for a Pelto as the toolchain writes it, from `elf`, by the independent header
// writer: the application's name, its version (as number and as text) and a build id made of
// `buildId`. Call through QVERIFY.
bool writePeltoAppBinary(const QString &out, const QString &elf, const QString &application,
                         const QString &version, int buildId);

// An app-binary file in the program's library folder, as after an earlier import, made from a
// small model ELF and named "<application>[<version>].napbf": its path, or empty when it could not
// be written.
QString libraryAppBinary(const QString &application, const QString &version, int buildId);

// Uploads the simulator has taken to the end on its update channel.
int uploadsFinished(PeltoSimProcess &sim);

// The main window of the program under test. A test class derives from it beside QObject.
class MainWindowDriver
{
protected:
    // Makes the application object with the real main window, as the program's start-up does, and
    // waits until the window is on the screen. Call through QVERIFY.
    bool openMainWindow(std::unique_ptr<main_Application> &app, const OrvFactorySettings &settings);
    // Gives the window the whole screen: the program asks to open maximized, and without a window
    // manager under Xvfb nobody does it. Call through QVERIFY.
    bool fillScreen();
    // The top bar loads asynchronously: true once its Wi-Fi button shows. The incubation gets a
    // few milliseconds a frame, so on a machine loaded several times over (measured: 0.66 s quiet,
    // 10-11 s at load 64 on 8 cores) it comes many times later; the wait only guards a hang.
    bool waitForTopBar(int timeoutMs = 20000);
    // The window of a program that looks for Peltos on USB from its first moment (the USB testbed
    // already made), started in the home folder, on the whole screen, its top bar loaded. Call
    // through QVERIFY.
    bool openUsbWindow(std::unique_ptr<main_Application> &app, OrvFactorySettings settings,
                       int topBarTimeoutMs = 20000);

    QQuickItem *scene() const { return m_window ? m_window->contentItem() : nullptr; }
    QQuickItem *menu() const
    {
        return m_window ? m_window->property("applicationMenu").value<QQuickItem *>() : nullptr;
    }
    // Whether the item takes a person's clicks now. A MouseArea's own `enabled` only stops its
    // mouse input and leaves QQuickItem::isEnabled() true, so both are read.
    static bool takesClicks(const QQuickItem *item);
    // A left click in the middle of the item, where a person would click, once it can be clicked.
    // False when the item goes meanwhile (a row's items go when the program replaces the row).
    bool click(QQuickItem *target, Qt::KeyboardModifiers modifiers = {});
    // Back to the home page with its tiles, through the top bar's back banner.
    bool goHome();
    bool openTile(const QString &name);
    // The window as a person sees it, saved next to the screen tests' pictures for a person to
    // look at.
    void shoot(const QString &name);

    QPointer<QQuickWindow> m_window;
};

} // namespace nimbrel::test
