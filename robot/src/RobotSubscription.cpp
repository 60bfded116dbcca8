/*
 * Hands the messages of one topic to the registered callbacks, in order of registration, and then
 * to the listeners of messageReceived. JavaScript callbacks are wrapped into C++ ones, so both
 * kinds share one list. The shared data object doubles as a usage count, by which the client knows
 * when a topic has no subscription left.
 */
#include "RobotSubscription.h"

#include <QJSEngine>
#include <QLoggingCategory>

#include <exception>

Q_LOGGING_CATEGORY(lcRobotSubscription, "RobotCommunication.RobotSubscription")

RobotSubscription::RobotSubscription(std::shared_ptr<Data> data, QObject *parent)
    : QObject(parent)
    , m_data(std::move(data))
{ }

void RobotSubscription::onMessage(Callback callback)
{
    m_callbacks.push_back(std::move(callback));
}

void RobotSubscription::onMessage(QJSValue callback)
{
    QJSEngine *engine = qjsEngine(this);
    if (!callback.isCallable()) {
        // throwError() raises the error in the calling script, which takes an engine; without one
        // the refusal can only be logged.
        if (engine)
            engine->throwError(QJSValue::TypeError, QStringLiteral("Callback is not callable"));
        else
            qCWarning(lcRobotSubscription) << "Callback is not callable";
        return;
    }
    // The wrapper is kept in this object's own callback list, which is why it can capture this.
    onMessage(Callback([this, callback](const QJsonObject &message) mutable {
        QJSEngine *engine = qjsEngine(this);
        if (!engine)
            return;
        callback.call({ engine->toScriptValue(message) });
    }));
}

void RobotSubscription::processMessage(QString topic, QJsonObject message)
{
    if (topic != m_data->topic)
        return;
    receive(message);
}

void RobotSubscription::receive(const QJsonObject &message)
{
    // Indexed: a callback may add callbacks, which then run for this message too.
    for (size_t i = 0; i < m_callbacks.size(); ++i) {
        // Caught per callback, so one that throws stops neither the later callbacks nor the
        // signal.
        try {
            m_callbacks[i](message);
        } catch (const std::exception &e) {
            qCWarning(lcRobotSubscription)
                << "Exception in callback for topic" << m_data->topic << ":" << e.what();
        }
    }
    emit messageReceived(message);
}
