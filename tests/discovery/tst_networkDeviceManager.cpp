/*
 * Tests how discovery reports become a list of devices, and how a device opens an SSH session in a
 * terminal. The list tests call the manager directly with made-up reports and then let the event
 * loop run, because the reports are applied from there. The launch tests put small shell scripts
 * in place of the terminal and ssh; these write their arguments to files under the test directory,
 * which the tests read back. PATH, TERMINAL, those files and the notification list are shared by
 * all tests, so they are reset before each one.
 */
#include "ErrorHandler.h"
#include "NetworkDeviceManager.h"

#include "TestSupport.h"

#include <QAbstractItemModelTester>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTest>

using namespace orvane::infra;
using namespace nimbrel::test;

namespace {

// An engine with no local address: it opens no socket and never touches the network; the tests
// report records to the manager as the engine would.
DeviceDiscoverySettings offline()
{
    DeviceDiscoverySettings settings;
    settings.localAddresses = [] { return std::vector<LocalAddress>{}; };
    return settings;
}

// A complete report, with family 0 for IPv4 and 1 for IPv6. The family is given apart from the
// address text, so a test can also pair them wrongly on purpose.
NetworkDeviceInfo robot(const char *address, std::uint32_t family,
                        const char *host = "robot-1.local", const char *serial = "1234")
{
    NetworkDeviceInfo info;
    info.hostName = host;
    info.serviceName = "robot-1";
    info.address = address;
    info.addressFamily = family;
    info.port = 2222;
    info.txtEntries["orvane_device_type"] = "sorvyn";
    info.txtEntries["orvane_device_serial"] = serial;
    info.ptrSeen = info.srvSeen = info.txtSeen = true;
    return info;
}

// One string per device in list order, so a single comparison covers the number of rows, their
// order and both addresses.
QStringList rows(const NetworkDeviceManager &manager)
{
    QStringList out;
    for (const NetworkDevice *d : manager.deviceList())
        out << d->hostname() + " " + d->addressv4() + " " + d->addressv6();
    return out;
}

// Fake programs first on PATH that write their argv, NUL-separated, to a file.
QString fakeBin(const QStringList &programs)
{
    // The directory is emptied first, so exactly the named programs can be found in it. A second
    // call within a test takes the earlier programs away. The caller has to put the returned path
    // into PATH.
    const QString bin = testRoot() + "/bin";
    QDir(bin).removeRecursively();
    QDir().mkpath(bin);
    for (const QString &program : programs) {
        QFile file(bin + "/" + program);
        file.open(QIODevice::WriteOnly);
        // The shell replaces $$ with its process id, so each start writes a file of its own and
        // starts can be counted. printf repeats its format for every argument, and the NUL after
        // each keeps arguments with spaces apart. PATH holds only the fake directory by then, so
        // the script relies on the shell's own printf.
        file.write("#!/bin/sh\nprintf '%s\\0' \"$0\" \"$@\" > \"" + testRoot().toUtf8() + "/argv."
                   + program.toUtf8() + ".$$\"\n");
        file.close();
        file.setPermissions(file.permissions() | QFile::ExeOwner);
    }
    return bin;
}

// The argv of every start of `program` so far.
QList<QStringList> invocations(const QString &program)
{
    QList<QStringList> found;
    const QDir root(testRoot());
    // Files are named by process id, so their order says nothing about which start came first.
    for (const QString &name : root.entryList({ "argv." + program + ".*" }, QDir::Files)) {
        QFile file(root.filePath(name));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QByteArray content = file.readAll();
        if (!content.endsWith('\0'))
            continue; // still being written
        // The closing NUL leaves an empty last element, and the first is the script's own path.
        // Both are dropped, so "/bin/x", "-T" and "" become just "-T".
        QStringList args = QString::fromUtf8(content).split(QChar(0));
        args.removeLast();
        args.removeFirst(); // $0
        found << args;
    }
    return found;
}

// Empty unless the program was started exactly once. Waiting comparisons can therefore poll it
// until the file is there, and a double start never matches an expected argument list.
QStringList recordedArgv(const QString &program)
{
    const auto all = invocations(program);
    return all.size() == 1 ? all.first() : QStringList{};
}

} // namespace

