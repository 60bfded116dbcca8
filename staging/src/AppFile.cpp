/*
 * Brings one application binary into the library folder and keeps its header, name and tags in
 * step with the file on disk. The constructor either wraps an ELF in a new header or copies a file
 * that already has one, upgrading an older header; a failure ends in refuseImport. Header writes
 * start from the current fields, so these must be set before buildHeader runs. For an upload,
 * flashAppFile checks device and file and emits the image, after which progress and state reports
 * come back through the two update methods. m_size and m_headerSize describe the file on disk, and
 * flashing relies on both.
 */
#include "AppFile.h"

#include <algorithm>

#include "AppBinTools.h"
#include "AppFileHeader.h"
#include "ErrorHandler.h"
#include "SafeFileWrite.h"
#include "Trash.h"

#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QRegularExpression>

#include <cerrno>
#include <climits>
#include <cstring>
#include <unistd.h>

namespace {
Q_LOGGING_CATEGORY(lcAppFile, "Staging.AppFile")

const char *const boardTypeNames[] = {
    "Unknown",           "Pelto_Generic",    "Pelto_Development_Board",
    "Pelto_Exploration", "Pelto_Industrial", "Torvik",
    "Pelto_Rugged",      "Sorvyn",
};
// A board type is an index into the names above and is stored as that number in file headers, so
// entries must keep their places. With eight names the valid values are 0 to 7.
constexpr int boardTypeCount = int(sizeof(boardTypeNames) / sizeof(boardTypeNames[0]));
// The plain name is tried first, then -1 to -9999, which makes 10000 candidates before an import
// gives up.
constexpr int maxNameSuffix = 9999;
const QString origin = QStringLiteral("Binary list");
const QString importFailedTitle = QStringLiteral("Importing binary failed");
// Marks where a name too long for the library was cut, as the trash marks its own cuts.
const QString shortened = QStringLiteral("\u2026");
const QString flashFailedTitle = QStringLiteral("Binary flashing failed");

QString textOf(const std::uint8_t *field, std::size_t size)
{
    return QString::fromUtf8(appheader::fieldText(field, size));
}

std::string utf8(const QString &text)
{
    return text.toUtf8().toStdString();
}

// Two names of the same folder: a symlinked home or a trailing "/" must not count as elsewhere.
bool sameFolder(const QString &a, const QString &b)
{
    // canonicalFilePath resolves links but is empty for a path that does not exist. In that case
    // the cleaned absolute paths are compared instead.
    const QString ca = QFileInfo(a).canonicalFilePath();
    const QString cb = QFileInfo(b).canonicalFilePath();
    if (!ca.isEmpty() && !cb.isEmpty())
        return ca == cb;
    return QDir::cleanPath(QFileInfo(a).absoluteFilePath())
        == QDir::cleanPath(QFileInfo(b).absoluteFilePath());
}

// `stem` + `tail` as a file name in `folder`. Where the whole is longer than the folder's file
// system takes, the stem is cut between characters and "…" marks the cut, so a name the person
// chose at the limit still leaves room for the library's "[version]". Empty where not even the
// tail fits.
QString fittedName(const QString &folder, const QString &stem, const QString &tail)
{
    // The limit counts bytes, not characters, hence encodeName throughout. pathconf gives -1 on an
    // error or where there is no fixed limit, and NAME_MAX steps in.
    const long max = ::pathconf(QFile::encodeName(folder).constData(), _PC_NAME_MAX);
    const qsizetype limit = max > 0 ? max : NAME_MAX;
    if (QFile::encodeName(stem + tail).size() <= limit)
        return stem + tail;
    // With a limit of 255 and the tail "[1.2.0].napbf", 13 bytes, plus 3 bytes for the mark in
    // UTF-8, 239 bytes are left for the stem. A negative result stops the loop at its first step,
    // and the name comes back empty.
    const qsizetype room = limit - QFile::encodeName(shortened + tail).size();
    qsizetype kept = 0;
    qsizetype bytes = 0;
    while (kept < stem.size()) {
        // A surrogate pair is one character.
        const qsizetype step = stem.at(kept).isHighSurrogate() && kept + 1 < stem.size() ? 2 : 1;
        const qsizetype size = QFile::encodeName(stem.mid(kept, step)).size();
        if (bytes + size > room)
            break;
        bytes += size;
        kept += step;
    }
    return kept > 0 ? stem.left(kept) + shortened + tail : QString();
}

QString systemReason(int error)
{
    char buffer[256];
    // This needs the GNU strerror_r, which returns the text and may leave the buffer unused; the
    // POSIX variant returns an int.
    return QString::fromLocal8Bit(strerror_r(error, buffer, sizeof buffer));
}

bool readWhole(const QString &path, QByteArray &bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    // readAll also returns what it got before a failure, so only error() tells a broken read from
    // a complete one.
    bytes = file.readAll();
    return file.error() == QFileDevice::NoError;
}

} // namespace

