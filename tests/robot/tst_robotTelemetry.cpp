/*
 * Runs the telemetry and path recording interfaces against a fake rosbridge server and watches
 * their properties, signals and the frames the server receives. Every test builds its own Rig,
 * creates an interface on the Rig's client, opens the connection and waits for the subscriptions
 * before it publishes. Messages are handled in the order they are sent, so several tests wait for
 * the effect of the last one and then check all earlier ones at once. Path recording is driven
 * from a JavaScript engine, because its calls return promises.
 */
#include "LocalMap.h"
#include "RobotPathRecordingInterface.h"
#include "RobotTelemetryInterface.h"
#include "RobotTestSupport.h"
#include "RosBridgeClient.h"
#include "RosbridgeFake.h"
#include "UTMCoordinateConverter.h"

#include <QJSEngine>
#include <QJsonArray>
#include <QSignalSpy>
#include <QTest>

#include <memory>

using namespace nimbrel::test;

namespace {

// The interfaces are given only the prefix /autopilot and must arrive at these full names
// themselves.
const QString kOdometry = QStringLiteral("/autopilot/estimated_pose");
const QString kCoordinates = QStringLiteral("/autopilot/coordinate_system");
const QString kStatus = QStringLiteral("/autopilot/interface/system_status");
const QString kPlan = QStringLiteral("/autopilot/plan");

// Only x and the first covariance element vary. The twist is the same in each message, so after
// the first one a new message can change the pose alone.
QJsonObject odometry(double x, double covariance0)
{
    const QJsonObject orientation{ { "x", 0 }, { "y", 0 }, { "z", 0 }, { "w", 1 } };
    const QJsonObject zero{ { "x", 0 }, { "y", 0 }, { "z", 0 } };
    return { { "pose",
               QJsonObject{
                   { "covariance", QJsonArray{ covariance0, 0.5 } },
                   { "pose",
                     QJsonObject{
                         { "orientation", orientation },
                         { "position", QJsonObject{ { "x", x }, { "y", 2 }, { "z", 0 } } } } } } },
             { "twist",
               QJsonObject{
                   { "covariance", QJsonArray{} },
                   { "twist",
                     QJsonObject{ { "linear", QJsonObject{ { "x", 0.5 }, { "y", 0 }, { "z", 0 } } },
                                  { "angular", zero } } } } } };
}

// The type selects the converter in the tests below: 2 gives UTM, 1 a local tangent plane, 0 also
// a converter, while 3 and 7 give none.
QJsonObject coordinates(int type, int zone = 32)
{
    return { { "type", type },   { "map_name", "yard" }, { "latitude", 51.4 }, { "longitude", 5.5 },
             { "altitude", 12 }, { "zone", zone },       { "north", true },    { "x_offset", 1 },
             { "y_offset", 2 },  { "z_offset", 3 } };
}

QJsonObject systemStatus(bool operational, const QString &behavior, const QString &accuracy)
{
    return { { "is_operational", operational },
             { "behavior_status", behavior },
             { "position_accuracy_status", accuracy } };
}

// The client is declared after the fake and so is destroyed before it. Tests declare the Rig ahead
// of the interfaces that hold a pointer to its client, which makes the interfaces go first.
struct Rig
{
    RosbridgeFake fake;
    RosBridgeClient client;

    // Can be called again after a disconnect: listening is started only if it is not running. It
    // also waits until the server counts exactly one client, because the client may report success
    // before the server has registered it.
    bool open()
    {
        if (!fake.isListening() && !fake.listen())
            return false;
        return outcomeOf(client.connect(QStringLiteral("127.0.0.1"), fake.port())) == "ok"
            && waitFor([this] { return fake.clientCount() == 1; });
    }
};

} // namespace

class TestRobotTelemetry : public QObject
{
    Q_OBJECT

private slots:
    void followsTheConnection();
    void signalsOnlyRealChanges();
    void convertersAreOwnedUntilAdopted();
    void destroyedInterfaceReleasesSubscriptions();
    void pathRecording();
};

