/*
 * Speaks a request and reply protocol for files on a device. Requests are framed by sendPacket and
 * noted in m_outstanding; dataReady reassembles replies from the incoming packets and dispatch
 * turns them into signals. A download to disk spans many replies: downloadFile prepares it,
 * openOutput takes the file header from the first chunk, writeChunk stores data, and
 * completeDownload or failDownload ends it. One such download can be pending at a time, marked by
 * m_outputFile. Because the device answers in order, later replies also show when a download was
 * cut short.
 */
#include "FileControlChannel.h"

#include "SafeFileWrite.h"

#include <QFileInfo>
#include <QLoggingCategory>
#include <QSaveFile>
#include <QtEndian>

#include <algorithm>
#include <utility>

Q_LOGGING_CATEGORY(lcFileControl, "Device.FileControlChannel")

namespace {

constexpr int MaxRequestSize = 1018; // one frame payload: requests are never split

// The payload of the requests that name a single path: its UTF-8 bytes and a closing NUL, without
// a length.
QByteArray pathPayload(const QString &path)
{
    QByteArray payload = path.toUtf8();
    payload.append('\0');
    return payload;
}

// u16 byte count of the UTF-8 actually sent, the name, one NUL.
QByteArray nameRecord(const QString &name)
{
    // The count is taken from the UTF-8 bytes, not the QString length, and leaves out the NUL. The
    // name "ab" becomes 02 00 61 62 00.
    const QByteArray utf8 = name.toUtf8();
    QByteArray record(2, '\0');
    qToLittleEndian<quint16>(quint16(utf8.size()), record.data());
    return record + utf8 + '\0';
}

// Fixed fields and name of a file header or directory entry, read from `offset`; false when the
// bytes end inside them.
struct NamedRecord
{
    qint64 seconds = 0;
    quint32 size = 0;
    qint16 type = 0;
    QString name;
    // Offset just past the name: the next directory entry starts there, or the file data after a
    // file header.
    qsizetype end = 0;
};

// Little-endian layout: 8 bytes of seconds, 4 of size, 2 of name length, then the name. Nothing is
// written to the record unless the fixed part is there, but a false return can leave seconds and
// size set, so callers must not use it then.
bool readFileHeader(const QByteArray &b, NamedRecord *r)
{
    if (b.size() < FileControlChannel::FileHeaderSize)
        return false;
    const char *p = b.constData();
    r->seconds = qFromLittleEndian<qint64>(p);
    r->size = qFromLittleEndian<quint32>(p + 8);
    const quint16 n = qFromLittleEndian<quint16>(p + 12);
    if (b.size() < FileControlChannel::FileHeaderSize + n)
        return false;
    // A file header carries no type field, so it is filled in to let toEntry treat both kinds of
    // record alike.
    r->type = FileControlChannel::FileType;
    r->name = QString::fromUtf8(p + FileControlChannel::FileHeaderSize, n);
    r->end = FileControlChannel::FileHeaderSize + n;
    return true;
}

// Like the file header, but a signed 16-bit type sits at byte 12 and pushes the name length to
// byte 14. Also returns false when the offset is exactly at the end, which is how a listing loop
// stops.
bool readDirEntry(const QByteArray &b, qsizetype offset, NamedRecord *r)
{
    constexpr int fixed = FileControlChannel::DirEntryHeaderSize;
    if (b.size() - offset < fixed)
        return false;
    const char *p = b.constData() + offset;
    r->seconds = qFromLittleEndian<qint64>(p);
    r->size = qFromLittleEndian<quint32>(p + 8);
    r->type = qFromLittleEndian<qint16>(p + 12);
    const quint16 n = qFromLittleEndian<quint16>(p + 14);
    if (b.size() - offset - fixed < n)
        return false;
    r->name = QString::fromUtf8(p + fixed, n);
    r->end = offset + fixed + n;
    return true;
}

FileControlChannel::DirEntry toEntry(const NamedRecord &r)
{
    FileControlChannel::DirEntry entry;
    entry.modified = QDateTime::fromSecsSinceEpoch(r.seconds);
    entry.type = r.type;
    entry.size = r.size;
    entry.name = r.name;
    return entry;
}

} // namespace

