/*
 * Tests how a file becomes an entry in a library folder: what name it gets, what its header holds,
 * and what remains on disk when it is refused. A typical test writes a source into a temporary
 * folder, hands it to rig::takeUp, then compares the returned AppFile with the folder's contents
 * and with the header as a separate reader sees it. Two tests leave this path: one calls
 * appheader::headerExtent directly with made-up sizes, the other runs a helper program under a
 * file size limit. The tests share one model ELF, which must stay unchanged, and the ErrorHandler
 * singleton, whose notifications are cleared before each run.
 */
#include "AppFileHeader.h"
#include "AppFileTestRig.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <unistd.h>

using namespace nimbrel::test;

// Taking up files: ELF imports, app-binary files of every header version, tag rewrites. The
// header oracle is tests/fixtures/napbf_header.py (Python struct); the ELF part is compared with
// tail and cmp.
class TestAppFile : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test finds these slots by name. initTestCase runs once before everything else, init
    // before each data row, and a slot ending in _data supplies the rows for the slot of the same
    // name without that ending.
    void initTestCase();
    void init();
    void importsElf_data();
    void importsElf();
    void secondImportGetsSuffix();
    void versionTextCannotLeaveLibrary();
    void importFailures_data();
    void importFailures();
    void namesAtTheLimitAreCut_data();
    void namesAtTheLimitAreCut();
    void upgradesOldHeaders_data();
    void upgradesOldHeaders();
    void refusesBadFiles_data();
    void refusesBadFiles();
    void headerSizeBoundedByFile_data();
    void headerSizeBoundedByFile();
    void copiesFromElsewhereOnly_data();
    void copiesFromElsewhereOnly();
    void tagsSurviveRereading();
    void failedRewriteKeepsFile_data();
    void failedRewriteKeepsFile();

private:
    // Built once and then read by the tests as import source or as the ELF part of a fixture, so a
    // test that changed it would disturb those that follow.
    QString m_elf;
    DeviceState m_device;
};

void TestAppFile::initTestCase()
{
    m_elf = rig::makeModelElf(QDir(testRoot()).filePath(QString()));
    // A failure here makes Qt Test skip all test functions, since none of them can work without
    // the ELF.
    QVERIFY(!m_elf.isEmpty());
}

void TestAppFile::init()
{
    // The notification list belongs to a singleton and outlives a test. Several tests expect it to
    // be empty or to hold exactly one entry, so leftovers from an earlier row would fail them.
    ErrorHandler::instance()->clearNotifications();
}

void TestAppFile::importsElf_data()
{
    QTest::addColumn<QString>("versionText");
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QString>("versionNumber");

    QTest::newRow("three numbers") << "1.4.2"
                                   << "model[1.4.2].napbf"
                                   << "1.4.2";
    // The text goes whole into the file name, while the number keeps only the dotted digits:
    // "1.4.2-beta" gives 1.4.2, and "v2.7" below gives 2.7.
    QTest::newRow("with a suffix") << "1.4.2-beta"
                                   << "model[1.4.2-beta].napbf"
                                   << "1.4.2";
    QTest::newRow("two numbers") << "v2.7"
                                 << "model[v2.7].napbf"
                                 << "2.7";
    QTest::newRow("none") << ""
                          << "model[].napbf"
                          << "";
    // A slash cannot be part of a file name, so it becomes "_" there, while the header keeps "N/A"
    // as given. Without digits in the text the version number stays empty.
    QTest::newRow("a slash only in the header") << "N/A"
                                                << "model[N_A].napbf"
                                                << "";
}

