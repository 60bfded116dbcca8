/*
 * Carries service calls and topic subscriptions as JSON text frames over one WebSocket. A call
 * waits in a table under a fresh id until a response, a time-out or the closing of the connection
 * ends it. Subscriptions to a topic share one data object, and the last one to go triggers the
 * unsubscribe request. Incoming publish frames take a quick route through the frame reader or a
 * full parse, and both routes meet in deliver(). The tables are used without locks, so calling and
 * subscribing are refused off the socket's thread.
 */
#include "RosBridgeClient.h"

#include "JsonReaders.h"
#include "QObjectPointers.h"
#include "RobotExceptions.h"
#include "RosBridgeFrameReader.h"
#include "WebSocketClient.h"

#include <QJsonDocument>
#include <QLoggingCategory>
#include <QMetaMethod>
#include <QScopeGuard>
#include <QThread>
#include <QTimer>

Q_LOGGING_CATEGORY(lcRosBridgeClient, "RobotCommunication.RosBridgeClient")

// One call waiting for its response. Ending it any other way than by a response (time-out,
// connection closed, client destroyed) reports the failure before the entry goes; an entry
// destroyed unfinished leaves a canceled future.
struct RosBridgeClient::PendingServiceCall
{
    QString service;
    orvane::unique_qptr<QTimer> timer{ new QTimer() };
    QFutureInterface<ServiceCallResponse> promise;

    ~PendingServiceCall()
    {
        timer->stop();
        if (!promise.isFinished()) {
            // Canceling alone would leave the future running, and a thread waiting for it to
            // finish would block for good.
            promise.cancel();
            promise.reportFinished();
        }
    }

    void fail(const QException &exception)
    {
        // The first outcome wins: a call that has finished ignores later failures.
        if (promise.isFinished())
            return;
        promise.reportException(exception);
        promise.reportFinished();
    }
};

RosBridgeClient::RosBridgeClient(QObject *parent)
    : RosBridgeClient(nullptr, parent)
{ }

RosBridgeClient::RosBridgeClient(WebSocketClient *client, QObject *parent)
    : QObject(parent)
    , m_client(client ? client : new WebSocketClient(this))
    , m_reader(std::make_unique<RosBridgeFrameReader>())
{
    // The QObject:: qualification is needed because this class has a connect() of its own that
    // hides the inherited one.
    QObject::connect(m_client, &WebSocketClient::messageReceived, this,
                     &RosBridgeClient::onWsMessageReceived);
    QObject::connect(m_client, &WebSocketClient::statusChanged, this,
                     &RosBridgeClient::onWsStatusChanged);
    // Must stay after the connection to onWsStatusChanged. Slots run in the order of connection,
    // so pending calls are failed and the topic table is emptied before listeners to
    // connectionStatusChanged react, for example by subscribing again.
    QObject::connect(m_client, &WebSocketClient::statusChanged, this,
                     &RosBridgeClient::connectionStatusChanged);
}

RosBridgeClient::~RosBridgeClient()
{
    // Emptying the tables sends nothing. Calls still waiting are destroyed unfinished, so their
    // futures end as canceled and carry no exception.
    m_subscriptions.clear();
    m_pendingCalls.clear();
    // A client we were given outlives us and must not call back into a half-destroyed object.
    m_client->QObject::disconnect(this);
}

QFuture<bool> RosBridgeClient::connect(const QString &host, quint16 port)
{
    return m_client->connect(host, port);
}

void RosBridgeClient::disconnect()
{
    m_client->disconnect();
}

RobotConnectionStatus::Status RosBridgeClient::connectionStatus() const
{
    return m_client->status();
}

bool RosBridgeClient::onClientThread() const
{
    // The socket's thread counts here, which for a client passed to the constructor is a matter of
    // that object's own affinity.
    return QThread::currentThread() == m_client->thread();
}

void RosBridgeClient::send(const QJsonObject &object)
{
    m_client->sendTextMessage(
        QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact)));
}