void TestRobotTelemetry::followsTheConnection()
{
    Rig rig;
    // Created before there is a connection, so the subscriptions have to be sent once it opens.
    RobotTelemetryInterface telemetry(QStringLiteral("/autopilot"), &rig.client, nullptr);
    QVERIFY(rig.open());
    // The status topic is the last of the three to be subscribed, so when it is there the first
    // three frames can be compared without further waiting.
    QTRY_COMPARE_WITH_TIMEOUT(rig.fake.subscribeCount(kStatus), 1, scaled(5000));
    QCOMPARE(
        rig.fake.frames().mid(0, 3),
        QStringList(
            { R"({"op":"subscribe","topic":"/autopilot/estimated_pose","type":"nav_msgs/msg/Odometry"})",
              R"({"op":"subscribe","topic":"/autopilot/coordinate_system","type":"autonomy_msgs/msg/CoordinateSystemInfo"})",
              R"({"op":"subscribe","topic":"/autopilot/interface/system_status","type":"autopilot_msgs/msg/SystemStatus"})" }));
    // Before any message the orientation is the identity rotation and the accuracy is Unknown.
    QCOMPARE(telemetry.pose().orientation, QQuaternion());
    QCOMPARE(telemetry.positionAccuracy(), PositionAccuracy::Unknown);

    QSignalSpy poses(&telemetry, &RobotTelemetryInterface::poseChanged);
    rig.fake.publish(kOdometry, odometry(7.5, 0.1));
    // Sent after the odometry, so once the accuracy has changed the pose and twist must be in
    // place too.
    rig.fake.publish(kStatus, systemStatus(true, "driving", "position_ok"));
    QTRY_COMPARE_WITH_TIMEOUT(telemetry.positionAccuracy(), PositionAccuracy::Position_ok,
                              scaled(5000));
    QCOMPARE(telemetry.pose().position.x, 7.5);
    QCOMPARE(telemetry.twist().linearVelocity, QVector3D(0.5f, 0, 0));

    // The server goes: values stay; it comes back: subscribed anew, and the values follow again.
    rig.fake.closeAll();
    // The client has to notice the loss before open is called again, or the second connect would
    // meet a connection it still believes in.
    QTRY_COMPARE_WITH_TIMEOUT(rig.client.connectionStatus(), RobotConnectionStatus::Closed,
                              scaled(5000));
    QCOMPARE(telemetry.pose().position.x, 7.5);
    QCOMPARE(telemetry.behaviorStatus(), QStringLiteral("driving"));
    QVERIFY(rig.open());
    // The counts run on across both connections, so 2 means one new subscription for the topic.
    QTRY_COMPARE_WITH_TIMEOUT(rig.fake.subscribeCount(kOdometry), 2, scaled(5000));
    QCOMPARE(rig.fake.subscribeCount(kCoordinates), 2);
    QCOMPARE(rig.fake.subscribeCount(kStatus), 2);
    rig.fake.publish(kOdometry, odometry(9, 0.1));
    QTRY_COMPARE_WITH_TIMEOUT(telemetry.pose().position.x, 9.0, scaled(5000));
}

