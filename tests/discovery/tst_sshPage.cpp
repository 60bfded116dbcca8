/*
 * Drives the Ssh page in a real QQuickView and checks its table rows, its connect dialog and the
 * terminal command it starts. Fake programs go on PATH once, then each test gets a fresh view and
 * page. Most tests feed records straight to the page's manager, click a row's button, accept the
 * dialog and read back the arguments the fake terminal saw. Those arguments travel through argv.*
 * files in testRoot(), which is why the files are removed before each test. The namespace test
 * takes the same route but gets its record from a running responder.
 */
#include "NetworkDeviceManager.h"
#include "ZeroconfResponder.h"

#include "AnimationClock.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQmlProperty>
#include <QQuickItem>
#include <QQuickView>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

// Static QML plugins need an explicit reference, or the linker may drop them and the import in
// init() would fail.
Q_IMPORT_QML_PLUGIN(orvane_BrandingPlugin)
Q_IMPORT_QML_PLUGIN(orvane_ControlsPlugin)
Q_IMPORT_QML_PLUGIN(orvane_RobotCommunicationPlugin)

using namespace orvane::infra;
using namespace nimbrel::test;

namespace {

// Decides which half of the tests runs: the reported-record tests skip when this is true, the
// responder test when it is false.
bool inNamespace()
{
    return !ZeroconfResponder::peerNamespace().isEmpty();
}

// The tests pass family 0 with IPv4 addresses and 1 with IPv6 ones. Two records with the same
// service but different families stand for one device. Port, host name and serial come back in the
// expected terminal arguments as -p2222 and robot-1.local(1234).
NetworkDeviceInfo robot(const char *address, std::uint32_t family, const char *service = "robot-1")
{
    NetworkDeviceInfo info;
    info.hostName = std::string(service) + ".local";
    info.serviceName = service;
    info.address = address;
    info.addressFamily = family;
    info.port = 2222;
    info.txtEntries["orvane_device_type"] = "sorvyn";
    info.txtEntries["orvane_device_serial"] = "1234";
    return info;
}

// A fake x-terminal-emulator and ssh first on PATH; the terminal writes its argv, NUL-separated.
void installFakePrograms()
{
    const QString bin = testRoot() + "/bin";
    QDir().mkpath(bin);
    for (const char *program : { "x-terminal-emulator", "ssh" }) {
        QFile file(bin + "/" + program);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The shell repeats the printf format for each argument, so every argument ends in its own
        // NUL, and spaces inside one survive. $$ is the shell's process id, which gives each start
        // its own file and lets the tests count starts.
        file.write("#!/bin/sh\nprintf '%s\\0' \"$@\" > \"" + testRoot().toUtf8() + "/argv.$$\"\n");
        file.close();
        file.setPermissions(file.permissions() | QFile::ExeOwner);
    }
    // The fake directory goes in front and the old PATH stays behind it, so other programs are
    // still found.
    qputenv("PATH", bin.toUtf8() + ":" + qgetenv("PATH"));
}

// Returns one argument list per argv.* file. Callers poll it, because the terminal is a separate
// process that writes whenever it gets to run.
QList<QStringList> terminalStarts()
{
    QList<QStringList> starts;
    const QDir root(testRoot());
    for (const QString &name : root.entryList({ "argv.*" }, QDir::Files)) {
        QFile file(root.filePath(name));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QByteArray content = file.readAll();
        // An empty file, or one cut off inside an argument, belongs to a start still being
        // written. It is left out now and read again on the next poll.
        if (!content.endsWith('\0'))
            continue;
        // The closing NUL leaves an empty last piece: "a\0b\0" splits into "a", "b" and "", and
        // removeLast drops the third.
        QStringList args = QString::fromUtf8(content).split(QChar(0));
        args.removeLast();
        starts << args;
    }
    return starts;
}

void clearTerminalStarts()
{
    const QDir root(testRoot());
    for (const QString &name : root.entryList({ "argv.*" }, QDir::Files))
        QFile::remove(root.filePath(name));
}

} // namespace