void TestAppFile::importsElf()
{
    QFETCH(QString, versionText);
    QFETCH(QString, fileName);
    QFETCH(QString, versionNumber);
    QTemporaryDir library;
    const QString buildId = QStringLiteral("0123456789abcdef");

    // The board name, build ID and flags given here come back from the header below as board 3,
    // the padded build ID and the flags value.
    const auto file = rig::takeUp(m_elf, versionText, library.path(), m_device, nullptr,
                                  QStringLiteral("Pelto_Exploration"), buildId, 0x1234567B);
    QVERIFY(file->isValid());
    QCOMPARE(rig::filesIn(library.path()), QStringList{ fileName });
    const QString path = library.filePath(fileName);
    QCOMPARE(file->filePath(), path);
    QCOMPARE(file->getApplicationName(), QStringLiteral("model"));
    QVERIFY(rig::notifications().isEmpty());

    const QJsonObject h = rig::readHeader(path);
    QCOMPARE(h["magic"].toString(), QStringLiteral("2e41707046696c650000000000000000"));
    QCOMPARE(h["version"].toInt(), 3);
    QCOMPARE(h["header_size"].toInt(), 660);
    QCOMPARE(h["version_number"].toString(), versionNumber);
    QCOMPARE(h["firmware"].toInt(), 0);
    QCOMPARE(h["flags"].toInteger(), 0x1234567B);
    // The nibble is the lowest four bits of the flags: 0x1234567B ends in 0xB.
    QCOMPARE(h["nibble"].toInt(), 0xB);
    QCOMPARE(h["board"].toInt(), 3);
    // The build ID field is 32 bytes wide. The 16 characters given fill its first half and zero
    // bytes the rest, so the comparison also proves that the padding is clear.
    QCOMPARE(h["build_id_hex"].toString(),
             QString::fromLatin1(buildId.toLatin1().leftJustified(32, 0).toHex()));
    QCOMPARE(h["version_text"].toString(), versionText);
    QCOMPARE(h["app_name"].toString(), QStringLiteral("model"));
    // The header holds the time as text. It is parsed back to a point in time and may differ from
    // now by less than a minute, which leaves room for the run between import and check.
    const QDateTime written = QDateTime::fromString(h["time"].toString(), Qt::TextDate);
    QVERIFY2(qAbs(written.secsTo(QDateTime::currentDateTimeUtc())) < 60,
             qPrintable(h["time"].toString()));

    // With "sh -c" the first argument after the script is $0 and the next $1, here the library
    // file and the source. tail starts at byte 661, the first one after the 660-byte header, and
    // the pipeline's exit code is that of cmp, so 0 means the ELF was copied byte for byte.
    const auto cmp
        = runProcess(QStringLiteral("/bin/sh"),
                     { QStringLiteral("-c"), QStringLiteral("tail -c +661 \"$0\" | cmp - \"$1\""),
                       path, m_elf });
    QCOMPARE(cmp.exitCode, 0);
    // An import copies; the source must still be there afterwards.
    QVERIFY(QFile::exists(m_elf));
}

void TestAppFile::secondImportGetsSuffix()
{
    QTemporaryDir library;
    const auto first = rig::takeUp(m_elf, "1.4.2", library.path(), m_device);
    // Same source and same version, so the name is already taken. The suffix goes after the
    // closing bracket in the file name and directly after "model" in the application name.
    const auto second = rig::takeUp(m_elf, "1.4.2", library.path(), m_device);
    QVERIFY(first->isValid() && second->isValid());
    // The second import is listed first because "-" sorts before ".".
    QCOMPARE(rig::filesIn(library.path()),
             (QStringList{ "model[1.4.2]-1.napbf", "model[1.4.2].napbf" }));
    QCOMPARE(second->getApplicationName(), QStringLiteral("model-1"));
    QCOMPARE(rig::readHeader(library.filePath("model[1.4.2]-1.napbf"))["app_name"].toString(),
             QStringLiteral("model-1"));
}

