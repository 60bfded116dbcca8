#pragma once

#include <QElapsedTimer>
#include <QHostAddress>
#include <QMetaObject>
#include <QNetworkDatagram>
#include <QObject>
#include <QThread>
#include <QtGlobal>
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
                m_awaited = false;
                handOn(m_hops);
            }
        });
    }

    // Sends one datagram to the socket; false if the socket is not bound or the send failed.
    bool send()
    {
        const bool sent = m_in.state() == QAbstractSocket::BoundState
            && m_out.writeDatagram("beat", QHostAddress::LocalHost, m_in.localPort()) == 4;
        m_awaited = m_awaited || sent;
        return sent;
    }

    // Holds this thread for `ms`, and on until what was sent waits in the socket: the hold
    // stands for one during which the device's message arrived, and a busy machine may deliver
    // even loopback traffic late.
    void holdThread(int ms)
    {
        QThread::msleep(ms);
        QElapsedTimer held;
        held.start();
        bool waited = false;
        while (m_awaited && !m_in.hasPendingDatagrams() && held.elapsed() < 30000) {
            waited = true;
            QThread::msleep(2);
        }
        if (waited)
            qInfo("the device's message was in the socket %lld ms after the hold", held.elapsed());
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
    bool m_awaited = false; // sent, and not yet taken from the socket
    std::function<void()> m_deliver;
    QUdpSocket m_in;
    QUdpSocket m_out;
};