// The "Robot discovery" page, created as the page loader creates it (type Ssh of
// orvane.RobotCommunication). Outside a network namespace its engine gets no local address and
// the tests report records to its manager; inside with-netns.sh a zeroconf responder is found.
class TestSshPage : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    // Qt Test runs init before and cleanup after each test function and each data row, so no row
    // of a data-driven test sees the page of the one before.
    void init();
    void cleanup();
    void headerAndRows();
    void connectLaunchesTheTerminal();
    void cancelAndVanishedDeviceStartNothing();
    void refusedNameIsReplacedByTyping_data();
    void refusedNameIsReplacedByTyping();
    void realResponderInANamespace();

private:
    // Null when the list has no item at that index, which the tests use to check that a row
    // exists.
    QQuickItem *row(int index) const;
    QString cellText(int index, const char *cell) const;
    void click(QQuickItem *item);
    QObject *dialog() const { return m_page->findChild<QObject *>("sshConnectDialog"); }
    void acceptWithUser(const QString &user);

    // Read from the page on each call, since every test has a new page.
    NetworkDeviceManager *manager() const
    {
        return m_page->property("networkDeviceManager").value<NetworkDeviceManager *>();
    }

    QQuickView *m_view = nullptr;
    QQuickItem *m_page = nullptr;
};

void TestSshPage::initTestCase()
{
    installFakePrograms();
    if (!inNamespace()) {
        // Never discover on the machine's own network: no local address at all.
        NetworkDeviceManager::setDefaultSettingsFactory([] {
            // Applies to engines made from the default settings, so the factory has to be in place
            // before init() creates the first page.
            DeviceDiscoverySettings settings;
            settings.localAddresses = [] { return std::vector<LocalAddress>{}; };
            return settings;
        });
    }
}

void TestSshPage::init()
{
    clearTerminalStarts();
    m_view = new QQuickView;
    m_view->engine()->addImportPath(QStringLiteral("qrc:/qt/qml"));
    QQmlComponent component(m_view->engine());
    // As the page loader does: the type by module and name.
    component.setData("import orvane.RobotCommunication\nSsh {}\n", QUrl());
    QObject *object = component.create();
    QVERIFY2(object, qPrintable(component.errorString()));
    m_page = qobject_cast<QQuickItem *>(object);
    m_view->setContent(QUrl(), &component, m_page);
    m_view->resize(1400, 700);
    m_page->setSize(m_view->size()); // as the loader makes its pages fill it
    m_view->show();
    // Synthetic clicks need an exposed window, so no test starts before this.
    QVERIFY(QTest::qWaitForWindowExposed(m_view));
}

void TestSshPage::cleanup()
{
    // The page goes with the view, so both pointers are cleared together.
    delete m_view;
    m_view = nullptr;
    m_page = nullptr;
}

QQuickItem *TestSshPage::row(int index) const
{
    auto *table = m_page->findChild<QQuickItem *>("deviceTable");
    auto *list = table->property("listView").value<QQuickItem *>();
    QQuickItem *item = nullptr;
    // Called by name because the C++ class behind ListView is private to Qt. Fetch the item anew
    // for each use: the list may destroy or replace it when the model changes.
    QMetaObject::invokeMethod(list, "itemAtIndex", Q_RETURN_ARG(QQuickItem *, item),
                              Q_ARG(int, index));
    return item;
}

// Searches depth first through visual children, which reaches popups when started at the window's
// content item. An item that does not match is still searched below, and the first match wins.
QQuickItem *buttonWithText(QQuickItem *item, const QString &text)
{
    if (item->isVisible() && item->inherits("QQuickAbstractButton")
        && item->property("text").toString() == text)
        return item;
    for (QQuickItem *child : item->childItems()) {
        if (QQuickItem *found = buttonWithText(child, text))
            return found;
    }
    return nullptr;
}

QString cellText(QQuickItem *row, const char *cell)
{
    QObject *item = row ? row->findChild<QObject *>(cell) : nullptr;
    return item ? item->property("text").toString() : QStringLiteral("<none>");
}