QFuture<RosBridgeClient::ServiceCallResponse>
RosBridgeClient::callService(const QString &service, const QJsonObject &args, int timeoutMs)
{
    // Both refusals below return a future that has already failed, so callers handle them just
    // like a failure that comes later.
    if (!onClientThread()) {
        // The pending calls, their timers and the socket belong to the client's thread.
        static const char warning[]
            = "Service calls must be made from the same thread as the RosBridgeClient object";
        qCWarning(lcRosBridgeClient) << warning;
        QFutureInterface<ServiceCallResponse> failed;
        failed.reportStarted();
        failed.reportException(ServiceCallFailedException(QString::fromLatin1(warning)));
        failed.reportFinished();
        return failed.future();
    }
    if (m_client->status() != RobotConnectionStatus::Connected) {
        QFutureInterface<ServiceCallResponse> failed;
        failed.reportStarted();
        failed.reportException(RobotNotConnectedException());
        failed.reportFinished();
        return failed.future();
    }

    // The response is matched by this id alone, so several calls to the same service can wait at
    // once and be answered in any order.
    const QUuid id = QUuid::createUuid();
    QJsonObject request;
    request.insert(QStringLiteral("op"), QStringLiteral("call_service"));
    request.insert(QStringLiteral("service"), service);
    request.insert(QStringLiteral("args"), args);
    request.insert(QStringLiteral("id"), id.toString());
    qCDebug(lcRosBridgeClient) << "Calling service" << service << "with id" << id;

    auto call = std::make_unique<PendingServiceCall>();
    call->service = service;
    call->promise.reportStarted();
    call->timer->setSingleShot(true);
    // The lambda keeps the id and not a pointer to the call, whose entry may be gone. With the
    // timer as context object, the connection ends together with the call that owns the timer.
    QObject::connect(call->timer.get(), &QTimer::timeout, call->timer.get(),
                     [this, id] { onCallTimeout(id); });
    call->timer->start(timeoutMs);
    // Taken before the move into the table, after which call is null.
    QFuture<ServiceCallResponse> future = call->promise.future();
    // Entered before sending, so that a closing reported during the send already finds the call
    // and fails it.
    m_pendingCalls.emplace(id, std::move(call));

    send(request);
    return future;
}

void RosBridgeClient::onCallTimeout(const QUuid &id)
{
    qCWarning(lcRosBridgeClient) << "Service call" << id << "timed out";
    const auto it = m_pendingCalls.find(id);
    // No entry means that the call has ended in the meantime.
    if (it == m_pendingCalls.end())
        return;
    it->second->fail(ServiceCallTimeoutException());
    // With the entry gone, a response that comes after the time-out is logged as unknown and
    // dropped.
    m_pendingCalls.erase(it);
}

QJsonValue RosBridgeClient::singleValue(const ServiceCallResponse &response)
{
    if (!response.result)
        throw ServiceCallFailedException(response.values);
    // No value at all is refused too: [] and [a, b] both throw, and [a] gives a. A reply whose
    // values are a single object passes, because handleServiceResponse() wraps it into an array of
    // one.
    if (response.values.size() != 1)
        throw ServiceCallMoreThanOneResponseException(response.values);
    return response.values.at(0);
}

RobotSubscription *RosBridgeClient::subscribe(const QString &topic, const QString &type,
                                              QObject *parent)
{
    if (!onClientThread()) {
        qCWarning(lcRosBridgeClient) << "Cannot subscribe to a topic from a different thread";
        return nullptr;
    }
    std::shared_ptr<RobotSubscription::Data> data = m_subscriptions.value(topic);
    // Only the first subscription to a topic sends a request. Later ones join its data object, and
    // the type they pass is not used.
    if (!data) {
        QJsonObject request;
        request.insert(QStringLiteral("op"), QStringLiteral("subscribe"));
        request.insert(QStringLiteral("topic"), topic);
        if (!type.isEmpty())
            request.insert(QStringLiteral("type"), type);
        qCDebug(lcRosBridgeClient) << "Subscribing to topic" << topic;
        data = std::make_shared<RobotSubscription::Data>(RobotSubscription::Data{ topic });
        m_subscriptions.insert(topic, data);
        send(request);
    }
    auto *subscription = new RobotSubscription(data, parent);
    // Receivers are listed separately from the shared data, which knows the topic but not the
    // subscriptions using it.
    m_receivers[topic].push_back(subscription);
    QObject::connect(subscription, &QObject::destroyed, this,
                     &RosBridgeClient::onSubscriptionDestroyed);
    return subscription;
}

void RosBridgeClient::onSubscriptionDestroyed(QObject *obj)
{
    // QObject emits destroyed from its own destructor, when the RobotSubscription part no longer
    // exists. The pointer therefore serves only for comparing addresses and must not be cast back.
    forgetReceiver(obj);
    for (auto it = m_subscriptions.begin(); it != m_subscriptions.end();) {
        // The subscription's reference is already released here, so a count of 1 means that only
        // the table holds the data. With two subscriptions the count is 3; it falls to 2 when the
        // first goes, and the topic stays, then to 1 with the second, and the topic is ended.
        if (it.value().use_count() == 1) {
            // Has to come before the erase, since the topic is passed as a reference to the key of
            // that entry.
            unsubscribe(it.key());
            it = m_subscriptions.erase(it);
        } else {
            ++it;
        }
    }
}

