// Log entries: what they take from a local file's metadata and from a device file's name, and
// what happens to the user's files when an entry removes, renames or converts them.
// Oracles: the logs come from tests/fixtures/zlf_generator.py; MAT files are read with h5py.

#include "LogParser.h"
#include "OrvDeviceLogEntry.h"
#include "TestSupport.h"
#include "Trash.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QSignalSpy>
#include <QTest>

#include <memory>

using nimbrel::test::runProcess;

namespace {

const QString kSerial = QStringLiteral("PT-0042");
const QString kName = QStringLiteral("log[12]_Pump_Test_A1_2024-03-05_14-07-09.zlf");

// Writes a small log with these metadata pairs (none: a legacy log) and returns its path.
QString makeLog(const QString &name, const QStringList &pairs)
{
    const QString path = QDir(nimbrel::test::testRoot()).filePath(name);
    const auto result
        = runProcess(nimbrel::test::python(),
                     QStringList{ nimbrel::test::fixturePath(QStringLiteral("zlf_generator.py")),
                                  QStringLiteral("--log"), path }
                         + pairs);
    if (!result.finished || result.exitCode != 0)
        qFatal("log generator failed: %s", result.err.constData());
    return path;
}

// The same log, written once per run: a table's rows copy it instead of running the generator.
QString copyOfLog(const QString &name, const QStringList &pairs)
{
    static QHash<QStringList, QString> made;
    QString &source = made[pairs];
    if (source.isEmpty())
        source = makeLog(QStringLiteral("made-%1.zlf").arg(made.size()), pairs);
    const QString path = QDir(nimbrel::test::testRoot()).filePath(name);
    QFile::remove(path);
    if (!QFile::copy(source, path))
        qFatal("cannot copy %s", qPrintable(source));
    return path;
}

QStringList fullMetadata(const QString &serial)
{
    return { QStringLiteral("serial=") + serial, QStringLiteral("logCount=7"),
             QStringLiteral("Date=2026-12-10"), QStringLiteral("Time=12:30:05"),
             QStringLiteral("fileName=log[7]_Rig_2026-12-10_12-30-05") };
}

class FakeTrash : public platform::Trash
{
public:
    bool moveToTrash(const QString &path, QString *error) override
    {
        calls << path;
        if (refuse) {
            *error = QStringLiteral("refused by the test");
            return false;
        }
        return QFile::remove(path);
    }
    bool refuse = false;
    QStringList calls;
};

} // namespace

class TestLogEntry : public QObject
{
    Q_OBJECT

private slots:
    void fromLocalFile_data();
    void fromLocalFile();
    void fromDeviceFile_data();
    void fromDeviceFile();
    void attachLocalFile_data();
    void attachLocalFile();
    void recheckLocalCopy_data();
    void recheckLocalCopy();
    void fileSize_data();
    void fileSize();
    void removeLocalFile_data();
    void removeLocalFile();
    void renameRefusesPaths_data();
    void renameRefusesPaths();
    void oneConversionAtATime();
};