QString TestSshPage::cellText(int index, const char *cell) const
{
    // The leading :: is needed: the member of the same name would otherwise hide the free
    // function.
    return ::cellText(row(index), cell);
}

void TestSshPage::click(QQuickItem *item)
{
    // A failed check here returns only from this helper; the calling test is marked failed but
    // runs on.
    QVERIFY(item && item->isVisible());
    const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    QTest::mouseMove(m_view, centre.toPoint());
    QTest::mouseClick(m_view, Qt::LeftButton, {}, centre.toPoint());
}

void TestSshPage::acceptWithUser(const QString &user)
{
    // "opened" turns true only after an enter transition has ended, while "visible" is true from
    // its start.
    QTRY_VERIFY_WITH_TIMEOUT(dialog()->property("opened").toBool(), scaled(5000));
    m_page->findChild<QObject *>("deviceUsername")->setProperty("text", user);
    // The Ok button, renamed "Connect" by the page.
    QQuickItem *ok = buttonWithText(m_view->contentItem(), "Connect");
    QVERIFY(ok);
    click(ok);
    QTRY_VERIFY_WITH_TIMEOUT(!dialog()->property("visible").toBool(), scaled(5000));
}

void TestSshPage::headerAndRows()
{
    if (inNamespace())
        QSKIP("reported records: runs outside the namespace");
    QStringList header;
    for (QObject *column : m_page->findChildren<QObject *>()) {
        // QML appends a generated suffix to the class names of its types, so only the beginning
        // can be compared.
        if (QByteArray(column->metaObject()->className()).startsWith("HeaderColumn"))
            header << column->property("text").toString();
    }
    QCOMPARE(header,
             (QStringList{ "Actionbar", "Hostname", "Serial ID", "Device type", "IPv4", "IPv6" }));

    // Three records make two rows: the first two share a service name and fill the IPv4 and IPv6
    // cells of row 0.
    manager()->deviceAdded(robot("192.0.2.2", 0));
    manager()->deviceAdded(robot("fe80::2%vh", 1));
    manager()->deviceAdded(robot("192.0.2.3", 0, "robot-2"));
    QTRY_VERIFY_WITH_TIMEOUT(row(1), scaled(5000));
    QVERIFY(!row(2));
    QCOMPARE(cellText(0, "hostnameCell"), "robot-1"); // the service name
    QCOMPARE(cellText(0, "serialCell"), "1234");
    QCOMPARE(cellText(0, "deviceTypeCell"), "sorvyn");
    QCOMPARE(cellText(0, "ipv4Cell"), "192.0.2.2");
    QCOMPARE(cellText(0, "ipv6Cell"), "fe80::2%vh");
    QCOMPARE(cellText(1, "hostnameCell"), "robot-2");
    QCOMPARE(cellText(1, "ipv6Cell"), "");
    // A goodbye for the IPv4 record of the first device removes its whole row.
    manager()->deviceRemoved(robot("192.0.2.2", 0));
    // With the first device gone, robot-2 moves from index 1 to index 0, and index 1 becomes
    // empty.
    QTRY_COMPARE_WITH_TIMEOUT(cellText(0, "hostnameCell"), "robot-2", scaled(5000));
    QTRY_VERIFY_WITH_TIMEOUT(!row(1), scaled(5000));
}

void TestSshPage::connectLaunchesTheTerminal()
{
    if (inNamespace())
        QSKIP("reported records: runs outside the namespace");
    manager()->deviceAdded(robot("192.0.2.2", 0));
    QTRY_VERIFY_WITH_TIMEOUT(row(0), scaled(5000));
    click(row(0)->findChild<QQuickItem *>("sshButton"));
    acceptWithUser("admin");
    QTRY_COMPARE_WITH_TIMEOUT(terminalStarts().size(), 1, scaled(5000));
    // ssh is expected by its full path in the fake directory, and the port as one argument joined
    // to -p.
    QCOMPARE(terminalStarts()[0],
             (QStringList{ "-T", "SSH session with robot-1.local(1234)", "-e",
                           testRoot() + "/bin/ssh", "admin@192.0.2.2", "-p2222" }));
    // The field keeps its text for the next opening.
    click(row(0)->findChild<QQuickItem *>("sshButton"));
    QTRY_VERIFY_WITH_TIMEOUT(dialog()->property("opened").toBool(), scaled(5000));
    QCOMPARE(m_page->findChild<QObject *>("deviceUsername")->property("text").toString(), "admin");
}

