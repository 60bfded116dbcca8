// The fast reader of topic frames against Qt's own JSON parser: whatever the reader accepts, Qt
// must accept too, with the very same value (compared as CBOR bytes, which tell integers from
// doubles and keep the key order), and the common frames must not be declined.
#include "RosBridgeFrameReader.h"

#include <QCborValue>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QTest>

namespace {

// An Odometry message as a robot publishes it, keys in message order (not sorted).
const char kOdometryFrame[]
    = R"({"op":"publish","topic":"/odom","msg":{"header":{"stamp":{"sec":1700000007,)"
      R"("nanosec":123456789},"frame_id":"odom"},"child_frame_id":"base_link","pose":{"pose":)"
      R"({"position":{"x":19.345678,"y":-3.203,"z":0.0123},"orientation":{"x":0.001,"y":-0.002,)"
      R"("z":0.7071067811865476,"w":0.7071067811865476}},"covariance":[0.001243209865,)"
      R"(0.002486419731,0.0,1e-5,-2.5E+3,0,-0,1.0,1e2,12345678901234567890,-9223372036854775808]},)"
      R"("twist":{"twist":{"linear":{"x":0.5,"y":0,"z":0},"angular":{"x":0,"y":0,"z":0.1}},)"
      R"("covariance":[]}}})";

// Qt's reading of a document: the object, or nothing when Qt refuses it or it is no object.
std::optional<QJsonObject> qtObject(const QByteArray &json)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return document.object();
}

QByteArray cborOf(const QJsonObject &object)
{
    return QCborValue::fromJsonValue(object).toCbor();
}

// Empty when the reader agrees with Qt, else what differs.
QString disagreement(const QByteArray &json)
{
    const std::optional<QJsonObject> ours = RosBridgeFrameReader::readObject(json);
    if (!ours)
        return {};
    const std::optional<QJsonObject> qt = qtObject(json);
    if (!qt)
        return QStringLiteral("accepted what Qt refuses");
    if (cborOf(*ours) != cborOf(*qt) || *ours != *qt || ours->keys() != qt->keys())
        return QStringLiteral("ours %1, Qt's %2")
            .arg(QCborValue::fromJsonValue(*ours).toDiagnosticNotation(),
                 QCborValue::fromJsonValue(*qt).toDiagnosticNotation());
    return {};
}

QByteArray nested(int depth)
{
    QByteArray json = "{\"a\":";
    json += QByteArray(depth - 2, '[');
    json += "1";
    json += QByteArray(depth - 2, ']');
    json += "}";
    return json;
}

} // namespace

class TestRosBridgeFrameReader : public QObject
{
    Q_OBJECT

private slots:
    void readsAsQtDoes_data();
    void readsAsQtDoes();
    void mutatedFramesReadAsQtDoes();
    void routesPublishFrames_data();
    void routesPublishFrames();
    void messageOutlivesTheFrame();
    void messageEditsAsQtsDoes();
};