FileControlChannel::FileControlChannel(QObject *parent, uint16_t channelId, bool isReliable,
                                       DatalinkManager *manager)
    : AbstractService(parent, channelId, isReliable, manager)
{
    // Registered by name so that queued signal connections can carry these types.
    qRegisterMetaType<QList<DirEntry>>("QList<DirEntry>");
    qRegisterMetaType<FileControlChannel::ResponseCode>("FileControlChannel::ResponseCode");
}

FileControlChannel::~FileControlChannel()
{
    // Holders wait for the end of a pending download; the channel's end is one.
    close();
}

void FileControlChannel::close()
{
    if (m_closed)
        return;
    // Set before the pending download is failed: a receiver of that signal that asks for another
    // file is then refused by downloadFile.
    m_closed = true;
    m_buffer.clear();
    if (m_outputFile)
        failDownload(CutOff, Rest::Ends); // nothing is taken after this
}

// A name from the device has to be one plain path component: "log.txt" passes, while an empty
// name, "..", "a/b" and "a\b" do not.
bool FileControlChannel::isSafeName(const QString &name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..")
        && !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\'))
        && !name.contains(QChar(0));
}

// ----- requests -------------------------------------------------------------------------------

void FileControlChannel::sendPacket(CommandCode cmd, ResponseCode rsp, QByteArray payload)
{
    if (m_closed)
        return;
    // Header layout: bytes 0 to 3 hold the total length including the header itself, bytes 4 and 5
    // the command, byte 6 the response code. What is left of the header stays zero.
    QByteArray message(HeaderSize, '\0');
    qToLittleEndian<quint32>(quint32(payload.size() + HeaderSize), message.data());
    qToLittleEndian<quint16>(quint16(cmd), message.data() + 4);
    message[6] = char(rsp);
    if (rsp == Request) {
        // A device that answers nothing cannot make the list grow without end.
        if (m_outstanding.size() >= 256)
            m_outstanding.removeFirst();
        // Kept in sending order, which answered relies on to tell which requests the device has
        // already passed.
        m_outstanding << uint16_t(cmd);
    }
    emit write(channelId, isReliable, message + payload);
}

void FileControlChannel::sendPacket(CommandCode cmd, ResponseCode rsp)
{
    sendPacket(cmd, rsp, QByteArray());
}

void FileControlChannel::downloadFileToBuf(QString filePath)
{
    sendPacket(DownloadFileToBuf, Request, pathPayload(filePath));
}

// Returns 0 once the request is made and -1 when it is refused: channel closed, download pending,
// or target already existing. The outcome comes later through DownloadFileReceived.
int FileControlChannel::downloadFile(QString filePath, QString outputFilePath)
{
    if (m_closed || m_outputFile || QFileInfo::exists(outputFilePath))
        return -1;
    sendPacket(DownloadFile, Request, pathPayload(filePath));
    // Just the object is made here; it is opened when the first good chunk arrives, so an error
    // reply from the device creates no file on disk.
    m_outputFile = std::make_unique<QSaveFile>(outputFilePath);
    m_outputName = outputFilePath;
    // The last path component, "b.txt" for "/a/b.txt". It is compared with the name in the file
    // header to tell this download from the rest of an earlier one.
    m_askedName = filePath.section(QLatin1Char('/'), -1);
    m_outputOpen = false;
    m_written = 0;
    m_pendingEntry = DirEntry();
    return 0;
}

void FileControlChannel::uploadFile(QString filePath, QByteArray fileData)
{
    const QByteArray path = filePath.toUtf8();
    // The two 2-byte lengths stand before the path and before the data. A 10-byte path and 100
    // bytes of data need HeaderSize + 114 bytes, and the sum may not exceed MaxRequestSize.
    const qsizetype size = HeaderSize + 2 + path.size() + 2 + fileData.size();
    if (size > MaxRequestSize) {
        qCWarning(lcFileControl).nospace()
            << "Upload of " << filePath << " refused: " << size << " bytes do not fit one frame ("
            << MaxRequestSize << ")";
        // A refusal is reported through the same signal as a device reply, and before this call
        // returns, so callers must be ready for it while still inside uploadFile.
        emit UploadFileReceived(HostFailure);
        return;
    }
    QByteArray payload(2, '\0');
    qToLittleEndian<quint16>(quint16(path.size()), payload.data());
    payload += path;
    QByteArray length(2, '\0');
    qToLittleEndian<quint16>(quint16(fileData.size()), length.data());
    payload += length + fileData;
    sendPacket(UploadFile, Request, payload);
}