void TestRobotTelemetry::signalsOnlyRealChanges()
{
    Rig rig;
    RobotTelemetryInterface telemetry(QStringLiteral("/autopilot"), &rig.client, nullptr);
    QVERIFY(rig.open());
    QTRY_COMPARE_WITH_TIMEOUT(rig.fake.subscribeCount(kStatus), 1, scaled(5000));
    QSignalSpy poses(&telemetry, &RobotTelemetryInterface::poseChanged);
    QSignalSpy twists(&telemetry, &RobotTelemetryInterface::twistChanged);
    QSignalSpy operational(&telemetry, &RobotTelemetryInterface::operationalStatusChanged);
    QSignalSpy behaviour(&telemetry, &RobotTelemetryInterface::behaviorStatusChanged);
    QSignalSpy accuracy(&telemetry, &RobotTelemetryInterface::positionAccuracyChanged);

    // Differs from the initial state in both pose and twist, so each of them signals once.
    rig.fake.publish(kOdometry, odometry(1, 0.1));
    rig.fake.publish(kOdometry, odometry(1, 0.1)); // the same: nothing
    rig.fake.publish(kOdometry, odometry(1, 0.2)); // a covariance element: the pose only
    rig.fake.publish(kOdometry, QJsonObject{ { "pose", 3 } }); // malformed: dropped
    rig.fake.publish(kStatus, systemStatus(false, "", "unknown")); // as at the start: nothing
    rig.fake.publish(kStatus, systemStatus(false, "idle", "unknown")); // the text only
    rig.fake.publish(kStatus, systemStatus(true, "idle", "ORIENTATION_OK")); // two of three
    // Only the last message turns operational to true, so this wait covers all seven.
    QTRY_COMPARE_WITH_TIMEOUT(operational.count(), 1, scaled(5000));
    // The first and third odometry messages changed the pose, hence 2. The twist changed only with
    // the first, the behaviour text once from empty to idle, and the accuracy once from Unknown to
    // -1.
    QCOMPARE(poses.count(), 2);
    QCOMPARE(twists.count(), 1);
    QCOMPARE(behaviour.count(), 1);
    QCOMPARE(accuracy.count(), 1);
    QCOMPARE(int(telemetry.positionAccuracy()), -1);
    QCOMPARE(telemetry.pose().covariance, QList<double>({ 0.2, 0.5 }));
}

void TestRobotTelemetry::convertersAreOwnedUntilAdopted()
{
    Rig rig;
    RobotTelemetryInterface telemetry(QStringLiteral("/autopilot"), &rig.client, nullptr);
    QVERIFY(rig.open());
    QTRY_COMPARE_WITH_TIMEOUT(rig.fake.subscribeCount(kCoordinates), 1, scaled(5000));
    QSignalSpy changes(&telemetry, &RobotTelemetryInterface::coordinateSystemChanged);

    rig.fake.publish(kCoordinates, coordinates(2, -5));
    QTRY_COMPARE_WITH_TIMEOUT(changes.count(), 1, scaled(5000));
    // A QPointer becomes null when its object is deleted, so the test can ask later whether the
    // converter is gone without touching freed memory.
    QPointer<CoordinateConverter> first = telemetry.coordinateSystem();
    // The cast gives null for any other class, which makes the check below a test that type 2
    // produced a UTM converter.
    auto *utm = qobject_cast<UTMCoordinateConverter *>(first);
    QVERIFY(utm);
    QCOMPARE(utm->zone(), -5);

    // The same numbers again: a new converter, and the first one, adopted by nobody, goes.
    rig.fake.publish(kCoordinates, coordinates(2, -5));
    QTRY_COMPARE_WITH_TIMEOUT(changes.count(), 2, scaled(5000));
    QPointer<CoordinateConverter> second = telemetry.coordinateSystem();
    QVERIFY(second && second != first);
    QTRY_VERIFY_WITH_TIMEOUT(first.isNull(), scaled(5000));

    // A map adopts the second: it outlives its replacement, as the map's child.
    LocalMap map;
    // Adopting means becoming the parent: the map now owns the converter and deletes it with
    // itself.
    map.setGlobalCoordinateInfo(second);
    QCOMPARE(second->parent(), &map);
    rig.fake.publish(kCoordinates, coordinates(1));
    QTRY_COMPARE_WITH_TIMEOUT(changes.count(), 3, scaled(5000));
    // Compares class names at run time, so the class does not have to be declared here.
    QVERIFY(telemetry.coordinateSystem()->inherits("LocalTangentPlaneCoordinateConverter"));

    // A thousand messages leave one converter of ours alive, not a thousand.
    int created = 0;
    int alive = 0;
    // The counting ends with this function, also when a check returns early: a converter
    // destroyed later must not count down a variable that is gone.
    QObject counting;
    connect(&telemetry, &RobotTelemetryInterface::coordinateSystemChanged, &counting, [&] {
        // Null is skipped, so a coordinate system without a converter would not be counted.
        if (CoordinateConverter *c = telemetry.coordinateSystem()) {
            ++created;
            ++alive;
            connect(c, &QObject::destroyed, &counting, [&alive] { --alive; });
        }
    });
    // Even numbers send type 2 and odd ones type 0, and both produce a converter, so created must
    // reach 1000.
    for (int i = 0; i < 1000; ++i)
        rig.fake.publish(kCoordinates, coordinates(i % 2 ? 0 : 2));
    QTRY_COMPARE_WITH_TIMEOUT(created, 1000, scaled(10000));
    // The one left is the newest, still held by the interface. The map's converter is not in this
    // count, since it was made before the counting began.
    QTRY_COMPARE_WITH_TIMEOUT(alive, 1, scaled(5000));
    QVERIFY(second); // still the map's

    // Unknown after unknown: no change.
    rig.fake.publish(kCoordinates, coordinates(3));
    rig.fake.publish(kCoordinates, coordinates(7));
    rig.fake.publish(kOdometry, odometry(1, 0)); // a marker that both were handled
    QTRY_COMPARE_WITH_TIMEOUT(telemetry.pose().position.x, 1.0, scaled(5000));
    // Three changes came before the loop and 1000 in it. Type 3 then took the converter away,
    // which is one more, and type 7 found none to take away: 1004 in all.
    QCOMPARE(changes.count(), 3 + 1000 + 1);
    QCOMPARE(telemetry.coordinateSystem(), nullptr);
}