void TestRosBridgeFrameReader::readsAsQtDoes_data()
{
    QTest::addColumn<QByteArray>("json");
    // Whether the fast road must take the document (else it may decline, and Qt reads it).
    QTest::addColumn<bool>("fast");

    QTest::newRow("odometry") << QByteArray(kOdometryFrame) << true;
    QTest::newRow("key order") << QByteArray(
        R"({"bb":1,"a":2,"B":3,"_":4,"a1":5,"ab":6,"":7,"aaa":8})")
                               << true;
    QTest::newRow("many keys") << QByteArray(
        R"({"k40":0,"k39":1,"k38":2,"k37":3,"k36":4,"k35":5,"k34":6,"k33":7,"k32":8,"k31":9,)"
        R"("k30":0,"k29":1,"k28":2,"k27":3,"k26":4,"k25":5,"k24":6,"k23":7,"k22":8,"k21":9,)"
        R"("k20":0,"k19":1,"k18":2,"k17":3,"k16":4,"k15":5,"k14":6,"k13":7,"k12":8,"k11":9,)"
        R"("k10":0,"k09":1,"k08":2,"k07":3,"k06":4,"k05":5,"k04":6,"k03":7,"k02":8,"k01":9,)"
        R"("k22":"again","k01":"last"})")
                               << true;
    QTest::newRow("duplicate keys, last wins")
        << QByteArray(R"({"a":1,"b":{"x":1,"x":[2],"x":"three"},"a":{"n":2}})") << true;
    QTest::newRow("integers and doubles")
        << QByteArray(R"({"n":[0,-0,1,-1,1.0,-0.0,1e2,1E+2,2.5,1e-7,9007199254740993,)"
                      R"(9223372036854775807,9223372036854775808,-9223372036854775808,)"
                      R"(18446744073709551615,1e308,-1.5e300,0.1e-99]})")
        << true;
    // Three-digit negative exponents are left to Qt: they may round to zero, which Qt refuses.
    QTest::newRow("denormals") << QByteArray(R"({"n":[2.5e-324,4.9406564584124654e-324,1e-310]})")
                               << false;
    QTest::newRow("strings") << QByteArray(R"({"s":["","plain","h\u00e9 \ud83d\ude00","\u0000x",)"
                                           R"("tab\tquote\"slash\/back\\","é ü 中"]})")
                             << true;
    QTest::newRow("escaped key") << QByteArray(R"({"o\u0070":"publish","\u0061b":1})") << true;
    QTest::newRow("empty object") << QByteArray("{}") << true;
    QTest::newRow("literals and empties")
        << QByteArray(R"({"e":{},"f":[],"g":[{},[]],"h":null,"i":true,"j":false})") << true;
    QTest::newRow("whitespace") << QByteArray(" \t\r\n{ \"a\" : [ 1 , 2 ] }\n ") << true;
    QTest::newRow("nested 100") << nested(100) << true;
    QTest::newRow("nested 1023") << nested(1023) << false;
    QTest::newRow("nested 1024") << nested(1024) << false;
    QTest::newRow("nested 1025") << nested(1025) << false;
    QTest::newRow("key not ASCII") << QByteArray(R"({"a":{"é":1,"e":2,"z":3}})") << false;
    QTest::newRow("underflow") << QByteArray(R"({"a":1e-400})") << false;
    QTest::newRow("underflow, capital E") << QByteArray(R"({"a":1E-400})") << false;
    QTest::newRow("underflow, exponent with zeros")
        << QByteArray(R"({"a":[1E-0400,2e-00400]})") << false;
    QTest::newRow("no underflow, capital E") << QByteArray(R"({"a":[1E-4,1E-30,2.5E-7]})") << true;
    QTest::newRow("underflow by zeros")
        << QByteArray("{\"a\":0." + QByteArray(330, '0') + "1}") << false;
    QTest::newRow("zeros that are no underflow")
        << QByteArray("{\"a\":0." + QByteArray(250, '0') + "1e250}") << false;
    QTest::newRow("overflow") << QByteArray(R"({"a":1e400})") << false;
    QTest::newRow("big integers") << QByteArray(
        R"({"a":[123456789012345678901234567890,-9223372036854775809]})")
                                  << false;
    QTest::newRow("lone surrogate") << QByteArray(R"({"s":"\ud800"})") << false;
    QTest::newRow("bad UTF-8") << QByteArray("{\"s\":\"\xff\"}") << false;
    QTest::newRow("control character") << QByteArray("{\"s\":\"a\x01b\"}") << false;
    QTest::newRow("byte order mark") << QByteArray("\xef\xbb\xbf{\"a\":1}") << false;
    // A byte order mark that starts a string: Qt keeps it when the string holds an escape and
    // drops it otherwise, which only its own parser can tell.
    QTest::newRow("byte order mark starting a string")
        << QByteArray(R"({"s":["\ufeff","\ufeffx","\ufeff\ufeffy","\ufeff\u00e9"]})") << false;
    // Nothing after the mark: Qt reads "\ufeff" for the escaped form and "" for the raw one, and
    // simdjson hands out the same three bytes for both, so only a decline reads both right.
    QTest::newRow("string that is only a byte order mark")
        << QByteArray(R"({"s":"\ufeff"})") << false;
    QTest::newRow("string that is only a raw byte order mark")
        << QByteArray("{\"s\":\"\xef\xbb\xbf\"}") << false;
    QTest::newRow("raw byte order mark starting a string")
        << QByteArray("{\"s\":[\"\xef\xbb\xbf\",\"\xef\xbb\xbfx\",\"\xef\xbb\xbf\xc3\xa9\"]}")
        << false;
    QTest::newRow("raw byte order mark starting a string with an escape")
        << QByteArray("{\"s\":\"\xef\xbb\xbfx\\n\"}") << false;
    QTest::newRow("byte order mark inside a string")
        << QByteArray("{\"s\":[\"a\\ufeff\",\"a\xef\xbb\xbf\",\"\xc3\xa9\xef\xbb\xbf\"]}") << true;
    QTest::newRow("byte order mark starting a key")
        << QByteArray(R"({"a":2,"\ufeffa":1,"b":{"\ufeff":3}})") << false;
    QTest::newRow("raw byte order mark starting a key") << QByteArray("{\"a\":2,\"\xef\xbb\xbf"
                                                                      "a\":1}")
                                                        << false;
    QTest::newRow("trailing dot") << QByteArray(R"({"a":1.})") << false;
    QTest::newRow("leading zero") << QByteArray(R"({"a":01})") << false;
    QTest::newRow("trailing garbage") << QByteArray(R"({"a":1} x)") << false;
    QTest::newRow("two documents") << QByteArray(R"({"a":1}{"b":2})") << false;
    QTest::newRow("trailing comma") << QByteArray(R"({"a":[1,],})") << false;
    QTest::newRow("array") << QByteArray(R"([{"a":1}])") << false;
    QTest::newRow("empty") << QByteArray() << false;
    QTest::newRow("nul inside") << QByteArray("{\"a\":1}\0", 8) << false;
}