void FileControlChannel::removeFile(QString filePath)
{
    sendPacket(RemoveFile, Request, pathPayload(filePath));
}

void FileControlChannel::renameFile(QString filePath, QString newName)
{
    sendPacket(RenameFile, Request, nameRecord(filePath) + nameRecord(newName));
}

void FileControlChannel::listDir(QString filePath)
{
    sendPacket(ListDir, Request, pathPayload(filePath));
}

void FileControlChannel::makeDir(QString filePath)
{
    sendPacket(MakeDir, Request, pathPayload(filePath));
}

void FileControlChannel::removeDir(QString filePath)
{
    sendPacket(RemoveDir, Request, pathPayload(filePath));
}

void FileControlChannel::renameDir(QString filePath, QString newName)
{
    sendPacket(RenameDir, Request, nameRecord(filePath) + nameRecord(newName));
}

void FileControlChannel::getAvailableStorage()
{
    sendPacket(GetAvailableStorage, Request);
}

// ----- replies --------------------------------------------------------------------------------

void FileControlChannel::dataReady(QByteArray packet)
{
    if (m_closed)
        return; // from a link that has ended
    // Packet borders mean nothing here: a reply may span several packets, and one packet may
    // complete several replies, so bytes are collected and the loop takes out whole messages.
    m_buffer += packet;
    while (m_buffer.size() >= HeaderSize) {
        const quint32 length = qFromLittleEndian<quint32>(m_buffer.constData());
        if (length < quint32(HeaderSize)) {
            // A bare header is a reply without payload; anything longer cannot be parsed.
            if (m_buffer.size() > HeaderSize) {
                qCDebug(lcFileControl) << "Corrupt data";
                m_buffer.clear();
                return;
            }
        } else if (length > quint32(MaxMessageSize)) {
            // Without this limit a corrupt length would keep the buffer growing while it waits for
            // bytes that do not come.
            qCWarning(lcFileControl).nospace()
                << "Reply length " << length << " above " << MaxMessageSize
                << " bytes; receive buffer dropped";
            m_buffer.clear();
            return;
        } else if (m_buffer.size() < qsizetype(length)) {
            return; // the rest arrives in later frames
        }
        // A bare header may state a length below HeaderSize, even 0. Raising it to HeaderSize
        // gives an empty payload and still removes the header, so the loop moves on.
        const qsizetype size = std::max<qsizetype>(length, HeaderSize);
        const auto code = qFromLittleEndian<quint16>(m_buffer.constData() + 4);
        const auto response = ResponseCode(uint8_t(m_buffer.at(6)));
        const QByteArray payload = m_buffer.mid(HeaderSize, size - HeaderSize);
        // Removed before dispatch because the signals sent from there can lead back into this
        // object. If a receiver calls close, the buffer is emptied and the loop ends.
        m_buffer.remove(0, size);
        dispatch(code, response, payload);
    }
}

