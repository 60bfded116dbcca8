/*
 * Launches the simulator as a child process, learns its ports from one line on standard output,
 * then exchanges newline-terminated JSON with it over a blocking socket. start() has to succeed
 * first, because it fills the control port that command() connects to on first use. The query
 * helpers all end in that same exchange, so they share one connection and carry one request at a
 * time.
 */
#pragma once

#include "SimProgress.h"
#include "TestSupport.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTcpSocket>

// Runs tools/pelto-sim for a test: starts it on loopback with free ports, and talks to its JSON
// control socket.
class PeltoSimProcess
{
public:
    ~PeltoSimProcess()
    {
        // Nothing to end when start() was not called, failed to launch, or the simulator has
        // already exited.
        if (m_process.state() != QProcess::NotRunning) {
            m_process.terminate();
            if (!m_process.waitForFinished(3000))
                m_process.kill();
            // kill() only requests the end; without this wait QProcess would be destroyed with its
            // child still running.
            m_process.waitForFinished();
        }
    }

    bool start(const QStringList &extraArguments = {})
    {
        using namespace nimbrel::test;
        const QString script = sourceDir() + QStringLiteral("/tools/pelto-sim/pelto_sim.py");
        // Its progress lines join the test's output on request (simProgressArguments).
        const QStringList progress = simProgressArguments();
        // With "-q" the error output stays in QProcess, where the not-ready warning below can
        // quote it; otherwise it goes straight to the test's own error output and that quote is
        // empty.
        m_process.setProcessChannelMode(progress.contains(QStringLiteral("-q"))
                                            ? QProcess::SeparateChannels
                                            : QProcess::ForwardedErrorChannel);
        // Tests that want the restart after an upload ask for it (update_restart_ms); the rest
        // go on talking to the device after uploading.
        m_process.start(python(),
                        QStringList{ script, QStringLiteral("--stay-up-after-update"),
                                     QStringLiteral("--address"), QStringLiteral("127.0.0.1"),
                                     QStringLiteral("--tls-port"), QStringLiteral("0"),
                                     QStringLiteral("--udp-port"), QStringLiteral("0"),
                                     QStringLiteral("--control-port"), QStringLiteral("0") }
                            + progress + extraArguments);
        if (!m_process.waitForStarted(scaled(10000))) {
            qWarning("pelto-sim did not start: %s", qPrintable(m_process.errorString()));
            return false;
        }
        QElapsedTimer starting;
        starting.start();
        const bool ready = waitFor(
            [this] {
                // The line may arrive in pieces, so output is accumulated until a newline shows
                // up.
                m_stdout += m_process.readAllStandardOutput();
                // An early exit ends the wait too, so `ready` alone does not prove success; the
                // READY check below does.
                return m_stdout.contains('\n') || m_process.state() == QProcess::NotRunning;
            },
            20000);
        const QByteArray line = m_stdout.left(m_stdout.indexOf('\n'));
        if (!ready || !line.startsWith("READY ")) {
            // Its error output is not the test's unless progress lines were asked for.
            qWarning("pelto-sim not ready after %lld ms (%s, exit code %d): first line \"%s\", "
                     "error output \"%s\"",
                     qint64(starting.elapsed()),
                     m_process.state() == QProcess::NotRunning ? "ended" : "running",
                     m_process.state() == QProcess::NotRunning ? m_process.exitCode() : 0,
                     line.constData(), m_process.readAllStandardError().right(2000).constData());
            return false;
        }
        // Skips the six characters of "READY ": from `READY
        // {"tls":4001,"udp":4002,"control":4003}` the JSON object remains.
        const QJsonObject ports = QJsonDocument::fromJson(line.mid(6)).object();
        tlsPort = quint16(ports.value(QStringLiteral("tls")).toInt());
        udpPort = quint16(ports.value(QStringLiteral("udp")).toInt());
        m_controlPort = quint16(ports.value(QStringLiteral("control")).toInt());
        // A port missing from the object reads as 0, which makes the start count as failed.
        return tlsPort && udpPort && m_controlPort;
    }

    // One command on the control socket; the reply object ("ok" false on any failure).
    QJsonObject command(QJsonObject request)
    {
        using namespace nimbrel::test;
        // Connects on the first command and again if the connection has dropped since.
        if (m_control.state() != QAbstractSocket::ConnectedState) {
            m_control.connectToHost(QStringLiteral("127.0.0.1"), m_controlPort);
            if (!m_control.waitForConnected(scaled(5000)))
                return {};
        }
        // Compact JSON holds no line breaks, so the newline marks the end of the request.
        m_control.write(QJsonDocument(request).toJson(QJsonDocument::Compact) + '\n');
        m_control.waitForBytesWritten(scaled(5000));
        QByteArray reply;
        while (!reply.contains('\n')) {
            // Bytes already buffered are taken before waiting, since no further readyRead need
            // come for them. The time limit applies to each wait, not to the whole reply.
            if (!m_control.bytesAvailable() && !m_control.waitForReadyRead(scaled(10000)))
                return {};
            reply += m_control.readAll();
        }
        return QJsonDocument::fromJson(reply.left(reply.indexOf('\n'))).object();
    }
    QJsonObject command(const QString &name, QJsonObject fields = {})
    {
        // `fields` is a copy, so the caller's object is untouched; a "cmd" already in it is
        // replaced.
        fields.insert(QStringLiteral("cmd"), name);
        return command(fields);
    }

    // Control codes of the channel-1 frames the device received, in order.
    QList<int> controlCodes()
    {
        QList<int> codes;
        const QJsonObject reply
            = command(QStringLiteral("frames"),
                      { { QStringLiteral("since"), 0 }, { QStringLiteral("channel"), 1 } });
        // A frame without a numeric code adds -1, which keeps the list's positions in step with
        // the frames.
        for (const QJsonValue &frame : reply.value(QStringLiteral("frames")).toArray())
            codes << frame.toObject().value(QStringLiteral("code")).toInt(-1);
        return codes;
    }

    // An empty array means either no frames or a failed command.
    QJsonArray frames(int channel)
    {
        return command(QStringLiteral("frames"),
                       { { QStringLiteral("since"), 0 }, { QStringLiteral("channel"), channel } })
            .value(QStringLiteral("frames"))
            .toArray();
    }

    // Counters are nested, as in counters()["channel9"]["errors_injected"]; after a failed command
    // the object is empty and toInt() reads 0.
    QJsonObject counters()
    {
        return command(QStringLiteral("counters")).value(QStringLiteral("counters")).toObject();
    }

    // For a benchmark that counts the simulator's processor time.
    qint64 processId() const { return m_process.processId(); }

    quint16 tlsPort = 0;
    quint16 udpPort = 0;

private:
    QProcess m_process;
    // Kept after start(), so one object serves one start: a second would find the first READY line
    // still in front.
    QByteArray m_stdout;
    QTcpSocket m_control;
    quint16 m_controlPort = 0;
};
