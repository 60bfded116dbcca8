// A firmware update of both components through the main window, against a simulated Pelto that
// stays away for a minute after its first restart, as a controller rewriting its flash may. The
// device factory keeps its product timings (a retry every 2000 ms, the person told once after a
// series of failures); only its Wi-Fi link maker is given from here, so the simulator's address
// reaches its free ports on loopback.
//
// What the person sees: the update starts from the "Device Updates" card; while the device is
// away the top bar keeps "Attempting connection" with its abort button and names the device as
// restarting, and no notification calls it unreachable, however many attempts fail: the restart
// wait is not a failing dial (its end, if it comes, tells that the device did not come back). Then,
// with nobody touching anything, the program reconnects and the update row made for the returning
// device uploads the wireless firmware; after the second restart it reconnects again and the card
// says the device is up to date. Oracles: pelto-sim's upload counters and the images it received,
// compared byte for byte with the firmware the storage serves; the versions the device holds
// afterwards.
#include "ErrorHandler.h"
#include "FactoryTestRig.h"
#include "MainApplication.h"
#include "MainWindowDriver.h"
#include "PeltoSimProcess.h"
#include "StorageFixture.h"
#include "TestSupport.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonObject>
#include <QQmlContext>
#include <QQuickItem>
#include <QTest>

#include <memory>

using namespace nimbrel::test;

