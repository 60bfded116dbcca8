/*
 * Drives a taken-up app-binary file through flashing, upload, device matching, deletion, renaming
 * and size display, with a DeviceState playing the connected device. A typical test writes a file
 * into a temporary folder, takes it up through the rig, attaches signal spies, acts, then compares
 * signals, getters and the notifications held by ErrorHandler. The path of the model ELF is made
 * once and shared, while notifications are cleared before each run. Locals are declared so that
 * the folder and the device outlive the file using them, and spies are attached after take-up so
 * that earlier signals don't count.
 */
#include "AppFileTestRig.h"

#include <QBuffer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace nimbrel::test;

namespace {

// Notifications are compared as whole strings, so this text has to stay identical to the one the
// flash check raises, spelling included.
const QString incorrectFirmware = QStringLiteral(
    "Binary flashing failed: The binary coult not be flashed on the connected device due to a "
    "incorrect firmware. Update the device and try again.");

// An app-binary file in `dir` written by the struct-only header writer around `elf`.
QString writeAppFile(const QString &dir, const QString &elf, int board, int firmware,
                     const QString &buildIdHex = QString())
{
    // The rename and delete tests spell this name out, so a change here has to reach them too.
    // Because the base name contains dots, cutting it at the first one would give "model[1"
    // instead of "model[1.4.2]".
    const QString path = QDir(dir).filePath("model[1.4.2].napbf");
    // flashSendsOracleImage hands the same version and flags to its script, so those values have
    // to change in both places.
    const bool ok = rig::writeNapbf(path, elf,
                                    { { "version_number", "1.4.2" },
                                      { "version_text", "1.4.2-rc" },
                                      { "app_name", "model" },
                                      { "flags", 0x40000001 },
                                      { "board", board },
                                      { "firmware", firmware },
                                      { "build_id_hex", buildIdHex } });
    // QVERIFY leaves the function with a bare return, which a function returning QString can't
    // have, so a failed write is reported as an empty path.
    return ok ? path : QString();
}

} // namespace

// Everything a listed file does after it was taken up: flash checks and the flash image, upload
// progress, the on-Pelto mark, delete, rename and the texts the list shows.
class TestAppFileFlash : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void flashChecks_data();
    void flashChecks();
    void flashSendsOracleImage();
    void unreadableElfIsNotSent();
    void changedFileIsRefused();
    void uploadProgress();
    void uploadState_data();
    void uploadState();
    void onPelto_data();
    void onPelto();
    void deleteReportsFailedTrash_data();
    void deleteReportsFailedTrash();
    void rename_data();
    void rename();
    void sizeText_data();
    void sizeText();

private:
    // Shared by the tests, so one that needs a damaged ELF writes its own copy, as
    // unreadableElfIsNotSent does.
    QString m_elf;
};

void TestAppFileFlash::initTestCase()
{
    // Qt Test runs this once, ahead of the tests, and a failed check here keeps them from running
    // at all.
    m_elf = rig::makeModelElf(testRoot());
    QVERIFY(!m_elf.isEmpty());
}

void TestAppFileFlash::init()
{
    // Qt Test calls this before each data row, not just before each test function. ErrorHandler is
    // one shared instance, so a refusal left by the previous row would break the exact list
    // comparisons of the next.
    ErrorHandler::instance()->clearNotifications();
}

