#include "RosBridgeFrameReader.h"

#include <QJsonDocument>
#include <QJsonValue>

#if NIMBREL_ROSBRIDGE_QT_STORAGE
// Qt's JSON values are CBOR containers inside; building them here, with the sizes known up front,
// is what makes this road fast. The layout below (sorted keys, one element per key and per value,
// strings in the container's byte data) is the one QJsonDocument's own parser writes in Qt 6.4;
// the reader's tests compare every value it builds with that parser's, byte for byte. The build
// chooses this road for Qt 6.4 only (robot/CMakeLists.txt); any other Qt takes the public one.
#include <private/qcborvalue_p.h>
#include <private/qjson_p.h>

static_assert(QT_VERSION >= QT_VERSION_CHECK(6, 4, 0) && QT_VERSION < QT_VERSION_CHECK(6, 5, 0),
              "the JSON values are built in Qt 6.4's storage layout: check it against the new Qt");
#else
#include <QJsonArray>
#endif

#include <simdjson.h>

#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

namespace {

using simdjson::dom::element;
using simdjson::dom::element_type;

// Qt's parser keeps a byte order mark that starts a string when the string holds an escape, and
// drops it otherwise (as QString::fromUtf8 drops one that starts a text). The unescaped string
// simdjson gives no longer tells which it was: a document with such a string is left to Qt.
bool startsWithByteOrderMark(std::string_view utf8)
{
    return utf8.starts_with("\xef\xbb\xbf");
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Qt refuses a number whose digits are not all zero but whose value rounds to zero; simdjson
// reads it as 0. Such a number needs either an exponent below -99 or some 200 zeros in a row, so
// a frame with neither cannot hold one. Anything that looks like either goes to Qt's parser.
bool mayHoldUnderflow(const char *data, qsizetype size)
{
    for (const char *p = data, *end = data + size;
         (p = static_cast<const char *>(std::memchr(p, '-', size_t(end - p)))); ++p) {
        if (p > data && (p[-1] == 'e' || p[-1] == 'E') && end - p > 3 && isDigit(p[1])
            && isDigit(p[2]) && isDigit(p[3]))
            return true;
    }
    // A run of 200 zeros covers a multiple of 200.
    constexpr qsizetype run = 200;
    for (qsizetype i = run - 1; i < size; i += run) {
        if (data[i] != '0')
            continue;
        qsizetype first = i, last = i;
        while (first > 0 && data[first - 1] == '0')
            --first;
        while (last + 1 < size && data[last + 1] == '0')
            ++last;
        if (last - first + 1 >= run)
            return true;
    }
    return false;
}

// As Qt's parser: a double with an integral value that a qint64 holds is an integer. Without
// branches: measurements mix both kinds, and mispredicted jumps here cost more than the rest.
struct Number
{
    explicit Number(double value)
    {
        const bool inRange = (value >= -9223372036854775808.0) & (value < 9223372036854775808.0);
        integer = qint64(inRange ? value : 0.0);
        integral = inRange & (double(integer) == value);
        std::memcpy(&doubleBits, &value, sizeof doubleBits);
    }
    qint64 integer;
    qint64 doubleBits;
    bool integral;
};

#if NIMBREL_ROSBRIDGE_QT_STORAGE

using QtCbor::Element;

bool isAscii(std::string_view text)
{
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

qsizetype byteDataSize(qsizetype length)
{
    constexpr qsizetype align = alignof(QtCbor::ByteData);
    return (qsizetype(sizeof(QtCbor::ByteData)) + length + align - 1) & ~(align - 1);
}

// Builds Qt JSON containers from a simdjson document. Every container is held by a QCborValue
// from its creation, so a declined build frees what it made through Qt's own release.
class ContainerBuilder
{
public:
    // Nothing when a key is not ASCII: Qt orders such keys by UTF-16, which is left to Qt.
    std::optional<QJsonObject> object(simdjson::dom::object source)
    {
        QCborValue holder;
        if (!buildObject(source, holder))
            return std::nullopt;
        return QJsonPrivate::Value::fromTrustedCbor(holder).toObject();
    }

private:
    struct Field
    {
        std::string_view key;
        element value;
    };

    static QCborValue newContainer(QCborValue::Type type, QCborContainerPrivate *&container)
    {
        container = new QCborContainerPrivate;
        return QCborContainerPrivate::makeValue(type, -1, container);
    }

    static Element stringElement(QCborContainerPrivate *container, std::string_view text)
    {
        if (isAscii(text)) {
            return Element(container->addByteData(text.data(), qsizetype(text.size())),
                           QCborValue::String, Element::HasByteData | Element::StringIsAscii);
        }
        const QString string = QString::fromUtf8(text.data(), qsizetype(text.size()));
        return Element(container->addByteData(reinterpret_cast<const char *>(string.utf16()),
                                              string.size() * 2),
                       QCborValue::String, Element::HasByteData | Element::StringIsUtf16);
    }

    static Element numberElement(double value)
    {
        const Number number(value);
        return Element(number.integral ? number.integer : number.doubleBits,
                       number.integral ? QCborValue::Integer : QCborValue::Double);
    }

    static Element adopt(const QCborValue &child, QCborValue::Type type)
    {
        QCborContainerPrivate *container = QJsonPrivate::Value::container(child);
        container->ref.ref();
        return Element(container, type);
    }

    // Fills one element of the container, whose element list is sized already.
    bool fill(QCborContainerPrivate *container, Element &slot, element value)
    {
        switch (value.type()) {
        case element_type::OBJECT: {
            QCborValue child;
            if (!buildObject(value.get_object().value_unsafe(), child))
                return false;
            slot = adopt(child, QCborValue::Map);
            return true;
        }
        case element_type::ARRAY: {
            QCborValue child;
            if (!buildArray(value.get_array().value_unsafe(), child))
                return false;
            slot = adopt(child, QCborValue::Array);
            return true;
        }
        case element_type::INT64:
            slot = Element(qint64(value.get_int64().value_unsafe()), QCborValue::Integer);
            return true;
        case element_type::UINT64:
            // Beyond qint64: Qt reads these as doubles.
            slot = numberElement(double(value.get_uint64().value_unsafe()));
            return true;
        case element_type::DOUBLE:
            slot = numberElement(value.get_double().value_unsafe());
            return true;
        case element_type::STRING: {
            const std::string_view text = value.get_string().value_unsafe();
            if (startsWithByteOrderMark(text))
                return false;
            slot = stringElement(container, text);
            return true;
        }
        case element_type::BOOL:
            slot = Element(qint64(0),
                           value.get_bool().value_unsafe() ? QCborValue::True : QCborValue::False);
            return true;
        case element_type::NULL_VALUE:
            slot = Element(qint64(0), QCborValue::Null);
            return true;
        }
        return false;
    }

    static qsizetype stringBytes(element value)
    {
        // Room for UTF-16, the most a string can take.
        return value.type() == element_type::STRING
            ? byteDataSize(qsizetype(value.get_string().value_unsafe().size()) * 2)
            : 0;
    }

    bool buildArray(simdjson::dom::array source, QCborValue &holder)
    {
        QCborContainerPrivate *container = nullptr;
        holder = newContainer(QCborValue::Array, container);
        qsizetype bytes = 0;
        qsizetype count = 0;
        for (element value : source) {
            ++count;
            bytes += stringBytes(value);
        }
        if (bytes > 0)
            container->data.reserve(bytes);
        // Sized whole and then filled: children and byte data never move the element list.
        container->elements.resize(count);
        Element *slot = container->elements.data();
        for (element value : source) {
            if (!fill(container, *slot++, value))
                return false;
        }
        return true;
    }

    // Stable, so that of duplicate keys the last one stays last; Qt keeps that one. Objects are
    // small, and an insertion sort needs no buffer.
    static void sortByKey(Field *first, Field *last)
    {
        // Also keeps an empty object's null range free of pointer arithmetic.
        if (last - first < 2)
            return;
        const auto byKey = [](const Field &a, const Field &b) { return a.key < b.key; };
        if (last - first > 32) {
            std::stable_sort(first, last, byKey);
            return;
        }
        for (Field *i = first + 1; i < last; ++i) {
            Field moving = *i;
            Field *j = i;
            for (; j > first && byKey(moving, j[-1]); --j)
                *j = j[-1];
            *j = moving;
        }
    }

    bool buildObject(simdjson::dom::object source, QCborValue &holder)
    {
        // The fields are sorted on a stack shared by the nested objects.
        const size_t begin = m_fields.size();
        for (auto field : source) {
            if (!isAscii(field.key)) {
                m_fields.resize(begin);
                return false;
            }
            m_fields.push_back({ field.key, field.value });
        }
        const size_t end = m_fields.size();
        sortByKey(m_fields.data() + begin, m_fields.data() + end);
        qsizetype count = 0;
        qsizetype bytes = 0;
        for (size_t i = begin; i < end; ++i) {
            if (i + 1 < end && m_fields[i].key == m_fields[i + 1].key)
                continue;
            ++count;
            bytes
                += byteDataSize(qsizetype(m_fields[i].key.size())) + stringBytes(m_fields[i].value);
        }

        QCborContainerPrivate *container = nullptr;
        holder = newContainer(QCborValue::Map, container);
        container->data.reserve(bytes);
        container->elements.resize(2 * count);
        Element *slot = container->elements.data();
        bool ok = true;
        for (size_t i = begin; ok && i < end; ++i) {
            if (i + 1 < end && m_fields[i].key == m_fields[i + 1].key)
                continue;
            const Field field = m_fields[i];
            *slot++ = stringElement(container, field.key);
            ok = fill(container, *slot++, field.value);
        }
        m_fields.resize(begin);
        return ok;
    }

    std::vector<Field> m_fields;
};

#else

// Builds the same values through Qt's public JSON API, for a Qt whose storage layout nobody has
// checked: QJsonObject::insert keeps the keys in Qt's order and, of duplicate keys, the last
// one's value, as Qt's parser does, so any key can be taken (but one that starts with a byte
// order mark, as any such string).
class ContainerBuilder
{
public:
    std::optional<QJsonObject> object(simdjson::dom::object source)
    {
        m_exact = true;
        QJsonObject object = buildObject(source);
        if (!m_exact)
            return std::nullopt;
        return object;
    }

private:
    QString text(std::string_view utf8)
    {
        if (startsWithByteOrderMark(utf8))
            m_exact = false;
        return QString::fromUtf8(utf8.data(), qsizetype(utf8.size()));
    }

    static QJsonValue number(double value)
    {
        const Number number(value);
        return number.integral ? QJsonValue(number.integer) : QJsonValue(value);
    }

    QJsonValue build(element value)
    {
        switch (value.type()) {
        case element_type::OBJECT:
            return buildObject(value.get_object().value_unsafe());
        case element_type::ARRAY:
            return buildArray(value.get_array().value_unsafe());
        case element_type::INT64:
            return QJsonValue(qint64(value.get_int64().value_unsafe()));
        case element_type::UINT64:
            // Beyond qint64: Qt reads these as doubles.
            return number(double(value.get_uint64().value_unsafe()));
        case element_type::DOUBLE:
            return number(value.get_double().value_unsafe());
        case element_type::STRING:
            return text(value.get_string().value_unsafe());
        case element_type::BOOL:
            return value.get_bool().value_unsafe();
        case element_type::NULL_VALUE:
            return QJsonValue(QJsonValue::Null);
        }
        return QJsonValue(QJsonValue::Undefined);
    }

    QJsonArray buildArray(simdjson::dom::array source)
    {
        QJsonArray array;
        for (element value : source)
            array.append(build(value));
        return array;
    }

    QJsonObject buildObject(simdjson::dom::object source)
    {
        QJsonObject object;
        for (auto field : source)
            object.insert(text(field.key), build(field.value));
        return object;
    }

    bool m_exact = true;
};

#endif

} // namespace

struct RosBridgeFrameReader::Parser
{
    simdjson::dom::parser dom;
    simdjson::dom::object message;
    ContainerBuilder builder;
};

RosBridgeFrameReader::RosBridgeFrameReader()
    : m_parser(std::make_unique<Parser>())
{ }

RosBridgeFrameReader::~RosBridgeFrameReader() = default;

bool RosBridgeFrameReader::readPublish(const QByteArray &utf8)
{
    m_message.reset();
    m_accepted = false;
    m_frame = utf8;
    // An empty frame is no JSON, and simdjson is not given a null buffer.
    if (utf8.isEmpty() || mayHoldUnderflow(utf8.constData(), utf8.size()))
        return false;
    simdjson::dom::element root;
    if (m_parser->dom.parse(utf8.constData(), size_t(utf8.size())).get(root))
        return false;
    simdjson::dom::object frame;
    if (root.get(frame))
        return false;
    std::optional<element> op, topic, message;
    for (auto field : frame) {
        // The last of duplicate keys counts, as in Qt.
        if (field.key == "op")
            op = field.value;
        else if (field.key == "topic")
            topic = field.value;
        else if (field.key == "msg")
            message = field.value;
    }
    std::string_view opText, topicText;
    if (!op || !topic || !message || op->get(opText) || opText != "publish" || topic->get(topicText)
        || startsWithByteOrderMark(topicText) || message->get(m_parser->message))
        return false;
    if (m_topicUtf8 != QByteArrayView(topicText.data(), qsizetype(topicText.size()))) {
        m_topicUtf8 = QByteArray(topicText.data(), qsizetype(topicText.size()));
        m_topic = QString::fromUtf8(m_topicUtf8);
    }
    m_accepted = true;
    return true;
}

QJsonObject RosBridgeFrameReader::message()
{
    if (!m_message) {
        // After a declined frame the parser's message is still the one of an earlier frame, if
        // anything: only the frame itself may answer.
        if (m_accepted)
            m_message = m_parser->builder.object(m_parser->message);
        if (!m_message) {
            m_message
                = QJsonDocument::fromJson(m_frame).object().value(QLatin1String("msg")).toObject();
        }
    }
    return *m_message;
}

std::optional<QJsonObject> RosBridgeFrameReader::readObject(QByteArrayView utf8)
{
    if (utf8.isEmpty() || mayHoldUnderflow(utf8.data(), utf8.size()))
        return std::nullopt;
    simdjson::dom::parser parser;
    simdjson::dom::element root;
    if (parser.parse(utf8.data(), size_t(utf8.size())).get(root))
        return std::nullopt;
    simdjson::dom::object object;
    if (root.get(object))
        return std::nullopt;
    return ContainerBuilder().object(object);
}
