/*
 * Runs a rosbridge client against a fake server over a real WebSocket on the loopback interface
 * and compares what it sends, returns, signals and logs with exact expectations. A test builds a
 * Rig, opens it, sets up the fake's replies or pushes frames, and then waits for futures, spies or
 * the fake's record of received frames. An expected warning has to be registered before the action
 * that causes it, and a reply before the call it answers. Frames keep their order on the one
 * connection, so several tests send a known good message last and take its arrival as proof that
 * everything before it was handled.
 */
#include "JsonReaders.h"
#include "RobotTestSupport.h"
#include "RosBridgeClient.h"
#include "RosbridgeFake.h"
#include "WebSocketClient.h"

#include <QCborValue>
#include <QJSEngine>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

#include <memory>

using namespace nimbrel::test;

// A typed reply for the tests of the typed call: its single value as a string.
template<> QString readRobotMessage<QString>(const QJsonValue &value)
{
    // The error for a value that is not a string becomes the outcome of the typed call, which the
    // "single object" row relies on.
    return readJsonString(value);
}

namespace {

// Turns the JSON text of a test row into a value. Text that does not parse gives an empty array,
// whose element 0 is Undefined as well.
QJsonValue parseValue(const QString &text)
{
    // Undefined stands for an absent key, whereas the text "null" gives a real JSON null; the rows
    // expect different outcomes for the two.
    if (text.isEmpty())
        return QJsonValue(QJsonValue::Undefined);
    // The brackets make a document of a bare number or string, which QJsonDocument may refuse at
    // the top level: "3" becomes [3], and element 0 is the number 3.
    return QJsonDocument::fromJson(("[" + text + "]").toUtf8()).array().at(0);
}

// Gives the array as text without whitespace, so that a row can state its expectation as a plain
// literal such as [1,"two",{}].
QString compact(const QJsonArray &array)
{
    return QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Compact));
}

// A fake on loopback and a client connected to it.
struct Rig
{
    // The member order matters: the socket is created before the client that receives it, and on
    // destruction the client goes first while the fake is still there.
    RosbridgeFake fake;
    // Not deleted by the Rig itself; the client becomes its parent in the constructor body.
    WebSocketClient *socket;
    RosBridgeClient client;

    // The default settings suit nearly every test; the parameter lets one of them lower the limit
    // on incoming messages.
    explicit Rig(const WebSocketClientSettings &settings = {})
        : socket(new WebSocketClient(settings))
        , client(socket, nullptr)
    {
        // Ties the socket's life to the client's, so destroying the client also deletes the
        // socket.
        socket->setParent(&client);
    }

    // Returns true only when both ends see the connection. Tests wrap it in QVERIFY, since nothing
    // after it would mean much without a connection.
    bool open()
    {
        // Listening comes first because the port handed to the client below is read from the
        // listening fake.
        if (!fake.listen())
            return false;
        QFuture<bool> connected = client.connect(QStringLiteral("127.0.0.1"), fake.port());
        // The result is read only after the outcome is "ok", so it neither blocks nor throws. The
        // client can finish its handshake before the fake has counted it, and a frame published in
        // that gap could reach nobody, hence the wait for the count.
        return outcomeOf(connected) == QLatin1String("ok") && connected.result()
            && waitFor([this] { return fake.clientCount() == 1; });
    }
};

} // namespace

// Qt Test runs the private slots one by one, and a slot whose name ends in _data supplies the rows
// for the slot without that ending. Each test builds its own Rig, so no connection or subscription
// carries over from one test or row to the next.
class TestRosBridgeClient : public QObject
{
    Q_OBJECT

private slots:
    void requestFrames();
    void responses_data();
    void responses();
    void malformedResponses_data();
    void malformedResponses();
    void typedCall_data();
    void typedCall();
    void strayResponses();
    void callsEndOnceWithoutResponse();
    void subscriptionsShareTopics();
    void subscriptionsChangeDuringDelivery();
    void publishFrames_data();
    void publishFrames();
    void publishFramesReachTheirTopic_data();
    void publishFramesReachTheirTopic();
    void malformedFrames_data();
    void malformedFrames();
    void callbacksFromQml();
    void callsFromAnotherThreadFail();
    void oversizedMessageEndsConnection();
};