void TestRosBridgeFrameReader::readsAsQtDoes()
{
    QFETCH(QByteArray, json);
    QFETCH(bool, fast);
    const QString differs = disagreement(json);
    QVERIFY2(differs.isEmpty(), qPrintable(differs));
    if (fast)
        QVERIFY(RosBridgeFrameReader::readObject(json).has_value());
}

// Thousands of damaged Odometry frames: every one the reader accepts must read as in Qt.
void TestRosBridgeFrameReader::mutatedFramesReadAsQtDoes()
{
    const QByteArray frame(kOdometryFrame);
    const QByteArray alphabet = "{}[]:,\"\\/-+.eE0123456789 ntfaulrsx\t\n\x01\x7f\xc3\xa9\xff";
    QRandomGenerator random(2718);
    int accepted = 0;
    for (int i = 0; i < 4000; ++i) {
        QByteArray damaged = frame;
        const int edits = 1 + random.bounded(3);
        for (int e = 0; e < edits && !damaged.isEmpty(); ++e) {
            const int at = random.bounded(damaged.size());
            const char c = alphabet.at(random.bounded(alphabet.size()));
            switch (random.bounded(3)) {
            case 0:
                damaged[at] = c;
                break;
            case 1:
                damaged.insert(at, c);
                break;
            default:
                damaged.remove(at, 1 + random.bounded(4));
                break;
            }
        }
        const QString differs = disagreement(damaged);
        QVERIFY2(
            differs.isEmpty(),
            qPrintable(QStringLiteral("%1 for %2").arg(differs, QString::fromLatin1(damaged))));
        accepted += RosBridgeFrameReader::readObject(damaged).has_value() ? 1 : 0;
    }
    // Many damaged frames are still valid JSON (a digit changed, a blank added): the comparison
    // above must have had work to do.
    QVERIFY2(accepted > 400, qPrintable(QString::number(accepted)));
}

void TestRosBridgeFrameReader::routesPublishFrames_data()
{
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<bool>("publish");
    QTest::addColumn<QString>("topic");

    QTest::newRow("odometry") << QByteArray(kOdometryFrame) << true << "/odom";
    QTest::newRow("empty message")
        << QByteArray(R"({"op":"publish","topic":"/k","msg":{}})") << true << "/k";
    QTest::newRow("keys in any order")
        << QByteArray(R"({"msg":{"data":1},"id":"x","topic":"/a","op":"publish"})") << true << "/a";
    QTest::newRow("escaped keys and topic")
        << QByteArray(R"({"o\u0070":"publish","topic":"\/b\u00e9","msg":{}})") << true
        << QStringLiteral("/bé");
    // Qt may keep or drop the mark (see readsAsQtDoes): such a topic is left to it.
    QTest::newRow("topic starting with a byte order mark")
        << QByteArray(R"({"op":"publish","topic":"\ufeff/t","msg":{}})") << false << "";
    QTest::newRow("topic starting with a raw byte order mark")
        << QByteArray("{\"op\":\"publish\",\"topic\":\"\xef\xbb\xbf/t\",\"msg\":{}}") << false
        << "";
    QTest::newRow("topic with a byte order mark inside")
        << QByteArray(R"({"op":"publish","topic":"/\ufefft","msg":{}})") << true
        << QStringLiteral("/\ufefft");
    QTest::newRow("last op counts")
        << QByteArray(R"({"op":"status","topic":"/a","msg":{},"op":"publish"})") << true << "/a";
    QTest::newRow("last op counts, not publish")
        << QByteArray(R"({"op":"publish","topic":"/a","msg":{},"op":"status"})") << false << "";
    QTest::newRow("service response")
        << QByteArray(R"({"op":"service_response","id":"x","result":true,"service":"/s"})") << false
        << "";
    QTest::newRow("op not a string")
        << QByteArray(R"({"op":1,"topic":"/a","msg":{}})") << false << "";
    QTest::newRow("topic missing") << QByteArray(R"({"op":"publish","msg":{}})") << false << "";
    QTest::newRow("topic not a string")
        << QByteArray(R"({"op":"publish","topic":7,"msg":{}})") << false << "";
    QTest::newRow("msg missing") << QByteArray(R"({"op":"publish","topic":"/a"})") << false << "";
    QTest::newRow("msg an array") << QByteArray(R"({"op":"publish","topic":"/a","msg":[]})")
                                  << false << "";
    QTest::newRow("not JSON") << QByteArray("hello") << false << "";
    QTest::newRow("underflow outside msg")
        << QByteArray(R"({"op":"publish","topic":"/a","msg":{},"x":1e-400})") << false << "";
    QTest::newRow("integer beyond 64 bits in msg")
        << QByteArray(R"({"op":"publish","topic":"/a","msg":{"n":123456789012345678901234567890}})")
        << false << "";
    QTest::newRow("key not ASCII in msg")
        << QByteArray(R"({"op":"publish","topic":"/a","msg":{"b":{"ü":1},"a":2}})") << true << "/a";
}