void FileControlChannel::dispatch(uint16_t code, ResponseCode response, const QByteArray &payload)
{
    // The device answers in order: a reply of another kind comes after any download it was
    // still sending.
    if (code != DownloadFile) {
        endLeftover();
        answered(code);
    }
    switch (code) {
    case DownloadFileToBuf:
        handleDownloadToBuf(response, payload);
        break;
    case DownloadFile:
        handleDownloadChunk(response, payload);
        break;
    case UploadFile:
        emit UploadFileReceived(response);
        break;
    // These five replies have the same form, a response code and a text, and differ just in the
    // signal they raise.
    case RemoveFile:
    case RenameFile:
    case MakeDir:
    case RemoveDir:
    case RenameDir:
        emitTextReply(code, response, payload);
        break;
    case ListDir: {
        QList<DirEntry> entries;
        NamedRecord record;
        qsizetype offset = 0;
        while (readDirEntry(payload, offset, &record)) {
            // Moved on before the name is checked, so a dropped entry is stepped over and not read
            // again.
            offset = record.end;
            if (!isSafeName(record.name)) {
                qCWarning(lcFileControl)
                    << "Listing entry with unusable name dropped:" << record.name;
                continue;
            }
            entries.append(toEntry(record));
        }
        // The loop also stops after a complete last entry, and then the offset equals the payload
        // size. A difference means a truncated entry; those before it are still reported.
        if (offset != payload.size())
            qCWarning(lcFileControl)
                << "Listing ends inside an entry;" << payload.size() - offset << "bytes ignored";
        emit ListDirReceived(response, entries);
        break;
    }
    case GetAvailableStorage: {
        // The fields below are read up to byte 20, so the size is checked first. A short reply
        // raises no signal at all.
        if (payload.size() < filectrlpayload::AvailableStorage::Size) {
            qCWarning(lcFileControl) << "Storage reply of" << payload.size() << "bytes ignored";
            break;
        }
        const char *p = payload.constData();
        emit GetAvailableStorageReceived(
            response, qFromLittleEndian<quint64>(p), qFromLittleEndian<quint64>(p + 8),
            filectrlpayload::AvailableStorage::FSStatus(qFromLittleEndian<qint32>(p + 16)));
        break;
    }
    default:
        break;
    }
}

void FileControlChannel::emitTextReply(uint16_t code, ResponseCode response,
                                       const QByteArray &payload)
{
    const QString text = QString::fromUtf8(payload);
    switch (code) {
    case RemoveFile:
        emit RemoveFileReceived(response, text);
        break;
    case RenameFile:
        emit RenameFileReceived(response, text);
        break;
    case MakeDir:
        emit MakeDirReceived(response, text);
        break;
    case RemoveDir:
        emit RemoveDirReceived(response, text);
        break;
    case RenameDir:
        emit RenameDirReceived(response, text);
        break;
    default:
        break;
    }
}

// The whole file comes in one reply, the header first and the data straight after the name. An
// error reply is passed on with its own code; a header that cannot be used is reported as
// HostFailure.
void FileControlChannel::handleDownloadToBuf(ResponseCode response, const QByteArray &payload)
{
    QByteArray data;
    if (response != Success) {
        emit DownloadFileToBufReceived(response, DirEntry(), data);
        return;
    }
    NamedRecord header;
    if (!readFileHeader(payload, &header) || !isSafeName(header.name)) {
        qCWarning(lcFileControl) << "Download reply without a usable file header ignored";
        emit DownloadFileToBufReceived(HostFailure, DirEntry(), data);
        return;
    }
    data = payload.mid(header.end);
    emit DownloadFileToBufReceived(Success, toEntry(header), data);
}

void FileControlChannel::handleDownloadChunk(ResponseCode response, const QByteArray &payload)
{
    if (!m_outputFile) {
        // An error reply ends what the device was sending; a chunk is more of it.
        if (response == Success)
            countLeftover(payload.size());
        else
            endLeftover();
        return;
    }
    // An error from the device ends its sending, so both the leftover count and the pending
    // download are closed, and no further chunks are expected.
    if (response != Success) {
        endLeftover();
        failDownload(response, Rest::Ends);
        return;
    }
    qsizetype dataOffset = 0;
    if (!m_outputOpen) {
        if (m_leftoverPossible) {
            // Until its own header comes, what arrives is the rest of an earlier download.
            NamedRecord header;
            // A foreign or unreadable header is counted as leftover and does not fail the pending
            // download, whose own first chunk is still to come.
            if (!readFileHeader(payload, &header) || header.name != m_askedName) {
                countLeftover(payload.size());
                return;
            }
            endLeftover();
        }
        if (!openOutput(payload, &dataOffset))
            return;
    }
    // The offset is 0 for later chunks, which are pure data; for the first one it skips the
    // header.
    writeChunk(payload.mid(dataOffset));
}

