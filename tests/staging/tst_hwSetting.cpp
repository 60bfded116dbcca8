/*
 * Edits settings rows that write straight into memory owned by the caller, and checks the stored
 * bytes, the field state and the signals. The first tests put a bare HwSetting over a local field
 * and feed it text or a bool as an editor would. The later ones go through HwSettingsGUI, which
 * makes the tabs and their rows, to check apply, refresh, reuse by name and deletion. A row's
 * state is relative to its accepted value: equal is Unchanged, different is Changed, and a value
 * that breaks a rule is Error. Applying makes the current value the accepted one.
 */
#include "HwSettingsGUI.h"
#include "TestSupport.h"

#include <QPointer>
#include <QSignalSpy>
#include <QTest>

#include <array>
#include <cstring>

Q_DECLARE_METATYPE(HwSetting::FieldState)

namespace {

// A text field of `Width` bytes between two guard areas, so a write past either end shows.
template<int Width> struct GuardedField
{
    // Three char arrays need no padding between them, so the guards touch the field directly. A
    // stray write is seen only within 16 bytes of either end.
    std::array<char, 16> before;
    std::array<char, Width> field;
    std::array<char, 16> after;

    explicit GuardedField(const QByteArray &initial)
    {
        // Neither guard value is zero, so a terminator written one byte too far shows as well.
        before.fill('\xA5');
        after.fill('\x5A');
        field.fill('\0');
        // Copies at most Width bytes and adds no terminator: "ABCDEFGH" in a field of 8 leaves no
        // zero at all.
        std::memcpy(field.data(), initial.constData(),
                    size_t(qMin<qsizetype>(initial.size(), Width)));
    }
    QByteArray bytes() const { return QByteArray(field.data(), Width); }
    bool guardsIntact() const
    {
        for (char c : before)
            if (c != '\xA5')
                return false;
        for (char c : after)
            if (c != '\x5A')
                return false;
        return true;
    }
};

// processEvents() delivers queued calls but leaves deleteLater() pending when no event loop runs
// around it, so deferred deletions are asked for by type. They come second because a queued call
// may itself request one.
void settle()
{
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

} // namespace

class TestHwSetting : public QObject
{
    Q_OBJECT

private slots:
    // The one rule for address texts, and the bytes the record gets for them (network byte order;
    // a leading zero is decimal, never octal).
    void ipAddressRows_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("passes");
        QTest::addColumn<QByteArray>("stored");
        // Also expected for rejected texts: a bad entry leaves four zero bytes, not the address
        // that was there before.
        const QByteArray zero(4, '\0');
        // The length is given because the literal holds a zero byte; without it the array would
        // end after C0 A8.
        QTest::newRow("192.168.0.1") << "192.168.0.1" << true << QByteArray("\xC0\xA8\x00\x01", 4);
        QTest::newRow("010.1.1.1 is ten")
            << "010.1.1.1" << true << QByteArray("\x0A\x01\x01\x01", 4);
        QTest::newRow("0.0.0.0") << "0.0.0.0" << true << zero;
        QTest::newRow("255.255.255.0")
            << "255.255.255.0" << true << QByteArray("\xFF\xFF\xFF\x00", 4);
        QTest::newRow("empty") << "" << true << zero;
        QTest::newRow("three parts") << "192.168.0" << false << zero;
        QTest::newRow("256") << "1.2.3.256" << false << zero;
        QTest::newRow("empty part") << "1..2.3" << false << zero;
        // A single 0 is a valid part and 010 passes, but 00 does not.
        QTest::newRow("00") << "00.1.1.1" << false << zero;
        QTest::newRow("negative") << "-1.2.3.4" << false << zero;
        QTest::newRow("five parts") << "1.2.3.4.5" << false << zero;
        QTest::newRow("trailing dot") << "1.2.3.4." << false << zero;
        QTest::newRow("space") << " 1.2.3.4" << false << zero;
        QTest::newRow("hex") << "0x1.2.3.4" << false << zero;
    }
    void ipAddressRows()
    {
        QFETCH(QString, text);
        QFETCH(bool, passes);
        QFETCH(QByteArray, stored);

        // Bytes 4 to 7 are the address; the four on each side keep 0xEE and reveal a write outside
        // it. The alignment makes offset 4 valid for a uint32_t pointer.
        alignas(4) std::array<uint8_t, 12> record;
        record.fill(0xEE);
        const uint8_t initial[] = { 10, 0, 0, 9 };
        std::memcpy(record.data() + 4, initial, 4);
        QObject tab;
        HwSetting row(&tab, QStringLiteral("Static IP"),
                      reinterpret_cast<uint32_t *>(record.data() + 4), nullptr, nullptr);
        QCOMPARE(row.getStringValue(), QStringLiteral("10.0.0.9"));

        row.editingValueFinished(text);
        QCOMPARE(row.getFieldState(), passes ? HwSetting::Changed : HwSetting::Error);
        QCOMPARE(row.getStringValue(), text);
        QCOMPARE(QByteArray(reinterpret_cast<const char *>(record.data() + 4), 4), stored);
        QCOMPARE(QByteArray(reinterpret_cast<const char *>(record.data()), 4),
                 QByteArray(4, '\xEE'));
        QCOMPARE(QByteArray(reinterpret_cast<const char *>(record.data() + 8), 4),
                 QByteArray(4, '\xEE'));

        uint32_t value = 0;
        // Empty text is where the two differ: the row accepts it and stores zero, while the parser
        // returns false.
        QCOMPARE(HwSetting::parseIpv4(text, &value), passes && !text.isEmpty());
    }