void RosBridgeClient::unsubscribe(const QString &topic)
{
    if (!onClientThread()) {
        qCWarning(lcRosBridgeClient) << "Cannot unsubscribe from a topic from a different thread";
        return;
    }
    QJsonObject request;
    request.insert(QStringLiteral("op"), QStringLiteral("unsubscribe"));
    request.insert(QStringLiteral("topic"), topic);
    qCDebug(lcRosBridgeClient) << "Unsubscribing from topic" << topic;
    send(request);
}

void RosBridgeClient::onWsStatusChanged()
{
    if (m_client->status() != RobotConnectionStatus::Closed)
        return;
    // Take the table first: a continuation run by a failed promise may call back into us.
    auto pending = std::move(m_pendingCalls);
    // A moved-from container is only guaranteed to be valid, so it is emptied explicitly before
    // continuations can add to it.
    m_pendingCalls.clear();
    for (auto &[id, call] : pending)
        call->fail(RobotNotConnectedException());
    pending.clear();
    // No requests are needed on a closed connection. Surviving subscriptions keep their data and
    // stay in m_receivers until they are destroyed, but the next subscribe() for their topic finds
    // no entry and sends a new request.
    m_subscriptions.clear();
}

void RosBridgeClient::onWsMessageReceived(QString message)
{
    const QByteArray utf8 = message.toUtf8();
    // Frames that the reader does not accept fall through to the full parse below, which knows the
    // publish operation as well.
    if (m_reader->readPublish(utf8)) {
        qCDebug(lcRosBridgeClient) << "Received topic message for topic" << m_reader->topic();
        // The null pointer tells deliver() to fetch the message from the reader, which it does
        // only if someone is listening.
        deliver(m_reader->topic(), nullptr);
        return;
    }
    // A malformed frame is logged and dropped; the connection and the waiting calls are not
    // touched.
    try {
        const QJsonDocument document = QJsonDocument::fromJson(utf8);
        if (document.isNull() || !document.isObject())
            throw JsonException(QStringLiteral("Received message is not a valid JSON object"));
        const QJsonObject object = document.object();
        const QString op = readJsonString(object.value(QLatin1String("op")));
        if (op == QLatin1String("publish"))
            handlePublish(object);
        else if (op == QLatin1String("service_response"))
            handleServiceResponse(object);
        else
            qCWarning(lcRosBridgeClient) << "Received unknown message type" << op;
    } catch (const JsonException &e) {
        qCWarning(lcRosBridgeClient) << "Failed to parse received message:" << e.what();
    }
}

void RosBridgeClient::handlePublish(const QJsonObject &object)
{
    try {
        const QString topic = readJsonString(object.value(QLatin1String("topic")));
        const QJsonValue msg = object.value(QLatin1String("msg"));
        if (!msg.isObject())
            throw JsonInvalidTypeException(QStringLiteral("msg"), msg.type(), QJsonValue::Object);
        qCDebug(lcRosBridgeClient) << "Received topic message for topic" << topic;
        const QJsonObject message = msg.toObject();
        // Passing the address of a local is enough, because deliver() copies the object before it
        // runs callbacks.
        deliver(topic, &message);
    } catch (const JsonException &e) {
        qCWarning(lcRosBridgeClient) << "Failed to parse topic message:" << e.what();
    }
}

void RosBridgeClient::deliver(const QString &topic, const QJsonObject *message)
{
    static const QMetaMethod messageSignal
        = QMetaMethod::fromSignal(&RosBridgeClient::messageReceived);
    // With neither a receiver nor a listener to the signal, the function returns before the
    // message object is built.
    const auto receivers = m_receivers.find(topic);
    const bool subscribed = receivers != m_receivers.end() && !receivers->second.empty();
    if (!subscribed && !isSignalConnected(messageSignal))
        return;
    // Copied: the topic may be the frame reader's, which a callback reading frames would change.
    const QString messageTopic = topic;
    const QJsonObject value = message ? *message : m_reader->message();

    if (subscribed) {
        // A depth and not a flag, because a callback may cause another delivery before it returns.
        // Only the outermost one may tidy the lists.
        ++m_delivering;
        // The guard runs when the block is left by an exception too; otherwise the depth would
        // stay above zero and cleared entries would never be removed.
        const auto done = qScopeGuard([this] {
            if (--m_delivering == 0 && m_receiversCleared) {
                m_receiversCleared = false;
                for (auto it = m_receivers.begin(); it != m_receivers.end();) {
                    std::erase(it->second, nullptr);
                    it = it->second.empty() ? m_receivers.erase(it) : std::next(it);
                }
            }
        });
        // The map's nodes stay put while it grows, but the list may grow under a callback: index.
        std::vector<QObject *> &list = receivers->second;
        // The count is fixed up front: with two receivers, a third one added by a callback waits
        // for the next message. Callbacks added to an existing subscription behave differently and
        // still get this one.
        const size_t count = list.size();
        for (size_t i = 0; i < count; ++i) {
            // An entry turns null when its subscription is destroyed during this delivery.
            if (QObject *subscription = list[i])
                static_cast<RobotSubscription *>(subscription)->receive(value);
        }
    }
    // The tidying at the end of the block may have erased the list, so only the local copies are
    // used from here on.
    emit messageReceived(messageTopic, value);
}