void TestAppFile::versionTextCannotLeaveLibrary()
{
    // The version text arrives with a link. With a folder "model[x" inside the library, the text
    // x/../../escaped would name a file next to the library.
    QTemporaryDir root;
    const QString library = root.filePath("library");
    // The folder must exist for the path to resolve: library/model[x leads in, the first ".." back
    // to the library, the second to its parent, where "escaped].napbf" would land.
    QVERIFY(QDir().mkpath(library + "/model[x"));
    const QString text = QStringLiteral("x/../../escaped");

    const auto file = rig::takeUp(m_elf, text, library, m_device);
    QVERIFY(file->isValid());
    // filesIn lists folders too, so a stray file or folder beside the library would show up here.
    // Inside the library both slashes have become "_", while the header keeps the text unchanged.
    QCOMPARE(rig::filesIn(root.path()), QStringList{ "library" });
    QCOMPARE(rig::filesIn(library), (QStringList{ "model[x", "model[x_.._.._escaped].napbf" }));
    QCOMPARE(rig::readHeader(file->filePath())["version_text"].toString(), text);
}

void TestAppFile::importFailures_data()
{
    QTest::addColumn<bool>("fromElf");
    QTest::addColumn<QString>("says"); // the reason, after the name of the file given

    QTest::newRow("ELF into a library that is a file") << true << "Not a directory";
    // An ELF import evades a taken name with a suffix; an app-binary copy keeps its name and is
    // refused instead.
    QTest::newRow("copy onto a file of the same name") << false << "already holds";
}

void TestAppFile::importFailures()
{
    QFETCH(bool, fromElf);
    QFETCH(QString, says);
    QTemporaryDir root;
    QString source = m_elf;
    QString library = root.filePath("library");
    // The blocker stands in the way in one of two places: as a plain file where the library folder
    // should be, or inside the library under the very name the copy needs.
    QFile blocker(fromElf ? library : root.filePath("library/model[1.0.0].napbf"));
    // Has to come before the blocker is opened, since opening a file does not create its parent
    // folder. For the ELF row only the root is made, which leaves the library path free for the
    // blocker.
    QVERIFY(QDir().mkpath(fromElf ? root.path() : library));
    QVERIFY(blocker.open(QIODevice::WriteOnly) && blocker.write("mine") == 4);
    blocker.close();
    if (!fromElf) {
        source = root.filePath("model[1.0.0].napbf");
        QVERIFY(rig::writeNapbf(source, m_elf,
                                { { "version_number", "1.0.0" }, { "version_text", "1.0.0" } }));
    }

    const auto file = rig::takeUp(source, "1.0.0", library, m_device);
    QVERIFY(!file->isValid());
    QVERIFY(file->refusalTold());
    const QStringList told = rig::notifications();
    // One refused import gives exactly one notification, naming the source file first and then the
    // reason.
    QCOMPARE(told.size(), 1);
    const QString start = QStringLiteral("Importing binary failed: Could not add %1 into the "
                                         "binary list: ")
                              .arg(QFileInfo(source).fileName());
    QVERIFY2(told.first().startsWith(start) && told.first().contains(says),
             qPrintable(told.first()));
    // The file in the way keeps its content, so the failed import neither truncated nor replaced
    // it.
    QCOMPARE(rig::readAll(blocker.fileName()), QByteArray("mine"));
    QVERIFY(QFile::exists(source));
}

