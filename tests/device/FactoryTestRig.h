#pragma once

#include "OrvFactory.h"
#include "Pelto.h"
#include "PeltoSimProcess.h"
#include "TestSupport.h"

#include <QElapsedTimer>
#include <QHash>
#include <QHostAddress>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <memory>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>

// A device factory whose Wi-Fi links reach simulated devices on loopback. The link maker records
// every address the factory asks for; an address that belongs to no simulator is never dialled:
// its link goes to a loopback port that refuses connections.
class FactoryTestRig
{
public:
    struct Endpoint
    {
        QHostAddress address;
        quint16 streamPort = 0;
        quint16 udpPort = 0;
    };

    FactoryTestRig() = default;

    // The factory dials `address`; the link goes to the simulator.
    void addSimulator(const QString &address, const PeltoSimProcess &sim)
    {
        m_endpoints.insert(address, { QHostAddress(address), sim.tlsPort, sim.udpPort });
    }
    // The factory dials `address`; the link goes to this loopback endpoint.
    void addEndpoint(const QString &address, const Endpoint &endpoint)
    {
        m_endpoints.insert(address, endpoint);
    }

    OrvFactorySettings settings()
    {
        OrvFactorySettings s;
        s.useUsb = false;
        s.wifi.localUdpPort = 0;
        s.wifi.reconnectDelayMs = 0;
        s.externalModePort = 0; // any free port: several Peltos may open their bridge at once
        s.createWifiLink = [this](QObject *parent, const QHostAddress &address) {
            dialled << address.toString();
            dialTimes << m_clock.elapsed();
            WifiDatalinkSettings wifi = m_wifi;
            wifi.localUdpPort = 0;
            const auto endpoint = m_endpoints.constFind(address.toString());
            if (endpoint == m_endpoints.constEnd()) {
                ++redirected;
                wifi.streamPort = m_refusingPort.port;
                wifi.deviceUdpPort = m_refusingPort.port;
                return new WifiDatalink(parent, QHostAddress::LocalHost, true, true, wifi);
            }
            wifi.streamPort = endpoint->streamPort;
            wifi.deviceUdpPort = endpoint->udpPort;
            return new WifiDatalink(parent, endpoint->address, true, true, wifi);
        };
        return s;
    }

    OrvFactory &start(OrvFactorySettings s)
    {
        m_clock.start();
        factory = std::make_unique<OrvFactory>(nullptr, s);
        return *factory;
    }
    OrvFactory &start() { return start(settings()); }

    // Settings of every link the maker builds (time-outs); ports are set per endpoint.
    void setLinkSettings(const WifiDatalinkSettings &wifi) { m_wifi = wifi; }

    Pelto *device(int index) const
    {
        const QList<Pelto *> list = factory->deviceList();
        return index < list.size() ? list[index] : nullptr;
    }
    bool connected(int index) const
    {
        Pelto *pelto = device(index);
        return pelto && pelto->getIsConnected();
    }

    QStringList dialled;
    QList<qint64> dialTimes;
    int redirected = 0;
    std::unique_ptr<OrvFactory> factory;

private:
    // A port on 127.0.0.1 that refuses connections for the rig's whole life: a socket bound to
    // it, never listening, and kept. A port only found free (a listener closed again) can be
    // handed by the kernel to a simulator started later, and a dial meant to be refused would
    // reach that device. While the port is bound nothing else can bind it, with SO_REUSEADDR or
    // without, and a connect to it is refused as to a closed port.
    class RefusingPort
    {
    public:
        RefusingPort()
        {
            m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            socklen_t length = sizeof address;
            if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr *>(&address), length) != 0
                || ::getsockname(m_fd, reinterpret_cast<sockaddr *>(&address), &length) != 0)
                qFatal("cannot hold a loopback port for refused dials: %s", strerror(errno));
            port = ntohs(address.sin_port);
        }
        ~RefusingPort()
        {
            if (m_fd >= 0)
                ::close(m_fd);
        }
        // A rig assigned anew takes the new port and lets the old one go.
        RefusingPort(RefusingPort &&other) noexcept
            : port(std::exchange(other.port, 0))
            , m_fd(std::exchange(other.m_fd, -1))
        { }
        RefusingPort &operator=(RefusingPort &&other) noexcept
        {
            std::swap(port, other.port);
            std::swap(m_fd, other.m_fd);
            return *this;
        }

        quint16 port = 0;

    private:
        int m_fd = -1;
    };

    QHash<QString, Endpoint> m_endpoints;
    WifiDatalinkSettings m_wifi;
    RefusingPort m_refusingPort;
    QElapsedTimer m_clock;
};

inline bool simOk(const QJsonObject &reply)
{
    return reply.value(QStringLiteral("ok")).toBool();
}