// Uses the reply order to notice a download that will not finish. With DownloadFile and ListDir
// outstanding, a ListDir reply is found at index 1; DownloadFile lies before it and counts as
// passed, so the pending download is failed.
void FileControlChannel::answered(uint16_t code)
{
    const qsizetype at = m_outstanding.indexOf(code);
    if (at < 0)
        return; // not asked on this channel: an earlier link's
    const bool downloadPassed = m_outstanding.first(at).contains(uint16_t(DownloadFile));
    // Requests before the answered one go as well, since their replies can no longer come.
    m_outstanding.remove(0, at + 1);
    if (!downloadPassed || !m_outputFile)
        return;
    // The device answers in order and sends a download whole: nothing more of this one comes,
    // begun or not, and only the link's end would otherwise end it.
    if (m_outputOpen)
        qCWarning(lcFileControl).nospace()
            << "The device answered a later request before the download of " << m_askedName
            << " was whole: " << m_written << " of " << m_pendingEntry.size << " bytes came";
    else
        qCWarning(lcFileControl).nospace()
            << "The device answered a later request before the download of " << m_askedName
            << ": no reply named that file";
    failDownload(HostFailure, Rest::Ends);
}

// Must happen whenever a download ends. A stale entry ahead of a ListDir request would make the
// ListDir reply look like proof that a newer download had been passed.
void FileControlChannel::forgetDownloadRequest()
{
    m_outstanding.removeOne(uint16_t(DownloadFile));
}

void FileControlChannel::countLeftover(qint64 bytes)
{
    const qint64 before = m_leftoverBytes;
    m_leftoverBytes += bytes;
    if (before == 0)
        qCInfo(lcFileControl)
            << "The device sends the rest of a download nobody waits for; later replies follow it";
    // Signals at the start and then when the count crosses a multiple of LeftoverStep: going from
    // 0.9 to 1.1 steps changes the quotient from 0 to 1 and is reported, going from 1.1 to 1.5 is
    // not.
    if (before == 0 || before / LeftoverStep != m_leftoverBytes / LeftoverStep)
        emit LeftoverDownload(m_leftoverBytes, true);
}

void FileControlChannel::endLeftover()
{
    m_leftoverPossible = false;
    if (m_leftoverBytes == 0)
        return;
    // Reset before the signal, so a receiver that calls back in finds no leftover counted.
    const qint64 bytes = std::exchange(m_leftoverBytes, 0);
    qCInfo(lcFileControl).nospace() << "The rest of a download nobody waited for ended after "
                                    << bytes << " bytes";
    emit LeftoverDownload(bytes, false);
}

bool FileControlChannel::openOutput(const QByteArray &payload, qsizetype *dataOffset)
{
    NamedRecord header;
    if (!readFileHeader(payload, &header) || !isSafeName(header.name)) {
        qCWarning(lcFileControl) << "First download chunk without a usable file header";
        // The failure is on this side and the device goes on sending, so the following chunks must
        // be recognised as leftover.
        failDownload(HostFailure, Rest::MayCome);
        return false;
    }
    if (!m_outputFile->open(QIODevice::WriteOnly)) {
        qCWarning(lcFileControl) << "Cannot write" << m_outputName << ":"
                                 << m_outputFile->errorString();
        failDownload(HostFailure, Rest::MayCome);
        return false;
    }
    m_outputOpen = true;
    // The size in this entry is what writeChunk measures the download against.
    m_pendingEntry = toEntry(header);
    *dataOffset = header.end;
    m_lastLoggedPercentage = 0;
    m_bytesAtLastLog = 0;
    m_lastLogTime = QDateTime::currentDateTime();
    qCDebug(lcFileControl).noquote() << 0 << "%   " << m_written << "/" << m_pendingEntry.size;
    return true;
}