void TestLogEntry::fromLocalFile_data()
{
    // "empty file" for a file of size 0, "unreadable" for one that is no log at all
    QTest::addColumn<QStringList>("metadata");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<int>("counter");
    QTest::addColumn<QDateTime>("created");
    QTest::addColumn<QString>("deviceFileName");

    const QDateTime fromMetadata(QDate(2026, 12, 10), QTime(12, 30, 5));
    const QDateTime fromName(QDate(2024, 3, 5), QTime(14, 7, 9));
    QTest::newRow("metadata, same serial")
        << fullMetadata(kSerial) << true << true << 7 << fromMetadata
        << QStringLiteral("log[7]_Rig_2026-12-10_12-30-05.zlf");
    QTest::newRow("serial differs in case")
        << fullMetadata(QStringLiteral("pt-0042")) << false << true << 7 << fromMetadata
        << QStringLiteral("log[7]_Rig_2026-12-10_12-30-05.zlf");
    QStringList noTime = fullMetadata(kSerial);
    noTime.removeAt(3);
    QTest::newRow("no Time: the name tells") << noTime << true << false << 12 << fromName << kName;
    QTest::newRow("legacy: the name tells")
        << QStringList() << true << false << 12 << fromName << kName;
    // A header that does not say whose log it is: a damaged copy under its own name, shown (and
    // deletable) like an unreadable one rather than hidden.
    QStringList noSerial = fullMetadata(kSerial);
    noSerial.removeAt(0);
    QTest::newRow("no serial: damaged, the name tells")
        << noSerial << true << false << 12 << fromName << kName;
    QTest::newRow("empty serial: damaged, the name tells")
        << QStringList(noSerial) + QStringList{ QStringLiteral("serial=") } << true << false << 12
        << fromName << kName;
    // One that does not say which log it is: the log under the file's own name, read as sound.
    QStringList noLogName = fullMetadata(kSerial);
    noLogName.removeLast();
    QTest::newRow("no log name: this log, under its own name")
        << noLogName << true << true << 7 << fromMetadata << kName;
    QTest::newRow("empty log name: this log, under its own name")
        << QStringList(noLogName) + QStringList{ QStringLiteral("fileName=") } << true << true << 7
        << fromMetadata << kName;
    QTest::newRow("unreadable: damaged, the name tells")
        << QStringList{ QStringLiteral("unreadable") } << true << false << 12 << fromName << kName;
    QTest::newRow("empty file") << QStringList{ QStringLiteral("empty file") } << true << true << 0
                                << QDateTime() << QString();
}

void TestLogEntry::fromLocalFile()
{
    QFETCH(QStringList, metadata);
    QDir(nimbrel::test::testRoot()).mkpath(QStringLiteral("lib"));
    QString path;
    if (metadata == QStringList{ QStringLiteral("empty file") }
        || metadata == QStringList{ QStringLiteral("unreadable") }) {
        path = QDir(nimbrel::test::testRoot()).filePath(QStringLiteral("lib/") + kName);
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        if (metadata.first() == QLatin1String("unreadable"))
            QVERIFY(file.write(QByteArray(4096, 'x')) == 4096);
    } else {
        path = makeLog(QStringLiteral("lib/") + kName, metadata);
    }
    OrvDeviceLogEntry entry(nullptr, kSerial, path);
    QTEST(entry.accepted(), "accepted");
    QTEST(entry.isLocalFileValid(), "valid");
    QTEST(entry.logCounter(), "counter");
    QTEST(entry.createDate(), "created");
    QTEST(entry.deviceFileName(), "deviceFileName");
    QCOMPARE(entry.localFileUrl(), QUrl::fromLocalFile(path));
}

void TestLogEntry::fromDeviceFile_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<qint64>("size");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<int>("counter");
    QTest::addColumn<QDateTime>("created");
    QTest::addColumn<QString>("modelName");

    QTest::newRow("written example")
        << kName << qint64(5000) << true << 12 << QDateTime(QDate(2024, 3, 5), QTime(14, 7, 9))
        << QStringLiteral("Pump Test");
    QTest::newRow("size 0") << kName << qint64(0) << false << 12
                            << QDateTime(QDate(2024, 3, 5), QTime(14, 7, 9))
                            << QStringLiteral("Pump Test");
    QTest::newRow("no counter, one part")
        << QStringLiteral("x_Solo_A_2025-01-31_23-59-58.zlf") << qint64(1) << true << 0
        << QDateTime(QDate(2025, 1, 31), QTime(23, 59, 58)) << QStringLiteral("Solo");
}

void TestLogEntry::fromDeviceFile()
{
    QFETCH(QString, name);
    QFETCH(qint64, size);
    OrvDeviceLogEntry entry(nullptr, kSerial, OrvDeviceLogEntry::DeviceFile{ name, size });
    QTEST(entry.accepted(), "accepted");
    QTEST(entry.logCounter(), "counter");
    QTEST(entry.createDate(), "created");
    QTEST(entry.getModelName(), "modelName");
    QCOMPARE(entry.getLocalFileName(), name);
    QVERIFY(entry.isOnDevice());
    QVERIFY(!entry.hasLocalFile());
}