void TestAppFile::namesAtTheLimitAreCut_data()
{
    QTest::addColumn<QString>("given");
    QTest::addColumn<int>("imports");
    QTest::addColumn<QStringList>("listed");

    // The library's name adds "[1.0.0]" (13 bytes with ".napbf"); where the whole goes past the
    // file system's 255 bytes, the name is cut and "…" (3 bytes) marks the cut.
    const QString cut = QStringLiteral("\u2026");
    const QString version = QStringLiteral("[1.0.0].napbf");
    const QString e = QString(1, QChar(0xE9)); // two bytes in UTF-8
    // 244 + 13 = 257 bytes is two too many. With the mark the name has 255 - 13 - 3 = 239 bytes
    // left.
    QTest::newRow("app binary of 250 characters, no version in its name")
        << QString(244, 'P') + ".napbf" << 1 << QStringList{ QString(239, 'P') + cut + version };
    // 242 + 13 = 255 bytes fits exactly, so nothing is cut and no mark is added.
    QTest::newRow("app binary whose library name is 255 bytes")
        << QString(242, 'P') + ".napbf" << 1 << QStringList{ QString(242, 'P') + version };
    // 122 characters are 244 bytes, again 257 in all. Of the 239 bytes left, 119 characters use
    // 238; a 120th would need 240, so the result is 254 bytes long.
    QTest::newRow("app binary named in two-byte characters")
        << e.repeated(122) + ".napbf" << 1 << QStringList{ e.repeated(119) + cut + version };
    // Four bytes in UTF-8, two UTF-16 units: a cut between the two would leave half a character.
    const QString face = QString::fromUcs4(U"\U0001F600", 1);
    // 61 characters are 244 bytes. Only 59 fit, with 236 bytes, because 60 would need 240; the
    // result is 252 bytes long.
    QTest::newRow("app binary named in four-byte characters")
        << face.repeated(61) + ".napbf" << 1 << QStringList{ face.repeated(59) + cut + version };
    // The second import needs two more bytes for "-1", so its stem is cut to 237 instead of 239
    // and both names come to 255 bytes. The suffix itself must survive the cut, or the two names
    // would collide.
    QTest::newRow("ELF of 251 characters, twice")
        << QString(247, 'E') + ".elf" << 2
        << QStringList{ QString(239, 'E') + cut + version,
                        QString(237, 'E') + cut + "[1.0.0]-1.napbf" };
}

// A file whose name leaves no room for the library's "[version]" is taken up under a name cut
// to fit, between characters; the person's file and its content are not touched.
void TestAppFile::namesAtTheLimitAreCut()
{
    QFETCH(QString, given);
    QFETCH(int, imports);
    QFETCH(QStringList, listed);
    QTemporaryDir root;
    const QString library = root.filePath("library");
    QVERIFY(QDir().mkpath(library));
    // Asks the file system under the library for its longest name in bytes. The lengths in the
    // rows hold only for 255, so another limit stops the test here instead of giving puzzling name
    // differences.
    QCOMPARE(::pathconf(QFile::encodeName(library).constData(), _PC_NAME_MAX), 255L);
    const QString source = root.filePath(given);
    const bool elf = given.endsWith(".elf");
    if (elf) {
        QVERIFY(QFile::copy(m_elf, source));
    } else {
        QVERIFY(rig::writeNapbf(source, m_elf,
                                { { "version_number", "1.0.0" }, { "version_text", "1.0.0" } }));
    }
    const QByteArray before = rig::sha256(source);

    std::vector<std::unique_ptr<AppFile>> files;
    for (int i = 0; i < imports; ++i) {
        files.push_back(rig::takeUp(source, "1.0.0", library, m_device));
        QVERIFY(files.back()->isValid());
    }
    QVERIFY2(rig::notifications().isEmpty(), qPrintable(rig::notifications().join('\n')));
    QStringList names = rig::filesIn(library);
    // Both lists are sorted by the same rule, so the comparison does not depend on the order in
    // which the folder is read or the imports were made.
    names.sort();
    listed.sort();
    QCOMPARE(names, listed);
    QCOMPARE(rig::sha256(source), before);
    // An app binary is copied unchanged, header included, even when its name was cut. An ELF gets
    // a header put in front, so its hash cannot match.
    if (!elf)
        QCOMPARE(rig::sha256(QDir(library).filePath(listed.first())), before);
}

void TestAppFile::upgradesOldHeaders_data()
{
    QTest::addColumn<int>("version");
    QTest::addColumn<int>("growth");
    QTest::addColumn<int>("board");

    // A current header has 660 bytes, so version 1 had 660 - 308 = 352 and version 2 had 660 - 304
    // = 356. The fixture is given board 4 both times, but after the upgrade a version 1 file
    // reports board 0.
    QTest::newRow("version 1") << 1 << 308 << 0;
    QTest::newRow("version 2") << 2 << 304 << 4;
}

