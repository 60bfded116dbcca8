/*
 * Runs the Pelto settings back end and its settings tab against a fake USB link, with no real
 * device. Each test builds a Rig, which connects a Pelto over the fake link and hands it to
 * HardwareSettings; opening the screen makes the back end send its queries, and the test injects
 * the replies that fill the rows. Tests then edit rows, apply, refresh or swap the device, and
 * judge the outcome by the frames the link recorded and by the state of the rows. The link's list
 * of sent frames grows through a test, so a test that looks at later traffic notes its size first
 * and reads from there.
 */
#include "DatalinkCommChannel.h"
#include "ErrorHandler.h"
#include "FakeDataLink.h"
#include "HardwareSettings.h"
#include "HwSettingsGUI.h"
#include "Pelto.h"
#include "PeltoSettings.h"
#include "TestSupport.h"
#include "WifiSettingsRows.h"

#include <QPointer>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTest>
#include <QtEndian>

#include <memory>

using namespace nimbrel::test;

namespace {

// Builds a reply with a five-byte header: total length and code as little-endian 16-bit values,
// then the response byte. The length counts the header too, so a three-byte state for code 97
// starts 08 00 61 00.
QByteArray controlReply(quint16 code, quint8 response, const QByteArray &payload)
{
    QByteArray m(5, '\0');
    qToLittleEndian<quint16>(quint16(5 + payload.size()), m.data());
    qToLittleEndian<quint16>(code, m.data() + 2);
    m[4] = char(response);
    return m + payload;
}

// The Wi-Fi codes (96..105) of the channel-1 requests a link carried from `from` on, with their
// payloads.
struct Request
{
    int code;
    QByteArray payload;
};
// `from` indexes all frames sent, not the filtered result, so a mark must be taken from
// link.sent.size(). In a sent frame the code sits at offset 8 and the payload starts at 11; a
// frame of exactly 11 bytes gives an empty payload, a shorter one is skipped.
QList<Request> wifiRequests(const FakeDataLink &link, qsizetype from = 0)
{
    QList<Request> out;
    for (qsizetype i = from; i < link.sent.size(); ++i) {
        const QByteArray &frame = link.sent[i].frame;
        if (link.sent[i].channel != 1 || frame.size() < 11)
            continue;
        const int code = qFromLittleEndian<quint16>(frame.constData() + 8);
        if (code >= 96 && code <= 105)
            out.append({ code, frame.mid(11) });
    }
    return out;
}
QList<int> codesOf(const QList<Request> &requests)
{
    QList<int> codes;
    for (const Request &r : requests)
        codes << r.code;
    return codes;
}

// Random filler makes a lost or shifted byte show up when whole records are compared. Only the
// fields the tests read by value are fixed.
QByteArray randomRecord()
{
    QByteArray record(404, '\0');
    for (char &c : record)
        c = char(QRandomGenerator::global()->bounded(256));
    // The explicit length 8 keeps the zero byte and the four bytes behind it. Those bytes are not
    // text, so a name read past its zero would no longer equal "Lab".
    record.replace(0, 8, QByteArray("Lab\0\xF1\xF2\xF3\xF4", 8));
    // The hidden SSID flag starts at 0, so that toggling its row must give 1.
    record[239] = 0;
    record.replace(308, 4, QByteArray("\xC0\xA8\x00\x01", 4)); // 192.168.0.1
    record.replace(324, 4, QByteArray("\xFF\xFF\xFF\x00", 4));
    record.replace(340, 4, QByteArray("\xC0\xA8\x00\xFE", 4));
    return record;
}

// A Pelto (identified, connected) on a fake link, and the settings back end for it.
struct Rig
{
    // Members are destroyed in reverse order: hardware first, then the Pelto, then the generic
    // device it was built from. Keep this order when adding members.
    std::unique_ptr<OrvDevice> generic
        = std::make_unique<OrvDevice>(static_cast<QObject *>(nullptr));
    FakeDataLink *link = new FakeDataLink(AbstractDataLink::USB);
    std::unique_ptr<Pelto> pelto;
    HardwareSettings hardware{ nullptr };