void TestRobotTelemetry::destroyedInterfaceReleasesSubscriptions()
{
    Rig rig;
    // Held by pointers so that both can be destroyed while the client stays connected; otherwise
    // the unsubscribe frames could not be observed.
    auto telemetry = std::make_unique<RobotTelemetryInterface>(QStringLiteral("/autopilot"),
                                                               &rig.client, nullptr);
    auto recording = std::make_unique<RobotPathRecordingInterface>(QStringLiteral("/autopilot"),
                                                                   &rig.client, nullptr);
    QJSEngine engine;
    // An object without a parent would otherwise belong to the engine once wrapped, and its
    // garbage collector could delete what the unique_ptr also deletes.
    QJSEngine::setObjectOwnership(recording.get(), QJSEngine::CppOwnership);
    engine.globalObject().setProperty("recording", engine.newQObject(recording.get()));
    QVERIFY(rig.open());
    // The plan topic is subscribed only when a recording starts, unlike the telemetry topics,
    // which follow the connection.
    engine.evaluate("recording.startRecording()");
    QTRY_COMPARE_WITH_TIMEOUT(rig.fake.subscribeCount(kPlan), 1, scaled(5000));
    QTRY_COMPARE_WITH_TIMEOUT(rig.fake.subscribeCount(kStatus), 1, scaled(5000));
    telemetry.reset();
    recording.reset();
    for (const QString &topic : { kOdometry, kCoordinates, kStatus, kPlan })
        QTRY_COMPARE_WITH_TIMEOUT(rig.fake.unsubscribeCount(topic), 1, scaled(5000));
}

