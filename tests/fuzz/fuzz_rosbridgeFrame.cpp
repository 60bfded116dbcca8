// Any bytes as a rosbridge text frame, read by the topic-frame reader and, as the oracle, by Qt's
// JSON parser. The reader may decline anything; what it accepts Qt must accept too, with the very
// same value (CBOR bytes tell integers from doubles and keep the key order). A finding is any
// difference, a crash or a sanitizer report.
#include "RosBridgeFrameReader.h"

#include <QCborValue>
#include <QJsonDocument>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

QByteArray cborOf(const QJsonObject &object)
{
    return QCborValue::fromJsonValue(object).toCbor();
}

[[noreturn]] void differs(const char *what, const QByteArray &json)
{
    std::fprintf(stderr, "%s: %s\n", what, json.constData());
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray json(reinterpret_cast<const char *>(data), qsizetype(size));
    QJsonParseError error;
    const QJsonDocument qt = QJsonDocument::fromJson(json, &error);
    const bool qtObject = error.error == QJsonParseError::NoError && qt.isObject();

    if (const std::optional<QJsonObject> ours = RosBridgeFrameReader::readObject(json)) {
        if (!qtObject)
            differs("accepted what Qt refuses", json);
        if (cborOf(*ours) != cborOf(qt.object()))
            differs("read otherwise than Qt", json);
    }

    RosBridgeFrameReader reader;
    if (reader.readPublish(json)) {
        const QJsonObject frame = qt.object();
        if (!qtObject || frame.value(QLatin1String("op")).toString() != QLatin1String("publish")
            || frame.value(QLatin1String("topic")).toString() != reader.topic()
            || !frame.value(QLatin1String("msg")).isObject())
            differs("routed what Qt reads as no publish frame", json);
        if (cborOf(reader.message()) != cborOf(frame.value(QLatin1String("msg")).toObject()))
            differs("message read otherwise than Qt", json);
    }
    return 0;
}