// Compares whole frames as text. That works because QJsonObject keeps its keys sorted: arguments
// given as uuid, b, a are sent as a, b, uuid.
void TestRosBridgeClient::requestFrames()
{
    Rig rig;
    QVERIFY(rig.open());
    // Nothing is set up to answer this service, so the call just stays open; only its request
    // frame matters here.
    QFuture<RosBridgeClient::ServiceCallResponse> call = rig.client.callService(
        QStringLiteral("/resources/get"),
        QJsonObject{ { "uuid", "{x}" }, { "b", true }, { "a", 1.5 } }, 10000);
    // Without a parent the unique_ptr is the sole owner. It is declared after the rig, so it is
    // destroyed while the client still exists.
    std::unique_ptr<RobotSubscription> typed(rig.client.subscribe(
        QStringLiteral("/odom"), QStringLiteral("nav_msgs/msg/Odometry"), nullptr));
    std::unique_ptr<RobotSubscription> untyped(
        rig.client.subscribe(QStringLiteral("/status"), QString(), nullptr));
    // Destroying the only subscription of "/status" is what sends the unsubscribe frame. The
    // "/odom" one stays alive, so it adds no fifth frame.
    untyped.reset();
    QTRY_COMPARE_WITH_TIMEOUT(rig.fake.frames().size(), qsizetype(4), scaled(5000));

    const QStringList frames = rig.fake.frames();
    // The id is a fresh UUID for the call, so only its form can be checked: lower-case hex digits
    // in groups of 8, 4, 4, 4 and 12, with braces around them.
    const QRegularExpression call_(QString::fromLatin1(
        R"re(^\{"args":\{"a":1\.5,"b":true,"uuid":"\{x\}"\},"id":"(\{[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}\})","op":"call_service","service":"/resources/get"\}$)re"));
    QVERIFY2(call_.match(frames.at(0)).hasMatch(), qPrintable(frames.at(0)));
    QCOMPARE(
        frames.at(1),
        QStringLiteral(R"({"op":"subscribe","topic":"/odom","type":"nav_msgs/msg/Odometry"})"));
    // An empty type leaves the "type" key out of the frame instead of sending an empty string.
    QCOMPARE(frames.at(2), QStringLiteral(R"({"op":"subscribe","topic":"/status"})"));
    QCOMPARE(frames.at(3), QStringLiteral(R"({"op":"unsubscribe","topic":"/status"})"));
}

// The rows cover how "values" is brought into array form: an array stays as it is, a single object
// is wrapped, and a missing key counts as an empty array. Text is accepted only with a false
// result, where it is the reason for the failure.
void TestRosBridgeClient::responses_data()
{
    QTest::addColumn<bool>("result");
    QTest::addColumn<QString>("values"); // JSON text; empty: key missing
    QTest::addColumn<QString>("outcome");
    QTest::addColumn<bool>("expectedResult");
    QTest::addColumn<QString>("expectedValues");

    QTest::newRow("one object") << true << R"({"success":true})"
                                << "ok" << true << R"([{"success":true}])";
    QTest::newRow("missing") << true << ""
                             << "ok" << true << "[]";
    QTest::newRow("array") << true << R"([1,"two",{}])"
                           << "ok" << true << R"([1,"two",{}])";
    // For the untyped call a false result is still an "ok" outcome: the caller gets the values and
    // has to look at the result flag.
    QTest::newRow("false with object") << false << R"({"a":1})"
                                       << "ok" << false << R"([{"a":1}])";
    QTest::newRow("false with text") << false << R"("no such service")"
                                     << "Service call failed: no such service" << false << "";
    // The same kind of value as in the row before, but with a true result it is a type error and
    // not a failure text.
    QTest::newRow("true with text")
        << true << R"("odd")"
        << R"(Invalid type "string" for json value "values". Expected "array")" << false << "";
    QTest::newRow("number") << true << "3"
                            << R"(Invalid type "number" for json value "values". Expected "array")"
                            << false << "";
    // An explicit null is refused, unlike the missing key above, which gives an empty array.
    QTest::newRow("null") << false << "null"
                          << R"(Invalid type "null" for json value "values". Expected "array")"
                          << false << "";
}

void TestRosBridgeClient::responses()
{
    QFETCH(bool, result);
    QFETCH(QString, values);
    QFETCH(QString, outcome);
    QFETCH(bool, expectedResult);
    QFETCH(QString, expectedValues);

    Rig rig;
    QVERIFY(rig.open());
    // The reply is in place before the call is made, so the request cannot arrive unanswered.
    rig.fake.answer(QStringLiteral("/svc"), result, parseValue(values));
    auto future = rig.client.callService(QStringLiteral("/svc"), {}, scaled(5000));
    QCOMPARE(outcomeOf(future), outcome);
    // A failed future holds no response and reading its result would throw, so the last two
    // columns count only for the "ok" rows.
    if (outcome == QLatin1String("ok")) {
        QCOMPARE(future.result().result, expectedResult);
        QCOMPARE(compact(future.result().values), expectedValues);
    }
}

// Every row spoils one field and leaves the others valid, so the error text shows which check
// refused the response.
void TestRosBridgeClient::malformedResponses_data()
{
    QTest::addColumn<QString>("reply"); // the response's fields besides "op" and the call's "id"
    QTest::addColumn<QString>("outcome");

    QTest::newRow("result as text") << R"({"service":"/svc","result":"true","values":[]})"
                                    << R"(Invalid type "string" for json value "result". )"
                                       R"(Expected "boolean")";
    QTest::newRow("result as number") << R"({"service":"/svc","result":1,"values":[]})"
                                      << R"(Invalid type "number" for json value "result". )"
                                         R"(Expected "boolean")";
    // A missing "result" is an error, while a missing "values" is accepted as an empty array.
    QTest::newRow("result missing") << R"({"service":"/svc","values":[]})"
                                    << R"(Invalid type "undefined" for json value "result". )"
                                       R"(Expected "boolean")";
    QTest::newRow("service as number") << R"({"service":7,"result":true,"values":[]})"
                                       << R"(Invalid type "number" for json value "service". )"
                                          R"(Expected "string")";
}