void TestRobotTelemetry::pathRecording()
{
    Rig rig;
    RobotPathRecordingInterface recording(QStringLiteral("/autopilot"), &rig.client, nullptr);
    QJSEngine engine;
    // The object lives on the stack, so the engine must not take ownership and try to delete it.
    QJSEngine::setObjectOwnership(&recording, QJSEngine::CppOwnership);
    engine.globalObject().setProperty("recording", engine.newQObject(&recording));
    QVERIFY(rig.open());
    rig.fake.answer("/autopilot/interface/record_path", true,
                    QJsonObject{ { "success", true }, { "message", "" } });
    // The service call itself succeeds and the failure is inside the reply, so the rejection must
    // come from reading it. The empty uuid is needed: without the key the error would be about a
    // missing value instead of the full disk.
    rig.fake.answer(
        "/autopilot/interface/save_path", true,
        QJsonObject{ { "uuid", "" }, { "success", false }, { "message", "disk full" } });
    QSignalSpy progress(&recording, &RobotPathRecordingInterface::recordingProgressPathChanged);

    // Both starts are issued in one script, before the first can be answered. Only the first one's
    // outcome is stored in out; the second differs by passing true for override.
    engine.evaluate("var out = {}; recording.startRecording().then(() => out.start = 'ok', "
                    "e => out.start = e.message); recording.startRecording(true);");
    // The promise settles while the event loop runs between tries; until then the text is
    // "undefined".
    QTRY_COMPARE_WITH_TIMEOUT(engine.evaluate("out.start").toString(), QStringLiteral("ok"),
                              scaled(5000));
    const QList<QJsonObject> calls = rig.fake.requests("call_service");
    QCOMPARE(calls.at(0).value("args").toObject(), QJsonObject({ { "override", false } }));
    QTRY_COMPARE_WITH_TIMEOUT(rig.fake.requests("call_service").size(), qsizetype(2), scaled(5000));
    QCOMPARE(rig.fake.requests("call_service").at(1).value("args").toObject(),
             QJsonObject({ { "override", true } }));
    // Two starts: one plan subscription on the robot, none released.
    QCOMPARE(rig.fake.subscribeCount(kPlan), 1);
    QCOMPARE(rig.fake.unsubscribeCount(kPlan), 0);

    const QJsonObject orientation{ { "x", 0 }, { "y", 0 }, { "z", 0 }, { "w", 1 } };
    // Wraps a pose in an outer pose key, the shape each element of poses must have.
    const auto stamped = [&](double x) {
        return QJsonObject{
            { "pose",
              QJsonObject{ { "orientation", orientation },
                           { "position", QJsonObject{ { "x", x }, { "y", 0 }, { "z", 0 } } } } }
        };
    };
    rig.fake.publish(kPlan, { { "poses", QJsonArray{ stamped(1), stamped(2) } } });
    QTRY_COMPARE_WITH_TIMEOUT(progress.count(), 1, scaled(5000));
    QCOMPARE(recording.recordingProgressPath().size(), qsizetype(2));
    QCOMPARE(recording.recordingProgressPath().at(1).position.x, 2.0);
    // A plan without poses reads as an empty path, and going from two poses to none counts as a
    // change.
    rig.fake.publish(kPlan, { { "header", QJsonObject() } });
    QTRY_COMPARE_WITH_TIMEOUT(progress.count(), 2, scaled(5000));
    QVERIFY(recording.recordingProgressPath().isEmpty());

    // A failed save: rejected with the robot's text; the plan no longer updates the path.
    engine.evaluate("recording.saveRecording('Route').then(() => out.save = 'ok', "
                    "e => out.save = e.message);");
    QTRY_COMPARE_WITH_TIMEOUT(engine.evaluate("out.save").toString(), QStringLiteral("disk full"),
                              scaled(5000));
    QCOMPARE(rig.fake.lastCall("/autopilot/interface/save_path").value("args").toObject(),
             QJsonObject({ { "name", "Route" } }));
    // The plan is released even though the save failed.
    QTRY_COMPARE_WITH_TIMEOUT(rig.fake.unsubscribeCount(kPlan), 1, scaled(5000));
    rig.fake.publish(kPlan, { { "poses", QJsonArray{ stamped(5) } } });
    // There is no event to wait for when nothing should happen, so the test allows 100 ms and then
    // checks that the count is still 2.
    QTest::qWait(100);
    QCOMPARE(progress.count(), 2);
}

// Sockets, timers and promises need only the event loop of a core application, so no display is
// required.
QTEST_GUILESS_MAIN(TestRobotTelemetry)
#include "tst_robotTelemetry.moc"