void TestLogEntry::attachLocalFile_data()
{
    // The file's header ("unreadable" for a file that is no log at all), written under the
    // name of the device's log kName.
    QTest::addColumn<QStringList>("metadata");
    QTest::addColumn<bool>("attached");
    QTest::addColumn<bool>("valid");
    QStringList thisLog = fullMetadata(kSerial);
    thisLog.last() = QStringLiteral("fileName=") + kName.chopped(4);
    QTest::newRow("this log") << thisLog << true << true;
    QStringList otherDevice = thisLog;
    otherDevice.first() = QStringLiteral("serial=PT-9999");
    QTest::newRow("this log of another device: refused") << otherDevice << false << true;
    QTest::newRow("another log of this device: refused") << fullMetadata(kSerial) << false << true;
    // A header that does not name its log: the log whose name the file has.
    QStringList noLogName = thisLog;
    noLogName.removeLast();
    QTest::newRow("this log, no log name in its header") << noLogName << true << true;
    QTest::newRow("this log, an empty log name in its header")
        << QStringList(noLogName) + QStringList{ QStringLiteral("fileName=") } << true << true;
    QTest::newRow("unreadable: a damaged copy")
        << QStringList{ QStringLiteral("unreadable") } << true << false;
}

// The device list links a file found under a log's name to that log's row: a file that is some
// other log stays off the row, whatever else it holds.
void TestLogEntry::attachLocalFile()
{
    QFETCH(QStringList, metadata);
    QFETCH(bool, attached);
    QFETCH(bool, valid);
    const QDir root(nimbrel::test::testRoot());
    QDir(root.filePath(QStringLiteral("lib"))).removeRecursively();
    QVERIFY(root.mkpath(QStringLiteral("lib")));
    QString path = root.filePath(QStringLiteral("lib/") + kName);
    if (metadata == QStringList{ QStringLiteral("unreadable") }) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QVERIFY(file.write(QByteArray(4096, 'x')) == 4096);
    } else {
        makeLog(QStringLiteral("lib/") + kName, metadata);
    }
    // Listed by the device with the size of this very file, so only the header can tell.
    OrvDeviceLogEntry entry(nullptr, kSerial,
                            OrvDeviceLogEntry::DeviceFile{ kName, QFileInfo(path).size() });
    QSignalSpy hasLocal(&entry, &OrvDeviceLogEntry::HasLocalFileChanged);
    QSignalSpy named(&entry, &OrvDeviceLogEntry::FileNameChanged);
    QSignalSpy dateShown(&entry, &OrvDeviceLogEntry::createDateChanged);

    QCOMPARE(entry.attachLocalFile(path), attached);
    QCOMPARE(entry.hasLocalFile(), attached);
    QCOMPARE(entry.localFileUrl(), attached ? QUrl::fromLocalFile(path) : QUrl());
    QCOMPARE(entry.isLocalFileValid(), valid);
    QCOMPARE(hasLocal.size(), attached ? 1 : 0);
    QCOMPARE(named.size(), attached ? 1 : 0);
    QCOMPARE(entry.deviceFileName(), kName);
    QVERIFY(entry.isOnDevice());
    QVERIFY(QFileInfo::exists(path)); // refused or not, the file stays where it is
    // The date a taken copy's header gives, as when the copy is read at start-up; the name's
    // date else (kName's differs from the header's).
    const bool dated = attached && valid;
    QCOMPARE(entry.createDate(),
             dated ? QDateTime(QDate(2026, 12, 10), QTime(12, 30, 5))
                   : QDateTime(QDate(2024, 3, 5), QTime(14, 7, 9)));
    QCOMPARE(dateShown.size(), dated ? 1 : 0);
}