// A response to a waiting call that cannot be read fails that call at once: nothing better will
// come for its id, and its time-out here is far away.
void TestRosBridgeClient::malformedResponses()
{
    QFETCH(QString, reply);
    QFETCH(QString, outcome);
    Rig rig;
    QVERIFY(rig.open());
    // The handler runs later, when the request arrives, so it holds its own copy of the reply
    // text. It copies the request's id into the response, because without a matching id the client
    // could not tie the bad response to the waiting call.
    rig.fake.script(QStringLiteral("/svc"), [reply](const QJsonObject &request) {
        QJsonObject response = QJsonDocument::fromJson(reply.toUtf8()).object();
        response.insert(QStringLiteral("op"), QStringLiteral("service_response"));
        response.insert(QStringLiteral("id"), request.value(QLatin1String("id")));
        return RosbridgeFake::Reply{
            { QString::fromUtf8(QJsonDocument(response).toJson(QJsonDocument::Compact)) }, 0
        };
    });
    // The warning has to carry the same text as the failed future, only with a prefix. Qt Test
    // fails the test if an expected message does not appear.
    QTest::ignoreMessage(
        QtWarningMsg, qPrintable(QStringLiteral("Failed to parse service response: ") + outcome));
    // Far beyond the bounded wait of outcomeOf: a call left to its time-out reads "pending".
    auto future = rig.client.callService(QStringLiteral("/svc"), {}, scaled(60000));
    QCOMPARE(outcomeOf(future), outcome);
}

// A typed call succeeds only with a true result and exactly one value of the right type; each
// failing row breaks one of these conditions or the connection.
void TestRosBridgeClient::typedCall_data()
{
    QTest::addColumn<bool>("connected");
    QTest::addColumn<bool>("result");
    QTest::addColumn<QString>("values");
    QTest::addColumn<QString>("outcome");

    QTest::newRow("one value") << true << true << R"(["text"])"
                               << "ok";
    // The object is first wrapped to [{"a":1}], which passes the check for one value, and is then
    // refused by the string reader. The error therefore names no key.
    QTest::newRow("single object") << true << true << R"({"a":1})"
                                   << R"(Invalid type "object" for json value. Expected "string")";
    // An empty array, a missing key and two values all fail the same check for exactly one value
    // and share its text.
    QTest::newRow("no value") << true << true << "[]"
                              << "Service call received more than one response";
    QTest::newRow("missing values") << true << true << ""
                                    << "Service call received more than one response";
    QTest::newRow("two values") << true << true << R"(["a","b"])"
                                << "Service call received more than one response";
    // Here the typed call differs from the untyped one: a false result fails the future even
    // though the single value is readable.
    QTest::newRow("result false") << true << false << R"(["a"])"
                                  << "Service call failed";
    // This failure arises in the untyped handling of the response, and the typed call passes its
    // text on unchanged.
    QTest::newRow("failure text passes") << true << false << R"("denied")"
                                         << "Service call failed: denied";
    QTest::newRow("not connected") << false << true << R"(["a"])"
                                   << "Robot is not connected";
}

void TestRosBridgeClient::typedCall()
{
    QFETCH(bool, connected);
    QFETCH(bool, result);
    QFETCH(QString, values);
    QFETCH(QString, outcome);

    Rig rig;
    // Without this step the fake does not even listen, and the client is in the state of never
    // having been connected.
    if (connected)
        QVERIFY(rig.open());
    rig.fake.answer(QStringLiteral("/typed"), result, parseValue(values));
    QFuture<QString> future
        = rig.client.callService<QString>(QStringLiteral("/typed"), QJsonObject(), scaled(5000));
    QCOMPARE(outcomeOf(future), outcome);
    if (outcome == QLatin1String("ok"))
        QCOMPARE(future.result(), QStringLiteral("text"));
    if (!connected)
        QVERIFY(rig.fake.frames().isEmpty());
}

void TestRosBridgeClient::strayResponses()
{
    Rig rig;
    QVERIFY(rig.open());
    // The robot answers the first call twice, then once more for an id nobody asked, then with an
    // id that is not a UUID (which leaves the call to its time-out).
    rig.fake.script(QStringLiteral("/dup"), [](const QJsonObject &request) {
        // The replies go out in this order: [1] settles the call, [2] carries an id that is no
        // longer waiting, and [3] has its id replaced by a new UUID. The last two each cause one
        // warning.
        return RosbridgeFake::Reply{ { RosbridgeFake::response(request, true, QJsonArray{ 1 }),
                                       RosbridgeFake::response(request, true, QJsonArray{ 2 }),
                                       RosbridgeFake::response(
                                           request, true, QJsonArray{ 3 },
                                           { { "id", QUuid::createUuid().toString() } }) },
                                     0 };
    });
    // One id is a string that is no UUID, the other is not a string at all, so they fail at
    // different steps and give two different warnings.
    rig.fake.script(QStringLiteral("/badid"), [](const QJsonObject &request) {
        return RosbridgeFake::Reply{
            { RosbridgeFake::response(request, true, QJsonArray{}, { { "id", "abc" } }),
              RosbridgeFake::response(request, true, QJsonArray{}, { { "id", 7 } }) },
            0
        };
    });

    // One registration covers one message, so the two stray replies need two of them.
    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression("^Received service response for unknown service call"));
    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression("^Received service response for unknown service call"));
    auto first = rig.client.callService(QStringLiteral("/dup"), {}, scaled(5000));
    QCOMPARE(outcomeOf(first), QStringLiteral("ok"));
    QCOMPARE(compact(first.result().values), QStringLiteral("[1]"));

    QTest::ignoreMessage(QtWarningMsg,
                         "Failed to parse service response: Could not parse JSON "
                         "value as type \"UUID\"");
    // The number 7 is refused for its type before any attempt to read it as a UUID.
    QTest::ignoreMessage(
        QtWarningMsg,
        "Failed to parse service response: Invalid type \"number\" for json value. Expected "
        "\"string\"");
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Service call .* timed out$"));
    // Neither reply can be matched to this call, so only the time-out ends it; 300 ms keeps the
    // test short yet leaves the loopback replies time to arrive first.
    auto second = rig.client.callService(QStringLiteral("/badid"), {}, 300);
    QCOMPARE(outcomeOf(second), QStringLiteral("Service call timed out"));
    // Once settled, the first call kept its first answer.
    QCOMPARE(compact(first.result().values), QStringLiteral("[1]"));
}