void TestAppFileFlash::flashChecks_data()
{
    QTest::addColumn<int>("fileBoard");
    QTest::addColumn<int>("firmware");
    // The file's firmware has to be at least this number: 0 against 1 is refused, while 0 against
    // 0 and 5 against 2 go through. -1 means no device is connected.
    QTest::addColumn<int>("deviceNumber");
    QTest::addColumn<int>("deviceBoard");
    QTest::addColumn<QString>("refusal");

    // %1 takes the file's board and %2 the device's: boards 4 and 6 give "compiled for a Pelto
    // Industrial where a Pelto Rugged is connected".
    const QString incompatible = QStringLiteral(
        "Binary flashing failed: The binary coult not be flashed on the connected device due to "
        "an incompatibility problem. The current binary is compiled for a %1 where a %2 is "
        "connected. Connect the correct device and try again.");
    // Firmware 0 is not below -1, so comparing the numbers alone would let this row through. A
    // missing device has to be refused in its own right.
    QTest::newRow("no Pelto") << 3 << 0 << -1 << 0 << incorrectFirmware;
    QTest::newRow("firmware below the device's") << 3 << 0 << 1 << 3 << incorrectFirmware;
    QTest::newRow("same board") << 3 << 0 << 0 << 3 << QString();
    QTest::newRow("firmware above the device's") << 3 << 5 << 2 << 3 << QString();
    QTest::newRow("other board") << 4 << 0 << 0 << 6
                                 << incompatible.arg("Pelto Industrial", "Pelto Rugged");
    // File boards 0 and 1 go with a device board that differs from them, and device board 0
    // accepts files for other boards. The two board refusals, 4 on 6 and 9 on 2, involve none of
    // these values.
    QTest::newRow("generic binary on any board") << 1 << 0 << 0 << 7 << QString();
    QTest::newRow("unknown binary on any board") << 0 << 0 << 0 << 5 << QString();
    QTest::newRow("any binary on an unknown board") << 5 << 0 << 0 << 0 << QString();
    QTest::newRow("board 9 shows Unknown, refused by a known board")
        << 9 << 0 << 0 << 2 << incompatible.arg("Unknown", "Pelto Development Board");
    QTest::newRow("board 9 on an unknown board") << 9 << 0 << 0 << 0 << QString();
}

void TestAppFileFlash::flashChecks()
{
    QFETCH(int, fileBoard);
    QFETCH(int, firmware);
    QFETCH(int, deviceNumber);
    QFETCH(int, deviceBoard);
    QFETCH(QString, refusal);
    QTemporaryDir library;
    DeviceState device;
    const auto file = rig::takeUp(writeAppFile(library.path(), m_elf, fileBoard, firmware),
                                  QString(), library.path(), device);
    QVERIFY(file->isValid());
    QCOMPARE(file->getDeviceType(),
             fileBoard == 9 ? QStringLiteral("Unknown") : AppFile::boardTypeName(fileBoard, true));
    QSignalSpy canBeFlashed(file.get(), &AppFile::CanBeFlashedChanged);
    QSignalSpy flashed(file.get(), &AppFile::FlashAppBinSignal);

    // The file looks at this same DeviceState, so new values have to be in place before
    // connectedDeviceUpdated() makes it judge them.
    device.number = deviceNumber;
    device.boardType = deviceBoard;
    file->connectedDeviceUpdated();
    // One signal is expected in every row, refusals included, with the new answer as its first
    // argument.
    QCOMPARE(canBeFlashed.size(), 1);
    QCOMPARE(canBeFlashed.at(0).at(0).toBool(), refusal.isEmpty());
    QCOMPARE(file->property("appCanBeFlashed").toBool(), refusal.isEmpty());

    // A refused row leaves one notification and nothing else; an accepted row leaves the flash
    // signal, an upload under way and no notification.
    file->flashAppFile();
    QCOMPARE(rig::notifications(), refusal.isEmpty() ? QStringList{} : QStringList{ refusal });
    QCOMPARE(flashed.size(), refusal.isEmpty() ? 1 : 0);
    QCOMPARE(file->isUploading(), refusal.isEmpty());
}

void TestAppFileFlash::flashSendsOracleImage()
{
    QTemporaryDir library;
    // Number 0 and board 0 let a firmware 0 file pass the checks covered by flashChecks, whatever
    // its board. The upload tests depend on this too, since a refused flash would start no upload.
    DeviceState device{ 0, 0, {} };
    const QString path = writeAppFile(library.path(), m_elf, 1, 0);
    const auto file = rig::takeUp(path, QString(), library.path(), device);
    QVERIFY(file->isValid());
    QSignalSpy flashed(file.get(), &AppFile::FlashAppBinSignal);

    file->flashAppFile();
    QCOMPARE(flashed.size(), 1);
    QCOMPARE(flashed.at(0).at(0).value<AppFile *>(), file.get());
    // value() gives a null pointer if the argument holds another type, so the pointer is checked
    // before the image is read.
    const auto image = flashed.at(0).at(1).value<QSharedPointer<QBuffer>>();
    QVERIFY(image);

    const QString expected = path + ".expected";
    // The script gets the file, the version and the flags in decimal (0x40000001 is 1073741825),
    // puts its own image into `expected` and prints "image" when it has done so.
    const auto r = runProcess(python(),
                              { fixturePath("flash_image_oracle.py"), path, "1.4.2",
                                QString::number(0x40000001), "660", expected });
    QCOMPARE(r.out.trimmed(), QByteArray("image"));
    QCOMPARE(image->data().toHex(), rig::readAll(expected).toHex());
    // The fixed size catches a result on which both sides agree but wrongly, such as two empty
    // images.
    QCOMPARE(image->data().size(), 404);
    QVERIFY(file->isUploading());
}

