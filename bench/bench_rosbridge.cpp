// Decoding and dispatch of rosbridge publish frames (an Odometry message, about 1.5 KB per frame)
// with 4 and 20 subscriptions of the topic, frames/s on one core, in NIMBREL_BENCH_ROUNDS rounds
// (default 1) that alternate ours and roslib; min / median / max of each figure.
//   stream: a ws server in Node sends the same frames to our client and, in the same run, to npm's
//           roslib in Node; each side measures from the first message to the end marker.
//   direct: the frames handed straight to the client's frame handler, and to roslib's raw-message
//           handler through a transport that sends nothing, without a socket.
//   Qt's parser: QJsonDocument::fromJson of the same frame alone, the most a client that reads
//           its frames with Qt's parser can reach (the former reading), for comparison.
// Needs node and the packages that the bench_rosbridge_peers target installs with npm ci.
#include "RosBridgeClient.h"
#include "WebSocketClient.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QProcess>

#include <algorithm>
#include <cstdio>

namespace {

constexpr int kFrames = 200000;
QString g_nodeDir;

quint16 startServer(QProcess &server, int subscribeOps)
{
    server.start(QStringLiteral("node"),
                 { g_nodeDir + QStringLiteral("/rosbridge-fake.mjs"), QStringLiteral("--stream"),
                   QString::number(kFrames), QString::number(subscribeOps) });
    if (!server.waitForReadyRead(10000))
        return 0;
    return quint16(server.readLine().trimmed().toUInt());
}

double roslibDirectRate(int subscriptions)
{
    QProcess client;
    client.start(QStringLiteral("node"),
                 { g_nodeDir + QStringLiteral("/roslib-direct.mjs"), QString::number(kFrames),
                   QString::number(subscriptions) });
    client.waitForFinished(600000);
    const QJsonObject result = QJsonDocument::fromJson(client.readAllStandardOutput()).object();
    return result.value("frames").toDouble() / result.value("seconds").toDouble();
}

double roslibRate(int subscriptions)
{
    QProcess server;
    const quint16 port = startServer(server, subscriptions + 1);
    QProcess client;
    client.start(QStringLiteral("node"),
                 { g_nodeDir + QStringLiteral("/roslib-stream.mjs"),
                   QStringLiteral("ws://127.0.0.1:%1").arg(port), QString::number(subscriptions) });
    client.waitForFinished(600000);
    server.kill();
    server.waitForFinished();
    const QJsonObject result = QJsonDocument::fromJson(client.readAllStandardOutput()).object();
    return result.value("frames").toDouble() / result.value("seconds").toDouble();
}

struct Counter
{
    int frames = 0;
    double sink = 0;
    QElapsedTimer clock;
    qint64 elapsedNs = 0;
    bool done = false;
};

void subscribeAll(RosBridgeClient &client, QObject &owner, int subscriptions, Counter &counter)
{
    for (int i = 0; i < subscriptions; ++i) {
        RobotSubscription *s = client.subscribe("/odom", "nav_msgs/msg/Odometry", &owner);
        s->onMessage([&counter, i](const QJsonObject &message) {
            if (i == 0 && counter.frames++ == 0)
                counter.clock.start();
            counter.sink += message.value(QLatin1String("pose"))
                                .toObject()
                                .value(QLatin1String("pose"))
                                .toObject()
                                .value(QLatin1String("position"))
                                .toObject()
                                .value(QLatin1String("x"))
                                .toDouble();
        });
    }
    RobotSubscription *done = client.subscribe("/done", "std_msgs/Empty", &owner);
    done->onMessage([&counter](const QJsonObject &) {
        counter.elapsedNs = counter.clock.nsecsElapsed();
        counter.done = true;
    });
}

double ourStreamRate(int subscriptions)
{
    QProcess server;
    const quint16 port = startServer(server, 2);
    RosBridgeClient client;
    QFuture<bool> connected = client.connect("127.0.0.1", port);
    while (!connected.isFinished())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
    QObject owner;
    Counter counter;
    subscribeAll(client, owner, subscriptions, counter);
    while (!counter.done && client.connectionStatus() == RobotConnectionStatus::Connected)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
    server.kill();
    server.waitForFinished();
    return counter.frames / (counter.elapsedNs / 1e9);
}

QString odometryFrame(int i)
{
    QProcess node;
    node.start(QStringLiteral("node"),
               { QStringLiteral("--input-type=module"), QStringLiteral("-e"),
                 QStringLiteral("const m = await import('%1/odometry.mjs');"
                                "console.log(JSON.stringify({op:'publish',topic:'/odom',"
                                "msg:m.odometryMessage(%2)}));process.exit(0);")
                     .arg(g_nodeDir)
                     .arg(i) });
    node.waitForFinished(10000);
    return QString::fromUtf8(node.readAllStandardOutput().trimmed());
}

double directRate(int subscriptions, const QString &frame)
{
    RosBridgeClient client;
    QObject owner;
    Counter counter;
    subscribeAll(client, owner, subscriptions, counter);
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < kFrames; ++i)
        client.onWsMessageReceived(frame);
    return kFrames / (clock.nsecsElapsed() / 1e9);
}