// Goes through the ways a call can end without a usable answer: time-out, loss of the connection,
// no connection to begin with, and destruction of the client. In each case the future finishes
// once, and later events no longer change it.
void TestRosBridgeClient::callsEndOnceWithoutResponse()
{
    Rig rig;
    QVERIFY(rig.open());
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Service call .* timed out$"));
    auto timedOut = rig.client.callService(QStringLiteral("/silent"), {}, 200);
    QCOMPARE(outcomeOf(timedOut), QStringLiteral("Service call timed out"));

    // A late answer after the time-out is an answer for nobody.
    rig.fake.answer(QStringLiteral("/late"), true, QJsonArray{}, 400);
    // Both warnings are registered ahead of the call: the time-out comes after 100 ms, the answer
    // only after 400 ms, when its id is no longer known.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Service call .* timed out$"));
    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression("^Received service response for unknown service call"));
    auto late = rig.client.callService(QStringLiteral("/late"), {}, 100);
    QCOMPARE(outcomeOf(late), QStringLiteral("Service call timed out"));
    QSignalSpy frames(&rig.fake, &RosbridgeFake::frameReceived);
    QTest::qWait(600); // the late answer arrives and is dropped with its warning

    // The server goes while two calls wait: both fail at once, and their timers never fire.
    auto a = rig.client.callService(QStringLiteral("/silent"), {}, 400);
    auto b = rig.client.callService(QStringLiteral("/silent"), {}, 400);
    // The fourth request is the second of this pair, after the calls to "/silent" and "/late"
    // above. Waiting for it makes sure that both calls are on the server before it closes the
    // connection.
    QTRY_COMPARE_WITH_TIMEOUT(rig.fake.requests("call_service").size(), qsizetype(4), scaled(5000));
    rig.fake.closeAll();
    QCOMPARE(outcomeOf(a), QStringLiteral("Robot is not connected"));
    QCOMPARE(outcomeOf(b), QStringLiteral("Robot is not connected"));
    QTest::qWait(600); // past both time-outs: an unexpected "timed out" warning would fail here
    QCOMPARE(rig.client.connectionStatus(), RobotConnectionStatus::Closed);

    // Not connected: fails at once, sends nothing.
    const qsizetype sent = rig.fake.frames().size();
    QCOMPARE(outcomeOf(rig.client.callService(QStringLiteral("/x"), {}, 10000), 0),
             QStringLiteral("Robot is not connected"));
    QCOMPARE(rig.fake.frames().size(), sent);

    // Destroying the client cancels what still waits, without an exception.
    auto rig2 = std::make_unique<Rig>();
    QVERIFY(rig2->open());
    auto orphan = rig2->client.callService(QStringLiteral("/silent"), {}, 10000);
    rig2.reset();
    // No event loop runs between the reset and this check, so the cancellation has to happen
    // within the destruction itself.
    QVERIFY(orphan.isFinished());
    QCOMPARE(outcomeOf(orphan), QStringLiteral("canceled"));
}