AppFile::AppFile(QObject *parent, const QFile &file, const QString &versionText,
                 const QString &buildId, const QString &boardTypeName, quint32 flags,
                 const QString &libraryFolder, const qint32 &deviceNumber,
                 const qint32 &deviceBoardType, const QByteArray &deviceBuildId, bool selected,
                 platform::Trash *trash)
    : QObject(parent)
    , m_selected(selected)
    , m_file(new QFile(file.fileName(), this))
    , m_versionText(versionText)
    , m_flags(flags)
    , m_flagNibble(flags & 0xF)
    , m_deviceNumber(deviceNumber)
    , m_deviceBoardType(deviceBoardType)
    , m_deviceBuildId(deviceBuildId)
    , m_libraryFolder(libraryFolder)
    , m_trash(trash ? trash : platform::Trash::system())
{
    for (int i = 0; i < boardTypeCount; ++i) {
        if (boardTypeName == QLatin1String(boardTypeNames[i]))
            m_boardType = i;
    }
    const QFileInfo info(file.fileName());
    // Not every file system records a birth time; the last change stands in for it.
    m_creationTime = info.birthTime().isValid() ? info.birthTime() : info.lastModified();
    m_filePath = file.fileName();
    m_folderPath = info.absolutePath();
    m_baseName = info.completeBaseName();
    m_size = info.size();
    m_buildId = buildId.toLocal8Bit();

    // switchToFile changes m_filePath once the copy exists, and a later refusal must still name
    // the file the person picked.
    const QString given = m_filePath;
    QString error;
    if (isElfFile(m_filePath)) {
        if (!importElf(libraryFolder, versionText, &error)) {
            refuseImport(given, error);
            return;
        }
    } else if (loadHeader()) {
        // Only -1 is a failure. -2 means the file already lies in the library and is used in
        // place.
        if (copyIntoFolder(libraryFolder, &error) == -1) {
            refuseImport(given, error);
            return;
        }
        // A header without an application name takes it from the file name: "Blink[1.2.0]" gives
        // "Blink". This comes before the rewrite below, so that an upgraded header stores the
        // name.
        if (m_applicationName.isEmpty()) {
            const qsizetype bracket = m_baseName.lastIndexOf(QLatin1Char('['));
            m_applicationName = bracket < 0 ? m_baseName : m_baseName.left(bracket);
        }
        // m_headerSize still holds the length of the old header here, which tells the rewrite how
        // many bytes to replace.
        if (m_headerVersion < appheader::currentVersion
            && !rewriteAppHeader(m_headerSize, &error)) {
            refuseImport(given, error);
            return;
        }
    } else {
        // Neither an ELF nor a readable header: the object is left without a message, unlike a
        // refused import.
        return;
    }
    std::array<std::uint8_t, 32> raw{};
    // A blank id counts as no id, so connectedDeviceUpdated cannot take it for a match. An id of
    // any other length than 32 bytes is left as it is.
    if (m_buildId.size() == 32) {
        std::copy(m_buildId.cbegin(), m_buildId.cend(), raw.begin());
        if (appheader::isBlankBuildId(raw))
            m_buildId.clear();
    }
}

AppFile::~AppFile() = default;