    Rig()
    {
        generic->addDatalink(link);
        QMetaObject::invokeMethod(
            generic.get(), "setDeviceInfo", Qt::DirectConnection,
            Q_ARG(QString, QStringLiteral("PX0001")), Q_ARG(dlComm::Type, dlComm::Type(1)),
            Q_ARG(AbstractDataLink::LinkType, AbstractDataLink::USB), Q_ARG(int32_t, 0));
        pelto = std::make_unique<Pelto>(generic.get());
        // An hour, here and in the link timings below, is meant to outlast any test, so that
        // periodic traffic does not mix with the requests being checked.
        pelto->setPollInterval(3600 * 1000);
        auto *manager = pelto->property("datalinkManager").value<DatalinkManager *>();
        manager->setTimings({ 3600 * 1000, 3600 * 1000, 3600 * 1000 });
        pelto->setActiveDatalinkUsb();
        manager->handleSetActiveDatalinkReceived(AbstractDataLink::USB, true);
        // Lets events queued by the connection run before the record of sent frames is cleared;
        // otherwise their frames could land among those the test counts.
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        link->sent.clear();
        // Comes after the clear, so whatever the back end sends from its creation on is kept.
        hardware.setOrvDevice(pelto.get());
    }
    ~Rig()
    {
        // Detaches the device while the Pelto still lives, then runs the pending deleteLater
        // calls, since no event loop may turn again before the members go.
        hardware.setOrvDevice(nullptr);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    PeltoSettings *settings() const
    {
        // Null when there is no back end or when it is of another type.
        return qobject_cast<PeltoSettings *>(hardware.deviceSettings());
    }
    HwSettingsGUI *gui() const { return hardware.settingsGui(); }
    void answer(quint16 code, quint8 response, const QByteArray &payload)
    {
        link->injectFrame(1, controlReply(code, response, payload));
    }
    // Answers the three queries in the order they are sent. The power travels as a little-endian
    // 32-bit value, so 12 becomes 0C 00 00 00.
    void answerAll(const QByteArray &record, const QByteArray &state, qint32 power = 12)
    {
        QByteArray p(4, '\0');
        qToLittleEndian<qint32>(power, p.data());
        answer(99, 2, record);
        answer(97, 2, state);
        answer(105, 2, p);
    }
    // Shows the screen (which queries the device) and answers.
    HwSettingsTab *open(const QByteArray &record, const QByteArray &state)
    {
        gui()->setVisibility(true);
        // Counts from the first frame sent, so the wait is only meaningful for the first opening
        // in a rig; later the three old requests would satisfy it at once. On time-out the result
        // is null, which callers check.
        if (!QTest::qWaitFor([this] { return wifiRequests(*link).size() >= 3; }, scaled(5000)))
            return nullptr;
        answerAll(record, state);
        return gui()->tab(settings()->wifiTab());
    }
};

} // namespace

class TestPeltoSettings : public QObject
{
    Q_OBJECT

private slots:
    // Runs after every test and data row. The error handler is one shared instance, so a warning
    // left behind would break the test that expects to start with none.
    void cleanup()
    {
        ErrorHandler::instance()->clearNotifications();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // The rows show the record as the layout has it: texts up to their zero byte, addresses in
    // network byte order, the state bytes in their places.
    void tabShowsTheRecords()
    {
        Rig rig;
        QVERIFY(rig.settings());
        const QByteArray record = randomRecord();
        HwSettingsTab *tab = rig.open(record, QByteArray("\x01\x00\x01", 3));
        QVERIFY(tab);
        QCOMPARE(codesOf(wifiRequests(*rig.link)), (QList<int>{ 99, 97, 105 }));
        QCOMPARE(tab->getName(), QStringLiteral("Pelto"));
        QCOMPARE(tab->getSettingsList().size(), 16);
        QCOMPARE(row(tab, NameRow)->getStringValue(), QStringLiteral("Lab"));
        QCOMPARE(row(tab, StaticIpRow)->getStringValue(), QStringLiteral("192.168.0.1"));
        QCOMPARE(row(tab, SubnetMaskRow)->getStringValue(), QStringLiteral("255.255.255.0"));
        QCOMPARE(row(tab, GatewayRow)->getStringValue(), QStringLiteral("192.168.0.254"));
        QCOMPARE(row(tab, WifiEnabledRow)->property("boolPosition").toInt(), 1);
        QCOMPARE(row(tab, AccessPointEnabledRow)->property("boolPosition").toInt(), 0);
        QCOMPARE(row(tab, StationEnabledRow)->property("boolPosition").toInt(), 1);
        QCOMPARE(row(tab, HiddenSsidRow)->getName(), QStringLiteral("Hidden SSID"));
        QVERIFY(row(tab, StationPasswordRow)->property("isPassword").toBool());
        QCOMPARE(rig.settings()->transmitPower(), 12);
        // The whole record is compared, including bytes no row shows, because apply sends all of
        // it back and must not alter what the user did not edit.
        QCOMPARE(
            QByteArray(
                reinterpret_cast<const char *>(rig.settings()->settingsRecord().bytes.data()), 404),
            record);
    }

    // Apply sends the whole record only when a record row changed, the state only when a state
    // row changed, and always asks for the settings after.
    void applySendsWhatChanged_data()
    {
        // The expected codes are in sending order: record (98), state (96), then the new query
        // (99).
        QTest::addColumn<QList<int>>("edits"); // rows toggled (Bool) or edited (others)
        QTest::addColumn<QList<int>>("codes");
        QTest::newRow("hidden SSID only") << QList<int>{ HiddenSsidRow } << QList<int>{ 98, 99 };
        QTest::newRow("Wi-Fi enabled only") << QList<int>{ WifiEnabledRow } << QList<int>{ 96, 99 };
        QTest::newRow("static IP and access point")
            << QList<int>{ StaticIpRow, AccessPointEnabledRow } << QList<int>{ 98, 96, 99 };
        QTest::newRow("nothing") << QList<int>{} << QList<int>{ 99 };
    }
    void applySendsWhatChanged()
    {
        QFETCH(QList<int>, edits);
        QFETCH(QList<int>, codes);
        Rig rig;
        const QByteArray record = randomRecord();
        const QByteArray state("\x01\x00\x01", 3);
        HwSettingsTab *tab = rig.open(record, state);
        QVERIFY(tab);
        QByteArray expectedRecord = record;
        QByteArray expectedState = state;
        for (int index : edits) {
            // Bool rows are flipped from their present position; any other row gets the same
            // address text, so only address rows fit in the edits list.
            HwSetting *r = row(tab, index);
            if (r->property("type").toInt() == HwSetting::Bool) {
                r->boolValueUpdated(!r->property("boolPosition").toBool());
            } else {
                r->editingTextChanged(QStringLiteral("10.1.2.3"));
            }
        }
        if (edits.contains(HiddenSsidRow))
            expectedRecord[239] = 1;
        if (edits.contains(StaticIpRow))
            expectedRecord.replace(308, 4, QByteArray("\x0A\x01\x02\x03", 4));
        // The state starts as 01 00 01: switching Wi-Fi off gives 00 00 01, switching the access
        // point on gives 01 01 01.
        if (edits.contains(WifiEnabledRow))
            expectedState[0] = 0;
        if (edits.contains(AccessPointEnabledRow))
            expectedState[1] = 1;
        QCOMPARE(tab->hasPendingChanges(), !edits.isEmpty());

        const qsizetype mark = rig.link->sent.size();
        tab->applySettings();
        // The full list is compared, so a record or state sent without need fails the row as
        // surely as a missing one.
        QTRY_COMPARE_WITH_TIMEOUT(codesOf(wifiRequests(*rig.link, mark)), codes, scaled(5000));
        for (const Request &r : wifiRequests(*rig.link, mark)) {
            if (r.code == 98)
                QCOMPARE(r.payload, expectedRecord);
            if (r.code == 96)
                QCOMPARE(r.payload, expectedState);
        }
        // The test injects no reply after applying, so the pending marks must clear without one.
        QTRY_VERIFY_WITH_TIMEOUT(!tab->hasPendingChanges(), scaled(5000));
    }

    // One lost reply: the next query still goes out once the answers are overdue, and at once
    // when the user refreshes.
    void lostReplyDoesNotDeafen_data()
    {
        QTest::addColumn<bool>("byRefresh");
        QTest::newRow("time-out") << false;
        QTest::newRow("refresh") << true;
    }
    void lostReplyDoesNotDeafen()
    {
        QFETCH(bool, byRefresh);
        Rig rig;
        HwSettingsTab *tab = rig.open(randomRecord(), QByteArray("\x01\x00\x01", 3));
        QVERIFY(tab);
        // In the refresh row the time-out is an hour, so only the refresh can release the query;
        // in the other row it is short enough to wait out.
        rig.settings()->setQueryTimeoutMs(byRefresh ? 3600 * 1000 : scaled(300));

        qsizetype mark = rig.link->sent.size();
        rig.settings()->querySettings(-1);
        QTRY_COMPARE_WITH_TIMEOUT(codesOf(wifiRequests(*rig.link, mark)),
                                  (QList<int>{ 99, 97, 105 }), scaled(5000));
        rig.answer(99, 2, randomRecord());
        rig.answer(105, 2, QByteArray(4, '\0')); // 97 never answered

        mark = rig.link->sent.size();
        rig.settings()->querySettings(-1); // still waiting: nothing goes out
        QCoreApplication::processEvents();
        QCOMPARE(codesOf(wifiRequests(*rig.link, mark)), QList<int>{});

        if (byRefresh) {
            tab->refresh();
        } else {
            // Longer than the 300 set above, so the unanswered query is overdue by the time the
            // next one is asked.
            QTest::qWait(scaled(400));
            rig.settings()->querySettings(-1);
        }
        QTRY_COMPARE_WITH_TIMEOUT(codesOf(wifiRequests(*rig.link, mark)),
                                  (QList<int>{ 99, 97, 105 }), scaled(5000));
        QSignalSpy rebuilt(tab, &HwSettingsTab::SettingsChanged);
        // The state is now all zero, so the Wi-Fi row must go from 1 to 0, which proves the new
        // answers reached the tab.
        rig.answerAll(randomRecord(), QByteArray("\x00\x00\x00", 3));
        QVERIFY(rebuilt.count() > 0);
        QCOMPARE(row(tab, WifiEnabledRow)->property("boolPosition").toInt(), 0);
    }

    // A failed answer warns and the tab is built from what was held before.
    void failedAnswerWarns()
    {
        Rig rig;
        HwSettingsTab *tab = rig.open(randomRecord(), QByteArray("\x01\x01\x00", 3));
        QVERIFY(tab);
        QCOMPARE(ErrorHandler::instance()->getNotificationCount(), 0u);
        rig.settings()->querySettings(-1);
        // Six is three requests from opening plus three from this query.
        QTRY_COMPARE_WITH_TIMEOUT(codesOf(wifiRequests(*rig.link)).size(), 6, scaled(5000));
        QSignalSpy rebuilt(tab, &HwSettingsTab::SettingsChanged);
        rig.answer(99, 2, randomRecord());
        // The failed answer carries zeros while the held state has the access point on. The row
        // still showing 1 below proves the payload was not taken over.
        rig.answer(97, 4, QByteArray(3, '\0'));
        rig.answer(105, 2, QByteArray(4, '\0'));
        QVERIFY(rebuilt.count() > 0);
        QCOMPARE(row(tab, AccessPointEnabledRow)->property("boolPosition").toInt(), 1);
        const auto list = ErrorHandler::instance()->getNotificationList();
        QCOMPARE(list.size(), 1);
        QCOMPARE(list.first()->property("title").toString(),
                 QStringLiteral("Retrieve data failed"));
        QCOMPARE(list.first()->property("message").toString(),
                 QStringLiteral("Could not retrieve current settings from Pelto"));
    }

    // Static addressing needs all three addresses or none.
    void staticAddressesAllOrNone()
    {
        Rig rig;
        QByteArray record = randomRecord();
        // Clears bytes 308 to 355, which cover the three address fields at 308, 324 and 340. A
        // zero address shows as empty text.
        record.replace(308, 48, QByteArray(48, '\0'));
        HwSettingsTab *tab = rig.open(record, QByteArray("\x01\x00\x01", 3));
        QVERIFY(tab);
        HwSetting *ip = row(tab, StaticIpRow);
        HwSetting *mask = row(tab, SubnetMaskRow);
        HwSetting *gateway = row(tab, GatewayRow);
        QCOMPARE(ip->getStringValue(), QString());
        ip->editingTextChanged(QStringLiteral("192.168.0.7"));
        QCOMPARE(ip->getFieldState(), HwSetting::Changed);
        // One address filled in puts the error on the two still empty, not on the one edited.
        QCOMPARE(mask->getFieldState(), HwSetting::Error);
        QCOMPARE(gateway->getFieldState(), HwSetting::Error);
        QVERIFY(tab->hasValueErrors());
        mask->editingTextChanged(QStringLiteral("255.255.255.0"));
        gateway->editingTextChanged(QStringLiteral("192.168.0.1"));
        QVERIFY(!tab->hasValueErrors());
        for (HwSetting *r : { gateway, mask, ip })
            r->editingTextChanged(QString());
        QVERIFY(!tab->hasValueErrors());
        // Empty is what the record held, so going back to it leaves nothing to apply.
        QVERIFY(!tab->hasPendingChanges());
    }

    // Another family leaves the back end and its tab; no device takes both away.
    void deviceChanges()
    {
        Rig rig;
        HwSettingsTab *tab = rig.open(randomRecord(), QByteArray("\x01\x00\x01", 3));
        QVERIFY(tab);
        QPointer<DeviceSettings> backEnd = rig.hardware.deviceSettings();
        // Declared after the rig and so destroyed before it; the hardware settings must let go of
        // it first, which the null device below does.
        OrvDevice halvex(static_cast<QObject *>(nullptr));
        QMetaObject::invokeMethod(
            &halvex, "setDeviceInfo", Qt::DirectConnection,
            Q_ARG(QString, QStringLiteral("HX0001")), Q_ARG(dlComm::Type, dlComm::Type(2)),
            Q_ARG(AbstractDataLink::LinkType, AbstractDataLink::USB), Q_ARG(int32_t, 0));
        QCOMPARE(halvex.getDeviceType(), OrvDevice::Halvex);
        rig.hardware.setOrvDevice(&halvex);
        QCoreApplication::processEvents();
        QCOMPARE(rig.hardware.deviceSettings(), backEnd.data());
        QCOMPARE(rig.gui()->tab(0), tab);

        // A QPointer turns null when its object is destroyed, so it can be waited on where a plain
        // pointer would dangle.
        QPointer<HwSettingsTab> gone = tab;
        rig.hardware.setOrvDevice(nullptr);
        QTRY_VERIFY_WITH_TIMEOUT(backEnd.isNull(), scaled(5000));
        QTRY_VERIFY_WITH_TIMEOUT(gone.isNull(), scaled(5000));
        QVERIFY(!rig.gui()->tab(0));
    }

    // A back end replaced by the next one takes only its own tab: the new back end's tab, built
    // before the old one is gone, stays with its rows.
    void replacedBackEndLeavesTheNewTab()
    {
        Rig rig;
        QVERIFY(rig.open(randomRecord(), QByteArray("\x01\x00\x01", 3)));
        QPointer<DeviceSettings> old = rig.hardware.deviceSettings();
        // Setting the same Pelto again still creates a new back end, while the old one may live
        // until its deletion is processed.
        rig.hardware.setOrvDevice(rig.pelto.get());
        PeltoSettings *next = rig.settings();
        QVERIFY(next && next != old);
        ControlChannel::WifiSettings record;
        record.bytes[0] = 'N';
        // The answers are handed straight to the new back end, so its tab is built now, without
        // waiting for link traffic.
        next->wifiSettingsReceived(ControlChannel::Answer, record);
        next->wifiStateReceived(ControlChannel::Answer, {});
        next->wifiTxPowerReceived(ControlChannel::Answer, 0);
        QPointer<HwSettingsTab> tab = rig.gui()->tab(next->wifiTab());
        QVERIFY(tab);
        QPointer<HwSetting> name = row(tab, NameRow);
        QCOMPARE(name->getStringValue(), QStringLiteral("N"));
        QTRY_VERIFY_WITH_TIMEOUT(old.isNull(), scaled(5000));
        // Runs whatever the old back end's removal left queued, deletions included, so that a late
        // removal of the wrong tab would show in the checks below.
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(tab);
        QVERIFY(name);
        QCOMPARE(rig.gui()->tab(next->wifiTab()), tab.data());
    }
};

// Runs under a QCoreApplication, so nothing here may need widgets or a window.
QTEST_GUILESS_MAIN(TestPeltoSettings)
#include "tst_peltoSettings.moc"