void TestLogEntry::recheckLocalCopy_data()
{
    // What happens to the copy after it was judged sound: "" nothing, "cut" 100 bytes cut off,
    // "grown" 100 bytes added, "renamed" renamed by the person, "unreadable" bytes that are no
    // log written over it, or the metadata of a log written over it.
    QTest::addColumn<QString>("change");
    QTest::addColumn<QStringList>("over");
    QTest::addColumn<bool>("onDevice"); // a listed log's copy, else a copy only in the library
    QTest::addColumn<bool>("sound");
    QTest::addColumn<QString>("other"); // the log or device its header names now; empty: kept
    QStringList thisLog = fullMetadata(kSerial);
    thisLog.last() = QStringLiteral("fileName=") + kName.chopped(4);
    // Another log's name of the same length: written by the same generator, the same size.
    QStringList sameSize = thisLog;
    sameSize.last().replace(QStringLiteral("log[12]"), QStringLiteral("log[13]"));
    QStringList otherDevice = thisLog;
    otherDevice.first() = QStringLiteral("serial=PT-0043");
    QStringList noLogName = thisLog;
    noLogName.removeLast();
    QStringList otherDeviceUnnamed = otherDevice;
    otherDeviceUnnamed.removeLast();
    for (const bool onDevice : { true, false }) {
        const char *where = onDevice ? "listed" : "library only";
        QTest::addRow("untouched, %s", where)
            << QString() << QStringList() << onDevice << true << QString();
        QTest::addRow("renamed, %s", where)
            << QStringLiteral("renamed") << QStringList() << onDevice << true << QString();
        QTest::addRow("cut short, %s", where)
            << QStringLiteral("cut") << QStringList() << onDevice << false << QString();
        QTest::addRow("grown, %s", where)
            << QStringLiteral("grown") << QStringList() << onDevice << false << QString();
        QTest::addRow("no log at all over it, %s", where)
            << QStringLiteral("unreadable") << QStringList() << onDevice << false << QString();
        QTest::addRow("another log of the same size over it, %s", where)
            << QString() << sameSize << onDevice << false << sameSize.last().mid(9) + ".zlf";
        QTest::addRow("another log of another size over it, %s", where)
            << QString() << fullMetadata(kSerial) << onDevice << false
            << QStringLiteral("log[7]_Rig_2026-12-10_12-30-05.zlf");
        QTest::addRow("another device's log over it, %s", where)
            << QString() << otherDevice << onDevice << false << QStringLiteral("PT-0043");
        QTest::addRow("another device's log naming no log over it, %s", where)
            << QString() << otherDeviceUnnamed << onDevice << false << QStringLiteral("PT-0043");
        // A header naming no log cannot say it is another: the log of the file's name.
        QTest::addRow("this log without its name over it, %s", where)
            << QString() << noLogName << onDevice << true << QString();
    }
}

// Looked at again when a download, an export or a listing takes it, the copy is read as it was
// read first: a header naming another log or device lets go of it (the file stays where it is,
// the row acts on its own log), a change of size or bytes that are no log mark it damaged, and
// the screen hears of each.
void TestLogEntry::recheckLocalCopy()
{
    QFETCH(QString, change);
    QFETCH(QStringList, over);
    QFETCH(bool, onDevice);
    QFETCH(bool, sound);
    QFETCH(QString, other);
    QStringList thisLog = fullMetadata(kSerial);
    thisLog.last() = QStringLiteral("fileName=") + kName.chopped(4);
    const QDir root(nimbrel::test::testRoot());
    QDir(root.filePath(QStringLiteral("lib"))).removeRecursively();
    QVERIFY(root.mkpath(QStringLiteral("lib")));
    const QString path = copyOfLog(QStringLiteral("lib/") + kName, thisLog);
    const qint64 size = QFileInfo(path).size();
    std::unique_ptr<OrvDeviceLogEntry> entry;
    if (onDevice) {
        entry = std::make_unique<OrvDeviceLogEntry>(nullptr, kSerial,
                                                    OrvDeviceLogEntry::DeviceFile{ kName, size });
        QVERIFY(entry->attachLocalFile(path));
    } else {
        entry = std::make_unique<OrvDeviceLogEntry>(nullptr, kSerial, path);
    }
    QVERIFY(entry->isLocalFileValid() && entry->recheckLocalCopy()); // the premise: judged sound
    QString now = path;
    if (change == QLatin1String("renamed")) {
        QVERIFY(entry->renameFile(QStringLiteral("renamed.zlf")));
        now = root.filePath(QStringLiteral("lib/renamed.zlf"));
    } else if (change == QLatin1String("cut") || change == QLatin1String("grown")) {
        QVERIFY(QFile::resize(path, size + (change == QLatin1String("cut") ? -100 : 100)));
    } else if (change == QLatin1String("unreadable")) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QVERIFY(file.write(QByteArray(int(size), 'x')) == size);
    } else if (!over.isEmpty()) {
        copyOfLog(QStringLiteral("lib/") + kName, over);
        // This log again, padded or cut to its size: only the header can tell.
        if (other.isEmpty())
            QVERIFY(QFile::resize(path, size));
        if (other.startsWith(QLatin1String("log[13]")))
            QCOMPARE(QFileInfo(path).size(), size); // the premise: only the bytes tell
    }
    QSignalSpy valid(entry.get(), &OrvDeviceLogEntry::validLocalFileChanged);
    QSignalSpy hasLocal(entry.get(), &OrvDeviceLogEntry::HasLocalFileChanged);
    QSignalSpy released(entry.get(), &OrvDeviceLogEntry::localCopyReleased);
    QSignalSpy removal(entry.get(), &OrvDeviceLogEntry::RequestRemove);

    QCOMPARE(entry->recheckLocalCopy(), sound);
    const bool kept = other.isEmpty();
    QCOMPARE(entry->hasLocalFile(), kept);
    QCOMPARE(entry->isLocalFileValid(), sound || !kept);
    QCOMPARE(entry->deviceFileName(), kName);
    QVERIFY(QFileInfo::exists(now)); // the person's file stays where it is
    QCOMPARE(valid.size(), kept && !sound ? 1 : 0);
    if (!valid.isEmpty())
        QCOMPARE(valid.first().at(0).toBool(), false);
    QCOMPARE(hasLocal.size(), kept ? 0 : 1);
    QCOMPARE(released.size(), kept ? 0 : 1);
    if (!kept) {
        QCOMPARE(released.first().at(0).toString(), path);
        QCOMPARE(released.first().at(1).toString(), other);
        QCOMPARE(released.first().at(2).toBool(), other == QLatin1String("PT-0043"));
        QCOMPARE(entry->getLocalFileName(), kName); // the row shows the log it acts on
    }
    // A row only in the library has nothing left to show.
    QCOMPARE(removal.size(), !kept && !onDevice ? 1 : 0);
    // Once judged damaged, it stays so, and is told once.
    if (kept) {
        QCOMPARE(entry->recheckLocalCopy(), sound);
        QCOMPARE(valid.size(), sound ? 0 : 1);
    }
}