bool AppFile::isElfFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly)
        && file.read(4)
        == QByteArray("\x7F"
                      "ELF");
}

// Only the file name gets the replaced text: "1.0/beta" becomes "1.0_beta" there, while the header
// keeps the version as given.
QString AppFile::fileNameSafe(const QString &versionText)
{
    QString safe = versionText;
    for (QChar &c : safe) {
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c.unicode() < 0x20)
            c = QLatin1Char('_');
    }
    return safe;
}

// Returns the number that made the name free, 0 for the plain one, or -1; path is set only on
// success. If "Blink[1.2.0].napbf" exists, the result is 1 with "Blink[1.2.0]-1.napbf". The number
// belongs to the tail, so shortening a long name cannot remove it.
int AppFile::uniqueTargetPath(QString &path, const QString &versionText,
                              const QString &folder) const
{
    const QString bracket = QLatin1Char('[') + fileNameSafe(versionText) + QLatin1Char(']');
    for (int n = 0; n <= maxNameSuffix; ++n) {
        const QString name = fittedName(folder, m_baseName,
                                        bracket + (n > 0 ? QStringLiteral("-%1").arg(n) : QString())
                                            + QStringLiteral(".napbf"));
        if (name.isEmpty())
            return -1;
        const QString candidate = QDir(folder).filePath(name);
        if (!QFileInfo::exists(candidate)) {
            path = candidate;
            return n;
        }
    }
    return -1;
}

// Writes a new library file made of a header followed by the unchanged ELF bytes. Until that write
// succeeds, m_filePath stays on the source, which is still to be read. error must not be null.
bool AppFile::importElf(const QString &libraryFolder, const QString &versionText, QString *error)
{
    QString target;
    const int n = uniqueTargetPath(target, versionText, libraryFolder);
    if (n < 0) {
        *error = QStringLiteral("no free name for it in %1").arg(libraryFolder);
        return false;
    }

    static const QRegularExpression threePart(QStringLiteral("(\\d+\\.\\d+\\.\\d+)(.*)"));
    static const QRegularExpression twoPart(QStringLiteral("(\\d+\\.\\d+)(.*)"));
    // "v1.2.3-beta" yields "1.2.3". "1.2" fails the first pattern and yields "1.2" from the
    // second, and "12" matches neither, leaving the number empty.
    QRegularExpressionMatch match = threePart.match(versionText);
    if (!match.hasMatch())
        match = twoPart.match(versionText);
    m_versionNumber = match.hasMatch() ? match.captured(1) : QString();
    m_creationTime = QDateTime::currentDateTime();
    // The application name carries the same number as the file, so a second "Blink" of the same
    // version is called "Blink-1" in its header too.
    m_applicationName = m_baseName + (n > 0 ? QStringLiteral("-%1").arg(n) : QString());

    QByteArray elf;
    if (!readWhole(m_filePath, elf)) {
        *error = QStringLiteral("%1 cannot be read").arg(m_filePath);
        return false;
    }
    const std::vector<std::uint8_t> header = appheader::serializeAppHeader(buildHeader());
    QByteArray content(reinterpret_cast<const char *>(header.data()), qsizetype(header.size()));
    content += elf;
    if (!platform::writeFileAtomically(target, content, error)) {
        qCWarning(lcAppFile) << "Cannot write" << target << *error;
        return false;
    }
    switchToFile(target);
    m_valid = true;
    return true;
}