void TestAppFileFlash::unreadableElfIsNotSent()
{
    // The ELF magic after the header is all the header check looks at; the ELF behind it is cut
    // off in its program-header table.
    QTemporaryDir library;
    const QString cut = library.filePath("cut.elf");
    QFile out(cut);
    QVERIFY(out.open(QIODevice::WriteOnly));
    // A 32-bit ELF header takes 52 bytes, so 60 leave 8 beyond it, less than a single 32-byte
    // program header.
    QVERIFY(out.write(rig::readAll(m_elf).left(60)) == 60);
    // Closing flushes the bytes to disk before the header writer opens the file by name.
    out.close();
    DeviceState device{ 0, 0, {} };
    const QString path = writeAppFile(library.path(), cut, 0, 0);
    const auto file = rig::takeUp(path, QString(), library.path(), device);
    QVERIFY(file->isValid());
    QSignalSpy flashed(file.get(), &AppFile::FlashAppBinSignal);

    // Take-up accepted the file, so the damage shows at flash time: one notification, no signal
    // and no upload left running.
    file->flashAppFile();
    QCOMPARE(flashed.size(), 0);
    QVERIFY(!file->isUploading());
    QCOMPARE(rig::notifications().size(), 1);
    QVERIFY(rig::notifications().first().startsWith("Binary flashing failed: "));
}

void TestAppFileFlash::changedFileIsRefused()
{
    QTemporaryDir library;
    DeviceState device{ 0, 0, {} };
    const QString path = writeAppFile(library.path(), m_elf, 0, 0);
    const auto file = rig::takeUp(path, QString(), library.path(), device);
    QVERIFY(file->isValid());
    // The extra byte comes after take-up, so the file differs from what was accepted then. Closing
    // it puts the byte on disk before the flash call looks.
    QFile grow(path);
    QVERIFY(grow.open(QIODevice::Append) && grow.write("x") == 1);
    grow.close();
    QSignalSpy deleted(file.get(), &AppFile::RequestDelete);
    QSignalSpy flashed(file.get(), &AppFile::FlashAppBinSignal);

    file->flashAppFile();
    QCOMPARE(rig::notifications(),
             QStringList{ "Binary flashing failed: The binary coult not be flashed due to a "
                          "corruption a the file." });
    // The signal asks for the entry to be dropped; the file itself stays on disk, which the last
    // check confirms.
    QCOMPARE(deleted.size(), 1);
    QCOMPARE(flashed.size(), 0);
    QVERIFY(QFile::exists(path));
}

void TestAppFileFlash::uploadProgress()
{
    QTemporaryDir library;
    DeviceState device{ 0, 0, {} };
    const auto file
        = rig::takeUp(writeAppFile(library.path(), m_elf, 0, 0), QString(), library.path(), device);
    QSignalSpy progress(file.get(), &AppFile::UploadProgressChanged);
    QSignalSpy finished(file.get(), &AppFile::uploadFinished);

    file->uploadProgressUpdated(0.5f); // not uploading: ignored
    QCOMPARE(progress.size(), 0);
    QCOMPARE(file->getUpdateProgress(), 0.0f);
    file->flashAppFile();
    QVERIFY(file->isUploading());
    file->uploadProgressUpdated(0.25f);
    // Every byte sent: the device has yet to check the image, so the upload is not done.
    file->uploadProgressUpdated(1.0f);
    // Neither the ignored 0.5 nor flashAppFile() emitted a change, so the two signals belong to
    // 0.25 and 1.0.
    QCOMPARE(progress.size(), 2);
    // What the person sees is 0.99, short of the 1 of a finished upload.
    QCOMPARE(progress.last().at(0).toFloat(), 0.99f);
    QCOMPARE(file->getUpdateProgress(), 0.99f);
    QCOMPARE(finished.size(), 0);
    QVERIFY(file->isUploading());
    file->uploadStateUpdated(SoftwareUpdate::UpdateFinished);
    QCOMPARE(file->getUpdateProgress(), 1.0f);
    QCOMPARE(finished.size(), 1);
    QVERIFY(!file->isUploading());
    // A figure arriving after the end turns the reading from 1 to 0 without a signal. The count
    // stays at 3: 0.25, 1.0 and the finish.
    file->uploadProgressUpdated(0.75f);
    QCOMPARE(file->getUpdateProgress(), 0.0f);
    QCOMPARE(progress.size(), 3);
}