    // Text rows write at most the field's width in bytes, never cut a character, zero-fill the
    // rest; the length check counts bytes, the password minimum characters.
    void stringRows_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("state");
        QTest::addColumn<QByteArray>("stored");
        // Pads to the full 16 bytes, so "lab" becomes 3 bytes and 13 zeros; the text may not be
        // longer than 16 bytes.
        const auto field = [](const char *utf8) {
            QByteArray b(utf8);
            return b + QByteArray(16 - b.size(), '\0');
        };
        QTest::newRow("short") << "SSID"
                               << "lab" << int(HwSetting::Changed) << field("lab");
        QTest::newRow("full width, no zero")
            << "SSID"
            << "0123456789abcdef" << int(HwSetting::Changed) << QByteArray("0123456789abcdef");
        QTest::newRow("one byte too long")
            << "SSID"
            << "0123456789abcdefg" << int(HwSetting::Error) << QByteArray("0123456789abcdef");
        QTest::newRow("8 umlauts fill 16 bytes")
            << "SSID" << QString::fromUtf8("ääääääää") << int(HwSetting::Changed)
            << QByteArray("ääääääää");
        QTest::newRow("9 umlauts are 18 bytes: cut to 8, error")
            << "SSID" << QString::fromUtf8("äääääääää") << int(HwSetting::Error)
            << QByteArray("ääääääää");
        // 15 + 2 = 17 bytes. Cutting at 16 would keep half of the last character, so 15 bytes stay
        // and one zero follows.
        QTest::newRow("cut before a two-byte character")
            << "SSID" << QString::fromUtf8("0123456789abcdeä") << int(HwSetting::Error)
            << field("0123456789abcde");
        // 13 + 4 = 17 bytes: the whole last character goes, leaving 13 bytes and three zeros.
        QTest::newRow("cut before a four-byte character")
            << "SSID" << QString::fromUtf8("0123456789abc\U0001F600") << int(HwSetting::Error)
            << field("0123456789abc");
        // An Error does not hold back the write: the seven characters are in the field all the
        // same.
        QTest::newRow("password of 7") << "Password"
                                       << "1234567" << int(HwSetting::Error) << field("1234567");
        QTest::newRow("password of 8")
            << "Password"
            << "12345678" << int(HwSetting::Changed) << field("12345678");
        QTest::newRow("password of 8 non-ASCII characters")
            << "Password" << QString::fromUtf8("ßßßßßßßß") << int(HwSetting::Changed)
            << QByteArray("ßßßßßßßß");
        // This is the text stringRows() puts in the field before it makes the row, hence
        // Unchanged.
        QTest::newRow("back to the accepted text")
            << "SSID"
            << "old" << int(HwSetting::Unchanged) << field("old");
    }
    void stringRows()
    {
        QFETCH(QString, name);
        QFETCH(QString, text);
        QFETCH(int, state);
        QFETCH(QByteArray, stored);

        GuardedField<16> record("old");
        QObject tab;
        HwSetting row(&tab, name, record.field.data(), 16, name == QLatin1String("Password"),
                      nullptr, nullptr);
        QCOMPARE(row.getStringValue(), QStringLiteral("old"));
        row.editingValueFinished(text);
        QCOMPARE(int(row.getFieldState()), state);
        QCOMPARE(record.bytes(), stored);
        QVERIFY(record.guardsIntact());
        // What the field now holds reads back within the field, terminator or not.
        row.setGuiValues();
        // qstrnlen stops at the first zero or after 16 bytes, so a full field compares all 16 and
        // the one cut to 13 compares 13.
        QCOMPARE(row.getStringValue().toUtf8(),
                 QByteArray(stored.constData(), qstrnlen(stored.constData(), 16)));
    }

    void fullFieldReadsWithinItsWidth()
    {
        // With all eight bytes used, a reader looking for a terminator would run on into the guard
        // and return more than eight characters.
        GuardedField<8> record("ABCDEFGH");
        QObject tab;
        HwSetting row(&tab, QStringLiteral("Name"), record.field.data(), 8, false, nullptr,
                      nullptr);
        QCOMPARE(row.getStringValue(), QStringLiteral("ABCDEFGH"));
    }

    void untouchedEmptyPasswordStaysUnchanged()
    {
        GuardedField<64> record("");
        QObject tab;
        HwSetting row(&tab, QStringLiteral("Password"), record.field.data(), 64, true, nullptr,
                      nullptr);
        // Empty is shorter than the password minimum, but it equals the accepted value, and that
        // decides the state.
        row.editingValueFinished(QString());
        QCOMPARE(row.getFieldState(), HwSetting::Unchanged);
    }

    void typingBackReturnsToUnchanged()
    {
        GuardedField<16> record("lab");
        QObject tab;
        HwSetting row(&tab, QStringLiteral("SSID"), record.field.data(), 16, false, nullptr,
                      nullptr);
        QSignalSpy pending(&row, &HwSetting::ValuePendingChanged);
        QSignalSpy states(&row, &HwSetting::FieldStateChanged);
        row.editingTextChanged(QStringLiteral("labs"));
        QVERIFY(row.hasPending());
        row.editingTextChanged(QStringLiteral("lab"));
        QCOMPARE(row.getFieldState(), HwSetting::Unchanged);
        // One emission for leaving the accepted text and one for coming back; the spies were made
        // after the row, so nothing from its construction counts.
        QCOMPARE(pending.count(), 2);
        QCOMPARE(states.count(), 2);
        QCOMPARE(record.bytes(), QByteArray("lab") + QByteArray(13, '\0'));
    }

    void boolRowToggledTwiceIsUnchanged()
    {
        uint8_t field = 0;
        QObject tab;
        HwSetting row(&tab, QStringLiteral("Hidden SSID"), &field, nullptr, nullptr);
        QSignalSpy pending(&row, &HwSetting::ValuePendingChanged);
        QSignalSpy values(&row, &HwSetting::ValueChanged);
        row.boolValueUpdated(true);
        QCOMPARE(field, 1);
        QCOMPARE(row.getFieldState(), HwSetting::Changed);
        QCOMPARE(row.property("boolPosition").toInt(), 1);
        row.boolValueUpdated(false);
        QCOMPARE(field, 0);
        QCOMPARE(row.getFieldState(), HwSetting::Unchanged);
        QCOMPARE(pending.count(), 2);
        // Both toggles reached the field, yet neither emitted ValueChanged.
        QCOMPARE(values.count(), 0);
    }

    // A validator's verdict overrides the type check; siblings are re-validated on every keystroke.
    void siblingsAreRevalidated()
    {
        alignas(4) std::array<uint32_t, 2> fields{};
        QObject tab;
        // Passed to both rows as their owner, which is what makes the validator's static_cast to
        // Group valid.
        struct Group : QObject
        {
            QList<HwSetting *> rows;
        } group;
        // A filled row passes; an empty one passes only while every row in the group is empty. The
        // error text is set only on failure.
        const HwSettingValidator allOrNone
            = [](QObject *owner, HwSetting *row, std::string *error) {
                  const auto *g = static_cast<Group *>(owner);
                  if (!row->getStringValue().isEmpty())
                      return true;
                  for (const HwSetting *r : g->rows)
                      if (!r->getStringValue().isEmpty()) {
                          *error = "all or none";
                          return false;
                      }
                  return true;
              };
        HwSetting a(&tab, QStringLiteral("A"), &fields[0], allOrNone, &group);
        HwSetting b(&tab, QStringLiteral("B"), &fields[1], allOrNone, &group);
        // Filled once both rows exist; a validator call before this finds no rows and passes.
        group.rows = { &a, &b };
        a.setSiblings(group.rows);
        b.setSiblings(group.rows);
        a.editingTextChanged(QStringLiteral("1.2.3.4"));
        QCOMPARE(a.getFieldState(), HwSetting::Changed);
        // b was never edited: it is still empty while a now holds an address, so the re-check
        // triggered by a's edit fails it.
        QCOMPARE(b.getFieldState(), HwSetting::Error);
        a.editingTextChanged(QString());
        QCOMPARE(a.getFieldState(), HwSetting::Unchanged);
        QCOMPARE(b.getFieldState(), HwSetting::Unchanged);
    }

    // Apply and Refresh: the tab relays its number, then its rows settle (queued, after the
    // relayed signal has been handled).
    void tabApplyAndRefresh()
    {
        GuardedField<16> record("lab");
        QObject owner;
        HwSettingsGUI gui(&owner);
        QCOMPARE(gui.addTab("First"), 0);
        // Working on the second tab makes the expected number 1, so a signal that carried 0 would
        // fail the checks below.
        const int t = gui.addTab("Second");
        QCOMPARE(t, 1);
        HwSetting *row = gui.addString(t, "SSID", record.field.data(), 16, false, nullptr, nullptr);
        QVERIFY(row);
        HwSettingsTab *tab = gui.tab(t);
        QSignalSpy apply(&gui, &HwSettingsGUI::Apply);
        QSignalSpy refresh(&gui, &HwSettingsGUI::Refresh);
        QSignalSpy pending(tab, &HwSettingsTab::PendingStateChanged);

        row->editingTextChanged(QStringLiteral("office"));
        QVERIFY(tab->hasPendingChanges());
        QVERIFY(!tab->hasValueErrors());
        QVERIFY(pending.count() > 0);
        bool pendingWhenApplied = false;
        // Records the state at the moment Apply is handled: a handler must still find the row
        // pending, so the rows may settle only afterwards.
        connect(&gui, &HwSettingsGUI::Apply, this, [&] { pendingWhenApplied = row->hasPending(); });
        tab->applySettings();
        QCOMPARE(apply.count(), 1);
        QCOMPARE(apply.first().first().toInt(), t);
        QVERIFY(pendingWhenApplied);
        QTRY_VERIFY_WITH_TIMEOUT(!row->hasPending(), nimbrel::test::scaled(5000));
        QVERIFY(!tab->hasPendingChanges());

        // "office" has been applied by now, so refresh has to bring back that text and not the
        // original "lab".
        row->editingTextChanged(QStringLiteral("x"));
        tab->refresh();
        QCOMPARE(refresh.count(), 1);
        QCOMPARE(refresh.first().first().toInt(), t);
        QTRY_COMPARE_WITH_TIMEOUT(row->getStringValue(), QStringLiteral("office"),
                                  nimbrel::test::scaled(5000));
        QCOMPARE(row->getFieldState(), HwSetting::Unchanged);
    }

    void addTabReusesByName()
    {
        QObject owner;
        HwSettingsGUI gui(&owner);
        QSignalSpy tabs(&gui, &HwSettingsGUI::TabsChanged);
        QCOMPARE(gui.addTab("Pelto"), 0);
        QCOMPARE(gui.addTab("Other"), 1);
        QCOMPARE(gui.addTab("Pelto"), 0);
        QCOMPARE(gui.addTab("pelto"), 2);
        QCOMPARE(gui.property("settingsTabs").value<SettingsTabsList>().size(), 3);
        // Four calls but three signals, as many as there are tabs.
        QCOMPARE(tabs.count(), 3);
        uint8_t b = 0;
        // Valid indexes are 0 to 2 here; 3 and -1 return null.
        QVERIFY(!gui.addBool(3, "x", &b, nullptr, nullptr));
        QVERIFY(!gui.addSection(-1, "x"));
        QCOMPARE(gui.tab(0)->getSettingsList().size(), 0);
    }

    // A rebuilt tab does not keep its old rows alive, and rows in error go with them.
    void rebuiltTabDeletesItsRows()
    {
        QObject owner;
        HwSettingsGUI gui(&owner);
        alignas(4) uint32_t address = 0;
        int t = gui.addTab("Pelto");
        // QPointer turns null when its object is deleted, which is how the end of the test sees
        // that the rows are gone.
        QPointer<HwSetting> section = gui.addSection(t, "General settings");
        QPointer<HwSetting> row = gui.addIpAddress(t, "Static IP", &address, nullptr, nullptr);
        row->editingTextChanged(QStringLiteral("1.2.3"));
        HwSettingsTab *tab = gui.tab(t);
        QVERIFY(tab->hasValueErrors());
        QSignalSpy errors(tab, &HwSettingsTab::ValueErrorStateChanged);

        // The same name gives the same tab back, emptied. Its list and error state are clear at
        // once, while the old rows may live until settle() runs the deferred deletions.
        QCOMPARE(gui.addTab("Pelto"), t);
        QVERIFY(tab->getSettingsList().isEmpty());
        QVERIFY(!tab->hasValueErrors());
        QVERIFY(errors.count() > 0);
        settle();
        QVERIFY(section.isNull());
        QVERIFY(row.isNull());
        QCOMPARE(tab->children().size(), 0);

        // From deleteAllTabs() on, the raw `tab` pointer must not be used; only this guarded one
        // can tell that the tab is gone.
        QPointer<HwSettingsTab> gone = tab;
        gui.deleteAllTabs();
        settle();
        QVERIFY(gone.isNull());
    }
};

QTEST_GUILESS_MAIN(TestHwSetting)
#include "tst_hwSetting.moc"