// Reads the header in two steps: a probe tells how long it is, then exactly that header is
// decoded. No field changes until decoding succeeds; after that the values in the file win over
// those given to the constructor.
bool AppFile::loadHeader()
{
    QFile file(m_filePath);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray probe = file.read(qint64(appheader::probeSize));
    const auto extent
        = appheader::headerExtent(reinterpret_cast<const std::uint8_t *>(probe.constData()),
                                  std::size_t(probe.size()), std::uint64_t(file.size()));
    // The probe moved the read position, so the file is rewound before the header is read as a
    // whole.
    if (!extent || !file.seek(0))
        return false;
    const QByteArray bytes = file.read(qint64(extent->headerSize) + 4);
    const auto header = appheader::decode(reinterpret_cast<const std::uint8_t *>(bytes.constData()),
                                          std::size_t(bytes.size()), *extent);
    if (!header)
        return false;

    m_headerVersion = header->headerVersion;
    m_headerSize = qint32(extent->headerSize);
    m_versionNumber = textOf(header->versionNumber.data(), header->versionNumber.size());
    m_flags = header->flags;
    m_firmwareNumber = header->firmwareNumber;
    m_flagNibble = header->flagNibble;
    // buildHeader stores the time as UTC in Qt's text format, which ends in "GMT". It is parsed as
    // UTC for that reason and turned into local time for display.
    m_creationTime
        = QDateTime::fromString(textOf(header->creationTime.data(), header->creationTime.size()),
                                Qt::TextDate)
              .toLocalTime();
    m_buildId = QByteArray(reinterpret_cast<const char *>(header->buildId.data()),
                           qsizetype(header->buildId.size()));
    m_boardType = header->boardType;
    emit DeviceTypeChanged(getDeviceType());
    for (int i = 0; i < 4; ++i)
        m_tags[i] = textOf(header->tags[std::size_t(i)].data(), 32);
    m_versionText = QString::fromStdString(header->versionText);
    m_applicationName = QString::fromStdString(header->applicationName);
    m_size = file.size();
    m_valid = true;
    return true;
}

// Returns 0 after a copy, -2 when the file is already in the library folder and -1 with a reason
// in error. An existing library file is never overwritten.
int AppFile::copyIntoFolder(const QString &libraryFolder, QString *error)
{
    if (sameFolder(libraryFolder, m_folderPath))
        return -2;
    const QString bracket = QLatin1Char('[') + fileNameSafe(m_versionText) + QLatin1Char(']');
    // The version and what follows it stay whole; a cut takes from the name before it.
    const qsizetype at = m_baseName.indexOf(bracket);
    // A name that already has its version bracket does not get a second one: "Blink[1.2.0]-1"
    // splits into "Blink" and "[1.2.0]-1.napbf". A plain "Blink" gets "[1.2.0].napbf" as its tail.
    const QString stem = at < 0 ? m_baseName : m_baseName.left(at);
    const QString tail = (at < 0 ? bracket : m_baseName.mid(at)) + QStringLiteral(".napbf");
    const QString name = fittedName(libraryFolder, stem, tail);
    if (name.isEmpty()) {
        *error = systemReason(ENAMETOOLONG);
        return -1;
    }
    const QString target = QDir(libraryFolder).filePath(name);
    if (QFileInfo::exists(target)) {
        *error = QStringLiteral("the library already holds a file named %1").arg(name);
        return -1;
    }
    QFile source(m_filePath);
    if (!source.copy(target)) {
        *error = source.errorString();
        return -1;
    }
    switchToFile(target);
    return 0;
}

// Points the path fields and m_size at another file, leaving the header fields alone. The old
// QFile goes through deleteLater, so it lives until control is back in the event loop.
void AppFile::switchToFile(const QString &path)
{
    m_file->deleteLater();
    const QFileInfo info(path);
    m_file = new QFile(info.absoluteFilePath(), this);
    m_filePath = info.absoluteFilePath();
    m_folderPath = info.absolutePath();
    m_baseName = info.completeBaseName();
    m_size = info.size();
}

AppFileHeader AppFile::buildHeader() const
{
    AppFileHeader h;
    std::copy(appheader::magicText.begin(), appheader::magicText.end(), h.magic.begin());
    h.headerVersion = appheader::currentVersion;
    h.headerSize = qint32(appheader::currentSize);
    appheader::putIfFits(h.versionNumber, utf8(m_versionNumber));
    h.firmwareNumber = m_firmwareNumber;
    h.flags = m_flags;
    h.flagNibble = m_flagNibble;
    appheader::putIfFits(h.creationTime, utf8(m_creationTime.toUTC().toString(Qt::TextDate)));
    appheader::putIfFits(h.buildId, m_buildId.toStdString());
    h.boardType = m_boardType;
    for (int i = 0; i < 4; ++i)
        appheader::putIfFits(h.tags[std::size_t(i)], utf8(m_tags[i]));
    h.versionText = utf8(m_versionText);
    h.applicationName = utf8(m_applicationName);
    return h;
}