void RosBridgeClient::forgetReceiver(QObject *subscription)
{
    for (auto it = m_receivers.begin(); it != m_receivers.end();) {
        std::vector<QObject *> &list = it->second;
        // Erasing now would shift the list under the loop in deliver(). If A in [A, B, C] is
        // destroyed while handling index 0, the list would become [B, C] and index 1 would skip B.
        // Storing null instead keeps the positions, and m_receiversCleared asks for the removal
        // afterwards.
        if (m_delivering > 0) {
            for (QObject *&entry : list) {
                if (entry == subscription) {
                    entry = nullptr;
                    m_receiversCleared = true;
                }
            }
            ++it;
            continue;
        }
        std::erase(list, subscription);
        it = list.empty() ? m_receivers.erase(it) : std::next(it);
    }
}

void RosBridgeClient::handleServiceResponse(const QJsonObject &object)
{
    QUuid id;
    try {
        id = readJsonUuid(object.value(QLatin1String("id")));
    } catch (const JsonException &e) {
        qCWarning(lcRosBridgeClient) << "Failed to parse service response:" << e.what();
        // Without a readable id the response cannot be matched, so the call it belongs to goes on
        // waiting for its time-out.
        return;
    }
    // Looked up before the other fields are checked, so that a malformed response can still fail
    // its call.
    const auto it = m_pendingCalls.find(id);

    bool result = false;
    QString service;
    try {
        const QJsonValue resultValue = object.value(QLatin1String("result"));
        if (!resultValue.isBool())
            throw JsonInvalidTypeException(QStringLiteral("result"), resultValue.type(),
                                           QJsonValue::Bool);
        result = resultValue.toBool();
        const QJsonValue serviceValue = object.value(QLatin1String("service"));
        if (!serviceValue.isString())
            throw JsonInvalidTypeException(QStringLiteral("service"), serviceValue.type(),
                                           QJsonValue::String);
        service = serviceValue.toString();
    } catch (const JsonException &e) {
        qCWarning(lcRosBridgeClient) << "Failed to parse service response:" << e.what();
        // The response of a waiting call: nothing else will come for its id, so the call fails
        // now rather than at its time-out.
        if (it != m_pendingCalls.end()) {
            // Moved out and erased before failing, as further below, so that a continuation finds
            // the table without this call.
            const std::unique_ptr<PendingServiceCall> call = std::move(it->second);
            m_pendingCalls.erase(it);
            call->fail(e);
        }
        return;
    }

    if (it == m_pendingCalls.end()) {
        qCWarning(lcRosBridgeClient) << "Received service response for unknown service call" << id
                                     << "for service" << service;
        return;
    }
    // Remove the entry before its promise runs continuations, which may call services again.
    std::unique_ptr<PendingServiceCall> call = std::move(it->second);
    m_pendingCalls.erase(it);

    try {
        const QJsonValue values = object.value(QLatin1String("values"));
        QJsonArray normalised;
        // Callers get an array whatever the shape sent: a missing value gives [], an object gives
        // [object], and an array stays as it is. A string is accepted only along with a false
        // result, where it is the error text; other types, or a string with a true result, fail
        // the call.
        if (values.isUndefined())
            normalised = QJsonArray();
        else if (values.isObject())
            normalised.append(values);
        else if (values.isArray())
            normalised = values.toArray();
        else if (values.isString() && !result)
            throw ServiceCallFailedException(
                QObject::tr("Service call failed: %1").arg(values.toString()));
        else
            throw JsonInvalidTypeException(QStringLiteral("values"), values.type(),
                                           QJsonValue::Array);
        qCDebug(lcRosBridgeClient) << "Received service response for service" << service
                                   << "with id" << id << "with result" << result;
        // The holder of the future may have canceled it while the call was waiting. The response
        // is then dropped, and the destructor of the call finishes the promise.
        if (!call->promise.isCanceled() && !call->promise.isFinished()) {
            call->timer->stop();
            // A false result with well-formed values is still delivered as a response;
            // singleValue() is where it becomes an exception.
            call->promise.reportResult(ServiceCallResponse{ result, normalised });
            call->promise.reportFinished();
        }
    } catch (const QException &e) {
        // Reached when the values were refused above, before any result was reported, so the
        // caller sees this exception and no partial answer.
        call->fail(e);
    }
}