void TestAppFile::upgradesOldHeaders()
{
    QFETCH(int, version);
    QFETCH(int, growth);
    QFETCH(int, board);
    QTemporaryDir library;
    // The file already lies in the library, so it is upgraded where it is, under its own name and
    // without a second copy.
    const QString path = library.filePath("model[1.0.0].napbf");
    const QString time = QStringLiteral("Tue Mar 4 05:06:07 2025 GMT");
    QVERIFY(rig::writeNapbf(path, m_elf,
                            { { "version", version },
                              { "version_number", "1.0.0" },
                              { "firmware", 7 },
                              { "flags", 0x51 },
                              { "nibble", 1 },
                              { "time", time },
                              { "build_id_hex", "c0ffee" },
                              { "board", 4 },
                              { "tags", QJsonArray{ "a", "", "c", "d" } } }));
    const qint64 before = QFileInfo(path).size();

    const auto file = rig::takeUp(path, QString(), library.path(), m_device);
    QVERIFY(file->isValid());
    QCOMPARE(file->headerVersion(), 3);
    QCOMPARE(file->boardType(), board);
    QCOMPARE(file->getApplicationName(), QStringLiteral("model"));
    // The fixture sets no version text. The upgraded header has 1.0.0 there, the value found in
    // both the number field and the file name.
    QCOMPARE(file->versionText(), QStringLiteral("1.0.0"));
    QCOMPARE(file->createDate().toUTC(), QDateTime(QDate(2025, 3, 4), QTime(5, 6, 7), Qt::UTC));
    QCOMPARE(rig::filesIn(library.path()), QStringList{ "model[1.0.0].napbf" });
    QCOMPARE(QFileInfo(path).size(), before + growth);
    QCOMPARE(file->size(), before + growth);

    const QJsonObject h = rig::readHeader(path);
    QCOMPARE(h["version"].toInt(), 3);
    QCOMPARE(h["header_size"].toInt(), 660);
    QCOMPARE(h["version_number"].toString(), QStringLiteral("1.0.0"));
    QCOMPARE(h["firmware"].toInt(), 7);
    QCOMPARE(h["flags"].toInt(), 0x51);
    QCOMPARE(h["nibble"].toInt(), 1);
    QCOMPARE(h["board"].toInt(), board);
    QCOMPARE(h["tags"].toArray(), (QJsonArray{ "a", "", "c", "d" }));
    QCOMPARE(h["version_text"].toString(), QStringLiteral("1.0.0"));
    QCOMPARE(h["app_name"].toString(), QStringLiteral("model"));
    QCOMPARE(h["elf_hex"].toString(), QString::fromLatin1(rig::readAll(m_elf).toHex()));
    // The creation time must be carried over, not replaced by the time of the upgrade. Both sides
    // are parsed, so a different spacing of the text does not matter.
    QCOMPARE(QDateTime::fromString(h["time"].toString(), Qt::TextDate),
             QDateTime::fromString(time, Qt::TextDate));

    // Taking the file up again finds a version 3 header and must not make it grow a second time.
    const auto again = rig::takeUp(path, QString(), library.path(), m_device);
    QVERIFY(again->isValid());
    QCOMPARE(again->headerVersion(), 3);
    QCOMPARE(again->tag3(), QStringLiteral("c"));
    QCOMPARE(again->firmwareNumber(), 7);
    QCOMPARE(QFileInfo(path).size(), before + growth);
}

