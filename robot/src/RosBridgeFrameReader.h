#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QJsonObject>
#include <QString>

#include <memory>
#include <optional>

// The fast road for the frames a robot sends most: topic messages ("op" "publish"). A frame is
// parsed with simdjson, routed by its envelope, and its "msg" becomes a QJsonObject only when
// someone asks for it. It is the very value QJsonDocument::fromJson would give (same keys, order,
// numbers as integers or doubles, strings), only several times faster: with Qt 6.4 it is built
// straight into Qt's own JSON storage; with any other Qt (or NIMBREL_ROSBRIDGE_PUBLIC_JSON set
// when configuring) through Qt's public JSON API, which is slower but checks nothing of Qt's
// insides.
//
// The reader only ever says yes to frames whose reading it knows to be exact. Everything else
// (service responses, malformed frames, numbers Qt would refuse, strings that start with a byte
// order mark, frames that simdjson refuses for any reason) is declined, and the caller reads it
// with QJsonDocument as before, which keeps every warning and failure as it was.
//
// Not thread-safe; one reader per rosbridge client. The message of a frame stays readable until
// the next frame is read.
class RosBridgeFrameReader
{
public:
    RosBridgeFrameReader();
    ~RosBridgeFrameReader();
    RosBridgeFrameReader(const RosBridgeFrameReader &) = delete;
    RosBridgeFrameReader &operator=(const RosBridgeFrameReader &) = delete;

    // True for a JSON object whose "op" is the string "publish", "topic" a string and "msg" an
    // object (the last of duplicate keys counts, as in Qt). topic() and message() then read it.
    bool readPublish(const QByteArray &utf8);
    const QString &topic() const { return m_topic; }
    // Built on the first call for each frame; later calls return the same object. After a declined
    // frame, the "msg" object Qt's parser reads in that frame (empty when it has none).
    QJsonObject message();

    // The whole document as QJsonDocument::fromJson(utf8).object() reads it, or nothing when the
    // fast road declines (the document may still be valid JSON then).
    static std::optional<QJsonObject> readObject(QByteArrayView utf8);

private:
    struct Parser;
    std::unique_ptr<Parser> m_parser;
    QByteArray m_frame;
    QString m_topic;
    QByteArray m_topicUtf8;
    std::optional<QJsonObject> m_message;
    bool m_accepted = false; // the last frame was read by readPublish
};