class TestNetworkDeviceManager : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void mergesAddressFamilies();
    void removalTakesTheWholeRow();
    void reportsComeOnTheManagersThread();
    void launchSSH_data();
    void launchSSH();
    void refusedUserNamesStartNothing_data();
    void refusedUserNamesStartNothing();
    void terminalFallbacks();
    void sshMissing();
    void terminalMissing();

private:
    // Read when the test object is created, before any test replaces PATH.
    QByteArray m_path = qgetenv("PATH");
};

// Qt Test calls this before every test function and every data row. It undoes what the launch
// tests change in the environment and removes old argument files, which would otherwise be counted
// as new starts.
void TestNetworkDeviceManager::init()
{
    qputenv("PATH", m_path);
    qunsetenv("TERMINAL");
    ErrorHandler::instance()->clearNotifications();
    const QDir root(testRoot());
    for (const QString &name : root.entryList({ "argv.*" }, QDir::Files))
        QFile::remove(root.filePath(name));
}

void TestNetworkDeviceManager::mergesAddressFamilies()
{
    NetworkDeviceManager manager(offline());
    QSignalSpy listChanged(&manager, &NetworkDeviceManager::deviceListUpdated);
    manager.deviceAdded(robot("192.0.2.2", 0));
    manager.deviceAdded(robot("fe80::2%vh", 1));
    // The reports are queued, so this has to run the event loop until both are applied. Two
    // reports for one host give one row with both addresses.
    QTRY_COMPARE_WITH_TIMEOUT(rows(manager), QStringList{ "robot-1.local 192.0.2.2 fe80::2%vh" },
                              scaled(5000));
    // Only the first report added a row; filling in the IPv6 address of a known device does not
    // announce a new list.
    QCOMPARE(listChanged.size(), 1);
    // Same device, another IPv4 address: overwrites; the signal comes even without a change.
    QSignalSpy v4(manager.deviceList()[0], &NetworkDevice::addressV4Updated);
    manager.deviceAdded(robot("192.0.2.9", 0));
    manager.deviceAdded(robot("192.0.2.9", 0));
    QTRY_COMPARE_WITH_TIMEOUT(v4.size(), 2, scaled(5000));
    // A new IPv4 address leaves the IPv6 one alone.
    QCOMPARE(rows(manager), QStringList{ "robot-1.local 192.0.2.9 fe80::2%vh" });
    // Another host name is another device.
    manager.deviceAdded(robot("192.0.2.3", 0, "robot-1b.local"));
    QTRY_COMPARE_WITH_TIMEOUT(manager.deviceList().size(), 2, scaled(5000));
    const NetworkDevice *first = manager.deviceList()[0];
    QCOMPARE(first->serial(), "1234");
    QCOMPARE(first->devicetype(), "sorvyn");
    QCOMPARE(first->servicename(), "robot-1");
    QCOMPARE(first->port(), 2222u);
    // The manager is the parent and so owns its devices; they do not outlive it.
    QCOMPARE(first->parent(), &manager);
}

void TestNetworkDeviceManager::removalTakesTheWholeRow()
{
    NetworkDeviceManager manager(offline());
    manager.deviceAdded(robot("192.0.2.2", 0));
    manager.deviceAdded(robot("fe80::2%vh", 1));
    QTRY_COMPARE_WITH_TIMEOUT(manager.deviceList().size(), 1, scaled(5000));
    // Becomes null by itself when the device is deleted, which the last line of the test waits
    // for.
    QPointer<NetworkDevice> device = manager.deviceList()[0];
    // Not its address of that family, or another serial: nothing.
    manager.deviceRemoved(robot("192.0.2.7", 0));
    manager.deviceRemoved(robot("192.0.2.2", 0, "robot-1.local", "9"));
    // The right address under the wrong family: it is compared with the device's IPv6 address and
    // so does not match.
    manager.deviceRemoved(robot("192.0.2.2", 1));
    // Lets the queued removals be handled first. Without this the row would still be there merely
    // because nothing had been processed yet.
    QTest::qWait(0);
    QCoreApplication::processEvents();
    QCOMPARE(manager.deviceList().size(), 1);
    QSignalSpy listChanged(&manager, &NetworkDeviceManager::deviceListUpdated);
    // Losing the IPv4 address alone is enough to drop the device, although its IPv6 address was
    // never reported as gone.
    manager.deviceRemoved(robot("192.0.2.2", 0));
    QTRY_COMPARE_WITH_TIMEOUT(listChanged.size(), 1, scaled(5000));
    QVERIFY(manager.deviceList().isEmpty());
    QTRY_VERIFY_WITH_TIMEOUT(device.isNull(), scaled(5000)); // deleted later
}