void TestSshPage::cancelAndVanishedDeviceStartNothing()
{
    if (inNamespace())
        QSKIP("reported records: runs outside the namespace");
    manager()->deviceAdded(robot("192.0.2.2", 0));
    QTRY_VERIFY_WITH_TIMEOUT(row(0), scaled(5000));
    click(row(0)->findChild<QQuickItem *>("sshButton"));
    QTRY_VERIFY_WITH_TIMEOUT(dialog()->property("opened").toBool(), scaled(5000));
    QMetaObject::invokeMethod(dialog(), "reject");
    QTRY_VERIFY_WITH_TIMEOUT(!dialog()->property("visible").toBool(), scaled(5000));

    // The device goes while the dialog is open: Connect starts nothing.
    click(row(0)->findChild<QQuickItem *>("sshButton"));
    QTRY_VERIFY_WITH_TIMEOUT(dialog()->property("opened").toBool(), scaled(5000));
    manager()->deviceRemoved(robot("192.0.2.2", 0));
    // Accepting before the page has handled the removal would test an ordinary connection, so the
    // wait comes first.
    QTRY_VERIFY_WITH_TIMEOUT(dialog()->property("device").value<QObject *>() == nullptr,
                             scaled(5000));
    acceptWithUser("admin");
    // That nothing starts cannot be polled for. The pause gives a wrongly started terminal time to
    // write its file, and the count then covers the cancelled dialog too.
    QTest::qWait(scaled(300));
    QCOMPARE(terminalStarts().size(), 0);
}

// A refused user name is not left for new typing to be appended to: on the next opening it is
// selected, so what the person types replaces it. A person types as soon as the dialog shows; on
// a loaded machine its opening may end anywhere in the typing, which the animation clock plays.
void TestSshPage::refusedNameIsReplacedByTyping_data()
{
    // How many of the five letters of "admin" are typed while the dialog is still opening: 0, 2
    // ("ad", then "min") or all 5.
    QTest::addColumn<int>("keysBeforeOpened");
    QTest::newRow("typed once the dialog is open") << 0;
    QTest::newRow("the opening ends midway through the name") << 2;
    QTest::newRow("typed before the opening ends") << 5;
}

