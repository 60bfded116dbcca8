#pragma once

#include "FileControlChannel.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QtEndian>

#include <deque>

// The device's side of a file-control channel without a link, for the walks: it reads each
// request the host writes (the channel's write() signal), keeps them in order and serves them one
// at a time, oldest first, as a device does; its answers go back through dataReady() in the
// channel's wire format (u32 length with the 7-byte header, u16 command, u8 response, payload).
// It holds the files of its "/log" folder; what it sends is their bytes.
namespace objectwalk {

constexpr int kLogs = 3;

// The logs of the walk, made once per run: their device file names and bytes.
struct LogSet
{
    QString names[kLogs];
    QByteArray bytes[kLogs];
    qint64 seconds[kLogs] = {};

    int indexOf(const QString &name) const
    {
        for (int i = 0; i < kLogs; ++i) {
            if (names[i] == name)
                return i;
        }
        return -1;
    }
};

class ScriptedFileDevice
{
public:
    enum Kind : char { Listing = 'L', Storage = 'S', Removal = 'R', Download = 'D', Other = 'O' };
    struct Request
    {
        Kind kind = Other;
        int log = -1; // the log a download or removal names; -1: none of the walk's
        QString path;
        qint64 sent = -1; // of a download: the file bytes sent so far; -1: not begun
    };

    explicit ScriptedFileDevice(const LogSet &logs)
        : m_logs(logs)
    {
        for (bool &held : m_holds)
            held = true;
    }

    // A new link's channel: nothing is pending on it.
    void attach(FileControlChannel *channel)
    {
        detach();
        m_channel = channel;
        m_write = QObject::connect(
            channel, &AbstractService::write, &m_context,
            [this](DatalinkChannelId, bool, const QByteArray &message) { received(message); });
    }
    // The link went: what was asked on it dies with it.
    void detach()
    {
        QObject::disconnect(m_write);
        m_channel = nullptr;
        m_requests.clear();
    }

    bool linked() const { return m_channel != nullptr; }
    bool holds(int log) const { return m_holds[log]; }
    const std::deque<Request> &requests() const { return m_requests; }
    const Request *oldest() const { return m_requests.empty() ? nullptr : &m_requests.front(); }
    // A download of `log` the device has been asked for and not ended.
    bool serves(int log) const
    {
        for (const Request &request : m_requests) {
            if (request.kind == Download && request.log == log)
                return true;
        }
        return false;
    }

    // The oldest request answered whole: a listing of "/log", the storage figures, a removal.
    void answerOldest()
    {
        const Request request = m_requests.front();
        m_requests.pop_front();
        switch (request.kind) {
        case Listing: {
            QByteArray payload;
            for (int i = 0; i < kLogs; ++i) {
                if (!m_holds[i])
                    continue;
                const QByteArray name = m_logs.names[i].toUtf8();
                QByteArray entry(FileControlChannel::DirEntryHeaderSize, '\0');
                qToLittleEndian<qint64>(m_logs.seconds[i], entry.data());
                qToLittleEndian<quint32>(quint32(m_logs.bytes[i].size()), entry.data() + 8);
                qToLittleEndian<qint16>(FileControlChannel::FileType, entry.data() + 12);
                qToLittleEndian<quint16>(quint16(name.size()), entry.data() + 14);
                payload += entry + name;
            }
            reply(FileControlChannel::ListDir, 1, payload);
            return;
        }
        case Storage: {
            QByteArray payload(filectrlpayload::AvailableStorage::Size, '\0');
            qToLittleEndian<quint64>(64 << 20, payload.data());
            qToLittleEndian<quint64>(48 << 20, payload.data() + 8);
            qToLittleEndian<qint32>(filectrlpayload::AvailableStorage::Ready, payload.data() + 16);
            reply(FileControlChannel::GetAvailableStorage, 1, payload);
            return;
        }
        case Removal: {
            const bool held = request.log >= 0 && m_holds[request.log];
            if (held)
                m_holds[request.log] = false;
            reply(FileControlChannel::RemoveFile, held ? 1 : 2, request.path.toUtf8());
            return;
        }
        case Download:
        case Other:
            break;
        }
    }

    // The oldest request, a download of a file the device holds: its bytes up to `upTo` (all
    // when negative). The first part carries the file header; the last ends the request.
    void sendDownload(qint64 upTo = -1)
    {
        Request &request = m_requests.front();
        const QByteArray &bytes = m_logs.bytes[request.log];
        const qint64 end = upTo < 0 ? bytes.size() : std::min<qint64>(upTo, bytes.size());
        QByteArray payload;
        qint64 from = request.sent;
        if (from < 0) {
            const QByteArray name = m_logs.names[request.log].toUtf8();
            QByteArray header(FileControlChannel::FileHeaderSize, '\0');
            qToLittleEndian<qint64>(m_logs.seconds[request.log], header.data());
            qToLittleEndian<quint32>(quint32(bytes.size()), header.data() + 8);
            qToLittleEndian<quint16>(quint16(name.size()), header.data() + 12);
            payload = header + name;
            from = 0;
        }
        payload += bytes.mid(from, end - from);
        request.sent = end;
        if (end == bytes.size())
            m_requests.pop_front();
        reply(FileControlChannel::DownloadFile, 1, payload);
    }

    // The oldest request, a download, ends with an error reply (the device's code 3).
    void failDownload()
    {
        m_requests.pop_front();
        reply(FileControlChannel::DownloadFile, 3, {});
    }

    // What the device holds and what it was asked, for the walk's key.
    QByteArray key() const
    {
        QByteArray k;
        k += char(linked());
        for (bool held : m_holds)
            k += char(held);
        for (const Request &request : m_requests) {
            k += char(request.kind);
            k += char(request.log + 1);
            k += char(request.sent < 0 ? 0 : 1 + (request.sent > 0));
        }
        return k;
    }

private:
    void received(const QByteArray &message)
    {
        if (message.size() < FileControlChannel::HeaderSize)
            return;
        const quint16 code = qFromLittleEndian<quint16>(message.constData() + 4);
        QByteArray payload = message.mid(FileControlChannel::HeaderSize);
        if (payload.endsWith('\0'))
            payload.chop(1);
        Request request;
        request.path = QString::fromUtf8(payload);
        request.log = m_logs.indexOf(request.path.section(u'/', -1));
        switch (code) {
        case FileControlChannel::ListDir:
            request.kind = Listing;
            break;
        case FileControlChannel::GetAvailableStorage:
            request.kind = Storage;
            break;
        case FileControlChannel::RemoveFile:
            request.kind = Removal;
            break;
        case FileControlChannel::DownloadFile:
            request.kind = Download;
            break;
        default:
            request.kind = Other;
            break;
        }
        m_requests.push_back(request);
    }

    void reply(quint16 code, quint8 response, const QByteArray &payload)
    {
        QByteArray message(FileControlChannel::HeaderSize, '\0');
        qToLittleEndian<quint32>(quint32(payload.size() + FileControlChannel::HeaderSize),
                                 message.data());
        qToLittleEndian<quint16>(code, message.data() + 4);
        message[6] = char(response);
        if (m_channel)
            m_channel->dataReady(message + payload);
    }

    const LogSet &m_logs;
    bool m_holds[kLogs];
    std::deque<Request> m_requests;
    QPointer<FileControlChannel> m_channel;
    QObject m_context;
    QMetaObject::Connection m_write;
};

} // namespace objectwalk