void TestNetworkDeviceManager::reportsComeOnTheManagersThread()
{
    NetworkDeviceManager manager(offline());
    // Stands in for the discovery thread. Joining it first shows that the call has returned, so
    // the empty list below means the report is waiting in this thread's event queue.
    std::thread engineThread([&] { manager.deviceAdded(robot("192.0.2.2", 0)); });
    engineThread.join();
    QVERIFY(manager.deviceList().isEmpty()); // queued, not applied on the calling thread
    QTRY_COMPARE_WITH_TIMEOUT(manager.deviceList().size(), 1, scaled(5000));
    // A device must belong to the thread that runs the manager, or its signals and its deferred
    // deletion would be handled elsewhere.
    QCOMPARE(manager.deviceList()[0]->thread(), QThread::currentThread());
}

// An empty v6 means that the device only has its IPv4 address. The target column is the one
// argument that names user and host.
void TestNetworkDeviceManager::launchSSH_data()
{
    QTest::addColumn<QString>("username");
    QTest::addColumn<QString>("v6");
    QTest::addColumn<QString>("target");
    QTest::newRow("user, IPv6 preferred") << "admin"
                                          << "fe80::2%vh"
                                          << "admin@fe80::2%vh";
    QTest::newRow("user, IPv4 only") << "admin"
                                     << ""
                                     << "admin@192.0.2.2";
    // Without a user name the "@" is left out too, and ssh chooses the user.
    QTest::newRow("no user") << ""
                             << ""
                             << "192.0.2.2";
    QTest::newRow("dots and digits") << "ro.bot_1"
                                     << ""
                                     << "ro.bot_1@192.0.2.2";
}

void TestNetworkDeviceManager::launchSSH()
{
    QFETCH(QString, username);
    QFETCH(QString, v6);
    QFETCH(QString, target);
    const QString bin = fakeBin({ "x-terminal-emulator", "ssh" });
    // Replaces PATH instead of extending it, so an ssh or terminal installed on the machine cannot
    // be started by the test.
    qputenv("PATH", bin.toUtf8());
    NetworkDevice device(robot("192.0.2.2", 0), nullptr);
    if (!v6.isEmpty())
        device.updateAddress(robot(qPrintable(v6), 1));
    device.launchSSH(username);
    // The whole argument list is fixed: the title stays one argument despite its spaces, ssh is
    // given by full path, and target and port follow as separate arguments. The other tests rely
    // on this order when they read the target at index 4.
    QTRY_COMPARE_WITH_TIMEOUT(recordedArgv("x-terminal-emulator"),
                              (QStringList{ "-T", "SSH session with robot-1.local(1234)", "-e",
                                            bin + "/ssh", target, "-p2222" }),
                              scaled(5000));
}

void TestNetworkDeviceManager::refusedUserNamesStartNothing_data()
{
    QTest::addColumn<QString>("username");
    // The name comes first in the target, so ssh would take one with a leading dash as an option.
    QTest::newRow("option") << "-oProxyCommand=touch /tmp/x";
    QTest::newRow("space") << "admin -p1";
    QTest::newRow("tab") << "a\tb";
    QTest::newRow("newline") << "a\nb";
    // Joined from parts because "b" is a hex digit and would be drawn into an escape written in
    // the same literal.
    QTest::newRow("control") << QString("a") + QChar(0x1b) + "b";
    QTest::newRow("leading dash only") << "-";
}