void TestRosBridgeClient::subscriptionsShareTopics()
{
    Rig rig;
    QVERIFY(rig.open());
    // Declared after the rig, so the subscriptions it still owns at the end are destroyed before
    // the client.
    QObject owner;
    RobotSubscription *first = rig.client.subscribe("/odom", "nav_msgs/msg/Odometry", &owner);
    RobotSubscription *second = rig.client.subscribe("/odom", "nav_msgs/msg/Odometry", &owner);
    RobotSubscription *other = rig.client.subscribe("/status", "", &owner);
    QCOMPARE(first->topic(), QStringLiteral("/odom"));
    // The "/status" frame is sent last. Once it has arrived, a second frame for "/odom" would have
    // arrived too, so the count of 1 below is final.
    QTRY_COMPARE_WITH_TIMEOUT(rig.fake.subscribeCount("/status"), 1, scaled(5000));
    QCOMPARE(rig.fake.subscribeCount("/odom"), 1);

    QList<int> seen;
    // Callbacks run in the order they were added. The message with n = 1 makes this one append 1
    // and the last one append 101, with two failing callbacks between them.
    first->onMessage([&seen](const QJsonObject &m) { seen.append(m.value("n").toInt()); });
    // A throwing callback and an empty one are logged; the next callback still runs.
    first->onMessage([](const QJsonObject &) { throw std::runtime_error("bad reader"); });
    first->onMessage(RobotSubscription::Callback());
    first->onMessage([&seen](const QJsonObject &m) { seen.append(100 + m.value("n").toInt()); });
    QSignalSpy secondSpy(second, &RobotSubscription::messageReceived);
    QSignalSpy otherSpy(other, &RobotSubscription::messageReceived);

    QTest::ignoreMessage(QtWarningMsg, "Exception in callback for topic \"/odom\" : bad reader");
    // The wording for calling an empty function comes from the standard library and can differ
    // between platforms, so only the word "function" is matched.
    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression("^Exception in callback for topic "
                                            "\"/odom\" : .*function"));
    rig.fake.publish("/odom", { { "n", 1 } });
    QTRY_COMPARE_WITH_TIMEOUT(secondSpy.count(), 1, scaled(5000));
    QCOMPARE(seen, QList<int>({ 1, 101 }));
    QCOMPARE(otherSpy.count(), 0);

    // Another subscription still holds the topic, so nothing may be sent. The short wait gives a
    // wrong frame time to show up before the count is checked.
    delete second;
    QTest::qWait(50);
    QCOMPARE(rig.fake.unsubscribeCount("/odom"), 0);
    // This was the last subscription of the topic, and its destruction sends the single
    // unsubscribe frame.
    delete first;
    QTRY_COMPARE_WITH_TIMEOUT(rig.fake.unsubscribeCount("/odom"), 1, scaled(5000));

    // After a reconnection nothing is re-subscribed by itself; subscribing again sends anew, and
    // the older subscription of the topic hears its messages again.
    rig.fake.closeAll();
    QTRY_COMPARE_WITH_TIMEOUT(rig.client.connectionStatus(), RobotConnectionStatus::Closed,
                              scaled(5000));
    QVERIFY(outcomeOf(rig.client.connect("127.0.0.1", rig.fake.port())) == "ok");
    QTRY_COMPARE_WITH_TIMEOUT(rig.fake.clientCount(), 1, scaled(5000));
    QCOMPARE(rig.fake.subscribeCount("/status"), 1);
    // The older subscription still exists, yet a second subscribe frame is expected: what was
    // requested on the lost connection does not count for the new one.
    RobotSubscription *again = rig.client.subscribe("/status", "", &owner);
    QTRY_COMPARE_WITH_TIMEOUT(rig.fake.subscribeCount("/status"), 2, scaled(5000));
    QSignalSpy againSpy(again, &RobotSubscription::messageReceived);
    rig.fake.publish("/status", { { "ok", true } });
    QTRY_COMPARE_WITH_TIMEOUT(otherSpy.count(), 1, scaled(5000));
    QCOMPARE(againSpy.count(), 1);
}

// Callbacks that subscribe and unsubscribe while a message is handed out: a subscription made
// then hears the next message, not this one; one destroyed then is not called any more.
void TestRosBridgeClient::subscriptionsChangeDuringDelivery()
{
    Rig rig;
    QVERIFY(rig.open());
    QObject owner;
    // Listens at the client and not at a subscription, so it also counts the message for the topic
    // that nobody subscribed to.
    QSignalSpy relayed(&rig.client, &RosBridgeClient::messageReceived);
    QStringList heard;
    RobotSubscription *first = rig.client.subscribe("/t", "", &owner);
    RobotSubscription *doomed = rig.client.subscribe("/t", "", &owner);
    RobotSubscription *last = rig.client.subscribe("/t", "", &owner);
    RobotSubscription *late = nullptr;
    // Captures by reference because it deletes one subscription and stores another in "late",
    // which the test deletes itself at the end. The changes happen only for n = 1; for n = 2 the
    // callback just records the call.
    first->onMessage([&](const QJsonObject &m) {
        const int n = m.value("n").toInt();
        heard.append(QStringLiteral("first %1").arg(n));
        if (n != 1)
            return;
        // At this point the subscription is still due to receive the current message, so the
        // running delivery must notice that it is gone.
        delete doomed;
        late = rig.client.subscribe("/t", "", &owner);
        late->onMessage([&heard](const QJsonObject &m) {
            heard.append(QStringLiteral("late %1").arg(m.value("n").toInt()));
        });
        // Enough new topics to make the client's tables grow under the running delivery.
        for (int i = 0; i < 64; ++i)
            rig.client.subscribe(QStringLiteral("/more/%1").arg(i), "", &owner);
    });
    doomed->onMessage([&heard](const QJsonObject &m) {
        heard.append(QStringLiteral("doomed %1").arg(m.value("n").toInt()));
    });
    last->onMessage([&heard](const QJsonObject &m) {
        heard.append(QStringLiteral("last %1").arg(m.value("n").toInt()));
    });

    rig.fake.publish("/t", { { "n", 1 } });
    rig.fake.publish("/elsewhere", { { "n", 9 } });
    rig.fake.publish("/t", { { "n", 2 } });
    QTRY_COMPARE_WITH_TIMEOUT(relayed.count(), 3, scaled(5000));
    // For n = 1 the first callback removes "doomed" and adds "late", so only "last" follows. For n
    // = 2 the new subscription is called too, after the others because it was added last.
    QCOMPARE(heard, QStringList({ "first 1", "last 1", "first 2", "last 2", "late 2" }));
    // The client still relays every topic message, subscribed or not.
    QCOMPARE(relayed.at(1).at(0).toString(), QStringLiteral("/elsewhere"));
    QCOMPARE(relayed.at(1).at(1).toJsonObject().value("n").toInt(), 9);

    // The destroyed subscription left its topic's list: destroying the rest unsubscribes once.
    delete first;
    delete last;
    QTest::qWait(50);
    QCOMPARE(rig.fake.unsubscribeCount("/t"), 0);
    // Three subscriptions were left after the delivery, and only the destruction of this third one
    // may send the unsubscribe frame.
    delete late;
    QTRY_COMPARE_WITH_TIMEOUT(rig.fake.unsubscribeCount("/t"), 1, scaled(5000));
}