void TestAppFileFlash::uploadState_data()
{
    QTest::addColumn<int>("state");
    QTest::addColumn<float>("sent"); // the last progress figure of the sending
    QTest::addColumn<bool>("final");
    // The reading right after the state arrives: 1 when finished, 0 after a failure, and the
    // figure last sent while the upload goes on.
    QTest::addColumn<float>("progress");
    QTest::addColumn<bool>("finished"); // uploadFinished emitted

    QTest::newRow("finished") << int(SoftwareUpdate::UpdateFinished) << 0.4f << true << 1.0f
                              << true;
    QTest::newRow("every byte sent, then finished")
        << int(SoftwareUpdate::UpdateFinished) << 1.0f << true << 1.0f << true;
    QTest::newRow("timed out") << int(SoftwareUpdate::TimedOut) << 0.4f << true << 0.0f << false;
    QTest::newRow("error") << int(SoftwareUpdate::UpdateError) << 0.4f << true << 0.0f << false;
    QTest::newRow("every byte sent, then the image check failed")
        << int(SoftwareUpdate::UpdateError) << 1.0f << true << 0.0f << false;
    QTest::newRow("sending") << int(SoftwareUpdate::SendBinaryData) << 0.4f << false << 0.4f
                             << false;
    QTest::newRow("seed") << int(SoftwareUpdate::SeedRequested) << 0.4f << false << 0.4f << false;
    QTest::newRow("app running") << int(SoftwareUpdate::AppStillRunning) << 0.4f << false << 0.4f
                                 << false;
}

// The channel's final states end the upload whatever the last progress figure was; the others
// leave it running, so later progress still counts. Only the device's word that it finished
// makes the upload finished, never the last byte going out.
void TestAppFileFlash::uploadState()
{
    QFETCH(int, state);
    QFETCH(float, sent);
    QFETCH(bool, final);
    QFETCH(float, progress);
    QFETCH(bool, finished);

    QTemporaryDir library;
    DeviceState device{ 0, 0, {} };
    const auto file
        = rig::takeUp(writeAppFile(library.path(), m_elf, 0, 0), QString(), library.path(), device);
    file->flashAppFile();
    QVERIFY(file->isUploading());
    QSignalSpy done(file.get(), &AppFile::uploadFinished);
    file->uploadProgressUpdated(sent);
    QVERIFY(file->isUploading());
    // Attached after the sending figure, so the one change counted for a final state comes from
    // the state itself.
    QSignalSpy changed(file.get(), &AppFile::UploadProgressChanged);

    file->uploadStateUpdated(SoftwareUpdate::UpdateState(state));
    QCOMPARE(file->isUploading(), !final);
    QCOMPARE(file->getUpdateProgress(), progress);
    QCOMPARE(changed.size(), final ? 1 : 0);
    if (final)
        QCOMPARE(changed.first().at(0).toFloat(), progress);
    QCOMPARE(done.size(), finished ? 1 : 0);

    // After a final state a late progress figure is no longer the upload's.
    file->uploadProgressUpdated(0.6f);
    // Rows still uploading take over 0.6. Final rows read 0, even the finished ones that read 1
    // just before.
    QCOMPARE(file->getUpdateProgress(), final ? 0.0f : 0.6f);
}