void TestSshPage::refusedNameIsReplacedByTyping()
{
    if (inNamespace())
        QSKIP("reported records: runs outside the namespace");
    QFETCH(int, keysBeforeOpened);
    manager()->deviceAdded(robot("192.0.2.2", 0));
    QTRY_VERIFY_WITH_TIMEOUT(row(0), scaled(5000));
    click(row(0)->findChild<QQuickItem *>("sshButton"));
    // Also an expectation: Qt Test fails the test if no warning matching this arrives.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("user name"));
    // The leading dash is the point of this name: ssh would read such an argument as an option and
    // not as a destination.
    acceptWithUser("-oProxyCommand=x");
    QTest::qWait(scaled(300));
    QCOMPARE(terminalStarts().size(), 0);

    // The dialog of this style opens at once. One with an opening transition, which a loaded
    // machine stretches, is played by a short one held by the animation clock.
    QQmlComponent opening(m_view->engine());
    opening.setData("import QtQuick\nTransition { NumberAnimation { property: \"opacity\"; "
                    "from: 0; to: 1; duration: 250 } }\n",
                    QUrl());
    QObject *transition = opening.create();
    QVERIFY2(transition, qPrintable(opening.errorString()));
    // create() hands ownership to the caller; as a child of the dialog, the transition is deleted
    // with it.
    transition->setParent(dialog());
    QVERIFY(
        QQmlProperty::write(dialog(), QStringLiteral("enter"), QVariant::fromValue(transition)));
    AnimationClock clock;
    // Held before the click, so that the 250 ms transition cannot advance in real time.
    QVERIFY2(clock.hold(), "the animations could not be held");
    click(row(0)->findChild<QQuickItem *>("sshButton"));
    // Waits for "visible" only: with the clock held, "opened" stays false until the clock is
    // advanced below.
    QTRY_VERIFY_WITH_TIMEOUT(dialog()->property("visible").toBool(), scaled(5000));
    QObject *field = m_page->findChild<QObject *>("deviceUsername");
    QTRY_VERIFY2_WITH_TIMEOUT(field->property("activeFocus").toBool(),
                              "the user name has no keys while the dialog opens", scaled(5000));
    QCOMPARE(field->property("selectedText").toString(), "-oProxyCommand=x");
    const QByteArray name("admin");
    for (int i = 0; i < keysBeforeOpened; ++i)
        QTest::keyClick(m_view, name.at(i));
    // Proves that the early keys really fell within the opening; otherwise the row would not test
    // what its name says.
    QVERIFY2(!dialog()->property("opened").toBool(),
             "the opening ended before the keys were typed");
    // Far more than the 250 ms the transition lasts, so one step ends it.
    clock.advanceBy(5000);
    QTRY_VERIFY_WITH_TIMEOUT(dialog()->property("opened").toBool(), scaled(5000));
    for (int i = keysBeforeOpened; i < name.size(); ++i)
        QTest::keyClick(m_view, name.at(i));
    // Released before Connect is clicked, so that animations run normally again.
    clock.release();
    QCOMPARE(field->property("text").toString(), "admin");
    QQuickItem *ok = buttonWithText(m_view->contentItem(), "Connect");
    click(ok);
    QTRY_COMPARE_WITH_TIMEOUT(terminalStarts().size(), 1, scaled(5000));
    // Index 4 is the destination, after -T, the title, -e and the ssh path. value() gives an empty
    // string for a shorter list, so the comparison fails without a crash.
    QCOMPARE(terminalStarts()[0].value(4), "admin@192.0.2.2");
}

void TestSshPage::realResponderInANamespace()
{
    if (!inNamespace())
        QSKIP("needs with-netns.sh: a private network namespace with a zeroconf peer");
    ZeroconfResponder responder;
    QVERIFY2(responder.start(), responder.errors().constData());
    QVERIFY(responder.command("register", "registered"));
    QTRY_VERIFY_WITH_TIMEOUT(
        !cellText(0, "ipv4Cell").isEmpty() && !cellText(0, "ipv6Cell").isEmpty(), scaled(20000));
    // Both addresses of the responder must share one row.
    QVERIFY(!row(1));
    QCOMPARE(cellText(0, "hostnameCell"), "robot-1");
    QCOMPARE(cellText(0, "ipv4Cell"), "192.0.2.2");
    const QString v6 = cellText(0, "ipv6Cell");
    // Only the prefix and the zone are checked, because the rest of the link-local address is not
    // fixed by the test. The zone has to stay, since a link-local address is ambiguous without its
    // interface.
    QVERIFY2(v6.startsWith("fe80::") && v6.endsWith("%vh"), qPrintable(v6));

    click(row(0)->findChild<QQuickItem *>("sshButton"));
    acceptWithUser("admin");
    QTRY_COMPARE_WITH_TIMEOUT(terminalStarts().size(), 1, scaled(5000));
    // With both addresses known, the IPv6 one is expected as the destination; the device with only
    // an IPv4 record is reached by that one.
    QCOMPARE(terminalStarts()[0],
             (QStringList{ "-T", "SSH session with robot-1.local(1234)", "-e",
                           testRoot() + "/bin/ssh", "admin@" + v6, "-p2222" }));

    QVERIFY(responder.command("unregister", "unregistered"));
    QTRY_VERIFY_WITH_TIMEOUT(!row(0), scaled(10000));
}

QTEST_MAIN(TestSshPage)
#include "tst_sshPage.moc"