// Replaces the first oldHeaderSize bytes with a fresh header and keeps the rest. With an old
// header of 300 bytes, everything from offset 300 on follows the new one, whatever its length.
// error may be null; on failure the size fields stay unchanged.
bool AppFile::rewriteAppHeader(qint64 oldHeaderSize, QString *error)
{
    QByteArray content;
    if (!readWhole(m_filePath, content) || oldHeaderSize < 0 || oldHeaderSize > content.size()) {
        if (error)
            *error = QStringLiteral("%1 cannot be read").arg(m_filePath);
        return false;
    }
    const std::vector<std::uint8_t> header = appheader::serializeAppHeader(buildHeader());
    content.replace(
        0, oldHeaderSize,
        QByteArray(reinterpret_cast<const char *>(header.data()), qsizetype(header.size())));
    QString writeError;
    if (!platform::writeFileAtomically(m_filePath, content, &writeError)) {
        qCWarning(lcAppFile) << "Cannot rewrite the header of" << m_filePath << writeError;
        if (error)
            *error = writeError;
        return false;
    }
    // flashAppFile compares m_size with the disk and hands m_headerSize to the image conversion,
    // so both must follow each rewrite.
    m_size = content.size();
    m_headerSize = qint32(appheader::currentSize);
    m_headerVersion = appheader::currentVersion;
    return true;
}

// index must be 0 to 3, as it goes straight into m_tags. The tag is set before the write because
// buildHeader reads it from there. An invalid file is not written to.
void AppFile::setTag(int index, const QString &newTag)
{
    m_tags[index] = newTag;
    if (m_valid && !rewriteAppHeader(m_headerSize))
        notify(QStringLiteral("Saving binary tag failed"),
               QStringLiteral("The tag could not be written into the binary file; the file was "
                              "left as it was."));
    switch (index) {
    case 0:
        emit tag1Changed(newTag);
        break;
    case 1:
        emit tag2Changed(newTag);
        break;
    case 2:
        emit tag3Changed(newTag);
        break;
    default:
        emit tag4Changed(newTag);
        break;
    }
}

void AppFile::setSelected(bool selected)
{
    if (selected == m_selected)
        return;
    m_selected = selected;
    emit selectedChanged(selected);
}

// The binary's firmware number must be at least the device's: 12 against a device with 14 does not
// fit. A device number of -1 fits nothing, while an unknown board on either side fits all.
// flashAppFile spells out the same conditions to give separate messages, so a change belongs in
// both.
bool AppFile::getCanBeFlashed() const
{
    const bool boardFits = m_boardType == Unknown || m_boardType == Pelto_Generic
        || m_deviceBoardType == 0 || m_boardType == m_deviceBoardType;
    const bool firmwareFits = m_deviceNumber != -1 && m_firmwareNumber >= m_deviceNumber;
    return boardFits && firmwareFits;
}

void AppFile::connectedDeviceUpdated()
{
    emit CanBeFlashedChanged(getCanBeFlashed());
    // Both ids must be non-empty, because contains() is true for an empty argument. The device may
    // report just a part of the stored id.
    const bool onPelto
        = !m_deviceBuildId.isEmpty() && !m_buildId.isEmpty() && m_buildId.contains(m_deviceBuildId);
    if (onPelto != m_onPelto) {
        m_onPelto = onPelto;
        emit IsOnPeltoChanged(onPelto);
    }
}