void TestAppFileFlash::onPelto_data()
{
    QTest::addColumn<QString>("fileBuildIdHex");
    QTest::addColumn<QByteArray>("deviceBuildId");
    QTest::addColumn<bool>("onPelto");

    const QByteArray id("1a2b3c4d5e6f");
    // The device reports the characters of the ID, while the file is given their hex form: '1'
    // becomes 31 and 'a' becomes 61, so the header text starts with 3161.
    QTest::newRow("same build") << QString::fromLatin1(id.toHex()) << id << true;
    // Differs from the device's ID in the last character alone, so the comparison has to reach the
    // end.
    QTest::newRow("other build") << QString::fromLatin1(QByteArray("1a2b3c4d5e60").toHex()) << id
                                 << false;
    QTest::newRow("device reports nothing")
        << QString::fromLatin1(id.toHex()) << QByteArray() << false;
    // In this row and the next the device's ID is a shorter run of the file's repeated byte.
    // Comparing just the leading bytes would call them equal, yet no match is expected.
    QTest::newRow("32 zero bytes are no build ID")
        << QString(64, '0') << QByteArray(1, '\0') << false;
    QTest::newRow("32 zero digits are no build ID")
        << QString::fromLatin1(QByteArray(32, '0').toHex()) << QByteArray("00") << false;
}

void TestAppFileFlash::onPelto()
{
    QFETCH(QString, fileBuildIdHex);
    QFETCH(QByteArray, deviceBuildId);
    QFETCH(bool, onPelto);
    QTemporaryDir library;
    DeviceState device{ 0, 0, {} };
    const auto file = rig::takeUp(writeAppFile(library.path(), m_elf, 0, 0, fileBuildIdHex),
                                  QString(), library.path(), device);
    QVERIFY(file->isValid());
    QSignalSpy changed(file.get(), &AppFile::IsOnPeltoChanged);
    device.buildId = deviceBuildId;
    file->connectedDeviceUpdated();
    // The repeated call finds nothing new, so a matching build still gives one signal rather than
    // two.
    file->connectedDeviceUpdated();
    QCOMPARE(file->getIsOnPelto(), onPelto);
    QCOMPARE(changed.size(), onPelto ? 1 : 0);
}

void TestAppFileFlash::deleteReportsFailedTrash_data()
{
    // 0 is a fake trash that refuses, 1 a fake that takes the file, and 2 no fake at all, which
    // leads to the desktop trash.
    QTest::addColumn<int>("trash");
    QTest::addColumn<bool>("fileThere"); // when the user deletes it
    QTest::addColumn<bool>("gone");
    QTest::addColumn<QString>("reason"); // the trash's, told after the binary's name

    QTest::newRow("trash refuses") << 0 << true << false << "refused by the test";
    QTest::newRow("trash takes it") << 1 << true << true << QString();
    QTest::newRow("the desktop trash") << 2 << true << true << QString();
    // The trash refuses the move (the file went behind the list's back): the row stays until
    // the folder's watcher drops it, and the user is told which binary and why.
    QTest::newRow("the desktop trash refuses")
        << 2 << false << false << "No such file or directory";
}

void TestAppFileFlash::deleteReportsFailedTrash()
{
    QFETCH(int, trash);
    QFETCH(bool, fileThere);
    QFETCH(bool, gone);
    QFETCH(QString, reason);
    QTemporaryDir library;
    DeviceState device;
    FakeTrash fake(trash == 1);
    const QString path = writeAppFile(library.path(), m_elf, 0, 0);
    const auto file
        = rig::takeUp(path, QString(), library.path(), device, trash == 2 ? nullptr : &fake);
    QVERIFY(file->isValid());
    QSignalSpy deleted(file.get(), &AppFile::RequestDelete);
    if (!fileThere)
        QVERIFY(QFile::remove(path));

    file->deleteAppFile();
    // The fake notes the path even when it refuses, so both fake rows expect one entry. With the
    // desktop trash it has to stay unused.
    QCOMPARE(fake.moved, trash == 2 ? QStringList{} : QStringList{ path });
    QCOMPARE(QFile::exists(path), fileThere && !gone);
    // The entry is given up only once the trash has the file; otherwise the user gets a
    // notification instead.
    QCOMPARE(deleted.size(), gone ? 1 : 0);
    const QStringList told = rig::notifications();
    QCOMPARE(told.size(), gone ? 0 : 1);
    if (!gone) {
        QVERIFY2(told.first().startsWith("Deleting binary failed: The binary model[1.4.2].napbf "
                                         "could not be moved to the trash and stays in the "
                                         "binary list: ")
                     && told.first().endsWith(reason + "."),
                 qPrintable(told.first()));
    }
    if (trash == 2 && gone) {
        // freedesktop.org trash under the test's own XDG_DATA_HOME
        const QString trashed
            = qEnvironmentVariable("XDG_DATA_HOME") + "/Trash/files/model[1.4.2].napbf";
        QCOMPARE(rig::readHeader(trashed)["app_name"].toString(), QStringLiteral("model"));
    }
}