void TestRosBridgeClient::publishFrames_data()
{
    QTest::addColumn<QByteArray>("frame");
    // Some are read by the topic-frame reader, the others by Qt's parser; each must reach its
    // topic's subscription with its own message, read as QJsonDocument reads it, or be refused
    // where QJsonDocument refuses it.
    QTest::newRow("plain") << QByteArray(R"({"op":"publish","topic":"/a","msg":{"n":2,"s":"x"}})");
    QTest::newRow("integer beyond 64 bits") << QByteArray(
        R"({"op":"publish","topic":"/a","msg":{"n":123456789012345678901234567890}})");
    // The smallest 64-bit integer is -9223372036854775808, so this value is just one below the
    // range. The 1 beside it checks that an ordinary number in the same array is still read
    // properly.
    QTest::newRow("integer below -2^63")
        << QByteArray(R"({"op":"publish","topic":"/a","msg":{"n":[-9223372036854775809,1]}})");
    QTest::newRow("key beyond ASCII")
        << QByteArray(R"({"op":"publish","topic":"/a","msg":{"n":3,"\u00fc":1}})");
    QTest::newRow("byte order mark starting a string")
        << QByteArray(R"({"op":"publish","topic":"/a","msg":{"n":6,"s":"\ufeffx\u00e9"}})");
    QTest::newRow("byte order mark starting a key")
        << QByteArray(R"({"op":"publish","topic":"/a","msg":{"n":6,"\ufeffn":7}})");
    // This value lies below the smallest normal double, about 2.2e-308, but can still be stored as
    // a subnormal number and so is not zero.
    QTest::newRow("three-digit negative exponent")
        << QByteArray(R"({"op":"publish","topic":"/a","msg":{"n":4,"d":2.5E-310}})");
    // Far below the smallest positive double, about 4.9e-324. The row does not state whether such
    // a number is refused; the test asks QJsonDocument.
    QTest::newRow("underflow") << QByteArray(R"({"op":"publish","topic":"/a","msg":{"n":1e-400}})");
    QTest::newRow("underflow, capital E")
        << QByteArray(R"({"op":"publish","topic":"/a","msg":{"n":1E-400}})");
    // The number is outside "msg", so a reader that looks only at the message would miss it,
    // although it can decide whether the whole frame is accepted.
    QTest::newRow("underflow beside msg")
        << QByteArray(R"({"op":"publish","topic":"/a","msg":{"n":5},"x":1E-400})");
}

void TestRosBridgeClient::publishFrames()
{
    QFETCH(QByteArray, frame);
    QJsonParseError error;
    // The expectation comes from Qt's own parser at run time, so the rows need no expected values
    // and follow the Qt version in use.
    const QJsonDocument oracle = QJsonDocument::fromJson(frame, &error);
    const bool refused = error.error != QJsonParseError::NoError;

    Rig rig;
    QVERIFY(rig.open());
    QObject owner;
    RobotSubscription *subscription = rig.client.subscribe("/a", "", &owner);
    QSignalSpy received(subscription, &RobotSubscription::messageReceived);
    // A message read before must not stand in for the frame's own.
    rig.fake.sendText(QStringLiteral(R"({"op":"publish","topic":"/a","msg":{"before":1}})"));
    if (refused) {
        QTest::ignoreMessage(QtWarningMsg,
                             "Failed to parse received message: Received message "
                             "is not a valid JSON object");
    }
    rig.fake.sendText(QString::fromUtf8(frame));
    // Arrives after the frame under test, so once it is received that frame has been either
    // delivered or refused.
    rig.fake.publish("/a", { { "after", true } });
    // The messages before and after always arrive, which makes 2; an accepted frame adds its own
    // between them, which makes 3.
    QTRY_COMPARE_WITH_TIMEOUT(received.count(), refused ? 2 : 3, scaled(5000));
    QCOMPARE(received.first().at(0).toJsonObject(), QJsonObject({ { "before", 1 } }));
    QCOMPARE(received.last().at(0).toJsonObject(), QJsonObject({ { "after", true } }));
    if (!refused) {
        const QJsonObject expected = oracle.object().value(QLatin1String("msg")).toObject();
        const QJsonObject message = received.at(1).at(0).toJsonObject();
        // Compares encoded bytes, a stricter check than the equality of two JSON objects.
        QCOMPARE(QCborValue::fromJsonValue(message).toCbor(),
                 QCborValue::fromJsonValue(expected).toCbor());
    }
}

