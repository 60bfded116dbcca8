#pragma once

#include "RobotConnectionStatus.h"
#include "RobotMessageReader.h"
#include "RobotSubscription.h"

#include <QFuture>
#include <QFutureInterface>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QUuid>

#include <memory>
#include <unordered_map>
#include <vector>

class QTimer;
class RosBridgeFrameReader;
class WebSocketClient;

// The rosbridge protocol over one WebSocket connection: service calls completed by their
// responses (or failed by a time-out or the connection's end) and topic subscriptions shared per
// topic. The only place where rosbridge frames are built and parsed.
//
// Ownership: owns the socket client it creates (a child); a given client is used, not adopted.
// Subscriptions belong to the parent given to subscribe. Threading: the socket client's thread
// only. A call from any other thread fails (service calls) or is refused (subscriptions) without
// touching the tables, which belong to that thread.
class RosBridgeClient : public QObject
{
    Q_OBJECT

public:
    struct ServiceCallResponse
    {
        bool result = false;
        QJsonArray values;
    };

    explicit RosBridgeClient(QObject *parent = nullptr);
    RosBridgeClient(WebSocketClient *client, QObject *parent);
    ~RosBridgeClient() override;

    WebSocketClient *socketClient() const { return m_client; }

    QFuture<bool> connect(const QString &host, quint16 port);
    void disconnect();
    RobotConnectionStatus::Status connectionStatus() const;

    virtual QFuture<ServiceCallResponse> callService(const QString &service,
                                                     const QJsonObject &args, int timeoutMs);

    // The typed call: the request becomes the arguments, the single value of a successful
    // response is read as Response (see readServiceResponse).
    template<class Response, class Request>
    QFuture<Response> callService(const QString &service, const Request &request, int timeoutMs)
    {
        return callService(service, toServiceArgs(request), timeoutMs)
            .then(QtFuture::Launch::Sync, [](const ServiceCallResponse &response) {
                return readRobotMessage<Response>(singleValue(response));
            });
    }

    // Null when called from a thread other than the client's.
    RobotSubscription *subscribe(const QString &topic, const QString &type, QObject *parent);
    void unsubscribe(const QString &topic);

    // The value of a typed response: fails with ServiceCallFailedException when "result" is false
    // and with ServiceCallMoreThanOneResponseException unless exactly one value came.
    static QJsonValue singleValue(const ServiceCallResponse &response);

signals:
    void connectionStatusChanged();
    void messageReceived(QString topic, QJsonObject message);

public slots:
    void onWsMessageReceived(QString message);
    void onWsStatusChanged();
    void onSubscriptionDestroyed(QObject *obj);

private:
    struct PendingServiceCall;
    struct UuidHash
    {
        size_t operator()(const QUuid &uuid) const noexcept { return qHash(uuid); }
    };
    struct QStringHash
    {
        size_t operator()(const QString &text) const noexcept { return qHash(text); }
    };

    bool onClientThread() const;
    void send(const QJsonObject &object);
    void onCallTimeout(const QUuid &id);
    void handlePublish(const QJsonObject &object);
    void handleServiceResponse(const QJsonObject &object);
    // Hands a topic message to the subscriptions of its topic and to messageReceived. The message
    // is the given one, or the frame reader's, built only when someone receives it.
    void deliver(const QString &topic, const QJsonObject *message);
    void forgetReceiver(QObject *subscription);

    WebSocketClient *m_client = nullptr;
    std::unordered_map<QUuid, std::unique_ptr<PendingServiceCall>, UuidHash> m_pendingCalls;
    QHash<QString, std::shared_ptr<RobotSubscription::Data>> m_subscriptions;

    std::unique_ptr<RosBridgeFrameReader> m_reader;
    // Every live subscription object by topic, in the order they were made: a topic message goes
    // to its topic's list only. Unlike the table above this survives the connection's end, since
    // old subscriptions keep receiving their topic. While a message is delivered, a destroyed
    // subscription's entry is only cleared (and the lists compacted afterwards), and a new one is
    // not called for the message under way.
    // Held as QObject: an entry is dropped from QObject::destroyed, when only that part is left.
    std::unordered_map<QString, std::vector<QObject *>, QStringHash> m_receivers;
    int m_delivering = 0;
    bool m_receiversCleared = false;
};

Q_DECLARE_METATYPE(RosBridgeClient::ServiceCallResponse)