void TestRosBridgeFrameReader::routesPublishFrames()
{
    QFETCH(QByteArray, frame);
    QFETCH(bool, publish);
    QFETCH(QString, topic);
    RosBridgeFrameReader reader;
    // A frame read before must not colour the next one.
    QVERIFY(reader.readPublish(R"({"op":"publish","topic":"/before","msg":{"x":1}})"));
    QCOMPARE(reader.readPublish(frame), publish);
    if (publish)
        QCOMPARE(reader.topic(), topic);
    // A declined frame's message is still its own as Qt reads it, never the one before.
    const QJsonObject expected
        = qtObject(frame).value_or(QJsonObject()).value(QLatin1String("msg")).toObject();
    const QJsonObject message = reader.message();
    QCOMPARE(cborOf(message), cborOf(expected));
}

// A message is the caller's: it outlives the frame and the reader's buffers.
void TestRosBridgeFrameReader::messageOutlivesTheFrame()
{
    auto reader = std::make_unique<RosBridgeFrameReader>();
    QVERIFY(reader->readPublish(kOdometryFrame));
    const QJsonObject first = reader->message();
    QCOMPARE(cborOf(reader->message()), cborOf(first));
    QVERIFY(reader->readPublish(R"({"op":"publish","topic":"/odom","msg":{"n":2}})"));
    QCOMPARE(reader->message().value(QLatin1String("n")).toInt(), 2);
    reader.reset();
    QCOMPARE(first.value(QLatin1String("child_frame_id")).toString(), QStringLiteral("base_link"));
    QCOMPARE(cborOf(first),
             cborOf(qtObject(kOdometryFrame)->value(QLatin1String("msg")).toObject()));
}

// Callers may change a message (their copy): Qt's own editing must work on the storage the reader
// built as on its parser's, down to the byte data of replaced and removed strings.
void TestRosBridgeFrameReader::messageEditsAsQtsDoes()
{
    RosBridgeFrameReader reader;
    QVERIFY(reader.readPublish(kOdometryFrame));
    const QJsonObject ours = reader.message();
    const QJsonObject qts = qtObject(kOdometryFrame)->value(QLatin1String("msg")).toObject();
    const auto edit = [](QJsonObject message) {
        message.insert(QStringLiteral("child_frame_id"),
                       QStringLiteral("a much longer frame name é"));
        message.remove(QStringLiteral("twist"));
        QJsonObject header = message.value(QLatin1String("header")).toObject();
        header.insert(QStringLiteral("frame_id"), 3.5);
        header.insert(QStringLiteral("added"),
                      QJsonArray{ 1, "two", QJsonObject{ { "k", true } } });
        message.insert(QStringLiteral("header"), header);
        QJsonObject pose = message.value(QLatin1String("pose")).toObject();
        QJsonArray covariance = pose.value(QLatin1String("covariance")).toArray();
        covariance.removeAt(0);
        covariance.append(QStringLiteral("x"));
        covariance[1] = QJsonValue(QStringLiteral("replaced"));
        pose.insert(QStringLiteral("covariance"), covariance);
        message.insert(QStringLiteral("pose"), pose);
        for (int i = 0; i < 50; ++i)
            message.insert(QStringLiteral("k%1").arg(i), QStringLiteral("v%1").arg(i));
        for (int i = 0; i < 50; i += 2)
            message.remove(QStringLiteral("k%1").arg(i));
        return message;
    };
    const QJsonObject oursEdited = edit(ours);
    const QJsonObject qtsEdited = edit(qts);
    QCOMPARE(cborOf(oursEdited), cborOf(qtsEdited));
    QVERIFY(oursEdited == qtsEdited);
    QCOMPARE(QJsonDocument(oursEdited).toJson(), QJsonDocument(qtsEdited).toJson());
    // The reader's own copy is untouched.
    QCOMPARE(cborOf(reader.message()), cborOf(qts));
}

QTEST_GUILESS_MAIN(TestRosBridgeFrameReader)
#include "tst_rosBridgeFrameReader.moc"