void TestAppFile::refusesBadFiles_data()
{
    QTest::addColumn<QJsonObject>("fields");
    QTest::addColumn<QByteArray>("after");

    // The length is given because the text contains zero bytes; without it the array would end
    // after "MZ".
    const QByteArray noElf("MZ\0\0not an elf", 14);
    QTest::newRow("no ELF after the header") << QJsonObject{} << noElf;
    QTest::newRow("header size below 660")
        << QJsonObject{ { "header_size", 600 }, { "pad", false } } << QByteArray();
    QTest::newRow("header size beyond the file")
        << QJsonObject{ { "header_size", 100000 }, { "pad", false } } << QByteArray();
    // The four bytes of -1, read as an unsigned number, are 4294967295, one less than 4 GiB.
    QTest::newRow("header size of 4 GiB")
        << QJsonObject{ { "header_size", -1 }, { "pad", false } } << QByteArray();
    QTest::newRow("other magic") << QJsonObject{ { "magic", ".AppFilX" } } << QByteArray();
    // The same letters with the dot moved to the end are refused for a version 1 header too.
    QTest::newRow("version 1 magic")
        << QJsonObject{ { "version", 1 }, { "magic", "AppFile." } } << QByteArray();
}

void TestAppFile::refusesBadFiles()
{
    QFETCH(QJsonObject, fields);
    QFETCH(QByteArray, after);
    QTemporaryDir dir;
    const QString path = dir.filePath("bad[1.0.0].napbf");
    QString elf = m_elf;
    if (!after.isEmpty()) {
        elf = dir.filePath("notelf");
        QFile f(elf);
        QVERIFY(f.open(QIODevice::WriteOnly) && f.write(after) == after.size());
    }
    QVERIFY(rig::writeNapbf(path, elf, fields));
    const QByteArray before = rig::sha256(path);

    const auto file = rig::takeUp(path, QString(), dir.path(), m_device);
    QVERIFY(!file->isValid());
    // The file lies in the library folder itself, so a refusal must leave it there unchanged.
    QCOMPARE(rig::sha256(path), before);
    // The row with its own content also has the "notelf" source in this folder, hence two files. A
    // leftover temporary file would raise the count.
    QCOMPARE(rig::filesIn(dir.path()).size(), after.isEmpty() ? 1 : 2);
}

void TestAppFile::headerSizeBoundedByFile_data()
{
    QTest::addColumn<int>("version");
    QTest::addColumn<quint32>("headerSize");
    QTest::addColumn<quint64>("fileSize");
    QTest::addColumn<bool>("accepted");

    // A stated header size counts if it is at least 660 and at least four bytes of the file follow
    // it. In a file of 700 bytes the largest size accepted is therefore 696.
    QTest::newRow("660") << 3 << 660u << quint64(700) << true;
    QTest::newRow("659") << 3 << 659u << quint64(700) << false;
    QTest::newRow("file size - 4") << 3 << 696u << quint64(700) << true;
    QTest::newRow("file size - 3") << 3 << 697u << quint64(700) << false;
    QTest::newRow("2 GiB") << 3 << 0x80000000u << quint64(700) << false;
    // Added up in 32 bits, 0xFFFFFFFF + 4 would wrap to 3 and seem to fit into 700 bytes, so the
    // check must not overflow.
    QTest::newRow("4 GiB - 1") << 3 << 0xFFFFFFFFu << quint64(700) << false;
    QTest::newRow("unknown version, larger header") << 9 << 1000u << quint64(4096) << true;
    QTest::newRow("version 0 reads a size too") << 0 << 100u << quint64(4096) << false;
    // Versions 1 and 2 have fixed sizes and the field is not consulted. Version 1 needs 352 + 4 =
    // 356 bytes, version 2 needs 356 + 4 = 360, so 355 and 359 are each one short.
    QTest::newRow("version 1 ignores the field") << 1 << 0xFFFFFFFFu << quint64(356) << true;
    QTest::newRow("version 1 in a short file") << 1 << 0u << quint64(355) << false;
    QTest::newRow("version 2 in a short file") << 2 << 0u << quint64(359) << false;
}