void TestLogEntry::fileSize_data()
{
    QTest::addColumn<qint64>("size");
    QTest::addColumn<QString>("text");
    QTest::newRow("0") << qint64(0) << QStringLiteral("0B");
    QTest::newRow("1023") << qint64(1023) << QStringLiteral("1023B");
    QTest::newRow("1024") << qint64(1024) << QStringLiteral("1KiB");
    QTest::newRow("1536") << qint64(1536) << QStringLiteral("1KiB");
    QTest::newRow("3 GiB") << (qint64(3) << 30) << QStringLiteral("3GiB");
}

void TestLogEntry::fileSize()
{
    QFETCH(qint64, size);
    OrvDeviceLogEntry entry(nullptr, kSerial, OrvDeviceLogEntry::DeviceFile{ kName, size });
    QTEST(entry.getFileSize(), "text");
}

void TestLogEntry::removeLocalFile_data()
{
    QTest::addColumn<bool>("refuse");
    QTest::addColumn<bool>("onDevice");
    QTest::newRow("moved, local only") << false << false;
    QTest::newRow("moved, also on device") << false << true;
    QTest::newRow("trash refuses, local only") << true << false;
    QTest::newRow("trash refuses, also on device") << true << true;
}

void TestLogEntry::removeLocalFile()
{
    QFETCH(bool, refuse);
    QFETCH(bool, onDevice);
    const QString path = makeLog(kName, fullMetadata(kSerial));
    FakeTrash trash;
    trash.refuse = refuse;
    OrvDeviceLogEntry entry(nullptr, kSerial, path, &trash);
    if (onDevice) {
        const OrvDeviceLogEntry::DeviceFile file{ entry.deviceFileName(), QFileInfo(path).size() };
        entry.updateFromDevice(&file);
    }
    QSignalSpy removal(&entry, &OrvDeviceLogEntry::RequestRemove);
    QSignalSpy hasLocal(&entry, &OrvDeviceLogEntry::HasLocalFileChanged);

    QCOMPARE(entry.removeLocalFile(), !refuse);
    QCOMPARE(trash.calls, QStringList{ path }); // the premise: the trash was asked
    QCOMPARE(QFile::exists(path), refuse);
    QCOMPARE(entry.hasLocalFile(), refuse);
    QCOMPARE(removal.size(), (refuse || onDevice) ? 0 : 1);
    QCOMPARE(hasLocal.size(), (!refuse && onDevice) ? 1 : 0);
    QCOMPARE(entry.removalRequested(), !refuse && !onDevice);
}