void TestAppFileFlash::rename_data()
{
    QTest::addColumn<QString>("newName");
    QTest::addColumn<bool>("renamed");

    QTest::newRow("plain name") << "flight model" << true;
    QTest::newRow("name of another file") << "other" << false;
    QTest::newRow("into the parent folder") << "../escaped" << false;
    QTest::newRow("empty") << "" << false;
}

void TestAppFileFlash::rename()
{
    QFETCH(QString, newName);
    QFETCH(bool, renamed);
    QTemporaryDir library;
    DeviceState device;
    const QString path = writeAppFile(library.path(), m_elf, 0, 0);
    QFile other(library.filePath("other.napbf"));
    // Opening for writing creates an empty file, which is enough to occupy the name "other".
    QVERIFY(other.open(QIODevice::WriteOnly));
    other.close();
    const auto file = rig::takeUp(path, QString(), library.path(), device);
    QVERIFY(file->isValid());
    QSignalSpy changed(file.get(), &AppFile::FileNameChanged);

    // The name goes in without its suffix; the checks below look for it with .napbf added.
    file->setFileName(newName);
    QCOMPARE(changed.size(), renamed ? 1 : 0);
    QCOMPARE(file->property("fileName").toString(), renamed ? newName : "model[1.4.2]");
    QCOMPARE(QFile::exists(path), !renamed);
    // "other" exists in spite of the refusal because the test made it. For the empty name this
    // looks for a file called just ".napbf", which must not appear.
    QCOMPARE(QFile::exists(library.filePath(newName + ".napbf")), renamed || newName == "other");
    // absolutePath() of the library folder is its parent, where "../escaped" would have landed.
    QCOMPARE(rig::filesIn(QFileInfo(library.path()).absolutePath()).contains("escaped.napbf"),
             false);
    QCOMPARE(rig::notifications(),
             renamed ? QStringList{}
                     : QStringList{ "Binary renaming failed: Renaming binary file failed. Try "
                                    "again with a different name." });
    // The application name comes from the header, so it stays the same whether or not the file was
    // renamed.
    QCOMPARE(file->getApplicationName(), QStringLiteral("model"));
}

void TestAppFileFlash::sizeText_data()
{
    QTest::addColumn<int>("bytes");
    QTest::addColumn<QString>("text");

    QTest::newRow("1 500 bytes") << 1500 << "1KB";
    QTest::newRow("300 bytes") << 300 << "0KB";
    QTest::newRow("5 000 000 bytes") << 5000000 << "5MB";
    // Sizes round to the nearest unit, and the unit is picked before rounding: 1048575 / 1024 is
    // 1023.999, shown as 1024KB and not 1MB. Likewise 5000000 / 1048576 is 4.77, shown as 5MB, and
    // 1500 / 1024 is 1.46, shown as 1KB.
    QTest::newRow("just below 1 MiB") << 1048575 << "1024KB";
}

void TestAppFileFlash::sizeText()
{
    QFETCH(int, bytes);
    QFETCH(QString, text);
    QTemporaryDir dir;
    QFile f(dir.filePath("sized.bin"));
    // resize() sets the length without any header being written, so the file is not valid, but its
    // size still has to be reported.
    QVERIFY(f.open(QIODevice::WriteOnly) && f.resize(bytes));
    f.close();
    DeviceState device;
    const auto file = rig::takeUp(f.fileName(), QString(), dir.path(), device);
    QVERIFY(!file->isValid());
    QCOMPARE(file->getFileSize(), text);
    QCOMPARE(file->property("fileSizeBytes").toInt(), bytes);
}

// The Q_OBJECT class is defined in a .cpp file, so the moc output has to be included after it.
QTEST_GUILESS_MAIN(TestAppFileFlash)
#include "tst_appFileFlash.moc"