// Checks from cheap to costly: valid file, firmware, board, size on disk, and last the conversion
// to an image. Each refusal after the first tells the person why, and nothing is marked as
// uploading until all have passed.
void AppFile::flashAppFile()
{
    if (!m_valid)
        return;
    if (m_deviceNumber == -1 || m_firmwareNumber < m_deviceNumber) {
        notify(flashFailedTitle,
               QStringLiteral("The binary coult not be flashed on the connected device due to a "
                              "incorrect firmware. Update the device and try again."));
        return;
    }
    if (m_boardType != Unknown && m_boardType != Pelto_Generic && m_deviceBoardType != 0
        && m_boardType != m_deviceBoardType) {
        notify(flashFailedTitle,
               QStringLiteral("The binary coult not be flashed on the connected device due to an "
                              "incompatibility problem. The current binary is compiled for a ")
                   + boardTypeName(m_boardType, true) + QStringLiteral(" where a ")
                   + boardTypeName(m_deviceBoardType, true)
                   + QStringLiteral(" is connected. Connect the correct device and try again."));
        return;
    }
    // A size other than the one last recorded means the file changed behind this object, so it
    // also asks to be removed from the list.
    if (QFileInfo(m_filePath).size() != m_size) {
        notify(flashFailedTitle,
               QStringLiteral("The binary coult not be flashed due to a corruption a the file."));
        emit RequestDelete(this);
        return;
    }
    QSharedPointer<QBuffer> image;
    {
        // The converter is needed only in this block; the shared image outlives it and goes out
        // with the signal.
        AppBinTools tools(this);
        image = tools.elfToFlashImage(m_filePath, m_versionNumber, m_flags, m_headerSize);
    }
    if (!image) {
        notify(flashFailedTitle,
               QStringLiteral("The binary could not be flashed because the application in the "
                              "file cannot be read."));
        return;
    }
    // Set before the signal, since a directly connected receiver may report progress at once, and
    // uploadProgressUpdated drops reports while this is false.
    m_uploading = true;
    emit FlashAppBinSignal(this, image);
}

void AppFile::uploadProgressUpdated(float progress)
{
    // A late report after the end of an upload resets the figure and sends no signal, so it cannot
    // move a bar that is already done.
    if (!m_uploading) {
        m_uploadProgress = 0.0f;
        return;
    }
    // The figure counts the bytes handed to the link. Once all are, the device has still to
    // receive them and check the image: the upload is done only when it says so (the channel's
    // final state), and a failed check must not follow a "completed".
    m_uploadProgress = std::min(progress, kAllSentProgress);
    emit UploadProgressChanged(m_uploadProgress);
}

void AppFile::setWaitsForDevice(bool waits)
{
    if (waits == m_waitsForDevice)
        return;
    m_waitsForDevice = waits;
    emit WaitsForDeviceChanged(waits);
}

// Only three states end an upload: UpdateFinished sets the progress to 1, TimedOut and UpdateError
// set it back to 0. The others return early and leave the progress to uploadProgressUpdated.
void AppFile::uploadStateUpdated(SoftwareUpdate::UpdateState state)
{
    // Past the seed the device has answered: the upload runs, or it has ended.
    if (state != SoftwareUpdate::Started && state != SoftwareUpdate::BinaryLoaded
        && state != SoftwareUpdate::SeedRequested)
        setWaitsForDevice(false);
    float progress = 0.0f;
    switch (state) {
    case SoftwareUpdate::UpdateFinished:
        progress = 1.0f;
        break;
    case SoftwareUpdate::TimedOut:
    case SoftwareUpdate::UpdateError:
        break;
    default:
        return;
    }
    // Remembered because the flag is cleared before the signals, whose receivers should find the
    // upload ended. uploadFinished follows only if this file was uploading.
    const bool wasUploading = m_uploading;
    m_uploadProgress = progress;
    m_uploading = false;
    emit UploadProgressChanged(progress);
    if (state == SoftwareUpdate::UpdateFinished && wasUploading)
        emit uploadFinished();
}

// The entry leaves the list only once the file is in the trash; on failure the object stays, as
// the message says.
void AppFile::deleteAppFile()
{
    QString error;
    if (!m_trash->moveToTrash(m_filePath, &error)) {
        qCWarning(lcAppFile) << "Cannot move" << m_filePath << "to the trash:" << error;
        notify(QStringLiteral("Deleting binary failed"),
               QStringLiteral("The binary %1 could not be moved to the trash and stays in the "
                              "binary list: %2.")
                   .arg(QFileInfo(m_filePath).fileName(), error));
        return;
    }
    emit RequestDelete(this);
}