void FileControlChannel::writeChunk(const QByteArray &data)
{
    const qint64 announced = m_pendingEntry.size;
    // Checked before writing, so the file cannot grow past its announced size. With 1000 bytes
    // announced and 900 written, a chunk of 200 fails the download and none of it is stored.
    if (m_written + data.size() > announced) {
        qCWarning(lcFileControl).nospace()
            << "Download of " << m_pendingEntry.name << " sent more than the announced "
            << announced << " bytes";
        failDownload(HostFailure, Rest::MayCome);
        return;
    }
    QString error;
    if (!platform::writeAll(*m_outputFile, data, &error)) {
        qCWarning(lcFileControl) << "Cannot write" << m_outputName << ":" << error;
        failDownload(HostFailure, Rest::MayCome);
        return;
    }
    m_written += data.size();
    // An empty file is complete, not 0/0.
    const float progress = announced ? float(double(m_written) / double(announced)) : 1.0f;
    emit Progress(progress, m_outputName);
    logRate(m_written);
    // The byte count alone marks the end; no closing message is awaited. An empty file meets 0 ==
    // 0 on its first chunk and completes at once.
    if (m_written == announced)
        completeDownload();
}

// Logs when the whole percentage has risen, not per chunk. At 512 of 2048 bytes it is 25, and
// further chunks stay silent until 26 is reached.
void FileControlChannel::logRate(qint64 written)
{
    const qint64 announced = m_pendingEntry.size;
    const int percentage = announced ? int(written * 100 / announced) : 100;
    if (percentage <= m_lastLoggedPercentage)
        return;
    const QDateTime now = QDateTime::currentDateTime();
    // A chunk within the same millisecond as the last line counts as one millisecond.
    const qint64 elapsedMs = std::max<qint64>(1, m_lastLogTime.msecsTo(now));
    // Covers the stretch since the last logged line, not the whole download. 204800 bytes in 100
    // ms give 204800 * 1000 / 100 / 1024 = 2000 kB/s.
    const qint64 rate = (written - m_bytesAtLastLog) * 1000 / elapsedMs / 1024;
    m_lastLoggedPercentage = percentage;
    qCDebug(lcFileControl).noquote() << percentage << "%   " << rate << "kB/s.   ("
                                     << written / 1024 << "Kb /" << announced / 1024 << "Kb )";
    m_bytesAtLastLog = written;
    m_lastLogTime = now;
}

void FileControlChannel::completeDownload()
{
    QString error;
    // QSaveFile keeps the data in a temporary file until the commit, so the target name does not
    // appear for a partial download.
    if (!platform::commitSaveFile(*m_outputFile, &error)) {
        // Every announced byte came: the device is done with this download.
        qCWarning(lcFileControl) << "Cannot write" << m_outputName << ":" << error;
        failDownload(HostFailure, Rest::Ends);
        return;
    }
    // Only a file that is there under its name is a completed download.
    qCDebug(lcFileControl).noquote() << "Download" << m_pendingEntry.name << "completed";
    const QString path = QFileInfo(m_outputName).absoluteFilePath();
    QFile done(path);
    // The file is reopened because setFileTime needs an open file. If that fails, the time stays
    // as it is and the download still counts as a success.
    if (done.open(QIODevice::ReadWrite)) {
        // Linux file systems keep the birth time to themselves; the modification time then
        // carries the device's time.
        if (!done.setFileTime(m_pendingEntry.modified, QFileDevice::FileBirthTime))
            done.setFileTime(m_pendingEntry.modified, QFileDevice::FileModificationTime);
        done.close();
    }
    // The state is cleared before the signal so that a receiver can start the next download from
    // its slot; downloadFile refuses while m_outputFile is set.
    m_outputFile.reset();
    m_outputOpen = false;
    m_pendingEntry = DirEntry();
    forgetDownloadRequest();
    emit DownloadFileReceived(Success, path);
}

// Common end of a failed download. Rest::Ends means the device sends no more of it; Rest::MayCome
// means its chunks may still arrive and must be told apart from the next download.
void FileControlChannel::failDownload(ResponseCode response, Rest rest)
{
    // Given up here, the download goes on at the device: the rest of it comes before the next
    // download's own first chunk. Set before the signal, whose receivers may ask for the next.
    if (rest == Rest::MayCome)
        m_leftoverPossible = true;
    forgetDownloadRequest();
    // Just an opened file has something to discard; before the first chunk there is none.
    if (m_outputOpen)
        platform::discardSaveFile(*m_outputFile);
    m_outputFile.reset();
    m_outputOpen = false;
    m_pendingEntry = DirEntry();
    emit DownloadFileReceived(response, QString());
}