void TestAppFile::headerSizeBoundedByFile()
{
    QFETCH(int, version);
    QFETCH(quint32, headerSize);
    QFETCH(quint64, fileSize);
    QFETCH(bool, accepted);
    // Only the start of a header: the magic, zero bytes up to offset 16, then version and header
    // size as little-endian numbers whatever the host. The file size is passed separately, so no
    // real file is needed.
    std::uint8_t probe[24] = { '.', 'A', 'p', 'p', 'F', 'i', 'l', 'e' };
    qToLittleEndian<qint32>(version, probe + 16);
    qToLittleEndian<quint32>(headerSize, probe + 20);
    const auto extent = appheader::headerExtent(probe, sizeof probe, fileSize);
    QCOMPARE(extent.has_value(), accepted);
    if (accepted)
        QVERIFY(extent->headerSize + 4 <= fileSize);
}

void TestAppFile::copiesFromElsewhereOnly_data()
{
    QTest::addColumn<QString>("libraryName");
    QTest::addColumn<bool>("elsewhere");

    QTest::newRow("same folder") << "library" << false;
    QTest::newRow("trailing slash") << "library/" << false;
    // Comparing path texts would take the link for another folder, and the copy would then run
    // into the very file it was made from.
    QTest::newRow("through a symlink") << "link" << false;
    QTest::newRow("through a symlink, trailing slash") << "link/" << false;
    QTest::newRow("dot segments") << "other/../library" << false;
    QTest::newRow("another folder") << "other" << true;
}

void TestAppFile::copiesFromElsewhereOnly()
{
    QFETCH(QString, libraryName);
    QFETCH(bool, elsewhere);
    QTemporaryDir root;
    const QString library = root.filePath("library");
    const QString other = root.filePath("other");
    const QString link = root.filePath("link");
    QVERIFY(QDir().mkpath(library) && QDir().mkpath(other));
    QVERIFY(QFile::link(library, link));
    const QString path = library + "/model[1.0.0].napbf";
    QVERIFY(rig::writeNapbf(path, m_elf,
                            { { "version_number", "1.0.0" }, { "version_text", "1.0.0" } }));
    // filePath only joins the parts, so trailing slashes, links and dot segments reach the import
    // as written in the row.
    const QString given = root.filePath(libraryName);

    const auto file = rig::takeUp(path, "1.0.0", given, m_device);
    QVERIFY(file->isValid());
    QVERIFY(rig::notifications().isEmpty());
    QCOMPARE(rig::filesIn(library), QStringList{ "model[1.0.0].napbf" });
    QCOMPARE(rig::filesIn(other), elsewhere ? QStringList{ "model[1.0.0].napbf" } : QStringList{});
    // For the library's own file the path stays the one it was opened by, even when the library
    // was named through the link.
    QCOMPARE(file->filePath(), elsewhere ? other + "/model[1.0.0].napbf" : path);
}

void TestAppFile::tagsSurviveRereading()
{
    QTemporaryDir library;
    const auto file = rig::takeUp(m_elf, "1.4.2", library.path(), m_device);
    QVERIFY(file->isValid());
    const QString path = file->filePath();
    QSignalSpy tag2(file.get(), &AppFile::tag2Changed);
    QSignalSpy tag4(file.get(), &AppFile::tag4Changed);
    // Too long for the header's tag field. The object keeps the text and signals the change, but
    // the header's tag stays empty, and so does the tag of an object read from the file later.
    const QString tooLong = QString(11, QChar(0x20AC)); // 33 bytes of UTF-8

    file->setTag2(QStringLiteral("lab"));
    // Goes through the Qt property instead of the setter, so the property's write access is
    // covered as well.
    file->setProperty("tag4", tooLong);
    QCOMPARE(tag2.size(), 1);
    QCOMPARE(tag2.at(0).at(0).toString(), QStringLiteral("lab"));
    QCOMPARE(tag4.size(), 1);
    QCOMPARE(file->tag4(), tooLong);
    QVERIFY(rig::notifications().isEmpty());

    const QJsonObject h = rig::readHeader(path);
    QCOMPARE(h["tags"].toArray(), (QJsonArray{ "", "lab", "", "" }));
    QCOMPARE(h["elf_hex"].toString(), QString::fromLatin1(rig::readAll(m_elf).toHex()));
    // A second object has to read the file, so it shows what was saved and not what the first one
    // remembers.
    const auto again = rig::takeUp(path, QString(), library.path(), m_device);
    QCOMPARE(again->tag2(), QStringLiteral("lab"));
    QCOMPARE(again->tag4(), QString());
    QCOMPARE(again->getApplicationName(), QStringLiteral("model"));
}