namespace {

const QString kSerial = QStringLiteral("PT-E2E-LONG");
const QString kSimAddress = QStringLiteral("127.0.0.2");
// How long the device stays away after the first upload, at least: well beyond 15 retries
// 2000 ms apart. The simulator is given far longer and brought back by the test once it has seen
// what the person sees meanwhile, so a program slowed by a loaded machine is not caught out by a
// device that came back while it was still retrying.
const int kAwayMs = 60000;
const int kSimAwayMs = 600000;

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class TestUpdateAfterLongRestart : public QObject, public MainWindowDriver
{
    Q_OBJECT

private slots:
    void initTestCase();
    void updatesBothComponentsAcrossALongRestart();
    void cleanupTestCase();

private:
    QJsonObject simStatus() { return m_sim->command(QStringLiteral("status")); }
    bool deviceBack(int restarts)
    {
        return simStatus()[QStringLiteral("restarts")].toInt() == restarts
            && !m_sim
                    ->command(QStringLiteral(
                        "get_faults"))[QStringLiteral("faults")][QStringLiteral("refuse_link")]
                    .toBool();
    }
    // Notifications that name the simulator's address, with the time each was last given (a
    // repeat of a listed text only renews that time).
    QStringList wifiNotices() const
    {
        QStringList found;
        for (const AbstractNotification *note : ErrorHandler::instance()->getNotificationList()) {
            if (note->getMessage().contains(kSimAddress))
                found << note->getTitle() + QStringLiteral(": ") + note->getMessage()
                        + QStringLiteral(" @") + note->getFiredTime().toString(Qt::ISODateWithMs);
        }
        return found;
    }

    QByteArray m_osPlain;
    QByteArray m_wirelessPlain;
    QString m_receivedImage;
    StorageFixture m_storage;
    std::unique_ptr<PeltoSimProcess> m_sim;
    FactoryTestRig m_rig;
    std::unique_ptr<main_Application> m_app;
};

void TestUpdateAfterLongRestart::initTestCase()
{
    setProgramIdentity();

    // The maker's storage on loopback: Pelto 2.0.0 (system 1.4.0, wireless 1.1.0) over 1.0.0.
    QVERIFY(m_storage.start());
    // Sizes the device keeps as they are (multiples of 4), so its image is the plain firmware.
    for (int i = 0; i < 4100; ++i)
        m_osPlain.append(char(i * 7 + 3));
    for (int i = 0; i < 3000; ++i)
        m_wirelessPlain.append(char(i * 13 + 1));
    QVERIFY(servePeltoRelease(m_storage, m_osPlain, m_wirelessPlain));

    // An outdated device with its application stopped; the first restart takes a minute.
    m_receivedImage = QDir(testRoot()).filePath(QStringLiteral("received.img"));
    m_sim = std::make_unique<PeltoSimProcess>();
    QVERIFY(m_sim->start(
        peltoOneReleaseBehind(kSerial)
        + QStringList{ QStringLiteral("--address"), kSimAddress,
                       QStringLiteral("--next-os-version"), QStringLiteral("1.4.0"),
                       QStringLiteral("--next-wireless-version"), QStringLiteral("1.1.0"),
                       QStringLiteral("--update-restart-ms"), QString::number(kSimAwayMs),
                       QStringLiteral("--update-image"), m_receivedImage }));
    m_rig.addSimulator(kSimAddress, *m_sim);

    // The product's retry timing and notice threshold; only the link maker is the rig's.
    const OrvFactorySettings settings = m_rig.settings();
    QCOMPARE(settings.reconnectDelayMs, 2000);
    QVERIFY(openMainWindow(m_app, settings));
    // The person gives the window the whole screen: the card's "Update" button lies below the
    // opening size.
    QVERIFY(fillScreen());
    QVERIFY(waitForTopBar());
}

void TestUpdateAfterLongRestart::updatesBothComponentsAcrossALongRestart()
{
    // Connected at the simulator's address, as the IP Discover dialog connects it.
    QObject *factory = m_app->engine()
                           .rootContext()
                           ->contextProperty(QStringLiteral("orvFactory"))
                           .value<QObject *>();
    QVERIFY(factory);
    QVERIFY(
        QMetaObject::invokeMethod(factory, "insertNetworkOrvDevice", Q_ARG(QString, kSimAddress)));
    QQuickItem *wifiButton = visibleItem(menu(), QStringLiteral("wifiButton"));
    QVERIFY(waitFor(
        [&] {
            return text(visibleItem(menu(), QStringLiteral("serialText")))
                == kSerial + QStringLiteral(" - ")
                && text(wifiButton) == QStringLiteral("Disconnect Wi-Fi");
        },
        30000));
    // Only the simulator's address was dialled. On a busy machine the first handshake may
    // outlast the link's own time-out while the window is still being built, and the program
    // dials again.
    QVERIFY(!m_rig.dialled.isEmpty());
    QCOMPARE(m_rig.dialled.filter(kSimAddress).size(), m_rig.dialled.size());
    const qsizetype dialledToConnect = m_rig.dialled.size();
    // A lost device is looked for at the address it reported (else at its access-point address,
    // which the rig never dials): the update starts once it has.
    OrvFactory *devices = qobject_cast<OrvFactory *>(factory);
    QVERIFY(devices);
    QVERIFY(waitFor(
        [&] {
            return devices->deviceList().size() == 1
                && devices->deviceList().first()->getIpAddress() == kSimAddress;
        },
        10000));

    // "Device Updates" offers the update; the person clicks it.
    QVERIFY(click(visibleItem(scene(), QStringLiteral("tile_Device Updates"))));
    QQuickItem *card = nullptr;
    QVERIFY(waitFor([&] { return (card = visibleItem(scene(), QStringLiteral("card_Pelto"))); },
                    10000));
    QQuickItem *update = nullptr;
    QVERIFY(waitFor(
        [&] {
            update = visibleItem(card, QStringLiteral("updateButton"));
            return text(update) == QStringLiteral("Update") && update->isEnabled();
        },
        30000));
    QVERIFY(click(update));

    // The operating system goes up first; then the device restarts and stays away.
    // On failure: whether the simulator's heartbeats went out late (its loop held) or on time
    // (the program did not take them).
    QVERIFY2(
        waitFor([&] { return uploadsFinished(*m_sim) == 1; }, 60000),
        qPrintable(QStringLiteral("heartbeats sent %1, latest %2 ms late")
                       .arg(m_sim->counters()[QStringLiteral("heartbeats_sent")].toInt())
                       .arg(m_sim->counters()[QStringLiteral("heartbeats_late_max_ms")].toInt())));
    QJsonObject upload = simStatus()[QStringLiteral("update")].toObject();
    QCOMPARE(upload[QStringLiteral("kind")].toString(), QStringLiteral("fwb"));
    QVERIFY(upload[QStringLiteral("crc_ok")].toBool());
    QCOMPARE(readFile(m_receivedImage).toHex(), m_osPlain.toHex());
    QVERIFY(waitFor([&] { return simStatus()[QStringLiteral("restarts")].toInt() == 1; }, 10000));
    QElapsedTimer away;
    away.start();
    // Every attempt from now on is a reconnection.
    const qsizetype dialledBefore = dialledToConnect;
    // The second restart is short: this test is about the first.
    QVERIFY(simOk(m_sim->command(QStringLiteral("set_state"),
                                 { { QStringLiteral("update_restart_ms"), 1000 } })));

    // While it is away the top bar still names it, as restarting, says that the program is
    // trying to reach it (beside its name: the full text, or the address where room is short),
    // and offers to stop.
    QQuickItem *attempt = nullptr;
    QVERIFY(waitFor(
        [&] {
            attempt = visibleItem(menu(), QStringLiteral("attemptText"));
            return text(attempt).endsWith(kSimAddress)
                && text(visibleItem(menu(), QStringLiteral("serialText")))
                == kSerial + QStringLiteral(" - ")
                && text(visibleItem(menu(), QStringLiteral("statusText")))
                == QStringLiteral("Restarting")
                && text(wifiButton) == QStringLiteral("Abort attempt");
        },
        30000));

    // Well past the count of failed attempts at which an address nobody answers at is told (the
    // product's 15), nothing is told: the attempts go on, and the top bar says why.
    const qsizetype toldAfter = 15;
    const bool triedOn = waitFor(
        [&] {
            return m_rig.dialled.size() - dialledBefore >= toldAfter + 3
                && visibleItem(menu(), QStringLiteral("attemptText")) != nullptr
                && text(visibleItem(menu(), QStringLiteral("statusText")))
                == QStringLiteral("Restarting")
                && text(wifiButton) == QStringLiteral("Abort attempt");
        },
        70000);
    QVERIFY2(triedOn,
             qPrintable(QStringLiteral("%1 attempts, %2 ms away, top bar \"%3\" / \"%4\"")
                            .arg(m_rig.dialled.size() - dialledBefore)
                            .arg(away.elapsed())
                            .arg(text(visibleItem(menu(), QStringLiteral("attemptText"))),
                                 text(wifiButton))));
    // The premise: the device is still away, so the retries above were refused.
    QVERIFY2(!deviceBack(1), qPrintable(QString::number(away.elapsed())));
    QCOMPARE(wifiNotices(), QStringList());
    QCOMPARE(
        visibleItem(menu(), QStringLiteral("deviceToolTip"))->property("buttonToolTip").toString(),
        QStringLiteral("The device does not answer yet: Nimbrel Lab keeps trying to connect until "
                       "it does or you abort the attempt"));
    shoot(QStringLiteral("long-restart")); // once the blinking text shows

    // The device is back after its minute; the program reconnects by itself and the row made for
    // the returning device uploads the wireless firmware.
    QTRY_VERIFY_WITH_TIMEOUT(away.elapsed() >= kAwayMs, kAwayMs);
    QVERIFY(simOk(m_sim->command(QStringLiteral("end_restart"))));
    QVERIFY(waitFor([&] { return deviceBack(1); }, 30000));
    QVERIFY(waitFor(
        [&] {
            return text(visibleItem(menu(), QStringLiteral("serialText")))
                == kSerial + QStringLiteral(" - ");
        },
        30000));
    QVERIFY(waitFor([&] { return uploadsFinished(*m_sim) == 2; }, 60000));
    upload = simStatus()[QStringLiteral("update")].toObject();
    QCOMPARE(upload[QStringLiteral("kind")].toString(), QStringLiteral("feb"));
    QVERIFY(upload[QStringLiteral("crc_ok")].toBool());
    QCOMPARE(readFile(m_receivedImage).toHex(), m_wirelessPlain.toHex());

    // After the second, short restart the device runs the new release, by its own account.
    QVERIFY(waitFor([&] { return deviceBack(2); }, 30000));
    const QJsonObject state
        = m_sim->command(QStringLiteral("get_state"))[QStringLiteral("state")].toObject();
    QCOMPARE(state[QStringLiteral("fw_version")].toString(), QStringLiteral("1.4.0"));
    QCOMPARE(state[QStringLiteral("esp_version")].toString(), QStringLiteral("1.1.0"));

    // The program finds it again by itself, at the address the person connected it at (it went
    // within a second of the first restart's reconnection, before it had told its address),
    // and the card ends the update as the person sees it.
    const auto cardText = [&](const QString &name) {
        return text(visibleItem(visibleItem(scene(), QStringLiteral("card_Pelto")), name));
    };
    const bool upToDate = waitFor(
        [&] {
            return text(visibleItem(menu(), QStringLiteral("serialText")))
                == kSerial + QStringLiteral(" - ")
                && cardText(QStringLiteral("progressText")) == QStringLiteral("DEVICE UP-TO-DATE")
                && cardText(QStringLiteral("currentFirmware"))
                == QStringLiteral("CURRENT FIRMWARE:  2.0.0");
        },
        60000);
    QVERIFY2(upToDate,
             qPrintable(
                 QStringLiteral("top bar \"%1\" / \"%2\", card \"%3\" / \"%4\", dialled %5")
                     .arg(text(visibleItem(menu(), QStringLiteral("serialText"))),
                          text(visibleItem(menu(), QStringLiteral("attemptText"))),
                          cardText(QStringLiteral("progressText")),
                          cardText(QStringLiteral("currentFirmware")),
                          m_rig.dialled.mid(m_rig.dialled.size() - 3).join(QStringLiteral(", ")))));
    QCOMPARE(m_rig.dialled.filter(kSimAddress).size(), m_rig.dialled.size());
    QCOMPARE(m_rig.redirected, 0);
    QCOMPARE(simStatus()[QStringLiteral("active_interface")].toString(), QStringLiteral("WiFi"));

    // Neither restart told the person the device is unreachable.
    QCOMPARE(wifiNotices(), QStringList());
    for (const AbstractNotification *note : ErrorHandler::instance()->getNotificationList())
        QVERIFY2(note->getTitle() != QStringLiteral("Firmware update failed"),
                 qPrintable(note->getMessage()));
}

void TestUpdateAfterLongRestart::cleanupTestCase()
{
    m_app.reset();
    m_sim.reset();
}

QTEST_MAIN(TestUpdateAfterLongRestart)
#include "tst_updateAfterLongRestart.moc"