void TestLogEntry::renameRefusesPaths_data()
{
    QTest::addColumn<QString>("newName");
    QTest::addColumn<bool>("ok");
    QTest::newRow("parent folder") << QStringLiteral("../escaped.zlf") << false;
    QTest::newRow("sub-folder") << QStringLiteral("sub/x.zlf") << false;
    QTest::newRow("backslash") << QStringLiteral("a\\b.zlf") << false;
    QTest::newRow("dot-dot") << QStringLiteral("..") << false;
    QTest::newRow("empty") << QString() << false;
    QTest::newRow("plain name") << QStringLiteral("renamed.zlf") << true;
}

void TestLogEntry::renameRefusesPaths()
{
    QFETCH(QString, newName);
    QFETCH(bool, ok);
    const QDir root(nimbrel::test::testRoot());
    QDir(root.filePath(QStringLiteral("lib"))).removeRecursively();
    root.mkpath(QStringLiteral("lib/PT-0042"));
    root.mkpath(QStringLiteral("lib/PT-0042/sub"));
    const QString path = makeLog(QStringLiteral("lib/PT-0042/") + kName, fullMetadata(kSerial));
    OrvDeviceLogEntry entry(nullptr, kSerial, path);
    QSignalSpy renamed(&entry, &OrvDeviceLogEntry::FileNameChanged);

    QCOMPARE(entry.renameFile(newName), ok);
    QCOMPARE(QFile::exists(path), !ok);
    QCOMPARE(renamed.size(), ok ? 1 : 0);
    if (ok) {
        QVERIFY(QFile::exists(root.filePath(QStringLiteral("lib/PT-0042/") + newName)));
        QCOMPARE(entry.getLocalFileName(), newName);
    } else {
        // Nothing left the device's folder.
        QCOMPARE(QDir(root.filePath(QStringLiteral("lib/PT-0042")))
                     .entryList(QDir::Files | QDir::NoDotAndDotDot),
                 QStringList{ kName });
        QVERIFY(!QFile::exists(root.filePath(QStringLiteral("lib/escaped.zlf"))));
    }
}

void TestLogEntry::oneConversionAtATime()
{
    const QString path = makeLog(kName, fullMetadata(kSerial));
    const QString output = QDir(nimbrel::test::testRoot()).filePath(QStringLiteral("out.mat"));
    OrvDeviceLogEntry entry(nullptr, kSerial, path);
    QSignalSpy progress(&entry, &OrvDeviceLogEntry::parseProgressChanged);

    // The second request comes before the first has reported anything.
    entry.parseLog(output);
    entry.parseLog(output);
    QCOMPARE(entry.findChildren<LogParser *>().size(), 1);
    QVERIFY(entry.isConverting());
    // Conversions share one thread: a parser starts none of its own.
    QVERIFY(entry.parser()->findChildren<QThread *>().isEmpty());

    QVERIFY(nimbrel::test::waitFor([&] { return !entry.isConverting(); }, 20000));
    QVERIFY(nimbrel::test::waitFor([&] { return entry.findChildren<LogParser *>().isEmpty(); }));
    QCOMPARE(entry.parser(), nullptr);
    QCOMPARE(progress.last().at(0).toFloat(), 1.0f);
    QCOMPARE(entry.getParseProgress(), 0.0f);

    // h5py reads what was written: the two signals of the generated log.
    const auto check = nimbrel::test::runPython(
        QStringLiteral("import h5py,sys\nf=h5py.File(sys.argv[1],'r')\n"
                       "print(' '.join(sorted(k for k in f.keys() if not k.startswith('#'))))"),
        { output });
    QCOMPARE(check.exitCode, 0);
    QCOMPARE(check.out.trimmed(), QByteArray("metadata time v"));

    // After the end a new conversion may start.
    entry.parseLog(output);
    QVERIFY(entry.isConverting());
    QVERIFY(nimbrel::test::waitFor([&] { return !entry.isConverting(); }, 20000));
}

QTEST_GUILESS_MAIN(TestLogEntry)
#include "tst_logEntry.moc"