void TestRosBridgeClient::publishFramesReachTheirTopic_data()
{
    QTest::addColumn<QByteArray>("frame");
    // The topic as QJsonDocument reads it: it keeps a byte order mark that starts a string when
    // the string holds an escape, and drops it otherwise.
    QTest::newRow("byte order mark starting the topic")
        << QByteArray(R"({"op":"publish","topic":"\ufeff/a","msg":{"n":1}})");
    // An ordinary literal is needed here, since a raw one would not turn \xef\xbb\xbf into the
    // three UTF-8 bytes of the mark.
    QTest::newRow("raw byte order mark starting the topic")
        << QByteArray("{\"op\":\"publish\",\"topic\":\"\xef\xbb\xbf/a\",\"msg\":{\"n\":2}}");
    // The doubled backslash leaves \/ in the frame, which is JSON's escaped slash; it gives the
    // topic the escape that sets this row apart from the one before.
    QTest::newRow("raw byte order mark starting a topic with an escape")
        << QByteArray("{\"op\":\"publish\",\"topic\":\"\xef\xbb\xbf\\/a\",\"msg\":{\"n\":3}}");
    QTest::newRow("byte order mark inside the topic")
        << QByteArray(R"({"op":"publish","topic":"/\ufeffa","msg":{"n":4}})");
}

void TestRosBridgeClient::publishFramesReachTheirTopic()
{
    QFETCH(QByteArray, frame);
    const QJsonObject oracle = QJsonDocument::fromJson(frame).object();
    const QString topic = oracle.value(QLatin1String("topic")).toString();
    // Guards the expectation itself: a frame that QJsonDocument could not read would give an empty
    // topic and make the comparison below meaningless.
    QVERIFY(!topic.isEmpty());

    Rig rig;
    QVERIFY(rig.open());
    // The topic differs from row to row, so the test listens to the client's signal for all topics
    // and needs no subscription.
    QSignalSpy relayed(&rig.client, &RosBridgeClient::messageReceived);
    // QString::fromUtf8 drops a byte order mark only at the very start of its input. The frame
    // starts with a brace, so a mark inside the topic is sent on.
    rig.fake.sendText(QString::fromUtf8(frame));
    rig.fake.publish("/after", { { "after", true } });
    QTRY_COMPARE_WITH_TIMEOUT(relayed.count(), 2, scaled(5000));
    QCOMPARE(relayed.first().at(0).toString(), topic);
    QCOMPARE(relayed.first().at(1).toJsonObject(), oracle.value(QLatin1String("msg")).toObject());
    QCOMPARE(relayed.last().at(0).toString(), QStringLiteral("/after"));
}

// The rows follow the order of reading: first the frame as a JSON object, then its "op", then the
// fields of a publish frame. The warning's prefix tells which stage refused it.
void TestRosBridgeClient::malformedFrames_data()
{
    QTest::addColumn<QString>("frame");
    QTest::addColumn<QString>("warning");
    const QString notObject = "Failed to parse received message: Received message is not a valid "
                              "JSON object";
    QTest::newRow("not JSON") << "hello" << notObject;
    // Valid JSON whose element looks like a frame, but the top level has to be an object.
    QTest::newRow("array") << R"([{"op":"publish"}])" << notObject;
    QTest::newRow("no op") << R"({"topic":"/a"})"
                           << "Failed to parse received message: Missing expected json value";
    QTest::newRow("op number")
        << R"({"op":3})"
        << R"(Failed to parse received message: Invalid type "number" for json value. Expected "string")";
    QTest::newRow("unknown op") << R"({"op":"status","level":"error"})"
                                << R"(Received unknown message type "status")";
    QTest::newRow("msg missing")
        << R"({"op":"publish","topic":"/a"})"
        << R"(Failed to parse topic message: Invalid type "undefined" for json value "msg". Expected "object")";
    QTest::newRow("msg array")
        << R"({"op":"publish","topic":"/a","msg":[]})"
        << R"(Failed to parse topic message: Invalid type "array" for json value "msg". Expected "object")";
    QTest::newRow("topic missing") << R"({"op":"publish","msg":{}})"
                                   << "Failed to parse topic message: Missing expected json value";
    // Empty text makes the test send a binary frame instead, for which no warning is expected.
    QTest::newRow("binary") << ""
                            << "";
}

void TestRosBridgeClient::malformedFrames()
{
    QFETCH(QString, frame);
    QFETCH(QString, warning);
    Rig rig;
    QVERIFY(rig.open());
    QObject owner;
    RobotSubscription *subscription = rig.client.subscribe("/a", "", &owner);
    QSignalSpy received(subscription, &RobotSubscription::messageReceived);
    if (frame.isEmpty()) {
        // As text this would be a valid message for the subscribed topic, so the checks below show
        // that binary frames are not delivered.
        rig.fake.sendBinary(QByteArray(R"({"op":"publish","topic":"/a","msg":{}})"));
    } else {
        QTest::ignoreMessage(QtWarningMsg, qPrintable(warning));
        rig.fake.sendText(frame);
    }
    // The connection carries on: the next good frame arrives, and only it.
    rig.fake.publish("/a", { { "good", true } });
    // A message wrongly taken from the bad frame would come first and lack "good", so the check of
    // the first entry would fail even if the count is read as 1.
    QTRY_COMPARE_WITH_TIMEOUT(received.count(), 1, scaled(5000));
    QCOMPARE(received.at(0).at(0).toJsonObject().value("good").toBool(), true);
    QVERIFY(rig.client.connectionStatus() == RobotConnectionStatus::Connected);
}

