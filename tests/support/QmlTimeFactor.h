#pragma once

#include "TestSupport.h"

#include <QQmlContext>

namespace nimbrel::test {

// QML waits (tryVerify, tryCompare, SignalSpy.wait) name their time-out as `N * timeFactor`, so
// they stretch on a loaded machine exactly as the C++ waits do.
inline void exposeTimeFactor(QQmlContext *context)
{
    context->setContextProperty(QStringLiteral("timeFactor"), timeFactor());
}

} // namespace nimbrel::test