void TestAppFile::failedRewriteKeepsFile_data()
{
    QTest::addColumn<int>("version");
    QTest::addColumn<QString>("command");
    QTest::addColumn<int>("limitBelowNewSize");
    QTest::addColumn<QString>("expected"); // a pattern for the probe's whole output

    // The limit lets the header through but not the whole file: a write in place would leave a
    // new header over a cut or shifted ELF. A refused upgrade names the file and the write's
    // reason.
    const QString refused = QStringLiteral("valid 0\nnotification Importing binary failed: Could "
                                           "not add model\\[1\\.0\\.0\\]\\.napbf into the "
                                           "binary list: .*File too large.*\\.\n");
    // The limit is 100 bytes below the size of the finished file, so the write fails near the end
    // of the ELF. The pattern must match the whole output, which also rules out a second
    // notification.
    QTest::newRow("upgrade of version 1") << 1 << "open" << 100 << refused;
    QTest::newRow("upgrade of version 2") << 2 << "open" << 100 << refused;
    QTest::newRow("tag rewrite") << 3 << "tag" << 100
                                 << "valid 1\nnotification Saving binary tag failed: .*\n";
    // A negative value puts the limit 4096 bytes above the new size. This is the counter-check:
    // the same command succeeds when there is room.
    QTest::newRow("tag rewrite without a limit") << 3 << "tag" << -4096 << "valid 1\n";
}

void TestAppFile::failedRewriteKeepsFile()
{
    QFETCH(int, version);
    QFETCH(QString, command);
    QFETCH(int, limitBelowNewSize);
    QFETCH(QString, expected);
    QTemporaryDir library;
    const QString path = library.filePath("model[1.0.0].napbf");
    QVERIFY(rig::writeNapbf(path, m_elf,
                            { { "version", version },
                              { "version_number", "1.0.0" },
                              { "tags", QJsonArray{ "old", "old" } } }));
    const QByteArray before = rig::sha256(path);
    // Whatever the old version, a rewritten file has a 660-byte header followed by the ELF.
    const qint64 newSize = 660 + QFileInfo(m_elf).size();

    // The work is done in a separate program, which gets the command, the file, the library and
    // the new tag and prints validity and notifications for the comparison below.
    const auto r = runWithFileSizeLimit(newSize - limitBelowNewSize,
                                        QDir(binaryDir()).filePath("tests/staging/appFileProbe"),
                                        { command, path, library.path(), QStringLiteral("new") });
    QCOMPARE(r.exitCode, 0);
    const QString out = QString::fromUtf8(r.out);
    QVERIFY2(
        QRegularExpression(QRegularExpression::anchoredPattern(expected)).match(out).hasMatch(),
        qPrintable(out));
    // A failed rewrite must not leave a temporary file beside the original.
    QCOMPARE(rig::filesIn(library.path()), QStringList{ "model[1.0.0].napbf" });
    if (limitBelowNewSize > 0) {
        QCOMPARE(rig::sha256(path), before);
    } else {
        // Only the second tag is replaced; the first keeps its old value.
        QCOMPARE(rig::readHeader(path)["tags"].toArray(), (QJsonArray{ "old", "new", "", "" }));
    }
}

// Runs with a QCoreApplication, so no display is needed. The moc include below is required because
// the Q_OBJECT class is declared in a source file.
QTEST_GUILESS_MAIN(TestAppFile)
#include "tst_appFile.moc"