void TestRosBridgeClient::callbacksFromQml()
{
    Rig rig;
    QVERIFY(rig.open());
    QJSEngine engine;
    RobotSubscription *subscription = rig.client.subscribe("/pose", "", nullptr);
    // Lets the engine delete the subscription, which works because it was created without a
    // parent. The engine is declared after the rig, so it goes first and takes the subscription
    // with it while the client still exists.
    QJSEngine::setObjectOwnership(subscription, QJSEngine::JavaScriptOwnership);
    engine.globalObject().setProperty("sub", engine.newQObject(subscription));
    // The script catches the error itself and returns its name and message, so the test can
    // compare them as one string. A call that raised nothing would return "no error".
    const QJSValue refused = engine.evaluate("try { sub.onMessage(5); 'no error' } "
                                             "catch (e) { e.name + ': ' + e.message }");
    QCOMPARE(refused.toString(), QStringLiteral("TypeError: Callback is not callable"));
    // The value is stored before the throw, so the call can be seen from outside although it ends
    // in a script error.
    engine.evaluate("var got = []; sub.onMessage(function (m) { got.push(m.pose.x); "
                    "throw new Error('ignored'); });");
    rig.fake.publish("/pose", { { "pose", QJsonObject{ { "x", 2.5 } } } });
    QTRY_COMPARE_WITH_TIMEOUT(engine.evaluate("got.length").toInt(), 1, scaled(5000));
    QCOMPARE(engine.evaluate("got[0]").toNumber(), 2.5);
}

void TestRosBridgeClient::callsFromAnotherThreadFail()
{
    Rig rig;
    QVERIFY(rig.open());
    QFuture<RosBridgeClient::ServiceCallResponse> future;
    // Starts as a pointer that is neither null nor ever dereferenced, so finding null at the end
    // proves that subscribe returned it.
    RobotSubscription *subscription = reinterpret_cast<RobotSubscription *>(1);
    QThread *thread = QThread::create([&] {
        future = rig.client.callService("/svc", {}, 10000);
        subscription = rig.client.subscribe("/t", "", nullptr);
        rig.client.unsubscribe("/t");
    });
    // The three calls in the thread give one warning each, and the first also appears as the
    // failure text of the returned future.
    QTest::ignoreMessage(
        QtWarningMsg,
        "Service calls must be made from the same thread as the RosBridgeClient object");
    QTest::ignoreMessage(QtWarningMsg, "Cannot subscribe to a topic from a different thread");
    QTest::ignoreMessage(QtWarningMsg, "Cannot unsubscribe from a topic from a different thread");
    thread->start();
    // The main thread's event loop stands still during this wait, so the calls have to refuse on
    // their own without help from the client's thread. The wait also makes it valid to read the
    // two captured variables afterwards.
    QVERIFY(thread->wait(scaled(10000)));
    delete thread;
    QCOMPARE(outcomeOf(future),
             QStringLiteral(
                 "Service calls must be made from the same thread as the RosBridgeClient object"));
    QCOMPARE(subscription, nullptr);
    // Gives a frame sent by mistake time to reach the fake before its record is checked.
    QTest::qWait(100);
    QVERIFY(rig.fake.frames().isEmpty());
}

void TestRosBridgeClient::oversizedMessageEndsConnection()
{
    WebSocketClientSettings settings;
    // The limit is 65536 bytes. The first map message holds 32768 letters and passes with its
    // envelope, the second holds 131072 and is too large.
    settings.maxIncomingMessageSize = 64 * 1024;
    Rig rig(settings);
    QVERIFY(rig.open());
    QObject owner;
    RobotSubscription *subscription = rig.client.subscribe("/map", "", &owner);
    QSignalSpy received(subscription, &RobotSubscription::messageReceived);
    // This call is never answered and serves as a probe: it fails with "Robot is not connected"
    // once the connection has ended.
    auto pending = rig.client.callService("/silent", {}, 10000);
    rig.fake.publish("/map", { { "data", QString(32 * 1024, 'a') } });
    QTRY_COMPARE_WITH_TIMEOUT(received.count(), 1, scaled(5000));
    rig.fake.publish("/map", { { "data", QString(128 * 1024, 'a') } });
    QCOMPARE(outcomeOf(pending), QStringLiteral("Robot is not connected"));
    // Still 1: the oversized message ended the connection without being handed to the
    // subscription.
    QCOMPARE(received.count(), 1);
}

// Runs the tests under a QCoreApplication, which provides the event loop for sockets and timers
// without needing a display. The moc output is included below because the class with Q_OBJECT is
// defined in a source file.
QTEST_GUILESS_MAIN(TestRosBridgeClient)
#include "tst_rosBridgeClient.moc"
