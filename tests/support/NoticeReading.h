#pragma once

#include <QHash>
#include <QList>
#include <QRegularExpression>
#include <QString>

// How a person reads the way a notice gives to a device: the devices to disconnect, in their
// order, each with how this window disconnects it, and whether the notice says what to do while
// the top bar shows one of them restarting. Read from the words alone, with no code of the rules.
namespace noticereading {

struct Step
{
    QString serial;
    bool unplug = false; // "unplug its USB cable"
    bool disconnectWifi = false; // the top bar's "Disconnect Wi-Fi"
};

// `disconnect "A" (how), then "B" (how)`: every quoted name followed by its way in brackets, from
// the first "disconnect " on.
inline QList<Step> readSteps(const QString &text)
{
    static const QRegularExpression named(QStringLiteral("\"([^\"]+)\" \\(([^)]*)\\)"));
    QList<Step> steps;
    const qsizetype from = text.indexOf(QLatin1String("disconnect "));
    if (from < 0)
        return steps;
    for (QRegularExpressionMatchIterator it = named.globalMatch(text, from); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        const QString how = match.captured(2);
        steps << Step{ match.captured(1), how.contains(QLatin1String("unplug its USB cable")),
                       how.contains(QLatin1String("click \"Disconnect Wi-Fi\" in the top bar")) };
    }
    return steps;
}

// The same, remembered per text: a walk reads the same few texts millions of times.
inline QList<Step> stepsOf(const QString &text)
{
    thread_local QHash<QString, QList<Step>> read;
    const auto known = read.constFind(text);
    if (known != read.constEnd())
        return *known;
    return *read.insert(text, readSteps(text));
}

// Whether "Abort attempt" is what to do for a device of the way that the top bar shows
// restarting.
inline bool abortsWhileRestarting(const QString &text)
{
    return text.contains(QLatin1String("as \"Restarting\", click \"Abort attempt\" instead"));
}

} // namespace noticereading
