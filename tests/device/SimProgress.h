#pragma once

#include <QString>
#include <QStringList>

// How pelto-sim is told to report its progress when a test starts it: quiet ("-q"), unless
// NIMBREL_SIM_PROGRESS asks for its progress lines on the test's standard error ("1") or for a
// line per frame as well ("frames"), to be read beside the program's own log.
inline QStringList simProgressArguments()
{
    const QString wanted = qEnvironmentVariable("NIMBREL_SIM_PROGRESS");
    if (wanted == QLatin1String("frames"))
        return { QStringLiteral("-v") };
    if (!wanted.isEmpty() && wanted != QLatin1String("0"))
        return {};
    return { QStringLiteral("-q") };
}