// The figures of several rounds: min / median / max.
class Figures
{
public:
    void add(double value) { m_values.append(value); }
    double last() const { return m_values.last(); }
    double median() const { return sorted().at(m_values.size() / 2); }
    QString text(int decimals) const
    {
        const QList<double> values = sorted();
        return QStringLiteral("%1 / %2 / %3")
            .arg(values.first(), 0, 'f', decimals)
            .arg(values.at(values.size() / 2), 0, 'f', decimals)
            .arg(values.last(), 0, 'f', decimals);
    }

private:
    QList<double> sorted() const
    {
        QList<double> values = m_values;
        std::sort(values.begin(), values.end());
        return values;
    }
    QList<double> m_values;
};

double qtParserRate(const QString &frame)
{
    QElapsedTimer clock;
    clock.start();
    qsizetype sink = 0;
    for (int i = 0; i < kFrames / 4; ++i)
        sink += QJsonDocument::fromJson(frame.toUtf8()).object().size();
    const double rate = (kFrames / 4) / (clock.nsecsElapsed() / 1e9);
    return sink > 0 ? rate : 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    g_nodeDir = qEnvironmentVariable("NIMBREL_ROBOT_NODE_DIR",
                                     QCoreApplication::applicationDirPath() + "/node");
    // Our own logging stays out of the measurement, as roslib logs nothing per message; the direct
    // runs subscribe without a connection, whose unsent frames would be warned about.
    QLoggingCategory::setFilterRules(
        QStringLiteral("RobotCommunication.*.debug=false\n"
                       "RobotCommunication.*.info=false\n"
                       "RobotCommunication.WebSocketClient.warning=false"));

    const QString frame = odometryFrame(7);
    if (frame.isEmpty()) {
        std::fprintf(stderr, "node or the peers in %s are missing\n", qPrintable(g_nodeDir));
        return 1;
    }
    std::printf("rosbridge publish frames: %d frames of %lld bytes (Odometry)\n", kFrames,
                qlonglong(frame.toUtf8().size()));
    // Rounds alternate ours and roslib, so a change in the machine's load hits both alike; each
    // ratio is taken within its round.
    const int rounds = qMax(1, qEnvironmentVariableIntValue("NIMBREL_BENCH_ROUNDS"));
    std::printf("  %d rounds; figures min / median / max\n", rounds);
    const double qtParser = qtParserRate(frame);
    std::printf("  Qt's parser alone (QJsonDocument::fromJson): %.0f frames/s\n", qtParser);
    for (int subscriptions : { 4, 20 }) {
        Figures direct, roslibDirect, directRatio, stream, roslibStream, streamRatio;
        for (int round = 0; round < rounds; ++round) {
            direct.add(directRate(subscriptions, frame));
            roslibDirect.add(roslibDirectRate(subscriptions));
            directRatio.add(direct.last() / roslibDirect.last());
            stream.add(ourStreamRate(subscriptions));
            roslibStream.add(roslibRate(subscriptions));
            streamRatio.add(stream.last() / roslibStream.last());
        }
        std::printf("  %2d subscriptions, direct: ours %s frames/s, roslib %s frames/s, ratio %s "
                    "(median %.2fx Qt's parser alone)\n",
                    subscriptions, qPrintable(direct.text(0)), qPrintable(roslibDirect.text(0)),
                    qPrintable(directRatio.text(2)), direct.median() / qtParser);
        std::printf("  %2d subscriptions, stream: ours %s frames/s, roslib %s frames/s, ratio %s\n",
                    subscriptions, qPrintable(stream.text(0)), qPrintable(roslibStream.text(0)),
                    qPrintable(streamRatio.text(2)));
    }
    return 0;
}