// Sends neither a message nor RequestDelete, so the object remains until its owner removes it; a
// failure shows only in the log.
void AppFile::deleteWithoutNotify()
{
    QString error;
    if (!m_trash->moveToTrash(m_filePath, &error))
        qCWarning(lcAppFile) << "Cannot move" << m_filePath << "to the trash:" << error;
}

// Takes the entry off the list and leaves the file on disk.
void AppFile::deleteAppFromList()
{
    emit RequestDelete(this);
}

// Swaps the name between the last slash and the suffix: "/lib/Blink[1.2.0].napbf" with "Blink2"
// becomes "/lib/Blink2.napbf", so the version bracket goes as well.
void AppFile::setFileName(const QString &newFileName)
{
    const qsizetype slash = m_filePath.lastIndexOf(QLatin1Char('/'));
    const qsizetype dot = m_filePath.lastIndexOf(QLatin1Char('.'));
    // A dot before the last slash belongs to a folder: in "/my.lib/Blink" the file has no suffix
    // and the new name gets none.
    const qsizetype end = dot > slash ? dot : m_filePath.size();
    const QString newPath = m_filePath.left(slash + 1) + newFileName + m_filePath.mid(end);
    // A name with a separator would move the file out of its folder (or the library).
    const bool plainName = !newFileName.contains(QLatin1Char('/')) && !newFileName.isEmpty()
        && newFileName != QLatin1String("..") && newFileName != QLatin1String(".");
    // QFile::rename does not replace an existing file, so a name already in use ends in the same
    // message. The fields change only after a successful rename.
    if (!plainName || !m_file->rename(newPath)) {
        notify(QStringLiteral("Binary renaming failed"),
               QStringLiteral("Renaming binary file failed. Try again with a different name."));
        return;
    }
    m_filePath = newPath;
    m_baseName = QFileInfo(newPath).completeBaseName();
    emit FileNameChanged(m_baseName);
}

// Rounds to whole units of 1024: 300 bytes show as "0KB", 1048575 as "1024KB" and 1048576 as
// "1MB".
QString AppFile::getFileSize() const
{
    constexpr double kib = 1024.0;
    constexpr double mib = 1048576.0;
    constexpr double gib = 1073741824.0;
    if (m_size < 1048576)
        return QString::number(double(m_size) / kib, 'f', 0) + QStringLiteral("KB");
    if (m_size < 1073741824)
        return QString::number(double(m_size) / mib, 'f', 0) + QStringLiteral("MB");
    return QString::number(double(m_size) / gib, 'f', 0) + QStringLiteral("GB");
}

QString AppFile::getFileCreateDateString() const
{
    return m_creationTime.toString(QStringLiteral("dd-MM-yyyy"));
}

QString AppFile::getFileCreateTimeString() const
{
    return m_creationTime.toString(QStringLiteral("hh:mm"));
}

// The value can come straight from a file header, so one outside the table reads as "Unknown".
// With blanks set, 2 gives "Pelto Development Board".
QString AppFile::boardTypeName(qint32 value, bool blanks)
{
    QString name = QLatin1String(value >= 0 && value < boardTypeCount ? boardTypeNames[value]
                                                                      : boardTypeNames[0]);
    if (blanks)
        name.replace(QLatin1Char('_'), QLatin1Char(' '));
    return name;
}

// loadHeader may already have marked the file valid before the copy or the rewrite failed, so the
// mark is taken back here. given is the path as first passed in.
void AppFile::refuseImport(const QString &given, const QString &reason)
{
    m_valid = false;
    m_refusalTold = true;
    notify(importFailedTitle,
           QStringLiteral("Could not add %1 into the binary list: %2.")
               .arg(QFileInfo(given).fileName(), reason));
}

void AppFile::notify(const QString &title, const QString &message) const
{
    ErrorHandler::instance()->pushNotification(nimbrel::Warning, AbstractNotification::NimbrelLab,
                                               title, message, origin,
                                               QDateTime::currentDateTimeUtc());
}
