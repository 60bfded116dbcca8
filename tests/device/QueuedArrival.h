#pragma once

#include <QHostAddress>
#include <QMetaObject>
#include <QNetworkDatagram>
#include <QObject>
#include <QUdpSocket>

#include <functional>

// A device's message that arrives on a real loopback socket, possibly while this thread is held,
// and is handed on through `hops` queued hand-overs, as a link hands on what it reads (the Wi-Fi
// link's recombiner, then the manager: two). Each datagram sent is delivered once.
class QueuedArrival : public QObject
{
public:
    QueuedArrival(int hops, std::function<void()> deliver)
        : m_hops(hops)
        , m_deliver(std::move(deliver))
    {
        m_in.bind(QHostAddress::LocalHost, 0);
        connect(&m_in, &QUdpSocket::readyRead, this, [this] {
            while (m_in.hasPendingDatagrams()) {
                m_in.receiveDatagram();
                handOn(m_hops);
            }
        });
    }

    // Sends one datagram to the socket; false if the socket is not bound or the send failed.
    bool send()
    {
        return m_in.state() == QAbstractSocket::BoundState
            && m_out.writeDatagram("beat", QHostAddress::LocalHost, m_in.localPort()) == 4;
    }

private:
    void handOn(int hopsLeft)
    {
        if (hopsLeft == 0) {
            m_deliver();
            return;
        }
        QMetaObject::invokeMethod(
            this, [this, hopsLeft] { handOn(hopsLeft - 1); }, Qt::QueuedConnection);
    }

    int m_hops;
    std::function<void()> m_deliver;
    QUdpSocket m_in;
    QUdpSocket m_out;
};
