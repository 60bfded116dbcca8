#include "TestSupport.h"
#include "Trash.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QTest>

using namespace nimbrel::test;

// The system's trash laid out as the freedesktop.org trash standard has it: the file under
// $XDG_DATA_HOME/Trash/files and an info file naming where it came from. The data folder is each
// row's own, set through XDG_DATA_HOME, and the working directory is a folder of its own, so a
// file that went anywhere else is seen.
class TestTrash : public QObject
{
    Q_OBJECT

private slots:
    void movesIntoTheHomeTrash_data();
    void movesIntoTheHomeTrash();
    void refusesWithoutATrashFolder_data();
    void refusesWithoutATrashFolder();
    void reportsWhatQtRefuses();
    void cleanup();

private:
    QByteArray m_dataHome = qgetenv("XDG_DATA_HOME");
    QString m_workingDir = QDir::currentPath();
};

void TestTrash::cleanup()
{
    qputenv("XDG_DATA_HOME", m_dataHome);
    QVERIFY(QDir::setCurrent(m_workingDir));
}

void TestTrash::movesIntoTheHomeTrash_data()
{
    QTest::addColumn<bool>("dataFolderExists");
    QTest::addColumn<QString>("fileName");

    QTest::newRow("data folder there") << true << QStringLiteral("a.napbf");
    // A desktop that never stored anything has no ~/.local/share yet.
    QTest::newRow("data folder not made yet") << false << QStringLiteral("b.napbf");
    QTest::newRow("name with brackets and blanks")
        << false << QStringLiteral("model [2.1.0] copy.napbf");
}

void TestTrash::movesIntoTheHomeTrash()
{
    QFETCH(bool, dataFolderExists);
    QFETCH(QString, fileName);

    const QDir root(testRoot() + u'/' + QString::fromLatin1(QTest::currentDataTag()));
    const QString data = root.filePath(QStringLiteral("share"));
    const QString work = root.filePath(QStringLiteral("work"));
    const QString library = root.filePath(QStringLiteral("library"));
    QVERIFY(QDir().mkpath(work) && QDir().mkpath(library));
    if (dataFolderExists)
        QVERIFY(QDir().mkpath(data));
    qputenv("XDG_DATA_HOME", QFile::encodeName(data));
    QVERIFY(QDir::setCurrent(work));

    const QString path = QDir(library).filePath(fileName);
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write("binary"), qint64(6));
    }

    QString error;
    QVERIFY2(platform::Trash::system()->moveToTrash(path, &error), qPrintable(error));
    QVERIFY(!QFileInfo::exists(path));
    const QString trashed = data + QStringLiteral("/Trash/files/") + fileName;
    QVERIFY2(QFileInfo::exists(trashed), qPrintable(trashed));
    QFile kept(trashed);
    QVERIFY(kept.open(QIODevice::ReadOnly));
    QCOMPARE(kept.readAll(), QByteArray("binary"));
    const QSettings info(data + QStringLiteral("/Trash/info/") + fileName
                             + QStringLiteral(".trashinfo"),
                         QSettings::IniFormat);
    QCOMPARE(info.value(QStringLiteral("Trash Info/Path")).toString(), path);
    // Nothing went below the working directory.
    QCOMPARE(QDir(work).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
}

void TestTrash::refusesWithoutATrashFolder_data()
{
    QTest::addColumn<QString>("blocked");

    QTest::newRow("data folder") << QString();
    QTest::newRow("trash folder") << QStringLiteral("/Trash");
    QTest::newRow("trash files folder") << QStringLiteral("/Trash/files");
    QTest::newRow("trash info folder") << QStringLiteral("/Trash/info");
}

// A file stands where a folder of the home trash should be: no trash can be made there, so the
// file stays where it is and the reason is given.
void TestTrash::refusesWithoutATrashFolder()
{
    QFETCH(QString, blocked);

    const QDir root(testRoot() + QStringLiteral("/blocked ")
                    + QString::fromLatin1(QTest::currentDataTag()));
    const QString data = root.filePath(QStringLiteral("share"));
    const QString work = root.filePath(QStringLiteral("work"));
    QVERIFY(QDir().mkpath(work));
    QVERIFY(QDir().mkpath(QFileInfo(data + blocked).absolutePath()));
    {
        QFile blocker(data + blocked);
        QVERIFY(blocker.open(QIODevice::WriteOnly));
    }
    qputenv("XDG_DATA_HOME", QFile::encodeName(data));
    QVERIFY(QDir::setCurrent(work));
    const QString path = root.filePath(QStringLiteral("c.napbf"));
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write("binary"), qint64(6));
    }

    QString error;
    QVERIFY(!platform::Trash::system()->moveToTrash(path, &error));
    QVERIFY(!error.isEmpty());
    QVERIFY(QFileInfo::exists(path));
    QCOMPARE(QDir(work).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
}

// The home trash is there, but Qt itself refuses the move (the file went before it could be
// moved): that is a failure with Qt's reason, and nothing is left in the trash.
void TestTrash::reportsWhatQtRefuses()
{
    const QDir root(testRoot() + QStringLiteral("/refused by Qt"));
    const QString data = root.filePath(QStringLiteral("share"));
    const QString work = root.filePath(QStringLiteral("work"));
    QVERIFY(QDir().mkpath(work) && QDir().mkpath(data + QStringLiteral("/Trash/files"))
            && QDir().mkpath(data + QStringLiteral("/Trash/info")));
    qputenv("XDG_DATA_HOME", QFile::encodeName(data));
    QVERIFY(QDir::setCurrent(work));
    const QString path = root.filePath(QStringLiteral("d.napbf"));
    // The premise: Qt's own answer for this file is a refusal.
    QVERIFY(!QFile(path).moveToTrash());

    QString error;
    QVERIFY(!platform::Trash::system()->moveToTrash(path, &error));
    QVERIFY2(error.contains(QStringLiteral("No such file")), qPrintable(error));
    const auto entries = QDir::AllEntries | QDir::NoDotAndDotDot;
    QCOMPARE(QDir(data + QStringLiteral("/Trash/files")).entryList(entries), QStringList());
    QCOMPARE(QDir(data + QStringLiteral("/Trash/info")).entryList(entries), QStringList());
    QCOMPARE(QDir(work).entryList(entries), QStringList());
}

QTEST_GUILESS_MAIN(TestTrash)
#include "tst_trash.moc"