// Nothing the user types may turn into an ssh option; a refused name starts no terminal.
void TestNetworkDeviceManager::refusedUserNamesStartNothing()
{
    QFETCH(QString, username);
    qputenv("PATH", fakeBin({ "x-terminal-emulator", "ssh" }).toUtf8());
    NetworkDevice device(robot("192.0.2.2", 0), nullptr);
    // Has to be set before the call. It also makes the warning compulsory: the test fails if no
    // such message arrives.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("user name"));
    device.launchSSH(username);
    QVERIFY(!device.acceptsUserName(username));
    // The refusal is seen, not only logged.
    const NotificationList told = ErrorHandler::instance()->getNotificationList();
    QCOMPARE(told.size(), 1);
    QCOMPARE(told.first()->getTitle(), QStringLiteral("SSH session not started"));
    QVERIFY2(told.first()->getMessage().contains(QStringLiteral("user name")),
             qPrintable(told.first()->getMessage()));
    device.launchSSH("admin"); // the control: this one must arrive, and only this one
    QTRY_COMPARE_WITH_TIMEOUT(invocations("x-terminal-emulator").size(), 1, scaled(5000));
    // Gives a wrongly started second terminal time to write its file before the starts are counted
    // again.
    QTest::qWait(scaled(200));
    QCOMPARE(invocations("x-terminal-emulator").size(), 1);
    QCOMPARE(recordedArgv("x-terminal-emulator").value(4), "admin@192.0.2.2");
}

void TestNetworkDeviceManager::terminalFallbacks()
{
    NetworkDevice device(robot("192.0.2.2", 0), nullptr);
    // xterm is there as well, so the program named in TERMINAL has to be preferred to it.
    qputenv("PATH", fakeBin({ "my-term", "xterm", "ssh" }).toUtf8());
    qputenv("TERMINAL", "my-term");
    device.launchSSH("admin");
    QTRY_COMPARE_WITH_TIMEOUT(recordedArgv("my-term").value(4), "admin@192.0.2.2", scaled(5000));
    // TERMINAL still says my-term, which no longer exists. The launch must move on to xterm
    // instead of giving up.
    qputenv("PATH", fakeBin({ "xterm", "ssh" }).toUtf8());
    device.launchSSH("admin");
    QTRY_COMPARE_WITH_TIMEOUT(recordedArgv("xterm").value(0), "-T", scaled(5000));
}

void TestNetworkDeviceManager::sshMissing()
{
    qputenv("PATH", fakeBin({ "x-terminal-emulator" }).toUtf8());
    NetworkDevice device(robot("192.0.2.2", 0), nullptr);
    QTest::ignoreMessage(QtCriticalMsg, "Could not find ssh executable");
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("ssh"));
    device.launchSSH("admin");
    // A terminal would write its file some time after the call, so the check for none has to wait
    // a little.
    QTest::qWait(scaled(200));
    QVERIFY(invocations("x-terminal-emulator").isEmpty());
    const NotificationList told = ErrorHandler::instance()->getNotificationList();
    // Two log messages are expected above, but the user is to get a single notification.
    QCOMPARE(told.size(), 1);
    QVERIFY2(told.first()->getMessage().contains(QStringLiteral("ssh")),
             qPrintable(told.first()->getMessage()));
}

// Without any terminal program nothing starts, and the person is told what to install.
void TestNetworkDeviceManager::terminalMissing()
{
    // Only ssh can be found, and init has cleared TERMINAL, so each way of finding a terminal
    // fails.
    qputenv("PATH", fakeBin({ "ssh" }).toUtf8());
    NetworkDevice device(robot("192.0.2.2", 0), nullptr);
    QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("terminal"));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("terminal"));
    device.launchSSH("admin");
    const NotificationList told = ErrorHandler::instance()->getNotificationList();
    QCOMPARE(told.size(), 1);
    QCOMPARE(told.first()->getTitle(), QStringLiteral("SSH session not started"));
    QVERIFY2(told.first()->getMessage().contains(QStringLiteral("terminal")),
             qPrintable(told.first()->getMessage()));
}

// Runs on a QCoreApplication, so no display is needed. The event loop it provides is what delivers
// the queued reports.
QTEST_GUILESS_MAIN(TestNetworkDeviceManager)
#include "tst_networkDeviceManager.moc"
